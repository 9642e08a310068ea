// The window system going away under a running program (its server ended or the connection
// broke), refusing a request, or changing under it (another program destroying a window of
// ours, the screen changing its size). Xlib's answer to a loss or a refusal is to end the
// process from inside whatever call met it, with the program's threads still running and its
// log unfinished. Here a refusal is reported and the call that met it fails; a loss is noted,
// the desktop's display mode is given back through a new connection, the windows are cut loose
// from the dead connection, and the next pump asks each to close, so the program ends the way
// it does when the user closes it.
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/window/window_internal.h"
#include "platform/window/window_state.h"
#include "platform/window/window_testing.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlibint.h>
#include <X11/Xproto.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>

// The definitions below stand in front of Xlib's for every library in the process (the programs
// export them, platform/CMakeLists.txt): for readers that go on from a failed request as if it
// had succeeded, and for waits that a lost connection would hold for ever.

// The OpenGL library's software path reads a window's size with XGetGeometry and goes on with
// what it read even when the request failed (the window destroyed by another program, the
// connection lost): stack leftovers, for which it clears gigabytes or crashes copying into the
// window. A failed request leaves an empty geometry.
extern "C" Status XGetGeometry(Display* display, Drawable drawable, Window* root, int* x, int* y, unsigned int* width,
                               unsigned int* height, unsigned int* border, unsigned int* depth) {
    using Call = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned int*, unsigned int*, unsigned int*,
                            unsigned int*);
    static const auto xlibCall = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "XGetGeometry"));
    *root = None;
    *x = *y = 0;
    *width = *height = *border = *depth = 0;
    return xlibCall != nullptr ? xlibCall(display, drawable, root, x, y, width, height, border, depth) : 0;
}

// SDL reads a window's attributes the same way, and after a change of frame waits in a loop
// until they say the window is viewable, which leftovers may never say. A window whose
// attributes cannot be read cannot be waited for: it reads as a viewable, empty window on the
// display's default screen, which ends such waits and leaves SDL nothing unset to go on with.
extern "C" Status XGetWindowAttributes(Display* display, Window window, XWindowAttributes* attributes) {
    using Call = Status (*)(Display*, Window, XWindowAttributes*);
    static const auto xlibCall = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "XGetWindowAttributes"));
    const Status read = xlibCall != nullptr ? xlibCall(display, window, attributes) : 0;
    if (read == 0) {
        Screen* screen = DefaultScreenOfDisplay(display);
        *attributes = XWindowAttributes{};
        attributes->depth = DefaultDepthOfScreen(screen);
        attributes->visual = DefaultVisualOfScreen(screen);
        attributes->root = RootWindowOfScreen(screen);
        attributes->colormap = DefaultColormapOfScreen(screen);
        attributes->map_state = IsViewable;
        attributes->screen = screen;
    }
    return read;
}

// SDL waits for the server's word that a window was mapped or unmapped with XIfEvent, which
// loops for ever once the connection is lost: Xlib reads nothing more from it. The same wait,
// ended when the connection has broken (the event then left empty).
extern "C" int XIfEvent(Display* display, XEvent* event, Bool (*predicate)(Display*, XEvent*, XPointer),
                        XPointer argument) {
    while (!XCheckIfEvent(display, event, predicate, argument)) {
        if (display->flags & XlibDisplayIOError) {
            *event = XEvent{};
            break;
        }
        // all that was read is looked at: wait for more to read, or for the connection's end
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        poll(&readable, 1, 100);
    }
    return 0;
}
#endif

namespace platform {

bool FindXWindow(SDL_Window* window, Display** display, unsigned long* xWindow) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *xWindow = info.info.x11.window;
    return true;
#else
    (void)window, (void)display, (void)xWindow;
    return false;
#endif
}

