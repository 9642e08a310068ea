// Draw targets, screen pixels and the flip's pacing, driven through an injected clock.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gpu/gpu_testing.h"
#include "tests/draw/device_fixture.h"
#include "tests/draw/draw_fixture.h"

namespace {

namespace gpu_testing = platform::testing;

// A clock that only moves when the code sleeps or waits, and blanks at chosen times.
struct FakeClock {
    // Times are in microseconds. The state is static because the clock is handed over as plain
    // functions with no object to carry it.
    static inline int64_t now = 1000000;
    static inline int64_t lastBlank = 1000000;
    static inline int64_t waitStartedAt = 0;
    static inline int waits = 0;
    static inline std::vector<int64_t> intervals;  // from one blank to the next; empty: 16667
    static inline size_t next = 0;
    static int64_t Now() { return now; }
    // A time already past leaves the clock alone, so it cannot run backwards.
    static void SleepUntil(int64_t time) {
        if (time > now) now = time;
    }
    // Moves to the first blank strictly after now: from 1000000 with the default interval that is
    // 1016667, even though 1000000 is itself a blank. A late call steps over several blanks and
    // uses up an interval for each.
    static int64_t WaitForBlank() {
        ++waits;
        waitStartedAt = now;
        while (lastBlank <= now) lastBlank += next < intervals.size() ? intervals[next++] : 16667;
        now = lastBlank;
        return now;
    }
    // Also empties the interval list, so a test has to fill in its own intervals after this call.
    // The clock struct is static because its address is handed over and has to outlive this
    // function.
    static void Install() {
        waits = 0;
        next = 0;
        now = lastBlank = 1000000;
        intervals.clear();
        static const gpu_testing::VerticalBlankClock clock{Now, SleepUntil, WaitForBlank};
        gpu_testing::SetVerticalBlankClock(&clock);
    }
};

class SoftwareFlipTest : public SoftwareDrawTest {
  protected:
    // The fake clock goes in before the vertical blank object is created, and TearDown takes it
    // out only after that object is released.
    void SetUp() override {
        SoftwareDrawTest::SetUp();
        FakeClock::Install();
        Device.verticalBlank = platform::CreateGpuVerticalBlank();
        ASSERT_NE(Device.verticalBlank, nullptr);
    }
    void TearDown() override {
        platform::ReleaseGpuVerticalBlank(Device.verticalBlank);
        Device.verticalBlank = nullptr;
        gpu_testing::SetVerticalBlankClock(nullptr);
        SoftwareDrawTest::TearDown();
    }
};

TEST_F(SoftwareFlipTest, TheFlipWaitsForTheBlankUnlessSwitchedOff) {
    SetVSyncWait(0);
    EXPECT_EQ(IsVSyncWait(), 0);
    EXPECT_EQ(PresentFrame(), 0);
    EXPECT_EQ(FakeClock::waits, 0);
    SetVSyncWait(1);
    EXPECT_EQ(PresentFrame(), 0);
    EXPECT_EQ(FakeClock::waits, 1);
}

// Here now is 1000000 and the last blank 999000, so the blocking wait starts at 1003000 and ends
// at the blank at 1016667.
TEST_F(SoftwareFlipTest, AnUnknownPeriodBlocksFrom4000MicrosecondsAfterTheLastBlank) {
    Screen.vblankPeriod = -1;
    Screen.lastVBlankTime = FakeClock::now - 1000;
    const int64_t last = Screen.lastVBlankTime;
    WaitVSyncInterval();
    EXPECT_EQ(FakeClock::waits, 1);
    // The millisecond sleeps reach 4 ms after the last blank before the blocking wait.
    EXPECT_EQ(FakeClock::waitStartedAt, last + 4000);
    EXPECT_EQ(Screen.lastVBlankTime, FakeClock::lastBlank);

    // With a known period the wait blocks from 3 ms before the next blank is due.
    Screen.vblankPeriod = 16667;
    const int64_t known = Screen.lastVBlankTime;
    WaitVSyncInterval();
    // 16667 - 3000 is 13667, and sleeping in whole milliseconds first passes that at 14000.
    EXPECT_EQ(FakeClock::waitStartedAt, known + 14000);
}

TEST_F(SoftwareFlipTest, RefreshMeasurementNeedsTenSteadyIntervals) {
    // Once the list runs out the clock falls back to a steady 16667, so 70 entries have to outlast
    // the measurement for the uneven case below to mean anything.
    FakeClock::intervals.assign(70, 16667);
    MeasureRefreshRate();
    EXPECT_EQ(Screen.vblankPeriod, 16667);

    FakeClock::Install();
    // Neighbouring intervals differ by 2000 throughout, so no steady run forms although they
    // average 16000; the period stays at -1, unknown.
    for (int i = 0; i < 70; ++i) FakeClock::intervals.push_back(i % 2 ? 15000 : 17000);
    MeasureRefreshRate();
    EXPECT_EQ(Screen.vblankPeriod, -1);
}

TEST_F(SoftwareFlipTest, PartialFlipsRefuseEmptyRectangles) {
    const IntRect empty{10, 10, 10, 20};
    EXPECT_EQ(PresentFrameRect(&empty), -1);
    // With a valid earlier flip in place, the second refusal can only come from the rectangle's
    // zero width (10 to 10).
    Screen.lastPresentSource = {0, 0, 640, 480};
    EXPECT_EQ(PresentFrameRect(&empty), -1);
    const IntRect part{0, 0, 100, 100};
    EXPECT_EQ(PresentFrameRect(&part), 0);
    Screen.lastPresentSource = {0, 0, 0, 0};  // no flip yet: nothing to scale against
    EXPECT_EQ(PresentFrameRect(&part), -1);
}

// Each flag is tried alone and put back, so the second failure is not caused by the first and the
// fixture tears down with its usual state.
TEST_F(SoftwareFlipTest, FlipsBeforeStartOrAfterTheWindowClosedFail) {
    WindowSystem.quit = 1;
    EXPECT_EQ(PresentFrame(), -1);
    WindowSystem.quit = 0;
    WindowSystem.started = 0;
    EXPECT_EQ(PresentFrame(), -1);
    WindowSystem.started = 1;
}

TEST_F(SoftwareFlipTest, ScreenLocksCheckTheirTargetAndRefuseASecondLock) {
    ImageBuffer pixels{};
    // The right edge is exclusive: 640 is the last value that fits, and 640 - 600 gives the locked
    // width of 40.
    const IntRect fits{600, 0, 640, 480}, over{600, 0, 641, 480};
    EXPECT_EQ(LockScreenPixels(&over, &pixels, -1, 1), -1);
    ASSERT_EQ(LockScreenPixels(&fits, &pixels, -1, 1), 0);
    EXPECT_EQ(pixels.width, 40);
    // The lock hands out a pointer into the screen's own memory: column 600 of row 0 at 4 bytes a
    // pixel, with no row offset to add.
    EXPECT_EQ(pixels.pixels, screen_.pixels + 600 * 4);
    // Even the same rectangle is refused until the first lock is undone.
    EXPECT_EQ(LockScreenPixels(&fits, &pixels, -1, 1), -1);
    EXPECT_EQ(UnlockScreenPixels(), 0);

    // A graph target's own size bounds the rectangle.
    const int graph = CreateBlankGraph(32, 32);
    // 33 columns would fit the screen easily, so this refusal shows that the graph's size is the
    // limit.
    const IntRect inGraph{0, 0, 32, 32}, pastGraph{0, 0, 33, 32};
    EXPECT_EQ(LockScreenPixels(&pastGraph, &pixels, graph, 1), -1);
    ASSERT_EQ(LockScreenPixels(&inGraph, &pixels, graph, 1), 0);
    UnlockScreenPixels();
}

TEST_F(SoftwareFlipTest, DrawTargetsSetTheDrawSizeAndArea) {
    const int graph = CreateBlankGraph(100, 50);
    // A small area is set first so that the right edge of 100 below proves the switch reset it to
    // the whole graph.
    SetClipArea(10, 10, 20, 20);
    ASSERT_EQ(SetDrawTarget(graph), 0);
    EXPECT_EQ(GetDrawTarget(), graph);
    EXPECT_EQ(Graphics.drawWidth, 100);
    EXPECT_EQ(Graphics.drawArea.right, 100);
    EXPECT_EQ(Device.softwareDrawTarget, &GetGraphRecord(graph)->view);
    // Refused targets leave the current one in place, as the GetDrawTarget check after them shows.
    EXPECT_EQ(SetDrawTarget(0x0800FFFF), -1);
    EXPECT_EQ(SetDrawTarget(-6), -1);
    EXPECT_EQ(GetDrawTarget(), graph);
    ASSERT_EQ(SetDrawTarget(BackScreen), 0);
    EXPECT_EQ(Graphics.drawArea.bottom, 480);
    EXPECT_EQ(Device.softwareDrawTarget, &screen_);
    // The same size again keeps the draw area.
    SetClipArea(1, 2, 3, 4);
    ASSERT_EQ(SetDrawTarget(FrontScreen), 0);
    EXPECT_EQ(Graphics.drawArea.right, 3);
    Screen.initialised = 0;
    EXPECT_EQ(SetDrawTarget(BackScreen), -1);
    Screen.initialised = 1;
}

using DeviceFlipTest = DeviceDrawTest;

TEST_F(DeviceFlipTest, WindowScalesTheFlipDestination) {
    // The rates scale the destination alone, 640 * 2 = 1280 and 480 * 2 = 960, while the source
    // stays 640 wide.
    WindowSystem.extendRateX = WindowSystem.extendRateY = 2.0;
    SetVSyncWait(0);
    ASSERT_EQ(PresentFrame(), 0);
    EXPECT_EQ(Screen.lastPresentDestination.right, 1280);
    EXPECT_EQ(Screen.lastPresentDestination.bottom, 960);
    EXPECT_EQ(Screen.lastPresentSource.right, 640);
    WindowSystem.extendRateX = WindowSystem.extendRateY = 1.0;

    // A 640 x 480 screen shown as 320 x 240 doubled presents the quarter screen.
    SetEmulated320x240(1);
    WindowSystem.windowed = 0;
    ASSERT_EQ(PresentFrame(), 0);
    SetEmulated320x240(0);
    WindowSystem.windowed = 1;
}

TEST_F(DeviceFlipTest, TheFrontScreenTimerPresentsOnlyWhileTheFrontScreenIsTheTarget) {
    SetVSyncWait(0);
    // The cleared rectangle serves as a marker: a right edge of 640 afterwards means a flip took
    // place, and 0 means none did.
    Screen.lastPresentDestination = {};
    ASSERT_EQ(SetDrawTarget(FrontScreen), 0);
    FrontScreenTimerProc();
    EXPECT_EQ(Screen.lastPresentDestination.right, 640);
    Screen.lastPresentDestination = {};
    ASSERT_EQ(SetDrawTarget(BackScreen), 0);
    FrontScreenTimerProc();
    EXPECT_EQ(Screen.lastPresentDestination.right, 0);
}

TEST_F(DeviceFlipTest, ClearingWithANegativeCornerClearsTheWholeTarget) {
    ClearTo(0x00FF00);
    WindowSystem.backgroundColor = 0x0000FF;
    const IntRect negative{-1, 0, 10, 10};
    ClearDrawTarget(&negative);
    const IntRect part{0, 0, 10, 10};
    // The colour changes before the read-back, yet the corner must still be blue: the first clear
    // used the colour set when it was called.
    WindowSystem.backgroundColor = 0xFF0000;
    const auto whole = ReadBackScreen();
    EXPECT_EQ(whole[479 * 640 + 639], 0x0000FFu);
    ClearDrawTarget(&part);
    const auto after = ReadBackScreen();
    // Pixel 9,9 is the last inside the 10 x 10 part and 10,10 the first outside it, as right and
    // bottom are exclusive.
    EXPECT_EQ(after[9 * 640 + 9], 0xFF0000u);
    EXPECT_EQ(after[10 * 640 + 10], 0x0000FFu);
}

TEST_F(DeviceFlipTest, DrawableGraphsAreTargetsWithTheirOwnPixels) {
    // The flag matters when a graph is created, so it is on for this one call; the graph stays a
    // valid target after it is switched off.
    Graphics.draw.drawableGraphs = 1;
    const int target = CreateBlankGraph(64, 64);
    Graphics.draw.drawableGraphs = 0;
    ASSERT_GE(target, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    FillRectangle(0, 0, 64, 64, ToNativeColor(255, 255, 0));
    ASSERT_EQ(SetDrawTarget(BackScreen), 0);
    // This has to follow the switch back to the screen, or it would wipe the yellow graph instead.
    ClearTo(0);
    ASSERT_EQ(PutGraph(100, 100, target, 0), 0);
    const auto screen = ReadBackScreen();
    EXPECT_EQ(screen[100 * 640 + 100], 0xFFFF00u);
    // The 64 pixels from 100 end at 163, so 164 still shows the cleared background.
    EXPECT_EQ(screen[163 * 640 + 163], 0xFFFF00u);
    EXPECT_EQ(screen[164 * 640 + 164], 0u);
    // Plain graphs are no draw targets.
    EXPECT_EQ(SetDrawTarget(CreateBlankGraph(8, 8)), -1);
}

}  // namespace
