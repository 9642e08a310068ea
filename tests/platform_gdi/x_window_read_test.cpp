// A window read back from an X server of the test's own (ReadXWindow): the read waits until the
// server can give the window, as another client changes it, and a window that never comes there
// is a failure that says why, where the server's refusal would have ended the program (Xlib's
// own error handler does).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/software_screen_testing.h"
#include "tests/support/child_process.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <X11/Xlib.h>

namespace {

constexpr uint32_t kColour = 0x3C78B4;

class XWindowRead : public ::testing::Test {
  protected:
    void SetUp() override {
        if (server_.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
        display_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    // A window of the colour on the 800 x 600 screen, made on the test's own connection.
    ::Window MakeWindow(int x, int y, int width, int height, bool mapped) {
        const ::Window window =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, 0, kColour);
        if (mapped) XMapWindow(display_, window);
        XSync(display_, False);
        return window;
    }

    // Another client changes the window a moment later, as a window manager would; the
    // process that does it.
    pid_t ChangeLater(::Window window, const std::function<void(Display*, ::Window)>& change) {
        const pid_t other = fork();
        if (other == 0) {
            Display* connection = XOpenDisplay(server_.display().c_str());
            if (connection == nullptr) _exit(1);
            usleep(300000);
            change(connection, window);
            XSync(connection, False);
            _exit(0);
        }
        return other;
    }

    child_process::XServer server_;
    Display* display_ = nullptr;
};

struct Change {
    const char* what;
    int x, y, width, height;  // where the window starts and its size
    bool mapped;
    std::function<void(Display*, ::Window)> change;
};

TEST_F(XWindowRead, TheReadWaitsUntilTheWindowIsViewableOnTheScreenAndOfTheSizeAsked) {
    const Change changes[] = {
        {"mapped later", 100, 100, 120, 90, false, [](Display* d, ::Window w) { XMapWindow(d, w); }},
        {"moved onto the screen", 740, 100, 120, 90, true,
         [](Display* d, ::Window w) { XMoveWindow(d, w, 100, 100); }},
        {"resized to the size asked", 100, 100, 60, 40, true,
         [](Display* d, ::Window w) { XResizeWindow(d, w, 120, 90); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const ::Window window = MakeWindow(change.x, change.y, change.width, change.height, change.mapped);
        const pid_t other = ChangeLater(window, change.change);
        ASSERT_GT(other, 0);
        const platform::testing::XWindowPicture picture =
            platform::testing::ReadXWindow(server_.display().c_str(), window, 120, 90);
        int status = -1;
        waitpid(other, &status, 0);
        EXPECT_EQ(status, 0) << "the other client could not change the window";
        EXPECT_EQ(picture.failure, "");
        EXPECT_EQ(picture.width, 120);
        EXPECT_EQ(picture.height, 90);
        EXPECT_EQ(picture.pixels, std::vector<uint32_t>(120 * 90, kColour));
        XDestroyWindow(display_, window);
    }
}

int refusals = 0;  // what the program's own error handler was given

int NoteRefusal(Display*, XErrorEvent*) {
    ++refusals;
    return 0;
}

TEST_F(XWindowRead, AWindowThatNeverComesThereIsAFailureThatSaysWhy) {
    refusals = 0;
    const XErrorHandler before = XSetErrorHandler(NoteRefusal);
    // partly off the screen: the server would refuse the read
    const ::Window outside = MakeWindow(740, 100, 120, 90, true);
    platform::testing::XWindowPicture picture =
        platform::testing::ReadXWindow(server_.display().c_str(), outside);
    EXPECT_NE(picture.failure.find("reaches past the screen of 800 x 600"), std::string::npos)
        << picture.failure;
    EXPECT_TRUE(picture.pixels.empty());

    // gone: the server refuses the look, and nothing is waited for
    const ::Window gone = MakeWindow(100, 100, 120, 90, true);
    XDestroyWindow(display_, gone);
    XSync(display_, False);
    picture = platform::testing::ReadXWindow(server_.display().c_str(), gone);
    EXPECT_NE(picture.failure.find("the server has no such window"), std::string::npos) << picture.failure;
    EXPECT_TRUE(picture.pixels.empty());
    EXPECT_EQ(refusals, 0) << "the read's refusals stay with the read";

    // the program's handler answers the program's own refusals again
    XWindowAttributes attributes{};
    EXPECT_FALSE(XGetWindowAttributes(display_, gone, &attributes));
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(XSetErrorHandler(before), NoteRefusal);
}

}  // namespace
