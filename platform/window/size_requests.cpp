// The sizes and places the platform asks the X server for, told apart from the ones the window
// manager or a person gives, and the size hints that keep a person's drag to the sizing rule.
//
// A window manager answers a request in its own way and order: it may pass through other sizes on
// the way (a full-screen window refitted to the desktop before it leaves full screen, a size
// before its frame is back), answer late (a busy desktop), or give another size. So each request
// names the size it waits for, and until a notice of that size comes every other notice is the
// window manager's on its way there. The X server numbers a connection's requests, and every
// notice says how far it had got: one made before the request is no answer to it. A window
// manager that answers with another size and then says nothing more for a while has the last
// word; one that says nothing at all is busy, and is waited for.
//
// A size given while nothing is awaited is followed as it comes, and goes on to the sizing rule
// (WM_SIZING) once the window manager is done: after a person's drag (a button held while the
// window manager sized the window) once the frame is let go and no notice came for a moment;
// after any other (a window manager that sizes the window only when the frame is let go, or one
// that moves it on its own in steps) once it has said nothing for longer, so that its passing
// steps never do. While the frame is dragged the window manager itself keeps to the rule's
// aspect and limits, told to it as the window's size hints (X11 asks the program nothing during
// a drag).
#include <SDL.h>

#include <algorithm>
#include <cstdint>

#include "platform/os/os.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_state.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#endif

namespace platform {

namespace window_detail {

namespace {

// How long a window manager that answered with another size may still come to the one asked
// for: long enough for one on a busy machine.
constexpr uint32_t kAnswerWait = 3000;
// A drag has ended when the frame is let go and no notice came for this long; any other given
// size is the window manager's last once it has said nothing for the longer time.
constexpr uint32_t kDragSettleWait = 150;
constexpr uint32_t kSettleWait = 1000;
// A place the window manager refused this often is its to keep.
constexpr int kPlaceAskedAgainAtMost = 2;

bool Awaiting(const Window* window) {
    return window->sizeAwaited;
}

uint32_t NonZeroNow() {
    return std::max<uint32_t>(GetTickMilliseconds(), 1);
}

// The number the X server gives the connection's next request: a notice made once the server
// had taken it carries this number or a later one.
unsigned long NextRequestNumber(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (FindXWindow(window->sdl, &display, &xWindow)) return NextRequest(display);
#else
    (void)window;
#endif
    return 0;
}

// Whether the frame may be held by the pointer: a button down.
bool PointerButtonHeld(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window->sdl, &display, &xWindow)) return false;
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, xWindow, &root, &child, &rootX, &rootY, &x, &y, &mask)) return false;
    return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
#else
    (void)window;
    return false;
#endif
}

// The SDL window's origin on the screen as the X server has it, once the window shows; false
// before, or when it cannot be read.
bool ReadShownSdlOrigin(const Window* window, int* x, int* y) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window->sdl, &display, &xWindow)) return false;
    ::Window child = 0;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, xWindow, &attributes) && attributes.map_state == IsViewable &&
           XTranslateCoordinates(display, xWindow, DefaultRootWindow(display), 0, 0, x, y, &child);
#else
    (void)window, (void)x, (void)y;
    return false;
#endif
}

// Moves the SDL window's origin there. The window manager puts its frame where a window is asked
// to go (north-west gravity), so the frame is taken off as the window manager tells it now: SDL's
// own record of it may be older than the frame (a window back from full screen).
void MoveSdlWindow(Window* window, int x, int sdlY) {
    window->placeAskedFrom = NextRequestNumber(window);
    window->placeAnswered = false;
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (FindXWindow(window->sdl, &display, &xWindow)) {
        long frame[4] = {};  // left, right, top, bottom
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
        if (XGetWindowProperty(display, xWindow, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &left,
                               &data) == Success &&
            data != nullptr) {
            if (type == XA_CARDINAL && format == 32 && count == 4) std::copy_n(reinterpret_cast<long*>(data), 4, frame);
            XFree(data);
        }
        XMoveWindow(display, xWindow, x - static_cast<int>(frame[0]), sdlY - static_cast<int>(frame[2]));
        XFlush(display);
        return;
    }
#endif
    SDL_SetWindowPosition(window->sdl, x, sdlY);
}

// Once the window manager has answered and its notices have settled: a window not where the
// platform asked is asked once more (the window manager may have placed it before it knew the
// frame it gives the window, or the screen's new size), and the client origin follows where the
// window is. A window the window manager holds (maximised, full screen) has its place.
void SettlePlace(Window* window) {
    if (!window->placeAnswered) return;  // a busy window manager places it when it can
    const WindowManagerPlacement placement = ReadWindowManagerPlacement(window);
    if (placement.maximisedHorizontally || placement.maximisedVertically) {
        window->placeWanted = false;
        return;
    }
    if (placement.fullScreen) return;  // not yet out of full screen
    int x = 0, y = 0;
    if (!ReadShownSdlOrigin(window, &x, &y)) return;  // not shown yet
    if ((x != window->wantedX || y != window->wantedY) && window->placeAskedAgain < kPlaceAskedAgainAtMost) {
        ++window->placeAskedAgain;
        window->noticedAt = NonZeroNow();
        MoveSdlWindow(window, window->wantedX, window->wantedY);
        return;
    }
    window->placeWanted = false;
    NoteWindowMoved(window, x, y + window->clientTop, false);
}

