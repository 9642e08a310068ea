// SDL's events turned into window messages, and the test surface that injects events the
// way the window system delivers them (through SDL's queue, so they take the same path).
#include <SDL.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_state.h"
#include "platform/window/window_testing.h"

namespace platform {

struct FileDrop {
    std::vector<std::string> names;  // code page 932
};

namespace {

using namespace window_detail;

// The mouse buttons as the translated events left them (kMouseKey... bits).
uint32_t translatedButtons = 0;
// Key positions held down as translated, for the "was down" bit of repeats and for Alt.
bool translatedKeyDown[SDL_NUM_SCANCODES] = {};

// The files of the drag in progress, and its window.
FileDrop* pendingDrop = nullptr;
uint32_t pendingDropWindowId = 0;

// SIGHUP (the terminal closed) or SIGQUIT arrived since the last look.
volatile sig_atomic_t sessionEndSignalled = 0;

void NoteSessionEndSignal(int) {
    sessionEndSignalled = 1;
}

bool TranslatedDown(SDL_Scancode a, SDL_Scancode b) {
    return translatedKeyDown[a] || translatedKeyDown[b];
}

uint32_t ButtonFlag(uint8_t button) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            return kMouseKeyLeft;
        case SDL_BUTTON_MIDDLE:
            return kMouseKeyMiddle;
        case SDL_BUTTON_RIGHT:
            return kMouseKeyRight;
        case SDL_BUTTON_X1:
            return kMouseKeyExtra1;
        case SDL_BUTTON_X2:
            return kMouseKeyExtra2;
        default:
            return 0;
    }
}

// An X11 window whose pointer event was translated in this pass: the pointer's place is read
// from its server afterwards (ReadPointerAfterItsEvents).
Window* pointerToRead = nullptr;

// The pointer is at this client position of the window, as SDL says.
void NotePointerAt(Window* window, int x, int y) {
    if (FollowsServerPointer(window))
        NotePointerEvent(window);
    else
        SetCursorScreenPositionRecord(window->x + x, window->y + y);
}

uint32_t MouseFlags() {
    uint32_t flags = translatedButtons;
    if (TranslatedDown(SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT)) flags |= kMouseKeyShift;
    if (TranslatedDown(SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL)) flags |= kMouseKeyControl;
    return flags;
}

// How long the focus stays away before the window counts as deactivated: jwm takes its windows
// back within some 50 ms on an idle machine.
constexpr uint32_t kFocusLossSettle = 250;

// Whether a focus loss may be the window manager's own doing, to be told only once it lasted:
// the focus went to nobody or to the window manager.
bool MayBeTheWindowManagersWay(const Window* window) {
    return HearsFromTheWindowManager(window) && !FocusIsWithAnotherProgram(window);
}

void TranslateWindowEvent(const SDL_WindowEvent& event) {
    Window* window = FindWindowBySdlId(event.windowID);
    if (window == nullptr) return;
    switch (event.event) {
        case SDL_WINDOWEVENT_CLOSE:
            QueueMessage({window, WM_CLOSE, 0, 0});
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            NoteActivation(window, true, false);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // A loss to another program's window is told at once. One to nobody or to the window
            // manager may be the window manager letting go of the window and taking it again:
            // told once it lasted.
            if (MayBeTheWindowManagersWay(window)) {
                if (window->focusLostAt == 0) {
                    window->focusLostAt = MomentNow();
                    window->focusAskedBack = false;
                }
            } else {
                NoteActivation(window, false, false);
            }
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            // SDL says so of any unmap. Where the window manager tells, the window is minimised once
            // it has it iconified (NoteWindowIconified): one that restarts lets go of its windows
            // and takes them in again, a moment later.
            if (!HearsFromTheWindowManager(window) || IsIconic(window)) NoteWindowIconified(window);
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            window->maximised = true;
            [[fallthrough]];
        case SDL_WINDOWEVENT_RESTORED:
            if (event.event == SDL_WINDOWEVENT_RESTORED) window->maximised = false;
            if (window->minimised) {
                // back from the task bar: shown and, lacking word from the window system, active
                window->minimised = false;
                QueueMessage({window, WM_SIZE, window->maximised ? kSizeMaximised : kSizeRestored,
                              PackWords(window->width, window->height)});
                InvalidateWindow(window, nullptr);
                NoteActivation(window, true, false);
            }
            if (window->fullScreenUpdateMissed) UpdateFullScreen(window, FullScreenChange::DisplayMode);
            break;
        case SDL_WINDOWEVENT_SHOWN:
            window->visible = true;
            break;
        case SDL_WINDOWEVENT_HIDDEN:
            // unmapped (iconified, withdrawn): an open menu would stay on the desktop, dead
            window->visible = false;
            CloseWindowMenu(window);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            InvalidateWindow(window, nullptr);
            break;
        case SDL_WINDOWEVENT_MOVED:
            // SDL's window holds the drawn menu bar above the client area. Where the server's
            // own word is followed, the place is read from it (TranslateNativeEvent): some window
            // managers say where their frame is in notices of the window's place.
            if (!FollowsServerSizes(window))
                NoteWindowMoved(window, event.data1, event.data2 + window->clientTop, false);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
            // SDL tells of a size it asked the X server for as if it were given, granted or
            // not; there the server's own word is followed (TranslateNativeEvent)
            if (!FollowsServerSizes(window)) FollowGivenSize(window, event.data1, event.data2, true);
            break;
        default:
            break;
    }
}

