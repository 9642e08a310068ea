// The desktop: its mode and the display-mode list, full-screen windows, the screen saver
// and clipboard text.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_state.h"
#include "platform/window/window_testing.h"

namespace platform {

namespace {

std::optional<DisplayMode> fakeDesktop;
std::optional<std::vector<DisplayMode>> fakeModes;
std::optional<DisplayMode> changedMode;  // set while the display runs another mode than the desktop's
// The screen's size as the window system last told it, once it changed (SDL keeps the size
// it found at its start).
std::optional<DisplayMode> followedSize;

WindowManagerToggleCall windowManagerToggleCall = nullptr;

bool screenSaverTakenOver = false;
bool screenSaverWasAllowed = true;

// X11 calls a desktop of 4 bytes a pixel 24 bits deep; the engine means the storage, 32.
int BitsPerPixelOf(uint32_t format) {
    int bytes = SDL_BYTESPERPIXEL(format);
    return bytes == 4 ? 32 : static_cast<int>(SDL_BITSPERPIXEL(format));
}

std::vector<DisplayMode> RealDisplayModes() {
    std::vector<DisplayMode> modes;
    if (!EnsureVideoStarted()) return modes;
    int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode sdlMode{};
        if (SDL_GetDisplayMode(0, i, &sdlMode) != 0) continue;
        DisplayMode mode{sdlMode.w, sdlMode.h, BitsPerPixelOf(sdlMode.format), sdlMode.refresh_rate};
        // A 16-bit picture shows in any mode of the window system, so each size is offered
        // at 16 bits too (the engine's full-screen modes are 16-bit).
        DisplayMode sixteen = mode;
        sixteen.bitsPerPixel = 16;
        for (const DisplayMode& candidate : {mode, sixteen}) {
            bool known = std::any_of(modes.begin(), modes.end(), [&](const DisplayMode& m) {
                return m.width == candidate.width && m.height == candidate.height &&
                       m.bitsPerPixel == candidate.bitsPerPixel && m.refreshRate == candidate.refreshRate;
            });
            if (!known) modes.push_back(candidate);
        }
    }
    return modes;
}

const std::vector<DisplayMode>& DisplayModes() {
    static std::vector<DisplayMode> real;
    if (fakeModes) return *fakeModes;
    if (real.empty()) real = RealDisplayModes();
    return real;
}

bool SameSize(const DisplayMode& a, int width, int height) {
    return a.width == width && a.height == height;
}

void PostDisplayChange(const DisplayMode& mode) {
    for (Window* window : window_detail::AllWindows()) {
        if (window->alive) {
            PostWindowMessage(window, WM_DISPLAYCHANGE, static_cast<uintptr_t>(mode.bitsPerPixel),
                              PackWords(mode.width, mode.height));
        }
    }
}

}  // namespace

DisplayMode GetDesktopMode() {
    if (fakeDesktop) return *fakeDesktop;
    SDL_DisplayMode sdlMode{};
    if (!EnsureVideoStarted() || SDL_GetDesktopDisplayMode(0, &sdlMode) != 0) return {640, 480, 32, 60};
    DisplayMode mode{sdlMode.w, sdlMode.h, BitsPerPixelOf(sdlMode.format), sdlMode.refresh_rate};
    if (followedSize) {
        mode.width = followedSize->width;
        mode.height = followedSize->height;
    }
    return mode;
}

int CountDisplayModes() {
    return static_cast<int>(DisplayModes().size());
}

DisplayMode GetDisplayModeAt(int index) {
    const std::vector<DisplayMode>& modes = DisplayModes();
    if (index < 0 || index >= static_cast<int>(modes.size())) return {-1, -1, -1, -1};
    return modes[index];
}

bool ChangeDisplayMode(const DisplayMode* mode) {
    const DisplayMode before = window_detail::CurrentDisplayMode();
    if (mode == nullptr) {
        changedMode.reset();
    } else {
        const std::vector<DisplayMode>& modes = DisplayModes();
        auto found = std::find_if(modes.begin(), modes.end(), [mode](const DisplayMode& m) {
            return SameSize(m, mode->width, mode->height) && m.bitsPerPixel == mode->bitsPerPixel &&
                   (mode->refreshRate == 0 || m.refreshRate == mode->refreshRate);
        });
        if (found == modes.end()) return false;
        changedMode = *found;
    }
    const DisplayMode after = window_detail::CurrentDisplayMode();
    if (SameSize(before, after.width, after.height) && before.bitsPerPixel == after.bitsPerPixel &&
        before.refreshRate == after.refreshRate)
        return true;
    for (Window* window : window_detail::AllWindows()) {
        if (window->alive) window_detail::UpdateFullScreen(window, window_detail::FullScreenChange::DisplayMode);
    }
    return true;
}

