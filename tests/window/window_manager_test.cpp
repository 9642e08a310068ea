// The window under a window manager, used as a person would: each part runs as a child process
// on a virtual X server of its own with a window manager there, each window manager in turn
// (window_manager_on_x.cpp). The cases run side by side, each in a process of its own
// (own_process.h): one takes seconds of waiting on its window manager, and there are many.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/os/os.h"
#include "tests/support/own_process.h"
#include "tests/support/test_support.h"
#include "tests/window/child_process.h"
#include "tests/window/running_child.h"
#include "tests/window/x_person.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

struct Part {
    const char* name;
    bool software;  // drawn by the software renderer instead of the GPU device
};

void PrintTo(const Part& part, std::ostream* out) {
    *out << part.name << (part.software ? " software" : "");
}

using child_process::KillClientOf;
using child_process::RunningChild;
using child_process::WindowManagerKind;

std::string WindowManagerArguments(const Part& part) {
    return std::string("--window-manager ") + part.name + (part.software ? " software" : "");
}

class UnderAWindowManager : public ::testing::TestWithParam<std::tuple<Part, WindowManagerKind>> {};

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Part, WindowManagerKind>>& info) {
    const Part& part = std::get<Part>(info.param);
    return std::string(part.name) + (part.software ? "_software" : "") + "_" +
           NameOf(std::get<WindowManagerKind>(info.param));
}

const bool kUnderAWindowManagerSideBySide = test_support::RunEachCaseInItsOwnProcess("UnderAWindowManager");

// The part's child on the server under the window manager.
void RunPartUnderAWindowManager(const Part& part, WindowManagerKind kind, const child_process::XServer& server) {
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::WindowManager windowManager(server.display(), kind);
    if (!IsInstalled(kind)) GTEST_SKIP() << NameOf(kind) << " is not installed";
    ASSERT_TRUE(windowManager.running()) << NameOf(kind) << " did not take the screen";
    child_process::Result child = child_process::Run(WindowManagerArguments(part),
                                                     server.Environment() + " " + windowManager.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
    // nothing refused reaches the error output (a window destroyed from outside included)
    EXPECT_EQ(child.errors.find("refused a request"), std::string::npos) << child.errors;
}

TEST_P(UnderAWindowManager, APersonUsesTheWindow) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    const child_process::XServer server;
    RunPartUnderAWindowManager(std::get<Part>(GetParam()), std::get<WindowManagerKind>(GetParam()), server);
}

