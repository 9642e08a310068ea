// Layered windows: a window whose whole content is a picture handed to it, with parts of it
// see-through. Where the window system composites windows and the window has an alpha
// channel (an X server with a 32-bit visual and a running compositor), the picture's alpha
// is the window's; otherwise the see-through parts are cut out of the window's shape (alpha
// 0, or the key colour). A display that can do neither (the offscreen driver) keeps the
// picture unshown.
#pragma once

#include <cstdint>

#include "platform/window/window.h"

namespace platform {

enum class LayeredBlend {
    PerPixelAlpha,  // alpha in bits 24-31, the colours premultiplied by it; alpha 0 is see-through
    ColourKey,      // alpha unread; pixels of the key colour are see-through
};

struct LayeredPicture {
    const uint32_t* pixels;  // 0xAARRGGBB, top row first
    int width, height;
    int pitch;  // bytes from one row to the next
};

// Shows the picture as the window's content; the client area takes the picture's size and
// keeps its place. keyColour is 0xRRGGBB (ColourKey only). false for a window that is gone or
// an empty picture.
bool UpdateLayeredWindow(Window* window, const LayeredPicture& picture, LayeredBlend blend,
                         uint32_t keyColour);
// The window shows its client area again: its shape is whole and the kept picture is dropped.
void EndLayeredWindow(Window* window);

}  // namespace platform
