// Graphics start and end, the texture-format table, screen modes and the vertical-blank
// pacing, on the GPU layer (headless) and its test surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/font/font.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/device/texture_formats.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/graphics/draw/mask_testing.h"
#include "engine/image/image.h"
#include "engine/softrender/mem_image.h"
#include "engine/window/graphics_restarts.h"
#include "platform/window/window_testing.h"
#include "tests/graphics/graphics_fixture.h"
#include "tests/support/child_process.h"

namespace {

using namespace graphics_test;
using platform::GpuFormat;
using test_support::ExpectInOrder;

class DeviceTest : public GraphicsFixture {};

TEST_F(DeviceTest, WindowedStartMakesTheDeviceAtTheDesktopDepth) {
    Screen.depth = 16;
    ASSERT_EQ(StartGraphics(), 0);
    EXPECT_EQ(Screen.initialised, 1);
    EXPECT_EQ(Screen.hardwareRendering, 1);
    ASSERT_NE(Device.device, nullptr);
    EXPECT_EQ(Screen.depth, 32);  // a 32-bit desktop
    EXPECT_EQ(Device.formats.screenFormat, platform::kFormatX8R8G8B8);
    EXPECT_NE(GetDirectDrawObject(), nullptr);
    EXPECT_EQ(Screen.vblankPeriod, 16666);
    EXPECT_EQ(Device.zBufferWidth, 1024);  // powers of two around 640 x 480
    EXPECT_EQ(Device.zBufferHeight, 512);
    EXPECT_EQ(Device.maxTextureSize, 4096);
    EXPECT_EQ(Device.directBackBufferLock, 0);
    EXPECT_TRUE(LogHas("画面のフォーマットは D3DFMT_X8R8G8B8 です"));
    EXPECT_TRUE(LogHas("ハードウエア頂点演算を使用します"));
    EXPECT_TRUE(LogHas("バックバッファロックはロックできません"));
    EXPECT_TRUE(LogHas("減算合成のハードウェア対応：ネイティブ"));
    EXPECT_TRUE(LogHas("頂点シェーダーバージョンコード：101"));

    ASSERT_EQ(TerminateGraphics(), 0);
    EXPECT_EQ(Device.device, nullptr);
    EXPECT_EQ(GetDirectDrawObject(), nullptr);
    EXPECT_EQ(Screen.initialised, 0);
    EXPECT_TRUE(LogHas("Direct3DDevice9 の解放 3"));
}

// The start begins from an empty graph table whatever counts were left, and the end
// releases the mask data with the mask screen.
TEST_F(DeviceTest, StartEmptiesTheGraphTableAndEndReleasesMaskData) {
    Graphs.liveCount = 3;
    Graphs.endIndex = 7;
    ASSERT_EQ(StartGraphics(), 0);
    // only the graphs the start made itself (the default font's) are counted
    int occupied = 0, end = 0;
    for (int slot = 0; slot < kGraphSlotCount; ++slot) {
        if (Graphs.slots[slot] == nullptr) continue;
        ++occupied;
        end = slot + 1;
    }
    EXPECT_EQ(Graphs.liveCount, occupied);
    EXPECT_EQ(Graphs.endIndex, end);
    const int mask = mask_testing::AddMaskData(5);
    ASSERT_NE(mask, -1);
    ASSERT_EQ(TerminateGraphics(), 0);
    EXPECT_EQ(ReleaseMaskData(mask), -1);  // gone with the graphics
}

TEST_F(DeviceTest, ForbiddenHardwareStartsSoftwareWithTheBlankObjectAndMeasuredRefresh) {
    Screen.depth = 16;
    ASSERT_EQ(SetHardwareRenderingAllowed(0), 0);
    ASSERT_EQ(StartGraphics(), 0);
    EXPECT_EQ(Screen.hardwareRendering, 0);
    EXPECT_EQ(Device.device, nullptr);
    EXPECT_EQ(Device.adapter, nullptr);
    EXPECT_NE(GetDirectDrawObject(), nullptr);
    EXPECT_EQ(Screen.vblankPeriod, 16666);
    ASSERT_NE(Device.softwareScreen, nullptr);
    EXPECT_TRUE(IsMemImageValid(Device.softwareScreen));
    EXPECT_EQ(Device.softwareScreen->store->format, kMemImageFormat565);  // the asked depth stays
    EXPECT_EQ(Device.softwareDrawTarget, Device.softwareScreen);
    EXPECT_FALSE(LogHas("IDirect3D9 オブジェクトを取得します"));
    EXPECT_FALSE(LogHas("software renderer"));  // asked for, not fallen back to
}

// The log of a start whose device failed, from the vertical-blank object on: the library
// refused ("d3d9.dll" not loaded), the adapter refused, or the device refused.
enum class Refusal { Library, Adapter, Device };

// Why the start says the software renderer draws: in the log, and once a run on the error
// output.
std::string FallBackReason(Refusal refusal) {
    const char* reasons[] = {"the OpenGL library could not be loaded",
                             "OpenGL cannot be used on this display", "no OpenGL device could be made"};
    return reasons[static_cast<int>(refusal)];
}

void ExpectSoftwareFallBackLog(const std::string& log, Refusal refusal) {
    const std::string told = "Drawing with the software renderer: " + FallBackReason(refusal) + "\r\n";
    EXPECT_NE(log.find(told), std::string::npos) << told;
    const std::string blankObject = "DirectDraw オブジェクトの取得を行います....  成功\r\n";
    const std::string blankReady = "引き続き初期化処理... 初期化に成功しました\r\n";
    const std::string adapter =
        "IDirect3D9Ex オブジェクトを取得します.... IDirect3D9 オブジェクトを取得します.... ";
    switch (refusal) {
        case Refusal::Library:
            ExpectInOrder(log, {"d3d9.dll の読み込みに失敗しました\r\n", blankObject, blankReady});
            EXPECT_EQ(log.find("IDirect3D9 オブジェクトを取得します"), std::string::npos);
            break;
        case Refusal::Adapter:
            ExpectInOrder(
                log, {blankObject, blankReady, adapter + "IDirect3D9 オブジェクトの取得に失敗しました\r\n"});
            EXPECT_EQ(log.find("IDirect3DDevice9 オブジェクトを取得します"), std::string::npos);
            break;
        case Refusal::Device:
            ExpectInOrder(
                log,
                {blankObject, blankReady, adapter + "成功\r\n",
                 "IDirect3DDevice9 オブジェクトを取得します.... Direct3DDevice9 の作成に失敗しました\r\n"});
            break;
    }
    EXPECT_EQ(log.find("d3d9.dll の読み込みに失敗しました") == std::string::npos,
              refusal != Refusal::Library);
    EXPECT_EQ(log.find("Driver:"), std::string::npos);
}

// Every way the device can be refused through the GPU layer's test surface ends in the
// software renderer, which draws.
struct ForcedRefusal {
    const char* name;
    gpu_testing::GpuFailures failures;
    Refusal refusal;
};

class DeviceRefusalTest : public GraphicsFixture, public ::testing::WithParamInterface<ForcedRefusal> {};

TEST_P(DeviceRefusalTest, FallsBackToTheSoftwareRendererWhichDraws) {
    gpu_testing::SetGpuFailures(GetParam().failures);
    ASSERT_EQ(StartGraphics(), 0);
    EXPECT_EQ(Screen.hardwareRendering, 0);
    EXPECT_EQ(Device.device, nullptr);
    EXPECT_NE(GetDirectDrawObject(), nullptr);
    ASSERT_NE(Device.softwareScreen, nullptr);
    EXPECT_TRUE(IsMemImageValid(Device.softwareScreen));
    ExpectSoftwareFallBackLog(Log(), GetParam().refusal);

    SetDrawTarget(BackScreen);
    ClearDrawTarget(nullptr);
    FillRectangle(0, 0, 32, 32, ToNativeColor(255, 0, 0));
    std::vector<uint32_t> screen = test_support::ReadBackScreen();
    // a refusal before the back-buffer format was chosen keeps the asked 16 bits
    const uint32_t red = Screen.depth == 16 ? 0xF80000u : 0xFF0000u;
    EXPECT_EQ(screen[0], red);
    EXPECT_EQ(screen[31 * 640 + 31], red);
    EXPECT_EQ(screen[32], 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, DeviceRefusalTest,
    ::testing::Values(ForcedRefusal{"Library", {.libraryLoad = true}, Refusal::Library},
                      ForcedRefusal{"Adapter", {.adapter = true}, Refusal::Adapter},
                      ForcedRefusal{"Device", {.device = true}, Refusal::Device},
                      ForcedRefusal{"Context", {.context = true}, Refusal::Device},
                      ForcedRefusal{"GlVersion20", {.contextVersion = 20}, Refusal::Device},
                      ForcedRefusal{"NoFramebufferObjects", {.noFramebufferObjects = true}, Refusal::Device}),
    [](const ::testing::TestParamInfo<ForcedRefusal>& info) { return std::string(info.param.name); });

// ---- The game's start with OpenGL broken from outside, in a child process each

// How OpenGL is broken from outside: NAME=value words for the child's environment;
// "%empty%" stands for an empty folder.
struct BrokenGl {
    const char* name;
    std::string environment;
    Refusal refusal;
};

// Each case starts the game's way in a child process on the video set-up given, shows a
// frame in software and ends normally, with the log lines of its refusal.
void ExpectEachEndsInTheSoftwareRenderer(const std::string& video, const std::vector<BrokenGl>& cases) {
    test_support::ScopedTempDirectory directory;
    const std::string emptyFolder = directory.path() + "/empty";
    ASSERT_TRUE(std::filesystem::create_directory(emptyFolder));
    for (size_t i = 0; i < cases.size(); ++i) {
        const BrokenGl& broken = cases[i];
        SCOPED_TRACE(broken.name);
        const std::string folder = directory.path() + "/" + std::to_string(i);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        std::string environment = broken.environment;
        for (size_t mark; (mark = environment.find("%empty%")) != std::string::npos;) {
            environment.replace(mark, std::strlen("%empty%"), emptyFolder);
        }
        child_process::Result child =
            child_process::Run("--software-fall-back " + folder,
                               video + " SDL_AUDIODRIVER=dummy " + child_process::WithoutLeakCheck() + " " +
                                   environment);
        EXPECT_EQ(child.status, 0) << child.errors;
        // Of our own lines on the error output (the driver may write its own), only the one
        // that says the software renderer draws, and why: the probing's refusals are expected.
        std::vector<std::string> ours;
        std::istringstream lines(child.errors);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("platform:") || line.starts_with("drawing with")) ours.push_back(line);
        }
        const std::string told = "drawing with the software renderer: " + FallBackReason(broken.refusal);
        EXPECT_EQ(ours, std::vector<std::string>{told}) << child.errors;
        std::string log = test_support::ReadFileBytes(folder + "/Log.txt");
        ExpectSoftwareFallBackLog(log, broken.refusal);
        ExpectInOrder(log, {"ソフトを終了する準備が整いました\r\n", "Alloc memory dump\r\n",
                            "\tTotal size:0(0.000kb)  Alloc num:0\r\n"});
    }
}

