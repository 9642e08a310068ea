// Starting and stopping input, and the joypads as devices: opened and set up one by one at
// start, or counted through the multimedia call when the joystick devices cannot be had.
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/input/input.h"
#include "platform/input/joystick.h"
#include "platform/os/os.h"
#include "platform/window/window.h"

InputState Input = {};

namespace {

constexpr int32_t kAxisMinimum = -1000;
constexpr int32_t kAxisMaximum = 1000;
constexpr int32_t kPadDeadZone = 3500;  // of 10000

using platform::JoystickAxis;
constexpr JoystickAxis kOtherAxes[] = {JoystickAxis::Z, JoystickAxis::RotationX, JoystickAxis::RotationY,
                                       JoystickAxis::RotationZ};

struct KeyToPadDefault {
    int bit;
    int keyCodes[2];
};

// Pad 1's keys: the arrows and the numeric pad's 2, 4, 6, 8 for the directions, then
// Z, X, C, A, S, D, Q, W, Escape and Space for buttons 0-9.
constexpr KeyToPadDefault kPadOneKeys[] = {
    {0, {0x50, 0xD0}}, {1, {0x4B, 0xCB}}, {2, {0x4D, 0xCD}}, {3, {0x48, 0xC8}}, {4, {0x2C, -1}},
    {5, {0x2D, -1}},   {6, {0x2E, -1}},   {7, {0x1E, -1}},   {8, {0x1F, -1}},   {9, {0x20, -1}},
    {10, {0x10, -1}},  {11, {0x11, -1}},  {12, {0x01, -1}},  {13, {0x39, -1}},
};

// The first two codes of every entry are -1 and the last two stay 0 (never down).
void WriteKeyToPadMapDefaults() {
    for (auto& pad : Input.keyToPadMap)
        for (auto& entry : pad) {
            entry[0] = entry[1] = -1;
            entry[2] = entry[3] = 0;
        }
    for (const KeyToPadDefault& key : kPadOneKeys) {
        Input.keyToPadMap[0][key.bit][0] = key.keyCodes[0];
        Input.keyToPadMap[0][key.bit][1] = key.keyCodes[1];
    }
}

// Every field goes back to zero except the settings and the map, which live for the process.
void ClearInputState() {
    InputState kept = Input;
    Input = InputState{};
    Input.noDirectInput = kept.noDirectInput;
    Input.noForceFeedback = kept.noForceFeedback;
    Input.mapDefaultsSet = kept.mapDefaultsSet;
    std::memcpy(Input.keyToPadMap, kept.keyToPadMap, sizeof Input.keyToPadMap);
    Input.startBusy = kept.startBusy;
    Input.refreshBusy = kept.refreshBusy;
}

// Sets the axes' range and dead zone. X and Y are what the pad state reads, so a device that
// refuses either for them is no use: the result is then the log line of that failure, else
// nullptr. The other axes take what they can.
const char* SetUpPadAxes(platform::JoystickDevice* device) {
    using platform::SetJoystickAxisDeadZone;
    using platform::SetJoystickAxisRange;
    if (!SetJoystickAxisRange(device, JoystickAxis::X, kAxisMinimum, kAxisMaximum))
        return "ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n";
    if (!SetJoystickAxisRange(device, JoystickAxis::Y, kAxisMinimum, kAxisMaximum))
        return "ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n";
    for (JoystickAxis axis : kOtherAxes) SetJoystickAxisRange(device, axis, kAxisMinimum, kAxisMaximum);
    if (!SetJoystickAxisDeadZone(device, JoystickAxis::X, kPadDeadZone))
        return "ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n";
    if (!SetJoystickAxisDeadZone(device, JoystickAxis::Y, kPadDeadZone))
        return "ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n";
    for (JoystickAxis axis : kOtherAxes) SetJoystickAxisDeadZone(device, axis, kPadDeadZone);
    return nullptr;
}

// One attached joystick into the next free pad. A joystick that cannot be set up is skipped.
// Returns 1 to go on looking, 0 once all pads are taken.
int OnJoypadFound(int joystickIndex) {
    WriteLogText("入力装置を見つけました\n");
    platform::JoystickNames names{};
    platform::JoystickDevice* device = platform::OpenJoystick(joystickIndex, &names);
    if (device == nullptr) {
        WriteLogText("入力装置の取得に失敗しました\n");
        return 1;
    }
    IncreaseLogIndent();
    WriteLogFormat("デバイスの登録名:%s", names.instanceName);
    WriteLogFormat("デバイスの製品登録名:%s", names.productName);
    DecreaseLogIndent();
    if (const char* failure = SetUpPadAxes(device)) {
        WriteLogText(failure);
        platform::CloseJoystick(device);
        return 1;
    }

    JoypadEntry& pad = Input.pads[Input.padCount];
    pad = JoypadEntry{};
    pad.device = device;
    std::memcpy(pad.instanceName, names.instanceName, sizeof pad.instanceName);
    std::memcpy(pad.productName, names.productName, sizeof pad.productName);
    CreatePadEffects(&pad);
    Input.padCount += 1;
    WriteLogText("ジョイパッドの追加は正常に終了しました\n");
    return Input.padCount < kMaxJoypads ? 1 : 0;
}

// Counts the joysticks the multimedia call answers for, from id 0 up to the first silent one.
void StartOnMultimediaCall() {
    IncreaseLogIndent();
    int found = 0;
    for (; found < kMaxJoypads; ++found) {
        platform::MultimediaJoystickCaps caps{};
        if (platform::ReadMultimediaJoystickCaps(static_cast<uint32_t>(found), &caps) !=
            platform::kMultimediaNoError)
            break;
        const uint32_t zAndR = platform::kJoystickCapsHasZ | platform::kJoystickCapsHasR;
        Input.pads[found].hasZAndR = (caps.capabilities & zAndR) == zAndR ? 1 : 0;
    }
    WriteLogFormat("パッドの数は %d 個です\n", found);
    DecreaseLogIndent();
    Input.service = InputService::Multimedia;
    WriteLogText("入力関連の初期化をしました\n");
    // pads that do not answer read as neutral
    Input.padCount = kMaxJoypads;
}

// false when the joystick devices cannot be had; the multimedia call then stands in.
bool StartOnJoystickDevices() {
    WriteLogText("DirectInput関係初期化処理\n");
    IncreaseLogIndent();
    WriteLogText("DirectInput7 の取得中... ");
    if (!platform::StartJoystickService()) {
        WriteLogText("取得に失敗。\n");
        WriteLogText("DirectInput を使用しません。\n");
        DecreaseLogIndent();
        return false;
    }
    WriteLogText("成功\n");
    IncreaseLogIndent();
    WriteLogText("引き続き初期化処理... ");
    WriteLogText("初期化成功\n");
    DecreaseLogIndent();
    Input.service = InputService::Devices;

    if (HasMainWindow()) platform::RaiseWindow(WindowSystem.mainWindow);
    PumpWindowMessages();
    EnumerateJoypads();
    // Keyboard and mouse are read through the window's key state; they need no device of
    // their own, so their set-up cannot fail. The first refresh waits for the next tick.
    WriteLogText("マウスデバイスの初期化... ");
    WriteLogText("初期化成功\n");
    WriteLogText("キーボードデバイスの初期化... ");
    WriteLogText("初期化成功\n");
    Input.keyboardRefreshTime = platform::GetTickMilliseconds();
    DecreaseLogIndent();
    WriteLogText("DirectInput 関連の初期化は正常に終了しました\n");
    return true;
}

}  // namespace