void TranslateKey(const SDL_KeyboardEvent& event) {
    Window* window = FindWindowBySdlId(event.windowID);
    SDL_Scancode position = event.keysym.scancode;
    if (position < 0 || position >= SDL_NUM_SCANCODES) return;
    bool down = event.type == SDL_KEYDOWN;
    bool wasDown = translatedKeyDown[position];
    translatedKeyDown[position] = down;
    KeyCodes codes = KeyCodesOfSdlScancode(position);
    if (window == nullptr || codes.virtualKey == 0) return;

    bool altDown = TranslatedDown(SDL_SCANCODE_LALT, SDL_SCANCODE_RALT);
    bool controlDown = TranslatedDown(SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL);
    bool isAlt = codes.virtualKey == kVirtualKeyAlt;
    // Alt, keys with Alt (without Control) and F10 are the system's keys
    bool system = (altDown && !controlDown) || (isAlt && !controlDown) || codes.virtualKey == 0x79;
    uint32_t data = 1 | ((codes.scanCode & 0x7F) << 16);
    if (codes.scanCode & 0x80) data |= kKeyDataExtended;
    if (altDown) data |= kKeyDataAltDown;
    if (down && wasDown) data |= kKeyDataWasDown;
    if (!down) data |= kKeyDataWasDown | kKeyDataReleased;
    uint32_t message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    QueueMessage({window, message, static_cast<uintptr_t>(codes.virtualKey), static_cast<intptr_t>(data)});
}

void TranslateText(const SDL_TextInputEvent& event) {
    Window* window = FindWindowBySdlId(event.windowID);
    if (window == nullptr || TranslateCommittedText(window, event.text)) return;
    std::string text;
    Utf8ToCodePage(932, event.text, &text);
    // one message a byte: a double-byte character comes as its lead and trail bytes
    for (unsigned char byte : text) QueueMessage({window, WM_CHAR, byte, 1});
}

void TranslateMouseMotion(const SDL_MouseMotionEvent& event) {
    if (Window* window = FindWindowBySdlId(event.windowID)) TranslatePointerMoved(window, event.x, event.y);
}

void TranslateMouseButton(const SDL_MouseButtonEvent& event) {
    Window* window = FindWindowBySdlId(event.windowID);
    uint32_t flag = ButtonFlag(event.button);
    bool down = event.type == SDL_MOUSEBUTTONDOWN;
    translatedButtons = down ? (translatedButtons | flag) : (translatedButtons & ~flag);
    if (window == nullptr || flag == 0) return;
    const int x = event.x, y = event.y - window->clientTop;
    NotePointerAt(window, x, y);
    uint32_t message = 0;
    uintptr_t wParam = MouseFlags();
    switch (event.button) {
        case SDL_BUTTON_LEFT:
            message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            break;
        case SDL_BUTTON_RIGHT:
            message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            break;
        case SDL_BUTTON_MIDDLE:
            message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            break;
        default:
            message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
            wParam |= static_cast<uintptr_t>(event.button == SDL_BUTTON_X1 ? 1 : 2) << 16;
    }
    QueueMessage({window, message, wParam, PackWords(x, y)});
}

void TranslateMouseWheel(const SDL_MouseWheelEvent& event) {
    Window* window = FindWindowBySdlId(event.windowID);
    if (window == nullptr || event.y == 0) return;
    int notches = event.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.y : event.y;
    int x = 0, y = 0;
    GetCursorScreenPosition(&x, &y);
    uintptr_t wParam =
        MouseFlags() | (static_cast<uintptr_t>(static_cast<uint16_t>(notches * kWheelNotch)) << 16);
    QueueMessage({window, WM_MOUSEWHEEL, wParam, PackWords(x, y)});
}

