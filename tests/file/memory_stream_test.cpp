/*
 * Checks reading, seeking and end detection of a stream over a caller's byte array, once through
 * the function table of a StreamSource and once through the direct calls. Both routes work on the
 * same MemoryStream, whose position and end flag carry over from call to call, so the order of the
 * steps matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/file/stream.h"

namespace {

TEST(MemoryStream, PartialLastElementCountsAsReadAndIsZeroFilled) {
    unsigned char data[10];
    for (int i = 0; i < 10; ++i) data[i] = static_cast<unsigned char>(i + 1);
    MemoryStream* stream = OpenMemoryStream(data, sizeof data);
    StreamSource source = MakeMemoryStreamSource(stream);
    source.ops.seek(source.handle, 0, 0);

    unsigned char out[12];
    ASSERT_EQ(source.ops.read(out, 4, 3, source.handle), 2u);  // 8 bytes fit
    EXPECT_EQ(std::memcmp(out, data, 8), 0);
    // The filler shows which bytes the read writes: the started element is completed with zeros,
    // and the elements after it stay untouched.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(source.ops.read(out, 4, 3, source.handle), 1u);  // the last 2 bytes
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[2], 0);  // no stale bytes
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 0xEE);
    // Using up the last byte does not set the flag; a read that starts at the end does.
    EXPECT_EQ(source.ops.endTest(source.handle), 0);
    EXPECT_EQ(source.ops.read(out, 4, 3, source.handle), 0u);
    EXPECT_EQ(source.ops.endTest(source.handle), 1);
    source.ops.close(source.handle);
}

TEST(MemoryStream, SeekClampsAndClearsTheEndFlag) {
    unsigned char data[16] = {};
    MemoryStream* stream = OpenMemoryStream(data, sizeof data);
    StreamHandle handle = reinterpret_cast<StreamHandle>(stream);
    struct Case {
        int64_t offset;
        int origin;
        int64_t expected;
    } cases[] = {{100, 0, 16}, {-5, 0, 0}, {4, 0, 4}, {3, 1, 7}, {-20, 1, 0}, {-1, 2, 15}, {5, 2, 16}};
    for (const Case& c : cases) {
        // Raised by hand so that each seek has a flag to clear.
        stream->endFlag = 1;
        SeekMemoryStream(handle, c.offset, c.origin);
        EXPECT_EQ(TellMemoryStream(handle), c.expected) << c.offset << " " << c.origin;
        EXPECT_EQ(CheckMemoryStreamEof(handle), 0);
    }
    unsigned char out[4];
    SeekMemoryStream(handle, 2, 0);
    EXPECT_EQ(ReadMemoryStream(out, 4, 0, handle), 0u);
    EXPECT_EQ(TellMemoryStream(handle), 2);
    EXPECT_EQ(CheckMemoryStreamIdle(handle), 1);
    CloseMemoryStream(handle);
}

}  // namespace
