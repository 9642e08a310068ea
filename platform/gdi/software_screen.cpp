#include "platform/gdi/software_screen.h"

#include <SDL.h>

#include <algorithm>

#include "platform/gdi/software_screen_testing.h"
#include "platform/window/window_internal.h"

namespace platform {

bool ShowSoftwareScreen(Window* window, const SoftwareScreenPicture& picture, const ScreenArea& source,
                        const ScreenArea& destination) {
    if (source.width <= 0 || source.height <= 0 || destination.width <= 0 || destination.height <= 0)
        return false;
    SDL_Window* sdlWindow = GetSdlWindow(window);
    if (sdlWindow == nullptr) return false;
    SDL_Surface* target = SDL_GetWindowSurface(sdlWindow);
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
    SDL_Surface* surface = sdlWindow != nullptr ? SDL_GetWindowSurface(sdlWindow) : nullptr;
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

}  // namespace testing
}  // namespace platform
