// The run's end by a crash or a signal, beside a lost connection to the X server. A signal sent
// from outside has its usual effect whatever the connection's state; a crash of the program's
// own, on another thread just before or after the loss or inside the end after it, ends the run
// as that crash, never as the clean end after a loss, and so does a sanitizer's report under way;
// the program's own handling of its crashes works as without the engine (a stack that ran out
// reaches its handler on its alternate stack, a fault it ignores still ends the run); and the end
// after a loss ends within seconds whatever happens during it, saying so in the log. The run is
// the game's on an X server of the test's own, with a crash planted on a thread of its own and
// its own handling of the crash signals in place before the engine's (ends_on_x.cpp). The cases
// run side by side, each in a process of its own (own_process.h): each waits seconds on its child.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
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
    Signal,                  // the signal sent with kill
    Crash,                   // the planted thread crashes
    CrashOnTheWindowThread,  // the thread that talks to the X server crashes
    CrashReportedSlowly,     // the planted thread crashes, and while the handler before takes its time the connection is lost
    CrashAsTheEndBegins,     // the connection lost, and the planted thread crashes as the end begins
    CrashInTheEnd,           // the connection lost, and the end's own thread crashes
    HangInTheEnd,            // the connection lost, and the end's own thread hangs
};

enum class Crash : char { NullWrite = 'n', StackOverflow = 'o', DoubleFree = 'd' };

// The program's own handling of the crash signals, in place before the engine's (child_process.h).
enum class Before { HandlerOnItsOwnStack, HandlerWithoutAStackOfItsOwn, Ignored };

enum class Outcome {
    TheSignal,       // ended by the signal (or the sanitizers' report), which the handler before saw
    TheSignalAlone,  // ended by the signal, which nothing handled before
    GoesOn,          // the signal dropped: the run goes on, and ends as asked with status 0
    TheLoss,         // the clean end after a loss: status 0 and the log written out to its end
    TooLong,         // ended by the end's bound: status 124, said on the error output and in the log
};

struct EndCase {
    const char* name;
    Act act;
    int signal;  // sent, or the crash's (none for the loss and the hang)
    // the connection closed first, while the window thread holds and so has not met the loss
    bool connectionClosed;
    Crash crash = Crash::NullWrite;
    Before before = Before::HandlerOnItsOwnStack;
    Outcome outcome = Outcome::TheSignal;
};

void PrintTo(const EndCase& end, std::ostream* out) {
    *out << end.name;
}

std::string HowItEnded(int status) {
    return WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                               : "status " + std::to_string(WEXITSTATUS(status));
}

bool EndedWithStatus(int status, int wanted) {
    return WIFEXITED(status) && WEXITSTATUS(status) == wanted;
}

// By the signal itself; under the sanitizers a crash may end with their report instead (by
// SIGABRT or status 1), never as a clean end.
bool EndedBy(int status, int signal, const std::string& errors) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == signal) return true;
    return kSanitized && errors.find("AddressSanitizer") != std::string::npos && !EndedWithStatus(status, 0);
}

// Whether the signal sent to the process still waits for a thread of it to take it.
bool Pending(pid_t process, int signal) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("ShdPnd:")) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

