// The message pump: five messages a pass, quit mid-pass, the wait while inactive, nested
// pumps and the inactive redraw.
#include "engine/window/message_pump.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/time.h"
#include "engine/core/window_state.h"
#include "engine/window/engine.h"
#include "engine/window/window_mode.h"
#include "platform/window/window_testing.h"
#include "tests/support/test_support.h"
#include "tests/window/child_process.h"

namespace {

constexpr uint32_t kProbe = platform::WM_USER + 1;
constexpr uint32_t kNest = platform::WM_USER + 2;

std::vector<uintptr_t> seen;
std::vector<std::pair<uint32_t, uintptr_t>> keyboard;  // commands, pressed keys and characters
int activationsQueuedAfterNesting = -1;

// Records the probe messages and the keyboard's; a nest message runs a pump inside the pump.
int Hook(platform::Window*, uint32_t message, uintptr_t wParam, intptr_t, intptr_t* result) {
    if (message == platform::WM_COMMAND || message == platform::WM_KEYDOWN || message == platform::WM_CHAR)
        keyboard.push_back({message, wParam});
    if (message == kProbe) {
        seen.push_back(wParam);
        *result = 0;
        return 1;
    }
    if (message == kNest) {
        PumpWindowMessages();
        activationsQueuedAfterNesting = IsInsidePump();
        *result = 0;
        return 1;
    }
    return 0;
}

class MessagePumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        seen.clear();
        ChangeWindowMode(1);
        ASSERT_EQ(StartEngine(), 0);
        WindowSystem.messageHook = Hook;
        // let the window system's own start-up messages pass
        for (int i = 0; i < 10; ++i) PumpWindowMessages();
        seen.clear();
    }
    void TearDown() override {
        WindowSystem.messageHook = nullptr;
        EndEngine();
    }
    void Post(uint32_t message, uintptr_t wParam) {
        platform::PostWindowMessage(WindowSystem.mainWindow, message, wParam, 0);
    }
    test_support::ScopedTempDirectory directory;
};

