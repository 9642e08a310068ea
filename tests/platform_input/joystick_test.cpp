// Joysticks through SDL2's virtual joysticks: axis ranges and dead zones, points of view and
// buttons in the device record, unplugging, and the multimedia call with its error numbers.
#include "platform/input/joystick.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::JoystickAxis;
using platform::JoystickState;

// A pad attached for one test; devices of the machine (if any) come before it.
struct VirtualPad {
    // Members initialise in declaration order, so this count is taken before the constructor
    // attaches the pad. Declared after id, it would include the pad and point one past it.
    int firstIndex = platform::CountJoysticks();
    int id;
    VirtualPad(int axes, int buttons, int hats)
        : id(platform::testing::AttachVirtualJoystick("Test Pad", axes, buttons, hats)) {}
    // Some tests detach the pad themselves to simulate unplugging; this then repeats the call with
    // the same id.
    ~VirtualPad() { platform::testing::DetachVirtualJoystick(id); }
};

TEST(Joystick, AxesScaleIntoTheirRangeOutsideTheDeadZone) {
    ASSERT_TRUE(platform::StartJoystickService());
    VirtualPad pad(6, 12, 1);
    ASSERT_GE(pad.id, 0);
    ASSERT_EQ(platform::CountJoysticks(), pad.firstIndex + 1);
    platform::JoystickNames names;
    platform::JoystickDevice* device = platform::OpenJoystick(pad.firstIndex, &names);
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(names.productName, "Test Pad");
    // Six ranges for a pad of six axes: setting one for an axis the pad lacks returns false.
    for (JoystickAxis axis : {JoystickAxis::X, JoystickAxis::Y, JoystickAxis::Z, JoystickAxis::RotationX,
                              JoystickAxis::RotationY, JoystickAxis::RotationZ})
        EXPECT_TRUE(platform::SetJoystickAxisRange(device, axis, -1000, 1000));
    // Dead zones are in ten-thousandths of the way from the centre to the end, so 3500 is 35%. Z
    // gets none and serves as the comparison.
    EXPECT_TRUE(platform::SetJoystickAxisDeadZone(device, JoystickAxis::X, 3500));
    EXPECT_TRUE(platform::SetJoystickAxisDeadZone(device, JoystickAxis::Y, 3500));

    // Outside the dead zone the rest of the travel is stretched over the whole range, so there is
    // no jump at its edge. The zone ends near raw 11468: 11000 reads 0, 11500 reads 1, and 16384
    // gives (16384 - 11468) / (32767 - 11468) * 1000, rounded to 231. Without a zone, 11000 /
    // 32767 * 1000 rounds to 336.
    const struct {
        int16_t raw;
        int32_t withDeadZone;     // X and Y: 35% either side of the centre reads 0
        int32_t withoutDeadZone;  // Z
    } cases[] = {
        {0, 0, 0},         {32767, 1000, 1000},  {-32768, -1000, -1000}, {11000, 0, 336},
        {16384, 231, 500}, {-16384, -231, -500}, {11500, 1, 351},
    };
    for (const auto& test : cases) {
        platform::testing::SetVirtualJoystickAxis(pad.id, 0, test.raw);
        platform::testing::SetVirtualJoystickAxis(pad.id, 1, test.raw);
        platform::testing::SetVirtualJoystickAxis(pad.id, 2, test.raw);
        JoystickState state{};
        ASSERT_TRUE(platform::ReadJoystickState(device, &state));
        EXPECT_EQ(state.x, test.withDeadZone) << test.raw;
        EXPECT_EQ(state.y, test.withDeadZone) << test.raw;
        EXPECT_EQ(state.z, test.withoutDeadZone) << test.raw;
        // This axis is never moved, so it reads the centre of -1000 to 1000.
        EXPECT_EQ(state.rotationX, 0);
        // The pad has no sliders: they rest at the centre of their unchanged range.
        EXPECT_EQ(state.sliders[0], 32768);
    }
    platform::CloseJoystick(device);
}

