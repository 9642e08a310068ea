/*
 * Serves a caller's block of memory through the six stream operations, so that loaders read it as
 * they would a file. Opening allocates a small record with the data pointer, size and position,
 * and the record's address is the handle the other calls take. The data is not copied, so it must
 * outlive the stream, and closing frees the record alone.
 */
#include <algorithm>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/file/stream.h"

namespace {
MemoryStream* AsMemoryStream(StreamHandle handle) {
    return reinterpret_cast<MemoryStream*>(handle);
}

// The order must follow the fields of StreamOps: tell, seek, read, end test, idle test, close.
const StreamOps memoryStreamOps = {TellMemoryStream,     SeekMemoryStream,      ReadMemoryStream,
                                   CheckMemoryStreamEof, CheckMemoryStreamIdle, CloseMemoryStream};
}  // namespace

MemoryStream* OpenMemoryStream(const void* data, int64_t size) {
    auto* stream = static_cast<MemoryStream*>(TV_ALLOC(sizeof(MemoryStream)));
    if (stream == nullptr) return nullptr;
    stream->data = static_cast<const unsigned char*>(data);
    stream->size = size < 0 ? 0 : size;
    stream->position = 0;
    stream->endFlag = 0;
    return stream;
}

int CloseMemoryStream(StreamHandle handle) {
    TV_FREE(AsMemoryStream(handle));
    return 0;
}

int64_t TellMemoryStream(StreamHandle handle) {
    return AsMemoryStream(handle)->position;
}

int SeekMemoryStream(StreamHandle handle, int64_t offset, int origin) {
    MemoryStream* stream = AsMemoryStream(handle);
    int64_t target = offset;
    if (origin == 1) target = stream->position + offset;
    if (origin == 2) target = stream->size + offset;
    // Keeps the position within 0 to size, which the remaining-byte count in ReadMemoryStream
    // relies on: in a 10-byte block, a seek to 15 lands on 10.
    stream->position = std::clamp<int64_t>(target, 0, stream->size);
    stream->endFlag = 0;
    return 0;
}

size_t ReadMemoryStream(void* buffer, size_t elementSize, size_t count, StreamHandle handle) {
    MemoryStream* stream = AsMemoryStream(handle);
    // Only a read that starts at the end raises the flag. With 10 bytes and 4-byte elements,
    // asking for 3 gives 2, the next read gives 1, and the one after that gives 0 and sets the
    // flag.
    if (stream->position == stream->size) {
        stream->endFlag = 1;
        return 0;
    }
    if (elementSize == 0 || count == 0) return 0;

    size_t remaining = static_cast<size_t>(stream->size - stream->position);
    size_t whole = remaining / elementSize;
    if (count > whole) count = whole;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    const unsigned char* in = stream->data + stream->position;
    if (count > 0) {
        std::memcpy(out, in, count * elementSize);
        stream->position += static_cast<int64_t>(count * elementSize);
        stream->endFlag = 0;
        return count;
    }
    // Not even one whole element is left: the partial element counts as read,
    // and its missing bytes are zero so no stale bytes reach the caller.
    std::memcpy(out, in, remaining);
    std::memset(out + remaining, 0, elementSize - remaining);
    stream->position = stream->size;
    stream->endFlag = 0;
    return 1;
}

int CheckMemoryStreamEof(StreamHandle handle) {
    return AsMemoryStream(handle)->endFlag;
}

int CheckMemoryStreamIdle(StreamHandle) {
    return 1;
}

const StreamOps* GetMemoryStreamOps() {
    return &memoryStreamOps;
}
