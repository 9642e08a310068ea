// The bytes a connection's poll thread read ahead, kept in order until a receive takes them.
#include <algorithm>
#include <cstring>

#include "platform/net/net_internal.h"

namespace platform::net_detail {

namespace {

// An inbox that once held more keeps no more than this when it empties.
constexpr size_t kInboxKeptBytes = 4096;

}  // namespace

void Inbox::Append(const void* data, size_t size) {
    if (start_ != 0) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    const auto* first = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), first, first + size);
}

size_t Inbox::Take(void* out, size_t size, bool peek) {
    size_t taken = std::min(size, Size());
    if (taken != 0) std::memcpy(out, bytes_.data() + start_, taken);
    if (peek) return taken;
    start_ += taken;
    if (start_ == bytes_.size()) {
        start_ = 0;
        bytes_.clear();
        if (bytes_.capacity() > kInboxKeptBytes) std::vector<uint8_t>().swap(bytes_);
    }
    return taken;
}

}  // namespace platform::net_detail