void PostPendingDrop() {
    Window* window = FindWindowBySdlId(pendingDropWindowId);
    if (window == nullptr) window = GetActiveWindow();
    if (pendingDrop != nullptr && !pendingDrop->names.empty() && window != nullptr) {
        QueueMessage({window, WM_DROPFILES, reinterpret_cast<uintptr_t>(pendingDrop), 0});
    } else {
        delete pendingDrop;
    }
    pendingDrop = nullptr;
}

void TranslateDrop(const SDL_DropEvent& event) {
    switch (event.type) {
        case SDL_DROPBEGIN:
            if (pendingDrop != nullptr) PostPendingDrop();
            pendingDrop = new FileDrop;
            pendingDropWindowId = event.windowID;
            break;
        case SDL_DROPFILE: {
            // a file without a begin stands alone
            bool alone = pendingDrop == nullptr;
            if (alone) {
                pendingDrop = new FileDrop;
                pendingDropWindowId = event.windowID;
            }
            std::string name;
            Utf8ToCodePage(932, event.file ? event.file : "", &name);
            pendingDrop->names.push_back(name);
            if (alone) PostPendingDrop();
            break;
        }
        case SDL_DROPCOMPLETE:
            PostPendingDrop();
            break;
        default:
            break;
    }
    SDL_free(event.file);
}

}  // namespace

namespace window_detail {

void TranslatePointerMoved(Window* window, int x, int sdlY) {
    const int y = sdlY - window->clientTop;
    NotePointerAt(window, x, y);
    QueueMessage({window, kPointerMoved, MouseFlags(), PackWords(x, y)});
}

bool TakePointerMove(Message* move) {
    Window* window = move->window;
    const int x = LowWord(move->lParam), y = HighWord(move->lParam);
    // over the menu area (the drawn bar, or the rows a full-screen window calls its menu) the
    // window is told so, and gets no client-area move
    intptr_t hit = SendWindowMessage(window, WM_NCHITTEST, 0, PackWords(window->x + x, window->y + y));
    if (!window->alive) return false;
    SendWindowMessage(window, WM_SETCURSOR, 0, PackWords(static_cast<int>(hit), WM_MOUSEMOVE));
    move->message = WM_MOUSEMOVE;
    return hit == kHitClient && window->alive;
}

void TellCursorOfPress(const Message& message) {
    switch (message.message) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_XBUTTONDOWN:
            SendWindowMessage(message.window, WM_SETCURSOR, 0,
                              PackWords(kHitClient, static_cast<int>(message.message)));
    }
}

bool FollowGivenSize(Window* window, int width, int sdlHeight, bool mayBeDragged) {
    const int clientHeight = sdlHeight - window->clientTop;
    if (window->minimised || (width == window->width && clientHeight == window->height)) return false;
    if (mayBeDragged) {
        ApplySizingRule(window, width, clientHeight);
        return true;
    }
    window->maximised = HeldAsMaximised(window, ReadWindowManagerPlacement(window));
    NoteWindowResized(window, width, clientHeight, false);
    return true;
}

void TellWindowSize(Window* window) {
    QueueMessage({window, WM_SIZE, window->maximised ? kSizeMaximised : kSizeRestored,
                  PackWords(window->width, window->height)});
}

void ApplySizingRule(Window* window, int width, int clientHeight) {
    const WindowManagerPlacement placement = ReadWindowManagerPlacement(window);
    window->maximised = HeldAsMaximised(window, placement);
    if (placement.fullScreen || placement.maximisedHorizontally || placement.maximisedVertically) {
        // the window manager's own size: no frame is dragged, and another size would be refused
        NoteWindowResized(window, width, clientHeight, false);
        return;
    }
    // The user dragged a frame: the procedure may change the proposed window rectangle
    // (WM_SIZING), as it may while a frame is dragged elsewhere.
    const WindowRect surround = SurroundOf(window);
    WindowRect adjusted{window->x - surround.left, window->y - surround.top, window->x + width + surround.right,
                        window->y + clientHeight + surround.bottom};
    SendWindowMessage(window, WM_SIZING, kSizingEdgeBottomRight, reinterpret_cast<intptr_t>(&adjusted));
    if (!window->alive) return;
    const int keptWidth = adjusted.right - adjusted.left - surround.left - surround.right;
    const int keptHeight = adjusted.bottom - adjusted.top - surround.top - surround.bottom;
    if (keptWidth != width || keptHeight != clientHeight)
        AskWindowSize(window, keptWidth, keptHeight + window->clientTop);
    // where the window manager answers, the window has the size it keeps once it says so
    if (HearsFromTheWindowManager(window))
        NoteWindowResized(window, width, clientHeight, false);
    else
        NoteWindowResized(window, keptWidth, keptHeight, false);
}

