// The parts of the window tests that run as a child process on an X display of their own
// (child_process.h): they look at the X side of the engine's window with a connection of
// their own. Kept apart from the tests' files, whose engine headers name a record "Screen"
// as Xlib names a type.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/window_state.h"
#include "engine/window/engine.h"
#include "engine/window/message_pump.h"
#include "engine/window/window_extras.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_system.h"
#include "platform/os/os.h"
#include "platform/window/window_testing.h"
#include "tests/support/test_support.h"
#include "tests/window/child_process.h"
#include "tests/window/x_person.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include "platform/window/window_internal.h"

namespace child_process {

namespace {

// written before the bound is armed: the handler only reads them
char gThisProcess[16];
char gThisProgram[4096];
const char kGdb[] = "/usr/bin/gdb";

// Runs the program with the arguments, its standard output on the error output, and waits for it.
void RunToTheErrorOutput(const char* program, const char* const* argv) {
    if (const pid_t run = fork(); run == 0) {
        // run from the alarm's handler: the alarm would stay blocked in the program, and the
        // report's own bound with it
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execv(program, const_cast<char* const*>(argv));
        _exit(127);
    } else if (run > 0) {
        waitpid(run, nullptr, 0);
    }
}

// Says what the child's threads were doing (where gdb is installed) and what its window manager and
// its windows were doing (this program run again as --report-not-done: ReportNotDone), and ends
// the child by SIGALRM.
void OnNotDoneInTime(int) {
    constexpr char kText[] = "child check failed: the part did not finish in time; its threads:\n";
    if (write(STDERR_FILENO, kText, sizeof kText - 1) < 0) {
    }
    if (access(kGdb, X_OK) == 0) {
        const char* const gdb[] = {
            "gdb", "-batch", "-nx", "-p", gThisProcess, "-ex", "thread apply all bt 30", nullptr};
        RunToTheErrorOutput(kGdb, gdb);
    }
    const char* const report[] = {gThisProgram, "--report-not-done", gThisProcess, nullptr};
    RunToTheErrorOutput(gThisProgram, report);
    signal(SIGALRM, SIG_DFL);
    raise(SIGALRM);
}

}  // namespace

void FailIfNotDoneWithin(unsigned seconds) {
    std::snprintf(gThisProcess, sizeof gThisProcess, "%d", static_cast<int>(getpid()));
    if (readlink("/proc/self/exe", gThisProgram, sizeof gThisProgram - 1) < 0) gThisProgram[0] = 0;
    signal(SIGALRM, OnNotDoneInTime);
    alarm(seconds);
}

namespace {

// The window's property as text: an atom list as names, numbers as numbers; empty when it has none.
std::string PropertyText(Display* display, ::Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, AnyPropertyType,
                           &type, &format, &count, &left, &data) != Success ||
        data == nullptr)
        return text;
    for (unsigned long i = 0; i < count; ++i) {
        if (!text.empty()) text += format == 8 ? "" : " ";
        if (format == 8) {
            const char c = reinterpret_cast<char*>(data)[i];
            text += c != 0 ? c : ' ';
        } else if (format == 32 && type == XA_ATOM) {
            char* atom = XGetAtomName(display, static_cast<Atom>(reinterpret_cast<long*>(data)[i]));
            text += atom != nullptr ? atom : "?";
            if (atom != nullptr) XFree(atom);
        } else if (format == 32) {
            text += std::to_string(reinterpret_cast<long*>(data)[i]);
        }
    }
    XFree(data);
    return text;
}

std::string IdText(::Window window) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", window);
    return text;
}

// A window as the X server has it: its id, map state, size and place on the screen, its parent
// when that is not the root (a window manager's frame), and the window manager's states of it.
std::string WindowText(Display* display, ::Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return IdText(window) + " (gone)";
    int x = 0, y = 0;
    ::Window child = 0, root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    if (XQueryTree(display, window, &root, &parent, &children, &count) && children != nullptr)
        XFree(children);
    const char* states[] = {"unmapped", "unviewable", "viewable"};
    std::string text = IdText(window) + " " + states[attributes.map_state] + " " +
                       std::to_string(attributes.width) + " x " + std::to_string(attributes.height) + " at " +
                       std::to_string(x) + ", " + std::to_string(y);
    if (attributes.override_redirect) text += ", override-redirect";
    if (parent != root) text += ", in " + IdText(parent);
    const std::string name = PropertyText(display, window, "WM_NAME"),
                      wmState = PropertyText(display, window, "WM_STATE"),
                      netState = PropertyText(display, window, "_NET_WM_STATE");
    if (!name.empty()) text += ", named \"" + name + "\"";
    if (!wmState.empty())
        text += ", WM_STATE " + wmState.substr(0, wmState.find(' ')) + " (1 normal, 3 iconic)";
    if (!netState.empty()) text += ", " + netState;
    return text;
}

// The processes of the group, each with its name and state (T: stopped), or "gone".
std::string ProcessesOfGroup(int group) {
    std::string found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = test_support::ReadFileBytes(entry.path().string() + "/stat");
        const size_t nameStart = stat.find('('), nameEnd = stat.rfind(") ");
        char state = 0;
        int parent = 0, itsGroup = 0;
        if (nameStart == std::string::npos || nameEnd == std::string::npos ||
            std::sscanf(stat.c_str() + nameEnd + 2, "%c %d %d", &state, &parent, &itsGroup) != 3 ||
            itsGroup != group)
            continue;
        found += " " + entry.path().filename().string() + " " +
                 stat.substr(nameStart + 1, nameEnd - nameStart - 1) + " " + state + ";";
    }
    return found.empty() ? " gone" : found;
}

}  // namespace

