#include "platform/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/os.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_state.h"
#include "platform/window/window_testing.h"

namespace platform {

namespace {

struct WindowClass {
    std::string name;
    WindowProcedure procedure;
    int iconId;
};

struct Observer {
    int id;
    SdlEventObserver callback;
    void* user;
};

std::vector<WindowClass> classes;
std::vector<Observer> observers;
int nextObserverId = 1;
bool failNextClassRegistration = false;
bool failNextWindowCreation = false;

int cursorShowCount = 0;
CursorShape cursorShape = CursorShape::Arrow;

WindowClass* FindClass(const char* name) {
    for (WindowClass& entry : classes) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

std::string TitleInUtf8(const char* title) {
    std::string utf8;
    if (title != nullptr) CodePageToUtf8(932, title, &utf8);
    return utf8;
}

bool HasCaption(uint32_t style) {
    return (style & kStyleCaption) == kStyleCaption;
}

// A framed window holds its menu bar above the client area; a bare popup (a full-screen
// window) would show it over the client area.
bool HasMenuBarRoom(uint32_t style) {
    return (style & (kStyleCaption | kStyleSystemMenu)) != 0;
}

// The class's icon: the program's "ICON" resource of that id, a BMP picture (32-bit ones
// keep their alpha). Without one the window keeps the window system's default.
void ApplyClassIcon(SDL_Window* sdl, int iconId) {
    const ResourceEntry* entry = FindResourceEntry(iconId, "ICON");
    if (entry == nullptr) return;
    SDL_RWops* stream = SDL_RWFromConstMem(LockResourceData(LoadResourceData(entry)),
                                           static_cast<int>(GetResourceSize(entry)));
    SDL_Surface* icon = stream != nullptr ? SDL_LoadBMP_RW(stream, 1) : nullptr;
    if (icon == nullptr) {
        std::fprintf(stderr, "platform: the icon %d is not a picture that can be read: %s\n", iconId,
                     SDL_GetError());
        return;
    }
    SDL_SetWindowIcon(sdl, icon);
    SDL_FreeSurface(icon);
}

void ApplyCursorVisibility() {
    bool show = cursorShowCount >= 0 && cursorShape != CursorShape::None;
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace

namespace window_detail {

std::vector<Window*>& AllWindows() {
    // destroyed windows stay listed (not alive), so stale pointers never meet a new window
    static std::vector<Window*> windows;
    return windows;
}

void KeepWindowRecord(Window* window) {
    AllWindows().push_back(KeepForTheProcess(std::unique_ptr<Window>(window)));
}

Window* LiveWindow(Window* window) {
    return (window != nullptr && window->alive) ? window : nullptr;
}

void NoteActivation(Window* window, bool active, bool send) {
    window->focusLostAt = 0;  // whatever said so before, this is the window's state now
    if (active) window->minimiseAsked = false;  // the window manager gave it back, or never took it
    if (!active) CloseWindowMenu(window);  // a menu holds the keyboard only while its window is active
    if (window->active == active) return;
    window->active = active;
    // back, a full-screen window is to cover the display again (KeepCoveringTheDisplay)
    if (active && window->fullScreen && window->coverAwaitedSince == 0)
        window->coverAwaitedSince = MomentNow();
    const uintptr_t minimised = window->minimised ? 1 : 0;
    Message messages[2] = {
        {window, WM_ACTIVATEAPP, active ? 1u : 0u, 0},
        {window, WM_ACTIVATE, (active ? kActivationActive : kActivationInactive) | (minimised << 16), 0}};
    // the application hears of its activation before the window, of its deactivation after it
    if (!active) std::swap(messages[0], messages[1]);
    for (const Message& message : messages) {
        if (send) {
            SendWindowMessage(window, message.message, message.wParam, message.lParam);
        } else {
            QueueMessage(message);
        }
    }
}

void NoteWindowMoved(Window* window, int x, int y, bool send) {
    if (window->x == x && window->y == y) return;
    window->x = x;
    window->y = y;
    Message message{window, WM_MOVE, 0, PackWords(x, y)};
    if (send) {
        SendWindowMessage(window, message.message, message.wParam, message.lParam);
    } else {
        QueueMessage(message);
    }
}

void ApplyStyleToSdl(Window* window) {
    // a new frame or sizing asks again for the size SDL last heard of
    int sdlWidth = 0, sdlHeight = 0;
    SDL_GetWindowSize(window->sdl, &sdlWidth, &sdlHeight);
    const bool bordered = HasCaption(window->style), resizable = (window->style & kStyleSizingFrame) != 0;
    const uint32_t flags = SDL_GetWindowFlags(window->sdl);
    // An X11 window's frame is asked of the window manager here: SDL would wait after it for the
    // window to show again, for as long as the window manager does not answer. (SDL leaves a
    // full-screen window's frame as it is until it leaves full screen, and so does this.)
    bool framed = (flags & SDL_WINDOW_BORDERLESS) == 0;
    const bool asksFrames = ReadFrameAsked(window, &framed);
    const bool fullScreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
    const bool reframed = !fullScreen && bordered != framed;
    if (reframed || (!fullScreen && resizable != ((flags & SDL_WINDOW_RESIZABLE) != 0)))
        AwaitWindowSize(window, sdlWidth, sdlHeight, AwaitedAnswer::StateChange);
    if (!asksFrames) SDL_SetWindowBordered(window->sdl, bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(window->sdl, resizable ? SDL_TRUE : SDL_FALSE);
    if (!fullScreen && resizable != ((flags & SDL_WINDOW_RESIZABLE) != 0)) MoveAgainAfterSdl(window);
    SDL_SetWindowAlwaysOnTop(window->sdl, (window->exStyle & kExStyleTopmost) ? SDL_TRUE : SDL_FALSE);
    OfferStyleActions(window, fullScreen ? framed : bordered);
    if (asksFrames && reframed) KeepSizeThroughNewFrame(window, sdlWidth, sdlHeight);
    ApplySizingHints(window);  // SDL's sizing wrote hints of its own
}

int MenuBarHeightOf(const Window* window) {
    return (window->menu != nullptr && HasMenuBarRoom(window->style)) ? kMenuBarHeight : 0;
}

namespace {

// The frame a window with a caption has, or will have: its own, or that of another of ours, or
// the one the window manager says it would give one (window may be nullptr).
FrameExtents FrameOfACaptionedWindow(const Window* window) {
    if (window != nullptr && window->frameKnown) return window->frame;
    for (const Window* other : AllWindows()) {
        if (other->alive && other->frameKnown) return other->frame;
    }
    static std::optional<FrameExtents> answered;
    if (!answered) answered = AskFrameOfAFramedWindow();
    return *answered;
}

}  // namespace

WindowRect SurroundOf(const Window* window) {
    WindowRect surround{0, MenuBarHeightOf(window), 0, 0};
    if (!HasCaption(window->style)) return surround;
    const FrameExtents frame = FrameOfACaptionedWindow(window);
    return {frame.left, surround.top + frame.top, frame.right, frame.bottom};
}

void KeepFrameOnTheScreen(const Window* window, int* x, int* y) {
    if (!HasCaption(window->style) || window->maximised || window->fullScreen || !HearsFromTheWindowManager(window))
        return;
    const FrameExtents frame = FrameOfACaptionedWindow(window);
    *x = std::max(*x, frame.left);
    *y = std::max(*y, window->clientTop + frame.top);
}

void NoteWindowFrame(Window* window) {
    // the frame a maximised or full-screen window has is no frame for its rectangle, nor is the
    // window the platform's to place
    if (!HasCaption(window->style) || window->maximised || window->fullScreen) return;
    const WindowManagerPlacement placement = ReadWindowManagerPlacement(window);
    if (placement.fullScreen || placement.maximisedHorizontally || placement.maximisedVertically) return;
    FrameExtents frame;
    if (!ReadWindowFrame(window, &frame)) return;
    const bool changed = !window->frameKnown || !(frame == window->frame);
    window->frame = frame;
    window->frameKnown = true;
    // a frame told after the window was placed may reach beyond the screen's edge
    int x = window->x, y = window->y;
    KeepFrameOnTheScreen(window, &x, &y);
    if (changed && (x != window->x || y != window->y)) {
        AskWindowPlace(window, x, y - window->clientTop);
        NoteWindowMoved(window, x, y, false);
    }
}

void PlaceClientArea(Window* window, int x, int y, int width, int height, bool keepPosition, bool keepSize) {
    // The window manager holds a framed maximised window's place and size (it would refuse others).
    if (window->maximised && !window->fullScreen && HasCaption(window->style)) return;
    bool resized = false;
    if (!keepSize) {
        width = std::max(width, 1);
        height = std::max(height, 1);
        resized = width != window->width || height != window->height;
        if (resized) {
            // (the program's own placement has its size at once, as it expects: where the window
            // manager keeps another, the window follows that once its answer is in)
            AskWindowSize(window, width, height + window->clientTop);
            NoteWindowResized(window, width, height, true);
        }
    }
    if (!keepPosition) KeepFrameOnTheScreen(window, &x, &y);
    if (!keepPosition && LiveWindow(window) && (x != window->x || y != window->y)) {
        AskWindowPlace(window, x, y - window->clientTop);
        NoteWindowMoved(window, x, y, true);
    }
    if (LiveWindow(window))
        UpdateFullScreen(window, resized ? FullScreenChange::Resized : FullScreenChange::Placed);
}

void NoteWindowResized(Window* window, int width, int height, bool send) {
    if (window->width == width && window->height == height) return;
    window->width = width;
    window->height = height;
    // a bigger client area needs painting where it grew; simplest is all of it
    InvalidateWindow(window, nullptr);
    UpdateMenuStrip(window);
    Message message{window, WM_SIZE, window->maximised ? kSizeMaximised : kSizeRestored,
                    PackWords(width, height)};
    if (send) {
        SendWindowMessage(window, message.message, message.wParam, message.lParam);
    } else {
        QueueMessage(message);
    }
}

}  // namespace window_detail

using namespace window_detail;

// ---- SDL access for the other platform groups

bool EnsureVideoStarted() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    // The engine decides about the screen saver itself; closing the last window is a
    // WM_CLOSE like any other, not a quit.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A full-screen window that loses the focus is the engine's to minimise (or not), with its
    // display mode: SDL minimising it too would take back a focus that returns meanwhile.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // compositions longer than an event's own few bytes come whole (input_method.cpp)
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    WatchWindowSystemErrors();
    CatchSessionEndSignals();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "platform: the video system did not start: %s\n", SDL_GetError());
        return false;
    }
    NoteVideoConnection();
    // the window system's events that SDL has no event of its own for (display_connection.cpp)
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    // Keeps the OpenGL library loaded from window to window: loading it costs time, and an
    // unloaded library leaves nothing to tell its own caches apart in a leak report. Loading
    // it tries a context, which a display without a usable driver refuses.
    ExpectedRefusals probing;
    SDL_GL_LoadLibrary(nullptr);
    return true;
}

SDL_Surface* GetPlainWindowSurface(SDL_Window* window) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_GetWindowSurface(window);
}

SDL_Window* GetSdlWindow(const Window* window) {
    return (window != nullptr && window->alive) ? window->sdl : nullptr;
}

int GetRowsAboveClient(const Window* window) {
    return (window != nullptr && window->alive) ? window->clientTop : 0;
}

Window* FindWindowBySdlId(uint32_t sdlWindowId) {
    for (Window* window : AllWindows()) {
        if (window->alive && window->sdlId == sdlWindowId) return window;
    }
    return nullptr;
}

int AddSdlEventObserver(SdlEventObserver observer, void* user) {
    if (observer == nullptr) return 0;
    observers.push_back({nextObserverId, observer, user});
    return nextObserverId++;
}

void RemoveSdlEventObserver(int id) {
    std::erase_if(observers, [id](const Observer& entry) { return entry.id == id; });
}

namespace window_detail {

void NotifySdlEventObservers(const SDL_Event& event) {
    // a copy: an observer may remove itself
    std::vector<Observer> current = observers;
    for (const Observer& entry : current) entry.callback(event, entry.user);
}

}  // namespace window_detail

// ---- Classes and windows

bool RegisterWindowClass(const WindowClassDesc& desc) {
    if (failNextClassRegistration) {
        failNextClassRegistration = false;
        return false;
    }
    if (desc.name == nullptr || desc.name[0] == '\0' || desc.procedure == nullptr || FindClass(desc.name)) {
        return false;
    }
    classes.push_back({desc.name, desc.procedure, desc.iconId});
    return true;
}

bool UnregisterWindowClass(const char* name) {
    if (name == nullptr || FindClass(name) == nullptr) return false;
    for (Window* window : AllWindows()) {
        if (window->alive && window->className == name) return false;  // still in use
    }
    std::erase_if(classes, [name](const WindowClass& entry) { return entry.name == name; });
    return true;
}

Window* CreateWindow(const WindowCreateDesc& desc) {
    if (failNextWindowCreation) {
        failNextWindowCreation = false;
        return nullptr;
    }
    const WindowClass* windowClass = desc.className ? FindClass(desc.className) : nullptr;
    if (windowClass == nullptr || !EnsureVideoStarted()) return nullptr;

    auto* window = new Window;
    window->className = windowClass->name;
    window->procedure = windowClass->procedure;
    window->style = desc.style;
    window->exStyle = desc.exStyle;
    Menu* menu = CanBeMenuBar(desc.menu) ? desc.menu : nullptr;
    int menuBar = (menu != nullptr && HasMenuBarRoom(desc.style)) ? kMenuBarHeight : 0;
    // the rectangle holds the bar and the frame the window manager will put around a framed window
    const FrameExtents frame = HasCaption(desc.style) ? FrameOfACaptionedWindow(nullptr) : FrameExtents{};
    window->x = desc.x + frame.left;
    window->y = desc.y + frame.top + menuBar;
    window->width = std::max(desc.width - frame.left - frame.right, 1);
    window->height = std::max(desc.height - frame.top - frame.bottom - menuBar, 1);
    // a drawn bar sits in the window's own rows above the client area
    window->clientTop = (menu != nullptr && DrawsMenuStrips()) ? menuBar : 0;

    uint32_t flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL;
    if (!HasCaption(desc.style)) flags |= SDL_WINDOW_BORDERLESS;
    if (desc.style & kStyleSizingFrame) flags |= SDL_WINDOW_RESIZABLE;
    if (desc.exStyle & kExStyleTopmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (desc.exStyle & kExStyleToolWindow) flags |= SDL_WINDOW_SKIP_TASKBAR;
    std::string title = TitleInUtf8(desc.title);
    PrepareLayeredVisual(desc.exStyle);
    const int sdlY = window->y - window->clientTop, sdlHeight = window->height + window->clientTop;
    window->sdl = SDL_CreateWindow(title.c_str(), window->x, sdlY, window->width, sdlHeight, flags);
    if (window->sdl == nullptr) {
        // without OpenGL the software screen still shows
        window->sdl =
            SDL_CreateWindow(title.c_str(), window->x, sdlY, window->width, sdlHeight, flags & ~SDL_WINDOW_OPENGL);
    }
    EndLayeredVisualRequest();
    if (window->sdl == nullptr) {
        std::fprintf(stderr, "platform: no window could be made: %s\n", SDL_GetError());
        delete window;
        return nullptr;
    }
    window->sdlId = SDL_GetWindowID(window->sdl);
    window->sizes.has = {window->width, sdlHeight};
    WatchDisplayConnection(window->sdl);
    ApplyClassIcon(window->sdl, windowClass->iconId);
    OfferStyleActions(window, HasCaption(window->style));
    // The window manager tells the frame it will give this very window before it is shown: the
    // client area then lies within the rectangle as that frame leaves it.
    FrameExtents told;
    if (HasCaption(desc.style) && AskFrameBeforeShowing(window->sdl, &told)) {
        window->frame = told;
        window->frameKnown = true;
        if (!(told == frame)) {
            window->x += told.left - frame.left;
            window->y += told.top - frame.top;
            window->width = std::max(desc.width - told.left - told.right, 1);
            window->height = std::max(desc.height - told.top - told.bottom - menuBar, 1);
            SDL_SetWindowPosition(window->sdl, window->x, window->y - window->clientTop);
            SDL_SetWindowSize(window->sdl, window->width, window->height + window->clientTop);
            window->sizes.has = {window->width, window->height + window->clientTop};
        }
    }
    KeepWindowRecord(window);
    ApplyMousePassThrough(window);
    if (menu != nullptr) AttachMenuRecord(window, menu);

    if (SendWindowMessage(window, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    SendWindowMessage(window, WM_SIZE, kSizeRestored, PackWords(window->width, window->height));
    SendWindowMessage(window, WM_MOVE, 0, PackWords(window->x, window->y));
    if (window->alive && (desc.style & kStyleVisible)) {
        ShowWindow(window, (desc.style & kStyleMaximised) ? ShowCommand::Maximise : ShowCommand::Show);
    }
    return LiveWindow(window);
}

Window* AdoptNativeWindow(uintptr_t nativeWindowId) {
    if (nativeWindowId == 0 || !EnsureVideoStarted()) return nullptr;
    SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
    SDL_Window* sdl = SDL_CreateWindowFrom(reinterpret_cast<const void*>(nativeWindowId));
    if (sdl == nullptr) {
        std::fprintf(stderr, "platform: the window 0x%lx could not be taken in: %s\n",
                     static_cast<unsigned long>(nativeWindowId), SDL_GetError());
        return nullptr;
    }
    auto* window = new Window;
    window->adopted = true;
    window->sdl = sdl;
    window->sdlId = SDL_GetWindowID(sdl);
    window->procedure = DefaultWindowProcedure;
    SDL_GetWindowPosition(sdl, &window->x, &window->y);
    SDL_GetWindowSize(sdl, &window->width, &window->height);
    window->sizes.has = {window->width, window->height};
    // a shown window counts as active until the window system says otherwise
    window->visible = (SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) != 0;
    window->active = window->visible;
    WatchDisplayConnection(sdl);
    SelectAdoptedWindowEvents(sdl);
    KeepWindowRecord(window);
    return window;
}

WindowProcedure SetWindowProcedure(Window* window, WindowProcedure procedure) {
    if (LiveWindow(window) == nullptr) return nullptr;
    WindowProcedure old = window->procedure;
    window->procedure = procedure;
    return old;
}

WindowProcedure GetWindowProcedure(const Window* window) {
    return IsWindowAlive(window) ? window->procedure : nullptr;
}

bool DestroyWindow(Window* window) {
    if (LiveWindow(window) == nullptr) return false;
    SendWindowMessage(window, WM_DESTROY, 0, 0);
    if (!window->alive) return true;  // destroyed again from inside WM_DESTROY
    // the menu bar goes with its window
    if (Menu* menu = window->menu) {
        AttachMenuRecord(window, nullptr);
        DestroyMenu(menu);
    }
    window->alive = false;
    window->active = false;
    DiscardMessagesOf(window);
    SDL_DestroyWindow(window->sdl);
    window->sdl = nullptr;
    return true;
}

bool IsWindowAlive(const Window* window) {
    return window != nullptr && window->alive;
}

Window* FindWindowByClass(const char* className) {
    if (className == nullptr) return nullptr;
    for (Window* window : AllWindows()) {
        if (window->alive && window->className == className) return window;
    }
    return nullptr;
}

WindowRect AdjustWindowRectForStyle(WindowRect client, uint32_t style, uint32_t, bool withMenu) {
    if (withMenu && HasMenuBarRoom(style)) client.top -= kMenuBarHeight;
    if (!HasCaption(style)) return client;
    const FrameExtents frame = FrameOfACaptionedWindow(nullptr);
    return {client.left - frame.left, client.top - frame.top, client.right + frame.right,
            client.bottom + frame.bottom};
}

void SetWindowTitle(Window* window, const char* title) {
    if (LiveWindow(window) == nullptr) return;
    SDL_SetWindowTitle(window->sdl, TitleInUtf8(title).c_str());
}

void SetWindowStyle(Window* window, uint32_t style, uint32_t exStyle) {
    if (LiveWindow(window) == nullptr) return;
    bool wasVisible = window->visible;
    const bool exStyleChanged = window->exStyle != exStyle;
    // A maximised window losing its frame is on its way to full screen, which gives it back
    // maximised at the place it has now: asked before the new frame, which can make the window
    // manager let go of the maximised state.
    if (!HasCaption(style) && HasCaption(window->style) && window->maximised && !window->fullScreen)
        RememberMaximisedPlace(window);
    else if (HasCaption(style) && !window->fullScreen)
        window->maximisedBeforeFullScreen = false;
    window->style = style;
    window->exStyle = exStyle;
    ApplyStyleToSdl(window);
    if (exStyleChanged) ApplyMousePassThrough(window);
    // The visible bit shows a hidden window. A style without it leaves a shown window on the
    // screen and active until ShowWindow hides it: hidden here, it would lose the focus (and
    // the engine its device) in the middle of a restyle that shows it again at once.
    if ((style & kStyleVisible) && !wasVisible) ShowWindow(window, ShowCommand::Show);
    // a framed window holds its bar above the client area, a bare one over it
    UpdateMenuStrip(window);
    UpdateFullScreen(window, FullScreenChange::Restyled);
}

uint32_t GetWindowStyle(const Window* window) {
    if (window == nullptr) return 0;
    return (window->style & ~kStyleVisible) | (window->visible ? kStyleVisible : 0);
}

uint32_t GetWindowExStyle(const Window* window) {
    return window != nullptr ? window->exStyle : 0;
}

WindowRect GetWindowRect(const Window* window) {
    if (window == nullptr) return {};
    const WindowRect surround = SurroundOf(window);
    return {window->x - surround.left, window->y - surround.top, window->x + window->width + surround.right,
            window->y + window->height + surround.bottom};
}

WindowRect GetClientRect(const Window* window) {
    if (window == nullptr) return {};
    return {0, 0, window->width, window->height};
}

void ClientToScreen(const Window* window, int* x, int* y) {
    if (window == nullptr) return;
    *x += window->x;
    *y += window->y;
}

void MoveWindow(Window* window, int x, int y, int width, int height) {
    SetWindowPlacement(window, WindowLayer::Unchanged, x, y, width, height, false, false);
}

void SetWindowPlacement(Window* window, WindowLayer layer, int x, int y, int width, int height,
                        bool keepPosition, bool keepSize) {
    if (LiveWindow(window) == nullptr) return;
    if (layer != WindowLayer::Unchanged) {
        bool topmost = layer == WindowLayer::Topmost;
        window->exStyle =
            topmost ? (window->exStyle | kExStyleTopmost) : (window->exStyle & ~kExStyleTopmost);
        SDL_SetWindowAlwaysOnTop(window->sdl, topmost ? SDL_TRUE : SDL_FALSE);
    }
    // the window rectangle holds the menu bar above the client area, and the frame around it
    const WindowRect surround = SurroundOf(window);
    PlaceClientArea(window, x + surround.left, y + surround.top, width - surround.left - surround.right,
                    height - surround.top - surround.bottom, keepPosition, keepSize || width < 0 || height < 0);
}

bool ShowWindow(Window* window, ShowCommand command) {
    if (LiveWindow(window) == nullptr) return false;
    bool wasVisible = window->visible;
    switch (command) {
        case ShowCommand::Hide:
            if (!wasVisible) break;
            SDL_HideWindow(window->sdl);
            window->visible = false;
            NoteActivation(window, false, true);
            break;
        case ShowCommand::Show:
        case ShowCommand::ShowNormal:
        case ShowCommand::Restore:
            if (!wasVisible && !window->minimised && !window->maximised) {
                WantWindowPlace(window, window->x, window->y - window->clientTop);
                if (window->frameKnown && HasCaption(window->style)) {
                    // the window manager puts the frame it told where the window stands
                    window->place.requestedX = window->x - window->frame.left;
                    window->place.requestedY = window->y - window->clientTop - window->frame.top;
                    SDL_SetWindowPosition(window->sdl, window->place.requestedX, window->place.requestedY);
                } else {
                    // one that told none frames the window around where it is, until it shows
                    SetFirstPlacement(window, true);
                }
                // shown, it is in the window manager's frame: what the program places next counts
                // that frame (a window manager that tells none beforehand, as twm, has it now);
                // one shown later has it then
                if (ShowSdlWindow(window, false)) NoteWindowFrame(window);
            } else {
                ShowSdlWindow(window, false);
            }
            window->visible = true;
            if (window->minimised || (command != ShowCommand::Show && window->maximised)) {
                ShowSdlWindow(window, true);
                window->minimised = false;
                window->maximised = false;
                SendWindowMessage(window, WM_SIZE, kSizeRestored, PackWords(window->width, window->height));
            }
            InvalidateWindow(window, nullptr);
            NoteActivation(window, true, true);
            break;
        case ShowCommand::Minimise:
            // left undone, the window would stay shown but count as minimised, and nothing
            // would ever bring it back
            if (!HasWindowManager(window)) break;
            CloseWindowMenu(window);
            // Showing an iconified window, or one whose minimising is on its way (SDL hears of it
            // later), maps it again; the window manager would give it the focus, whose loss
            // minimises a full-screen window again, and so on.
            if (!window->minimised && !window->minimiseAsked &&
                (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MINIMIZED) == 0) {
                ShowSdlWindow(window, false);
                SDL_MinimizeWindow(window->sdl);
                window->minimiseAsked = true;
                window->minimiseAskedAt = MomentNow();
            }
            window->visible = true;
            // Where the window system tells what its window manager did, the window is minimised
            // once it says so (iconic or unmapped): the request may be refused (i3 keeps its
            // windows on the screen), and the window then stays as it is.
            if (window->minimised || HearsFromTheWindowManager(window)) break;
            window->minimised = true;
            if (window->active) {
                window->active = false;
                SendWindowMessage(window, WM_ACTIVATE, kActivationInactive | (1u << 16), 0);
                SendWindowMessage(window, WM_ACTIVATEAPP, 0, 0);
            }
            SendWindowMessage(window, WM_SIZE, kSizeMinimised, 0);
            break;
        case ShowCommand::Maximise:
            ShowSdlWindow(window, false);
            SDL_MaximizeWindow(window->sdl);
            window->visible = true;
            window->minimised = false;
            window->maximised = true;
            InvalidateWindow(window, nullptr);
            NoteActivation(window, true, true);
            break;
    }
    return wasVisible;
}

bool IsWindowVisible(const Window* window) {
    return window != nullptr && window->alive && window->visible;
}

bool IsWindowMinimised(const Window* window) {
    return window != nullptr && window->alive && window->minimised;
}

void RaiseWindow(Window* window) {
    if (LiveWindow(window) == nullptr) return;
    SDL_RaiseWindow(window->sdl);
}

bool IsWindowActive(const Window* window) {
    return window != nullptr && window->alive && window->active;
}

Window* GetActiveWindow() {
    for (Window* window : AllWindows()) {
        if (window->alive && window->active) return window;
    }
    return nullptr;
}

// ---- Painting

void InvalidateWindow(Window* window, const WindowRect* area) {
    if (LiveWindow(window) == nullptr) return;
    WindowRect whole{0, 0, window->width, window->height};
    WindowRect added = area ? *area : whole;
    added.left = std::max(added.left, 0);
    added.top = std::max(added.top, 0);
    added.right = std::min(added.right, window->width);
    added.bottom = std::min(added.bottom, window->height);
    if (added.right <= added.left || added.bottom <= added.top) return;
    if (!window->paintPending) {
        window->paintArea = added;
    } else {
        WindowRect& area_ = window->paintArea;
        area_.left = std::min(area_.left, added.left);
        area_.top = std::min(area_.top, added.top);
        area_.right = std::max(area_.right, added.right);
        area_.bottom = std::max(area_.bottom, added.bottom);
    }
    window->paintPending = true;
}

void PaintWindowNow(Window* window) {
    if (LiveWindow(window) == nullptr || !window->paintPending || !window->visible) return;
    SendWindowMessage(window, WM_PAINT, 0, 0);
}

WindowRect BeginPaint(Window* window) {
    if (LiveWindow(window) == nullptr) return {};
    WindowRect area = window->paintPending ? window->paintArea : WindowRect{};
    window->paintPending = false;
    return area;
}

void EndPaint(Window* window) {
    (void)window;  // BeginPaint already took the area: a paint that arrives meanwhile waits its turn
}

bool FillWindowArea(Window* window, const WindowRect& area, uint32_t rgb) {
    if (LiveWindow(window) == nullptr || window->sdl == nullptr) return false;
    SDL_Surface* surface = GetPlainWindowSurface(window->sdl);
    if (surface == nullptr) return false;
    SDL_Rect rect{area.left, area.top + window->clientTop, area.right - area.left, area.bottom - area.top};
    uint32_t color = SDL_MapRGB(surface->format, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    if (SDL_FillRect(surface, &rect, color) != 0) return false;
    return SDL_UpdateWindowSurfaceRects(window->sdl, &rect, 1) == 0;
}

// ---- Cursor

int ChangeCursorShowCount(bool show) {
    cursorShowCount += show ? 1 : -1;
    ApplyCursorVisibility();
    return cursorShowCount;
}

void SetCursorShape(CursorShape shape) {
    cursorShape = shape;
    ApplyCursorVisibility();
}

void SetCursorScreenPosition(int x, int y) {
    SetCursorScreenPositionRecord(x, y);
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_WarpMouseGlobal(x, y);
}

void ClipCursor(const WindowRect* area) {
    for (Window* window : AllWindows()) {
        if (!window->alive) continue;
        if (area == nullptr) {
            SDL_SetWindowMouseRect(window->sdl, nullptr);
            continue;
        }
        if (!window->active) continue;
        SDL_Rect inside{area->left - window->x, area->top - window->y + window->clientTop, area->right - area->left,
                        area->bottom - area->top};
        SDL_SetWindowMouseRect(window->sdl, &inside);
    }
}

namespace test_surface {

void FailNextWindowClassRegistration() {
    failNextClassRegistration = true;
}

void FailNextWindowCreation() {
    failNextWindowCreation = true;
}

}  // namespace test_surface

}  // namespace platform
