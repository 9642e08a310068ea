// The game as a person meets it on a desktop: the program itself on a virtual X server with a
// window manager (openbox), its window maximised through the window manager, the pointer moved
// and clicked through XTest, and what the window shows read back from the X server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/software_screen_testing.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#ifdef TAVREL_GAME_PROGRAM
namespace {

// What the menu shows: the END button's blue, and the gold frame along the picture's edges.
constexpr uint32_t kEndBlue = 0x281C98;
constexpr uint32_t kFrameGold = 0xD0B058;

bool Near(uint32_t pixel, uint32_t rgb) {
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>(pixel >> shift & 255), b = static_cast<int>(rgb >> shift & 255);
        if (a - b > 12 || b - a > 12) return false;
    }
    return true;
}

// Checks the condition until it holds; false after a bound only a hang reaches.
bool WaitFor(const std::function<bool()>& condition) {
    return child_process::WaitUntil(condition, 30, 10000);
}

// The game's window as the server shows it (none, and why, when it could not be read), and
// where a point of the game's 640 x 480 picture falls in it.
struct Shown {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    std::string failure;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // the middle of the picture's pixel (x, y) in the window
    uint32_t AtPicture(int x, int y) const {
        return At((2 * x + 1) * width / 1280, (2 * y + 1) * height / 960);
    }
};

Shown Read(const std::string& display, ::Window window) {
    platform::testing::XWindowPicture picture = platform::testing::ReadXWindow(display.c_str(), window);
    return {picture.width, picture.height, std::move(picture.pixels), std::move(picture.failure)};
}

// The window the window manager lists whose name starts with the game's.
::Window FindGameWindow(Display* display) {
    const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    ::Window found = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 64, False, XA_WINDOW, &type, &format,
                           &count, &left, &data) != Success ||
        data == nullptr)
        return 0;
    for (unsigned long i = 0; i < count && found == 0; ++i) {
        const ::Window window = reinterpret_cast<::Window*>(data)[i];
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name != nullptr) {
            if (std::string(name).starts_with("Corvane")) found = window;
            XFree(name);
        }
    }
    XFree(data);
    return found;
}

void Maximise(Display* display, ::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    event.xclient.data.l[2] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    event.xclient.data.l[3] = 2;  // asked by a person
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(display, False);
}

// The game started on the display in the current folder (its log and its running-copy lock
// there); the process's id.
pid_t StartGame(const std::string& display) {
    const pid_t game = fork();
    if (game == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(TAVREL_GAME_PROGRAM, TAVREL_GAME_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    return game;
}

// The game, maximised by the window manager on a screen whose shape is not the picture's,
// shows its whole picture (the gold frame on the window's last column and row, the END button
// whole), and a click on the END button where it shows ends the game.
// (Under openbox only: xfwm4 keeps to the window's want of a maximise box and never maximises it.)
TEST(GameOnX, MaximisedItShowsItsWholePictureAndTheEndButtonTakesItsClick) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::WindowManager windowManager(server.display());
    if (!windowManager.running()) GTEST_SKIP() << "no window manager (openbox) to run with";
    test_support::ScopedTempDirectory directory;
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    const pid_t game = StartGame(server.display());
    ASSERT_GT(game, 0);
    int status = -1;
    ::Window window = 0;
    Shown shown;
    const bool menuShown = WaitFor([&] {
        if (window == 0) window = FindGameWindow(display);
        shown = window != 0 ? Read(server.display(), window) : Shown{};
        return shown.width == 640 && Near(shown.At(525, 440), kEndBlue);
    });
    EXPECT_TRUE(menuShown) << "the game's menu did not show; " << shown.failure;
    if (menuShown) {
        Maximise(display, window);
        const bool filled = WaitFor([&] {
            shown = Read(server.display(), window);
            return shown.width > 640 && Near(shown.AtPicture(525, 440), kEndBlue) &&
                   Near(shown.At(shown.width - 1, shown.height / 2), kFrameGold);
        });
        EXPECT_TRUE(filled) << "the maximised window of " << shown.width << " x " << shown.height
                            << " does not show the whole picture; " << shown.failure;
        if (filled) {
            for (int part = 1; part < 4; ++part) {
                EXPECT_TRUE(Near(shown.At(shown.width - 1, part * shown.height / 4), kFrameGold)) << part;
                EXPECT_TRUE(Near(shown.At(part * shown.width / 4, shown.height - 1), kFrameGold)) << part;
            }
            EXPECT_TRUE(Near(shown.AtPicture(522, 437), kEndBlue) &&
                        Near(shown.AtPicture(617, 452), kEndBlue))
                << "the END button is not shown whole";
            // the button pressed where the END button shows, near its right end, and held as a
            // person holds it: the game reads it frame by frame
            int x = 0, y = 0;
            ::Window child = 0;
            XTranslateCoordinates(display, window, DefaultRootWindow(display),
                                  (2 * 616 + 1) * shown.width / 1280, (2 * 445 + 1) * shown.height / 960, &x,
                                  &y, &child);
            XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XSync(display, False);
            EXPECT_TRUE(WaitFor([&] { return waitpid(game, &status, WNOHANG) == game; }))
                << "the click on the END button did not end the game";
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
        }
    }
    if (waitpid(game, &status, WNOHANG) == 0) {
        kill(game, SIGKILL);
        waitpid(game, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    XCloseDisplay(display);
}

}  // namespace
#endif