int ReportNotDone(int process) {
    alarm(20);  // a report that hangs (on an X server that a stopped window manager holds) ends
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("what it had on the X display:\n");
    const char *windowManager = std::getenv("TAVREL_WINDOW_MANAGER"),
               *group = std::getenv("TAVREL_WINDOW_MANAGER_GROUP");
    if (windowManager != nullptr && group != nullptr)
        std::printf("  its window manager, %s (process group %s):%s\n", windowManager, group,
                    ProcessesOfGroup(std::atoi(group)).c_str());
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::printf("  no connection to the X server\n");
        return 0;
    }
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows going meanwhile
    // its windows (by _NET_WM_PID), top-level and in the window manager's frames, and the other
    // programs' windows the window manager shows (one may have taken the focus)
    std::string ours, others;
    const std::function<void(::Window, int)> look = [&](::Window parent, int depth) {
        ::Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (PropertyText(display, children[i], "_NET_WM_PID") == std::to_string(process))
                ours += "    " + WindowText(display, children[i]) + "\n";
            else if (!PropertyText(display, children[i], "WM_STATE").empty() &&
                     XGetWindowAttributes(display, children[i], &attributes) &&
                     attributes.map_state == IsViewable)
                others += "    " + WindowText(display, children[i]) + "\n";
            if (depth > 0) look(children[i], depth - 1);
        }
        if (children != nullptr) XFree(children);
    };
    look(DefaultRootWindow(display), 2);
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    std::printf("  its windows:\n%s  other programs' windows shown:\n%s  the input focus: %s\n",
                ours.empty() ? "    none\n" : ours.c_str(), others.empty() ? "    none\n" : others.c_str(),
                focus == None          ? "none"
                : focus == PointerRoot ? "the window under the pointer"
                                       : WindowText(display, focus).c_str());
    XCloseDisplay(display);
    return 0;
}

namespace {

constexpr uint32_t kCallerQuestion = platform::WM_USER + 40;
constexpr intptr_t kCallerAnswer = 1234;

std::vector<uint32_t> callerSeen;  // every message the caller's own procedure saw

// The procedure of the program that made the window: answers its own question, keeps its
// window on a close, and leaves the rest to the window system.
intptr_t CallerProcedure(platform::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    callerSeen.push_back(message);
    if (message == kCallerQuestion) return kCallerAnswer + static_cast<intptr_t>(wParam);
    if (message == platform::WM_CLOSE) return 0;
    return platform::DefaultWindowProcedure(window, message, wParam, lParam);
}

// The engine's main window as SDL's X11 connection and window; false where it is none.
bool FindMainXWindow(SDL_SysWMinfo* info) {
    SDL_VERSION(&info->version);
    return SDL_GetWindowWMInfo(platform::GetSdlWindow(WindowSystem.mainWindow), info) &&
           info->subsystem == SDL_SYSWM_X11;
}

int CountSeen(uint32_t message) {
    int count = 0;
    for (uint32_t seen : callerSeen) count += seen == message ? 1 : 0;
    return count;
}

// The leak report at the end of the log lists no block.
bool LeakReportIsEmpty(const std::string& log) {
    const size_t dump = log.rfind("Alloc memory dump");
    return dump != std::string::npos && log.find("\tsize:", dump) == std::string::npos;
}

// X errors (a window that is gone) as a flag instead of the process's end.
int lastXError = 0;
int NoteXError(Display*, XErrorEvent* error) {
    lastXError = error->error_code;
    return 0;
}

}  // namespace

NativeWindow::NativeWindow(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return;
    display_ = connection;
    int screen = DefaultScreen(connection);
    id_ = XCreateSimpleWindow(connection, RootWindow(connection, screen), 50, 40, 640, 480, 0,
                              BlackPixel(connection, screen), BlackPixel(connection, screen));
    XMapWindow(connection, id_);
    XSync(connection, False);
}

NativeWindow::~NativeWindow() {
    if (display_ == nullptr) return;
    auto* connection = static_cast<Display*>(display_);
    if (id_ != 0) XDestroyWindow(connection, id_);
    XCloseDisplay(connection);
}

bool NativeWindow::Exists() const {
    if (display_ == nullptr || id_ == 0) return false;
    auto* connection = static_cast<Display*>(display_);
    XErrorHandler previous = XSetErrorHandler(NoteXError);
    lastXError = 0;
    XWindowAttributes attributes;
    Status found = XGetWindowAttributes(connection, id_, &attributes);
    XSync(connection, False);
    XSetErrorHandler(previous);
    return found != 0 && lastXError == 0;
}

int RunForeignWindowChild(unsigned long nativeWindow) {
    FailIfNotDoneWithin(60);
    test_support::ScopedTempDirectory directory;
    platform::Window* window = platform::AdoptNativeWindow(nativeWindow);
    if (window == nullptr) return Fail("the native window could not be taken in");
    platform::SetWindowProcedure(window, CallerProcedure);
    WindowSystem.mainWindow = window;
    WindowSystem.foreignWindowMode = 1;
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start in the given window");
    if (platform::GetWindowProcedure(window) != MainWindowProc)
        return Fail("the engine's procedure is not in place");

    // the caller's procedure sees each message first; its answer stands where the engine has none
    callerSeen.clear();
    if (platform::SendWindowMessage(window, kCallerQuestion, 0, 0) != kCallerAnswer)
        return Fail("the caller's answer did not stand");
    if (platform::SendWindowMessage(window, platform::WM_SYSCOMMAND, platform::SC_SCREENSAVE, 0) != 1)
        return Fail("the engine's answer did not stand");
    if (platform::SendWindowMessage(window, platform::WM_CLOSE, 0, 0) != 0 ||
        !platform::IsWindowAlive(window))
        return Fail("a close is the caller's to answer");
    if (callerSeen != std::vector<uint32_t>{kCallerQuestion, platform::WM_SYSCOMMAND, platform::WM_CLOSE})
        return Fail("the caller's procedure did not see every message");

    // the caller's loop takes the messages, not the engine's pump
    platform::PostWindowMessage(window, kCallerQuestion, 7, 0);
    if (PollEngineMessages() != 0) return Fail("the poll did not return 0");
    if (CountSeen(kCallerQuestion) != 1) return Fail("the pump took the caller's message");
    platform::Message message;
    while (platform::TakeWindowMessage(&message, true)) platform::DispatchWindowMessage(message);
    if (CountSeen(kCallerQuestion) != 2) return Fail("the caller's loop did not get its message");

    // inactive, neither the poll nor a drawing call's wait holds the caller's program
    platform::SendWindowMessage(window, platform::WM_ACTIVATE, platform::kActivationInactive, 0);
    if (WindowSystem.active != 0) return Fail("the deactivation was not noted");
    WaitWhileInactive();
    if (PollEngineMessages() != 0) return Fail("the poll did not return while inactive");
    platform::SendWindowMessage(window, platform::WM_ACTIVATE, platform::kActivationActive, 0);

    EndEngine();
    if (platform::GetWindowProcedure(window) != CallerProcedure)
        return Fail("the window's procedure was not put back");
    if (WindowSystem.quit != 1) return Fail("the end did not set the quit flag");
    if (!platform::IsWindowAlive(window)) return Fail("the engine destroyed the caller's window");
    std::string log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    if (log.find("ウインドウを閉じようとしています") != std::string::npos)
        return Fail("the engine closed the window");
    if (log.find("Driver:OpenGL") == std::string::npos) return Fail("no device was made in the given window");
    if (!LeakReportIsEmpty(log)) return Fail("the leak report is missing or lists a block");
    platform::DestroyWindow(window);  // the caller lets it go; the native window stays
    return 0;
}

