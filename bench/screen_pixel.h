// A pixel of the engine's draw target as the game's benchmarks read it back.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/geometry.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/image/image.h"

namespace bench {

// The colour (0x00RRGGBB) at (x, y) of the current draw target, read through a lock of the
// screen; unread when the lock fails.
inline uint32_t ReadScreenPixel(int x, int y, uint32_t unread) {
    const IntRect pixel = {x, y, x + 1, y + 1};
    ImageBuffer locked = {};
    if (LockScreenPixels(&pixel, &locked, -1, 1) != 0) return unread;
    uint32_t value = 0;
    std::memcpy(&value, locked.pixels, locked.layout.bytesPerPixel);
    int red = 0, green = 0, blue = 0, alpha = 0;
    DecodePixelColor(&locked.layout, value, &red, &green, &blue, &alpha);
    UnlockScreenPixels();
    return static_cast<uint32_t>(red << 16 | green << 8 | blue);
}

}  // namespace bench
