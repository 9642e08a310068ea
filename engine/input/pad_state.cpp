// The pads' state records, read from their devices or through the multimedia call, and the
// combined state of a pad and the keys mapped onto it.
#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/input/input.h"
#include "platform/input/joystick.h"
#include "platform/os/os.h"

namespace {

// A multimedia axis (0..65535, centre 0x7FFF) in -1000..1000: the middle half reads 0 and the
// outer quarters scale linearly, truncating toward zero; the far end reads exactly 1000.
int32_t ScaleMultimediaAxis(uint32_t raw) {
    const int32_t value = static_cast<int32_t>(raw);
    if (value < 0x4000) return (value - 0x4000) * 1000 / 16384;
    if (value <= 0xC000) return 0;
    if (value >= 0xFFFF) return 1000;
    return (value - 0xC000) * 1000 / 16384;
}

// A joystick that does not answer reads as neutral.
void ReadThroughMultimediaCall(int padIndex, JoypadEntry& pad) {
    platform::MultimediaJoystickInfo info{};
    info.size = sizeof info;
    info.flags = platform::kJoystickReturnAll;
    if (platform::ReadMultimediaJoystick(static_cast<uint32_t>(padIndex), &info) !=
        platform::kMultimediaNoError) {
        pad.state = platform::JoystickState{};
        return;
    }
    pad.state.x = ScaleMultimediaAxis(info.x);
    pad.state.y = ScaleMultimediaAxis(info.y);
    pad.state.z = pad.hasZAndR ? ScaleMultimediaAxis(info.z) : 0;
    pad.state.rotationZ = pad.hasZAndR ? ScaleMultimediaAxis(info.r) : 0;
    for (int i = 0; i < kPadButtonCount; ++i) pad.state.buttons[i] = (info.buttons >> i) & 1 ? 0x80 : 0;
}

// A failed read keeps the last state; -1 when input stopped or a quit came meanwhile.
int ReadFromDevice(JoypadEntry& pad) {
    if (pad.device == nullptr) return 0;
    platform::JoystickState read;
    if (!platform::ReadJoystickState(pad.device, &read)) {
        // let the window system have its turn before trying once more
        if (PumpWindowMessages() != 0 || Input.service == InputService::Stopped) return -1;
        if (!platform::ReadJoystickState(pad.device, &read)) return 0;
    }
    pad.state = read;
    return 0;
}

// Any deflection counts: the dead zone is the device's.
uint32_t PadBits(const platform::JoystickState& state) {
    uint32_t bits = 0;
    if (state.x < 0) bits |= kPadLeft;
    if (state.x > 0) bits |= kPadRight;
    if (state.y < 0) bits |= kPadUp;
    if (state.y > 0) bits |= kPadDown;
    for (int i = 0; i < kPadButtonCount; ++i)
        if (state.buttons[i] & 0x80) bits |= 1u << (kPadFirstButtonBit + i);
    return bits;
}

uint32_t MappedKeyBits(const int (&row)[kPadStateBits][kKeysPerPadBit]) {
    uint32_t bits = 0;
    for (int bit = 0; bit < kPadStateBits; ++bit)
        for (int keyCode : row[bit])
            if (IsKeyCodeDown(keyCode)) bits |= 1u << bit;
    return bits;
}

}  // namespace

int RefreshPadState(int padIndex) {
    if (padIndex < 0 || padIndex >= kMaxJoypads) return -1;
    JoypadEntry& pad = Input.pads[padIndex];
    const uint32_t now = platform::GetTickMilliseconds();
    if (now == pad.lastRefreshTime) return 0;
    pad.lastRefreshTime = now;
    if (Input.service == InputService::Multimedia) {
        ReadThroughMultimediaCall(padIndex, pad);
        return 0;
    }
    return ReadFromDevice(pad);
}

int ReadPadState(int padType) {
    WaitWhileInactive();
    if (Input.service == InputService::Stopped && !WindowSystem.closePosted) return StartDirectInput();

    const int padNumber = padType & ~kPadWithKeyboard;
    uint32_t bits = 0;
    if (padNumber >= 1 && padNumber <= Input.padCount) {
        RefreshPadState(padNumber - 1);
        bits |= PadBits(Input.pads[padNumber - 1].state);
    }
    // pad numbers 0 and 1 both use the first row of the map
    if ((padType & kPadWithKeyboard) && padNumber >= 0 && padNumber <= kMaxJoypads) {
        RefreshKeyState();
        bits |= MappedKeyBits(Input.keyToPadMap[padNumber == 0 ? 0 : padNumber - 1]);
    }
    return static_cast<int>(bits);
}