namespace window_detail {

DisplayMode CurrentDisplayMode() {
    return changedMode ? *changedMode : GetDesktopMode();
}

void FollowDesktopSize(int width, int height) {
    DisplayMode shown = CurrentDisplayMode();
    // while a full-screen window's mode is in force the screen shows that one; the desktop's
    // own mode is what it goes back to
    if (!changedMode) followedSize = DisplayMode{width, height, 0, 0};
    if (SameSize(shown, width, height)) return;
    shown.width = width;
    shown.height = height;
    PostDisplayChange(shown);
}

void RememberMaximisedPlace(Window* window) {
    if (window->maximisedBeforeFullScreen) return;  // the place it had before the way there began
    // maximised both ways by the window manager: one it holds full screen is not
    const WindowManagerPlacement placement = ReadWindowManagerPlacement(window);
    if (placement.fullScreen || !placement.maximisedHorizontally || !placement.maximisedVertically) return;
    window->maximisedBeforeFullScreen = true;
    window->maximisedPlace = {window->x, window->y - window->clientTop, window->x + window->width,
                              window->y + window->height};
}

namespace {

// How long a window manager that holds windows full screen is given to make the engine's cover the
// display before the window is placed over it (a moment: a person sees a switch take longer).
constexpr uint32_t kCoverWait = 400;

// Back from full screen the window manager fits the window to the desktop and to the place it
// had before, on its way to what is asked for here: the size of the engine's record, or
// maximised where a maximised window was (once the window is a framed one again: a bare window
// given another size stays as it is until it takes a frame).
void LeaveFullScreen(Window* window) {
    window->fullScreen = false;
    window->coverAwaitedSince = 0;
    window->fullScreenHold = Window::FullScreenHold::None;
    ApplySizingHints(window);
    const bool windowed = (window->style & kStyleCaption) == kStyleCaption;
    const bool maximised = windowed && window->maximisedBeforeFullScreen;
    if (windowed) window->maximisedBeforeFullScreen = false;
    // the window manager's full-screen state counted as maximised while it held the window
    window->maximised = maximised;
    if (maximised) {
        const WindowRect& place = window->maximisedPlace;
        NoteWindowMoved(window, place.left, place.top + window->clientTop, true);
        NoteWindowResized(window, place.right - place.left, place.bottom - place.top - window->clientTop, true);
    }
    // the way back is followed (FollowFullScreenReturn) from the leave's first request on: a
    // window manager that holds no full screen has no word to say on it
    const bool managed = HasWindowManager(window);
    if (managed) {
        window->returnAskedAt = MomentNow();
        window->leaveFrom = AnswersFullScreenState(window) ? NextRequestNumber(window) : 0;
        window->returnAskedAgain = 0;
        window->maximiseOnReturn = maximised ? Window::ReturnMaximise::Wanted : Window::ReturnMaximise::No;
    }
    SDL_SetWindowFullscreen(window->sdl, 0);
    // SDL gives the desktop its mode back with the last full-screen window
    const std::vector<Window*>& windows = AllWindows();
    if (std::none_of(windows.begin(), windows.end(), [](const Window* other) { return other->alive && other->fullScreen; }))
        changedMode.reset();
    ApplyStyleToSdl(window);  // a window of a resizable style can be maximised, and sized
    if (maximised) {
        if (!managed) SDL_MaximizeWindow(window->sdl);
    } else {
        AskWindowSize(window, window->width, window->height + window->clientTop, AwaitedAnswer::StateChange, true);
    }
}

// The window manager holds the window full screen on the display in its current mode, and
// answers with the display's size. SDL's full screen is in the display's mode, the desktop's
// too: SDL gives the desktop its mode back while the window is minimised, and takes the
// display's again as it comes back.
void HoldFullScreen(Window* window, const DisplayMode& display) {
    const bool held = window->fullScreen;
    window->fullScreen = true;
    window->returnAskedAt = 0;
    window->leaveFrom = 0;
    window->maximiseOnReturn = Window::ReturnMaximise::No;
    ApplySizingHints(window);  // a full-screen window keeps no aspect but the display's
    // Awaited before anything is asked: every answer from here on may be the display's size
    // (where the window manager's size of the way between is the display's already, the last
    // request changes nothing and is not answered).
    AwaitWindowSize(window, display.width, display.height + window->clientTop, AwaitedAnswer::StateChange,
                    AnswersFullScreenState(window));
    SDL_DisplayMode sdlMode{};
    SDL_DisplayMode wantedMode{SDL_PIXELFORMAT_UNKNOWN, display.width, display.height, display.refreshRate, nullptr};
    const bool inMode = SDL_GetClosestDisplayMode(0, &wantedMode, &sdlMode) != nullptr &&
                        SameSize(display, sdlMode.w, sdlMode.h) && SDL_SetWindowDisplayMode(window->sdl, &sdlMode) == 0;
    SDL_SetWindowFullscreen(window->sdl, inMode ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP);
    // The display changed its mode under the shown window (SDL took the new one). An inactive one
    // gives the display back on its way off the screen: asked again, it would come over the
    // program switched to. Where the window manager does not hold it full screen (i3 back from
    // another workspace, or one that stalled before it took it) it is only asked to: a stalled
    // one would take the refit's letting go, late and on its way to a leave, for the leave's.
    if (held && window->visible && window->active) {
        if (ReadWindowManagerPlacement(window).fullScreen)
            RefitFullScreen(window);
        else
            AskFullScreenState(window, true);
    }
    // from here the window is to cover the display (KeepCoveringTheDisplay); the window manager
    // holds it once it does (a refit lets go of it for a moment, which is nothing taken away)
    window->coverAwaitedSince = MomentNow();
    window->fullScreenHold = Window::FullScreenHold::None;
}

// The display's rectangle in its current mode (where SDL has it, at the mode's size).
SDL_Rect DisplayArea() {
    const DisplayMode display = CurrentDisplayMode();
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(0, &bounds) != 0) bounds = {};
    return {bounds.x, bounds.y, display.width, display.height};
}

// The window placed over the display by its own requests, its frame beyond the display's edges.
void PlaceOverTheDisplay(Window* window) {
    const SDL_Rect area = DisplayArea();
    const WindowSize size{area.w, area.h + window->clientTop};
    if (!(window->sizes.has == size)) AskWindowSize(window, size.width, size.height);
    AskWindowPlace(window, area.x, area.y - window->clientTop);
}

}  // namespace