// The awaited size came or was given up: a place asked for meanwhile is asked for now, when the
// window manager has done what came before (brought the frame back, taken the screen's new size).
void EndAwaiting(Window* window) {
    window->sizeAwaited = false;
    if (!window->placeDeferred) return;
    window->placeDeferred = false;
    window->noticedAt = NonZeroNow();
    MoveSdlWindow(window, window->wantedX, window->wantedY);
}

}  // namespace

void AwaitWindowSize(Window* window, int width, int sdlHeight, bool evenIfKept) {
    if (!FollowsServerSizes(window)) return;
    const bool same = Awaiting(window) ? width == window->awaitedWidth && sdlHeight == window->awaitedHeight
                                       : width == window->noticedWidth && sdlHeight == window->noticedHeight;
    // without a window manager nothing answers a request that changes nothing
    if (same && !(evenIfKept && HasWindowManager(window))) return;
    window->sizeAwaited = true;
    window->awaitedWidth = width;
    window->awaitedHeight = sdlHeight;
    window->awaitedFrom = NextRequestNumber(window);
    window->answeredAt = 0;
    window->askAgainIfRefused = false;
    window->sizeGiven = window->dragSeen = false;  // the platform's own size takes their place
}

void AskWindowSize(Window* window, int width, int sdlHeight, bool evenIfKept) {
    AwaitWindowSize(window, width, sdlHeight, evenIfKept);
    SDL_SetWindowSize(window->sdl, width, sdlHeight);
}

void WantWindowPlace(Window* window, int x, int sdlY) {
    window->placeWanted = FollowsServerSizes(window) && HasWindowManager(window);
    window->placeDeferred = false;
    window->wantedX = x;
    window->wantedY = sdlY;
    window->placeAskedAgain = 0;
    window->placeAskedFrom = NextRequestNumber(window);
    window->placeAnswered = false;
}

void AskWindowPlace(Window* window, int x, int sdlY) {
    WantWindowPlace(window, x, sdlY);
    window->placeDeferred = window->placeWanted && Awaiting(window);
    if (!window->placeDeferred) MoveSdlWindow(window, x, sdlY);
}

void SetFirstPlacement(Window* window, bool exact) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (window->adopted || !FindXWindow(window->sdl, &display, &xWindow)) return;
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    long supplied = 0;
    XGetWMNormalHints(display, xWindow, hints, &supplied);
    hints->flags |= PWinGravity;
    hints->win_gravity = exact ? StaticGravity : NorthWestGravity;
    XSetWMNormalHints(display, xWindow, hints);
    XFree(hints);
#else
    (void)window, (void)exact;
#endif
}

void FollowNoticedPlace(Window* window) {
    window->placeNoticedAt = NonZeroNow();
    window->placeReadAgain = 0;
    int x = 0, y = 0;
    if (ReadShownSdlOrigin(window, &x, &y)) NoteWindowMoved(window, x, y + window->clientTop, false);
}

void FollowNoticedSize(Window* window, unsigned long request, int width, int sdlHeight) {
    const bool resized = width != window->noticedWidth || sdlHeight != window->noticedHeight;
    window->noticedWidth = width;
    window->noticedHeight = sdlHeight;
    window->noticedAt = NonZeroNow();
    if (window->placeWanted && request >= window->placeAskedFrom) window->placeAnswered = true;
    if (Awaiting(window)) {
        if (request < window->awaitedFrom) return;  // made before the request: no answer to it
        if (width != window->awaitedWidth || sdlHeight != window->awaitedHeight) {
            window->answeredAt = window->noticedAt;  // on the way, or another size given
            return;
        }
        EndAwaiting(window);
        FollowGivenSize(window, width, sdlHeight, false);
        return;
    }
    FollowGivenSize(window, width, sdlHeight, false);
    if (!resized) return;
    window->sizeGiven = true;
    // a person's drag holds the frame with a button while the window manager sizes the window
    if (!window->dragSeen) window->dragSeen = PointerButtonHeld(window);
}

namespace {

// Back from full screen, once the window manager let go of it: a window that was maximised is
// maximised again. Asked at once, metacity took the return from full screen (of a window SDL had
// fixed at its old size) for the later word.
void FollowFullScreenReturn(Window* window, uint32_t now) {
    if (!ReadWindowManagerPlacement(window).fullScreen) {
        window->leftFullScreenAt = 0;
        if (window->maximiseOnReturn) SDL_MaximizeWindow(window->sdl);
        window->maximiseOnReturn = false;
        return;
    }
    if (now - window->leftFullScreenAt < kAnswerWait) return;
    if (window->leftFullScreenAskedAgain == kPlaceAskedAgainAtMost) {
        window->leftFullScreenAt = 0;  // the window manager keeps it
        window->maximiseOnReturn = false;
        return;
    }
    ++window->leftFullScreenAskedAgain;
    window->leftFullScreenAt = now;
    AskFullScreenState(window, false);
}

}  // namespace

