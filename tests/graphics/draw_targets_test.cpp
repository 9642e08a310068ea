// Reading the draw target's pixels (LockScreenPixels) on every format a screen or a drawable
// graph can have, the direct back-buffer lock, and the flip's sub back buffer, swap chain and
// vertical-blank settings, on the GPU layer and its test surface.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/window_state.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/device/texture_formats.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "platform/window/window_testing.h"
#include "tests/graphics/graphics_fixture.h"

namespace {

using namespace graphics_test;
using platform::GpuFormat;

// Red sits in bits 16 to 23. SetUp makes this the background colour, so a target cleared with
// ClearDrawTarget(nullptr) should read back as (255, 0, 0), and swapped red and blue channels
// would show.
constexpr uint32_t kRed = 0xFF0000;

// A pixel of a locked image as (red, green, blue) in 0-255; float formats give their
// channels times 255.
struct Rgb {
    int red, green, blue;
    bool operator==(const Rgb&) const = default;
};

// Splits the half into a sign bit, five exponent bits biased by 15 and ten mantissa bits. For 1.0,
// stored as 0x3C00, the exponent is 15 and the mantissa 0, giving (1 << 15) / 32768 = 1.
float HalfToFloat(uint16_t half) {
    const int exponent = half >> 10 & 0x1F, mantissa = half & 0x3FF;
    // An exponent of zero means zero or a subnormal, which has no implied leading one; its step is
    // 1 / 1024 / 16384, or 2 to the power -24.
    float value = exponent == 0 ? mantissa / 1024.0f / 16384.0f
                                : (1.0f + mantissa / 1024.0f) * static_cast<float>(1 << exponent) / 32768.0f;
    return (half & 0x8000) != 0 ? -value : value;
}

// x and y count from the top left corner of the locked rectangle, not of the target, and must lie
// inside the image because nothing here checks them.
Rgb PixelAt(const ImageBuffer& image, int x, int y) {
    // Rows are stepped by the pitch, which may be larger than the width in bytes.
    const uint8_t* row = image.pixels + static_cast<int64_t>(y) * image.pitch;
    const PixelLayout& layout = image.layout;
    // These two layouts hold floats: 6 has four halves in 8 bytes a pixel, 7 has four floats in 16
    // bytes. The first three channels are red, green and blue; the fourth is not read.
    if (layout.compression == 6 || layout.compression == 7) {
        float channels[3];
        for (int c = 0; c < 3; ++c) {
            if (layout.compression == 6) {
                uint16_t half;
                std::memcpy(&half, row + x * 8 + c * 2, 2);
                channels[c] = HalfToFloat(half);
            } else {
                std::memcpy(&channels[c], row + x * 16 + c * 4, 4);
            }
        }
        // The cast cuts off the fraction and does not clamp, so exactly 1.0 gives 255.
        return {static_cast<int>(channels[0] * 255), static_cast<int>(channels[1] * 255),
                static_cast<int>(channels[2] * 255)};
    }
    // Cleared first because a 16-bit layout copies only two bytes into it; the other two must be
    // zero for the masks to decode properly.
    uint32_t value = 0;
    std::memcpy(&value, row + x * layout.bytesPerPixel, layout.bytesPerPixel);
    Rgb rgb{};
    DecodePixelColor(&layout, value, &rgb.red, &rgb.green, &rgb.blue, nullptr);
    return rgb;
}

// What a pure colour reads back as in an integer layout: its channels at the layout's depth.
Rgb StoredColour(const PixelLayout& layout, int red, int green, int blue) {
    Rgb rgb{};
    // Encoding and decoding again loses the same precision as storing the pixel does, so the
    // expected value holds however the decoder widens a 5-bit channel to 0-255.
    DecodePixelColor(&layout, EncodePixelColor(&layout, red, green, blue, 255), &rgb.red, &rgb.green,
                     &rgb.blue, nullptr);
    return rgb;
}

class DrawTargetsTest : public GraphicsFixture {
  protected:
    void SetUp() override {
        GraphicsFixture::SetUp();
        savedBackground = WindowSystem.backgroundColor;
        WindowSystem.backgroundColor = kRed;
    }
    void TearDown() override {
        // Some tests end with the lock still held, so it is given up before the base fixture tears
        // down. With nothing locked the call simply returns 0.
        UnlockScreenPixels();
        WindowSystem.backgroundColor = savedBackground;
        Graphics.draw = {};
        GraphicsFixture::TearDown();
    }

    // The profile has to be in place before the start, which chooses its formats from it. The
    // ASSERTs return from this helper only, so it must return void.
    void StartWith(const gpu_testing::GpuProfile& profile) {
        gpu_testing::SetGpuProfile(profile);
        ASSERT_EQ(StartGraphics(), 0);
        // A start that fell back to the software renderer also returns 0, so success alone does
        // not show that there is a device.
        ASSERT_EQ(Screen.hardwareRendering, 1);
    }

