// The layered-window update: what every display keeps, and on an X server of the test's own
// the shape cut out of the window, or, while a compositor runs, the window's alpha.
#include "platform/window/layered_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/software_screen_testing.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_testing.h"
#include "tests/support/child_process.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/extensions/shape.h>

namespace {

using namespace platform;
using test_surface::LayeredShowing;
using test_surface::LayeredWindowRecord;

constexpr uint32_t kKey = 0x3A0505;
constexpr int kWidth = 40;
constexpr int kHeight = 30;

intptr_t QuietProcedure(platform::Window*, uint32_t, uintptr_t, intptr_t) {
    return 0;
}

// A 40 x 30 picture, premultiplied: see-through (alpha 0) in a 10 x 10 square at (5, 5) and
// in the whole last row, half see-through at (30, 20), the key colour at (20, 10), and
// opaque colours elsewhere.
std::vector<uint32_t> Picture() {
    std::vector<uint32_t> pixels(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint32_t pixel =
                0xFF000000 | static_cast<uint32_t>(x * 6) << 16 | static_cast<uint32_t>(y * 8) << 8 | 0x40;
            if ((x >= 5 && x < 15 && y >= 5 && y < 15) || y == kHeight - 1) pixel = 0;
            if (x == 30 && y == 20) pixel = 0x80402010;
            if (x == 20 && y == 10) pixel = 0xFF000000 | kKey;
            pixels[y * kWidth + x] = pixel;
        }
    }
    return pixels;
}

LayeredPicture AsLayeredPicture(const std::vector<uint32_t>& pixels) {
    return {pixels.data(), kWidth, kHeight, kWidth * 4};
}

std::vector<uint8_t> ExpectedMask(const std::vector<uint32_t>& pixels, LayeredBlend blend) {
    std::vector<uint8_t> mask;
    for (const uint32_t pixel : pixels)
        mask.push_back(blend == LayeredBlend::PerPixelAlpha ? (pixel >> 24 != 0)
                                                            : ((pixel & 0xFFFFFF) != kKey));
    return mask;
}

class LayeredWindowTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (window_ != nullptr) DestroyWindow(window_);
        UnregisterWindowClass("layered window test");
    }
    void MakeWindow(uint32_t exStyle) {
        ASSERT_TRUE(RegisterWindowClass({"layered window test", QuietProcedure, 0}));
        WindowCreateDesc desc;
        desc.className = "layered window test";
        desc.title = "layered";
        desc.style = kStylePopup | kStyleVisible;
        desc.exStyle = exStyle;
        desc.x = 50;
        desc.y = 60;
        desc.width = 64;
        desc.height = 48;
        window_ = CreateWindow(desc);
        ASSERT_NE(window_, nullptr);
    }
    platform::Window* window_ = nullptr;
};

TEST_F(LayeredWindowTest, TheDisplayKeepsThePictureAndItsMaskAndTheWindowTakesItsSize) {
    MakeWindow(kExStyleLayered);
    const std::vector<uint32_t> pixels = Picture();
    for (const LayeredBlend blend : {LayeredBlend::PerPixelAlpha, LayeredBlend::ColourKey}) {
        ASSERT_TRUE(UpdateLayeredWindow(window_, AsLayeredPicture(pixels), blend, kKey));
        const LayeredWindowRecord kept = test_surface::ReadLayeredWindow(window_);
        EXPECT_EQ(kept.showing, LayeredShowing::Kept) << "the offscreen display shows neither";
        EXPECT_EQ(kept.width, kWidth);
        EXPECT_EQ(kept.height, kHeight);
        EXPECT_EQ(kept.pixels, pixels);
        EXPECT_EQ(kept.mask, ExpectedMask(pixels, blend));
    }
    const WindowRect client = GetClientRect(window_);
    EXPECT_EQ(client.right, kWidth);
    EXPECT_EQ(client.bottom, kHeight);
    int x = 0, y = 0;
    ClientToScreen(window_, &x, &y);
    EXPECT_EQ(x, 50) << "the window keeps its place";
    EXPECT_EQ(y, 60);

    // rows further apart than the picture is wide
    std::vector<uint32_t> padded(kWidth * 2 * kHeight, 0xFFFFFFFF);
    for (int row = 0; row < kHeight; ++row)
        std::copy(pixels.begin() + row * kWidth, pixels.begin() + (row + 1) * kWidth,
                  padded.begin() + row * kWidth * 2);
    ASSERT_TRUE(UpdateLayeredWindow(window_, {padded.data(), kWidth, kHeight, kWidth * 8},
                                    LayeredBlend::PerPixelAlpha, kKey));
    EXPECT_EQ(test_surface::ReadLayeredWindow(window_).pixels, pixels);

    EndLayeredWindow(window_);
    EXPECT_EQ(test_surface::ReadLayeredWindow(window_).showing, LayeredShowing::NotLayered);
}