TEST(Joystick, PointsOfViewAndButtonsFillTheRecordAndUnpluggingFailsTheRead) {
    VirtualPad pad(2, 12, 1);
    platform::JoystickDevice* device = platform::OpenJoystick(pad.firstIndex, nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(platform::SetJoystickAxisRange(device, JoystickAxis::Z, -1000, 1000))
        << "the pad has no Z axis";
    // The pad does have an X axis, so it is the value that is refused: 10000 is already the whole
    // travel.
    EXPECT_FALSE(platform::SetJoystickAxisDeadZone(device, JoystickAxis::X, 10001));

    platform::testing::SetVirtualJoystickButton(pad.id, 0, true);
    platform::testing::SetVirtualJoystickButton(pad.id, 11, true);
    // Hundredths of a degree clockwise from up, in steps of 45 degrees: 9000 is right, 27000 is
    // left. Since 0 means up, the centred hat needs a value of its own.
    const uint32_t directions[] = {
        0, 4500, 9000, 13500, 18000, 22500, 27000, 31500, platform::kPointOfViewCentred};
    for (uint32_t direction : directions) {
        platform::testing::SetVirtualJoystickHat(pad.id, 0, direction);
        JoystickState state{};
        ASSERT_TRUE(platform::ReadJoystickState(device, &state));
        EXPECT_EQ(state.pointOfView[0], direction);
        // The pad has one hat; the other three entries must read centred, not 0, which would mean
        // held up.
        for (int i = 1; i < 4; ++i) EXPECT_EQ(state.pointOfView[i], platform::kPointOfViewCentred);
        // A pressed button sets the high bit, 0x80, of its byte. Entries past the pad's twelve
        // buttons stay 0.
        for (int i = 0; i < 32; ++i) EXPECT_EQ(state.buttons[i], i == 0 || i == 11 ? 0x80 : 0) << i;
    }

    // Unplugged while the device is still open: reads fail from here on, but the handle still has
    // to be closed.
    platform::testing::DetachVirtualJoystick(pad.id);
    JoystickState state{};
    // A marker value: a failed read must leave the caller's record untouched.
    state.x = 123;
    EXPECT_FALSE(platform::ReadJoystickState(device, &state));
    EXPECT_EQ(state.x, 123);
    platform::CloseJoystick(device);
}

TEST(Joystick, TheServiceStartCanBeForcedToFail) {
    // The forced failure is used up by one start, so the second succeeds.
    platform::testing::FailNextJoystickServiceStart();
    EXPECT_FALSE(platform::StartJoystickService());
    EXPECT_TRUE(platform::StartJoystickService());
}

TEST(MultimediaJoystick, ErrorsForBadRecordsIdsAndMissingJoysticks) {
    // Ids count from 0, so the number of joysticks is the first id with nothing plugged in.
    const uint32_t free = static_cast<uint32_t>(platform::CountJoysticks());
    platform::MultimediaJoystickInfo info{};
    info.size = sizeof(info);
    info.flags = platform::kJoystickReturnAll;
    EXPECT_EQ(platform::ReadMultimediaJoystick(free, &info), platform::kJoystickErrorUnplugged);
    // An id beyond the supported range is a parameter error, not an unplugged joystick.
    EXPECT_EQ(platform::ReadMultimediaJoystick(16, &info), platform::kJoystickErrorParameters);
    // A wrong record size or a null record is reported whether or not joystick 0 exists.
    info.size = 48;
    EXPECT_EQ(platform::ReadMultimediaJoystick(0, &info), platform::kMultimediaInvalidParameter);
    EXPECT_EQ(platform::ReadMultimediaJoystick(0, nullptr), platform::kMultimediaInvalidParameter);
    platform::MultimediaJoystickCaps caps;
    EXPECT_EQ(platform::ReadMultimediaJoystickCaps(free, &caps), platform::kJoystickErrorUnplugged);
}

TEST(MultimediaJoystick, ReadsRawAxesButtonsAndPointOfViewAsAsked) {
    VirtualPad pad(6, 8, 1);
    // The multimedia calls take the joystick's position, not pad.id, so it can come to mean
    // another pad after an unplugging.
    const uint32_t id = static_cast<uint32_t>(pad.firstIndex);
    platform::MultimediaJoystickCaps caps;
    ASSERT_EQ(platform::ReadMultimediaJoystickCaps(id, &caps), platform::kMultimediaNoError);
    // X and Y have no flag of their own; the flags stand for the four further axes and the hat.
    EXPECT_EQ(caps.capabilities, platform::kJoystickCapsHasZ | platform::kJoystickCapsHasR |
                                     platform::kJoystickCapsHasU | platform::kJoystickCapsHasV |
                                     platform::kJoystickCapsHasPointOfView);
    EXPECT_EQ(caps.axisCount, 6u);
    EXPECT_EQ(caps.buttonCount, 8u);
    EXPECT_STREQ(caps.productName, "Test Pad");

    // Multimedia axes are unsigned, the raw value plus 32768: -32768 reads 0, 32767 reads 65535,
    // 100 reads 32868, and an axis at rest reads 32768.
    platform::testing::SetVirtualJoystickAxis(pad.id, 0, -32768);
    platform::testing::SetVirtualJoystickAxis(pad.id, 1, 32767);
    platform::testing::SetVirtualJoystickAxis(pad.id, 2, 100);
    platform::testing::SetVirtualJoystickButton(pad.id, 1, true);
    platform::testing::SetVirtualJoystickButton(pad.id, 3, true);
    platform::testing::SetVirtualJoystickHat(pad.id, 0, 27000);

    platform::MultimediaJoystickInfo info{};
    info.size = sizeof(info);
    info.flags = platform::kJoystickReturnX | platform::kJoystickReturnY | platform::kJoystickReturnButtons;
    info.z = 77;  // not asked for: left alone
    info.pointOfView = 77;
    ASSERT_EQ(platform::ReadMultimediaJoystick(id, &info), platform::kMultimediaNoError);
    EXPECT_EQ(info.x, 0u);
    EXPECT_EQ(info.y, 65535u);
    EXPECT_EQ(info.z, 77u);
    EXPECT_EQ(info.pointOfView, 77u);
    // One bit for each button, counted from 0: buttons 1 and 3 give 2 + 8 = 0x0A.
    EXPECT_EQ(info.buttons, 0x0Au);
    EXPECT_EQ(info.buttonNumber, 2u);

    info.flags = platform::kJoystickReturnAll;
    ASSERT_EQ(platform::ReadMultimediaJoystick(id, &info), platform::kMultimediaNoError);
    EXPECT_EQ(info.z, 32868u);
    EXPECT_EQ(info.r, 32768u);
    EXPECT_EQ(info.pointOfView, 27000u);
    platform::testing::SetVirtualJoystickHat(pad.id, 0, platform::kPointOfViewCentred);
    ASSERT_EQ(platform::ReadMultimediaJoystick(id, &info), platform::kMultimediaNoError);
    // This interface has its own constant for a centred hat, so the device record's value must be
    // translated.
    EXPECT_EQ(info.pointOfView, platform::kMultimediaPointOfViewCentred);

    // A pad of two axes has no Z or R: the engine then leaves those axes at rest.
    VirtualPad small(2, 4, 0);
    // Attached while the first pad is still present, the small pad sits one position after it.
    ASSERT_EQ(platform::ReadMultimediaJoystickCaps(static_cast<uint32_t>(small.firstIndex), &caps),
              platform::kMultimediaNoError);
    EXPECT_EQ(caps.capabilities, 0u);

    platform::testing::DetachVirtualJoystick(pad.id);
    EXPECT_EQ(platform::ReadMultimediaJoystick(id, &info), platform::kMultimediaNoError)
        << "the small pad moved up";
    platform::testing::DetachVirtualJoystick(small.id);
    // With both pads gone, the same id again equals the number of joysticks and has nothing behind
    // it.
    EXPECT_EQ(platform::ReadMultimediaJoystick(id, &info), platform::kJoystickErrorUnplugged);
}

}  // namespace
