// Whether a window manager runs on the window's display. Minimising a window is a request
// to the window manager: an X server without one leaves the window shown, and no event
// would ever say it is back.
#include "platform/window/window_state.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>

#include <string>

namespace platform {
namespace window_detail {

bool CanBeMinimised(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window->sdl == nullptr || !SDL_GetWindowWMInfo(window->sdl, &info) || info.subsystem != SDL_SYSWM_X11)
        return true;
    Display* display = info.info.x11.display;
    WaitingWindowCall waiting;  // the calls below wait for the server's answers
    // a window manager owns the selection named after its screen
    const std::string name = "WM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return selection != 0 && XGetSelectionOwner(display, selection) != 0;
#else
    (void)window;
    return true;
#endif
}

}  // namespace window_detail
}  // namespace platform