namespace {

// all on the game's thread: the window system's calls, and so its handlers, run there
bool displayLost = false;
bool closeAsked = false;
int refusedRequests = 0;   // counted by the error handler
int expectedRefusals = 0;  // depth of ExpectedRefusals brackets
// SDL's records of windows cut loose: without the server they cannot be destroyed, and
// keeping them listed says they are kept on purpose
std::vector<SDL_Window*> abandonedSdlWindows;

#if defined(SDL_VIDEO_DRIVER_X11)
std::string displayName;  // the connection's display, for a new connection once it is lost

void OnConnectionEnded(Display* display, void*);

// The mode of the desktop's size among the output's modes, at its refresh rate where one has
// it; None without one.
RRMode FindDesktopMode(const XRRScreenResources& resources, const XRROutputInfo& output, const DisplayMode& desktop) {
    RRMode found = None;
    for (int i = 0; i < output.nmode; ++i) {
        for (int j = 0; j < resources.nmode; ++j) {
            const XRRModeInfo& mode = resources.modes[j];
            if (mode.id != output.modes[i] || static_cast<int>(mode.width) != desktop.width ||
                static_cast<int>(mode.height) != desktop.height)
                continue;
            const double frames = static_cast<double>(mode.hTotal) * mode.vTotal;
            const int rate = frames > 0 ? static_cast<int>(mode.dotClock / frames + 0.5) : 0;
            if (found == None || rate == desktop.refreshRate) found = mode.id;
        }
    }
    return found;
}

// The X server keeps the display mode a client set when the client goes: the mode SDL gave a
// full-screen window would stay on the screen after a lost connection. The display (SDL's
// first, where it shows that mode) gets the desktop's mode again through a new connection,
// as SDL changes it: the CRTC off, the screen at the mode's size, the CRTC on in the mode.
void GiveDesktopModeBack() {
    const DisplayMode shown = window_detail::CurrentDisplayMode(), desktop = GetDesktopMode();
    SDL_Rect bounds{};
    if ((shown.width == desktop.width && shown.height == desktop.height) || displayName.empty() ||
        SDL_GetDisplayBounds(0, &bounds) != 0)
        return;
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) return;  // the server itself ended
    // a server that is ending may still take the connection and then drop it: that ends these
    // calls, not the process from inside them
    XSetIOErrorExitHandler(display, OnConnectionEnded, nullptr);
    const ::Window root = DefaultRootWindow(display);
    const int screen = DefaultScreen(display);
    bool given = true;
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    for (int i = 0; resources != nullptr && i < resources->ncrtc; ++i) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
        XRROutputInfo* output =
            crtc != nullptr && crtc->noutput > 0 ? XRRGetOutputInfo(display, resources, crtc->outputs[0]) : nullptr;
        if (output != nullptr && crtc->mode != None && crtc->x == bounds.x && crtc->y == bounds.y &&
            static_cast<int>(crtc->width) == shown.width && static_cast<int>(crtc->height) == shown.height) {
            const RRMode mode = FindDesktopMode(*resources, *output, desktop);
            given = mode != None &&
                    XRRSetCrtcConfig(display, resources, resources->crtcs[i], CurrentTime, 0, 0, None, crtc->rotation,
                                     nullptr, 0) == RRSetConfigSuccess;
            if (given) {
                XRRSetScreenSize(display, root, desktop.width, desktop.height,
                                 desktop.width * DisplayWidthMM(display, screen) / DisplayWidth(display, screen),
                                 desktop.height * DisplayHeightMM(display, screen) / DisplayHeight(display, screen));
                given = XRRSetCrtcConfig(display, resources, resources->crtcs[i], CurrentTime, crtc->x, crtc->y, mode,
                                         crtc->rotation, crtc->outputs, crtc->noutput) == RRSetConfigSuccess;
            }
        }
        if (output != nullptr) XRRFreeOutputInfo(output);
        if (crtc != nullptr) XRRFreeCrtcInfo(crtc);
    }
    if (resources != nullptr) XRRFreeScreenResources(resources);
    XCloseDisplay(display);
    if (!given) std::fprintf(stderr, "platform: the desktop's display mode could not be given back\n");
}
#else
void GiveDesktopModeBack() {}
#endif