TEST(BrokenGlStartTest, OffscreenEglEndsInTheSoftwareRenderer) {
    ExpectEachEndsInTheSoftwareRenderer(
        "SDL_VIDEODRIVER=offscreen",
        {
            {"empty driver folder", "LIBGL_DRIVERS_PATH=%empty%", Refusal::Library},
            {"no EGL library", "SDL_VIDEO_EGL_DRIVER=%empty%/libEGL.so.1", Refusal::Library},
            {"OpenGL 1.4", "MESA_GL_VERSION_OVERRIDE=1.4", Refusal::Device},
            {"no framebuffer objects", "MESA_EXTENSION_OVERRIDE=-GL_ARB_framebuffer_object", Refusal::Device},
        });
}

// Under X the driver's failure reaches the server, which refuses the context request the
// library's probe sends; Xlib's own answer to a refusal ends the process, here inside the
// start-up's first look at the desktop.
TEST(BrokenGlStartTest, XServerEndsInTheSoftwareRenderer) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    ExpectEachEndsInTheSoftwareRenderer(
        server.Environment(),
        {
            {"empty driver folder", "LIBGL_DRIVERS_PATH=%empty%", Refusal::Device},
            {"unknown driver", "GALLIUM_DRIVER=none", Refusal::Device},
            {"indirect context refused", "LIBGL_ALWAYS_INDIRECT=1", Refusal::Device},
            {"no GL library", "SDL_OPENGL_LIBRARY=%empty%/libGL.so.1", Refusal::Library},
            {"empty driver folder through EGL", "SDL_VIDEO_X11_FORCE_EGL=1 LIBGL_DRIVERS_PATH=%empty%",
             Refusal::Library},
            {"OpenGL 1.4", "MESA_GL_VERSION_OVERRIDE=1.4", Refusal::Device},
            {"no framebuffer objects", "MESA_EXTENSION_OVERRIDE=-GL_ARB_framebuffer_object", Refusal::Device},
        });
}