// maximise, maximise_bars: maximised (where the window manager allows it: xfwm4 keeps to the
// style's want of a maximise box) and full screen by the window manager, the picture fills
// the window and the pointer at its last pixel reads 639, 479, and un-maximised it has its size
// again; switch: the engine's own switch
// to full screen keeps running, takes the display and gives it back when minimised, windowed
// and at the end; menu_minimised: a menu open when the window is minimised closes;
// bar_destroyed: the bar's and toolbar's windows destroyed by another program are made again;
// drag, drag_slowly: a person's drag of the frame's corner, in a flick or held for seconds, ends
// soon after the release at the sizing rule's answer (the screen's aspect at one rate), and stays;
// menu_toggle, menu_toggle_scaled: hiding and showing the menu bar, three rounds, keeps the
// client area and the rates (1, and 1.5 after the program sets them); switch_back,
// switch_back_maximised: the engine's full screen and back, from a window as placed or
// maximised, gives the window the size, place (its frame on the screen), maximised state and
// rates it had; menu_toggle_stalled, switch_back_stalled: the same while the window manager
// stalls for four seconds, longer than its answers are waited for;
// popup_destroyed: the open menu's popup destroyed by another program closes the menu, and the
// next press reaches the program; switch_away: another program activated, the engine's full
// screen goes off the screen and gives the desktop its mode back, and comes back with the
// picture; start_full_screen: started in full screen, the mode is taken once, the picture covers
// the screen and the focus stays; pointer_after_switch: the mouse reads where the pointer rests
// right after the switch to full screen; first_place: the window's frame placed at the start stands
// on the screen, and the window where the engine has it; full_screen_cover, full_screen_toggle: the
// engine's full screen covers the display within a moment of the switch, and the window manager's
// own toggle on it has it taken back, or the program leave full screen where it takes the toggle;
// toggle_twice: a program that takes the toggle, windowed, goes to full screen and back to its
// window's place at the window manager's own toggle, round after round, hearing of no key.
INSTANTIATE_TEST_SUITE_P(
    Parts, UnderAWindowManager,
    ::testing::Combine(
        ::testing::Values(Part{"maximise", false}, Part{"maximise", true}, Part{"maximise_bars", false},
                          Part{"maximise_bars", true}, Part{"switch", false}, Part{"switch", true},
                          Part{"menu_minimised", false}, Part{"bar_destroyed", false},
                          Part{"popup_destroyed", false}, Part{"drag", false}, Part{"menu_toggle", false},
                          Part{"menu_toggle_scaled", false}, Part{"switch_back", false},
                          Part{"switch_back", true}, Part{"switch_back_maximised", false},
                          Part{"switch_back_maximised", true}, Part{"drag_slowly", false},
                          Part{"menu_toggle_stalled", false}, Part{"switch_back_stalled", false},
                          Part{"switch_back_stalled", true}, Part{"switch_away", false},
                          Part{"switch_away", true}, Part{"start_full_screen", false},
                          Part{"start_full_screen", true}, Part{"pointer_after_switch", false},
                          Part{"first_place", false}, Part{"full_screen_cover", false},
                          Part{"full_screen_cover", true}, Part{"full_screen_toggle", false},
                          Part{"toggle_twice", false}, Part{"toggle_twice", true}),
        ::testing::ValuesIn(child_process::kEveryWindowManager)),
    CaseName);

// Under the large desktops' window managers, where installed (KWin, Mutter), on a screen where the
// window's frame stays clear of the edges wherever the window is centred (so that no move onto the
// screen evens out a place made by another frame): the window's first place (first_place), and back
// from the engine's full screen, where and as big as it was (switch_back). KWin tells a window's
// frame only once it holds the window: a first place made without it was 21 pixels lower than the
// place the window came back to, made with it.
class UnderALargeDesktopsWindowManager : public ::testing::TestWithParam<std::tuple<Part, WindowManagerKind>> {};

const bool kUnderALargeDesktopsWindowManagerSideBySide =
    test_support::RunEachCaseInItsOwnProcess("UnderALargeDesktopsWindowManager");

TEST_P(UnderALargeDesktopsWindowManager, APersonUsesTheWindow) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    const child_process::XServer server("1280x1024x24");
    RunPartUnderAWindowManager(std::get<Part>(GetParam()), std::get<WindowManagerKind>(GetParam()), server);
}

INSTANTIATE_TEST_SUITE_P(Parts, UnderALargeDesktopsWindowManager,
                         ::testing::Combine(::testing::Values(Part{"first_place", false}, Part{"switch_back", false},
                                                              Part{"switch_back", true}),
                                            ::testing::ValuesIn(child_process::kLargeDesktopWindowManagers)),
                         CaseName);

// A window manager whose frame is taller than any a program would guess (jwm with a large title
// font, as on a desktop whose fonts run large): the window's first place still has its frame on
// the screen (first_place), the frame asked of the window manager before the window shows; and back
// from the engine's full screen (switch_back, switch_back_maximised), through jwm's restarts for
// the display's modes, the window is framed again, where and as big as it was.
class TallTitlesUnderAWindowManager : public ::testing::TestWithParam<const char*> {};

