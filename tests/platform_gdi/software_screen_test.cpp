// The software screen shown in a real window (offscreen video driver, and an X display of the
// test's own) and read back.
#include "platform/gdi/software_screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/gdi/software_screen_testing.h"
#include "platform/window/window.h"
#include "tests/support/child_process.h"

namespace {

using namespace platform;

intptr_t QuietProcedure(Window*, uint32_t, uintptr_t, intptr_t) {
    return 0;
}

// A visible 64 x 48 popup of a class of its own; null when it cannot be made.
Window* OpenTestWindow(const char* className) {
    if (!RegisterWindowClass({className, QuietProcedure, 0})) return nullptr;
    WindowCreateDesc desc;
    desc.className = className;
    desc.title = "software screen";
    desc.style = kStylePopup | kStyleVisible;
    desc.width = 64;
    desc.height = 48;
    return CreateWindow(desc);
}

// A 32-bit picture whose every pixel differs from its neighbours.
std::vector<uint32_t> ScatteredPicture(int width, int height) {
    std::vector<uint32_t> picture(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    return picture;
}

class SoftwareScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = OpenTestWindow("software screen test");
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(window_);
        UnregisterWindowClass("software screen test");
    }
    std::vector<uint32_t> Shown() {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        EXPECT_TRUE(platform::testing::ReadShownSoftwareScreen(window_, &width, &height, &pixels));
        EXPECT_EQ(width, 64);
        EXPECT_EQ(height, 48);
        for (uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
        return pixels;
    }
    Window* window_ = nullptr;
};

TEST_F(SoftwareScreenTest, ThirtyTwoBitScreenShownOneToOne) {
    const std::vector<uint32_t> picture = ScatteredPicture(64, 48);
    const SoftwareScreenPicture screen{picture.data(), 64, 48, 64 * 4, 32, 0xFF0000, 0xFF00, 0xFF};
    ASSERT_TRUE(ShowSoftwareScreen(window_, screen, {0, 0, 64, 48}, {0, 0, 64, 48}));
    EXPECT_EQ(Shown(), picture);
    // The window's surface is plain memory the window system shows, not a GL texture.
    EXPECT_FALSE(platform::testing::IsWindowSurfaceOnGpu(window_));
}

TEST_F(SoftwareScreenTest, SixteenBitScreenStretchedTwice) {
    // 32 x 24 R5G6B5 pixels, rows padded to 72 bytes.
    std::vector<uint16_t> picture(36 * 24);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 32; ++x)
            picture[y * 36 + x] = static_cast<uint16_t>(x << 11 | (y * 2) << 5 | (31 - x));
    }
    const SoftwareScreenPicture screen{picture.data(), 32, 24, 72, 16, 0xF800, 0x07E0, 0x001F};
    ASSERT_TRUE(ShowSoftwareScreen(window_, screen, {0, 0, 32, 24}, {0, 0, 64, 48}));
    const auto shown = Shown();
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const uint16_t value = picture[(y / 2) * 36 + x / 2];
            const uint32_t red = (value >> 11) * 255 / 31, green = (value >> 5 & 63) * 255 / 63;
            const uint32_t blue = (value & 31) * 255 / 31;
            const uint32_t shownPixel = shown[y * 64 + x];
            ASSERT_NEAR(static_cast<int>(shownPixel >> 16), static_cast<int>(red), 8) << x << "," << y;
            ASSERT_NEAR(static_cast<int>(shownPixel >> 8 & 255), static_cast<int>(green), 4);
            ASSERT_NEAR(static_cast<int>(shownPixel & 255), static_cast<int>(blue), 8);
        }
    }
}

// A 16-bit screen shown one to one (converted on our side) has exactly the pixels of SDL's
// own blit, which shows it where the destination leaves the window and is cut there: for every
// 16-bit value, from an offset in the picture, in rows whose width is no multiple of eight.
TEST_F(SoftwareScreenTest, SixteenBitScreenShownOneToOneAsSdlBlitsIt) {
    constexpr int kWidth = 96, kPitch = 2 * kWidth + 8, kShown = 61;
    std::vector<uint16_t> picture(kPitch / 2 * 48);
    for (int first = 0; first < 65536; first += kShown * 48) {
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < kWidth; ++x)
                picture[y * (kPitch / 2) + x] =
                    static_cast<uint16_t>(first + y * kShown + (x + kWidth - 16) % kWidth);
        }
        const SoftwareScreenPicture screen{picture.data(), kWidth, 48, kPitch, 16, 0xF800, 0x07E0, 0x001F};
        ASSERT_TRUE(ShowSoftwareScreen(window_, screen, {16, 0, kShown, 48}, {0, 0, kShown, 48}));
        const std::vector<uint32_t> ours = Shown();
        ASSERT_TRUE(ShowSoftwareScreen(window_, screen, {16, 0, 80, 48}, {0, 0, 80, 48}));
        const std::vector<uint32_t> sdl = Shown();
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < kShown; ++x)
                ASSERT_EQ(ours[y * 64 + x], sdl[y * 64 + x])
                    << "value " << picture[y * (kPitch / 2) + x + 16];
        }
    }
}