int RunWindowShapeChild() {
    test_support::ScopedTempDirectory directory;
    WindowSystem.windowRegion = platform::CreateWindowRegion(kRegionRects, 3);
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    SDL_SysWMinfo info;
    if (!FindMainXWindow(&info)) return Fail("the window is not an X11 window");
    // the shape as the server has it, through a connection of our own, once the server has
    // carried out what the engine sent on SDL's connection
    XSync(info.info.x11.display, False);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return Fail("no connection to the X server");
    int count = 0, ordering = 0;
    XRectangle* shape = XShapeGetRectangles(display, info.info.x11.window, ShapeBounding, &count, &ordering);
    bool same = count == 2 && shape[0].x == 10 && shape[0].y == 10 && shape[0].width == 100 &&
                shape[0].height == 50 && shape[1].x == 200 && shape[1].y == 100 && shape[1].width == 100 &&
                shape[1].height == 200;
    if (shape != nullptr) XFree(shape);
    XCloseDisplay(display);
    if (!same) return Fail("the window's shape is not the region (the empty rectangle adds nothing)");
    EndEngine();
    if (WindowSystem.windowRegion != nullptr) return Fail("the region was not deleted at the end");
    std::string log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    if (log.find(kRegionNotApplied) != std::string::npos)
        return Fail("the log says the region was not applied");
    return 0;
}

namespace {

std::vector<uintptr_t> commands;  // the wParam of each WM_COMMAND the window got

int RecordCommands(platform::Window*, uint32_t message, uintptr_t wParam, intptr_t, intptr_t*) {
    if (message == platform::WM_COMMAND) commands.push_back(wParam);
    return 0;
}

}  // namespace

int RunAcceleratorChild() {
    FailIfNotDoneWithin(60);
    test_support::ScopedTempDirectory directory;
    // Control+D stands for a grey item of the menu, Control+O for an enabled one
    constexpr uint8_t kControlKey = platform::kAcceleratorVirtualKey | platform::kAcceleratorControl;
    const platform::AcceleratorEntry entries[] = {{kControlKey, 'O', 0x321}, {kControlKey, 'D', 0x323}};
    WindowSystem.acceleratorTable = platform::CreateAcceleratorTable(entries, 2);
    WindowSystem.menu = platform::CreateMenu();
    platform::MenuItemInfo item;
    item.id = 0x321;
    std::strcpy(item.text, "Open\tCtrl+O");
    platform::AppendMenuItem(WindowSystem.menu, item);
    item.id = 0x323;
    item.state = platform::kMenuItemDisabled;
    std::strcpy(item.text, "Delete\tCtrl+D");
    platform::AppendMenuItem(WindowSystem.menu, item);
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    WindowSystem.messageHook = RecordCommands;
    SDL_SysWMinfo info;
    if (!FindMainXWindow(&info)) return Fail("the window is not an X11 window");
    // Control+O typed on the keyboard, as the X server has it, into the focused window
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return Fail("no connection to the X server");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return Fail("the server has no XTest");
    XSync(info.info.x11.display, False);  // the window is mapped before it takes the focus
    XSetInputFocus(display, info.info.x11.window, RevertToParent, CurrentTime);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L), grey = XKeysymToKeycode(display, XK_d),
                  letter = XKeysymToKeycode(display, XK_o);
    // the grey item's combination first: once the other's command is in, both were taken
    const std::pair<KeyCode, bool> typed[] = {{control, true}, {grey, true},    {grey, false},
                                              {letter, true},  {letter, false}, {control, false}};
    for (auto [key, down] : typed) XTestFakeKeyEvent(display, key, down, CurrentTime);
    XSync(display, False);
    PumpUntil([] { return !commands.empty(); });
    XCloseDisplay(display);
    if (commands != std::vector<uintptr_t>{0x10321})
        return Fail("Control+O did not become its one command, or Control+D of a grey item gave one");
    if (MenuItems.chosenCount != 1 || MenuItems.chosenIds[0] != 0x321)
        return Fail("the chosen items are not the enabled one alone");
    WindowSystem.messageHook = nullptr;
    EndEngine();
    platform::DestroyAcceleratorTable(WindowSystem.acceleratorTable);
    WindowSystem.acceleratorTable = nullptr;
    return 0;
}

namespace {

// What the activation callback was told: the loss (0) once it was taken, and the return (1)
// after it. The person's thread looks at them while the engine's pump waits.
std::atomic<bool> lossTaken{false};
std::atomic<bool> returnTaken{false};

int RecordActivation(int active, void*) {
    if (!active) lossTaken = true;
    if (active && lossTaken) returnTaken = true;
    return 0;
}

}  // namespace

int RunFullScreenFocusChild() {
    FailIfNotDoneWithin(120);
    test_support::ScopedTempDirectory directory;
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    auto pumpUntilRunning = [] {
        bool ended = false;
        const bool running = WaitUntil([&] {
            ended = PollEngineMessages() != 0;
            return ended || (WindowSystem.active && !WindowSystem.minimised);
        });
        return running && !ended;
    };
    if (ChangeWindowMode(0) != 0 || WindowSystem.windowed) return Fail("full screen was refused");
    if (!pumpUntilRunning()) return Fail("the engine does not run after the switch to full screen");

    // another program takes the focus, and gives it back once the engine has taken the loss
    SDL_SysWMinfo info;
    if (!FindMainXWindow(&info)) return Fail("the window is not an X11 window");
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return Fail("no connection to the X server");
    XSync(info.info.x11.display, False);
    WindowSystem.activationCallback = RecordActivation;
    // the pump waits while the window is inactive, so the other program is a thread
    bool lossSeen = false, shownForTheReturn = false;
    std::thread person([&, window = info.info.x11.window] {
        XSetInputFocus(display, None, RevertToNone, CurrentTime);
        XSync(display, False);
        lossSeen = WaitUntil([] { return lossTaken.load(); });
        // the focus goes to a shown window only (the engine changes its display meanwhile)
        shownForTheReturn = WaitUntil([&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
        });
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    });
    // the poll returns at once while the window is active
    PumpUntil([] { return returnTaken.load(); });
    person.join();
    const bool running = pumpUntilRunning();
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, info.info.x11.window, &attributes);
    XCloseDisplay(display);
    WindowSystem.activationCallback = nullptr;
    if (!lossSeen || !returnTaken) return Fail("the focus loss and return did not reach the engine");
    if (!shownForTheReturn) return Fail("the window was not shown when the focus came back");
    if (!running) return Fail("the engine does not run after the focus came back");
    if (attributes.map_state != IsViewable) return Fail("the window is not shown");
    EndEngine();
    platform::test_surface::SetDisplayModes(nullptr, 0);
    return 0;
}

