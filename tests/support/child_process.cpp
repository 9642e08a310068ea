#include "tests/support/child_process.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/test_support.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <X11/Xatom.h>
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
    switch (kind) {
        case WindowManagerKind::Openbox:
            return "openbox";
        case WindowManagerKind::Xfwm4:
            return "xfwm4";
        case WindowManagerKind::Fluxbox:
            return "fluxbox";
        case WindowManagerKind::Jwm:
            return "jwm";
        case WindowManagerKind::Icewm:
            return "icewm";
        case WindowManagerKind::Metacity:
            return "metacity";
    }
    return "";
}

namespace {

// The window manager has taken the screen: the root names its check window, and the check
// window names itself (every one of ours does so once it manages the screen; fluxbox owns no
// WM_S0 selection).
bool ManagesTheScreen(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto checkWindowOf = [&](::Window window) -> ::Window {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        ::Window found = None;
        if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &left,
                               &data) == Success &&
            data != nullptr) {
            if (type == XA_WINDOW && format == 32 && count == 1) found = *reinterpret_cast<::Window*>(data);
            XFree(data);
        }
        return found;
    };
    // the check window may be gone between the reads: its property read is then refused
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const ::Window named = checkWindowOf(DefaultRootWindow(display));
    const bool managed = named != None && checkWindowOf(named) == named;
    XSetErrorHandler(previous);
    return managed;
}

}  // namespace

bool IsInstalled(WindowManagerKind kind) {
    const std::string command = std::string("command -v ") + NameOf(kind) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

WindowManager::WindowManager(const std::string& display, WindowManagerKind kind) {
    if (display.empty()) return;
    // its settings and what it writes there (fluxbox and icewm make their files at the first
    // start) in a home of its own: window managers of tests running side by side do not meet
    char home[] = "/tmp/tavrel-wm-XXXXXX";
    if (mkdtemp(home) == nullptr) return;
    home_ = home;
    process_ = fork();
    if (process_ == 0) {
        // a group of its own: Stop ends a session bus and what the bus started with it too
        setpgid(0, 0);
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("HOME", home, 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            unsetenv(name);
        const char* name = NameOf(kind);
        switch (kind) {
            case WindowManagerKind::Openbox:
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                execlp(name, name, "--sm-disable", static_cast<char*>(nullptr));
                break;
            case WindowManagerKind::Xfwm4:
            case WindowManagerKind::Metacity:
                // On a session bus of their own (their settings are read through it). Not ended
                // with the test: the bus would outlive it. A crashed test ends its X server, the
                // window manager ends with its connection, and the bus with it.
                setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus either
                if (kind == WindowManagerKind::Xfwm4)
                    execlp("dbus-run-session", "dbus-run-session", "--", name, "--compositor=off",
                           "--sm-client-disable", static_cast<char*>(nullptr));
                else
                    execlp("dbus-run-session", "dbus-run-session", "--", name, "--sm-disable",
                           static_cast<char*>(nullptr));
                break;
            case WindowManagerKind::Fluxbox:
            case WindowManagerKind::Jwm:
            case WindowManagerKind::Icewm:
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                execlp(name, name, static_cast<char*>(nullptr));
                break;
        }
        _exit(127);
    }
    if (process_ < 0) return;
    setpgid(process_, process_);  // in place before Stop, whichever of the two runs first
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return;
    // the wait ends once it manages the screen, or when the program ended without (or after a
    // bound only a hang reaches)
    for (int look = 0; look < 30000 && !running_; ++look) {
        running_ = ManagesTheScreen(connection);
        if (!running_ && waitpid(process_, nullptr, WNOHANG) == process_) {
            process_ = -1;  // it ended
            break;
        }
        if (!running_) usleep(1000);
    }
    XCloseDisplay(connection);
}

void WindowManager::Stop() {
    if (process_ > 0) {
        kill(-process_, SIGTERM);
        waitpid(process_, nullptr, 0);
        process_ = -1;
    }
    running_ = false;
    if (!home_.empty()) std::filesystem::remove_all(home_);
    home_.clear();
}

void XServer::Stop() {
    if (process_ <= 0) return;
    kill(process_, SIGTERM);
    waitpid(process_, nullptr, 0);
    process_ = -1;
}

}  // namespace child_process
