#include "engine/window/message_pump.h"

#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/input/input.h"
#include "engine/input/text_input.h"
#include "engine/movie/movie.h"
#include "engine/network/network.h"
#include "engine/sound/sound.h"
#include "engine/window/graphics_restarts.h"
#include "engine/window/window_extras.h"
#include "engine/window/window_mode.h"
#include "platform/os/os.h"

namespace {

constexpr int kMessagesPerPass = 5;
constexpr int kInactiveRedrawMilliseconds = 64;

bool IsMainThread() {
    return platform::GetCurrentThreadNumber() == WindowSystem.mainThreadId;
}

bool WaitsWhileInactive() {
    return !WindowSystem.active && !WindowSystem.backgroundRun;
}

bool SoundNeedsThePump() {
    return WindowSystem.logicalProcessorCount <= 1;
}

void ClipCursorToClientArea() {
    if (!WindowSystem.clipCursor || !WindowSystem.active || WindowSystem.minimised ||
        !WindowSystem.windowed || WindowSystem.cursorClipped)
        return;
    int x = 0, y = 0;
    platform::GetCursorScreenPosition(&x, &y);
    const platform::WindowRect& area = WindowSystem.clientScreenRect;
    if (x > area.left && y > area.top && x <= area.right && y <= area.bottom) {
        platform::ClipCursor(&area);
        WindowSystem.cursorClipped = 1;
    }
}

// A pending window-mode toggle (Alt+Enter or maximise while toggling is allowed).
void RunPendingModeToggle() {
    if (!WindowSystem.pendingModeToggle || !WindowSystem.allowWindowModeToggle || !IsMainThread()) return;
    WindowSystem.pendingModeToggle = 0;
    ChangeWindowMode(WindowSystem.windowed ? 0 : 1);
    if (WindowSystem.modeChangeCallback != nullptr)
        WindowSystem.modeChangeCallback(WindowSystem.modeChangeUserValue);
}

// Presents the screen again while inactive, at most every 64 ms; the difference is masked
// so that it keeps working when the 31-bit millisecond clock wraps.
void RedrawWhileInactive() {
    if (!WindowSystem.redrawPending) return;
    int now = GetMillisecondCount();
    if (((now - WindowSystem.lastRedrawTime) & 0x7FFFFFFF) <= kInactiveRedrawMilliseconds) return;
    if (!HasInactivePicture()) RedrawWindowFromScreen();
    WindowSystem.lastRedrawTime = now;
    WindowSystem.redrawPending = 0;
}

void ServiceWhileInactive() {
    PumpNetworkMessages(1);
    if (SoundNeedsThePump()) {
        RefreshAllStreamSounds();
        RefreshAllSoftSoundPlayers();
    }
    RefreshAllMovieOverlays();
    platform::SleepMilliseconds(24);
}

// Takes messages of this pass; false when the loop must end at once (quit).
bool TakeMessages(int* count, int* done) {
    platform::Message message;
    for (;;) {
        if (WindowSystem.quit) return false;  // nothing more is taken once quit was asked
        if (!platform::TakeWindowMessage(&message, true)) return true;
        if (WindowSystem.windowed && message.message == platform::WM_ACTIVATEAPP)
            WindowSystem.active = (message.wParam & 0xFFFF) != 0 ? 1 : 0;
        if (message.message == platform::WM_QUIT) WindowSystem.quit = 1;
        if (!platform::TranslateAccelerator(WindowSystem.mainWindow, WindowSystem.acceleratorTable,
                                            message)) {
            platform::TranslateKeyMessage(message);
            platform::DispatchWindowMessage(message);
        }
        if (++*count == kMessagesPerPass) {
            *count = 0;
            *done = 1;
            return true;
        }
        *done = 0;
    }
}

void RunMessageLoop() {
    int count = 0, done = 0;
    for (;;) {
        bool mayReturn = WindowSystem.closePosted || WindowSystem.activationCount > 0 ||
                         WindowSystem.backgroundRun || (WindowSystem.active && !WindowSystem.minimised);
        if (mayReturn && (done || WindowSystem.quit)) break;
        done = 1;
        if (WaitsWhileInactive()) {
            platform::SleepMilliseconds(1);
            RedrawWhileInactive();
        }
        if (!TakeMessages(&count, &done)) break;
        if (WaitsWhileInactive()) ServiceWhileInactive();
        if (WindowSystem.quit || !IsMainThread()) break;
    }
    if (IsMainThread() && !WindowSystem.menuAutoDisplayOff) AutoShowMenu();
}

void RunQueuedActivations() {
    // One at a time, in order: a pump nested in an activation's handling (its device rebuild
    // pumps) leaves the rest to the loop that runs it. A deactivation handled inside would be
    // undone as the rebuild went on: the display taken for a minimised window.
    if (WindowSystem.handlingActivation) return;
    while (WindowSystem.activationCount > 0) {
        int word = WindowSystem.activationQueue[WindowSystem.activationHead];
        WindowSystem.activationHead = (WindowSystem.activationHead + 1) % kActivationQueueCapacity;
        WindowSystem.activationCount -= 1;
        HandleActivation(word);
    }
}

void RunFrameServices() {
    if (SoundNeedsThePump()) {
        RefreshAllStreamSounds();
        RefreshAllSoftSoundPlayers();
    }
    UpdateMusicPlayState();
    RefreshKeyState();
    UpdateJoypadEffects();
    PumpNetworkMessages(1);
    WindowSystem.editingGuard = 1;
    StepKeyInputEditing();
    WindowSystem.editingGuard = 0;
}

int QuitResult() {
    return WindowSystem.quit ? -1 : 0;
}

void Activate(int minimised) {
    if (WindowSystem.useInputMethod && TextInput.imeEnabled && TextInput.imeOpen) TextInput.reopenStep = 1;
    if (WindowSystem.windowed && Device.device != nullptr) {
        EndDeviceScene();
        if (TestDeviceCooperativeLevel() != 0) RecoverLostDevice();
    } else if (!WindowSystem.windowed && WindowSystem.started) {
        if (!minimised) RecoverLostDevice();
        ResumeAllMovies();
        ReacquireInputDevices();
    } else {
        if (!WindowSystem.backgroundRun) ResumeAllMovies();
        ReacquireInputDevices();
    }
}

// -1 when the window is closed because nothing can restore its graphs.
int Deactivate() {
    if (!WindowSystem.windowed) {
        ReleaseGraphicsForDeactivation();
        if (WindowSystem.osCode >= 264 || !Screen.hardwareRendering) {
            platform::ChangeDisplayMode(nullptr);
            // A deactivation taken from the queue after the window was given back (its
            // activation waits behind it) minimises nothing: the window would stay so.
            if (HasMainWindow() && !platform::IsWindowActive(WindowSystem.mainWindow))
                platform::ShowWindow(WindowSystem.mainWindow, platform::ShowCommand::Minimise);
        }
    }
    if (!WindowSystem.windowed && GetDirectDrawObject() != nullptr) {
        if (WindowSystem.compositionOff) SetDesktopComposition(1);
        if (HasGraphRestoreHandler()) {
            HaltAllMovies();
        } else if (HasMainWindow() && !WindowSystem.foreignWindowMode) {
            WriteLogText("復元関数が登録されていないため終了します\n");
            if (!WindowSystem.closePosted) {
                WindowSystem.closePosted = 1;
                platform::PostWindowMessage(WindowSystem.mainWindow, platform::WM_CLOSE, 0, 0);
            }
            return -1;
        }
    } else {
        if (!WindowSystem.backgroundRun) HaltAllMovies();
        ReacquireInputDevices();
    }
    if (WindowSystem.clipCursor) {
        platform::ClipCursor(nullptr);
        WindowSystem.cursorClipped = 0;
    }
    DrawInactivePicture();
    return 0;
}

int ApplyActivation(int active, int minimised) {
    if (active) {
        // The word says whether the window is minimised; a restoring WM_SIZE may come only
        // later, and what the activation does (a device rebuild restarts input, which pumps
        // until the window is active and not minimised) must not wait for it.
        WindowSystem.minimised = minimised;
        Activate(minimised);
    } else if (Deactivate() != 0) {
        return -1;
    }
    ReapplyPadEffects();
    if (WindowSystem.activationCallback != nullptr)
        WindowSystem.activationCallback(active, WindowSystem.activationUserValue);
    WindowSystem.active = active;
    return 0;
}

}  // namespace

