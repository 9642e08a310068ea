// Device loss on the running engine: the GPU layer reports the device lost, the window is
// activated, and the engine rebuilds the device in place with every handle still valid.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/window_state.h"
#include "engine/font/font.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/device/lights.h"
#include "engine/graphics/device/shader_handles.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/window/engine.h"
#include "engine/window/window_mode.h"
#include "platform/gdi/software_screen_testing.h"
#include "platform/gpu/gpu_testing.h"
#include "platform/os/os.h"
#include "platform/window/window.h"
#include "tests/graphics/graphics_fixture.h"
#include "tests/support/bmp_file.h"
#include "tests/support/test_support.h"

namespace {

using namespace graphics_test;
namespace gpu_testing = platform::testing;

// The engine started windowed, with the vertical-blank clock driven by hand.
class DeviceLossTest : public ::testing::Test {
  protected:
    void SetUp() override { StartWithProfile(gpu_testing::DefaultGpuProfile()); }
    void StartWithProfile(const gpu_testing::GpuProfile& profile) {
        gpu_testing::SetGpuProfile(profile);
        gpu_testing::SetGpuFailures({});
        static const gpu_testing::VerticalBlankClock clock = {FakeNow, FakeSleepUntil, nullptr};
        gpu_testing::SetVerticalBlankClock(&clock);
        gpu_testing::SetVerticalBlankRefreshRate(60);
        ChangeWindowMode(1);
        ASSERT_EQ(StartEngine(), 0);
        ASSERT_EQ(Screen.hardwareRendering, 1);
        SetDrawTarget(BackScreen);
        gpu_testing::CapturePresentedFrames(true);
    }
    void TearDown() override {
        gpu_testing::CapturePresentedFrames(false);
        gpu_testing::SetGpuFailures({});
        EndEngine();
        gpu_testing::SetVerticalBlankClock(nullptr);
        gpu_testing::SetVerticalBlankRefreshRate(0);
        gpu_testing::ResetGpuProfile();
    }

    // White pixels (within what 16 bits keep) of "ABC" put at (0, 40) in white: none when the
    // font was not made again.
    static int TextPixels(const std::vector<uint32_t>& screen) {
        int white = 0;
        for (int y = 40; y < 72; ++y) {
            for (int x = 0; x < 64; ++x) white += (screen[y * 640 + x] & 0xF0F0F0) == 0xF0F0F0 ? 1 : 0;
        }
        return white;
    }

    // Draws the graph at (8, 8) on a black screen, flips, and gives the four pixels shown.
    std::vector<uint32_t> DrawAndShow(int graph) {
        ClearDrawTarget(nullptr);
        EXPECT_EQ(PutGraph(8, 8, graph, 0), 0);
        EXPECT_EQ(PresentFrame(), 0);
        int width = 0, height = 0;
        std::vector<uint32_t> frame;
        EXPECT_TRUE(gpu_testing::GetLastPresentedFrame(&width, &height, &frame));
        std::vector<uint32_t> shown;
        for (int x = 0; x < 4 && frame.size() == static_cast<size_t>(width) * height; ++x)
            shown.push_back(frame[8 * width + 8 + x] & 0xFFFFFF);
        return shown;
    }

    void Activate() {
        platform::PostWindowMessage(WindowSystem.mainWindow, platform::WM_ACTIVATE,
                                    platform::kActivationActive, 0);
        EXPECT_EQ(PollEngineMessages(), 0);
    }

    std::string Log() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }

    test_support::ScopedTempDirectory directory;
};

