// Showing the software renderer's screen in a window: a 16- or 32-bit picture in memory,
// described by its channel masks, copied (scaled where the rectangles differ) into the
// window's client area. Backed by the SDL window surface, held in memory and handed to the
// window system as it is (the cheapest way the platform offers: no trip through the GPU).
#pragma once

#include <cstdint>

namespace platform {

struct Window;

struct SoftwareScreenPicture {
    const void* pixels;  // top row first
    int width, height;
    int pitch;         // bytes from one row to the next
    int bitsPerPixel;  // 16 or 32
    uint32_t redMask, greenMask, blueMask;
};

// A rectangle as origin and size, in picture pixels or client-area pixels.
struct ScreenArea {
    int x, y, width, height;
};

// Copies the source area of the picture onto the destination area of the window's client
// area, stretching by nearest pixel when the sizes differ. false when the window has no
// surface to show it on or an area is empty.
bool ShowSoftwareScreen(Window* window, const SoftwareScreenPicture& picture, const ScreenArea& source,
                        const ScreenArea& destination);

}  // namespace platform