bool CoversTheDisplay(const Window* window) {
    const SDL_Rect area = DisplayArea();
    int x = 0, y = 0;
    return ReadShownOrigin(window, &x, &y) && x == area.x && y == area.y &&
           window->sizes.has == WindowSize{area.w, area.h + window->clientTop};
}

void KeepCoveringTheDisplay(Window* window, uint32_t now) {
    using Hold = Window::FullScreenHold;
    // (an inactive one is on its way off the screen, the desktop's mode given back)
    if (!window->fullScreen || !window->active || window->minimised || !FollowsServerSizes(window)) return;
    const bool holds = ReadWindowManagerPlacement(window).fullScreen;
    // (let go of while no window manager answers is no toggle: one that restarts is away for a
    // moment)
    const bool takenAway = window->fullScreenHold == Hold::Held && !holds && AnswersFullScreenState(window);
    if (!takenAway && CoversTheDisplay(window)) {
        // Covered where the window manager that holds windows full screen does not hold this one (it
        // let go of it as the display changed its mode): it is asked once more, as its own toggle
        // would otherwise take the window to a full screen of its own instead of out of the program's.
        if (!holds && window->fullScreenHold == Hold::None && AnswersFullScreenState(window)) {
            window->fullScreenHold = Hold::AskedAgain;
            AskFullScreenState(window, true);
            window->coverAwaitedSince = now;
            return;
        }
        window->coverAwaitedSince = 0;
        if (holds) window->fullScreenHold = Hold::Held;
        return;
    }
    // A window manager that holds windows full screen has a moment to make the window cover the
    // display, or to take it back (one that restarts lets go of its windows for a moment).
    if (window->coverAwaitedSince == 0) window->coverAwaitedSince = now;
    if ((takenAway || AnswersFullScreenState(window)) && now - window->coverAwaitedSince < kCoverWait) return;
    window->coverAwaitedSince = 0;
    if (!takenAway) {
        PlaceOverTheDisplay(window);
        return;
    }
    // left as the program's own toggle leaves it, where the program takes one; else taken back
    window->fullScreenHold = Hold::None;
    if (windowManagerToggleCall != nullptr && windowManagerToggleCall(window)) return;
    AskFullScreenState(window, true);
    window->coverAwaitedSince = now;
}

