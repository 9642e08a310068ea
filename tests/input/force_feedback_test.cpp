// Force feedback on the running engine: a virtual pad given force feedback by the test
// surface gets its two effects, which play as the vibration state asks, stop when time runs
// out or the window loses activation, and go with the pad.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/time.h"
#include "engine/core/window_state.h"
#include "engine/input/input.h"
#include "engine/window/engine.h"
#include "engine/window/message_pump.h"
#include "engine/window/window_mode.h"
#include "platform/input/haptics.h"
#include "platform/input/joystick.h"
#include "platform/window/window_testing.h"
#include "tests/support/test_support.h"

namespace {

using platform::ForceEffectKind;
using platform::testing::ForceAction;
using platform::testing::ForceRecord;

// The defaulted comparison lets whole lists of actions be checked with one EXPECT_EQ, order
// included.
struct Action {
    ForceAction action;
    ForceEffectKind kind;
    bool operator==(const Action&) const = default;
};

// What was done with the effects since the last look, without the details.
std::vector<Action> TakeActions() {
    // Taking the records also empties them, so each call covers only what happened after the one
    // before, and a call whose result is dropped serves to discard earlier actions.
    std::vector<Action> actions;
    for (const ForceRecord& record : platform::testing::TakeForceRecords())
        actions.push_back({record.action, record.kind});
    return actions;
}

constexpr Action kSineStarted{ForceAction::Started, ForceEffectKind::Sine};
constexpr Action kSineStopped{ForceAction::Stopped, ForceEffectKind::Sine};
constexpr Action kConstantStarted{ForceAction::Started, ForceEffectKind::ConstantForce};
constexpr Action kConstantStopped{ForceAction::Stopped, ForceEffectKind::ConstantForce};

// Runs the engine with one virtual pad at index 0. Tests set the vibration fields of that pad, run
// a frame or an update, and compare the recorded effect actions with the playing flags.
class ForceFeedbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(platform::StartJoystickService());
        // A real joystick would be counted too, and the tests rely on exactly one pad at index 0.
        if (platform::CountJoysticks() != 0) GTEST_SKIP() << "a joystick is attached to this machine";
    }
    void TearDown() override {
        // The engine ends first, while the pad it has open is still attached. The id check covers
        // tests that were skipped or failed before attaching one.
        EndEngine();
        if (padId >= 0) platform::testing::DetachVirtualJoystick(padId);
    }

    // A pad attached before the engine starts, so that the start finds it.
    void AttachPad(bool constantForce, bool sine) {
        padId = platform::testing::AttachVirtualJoystick("Rumble Pad", 2, 8, 0);
        // An ASSERT in a helper leaves only the helper, so the calling test still runs on after a
        // failure here.
        ASSERT_GE(padId, 0);
        if (constantForce || sine)
            platform::testing::GiveVirtualJoystickForceFeedback(padId, constantForce, sine);
    }
    void StartEngineWindowed() {
        ChangeWindowMode(1);
        ASSERT_EQ(StartEngine(), 0);
        ASSERT_EQ(Input.padCount, 1);
    }
    void StartWithCapablePad() {
        AttachPad(true, true);
        StartEngineWindowed();
        // Drops the two creation records, so that the tests see only what they cause themselves.
        platform::testing::TakeForceRecords();
    }
    static void RunFrame() { ASSERT_EQ(PollEngineMessages(), 0); }
    static JoypadEntry& Pad() { return Input.pads[0]; }
    // Asks for vibration as a switch-on call would.
    static void RequestVibration(int power, int timeLimit) {
        // Only the state is written here; effects start at the next frame or update. Power is on a
        // scale where 10000 is the default, and a time limit of -1 means none. Setting the last
        // time to now keeps earlier time from counting against the limit.
        Pad().vibrationOn = 1;
        Pad().vibrationPower = power;
        Pad().vibrationTimeLimit = timeLimit;
        Pad().vibrationElapsed = 0;
        Pad().vibrationLastTime = static_cast<uint32_t>(GetMillisecondCount());
    }
    std::string ReadLog() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }

    test_support::ScopedTempDirectory directory;
    // -1 until a pad is attached, which TearDown takes as nothing to detach.
    int padId = -1;
};

