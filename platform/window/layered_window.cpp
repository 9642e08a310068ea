// Layered windows on the X window system: the picture is put into the window as it is, and
// what should be see-through is either left to the compositor through the window's alpha
// channel (a 32-bit visual while a compositor runs) or cut out of the window's shape. Every
// picture is also kept, so that tests read back what the window was given on any display.
#include "platform/window/layered_window.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/window/window_internal.h"
#include "platform/window/window_state.h"
#include "platform/window/window_testing.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#endif

namespace platform {

using test_surface::LayeredShowing;
using test_surface::LayeredWindowRecord;

namespace {

struct LayeredEntry {
    Window* window;
    LayeredWindowRecord record;
    bool shaped;  // the window system holds record.mask as the window's shape
};

// windows are never freed (a destroyed one stays "not alive"), so a pointer names one window
std::vector<LayeredEntry> entries;
bool toldCannotShow = false;
bool visualRequested = false;

LayeredEntry& EntryOf(Window* window) {
    std::erase_if(entries, [](const LayeredEntry& entry) { return !entry.window->alive; });
    for (LayeredEntry& entry : entries) {
        if (entry.window == window) return entry;
    }
    return entries.emplace_back(LayeredEntry{window, {}, false});
}

LayeredEntry* FindEntry(const Window* window) {
    for (LayeredEntry& entry : entries) {
        if (entry.window == window) return &entry;
    }
    return nullptr;
}

// Keeps the picture and its mask; true when the mask differs from the last one.
bool KeepPicture(LayeredWindowRecord& record, const LayeredPicture& picture, LayeredBlend blend,
                 uint32_t keyColour) {
    const size_t count = static_cast<size_t>(picture.width) * picture.height;
    std::vector<uint8_t> mask(count);
    record.pixels.resize(count);
    for (int y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(picture.pixels) +
                                                            static_cast<size_t>(y) * picture.pitch);
        const size_t start = static_cast<size_t>(y) * picture.width;
        std::memcpy(&record.pixels[start], row, static_cast<size_t>(picture.width) * 4);
        for (int x = 0; x < picture.width; ++x) {
            const bool shows = blend == LayeredBlend::PerPixelAlpha
                                   ? (row[x] >> 24) != 0
                                   : (row[x] & 0xFFFFFF) != (keyColour & 0xFFFFFF);
            mask[start + x] = shows ? 1 : 0;
        }
    }
    const bool changed =
        record.width != picture.width || record.height != picture.height || mask != record.mask;
    record.width = picture.width;
    record.height = picture.height;
    record.mask = std::move(mask);
    return changed;
}

#if defined(SDL_VIDEO_DRIVER_X11)

struct XTarget {
    Display* display;
    ::Window window;
};

bool FindXTarget(Window* window, XTarget* target) {
    return FindXWindow(GetSdlWindow(window), &target->display, &target->window);
}

// A compositor owns the selection named after the screen while it runs.
bool IsCompositorRunning(Display* display, int screen) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return selection != 0 && XGetSelectionOwner(display, selection) != 0;
}

bool HasShapeExtension(Display* display) {
    int eventBase = 0, errorBase = 0;
    return XShapeQueryExtension(display, &eventBase, &errorBase) != 0;
}

// The picture as an image of the window's visual, nullptr when the visual cannot take it as it
// is: only visuals whose pixels hold red, green and blue in bits 16-23, 8-15 and 0-7 of 32
// bits do (a deeper visual's top byte is its alpha). The image borrows the picture's pixels.
XImage* PictureImage(Display* display, const XWindowAttributes& attributes, const LayeredPicture& picture) {
    const Visual* visual = attributes.visual;
    if (visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF)
        return nullptr;
    XImage* image = XCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                 0, reinterpret_cast<char*>(const_cast<uint32_t*>(picture.pixels)),
                                 static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height),
                                 32, picture.pitch);
    if (image == nullptr) return nullptr;
    image->byte_order = LSBFirst;  // the pixels are little-endian 32-bit values
    if (image->bits_per_pixel == 32) return image;
    image->data = nullptr;
    XDestroyImage(image);
    return nullptr;
}

void PutPicture(const XTarget& target, XImage* image) {
    GC context = XCreateGC(target.display, target.window, 0, nullptr);
    XPutImage(target.display, target.window, context, image, 0, 0, 0, 0, static_cast<unsigned>(image->width),
              static_cast<unsigned>(image->height));
    XFreeGC(target.display, context);
    image->data = nullptr;  // the caller's pixels
    XDestroyImage(image);
}

