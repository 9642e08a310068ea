#include "platform/gdi/software_screen.h"

#include <algorithm>

#include "platform/gdi/software_screen_testing.h"
#include "platform/window/window_internal.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace platform {

bool ShowSoftwareScreen(Window* window, const SoftwareScreenPicture& picture, const ScreenArea& source,
                        const ScreenArea& destination) {
    if (source.width <= 0 || source.height <= 0 || destination.width <= 0 || destination.height <= 0)
        return false;
    SDL_Window* sdlWindow = GetSdlWindow(window);
    if (sdlWindow == nullptr) return false;
    SDL_Surface* target = GetPlainWindowSurface(sdlWindow);
    if (target == nullptr) return false;
    SDL_Surface* from = SDL_CreateRGBSurfaceFrom(const_cast<void*>(picture.pixels), picture.width,
                                                 picture.height, picture.bitsPerPixel, picture.pitch,
                                                 picture.redMask, picture.greenMask, picture.blueMask, 0);
    if (from == nullptr) return false;
    SDL_Rect sourceRect{source.x, source.y, source.width, source.height};
    SDL_Rect destinationRect{destination.x, destination.y, destination.width, destination.height};
    const bool sameSize = source.width == destination.width && source.height == destination.height;
    const int copied = sameSize ? SDL_BlitSurface(from, &sourceRect, target, &destinationRect)
                                : SDL_BlitScaled(from, &sourceRect, target, &destinationRect);
    SDL_FreeSurface(from);
    if (copied != 0) return false;
    return SDL_UpdateWindowSurface(sdlWindow) == 0;
}

namespace testing {

bool ReadShownSoftwareScreen(Window* window, int* width, int* height, std::vector<uint32_t>* pixels) {
    SDL_Window* sdlWindow = GetSdlWindow(window);
    SDL_Surface* surface = sdlWindow != nullptr ? GetPlainWindowSurface(sdlWindow) : nullptr;
    if (surface == nullptr) return false;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
    if (argb == nullptr) return false;
    *width = argb->w;
    *height = argb->h;
    pixels->resize(static_cast<size_t>(argb->w) * argb->h);
    for (int row = 0; row < argb->h; ++row) {
        const auto* line = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) +
                                                             static_cast<size_t>(row) * argb->pitch);
        std::copy(line, line + argb->w, pixels->begin() + static_cast<ptrdiff_t>(row) * argb->w);
    }
    SDL_FreeSurface(argb);
    return true;
}

bool ReadWindowFromXServer(Window* window, int* width, int* height, std::vector<uint32_t>* pixels) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_Window* sdlWindow = GetSdlWindow(window);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (sdlWindow == nullptr || !SDL_GetWindowWMInfo(sdlWindow, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    // Whatever SDL sent on its own connection has reached the server.
    XSync(info.info.x11.display, False);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XWindowAttributes attributes;
    XImage* image = nullptr;
    if (XGetWindowAttributes(display, info.info.x11.window, &attributes)) {
        image = XGetImage(display, info.info.x11.window, 0, 0, attributes.width, attributes.height, AllPlanes,
                          ZPixmap);
    }
    if (image != nullptr) {
        *width = image->width;
        *height = image->height;
        pixels->resize(static_cast<size_t>(image->width) * image->height);
        // Each channel as its mask places it, scaled to 8 bits.
        auto channel = [](unsigned long pixel, unsigned long mask) -> uint32_t {
            if (mask == 0) return 0;
            int shift = 0;
            while (((mask >> shift) & 1) == 0) ++shift;
            const unsigned long top = mask >> shift;
            return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / top);
        };
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                (*pixels)[static_cast<size_t>(y) * image->width + x] =
                    channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
                    channel(pixel, image->blue_mask);
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return image != nullptr;
#else
    (void)window, (void)width, (void)height, (void)pixels;
    return false;
#endif
}

bool IsWindowSurfaceOnGpu(Window* window) {
    SDL_Window* sdlWindow = GetSdlWindow(window);
    // Where SDL keeps the renderer and texture of such a surface.
    return sdlWindow != nullptr && SDL_GetWindowData(sdlWindow, "_SDL_WindowTextureData") != nullptr;
}

}  // namespace testing
}  // namespace platform