TEST_P(TallTitlesUnderAWindowManager, APersonUsesTheWindow) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::WindowManager windowManager(server.display(), WindowManagerKind::Jwm, true);
    if (!IsInstalled(WindowManagerKind::Jwm)) GTEST_SKIP() << "jwm is not installed";
    ASSERT_TRUE(windowManager.running()) << "jwm did not take the screen";
    child_process::Result child = child_process::Run(std::string("--window-manager ") + GetParam(),
                                                     server.Environment() + " " + windowManager.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

INSTANTIATE_TEST_SUITE_P(Jwm, TallTitlesUnderAWindowManager,
                         ::testing::Values("first_place", "switch_back", "switch_back_maximised"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The program asks twice to be minimised before it hears of the first (minimise_twice), a person
// giving the window back in between: under a window manager of the desktop's standards and under
// one of none (twm, which a person maps back), the window stays back.
class MinimiseUnderAWindowManager : public ::testing::TestWithParam<WindowManagerKind> {};

TEST_P(MinimiseUnderAWindowManager, AskedAgainBeforeItsAnswerTheWindowStaysGivenBack) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::WindowManager windowManager(server.display(), GetParam());
    if (!IsInstalled(GetParam())) GTEST_SKIP() << NameOf(GetParam()) << " is not installed";
    ASSERT_TRUE(windowManager.running()) << NameOf(GetParam()) << " did not take the screen";
    child_process::Result child = child_process::Run("--window-manager minimise_twice",
                                                     server.Environment() + " " + windowManager.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

INSTANTIATE_TEST_SUITE_P(Minimise, MinimiseUnderAWindowManager,
                         ::testing::Values(WindowManagerKind::Openbox, WindowManagerKind::Twm),
                         [](const ::testing::TestParamInfo<WindowManagerKind>& info) {
                             return std::string(NameOf(info.param));
                         });

// The log's last line after a lost connection: what the end needs no window system for is done.
constexpr char kEndedWithoutTheWindowSystem[] = "Ended without the window system\r\n";

// A run ended from outside ends as any end from outside does: within the seconds, with status 0
// and no crash, nothing refused on the error output, its log (in the folder) written out to its
// end: the engine's end, or where the connection was lost, the end that needs no window system.
// Under the sanitizers the end takes the leak check's time too, which symbolizes what it finds:
// over ten seconds on a busy machine.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kEndTimeRate = 3;
#else
constexpr int kEndTimeRate = 1;
#endif

void ExpectCleanEnd(RunningChild& child, const std::string& folder, int seconds, bool connectionLost = false) {
    seconds *= kEndTimeRate;
    const int status = child.WaitForEnd(seconds);
    ASSERT_NE(status, -1) << "the run did not end within " << seconds << " seconds: " << child.Errors() << child.Threads();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : "status " + std::to_string(WEXITSTATUS(status)))
        << ": " << child.Errors();
    EXPECT_EQ(child.Errors().find("refused a request"), std::string::npos) << child.Errors();
    const std::string log = test_support::ReadFileBytes(folder + "/Log.txt");
    if (connectionLost)
        EXPECT_TRUE(log.ends_with(kEndedWithoutTheWindowSystem)) << "the log was not written out to its end";
    else
        EXPECT_NE(log.find("Alloc memory dump"), std::string::npos) << "the log was not written out to its end";
}

// A run whose connection was lost ends within the seconds, not by a signal: with status 0 and
// its log written out to its end, or, lost while it started, with a start that says it failed
// (or the child's report where the engine never reached the window system).
void ExpectEndAfterTheLoss(RunningChild& child, const std::string& folder, int seconds) {
    seconds *= kEndTimeRate;
    const int status = child.WaitForEnd(seconds);
    ASSERT_NE(status, -1) << "the run did not end within " << seconds << " seconds: " << child.Errors() << child.Threads();
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status) << ": " << child.Errors();
    const std::string log = test_support::ReadFileBytes(folder + "/Log.txt"), errors = child.Errors();
    EXPECT_EQ(errors.find("refused a request"), std::string::npos) << errors;
    if (WEXITSTATUS(status) == 0) {
        EXPECT_NE(log.find("The connection to the window system was lost: the run ends\r\n"), std::string::npos);
        EXPECT_TRUE(log.ends_with(kEndedWithoutTheWindowSystem)) << "the log was not written out to its end: " << log;
        return;
    }
    // (the log, once it has begun, is written out to its end too)
    const bool lostWhileStarting = errors.find("lost while starting: the start fails\n") != std::string::npos &&
                                   (log.empty() || log.ends_with(kEndedWithoutTheWindowSystem));
    EXPECT_TRUE(lostWhileStarting || errors.find("the engine did not start") != std::string::npos)
        << "status " << WEXITSTATUS(status) << " without a start that says it failed: " << errors << log;
}

enum class End { WindowDestroyed, ConnectionClosed, Signal };

struct Ending {
    const char* name;
    End end;
    int signal;  // for End::Signal
    bool software;
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name << (ending.software ? " software" : "");
}

std::pair<int, int> ScreenSize(Display* display) {
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border, &depth);
    return {static_cast<int>(width), static_cast<int>(height)};
}

class FullScreenUnderAWindowManager : public ::testing::TestWithParam<std::tuple<Ending, WindowManagerKind>> {};

// The game's run in the engine's own full screen, ended from outside as a desktop may end it:
// another program destroys its window (XDestroyWindow), the X server closes its connection
// (xkill, xdotool windowkill), the terminal closes (SIGHUP), Control+\ (SIGQUIT), or the
// session ends (SIGTERM). The run ends within a few seconds as any outside end does, status 0
// with no crash and nothing refused on the error output; the log is written out to its end;
// the desktop has the mode it had before the program started; and the program starts again
// (its running-copy lock was let go).
const bool kFullScreenSideBySide = test_support::RunEachCaseInItsOwnProcess("FullScreenUnderAWindowManager");

TEST_P(FullScreenUnderAWindowManager, TheRunEndsWithTheDesktopAsItWas) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    const auto& [ending, kind] = GetParam();
    child_process::WindowManager windowManager(server.display(), kind);
    if (!IsInstalled(kind)) GTEST_SKIP() << NameOf(kind) << " is not installed";
    ASSERT_TRUE(windowManager.running()) << NameOf(kind) << " did not take the screen";
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    const std::pair<int, int> desktop = ScreenSize(display);
    test_support::ScopedTempDirectory directory;  // the child's folder and its lock's
    RunningChild child(WindowManagerArguments({"full_screen_end", ending.software}),
                       server.Environment() + " " + windowManager.Environment());
    ASSERT_GT(child.process(), 0);
    const std::string shown = child.ReadLine(60);
    ASSERT_FALSE(shown.empty()) << "the run did not reach full screen: " << child.Errors();
    const ::Window window = std::strtoul(shown.c_str(), nullptr, 10);

    switch (ending.end) {
        case End::WindowDestroyed:
            XDestroyWindow(display, window);
            break;
        case End::ConnectionClosed:
            XKillClient(display, window);
            break;
        case End::Signal:
            kill(child.process(), ending.signal);
            break;
    }
    XSync(display, False);
    ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(child, directory.path(), 10, ending.end == End::ConnectionClosed));
    EXPECT_EQ(ScreenSize(display), desktop) << "the display was left in the full-screen mode";
    XCloseDisplay(display);
    const child_process::Result again =
        child_process::Run("--start-and-end " + directory.path(), server.Environment());
    EXPECT_EQ(again.status, 0) << "the program does not start again: " << again.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FullScreenUnderAWindowManager,
    ::testing::Combine(
        ::testing::Values(Ending{"window_destroyed", End::WindowDestroyed, 0, false},
                          Ending{"window_destroyed", End::WindowDestroyed, 0, true},
                          Ending{"connection_closed", End::ConnectionClosed, 0, false},
                          Ending{"connection_closed", End::ConnectionClosed, 0, true},
                          Ending{"hang_up", End::Signal, SIGHUP, false}, Ending{"hang_up", End::Signal, SIGHUP, true},
                          Ending{"quit", End::Signal, SIGQUIT, false},
                          Ending{"terminate", End::Signal, SIGTERM, false}),
        ::testing::ValuesIn(child_process::kEveryWindowManager)),
    [](const ::testing::TestParamInfo<std::tuple<Ending, WindowManagerKind>>& info) {
        const Ending& ending = std::get<Ending>(info.param);
        return std::string(ending.name) + (ending.software ? "_software" : "") + "_" +
               NameOf(std::get<WindowManagerKind>(info.param));
    });

