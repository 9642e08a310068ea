// The run's end by a crash or a signal, beside a lost connection to the X server. A signal sent
// from outside has its usual effect whatever the connection's state; a crash of the program's
// own, on another thread just before or after the loss or inside the end after it, ends the run
// as that crash, never as the clean end after a loss; and the end after a loss ends within
// seconds whatever happens during it. The run is the game's on an X server of the test's own,
// with a crash planted on a thread of its own and a handler of the crash signals of its own in
// place before the engine's (ends_on_x.cpp). The cases run side by side, each in a process of
// its own (own_process.h): each waits seconds on its child.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <ostream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/own_process.h"
#include "tests/support/test_support.h"
#include "tests/window/running_child.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <X11/Xlib.h>

namespace {

using child_process::RunningChild;

// Under the sanitizers a crash's end takes their report's time too, which symbolizes what it
// finds: seconds on a busy machine.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
constexpr int kEndTimeRate = 3;
#else
constexpr bool kSanitized = false;
constexpr int kEndTimeRate = 1;
#endif

// The status of a run whose end after a loss did not finish in time (display_connection.cpp).
constexpr int kEndTooLongStatus = 124;

enum class Act {
    Signal,               // the signal sent with kill
    Crash,                // the planted thread crashes
    CrashReportedSlowly,  // it crashes, and while the handler before takes its time the connection is lost
    CrashAsTheEndBegins,  // the connection lost, and the planted thread crashes as the end begins
    CrashInTheEnd,        // the connection lost, and the end's own thread crashes
    HangInTheEnd,         // the connection lost, and the end's own thread hangs
};

struct EndCase {
    const char* name;
    Act act;
    int signal;  // sent, or the crash's: the run ends by it (the hang: none)
    // the connection closed first, while the window thread holds and so has not met the loss
    bool connectionClosed;
};

void PrintTo(const EndCase& end, std::ostream* out) {
    *out << end.name;
}

std::string HowItEnded(int status) {
    return WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                               : "status " + std::to_string(WEXITSTATUS(status));
}

// By the signal itself; under the sanitizers a crash may end with their report instead (by
// SIGABRT or status 1), never as a clean end.
bool EndedBy(int status, int signal, const std::string& errors) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == signal) return true;
    return kSanitized && errors.find("AddressSanitizer") != std::string::npos &&
           !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class CrashesAndSignals : public ::testing::TestWithParam<EndCase> {};

const bool kCrashesAndSignalsSideBySide = test_support::RunEachCaseInItsOwnProcess("CrashesAndSignals");

TEST_P(CrashesAndSignals, EndTheRunAsThemselves) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    const EndCase& end = GetParam();
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    test_support::ScopedTempDirectory directory;  // the child's folder and its lock's
    RunningChild child("--run-with-planted-crash " + directory.path(), server.Environment());
    ASSERT_GT(child.process(), 0);
    ASSERT_EQ(child.ReadLine(60), "running") << child.Errors();
    const auto loseTheConnection = [&] { return child_process::KillClientOf(display, child.process()); };
    if (end.connectionClosed) {
        ASSERT_TRUE(child.Write("h"));
        ASSERT_EQ(child.ReadLine(10), "holding") << child.Errors();
        ASSERT_TRUE(loseTheConnection()) << "the program made no window: " << child.Errors();
    }
    switch (end.act) {
        case Act::Signal:
            ASSERT_EQ(kill(child.process(), end.signal), 0);
            break;
        case Act::Crash:
            ASSERT_TRUE(child.Write("c"));
            break;
        case Act::CrashReportedSlowly:
            ASSERT_TRUE(child.Write("s"));
            ASSERT_EQ(child.ReadLine(10), "seen " + std::to_string(end.signal)) << child.Errors();
            ASSERT_TRUE(loseTheConnection()) << "the program made no window: " << child.Errors();
            break;
        case Act::CrashAsTheEndBegins:
        case Act::CrashInTheEnd:
        case Act::HangInTheEnd:
            ASSERT_TRUE(child.Write(end.act == Act::CrashAsTheEndBegins ? "e"
                                    : end.act == Act::CrashInTheEnd     ? "E"
                                                                        : "H"));
            ASSERT_EQ(child.ReadLine(10), "armed") << child.Errors();
            ASSERT_TRUE(loseTheConnection()) << "the program made no window: " << child.Errors();
            break;
    }
    XCloseDisplay(display);

    const int seconds = 20 * kEndTimeRate;
    const int status = child.WaitForEnd(seconds);
    ASSERT_NE(status, -1) << "the run did not end within " << seconds << " seconds: " << child.Errors() << child.Threads();
    const std::string errors = child.Errors();
    if (end.act == Act::HangInTheEnd) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kEndTooLongStatus)
            << HowItEnded(status) << ": " << errors;
        EXPECT_NE(errors.find("the run's end after the loss did not finish in time"), std::string::npos)
            << errors;
        return;
    }
    EXPECT_TRUE(EndedBy(status, end.signal, errors)) << HowItEnded(status) << ": " << errors;
    // the handler that was there before the engine's had it
    EXPECT_NE(errors.find("the handler before saw signal " + std::to_string(end.signal) + "\n"),
              std::string::npos)
        << errors;
}

// sent: while the X server lives, and while the connection is closed but not yet met;
// a crash on the planted thread: while the connection is closed but not yet met, just before
// the loss (its report under way as the loss comes), and as the end after the loss begins;
// a crash and a hang on the end's own thread.
constexpr EndCase kEndCases[] = {
    {"abort_sent", Act::Signal, SIGABRT, false},
    {"segv_sent", Act::Signal, SIGSEGV, false},
    {"bus_sent", Act::Signal, SIGBUS, false},
    {"abort_sent_connection_closed", Act::Signal, SIGABRT, true},
    {"segv_sent_connection_closed", Act::Signal, SIGSEGV, true},
    {"bus_sent_connection_closed", Act::Signal, SIGBUS, true},
    {"crash_connection_closed", Act::Crash, SIGSEGV, true},
    {"crash_reported_over_the_loss", Act::CrashReportedSlowly, SIGSEGV, false},
    {"crash_as_the_end_begins", Act::CrashAsTheEndBegins, SIGSEGV, false},
    {"crash_in_the_end", Act::CrashInTheEnd, SIGSEGV, false},
    {"hang_in_the_end", Act::HangInTheEnd, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Ends, CrashesAndSignals, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
