// Force-feedback effects on virtual joysticks given force feedback by the test surface: the
// engine's units as the device takes them, the kinds a joystick can play, and forced failures.
#include "platform/input/haptics.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::ForceDirectionKind;
using platform::ForceEffectDesc;
using platform::ForceEffectKind;
using platform::testing::ForceAction;

// Each test gets a fresh two-axis, four-button pad without force feedback and an open device for
// it; a test that needs effects grants them through GiveVirtualJoystickForceFeedback. What the pad
// then receives is read back with TakeForceRecords.
class HapticsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(platform::StartJoystickService());
        // Counted before attaching: the new pad comes after the joysticks already present, so the
        // old count is its index. OpenJoystick takes this index, the testing calls take the id
        // from the attachment.
        firstIndex = platform::CountJoysticks();
        id = platform::testing::AttachVirtualJoystick("Rumble Pad", 2, 4, 0);
        ASSERT_GE(id, 0);
        device = platform::OpenJoystick(firstIndex, nullptr);
        ASSERT_NE(device, nullptr);
        // Drops whatever was recorded before, since the tests compare exact record counts.
        platform::testing::TakeForceRecords();
    }
    void TearDown() override {
        platform::CloseJoystick(device);
        platform::testing::DetachVirtualJoystick(id);
    }

    // Full strength in engine units is 10000, for gain and magnitude alike. The braces zero all
    // other fields, so an effect has no envelope and a period of 0 unless a test sets them.
    static ForceEffectDesc Desc(ForceEffectKind kind) {
        ForceEffectDesc desc{};
        desc.kind = kind;
        desc.directionKind = ForceDirectionKind::Cartesian;
        desc.duration = platform::kForceInfinite;
        desc.gain = 10000;
        desc.triggerButton = platform::kForceNoTriggerButton;
        desc.magnitude = 10000;
        return desc;
    }

    int firstIndex = 0;
    int id = -1;
    platform::JoystickDevice* device = nullptr;
};

TEST_F(HapticsTest, EffectsReachTheDeviceInItsUnits) {
    platform::testing::GiveVirtualJoystickForceFeedback(id, true, true);
    struct Case {
        const char* what;
        ForceEffectDesc desc;
        // Expected times are in milliseconds, while the description holds microseconds.
        uint32_t length, period, attack, fade;
        int32_t level;
        bool polar;
    };
    std::vector<Case> cases;
    ForceEffectDesc halfGain = Desc(ForceEffectKind::ConstantForce);
    // Gain scales magnitude: 10000 at 5000/10000 is half of 32767, 16383.5, and the fraction is
    // dropped. The 250000 microseconds become 250 milliseconds.
    halfGain.gain = 5000;
    halfGain.duration = 250000;
    cases.push_back({"half the gain, a quarter second", halfGain, 250, 0, 0, 0, 16383, false});
    ForceEffectDesc pull = Desc(ForceEffectKind::ConstantForce);
    pull.magnitude = -10000;
    // A negative magnitude keeps its sign in the level, and the infinite duration passes through
    // undivided.
    cases.push_back({"the other way", pull, platform::kForceInfinite, 0, 0, 0, -32767, false});
    ForceEffectDesc wave = Desc(ForceEffectKind::Sine);
    wave.directionKind = ForceDirectionKind::Polar;
    wave.magnitude = 6000;
    wave.period = 20000;
    wave.hasEnvelope = true;
    // The second and fourth values are the attack and fade times: 100000 becomes 100, and 1500 is
    // cut to 1. The level is 6000/10000 of 32767, 19660 without its fraction.
    wave.envelope = {0, 100000, 0, 1500};
    cases.push_back({"a sine with an envelope", wave, platform::kForceInfinite, 20, 100, 1, 19660, true});

    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        platform::ForceEffect* effect = platform::CreateForceEffect(device, test.desc);
        ASSERT_NE(effect, nullptr);
        ASSERT_TRUE(platform::StartForceEffect(effect, platform::kForceInfinite));
        ASSERT_TRUE(platform::StopForceEffect(effect));
        platform::ReleaseForceEffect(effect);
        std::vector<platform::testing::ForceRecord> records = platform::testing::TakeForceRecords();
        // Fatal on a mismatch, because the checks below index records 0 to 3.
        ASSERT_EQ(records.size(), 4u);
        const auto& created = records[0];
        EXPECT_EQ(created.action, ForceAction::Created);
        EXPECT_EQ(created.joystickId, id);
        EXPECT_EQ(created.kind, test.desc.kind);
        EXPECT_EQ(created.lengthMilliseconds, test.length);
        EXPECT_EQ(created.periodMilliseconds, test.period);
        EXPECT_EQ(created.attackMilliseconds, test.attack);
        EXPECT_EQ(created.fadeMilliseconds, test.fade);
        EXPECT_EQ(created.level, test.level);
        EXPECT_EQ(created.polar, test.polar);
        EXPECT_EQ(records[1].action, ForceAction::Started);
        EXPECT_EQ(records[1].iterations, platform::kForceInfinite);
        EXPECT_EQ(records[2].action, ForceAction::Stopped);
        EXPECT_EQ(records[3].action, ForceAction::Released);
        // One effect number runs through all four records, tying start, stop and release to the
        // effect just created.
        for (const auto& record : records) EXPECT_EQ(record.effectNumber, created.effectNumber);
    }
}

TEST_F(HapticsTest, JoysticksPlayOnlyTheKindsTheyHave) {
    const ForceEffectDesc constant = Desc(ForceEffectKind::ConstantForce);
    const ForceEffectDesc sine = Desc(ForceEffectKind::Sine);
    // a plain virtual joystick has no force feedback at all
    EXPECT_EQ(platform::CreateForceEffect(device, constant), nullptr);
    EXPECT_EQ(platform::CreateForceEffect(nullptr, constant), nullptr);

    // The second flag, false here, withholds the sine; the constant force stays playable.
    platform::testing::GiveVirtualJoystickForceFeedback(id, true, false);
    EXPECT_EQ(platform::CreateForceEffect(device, sine), nullptr);
    // Armed only after the sine was refused, so that the constant force, which would otherwise
    // succeed, meets the forced failure.
    platform::testing::FailNextForceEffectCreation();
    EXPECT_EQ(platform::CreateForceEffect(device, constant), nullptr);
    platform::ForceEffect* effect = platform::CreateForceEffect(device, constant);
    EXPECT_NE(effect, nullptr) << "only the next creation fails";
    platform::ReleaseForceEffect(effect);

    EXPECT_FALSE(platform::StartForceEffect(nullptr, 1));
    EXPECT_FALSE(platform::StopForceEffect(nullptr));
    platform::ReleaseForceEffect(nullptr);
    // Refused creations and calls on a null effect leave no record.
    EXPECT_EQ(platform::testing::TakeForceRecords().size(), 2u);  // created, released
}

}  // namespace