// The game's window among the top-level windows of the display (named by its title, whose first
// word is Corvane), shown or not; 0 for none.
::Window FindGameWindow(Display* display) {
    ::Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    // a window may go between the reads (the program's own that asked the window manager something)
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XTextProperty text{};
        if (XGetTextProperty(display, children[i], &text, name) && text.value != nullptr) {
            if (std::strncmp(reinterpret_cast<const char*>(text.value), "Corvane", 7) == 0)
                found = children[i];
            XFree(text.value);
        }
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    if (children != nullptr) XFree(children);
    return found;
}

enum class WhileStopped { Terminated, Replaced };

void PrintTo(WhileStopped what, std::ostream* out) {
    *out << (what == WhileStopped::Terminated ? "terminated" : "replaced");
}

class StalledUnderAWindowManager
    : public ::testing::TestWithParam<std::tuple<WhileStopped, WindowManagerKind>> {};

// Stops the window manager's process group at a moment it holds no grab of the X server: stopped
// inside one (fluxbox, now and then), it would leave every other program unanswered, this test and
// the game's connection included, until it goes on. Let go on and stopped again where a round trip
// on the display does not come back within a moment.
bool StopOutsideAGrab(Display* display, pid_t group) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        kill(-group, SIGSTOP);
        std::atomic<bool> answered{false};
        std::thread roundTrip([&] {
            XSync(display, False);
            answered = true;
        });
        const bool free = child_process::WaitUntil([&] { return answered.load(); }, 2);
        if (!free) kill(-group, SIGCONT);
        roundTrip.join();
        if (free) return true;
        usleep(100 * 1000);  // out of the grab, on its way
    }
    return false;
}

