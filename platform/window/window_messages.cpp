// The message queue: posted messages in order, then the quit request, then paints, then
// timers; the window system's events are translated into messages when the pump takes one,
// on the game's thread (at most once a millisecond while posted messages wait).
#include <SDL.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/os/os.h"
#include "platform/window/window.h"
#include "platform/window/window_state.h"
#include "platform/window/window_testing.h"

namespace platform {

namespace {

struct Timer {
    Window* window;
    uintptr_t id;
    uint32_t interval;
    uint32_t due;
    TimerCallback callback;
};

std::mutex queueMutex;
std::deque<Message> queue;   // guarded by queueMutex
bool quitRequested = false;  // guarded by queueMutex
int quitCode = 0;

std::vector<Timer> timers;
uint32_t (*windowClock)() = nullptr;  // the tests' own, or none

// Drains SDL's queue into ours.
void TranslatePendingEvents() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            window_detail::NotifySdlEventObservers(event);
            window_detail::TranslateSdlEvent(event);
        }
        window_detail::ReadPointerAfterItsEvents();
        window_detail::AskUnansweredShowsAgain();
        window_detail::SettleWindowSizes();
        window_detail::TellLastingFocusLosses();
        window_detail::FollowFocusGivenUnheard();
    }
    // the terminal closed (SIGHUP) or Control+\ (SIGQUIT): the windows close as at the
    // session's end
    if (window_detail::TakeSessionEndSignal()) window_detail::AskEveryWindowToClose();
}

// Asking the window system takes system calls, so while posted messages wait (a busy network
// posts one per socket event) it is asked at most once a millisecond; with the queue empty,
// on every call.
bool WindowSystemDue() {
    static int64_t lastAsked = 0;
    {
        std::lock_guard guard(queueMutex);
        if (!queue.empty()) {
            int64_t now = GetPerformanceCounter();
            if (now - lastAsked < GetPerformanceFrequency() / 1000) return false;
        }
    }
    lastAsked = GetPerformanceCounter();
    return true;
}

bool TakePosted(Message* out, bool remove) {
    std::lock_guard guard(queueMutex);
    if (!queue.empty()) {
        *out = queue.front();
        if (remove) queue.pop_front();
        return true;
    }
    if (quitRequested) {
        *out = {nullptr, WM_QUIT, static_cast<uintptr_t>(quitCode), 0};
        if (remove) quitRequested = false;
        return true;
    }
    return false;
}

void DropFront() {
    std::lock_guard guard(queueMutex);
    queue.pop_front();
}

bool TakePaint(Message* out) {
    for (Window* window : window_detail::AllWindows()) {
        if (window->alive && window->paintPending && window->visible && !window->minimised) {
            *out = {window, WM_PAINT, 0, 0};
            return true;  // stays until the window's paint takes the area
        }
    }
    return false;
}

// Elapsed time compared through a signed difference, so the clock's wrap does no harm.
bool IsDue(const Timer& timer, uint32_t now) {
    return static_cast<int32_t>(now - timer.due) >= 0;
}

bool TakeTimer(Message* out, bool remove) {
    uint32_t now = window_detail::ClockNow();
    for (Timer& timer : timers) {
        if (!IsDue(timer, now)) continue;
        *out = {timer.window, WM_TIMER, timer.id, reinterpret_cast<intptr_t>(timer.callback)};
        if (remove) timer.due = now + timer.interval;
        return true;
    }
    return false;
}

}  // namespace

namespace window_detail {

void QueueMessage(const Message& message) {
    std::lock_guard guard(queueMutex);
    queue.push_back(message);
}

void DiscardMessagesOf(Window* window) {
    std::erase_if(timers, [window](const Timer& timer) { return timer.window == window; });
    std::lock_guard guard(queueMutex);
    std::erase_if(queue, [window](const Message& message) {
        if (message.window != window) return false;
        if (message.message == WM_DROPFILES) ReleaseFileDrop(reinterpret_cast<FileDrop*>(message.wParam));
        return true;
    });
}

uint32_t ClockNow() {
    return windowClock ? windowClock() : GetTickMilliseconds();
}

uint32_t MomentNow() {
    return std::max<uint32_t>(ClockNow(), 1);
}

}  // namespace window_detail

bool PostWindowMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (window != nullptr && !window->alive) return false;
    window_detail::QueueMessage({window, message, wParam, lParam});
    return true;
}

intptr_t SendWindowMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (window == nullptr || !window->alive || window->procedure == nullptr) return 0;
    return window->procedure(window, message, wParam, lParam);
}

void PostQuitRequest(int exitCode) {
    std::lock_guard guard(queueMutex);
    quitRequested = true;
    quitCode = exitCode;
}

bool WithdrawQuitRequest() {
    std::lock_guard guard(queueMutex);
    bool waiting = quitRequested;
    quitRequested = false;
    return waiting;
}

