/*
 * Keeps the placement last given to each overlay surface and answers how much of a window can be
 * seen. UpdateOverlay passes a call to PlaceOverlay, which changes the surface only once the
 * arguments have passed its checks; for surfaces from the test factory the call is then logged
 * with its result, refused calls included. The live count, the log and the forced clip box are
 * shared by the whole file with no lock, so calls must not overlap between threads.
 */
#include "platform/gpu/overlay.h"

#include <utility>

#include "platform/gpu/overlay_testing.h"
#include "platform/window/window.h"

namespace platform {

struct OverlaySurface {
    int width = 0;
    int height = 0;
    bool shown = false;
    GpuRect source{};
    GpuRect dest{};
    bool recorded = false;  // made by the test surface, which keeps its placements
};

namespace {

// Raised by CreateTestOverlaySurface and lowered by ReleaseOverlaySurface.
int liveSurfaces = 0;
std::vector<testing::OverlayPlacement> placements;
bool clipBoxForced = false;
ClipRegion forcedRegion = ClipRegion::Empty;
GpuRect forcedBox{};

bool IsEmpty(const GpuRect* rect) {
    return rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top;
}

GpuResult PlaceOverlay(OverlaySurface* surface, const GpuRect* source, const GpuRect* dest, uint32_t flags) {
    if (surface == nullptr) return kGpuInvalidCall;
    // The flags are compared whole, so show and hide together (0x4200) match neither and are
    // refused. Hiding keeps the last source and dest.
    if (flags == kOverlayHide) {
        surface->shown = false;
        return kGpuOk;
    }
    if (flags != kOverlayShow || IsEmpty(source) || IsEmpty(dest)) return kGpuInvalidCall;
    // Right and bottom are exclusive: on a 640-wide surface 640 passes and 641 is refused. dest
    // has no such bounds.
    if (source->left < 0 || source->top < 0 || source->right > surface->width ||
        source->bottom > surface->height) {
        return kGpuInvalidCall;
    }
    surface->shown = true;
    surface->source = *source;
    surface->dest = *dest;
    return kGpuOk;
}

}  // namespace

GpuResult UpdateOverlay(OverlaySurface* surface, const GpuRect* source, const GpuRect* dest, uint32_t flags) {
    GpuResult result = PlaceOverlay(surface, source, dest, flags);
    if (surface != nullptr && surface->recorded) {
        // The entry keeps only the surface's address, so it can outlive a released surface.
        placements.push_back(
            {surface, source ? *source : GpuRect{}, dest ? *dest : GpuRect{}, flags, result});
    }
    return result;
}

void ReleaseOverlaySurface(OverlaySurface* surface) {
    if (surface == nullptr) return;
    --liveSurfaces;
    delete surface;
}

ClipRegion GetWindowClipBox(const Window* window, GpuRect* box) {
    // Comes before the window checks, so a forced answer holds even for a null window.
    if (clipBoxForced) {
        *box = forcedBox;
        return forcedRegion;
    }
    *box = GpuRect{};
    if (window == nullptr || !IsWindowAlive(window) || !IsWindowVisible(window) ||
        IsWindowMinimised(window)) {
        return ClipRegion::Empty;
    }
    // The window system tells nothing of other windows covering ours: the whole client
    // area counts as seen.
    WindowRect client = GetClientRect(window);
    if (client.right <= client.left || client.bottom <= client.top) return ClipRegion::Empty;
    *box = GpuRect{client.left, client.top, client.right, client.bottom};
    return ClipRegion::Simple;
}

namespace testing {

OverlaySurface* CreateTestOverlaySurface(int width, int height) {
    auto* surface = new OverlaySurface;
    surface->width = width;
    surface->height = height;
    surface->recorded = true;
    ++liveSurfaces;
    return surface;
}

int CountLiveOverlaySurfaces() {
    return liveSurfaces;
}

std::vector<OverlayPlacement> TakeOverlayPlacements() {
    return std::exchange(placements, {});
}

bool GetOverlayPlacement(const OverlaySurface* surface, GpuRect* source, GpuRect* dest) {
    *source = surface->source;
    *dest = surface->dest;
    return surface->shown;
}

void ForceWindowClipBox(ClipRegion region, GpuRect box) {
    clipBoxForced = true;
    forcedRegion = region;
    forcedBox = box;
}

void ClearForcedWindowClipBox() {
    clipBoxForced = false;
}

}  // namespace testing

}  // namespace platform