const bool kStoppedSideBySide = test_support::RunEachCaseInItsOwnProcess("StalledUnderAWindowManager");

// The window manager stopped when the game starts, as a stalled desktop holds it: nothing answers
// the window's show, and the start does not wait for it. The session's end (SIGTERM) three seconds
// in ends the run as any end from outside does; and where the stopped window manager is killed and
// another takes the screen, the window shows under the new one within seconds.
TEST_P(StalledUnderAWindowManager, TheStartGoesOnWithoutItsAnswer) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    const auto& [whileStopped, kind] = GetParam();
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::WindowManager windowManager(server.display(), kind);
    if (!IsInstalled(kind)) GTEST_SKIP() << NameOf(kind) << " is not installed";
    ASSERT_TRUE(windowManager.running()) << NameOf(kind) << " did not take the screen";
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    const pid_t group = windowManager.group();
    ASSERT_TRUE(StopOutsideAGrab(display, group)) << NameOf(kind) << " held the X server each time it was stopped";
    test_support::ScopedTempDirectory directory;  // the child's folder and its lock's
    RunningChild child("--start-and-run " + directory.path(),
                       server.Environment() + " " + windowManager.Environment());
    ASSERT_GT(child.process(), 0);
    ::Window window = 0;
    ASSERT_TRUE(child_process::WaitUntil([&] { return (window = FindGameWindow(display)) != 0; }, 60))
        << "the program made no window: " << child.Errors();
    if (whileStopped == WhileStopped::Terminated) {
        sleep(3);
        kill(child.process(), SIGTERM);
        ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(child, directory.path(), 5));
        kill(-group, SIGCONT);
        XCloseDisplay(display);
        return;
    }
    kill(-group, SIGKILL);
    windowManager.Stop();
    child_process::WindowManager replacement(server.display(), kind);
    ASSERT_TRUE(replacement.running()) << "another " << NameOf(kind) << " did not take the screen";
    EXPECT_TRUE(child_process::WaitUntil(
        [&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
        },
        5))
        << "the window did not show under the new window manager: " << child.Errors();
    XCloseDisplay(display);
    kill(child.process(), SIGTERM);
    ExpectCleanEnd(child, directory.path(), 10);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StalledUnderAWindowManager,
    ::testing::Combine(::testing::Values(WhileStopped::Terminated, WhileStopped::Replaced),
                       ::testing::ValuesIn(child_process::kEveryWindowManager)),
    [](const ::testing::TestParamInfo<std::tuple<WhileStopped, WindowManagerKind>>& info) {
        return std::string(std::get<WhileStopped>(info.param) == WhileStopped::Terminated ? "terminated_"
                                                                                          : "replaced_") +
               NameOf(std::get<WindowManagerKind>(info.param));
    });