TEST_F(DeviceTest, MissingBlankObjectFailsTheStart) {
    gpu_testing::GpuFailures failures;
    failures.verticalBlank = true;
    gpu_testing::SetGpuFailures(failures);
    EXPECT_EQ(StartGraphics(), -1);
    EXPECT_EQ(Screen.initialised, 0);
    EXPECT_TRUE(LogHas("オブジェクトの取得に失敗しました"));
}

TEST_F(DeviceTest, RetryWithSoftwareVertexProcessingLeavesShadersOff) {
    gpu_testing::GpuProfile profile = gpu_testing::DefaultGpuProfile();
    profile.caps.vertexShaderVersion = platform::GpuVertexShaderVersion(2, 0);
    profile.caps.pixelShaderVersion = platform::GpuPixelShaderVersion(2, 0);
    gpu_testing::SetGpuProfile(profile);
    gpu_testing::GpuFailures failures;
    failures.hardwareVertexProcessing = true;
    gpu_testing::SetGpuFailures(failures);
    ASSERT_EQ(StartGraphics(), 0);
    EXPECT_EQ(Screen.hardwareRendering, 1);
    EXPECT_EQ(Device.shadersPossible, 0);
    EXPECT_TRUE(LogHas("ソフトウエア頂点演算を使用します"));
}