namespace {

std::pair<int, int> RootSize(Display* display) {
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border, &depth);
    return {static_cast<int>(width), static_cast<int>(height)};
}

// The engine pumps until the screen has that size (the display's mode changes on its side).
bool PumpUntilScreenSize(Display* display, std::pair<int, int> size) {
    return PumpUntil([&] { return RootSize(display) == size; });
}

}  // namespace

namespace {

// The engine started windowed and its window given the focus, active: the test's own connection to
// the X server, or nullptr where any of it did not come (*failed then says why).
Display* StartActiveWindowed(::Window* window, int* failed) {
    ChangeWindowMode(1);
    if (StartEngine() != 0) {
        *failed = Fail("the engine did not start");
        return nullptr;
    }
    SDL_SysWMinfo info;
    if (!FindMainXWindow(&info)) {
        *failed = Fail("the window is not an X11 window");
        return nullptr;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        *failed = Fail("no connection to the X server");
        return nullptr;
    }
    *window = info.info.x11.window;
    XSetInputFocus(display, *window, RevertToParent, CurrentTime);
    XSync(display, False);
    if (!PumpUntil([] { return WindowSystem.active != 0; })) {
        *failed = Fail("the window did not become active");
        XCloseDisplay(display);
        return nullptr;
    }
    return display;
}

}  // namespace

int RunFocusUnheardChild(bool minimiseLost) {
    FailIfNotDoneWithin(120);
    test_support::ScopedTempDirectory directory;
    ::Window window = 0;
    int failed = 0;
    Display* display = StartActiveWindowed(&window, &failed);
    if (display == nullptr) return failed;
    if (minimiseLost) {
        // this connection stands in for a window manager that lets the request go by
        XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask);
        XSync(display, False);
        platform::ShowWindow(WindowSystem.mainWindow, platform::ShowCommand::Minimise);
    }
    XSetInputFocus(display, None, RevertToNone, CurrentTime);
    XSync(display, False);
    if (!PumpUntil([] { return WindowSystem.active == 0; })) return Fail("the focus loss did not reach the engine");
    // the focus given back, its notice taken off the engine's connection before anyone reads it
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    XSync(SdlDisplay(), False);
    XEvent notice;
    while (XCheckTypedWindowEvent(SdlDisplay(), window, FocusIn, &notice)) {
    }
    const bool active = PumpUntil([] { return WindowSystem.active != 0; });
    XCloseDisplay(display);
    if (!active) return Fail("the window holds the focus, but the engine counts it inactive");
    EndEngine();
    return 0;
}

namespace {

std::vector<int> toldActive;
int RecordEachActivation(int active, void*) {
    toldActive.push_back(active);
    return 0;
}

// The window's clock as the test moves it: it stands still in between.
uint32_t testClock = 1000;
uint32_t TestClock() {
    return testClock;
}

void SetWindowManagerState(Display* display, ::Window window, long state) {
    const Atom atom = XInternAtom(display, "WM_STATE", False);
    const long value[2] = {state, None};
    XChangeProperty(display, window, atom, atom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(value),
                    2);
}

}  // namespace

int RunUnmappedNotIconicChild() {
    FailIfNotDoneWithin(120);
    test_support::ScopedTempDirectory directory;
    ::Window window = 0;
    int failed = 0;
    Display* display = StartActiveWindowed(&window, &failed);
    if (display == nullptr) return failed;
    // this connection stands in for a window manager, whose own maps and unmaps are not redirected
    XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask);
    SetWindowManagerState(display, window, NormalState);
    XSync(display, False);
    toldActive.clear();
    WindowSystem.activationCallback = RecordEachActivation;
    const auto letGoAndTakeBack = [&] {
        XUnmapWindow(display, window);
        XSync(display, False);
        if (!PumpUntil([] { return !platform::IsWindowVisible(WindowSystem.mainWindow); })) return false;
        XMapWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        return PumpUntil([] { return platform::IsWindowVisible(WindowSystem.mainWindow); });
    };
    // (the window clock stands still: a focus loss that lasted would be told, which is not asked here)
    platform::test_surface::SetWindowClock(TestClock);
    const bool takenBack = letGoAndTakeBack();
    TakeWhatTheServerSent();
    platform::test_surface::SetWindowClock(nullptr);
    if (!takenBack) return Fail("the window was not unmapped and mapped again");
    if (!toldActive.empty() || WindowSystem.minimised || !WindowSystem.active)
        return Fail("let go of and taken back, not iconified, the window counted as minimised");

    // iconified once its unmap was told
    XUnmapWindow(display, window);
    XSync(display, False);
    if (!PumpUntil([] { return !platform::IsWindowVisible(WindowSystem.mainWindow); }))
        return Fail("the window was not unmapped");
    SetWindowManagerState(display, window, IconicState);
    XSync(display, False);
    if (!PumpUntil([] { return WindowSystem.minimised && !WindowSystem.active; }))
        return Fail("iconified, the window is not minimised and inactive");
    SetWindowManagerState(display, window, NormalState);
    XMapWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    if (!PumpUntil([] { return !WindowSystem.minimised && WindowSystem.active; }))
        return Fail("given back, the window is not active again");
    WindowSystem.activationCallback = nullptr;
    XCloseDisplay(display);
    EndEngine();
    return 0;
}

