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
// What the window manager is asked on the way back from full screen is asked again this often at
// most.
constexpr int kReturnAskedAgainAtMost = 3;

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

// Asks the window system to put the SDL window there (as the window manager reads a request).
void RequestPlace(Window* window, int x, int y) {
    PlaceWatch& place = window->place;
    place.requestedX = x;
    place.requestedY = y;
    place.askedFrom = NextRequestNumber(window);
    place.askedAt = MomentNow();
    place.answered = false;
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

}  // namespace

// Moves the SDL window's origin there. The window manager puts its frame where a window is asked
// to go (north-west gravity), so the frame is taken off as the window manager has it now: SDL's
// own record of it may be older than the frame (a window back from full screen), and knows none
// of a window manager that does not tell its frame (twm).
void MoveSdlWindow(Window* window, int x, int sdlY) {
    // Placed by the frame it has; a framed window without one yet (on its way back from full screen,
    // still held so or its frame still to come) by the frame it gets again, which the window manager
    // puts around it where the frame stands.
    FrameExtents frame;
    ReadWindowFrame(window, &frame);
    if ((window->style & kStyleCaption) == kStyleCaption && window->frameKnown && frame == FrameExtents{})
        frame = window->frame;
    RequestPlace(window, x - frame.left, sdlY - frame.top);
}

