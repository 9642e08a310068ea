// Helpers shared by the image files of this folder; not for other subsystems.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/file/stream.h"
#include "engine/image/image.h"

namespace image_internal {

// Limits for images built from outside data: no side above kMaxImageSide, no pixel
// block above kMaxImageBytes.
constexpr int64_t kMaxImageSide = 16384;
constexpr int64_t kMaxImageBytes = int64_t{256} << 20;

// 1 when width x height pixels of bytesPerPixel bytes (a fraction for packed data
// is rounded up by the caller) stay within the limits.
inline bool IsImageSizeAllowed(int64_t width, int64_t height, int64_t bytesPerPixel) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height * bytesPerPixel <= kMaxImageBytes;
}

// Reads exactly count bytes. A memory stream reports a partial element as read, so the
// bytes are counted one by one.
inline bool ReadBytes(StreamSource* stream, void* buffer, size_t count) {
    if (count == 0) return true;
    return stream->ops.read(buffer, 1, count, stream->handle) == count;
}

// Bytes from the current position to the end; the position is kept.
inline int64_t RemainingStreamBytes(StreamSource* stream) {
    int64_t position = stream->ops.tell(stream->handle);
    stream->ops.seek(stream->handle, 0, 2);
    int64_t end = stream->ops.tell(stream->handle);
    stream->ops.seek(stream->handle, position, 0);
    return end > position ? end - position : 0;
}

inline uint16_t ReadLittle16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
inline uint32_t ReadLittle32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads and writes a pixel value of 1 to 4 bytes (3 bytes: a 16-bit word, then bits 16-23).
// Pixels are little-endian, as the host is.
static_assert(std::endian::native == std::endian::little, "pixel values are read in the host's byte order");
inline uint32_t LoadPixel(const uint8_t* pixel, int bytesPerPixel) {
    switch (bytesPerPixel) {
        case 1:
            return pixel[0];
        case 2: {
            uint16_t value;
            std::memcpy(&value, pixel, 2);
            return value;
        }
        case 3:
            return ReadLittle16(pixel) | static_cast<uint32_t>(pixel[2]) << 16;
        case 4: {
            uint32_t value;
            std::memcpy(&value, pixel, 4);
            return value;
        }
        default:
            return 0;
    }
}
inline void StorePixel(uint8_t* pixel, int bytesPerPixel, uint32_t value) {
    switch (bytesPerPixel) {
        case 1:
            pixel[0] = static_cast<uint8_t>(value);
            break;
        case 2: {
            const auto word = static_cast<uint16_t>(value);
            std::memcpy(pixel, &word, 2);
            break;
        }
        case 3:
            pixel[0] = static_cast<uint8_t>(value);
            pixel[1] = static_cast<uint8_t>(value >> 8);
            pixel[2] = static_cast<uint8_t>(value >> 16);
            break;
        case 4:
            std::memcpy(pixel, &value, 4);
            break;
        default:
            break;
    }
}

// All ones in the low width bits (width 0 to 32).
inline uint32_t LowBits(int width) {
    return width >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << width) - 1;
}

// Brings a channel value from one bit width to another: narrowing drops low bits;
// widening by k bits gives c * 2^k + c * (2^k - 1) / (2^from - 1), so the maximum stays
// the maximum (5 to 8 bits: 31 gives 255, 16 gives 131). An absent channel gives 0.
inline uint32_t ResizeChannel(uint32_t value, int fromWidth, int toWidth) {
    if (fromWidth <= 0 || toWidth <= 0) return 0;
    if (toWidth <= fromWidth) return value >> (fromWidth - toWidth);
    const int grow = toWidth - fromWidth;
    const uint64_t widened = (uint64_t{value} << grow) + uint64_t{value} * LowBits(grow) / LowBits(fromWidth);
    return static_cast<uint32_t>(widened);
}

// The value of one channel as stored, masked to its width (masks with gaps cannot
// yield more than the width allows).
inline uint32_t ChannelValue(uint32_t pixel, uint32_t mask, int shift, int width) {
    return shift >= 32 ? 0 : ((pixel & mask) >> shift) & LowBits(width);
}

// ConvertPixels (no alpha image, mirror or other option) through the per-pixel general
// rule even where a faster form of copy applies: the tests compare the two.
int ConvertPixelsByGeneralRule(void* destPixels, int destPitch, const PixelLayout* destLayout,
                               const void* sourcePixels, int sourcePitch, const PixelLayout* sourceLayout,
                               const IntRect* sourceRect, int keyToAlpha, uint32_t keyColor);

// Decodes one DXT block of the given compression into 16 pixels, row by row, each
// an A8R8G8B8 value.
void DecodeDxtBlock(const uint8_t* block, uint32_t compression, uint32_t pixels[16]);

// Blocks of 4 x 4 pixels along a side of DXT data: partial blocks at the edge count whole.
inline int64_t DxtBlocksAlong(int64_t side) {
    return (side + 3) / 4;
}

}  // namespace image_internal