// The moments of the start-up at which it is ended from outside: while the window waits to be
// shown (its map request held), and as soon as, or a little after, it shows.
struct StartMoment {
    const char* name;
    bool mapped;
    int afterMilliseconds;
};

void PrintTo(const StartMoment& moment, std::ostream* out) {
    *out << moment.name;
}

// Stands in for a window manager on the test's own connection: map and configure requests of
// other programs come here, to be granted or held.
class RequestHolder {
  public:
    explicit RequestHolder(Display* display) : display_(display) {
        XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(display, False);
    }
    // Grants the configure requests until a window asks to be mapped; its id, or 0 when none
    // asked within the seconds.
    ::Window WaitForMapRequest(int seconds) { return Serve(seconds * 1000); }
    // Grants the configure and map requests for the milliseconds.
    void Grant(int milliseconds) {
        const uint32_t start = platform::GetTickMilliseconds();
        for (int spent = 0; spent < milliseconds;
             spent = static_cast<int>(platform::GetTickMilliseconds() - start))
            if (const ::Window window = Serve(milliseconds - spent)) XMapWindow(display_, window);
        XSync(display_, False);
    }

  private:
    // Grants configure requests until a window asks to be mapped, for at most the milliseconds;
    // the window that asked, or 0.
    ::Window Serve(int milliseconds) {
        const uint32_t start = platform::GetTickMilliseconds();
        while (platform::GetTickMilliseconds() - start < static_cast<uint32_t>(milliseconds)) {
            if (XPending(display_) == 0) {
                pollfd readable{ConnectionNumber(display_), POLLIN, 0};
                poll(&readable, 1, 10);
                continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MapRequest) {
                // (a program asks again for a show that seemed unanswered)
                const ::Window window = event.xmaprequest.window;
                if (std::find(asked_.begin(), asked_.end(), window) == asked_.end()) {
                    asked_.push_back(window);
                    return window;
                }
                XMapWindow(display_, window);
            }
            if (event.type == ConfigureRequest) {
                const XConfigureRequestEvent& request = event.xconfigurerequest;
                XWindowChanges changes{request.x,       request.y,       request.width, request.height,
                                       request.border_width, request.above, request.detail};
                XConfigureWindow(display_, request.window, static_cast<unsigned>(request.value_mask), &changes);
            }
        }
        return 0;
    }

    Display* display_;
    std::vector<::Window> asked_;  // the windows whose first map request was returned
};

enum class OutsideEnd { ConnectionClosed, ServerEnded };

void PrintTo(OutsideEnd end, std::ostream* out) {
    *out << (end == OutsideEnd::ConnectionClosed ? "connection closed" : "server ended");
}

class StartUpEndedFromOutside : public ::testing::TestWithParam<std::tuple<StartMoment, OutsideEnd>> {};