TEST_F(DeviceTest, FullScreenStartWithDepth8Fails) {
    WindowSystem.windowed = 0;
    Screen.depth = 8;
    EXPECT_EQ(StartGraphics(), -1);
    EXPECT_TRUE(LogHas("非対応のバックバッファービット深度が指定されました"));
    EXPECT_EQ(Screen.initialised, 0);
    EXPECT_EQ(GetDirectDrawObject(), nullptr);  // nothing of the failed start stays behind
}

TEST_F(DeviceTest, RefusedDxt3TakesTheAlphaFormatAndLogsUnusable) {
    gpu_testing::SetGpuProfile(gpu_testing::GpuProfileWithoutTextureFormats({platform::kFormatDxt3}));
    ASSERT_EQ(StartGraphics(), 0);
    const int* slots = Device.formats.slots;
    EXPECT_EQ(slots[kSlotDxt1 + 2], slots[kSlotAlpha32]);
    EXPECT_EQ(slots[kSlotDxt1], platform::kFormatDxt1);
    EXPECT_EQ(slots[kSlotDxt1 + 1], slots[kSlotAlpha32]);  // DXT2 is never offered
    EXPECT_TRUE(LogHas("ＤＸＴ３テクスチャフォーマットは使えません"));
    EXPECT_TRUE(LogHas("ＤＸＴ５テクスチャフォーマットは T_D3DFMT_DXT5 です"));
    EXPECT_EQ(slots[kSlotZBuffer], platform::kFormatD16);
    EXPECT_EQ(slots[kSlotScreenCopy], slots[kSlotTarget32]);  // a 32-bit screen
}

TEST_F(DeviceTest, NoSixteenBitFormatFallsBackToSoftware) {
    gpu_testing::SetGpuProfile(
        gpu_testing::GpuProfileWithoutTextureFormats({platform::kFormatR5G6B5, platform::kFormatX1R5G5B5}));
    ASSERT_EQ(StartGraphics(), 0);
    EXPECT_EQ(Screen.hardwareRendering, 0);
    EXPECT_TRUE(LogHas("使用できる 16bit カラーフォーマットが見つかりませんでした"));
}

TEST_F(DeviceTest, SixteenBitScreenCopiesThroughTheSixteenBitTargetFormat) {
    gpu_testing::GpuProfile profile = gpu_testing::DefaultGpuProfile();
    profile.displayFormat = platform::kFormatR5G6B5;
    gpu_testing::SetGpuProfile(profile);
    ASSERT_EQ(StartGraphics(), 0);
    EXPECT_EQ(Screen.depth, 16);
    const int* slots = Device.formats.slots;
    EXPECT_EQ(slots[kSlotTarget16], platform::kFormatR5G6B5);
    EXPECT_EQ(slots[kSlotScreenCopy], slots[kSlotTarget16]);
    EXPECT_EQ(slots[kSlotScreenCopyAlphaTest], slots[kSlotAlphaTest16]);
    EXPECT_TRUE(LogHas("描画用 16bit カラーフォーマットは D3DFMT_R5G6B5 です"));
}