int StartDirectInput() {
    if (Input.service != InputService::Stopped || Input.startBusy) return 0;
    Input.startBusy = 1;
    ClearInputState();

    if (!Input.noDirectInput && !StartOnJoystickDevices()) Input.noDirectInput = 1;
    if (Input.noDirectInput) StartOnMultimediaCall();

    if (!Input.mapDefaultsSet) {
        Input.mapDefaultsSet = 1;
        WriteKeyToPadMapDefaults();
    }
    Input.startBusy = 0;
    return 0;
}

int StopDirectInput() {
    switch (Input.service) {
        case InputService::Stopped:
            return 0;
        case InputService::Multimedia:
            WriteLogText("入力関連の終了処理... 完了\n");
            break;
        case InputService::Devices:
            WriteLogText("DirectInput 関連の終了処理... 完了\n");
            ReleaseJoypads();
            platform::StopJoystickService();
            break;
    }
    Input.service = InputService::Stopped;
    return 0;
}

int EnumerateJoypads() {
    if (Input.service != InputService::Devices) return -1;
    ReleaseJoypads();
    WriteLogText("ジョイパッドの初期化... \n");
    Input.padCount = 0;
    for (int index = 0, count = platform::CountJoysticks(); index < count; ++index)
        if (!OnJoypadFound(index)) break;
    WriteLogText("ジョイパッドの初期化は正常に終了しました\n");
    return 0;
}

int ReleaseJoypads() {
    if (Input.service == InputService::Stopped) return -1;
    for (int i = 0; i < Input.padCount; ++i) {
        JoypadEntry& pad = Input.pads[i];
        if (pad.device == nullptr) continue;
        ReleasePadEffects(&pad);
        platform::CloseJoystick(pad.device);
        pad = JoypadEntry{};
    }
    Input.padCount = 0;
    return 0;
}

// Joysticks here are shared with other programs and read whether the window is in front or
// not, so nothing is lost on an activation change and there is nothing to take back.
int ReacquireInputDevices() {
    return 0;
}

int SetInputFlagA() {
    Input.inputFlagA = 1;
    return 0;
}

int ClearInputFlagA() {
    Input.inputFlagA = 0;
    return 0;
}

int SetInputFlagB() {
    Input.inputFlagB = 1;
    return 0;
}

int ClearInputFlagB() {
    Input.inputFlagB = 0;
    return 0;
}