// The game's windowed start ended from outside before it is done: the X server closes its
// connection (xkill, xdotool windowkill) or ends. The run ends as after any loss of its
// connection (ExpectEndAfterTheLoss). A wait for the window system's answer that the end met (the
// window's show, held here as a window manager may hold it) ends with the connection instead of
// holding the program.
TEST_P(StartUpEndedFromOutside, TheRunEndsAsAfterItsStart) {
    const auto& [moment, end] = GetParam();
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    RequestHolder holder(display);
    test_support::ScopedTempDirectory directory;  // the child's folder and its lock's
    RunningChild child("--start-and-run " + directory.path(), server.Environment());
    ASSERT_GT(child.process(), 0);
    const ::Window window = holder.WaitForMapRequest(30);
    ASSERT_NE(window, 0u) << "the window was never shown: " << child.Errors();
    if (moment.mapped) XMapWindow(display, window);
    XSync(display, False);
    usleep(moment.afterMilliseconds * 1000);

    if (end == OutsideEnd::ConnectionClosed) {
        XKillClient(display, window);
        XSync(display, False);
        XCloseDisplay(display);
    } else {
        XCloseDisplay(display);
        server.Stop();
    }
    ExpectEndAfterTheLoss(child, directory.path(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StartUpEndedFromOutside,
    ::testing::Combine(::testing::Values(StartMoment{"while_shown", false, 300}, StartMoment{"once_shown", true, 0},
                                         StartMoment{"after_shown", true, 250}),
                       ::testing::Values(OutsideEnd::ConnectionClosed, OutsideEnd::ServerEnded)),
    [](const ::testing::TestParamInfo<std::tuple<StartMoment, OutsideEnd>>& info) {
        return std::string(std::get<StartMoment>(info.param).name) +
               (std::get<OutsideEnd>(info.param) == OutsideEnd::ConnectionClosed ? "_connection_closed"
                                                                                  : "_server_ended");
    });

// A window manager puts a window into a frame it has not fitted to it yet (KWin's, for a moment on
// the way out of full screen, is 1 x 1) while another window of the program has its frame: that
// is no frame around the window. Placed by the rectangle the other's frame asks for a client area,
// the window has that area; a frame read as the holder's size less the window's grew it by its
// own size at each such fit, and the engine's fit on every new size made that endless.
TEST(FrameNotFittedYet, IsNoFrameAroundTheWindow) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    RequestHolder holder(display);
    RunningChild child("--frame-not-fitted", server.Environment());
    ASSERT_GT(child.process(), 0);
    for (const bool fitted : {true, false}) {
        const ::Window window = holder.WaitForMapRequest(30);
        ASSERT_NE(window, 0u) << "the window was never shown: " << child.Errors();
        XWindowAttributes shown{};
        ASSERT_TRUE(XGetWindowAttributes(display, window, &shown));
        const ::Window frame =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 80,
                                fitted ? static_cast<unsigned>(shown.width + 8) : 1u,
                                fitted ? static_cast<unsigned>(shown.height + 24) : 1u, 0, 0, 0);
        XReparentWindow(display, window, frame, fitted ? 4 : 0, fitted ? 20 : 0);
        XMapWindow(display, window);
        XMapWindow(display, frame);
        XSync(display, False);
    }
    int status = -1;
    for (int waited = 0; waited < 300 && status == -1; ++waited) {
        holder.Grant(100);
        status = child.WaitForEnd(0);
    }
    ASSERT_NE(status, -1) << "the child did not end: " << child.Errors();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.Errors();
    XCloseDisplay(display);
}

// A window manager that never answers (the test holds every request it redirects once the window
// shows): the size the program gives its window is the window's record at once, and once that is
// given up the record is the size the window has, which the program hears of.
TEST(UnansweredUnderAWindowManager, ASizeGivenUpLeavesTheSizeTheWindowHas) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    RequestHolder holder(display);
    RunningChild child("--size-unanswered", server.Environment());
    ASSERT_GT(child.process(), 0);
    const ::Window window = holder.WaitForMapRequest(30);
    ASSERT_NE(window, 0u) << "the window was never shown: " << child.Errors();
    XMapWindow(display, window);
    XSync(display, False);
    const int status = child.WaitForEnd(60);
    ASSERT_NE(status, -1) << "the child did not end: " << child.Errors();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.Errors();
    XCloseDisplay(display);
}