void NoteDisplayLost() {
    if (displayLost) return;
    displayLost = true;
    std::fprintf(stderr, "platform: the connection to the window system was lost; closing the windows\n");
    GiveDesktopModeBack();
    // every later call on these windows stays on this side: some would wait for an answer
    for (Window* window : window_detail::AllWindows()) {
        if (window->sdl == nullptr) continue;
        abandonedSdlWindows.push_back(window->sdl);
        window->sdl = nullptr;
    }
}

#if defined(SDL_VIDEO_DRIVER_X11)
// Called first when the connection breaks; returning hands over to the exit handler below.
int OnConnectionBroken(Display*) {
    NoteDisplayLost();
    return 0;
}

// Xlib no longer sends what is queued for a dead connection, nor empties its queue: once the
// queue has no room, the next request is a null pointer that its maker (SDL, the OpenGL library)
// writes through. It has none from the start where the OpenGL library last held the socket (the
// queue's end is then its start, until the socket comes back, which it no longer does). The
// queue is emptied, and given the room every Xlib queue has, after every call on the dead
// connection instead.
int DiscardUnsendableRequests(Display* display) {
    display->bufptr = display->buffer;
    if (display->bufmax < display->buffer + BUFSIZE) display->bufmax = display->buffer + BUFSIZE;
    return 0;
}

// Xlib calls this from inside the call that met the loss, once it has let go of the connection's
// lock, which that call holds and lets go of again on its way out. Returning leaves the
// connection marked dead: every later call on it fails at once (the waits above end), the call
// that met the loss returns to its caller, and the program goes on to its own end. The lock is
// taken back first, so that the interrupted call lets go of a lock it holds; nobody else would
// take it: Xlib keeps the dead connection held for this thread.
void OnConnectionEnded(Display* display, void*) {
    NoteDisplayLost();
    DiscardUnsendableRequests(display);
    XSetAfterFunction(display, DiscardUnsendableRequests);  // takes the lock itself
    LockDisplay(display);
}

int glxFirstError = 0;  // the OpenGL extension's first error code, once known
// its errors for a drawable or a window that does not exist (numbers of its protocol)
constexpr int kGlxBadDrawable = 2;
constexpr int kGlxBadWindow = 12;
int screenChangeEvent = 0;  // RandR's screen-change event number, once asked for

// From the first refused request about a window of ours until the news of a destruction is
// taken: SDL's requests meanwhile also name windows it would have read from the gone one (its
// parent, from a refused query), which are nothing of ours.
bool windowGoneUnheard = false;

// The live window whose X window this is, or nullptr.
Window* FindWindowOfXWindow(XID xWindow) {
    for (Window* window : window_detail::AllWindows()) {
        Display* display = nullptr;
        ::Window found = 0;
        if (window->alive && FindXWindow(window->sdl, &display, &found) && found == xWindow) return window;
    }
    return nullptr;
}

// A window of ours the server no longer has: another program destroyed it, and the pump
// destroys ours (or makes a menu bar's or toolbar's strip again) once it takes the news; until
// then what is drawn into it is refused.
bool RefusedForAGoneWindow(const XErrorEvent& error) {
    const int code = error.error_code;
    const bool noSuchWindow = code == BadWindow || code == BadDrawable ||
                              (glxFirstError != 0 && (code == glxFirstError + kGlxBadDrawable ||
                                                      code == glxFirstError + kGlxBadWindow));
    if (!noSuchWindow) return window_detail::IsStripResource(error.resourceid);
    if (FindWindowOfXWindow(error.resourceid) != nullptr) windowGoneUnheard = true;
    return windowGoneUnheard || window_detail::IsStripResource(error.resourceid);
}