int IsInsidePump() {
    return WindowSystem.pumpDepth > 0 ? 1 : 0;
}

int PumpWindowMessages() {
    if (WindowSystem.editingGuard) return 0;
    // a depth count, so that a nested pump (the key refresh runs one) leaves the outer
    // pump's state alone when it ends
    WindowSystem.pumpDepth += 1;
    ClipCursorToClientArea();

    bool ownWindow = !WindowSystem.windowless;
    if (ownWindow && !HasMainWindow()) {
        WindowSystem.pumpDepth -= 1;
        return QuitResult();
    }
    if (ownWindow && !WindowSystem.foreignWindowMode) {
        RunPendingModeToggle();
        RunMessageLoop();
    }
    if (ownWindow) RunQueuedActivations();
    RunFrameServices();

    WindowSystem.pumpDepth -= 1;
    return QuitResult();
}

int HandleActivation(int activationWord) {
    int active = (activationWord & 0xFFFF) != 0 ? 1 : 0;
    int minimised = ((activationWord >> 16) & 0xFFFF) != 0 ? 1 : 0;
    if (WindowSystem.windowCreation) {
        WindowSystem.active = active;
        return 0;
    }
    WindowSystem.handlingActivation = 1;
    const int result = ApplyActivation(active, minimised);
    WindowSystem.handlingActivation = 0;
    return result;
}

void WaitWhileInactive() {
    if (WindowSystem.painting || (WindowSystem.active && !WindowSystem.minimised) ||
        WindowSystem.foreignWindowMode || WindowSystem.windowless ||
        (WindowSystem.windowed && WindowSystem.backgroundRun))
        return;
    // Without a window (before start-up or after the end) nothing could ever activate it.
    if (!HasMainWindow()) return;
    while (PumpWindowMessages() == 0 && !(WindowSystem.active && !WindowSystem.minimised)) {
    }
}
