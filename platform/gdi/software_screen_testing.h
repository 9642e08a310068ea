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

}  // namespace platform::testing
