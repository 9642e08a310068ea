// The sizes and places the platform asks the X server for, told apart from the ones the window
// manager or a person gives, and the size hints that keep a person's drag to the sizing rule.
//
// A window manager answers a request in its own way and order: it may pass through other sizes on
// the way (a full-screen window refitted to the desktop before it leaves full screen, a size
// before its frame is back), answer late (a busy desktop), keep the size it gives (a tiling one),
// or give another. So each request names the size it waits for, and what the window does with
// the notices and the time that passes is the rules of size_watch.h: the window's record is the
// size it has, never one asked for and not given, and no wait outlasts a few seconds.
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

// A place the window manager missed this often is its to keep.
constexpr int kPlaceAskedAgainAtMost = 3;
// The place is read again this long after the last notice, and once more a second later.
constexpr uint32_t kPlaceReadAgainWait = 150;
constexpr uint32_t kPlaceReadLastWait = 1000;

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

// Asks the window system to put the SDL window there (as the window manager reads a request).
void RequestPlace(Window* window, int x, int y) {
    window->place.requestedX = x;
    window->place.requestedY = y;
    window->place.askedFrom = NextRequestNumber(window);
    window->place.answered = false;
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (FindXWindow(window->sdl, &display, &xWindow)) {
        XMoveWindow(display, xWindow, x, y);
        XFlush(display);
        return;
    }
#endif
    SDL_SetWindowPosition(window->sdl, x, y);
}

// Moves the SDL window's origin there. The window manager puts its frame where a window is asked
// to go (north-west gravity), so the frame is taken off as the window manager has it now: SDL's
// own record of it may be older than the frame (a window back from full screen), and knows none
// of a window manager that does not tell its frame (twm).
void MoveSdlWindow(Window* window, int x, int sdlY) {
    FrameExtents frame;
    ReadWindowFrame(window, &frame);
    RequestPlace(window, x - frame.left, sdlY - frame.top);
}

// Once the window manager has answered and its notices have settled: a window not where the
// platform asked is asked once more, the request moved by what it missed by (the window manager
// may have placed it before it knew the frame it gives the window, or the screen's new size, or
// read the request otherwise: i3 as a floating window's own place, twm as its frame's inside),
// and the client origin follows where the window is. A window the window manager holds
// (maximised, full screen) has its place.
void SettlePlace(Window* window) {
    PlaceWatch& place = window->place;
    if (!place.answered) return;  // a busy window manager places it when it can
    const WindowManagerPlacement placement = ReadWindowManagerPlacement(window);
    if (placement.maximisedHorizontally || placement.maximisedVertically) {
        place.wanted = false;
        return;
    }
    if (placement.fullScreen) return;  // not yet out of full screen
    int x = 0, y = 0;
    if (!ReadShownSdlOrigin(window, &x, &y)) return;  // not shown yet
    if ((x != place.x || y != place.y) && place.askedAgain < kPlaceAskedAgainAtMost) {
        ++place.askedAgain;
        window->sizes.noticedAt = NonZeroNow();
        RequestPlace(window, place.requestedX + place.x - x, place.requestedY + place.y - y);
        return;
    }
    place.wanted = false;
    NoteWindowMoved(window, x, y + window->clientTop, false);
}

// The awaited size came or was given up: a place asked for meanwhile is asked for now, when the
// window manager has done what came before (brought the frame back, taken the screen's new size).
void AskDeferredPlace(Window* window) {
    if (!window->place.deferred) return;
    window->place.deferred = false;
    // one the window manager holds maximised meanwhile has its place: a move would take it out of
    // the maximised state (jwm, back from full screen)
    const WindowManagerPlacement placement = ReadWindowManagerPlacement(window);
    if (placement.maximisedHorizontally && placement.maximisedVertically) {
        window->place.wanted = false;
        return;
    }
    window->sizes.noticedAt = NonZeroNow();
    MoveSdlWindow(window, window->place.x, window->place.y);
}

