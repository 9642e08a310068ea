// Pictures of what the engine holds, for the benchmarks that draw or load with it: an image
// buffer's pixels, and the whole back screen once what was drawn on it is done. The pixels
// are read here from their bytes by the buffer's channel masks, not through the engine's own
// pixel reads, which the benchmarks' results would then lean on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bench/picture.h"
#include "engine/core/geometry.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/image/image.h"

namespace bench {

// The channel of a pixel's value under its mask, as 8 bits: a narrower channel moved up, its
// low bits 0; a wider one's top 8.
inline uint32_t ChannelUnder(uint32_t value, uint32_t mask) {
    if (mask == 0) return 0;
    int low = 0, width = 0;
    while ((mask >> low & 1) == 0) ++low;
    while (low + width < 32 && (mask >> (low + width) & 1) != 0) ++width;
    const uint32_t channel = (value & mask) >> low;
    return width >= 8 ? channel >> (width - 8) : channel << (8 - width);
}

// An image buffer's pixels (little-endian values of 2 to 4 bytes, or palette indices); empty
// when it has none.
inline Picture PictureOf(const ImageBuffer& image) {
    if (image.pixels == nullptr) return {};
    const PixelLayout& layout = image.layout;
    Picture picture(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixels + static_cast<ptrdiff_t>(y) * image.pitch;
        for (int x = 0; x < image.width; ++x) {
            uint32_t value = 0;
            for (int byte = 0; byte < layout.bytesPerPixel; ++byte)
                value |= uint32_t{row[x * layout.bytesPerPixel + byte]} << (8 * byte);
            if (layout.bytesPerPixel == 1) {
                const PaletteEntry& entry = layout.palette[value];
                picture.At(x, y) = uint32_t{entry.red} << 16 | uint32_t{entry.green} << 8 | entry.blue;
            } else {
                picture.At(x, y) = ChannelUnder(value, layout.redMask) << 16 |
                                   ChannelUnder(value, layout.greenMask) << 8 |
                                   ChannelUnder(value, layout.blueMask);
            }
        }
    }
    return picture;
}

// The back screen on either renderer, after the draws still batched; empty when it cannot be
// read.
inline Picture BackScreenPicture() {
    FlushVertexBatch();
    const IntRect whole{0, 0, Screen.width, Screen.height};
    ImageBuffer screen{};
    if (LockScreenPixels(&whole, &screen, BackScreen, 1) != 0) return {};
    Picture picture = PictureOf(screen);
    UnlockScreenPixels();
    return picture;
}

}  // namespace bench