TEST_F(LayeredWindowTest, EmptyPicturesAndGoneWindowsAreRefused) {
    MakeWindow(0);
    const std::vector<uint32_t> pixels = Picture();
    EXPECT_FALSE(
        UpdateLayeredWindow(window_, {nullptr, kWidth, kHeight, kWidth * 4}, LayeredBlend::PerPixelAlpha, 0));
    EXPECT_FALSE(UpdateLayeredWindow(window_, {pixels.data(), 0, kHeight, kWidth * 4},
                                     LayeredBlend::PerPixelAlpha, 0));
    EXPECT_FALSE(UpdateLayeredWindow(window_, {pixels.data(), kWidth, kHeight, kWidth * 4 - 1},
                                     LayeredBlend::PerPixelAlpha, 0));
    EXPECT_EQ(test_surface::ReadLayeredWindow(window_).showing, LayeredShowing::NotLayered);
    DestroyWindow(window_);
    EXPECT_FALSE(UpdateLayeredWindow(window_, AsLayeredPicture(pixels), LayeredBlend::PerPixelAlpha, 0));
    window_ = nullptr;
}

// ---- On an X server

// Runs the platform's windows on an X server of the test's own. SDL's video may already run on
// the offscreen driver (tests of this program run one after another in one process when it is
// started directly): it is stopped and started again on the server, and stopped at the end.
class LayeredWindowOnXServer : public LayeredWindowTest {
  protected:
    void SetUp() override {
        if (server_.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
        if (const char* driver = std::getenv("SDL_VIDEODRIVER")) previousDriver_ = driver;
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        setenv("DISPLAY", server_.display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // the test's own connection: the compositor's selection, and what the server holds
        display_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        LayeredWindowTest::TearDown();
        window_ = nullptr;
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (display_ != nullptr) XCloseDisplay(display_);
        if (previousDriver_.empty())
            unsetenv("SDL_VIDEODRIVER");
        else
            setenv("SDL_VIDEODRIVER", previousDriver_.c_str(), 1);
    }

    // Owns the selection a compositor owns while it runs.
    void PretendACompositorRuns() {
        const Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
        const ::Window owner =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, selection, owner, CurrentTime);
        XSync(display_, False);
        ASSERT_EQ(XGetSelectionOwner(display_, selection), owner);
    }

    // The window's id on the server, once the server has carried out everything the platform
    // sent on SDL's connection: the server keeps no order between two clients' requests, so
    // what the test reads on its own connection would otherwise race the platform's changes.
    ::Window XWindowOf(platform::Window* window) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        EXPECT_TRUE(SDL_GetWindowWMInfo(GetSdlWindow(window), &info));
        EXPECT_EQ(info.subsystem, SDL_SYSWM_X11);
        XSync(info.info.x11.display, False);
        return info.info.x11.window;
    }

    // The window's bounding shape as the server holds it, one byte a pixel.
    std::vector<uint8_t> ServerShape(platform::Window* window) {
        int count = 0, ordering = 0;
        XRectangle* rectangles =
            XShapeGetRectangles(display_, XWindowOf(window), ShapeBounding, &count, &ordering);
        std::vector<uint8_t> mask(kWidth * kHeight, 0);
        for (int i = 0; i < count; ++i) {
            const XRectangle& r = rectangles[i];
            for (int y = r.y; y < r.y + r.height; ++y) {
                for (int x = r.x; x < r.x + r.width; ++x) {
                    if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) mask[y * kWidth + x] = 1;
                }
            }
        }
        XFree(rectangles);
        return mask;
    }

    bool IsShaped(platform::Window* window) {
        Bool bounding = False, clip = False;
        int x = 0, y = 0, cx = 0, cy = 0;
        unsigned width = 0, height = 0, cwidth = 0, cheight = 0;
        XShapeQueryExtents(display_, XWindowOf(window), &bounding, &x, &y, &width, &height, &clip, &cx, &cy,
                           &cwidth, &cheight);
        return bounding != False;
    }

    // The window's pixels as the server holds them (0xAARRGGBB, alpha 0 without an alpha
    // channel), once it is viewable at the picture's size.
    std::vector<uint32_t> ServerPixels(platform::Window* window) {
        platform::testing::XWindowPicture picture =
            platform::testing::ReadXWindow(server_.display().c_str(), XWindowOf(window), kWidth, kHeight);
        if (!picture.failure.empty()) ADD_FAILURE() << picture.failure;
        return std::move(picture.pixels);
    }

    int WindowDepth(platform::Window* window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, XWindowOf(window), &attributes);
        return attributes.depth;
    }

    child_process::XServer server_;
    Display* display_ = nullptr;
    std::string previousDriver_;
};