// What the window does with a step of the size rules.
void TakeSizeStep(Window* window, const SizeAction& action) {
    const WindowSize& size = action.size;
    switch (action.step) {
        case SizeStep::Nothing:
            return;
        case SizeStep::Follow:
            if (!window->sizes.awaiting) AskDeferredPlace(window);
            FollowGivenSize(window, size.width, size.height, false);
            return;
        case SizeStep::TellKept: {
            // SDL took the size it asked for as the window's: its drawable and surface follow its
            // record, which the window manager's answer of the kept size did not change
            int sdlWidth = 0, sdlHeight = 0;
            SDL_GetWindowSize(window->sdl, &sdlWidth, &sdlHeight);
            if (sdlWidth != size.width || sdlHeight != size.height) SDL_SetWindowSize(window->sdl, size.width, size.height);
            AskDeferredPlace(window);
            if (!FollowGivenSize(window, size.width, size.height, false) && !window->minimised)
                TellWindowSize(window);
            return;
        }
        case SizeStep::GiveUp:
            AskDeferredPlace(window);
            return;
        case SizeStep::ApplyRule:
            if (!window->minimised) ApplySizingRule(window, window->width, window->height);
            return;
        case SizeStep::AskAgain:
            AskWindowSize(window, size.width, size.height, AwaitedAnswer::StateChange, true);
            return;
    }
}

}  // namespace

void AwaitWindowSize(Window* window, int width, int sdlHeight, AwaitedAnswer answer, bool evenIfKept) {
    if (!FollowsServerSizes(window)) return;
    // without a window manager nothing answers a request that changes nothing
    if (!WouldAwait(window->sizes, {width, sdlHeight}, evenIfKept && HasWindowManager(window))) return;
    const bool again = window->sizes.awaiting && window->sizes.awaited == WindowSize{width, sdlHeight};
    AwaitSize(window->sizes, {width, sdlHeight}, NextRequestNumber(window), NonZeroNow(), answer);
    // Asked on the way back from full screen to a window that is not maximised again: a window
    // manager that has not yet taken the desktop's mode fits the window to the old (jwm restarts
    // for each of the two modes, and may answer from either).
    if (window->leftFullScreenAt != 0 && !window->maximiseOnReturn && !window->maximiseAskedOnReturn && !again)
        window->sizes.askAgainIfRefused = 2;
}

void AskWindowSize(Window* window, int width, int sdlHeight, AwaitedAnswer answer, bool evenIfKept) {
    AwaitWindowSize(window, width, sdlHeight, answer, evenIfKept);
    SDL_SetWindowSize(window->sdl, width, sdlHeight);
}

void WantWindowPlace(Window* window, int x, int sdlY) {
    PlaceWatch& place = window->place;
    place.wanted = FollowsServerSizes(window) && HasWindowManager(window);
    place.deferred = false;
    place.x = x;
    place.y = sdlY;
    // (where the window stands: asked so, as a window manager frames one around where it is)
    place.requestedX = x;
    place.requestedY = sdlY;
    place.askedAgain = 0;
    place.askedFrom = NextRequestNumber(window);
    place.answered = false;
}

void AskWindowPlace(Window* window, int x, int sdlY) {
    WantWindowPlace(window, x, sdlY);
    window->place.deferred = window->place.wanted && window->sizes.awaiting;
    if (!window->place.deferred) MoveSdlWindow(window, x, sdlY);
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
    window->place.noticedAt = NonZeroNow();
    window->place.readAgain = 0;
    // While a place asked for is on its way, the places the window manager passes are its own
    // (SettlePlace decides once its answers settle); one where it holds the window (maximised,
    // full screen) is the window's, unless it is still to let go of the window's full screen.
    if (window->place.wanted) {
        const WindowManagerPlacement placement = ReadWindowManagerPlacement(window);
        const bool held = placement.fullScreen || (placement.maximisedHorizontally && placement.maximisedVertically);
        if (!held || window->leftFullScreenAt != 0) return;
        if (placement.fullScreen && !window->fullScreen && window->untakenAtLeave) {
            // taken late, on the window manager's way to the leave: let go of once more
            window->untakenAtLeave = false;
            window->leftFullScreenAt = NonZeroNow();
            window->leftFullScreenAskedAgain = 0;
            return;
        }
        window->place.wanted = false;
    }
    int x = 0, y = 0;
    if (ReadShownSdlOrigin(window, &x, &y)) NoteWindowMoved(window, x, y + window->clientTop, false);
}