namespace {

void SetAtoms(Display* display, ::Window window, const char* property, const std::vector<const char*>& names) {
    std::vector<Atom> atoms;
    for (const char* name : names) atoms.push_back(XInternAtom(display, name, False));
    XChangeProperty(display, window, XInternAtom(display, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

// A window manager stood in for on a connection of its own, on a thread: it maps and places the
// windows as they ask, and holds a window full screen over the 640 x 480 display where asked
// (_NET_WM_STATE), drops the first such request (as jwm, restarting for the display's new mode,
// may), or leaves the full screen to the test.
enum class FullScreenRequests { Taken, FirstDropped, LeftToTheTest };

class StandInWindowManager {
  public:
    explicit StandInWindowManager(FullScreenRequests requests) : requests_(requests) {
        thread_ = std::thread([this] { Run(); });
    }
    ~StandInWindowManager() {
        running_ = false;
        thread_.join();
    }
    bool ready() {
        return WaitUntil([&] { return redirected_.load(); });
    }

  private:
    void Run() {
        Display* own = XOpenDisplay(nullptr);
        if (own == nullptr) return;
        const ::Window root = DefaultRootWindow(own);
        const Atom state = XInternAtom(own, "_NET_WM_STATE", False);
        const Atom fullScreen = XInternAtom(own, "_NET_WM_STATE_FULLSCREEN", False);
        XSelectInput(own, root, SubstructureRedirectMask);
        SetAtoms(own, root, "_NET_SUPPORTED", {"_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"});
        XSync(own, False);
        redirected_ = true;
        while (running_) {
            while (XPending(own) > 0) {
                XEvent event;
                XNextEvent(own, &event);
                if (event.type == MapRequest) XMapWindow(own, event.xmaprequest.window);
                if (event.type == ConfigureRequest) {
                    const XConfigureRequestEvent& asked = event.xconfigurerequest;
                    XWindowChanges changes{asked.x, asked.y, asked.width, asked.height, asked.border_width,
                                           asked.above, asked.detail};
                    XConfigureWindow(own, asked.window, static_cast<unsigned>(asked.value_mask), &changes);
                }
                if (event.type != ClientMessage || event.xclient.message_type != state) continue;
                const XClientMessageEvent& asked = event.xclient;
                if (requests_ == FullScreenRequests::LeftToTheTest ||
                    (static_cast<Atom>(asked.data.l[1]) != fullScreen &&
                     static_cast<Atom>(asked.data.l[2]) != fullScreen))
                    continue;
                if (asked.data.l[0] == 0) {
                    XDeleteProperty(own, asked.window, state);
                } else if (requests_ == FullScreenRequests::FirstDropped) {
                    requests_ = FullScreenRequests::Taken;
                } else {
                    SetAtoms(own, asked.window, "_NET_WM_STATE", {"_NET_WM_STATE_FULLSCREEN"});
                    XMoveResizeWindow(own, asked.window, 0, 0, 640, 480);
                }
            }
            XSync(own, False);
            usleep(1000);
        }
        XSelectInput(own, root, 0);
        XCloseDisplay(own);
    }
    FullScreenRequests requests_;
    std::atomic<bool> running_{true}, redirected_{false};
    std::thread thread_;
};

bool HeldFullScreen(Display* display, ::Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    bool held = false;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 16, False, XA_ATOM,
                           &type, &format, &count, &left, &data) == Success &&
        data != nullptr) {
        const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
        for (unsigned long i = 0; i < count; ++i) held |= reinterpret_cast<const Atom*>(data)[i] == fullScreen;
        XFree(data);
    }
    return held;
}

}  // namespace

// Under a window manager that drops the engine's request to hold its full screen: the platform
// places the window over the display itself and, once that place has settled, asks again.
int RunFullScreenDroppedChild() {
    FailIfNotDoneWithin(120);
    test_support::ScopedTempDirectory directory;
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    StandInWindowManager windowManager(FullScreenRequests::FirstDropped);
    if (!windowManager.ready()) return Fail("the stand-in window manager did not take the screen");
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    SDL_SysWMinfo info;
    if (!FindMainXWindow(&info)) return Fail("the window is not an X11 window");
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return Fail("no connection to the X server");
    const ::Window window = info.info.x11.window;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    if (!PumpUntil([] { return WindowSystem.active != 0; })) return Fail("the window did not become active");
    if (ChangeWindowMode(0) != 0 || WindowSystem.windowed) return Fail("full screen was refused");
    const bool held = PumpUntil([&] { return HeldFullScreen(display, window); });
    XCloseDisplay(display);
    EndEngine();
    return held ? 0 : Fail("the window manager that dropped the first request does not hold the full screen");
}

int RunFullScreenHoldChild() {
    FailIfNotDoneWithin(120);
    test_support::ScopedTempDirectory directory;
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    WindowSystem.allowWindowModeToggle = 1;
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    SDL_SysWMinfo info;
    if (!FindMainXWindow(&info)) return Fail("the window is not an X11 window");
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return Fail("no connection to the X server");
    const ::Window window = info.info.x11.window, root = DefaultRootWindow(display);
    if (ChangeWindowMode(0) != 0 || WindowSystem.windowed) return Fail("full screen was refused");
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    if (!PumpUntil([&] {
            XWindowAttributes attributes{};
            ::Window child = 0;
            int x = -1, y = -1;
            return WindowSystem.active && XGetWindowAttributes(display, window, &attributes) &&
                   XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) && x == 0 && y == 0 &&
                   attributes.width == 640 && attributes.height == 480;
        }))
        return Fail("the full screen does not cover the display, active");
    // from here on the platform sees only the time the test lets pass
    platform::test_surface::SetWindowClock(TestClock);
    const auto letTimePass = [&] {
        XSync(display, False);
        TakeWhatTheServerSent();
        testClock += 2000;
        for (int pass = 0; pass < 10; ++pass) PollEngineMessages();
        TakeWhatTheServerSent();
    };
    // this connection stands in for a window manager that holds the window full screen
    const auto arrive = [&] {
        XSelectInput(display, root, SubstructureRedirectMask);
        SetAtoms(display, root, "_NET_SUPPORTED", {"_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"});
        SetAtoms(display, window, "_NET_WM_STATE", {"_NET_WM_STATE_FULLSCREEN"});
        letTimePass();
    };
    arrive();
    if (WindowSystem.windowed) return Fail("held full screen by the window manager, the program left it");

