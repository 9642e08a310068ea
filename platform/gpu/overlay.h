// Video overlays: a surface shown over the window's picture at a place on the screen, which
// the movie upkeep moves, hides and releases. A surface keeps the placement it was last
// given; nothing here composites it into the window, since no call in this program makes
// an overlay surface (only the test surface does).
#pragma once

#include <cstdint>

#include "platform/gpu/gpu.h"

namespace platform {

struct Window;
struct OverlaySurface;

constexpr uint32_t kOverlayHide = 0x200;
constexpr uint32_t kOverlayShow = 0x4000;

// Shows the source part of the surface at dest (screen coordinates), or hides the surface
// (the rectangles are then not read). kGpuInvalidCall for no surface, for not exactly one of
// the two flags, and for a shown placement whose rectangles are empty or whose source leaves
// the surface.
GpuResult UpdateOverlay(OverlaySurface* surface, const GpuRect* source, const GpuRect* dest, uint32_t flags);
void ReleaseOverlaySurface(OverlaySurface* surface);

// How much of a window's client area can be seen: nothing (hidden, minimised or gone), one
// rectangle, or a shape no rectangle describes.
enum class ClipRegion { Empty = 1, Simple = 2, Complex = 3 };
// The bounding box of the visible part in client coordinates (empty for an empty region).
ClipRegion GetWindowClipBox(const Window* window, GpuRect* box);

}  // namespace platform
