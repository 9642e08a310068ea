// Input on the running engine: injected keys and mouse buttons reach the key state through
// the pump, the keyboard map turns keys into pad bits, and SDL's virtual joysticks stand in
// for pads on the joystick devices and on the multimedia call.
#include "engine/input/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/window_state.h"
#include "engine/window/engine.h"
#include "engine/window/message_pump.h"
#include "engine/window/window_mode.h"
#include "platform/audio/audio.h"
#include "platform/input/joystick.h"
#include "platform/window/window_testing.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kVirtualKeyEscape = 0x1B;
constexpr int kKeyCodeEscape = 0x01;
constexpr int kPadOneWithKeyboard = kPadWithKeyboard | 1;

class InputTest : public ::testing::Test {
  protected:
    void StartEngineWindowed() {
        ChangeWindowMode(1);
        ASSERT_EQ(StartEngine(), 0);
    }
    void TearDown() override { EndEngine(); }

    // The devices are read at most once a millisecond; the tests move faster, so each read
    // forgets the time of the one before, as if a millisecond had passed.
    static void ForgetReadTimes() {
        Input.keyboardRefreshTime -= 1;
        for (JoypadEntry& pad : Input.pads) pad.lastRefreshTime -= 1;
    }
    // One frame of the game's loop: the engine's poll, which refreshes the key state.
    static void RunFrame() {
        ForgetReadTimes();
        ASSERT_EQ(PollEngineMessages(), 0);
    }
    static int ReadPad(int padType) {
        ForgetReadTimes();
        return ReadPadState(padType);
    }
    static void PressKey(int virtualKey, bool down) {
        platform::test_surface::InjectKey(WindowSystem.mainWindow, virtualKey, down);
        RunFrame();
    }
    std::string ReadLog() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }

    test_support::ScopedTempDirectory directory;
};

// ---- Keyboard and mouse

TEST_F(InputTest, KeysOfPadOneGiveTheirPadBits) {
    StartEngineWindowed();
    const struct {
        int virtualKey;
        int bits;
    } cases[] = {
        {0x28, kPadDown},  {0x62, kPadDown},   // Down arrow, numeric pad 2
        {0x25, kPadLeft},  {0x64, kPadLeft},   // Left arrow, numeric pad 4
        {0x27, kPadRight}, {0x66, kPadRight},  // Right arrow, numeric pad 6
        {0x26, kPadUp},    {0x68, kPadUp},     // Up arrow, numeric pad 8
        {'Z', 0x10},       {'X', 0x20},       {'C', 0x40},  {'A', 0x80},
        {'S', 0x100},      {'D', 0x200},      {'Q', 0x400}, {'W', 0x800},
        {0x1B, 0x1000},    {' ', 0x2000},     {'B', 0},     {0x0D, 0},  // keys without a place in the map
    };
    for (const auto& test : cases) {
        PressKey(test.virtualKey, true);
        EXPECT_EQ(ReadPad(kPadOneWithKeyboard), test.bits) << std::hex << test.virtualKey;
        EXPECT_EQ(ReadPad(kPadWithKeyboard), test.bits) << "pad number 0 reads the first row too";
        EXPECT_EQ(ReadPad(1), 0) << "without the keyboard flag and without pads";
        PressKey(test.virtualKey, false);
        EXPECT_EQ(ReadPad(kPadOneWithKeyboard), 0) << std::hex << test.virtualKey;
    }
}

TEST_F(InputTest, EitherKeyOfABitSetsItAndBitsCombine) {
    StartEngineWindowed();
    PressKey(0x28, true);  // Down arrow
    PressKey(0x62, true);  // numeric pad 2, on the same bit
    PressKey('Z', true);
    EXPECT_EQ(ReadPad(kPadOneWithKeyboard), kPadDown | 0x10);
    PressKey(0x28, false);
    EXPECT_EQ(ReadPad(kPadOneWithKeyboard), kPadDown | 0x10);
    PressKey(0x62, false);
    EXPECT_EQ(ReadPad(kPadOneWithKeyboard), 0x10);
}

