#include "tests/support/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string_view>
#include <utility>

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

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream split(text);
    for (std::string word; split >> word;) words.push_back(word);
    return words;
}

// NULL-ended pointers to the strings, made before a fork (nothing is allocated after it).
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In a child after a fork: the output goes nowhere, and the descriptor (close-on-exec in the
// parent, so that processes other threads start do not hold it) stays open across the exec.
void SilenceAndKeep(int descriptor) {
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDOUT_FILENO);
    dup2(nowhere, STDERR_FILENO);
    if (descriptor >= 0) fcntl(descriptor, F_SETFD, 0);
}

}  // namespace

Command ThisProgram(const std::string& arguments, const std::string& environment) {
    Command command;
    command.words.push_back(TestProgram());
    for (std::string& word : Words(arguments)) command.words.push_back(std::move(word));
    for (char** setting = environ; *setting != nullptr; ++setting) command.settings.push_back(*setting);
    for (std::string& word : Words(environment)) {
        const std::string name = word.substr(0, word.find('=') + 1);
        std::erase_if(command.settings, [&](const std::string& setting) { return setting.starts_with(name); });
        command.settings.push_back(std::move(word));
    }
    return command;
}

pid_t Start(const Command& command, int output, int errors, const std::string& folder, int input) {
    std::vector<std::string> words = command.words, settings = command.settings;
    const std::vector<char*> argv = Pointers(words), envp = Pointers(settings);
    const pid_t parent = getpid();
    const pid_t process = fork();
    if (process != 0) return process;
    // only async-signal-safe calls from here: another thread may have held a lock at the fork
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the thread that started it is already gone
    if (dup2(output, STDOUT_FILENO) < 0 || dup2(errors, STDERR_FILENO) < 0) _exit(127);
    if (input >= 0 && dup2(input, STDIN_FILENO) < 0) _exit(127);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    // a test's runner (or a shell's system()) may have them ignored or blocked
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGALRM}) std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

bool WaitUntil(const std::function<bool()>& condition, double seconds, int pauseMicroseconds) {
    // (<chrono> does not build with the tests' Shift JIS literals)
    const auto now = [] {
        timespec time{};
        clock_gettime(CLOCK_MONOTONIC, &time);
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    };
    for (const double end = now() + seconds; now() < end;) {
        if (condition()) return true;
        usleep(static_cast<useconds_t>(pauseMicroseconds));
    }
    return condition();
}

Result Run(const std::string& arguments, const std::string& environment) {
    char outputPath[] = "/tmp/tavrel-child-XXXXXX";
    const int output = mkostemp(outputPath, O_CLOEXEC);
    if (output < 0) return {};
    Result result;
    const pid_t process = Start(ThisProgram(arguments, environment), output, output);
    close(output);
    int status = 0;
    if (process > 0 && waitpid(process, &status, 0) == process)
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.errors = test_support::ReadFileBytes(outputPath);
    unlink(outputPath);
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

XServer::XServer(const char* screen) {
    const std::string program = FindProgram("Xvfb");
    if (program.empty()) return;
    // A display number drawn at random from a range of its own, not the lowest free one: a server
    // of another test, started with the lowest free number the moment this one ends (killed, a
    // test's own end), took its number before Stop could hold it now and then on a busy machine,
    // and a child of this test still connecting was put on that server. Drawn again where the
    // number is taken.
    std::mt19937 draw(std::random_device{}());
    std::uniform_int_distribution<int> numbers(1000, 29999);
    for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
        // all made before the fork: the test's other threads may hold the allocator's lock
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        const std::string drawn = ":" + std::to_string(numbers(draw)), readyFd = std::to_string(ready[1]);
        const char* const argv[] = {"Xvfb", drawn.c_str(), "-displayfd", readyFd.c_str(), "-nolisten", "tcp",
                                    "-screen", "0", screen, nullptr};
        process_ = fork();
        if (process_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // not even a crashed test leaves it running
            SilenceAndKeep(ready[1]);
            execv(program.c_str(), const_cast<char* const*>(argv));
            _exit(127);
        }
        close(ready[1]);
        std::string number;
        char c = 0;
        while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;  // written once it serves
        close(ready[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        } else if (process_ > 0) {
            waitpid(process_, nullptr, 0);  // the number was taken (or the server could not start)
            process_ = -1;
        }
    }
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
        case WindowManagerKind::I3Tiled:
            return "i3_tiled";
        case WindowManagerKind::I3Floating:
            return "i3_floating";
        case WindowManagerKind::Twm:
            return "twm";
        case WindowManagerKind::Kwin:
            return "kwin";
        case WindowManagerKind::Mutter:
            return "mutter";
    }
    return "";
}