    uint32_t savedBackground = 0;
};

// Each case runs a whole start, clear, lock and end on its own adapter profile, because the screen
// format is fixed at the start.
TEST_F(DrawTargetsTest, LockReadsTheClearColourInTheTargetsOwnFormat) {
    enum Target { kScreen, kGraph16, kGraphAlpha, kGraphFloat16, kGraphFloat32 };
    struct Case {
        const char* name;
        int displayFormat;
        Target target;
        bool onlyA4R4G4B4WithAlpha;  // the adapter renders alpha only into A4R4G4B4
        int format;                  // what the lock must describe
        int bits;
    } cases[] = {
        {"32-bit desktop", platform::kFormatX8R8G8B8, kScreen, false, platform::kFormatX8R8G8B8, 32},
        {"R5G6B5 desktop", platform::kFormatR5G6B5, kScreen, false, platform::kFormatR5G6B5, 16},
        {"X1R5G5B5 desktop", platform::kFormatX1R5G5B5, kScreen, false, platform::kFormatX1R5G5B5, 16},
        {"A1R5G5B5 desktop", platform::kFormatA1R5G5B5, kScreen, false, platform::kFormatA1R5G5B5, 16},
        {"16-bit graph on a 32-bit screen", platform::kFormatX8R8G8B8, kGraph16, false,
         platform::kFormatX1R5G5B5, 16},
        {"graph with alpha", platform::kFormatX8R8G8B8, kGraphAlpha, false, platform::kFormatA8R8G8B8, 32},
        {"graph with alpha in A4R4G4B4", platform::kFormatX8R8G8B8, kGraphAlpha, true,
         platform::kFormatA4R4G4B4, 16},
        {"half-float graph", platform::kFormatX8R8G8B8, kGraphFloat16, false, platform::kFormatA16B16G16R16F,
         64},
        {"float graph", platform::kFormatX8R8G8B8, kGraphFloat32, false, platform::kFormatA32B32G32R32F, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_testing::GpuProfile profile = gpu_testing::DefaultGpuProfile();
        profile.displayFormat = c.displayFormat;
        // With A8R8G8B8 gone from the render targets, the graph with alpha has to settle for the
        // 16-bit A4R4G4B4, even though a colour depth of 32 is asked for below.
        if (c.onlyA4R4G4B4WithAlpha) {
            std::vector<int>& targets = profile.renderTargetFormats;
            std::erase(targets, platform::kFormatA8R8G8B8);
            targets.push_back(platform::kFormatA4R4G4B4);
        }
        StartWith(profile);
        // These settings decide the format of a new graph, so they must be set before
        // CreateBlankGraph.
        if (c.target != kScreen) {
            Graphics.draw.drawableGraphs = 1;
            Graphics.draw.drawableWithAlpha = c.target == kGraphAlpha;
            Graphics.draw.floatDrawable = c.target == kGraphFloat16 || c.target == kGraphFloat32;
            // The conditional binds more loosely than ||, so the 16-bit and half-float graphs ask
            // for 16, and the alpha and float graphs for 32.
            Graphics.draw.newGraphColorDepth = c.target == kGraph16 || c.target == kGraphFloat16 ? 16 : 32;
            const int graph = CreateBlankGraph(64, 32);
            ASSERT_GE(graph, 0);
            ASSERT_EQ(SetDrawTarget(graph), 0);
        } else {
            ASSERT_EQ(SetDrawTarget(BackScreen), 0);
        }
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);

        ImageBuffer image;
        // Right and bottom are exclusive: 20 - 4 = 16 pixels wide and 10 - 2 = 8 high, as checked
        // below.
        const IntRect rect = {4, 2, 20, 10};
        ASSERT_EQ(LockScreenPixels(&rect, &image, -1, 1), 0);
        const PixelLayout* expected = GetFormatPixelLayout(c.format);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(std::memcmp(&image.layout, expected, sizeof *expected), 0);
        EXPECT_EQ(image.layout.depth, c.bits);
        EXPECT_EQ(image.width, 16);
        EXPECT_EQ(image.height, 8);
        EXPECT_GE(image.pitch, 16 * c.bits / 8);
        EXPECT_EQ(image.mipCount, 0);
        // The 64-bit and 128-bit formats hold 1.0 exactly, so red comes back as 255; the integer
        // formats are compared with what their own depth can hold.
        const Rgb red = c.bits > 32 ? Rgb{255, 0, 0} : StoredColour(image.layout, 255, 0, 0);
        EXPECT_EQ(PixelAt(image, 0, 0), red);
        // The last pixel of the 16 x 8 image, which is found only if the pitch and the pixel size
        // are both right.
        EXPECT_EQ(PixelAt(image, 15, 7), red);
        EXPECT_EQ(UnlockScreenPixels(), 0);
        // Ending the graphics and clearing the draw settings lets the next case start with its own
        // profile and without this one's graph flags.
        TerminateGraphics();
        Graphics.draw = {};
    }
}

TEST_F(DrawTargetsTest, LockRectangleMustLieInsideTheTarget) {
    StartWith(gpu_testing::DefaultGpuProfile());
    ASSERT_EQ(SetDrawTarget(BackScreen), 0);
    ImageBuffer image;
    // The target is 640 wide, so a right edge of 640 still fits and 641 is one too far; the empty
    // one has equal left and right edges.
    const IntRect inside = {600, 0, 640, 10}, past = {600, 0, 641, 10}, empty = {10, 10, 10, 20};
    EXPECT_EQ(LockScreenPixels(&past, &image, -1, 1), -1);
    EXPECT_EQ(LockScreenPixels(&empty, &image, -1, 1), -1);
    // a missing rectangle or output is refused, and leaves nothing locked
    EXPECT_EQ(LockScreenPixels(nullptr, &image, -1, 1), -1);
    EXPECT_EQ(LockScreenPixels(&inside, nullptr, -1, 1), -1);
    EXPECT_EQ(Device.screenLocked, 0);
    ASSERT_EQ(LockScreenPixels(&inside, &image, -1, 1), 0);
    EXPECT_EQ(LockScreenPixels(&inside, &image, -1, 1), -1);  // one lock at a time
    EXPECT_EQ(UnlockScreenPixels(), 0);
    // Unlocking also lets go of the copy that the lock was read through.
    EXPECT_EQ(Device.lockCopySurface, nullptr);
    EXPECT_EQ(UnlockScreenPixels(), 0);  // nothing locked: nothing to do
}

TEST_F(DrawTargetsTest, AdapterWithoutALockableBackBufferReadsThroughACopy) {
    StartWith(gpu_testing::DefaultGpuProfile());
    EXPECT_TRUE(LogHas("バックバッファロックはロックできません"));
    EXPECT_EQ(Device.directBackBufferLock, 0);
    // Even when told to lock in place, the refused lock falls back to the copy.
    Device.directBackBufferLock = 1;
    ASSERT_EQ(SetDrawTarget(BackScreen), 0);
    ClearDrawTarget(nullptr);
    ImageBuffer image;
    const IntRect rect = {0, 0, 8, 8};
    ASSERT_EQ(LockScreenPixels(&rect, &image, -1, 1), 0);
    // The two pointers tell the paths apart: a copy with no locked surface means the pixels did
    // not come from the back buffer in place.
    EXPECT_NE(Device.lockCopySurface, nullptr);
    EXPECT_EQ(Device.lockedSurface, nullptr);
    EXPECT_EQ(PixelAt(image, 3, 3), (Rgb{255, 0, 0}));
}

TEST_F(DrawTargetsTest, LockableBackBufferIsLockedInPlaceAndAWritableUnlockWritesBack) {
    gpu_testing::GpuProfile profile = gpu_testing::DefaultGpuProfile();
    profile.lockableBackBuffer = 1;
    StartWith(profile);
    // The start timed both ways of reading the back buffer.
    EXPECT_TRUE(LogHas("バックバッファロック転送の時間:"));
    EXPECT_FALSE(LogHas("バックバッファロックはロックできません"));
    // Whichever the timing found faster, take the direct path here.
    Device.directBackBufferLock = 1;
    ASSERT_EQ(SetDrawTarget(BackScreen), 0);
    ClearDrawTarget(nullptr);

    // Locks a rectangle that must still be red, fills all of it with the colour (0xRRGGBB) and
    // unlocks. The pixels are written even under a read-only lock, so that the unlock alone
    // decides whether they reach the back buffer.
    auto paint = [](const IntRect& rect, int readOnly, uint32_t colour) {
        ImageBuffer image;
        ASSERT_EQ(LockScreenPixels(&rect, &image, -1, readOnly), 0);
        // Shows that the lock was really taken in place and did not fall back to a copy, which
        // would also return 0.
        EXPECT_EQ(Device.lockedSurface, Device.backBuffer);
        EXPECT_EQ(Device.lockCopySurface, nullptr);
        EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{255, 0, 0}));
        const uint32_t value =
            EncodePixelColor(&image.layout, colour >> 16 & 255, colour >> 8 & 255, colour & 255, 0);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x)
                std::memcpy(image.pixels + y * image.pitch + x * image.layout.bytesPerPixel, &value,
                            image.layout.bytesPerPixel);
        }
        EXPECT_EQ(UnlockScreenPixels(), 0);
    };
    paint({10, 10, 20, 20}, 0, 0x0000FF);  // written back
    paint({30, 10, 40, 20}, 1, 0x00FF00);  // read-only: dropped

    // Read back through the copy.
    Device.directBackBufferLock = 0;
    ImageBuffer image;
    // Covers both painted squares with a margin of two pixels. Image pixel (x, y) is screen pixel
    // (x + 8, y + 8), so (25, 5) is (33, 13), inside the square painted under the read-only lock.
    const IntRect around = {8, 8, 42, 22};
    ASSERT_EQ(LockScreenPixels(&around, &image, -1, 1), 0);
    EXPECT_NE(Device.lockCopySurface, nullptr);
    EXPECT_EQ(PixelAt(image, 1, 1), (Rgb{255, 0, 0}));    // (9, 9) outside the painted square
    EXPECT_EQ(PixelAt(image, 2, 2), (Rgb{0, 0, 255}));    // (10, 10)
    EXPECT_EQ(PixelAt(image, 11, 11), (Rgb{0, 0, 255}));  // (19, 19)
    EXPECT_EQ(PixelAt(image, 12, 12), (Rgb{255, 0, 0}));  // (20, 20)
    EXPECT_EQ(PixelAt(image, 25, 5), (Rgb{255, 0, 0}));   // (33, 13): the read-only lock changed nothing
}