// The state is a level: a held key reads down on every frame until the frame of its release,
// which is what the game's edge and level action modes are built on.
TEST_F(InputTest, AHeldKeyReadsDownOnEveryFrameUntilReleased) {
    StartEngineWindowed();
    PressKey('Z', true);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(ReadPad(kPadOneWithKeyboard), 0x10) << frame;
        RunFrame();
    }
    PressKey('Z', false);
    EXPECT_EQ(ReadPad(kPadOneWithKeyboard), 0);
    PressKey('Z', true);
    EXPECT_EQ(ReadPad(kPadOneWithKeyboard), 0x10);
}

TEST_F(InputTest, PadNumbersWithoutAMapRowGetNoKeyboardBits) {
    StartEngineWindowed();
    PressKey('Z', true);
    EXPECT_EQ(ReadPad(kPadWithKeyboard | 2), 0) << "pad 2's row maps no key";
    EXPECT_EQ(ReadPad(kPadWithKeyboard | 17), 0);
    EXPECT_EQ(ReadPad(kPadWithKeyboard | 0xFFF), 0);
    EXPECT_EQ(ReadPad(-1), 0);
    EXPECT_EQ(ReadPad(static_cast<int>(0x80000000u | kPadOneWithKeyboard)), 0);
    EXPECT_EQ(ReadPad(kPadOneWithKeyboard), 0x10);
}

TEST_F(InputTest, TheKeyMapAndItsSettingsOutliveARestart) {
    StartEngineWindowed();
    Input.keyToPadMap[1][4][2] = 0x2C;  // Z for pad 2's first button
    Input.noForceFeedback = 1;
    ASSERT_EQ(StopDirectInput(), 0);
    ASSERT_EQ(StartDirectInput(), 0);
    EXPECT_EQ(Input.noForceFeedback, 1);
    PressKey('Z', true);
    EXPECT_EQ(ReadPad(kPadWithKeyboard | 2), 0x10);
    EXPECT_EQ(ReadPad(kPadOneWithKeyboard), 0x10);
}

TEST_F(InputTest, InjectedKeysBecomeKeyCodes) {
    StartEngineWindowed();
    const struct {
        int virtualKey;
        int keyCodes[2];
    } cases[] = {
        {0x1B, {0x01, -1}},    // Escape
        {0x0D, {0x1C, 0x9C}},  // Enter gives both Enter codes
        {0xA1, {0x36, -1}},    // right Shift
        {0xA2, {0x1D, -1}},    // left Control
        {0x7B, {0x58, -1}},    // F12
        {0xDC, {0x7D, -1}},    // yen
        {0x6F, {0xB5, -1}},    // numeric pad divide
        {'0', {0x0B, -1}},
    };
    for (const auto& test : cases) {
        PressKey(test.virtualKey, true);
        int down = 0;
        for (int code = 0; code < kKeyCodeCount; ++code) down += IsKeyCodeDown(code);
        EXPECT_EQ(down, test.keyCodes[1] < 0 ? 1 : 2) << std::hex << test.virtualKey;
        for (int code : test.keyCodes) {
            if (code >= 0) {
                EXPECT_EQ(CheckKeyDown(code), 1) << std::hex << test.virtualKey;
            }
        }
        PressKey(test.virtualKey, false);
        for (int code : test.keyCodes) {
            if (code >= 0) {
                EXPECT_EQ(CheckKeyDown(code), 0) << std::hex << test.virtualKey;
            }
        }
    }
}

TEST_F(InputTest, KeyCodesOutsideTheStateAreNeverDown) {
    StartEngineWindowed();
    PressKey(kVirtualKeyEscape, true);
    ASSERT_EQ(CheckKeyDown(kKeyCodeEscape), 1);
    for (int code : {-1, 256, 257, 1 << 20, -(1 << 20)}) EXPECT_EQ(CheckKeyDown(code), 0) << code;
}

// The game reads its keys between frames, outside the engine's calls: it sees what the last
// poll saw, even when a pump of its own has taken newer key messages meanwhile.
TEST_F(InputTest, TheKeyStateIsRefreshedOnlyByTheEnginesCalls) {
    StartEngineWindowed();
    RunFrame();
    platform::test_surface::InjectKey(WindowSystem.mainWindow, kVirtualKeyEscape, true);
    ForgetReadTimes();
    PumpWindowMessages();  // without the engine API lock
    ASSERT_TRUE(platform::IsVirtualKeyDown(kVirtualKeyEscape));
    EXPECT_EQ(CheckKeyDown(kKeyCodeEscape), 0);
    RunFrame();
    EXPECT_EQ(CheckKeyDown(kKeyCodeEscape), 1);
}

