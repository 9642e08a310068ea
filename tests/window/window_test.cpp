// The main window: sizing and placement arithmetic, the mouse position under a window scale,
// the window procedure's typed characters, refused system commands and dropped files, the
// paint before start-up, the window region, the clipboard and the linked resources.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/resources.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/input/text_input.h"
#include "engine/window/engine.h"
#include "engine/window/graphics_restarts.h"
#include "engine/window/window_extras.h"
#include "engine/window/window_mode.h"
#include "platform/gdi/software_screen_testing.h"
#include "platform/window/window_testing.h"
#include "tests/support/own_process.h"
#include "tests/support/test_support.h"
#include "tests/window/child_process.h"

namespace {

using platform::WindowRect;

constexpr platform::DisplayMode kDesktop{1920, 1080, 32, 60};

// left, top, right, bottom: comparable and printable
std::vector<int> Corners(const WindowRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// A started engine in a 640 x 480 window centred on a 1920 x 1080 desktop; windows here have
// no frame of ours, so the window rectangle is the client rectangle.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::test_surface::SetDesktopMode(&kDesktop);
        ChangeWindowMode(1);
        ASSERT_EQ(StartEngine(), 0);
        ASSERT_EQ(Corners(ClientRect()), (std::vector<int>{640, 300, 1280, 780}));
    }
    void TearDown() override {
        EndEngine();
        platform::test_surface::SetDesktopMode(nullptr);
    }
    static WindowRect ClientRect() {
        WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
        int x = 0, y = 0;
        platform::ClientToScreen(WindowSystem.mainWindow, &x, &y);
        return {x, y, x + client.right, y + client.bottom};
    }
    static intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam = 0) {
        return platform::SendWindowMessage(WindowSystem.mainWindow, message, wParam, lParam);
    }

    test_support::ScopedTempDirectory directory;
};

// ---- Sizing and placement

TEST_F(WindowTest, DraggingAnEdgeInScaleModeKeepsTheScreensAspect) {
    using namespace platform;
    struct Case {
        uint32_t edge;
        WindowRect proposed, expected;
        double rate;
    } cases[] = {
        // the width rules for a side edge; the other side is rebuilt from the fixed one
        {kSizingEdgeRight, {640, 300, 1440, 780}, {640, 300, 1440, 900}, 1.25},
        {kSizingEdgeLeft, {480, 300, 1280, 780}, {480, 300, 1280, 900}, 1.25},
        // the height rules for the top and bottom edges
        {kSizingEdgeBottom, {640, 300, 1280, 900}, {640, 300, 1440, 900}, 1.25},
        {kSizingEdgeTop, {640, 180, 1280, 780}, {640, 180, 1440, 780}, 1.25},
        // a corner dragged mostly downward: the height rules
        {kSizingEdgeBottomRight, {640, 300, 1300, 1020}, {640, 300, 1600, 1020}, 1.5},
        // mostly sideways: the width rules, left and top rebuilt from right and bottom
        {kSizingEdgeTopLeft, {320, 280, 1280, 780}, {320, 60, 1280, 780}, 1.5},
        // the other size is divided in integers: 801 x 480 / 640 = 600
        {kSizingEdgeTopRight, {640, 300, 1441, 780}, {640, 180, 1441, 780}, 801.0 / 640},
        // a bottom corner mostly sideways: the width rules, the left side from the right one
        {kSizingEdgeBottomLeft, {279, 300, 1280, 800}, {279, 300, 1280, 1050}, 1001.0 / 640},
        // the proposal is first cut to the desktop's width
        {kSizingEdgeRight, {640, 300, 3000, 780}, {640, 300, 2560, 1740}, 3.0},
    };
    for (const Case& c : cases) {
        WindowSystem.extendRateX = WindowSystem.extendRateY = 1.0;
        WindowRect rect = c.proposed;
        Send(WM_SIZING, c.edge, reinterpret_cast<intptr_t>(&rect));
        EXPECT_EQ(Corners(rect), Corners(c.expected)) << "edge " << c.edge;
        EXPECT_DOUBLE_EQ(WindowSystem.extendRateX, c.rate) << "edge " << c.edge;
        EXPECT_DOUBLE_EQ(WindowSystem.extendRateY, c.rate) << "edge " << c.edge;
    }
}