TEST_F(DrawTargetsTest, SubBackBufferFailureIsLoggedAndFollowsTheMultisampleSetting) {
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    WindowSystem.windowed = 0;
    Screen.depth = 32;
    StartWith(gpu_testing::DefaultGpuProfile());
    // The adapter offers no multisampling: a multisampled sub back buffer cannot be made.
    Device.multisampleType = 2;
    // The failed attempt must leave no half-made buffer behind, since the same call has to succeed
    // once the multisample type is back to 0.
    EXPECT_EQ(UseSubBackBuffer(), -1);
    EXPECT_EQ(Device.subBackBuffer, nullptr);
    EXPECT_TRUE(LogHas("サブバックバッファの作成に失敗しました"));
    Device.multisampleType = 0;
    ASSERT_EQ(UseSubBackBuffer(), 0);
    ASSERT_NE(Device.subBackBuffer, nullptr);
    // Making the sub back buffer also turns drawing over to it.
    EXPECT_EQ(Device.renderTarget, Device.subBackBuffer);
    EXPECT_EQ(UseSubBackBuffer(), 0);  // made once
    platform::test_surface::SetDisplayModes(nullptr, 0);
}

TEST_F(DrawTargetsTest, FlipWithoutASwapChainShowsNothing) {
    StartWith(gpu_testing::DefaultGpuProfile());
    WindowSystem.started = 1;
    // Recording begins after the start, so only calls made by the two flips below are counted.
    gpu_testing::StartRecordingGpuCalls();
    platform::GpuSwapChain* swapChain = Device.swapChain;
    Device.swapChain = nullptr;
    // A flip with nothing to present still reports success, so the count of Present calls is what
    // tells the two flips apart.
    EXPECT_EQ(PresentFrame(), 0);
    EXPECT_EQ(gpu_testing::CountRecordedGpuCalls(gpu_testing::GpuCall::Present), 0);
    // The pointer is put back so that the second flip has its swap chain again. The count runs on
    // from the first flip, so 1 means that only this one presented.
    Device.swapChain = swapChain;
    EXPECT_EQ(PresentFrame(), 0);
    EXPECT_EQ(gpu_testing::CountRecordedGpuCalls(gpu_testing::GpuCall::Present), 1);
    gpu_testing::StopRecordingGpuCalls();
    WindowSystem.started = 0;
}

// Runs without the fixture or a graphics start and sets the started flag by hand. The stored word
// is the inverse of the argument: SetVSyncWait(0) gives noVSyncWait 1.
TEST(VSyncSettingTest, OnlyASettingBeforeStartUpIsCopied) {
    WindowSystem.started = 0;
    EXPECT_EQ(SetVSyncWait(0), 0);
    EXPECT_EQ(Graphics.draw.noVSyncWait, 1);
    EXPECT_EQ(Graphics.draw.vsyncWaitBeforeStart, 1);
    WindowSystem.started = 1;
    EXPECT_EQ(SetVSyncWait(1), 0);
    EXPECT_EQ(IsVSyncWait(), 1);
    // The copy keeps the 1 from before the start although the current setting has changed.
    EXPECT_EQ(Graphics.draw.vsyncWaitBeforeStart, 1);
    // The flag is cleared before the last call so that the setting reaches the copy as well, and
    // later tests find both words at waiting.
    WindowSystem.started = 0;
    SetVSyncWait(1);
}

}  // namespace