TEST_F(DeviceLossTest, ActivationRebuildsALostDeviceAndEveryHandleStillDraws) {
    const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    const std::vector<uint8_t> bmp = test_support::MakeBmp24(4, 1, [&](int x, int) { return colours[x]; });
    const int graph = CreateGraphFromMemoryImage(bmp.data(), static_cast<int>(bmp.size()), nullptr, 0, 0, 0);
    ASSERT_GE(graph, 0);
    const std::vector<uint32_t> expected(colours, colours + 4);
    ASSERT_EQ(DrawAndShow(graph), expected);
    const int font = GetDefaultFont();
    ASSERT_GE(font, 0);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(PutText(0, 40, "ABC", 0xFFFFFF, 0), 0);  // its glyphs cached on the device to lose
    ASSERT_GT(TextPixels(test_support::ReadBackScreen()), 20);

    // Activation of a device that is not lost rebuilds nothing.
    const size_t quietLogSize = Log().size();
    Activate();
    EXPECT_EQ(Log().find("Rebuilding", quietLogSize), std::string::npos);

    gpu_testing::GpuFailures failures;
    failures.deviceLost = true;
    gpu_testing::SetGpuFailures(failures);
    ASSERT_EQ(TestDeviceCooperativeLevel(), -1);
    Graphics.kept.lights.forceResend = 0;
    // The window had lost its focus: the rebuild runs while it is being activated again.
    WindowSystem.active = 0;
    const size_t logSize = Log().size();
    gpu_testing::StartRecordingGpuCalls();
    Activate();
    const std::vector<gpu_testing::GpuCallRecord> calls = gpu_testing::StopRecordingGpuCalls();

    // A new device that is not lost, and the screen cleared and shown twice on it.
    EXPECT_EQ(TestDeviceCooperativeLevel(), 0);
    ASSERT_EQ(Screen.hardwareRendering, 1);
    std::string clearsAndPresents;
    for (const gpu_testing::GpuCallRecord& call : calls) {
        if (call.call == gpu_testing::GpuCall::Clear) clearsAndPresents += 'C';
        if (call.call == gpu_testing::GpuCall::Present) clearsAndPresents += 'P';
    }
    // The device's own start clears and presents three times; the rebuild twice more.
    EXPECT_TRUE(std::regex_search(clearsAndPresents, std::regex("^(CP){3}C.*[^P]C+PC+P$")))
        << clearsAndPresents;

    // The steps of the rebuild, in order, in the log.
    const std::string log = Log().substr(logSize);
    size_t at = 0;
    for (const char* step :
         {"Rebuilding the graphics device", "Direct3DDevice9 の解放 3", "DirectInput 関連の終了処理... 完了",
          "DirectInput関係初期化処理", "DirectDraw オブジェクトの取得を行います",
          "IDirect3DDevice9 オブジェクトを取得します", "Ｚバッファを作成します",
          "プログラマブルシェーダーを使用しません", "グラフィックを復帰します",
          "グラフィックの復帰が完了しました", "The graphics device is rebuilt"}) {
        const size_t found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << Log();
        at = found;
    }
    EXPECT_EQ(Graphics.kept.lights.forceResend, 1);
    EXPECT_EQ(Graphics.projection.projectionMode, 2);  // the kept projection, as the caller's

    // The same handles draw the same picture on the new device.
    EXPECT_EQ(IsGraphHandleValid(graph), 1);
    EXPECT_EQ(IsFontHandleValid(font), 1);
    EXPECT_EQ(DrawAndShow(graph), expected);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(PutText(0, 40, "ABC", 0xFFFFFF, 0), 0);
    EXPECT_GT(TextPixels(test_support::ReadBackScreen()), 20);
}

// The engine started windowed on a desktop of 32 or 16 bits.
class DeviceFallBackTest : public DeviceLossTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        gpu_testing::GpuProfile profile = gpu_testing::DefaultGpuProfile();
        profile.displayFormat = GetParam() == 16 ? platform::kFormatR5G6B5 : platform::kFormatX8R8G8B8;
        StartWithProfile(profile);
        ASSERT_EQ(QueryScreenDepth(), GetParam());
    }
};