TEST_F(WindowTest, DraggingAnEdgeInSizeModeStopsAtTheScaledScreen) {
    using namespace platform;
    SetWindowSizingFlags(1, 0);
    ASSERT_EQ(WindowSystem.sizeMode, 1);
    ASSERT_EQ(Corners(ClientRect()), (std::vector<int>{640, 300, 1280, 780}));
    struct Case {
        uint32_t edge;
        WindowRect proposed, expected;
    } cases[] = {
        // too wide: the dragged side is moved back
        {kSizingEdgeRight, {640, 300, 1340, 780}, {640, 300, 1280, 780}},
        {kSizingEdgeLeft, {500, 300, 1280, 780}, {640, 300, 1280, 780}},
        {kSizingEdgeBottomLeft, {600, 300, 1280, 900}, {640, 300, 1280, 780}},
        {kSizingEdgeTopRight, {640, 200, 1300, 780}, {640, 300, 1280, 780}},
        // smaller is fine, and needs no aspect
        {kSizingEdgeTop, {640, 400, 1280, 780}, {640, 400, 1280, 780}},
    };
    for (const Case& c : cases) {
        WindowRect rect = c.proposed;
        Send(WM_SIZING, c.edge, reinterpret_cast<intptr_t>(&rect));
        EXPECT_EQ(Corners(rect), Corners(c.expected)) << "edge " << c.edge;
    }
    EXPECT_EQ(WindowSystem.extendRateX, 1.0);
}

TEST_F(WindowTest, TheScaleSizesTheClientAndCentresItOnTheDesktop) {
    struct Case {
        double rateX, rateY;
        int desktopWidth, desktopHeight;
        WindowRect expected;
    } cases[] = {
        {2.0, 0.0, 1920, 1080, {320, 60, 1600, 1020}},  // y of 0 takes x
        {1.25, 1.5, 1920, 1080, {560, 180, 1360, 900}},
        {-1.0, 0.0, 1920, 1080, {640, 300, 1280, 780}},  // 0 or less reads as 1
        // 641 x 480.75: the sizes and the halves of the margins are truncated
        {641.0 / 640, 480.75 / 480, 1920, 1081, {639, 300, 1280, 780}},
        // larger than the desktop: moved so the client area starts at 0
        {2.0, 0.0, 1024, 768, {0, 0, 1280, 960}},
    };
    for (const Case& c : cases) {
        WindowSystem.desktopWidth = c.desktopWidth;
        WindowSystem.desktopHeight = c.desktopHeight;
        SetWindowScale(c.rateX, c.rateY);
        EXPECT_EQ(Corners(ClientRect()), Corners(c.expected)) << c.rateX << " " << c.rateY;
        EXPECT_EQ(Corners(WindowSystem.clientScreenRect), Corners(c.expected));
        SetWindowScale(1.0, 1.0);
    }
    double rateX = 0, rateY = 0;
    SetWindowScale(1.5, 2.0);
    EXPECT_EQ(GetWindowScale(&rateX, &rateY), 1.5);
    EXPECT_EQ(rateY, 2.0);
}

TEST_F(WindowTest, AWindowPlacedOffTheTopOfTheDesktopIsMovedDown) {
    WindowSystem.windowPositionSet = 1;
    WindowSystem.windowX = 100;
    WindowSystem.windowY = -40;
    ApplyWindowStyle();
    EXPECT_EQ(Corners(ClientRect()), (std::vector<int>{100, 0, 740, 480}));
    EXPECT_EQ(Corners(WindowSystem.clientScreenRect), (std::vector<int>{100, 0, 740, 480}));
}

TEST_F(WindowTest, FittingClampsASetSizeToTheScaledScreenOnce) {
    SetWindowSizingFlags(0, 0);
    WindowSystem.windowSizeSet = 1;
    WindowSystem.windowWidth = 2000;
    WindowSystem.windowHeight = 100;
    FitWindowToClient();
    EXPECT_EQ(Corners(ClientRect()), (std::vector<int>{640, 300, 1280, 400}));
    EXPECT_EQ(WindowSystem.windowSizeSet, 0);  // used once after start-up
}