// A look at another program's window that went meanwhile: SDL asks where the window manager's
// frame around ours is, and a window manager that restarts (jwm, after the screen changed its
// size) destroys its frames. Or SDL's focus for a window of ours that the window manager hid
// again meanwhile (metacity, as it gives the window a new frame).
bool LookedAtAnothersGoneWindow(const XErrorEvent& error) {
    if (error.request_code == X_SetInputFocus) return error.error_code == BadMatch;
    switch (error.request_code) {
        case X_GetWindowAttributes:
        case X_GetGeometry:
        case X_QueryTree:
        case X_TranslateCoords:
            return error.error_code == BadWindow && FindWindowOfXWindow(error.resourceid) == nullptr &&
                   !window_detail::IsStripResource(error.resourceid);
        default:
            return false;
    }
}

// A refused request (a window or drawable the server has already removed, as it does while
// it shuts down) is reported and the program goes on; Xlib's own answer ends the process.
// Refusals that were to be expected go to the debugger output only.
int OnRequestRefused(Display* display, XErrorEvent* error) {
    ++refusedRequests;
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    char line[256] = {};
    std::snprintf(line, sizeof line, "platform: the window system refused a request (%s; request %d.%d)\n",
                  text, error->request_code, error->minor_code);
    const bool aboutAGoneWindow = RefusedForAGoneWindow(*error);  // noted inside a bracket too
    // once the connection is lost, what the OpenGL library still says about the window it drew
    // into is refused on its side
    if (expectedRefusals > 0 || aboutAGoneWindow || displayLost || LookedAtAnothersGoneWindow(*error)) {
        WriteDebugOutput(line);
    } else {
        std::fputs(line, stderr);
    }
    return 0;
}

Bool IsUnmapOf(Display*, XEvent* event, XPointer xWindow) {
    return event->type == UnmapNotify && event->xunmap.window == *reinterpret_cast<XID*>(xWindow);
}

// Another program destroyed the window (the server took its child windows with it): it is
// destroyed here too, and what that still sends about the gone windows is refused. SDL hides
// a window it counts as shown before it destroys it, and waits for the server's word that it
// is unmapped, which never comes for a window the server no longer has: the word is put in
// front of the connection's queue for it, and taken back when SDL did not wait.
void DestroyWindowGoneOutside(Window* window, Display* display, XID xWindow) {
    ExpectedRefusals expected;
    XEvent unmapped{};
    unmapped.xunmap.type = UnmapNotify;
    unmapped.xunmap.display = display;
    unmapped.xunmap.event = unmapped.xunmap.window = xWindow;
    XPutBackEvent(display, &unmapped);
    DestroyWindow(window);
    XCheckIfEvent(display, &unmapped, IsUnmapOf, reinterpret_cast<XPointer>(&xWindow));
    XSync(display, False);
}
#endif

}  // namespace

namespace window_detail {

void WatchWindowSystemErrors() {
#if defined(SDL_VIDEO_DRIVER_X11)
    // Both handlers are the process's, not a connection's, so they can be in place before
    // the first connection: the video start and the OpenGL library's probe of the server
    // (a context made with whatever driver loads) already send requests that can be refused.
    XSetIOErrorHandler(OnConnectionBroken);
    XSetErrorHandler(OnRequestRefused);
#endif
}

void WatchDisplayConnection(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window, &display, &xWindow)) return;
    XSetIOErrorExitHandler(display, OnConnectionEnded, nullptr);
    displayName = DisplayString(display);
    // SDL's video start put its own handler in front of ours; at the first refused request it
    // would switch a full-screen display back to the desktop's mode, as if the end were near.
    XSetErrorHandler(OnRequestRefused);
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (XQueryExtension(display, "GLX", &opcode, &firstEvent, &firstError)) glxFirstError = firstError;
    // The screen's size changes (RandR) come as SDL's window-system events. Asked for on the
    // window: the root already has SDL's own request on this connection, which the server
    // keeps as it was first made.
    if (XRRQueryExtension(display, &firstEvent, &firstError)) {
        screenChangeEvent = firstEvent + RRScreenChangeNotify;
        XRRSelectInput(display, xWindow, RRScreenChangeNotifyMask);
    }
#else
    (void)window;
#endif
}