TEST_F(InputTest, MouseButtonsComeFromTheKeyState) {
    StartEngineWindowed();
    const struct {
        int button;  // 1 left, 2 middle, 3 right
        int bits;
    } cases[] = {{1, 0x1}, {3, 0x2}, {2, 0x4}};
    for (const auto& test : cases) {
        platform::test_surface::InjectMouseButton(WindowSystem.mainWindow, test.button, true);
        RunFrame();
        EXPECT_EQ(ReadMouseButtons(), test.bits) << test.button;
        platform::test_surface::InjectMouseButton(WindowSystem.mainWindow, test.button, false);
        RunFrame();
        EXPECT_EQ(ReadMouseButtons(), 0) << test.button;
    }
}

TEST_F(InputTest, QueriesStartInputUnlessACloseWasPosted) {
    StartEngineWindowed();
    ASSERT_EQ(StopDirectInput(), 0);
    WindowSystem.closePosted = 1;
    EXPECT_EQ(CheckKeyDown(kKeyCodeEscape), 0);
    EXPECT_EQ(Input.service, InputService::Stopped);
    WindowSystem.closePosted = 0;
    EXPECT_EQ(CheckKeyDown(kKeyCodeEscape), 0);
    EXPECT_EQ(Input.service, InputService::Devices);
    ASSERT_EQ(StopDirectInput(), 0);
    EXPECT_EQ(ReadPadState(kPadOneWithKeyboard), 0);
    EXPECT_EQ(Input.service, InputService::Devices);
    EXPECT_EQ(RefreshPadState(-1), -1);
    EXPECT_EQ(RefreshPadState(kMaxJoypads), -1);
}

// ---- Start-up log

// The log's lines without their time prefixes (indent tabs kept; a blank line stays empty).
std::vector<std::string> LinesWithoutTime(const std::string& log) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = log.find("\r\n"); end != std::string::npos; end = log.find("\r\n", start)) {
        std::string line = log.substr(start, end - start);
        const size_t colon = line.find_first_not_of("0123456789");
        if (colon > 0 && colon != std::string::npos && line[colon] == ':') line.erase(0, colon + 1);
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

template <typename... Values>
std::string Format(const char* format, Values... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

const char* YesNo(uint32_t flags, uint32_t bit) {
    return (flags & bit) != 0 ? "OK" : "NO";
}

// The input and sound set-up, line by line and in order, with the output's own devices and
// capabilities in the sound lines. A format's own line feed leaves a blank line after it.
TEST_F(InputTest, StartUpLogsTheInputAndSoundSetUpLineByLine) {
    StartEngineWindowed();
    std::vector<std::string> expected = {
        "DirectInput関係初期化処理",
        "\tDirectInput7 の取得中... 成功",
        "\t\t引き続き初期化処理... 初期化成功",
        "\tジョイパッドの初期化... ",
        "\tジョイパッドの初期化は正常に終了しました",
        "\tマウスデバイスの初期化... 初期化成功",
        "\tキーボードデバイスの初期化... 初期化成功",
        "DirectInput 関連の初期化は正常に終了しました",
        "DirectSound の初期化を行います",
        "DirectSound インターフェースの取得を行います....  成功",
        "引き続きインターフェースの初期化処理...  成功",
        "\tDirectSound デバイスを列挙します",
    };
    platform::EnumerateAudioDevices(
        [](const platform::AudioDeviceInfo& device, void* lines) {
            static_cast<std::vector<std::string>*>(lines)->push_back(
                "\t\t" + Format("モジュール名:%15s  ドライバ記述:%s ", device.module, device.description));
            return true;
        },
        &expected);
    const platform::AudioCaps caps = platform::GetAudioCaps();
    using namespace platform;
    for (const std::string& line : {
             "\t" + Format("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
                           caps.maxSecondaryRate / 1000.0, caps.minSecondaryRate / 1000.0),
             "\t" + Format("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB ",
                           caps.totalHardwareMemory / 1024.0, caps.freeHardwareMemory / 1024.0),
             std::string(),
             std::string("\t利用可能サンプリング精度"),
             "\t" + Format(" プライマリ １６bit = %s  ８bit = %s ", YesNo(caps.flags, kCapsPrimary16Bit),
                           YesNo(caps.flags, kCapsPrimary8Bit)),
             "\t" + Format(" セカンダリ １６bit = %s  ８bit = %s ", YesNo(caps.flags, kCapsSecondary16Bit),
                           YesNo(caps.flags, kCapsSecondary8Bit)),
             std::string(),
             std::string("\t利用可能チャンネル"),
             "\t" + Format(" プライマリ MONO = %s  STEREO = %s ", YesNo(caps.flags, kCapsPrimaryMono),
                           YesNo(caps.flags, kCapsPrimaryStereo)),
             "\t" + Format(" セカンダリ MONO = %s  STEREO = %s ", YesNo(caps.flags, kCapsSecondaryMono),
                           YesNo(caps.flags, kCapsSecondaryStereo)),
             std::string(),
             std::string("DirectSound の初期化は正常に終了しました"),
         })
        expected.push_back(line);
    ASSERT_GE(expected.size(), 25u) << "at least the default output is listed";

    const std::vector<std::string> lines = LinesWithoutTime(ReadLog());
    auto first = std::find(lines.begin(), lines.end(), expected.front());
    ASSERT_NE(first, lines.end());
    const std::vector<std::string> written(
        first, first + std::min<ptrdiff_t>(lines.end() - first, ptrdiff_t(expected.size())));
    EXPECT_EQ(written, expected);
}

// ---- Joypads

// A pad attached for one test, before the engine starts so that the start finds it.
struct VirtualPad {
    int id;
    VirtualPad(const char* name, int axes, int buttons)
        : id(platform::testing::AttachVirtualJoystick(name, axes, buttons, 0)) {}
    ~VirtualPad() { platform::testing::DetachVirtualJoystick(id); }
    void SetAxis(int axis, int16_t value) const {
        platform::testing::SetVirtualJoystickAxis(id, axis, value);
    }
    void SetButton(int button, bool down) const {
        platform::testing::SetVirtualJoystickButton(id, button, down);
    }
};

class JoypadTest : public InputTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(platform::StartJoystickService());
        if (platform::CountJoysticks() != 0) GTEST_SKIP() << "a joystick is attached to this machine";
    }
};