TEST_F(WindowTest, AMoveOnTheFrontScreenSetsTheSavedDrawAreaBack) {
    struct Case {
        int target;
        std::vector<int> after;
    } cases[] = {{FrontScreen, {10, 20, 100, 200}}, {BackScreen, {0, 0, 640, 480}}};
    int x = 100;
    for (const Case& c : cases) {
        ASSERT_EQ(SetDrawTarget(c.target), 0);
        ASSERT_EQ(SetClipArea(10, 20, 100, 200), 0);
        Graphics.drawArea = {0, 0, 640, 480};  // as a reselected target leaves it
        x += 10;
        Send(platform::WM_MOVE, 0, platform::PackWords(x, 50));
        EXPECT_EQ(Corners({Graphics.drawArea.left, Graphics.drawArea.top, Graphics.drawArea.right,
                           Graphics.drawArea.bottom}),
                  c.after)
            << c.target;
        EXPECT_EQ(Corners(WindowSystem.clientScreenRect), (std::vector<int>{x, 50, x + 640, 530}));
    }
}

// ---- Mouse

TEST_F(WindowTest, MousePositionIsInScreenPixelsUnderAWindowScale) {
    struct Case {
        double rateX, rateY;
        int offsetX, offsetY;  // from the client area's top-left corner
        int expectedX, expectedY;
    } cases[] = {
        {1.5, 1.5, 300, 150, 200, 100}, {2.0, 2.0, 3, 3, 1, 1},     {1.25, 1.5, 100, 90, 80, 60},
        {1.0, 1.0, -3, 5, -3, 5},       {2.0, 2.0, -5, -5, -2, -2},  // truncated toward zero
    };
    for (const Case& c : cases) {
        SetWindowScale(c.rateX, c.rateY);
        const WindowRect& client = WindowSystem.clientScreenRect;
        platform::SetCursorScreenPosition(client.left + c.offsetX, client.top + c.offsetY);
        int x = 0, y = 0;
        EXPECT_EQ(ReadMousePosition(&x, &y), 0);
        EXPECT_EQ(x, c.expectedX) << c.rateX << " " << c.offsetX;
        EXPECT_EQ(y, c.expectedY) << c.rateY << " " << c.offsetY;
    }
}

TEST_F(WindowTest, MousePositionInFullScreenIsTheDesktopPosition) {
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    SetWindowScale(2.0, 2.0);
    ASSERT_EQ(ChangeWindowMode(0), 0);
    platform::SetCursorScreenPosition(300, 200);
    int x = 0, y = 0;
    ReadMousePosition(&x, &y);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
    platform::test_surface::SetDisplayModes(nullptr, 0);
}

