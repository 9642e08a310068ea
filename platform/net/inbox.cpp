// The bytes a connection's poll thread read ahead, kept in order until a receive takes them.
#include <algorithm>
#include <cstring>

#include "platform/net/net_internal.h"

namespace platform::net_detail {

namespace {

// An inbox that once held more keeps no more room than this when it empties.
constexpr size_t kInboxKeptBytes = 512;

}  // namespace

void Inbox::Append(const void* data, size_t size) {
    if (size == 0) return;
    if (size_ + size > ring_.size()) {
        // grows by doubling, never past the limit, with the bytes laid out from the start
        std::vector<uint8_t> grown(std::max(size_ + size, std::min(2 * ring_.size(), kInboxLimit)));
        Take(grown.data(), size_, true);
        ring_.swap(grown);
        start_ = 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t end = (start_ + size_) % ring_.size();
    size_t firstPart = std::min(size, ring_.size() - end);
    std::memcpy(ring_.data() + end, bytes, firstPart);
    std::memcpy(ring_.data(), bytes + firstPart, size - firstPart);
    size_ += size;
}

size_t Inbox::Take(void* out, size_t size, bool peek) {
    size_t taken = std::min(size, size_);
    if (taken == 0) return 0;
    auto* bytes = static_cast<uint8_t*>(out);
    size_t firstPart = std::min(taken, ring_.size() - start_);
    std::memcpy(bytes, ring_.data() + start_, firstPart);
    std::memcpy(bytes + firstPart, ring_.data(), taken - firstPart);
    if (peek) return taken;
    start_ = (start_ + taken) % ring_.size();
    size_ -= taken;
    if (size_ == 0) {
        start_ = 0;
        if (ring_.size() > kInboxKeptBytes) std::vector<uint8_t>().swap(ring_);
    }
    return taken;
}

}  // namespace platform::net_detail