TEST_F(ForceFeedbackTest, ACapablePadGetsBothEffectsWhichNeverPlayByDefault) {
    AttachPad(true, true);
    StartEngineWindowed();
    std::vector<ForceRecord> records = platform::testing::TakeForceRecords();
    // Stops the test before records[0] and records[1] are read from a shorter list.
    ASSERT_EQ(records.size(), 2u);
    // the sine first, without end, swelling in over half a second, a wave each 1.5 s
    const ForceRecord& sine = records[0];
    EXPECT_EQ(sine.action, ForceAction::Created);
    EXPECT_EQ(sine.kind, ForceEffectKind::Sine);
    EXPECT_EQ(sine.joystickId, padId);
    // The effect itself never ends; a vibration's duration is kept by the pad's time limit, which
    // the update checks.
    EXPECT_EQ(sine.lengthMilliseconds, platform::kForceInfinite);
    EXPECT_EQ(sine.level, 32767);
    EXPECT_EQ(sine.periodMilliseconds, 1500u);
    EXPECT_EQ(sine.attackMilliseconds, 500u);
    EXPECT_EQ(sine.fadeMilliseconds, 1000u);
    EXPECT_TRUE(sine.polar);
    const ForceRecord& constant = records[1];
    EXPECT_EQ(constant.action, ForceAction::Created);
    EXPECT_EQ(constant.kind, ForceEffectKind::ConstantForce);
    EXPECT_EQ(constant.lengthMilliseconds, platform::kForceInfinite);
    EXPECT_EQ(constant.level, 32767);
    EXPECT_EQ(constant.attackMilliseconds, 0u);
    EXPECT_FALSE(constant.polar);

    EXPECT_NE(Pad().sineEffect, nullptr);
    EXPECT_NE(Pad().constantForceEffect, nullptr);
    EXPECT_EQ(Pad().vibrationOn, 0);
    // Full power is already set while vibration is off, so power alone must not start anything.
    EXPECT_EQ(Pad().vibrationPower, 10000);
    // Neither ordinary frames nor an explicit reapply may start an effect nobody asked for.
    for (int frame = 0; frame < 3; ++frame) RunFrame();
    ReapplyPadEffects();
    EXPECT_EQ(TakeActions(), std::vector<Action>{});
    EXPECT_EQ(Pad().constantForcePlaying, 0);
    EXPECT_EQ(Pad().sinePlaying, 0);
    EXPECT_EQ(ReadLog().find("周期的エフェクトの作成に失敗しました"), std::string::npos);
}