void NotePointerEvent(Window* window) {
    pointerToRead = window;
}

void ReadPointerAfterItsEvents() {
    Window* window = LiveWindow(pointerToRead);
    pointerToRead = nullptr;
    int x = 0, y = 0;
    if (window != nullptr && ReadPointerOnScreen(window, &x, &y)) SetCursorScreenPositionRecord(x, y);
}

void NoteWindowIconified(Window* window) {
    CloseWindowMenu(window);
    window->minimiseAsked = false;
    if (window->minimised) return;
    window->minimised = true;
    NoteActivation(window, false, false);
    QueueMessage({window, WM_SIZE, kSizeMinimised, 0});
}

void NoteWindowUnmapped(Window* window) {
    window->unmappedAt = MomentNow();
    // Out of the window manager's hands (iconified, or let go of as it restarts, to be taken in
    // again): a full screen it held is no longer its hold, and taking it in again without is
    // no toggle of its.
    window->fullScreenHold = Window::FullScreenHold::None;
}

// A window of ours that the X server has given the focus is active, whether or not the notice came:
// under jwm, after a restart that took the window in again, the window held the focus and its
// frame said so while the engine waited as an inactive program for minutes. Looked at only while
// none of ours is active, and not for a window on its way to be minimised: a minimise unanswered
// for as long as an answer takes was lost (jwm, asked while it restarts for the desktop's mode,
// takes the window in again as it was).
void FollowFocusGivenUnheard() {
    const std::vector<Window*>& windows = AllWindows();
    const auto active = [](const Window* window) { return window->alive && window->active; };
    if (std::any_of(windows.begin(), windows.end(), active)) return;
    for (size_t i = 0; i < windows.size(); ++i) {
        Window* window = windows[i];
        if (!window->alive || !window->visible || window->minimised || window->focusLostAt != 0) continue;
        if (window->minimiseAsked && ClockNow() - window->minimiseAskedAt < kAnswerWait) continue;
        if (FocusIsOnTheWindow(window)) {
            NoteActivation(window, true, false);
            return;
        }
    }
}

void TellLastingFocusLosses() {
    // by index: a procedure told of its deactivation may make a window
    for (size_t i = 0; i < AllWindows().size(); ++i) {
        Window* window = AllWindows()[i];
        // the clock is read only for a pending loss: this runs at every pump
        if (!window->alive || window->focusLostAt == 0) continue;
        const uint32_t now = MomentNow();
        if (now - window->focusLostAt < kFocusLossSettle) continue;
        // A window manager that let go of the window and took it back (unmapped about the time
        // the focus left) may leave the focus with nobody, as jwm does after its restart: the
        // window asks for it back once, as it would have kept it otherwise.
        const bool takenBack =
            window->unmappedAt != 0 && now - window->unmappedAt <= now - window->focusLostAt + kFocusLossSettle;
        if (!window->focusAskedBack && takenBack && window->visible && !window->minimised &&
            FocusIsWithNobody(window)) {
            window->focusAskedBack = true;
            window->focusLostAt = now;
            SDL_RaiseWindow(window->sdl);
            continue;
        }
        NoteActivation(window, false, false);
    }
}

void ForgetTranslatedInput() {
    translatedButtons = 0;
    std::memset(translatedKeyDown, 0, sizeof translatedKeyDown);
}

void TranslateSdlEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            TranslateWindowEvent(event.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            TranslateKey(event.key);
            break;
        case SDL_TEXTINPUT:
            TranslateText(event.text);
            break;
        case SDL_TEXTEDITING:
        case SDL_TEXTEDITING_EXT:
            TranslateComposition(event);
            break;
        case SDL_MOUSEMOTION:
            TranslateMouseMotion(event.motion);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            TranslateMouseButton(event.button);
            break;
        case SDL_MOUSEWHEEL:
            TranslateMouseWheel(event.wheel);
            break;
        case SDL_DROPBEGIN:
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPCOMPLETE:
            TranslateDrop(event.drop);
            break;
        case SDL_QUIT:
            // an interrupt from the terminal or the session
            AskEveryWindowToClose();
            break;
        case SDL_SYSWMEVENT:
            TranslateNativeEvent(event);
            break;
        default:
            break;
    }
}

