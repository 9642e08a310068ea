// Streams: six operations over a data handle, so that image loaders and sound
// converters read files and blocks of memory the same way.
#pragma once

#include <cstddef>
#include <cstdint>

// A file handle of the file-function table or a MemoryStream's address.
using StreamHandle = uintptr_t;

struct StreamOps {
    int64_t (*tell)(StreamHandle handle);
    int (*seek)(StreamHandle handle, int64_t offset, int origin);  // origin 0 start, 1 current, 2 end
    size_t (*read)(void* buffer, size_t elementSize, size_t count,
                   StreamHandle handle);   // whole elements read
    int (*endTest)(StreamHandle handle);   // non-zero at the end
    int (*idleTest)(StreamHandle handle);  // 1 when no asynchronous operation is pending
    int (*close)(StreamHandle handle);
};

// A copy of one StreamOps with the handle it works on. Owns nothing.
struct StreamSource {
    StreamOps ops;
    StreamHandle handle;
};

// Reads a caller's block of memory; never owns the data.
struct MemoryStream {
    const unsigned char* data;
    int64_t size;
    int64_t position;
    int endFlag;
};

// Null when the record cannot be allocated.
MemoryStream* OpenMemoryStream(const void* data, int64_t size);
int CloseMemoryStream(StreamHandle handle);

int64_t TellMemoryStream(StreamHandle handle);
int SeekMemoryStream(StreamHandle handle, int64_t offset, int origin);
size_t ReadMemoryStream(void* buffer, size_t elementSize, size_t count, StreamHandle handle);
int CheckMemoryStreamEof(StreamHandle handle);
int CheckMemoryStreamIdle(StreamHandle handle);

const StreamOps* GetMemoryStreamOps();
const StreamOps* GetFileStreamOps();

// A stream source over a memory stream, the form loaders take.
inline StreamSource MakeMemoryStreamSource(MemoryStream* stream) {
    return StreamSource{*GetMemoryStreamOps(), reinterpret_cast<StreamHandle>(stream)};
}