const char* ChildArguments(Before before) {
    switch (before) {
        case Before::HandlerOnItsOwnStack:
            return "";
        case Before::HandlerWithoutAStackOfItsOwn:
            return " without_stack";
        case Before::Ignored:
            return " ignored";
    }
    return "";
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
    RunningChild child("--run-with-planted-crash " + directory.path() + ChildArguments(end.before),
                       server.Environment());
    ASSERT_GT(child.process(), 0);
    ASSERT_EQ(child.ReadLine(60), "running") << child.Errors();
    const auto loseTheConnection = [&] { return child_process::KillClientOf(display, child.process()); };
    if (end.connectionClosed) {
        ASSERT_TRUE(child.Write("h"));
        ASSERT_EQ(child.ReadLine(10), "holding") << child.Errors();
        ASSERT_TRUE(loseTheConnection()) << "the program made no window: " << child.Errors();
    }
    const std::string crash(1, static_cast<char>(end.crash));
    switch (end.act) {
        case Act::Signal:
            ASSERT_EQ(kill(child.process(), end.signal), 0);
            break;
        case Act::Crash:
            ASSERT_TRUE(child.Write(crash + "c"));
            break;
        case Act::CrashOnTheWindowThread:
            ASSERT_TRUE(child.Write(crash + "w"));
            break;
        case Act::CrashReportedSlowly:
            ASSERT_TRUE(child.Write(crash + "s"));
            ASSERT_EQ(child.ReadLine(10), "seen " + std::to_string(end.signal)) << child.Errors();
            ASSERT_TRUE(loseTheConnection()) << "the program made no window: " << child.Errors();
            break;
        case Act::CrashAsTheEndBegins:
        case Act::CrashInTheEnd:
        case Act::HangInTheEnd:
            ASSERT_TRUE(child.Write(crash + (end.act == Act::CrashAsTheEndBegins ? "e"
                                             : end.act == Act::CrashInTheEnd     ? "E"
                                                                                 : "H")));
            ASSERT_EQ(child.ReadLine(10), "armed") << child.Errors();
            ASSERT_TRUE(loseTheConnection()) << "the program made no window: " << child.Errors();
            break;
    }
    XCloseDisplay(display);
    if (end.outcome == Outcome::GoesOn) {
        ASSERT_TRUE(child_process::WaitUntil([&] { return !Pending(child.process(), end.signal); }, 10))
            << "the signal was never taken";
        child.Write("q");  // (a run the signal ended does not take it)
    }

    const int seconds = 20 * kEndTimeRate;
    const int status = child.WaitForEnd(seconds);
    ASSERT_NE(status, -1) << "the run did not end within " << seconds << " seconds: " << child.Errors() << child.Threads();
    const std::string errors = child.Errors(), log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    const std::string handlerSaw = "the handler before saw signal " + std::to_string(end.signal) + "\n";
    switch (end.outcome) {
        case Outcome::TheSignal:
            EXPECT_TRUE(EndedBy(status, end.signal, errors)) << HowItEnded(status) << ": " << errors;
            if (end.crash == Crash::DoubleFree && kSanitized) {
                // the report written out to its end (the handler sees its abort where it is asked to)
                EXPECT_NE(errors.find("SUMMARY: AddressSanitizer: double-free"), std::string::npos)
                    << errors;
            } else {
                EXPECT_NE(errors.find(handlerSaw), std::string::npos) << errors;
            }
            break;
        case Outcome::TheSignalAlone:
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.signal) << HowItEnded(status) << ": " << errors;
            break;
        case Outcome::GoesOn:
            EXPECT_TRUE(EndedWithStatus(status, 0)) << HowItEnded(status) << ": " << errors;
            break;
        case Outcome::TheLoss:
            EXPECT_TRUE(EndedWithStatus(status, 0)) << HowItEnded(status) << ": " << errors;
            EXPECT_TRUE(log.ends_with("Ended without the window system\r\n")) << "the log was not written out to its end: " << log;
            break;
        case Outcome::TooLong:
            EXPECT_TRUE(EndedWithStatus(status, kEndTooLongStatus)) << HowItEnded(status) << ": " << errors;
            for (const std::string& words : {errors, log}) {
                EXPECT_NE(words.find("the run's end after the loss did not finish in time"), std::string::npos)
                    << "error output: " << errors << "\nlog: " << log;
            }
            break;
    }
}

// sent: while the X server lives, and while the connection is closed but not yet met;
// a crash on the planted thread: while the connection is closed but not yet met, just before
// the loss (its report under way as the loss comes), and as the end after the loss begins (a
// double free too: the sanitizers' report, which no signal announces, under way as the end
// ends); a crash and a hang on the end's own thread;
// the stack run out, on the window thread and on another, with the handler before on the
// thread's alternate stack (the child's own; the engine's where the thread has none);
// the crash signals ignored before: a fault still ends the run, a signal sent is dropped;
// a fault on the window thread while its connection is closed: that is the loss.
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
    {"double_free_as_the_end_begins", Act::CrashAsTheEndBegins, SIGABRT, false, Crash::DoubleFree},
    {"crash_in_the_end", Act::CrashInTheEnd, SIGSEGV, false},
    {"hang_in_the_end", Act::HangInTheEnd, 0, false, Crash::NullWrite, Before::HandlerOnItsOwnStack, Outcome::TooLong},
    {"stack_overflow", Act::CrashOnTheWindowThread, SIGSEGV, false, Crash::StackOverflow},
    {"stack_overflow_on_another_thread", Act::Crash, SIGSEGV, false, Crash::StackOverflow},
    {"stack_overflow_without_a_stack_of_its_own", Act::CrashOnTheWindowThread, SIGSEGV, false, Crash::StackOverflow,
     Before::HandlerWithoutAStackOfItsOwn},
    {"fault_ignored", Act::Crash, SIGSEGV, false, Crash::NullWrite, Before::Ignored, Outcome::TheSignalAlone},
    {"segv_sent_ignored", Act::Signal, SIGSEGV, false, Crash::NullWrite, Before::Ignored, Outcome::GoesOn},
    {"fault_on_the_window_thread_connection_closed", Act::CrashOnTheWindowThread, 0, true, Crash::NullWrite,
     Before::HandlerOnItsOwnStack, Outcome::TheLoss},
};

INSTANTIATE_TEST_SUITE_P(Ends, CrashesAndSignals, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
