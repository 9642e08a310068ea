// The overlay's test surface: surfaces to hand to the movie upkeep, the placements the
// upkeep gave them, and a forced answer for the window's clip box.
#pragma once

#include <vector>

#include "platform/gpu/overlay.h"

namespace platform::testing {

OverlaySurface* CreateTestOverlaySurface(int width, int height);
int CountLiveOverlaySurfaces();

// Every UpdateOverlay call on a surface made here, in order, with its result.
struct OverlayPlacement {
    const OverlaySurface* surface;
    GpuRect source;  // zero when the call passed none
    GpuRect dest;
    uint32_t flags;
    GpuResult result;
};
// The calls since the last take.
std::vector<OverlayPlacement> TakeOverlayPlacements();

// What the surface shows now: false while hidden.
bool GetOverlayPlacement(const OverlaySurface* surface, GpuRect* source, GpuRect* dest);

// GetWindowClipBox answers with this region and box for every window until
// ClearForcedWindowClipBox.
void ForceWindowClipBox(ClipRegion region, GpuRect box);
void ClearForcedWindowClipBox();

}  // namespace platform::testing