enum class Loss { ServerKilled, ServerEnded, ClientKilled };

const char* NameOf(Loss loss) {
    switch (loss) {
        case Loss::ServerKilled:
            return "server_killed";
        case Loss::ServerEnded:
            return "server_ended";
        case Loss::ClientKilled:
            return "client_killed";
    }
    return "";
}

void PrintTo(Loss loss, std::ostream* out) {
    *out << NameOf(loss);
}

struct Run {
    const char* name;
    bool fullScreen;
    bool software;
};

void PrintTo(const Run& run, std::ostream* out) {
    *out << run.name;
}

class LostConnectionUnderAWindowManager : public ::testing::TestWithParam<std::tuple<Loss, Run, int>> {};

const bool kLostConnectionSideBySide = test_support::RunEachCaseInItsOwnProcess("LostConnectionUnderAWindowManager");

// The connection to the X server lost at moments spread through the start-up and the run (the
// milliseconds after the program started; the client is killed once it has a window, no sooner),
// windowed and in full screen, on the GPU device and on the software renderer: the server killed
// or ended, or the client killed as xkill and xdotool windowkill do. No signal ends the run:
// it ends as after any loss of its connection (ExpectEndAfterTheLoss), and where the server
// stays, its display has the desktop's mode again.
TEST_P(LostConnectionUnderAWindowManager, TheRunEndsWithoutASignal) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    const auto& [loss, run, milliseconds] = GetParam();
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::WindowManager windowManager(server.display());
    if (!IsInstalled(WindowManagerKind::Openbox)) GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(windowManager.running()) << "openbox did not take the screen";
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    const std::pair<int, int> desktop = ScreenSize(display);
    if (run.fullScreen) {
        XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
        ASSERT_TRUE(resources != nullptr && resources->noutput > 0);
        const RRMode mode = child_process::AddOutputMode(display, resources, 640, 480);
        XRRFreeScreenResources(resources);
        XSync(display, False);
        ASSERT_NE(mode, static_cast<RRMode>(None)) << "the X server took no 640 x 480 mode";
    }
    test_support::ScopedTempDirectory directory;  // the child's folder and its lock's
    RunningChild child("--start-and-run " + directory.path() + (run.fullScreen ? " full_screen" : "") +
                           (run.software ? " software" : ""),
                       server.Environment());
    ASSERT_GT(child.process(), 0);
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
    switch (loss) {
        case Loss::ServerKilled:
        case Loss::ServerEnded:
            XCloseDisplay(display);
            display = nullptr;
            server.Stop(loss == Loss::ServerKilled ? SIGKILL : SIGTERM);
            break;
        case Loss::ClientKilled:
            ASSERT_TRUE(KillClientOf(display, child.process())) << "the program made no window: " << child.Errors();
            break;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectEndAfterTheLoss(child, directory.path(), 10));
    if (display == nullptr) return;
    EXPECT_TRUE(child_process::WaitUntil([&] { return ScreenSize(display) == desktop; }, 5))
        << "the display was left in the full-screen mode";
    XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, LostConnectionUnderAWindowManager,
    ::testing::Combine(::testing::Values(Loss::ServerKilled, Loss::ServerEnded, Loss::ClientKilled),
                       ::testing::Values(Run{"windowed", false, false}, Run{"windowed_software", false, true},
                                         Run{"full_screen", true, false}, Run{"full_screen_software", true, true}),
                       ::testing::Values(150, 400, 900, 2000)),
    [](const ::testing::TestParamInfo<std::tuple<Loss, Run, int>>& info) {
        return std::string(NameOf(std::get<Loss>(info.param))) + "_" +
               std::get<Run>(info.param).name + "_" + std::to_string(std::get<int>(info.param)) + "ms";
    });

}  // namespace
