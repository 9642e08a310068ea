// Joysticks and game pads: devices with per-axis range and dead zone read into a state
// record of axes, points of view and buttons, and the multimedia joystick call with its own
// record and error numbers. Backed by SDL2's joystick API. Keyboard and mouse state are kept
// by platform/window (ReadKeyState), from the same event pump.
//
// Game thread only.
#pragma once

#include <cstdint>

namespace platform {

// ---- Joystick devices

// Starts the device service. false when it cannot start (or a test forces it): the engine
// then reads pads through the multimedia call, which needs no start.
bool StartJoystickService();
void StopJoystickService();

// Joysticks attached now (the service looks for new ones first).
int CountJoysticks();

struct JoystickDevice;

struct JoystickNames {
    char instanceName[260];  // code page 932
    char productName[260];
};
// nullptr for an index without a joystick.
JoystickDevice* OpenJoystick(int index, JoystickNames* names);
void CloseJoystick(JoystickDevice* device);

enum class JoystickAxis { X, Y, Z, RotationX, RotationY, RotationZ, Slider0, Slider1 };

// Axes read 0..65535 and without dead zone until set. false when the device lacks the axis.
bool SetJoystickAxisRange(JoystickDevice* device, JoystickAxis axis, int32_t minimum, int32_t maximum);
// The dead zone in ten-thousandths of the axis's travel either side of the centre: inside it the
// axis reads its centre; outside it the rest of the travel is stretched over the whole range.
bool SetJoystickAxisDeadZone(JoystickDevice* device, JoystickAxis axis, int32_t deadZone);

constexpr uint32_t kPointOfViewCentred = 0xFFFFFFFF;

// 80 bytes, in the order the engine's pad records keep them.
struct JoystickState {
    int32_t x, y, z;
    int32_t rotationX, rotationY, rotationZ;
    int32_t sliders[2];
    uint32_t pointOfView[4];  // hundredths of a degree clockwise from up, or centred
    uint8_t buttons[32];      // bit 7 set while down
};
static_assert(sizeof(JoystickState) == 80);

// Reads the device now. false (and the state untouched) once it has been unplugged.
bool ReadJoystickState(JoystickDevice* device, JoystickState* state);

// ---- The multimedia joystick call (joystick ids 0-15 are the attached joysticks in order)

constexpr uint32_t kMultimediaNoError = 0;
constexpr uint32_t kMultimediaInvalidParameter = 11;
constexpr uint32_t kJoystickErrorParameters = 165;  // no such joystick id
constexpr uint32_t kJoystickErrorUnplugged = 167;   // nothing attached at that id

// What ReadMultimediaJoystick fills (flags of the record)
constexpr uint32_t kJoystickReturnX = 0x01;
constexpr uint32_t kJoystickReturnY = 0x02;
constexpr uint32_t kJoystickReturnZ = 0x04;
constexpr uint32_t kJoystickReturnR = 0x08;
constexpr uint32_t kJoystickReturnU = 0x10;
constexpr uint32_t kJoystickReturnV = 0x20;
constexpr uint32_t kJoystickReturnPointOfView = 0x40;
constexpr uint32_t kJoystickReturnButtons = 0x80;
constexpr uint32_t kJoystickReturnAll = 0xFF;

constexpr uint32_t kMultimediaPointOfViewCentred = 0xFFFF;

// 52 bytes; size must be 52. Axes run 0..65535 with the centre at 32768.
struct MultimediaJoystickInfo {
    uint32_t size;
    uint32_t flags;
    uint32_t x, y, z, r, u, v;
    uint32_t buttons;       // bit i set while button i is down
    uint32_t buttonNumber;  // how many buttons are down
    uint32_t pointOfView;   // hundredths of a degree, or centred
    uint32_t reserved1, reserved2;
};
static_assert(sizeof(MultimediaJoystickInfo) == 52);
uint32_t ReadMultimediaJoystick(uint32_t id, MultimediaJoystickInfo* info);

// Capability flags
constexpr uint32_t kJoystickCapsHasZ = 0x01;
constexpr uint32_t kJoystickCapsHasR = 0x02;
constexpr uint32_t kJoystickCapsHasU = 0x04;
constexpr uint32_t kJoystickCapsHasV = 0x08;
constexpr uint32_t kJoystickCapsHasPointOfView = 0x10;

struct MultimediaJoystickCaps {
    char productName[32];  // code page 932
    uint32_t capabilities;
    uint32_t axisCount;
    uint32_t buttonCount;
    uint32_t pointOfViewCount;
};
uint32_t ReadMultimediaJoystickCaps(uint32_t id, MultimediaJoystickCaps* caps);

namespace testing {
// SDL's virtual joysticks stand in for pads. Returns an id for the calls below, or -1.
int AttachVirtualJoystick(const char* name, int axes, int buttons, int hats);
void DetachVirtualJoystick(int id);
void SetVirtualJoystickAxis(int id, int axis, int16_t value);  // -32768..32767, centre 0
void SetVirtualJoystickButton(int id, int button, bool down);
// A point-of-view hat by direction: hundredths of a degree in steps of 4500, or centred.
void SetVirtualJoystickHat(int id, int hat, uint32_t direction);
// The next StartJoystickService fails, as when no device service is to be had.
void FailNextJoystickServiceStart();
}  // namespace testing

}  // namespace platform