    // it goes away, its word on the window gone with it, as one that restarts does for a moment
    XSelectInput(display, root, 0);
    XDeleteProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False));
    letTimePass();
    if (WindowSystem.windowed) return Fail("a window manager that went away took the program out of full screen");

    // back, it lets go of the window and takes it in again without its full screen
    arrive();
    XUnmapWindow(display, window);
    XDeleteProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False));
    XMapWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    letTimePass();
    if (WindowSystem.windowed)
        return Fail("taken in again without its full screen, the program was taken out of full screen");
    if (!WindowSystem.active || WindowSystem.minimised) return Fail("taken in again, the window is not active");

    // Windowed again, on the way back: the window manager grants what the window asks (on a
    // connection of its own, a thread) and gives it another size before it lets go of the full
    // screen. That size is not the window maximised: the program stays windowed.
    XSelectInput(display, root, 0);
    XSync(display, False);
    std::optional<StandInWindowManager> grants(std::in_place, FullScreenRequests::LeftToTheTest);
    if (!grants->ready()) return Fail("the stand-in window manager did not take the screen");
    SetAtoms(display, window, "_NET_WM_STATE", {"_NET_WM_STATE_FULLSCREEN"});
    letTimePass();
    const bool windowed = ChangeWindowMode(1) == 0 && WindowSystem.windowed;
    XMoveResizeWindow(display, window, 0, 0, 600, 400);
    letTimePass();
    grants.reset();
    if (!windowed) return Fail("windowed mode was refused");
    if (!WindowSystem.windowed) return Fail("given another size on the way back, the program went back to full screen");
    XCloseDisplay(display);
    platform::test_surface::SetWindowClock(nullptr);
    EndEngine();
    return 0;
}

int RunFullScreenTwiceChild() {
    FailIfNotDoneWithin(60);
    test_support::ScopedTempDirectory directory;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return Fail("no connection to the X server");
    const std::pair<int, int> desktop = RootSize(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
    const bool added = resources != nullptr && resources->noutput > 0 && AddOutputMode(display, resources, 640, 480) != None;
    if (resources != nullptr) XRRFreeScreenResources(resources);
    XSync(display, False);
    if (!added) return Fail("the X server took no 640 x 480 mode");
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    for (const char* round : {"the first time", "the second time"}) {
        if (ChangeWindowMode(0) != 0 || WindowSystem.windowed) return Fail("full screen was refused");
        if (!PumpUntilScreenSize(display, {640, 480})) return Fail("full screen did not take the display");
        // looked at again until it holds: the window may still be on its way over the display
        platform::testing::XWindowPicture shown;
        int covered = 0;
        const bool whole = PumpUntil([&] {
            if (!FillAndPresentScreen(kScreenColour)) return false;
            XSync(SdlDisplay(), False);
            shown = platform::testing::ReadXWindow(nullptr, DefaultRootWindow(display));
            covered = 0;
            for (uint32_t pixel : shown.pixels) covered += Near(pixel, kScreenColour) ? 1 : 0;
            return shown.width == 640 && shown.height == 480 && covered == 640 * 480;
        });
        if (!whole)
            return Fail(("full screen " + std::string(round) + ", the picture covers " + std::to_string(covered) +
                         " of the display's pixels")
                            .c_str());
        if (ChangeWindowMode(1) != 0 || !WindowSystem.windowed) return Fail("windowed mode was refused");
        if (!PumpUntilScreenSize(display, desktop)) return Fail("windowed again, the desktop's mode did not come back");
    }
    XCloseDisplay(display);
    EndEngine();
    return 0;
}

namespace {

constexpr int kIconId = 77;
constexpr int kIconWidth = 4, kIconHeight = 2;
constexpr uint32_t kIconPixels[kIconWidth * kIconHeight] = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0xFF123456,
                                                            0xFFFFFFFF, 0x40404040, 0xFF000000, 0x01020304};

// The icon picture as the program's resource, a 32-bit BMP with its alpha.
std::vector<unsigned char> IconBmp() {
    SDL_Surface* picture =
        SDL_CreateRGBSurfaceWithFormat(0, kIconWidth, kIconHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < kIconHeight; ++y)
        std::memcpy(static_cast<uint8_t*>(picture->pixels) + y * picture->pitch, &kIconPixels[y * kIconWidth],
                    kIconWidth * 4);
    std::vector<unsigned char> bytes(4096);
    SDL_RWops* stream = SDL_RWFromMem(bytes.data(), static_cast<int>(bytes.size()));
    SDL_SaveBMP_RW(picture, stream, 0);
    bytes.resize(static_cast<size_t>(SDL_RWtell(stream)));
    SDL_RWclose(stream);
    SDL_FreeSurface(picture);
    return bytes;
}

platform::Window* windowAtFirstShow = reinterpret_cast<platform::Window*>(1);  // not yet shown

int NoteFirstShow(platform::Window*, uint32_t message, uintptr_t, intptr_t, intptr_t*) {
    if (message == platform::WM_ACTIVATEAPP && windowAtFirstShow == reinterpret_cast<platform::Window*>(1))
        windowAtFirstShow = WindowSystem.mainWindow;
    return 0;
}

int CountInputRectangles(Display* display, ::Window window) {
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
    if (rectangles != nullptr) XFree(rectangles);
    return count;
}

}  // namespace

