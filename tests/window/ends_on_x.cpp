// The child's side of the ends' tests (ends_test.cpp): the game's run on the X display with a
// crash planted on a thread of its own, and its own handling of the crash signals in place
// before the engine's: a handler on an alternate stack of its own, as a sanitizer's or a crash
// reporter's is, or the signals ignored. The test's commands come as bytes on the standard
// input, the answers as lines on the standard output.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "engine/window/engine.h"
#include "platform/window/window_testing.h"
#include "tests/window/child_process.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace child_process {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT};
struct sigaction actionsBefore[std::size(kCrashSignals)];  // the sanitizers', or the default
int crashWord[2] = {-1, -1};                               // a byte wakes the crash thread
int crashSeen[2] = {-1, -1};                               // a byte once the handler saw a signal
std::atomic<bool> slowReport{false};
std::atomic<char> crashKind{'n'};  // the next crash's: n (a null write), o (the stack runs out), d (a double free)
HandlingBefore handlingBefore = HandlingBefore::OnItsOwnStack;

// The child's own alternate stack for the calling thread, for as long as the process runs, of
// the size the sanitizers give theirs (their report of a stack that ran out runs on it).
void SetOwnAlternateStack() {
    if (handlingBefore != HandlingBefore::OnItsOwnStack) return;
    stack_t own{};
    own.ss_size = 64 * 1024;
    own.ss_sp = std::malloc(own.ss_size);
    if (own.ss_sp != nullptr) sigaltstack(&own, nullptr);
}

void WriteText(int file, const char* text) {
    for (size_t left = std::strlen(text); left > 0;) {
        const ssize_t written = write(file, text, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

// in a signal handler too
void SleepMilliseconds(int milliseconds) {
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// A write near address 0, as to a field of a null record. Not to 0 itself: the sanitizers'
// null check would end the run with its own report, and the write must fault as it does in
// a build without them.
void CrashHere() {
    volatile uintptr_t nearNull = 16;
    *reinterpret_cast<volatile int*>(nearNull) = 1;
}

// The handler that was there before the engine's: it says which signal it saw (on the error
// output for the test's report, on the standard output and to the end for their waits), takes
// its time where asked as a sanitizer's report does, and passes the signal on to the action
// before it (a sanitizer's handler, or the default: the process ends by the signal).
void OnCrashSignal(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    char number[4] = {};
    char* digit = number;
    if (signal >= 10) *digit++ = static_cast<char>('0' + signal / 10);
    *digit++ = static_cast<char>('0' + signal % 10);
    *digit = '\n';
    WriteText(STDERR_FILENO, "the handler before saw signal ");
    WriteText(STDERR_FILENO, number);
    WriteText(STDOUT_FILENO, "seen ");
    WriteText(STDOUT_FILENO, number);
    WriteText(crashSeen[1], "s");
    if (slowReport) SleepMilliseconds(2000);
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] != signal) continue;
        if (actionsBefore[i].sa_flags & SA_SIGINFO) {
            actionsBefore[i].sa_sigaction(signal, info, context);
        } else {
            struct sigaction ending {};
            ending.sa_handler = SIG_DFL;
            sigaction(signal, &ending, nullptr);
            raise(signal);  // met once the handlers return
        }
    }
    errno = savedErrno;
}

// Calls itself until the thread's stack runs out.
int RunOutOfStack(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    const int deeper = depth < 0 ? 0 : RunOutOfStack(depth + 1);  // (the frame is read after the call)
    return deeper + frame[0];
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's report has been written and the process is about to end by it: the end's
// wait is told, and the report's end takes its time, as its symbolizing does on a busy machine.
void OnSanitizerDeath() {
    WriteText(crashSeen[1], "s");
    SleepMilliseconds(2000);
}
#endif

// A block freed twice: the C library ends the process by SIGABRT, and AddressSanitizer with its
// report, which no signal announces.
void FreeTwice() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(OnSanitizerDeath);
#endif
    void* volatile block = std::malloc(16);
    std::free(block);
    std::free(block);
}

void CrashAsAsked() {
    switch (crashKind.load()) {
        case 'o':
            RunOutOfStack(0);
            break;
        case 'd':
            FreeTwice();
            break;
        default:
            CrashHere();
    }
}

void CrashWhenWoken() {
    SetOwnAlternateStack();
    char word = 0;
    while (read(crashWord[0], &word, 1) != 1) {
        if (errno != EINTR) return;
    }
    CrashAsAsked();
}

// The calls made as the end after a loss begins: the crash on the other thread woken, and its
// word that it is under way waited for (bounded: a crash that never says so lets the end go
// on); a crash on the end's own thread; a hang there.
void WakeTheCrashAndWaitForIt() {
    WriteText(crashWord[1], "c");
    pollfd seen{crashSeen[0], POLLIN, 0};
    poll(&seen, 1, 5000);
}

void HangHere() {
    for (;;) SleepMilliseconds(1000);
}

}  // namespace

void PlantCrash(HandlingBefore handling) {
    if (pipe(crashWord) != 0 || pipe(crashSeen) != 0) return;
    handlingBefore = handling;
    SetOwnAlternateStack();
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = OnCrashSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        if (handling == HandlingBefore::Ignored) {
            action.sa_handler = SIG_IGN;
            action.sa_flags = 0;
        }
        sigemptyset(&action.sa_mask);
        sigaction(kCrashSignals[i], &action, &actionsBefore[i]);
    }
    std::thread(CrashWhenWoken).detach();
}

int RunWithPlantedCrash() {
    bool running = false, holding = false;
    for (;;) {
        if (!holding) {
            if (PollEngineMessages() != 0) break;
            FillAndPresentScreen(0x336699);
            if (!running) WriteText(STDOUT_FILENO, "running\n");
            running = true;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, holding ? 100 : 0) != 1) continue;
        char command = 0;
        if (read(STDIN_FILENO, &command, 1) != 1) break;  // the test ended
        switch (command) {
            case 'h':  // hold: the window thread no longer talks to the window system
                holding = true;
                WriteText(STDOUT_FILENO, "holding\n");
                break;
            case 'n':  // what the next crash is
            case 'o':
            case 'd':
                crashKind = command;
                break;
            case 's':  // a crash whose handler before takes its time
                slowReport = true;
                [[fallthrough]];
            case 'c':  // a crash on the other thread
                WriteText(crashWord[1], "c");
                break;
            case 'w':  // a crash on the window thread
                CrashAsAsked();
                break;
            case 'q':  // the run ends as the game's does
                return EndEngine();
            case 'e':  // as the end begins: a crash on the other thread
                platform::test_surface::SetCallAsTheEndBegins(WakeTheCrashAndWaitForIt);
                WriteText(STDOUT_FILENO, "armed\n");
                break;
            case 'E':  // as the end begins: a crash on the end's own thread
                platform::test_surface::SetCallAsTheEndBegins(CrashHere);
                WriteText(STDOUT_FILENO, "armed\n");
                break;
            case 'H':  // as the end begins: a hang on the end's own thread
                platform::test_surface::SetCallAsTheEndBegins(HangHere);
                WriteText(STDOUT_FILENO, "armed\n");
                break;
            default:
                return Fail("an unknown command");
        }
    }
    return EndEngine();
}

}  // namespace child_process
