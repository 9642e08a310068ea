// The sizes the platform asks the X server for, told apart from the ones the window manager or
// a person gives. The X server numbers each connection's requests and says in every event how
// far it had got; a window manager takes the requests it intercepts in their order. So each
// request for a size of the window is noted with its number as it leaves (SDL's own too: a
// frame change makes SDL ask again for the size it last heard of), and a notice of the window's
// size (ConfigureNotify) is the answer to one of them, or older than all of them, or the window
// manager's own on the way. Only a notice with nothing pending can be a person's drag.
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/os/os.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_state.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
// Xlib's own record of a connection: the request that has just left (last_req) and its number
#include <X11/Xlibint.h>
#include <X11/Xproto.h>
#undef min
#undef max
#endif

namespace platform::window_detail {

namespace {

// The window whose requests are noted (the innermost OwnSizeRequests), on the game's thread,
// where every call of the platform on the window system is made.
OwnSizeRequests::Watch watch;
int watchDepth = 0;

// The size the window will have once the pending requests are answered.
std::pair<int, int> LastAskedSize(const Window* window) {
    const std::vector<Window::SizeRequest>& requests = window->sizeRequests;
    if (requests.empty()) return {window->noticedWidth, window->noticedHeight};
    return {requests.back().width, requests.back().height};
}

void AddSizeRequest(Window* window, unsigned long request, int width, int height, bool evenIfKept) {
    // without a window manager nothing answers a request that changes nothing
    if (!evenIfKept && LastAskedSize(window) == std::pair{width, height}) return;
    window->sizeRequests.push_back({request, width, height});
    window->lastSizeRequestTime = GetTickMilliseconds();
}

#if defined(SDL_VIDEO_DRIVER_X11)
Display* watchedDisplay = nullptr;
int (*previousAfterRequest)(Display*) = nullptr;

// Xlib calls this after each request it makes on the connection (XSetAfterFunction), with the
// request still in its buffer.
int NoteOwnRequest(Display* display) {
    const auto* request = reinterpret_cast<const xReq*>(display->last_req);
    Window* window = watch.window;
    if (window != nullptr && display == watchedDisplay) {
        const unsigned long number = NextRequest(display) - 1;
        if (request->reqType == X_ConfigureWindow) {
            const auto* configure = reinterpret_cast<const xConfigureWindowReq*>(request);
            if (configure->window == watch.xWindow && (configure->mask & (CWWidth | CWHeight))) {
                // the values follow in the order of their mask bits
                const auto* value = reinterpret_cast<const CARD32*>(reinterpret_cast<const char*>(configure) +
                                                                     sz_xConfigureWindowReq);
                if (configure->mask & CWX) ++value;
                if (configure->mask & CWY) ++value;
                auto [width, height] = LastAskedSize(window);
                if (configure->mask & CWWidth) width = static_cast<int>(*value++);
                if (configure->mask & CWHeight) height = static_cast<int>(*value);
                AddSizeRequest(window, number, width, height, watch.evenIfKept);
            }
        } else if (request->reqType == X_SendEvent && watch.stateWidth > 0) {
            // a change of the window manager's state asked of the root window
            const auto* send = reinterpret_cast<const xSendEventReq*>(request);
            if ((send->event.u.u.type & 0x7F) == ClientMessage && send->event.u.clientMessage.window == watch.xWindow)
                AddSizeRequest(window, number, watch.stateWidth, watch.stateHeight, true);
        }
    }
    return previousAfterRequest != nullptr ? previousAfterRequest(display) : 0;
}
#endif

}  // namespace

OwnSizeRequests::OwnSizeRequests(Window* window, bool evenIfKept, int stateWidth, int stateHeight)
    : outer(watch) {
    watch = Watch{};
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (window != nullptr && FollowsServerSizes(window) && FindXWindow(window->sdl, &display, &xWindow) &&
        (watchDepth == 0 || display == watchedDisplay)) {
        // only a window manager answers a request that keeps the size, or a change of its state
        if ((evenIfKept || stateWidth > 0) && !HasWindowManager(window)) evenIfKept = false, stateWidth = 0;
        watch = Watch{window, xWindow, evenIfKept, stateWidth, stateHeight};
        if (watchDepth == 0) {
            watchedDisplay = display;
            previousAfterRequest = XSetAfterFunction(display, NoteOwnRequest);
        }
    }
#else
    (void)window, (void)evenIfKept, (void)stateWidth, (void)stateHeight;
#endif
    ++watchDepth;
}

OwnSizeRequests::~OwnSizeRequests() {
    --watchDepth;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (watchDepth == 0 && watchedDisplay != nullptr) {
        XSetAfterFunction(watchedDisplay, previousAfterRequest);
        watchedDisplay = nullptr;
        previousAfterRequest = nullptr;
    }
#endif
    watch = outer;
}

void FollowNoticedSize(Window* window, unsigned long request, int width, int sdlHeight) {
    window->noticedWidth = width;
    window->noticedHeight = sdlHeight;
    std::vector<Window::SizeRequest>& requests = window->sizeRequests;
    if (requests.empty()) {
        FollowGivenSize(window, width, sdlHeight, true);
        return;
    }
    // made before the server took the first pending request: the window has had other sizes since
    if (request < requests.front().request) return;
    // The window manager answers requests in their order, however far the server has got with
    // the ones after: a notice of the first pending request's size answers it. Another size is
    // the window manager's own on the way (a full-screen window refitted to the desktop before it
    // leaves full screen), or it did not grant the request.
    if (width != requests.front().width || sdlHeight != requests.front().height) return;
    requests.erase(requests.begin());
    if (!requests.empty()) return;
    window->correctingDrag = false;
    FollowGivenSize(window, width, sdlHeight, false);
}

void ExpireSizeRequests() {
    // long enough for a window manager on a busy machine; only an answer it never gives waits it out
    constexpr uint32_t kAnswerWait = 3000;
    // by index: a procedure told of a size may make a window
    for (size_t i = 0; i < AllWindows().size(); ++i) {
        Window* window = AllWindows()[i];
        // the clock is read only for pending requests: this runs at every pump
        if (!window->alive || window->sizeRequests.empty() ||
            GetTickMilliseconds() - window->lastSizeRequestTime < kAnswerWait)
            continue;
        window->sizeRequests.clear();
        FollowGivenSize(window, window->noticedWidth, window->noticedHeight, window->correctingDrag);
        // a drag's correction is asked for again once: a window manager that still refuses it
        // has the last word
        window->correctingDrag = false;
    }
}

}  // namespace platform::window_detail