void FollowNoticedSize(Window* window, unsigned long request, int width, int sdlHeight) {
    if (window->place.wanted && request >= window->place.askedFrom) window->place.answered = true;
    // (the pointer is asked only for a size given from outside: a drag holds a button)
    const bool given = !window->sizes.awaiting && !(WindowSize{width, sdlHeight} == window->sizes.has);
    TakeSizeStep(window, NoticeSize(window->sizes, {width, sdlHeight}, request, NonZeroNow(),
                                    given && !window->sizes.dragged && PointerButtonHeld(window)));
}

namespace {

// Back from full screen, once the window manager let go of it: a window that was maximised is
// maximised again. Asked at once, metacity took the return from full screen (of a window SDL had
// fixed at its old size) for the later word. Returns whether the window manager still holds the
// window full screen.
bool FollowFullScreenReturn(Window* window, uint32_t now) {
    const WindowManagerPlacement placement = ReadWindowManagerPlacement(window);
    if (window->maximiseAskedOnReturn) {
        // framed anew and maximised no longer: jwm, restarted for the desktop's mode after it
        // maximised the window, frames it again at the size it had in the old mode
        if (window->reframedOnReturn && !(placement.maximisedHorizontally && placement.maximisedVertically) &&
            window->leftFullScreenAskedAgain < kPlaceAskedAgainAtMost) {
            window->reframedOnReturn = false;
            ++window->leftFullScreenAskedAgain;
            window->leftFullScreenAt = now;
            AskMaximised(window);
        } else if (now - window->leftFullScreenAt >= kAnswerWait) {
            window->leftFullScreenAt = 0;
            window->maximiseAskedOnReturn = false;
        }
        return false;
    }
    if (!placement.fullScreen) {
        window->leftFullScreenAt = 0;
        if (window->maximiseOnReturn) {
            SDL_MaximizeWindow(window->sdl);
            window->maximiseOnReturn = false;
            window->maximiseAskedOnReturn = true;
            window->reframedOnReturn = false;
            window->leftFullScreenAt = now;
            window->leftFullScreenAskedAgain = 0;
        }
        return false;
    }
    if (now - window->leftFullScreenAt < kAnswerWait) return true;
    if (window->leftFullScreenAskedAgain == kPlaceAskedAgainAtMost) {
        window->leftFullScreenAt = 0;  // the window manager keeps it
        window->maximiseOnReturn = false;
        return false;
    }
    ++window->leftFullScreenAskedAgain;
    window->leftFullScreenAt = now;
    AskFullScreenState(window, false);
    return true;
}

// The place read again a moment and a second after the last notice: a window manager may move
// its frame afterwards without a notice of its own (metacity and fluxbox, back from full screen).
void ReadPlaceAgain(Window* window, uint32_t now) {
    PlaceWatch& place = window->place;
    if (now - place.noticedAt < (place.readAgain == 0 ? kPlaceReadAgainWait : kPlaceReadLastWait)) return;
    if (++place.readAgain == 2) place.noticedAt = 0;
    int x = 0, y = 0;
    if (!place.wanted && ReadShownSdlOrigin(window, &x, &y)) NoteWindowMoved(window, x, y + window->clientTop, false);
}

}  // namespace

void SettleWindowSizes() {
    // by index: a procedure told of a size may make a window
    for (size_t i = 0; i < AllWindows().size(); ++i) {
        Window* window = AllWindows()[i];
        const PlaceWatch& place = window->place;
        // the clock is read only while something waits: this runs at every pump
        if (!window->alive || !(HasSizesToSettle(window->sizes) || (place.wanted && !place.deferred) ||
                                window->leftFullScreenAt != 0 || place.noticedAt != 0))
            continue;
        const uint32_t now = NonZeroNow();
        if (place.noticedAt != 0) ReadPlaceAgain(window, now);
        const bool heldFullScreen =
            window->leftFullScreenAt != 0 && !window->minimised && FollowFullScreenReturn(window, now);
        if (HasSizesToSettle(window->sizes)) {
            // nothing is settled before the window manager lets go of the full screen: what it
            // says meanwhile may come before it took the sizes asked for the window since
            if (heldFullScreen) continue;
            // the pointer is asked only where a given size waits for the end of a drag
            const bool held = window->sizes.given && PointerButtonHeld(window);
            TakeSizeStep(window, SettleSizes(window->sizes, now, held));
            continue;  // the answers are awaited before the place is looked at
        }
        if (place.wanted && now - window->sizes.noticedAt >= kDragSettleWait) SettlePlace(window);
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
