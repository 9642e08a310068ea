// Test surface of the software-screen output: what the window shows, read back.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {
struct Window;
}

namespace platform::testing {

// The window's client area as 0xAARRGGBB values, top row first; false when the window has
// no surface.
bool ReadShownSoftwareScreen(Window* window, int* width, int* height, std::vector<uint32_t>* pixels);

// The window's client area as the X server holds it, read through a connection of its own,
// as 0x00RRGGBB values, top row first; false where the window is not an X11 window or the
// server cannot be reached.
bool ReadWindowFromXServer(Window* window, int* width, int* height, std::vector<uint32_t>* pixels);

// Fills the window's client area on the X server with a colour (0x00RRGGBB), drawn past
// whatever was presented into it, and waits until the server has done so; false where the
// window is not an X11 window.
bool FillWindowOnXServer(Window* window, uint32_t colour);

// Whether SDL shows the window's surface through a GL texture of its own (the round trip
// ShowSoftwareScreen avoids).
bool IsWindowSurfaceOnGpu(Window* window);

}  // namespace platform::testing