void CatchSessionEndSignals() {
    for (const int signal : {SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction current {};
        // a handler the program set, or a signal it ignores (as under nohup), stays as it is
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction taken {};
        // A write to a connection whose other end closed (the X server's, when it drops the
        // program) would end the process at once; ignored, the write fails, and the loss is
        // noted as any other.
        taken.sa_handler = signal == SIGPIPE ? SIG_IGN : NoteSessionEndSignal;
        sigemptyset(&taken.sa_mask);
        taken.sa_flags = SA_RESTART;
        sigaction(signal, &taken, nullptr);
    }
}

bool TakeSessionEndSignal() {
    if (sessionEndSignalled == 0) return false;
    sessionEndSignalled = 0;
    return true;
}

void AskEveryWindowToClose() {
    for (Window* window : AllWindows()) {
        if (window->alive) QueueMessage({window, WM_CLOSE, 0, 0});
    }
}

}  // namespace window_detail

// ---- Dropped files

int CountDroppedFiles(const FileDrop* drop) {
    return drop != nullptr ? static_cast<int>(drop->names.size()) : 0;
}

int GetDroppedFileName(const FileDrop* drop, int index, char* buffer, size_t capacity) {
    if (drop == nullptr || index < 0 || index >= CountDroppedFiles(drop)) return -1;
    const std::string& name = drop->names[index];
    if (buffer != nullptr && capacity > 0) {
        size_t length = std::min(name.size(), capacity - 1);
        std::memcpy(buffer, name.data(), length);
        buffer[length] = '\0';
    }
    return static_cast<int>(name.size());
}

void ReleaseFileDrop(FileDrop* drop) {
    delete drop;
}

// ---- Test surface

namespace test_surface {

namespace {

void PushWindowEvent(Window* window, uint8_t kind, int data1 = 0, int data2 = 0) {
    if (window == nullptr || !window->alive) return;
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = window->sdlId;
    event.window.event = kind;
    event.window.data1 = data1;
    event.window.data2 = data2;
    SDL_PushEvent(&event);
}

// where the injected pointer is, in client coordinates: button events carry it
int injectedX = 0;
int injectedY = 0;

uint32_t WindowIdOf(Window* window) {
    return (window != nullptr && window->alive) ? window->sdlId : 0;
}

}  // namespace

void InjectActivation(Window* window, bool active) {
    PushWindowEvent(window, active ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
}

void InjectMinimised(Window* window, bool minimised) {
    PushWindowEvent(window, minimised ? SDL_WINDOWEVENT_MINIMIZED : SDL_WINDOWEVENT_RESTORED);
}

void InjectCloseRequest(Window* window) {
    PushWindowEvent(window, SDL_WINDOWEVENT_CLOSE);
}

// SDL speaks of its whole window, which holds a drawn menu bar above the client area.
void InjectWindowMoved(Window* window, int x, int y) {
    PushWindowEvent(window, SDL_WINDOWEVENT_MOVED, x, y - GetRowsAboveClient(window));
}

void InjectWindowResized(Window* window, int width, int height) {
    PushWindowEvent(window, SDL_WINDOWEVENT_SIZE_CHANGED, width, height + GetRowsAboveClient(window));
}

void InjectExposed(Window* window) {
    PushWindowEvent(window, SDL_WINDOWEVENT_EXPOSED);
}

void InjectKey(Window* window, int virtualKey, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = WindowIdOf(window);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(SdlScancodeOfVirtualKey(virtualKey));
    SDL_PushEvent(&event);
}

void InjectText(Window* window, const char* utf8) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = WindowIdOf(window);
    std::strncpy(event.text.text, utf8, sizeof event.text.text - 1);
    SDL_PushEvent(&event);
}

void InjectMouseMove(Window* window, int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = WindowIdOf(window);
    event.motion.x = injectedX = x;
    event.motion.y = injectedY = y + GetRowsAboveClient(window);
    SDL_PushEvent(&event);
}

void InjectMouseButton(Window* window, int button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = WindowIdOf(window);
    event.button.button = static_cast<uint8_t>(button);
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.x = injectedX;
    event.button.y = injectedY;
    SDL_PushEvent(&event);
}

void InjectMouseWheel(Window* window, int notches) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = WindowIdOf(window);
    event.wheel.y = notches;
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&event);
}

void InjectFileDrop(Window* window, const char* const* utf8Paths, int count) {
    SDL_Event event{};
    event.drop.windowID = WindowIdOf(window);
    event.type = SDL_DROPBEGIN;
    SDL_PushEvent(&event);
    for (int i = 0; i < count; ++i) {
        event.type = SDL_DROPFILE;
        event.drop.file = SDL_strdup(utf8Paths[i]);  // the taker frees it, as with SDL's own
        SDL_PushEvent(&event);
    }
    event.type = SDL_DROPCOMPLETE;
    event.drop.file = nullptr;
    SDL_PushEvent(&event);
}

}  // namespace test_surface

}  // namespace platform