namespace {

// The client origin follows where the window shows.
void FollowShownPlace(Window* window) {
    int x = 0, y = 0;
    if (ReadShownOrigin(window, &x, &y)) NoteWindowMoved(window, x, y + window->clientTop, false);
}

bool HeldMaximised(const WindowManagerPlacement& placement) {
    return placement.maximisedHorizontally && placement.maximisedVertically;
}

// The window manager holds the window maximised (or full screen), or let go of it: the program hears
// of it, also where the size stays (a window of a fixed size).
void FollowHeldState(Window* window, const WindowManagerPlacement& placement) {
    const bool held = HeldAsMaximised(window, placement);
    if (held == window->maximised || window->minimised) return;
    window->maximised = held;
    TellWindowSize(window);
}

// Once the window manager has answered and its notices have settled (or it said nothing for as long
// as an answer is awaited): a window not where the platform asked is asked once more, the request
// moved by what it missed by (the window manager may have placed it before it knew the frame it
// gives the window, or the screen's new size, or read the request otherwise: i3 as a floating
// window's own place, twm as its frame's inside), and the client origin follows where the window
// is. A window the window manager holds maximised has its place; one it holds full screen on the
// way back from the engine's full screen is not there yet.
void SettlePlace(Window* window) {
    PlaceWatch& place = window->place;
    const WindowManagerPlacement placement = ReadWindowManagerPlacement(window);
    if (placement.maximisedHorizontally || placement.maximisedVertically) {
        place.wanted = false;
        FollowShownPlace(window);
        return;
    }
    if (placement.fullScreen && window->returnAskedAt != 0) return;
    int x = 0, y = 0;
    if (!ReadShownOrigin(window, &x, &y)) return;  // not shown yet
    // (one never answered is the window manager's to keep: asked again, it would come as late)
    if ((x != place.x || y != place.y) && place.answered && place.askedAgain < kPlaceAskedAgainAtMost) {
        ++place.askedAgain;
        RequestPlace(window, place.requestedX + place.x - x, place.requestedY + place.y - y);
        return;
    }
    place.wanted = false;
    NoteWindowMoved(window, x, y + window->clientTop, false);
    // Placed over the display by the platform's own requests (the window manager dropped the full
    // screen, as jwm may in a restart): the cover rule looks again now, as no further notice need
    // come, and asks the window manager once more to hold it.
    if (window->fullScreen && CoversTheDisplay(window)) KeepCoveringTheDisplay(window, MomentNow());
}

// The awaited size came or was given up, or the window shows: a place asked for meanwhile is asked
// for now, when the window manager has done what came before (brought the frame back, taken the
// screen's new size, taken the window in and placed it by its own rules).
void AskDeferredPlace(Window* window) {
    PlaceWatch& place = window->place;
    if (!place.wanted || place.askedAt != 0 || window->showAskedAt != 0) return;
    // one the window manager holds maximised meanwhile has its place: a move would take it out of
    // the maximised state (jwm, back from full screen)
    if (HeldMaximised(ReadWindowManagerPlacement(window))) {
        place.wanted = false;
        FollowShownPlace(window);
        return;
    }
    MoveSdlWindow(window, place.x, place.y);
}

// SDL took the size it asked for as the window's, and its drawable and surface follow its record:
// the record is set back to the size the window keeps through the X server's word as SDL reads it
// (its notices put in front of the connection's queue, marked as the platform's own), not through
// a request, which would reach a stalled window manager after the one given up and undo its late
// answer. SDL hears of a size only where it differs from the last it heard of, which may be the
// one the window keeps: it first hears of another.
void SetSdlSizeBack(Window* window, const WindowSize& size) {
    int sdlWidth = 0, sdlHeight = 0;
    SDL_GetWindowSize(window->sdl, &sdlWidth, &sdlHeight);
    if (sdlWidth == size.width && sdlHeight == size.height) return;
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    int x = 0, y = 0;
    if (FindXWindow(window->sdl, &display, &xWindow) && ReadShownOrigin(window, &x, &y)) {
        XEvent notice{};
        notice.xconfigure.type = ConfigureNotify;
        notice.xconfigure.send_event = True;  // (SDL takes the place as the screen's)
        notice.xconfigure.display = display;
        notice.xconfigure.event = notice.xconfigure.window = xWindow;
        notice.xconfigure.x = x;
        notice.xconfigure.y = y;
        notice.xconfigure.above = kSdlSizeRecord;
        notice.xconfigure.width = size.width;
        notice.xconfigure.height = size.height;
        XPutBackEvent(display, &notice);
        notice.xconfigure.width = size.width + 1;
        XPutBackEvent(display, &notice);
        return;
    }
#endif
    SetSdlWindowSize(window, size.width, size.height);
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
        case SizeStep::TellKept:
        case SizeStep::GiveUp:
            // the window keeps what it has; a kept size the program hears of again, as the asking
            // may have changed what it made of its size
            SetSdlSizeBack(window, size);
            AskDeferredPlace(window);
            if (!FollowGivenSize(window, size.width, size.height, false) && action.step == SizeStep::TellKept &&
                !window->minimised)
                TellWindowSize(window);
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

// SDL moves a window of a fixed size as it sizes it (and any window as it makes it one or not),
// where it has it by the frame it last heard of: none, back from full screen, and the window
// manager then puts the frame where the client area was. The move is made again by the frame the
// window has or gets, or the place still asked for is asked again.
void MoveAgainAfterSdl(Window* window) {
    const PlaceWatch& place = window->place;
    if (place.wanted && place.askedAt != 0) {
        RequestPlace(window, place.requestedX, place.requestedY);
        return;
    }
    int x = 0, y = 0;
    SDL_GetWindowPosition(window->sdl, &x, &y);
    MoveSdlWindow(window, x, y);
}

void SetSdlWindowSize(Window* window, int width, int sdlHeight) {
    SDL_SetWindowSize(window->sdl, width, sdlHeight);
    if ((SDL_GetWindowFlags(window->sdl) & (SDL_WINDOW_RESIZABLE | SDL_WINDOW_FULLSCREEN)) == 0)
        MoveAgainAfterSdl(window);
}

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

bool ReadShownOrigin(const Window* window, int* x, int* y) {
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

void AwaitWindowSize(Window* window, int width, int sdlHeight, AwaitedAnswer answer, bool evenIfKept) {
    if (!FollowsServerSizes(window)) return;
    // without a window manager nothing answers a request that changes nothing
    if (!WouldAwait(window->sizes, {width, sdlHeight}, evenIfKept && HasWindowManager(window))) return;
    // Asked as the window leaves full screen (the leave not yet answered), for a window that is not
    // maximised again, the size may be answered from either of the display's two modes: a window
    // manager that has not yet taken the desktop's mode fits the window to the full-screen one (jwm
    // takes each mode in a restart of its own). A refusal is asked again once for each mode.
    const bool leaving = window->leaveFrom != 0 && window->maximiseOnReturn == Window::ReturnMaximise::No;
    constexpr int kModesOnTheWayBack = 2;
    AwaitSize(window->sizes, {width, sdlHeight}, NextRequestNumber(window), MomentNow(), answer,
              leaving ? kModesOnTheWayBack : 0);
}

void AskWindowSize(Window* window, int width, int sdlHeight, AwaitedAnswer answer, bool evenIfKept) {
    AwaitWindowSize(window, width, sdlHeight, answer, evenIfKept);
    SetSdlWindowSize(window, width, sdlHeight);
}

void WantWindowPlace(Window* window, int x, int sdlY) {
    PlaceWatch& place = window->place;
    place.wanted = FollowsServerSizes(window) && HasWindowManager(window);
    place.x = x;
    place.y = sdlY;
    // (where the window stands: asked so, as a window manager frames one around where it is)
    place.requestedX = x;
    place.requestedY = sdlY;
    place.askedAgain = 0;
    place.askedFrom = NextRequestNumber(window);
    place.askedAt = MomentNow();
    place.answered = false;
}

void AskWindowPlace(Window* window, int x, int sdlY) {
    // asked again for the place it waits for (where nothing may answer the request again): the
    // wait goes on
    if (window->place.wanted && window->place.x == x && window->place.y == sdlY) return;
    WantWindowPlace(window, x, sdlY);
    if (window->place.wanted && (window->sizes.awaiting || window->showAskedAt != 0)) {
        window->place.askedAt = 0;  // asked once the size came and the window shows
        return;
    }
    MoveSdlWindow(window, x, sdlY);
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
    // (over once the window shows: asked at every map, it changes only an exact first placement)
    if (exact || ((hints->flags & PWinGravity) && hints->win_gravity == StaticGravity)) {
        hints->flags |= PWinGravity;
        hints->win_gravity = exact ? StaticGravity : NorthWestGravity;
        XSetWMNormalHints(display, xWindow, hints);
    }
    XFree(hints);
#else
    (void)window, (void)exact;
#endif
}

void FollowNoticedPlace(Window* window, unsigned long request) {
    // While a place asked for is on its way, the places the window manager passes are its own
    // (SettlePlace decides once its answers settle); one where it holds the window (maximised,
    // full screen) is the window's, but for a full screen it is still to let go of.
    if (window->place.wanted) {
        if (request >= window->place.askedFrom) window->place.answered = true;
        const WindowManagerPlacement placement = ReadWindowManagerPlacement(window);
        if (!(placement.fullScreen || HeldMaximised(placement)) || window->returnAskedAt != 0) return;
        window->place.wanted = false;
    }
    FollowShownPlace(window);
    if (window->fullScreen) KeepCoveringTheDisplay(window, MomentNow());
}

void FollowNoticedSize(Window* window, unsigned long request, int width, int sdlHeight) {
    // (the pointer is asked only for a size given from outside: a drag holds a button)
    const bool given = !window->sizes.awaiting && !(WindowSize{width, sdlHeight} == window->sizes.has);
    TakeSizeStep(window, NoticeSize(window->sizes, {width, sdlHeight}, request, MomentNow(),
                                    given && !window->sizes.dragged && PointerButtonHeld(window)));
}

void NoteWindowManagerState(Window* window, unsigned long request) {
    const WindowManagerPlacement placement = ReadWindowManagerPlacement(window);
    // the leave is answered once the window manager let go of the full screen (one that stalled
    // takes it late, on its way to the leave)
    if (window->leaveFrom != 0 && request >= window->leaveFrom && !placement.fullScreen)
        window->leaveFrom = 0;
    if (window->fullScreen)
        KeepCoveringTheDisplay(window, MomentNow());
    else if (window->returnAskedAt == 0)
        FollowHeldState(window, placement);
}

namespace {

void EndFullScreenReturn(Window* window) {
    window->returnAskedAt = 0;
    window->leaveFrom = 0;
    window->returnAskedAgain = 0;
    window->maximiseOnReturn = Window::ReturnMaximise::No;
}

// Asks again on the way back, a few times at most: false (and the way back ends, the window as the
// window manager keeps it) once that is spent.
bool AskAgainOnTheWayBack(Window* window, uint32_t now) {
    if (window->returnAskedAgain == kReturnAskedAgainAtMost) {
        EndFullScreenReturn(window);
        return false;
    }
    ++window->returnAskedAgain;
    window->returnAskedAt = now;
    return true;
}

// Back from the engine's full screen: the window manager lets go of it, and a window that was
// maximised is maximised again once it has (asked at once, metacity took the return from full
// screen of a window SDL had fixed at its old size for the later word). Each is asked again while
// the window manager does otherwise for a while, as one that restarts meanwhile (jwm, for the
// display's modes) loses what it was asked, takes a full screen it stalled on late, or frames the
// window anew out of its state. The way back ends once what was asked holds and the window manager
// said nothing more for as long as an answer is awaited, its word on the leave heard (a window
// manager that stalls before it took the full screen takes it late, on its way to the leave).
// Returns whether the window manager holds the window full screen.
bool FollowFullScreenReturn(Window* window, uint32_t now) {
    using ReturnMaximise = Window::ReturnMaximise;
    const WindowManagerPlacement placement = ReadWindowManagerPlacement(window);
    if (placement.fullScreen) {
        // held again once it let go of it: a full screen of the window manager's own (a person's
        // toggle), no longer the way back's
        if (window->leaveFrom == 0) {
            EndFullScreenReturn(window);
            FollowHeldState(window, placement);
            return false;
        }
        if (now - window->returnAskedAt >= kAnswerWait && AskAgainOnTheWayBack(window, now))
            AskFullScreenState(window, false);
        return true;
    }
    if (window->maximiseOnReturn == ReturnMaximise::Wanted) {
        window->maximiseOnReturn = ReturnMaximise::Asked;
        window->returnAskedAt = now;
        SDL_MaximizeWindow(window->sdl);
        return false;
    }
    if (window->maximiseOnReturn == ReturnMaximise::Asked && !HeldMaximised(placement)) {
        if (now - window->returnAskedAt >= kStateChangeSettleWait && AskAgainOnTheWayBack(window, now))
            AskMaximised(window);
        return false;
    }
    // (given as long as an answer takes: it may still be taking the window in after a restart)
    if (LeftOutByTheWindowManager(window)) {
        if (now - window->returnAskedAt >= kAnswerWait && AskAgainOnTheWayBack(window, now))
            HandToTheWindowManager(window);
        return false;
    }
    // the leave unanswered (a window manager that went quiet): given up after as many waits as it is
    // asked again
    const uint32_t quiet = window->leaveFrom == 0 ? kAnswerWait : kAnswerWait * (kReturnAskedAgainAtMost + 1);
    if (now - window->returnAskedAt >= quiet) EndFullScreenReturn(window);
    return false;
}

}  // namespace

void SettleWindowSizes() {
    // by index: a procedure told of a size may make a window
    for (size_t i = 0; i < AllWindows().size(); ++i) {
        Window* window = AllWindows()[i];
        const PlaceWatch& place = window->place;
        // the clock is read only while something waits: this runs at every pump
        const bool placeAsked = place.wanted && place.askedAt != 0;
        if (!window->alive || !(HasSizesToSettle(window->sizes) || place.wanted ||
                                window->returnAskedAt != 0 || window->coverAwaitedSince != 0))
            continue;
        const uint32_t now = MomentNow();
        if (window->coverAwaitedSince != 0) KeepCoveringTheDisplay(window, now);
        const bool heldFullScreen =
            window->returnAskedAt != 0 && !window->minimised && FollowFullScreenReturn(window, now);
        if (HasSizesToSettle(window->sizes)) {
            // nothing is settled before the window manager lets go of the full screen: what it
            // says meanwhile may come before it took the sizes asked for the window since
            if (heldFullScreen) continue;
            // the pointer is asked only where a given size waits for the end of a drag
            const bool held = window->sizes.given && PointerButtonHeld(window);
            TakeSizeStep(window, SettleSizes(window->sizes, now, held));
            continue;  // the answers are awaited before the place is looked at
        }
        // a place that waited for a size no longer awaited is asked now
        if (!placeAsked && place.wanted) AskDeferredPlace(window);
        // once its notices settled, or unanswered for as long as an answer is awaited
        const bool settled = now - place.askedAt >= kDragSettleWait && now - window->sizes.noticedAt >= kDragSettleWait;
        if (placeAsked && settled && (place.answered || now - place.askedAt >= kAnswerWait)) SettlePlace(window);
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