int RunTransparentWindowChild() {
    FailIfNotDoneWithin(60);
    test_support::ScopedTempDirectory directory;
    static const std::vector<unsigned char> icon = IconBmp();
    static const platform::ResourceEntry iconTable[] = {{"ICON", kIconId, nullptr, icon.data(), icon.size()}};
    platform::RegisterResourceTable(iconTable, 1);
    WindowSystem.iconId = kIconId;
    WindowSystem.transparentWindow = 1;
    WindowSystem.layeredWindow = 1;
    WindowSystem.visibleStyle = 1;
    WindowSystem.messageHook = NoteFirstShow;
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    WindowSystem.messageHook = nullptr;
    if (windowAtFirstShow != WindowSystem.mainWindow) return Fail("the window was shown while it was made");
    SDL_SysWMinfo info;
    if (!FindMainXWindow(&info)) return Fail("the window is not an X11 window");
    XSync(info.info.x11.display, False);  // what SDL's connection asked is done before we look

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return Fail("no connection to the X server");
    const Atom iconProperty = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, info.info.x11.window, iconProperty, 0, 1024, False, XA_CARDINAL, &type,
                       &format, &count, &left, &data);
    std::vector<unsigned long> values;
    if (data != nullptr) {
        // Xlib hands 32-bit values out as longs, sign-extended
        for (unsigned long i = 0; i < count; ++i)
            values.push_back(reinterpret_cast<unsigned long*>(data)[i] & 0xFFFFFFFF);
        XFree(data);
    }
    std::vector<unsigned long> expected = {kIconWidth, kIconHeight};
    expected.insert(expected.end(), std::begin(kIconPixels), std::end(kIconPixels));
    if (values != expected) return Fail("_NET_WM_ICON is not the icon resource's picture");

    const int inputWhileTransparent = CountInputRectangles(display, info.info.x11.window);
    platform::SetWindowStyle(WindowSystem.mainWindow, platform::GetWindowStyle(WindowSystem.mainWindow),
                             platform::kExStyleLayered);
    XSync(info.info.x11.display, False);
    const int inputWhenNotTransparent = CountInputRectangles(display, info.info.x11.window);
    XCloseDisplay(display);
    if (inputWhileTransparent != 0) return Fail("a transparent layered window takes the mouse");
    if (inputWhenNotTransparent != 1)
        return Fail("a layered window that is not transparent lets the mouse through");

    EndEngine();
    std::string log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    size_t made = log.find("ウインドウの作成に成功しました\r\n");
    if (made == std::string::npos || log.find("ウインドウを表示します\r\n", made) == std::string::npos)
        return Fail("the log does not say the window is shown after it was made");
    return 0;
}

int RunDestroyedFromOutsideChild() {
    FailIfNotDoneWithin(60);
    test_support::ScopedTempDirectory directory;
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    if (PollEngineMessages() != 0 || !FillAndPresentScreen(0x336699)) return Fail("the first frame failed");
    SDL_SysWMinfo info;
    if (!FindMainXWindow(&info)) return Fail("the window is not an X11 window");
    XSync(info.info.x11.display, False);

    // another program destroys the window through a connection of its own
    Display* other = XOpenDisplay(nullptr);
    if (other == nullptr) return Fail("no connection for the other program");
    XDestroyWindow(other, info.info.x11.window);
    XSync(other, False);
    XCloseDisplay(other);
    // the game goes on with its frames until the poll says the run is over, the first before the
    // pump has heard of it: drawn into the gone window, whose size the server no longer gives
    int result = 0;
    for (int frame = 0; frame < 10 && result == 0; ++frame) {
        FillAndPresentScreen(0x336699);
        result = PollEngineMessages();
    }
    if (result != -1) return Fail("the window destroyed by another program did not end the run");
    if (platform::IsWindowAlive(WindowSystem.mainWindow)) return Fail("the engine's window is still alive");
    if (EndEngine() != 0) return Fail("the end failed");
    const std::string log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    const size_t destroyed = log.find("ウインドウが破棄されようとしています\r\n");
    if (destroyed == std::string::npos ||
        log.find("ソフトを終了する準備が整いました\r\n", destroyed) == std::string::npos)
        return Fail("the log does not tell the window's destruction");
    if (!LeakReportIsEmpty(log)) return Fail("the leak report is missing or lists a block");
    return 0;
}

namespace {

std::vector<std::pair<uintptr_t, intptr_t>> displayChanges;  // WM_DISPLAYCHANGE's wParam and lParam

int RecordDisplayChanges(platform::Window*, uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t*) {
    if (message == platform::WM_DISPLAYCHANGE) displayChanges.push_back({wParam, lParam});
    return 0;
}

// What a display-settings program does (RandR): the output gets a mode of the new size and
// the screen that size. The virtual server's one mode would not fit a smaller screen, so the
// output is set aside while the screen changes.
bool ResizeScreen(Display* display, int width, int height) {
    const ::Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    if (resources == nullptr || resources->ncrtc < 1 || resources->noutput < 1) return false;
    const RRMode mode = AddOutputMode(display, resources, width, height);
    XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr,
                     0);
    XRRSetScreenSize(display, root, width, height, width / 4, height / 4);
    const Status placed = XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, mode,
                                           RR_Rotate_0, &resources->outputs[0], 1);
    XRRFreeScreenResources(resources);
    ::Window parent = 0;
    int x = 0, y = 0;
    unsigned int rootWidth = 0, rootHeight = 0, border = 0, depth = 0;
    XGetGeometry(display, root, &parent, &x, &y, &rootWidth, &rootHeight, &border, &depth);
    return placed == RRSetConfigSuccess && static_cast<int>(rootWidth) == width &&
           static_cast<int>(rootHeight) == height;
}

}  // namespace

int RunScreenSizeChangeChild() {
    FailIfNotDoneWithin(60);
    test_support::ScopedTempDirectory directory;
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    WindowSystem.messageHook = RecordDisplayChanges;
    Display* other = XOpenDisplay(nullptr);
    if (other == nullptr) return Fail("no connection for the display-settings program");
    const std::string logPath = directory.path() + "/Log.txt";
    // a desktop still as large as the 640 x 480 screen is followed; a smaller one closes
    const struct {
        int width, height;
        bool closes;
    } changes[] = {{704, 512, false}, {600, 400, true}};
    int result = 0;
    for (const auto& change : changes) {
        displayChanges.clear();
        if (!ResizeScreen(other, change.width, change.height))
            return Fail("the X server kept its screen's size");
        WaitUntil([&] {
            if (!displayChanges.empty() || result != 0) return true;
            result = PollEngineMessages();
            return false;
        });
        const std::vector<std::pair<uintptr_t, intptr_t>> expected = {
            {32, platform::PackWords(change.width, change.height)}};
        if (displayChanges != expected)
            return Fail("the new size did not reach the window as one WM_DISPLAYCHANGE");
        const platform::DisplayMode desktop = platform::GetDesktopMode();
        if (desktop.width != change.width || desktop.height != change.height)
            return Fail("the desktop's mode is not the screen's new size");
        for (int pass = 0; pass < 5 && result == 0; ++pass) result = PollEngineMessages();
        if ((result == -1) != change.closes)
            return Fail(change.closes ? "the run did not close" : "the run closed");
    }
    XCloseDisplay(other);
    WindowSystem.messageHook = nullptr;
    EndEngine();
    const std::string log = test_support::ReadFileBytes(logPath);
    const size_t closing =
        log.find("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\r\n");
    if (closing == std::string::npos ||
        log.find("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\r\n", closing) ==
            std::string::npos ||
        log.find("ウインドウを閉じようとしています\r\n", closing) == std::string::npos)
        return Fail("the log does not say why the run closed");
    return 0;
}

