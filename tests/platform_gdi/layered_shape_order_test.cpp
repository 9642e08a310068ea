// A layered window on an X server of the test's own whose shape grows: the pixels the new
// shape uncovers show the new picture at once, not what lay under the window (a grey root).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/window/layered_window.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"
#include "tests/support/child_process.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>

namespace {

using namespace platform;

constexpr int kWidth = 40;
constexpr int kHeight = 30;
constexpr uint32_t kGrey = 0x808080;
constexpr uint32_t kBlue = 0x2040C0;

intptr_t QuietProcedure(platform::Window*, uint32_t, uintptr_t, intptr_t) {
    return 0;
}

class LayeredShapeOnGreyRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        if (server_.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
        if (const char* driver = std::getenv("SDL_VIDEODRIVER")) previousDriver_ = driver;
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        setenv("DISPLAY", server_.display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        display_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(display_, nullptr);
        const ::Window root = DefaultRootWindow(display_);
        XSetWindowBackground(display_, root, kGrey);
        XClearWindow(display_, root);
        XSync(display_, False);

        ASSERT_TRUE(RegisterWindowClass({"layered shape test", QuietProcedure, 0}));
        WindowCreateDesc desc;
        desc.className = "layered shape test";
        desc.style = kStylePopup | kStyleVisible;
        desc.exStyle = kExStyleLayered;
        desc.x = 50;
        desc.y = 60;
        desc.width = kWidth;
        desc.height = kHeight;
        window_ = CreateWindow(desc);
        ASSERT_NE(window_, nullptr);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(GetSdlWindow(window_), &info));
        ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
        sdlDisplay_ = info.info.x11.display;
        xWindow_ = info.info.x11.window;
    }
    void TearDown() override {
        if (window_ != nullptr) DestroyWindow(window_);
        UnregisterWindowClass("layered shape test");
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (display_ != nullptr) XCloseDisplay(display_);
        if (previousDriver_.empty())
            unsetenv("SDL_VIDEODRIVER");
        else
            setenv("SDL_VIDEODRIVER", previousDriver_.c_str(), 1);
    }

    void Show(const std::vector<uint32_t>& pixels) {
        ASSERT_TRUE(UpdateLayeredWindow(window_, {pixels.data(), kWidth, kHeight, kWidth * 4},
                                        LayeredBlend::PerPixelAlpha, 0));
        // the server orders no requests across connections: SDL's must all be done before
        // the test's own reads
        XSync(sdlDisplay_, False);
    }

    // The window's colours as the server holds them.
    std::vector<uint32_t> ServerColours() {
        XImage* image = XGetImage(display_, xWindow_, 0, 0, kWidth, kHeight, ~0ul, ZPixmap);
        std::vector<uint32_t> colours;
        if (image == nullptr) return colours;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) colours.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        }
        XDestroyImage(image);
        return colours;
    }

    child_process::XServer server_;
    Display* display_ = nullptr;
    Display* sdlDisplay_ = nullptr;
    ::Window xWindow_ = 0;
    platform::Window* window_ = nullptr;
    std::string previousDriver_;
};

TEST_F(LayeredShapeOnGreyRoot, PixelsTheNewShapeUncoversShowTheNewPicture) {
    // first the left half see-through, then the whole picture opaque
    std::vector<uint32_t> halfPicture(kWidth * kHeight, 0xFF000000 | kBlue);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) halfPicture[y * kWidth + x] = 0;
    }
    const std::vector<uint32_t> wholePicture(kWidth * kHeight, 0xFF000000 | kBlue);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Show(halfPicture);
        Show(wholePicture);
        const std::vector<uint32_t> shown = ServerColours();
        ASSERT_EQ(shown.size(), wholePicture.size());
        int grey = 0, other = 0;
        for (uint32_t colour : shown) {
            if (colour == kGrey) ++grey;
            if (colour != kBlue) ++other;
        }
        EXPECT_EQ(grey, 0) << "uncovered pixels show the root";
        EXPECT_EQ(other, 0);
    }
}

}  // namespace