TEST(FormatLayoutTest, DeviceFormatsHaveTheirLayouts) {
    EXPECT_EQ(GetFormatPixelLayout(28), nullptr);
    const PixelLayout* r5g6b5 = GetFormatPixelLayout(platform::kFormatR5G6B5);
    ASSERT_NE(r5g6b5, nullptr);
    EXPECT_EQ(r5g6b5->depth, 16);
    EXPECT_EQ(r5g6b5->greenMask, 0x7E0u);
    const PixelLayout* a2b10g10r10 = GetFormatPixelLayout(platform::kFormatA2B10G10R10);
    ASSERT_NE(a2b10g10r10, nullptr);
    EXPECT_EQ(a2b10g10r10->alphaMask, 0xC0000000u);
    const PixelLayout* float16 = GetFormatPixelLayout(platform::kFormatA16B16G16R16F);
    ASSERT_NE(float16, nullptr);
    EXPECT_EQ(float16->depth, 64);
    EXPECT_EQ(float16->compression, 6u);

    // The glyph cache's staging layouts: 16-bit with alpha, or with the key colour's alpha bit.
    const PixelLayout* alpha16 = GetTexturePixelLayout(1, 0, 0, 0);
    ASSERT_NE(alpha16, nullptr);
    EXPECT_EQ(alpha16->alphaMask, 0xF000u);
    const PixelLayout* keyed16 = GetTexturePixelLayout(0, 1, 0, 0);
    ASSERT_NE(keyed16, nullptr);
    EXPECT_EQ(keyed16->alphaMask, 0x8000u);
    EXPECT_EQ(GetTexturePixelLayout(0, 0, 1, 0)->depth, 32);
}

