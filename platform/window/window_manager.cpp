// What the window manager on the window's display does with the window: whether one runs at
// all (minimising is a request to it: an X server without one leaves the window shown, and no
// event would ever say it is back), whether it holds the window maximised or full screen, and
// which of its actions it may offer for the window's style.
#include <poll.h>

#include <cstdint>

#include "platform/os/os.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_state.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#endif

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

// How long, in real time, the window manager may take to tell the frame it gives or would give a
// window (a busy desktop's takes a while), and while it leaves questions unanswered.
constexpr uint32_t kFrameAnswerWait = 2000;
constexpr uint32_t kFrameAnswerWaitWhileSilent = 100;
bool frameQuestionsUnanswered = false;

// Waits for an event that matches, reading the connection as it comes and leaving every event
// queued for the pump, for the milliseconds at most; whether one came.
template <typename Matches>
bool AwaitEvent(Display* display, uint32_t milliseconds, Matches matches) {
    struct Search {
        Matches& matches;
        bool seen;
    } search{matches, false};
    const auto note = [](Display*, XEvent* event, XPointer data) -> Bool {
        auto* searching = reinterpret_cast<Search*>(data);
        if (searching->matches(*event)) searching->seen = true;
        return False;
    };
    XEvent none;
    const uint32_t start = GetTickMilliseconds();
    for (;;) {
        XCheckIfEvent(display, &none, note, reinterpret_cast<XPointer>(&search));
        const uint32_t spent = GetTickMilliseconds() - start;
        if (search.seen || spent >= milliseconds) return search.seen;
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        poll(&readable, 1, static_cast<int>(milliseconds - spent));
    }
}

// The frame the window manager tells on the window (_NET_FRAME_EXTENTS); false where it tells none.
bool ReadToldFrame(Display* display, ::Window window, FrameExtents* frame) {
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    bool told = false;
    if (XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &left,
                           &data) == Success &&
        data != nullptr) {
        if (type == XA_CARDINAL && format == 32 && count == 4) {
            const long* sides = reinterpret_cast<const long*>(data);
            *frame = {static_cast<int>(sides[0]), static_cast<int>(sides[1]), static_cast<int>(sides[2]),
                      static_cast<int>(sides[3])};
            told = true;
        }
        XFree(data);
    }
    return told;
}

// Whether the window manager says it answers the request or keeps the property (_NET_SUPPORTED).
bool Supports(Display* display, const char* name) {
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False), wanted = XInternAtom(display, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 1024, False, XA_ATOM, &type, &format,
                           &count, &left, &data) == Success &&
        data != nullptr) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; format == 32 && i < count && !found; ++i) found = atoms[i] == wanted;
        XFree(data);
    }
    return found;
}

// The window's top-level ancestor (the root's child that holds it), or None.
::Window TopLevelOf(Display* display, ::Window window) {
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == None) return window;
        window = parent;
    }
}

// The window the focus is on, None where nobody has it (none, the pointer's root or the root),
// asked over the window's connection; false for a window not on X11.
bool ReadFocus(const Window* window, Display** display, ::Window* xWindow, ::Window* focus) {
    if (!FindXWindow(window->sdl, display, xWindow)) return false;
    int revertTo = 0;
    XGetInputFocus(*display, focus, &revertTo);
    if (*focus == PointerRoot || *focus == DefaultRootWindow(*display)) *focus = None;
    return true;
}

}  // namespace
#endif

bool HasWindowManager(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window->sdl, &display, &xWindow)) return true;
    // A window manager redirects what other programs ask of the root's windows, which one
    // program at a time may do: known so also where it announces nothing of itself (twm owns no
    // WM_S0 selection and names no check window).
    XWindowAttributes root{};
    return XGetWindowAttributes(display, DefaultRootWindow(display), &root) &&
           (root.all_event_masks & SubstructureRedirectMask) != 0;
#else
    (void)window;
    return true;
#endif
}