TEST_F(JoypadTest, APadOnTheJoystickDevicesSetsDirectionAndButtonBits) {
    VirtualPad pad("Test Pad", 2, 24);
    ASSERT_GE(pad.id, 0);
    StartEngineWindowed();
    ASSERT_EQ(Input.service, InputService::Devices);
    ASSERT_EQ(Input.padCount, 1);
    EXPECT_STREQ(Input.pads[0].productName, "Test Pad");
    EXPECT_EQ(ReadPad(1), 0);

    const struct {
        int16_t x, y;
        int bits;
    } axes[] = {
        {32767, 0, kPadRight}, {-32768, 0, kPadLeft}, {0, 32767, kPadDown},
        {0, -32768, kPadUp},   {8000, -8000, 0},  // inside the dead zone
        {11500, 0, kPadRight},  // just outside it: the axis reads 1, and any deflection counts
    };
    for (const auto& test : axes) {
        pad.SetAxis(0, test.x);
        pad.SetAxis(1, test.y);
        EXPECT_EQ(ReadPad(1), test.bits) << test.x << ", " << test.y;
    }
    EXPECT_EQ(Input.pads[0].state.x, 1);
    pad.SetAxis(0, 0);
    for (int button : {0, 9, 23}) {
        pad.SetButton(button, true);
        EXPECT_EQ(ReadPad(1), 1 << (kPadFirstButtonBit + button)) << button;
        pad.SetButton(button, false);
    }
    EXPECT_EQ(ReadPad(1), 0);

    // the pad and the keyboard together; another pad number reads nothing
    pad.SetButton(1, true);
    PressKey('Z', true);
    EXPECT_EQ(ReadPad(kPadOneWithKeyboard), 0x20 | 0x10);
    EXPECT_EQ(ReadPad(1), 0x20);
    EXPECT_EQ(ReadPad(5), 0);
    EXPECT_EQ(ReadPad(0), 0);
}

TEST_F(JoypadTest, AnUnpluggedPadKeepsItsLastState) {
    VirtualPad pad("Test Pad", 2, 4);
    StartEngineWindowed();
    pad.SetButton(2, true);
    pad.SetAxis(0, -32768);
    ASSERT_EQ(ReadPad(1), 0x40 | kPadLeft);
    platform::testing::DetachVirtualJoystick(pad.id);
    EXPECT_EQ(ReadPad(1), 0x40 | kPadLeft);
    EXPECT_EQ(RefreshPadState(0), 0);
}

