// The whole engine started as the game starts it: a sprite sheet from the resources drawn on
// the back screen and shown by the flip, read back from what the window was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/resources.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "engine/image/image_loader.h"
#include "engine/window/engine.h"
#include "engine/window/window_mode.h"
#include "platform/gdi/software_screen_testing.h"
#include "platform/gpu/gpu_testing.h"
#include "tests/support/test_support.h"

#ifdef TAVREL_GAME_RESOURCES
namespace {

// Starts the engine, draws 40 cells of the sheet and flips twice; returns what the window
// was given.
void DrawAndShow(bool hardware) {
    // The other suites of this binary set these records by hand: start as a fresh process would.
    WindowSystem = WindowSystemState{};
    Screen = ScreenSettings{};
    Device = DeviceState{};
    test_support::ScopedTempDirectory directory;
    ChangeWindowMode(1);
    SetHardwareRenderingAllowed(hardware ? 1 : 0);
    ASSERT_EQ(StartEngine(), 0);
    ASSERT_EQ(Screen.hardwareRendering, hardware ? 1 : 0);
    SetDrawTarget(BackScreen);
    SetColorKey(58, 5, 5);
    std::vector<int> cells(20 * 120, -1);
    ASSERT_EQ(LoadDivGraphFromResource(403, "ANIME", 20 * 120, 20, 120, 32, 32, cells.data()), 0);
    const void* data = nullptr;
    int size = 0;
    ASSERT_EQ(GetResourceData(403, "ANIME", &data, &size), 0);
    ImageBuffer sheet{};
    ASSERT_EQ(LoadImageBuffer(nullptr, data, size, 1, &sheet, 0), 0);

    // The first 40 cells that show a sprite, drawn in two rows of 20.
    std::vector<int> shownCells;
    for (int cell = 0; cell < 20 * 120 && shownCells.size() < 40; ++cell) {
        bool sprite = false;
        for (int i = 0; i < 32 * 32 && !sprite; ++i) {
            sprite = (GetPixelArgb(&sheet, cell % 20 * 32 + i % 32, cell / 20 * 32 + i / 32) & 0xFFFFFF) !=
                     0x3A0505;
        }
        if (sprite) shownCells.push_back(cell);
    }
    ASSERT_EQ(shownCells.size(), 40u);

    platform::testing::CapturePresentedFrames(true);
    SetVSyncWait(0);
    for (int frame = 0; frame < 2; ++frame) {  // the second frame shows the same picture
        ClearDrawTarget(nullptr);
        for (int i = 0; i < 40; ++i) PutGraph(i % 20 * 32, i / 20 * 32, cells[shownCells[i]], 1);
        ASSERT_EQ(PresentFrame(), 0);
    }
    int width = 0, height = 0;
    std::vector<uint32_t> shown;
    if (hardware) {
        ASSERT_TRUE(platform::testing::GetLastPresentedFrame(&width, &height, &shown));
    } else {
        ASSERT_TRUE(
            platform::testing::ReadShownSoftwareScreen(WindowSystem.mainWindow, &width, &height, &shown));
    }
    platform::testing::CapturePresentedFrames(false);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);
    int sprite = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 640; ++x) {
            const int cell = shownCells[y / 32 * 20 + x / 32];
            const uint32_t texel =
                GetPixelArgb(&sheet, cell % 20 * 32 + x % 32, cell / 20 * 32 + y % 32) & 0xFFFFFF;
            const uint32_t expected = texel == 0x3A0505 ? 0 : texel;
            sprite += expected != 0 ? 1 : 0;
            if (hardware) {
                ASSERT_EQ(shown[y * 640 + x] & 0xFFFFFF, expected) << x << "," << y;
            } else {
                // The software screen follows the 16-bit screen the game asks for.
                for (int shift : {0, 8, 16}) {
                    const int got = static_cast<int>(shown[y * 640 + x] >> shift & 255);
                    ASSERT_NEAR(got, static_cast<int>(expected >> shift & 255), 8) << x << "," << y;
                }
            }
        }
    }
    EXPECT_GT(sprite, 0);
    ReleaseImageBuffer(&sheet);
    ReleaseAllGraphs();
    EXPECT_EQ(Graphs.liveCount, 0);
    EndEngine();
    // The leak report at the end lists no block of the draw code (tags keep a file name's
    // last 15 characters).
    const std::string log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    const size_t dump = log.find("Alloc memory dump");
    ASSERT_NE(dump, std::string::npos);
    for (std::string file : {"graph_handles.cpp", "graph_loading.cpp", "graph_sources.cpp",
                             "graph_transfer.cpp", "shape_draws.cpp", "masks.cpp"}) {
        if (file.size() > 15) file = file.substr(file.size() - 15);
        EXPECT_EQ(log.find("file:" + file, dump), std::string::npos) << file;
    }
}

TEST(EngineScene, TheFlipShowsTheCellsDrawnOnTheDevice) {
    DrawAndShow(true);
}

TEST(EngineScene, TheSoftwareFlipShowsTheCellsDrawnInMemory) {
    DrawAndShow(false);
}

}  // namespace
#endif