TEST(GraphicsSettingsTest, QueriesBeforeStartUp) {
    int width = 0, height = 0, depth = 0;
    EXPECT_EQ(QueryScreenSize(&width, &height), 0);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(QueryScreenDepth(), 16);
    EXPECT_EQ(SetScreenMode(640, 480, 24, 60), -1);
    EXPECT_EQ(SetScreenMode(640, 480, 16, 60), 0);
    EXPECT_EQ(Screen.refreshRate, 60);
    SetEmulated320x240(1);
    QueryScreenInfo(&width, &height, &depth);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    QueryScreenSize(&width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(GetDisplayModeAt(-1).width, -1);
    EXPECT_EQ(GetDisplayModeAt(-1).refreshRate, -1);
}

void RestoreNothing() {}

TEST_F(DeviceTest, RestartKeepsTheScreenWordsHandlerAndLights) {
    Graphics.graphRestoreHandler = RestoreNothing;
    ASSERT_EQ(StartGraphics(), 0);
    SetVSyncWait(0);
    SetEmulated320x240(1);
    int light = CreateDirLight({0.0f, 0.0f, 1.0f});
    Graphics.draw.blendMode = 1;
    Graphics.draw.brightColor = 0x102030;
    Graphics.drawArea = {10, 10, 20, 20};

    // The state reset keeps the light table.
    ResetGraphicsState();
    EXPECT_EQ(DeleteLight(light), 0);

    TerminateGraphics();
    EXPECT_EQ(Graphics.kept.lights.count, 0);
    ASSERT_EQ(StartGraphics(), 0);
    EXPECT_EQ(IsVSyncWait(), 0);
    EXPECT_EQ(Graphics.draw.emulated320x240, 1);
    EXPECT_EQ(Graphics.graphRestoreHandler, RestoreNothing);
    EXPECT_EQ(Graphics.kept.lights.count, 1);  // the new default light
    EXPECT_EQ(Graphics.draw.blendMode, 0);
    EXPECT_EQ(Graphics.draw.brightColor, 0xFFFFFFu);
    EXPECT_EQ(Graphics.drawArea.right, 640);
    EXPECT_EQ(Graphics.draw.blendGraph, -1);
    EXPECT_EQ(Graphics.textureAddressU[5], platform::kAddressClamp);
    EXPECT_EQ(SetHardwareRenderingAllowed(0), 0);  // before the engine counts as started
    WindowSystem.started = 1;
    EXPECT_EQ(SetHardwareRenderingAllowed(1), -1);
    EXPECT_EQ(IsHardwareRenderingAllowed(), 0);
    WindowSystem.started = 0;
}

TEST_F(DeviceTest, WindowedDepthRequestAfterStartUpIsMetByTheDesktopDepth) {
    WindowSystem.started = 1;
    ASSERT_EQ(StartGraphics(), 0);
    ASSERT_EQ(Screen.depth, 32);
    platform::GpuDevice* device = Device.device;
    EXPECT_EQ(SetScreenMode(640, 480, 16, 0), 0);
    EXPECT_EQ(Device.device, device);  // no restart
    EXPECT_FALSE(LogHas("画面モード変更処理を開始します"));
    EXPECT_EQ(ChangeScreenMode(-1, -1, -1, 0, -1), 0);
    EXPECT_FALSE(LogHas("画面モード変更処理を開始します"));

    SetDefaultFontSize(24);
    EXPECT_EQ(SetScreenMode(800, 600, 32, 0), 0);
    EXPECT_TRUE(LogHas("画面モード変更処理は正常に終了しました"));
    EXPECT_EQ(QueryFontSize(GetDefaultFont()), 24);  // the default font keeps its size
    EXPECT_EQ(Device.zBufferWidth, 1024);
    EXPECT_EQ(Device.zBufferHeight, 1024);  // 800 x 600 gets 1024 x 1024
    WindowSystem.started = 0;
}

TEST_F(DeviceTest, FullScreenModeAbsentFromTheListLeavesTheScreen) {
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}, {640, 480, 16, 60}, {320, 240, 8, 60}};
    platform::test_surface::SetDisplayModes(modes, 3);
    WindowSystem.windowed = 0;
    WindowSystem.started = 1;
    Screen.depth = 32;
    ASSERT_EQ(StartGraphics(), 0);
    EXPECT_EQ(CountDisplayModes(), 2);  // 8-bit modes are not listed
    EXPECT_EQ(HasDisplayMode(640, 480, 16), 1);
    EXPECT_EQ(SetScreenMode(800, 600, 32, 0), -1);
    EXPECT_EQ(Screen.width, 640);

    // A full-screen 320 x 240 request shows through 640 x 480 doubled; an unchanged request
    // keeps the flag.
    EXPECT_EQ(ChangeScreenMode(320, 240, 32, 0, -1), 0);
    EXPECT_EQ(Device.doubling320x240, 0);  // 640 x 480 x 32 is the mode already
    Device.doubling320x240 = 1;
    EXPECT_EQ(ChangeScreenMode(320, 240, 32, 0, -1), 0);
    EXPECT_EQ(Device.doubling320x240, 1);
    WindowSystem.started = 0;
    platform::test_surface::SetDisplayModes(nullptr, 0);
}

TEST_F(DeviceTest, BlankWaitSleepsUntilJustBeforeTheBlank) {
    ASSERT_EQ(SetHardwareRenderingAllowed(0), 0);
    ASSERT_EQ(StartGraphics(), 0);
    // Unknown period: block from 4000 microseconds after the last blank.
    Screen.vblankPeriod = -1;
    Screen.lastVBlankTime = FakeTime();
    int64_t start = FakeTime();
    WaitVSyncInterval();
    int64_t period = 16666;
    int64_t expected = ((start + 4000) / period + 1) * period;  // the first blank after that
    EXPECT_EQ(FakeTime(), expected);
    EXPECT_EQ(Screen.lastVBlankTime, expected);
}

// A blank source whose intervals alternate by 1500 microseconds never settles.
int64_t JitteryBlank() {
    static int count = 0;
    FakeTime() += (count++ % 2 == 0) ? 16000 : 17500;
    return FakeTime();
}

TEST_F(DeviceTest, JitteringBlanksLeaveThePeriodUnknown) {
    ASSERT_EQ(SetHardwareRenderingAllowed(0), 0);
    ASSERT_EQ(StartGraphics(), 0);
    const gpu_testing::VerticalBlankClock jittery = {FakeNow, FakeSleepUntil, JitteryBlank};
    gpu_testing::SetVerticalBlankClock(&jittery);
    MeasureRefreshRate();
    EXPECT_EQ(Screen.vblankPeriod, -1);
}

}  // namespace
