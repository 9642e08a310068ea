// Window shapes: a region of rectangles given to an X11 window through the X Shape
// extension. Other displays (the offscreen driver of the tests) cannot shape windows.
#include <algorithm>
#include <climits>
#include <vector>

#include "platform/window/window.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_state.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/extensions/shape.h>
#endif

namespace platform {

struct WindowRegion {
    std::vector<WindowRect> rects;
};

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
short ClampToShort(int value) {
    return static_cast<short>(std::clamp(value, SHRT_MIN, SHRT_MAX));
}

unsigned short ClampToSize(int value) {
    return static_cast<unsigned short>(std::clamp(value, 0, USHRT_MAX));
}

// The window's X connection and id, where it is an X11 window and the server can shape it.
bool FindShapeableXWindow(const Window* window, Display** display, ::Window* xWindow) {
    if (!IsWindowAlive(window) || window->sdl == nullptr) return false;
    int eventBase = 0, errorBase = 0;
    return FindXWindow(window->sdl, display, xWindow) && XShapeQueryExtension(*display, &eventBase, &errorBase);
}

std::vector<XRectangle> XRectanglesOf(const WindowRegion& region) {
    std::vector<XRectangle> rects;
    for (const WindowRect& rect : region.rects) {
        rects.push_back({ClampToShort(rect.left), ClampToShort(rect.top), ClampToSize(rect.right - rect.left),
                         ClampToSize(rect.bottom - rect.top)});
    }
    return rects;
}
#endif

}  // namespace

WindowRegion* CreateWindowRegion(const WindowRect* rects, int count) {
    if (rects == nullptr || count < 1) return nullptr;
    auto* region = new WindowRegion;
    for (int i = 0; i < count; ++i) {
        // an empty rectangle adds nothing to the union
        if (rects[i].right > rects[i].left && rects[i].bottom > rects[i].top)
            region->rects.push_back(rects[i]);
    }
    return region;
}

void DeleteWindowRegion(WindowRegion* region) {
    delete region;
}

bool SetWindowShape(Window* window, const WindowRegion* region) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindShapeableXWindow(window, &display, &xWindow)) return false;
    if (region == nullptr) {
        XShapeCombineMask(display, xWindow, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> rects = XRectanglesOf(*region);
        XShapeCombineRectangles(display, xWindow, ShapeBounding, 0, 0, rects.data(),
                                static_cast<int>(rects.size()), ShapeSet, Unsorted);
    }
    XFlush(display);
    return true;
#else
    (void)window;
    (void)region;
    return false;
#endif
}

namespace window_detail {

void ApplyMousePassThrough(Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindShapeableXWindow(window, &display, &xWindow)) return;
    constexpr uint32_t kPassThrough = kExStyleTransparent | kExStyleLayered;
    if ((window->exStyle & kPassThrough) == kPassThrough) {
        // an empty input shape: the pointer's events go to whatever lies below
        XShapeCombineRectangles(display, xWindow, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
        XShapeCombineMask(display, xWindow, ShapeInput, 0, 0, None, ShapeSet);
    }
    XFlush(display);
#else
    (void)window;
#endif
}

}  // namespace window_detail

}  // namespace platform
