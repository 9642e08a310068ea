#include "tests/support/child_process.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tests/support/test_support.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <X11/Xlib.h>

namespace child_process {

namespace {

std::string TestProgram() {
    char path[4096] = {};
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

Result Run(const std::string& arguments, const std::string& environment) {
    char errorsPath[] = "/tmp/tavrel-child-XXXXXX";
    int errorsFile = mkstemp(errorsPath);
    if (errorsFile < 0) return {};
    close(errorsFile);
    std::string command = "env " + environment + " " + TestProgram() + " " + arguments + " >" +
                          std::string(errorsPath) + " 2>&1";
    int status = std::system(command.c_str());
    Result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errors = test_support::ReadFileBytes(errorsPath);
    unlink(errorsPath);
    return result;
}

std::string WithoutLeakCheck() {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
}

int Fail(const char* what) {
    std::fprintf(stderr, "child check failed: %s\n", what);
    return 1;
}

XServer::XServer() {
    int ready[2];
    if (pipe(ready) != 0) return;
    process_ = fork();
    if (process_ == 0) {
        close(ready[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // not even a crashed test leaves it running
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        std::string readyFd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", readyFd.c_str(), "-nolisten", "tcp", "-screen", "0",
               "800x600x24", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string number;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;  // written once it serves
    close(ready[0]);
    if (!number.empty()) display_ = ":" + number;
}

const char* NameOf(WindowManagerKind kind) {
    return kind == WindowManagerKind::Xfwm4 ? "xfwm4" : "openbox";
}

WindowManager::WindowManager(const std::string& display, WindowManagerKind kind) {
    if (display.empty()) return;
    process_ = fork();
    if (process_ == 0) {
        // a group of its own: Stop ends xfwm4's session bus and what the bus started with it
        setpgid(0, 0);
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        setenv("DISPLAY", display.c_str(), 1);
        if (kind == WindowManagerKind::Openbox) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        } else {
            // Not ended with the test: the bus would outlive it. A crashed test ends its X
            // server, xfwm4 ends with its connection, and the bus with xfwm4.
            setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus either
            execlp("dbus-run-session", "dbus-run-session", "--", "xfwm4", "--compositor=off",
                   "--sm-client-disable", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    if (process_ < 0) return;
    setpgid(process_, process_);  // in place before Stop, whichever of the two runs first
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return;
    // A window manager owns the selection named after the screen once it manages it; the wait
    // ends there, or when the program ended without (or after a bound only a hang reaches).
    const std::string name = "WM_S" + std::to_string(DefaultScreen(connection));
    const Atom selection = XInternAtom(connection, name.c_str(), False);
    for (int look = 0; look < 30000 && !running_; ++look) {
        running_ = XGetSelectionOwner(connection, selection) != None;
        if (!running_ && waitpid(process_, nullptr, WNOHANG) == process_) {
            process_ = -1;  // it ended
            break;
        }
        if (!running_) usleep(1000);
    }
    XCloseDisplay(connection);
}

void WindowManager::Stop() {
    if (process_ <= 0) return;
    kill(-process_, SIGTERM);
    waitpid(process_, nullptr, 0);
    process_ = -1;
    running_ = false;
}

void XServer::Stop() {
    if (process_ <= 0) return;
    kill(process_, SIGTERM);
    waitpid(process_, nullptr, 0);
    process_ = -1;
}

}  // namespace child_process