void SelectAdoptedWindowEvents(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window, &display, &xWindow)) return;
    // Each connection asks for a window's events on its own, so the maker keeps its own;
    // only one may have the button presses, and the maker may have them already.
    constexpr long kEvents = FocusChangeMask | EnterWindowMask | LeaveWindowMask | ExposureMask |
                             ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask |
                             PropertyChangeMask | StructureNotifyMask | KeymapStateMask;
    XSync(display, False);
    refusedRequests = 0;
    XSelectInput(display, xWindow, kEvents | ButtonPressMask);
    XSync(display, False);
    if (refusedRequests != 0) XSelectInput(display, xWindow, kEvents);
    XFlush(display);
#else
    (void)window;
#endif
}

void TranslateNativeEvent(const SDL_Event& event) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (event.syswm.msg == nullptr || event.syswm.msg->subsystem != SDL_SYSWM_X11) return;
    XEvent xEvent = event.syswm.msg->msg.x11.event;
    if (xEvent.type == DestroyNotify) {
        if (Window* window = FindWindowOfXWindow(xEvent.xdestroywindow.window))
            DestroyWindowGoneOutside(window, xEvent.xdestroywindow.display, xEvent.xdestroywindow.window);
        windowGoneUnheard = false;  // the news is taken (a window destroyed here meanwhile had none)
    } else if (xEvent.type == UnmapNotify) {
        if (Window* window = FindWindowOfXWindow(xEvent.xunmap.window)) NoteWindowUnmapped(window);
    } else if (xEvent.type == MapNotify) {
        // the place is read from a shown window only: the window manager may have placed it
        // before it showed it
        if (Window* window = FindWindowOfXWindow(xEvent.xmap.window)) FollowNoticedPlace(window);
    } else if (xEvent.type == ConfigureNotify) {
        // the size the window has, as given by the window manager or the server (a refused
        // request is answered with the size kept); the window manager's own notices (sent
        // events) carry the number as the server delivered them, so they are ordered alike
        if (Window* window = FindWindowOfXWindow(xEvent.xconfigure.window)) {
            FollowNoticedSize(window, xEvent.xconfigure.serial, xEvent.xconfigure.width, xEvent.xconfigure.height);
            if (window->alive) FollowNoticedPlace(window);
        }
    } else if (screenChangeEvent != 0 && xEvent.type == screenChangeEvent) {
        XRRUpdateConfiguration(&xEvent);  // Xlib's own record of the screen's size
        const auto& change = reinterpret_cast<const XRRScreenChangeNotifyEvent&>(xEvent);
        FollowDesktopSize(change.width, change.height);
    }
#else
    (void)event;
#endif
}

bool FollowsServerPointer(const Window* window) {
    return FollowsServerSizes(window);
}

bool ReadPointerOnScreen(const Window* window, int* x, int* y) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window->sdl, &display, &xWindow)) return false;
    ::Window root = 0, child = 0;
    int windowX = 0, windowY = 0;
    unsigned int buttons = 0;
    return XQueryPointer(display, DefaultRootWindow(display), &root, &child, x, y, &windowX, &windowY, &buttons);
#else
    (void)window, (void)x, (void)y;
    return false;
#endif
}

bool FollowsServerSizes(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    return SDL_EventState(SDL_SYSWMEVENT, SDL_QUERY) == SDL_ENABLE && FindXWindow(window->sdl, &display, &xWindow);
#else
    (void)window;
    return false;
#endif
}

bool TakeDisplayLoss() {
    if (closeAsked || !displayLost) return false;
    closeAsked = true;
    return true;
}

}  // namespace window_detail

bool IsWindowSystemLost() {
    return displayLost;
}

ExpectedRefusals::ExpectedRefusals() {
    ++expectedRefusals;
}

ExpectedRefusals::~ExpectedRefusals() {
    --expectedRefusals;
}

namespace test_surface {

void InjectWindowSystemLoss() {
    NoteDisplayLost();
}

void ForgetWindowSystemLoss() {
    displayLost = false;
    closeAsked = false;
}

}  // namespace test_surface

}  // namespace platform
