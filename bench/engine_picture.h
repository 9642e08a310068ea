// Pictures of what the engine holds, for the benchmarks that draw or load with it: an image
// buffer's pixels, and the whole back screen once what was drawn on it is done.
#pragma once

#include "bench/picture.h"
#include "engine/core/geometry.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/image/image.h"

namespace bench {

// An image buffer's pixels; empty when it has none.
inline Picture PictureOf(const ImageBuffer& image) {
    if (image.pixels == nullptr) return {};
    Picture picture(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) picture.At(x, y) = GetPixelArgb(&image, x, y) & 0xFFFFFF;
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