bool ReadWindowFrame(const Window* window, FrameExtents* frame) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window->sdl, &display, &xWindow)) return false;
    *frame = {};
    // A side below zero is a frame not fitted to the window yet (KWin's, on the way out of full
    // screen, told and in the tree): taken off or added, it would grow the window by its own size
    // each time the program fits its frame to the picture.
    const auto fitted = [&](const FrameExtents& read) {
        if (read.left < 0 || read.right < 0 || read.top < 0 || read.bottom < 0) return false;
        *frame = read;
        return true;
    };
    FrameExtents told;
    if (ReadToldFrame(display, xWindow, &told)) return fitted(told);
    ExpectedRefusals gone;  // the frame may go meanwhile (its window manager ended)
    const ::Window topLevel = TopLevelOf(display, xWindow);
    XWindowAttributes held{}, holding{};
    int left = 0, top = 0;
    ::Window child = 0;
    if (topLevel == None || topLevel == xWindow || !XGetWindowAttributes(display, xWindow, &held) ||
        !XGetWindowAttributes(display, topLevel, &holding) ||
        !XTranslateCoordinates(display, xWindow, topLevel, 0, 0, &left, &top, &child))
        return true;  // no frame holds it
    const int border = holding.border_width;
    return fitted({left + border, holding.width + border - left - held.width, top + border,
                   holding.height + border - top - held.height});
#else
    (void)window, (void)frame;
    return false;
#endif
}

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

// Waits for the window manager to tell the window's frame, after what it was asked last: false where
// it told none. Some that say they tell it do not (fluxbox): a move of a window of our own, asked
// after the question and granted by the window manager, says it is done with the question. One that
// let a question go unanswered for long (stopped, say) is given a moment only, until it answers again.
bool AwaitToldFrame(Display* display, ::Window window, FrameExtents* frame) {
    const ::Window after = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, after, StructureNotifyMask);
    XMoveWindow(display, after, 1, 0);
    XFlush(display);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    const bool answered = AwaitEvent(
        display, frameQuestionsUnanswered ? kFrameAnswerWaitWhileSilent : kFrameAnswerWait,
        [&](const XEvent& event) {
            return (event.type == PropertyNotify && event.xproperty.window == window &&
                    event.xproperty.atom == extents) ||
                   (event.type == ConfigureNotify && event.xconfigure.window == after);
        });
    frameQuestionsUnanswered = !answered;
    XDestroyWindow(display, after);
    XFlush(display);
    return ReadToldFrame(display, window, frame);
}

// The frame of a window the window manager takes in minimised: mapped iconic (taking input, as one
// that takes none may not be minimised), off the task bar and the pager, it is never shown, and a
// window manager that tells frames tells its own. For one that tells them only of the windows it
// holds (KWin): a guess of no frame would have the program place its first window by a rectangle
// that is not the one it has once framed, and place it elsewhere each time it is placed again.
bool ReadFrameTakenInMinimised(SDL_Window* window, FrameExtents* frame) {
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (window == nullptr || !FindXWindow(window, &display, &xWindow) || !Supports(display, "_NET_FRAME_EXTENTS"))
        return false;
    XWMHints minimised{};
    if (XWMHints* hints = XGetWMHints(display, xWindow)) {
        minimised = *hints;
        XFree(hints);
    }
    minimised.flags |= StateHint | InputHint;
    minimised.initial_state = IconicState;
    minimised.input = True;
    XSetWMHints(display, xWindow, &minimised);
    const Atom skipped[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                            XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
    XChangeProperty(display, xWindow, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(skipped), 2);
    // (mapped past SDL, which would wait for the window to show)
    XMapWindow(display, xWindow);
    XFlush(display);
    return AwaitToldFrame(display, xWindow, frame);
}

}  // namespace
#endif