const char* ProgramOf(WindowManagerKind kind) {
    switch (kind) {
        case WindowManagerKind::I3Tiled:
        case WindowManagerKind::I3Floating:
            return "i3";
        case WindowManagerKind::Kwin:
            return "kwin_x11";
        default:
            return NameOf(kind);
    }
}

namespace {

// A window manager has taken the screen once it redirects what other programs ask of the root's
// windows, which one program at a time may do.
bool RedirectsTheScreen(Display* display) {
    XWindowAttributes root{};
    return XGetWindowAttributes(display, DefaultRootWindow(display), &root) &&
           (root.all_event_masks & SubstructureRedirectMask) != 0;
}

// The files a window manager reads its settings from, in its home: i3's as Debian's own (and
// floating every window for I3Floating), jwm's with a large title font where asked, twm placing
// new windows itself (Debian's settings have it ask the person, who clicks where the window goes),
// fluxbox's background one colour.
void WriteSettings(WindowManagerKind kind, const std::string& home, bool tallTitles) {
    if (kind == WindowManagerKind::I3Tiled || kind == WindowManagerKind::I3Floating) {
        // a settings file of the person's own: without one, i3 starts its first-run helper, which
        // takes the keyboard
        std::filesystem::create_directories(home + "/.config/i3");
        std::ofstream settings(home + "/.config/i3/config");
        settings << "include /etc/i3/config\n";
        if (kind == WindowManagerKind::I3Floating) settings << "for_window [class=\".*\"] floating enable\n";
    } else if (kind == WindowManagerKind::Jwm && tallTitles) {
        std::ofstream(home + "/.jwmrc") << "<?xml version=\"1.0\"?>\n<JWM>\n"
                                        << "  <Include>/etc/jwm/system.jwmrc</Include>\n"
                                        << "  <WindowStyle><Font>Sans-28:bold</Font></WindowStyle>\n</JWM>\n";
    } else if (kind == WindowManagerKind::Twm) {
        std::ofstream(home + "/.twmrc") << "RandomPlacement\n" << std::ifstream("/etc/X11/twm/system.twmrc").rdbuf();
    } else if (kind == WindowManagerKind::Fluxbox) {
        // Debian's style has a wallpaper, which fluxbox has its helper (fbsetbg) set at its start
        // and at each change of the display's mode; with no wallpaper setter installed the helper
        // opens a message window that takes the focus, and the engine pauses, as an inactive window
        // does (a "background: none" still runs the helper so). A background of one colour goes
        // to fluxbox's own fbsetroot, which opens no window.
        std::filesystem::create_directories(home + "/.fluxbox");
        std::ofstream(home + "/.fluxbox/overlay") << "background: flat\nbackground.color: black\n"
                                                  << "background.pixmap: none\n";
    }
}

}  // namespace

MainLoopProbe::~MainLoopProbe() {
    if (window_ != None) XDestroyWindow(display_, window_);
}

bool MainLoopProbe::Answered() {
    // asked only once the window manager redirects: before, the server grants it itself
    if (!RedirectsTheScreen(display_)) return false;
    if (window_ == None) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
        XSelectInput(display_, window_, StructureNotifyMask);
    }
    XMoveWindow(display_, window_, ++x_, 0);
    XSync(display_, False);
    XEvent event;
    // (and still redirects: a window manager gone meanwhile left the request to the server)
    return XCheckTypedWindowEvent(display_, window_, ConfigureNotify, &event) && RedirectsTheScreen(display_);
}

bool IsInstalled(WindowManagerKind kind) {
    return !FindProgram(ProgramOf(kind)).empty();
}