void SettleWindowSizes() {
    // by index: a procedure told of a size may make a window
    for (size_t i = 0; i < AllWindows().size(); ++i) {
        Window* window = AllWindows()[i];
        // the clock is read only while something waits: this runs at every pump
        if (!window->alive || !((Awaiting(window) && window->answeredAt != 0) || window->sizeGiven ||
                                (window->placeWanted && !window->placeDeferred) || window->leftFullScreenAt != 0 ||
                                window->placeNoticedAt != 0))
            continue;
        const uint32_t now = GetTickMilliseconds();
        if (window->placeNoticedAt != 0 &&
            now - window->placeNoticedAt >= (window->placeReadAgain == 0 ? kDragSettleWait : kSettleWait)) {
            if (++window->placeReadAgain == 2) window->placeNoticedAt = 0;
            int x = 0, y = 0;
            if (ReadShownSdlOrigin(window, &x, &y)) NoteWindowMoved(window, x, y + window->clientTop, false);
        }
        if (window->leftFullScreenAt != 0 && !window->minimised) FollowFullScreenReturn(window, now);
        if (Awaiting(window)) {
            if (window->answeredAt == 0 || now - window->answeredAt < kAnswerWait) continue;
            // the window manager gave another size and has said nothing since: it keeps that
            if (window->askAgainIfRefused) {
                AskWindowSize(window, window->awaitedWidth, window->awaitedHeight, true);
                continue;
            }
            EndAwaiting(window);
            FollowGivenSize(window, window->noticedWidth, window->noticedHeight, false);
            continue;
        }
        const uint32_t quiet = now - window->noticedAt;
        if (window->sizeGiven) {
            if (quiet < (window->dragSeen ? kDragSettleWait : kSettleWait) || PointerButtonHeld(window)) continue;
            window->sizeGiven = window->dragSeen = false;
            if (!window->minimised) ApplySizingRule(window, window->width, window->height);
            continue;  // the rule's answer is awaited before the place is looked at
        }
        if (window->placeWanted && quiet >= kDragSettleWait) SettlePlace(window);
    }
}

void ApplySizingHints(Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (window->adopted || !FindXWindow(window->sdl, &display, &xWindow)) return;
    const SizingLimits& limits = window->sizingLimits;
    // only a framed resizable window's frame is dragged; one in full screen keeps the display's size
    const bool draggable = (window->style & kStyleSizingFrame) && (window->style & kStyleCaption) == kStyleCaption &&
                           !window->fullScreen;
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    long supplied = 0;
    XGetWMNormalHints(display, xWindow, hints, &supplied);
    const XSizeHints before = *hints;
    const int rows = window->clientTop + limits.topRows;
    hints->flags &= ~PAspect;
    if (draggable && limits.aspectWidth > 0 && limits.aspectHeight > 0) {
        // The window manager keeps the aspect of the whole window, the rows above the picture
        // included (few take a base size off first): it is kept between the picture's own aspect
        // and the window's at a quarter of the picture's size, a range the rule's answers lie in
        // and which the rule makes exact once the drag ends. Without such rows it is exact.
        hints->flags |= PAspect;
        hints->max_aspect.x = hints->min_aspect.x = limits.aspectWidth;
        hints->max_aspect.y = limits.aspectHeight;
        hints->min_aspect.y = limits.aspectHeight + 4 * rows;
    }
    if (draggable) {
        // (as SDL leaves a resizable window without a limit)
        const bool limited = limits.maxWidth > 0 && limits.maxHeight > 0;
        hints->flags |= PMaxSize;
        hints->max_width = limited ? limits.maxWidth : 0x7FFFFFFF;
        hints->max_height = limited ? limits.maxHeight + window->clientTop : 0x7FFFFFFF;
    }
    const bool changed = hints->flags != before.flags || hints->min_aspect.x != before.min_aspect.x ||
                         hints->min_aspect.y != before.min_aspect.y || hints->max_aspect.x != before.max_aspect.x ||
                         hints->max_aspect.y != before.max_aspect.y || hints->max_width != before.max_width ||
                         hints->max_height != before.max_height;
    if (changed) {
        XSetWMNormalHints(display, xWindow, hints);
        XFlush(display);
    }
    XFree(hints);
#else
    (void)window;
#endif
}

}  // namespace window_detail

void SetWindowSizingLimits(Window* window, const SizingLimits& limits) {
    if (window == nullptr || !window->alive || window->sizingLimits == limits) return;
    window->sizingLimits = limits;
    window_detail::ApplySizingHints(window);
}

}  // namespace platform
