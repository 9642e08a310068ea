// Keyboard, mouse and up to sixteen joypads: the key state, the pads' state records, and the
// combined pad-and-key state the game reads every frame.
//
// Joypads are read through the platform's joystick devices, or, when that service cannot be
// had, through the multimedia joystick call. Keyboard and mouse always come from the window
// system's key state, refreshed once per frame by the pump while the engine API lock is held;
// calls made between frames see the state of the last refresh.
#pragma once

#include <cstdint>

#include "platform/input/haptics.h"
#include "platform/input/joystick.h"

constexpr int kMaxJoypads = 16;
constexpr int kPadStateBits = 32;
constexpr int kKeysPerPadBit = 4;
constexpr int kKeyCodeCount = 256;
constexpr int kDeviceNameCapacity = 260;

// ReadPadState's argument: a pad number 1-16 (0: none) in the low bits, and this flag to add
// the keyboard keys mapped onto the pad.
constexpr int kPadWithKeyboard = 0x1000;

// Pad state bits; buttons 0-23 are bits 4-27, bits 28-31 come only from mapped keys.
constexpr int kPadDown = 0x1;
constexpr int kPadLeft = 0x2;
constexpr int kPadRight = 0x4;
constexpr int kPadUp = 0x8;
constexpr int kPadFirstButtonBit = 4;
constexpr int kPadButtonCount = 24;

enum class InputService {
    Stopped,
    Devices,     // joypads through the platform's joystick devices
    Multimedia,  // joypads through the multimedia joystick call
};

struct JoypadEntry {
    platform::JoystickDevice* device;  // null in multimedia mode
    // The pad's force-feedback effects; null where the pad has none.
    platform::ForceEffect* constantForceEffect;
    platform::ForceEffect* sineEffect;
    platform::JoystickState state;  // axes in -1000..1000, buttons with bit 7 set while down
    int hasZAndR;                   // multimedia mode: the joystick reports a Z and an R axis
    uint32_t lastRefreshTime;       // millisecond tick of the last read of state
    // Vibration as requested, and which effects play. Nothing requests vibration yet, so the
    // effects are made, kept stopped and released.
    int vibrationOn;
    int vibrationPower;      // 0..10000; the sine joins the constant force above 5000
    int vibrationTimeLimit;  // milliseconds until the vibration stops by itself; negative: none
    int vibrationElapsed;    // milliseconds counted so far
    uint32_t vibrationLastTime;
    int constantForcePlaying;
    int sinePlaying;
    char instanceName[kDeviceNameCapacity];
    char productName[kDeviceNameCapacity];
};

struct InputState {
    // ---- Kept across every StartDirectInput
    int noDirectInput;    // 1: read joypads through the multimedia call (set by a failed start)
    int noForceFeedback;  // 1: create no force-feedback effects
    int mapDefaultsSet;   // 1 once keyToPadMap holds its defaults
    // For each pad and each of its state bits, up to four key codes (-1 none; 0 never down).
    int keyToPadMap[kMaxJoypads][kPadStateBits][kKeysPerPadBit];
    int startBusy;  // re-entry guards of StartDirectInput and RefreshKeyState
    uint8_t refreshBusy;

    // ---- Cleared by every StartDirectInput
    InputService service;
    uint32_t keyboardRefreshTime;
    uint8_t keyState[kKeyCodeCount];  // by key code (the set-1 scan numbering); bit 7 down
    int keyStateMouseValid;           // 1 once a refresh stored the mouse buttons below
    uint8_t keyStateMouseButtons[3];  // left, right, middle: 1 down
    int padCount;
    JoypadEntry pads[kMaxJoypads];
    int inputFlagA;  // written by the window procedure, read by nothing
    int inputFlagB;
};

extern InputState Input;

// 0 once input runs, on the joystick devices or on the multimedia call (also when it already
// runs or is starting). Start-up calls it.
int StartDirectInput();
// 0; releases every device.
int StopDirectInput();

// 1 while the key (a key code, 0-255) is down, else 0. Starts input when it has not started
// and no close was posted, and returns that result instead.
int CheckKeyDown(int keyCode);
// keyState as it stands, without a refresh: 1 while the key code is down, 0 for a code
// outside 0-255.
int IsKeyCodeDown(int keyCode);
// The pad state bits of a pad number (1-16) with kPadWithKeyboard optionally added.
int ReadPadState(int padType);
// Bit 0 left, bit 1 right, bit 2 middle while down.
int ReadMouseButtons();

// Reads the window system's key state into keyState: at most once a millisecond, and only on
// the thread that holds the engine API lock. 1 when refreshed, else 0. The pump calls it.
int RefreshKeyState();
// Reads one pad (index 0-15) at most once a millisecond: 0; -1 for an index out of range or
// when input stopped while the pad was read again.
int RefreshPadState(int padIndex);

// Opens every attached joystick (at most sixteen) as a pad. -1 unless on the joystick devices.
int EnumerateJoypads();
// Closes every pad. -1 when input has not started.
int ReleaseJoypads();

// On activation changes.
int ReacquireInputDevices();

// The window procedure's two input flags (messages 0x46F and 0x470).
int SetInputFlagA();
int ClearInputFlagA();
int SetInputFlagB();
int ClearInputFlagB();

// ---- Force feedback

// Once per frame from the pump: counts the vibration time of each pad, stops vibrations whose
// time ran out, then brings the effects in line with what is requested.
int UpdateJoypadEffects();
// Plays the effects each pad's vibration asks for while the window is active, and stops
// every effect while it is not. The activation handler calls it on every change.
int ReapplyPadEffects();
// Ends a pad's vibration: a pad number 1-16 (kPadWithKeyboard is ignored). Starts input when
// it has not started and no close was posted, and returns that result instead.
int StopPadVibration(int padNumber);
// A pad's effects, made when it is opened (unless noForceFeedback is set) and stopped and
// released when it is closed.
int CreatePadEffects(JoypadEntry* pad);
int ReleasePadEffects(JoypadEntry* pad);