FrameExtents AskFrameOfAFramedWindow() {
    FrameExtents frame;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!EnsureVideoStarted() || SDL_strcmp(SDL_GetCurrentVideoDriver(), "x11") != 0) return frame;
    SDL_Window* asking = SDL_CreateWindow("", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
    if (!AskFrameBeforeShowing(asking, &frame) && !frameQuestionsUnanswered)
        ReadFrameTakenInMinimised(asking, &frame);
    SDL_DestroyWindow(asking);
#endif
    return frame;
}

bool AskFrameBeforeShowing(SDL_Window* window, FrameExtents* frame) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (window == nullptr || !FindXWindow(window, &display, &xWindow) ||
        !Supports(display, "_NET_REQUEST_FRAME_EXTENTS"))
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xWindow;
    event.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    event.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    // the answer is the property on the window
    return AwaitToldFrame(display, xWindow, frame);
#else
    (void)window, (void)frame;
    return false;
#endif
}

bool HearsFromTheWindowManager(const Window* window) {
    Display* display = nullptr;
    ::Window xWindow = 0;
    return FindXWindow(window->sdl, &display, &xWindow) && HasWindowManager(window);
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
    // SDL writes the states itself on a window not shown yet: a window manager that takes none of
    // them (twm) holds the window in none
    if (placement.fullScreen && !Supports(display, "_NET_WM_STATE_FULLSCREEN")) placement.fullScreen = false;
    if ((placement.maximisedHorizontally || placement.maximisedVertically) &&
        !Supports(display, "_NET_WM_STATE_MAXIMIZED_VERT"))
        placement.maximisedHorizontally = placement.maximisedVertically = false;
#else
    (void)window;
#endif
    return placement;
}

bool HeldAsMaximised(const Window* window, const WindowManagerPlacement& placement) {
    return (placement.fullScreen && window->leaveFrom == 0) ||
           (placement.maximisedHorizontally && placement.maximisedVertically);
}

bool AnswersFullScreenState(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    return FindXWindow(window->sdl, &display, &xWindow) && HasWindowManager(window) &&
           Supports(display, "_NET_WM_STATE_FULLSCREEN");
#else
    (void)window;
    return false;
#endif
}

void WatchWindowFrame(Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (window->adopted || !FindXWindow(window->sdl, &display, &xWindow)) return;
    ExpectedRefusals gone;  // the frame may go meanwhile (its window manager ended)
    ::Window frame = TopLevelOf(display, xWindow);
    if (frame == xWindow) frame = None;
    if (frame == window->frameWindow) return;
    window->frameWindow = frame;
    // only its own moves: what the window manager does inside it comes as the window's notices
    if (frame != None) XSelectInput(display, frame, StructureNotifyMask);
    XFlush(display);
#else
    (void)window;
#endif
}

namespace {

// Asks the window manager to add (or remove) one or two states of the window (_NET_WM_STATE).
void AskState(const Window* window, bool add, const char* first, const char* second) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window->sdl, &display, &xWindow)) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xWindow;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = add ? 1 : 0;
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, first, False));
    event.xclient.data.l[2] = second != nullptr ? static_cast<long>(XInternAtom(display, second, False)) : 0;
    event.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    XFlush(display);
#else
    (void)window, (void)add, (void)first, (void)second;
#endif
}

}  // namespace

void AskFullScreenState(const Window* window, bool fullScreen) {
    AskState(window, fullScreen, "_NET_WM_STATE_FULLSCREEN", nullptr);
}

void AskMaximised(const Window* window) {
    AskState(window, true, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
}

namespace {

// How long a show waits for the window manager's map in real time (the program's own call waits):
// asked once more after a moment, then for as long as a busy desktop takes, so that what the program
// places next counts the frame; how long an unanswered show stands before the pump asks again (on
// the window's clock).
constexpr uint32_t kShowAskedAgainWait = 250;
constexpr uint32_t kShowAnswerWait = 2000;
constexpr uint32_t kShowAskedAgainAfter = 1000;

#if defined(SDL_VIDEO_DRIVER_X11)
bool IsMapped(Display* display, ::Window xWindow) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, xWindow, &attributes) && attributes.map_state != IsUnmapped;
}

