// Placing a movie's overlay surface over the main window.
#include "engine/core/window_state.h"
#include "engine/movie/movie.h"
#include "engine/movie/movie_state.h"

namespace {

platform::GpuRect ToGpuRect(const IntRect& rect) {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

// Clips the destination to area; each side cut from it cuts 1/scale as much from the
// same side of the source.
void ClipPlacement(IntRect* source, IntRect* dest, const IntRect& area, int scale) {
    IntRect clipped = *dest;
    ClipRectToRect(&clipped, &area);
    source->left += (clipped.left - dest->left) / scale;
    source->top += (clipped.top - dest->top) / scale;
    source->right -= (dest->right - clipped.right) / scale;
    source->bottom -= (dest->bottom - clipped.bottom) / scale;
    *dest = clipped;
}

IntRect Offset(const IntRect& rect, int x, int y) {
    return {rect.left + x, rect.top + y, rect.right + x, rect.bottom + y};
}

bool SameRect(const IntRect& a, const IntRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Where the overlay goes in screen coordinates, with the part of the frame that shows
// there; false when nothing of it can be seen.
bool PlaceOnScreen(const MovieEntry* entry, int x, int y, int scale, IntRect* source, IntRect* dest) {
    // A scale below 1 shows nothing (and would divide by zero below).
    if (scale <= 0) return false;
    *source = {0, 0, entry->frameWidth, entry->frameHeight};
    *dest = {x, y, x + scale * entry->frameWidth, y + scale * entry->frameHeight};

    platform::Window* window = WindowSystem.mainWindow;
    if (WindowSystem.windowed) {
        platform::GpuRect box;
        if (platform::GetWindowClipBox(window, &box) != platform::ClipRegion::Simple) return false;
        ClipPlacement(source, dest, IntRect{box.left, box.top, box.right, box.bottom}, scale);
    }

    int originX = 0, originY = 0;
    platform::ClientToScreen(window, &originX, &originY);
    const platform::WindowRect client = platform::GetClientRect(window);
    *dest = Offset(*dest, originX, originY);
    ClipPlacement(source, dest,
                  Offset({client.left, client.top, client.right, client.bottom}, originX, originY), scale);
    // The overlay asks for no alignment of its rectangles here, so they pass as they are.
    return dest->right > dest->left && dest->bottom > dest->top;
}

}  // namespace

int MoveMovieOverlay(int x, int y, int scale, int handle, int show) {
    MovieEntry* entry = GetMovieEntry(handle);
    if (entry == nullptr) return -1;
    if (entry->overlayMode != 1 || !entry->frameUpdated) return 0;

    IntRect source{}, dest{};
    if (!show || !PlaceOnScreen(entry, x, y, scale, &source, &dest)) {
        source = dest = IntRect{};
        const platform::GpuRect none{};
        platform::UpdateOverlay(entry->overlaySurface, &none, &none, platform::kOverlayHide);
    } else if (x != entry->overlayX || y != entry->overlayY || scale != entry->overlayScale ||
               show != entry->overlayShown || !SameRect(source, entry->overlaySource) ||
               !SameRect(dest, entry->overlayDest)) {
        const platform::GpuRect sourceRect = ToGpuRect(source), destRect = ToGpuRect(dest);
        platform::UpdateOverlay(entry->overlaySurface, &sourceRect, &destRect, platform::kOverlayShow);
    }
    entry->overlayX = x;
    entry->overlayY = y;
    entry->overlayScale = scale;
    entry->overlayShown = show;
    entry->overlaySource = source;
    entry->overlayDest = dest;
    return 0;
}