TEST_F(SoftwareScreenTest, EmptyAreasAndGoneWindowsShowNothing) {
    uint32_t pixel = 0xFFFFFF;
    const SoftwareScreenPicture screen{&pixel, 1, 1, 4, 32, 0xFF0000, 0xFF00, 0xFF};
    EXPECT_FALSE(ShowSoftwareScreen(window_, screen, {0, 0, 0, 1}, {0, 0, 64, 48}));
    EXPECT_FALSE(ShowSoftwareScreen(window_, screen, {0, 0, 1, 1}, {0, 0, 64, 0}));
    EXPECT_FALSE(ShowSoftwareScreen(nullptr, screen, {0, 0, 1, 1}, {0, 0, 1, 1}));
}

// On an X display of its own (in a child process: this one's video may already run on
// another driver), the window as the X server holds it shows the picture exactly, and a
// stretched one as the window's surface has it; a fill there covers it.
TEST(SoftwareScreenOnXServer, TheDisplayShowsThePicture) {
    if (std::getenv("TAVREL_SOFTWARE_SCREEN_CHILD") == nullptr) {
        child_process::XServer server;
        if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) could be started";
        const child_process::Result child =
            child_process::Run("--gtest_filter=SoftwareScreenOnXServer.TheDisplayShowsThePicture",
                               server.Environment() + " TAVREL_SOFTWARE_SCREEN_CHILD=1");
        EXPECT_EQ(child.status, 0) << "the run on the X server failed\n" << child.errors;
        return;
    }
    Window* window = OpenTestWindow("software screen on X");
    ASSERT_NE(window, nullptr);
    int width = 0, height = 0;
    std::vector<uint32_t> onServer;

    const std::vector<uint32_t> picture = ScatteredPicture(64, 48);
    const SoftwareScreenPicture screen{picture.data(), 64, 48, 64 * 4, 32, 0xFF0000, 0xFF00, 0xFF};
    ASSERT_TRUE(ShowSoftwareScreen(window, screen, {0, 0, 64, 48}, {0, 0, 64, 48}));
    ASSERT_TRUE(platform::testing::ReadWindowFromXServer(window, &width, &height, &onServer));
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 48);
    EXPECT_EQ(onServer, picture);
    EXPECT_FALSE(platform::testing::IsWindowSurfaceOnGpu(window));

    // A 16-bit picture doubled: the server shows what the window's surface holds.
    std::vector<uint16_t> small(32 * 24);
    for (size_t i = 0; i < small.size(); ++i) small[i] = static_cast<uint16_t>(i * 40503u);
    const SoftwareScreenPicture doubled{small.data(), 32, 24, 64, 16, 0xF800, 0x07E0, 0x001F};
    ASSERT_TRUE(ShowSoftwareScreen(window, doubled, {0, 0, 32, 24}, {0, 0, 64, 48}));
    std::vector<uint32_t> inSurface;
    ASSERT_TRUE(platform::testing::ReadShownSoftwareScreen(window, &width, &height, &inSurface));
    for (uint32_t& pixel : inSurface) pixel &= 0xFFFFFF;
    ASSERT_TRUE(platform::testing::ReadWindowFromXServer(window, &width, &height, &onServer));
    EXPECT_EQ(onServer, inSurface);
    EXPECT_NE(onServer, picture);

    // A fill on the server covers what was shown, until the next picture.
    ASSERT_TRUE(platform::testing::FillWindowOnXServer(window, 0x3C78B4));
    ASSERT_TRUE(platform::testing::ReadWindowFromXServer(window, &width, &height, &onServer));
    EXPECT_EQ(onServer, std::vector<uint32_t>(64 * 48, 0x3C78B4));
    ASSERT_TRUE(ShowSoftwareScreen(window, screen, {0, 0, 64, 48}, {0, 0, 64, 48}));
    ASSERT_TRUE(platform::testing::ReadWindowFromXServer(window, &width, &height, &onServer));
    EXPECT_EQ(onServer, picture);

    DestroyWindow(window);
    UnregisterWindowClass("software screen on X");
}

}  // namespace
