// A real device for the draw code (OpenGL, headless under the offscreen video driver) with
// the screen settings and texture formats the engine's start-up would give it. Shared by
// the draw tests and the draw benchmark.
#pragma once

#include "platform/gpu/gpu.h"

namespace draw_setup {

// A 640 x 480 windowed device drawn on by the 2D code; false when none can be had.
bool StartTestDevice(const platform::GpuCaps& caps);
// Releases what StartTestDevice made.
void StopTestDevice();

}  // namespace draw_setup