// The server's word that the window is mapped, put in front of SDL's queue for SDL's wait.
Bool IsStandInMapOf(Display*, XEvent* event, XPointer xWindow) {
    return event->type == MapNotify && event->xmap.send_event &&
           event->xmap.window == *reinterpret_cast<::Window*>(xWindow);
}

// Waits for the server's word that the window is mapped, for the milliseconds at most.
bool WaitForMapNotice(Display* display, ::Window xWindow, uint32_t milliseconds) {
    return AwaitEvent(display, milliseconds, [&](const XEvent& event) {
        return event.type == MapNotify && !event.xmap.send_event && event.xmap.window == xWindow;
    });
}

void AskToMap(Display* display, ::Window xWindow) {
    XMapRaised(display, xWindow);
    XFlush(display);
}
#endif

}  // namespace

bool ShowSdlWindow(Window* window, bool restore) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    // (SDL waits for no map of an adopted window)
    const bool mapping =
        !window->adopted && FindXWindow(window->sdl, &display, &xWindow) && !IsMapped(display, xWindow);
    if (mapping) {
        XEvent standIn{};
        standIn.xmap.type = MapNotify;
        standIn.xmap.send_event = True;
        standIn.xmap.display = display;
        standIn.xmap.event = standIn.xmap.window = xWindow;
        XPutBackEvent(display, &standIn);
    }
#endif
    if (restore)
        SDL_RestoreWindow(window->sdl);
    else
        SDL_ShowWindow(window->sdl);
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!mapping) return true;
    XEvent left;
    if (XCheckIfEvent(display, &left, IsStandInMapOf, reinterpret_cast<XPointer>(&xWindow)))
        return true;  // SDL mapped nothing
    window->showAskedAt = MomentNow();
    // a window manager still starting may hold the first request until another comes
    if (!WaitForMapNotice(display, xWindow, kShowAskedAgainWait)) AskToMap(display, xWindow);
    if (!WaitForMapNotice(display, xWindow, kShowAnswerWait - kShowAskedAgainWait)) return false;
    NoteWindowMapped(window);
#endif
    return true;
}

void NoteWindowMapped(Window* window) {
    window->showAskedAt = 0;
    SetFirstPlacement(window, false);
}

void AskUnansweredShowsAgain() {
#if defined(SDL_VIDEO_DRIVER_X11)
    for (Window* window : AllWindows()) {
        if (!window->alive || window->showAskedAt == 0) continue;
        const uint32_t now = MomentNow();
        if (now - window->showAskedAt < kShowAskedAgainAfter) continue;
        Display* display = nullptr;
        ::Window xWindow = 0;
        if (!window->visible || window->minimised || !FindXWindow(window->sdl, &display, &xWindow) ||
            IsMapped(display, xWindow)) {
            window->showAskedAt = 0;
            continue;
        }
        AskToMap(display, xWindow);
        window->showAskedAt = now;
    }
#endif
}

void RefitFullScreen(const Window* window) {
    AskFullScreenState(window, false);
    AskFullScreenState(window, true);
}

bool FocusIsWithNobody(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0, focus = None;
    return ReadFocus(window, &display, &xWindow, &focus) && focus == None;
#else
    (void)window;
    return false;
#endif
}

bool FocusIsOnTheWindow(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0, focus = None;
    return ReadFocus(window, &display, &xWindow, &focus) && focus == xWindow;
#else
    (void)window;
    return false;
#endif
}