// Back in windowed mode, the window manager's last placement arrives while the graphics
// restart (WM_MOVE is not followed then): the client's place is read again once the change is
// over, and the mouse reads from where the window is.
TEST_F(WindowTest, BackFromFullScreenTheMouseReadsFromWhereTheWindowWasPut) {
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    ASSERT_EQ(ChangeWindowMode(0), 0);
    platform::test_surface::InjectWindowMoved(WindowSystem.mainWindow, 641, 320);
    ASSERT_EQ(ChangeWindowMode(1), 0);
    ASSERT_EQ(Corners(ClientRect()), (std::vector<int>{641, 320, 1281, 800}));
    EXPECT_EQ(Corners(WindowSystem.clientScreenRect), Corners(ClientRect()));
    platform::SetCursorScreenPosition(641 + 100, 320 + 50);
    int x = 0, y = 0;
    ReadMousePosition(&x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    platform::test_surface::SetDisplayModes(nullptr, 0);
}

// ---- Window procedure

TEST_F(WindowTest, TypedCharactersReachTheRingWithLineFeedAsReturn) {
    using namespace platform;
    struct Case {
        uint32_t message;
        int value;
        std::vector<int> stored;
    } cases[] = {
        {WM_CHAR, 10, {13}},        {WM_CHAR, 13, {13}},     {WM_CHAR, 'A', {'A'}},
        {WM_CHAR, ' ', {' '}},      {WM_CHAR, 0x82, {0x82}},  // a lead byte is kept for its trail byte
        {WM_CHAR, 27, {27}},        {WM_CHAR, 1, {1}},       {WM_CHAR, 22, {22}},
        {WM_CHAR, 2, {}},           {WM_CHAR, 0, {}},        {WM_CHAR, 31, {}},  // other control codes
        {WM_KEYDOWN, 0x2E, {0x10}},                                              // Delete
        {WM_KEYDOWN, 0x25, {0x1D}},                                              // left arrow
        {WM_KEYDOWN, 'A', {}},
    };
    for (const Case& c : cases) {
        TextInput.readIndex = TextInput.writeIndex = 0;
        Send(c.message, static_cast<uintptr_t>(c.value));
        std::vector<int> stored;
        for (int i = TextInput.readIndex; i != TextInput.writeIndex; ++i) stored.push_back(TextInput.ring[i]);
        EXPECT_EQ(stored, c.stored) << std::hex << c.message << " " << c.value;
    }
}

TEST_F(WindowTest, ScreenSaverAndMonitorPowerAreRefusedWhileTheEngineRuns) {
    using namespace platform;
    EXPECT_FALSE(IsScreenSaverAllowed());
    EXPECT_EQ(Send(WM_SYSCOMMAND, SC_SCREENSAVE), 1);
    EXPECT_EQ(Send(WM_SYSCOMMAND, SC_MONITORPOWER | 2), 1);  // the low bits are the system's own
    // other commands go on to the default handling: a close from the system menu closes
    EXPECT_EQ(Send(WM_SYSCOMMAND, SC_CLOSE), 0);
    EXPECT_EQ(PollEngineMessages(), -1);
}

TEST_F(WindowTest, AWindowTheUserClosedIsStillUndoneAtTheEnd) {
    const char* path = "/tmp/dropped";
    platform::test_surface::InjectFileDrop(WindowSystem.mainWindow, &path, 1);
    platform::test_surface::InjectCloseRequest(WindowSystem.mainWindow);
    for (int i = 0; i < 5 && PollEngineMessages() == 0; ++i) {
    }
    ASSERT_EQ(GetQuitRequested(), 1);
    ASSERT_EQ(DroppedFiles.count, 1);
    EndEngine();
    EXPECT_TRUE(platform::IsScreenSaverAllowed());
    EXPECT_EQ(DroppedFiles.count, 0);
    std::string log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    size_t dump = log.find("Alloc memory dump");
    ASSERT_NE(dump, std::string::npos);
    EXPECT_EQ(log.find("ndow_extras.cpp", dump), std::string::npos);  // the tag keeps 15 characters
}

TEST_F(WindowTest, DroppedFilesAreKeptUpToAThousand) {
    int blocksBefore = GetAllocBlockCount();
    std::vector<std::string> paths;
    for (int i = 0; i < 1001; ++i) paths.push_back("/tmp/drop" + std::to_string(i));
    paths[1] = reinterpret_cast<const char*>(u8"/tmp/ファイル.txt");
    std::vector<const char*> pointers;
    for (const std::string& path : paths) pointers.push_back(path.c_str());

    platform::test_surface::InjectFileDrop(WindowSystem.mainWindow, pointers.data(), 1001);
    for (int i = 0; i < 3; ++i) PollEngineMessages();
    ASSERT_EQ(DroppedFiles.count, kMaxDroppedFiles);
    EXPECT_STREQ(DroppedFiles.names[0], "/tmp/drop0");
    EXPECT_STREQ(DroppedFiles.names[1], "/tmp/ファイル.txt");  // code page 932, as every text
    EXPECT_STREQ(DroppedFiles.names[999], "/tmp/drop999");
    EXPECT_EQ(GetAllocBlockCount(), blocksBefore + kMaxDroppedFiles);

    // the list is full: a later drop is ignored
    platform::test_surface::InjectFileDrop(WindowSystem.mainWindow, pointers.data(), 1);
    for (int i = 0; i < 3; ++i) PollEngineMessages();
    EXPECT_EQ(DroppedFiles.count, kMaxDroppedFiles);

    ClearDroppedFiles();
    EXPECT_EQ(DroppedFiles.count, 0);
    EXPECT_EQ(GetAllocBlockCount(), blocksBefore);
}

// ---- Painting before start-up

TEST(WindowPaint, BeforeStartUpTheWindowShowsTheBackgroundColour) {
    struct Case {
        uint32_t background;
        bool region;
    } cases[] = {{0x3366CC, false}, {0xFFFFFF, false}, {0x3366CC, true}};
    for (const Case& c : cases) {
        test_support::ScopedTempDirectory directory;
        WindowSystem.backgroundColor = c.background;
        const WindowRect whole{0, 0, 640, 480};
        if (c.region) WindowSystem.windowRegion = platform::CreateWindowRegion(&whole, 1);
        ChangeWindowMode(1);
        ASSERT_EQ(StartEngine(), 0);
        // the hardware screen presents past the window's surface: what the paint left stays
        ASSERT_EQ(Screen.hardwareRendering, 1);
        int width = 0, height = 0;
        std::vector<uint32_t> shown;
        ASSERT_TRUE(
            platform::testing::ReadShownSoftwareScreen(WindowSystem.mainWindow, &width, &height, &shown));
        ASSERT_EQ(width, 640);
        for (int index : {0, 640 * 240 + 320, 640 * 480 - 1}) {
            if (c.region)
                EXPECT_NE(shown[index] & 0xFFFFFF, c.background) << "a shaped window is not filled";
            else
                EXPECT_EQ(shown[index] & 0xFFFFFF, c.background) << std::hex << c.background;
        }
        EndEngine();
    }
}

// ---- Window region

TEST(WindowRegion, WithoutShapedWindowsTheRegionIsKeptAndTheLogSaysSo) {
    test_support::ScopedTempDirectory directory;
    platform::WindowRegion* region = platform::CreateWindowRegion(child_process::kRegionRects, 3);
    WindowSystem.windowRegion = region;
    ChangeWindowMode(1);
    ASSERT_EQ(StartEngine(), 0);
    EXPECT_EQ(WindowSystem.windowRegion, region);  // kept until the end, which deletes it
    EndEngine();
    EXPECT_EQ(WindowSystem.windowRegion, nullptr);
    std::string log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    size_t said = log.find(child_process::kRegionNotApplied);
    ASSERT_NE(said, std::string::npos);
    EXPECT_LT(log.find("ウインドウクラスを登録します"), said);  // said while the window is made
    EXPECT_GT(log.find("ウインドウの作成に成功しました"), said);
}

TEST(TransparentWindow, OnXItHasItsIconIsShownOnceMadeAndLetsTheMouseThrough) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::Result child = child_process::Run("--transparent-window", server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

TEST(WindowRegion, OnXTheRegionBecomesTheWindowsShape) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::Result child = child_process::Run("--window-shape", server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

}  // namespace

namespace {

// ---- Clipboard

TEST_F(WindowTest, ClipboardTextIsSizedFirstAndCutToTheBuffer) {
    EXPECT_EQ(WriteClipboardText("abc"), 0);
    EXPECT_EQ(ReadClipboardText(nullptr, 0), 4);
    char buffer[8];
    EXPECT_EQ(ReadClipboardText(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(ReadClipboardText(buffer, 3), 0);
    EXPECT_STREQ(buffer, "ab");

    WriteClipboardText("日本語");
    EXPECT_EQ(ReadClipboardText(nullptr, 0), 7);
    EXPECT_EQ(ReadClipboardText(buffer, 4), 0);
    EXPECT_STREQ(buffer, "日");  // never half a character

    platform::test_surface::ClearClipboard();
    EXPECT_EQ(ReadClipboardText(nullptr, 0), -1);
    EXPECT_EQ(ReadClipboardText(buffer, sizeof buffer), -1);
}

}  // namespace

namespace {

// Full screen needs a display mode of the screen's size, of 16 bits or more as the engine
// lists them; a 320 x 240 screen is shown through 640 x 480 unless only software renders.
TEST_F(WindowTest, FullScreenIsRefusedWithoutADisplayModeOfTheScreensSize) {
    struct Case {
        platform::DisplayMode mode;
        int result;
    } cases[] = {
        {{640, 480, 32, 60}, 0},
        {{640, 480, 16, 60}, 0},
        {{800, 600, 32, 60}, -1},
        {{640, 480, 8, 60}, -1},  // not a mode the engine lists
    };
    for (const Case& c : cases) {
        platform::test_surface::SetDisplayModes(&c.mode, 1);
        EXPECT_EQ(ChangeWindowMode(0), c.result) << c.mode.width << " " << c.mode.bitsPerPixel;
        EXPECT_EQ(GetWindowedFlag(), c.result == 0 ? 0 : 1);
        ChangeWindowMode(1);
    }
    platform::test_surface::SetDisplayModes(nullptr, 0);
}

// Start-up in full screen: a screen size no display mode has starts in a window, but for a
// 320 x 240 screen, which hardware rendering shows doubled in 640 x 480.
TEST(FullScreenStart, FollowsTheDisplayModesAndDoublesA320x240Screen) {
    struct Case {
        int width, height, hardware;
        int windowed, doubled, shownWidth;
    } cases[] = {
        {640, 480, 1, 0, 0, 640},
        {800, 600, 1, 1, 0, 800},
        {320, 240, 1, 0, 1, 640},
        {320, 240, 0, 1, 0, 320},
    };
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}, {640, 480, 8, 60}, {800, 600, 8, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.hardware ? " hardware" : " software"));
        test_support::ScopedTempDirectory directory;
        platform::test_surface::SetDisplayModes(modes, 3);
        SetScreenMode(c.width, c.height, 32, 60);
        SetHardwareRenderingAllowed(c.hardware);
        EXPECT_EQ(ChangeWindowMode(0), 0);  // before start-up only the flag
        ASSERT_EQ(StartEngine(), 0);
        EXPECT_EQ(GetWindowedFlag(), c.windowed);
        EXPECT_EQ(Device.doubling320x240, c.doubled);
        int width = 0, height = 0;
        QueryScreenSize(&width, &height);
        EXPECT_EQ(width, c.shownWidth);
        EndEngine();
        SetHardwareRenderingAllowed(1);
        Device.doubling320x240 = 0;
        SetScreenMode(640, 480, 32, 60);
        platform::test_surface::SetDisplayModes(nullptr, 0);
    }
}

// Full screen takes the display at the refresh rate asked for; where the display has the
// screen's size at another rate only, at its own, and the screen's rate then reads 0 (any),
// on the GPU device as on the software renderer.
TEST(FullScreenStart, TakesTheDisplaysOwnRateWhereItLacksTheOneAsked) {
    struct Case {
        int hardware, displayRate, screenRate;
    } cases[] = {{1, 60, 60}, {1, 75, 0}, {0, 60, 60}, {0, 75, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.displayRate) + (c.hardware ? " hardware" : " software"));
        test_support::ScopedTempDirectory directory;
        const platform::DisplayMode modes[] = {{640, 480, 32, c.displayRate}};
        platform::test_surface::SetDisplayModes(modes, 1);
        SetScreenMode(640, 480, 32, 60);
        SetHardwareRenderingAllowed(c.hardware);
        ChangeWindowMode(0);
        ASSERT_EQ(StartEngine(), 0);
        EXPECT_EQ(GetWindowedFlag(), 0);
        EXPECT_EQ(Screen.hardwareRendering, c.hardware);
        EXPECT_EQ(Screen.refreshRate, c.screenRate);
        EndEngine();
        SetHardwareRenderingAllowed(1);
        SetScreenMode(640, 480, 32, 60);
        platform::test_surface::SetDisplayModes(nullptr, 0);
    }
}

// Another program changes the X server's screen size (RandR): the window hears of it as
// WM_DISPLAYCHANGE and the engine follows it, closing when its screen no longer fits.
TEST(DisplayChangeOnX, TheScreensNewSizeReachesTheWindow) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::Result child = child_process::Run("--screen-size-change", server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

// Without a window manager nothing minimises a window: a full-screen one that lost the focus
// is still shown, and the engine must not wait for it to come back from a task bar.
const bool kFullScreenOnXSideBySide = test_support::RunEachCaseInItsOwnProcess("FullScreenOnX");

TEST(FullScreenOnX, WithoutAWindowManagerTheEngineRunsAfterTheSwitchAndAFocusLoss) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::Result child = child_process::Run("--full-screen-focus", server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

// The X server gives the window the focus back and its notice never reaches the program (as after
// a restart of jwm that took the window in again): the window counts as active all the same.
const bool kFocusOnXSideBySide = test_support::RunEachCaseInItsOwnProcess("FocusOnX");

TEST(FocusOnX, AWindowGivenTheFocusWithoutItsNoticeIsActive) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::Result child = child_process::Run("--focus-unheard", server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

// So too after the program asked to be minimised and the window manager let the request go by (jwm
// restarting for the desktop's mode): the window holds the focus, shown, and is not on its way.
TEST(FocusOnX, AWindowWhoseMinimiseWentUnansweredIsActiveWithTheFocus) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::Result child = child_process::Run("--focus-unheard minimise-lost", server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

// A window manager that lets go of the window and takes it in again (jwm, as it restarts for each
// display mode) does not minimise it: SDL says minimised of any unmap, the engine hears of nothing.
// An iconified window is minimised.
TEST(FocusOnX, AnUnmapIsAMinimiseOnlyWhenTheWindowIsIconified) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::Result child = child_process::Run("--unmapped-not-iconic", server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

// A window manager that holds the engine's full screen and restarts (jwm, at each display mode):
// away for longer than the cover's moment, or taking the window in again without its full screen,
// it has toggled nothing, and the program that takes its toggle stays in full screen. Nor is a size
// it gives on the way back, before it let go of the full screen, a maximise that toggles back.
TEST(FocusOnX, AWindowManagerThatRestartsTakesNoFullScreenAway) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::Result child = child_process::Run("--full-screen-hold", server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

// A window manager that drops the request to hold the engine's full screen (jwm, restarting for the
// display's new mode): the platform covers the display itself and then asks it again, so that the
// window manager's own toggle takes the window out of the program's full screen, not into one of
// its own.
TEST(FocusOnX, ADroppedFullScreenIsAskedOfTheWindowManagerAgain) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::Result child = child_process::Run("--full-screen-dropped", server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

// Without a window manager nothing places a full-screen window but the engine: its own full
// screen, entered again after a window, still shows the picture over the whole display, drawn by
// either renderer.
class FullScreenTwiceOnX : public ::testing::TestWithParam<bool> {};

TEST_P(FullScreenTwiceOnX, ThePictureCoversTheDisplayEachTime) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    const bool software = GetParam();
    child_process::Result child =
        child_process::Run(std::string("--full-screen-twice") + (software ? " software" : ""), server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

INSTANTIATE_TEST_SUITE_P(Renderers, FullScreenTwiceOnX, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "software" : "gpu"; });

// A close taken while the lost device is made again (the input's restart pumps) leaves no
// window for the device: that is no failure to be told on the error output.
TEST(DeviceRebuild, AWindowClosedMeanwhileMakesNoSoftwareRendererLine) {
    test_support::ScopedTempDirectory directory;
    child_process::Result child = child_process::Run("--close-during-rebuild " + directory.path());
    EXPECT_EQ(child.status, 0) << child.errors;
    EXPECT_EQ(child.errors.find("drawing with the software renderer"), std::string::npos) << child.errors;
    EXPECT_NE(test_support::ReadFileBytes(directory.path() + "/Log.txt")
                  .find("No graphics device is made: the window is closed\r\n"),
              std::string::npos);
}

// A message hook that answers WM_DESTROY itself leaves the engine's flags as they were; the
// end still stops waiting once the window is gone.
int AnswerDestroy(platform::Window*, uint32_t message, uintptr_t, intptr_t, intptr_t* result) {
    *result = 0;
    return message == platform::WM_DESTROY ? 1 : 0;
}

TEST(WindowEnd, EndsWhenAHookAnsweredTheWindowsDestruction) {
    test_support::ScopedTempDirectory directory;
    ChangeWindowMode(1);
    ASSERT_EQ(StartEngine(), 0);
    platform::Window* window = WindowSystem.mainWindow;
    WindowSystem.messageHook = AnswerDestroy;
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_FALSE(platform::IsWindowAlive(window));
    EXPECT_EQ(WindowSystem.started, 0);
    WindowSystem.messageHook = nullptr;
}

}  // namespace
