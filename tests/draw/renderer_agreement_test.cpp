// The same frame through both renderers: the software kernels' exact rules and the device
// agree within a small tolerance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/core/resources.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "engine/image/image_loader.h"
#include "engine/softrender/blend_tables.h"
#include "engine/softrender/mem_image.h"
#include "platform/gpu/gpu_testing.h"
#include "tests/draw/device_setup.h"
#include "tests/support/test_support.h"

namespace {

// The sheet's first cells that show a sprite, placed in a row whose last cell is clipped at
// the draw area's right edge.
void DrawCells() {
    // The key equals 0x3A0505, the value the cell scan below compares against (58 = 0x3A, 5 =
    // 0x05), so the drawing and the scan agree on which pixels are transparent.
    SetColorKey(58, 5, 5);
    std::vector<int> cells(20 * 120, -1);
    // A failed ASSERT returns from DrawCells alone; DrawShapes then carries on with its remaining
    // shapes.
    ASSERT_EQ(LoadDivGraphFromResource(403, "ANIME", 20 * 120, 20, 120, 32, 32, cells.data()), 0);
    const void* data = nullptr;
    int size = 0;
    ASSERT_EQ(GetResourceData(403, "ANIME", &data, &size), 0);
    ImageBuffer sheet{};
    ASSERT_EQ(LoadImageBuffer(nullptr, data, size, 1, &sheet, 0), 0);
    int placed = 0;
    // The scan stops once 21 cells are placed. They sit 31 pixels apart, so neighbours overlap by
    // one column, and the last starts at 20 * 31 = 620 and loses its 12 columns past 640.
    for (int cell = 0; cell < 20 * 120 && placed < 21; ++cell) {
        bool sprite = false;
        for (int i = 0; i < 32 * 32 && !sprite; ++i) {
            sprite = (GetPixelArgb(&sheet, cell % 20 * 32 + i % 32, cell / 20 * 32 + i / 32) & 0xFFFFFF) !=
                     0x3A0505;
        }
        if (sprite) PutGraph(placed++ * 31, 100, cells[cell], 1);
    }
    ReleaseImageBuffer(&sheet);
}

// Both renderers run this same list. The first fill covers the whole 640 x 480 area, so earlier
// screen contents cannot cause a difference.
void DrawShapes() {
    SetBlendModeParam(0, 0);
    FillRectangle(0, 0, 640, 480, ToNativeColor(200, 220, 240));
    DrawCells();
    SetBlendModeParam(1, 128);
    PutEllipse(320, 340, 140, 90, ToNativeColor(0, 0, 0), 1);
    FillRectangle(10, 10, 110, 60, ToNativeColor(255, 0, 0));
    SetBlendModeParam(0, 0);
    OutlineRectangle(200, 20, 260, 70, ToNativeColor(0, 128, 0));
    // One unit wide, so no interior is left between the left and right sides.
    OutlineRectangle(300, 20, 301, 70, ToNativeColor(0, 0, 255));
}

std::vector<uint32_t> DrawInSoftware() {
    MEMIMG screen{};
    Screen = ScreenSettings{};
    EXPECT_TRUE(draw_setup::StartTestSoftwareScreen(&screen, 32));
    DrawShapes();
    std::vector<uint32_t> pixels(640 * 480);
    // Rows are stepped by the store's pitch, which need not equal 640 * 4 bytes; the copy is
    // tightly packed.
    for (int y = 0; y < 480; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(screen.pixels + static_cast<size_t>(y) * screen.store->pitch);
        for (int x = 0; x < 640; ++x) pixels[y * 640 + x] = row[x] & 0xFFFFFF;
    }
    ReleaseMemImage(&screen);
    // Resetting Device keeps state of the software run, whose screen is a local, out of the device
    // run that follows.
    Device = DeviceState{};
    return pixels;
}

std::vector<uint32_t> DrawOnDevice() {
    EXPECT_TRUE(draw_setup::StartTestDevice(platform::testing::DefaultGpuProfile().caps));
    DrawShapes();
    std::vector<uint32_t> pixels = test_support::ReadBackScreen();
    draw_setup::StopTestDevice();
    return pixels;
}

TEST(RendererAgreement, TheSceneMatchesWithinASmallTolerance) {
    const auto software = DrawInSoftware();
    const auto device = DrawOnDevice();
    int worst = 0, differing = 0;
    for (size_t i = 0; i < software.size(); ++i) {
        int largest = 0;
        // The top byte is left out. For software C8DCF0 against device C8DDF3 the channel
        // differences are 3, 1 and 0, so the largest is 3 and the pixel counts as differing.
        for (int shift : {0, 8, 16}) {
            const int d = std::abs(static_cast<int>((software[i] >> shift) & 255) -
                                   static_cast<int>((device[i] >> shift) & 255));
            largest = d > largest ? d : largest;
        }
        if (largest > 2) {
            // Ten pixels at most are reported one by one, while the count goes on over the whole
            // frame.
            if (differing < 10)
                ADD_FAILURE() << "pixel " << i % 640 << "," << i / 640 << std::hex << " software "
                              << software[i] << " device " << device[i];
            ++differing;
        }
        worst = largest > worst ? largest : worst;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_LE(worst, 2);
}

}  // namespace