TEST_F(MessagePumpTest, SixMessagesTakeTwoFrames) {
    for (uintptr_t i = 0; i < 6; ++i) Post(kProbe, i);
    EXPECT_EQ(PollEngineMessages(), 0);
    EXPECT_EQ(seen, (std::vector<uintptr_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(PollEngineMessages(), 0);
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen.back(), 5u);
}

TEST_F(MessagePumpTest, AQuitEndsThePassAndLeavesLaterMessages) {
    Post(kProbe, 1);
    Post(platform::WM_CLOSE, 0);  // destroys the window, which asks to quit
    Post(kProbe, 2);
    EXPECT_EQ(PollEngineMessages(), -1);
    EXPECT_EQ(seen, (std::vector<uintptr_t>{1}));
    EXPECT_EQ(GetQuitRequested(), 1);
}

int timerCalls = 0;
void (*comeBack)(platform::Window* window) = nullptr;

// The third timer tick, in the third pass of the waiting loop, gives the window back.
void ComeBackOnTheThirdTick(platform::Window* window, uint32_t, uintptr_t, uint32_t) {
    if (++timerCalls == 3) comeBack(window);
}

TEST_F(MessagePumpTest, AnInactiveWindowBlocksThePollAndTheDrawingWaitUntilItIsBack) {
    using namespace platform::test_surface;
    struct Case {
        const char* what;
        void (*leave)(platform::Window*);
        void (*back)(platform::Window*);
        bool drawingWait;  // WaitWhileInactive, as a drawing call makes it, instead of the poll
    } cases[] = {
        {"focus lost", [](platform::Window* w) { InjectActivation(w, false); },
         [](platform::Window* w) { InjectActivation(w, true); }, false},
        {"minimised", [](platform::Window* w) { InjectMinimised(w, true); },
         [](platform::Window* w) { InjectMinimised(w, false); }, false},
        {"focus lost, drawing", [](platform::Window* w) { InjectActivation(w, false); },
         [](platform::Window* w) { InjectActivation(w, true); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.leave(WindowSystem.mainWindow);
        EXPECT_EQ(PollEngineMessages(), 0);  // takes the deactivation through the queue
        ASSERT_TRUE(WindowSystem.active == 0 || WindowSystem.minimised == 1);
        timerCalls = 0;
        comeBack = c.back;
        platform::SetWindowTimer(WindowSystem.mainWindow, 7, 1, ComeBackOnTheThirdTick);
        if (c.drawingWait)
            WaitWhileInactive();
        else
            EXPECT_EQ(PollEngineMessages(), 0);
        platform::KillWindowTimer(WindowSystem.mainWindow, 7);
        EXPECT_GE(timerCalls, 3);
        EXPECT_EQ(WindowSystem.active, 1);
        EXPECT_EQ(WindowSystem.minimised, 0);
        PollEngineMessages();  // what the return left queued
    }
}

TEST_F(MessagePumpTest, ANestedPumpLeavesTheOuterPumpRunning) {
    activationsQueuedAfterNesting = -1;
    Post(kNest, 0);
    // arrives after the nested pump ended: the outer pump must still queue it
    Post(platform::WM_ACTIVATE, platform::kActivationActive);
    EXPECT_EQ(PollEngineMessages(), 0);
    EXPECT_EQ(activationsQueuedAfterNesting, 1);
    EXPECT_EQ(WindowSystem.pumpDepth, 0);
    EXPECT_EQ(WindowSystem.activationCount, 0);  // handled in the queue step
}

uint32_t clockCalls = 0;
uint32_t CountingClock() {
    return ++clockCalls;
}
int ticksWhileRebuilding = 0;

// The restoring WM_SIZE, posted late, at the pump's hundredth empty look.
void PostTheRestoreLate(platform::Window* window, uint32_t, uintptr_t, uint32_t) {
    if (++ticksWhileRebuilding == 100)
        platform::PostWindowMessage(window, platform::WM_SIZE, platform::kSizeRestored, 0);
}

// In full screen the deactivation released the device and minimised the window. An activation
// that says the window is still minimised records that and rebuilds nothing. The activation
// (active, not minimised) that comes back before the restoring WM_SIZE rebuilds the device,
// and the rebuild's input restart pumps: it must not wait for that WM_SIZE.
TEST_F(MessagePumpTest, TheRebuildAfterAFullScreenActivationDoesNotWaitForTheRestoringSize) {
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    ASSERT_EQ(ChangeWindowMode(0), 0);
    ASSERT_EQ(WindowSystem.windowed, 0);
    for (int i = 0; i < 10; ++i) PumpWindowMessages();
    platform::Window* window = WindowSystem.mainWindow;
    platform::test_surface::InjectActivation(window, false);
    EXPECT_EQ(PollEngineMessages(), 0);
    ASSERT_EQ(WindowSystem.active, 0);
    ASSERT_EQ(WindowSystem.minimised, 1);

    const std::string log = directory.path() + "/Log.txt";
    size_t logSize = test_support::ReadFileBytes(log).size();
    Post(platform::WM_ACTIVATE, platform::kActivationActive | (1u << 16));
    EXPECT_EQ(PollEngineMessages(), 0);
    EXPECT_EQ(WindowSystem.active, 1);
    EXPECT_EQ(WindowSystem.minimised, 1);
    EXPECT_EQ(test_support::ReadFileBytes(log).find("Rebuilding the graphics device", logSize),
              std::string::npos)
        << "an activation of a minimised window rebuilt the device";

    logSize = test_support::ReadFileBytes(log).size();
    clockCalls = 0;
    ticksWhileRebuilding = 0;
    platform::test_surface::SetWindowClock(CountingClock);
    platform::SetWindowTimer(window, 9, 1, PostTheRestoreLate);
    Post(platform::WM_ACTIVATE, platform::kActivationActive);
    EXPECT_EQ(PollEngineMessages(), 0);
    platform::KillWindowTimer(window, 9);
    platform::test_surface::SetWindowClock(nullptr);

    EXPECT_LT(ticksWhileRebuilding, 100) << "the rebuild waited for the restoring WM_SIZE";
    EXPECT_NE(test_support::ReadFileBytes(log).find("The graphics device is rebuilt", logSize),
              std::string::npos);
    EXPECT_EQ(WindowSystem.active, 1);
    EXPECT_EQ(WindowSystem.minimised, 0);
    Post(platform::WM_SIZE, platform::kSizeRestored);  // the restore, late
    EXPECT_EQ(PollEngineMessages(), 0);
    EXPECT_EQ(WindowSystem.minimised, 0);
    platform::test_surface::SetDisplayModes(nullptr, 0);
}

std::vector<int> toldActive;
int RecordActivation(int active, void*) {
    toldActive.push_back(active);
    return 0;
}

// The window minimised again (its deactivation posted, as the window system tells it) while an
// activation's device rebuild pumps.
void PostADeactivationWhileRebuilding(platform::Window* window, uint32_t, uintptr_t, uint32_t) {
    static bool posted = false;
    if (!WindowSystem.handlingActivation) {
        posted = false;
        return;
    }
    if (posted) return;
    posted = true;
    platform::PostWindowMessage(window, platform::WM_ACTIVATE, platform::kActivationInactive | (1u << 16), 0);
    platform::PostWindowMessage(window, platform::WM_ACTIVATEAPP, 0, 0);
}

// A deactivation that comes while an activation is handled waits for it to end and then has
// its effect: the engine ends inactive, told so last, its window minimised. Handled inside
// the rebuild, it was undone by the rebuild going on: the engine counted as active, holding
// the display, for a minimised window.
TEST_F(MessagePumpTest, ADeactivationDuringAnActivationsRebuildIsHandledAfterIt) {
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    ASSERT_EQ(ChangeWindowMode(0), 0);
    for (int i = 0; i < 10; ++i) PumpWindowMessages();
    platform::Window* window = WindowSystem.mainWindow;
    platform::test_surface::InjectActivation(window, false);
    EXPECT_EQ(PollEngineMessages(), 0);
    ASSERT_EQ(WindowSystem.active, 0);

    toldActive.clear();
    WindowSystem.activationCallback = RecordActivation;
    clockCalls = 0;
    platform::test_surface::SetWindowClock(CountingClock);
    platform::SetWindowTimer(window, 9, 1, PostADeactivationWhileRebuilding);
    Post(platform::WM_ACTIVATE, platform::kActivationActive);
    for (int frame = 0; frame < 10 && (toldActive.empty() || toldActive.back() != 0); ++frame)
        PumpWindowMessages();
    platform::KillWindowTimer(window, 9);
    platform::test_surface::SetWindowClock(nullptr);
    WindowSystem.activationCallback = nullptr;

    ASSERT_FALSE(toldActive.empty());
    EXPECT_EQ(toldActive.front(), 1) << "the activation was not told first";
    EXPECT_EQ(toldActive.back(), 0) << "the deactivation was not told last";
    EXPECT_EQ(WindowSystem.active, 0);
    EXPECT_EQ(WindowSystem.activationCount, 0);
    EXPECT_TRUE(platform::IsWindowMinimised(window));
    platform::test_surface::InjectMinimised(window, false);  // back, for the end
    EXPECT_EQ(PollEngineMessages(), 0);
    EXPECT_EQ(WindowSystem.active, 1);
    platform::test_surface::SetDisplayModes(nullptr, 0);
}

// Minimised and given back before the pump took either: the deactivation, taken from the
// queue after the window is back, does not minimise it again.
TEST_F(MessagePumpTest, AFullScreenWindowGivenBackBeforeItsDeactivationWasTakenStaysShown) {
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    ASSERT_EQ(ChangeWindowMode(0), 0);
    for (int i = 0; i < 10; ++i) PumpWindowMessages();
    platform::Window* window = WindowSystem.mainWindow;
    platform::test_surface::InjectMinimised(window, true);
    platform::test_surface::InjectMinimised(window, false);
    // the deactivation's messages and the activation's may take more than one frame
    for (int frame = 0; frame < 10; ++frame) {
        EXPECT_EQ(PollEngineMessages(), 0);
        if (WindowSystem.active) break;
    }
    EXPECT_FALSE(platform::IsWindowMinimised(window));
    EXPECT_EQ(WindowSystem.active, 1);
    EXPECT_EQ(WindowSystem.minimised, 0);
    platform::test_surface::SetDisplayModes(nullptr, 0);
}

TEST_F(MessagePumpTest, InactiveRedrawKeepsWorkingAcrossTheClockWrap) {
    WindowSystem.backgroundRun = 0;
    WindowSystem.active = 0;
    WindowSystem.redrawPending = 1;
    int now = GetMillisecondCount();
    // the last redraw lies 100 ms back, on the other side of the 31-bit wrap
    WindowSystem.lastRedrawTime = (now - 100) & 0x7FFFFFFF;
    Post(platform::WM_ACTIVATE, platform::kActivationActive);
    PollEngineMessages();
    EXPECT_EQ(WindowSystem.redrawPending, 0);
    EXPECT_LT((WindowSystem.lastRedrawTime - now) & 0x7FFFFFFF, 1000);
}

// A combination of the accelerator table, set before start-up, reaches the window as its
// command (with the accelerator flag) instead of its key or character messages.
TEST_F(MessagePumpTest, AnAcceleratorBecomesItsCommandInsteadOfItsKeyMessages) {
    using namespace platform;
    const AcceleratorEntry entries[] = {{kAcceleratorVirtualKey | kAcceleratorControl, 'O', 0x321},
                                        {0, 'q', 0x322}};
    EndEngine();
    WindowSystem.acceleratorTable = CreateAcceleratorTable(entries, 2);
    ASSERT_EQ(StartEngine(), 0);
    WindowSystem.messageHook = Hook;
    Window* window = WindowSystem.mainWindow;
    test_surface::InjectKey(window, kVirtualKeyControl, true);
    test_surface::InjectKey(window, 'O', true);
    test_surface::InjectKey(window, 'O', false);
    test_surface::InjectKey(window, kVirtualKeyControl, false);
    test_surface::InjectText(window, "q");
    test_surface::InjectKey(window, 'P', true);  // in no entry: a key as ever
    test_surface::InjectKey(window, 'P', false);
    keyboard.clear();
    for (int pass = 0; pass < 4; ++pass) EXPECT_EQ(PollEngineMessages(), 0);
    const std::vector<std::pair<uint32_t, uintptr_t>> expected = {
        {WM_KEYDOWN, kVirtualKeyControl}, {WM_COMMAND, 0x10321}, {WM_COMMAND, 0x10322}, {WM_KEYDOWN, 'P'}};
    EXPECT_EQ(keyboard, expected);
    DestroyAcceleratorTable(WindowSystem.acceleratorTable);
    WindowSystem.acceleratorTable = nullptr;
}

TEST(AcceleratorOnXServer, TypedOnTheKeyboardItGivesItsCommandUnlessItsMenuItemIsGrey) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::Result child = child_process::Run("--accelerator", server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

}  // namespace

namespace {

// A drawing or input call made before start-up waits for an activation that could never
// come; with no window there is nothing to wait for.
TEST(MessagePumpWithoutWindow, TheInactiveWaitReturnsAtOnce) {
    test_support::ScopedTempDirectory directory;
    ChangeWindowMode(1);
    ASSERT_FALSE(WindowSystem.active);
    WaitWhileInactive();
    EXPECT_FALSE(WindowSystem.active);
}

}  // namespace
