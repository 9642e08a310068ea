// A real device, or a software screen, for the draw code (OpenGL, headless under the offscreen video driver)
// with the screen settings and texture formats the engine's start-up would give it. Shared by the draw tests
// and the draw benchmark.
#pragma once

#include "engine/softrender/mem_image.h"
#include "platform/gpu/gpu.h"

namespace draw_setup {

// A 640 x 480 windowed device drawn on by the 2D code; false when none can be had.
bool StartTestDevice(const platform::GpuCaps& caps);
// Releases what StartTestDevice made.
void StopTestDevice();

// A 640 x 480 software screen of depth 16 or 32 in the given image, made the draw target as
// the engine's software start-up would; false when it cannot be made.
bool StartTestSoftwareScreen(MEMIMG* screen, int depth);

}  // namespace draw_setup