bool TakeWindowMessage(Message* out, bool remove) {
    if (WindowSystemDue()) TranslatePendingEvents();
    while (TakePosted(out, remove)) {
        if (out->message == window_detail::kPointerMoved) {
            if (!remove) DropFront();
            Message move = *out;
            if (move.window->alive && window_detail::TakePointerMove(&move)) {
                std::lock_guard guard(queueMutex);
                queue.push_front(move);
            }
            continue;
        }
        // messages of a window destroyed meanwhile are dropped, as they would never arrive
        if (out->window == nullptr || out->window->alive) {
            if (remove) {
                window_detail::TellCursorOfPress(*out);
                window_detail::ApplyMessageToKeyState(*out);
            }
            return true;
        }
        if (!remove) DropFront();
    }
    return TakePaint(out) || TakeTimer(out, remove);
}

void TranslateKeyMessage(const Message& message) {
    bool keyDown = message.message == WM_KEYDOWN;
    bool systemKeyDown = message.message == WM_SYSKEYDOWN;
    if (!keyDown && !systemKeyDown) return;
    int key = static_cast<int>(message.wParam);
    int character = -1;
    switch (key) {
        case kVirtualKeyReturn:
            character = '\r';
            break;
        case kVirtualKeyBackspace:
            character = '\b';
            break;
        case kVirtualKeyTab:
            character = '\t';
            break;
        case kVirtualKeyEscape:
            character = 0x1B;
            break;
        default:
            // Control with a letter types the control codes 1 to 26
            if (key >= 'A' && key <= 'Z' && window_detail::KeyStateDown(kVirtualKeyControl) &&
                !window_detail::KeyStateDown(kVirtualKeyAlt)) {
                character = key - 'A' + 1;
            }
    }
    if (character < 0) return;
    // Alt with a key types a system character (Alt+Enter is 13)
    Message typed{message.window, systemKeyDown ? WM_SYSCHAR : WM_CHAR, static_cast<uintptr_t>(character),
                  message.lParam};
    std::lock_guard guard(queueMutex);
    queue.push_front(typed);
}

intptr_t DispatchWindowMessage(const Message& message) {
    if (message.message == WM_TIMER && message.lParam != 0) {
        auto callback = reinterpret_cast<TimerCallback>(message.lParam);
        callback(message.window, WM_TIMER, message.wParam, window_detail::ClockNow());
        return 0;
    }
    return SendWindowMessage(message.window, message.message, message.wParam, message.lParam);
}

namespace {

constexpr int kVirtualKeyF10 = 0x79;
// Alt went down with no other key since: its release gives the menu the keyboard.
bool altAlone = false;

// The system's menu keys, as the window system turns them into SC_KEYMENU: F10 or Alt alone
// when released, Alt with a letter or digit at once (the letter picks the bar's item).
intptr_t AnswerSystemKey(Window* window, uint32_t message, uintptr_t virtualKey) {
    const bool down = message == WM_SYSKEYDOWN;
    const bool alt = virtualKey == static_cast<uintptr_t>(kVirtualKeyAlt);
    if (down) {
        altAlone = alt;
        const bool digit = virtualKey >= '0' && virtualKey <= '9';
        const bool letter = virtualKey >= 'A' && virtualKey <= 'Z';
        if ((digit || letter) && IsVirtualKeyDown(kVirtualKeyAlt)) {
            const intptr_t character = letter ? static_cast<intptr_t>(virtualKey - 'A' + 'a') : virtualKey;
            SendWindowMessage(window, WM_SYSCOMMAND, SC_KEYMENU, character);
        }
        return 0;
    }
    if (virtualKey == static_cast<uintptr_t>(kVirtualKeyF10) || (alt && altAlone))
        SendWindowMessage(window, WM_SYSCOMMAND, SC_KEYMENU, 0);
    altAlone = false;
    return 0;
}

}  // namespace

intptr_t DefaultWindowProcedure(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_PAINT:
            BeginPaint(window);
            EndPaint(window);
            return 0;
        case WM_SETCURSOR:
            if (LowWord(lParam) == kHitClient) {
                SetCursorShape(CursorShape::Arrow);
                return 1;
            }
            return 0;
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            return AnswerSystemKey(window, message, wParam);
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE) PostWindowMessage(window, WM_CLOSE, 0, 0);
            if ((wParam & 0xFFF0) == SC_KEYMENU)
                window_detail::EnterMenuFromKeyboard(window, static_cast<int>(lParam));
            return 0;
        case WM_NCHITTEST: {
            int hit = window_detail::HitTestMenuStrip(window, LowWord(lParam), HighWord(lParam));
            return hit != 0 ? hit : kHitClient;
        }
        default:
            return 0;
    }
}

bool SetWindowTimer(Window* window, uintptr_t timerId, uint32_t milliseconds, TimerCallback callback) {
    if (window != nullptr && !window->alive) return false;
    uint32_t interval = std::max<uint32_t>(milliseconds, 1);
    uint32_t due = window_detail::ClockNow() + interval;
    for (Timer& timer : timers) {
        if (timer.window == window && timer.id == timerId) {
            timer = {window, timerId, interval, due, callback};
            return true;
        }
    }
    timers.push_back({window, timerId, interval, due, callback});
    return true;
}

bool KillWindowTimer(Window* window, uintptr_t timerId) {
    return std::erase_if(
               timers, [&](const Timer& timer) { return timer.window == window && timer.id == timerId; }) > 0;
}

namespace test_surface {

void SetWindowClock(uint32_t (*clock)()) {
    windowClock = clock;
}

}  // namespace test_surface

}  // namespace platform