bool FocusIsWithAnotherProgram(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0, focus = None;
    if (!ReadFocus(window, &display, &xWindow, &focus) || focus == None) return false;
    // a program's window has a state its window manager keeps (WM_STATE); the window manager's
    // own windows (its frames, its panels) have none
    const Atom state = XInternAtom(display, "WM_STATE", False);
    ExpectedRefusals gone;  // the window may go meanwhile
    for (::Window at = focus; at != None && at != DefaultRootWindow(display);) {
        if (at == xWindow) return false;
        int count = 0;
        Atom* properties = XListProperties(display, at, &count);
        bool kept = false;
        for (int i = 0; i < count && !kept; ++i) kept = properties[i] == state;
        if (properties != nullptr) XFree(properties);
        if (kept) return true;
        ::Window root = 0, parent = None, *children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(display, at, &root, &parent, &children, &childCount)) return false;
        if (children != nullptr) XFree(children);
        at = parent;
    }
    return false;
#else
    (void)window;
    return false;
#endif
}

bool IsIconic(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window->sdl, &display, &xWindow)) return false;
    const Atom state = XInternAtom(display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    bool iconic = false;
    if (XGetWindowProperty(display, xWindow, state, 0, 1, False, state, &type, &format, &count, &left, &data) ==
            Success &&
        data != nullptr) {
        iconic = format == 32 && count == 1 && *reinterpret_cast<const long*>(data) == IconicState;
        XFree(data);
    }
    return iconic;
#else
    (void)window;
    return false;
#endif
}

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
// The window's X11 window, where its frame and actions are asked of the window manager here.
bool FindOwnXWindow(const Window* window, Display** display, ::Window* xWindow) {
    return !window->adopted && FindXWindow(window->sdl, display, xWindow);
}
#endif

}  // namespace

bool ReadFrameAsked(const Window* window, bool* framed) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindOwnXWindow(window, &display, &xWindow)) return false;
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, xWindow, motif, 0, 5, False, motif, &type, &format, &count, &left,
                           &data) == Success &&
        data != nullptr) {
        const long* hints = reinterpret_cast<const long*>(data);
        if (format == 32 && count >= 3 && (hints[0] & kMotifDecorations)) *framed = hints[2] != 0;
        XFree(data);
    }
    return true;
#else
    (void)window, (void)framed;
    return false;
#endif
}

void OfferStyleActions(const Window* window, bool framed) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindOwnXWindow(window, &display, &xWindow)) return;
    long hints[5] = {kMotifFunctions | kMotifDecorations,
                     kMotifFunctionAll | ((window->style & kStyleMaximiseBox) ? 0 : kMotifFunctionMaximise),
                     framed ? kMotifDecorationAll : 0, 0, 0};
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, xWindow, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
    XFlush(display);
#else
    (void)window, (void)framed;
#endif
}

bool LeftOutByTheWindowManager(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if ((window->style & kStyleCaption) != kStyleCaption || !window->frameKnown || window->frame == FrameExtents{} ||
        !FindOwnXWindow(window, &display, &xWindow) || !HasWindowManager(window))
        return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, xWindow, &attributes) && attributes.map_state == IsViewable &&
           TopLevelOf(display, xWindow) == xWindow;
#else
    (void)window;
    return false;
#endif
}

void HandToTheWindowManager(Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindOwnXWindow(window, &display, &xWindow)) return;
    XWithdrawWindow(display, xWindow, DefaultScreen(display));
    // placed by the frame it gets, which the window manager puts where the window is asked to go
    WantWindowPlace(window, window->x, window->y - window->clientTop);
    MoveSdlWindow(window, window->x, window->y - window->clientTop);
    XMapWindow(display, xWindow);
    XFlush(display);
    window->showAskedAt = MomentNow();
#else
    (void)window;
#endif
}

void KeepSizeThroughNewFrame(const Window* window, int width, int sdlHeight) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindOwnXWindow(window, &display, &xWindow)) return;
    XResizeWindow(display, xWindow, static_cast<unsigned>(width), static_cast<unsigned>(sdlHeight));
    XFlush(display);
#else
    (void)window, (void)width, (void)sdlHeight;
#endif
}

}  // namespace window_detail
}  // namespace platform