// A frameless window of the whole display's size is a full-screen window: the window system
// then gives it the display (in the changed mode, when one was set). It stays full screen until
// it takes a frame or the program gives it another size: while the display changes its mode under
// it (the desktop's mode given back and the engine's taken again around a restart of its
// graphics), and while the window manager's size for the display's new mode is on its way, the
// window manager keeps holding it, where leaving full screen and coming back would have the window
// framed, placed and sized on the way, each window manager its own way. Where it stands is not
// asked: a window manager may have moved it while the display was the desktop's (minimised).
void UpdateFullScreen(Window* window, FullScreenChange change) {
    // An iconified window is left as it is: SDL gives the display back meanwhile and takes it
    // again with the window, and a change now would not reach the window manager, which would
    // bring the window back in the state it kept.
    // What is not done now is done when it is back (SDL may hear of the return only later).
    if (window->minimised || (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MINIMIZED)) {
        window->fullScreenUpdateMissed = true;
        return;
    }
    window->fullScreenUpdateMissed = false;
    const DisplayMode display = CurrentDisplayMode();
    const bool bare = (window->style & kStyleCaption) != kStyleCaption;
    const bool kept = window->fullScreen && change != FullScreenChange::Resized;
    if (!bare || !(SameSize(display, window->width, window->height) || kept)) {
        if (window->fullScreen) LeaveFullScreen(window);
        return;
    }
    if (!window->fullScreen || change == FullScreenChange::DisplayMode) HoldFullScreen(window, display);
}

}  // namespace window_detail

void SetWindowManagerToggleCall(WindowManagerToggleCall call) {
    windowManagerToggleCall = call;
}

// ---- Screen saver

void SetScreenSaverAllowed(bool allowed) {
    if (!EnsureVideoStarted()) return;
    if (!allowed) {
        if (!screenSaverTakenOver) {
            screenSaverWasAllowed = SDL_IsScreenSaverEnabled();
            screenSaverTakenOver = true;
        }
        SDL_DisableScreenSaver();
        return;
    }
    // back to what was there before it was switched off
    if (screenSaverTakenOver) {
        screenSaverTakenOver = false;
        if (screenSaverWasAllowed) SDL_EnableScreenSaver();
        return;
    }
    SDL_EnableScreenSaver();
}

bool IsScreenSaverAllowed() {
    return EnsureVideoStarted() && SDL_IsScreenSaverEnabled();
}

// ---- Clipboard

int ReadClipboardText(char* buffer, size_t capacity) {
    if (!EnsureVideoStarted() || !SDL_HasClipboardText()) return -1;
    char* utf8 = SDL_GetClipboardText();
    std::string text;
    bool converted = utf8 != nullptr && Utf8ToCodePage(932, utf8, &text) && !text.empty();
    // the copy keeps whole characters: a lead byte never ends it
    int copied = (converted && buffer != nullptr) ? Utf8ToCodePage(932, utf8, buffer, capacity) : 0;
    SDL_free(utf8);
    if (!converted || copied < 0) return -1;
    return buffer == nullptr ? static_cast<int>(text.size()) + 1 : 0;
}

bool WriteClipboardText(const char* text) {
    if (text == nullptr || !EnsureVideoStarted()) return false;
    std::string utf8;
    if (!CodePageToUtf8(932, text, &utf8)) return false;
    return SDL_SetClipboardText(utf8.c_str()) == 0;
}

namespace test_surface {

void SetDisplayModes(const DisplayMode* modes, int count) {
    if (modes == nullptr || count <= 0) {
        fakeModes.reset();
        return;
    }
    fakeModes = std::vector<DisplayMode>(modes, modes + count);
}

void SetDesktopMode(const DisplayMode* mode) {
    if (mode == nullptr && !fakeDesktop) return;  // already the real one (and no display touched)
    DisplayMode before = GetDesktopMode();
    if (mode == nullptr) {
        fakeDesktop.reset();
    } else {
        fakeDesktop = *mode;
    }
    DisplayMode after = GetDesktopMode();
    if (after.width != before.width || after.height != before.height ||
        after.bitsPerPixel != before.bitsPerPixel) {
        PostDisplayChange(after);
    }
}

void ClearClipboard() {
    if (EnsureVideoStarted()) SDL_SetClipboardText("");
}

}  // namespace test_surface

}  // namespace platform