WindowManager::WindowManager(const std::string& display, WindowManagerKind kind, bool tallTitles) : kind_(kind) {
    if (display.empty()) return;
    // its settings and what it writes there (fluxbox and icewm make their files at the first
    // start) in a home of its own: window managers of tests running side by side do not meet
    char home[] = "/tmp/tavrel-wm-XXXXXX";
    if (mkdtemp(home) == nullptr) return;
    home_ = home;
    WriteSettings(kind, home_, tallTitles);
    // all made before the fork: the test's other threads may hold the allocator's lock
    const char* name = ProgramOf(kind);
    // xfwm4, metacity, KWin and Mutter on a session bus of their own (their settings are read
    // through it), without the accessibility bus. Not ended with the test: the bus would outlive it.
    // A crashed test ends its X server, the window manager ends with its connection, and the bus
    // with it.
    const bool onABus = kind == WindowManagerKind::Xfwm4 || kind == WindowManagerKind::Metacity ||
                        kind == WindowManagerKind::Kwin || kind == WindowManagerKind::Mutter;
    std::vector<std::string> words;
    if (onABus) words = {"dbus-run-session", "--"};
    words.push_back(name);
    switch (kind) {
        case WindowManagerKind::Openbox:
        case WindowManagerKind::Metacity:
            words.push_back("--sm-disable");
            break;
        case WindowManagerKind::Xfwm4:
            words.insert(words.end(), {"--compositor=off", "--sm-client-disable"});
            break;
        case WindowManagerKind::Mutter:
            words.insert(words.end(), {"--x11", "--sm-disable"});
            break;
        default:
            break;
    }
    const std::string program = FindProgram(words[0]);
    if (program.empty()) return;
    std::vector<std::string> settings;
    for (char** setting = environ; *setting != nullptr; ++setting) {
        const std::string_view value = *setting;
        const bool replaced = std::ranges::any_of(
            std::initializer_list<std::string_view>{"DISPLAY=", "HOME=", "NO_AT_BRIDGE=", "XDG_CONFIG_HOME=",
                                                    "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR="},
            [&](std::string_view name) { return value.starts_with(name); });
        if (!replaced) settings.emplace_back(value);
    }
    settings.insert(settings.end(), {"DISPLAY=" + display, "HOME=" + home_});
    if (onABus) settings.push_back("NO_AT_BRIDGE=1");
    const std::vector<char*> argv = Pointers(words), envp = Pointers(settings);
    // Started again where it ended without taking the screen: one openbox in some thousand runs
    // of the suite does so on a busy machine.
    for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
        process_ = fork();
        if (process_ == 0) {
            // a group of its own: Stop ends a session bus and what the bus started with it too
            setpgid(0, 0);
            // gone with the test, even one killed (a SIGTERM can leave fluxbox hanging)
            if (!onABus) prctl(PR_SET_PDEATHSIG, SIGKILL);
            SilenceAndKeep(-1);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (process_ < 0) return;
        setpgid(process_, process_);  // in place before Stop, whichever of the two runs first
        Display* connection = XOpenDisplay(display.c_str());
        if (connection == nullptr) return;
        // the wait ends once its main loop answers, or when the program ended without; xfwm4 and
        // metacity, a session bus first, took over 20 s on a loaded machine
        {
            MainLoopProbe probe(connection);
            WaitUntil(
                [&] {
                    running_ = probe.Answered();
                    if (!running_ && waitpid(process_, nullptr, WNOHANG) == process_)
                        process_ = -1;  // it ended
                    return running_ || process_ < 0;
                },
                60, 10000);
        }
        XCloseDisplay(connection);
        if (!running_ && process_ > 0) return;  // still starting after a minute
    }
}

void WindowManager::Stop() {
    if (process_ > 0) {
        kill(-process_, SIGTERM);
        // The leader's end is waited for without taking its status, so that the group's id
        // stays ours. Then what is left of the group goes too: fluxbox now and then hangs in
        // its handler for the signal, and a process it started can outlive it.
        WaitUntil(
            [&] {
                siginfo_t ended{};
                return waitid(P_PID, static_cast<id_t>(process_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       ended.si_pid == process_;
            },
            10, 10000);
        kill(-process_, SIGKILL);
        waitpid(process_, nullptr, 0);
        process_ = -1;
    }
    running_ = false;
    // (a window manager's leftover child may still be writing there: what stays is left)
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
    home_.clear();
}

namespace {

// Binds the abstract socket a server on the display listens on, without listening: while it is
// bound no server takes the display's number (-displayfd passes over it), and a client's
// connection to the number is refused. -1 when another holds it.
int HoldDisplayNumber(const std::string& display) {
    const std::string name = "/tmp/.X11-unix/X" + display.substr(1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: a leading 0
    const int held = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (held >= 0 &&
        bind(held, reinterpret_cast<sockaddr*>(&address), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0)
        return held;
    if (held >= 0) close(held);
    return -1;
}

}  // namespace

XServer::~XServer() {
    Stop();
    if (heldNumber_ >= 0) close(heldNumber_);
}

// The number is taken the moment the server lets go of it: another test's server may be starting.
void XServer::Stop(int signal) {
    if (process_ <= 0) return;
    kill(process_, signal);
    bool ended = false;
    while (!display_.empty() && heldNumber_ < 0) {
        heldNumber_ = HoldDisplayNumber(display_);
        if (heldNumber_ >= 0 || ended) break;
        ended = waitpid(process_, nullptr, WNOHANG) == process_;
        sched_yield();
    }
    if (!ended) waitpid(process_, nullptr, 0);
    process_ = -1;
}

}  // namespace child_process