TEST_F(JoypadTest, AJoystickWithoutAYAxisIsSkipped) {
    VirtualPad wheel("One Axis", 1, 4);
    VirtualPad pad("Test Pad", 2, 4);
    StartEngineWindowed();
    ASSERT_EQ(Input.padCount, 1);
    EXPECT_STREQ(Input.pads[0].productName, "Test Pad");
    EndEngine();

    std::string log = ReadLog();
    for (const char* line :
         {"DirectInput関係初期化処理", "ジョイパッドの初期化... ", "デバイスの製品登録名:One Axis",
          "ジョイパッドデバイスのＹ軸関係の設定に失敗しました", "デバイスの製品登録名:Test Pad",
          "ジョイパッドの追加は正常に終了しました", "ジョイパッドの初期化は正常に終了しました",
          "DirectInput 関連の初期化は正常に終了しました", "DirectInput 関連の終了処理... 完了"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(JoypadTest, WithoutTheJoystickDevicesPadsAreReadThroughTheMultimediaCall) {
    VirtualPad pad("Test Pad", 4, 24);
    platform::testing::FailNextJoystickServiceStart();
    StartEngineWindowed();
    ASSERT_EQ(Input.service, InputService::Multimedia);
    EXPECT_EQ(Input.noDirectInput, 1);
    EXPECT_EQ(Input.padCount, kMaxJoypads);
    EXPECT_EQ(Input.pads[0].hasZAndR, 1);

    // raw positions 0..65535 around 0x7FFF: the middle half reads 0, the quarters outside it
    // scale with truncation, and the far end reads 1000
    const struct {
        int raw;
        int32_t axis;
    } cases[] = {
        {0, -1000},  {1, -999},   {0x2000, -500}, {0x3FFF, 0},   {0x4000, 0},   {0x7FFF, 0},
        {0x8000, 0}, {0xC000, 0}, {0xC011, 1},    {0xE000, 500}, {0xFFFE, 999}, {0xFFFF, 1000},
    };
    for (const auto& test : cases) {
        const auto value = static_cast<int16_t>(test.raw - 32768);
        for (int axis = 0; axis < 4; ++axis) pad.SetAxis(axis, value);
        ForgetReadTimes();
        ASSERT_EQ(RefreshPadState(0), 0);
        const platform::JoystickState& state = Input.pads[0].state;
        EXPECT_EQ(state.x, test.axis) << std::hex << test.raw;
        EXPECT_EQ(state.y, test.axis) << std::hex << test.raw;
        EXPECT_EQ(state.z, test.axis) << std::hex << test.raw;
        EXPECT_EQ(state.rotationZ, test.axis) << std::hex << test.raw;
    }
    for (int axis = 0; axis < 4; ++axis) pad.SetAxis(axis, 0);
    pad.SetButton(0, true);
    pad.SetButton(23, true);
    EXPECT_EQ(ReadPad(1), 0x10 | (1 << 27));

    // a pad number nothing answers for reads as neutral
    Input.pads[1].state.x = 1000;
    EXPECT_EQ(ReadPad(2), 0);
    EXPECT_EQ(Input.pads[1].state.x, 0);

    // the fall-back is kept for later starts, though the devices could now be had
    ASSERT_EQ(StopDirectInput(), 0);
    ASSERT_EQ(StartDirectInput(), 0);
    EXPECT_EQ(Input.service, InputService::Multimedia);
    EndEngine();
    std::string log = ReadLog();
    for (const char* line : {"DirectInput を使用しません。", "パッドの数は 1 個です",
                             "入力関連の初期化をしました", "入力関連の終了処理... 完了"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(JoypadTest, APadWithoutZAndRReadsThemAsCentred) {
    VirtualPad pad("Test Pad", 3, 4);
    platform::testing::FailNextJoystickServiceStart();
    StartEngineWindowed();
    ASSERT_EQ(Input.pads[0].hasZAndR, 0);
    pad.SetAxis(2, 32767);
    ForgetReadTimes();
    RefreshPadState(0);
    EXPECT_EQ(Input.pads[0].state.z, 0);
}

}  // namespace
