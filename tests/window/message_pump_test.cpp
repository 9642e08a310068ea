// The message pump: five messages a pass, quit mid-pass, the wait while inactive, nested
// pumps and the inactive redraw.
#include "engine/window/message_pump.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/time.h"
#include "engine/core/window_state.h"
#include "engine/window/engine.h"
#include "engine/window/window_mode.h"
#include "platform/window/window_testing.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t kProbe = platform::WM_USER + 1;
constexpr uint32_t kNest = platform::WM_USER + 2;

std::vector<uintptr_t> seen;
int activationsQueuedAfterNesting = -1;

// Records the probe messages; a nest message runs a pump inside the pump.
int Hook(platform::Window*, uint32_t message, uintptr_t wParam, intptr_t, intptr_t* result) {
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
