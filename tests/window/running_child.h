// A child of the window tests that runs while the test acts on it (window_manager_test.cpp,
// ends_test.cpp), and what the test does to its connection to the X server.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

struct _XDisplay;  // Xlib's Display

namespace child_process {

// This test program started again as a child that runs while the test acts on it: its
// standard output is read line by line, its error output kept for the report, and its standard
// input is the test's to write to. A child still running at the end is killed.
class RunningChild {
  public:
    // environment: NAME=value words, as child_process::Run takes them.
    RunningChild(const std::string& arguments, const std::string& environment) {
        char errorsPath[] = "/tmp/tavrel-child-XXXXXX";
        const int errors = mkostemp(errorsPath, O_CLOEXEC);
        int output[2], input[2];
        if (errors < 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0) return;
        errorsPath_ = errorsPath;
        process_ = child_process::Start(child_process::ThisProgram(arguments, environment), output[1], errors,
                                        "", input[0]);
        close(errors);
        close(output[1]);
        close(input[0]);
        output_ = output[0];
        input_ = input[1];
    }
    ~RunningChild() {
        if (process_ > 0 && !ended_) {
            kill(process_, SIGKILL);
            waitpid(process_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
        if (input_ >= 0) close(input_);
        if (!errorsPath_.empty()) unlink(errorsPath_.c_str());
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    pid_t process() const { return process_; }
    // The next line of its standard output; empty when none came within the seconds.
    std::string ReadLine(int seconds) {
        std::string line;
        char c = 0;
        for (int waited = 0; output_ >= 0 && waited < seconds * 100;) {
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, 10) != 1) {
                ++waited;
                continue;
            }
            if (read(output_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }
    // Writes the text to its standard input; false when it did not take it (it ended).
    bool Write(const std::string& text) {
        const sigset_t brokenPipe = [] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            return set;
        }();
        // a child that ended meanwhile fails the write instead of ending the test
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &brokenPipe, &before);
        const bool written = input_ >= 0 && write(input_, text.data(), text.size()) == ssize_t(text.size());
        timespec none{};
        while (sigtimedwait(&brokenPipe, nullptr, &none) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return written;
    }
    // Waits until it ends; its wait status, or -1 when it still ran after the seconds.
    int WaitForEnd(int seconds) {
        int status = 0;
        for (int waited = 0; process_ > 0 && waited <= seconds * 100; ++waited) {
            if (waitpid(process_, &status, WNOHANG) == process_) {
                ended_ = true;
                return status;
            }
            usleep(10000);
        }
        return -1;
    }
    std::string Errors() const { return test_support::ReadFileBytes(errorsPath_); }
    // What each of its threads is doing now, for the report of a run that did not end: its
    // name, state and where the kernel has it waiting, and the stacks where gdb is installed.
    std::string Threads() const;

  private:
    pid_t process_ = -1;
    int output_ = -1;
    int input_ = -1;
    bool ended_ = false;
    std::string errorsPath_;
};

// Kills the program's connection through one of its windows, as xkill does; false when it had
// no window to kill it through within the wait.
bool KillClientOf(_XDisplay* display, pid_t process);

}  // namespace child_process