TEST_F(ForceFeedbackTest, PadsThatCannotPlayAnEffectGoWithoutIt) {
    AttachPad(true, true);
    StartEngineWindowed();
    // The expected log message follows the constant force, not the sine: it appears when no
    // constant force can be made, even if the sine can, and is absent when only the sine is
    // lacking. With force feedback switched off nothing is tried, so nothing is logged.
    const struct {
        const char* what;
        bool constantForce, sine, noForceFeedback;
        bool hasConstant, hasSine, logged;
    } cases[] = {
        {"no force feedback at all", false, false, false, false, false, true},
        {"sine only", false, true, false, false, true, true},
        {"constant force only", true, false, false, true, false, false},
        {"force feedback switched off", true, true, true, false, false, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // the pad of this case takes the place of the one before
        platform::testing::DetachVirtualJoystick(padId);
        AttachPad(test.constantForce, test.sine);
        // Has to be set before the enumeration below, because that is where a pad gets its
        // effects.
        Input.noForceFeedback = test.noForceFeedback ? 1 : 0;
        // The log keeps growing over the cases, so the search starts at its present end; otherwise
        // a message from an earlier case would count for this one.
        const size_t logBefore = ReadLog().size();
        ASSERT_EQ(EnumerateJoypads(), 0);
        ASSERT_EQ(Input.padCount, 1);
        EXPECT_EQ(Pad().constantForceEffect != nullptr, test.hasConstant);
        EXPECT_EQ(Pad().sineEffect != nullptr, test.hasSine);
        const bool logged =
            ReadLog().find("周期的エフェクトの作成に失敗しました。", logBefore) != std::string::npos;
        EXPECT_EQ(logged, test.logged);
        // a requested vibration plays what there is
        RequestVibration(10000, -1);
        RunFrame();
        EXPECT_EQ(Pad().constantForcePlaying, test.hasConstant ? 1 : 0);
        EXPECT_EQ(Pad().sinePlaying, test.hasSine ? 1 : 0);
    }
}

TEST_F(ForceFeedbackTest, TheSineJoinsTheConstantForceAboveHalfPower) {
    StartWithCapablePad();
    // Exactly half of 10000 is still constant force alone; the next step, 5001, is the first value
    // that adds the sine.
    RequestVibration(5000, -1);
    RunFrame();
    EXPECT_EQ(TakeActions(), std::vector<Action>{kConstantStarted});
    EXPECT_EQ(Pad().constantForcePlaying, 1);
    EXPECT_EQ(Pad().sinePlaying, 0);

    Pad().vibrationPower = 5001;
    RunFrame();
    EXPECT_EQ(TakeActions(), std::vector<Action>{kSineStarted});
    RunFrame();
    EXPECT_EQ(TakeActions(), std::vector<Action>{}) << "playing effects are not started again";

    // Falling below the threshold stops the sine only; the constant force goes on and leaves no
    // record.
    Pad().vibrationPower = 3000;
    RunFrame();
    EXPECT_EQ(TakeActions(), std::vector<Action>{kSineStopped});

    std::vector<platform::testing::ForceRecord> started;
    Pad().vibrationPower = 9000;
    RunFrame();
    for (const ForceRecord& record : platform::testing::TakeForceRecords()) started.push_back(record);
    // Just the sine is started, as the constant force has been playing since the first frame.
    ASSERT_EQ(started.size(), 1u);
    // One pass is enough, because the effect has no end of its own.
    EXPECT_EQ(started[0].iterations, 1u);

    // the stop call ends both and forgets the strength; pad numbers without a pad are ignored
    EXPECT_EQ(StopPadVibration(2), 0);
    EXPECT_EQ(StopPadVibration(0), 0);
    // Still on, so the calls for pads 2 and 0 returned 0 without touching this pad.
    EXPECT_EQ(Pad().vibrationOn, 1);
    // The keyboard flag does not hide the pad number: this still means pad 1, at index 0.
    EXPECT_EQ(StopPadVibration(kPadWithKeyboard | 1), 0);
    EXPECT_EQ(TakeActions(), (std::vector<Action>{kConstantStopped, kSineStopped}));
    EXPECT_EQ(Pad().vibrationOn, 0);
    // Back to the default instead of the 9000 set above.
    EXPECT_EQ(Pad().vibrationPower, 10000);
}

TEST_F(ForceFeedbackTest, AVibrationStopsWhenItsTimeRunsOut) {
    StartWithCapablePad();
    // The counter starts with the process: the times below lie a little behind it.
    const uint32_t now = static_cast<uint32_t>(GetMillisecondCount());
    // The cases below use now - 1 as an earlier time, which would wrap around at a count of 0.
    ASSERT_GT(now, 1u);

    // no limit: time is not even counted
    RequestVibration(10000, -1);
    // Were time counted, the elapsed value would jump to the whole current count; staying at 0
    // shows that it is left alone.
    Pad().vibrationLastTime = 0;
    UpdateJoypadEffects();
    EXPECT_EQ(Pad().vibrationOn, 1);
    EXPECT_EQ(Pad().vibrationElapsed, 0);

    // a limit of 0 stops it at the first count
    RequestVibration(10000, 0);
    // At least 1 ms has passed by this time, which is over the limit of 0. The effects were
    // started by the case before, so this also shows them being stopped.
    Pad().vibrationLastTime = now - 1;
    UpdateJoypadEffects();
    EXPECT_EQ(Pad().vibrationOn, 0);
    EXPECT_EQ(Pad().constantForcePlaying, 0);

    // counted from the last time up to the limit
    RequestVibration(10000, 1000);
    Pad().vibrationLastTime = now - 1;
    UpdateJoypadEffects();
    EXPECT_EQ(Pad().vibrationOn, 1);
    // A lower bound only, since the real clock may move on between the reading of now and the
    // update.
    EXPECT_GE(Pad().vibrationElapsed, 1);
    EXPECT_EQ(Pad().constantForcePlaying, 1);
    // With the last time moved back by one, at least 1 ms is added: 999 + 1 reaches the limit of
    // 1000, and reaching it is enough to stop.
    Pad().vibrationElapsed = 999;
    Pad().vibrationLastTime -= 1;
    UpdateJoypadEffects();
    EXPECT_EQ(Pad().vibrationOn, 0);
    EXPECT_EQ(Pad().sinePlaying, 0);

    // a counter that wrapped since the last count starts counting afresh
    RequestVibration(10000, 10);
    // A last time far ahead of the present count stands for a counter that has started over. The
    // update adds nothing, so the limit of 10 is not hit, and it stores the present count as the
    // new starting point.
    Pad().vibrationLastTime = 0x7FFFFFFF;
    UpdateJoypadEffects();
    EXPECT_EQ(Pad().vibrationOn, 1);
    EXPECT_EQ(Pad().vibrationElapsed, 0);
    EXPECT_LT(Pad().vibrationLastTime, 0x7FFFFFFFu);
}

TEST_F(ForceFeedbackTest, LosingActivationStopsTheEffectsAndRegainingItPlaysThemAgain) {
    StartWithCapablePad();
    // Without this the polls after the loss of activation could not be counted on to run as
    // ordinary frames.
    WindowSystem.backgroundRun = 1;  // the frames go on while the window is inactive
    RequestVibration(10000, -1);
    RunFrame();
    EXPECT_EQ(TakeActions(), (std::vector<Action>{kConstantStarted, kSineStarted}));

    platform::test_surface::InjectActivation(WindowSystem.mainWindow, false);
    RunFrame();
    // The vibration request itself is left as it was, which is why regaining activation below can
    // start both effects again without a new request.
    EXPECT_EQ(TakeActions(), (std::vector<Action>{kConstantStopped, kSineStopped}));
    EXPECT_EQ(Pad().constantForcePlaying, 0);
    EXPECT_EQ(Pad().sinePlaying, 0);
    RunFrame();
    EXPECT_EQ(TakeActions(), std::vector<Action>{}) << "they stay stopped while inactive";

    platform::test_surface::InjectActivation(WindowSystem.mainWindow, true);
    RunFrame();
    EXPECT_EQ(TakeActions(), (std::vector<Action>{kConstantStarted, kSineStarted}));

    // not requested any more: regaining activation leaves them stopped
    Pad().vibrationOn = 0;
    RunFrame();
    platform::test_surface::InjectActivation(WindowSystem.mainWindow, false);
    RunFrame();
    platform::test_surface::InjectActivation(WindowSystem.mainWindow, true);
    RunFrame();
    EXPECT_EQ(TakeActions(), (std::vector<Action>{kConstantStopped, kSineStopped}));
}

TEST_F(ForceFeedbackTest, EffectsAreReleasedWithTheirPad) {
    StartWithCapablePad();
    RequestVibration(10000, -1);
    RunFrame();
    // Discards the two starts, leaving only what the enumeration does.
    platform::testing::TakeForceRecords();

    // a new enumeration closes the pad and opens it anew
    ASSERT_EQ(EnumerateJoypads(), 0);
    std::vector<ForceRecord> records = platform::testing::TakeForceRecords();
    // Four records for stopping and releasing the old effects and two for creating the new ones;
    // the indexing below depends on this count.
    ASSERT_EQ(records.size(), 6u);
    // Effect numbers run on from one creation to the next, so the old sine is two below the new
    // one. Counting from it makes the check independent of earlier effects: if the old pair is 5
    // and 6, the new pair is 7 and 8, which become 0, 1, 2 and 3.
    const int oldSine = records[4].effectNumber - 2;
    std::vector<std::pair<ForceAction, int>> seen;
    for (const ForceRecord& record : records) seen.push_back({record.action, record.effectNumber - oldSine});
    // Each effect is stopped before it is released, and the constant force goes before the sine,
    // the reverse of the order in which they were made.
    const std::vector<std::pair<ForceAction, int>> expected = {
        {ForceAction::Stopped, 1}, {ForceAction::Released, 1},  // constant force
        {ForceAction::Stopped, 0}, {ForceAction::Released, 0},  // sine
        {ForceAction::Created, 2}, {ForceAction::Created, 3},   // the new ones
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Pad().vibrationOn, 0) << "a pad opened anew does not vibrate";

    ASSERT_EQ(StopDirectInput(), 0);
    // The stops are recorded although the reopened pad was not vibrating: closing a pad stops its
    // effects whether or not they play.
    EXPECT_EQ(TakeActions(), (std::vector<Action>{kConstantStopped,
                                                  {ForceAction::Released, ForceEffectKind::ConstantForce},
                                                  kSineStopped,
                                                  {ForceAction::Released, ForceEffectKind::Sine}}));
    // With input stopped and the effects gone, both calls still return 0 and must not reach for a
    // released effect.
    EXPECT_EQ(UpdateJoypadEffects(), 0);
    EXPECT_EQ(ReapplyPadEffects(), 0);
    EXPECT_EQ(TakeActions(), std::vector<Action>{});
}

}  // namespace