void SetShape(const XTarget& target, const LayeredWindowRecord& record) {
    const int rowBytes = (record.width + 7) / 8;
    std::vector<char> bits(static_cast<size_t>(rowBytes) * record.height, 0);
    for (int y = 0; y < record.height; ++y) {
        for (int x = 0; x < record.width; ++x) {
            if (record.mask[static_cast<size_t>(y) * record.width + x])
                bits[static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<char>(1 << (x % 8));
        }
    }
    Pixmap mask =
        XCreateBitmapFromData(target.display, target.window, bits.data(), static_cast<unsigned>(record.width),
                              static_cast<unsigned>(record.height));
    XShapeCombineMask(target.display, target.window, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreePixmap(target.display, mask);
}

// How the X server shows the picture; Kept when it cannot.
LayeredShowing ShowOnXServer(Window* window, LayeredEntry& entry, const LayeredPicture& picture,
                             LayeredBlend blend, bool maskChanged) {
    XTarget target{};
    if (!FindXTarget(window, &target)) return LayeredShowing::Kept;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(target.display, target.window, &attributes) == 0) return LayeredShowing::Kept;
    const bool alphaShows = blend == LayeredBlend::PerPixelAlpha && attributes.depth == 32 &&
                            IsCompositorRunning(target.display, XScreenNumberOfScreen(attributes.screen));
    if (!alphaShows && !HasShapeExtension(target.display)) return LayeredShowing::Kept;
    XImage* image = PictureImage(target.display, attributes, picture);
    if (image == nullptr) return LayeredShowing::Kept;
    // The shape first: what a new shape uncovers is only painted by a picture put after it.
    if (alphaShows) {
        if (entry.shaped) SetWindowShape(window, nullptr);
        entry.shaped = false;
    } else if (maskChanged || !entry.shaped) {
        SetShape(target, entry.record);
        entry.shaped = true;
    }
    PutPicture(target, image);
    XFlush(target.display);
    return alphaShows ? LayeredShowing::PerPixelAlpha : LayeredShowing::ShapeMask;
}

#else

LayeredShowing ShowOnXServer(Window*, LayeredEntry&, const LayeredPicture&, LayeredBlend, bool) {
    return LayeredShowing::Kept;
}

#endif

}  // namespace

bool UpdateLayeredWindow(Window* window, const LayeredPicture& picture, LayeredBlend blend,
                         uint32_t keyColour) {
    if (window_detail::LiveWindow(window) == nullptr) return false;
    if (picture.pixels == nullptr || picture.width <= 0 || picture.height <= 0 ||
        picture.pitch < picture.width * 4)
        return false;
    if (window->width != picture.width || window->height != picture.height) {
        window_detail::PlaceClientArea(window, window->x, window->y, picture.width, picture.height, true,
                                       false);
        if (window_detail::LiveWindow(window) == nullptr) return false;
    }
    LayeredEntry& entry = EntryOf(window);
    const bool maskChanged = KeepPicture(entry.record, picture, blend, keyColour);
    entry.record.showing = ShowOnXServer(window, entry, picture, blend, maskChanged);
    if (entry.record.showing == LayeredShowing::Kept && !toldCannotShow) {
        toldCannotShow = true;
        std::fprintf(stderr,
                     "platform: this display can show neither a window's alpha nor its shape; the layered "
                     "window's picture is kept unshown\n");
    }
    return true;
}

void EndLayeredWindow(Window* window) {
    LayeredEntry* entry = FindEntry(window);
    if (entry == nullptr) return;
    if (entry->shaped) SetWindowShape(window, nullptr);
    std::erase_if(entries, [window](const LayeredEntry& each) { return each.window == window; });
}

namespace window_detail {

void PrepareLayeredVisual(uint32_t exStyle) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if ((exStyle & kExStyleLayered) == 0) return;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0) return;
    // SDL's own connection is not reachable before it has a window; the visual's id is the
    // same on any connection to the server
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    const int screen = DefaultScreen(display);
    XVisualInfo visual{};
    if (IsCompositorRunning(display, screen) && XMatchVisualInfo(display, screen, 32, TrueColor, &visual)) {
        const std::string id = std::to_string(visual.visualid);
        visualRequested = SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, id.c_str()) == SDL_TRUE;
    }
    XCloseDisplay(display);
#else
    (void)exStyle;
#endif
}

void EndLayeredVisualRequest() {
    if (!visualRequested) return;
    visualRequested = false;
    SDL_ResetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID);
}

}  // namespace window_detail

namespace test_surface {

LayeredWindowRecord ReadLayeredWindow(const Window* window) {
    const LayeredEntry* entry = FindEntry(window);
    return entry != nullptr ? entry->record : LayeredWindowRecord{};
}

}  // namespace test_surface

}  // namespace platform
