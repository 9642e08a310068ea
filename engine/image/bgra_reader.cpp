// The engine's raw "BGRA" images: a 16-byte header, then blue, green, red, alpha pixels
// of 8 or 16 bits per channel, top row first.
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/image/image_internal.h"
#include "engine/image/image_loader.h"

using namespace image_internal;

namespace {

// Four bytes, one per channel, each giving its width in bits: 8 here, 16 (0x10) below.
constexpr uint32_t kBgraChannels8 = 0x08080808;
constexpr uint32_t kBgraChannels16 = 0x10101010;

// Keeps the high byte of each 16-bit channel of a row.
bool ReadWideRows(StreamSource* stream, uint8_t* pixels, int width, int height) {
    const size_t rowBytes = static_cast<size_t>(width) * 8;
    auto* row = static_cast<uint8_t*>(TV_ALLOC(static_cast<int64_t>(rowBytes)));
    if (row == nullptr) return false;
    bool complete = true;
    for (int y = 0; y < height && complete; ++y) {
        complete = ReadBytes(stream, row, rowBytes);
        uint8_t* out = pixels + int64_t{y} * width * 4;
        // Channels are stored low byte first, so the odd bytes are the high ones: CD AB (0xABCD)
        // becomes AB. A row of width 2 has 16 bytes and gives 8.
        for (size_t i = 0; i < rowBytes / 2; ++i) out[i] = row[i * 2 + 1];
    }
    TV_FREE(row);
    return complete;
}

}  // namespace

// Fills the image only after every check and read has succeeded, so a refused file leaves it as it
// was. On success it returns 0 and the image holds the pixel block.
int LoadBgraImage(StreamSource* stream, ImageBuffer* image) {
    uint8_t header[16];
    if (!ReadBytes(stream, header, sizeof header) || std::memcmp(header, "BGRA", 4) != 0) return -1;
    const uint32_t channels = ReadLittle32(header + 4);
    if (channels != kBgraChannels8 && channels != kBgraChannels16) return -1;
    // Held in 64 bits, so a stored value above INT32_MAX stays positive until the size check,
    // which must come before the products and narrowing casts below.
    const int64_t width = ReadLittle32(header + 8);
    const int64_t height = ReadLittle32(header + 12);
    if (!IsImageSizeAllowed(width, height, 4))
        return WriteLogFormat("BGRA image refused: %lld x %lld is not an allowed size",
                              static_cast<long long>(width), static_cast<long long>(height));
    const int64_t dataBytes = width * height * (channels == kBgraChannels8 ? 4 : 8);
    // Checked before allocating, so a short file that claims a large picture costs no memory.
    if (RemainingStreamBytes(stream) < dataBytes)
        return WriteLogText("BGRA image refused: the pixels are truncated\n");

    auto* pixels = static_cast<uint8_t*>(TV_ALLOC(width * height * 4));
    if (pixels == nullptr) return -1;
    // 8-bit data already has the output's form and size, so it is read straight into the block;
    // 16-bit data is twice as large and is narrowed row by row.
    const bool read = channels == kBgraChannels8
                          ? ReadBytes(stream, pixels, static_cast<size_t>(dataBytes))
                          : ReadWideRows(stream, pixels, static_cast<int>(width), static_cast<int>(height));
    if (!read) {
        TV_FREE(pixels);
        return WriteLogText("BGRA image refused: the pixels cannot be read\n");
    }
    InitArgb8Layout(&image->layout);
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->pitch = static_cast<int32_t>(width * 4);
    image->pixels = pixels;
    return 0;
}