int CountTopLevelXWindows() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return -1;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    if (children != nullptr) XFree(children);
    XCloseDisplay(display);
    return static_cast<int>(count);
}

int CountSdlWindows() {
    int count = 0;
    for (Uint32 id = 1; id < 256; ++id) count += SDL_GetWindowFromID(id) != nullptr ? 1 : 0;
    return count;
}

int RunFrameNotFittedChild() {
    FailIfNotDoneWithin(60);
    platform::WindowClassDesc windowClass;
    windowClass.name = "framed";
    windowClass.procedure = platform::DefaultWindowProcedure;
    if (!platform::RegisterWindowClass(windowClass)) return Fail("the class was not registered");
    constexpr uint32_t kFramed = platform::kStyleCaption | platform::kStyleSystemMenu | platform::kStyleVisible;
    platform::WindowCreateDesc desc;
    desc.className = windowClass.name;
    desc.style = kFramed;
    desc.width = 320;
    desc.height = 240;
    platform::Window* fitted = platform::CreateWindow(desc);
    platform::Window* unfitted = platform::CreateWindow(desc);
    if (fitted == nullptr || unfitted == nullptr) return Fail("the windows were not made");
    // the window manager's framing of both (the parent's) comes through the pump: both shown in
    // the frames, and what the X server sent meanwhile taken
    const auto framedAndShown = [](platform::Window* window) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XWindowAttributes attributes{};
        if (!SDL_GetWindowWMInfo(platform::GetSdlWindow(window), &info) ||
            !XQueryTree(info.info.x11.display, info.info.x11.window, &root, &parent, &children, &count))
            return false;
        if (children != nullptr) XFree(children);
        return parent != root &&
               XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) &&
               attributes.map_state == IsViewable;
    };
    const auto takeMessages = [] {
        platform::Message message;
        while (platform::TakeWindowMessage(&message, true)) platform::DispatchWindowMessage(message);
    };
    if (!WaitUntil([&] {
            takeMessages();
            return framedAndShown(fitted) && framedAndShown(unfitted);
        }))
        return Fail("the windows were not framed and shown");
    takeMessages();
    const platform::WindowRect outer = platform::AdjustWindowRectForStyle({0, 0, 300, 200}, kFramed, 0, false);
    platform::MoveWindow(unfitted, 50, 60, outer.right - outer.left, outer.bottom - outer.top);
    const platform::WindowRect client = platform::GetClientRect(unfitted);
    if (client.right - client.left != 300 || client.bottom - client.top != 200)
        return Fail(("the window fitted to a 300 x 200 client area has one of " +
                     std::to_string(client.right - client.left) + " x " + std::to_string(client.bottom - client.top))
                        .c_str());
    platform::DestroyWindow(unfitted);
    platform::DestroyWindow(fitted);
    return 0;
}

namespace {

// What the window procedure was last told of the client area's size.
int toldWidth = 0, toldHeight = 0;

intptr_t RecordToldSize(platform::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == platform::WM_SIZE) {
        toldWidth = static_cast<int>(lParam & 0xFFFF);
        toldHeight = static_cast<int>((lParam >> 16) & 0xFFFF);
    }
    return platform::DefaultWindowProcedure(window, message, wParam, lParam);
}

uint32_t givenUpClockAhead = 0;

uint32_t ClockPastTheAnswerWait() {
    return platform::GetTickMilliseconds() + givenUpClockAhead;
}

void TakeMessages() {
    platform::Message message;
    while (platform::TakeWindowMessage(&message, true)) platform::DispatchWindowMessage(message);
}

}  // namespace

int RunSizeUnansweredChild() {
    FailIfNotDoneWithin(60);
    platform::WindowClassDesc windowClass;
    windowClass.name = "unanswered";
    windowClass.procedure = RecordToldSize;
    if (!platform::RegisterWindowClass(windowClass)) return Fail("the class was not registered");
    platform::WindowCreateDesc desc;
    desc.className = windowClass.name;
    desc.style = platform::kStyleCaption | platform::kStyleSystemMenu | platform::kStyleVisible;
    desc.width = 640;
    desc.height = 480;
    platform::Window* window = platform::CreateWindow(desc);
    if (window == nullptr) return Fail("the window was not made");
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(platform::GetSdlWindow(window), &info)) return Fail("the window has no X window");
    XWindowAttributes shown{};
    if (!WaitUntil([&] {
            TakeMessages();
            return XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &shown) &&
                   shown.map_state == IsViewable;
        }))
        return Fail("the window was never shown");
    const platform::WindowRect rect = platform::GetWindowRect(window);
    platform::MoveWindow(window, rect.left, rect.top, 400 + (rect.right - rect.left) - shown.width,
                         300 + (rect.bottom - rect.top) - shown.height);
    platform::WindowRect client = platform::GetClientRect(window);
    if (client.right != 400 || client.bottom != 300)
        return Fail(("the size given is not the window's at once: " + std::to_string(client.right) + " x " +
                     std::to_string(client.bottom))
                        .c_str());
    // the window's clock past the wait for an answer (some seconds), which nothing gives
    givenUpClockAhead = 5000;
    platform::test_surface::SetWindowClock(ClockPastTheAnswerWait);
    for (int round = 0; round < 20; ++round) {
        TakeMessages();
        usleep(10000);
    }
    platform::test_surface::SetWindowClock(nullptr);
    XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &shown);
    client = platform::GetClientRect(window);
    if (client.right != shown.width || client.bottom != shown.height || toldWidth != shown.width ||
        toldHeight != shown.height)
        return Fail(("given up, the window is " + std::to_string(shown.width) + " x " + std::to_string(shown.height) +
                     ", its record " + std::to_string(client.right) + " x " + std::to_string(client.bottom) +
                     ", and the program was told " + std::to_string(toldWidth) + " x " + std::to_string(toldHeight))
                        .c_str());
    platform::DestroyWindow(window);
    return 0;
}

}  // namespace child_process
