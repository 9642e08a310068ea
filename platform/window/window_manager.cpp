// What the window manager on the window's display does with the window: whether one runs at
// all (minimising is a request to it: an X server without one leaves the window shown, and no
// event would ever say it is back), whether it holds the window maximised or full screen, and
// which of its actions it may offer for the window's style.
#include "platform/window/window_internal.h"
#include "platform/window/window_state.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#endif

#include <string>

namespace platform {
namespace window_detail {

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

// The Motif hints the window managers read for a window's functions and decorations.
constexpr long kMotifFunctions = 1;
constexpr long kMotifDecorations = 2;
constexpr long kMotifFunctionAll = 1;  // with it set, the other function bits are the ones taken away
constexpr long kMotifFunctionMaximise = 16;
constexpr long kMotifDecorationAll = 1;

// The window a window's _NET_SUPPORTING_WM_CHECK names, or None.
::Window ReadCheckWindow(Display* display, ::Window window) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    ::Window named = None;
    if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &left, &data) ==
            Success &&
        data != nullptr) {
        if (type == XA_WINDOW && format == 32 && count == 1) named = *reinterpret_cast<const ::Window*>(data);
        XFree(data);
    }
    return named;
}

}  // namespace
#endif

bool HasWindowManager(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window->sdl, &display, &xWindow)) return true;
    // a window manager owns the selection named after its screen
    const std::string name = "WM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    if (selection != 0 && XGetSelectionOwner(display, selection) != 0) return true;
    // or (fluxbox owns none) names a check window on the root that names itself: the root's name
    // stays when a window manager ends, and the window it names is gone then, or another's
    const ::Window check = ReadCheckWindow(display, DefaultRootWindow(display));
    ExpectedRefusals gone;
    return check != None && ReadCheckWindow(display, check) == check;
#else
    (void)window;
    return true;
#endif
}

WindowManagerPlacement ReadWindowManagerPlacement(const Window* window) {
    WindowManagerPlacement placement;
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window->sdl, &display, &xWindow)) return placement;
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom horizontal = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    const Atom vertical = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, xWindow, state, 0, 64, False, XA_ATOM, &type, &format, &count, &left,
                           &data) != Success ||
        data == nullptr)
        return placement;
    if (type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            placement.maximisedHorizontally |= atoms[i] == horizontal;
            placement.maximisedVertically |= atoms[i] == vertical;
            placement.fullScreen |= atoms[i] == fullScreen;
        }
    }
    XFree(data);
#else
    (void)window;
#endif
    return placement;
}

void AskFullScreenState(const Window* window, bool fullScreen) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window->sdl, &display, &xWindow)) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xWindow;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = fullScreen ? 1 : 0;
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
    event.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    XFlush(display);
#else
    (void)window, (void)fullScreen;
#endif
}

void RefitFullScreen(const Window* window) {
    AskFullScreenState(window, false);
    AskFullScreenState(window, true);
}

bool FocusIsWithNobody(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window->sdl, &display, &xWindow)) return false;
    ::Window focus = None;
    int revertTo = 0;
    XGetInputFocus(display, &focus, &revertTo);
    return focus == None || focus == PointerRoot || focus == DefaultRootWindow(display);
#else
    (void)window;
    return false;
#endif
}

void OfferStyleActions(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (window->adopted || !FindXWindow(window->sdl, &display, &xWindow)) return;
    // the decorations as SDL set them: a frame with a caption, none without
    const bool framed = (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_BORDERLESS) == 0;
    long hints[5] = {kMotifFunctions | kMotifDecorations,
                     kMotifFunctionAll | ((window->style & kStyleMaximiseBox) ? 0 : kMotifFunctionMaximise),
                     framed ? kMotifDecorationAll : 0, 0, 0};
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, xWindow, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
    XFlush(display);
#else
    (void)window;
#endif
}

}  // namespace window_detail
}  // namespace platform