// A device that cannot be made again: the software renderer takes over at the screen's depth
// with every handle still valid, and drawing, text and the flip go on on its screen.
TEST_P(DeviceFallBackTest, AFailedRebuildFallsBackToTheSoftwareRenderer) {
    const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    const std::vector<uint8_t> bmp = test_support::MakeBmp24(4, 1, [&](int x, int) { return colours[x]; });
    const int graph = CreateGraphFromMemoryImage(bmp.data(), static_cast<int>(bmp.size()), nullptr, 0, 0, 0);
    ASSERT_GE(graph, 0);
    const int cell = CreateSubGraph(1, 0, 2, 1, graph);  // shares the picture's backing
    ASSERT_GE(cell, 0);
    const int font = GetDefaultFont();
    ASSERT_GE(font, 0);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(PutText(0, 40, "ABC", 0xFFFFFF, 0), 0);  // its glyphs cached on the device to lose
    ASSERT_GT(TextPixels(test_support::ReadBackScreen()), 20);

    gpu_testing::GpuFailures failures;
    failures.deviceLost = true;
    failures.device = true;
    gpu_testing::SetGpuFailures(failures);
    WindowSystem.active = 0;
    const size_t logSize = Log().size();
    Activate();

    ASSERT_EQ(Screen.hardwareRendering, 0);
    ASSERT_NE(Device.softwareScreen, nullptr);
    EXPECT_EQ(QueryScreenDepth(), GetParam());
    EXPECT_NE(Log().find("drawing goes on with the software renderer", logSize), std::string::npos) << Log();
    EXPECT_NE(Log().find("グラフィックの復帰が完了しました", logSize), std::string::npos);
    ASSERT_EQ(IsGraphHandleValid(graph), 1);
    ASSERT_EQ(IsFontHandleValid(font), 1);

    // The same handles draw the same pictures on the software screen, and the flip shows it.
    ClearDrawTarget(nullptr);
    EXPECT_EQ(PutGraph(8, 8, graph, 0), 0);
    EXPECT_EQ(PutGraph(8, 12, cell, 0), 0);
    EXPECT_EQ(FillRectangle(20, 20, 30, 30, ToNativeColor(0, 255, 255)), 0);
    EXPECT_EQ(PutText(0, 40, "ABC", 0xFFFFFF, 0), 0);
    // The bits of a colour a screen of the test's depth keeps.
    const uint32_t kept = GetParam() == 16 ? 0xF8FCF8 : 0xFFFFFF;
    const std::vector<uint32_t> screen = test_support::ReadBackScreen();
    for (int x = 0; x < 4; ++x) EXPECT_EQ(screen[8 * 640 + 8 + x] & kept, colours[x] & kept) << x;
    EXPECT_EQ(screen[12 * 640 + 8] & kept, colours[1] & kept);
    EXPECT_EQ(screen[12 * 640 + 9] & kept, colours[2] & kept);
    EXPECT_EQ(screen[25 * 640 + 25] & kept, 0x00FFFFu & kept);
    EXPECT_GT(TextPixels(screen), 20);
    EXPECT_EQ(PresentFrame(), 0);
    int width = 0, height = 0;
    std::vector<uint32_t> shown;
    ASSERT_TRUE(platform::testing::ReadShownSoftwareScreen(WindowSystem.mainWindow, &width, &height, &shown));
    ASSERT_EQ(width, 640);
    EXPECT_EQ(shown[25 * 640 + 25] & kept, 0x00FFFFu & kept);
    EXPECT_EQ(shown[8 * 640 + 8] & kept, colours[0] & kept);
}

INSTANTIATE_TEST_SUITE_P(Depths, DeviceFallBackTest, ::testing::Values(32, 16));

// Without even the software path (no vertical-blank object), the rebuild ends the program
// through the fatal exit, with its log line, instead of drawing with nothing.
TEST_F(DeviceLossTest, ARebuildWithNothingToDrawWithEndsThroughTheFatalExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::SetDebugOutputEnabled(true);  // the log lines reach the parent
            gpu_testing::GpuFailures failures;
            failures.deviceLost = true;
            failures.device = true;
            failures.verticalBlank = true;
            gpu_testing::SetGpuFailures(failures);
            WindowSystem.active = 0;
            Activate();
        },
        ::testing::ExitedWithCode(255), "The graphics could not be started again");
}

}  // namespace