TEST_F(LayeredWindowOnXServer, WithoutACompositorTheSeeThroughPixelsAreCutOutOfTheShape) {
    MakeWindow(kExStyleLayered);
    EXPECT_EQ(WindowDepth(window_), 24) << "no compositor: the ordinary visual";
    const std::vector<uint32_t> pixels = Picture();
    for (const LayeredBlend blend : {LayeredBlend::PerPixelAlpha, LayeredBlend::ColourKey}) {
        ASSERT_TRUE(UpdateLayeredWindow(window_, AsLayeredPicture(pixels), blend, kKey));
        EXPECT_EQ(test_surface::ReadLayeredWindow(window_).showing, LayeredShowing::ShapeMask);
        const std::vector<uint8_t> expected = ExpectedMask(pixels, blend);
        EXPECT_EQ(ServerShape(window_), expected);
        const std::vector<uint32_t> shown = ServerPixels(window_);
        ASSERT_EQ(shown.size(), pixels.size());
        int wrong = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            if (expected[i] && (shown[i] & 0xFFFFFF) != (pixels[i] & 0xFFFFFF)) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "the shown pixels hold the picture's colours";
    }

    EndLayeredWindow(window_);
    EXPECT_FALSE(IsShaped(window_)) << "the window is whole again";
}

TEST_F(LayeredWindowOnXServer, PixelsANewShapeUncoversShowTheNewPictureAtOnce) {
    // on a grey root, the left half see-through, then the whole picture opaque
    constexpr uint32_t kGrey = 0x808080;
    constexpr uint32_t kBlue = 0x2040C0;
    XSetWindowBackground(display_, DefaultRootWindow(display_), kGrey);
    XClearWindow(display_, DefaultRootWindow(display_));
    XSync(display_, False);
    MakeWindow(kExStyleLayered);
    std::vector<uint32_t> halfPicture(kWidth * kHeight, 0xFF000000 | kBlue);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) halfPicture[y * kWidth + x] = 0;
    }
    const std::vector<uint32_t> wholePicture(kWidth * kHeight, 0xFF000000 | kBlue);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(UpdateLayeredWindow(window_, AsLayeredPicture(halfPicture), LayeredBlend::PerPixelAlpha, 0));
        ASSERT_TRUE(UpdateLayeredWindow(window_, AsLayeredPicture(wholePicture), LayeredBlend::PerPixelAlpha, 0));
        const std::vector<uint32_t> shown = ServerPixels(window_);
        ASSERT_EQ(shown.size(), wholePicture.size());
        int grey = 0, other = 0;
        for (const uint32_t pixel : shown) {
            if ((pixel & 0xFFFFFF) == kGrey) ++grey;
            if ((pixel & 0xFFFFFF) != kBlue) ++other;
        }
        EXPECT_EQ(grey, 0) << "uncovered pixels show the root";
        EXPECT_EQ(other, 0);
    }
}

TEST_F(LayeredWindowOnXServer, WithACompositorTheWindowsAlphaCarriesThePicture) {
    PretendACompositorRuns();
    MakeWindow(kExStyleLayered);
    ASSERT_EQ(WindowDepth(window_), 32) << "a layered window asks for an alpha channel";
    const std::vector<uint32_t> pixels = Picture();
    ASSERT_TRUE(UpdateLayeredWindow(window_, AsLayeredPicture(pixels), LayeredBlend::PerPixelAlpha, kKey));
    EXPECT_EQ(test_surface::ReadLayeredWindow(window_).showing, LayeredShowing::PerPixelAlpha);
    EXPECT_FALSE(IsShaped(window_));
    EXPECT_EQ(ServerPixels(window_), pixels);

    // a colour key cannot go through the alpha channel: the shape again
    ASSERT_TRUE(UpdateLayeredWindow(window_, AsLayeredPicture(pixels), LayeredBlend::ColourKey, kKey));
    EXPECT_EQ(test_surface::ReadLayeredWindow(window_).showing, LayeredShowing::ShapeMask);
    EXPECT_EQ(ServerShape(window_), ExpectedMask(pixels, LayeredBlend::ColourKey));

    // other windows keep the ordinary visual
    platform::Window* plain = nullptr;
    {
        WindowCreateDesc desc;
        desc.className = "layered window test";
        desc.style = kStylePopup;
        desc.width = 8;
        desc.height = 8;
        plain = CreateWindow(desc);
        ASSERT_NE(plain, nullptr);
    }
    EXPECT_EQ(WindowDepth(plain), 24);
    DestroyWindow(plain);
}

}  // namespace
