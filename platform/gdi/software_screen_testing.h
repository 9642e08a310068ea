// Test surface of the software-screen output: what the window shows, read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
struct Window;
}

namespace platform::testing {

// The window's client area as 0xAARRGGBB values, top row first; false when the window has
// no surface.
bool ReadShownSoftwareScreen(Window* window, int* width, int* height, std::vector<uint32_t>* pixels);

// An X window's pixels as the server holds them (ReadXWindow).
struct XWindowPicture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, top row first; alpha 0 where the window has none
    std::string failure;           // why nothing was read; empty when the read went through
};

// Reads the X window with that id through a connection of its own to the display (nullptr: the
// one DISPLAY names), once the window is viewable, wholly on the screen and, when a size is
// given, of that size; a read the server refuses (the window changed between the look and the
// read) is tried again. After a few seconds without a read, no pixels and why in failure. The
// server's refusals stay with the read: they never reach the process's X error handler (Xlib's
// own would end the process).
XWindowPicture ReadXWindow(const char* display, unsigned long xWindow, int width = 0, int height = 0);

// The window's client area as the X server holds it, read through ReadXWindow, as 0x00RRGGBB
// values, top row first; false (why on standard error) where the window is not an X11 window
// or could not be read.
bool ReadWindowFromXServer(Window* window, int* width, int* height, std::vector<uint32_t>* pixels);

// Fills the window's client area on the X server with a colour (0x00RRGGBB), drawn past
// whatever was presented into it, and waits until the server has done so; false where the
// window is not an X11 window.
bool FillWindowOnXServer(Window* window, uint32_t colour);

// Whether SDL shows the window's surface through a GL texture of its own (the round trip
// ShowSoftwareScreen avoids).
bool IsWindowSurfaceOnGpu(Window* window);

}  // namespace platform::testing
