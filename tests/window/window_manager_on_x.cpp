// The children of the window manager tests, on an X display with a window manager (openbox)
// of their own: the window manager maximises, makes full screen and minimises the engine's
// window as a person's desktop asks it to, the person moves the pointer and presses keys
// through XTest, and what the windows show is read back from the X server.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/window_state.h"
#include "engine/window/engine.h"
#include "engine/window/graphics_restarts.h"
#include "engine/window/window_extras.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_system.h"
#include "platform/os/os.h"
#include "platform/window/window_testing.h"
#include "tests/support/test_support.h"
#include "tests/window/child_process.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include "platform/window/window_internal.h"
#include "tests/window/x_person.h"

namespace child_process {

namespace {

// What the window manager the child runs under does with what a person asks of it through the
// desktop (the parent names it: TAVREL_WINDOW_MANAGER).
struct WindowManagerWays {
    // It minimises a window. i3 keeps its windows on the screen: a person leaves for another
    // workspace instead, which takes the window off the screen.
    bool iconifies = true;
    // A task bar's word activates a window. twm takes no such word: a person maps an iconified
    // window back and moves the pointer onto a window, which then has the focus.
    bool activatesOnRequest = true;
    // It gives windows their sizes and places itself, and keeps them (i3 tiling).
    bool tiles = false;
    // A person resizes a window from the button at its title's right end, not from the frame's
    // corner, and the window manager holds the server meanwhile, which the test's pointer (a
    // program's, not a person's) cannot move through; it gives the window its new size once the
    // button is let go (twm).
    bool resizesFromTheTitle = false;
};

const WindowManagerWays& Ways() {
    static const WindowManagerWays ways = [] {
        const char* named = std::getenv("TAVREL_WINDOW_MANAGER");
        const std::string name = named != nullptr ? named : "";
        WindowManagerWays found;
        found.iconifies = !name.starts_with("i3");
        found.activatesOnRequest = name != "twm";
        found.tiles = name == "i3_tiled";
        found.resizesFromTheTitle = name == "twm";
        return found;
    }();
    return ways;
}

// The desktop's other programs (a task bar, a pager, wmctrl): a connection of their own that
// asks the window manager for things and looks at the server. Usable from one thread.
class Desktop {
  public:
    Desktop() : display_(XOpenDisplay(nullptr)) {}
    ~Desktop() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    bool ready() const { return display_ != nullptr; }

    // Adds (or removes) window manager states of the window: _NET_WM_STATE_MAXIMIZED_VERT and
    // _HORZ, _FULLSCREEN.
    void ChangeState(::Window window, bool add, const char* first, const char* second = nullptr) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = Atom("_NET_WM_STATE");
        event.xclient.format = 32;
        event.xclient.data.l[0] = add ? 1 : 0;
        event.xclient.data.l[1] = static_cast<long>(Atom(first));
        event.xclient.data.l[2] = second != nullptr ? static_cast<long>(Atom(second)) : 0;
        event.xclient.data.l[3] = 2;  // from a pager: a person asked
        SendToRoot(event);
    }
    // Takes the keyboard for itself, as a program that grabs it does; false when it cannot.
    bool GrabKeyboard() {
        const int result = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync,
                                         GrabModeAsync, CurrentTime);
        XSync(display_, False);
        return result == GrabSuccess;
    }
    void UngrabKeyboard() {
        XUngrabKeyboard(display_, CurrentTime);
        XSync(display_, False);
    }
    // The window off the screen as a person puts it there: minimised, or where the window
    // manager minimises nothing, left for another workspace.
    void Iconify(::Window window) {
        if (!Ways().iconifies) {
            // (i3's own program for what a person types at it)
            if (std::system("i3-msg -q workspace 2") != 0) std::fprintf(stderr, "i3-msg failed\n");
            return;
        }
        XIconifyWindow(display_, window, DefaultScreen(display_));
        XSync(display_, False);
    }
    // What a task bar does when the window's button is clicked: the window comes back, active.
    // Where the window manager takes no such word, a person brings an iconified window back and
    // moves the pointer onto it.
    void Activate(::Window window) {
        if (!Ways().activatesOnRequest) {
            XMapRaised(display_, window);
            XSync(display_, False);
            PointAt(window);
            return;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = Atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        SendToRoot(event);
    }
    // A person turns to another window: activated through the task bar, or, where the window
    // manager takes no such word, raised and the pointer moved onto it.
    void TurnTo(::Window window) {
        if (Ways().activatesOnRequest) {
            Activate(window);
            return;
        }
        XRaiseWindow(display_, window);
        XSync(display_, False);
        PointAt(window);
    }
    // Whether the window manager takes the state (_NET_WM_STATE_...) of a window: it names it
    // among what it supports.
    bool Supports(const char* state) {
        for (const long supported : LongsOf(DefaultRootWindow(display_), "_NET_SUPPORTED", 1024)) {
            if (static_cast<::Atom>(supported) == Atom(state)) return true;
        }
        return false;
    }
    void Destroy(::Window window) {
        XDestroyWindow(display_, window);
        XSync(display_, False);
    }
    // A window of this program's own, shown, as another program's on the desktop (gone with
    // the connection).
    ::Window MakeWindow() {
        const ::Window window =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 150, 0, 0, 0xFFFFFF);
        XMapWindow(display_, window);
        XSync(display_, False);
        return window;
    }
    // Where the pointer is on the screen.
    std::pair<int, int> PointerPosition() {
        ::Window root = 0, child = 0;
        int x = 0, y = 0, windowX = 0, windowY = 0;
        unsigned int buttons = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &windowX, &windowY, &buttons);
        return {x, y};
    }
    // From now on the screen's changes of size are counted (ScreenSizeChanges).
    void WatchScreenSize() {
        XSelectInput(display_, DefaultRootWindow(display_), StructureNotifyMask);
        lastScreenSize_ = ScreenSize();
    }
    // How often the screen changed its size since the last call (or WatchScreenSize).
    int ScreenSizeChanges() {
        XSync(display_, False);
        int changes = 0;
        XEvent event;
        while (XCheckTypedWindowEvent(display_, DefaultRootWindow(display_), ConfigureNotify, &event)) {
            const std::pair<int, int> size{event.xconfigure.width, event.xconfigure.height};
            if (size != lastScreenSize_) ++changes;
            lastScreenSize_ = size;
        }
        return changes;
    }
    void Resize(::Window window, int width, int height) {
        XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display_, False);
    }
    // Gives the screen's output a mode of that size (as a display-settings program does), so
    // that full screen can take the display in it.
    bool AddDisplayMode(int width, int height) {
        const ::Window root = DefaultRootWindow(display_);
        XRRScreenResources* resources = XRRGetScreenResources(display_, root);
        if (resources == nullptr || resources->noutput < 1) return false;
        for (int i = 0; i < resources->nmode; ++i) {
            const XRRModeInfo& known = resources->modes[i];
            if (static_cast<int>(known.width) == width && static_cast<int>(known.height) == height) {
                XRRFreeScreenResources(resources);
                return true;
            }
        }
        const RRMode mode = AddOutputMode(display_, resources, width, height);
        XRRFreeScreenResources(resources);
        XSync(display_, False);
        return mode != None;
    }

    // The window's size and place on the screen, and whether it is viewable; all 0 for a
    // window the server does not have.
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
        bool viewable = false;
    };
    Geometry Look(::Window window) {
        XErrorHandler previous = XSetErrorHandler(IgnoreError);
        XWindowAttributes attributes{};
        Geometry geometry;
        ::Window child = 0;
        if (XGetWindowAttributes(display_, window, &attributes) &&
            XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &geometry.x,
                                  &geometry.y, &child)) {
            geometry.width = attributes.width;
            geometry.height = attributes.height;
            geometry.viewable = attributes.map_state == IsViewable;
        }
        XSync(display_, False);
        XSetErrorHandler(previous);
        return geometry;
    }
    // The screen's size as the server has it now.
    std::pair<int, int> ScreenSize() {
        ::Window root = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height, &border, &depth);
        return {static_cast<int>(width), static_cast<int>(height)};
    }
    // _NET_WM_STATE says the window manager holds the window maximised both ways.
    bool Maximised(::Window window) {
        const std::vector<long> states = LongsOf(window, "_NET_WM_STATE", 16);
        const auto has = [&](const char* name) {
            return std::find(states.begin(), states.end(), static_cast<long>(Atom(name))) != states.end();
        };
        return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
    }
    // The window manager's frame around the window: its right and bottom widths, or its left and
    // top ones, as it tells them (_NET_FRAME_EXTENTS) or, where it tells none, as far as the
    // window manager's window holding it reaches out from it (all 0 for none).
    std::pair<int, int> FrameRightAndBottom(::Window window) {
        const std::vector<int> sides = FrameSides(window);
        return {sides[1], sides[3]};
    }
    std::pair<int, int> FrameLeftAndTop(::Window window) {
        const std::vector<int> sides = FrameSides(window);
        return {sides[0], sides[2]};
    }
    // The width of a window whose frame spans the screen from edge to edge.
    int WidthBetweenTheEdges(::Window window) {
        const std::vector<int> sides = FrameSides(window);
        return ScreenSize().first - sides[0] - sides[1];
    }
    // _NET_WM_STATE says the window manager holds the window full screen.
    bool FullScreen(::Window window) {
        const std::vector<long> states = LongsOf(window, "_NET_WM_STATE", 16);
        return std::find(states.begin(), states.end(), static_cast<long>(Atom("_NET_WM_STATE_FULLSCREEN"))) !=
               states.end();
    }
    // The window manager holds the window in a frame of its own (its parent is not the root).
    bool Framed(::Window window) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return false;
        if (children != nullptr) XFree(children);
        return parent != root;
    }
    // WM_STATE says the window is iconic (minimised by the window manager).
    bool Iconic(::Window window) {
        const std::vector<long> state = LongsOf(window, "WM_STATE", 2);
        return !state.empty() && state[0] == IconicState;
    }
    // Whether the window manager lets the window take the action (_NET_WM_ACTION_...).
    bool Allows(::Window window, const char* action) {
        for (const long allowed : LongsOf(window, "_NET_WM_ALLOWED_ACTIONS", 64)) {
            if (static_cast<::Atom>(allowed) == Atom(action)) return true;
        }
        return false;
    }
    // Whether the window offers the window manager a maximise action (its Motif hints).
    bool OffersMaximise(::Window window) {
        const std::vector<long> hints = LongsOf(window, "_MOTIF_WM_HINTS", 5);
        constexpr long kFunctions = 1, kAll = 1, kMaximise = 16;
        if (hints.size() < 2 || !(hints[0] & kFunctions)) return true;  // no functions named: all of them
        return (hints[1] & kAll) ? (hints[1] & kMaximise) == 0 : (hints[1] & kMaximise) != 0;
    }
    // Pumps until the window manager has answered what it was asked before (MainLoopProbe), twice
    // over: what the engine asked it on the way, as the pump took the answers, is answered too.
    // The engine's pump has then taken what the server sent it.
    bool PumpUntilTheWindowManagerAnswers() {
        for (int round = 0; round < 2; ++round) {
            MainLoopProbe probe(display_);
            if (!PumpUntil([&] { return probe.Answered(); })) return false;
        }
        TakeWhatTheServerSent();
        return true;
    }

  private:
    static int IgnoreError(Display*, XErrorEvent*) { return 0; }
    // left, right, top, bottom
    std::vector<int> FrameSides(::Window window) {
        const std::vector<long> extents = LongsOf(window, "_NET_FRAME_EXTENTS", 4);
        if (extents.size() == 4) return {static_cast<int>(extents[0]), static_cast<int>(extents[1]),
                                         static_cast<int>(extents[2]), static_cast<int>(extents[3])};
        ::Window holder = window;
        for (;;) {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display_, holder, &root, &parent, &children, &count)) return {0, 0, 0, 0};
            if (children != nullptr) XFree(children);
            if (parent == root) break;
            holder = parent;
        }
        const Geometry inner = Look(window), outer = Look(holder);
        return {inner.x - outer.x, outer.x + outer.width - inner.x - inner.width, inner.y - outer.y,
                outer.y + outer.height - inner.y - inner.height};
    }
    // The pointer moved into the middle of the window, once it shows.
    void PointAt(::Window window) {
        WaitUntil([&] { return Look(window).viewable; });
        const Geometry geometry = Look(window);
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, geometry.x + geometry.width / 2,
                     geometry.y + geometry.height / 2);
        XSync(display_, False);
    }
    ::Atom Atom(const char* name) { return XInternAtom(display_, name, False); }
    // A 32-bit property's first items, empty when the window has none.
    std::vector<long> LongsOf(::Window window, const char* name, long most) {
        ::Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        std::vector<long> items;
        if (XGetWindowProperty(display_, window, Atom(name), 0, most, False, AnyPropertyType, &type, &format,
                               &count, &left, &data) == Success &&
            data != nullptr) {
            if (format == 32) items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
            XFree(data);
        }
        return items;
    }
    void SendToRoot(XEvent& event) {
        XSendEvent(display_, DefaultRootWindow(display_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(display_, False);
    }
    Display* display_;
    std::pair<int, int> lastScreenSize_;
};

// The person leaves the window (what leave does on the desktop's connection of a task bar's
// thread), and the task bar gives it back once what it sees holds (or its wait ran out); the
// pump runs meanwhile, as it waits while the window is inactive. The person clicks the task bar
// until the window is back and stays so once the window manager has answered: jwm starts itself
// again at each change of the display's mode, the window's return taking the full screen's
// mode included, and may take the window back minimised. Whether what the task bar looked for
// came to hold.
bool AwayUntil(const std::function<void(Desktop&, ::Window)>& leave, const std::function<bool(Desktop&)>& seen) {
    std::atomic<bool> asked{false}, returned{false}, finished{false};
    bool held = false;
    const ::Window ours = SdlXWindow();
    Desktop desktop;
    const auto back = [&] {
        return asked && WindowSystem.active && !WindowSystem.minimised && desktop.Look(ours).viewable &&
               !desktop.Iconic(ours);
    };
    std::thread taskBar([&, xWindow = ours] {
        Desktop bar;
        leave(bar, xWindow);
        // on this thread: the engine's pump is held while its window is inactive
        held = WaitUntil([&] { return seen(bar); });
        // clicked again now and then, as a person would: a busy window manager may let the
        // activation go by (fluxbox)
        WaitUntil(
            [&] {
                bar.Activate(xWindow);
                asked = true;
                return WaitUntil([&] { return returned.load(); }, 2);
            },
            60, 0);
        finished = true;
    });
    while (!finished) {
        if (PollEngineMessages() != 0) break;
        if (back() && desktop.PumpUntilTheWindowManagerAnswers() && back()) break;
        usleep(1000);
    }
    returned = true;
    taskBar.join();
    return held;
}

// The window manager minimises the window until the task bar gives it back.
bool MinimiseUntil(const std::function<bool(Desktop&)>& seen) {
    return AwayUntil([](Desktop& bar, ::Window window) { bar.Iconify(window); }, seen);
}

std::string SizeText(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

constexpr uint32_t kRightEdge = 0xF80000;
constexpr uint32_t kBottomEdge = 0x00FC00;

// The screen with a band of 4 pixels along its right and bottom edges, presented.
bool PresentScreenWithEdges() {
    return PresentScreenWithMarks(kScreenColour,
                                  {{{636, 0, 640, 476}, kRightEdge}, {{0, 476, 640, 480}, kBottomEdge}});
}

int ExpectClientSize(Desktop& desktop, int width, int height, double rate, const std::string& when);
int ExpectTheTile(Desktop& desktop, int screenWidth, int screenHeight, const std::string& when);

// The picture fills the window below the menu bar and toolbar: its right band is the window's
// last column, its bottom band the last row, and the pointer there reads the screen's last
// pixel.
int ExpectPictureFillsTheWindow(Desktop& desktop, Person& person, int toolbar, const std::string& when) {
    // Looked at again until it holds: the window stands where the engine has it, at its size (a
    // place it asked for may be on its way, and a window manager may change its mind about a
    // size), and the picture presented then fills it.
    Desktop::Geometry shownAt;
    WindowRect client{};
    int placedX = 0, placedY = 0;  // the X window's origin where the engine has it
    std::vector<uint32_t> shown;
    int width = 0, height = 0;
    std::string failure;
    const bool filled = PumpUntil([&] {
        shownAt = desktop.Look(SdlXWindow());
        client = platform::GetClientRect(WindowSystem.mainWindow);
        placedX = placedY = 0;
        platform::ClientToScreen(WindowSystem.mainWindow, &placedX, &placedY);
        placedY -= platform::GetRowsAboveClient(WindowSystem.mainWindow);
        if (shownAt.x != placedX || shownAt.y != placedY || client.right != shownAt.width ||
            client.bottom + platform::GetRowsAboveClient(WindowSystem.mainWindow) != shownAt.height) {
            failure = "the window shows at " + std::to_string(shownAt.x) + ", " + std::to_string(shownAt.y) + ", " +
                      SizeText(shownAt.width, shownAt.height) + " where the engine has it at " +
                      std::to_string(placedX) + ", " + std::to_string(placedY) + ", its client area " +
                      SizeText(client.right, client.bottom);
            return false;
        }
        // the engine takes the size from the messages the platform queued with it (a few a pass)
        for (int pass = 0; pass < 5; ++pass) PollEngineMessages();
        if (!PresentScreenWithEdges()) {
            failure = "the screen was not presented";
            return false;
        }
        shown = person.Read(SdlXWindow(), &width, &height);
        const int top = platform::GetRowsAboveClient(WindowSystem.mainWindow) + toolbar;
        if (shown.empty() || height <= top) {
            failure = "the window could not be read";
            return false;
        }
        auto at = [&](int x, int y) { return shown[static_cast<size_t>(y) * width + x]; };
        const int middle = (top + height) / 2;
        if (!Near(at(width - 1, middle), kRightEdge) || !Near(at(width - 1, height - 1), kBottomEdge) ||
            !Near(at(width / 2, height - 1), kBottomEdge) || !Near(at(width / 2, middle), kScreenColour)) {
            char pixels[96];
            std::snprintf(pixels, sizeof pixels, " (right %06X, corner %06X, bottom %06X, middle %06X)",
                          at(width - 1, middle) & 0xFFFFFF, at(width - 1, height - 1) & 0xFFFFFF,
                          at(width / 2, height - 1) & 0xFFFFFF, at(width / 2, middle) & 0xFFFFFF);
            failure = "the picture does not fill the window of " + SizeText(width, height) + pixels;
            return false;
        }
        return true;
    });
    if (!filled) return Fail((when + ": " + failure).c_str());
    const Desktop::Geometry window = desktop.Look(SdlXWindow());
    person.MoveTo(window.x + width - 1, window.y + height - 1);
    return ExpectMouseReads(639, 479);
}

// A resizable window in scale mode (as the game's), with or without a menu bar and a toolbar,
// maximised and made full screen by the window manager and back: the engine follows the size
// the window manager gives, the picture fills it and the pointer reads onto the picture. The
// style has no maximise box, which the window tells the window manager.
int RunMaximiseChild(bool withBars) {
    test_support::ScopedTempDirectory directory;
    SetWindowSizingFlags(1, 1);
    if (withBars) WindowSystem.menu = MakeMenu();
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    const int toolbar = withBars ? AddToolbar() : 0;
    Desktop desktop;
    Person person;
    if (!desktop.ready() || !person.ready()) return Fail("no connection to the X server");
    if (desktop.OffersMaximise(SdlXWindow())) return Fail("a style without a maximise box offers maximising");
    if (int failed = ExpectPictureFillsTheWindow(desktop, person, toolbar, "at the start")) return failed;

    const struct {
        const char* what;
        bool add;
        const char* first;
        const char* second;
    } requests[] = {
        {"maximised", true, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"},
        {"back from maximised", false, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"},
        {"full screen", true, "_NET_WM_STATE_FULLSCREEN", nullptr},
        {"back from full screen", false, "_NET_WM_STATE_FULLSCREEN", nullptr},
    };
    for (const auto& request : requests) {
        // xfwm4 keeps to the Motif hints: it does not maximise a window without a maximise box;
        // a window manager that takes no such state (twm, and i3 no maximising) is not asked
        const bool maximises = std::strstr(request.first, "MAXIMIZED") != nullptr;
        if (maximises && !desktop.Allows(SdlXWindow(), "_NET_WM_ACTION_MAXIMIZE_VERT")) continue;
        if (!desktop.Supports(request.first)) continue;
        const Desktop::Geometry before = desktop.Look(SdlXWindow());
        desktop.ChangeState(SdlXWindow(), request.add, request.first, request.second);
        // the window manager's size reaches the engine: the client area and the rows above it
        // are the X window
        Desktop::Geometry now;
        const bool followed = PumpUntil([&] {
            now = desktop.Look(SdlXWindow());
            const platform::WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
            return (now.width != before.width || now.height != before.height) && client.right == now.width &&
                   client.bottom + platform::GetRowsAboveClient(WindowSystem.mainWindow) == now.height;
        });
        if (!followed) {
            const platform::WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
            return Fail((std::string(request.what) + ": the window is " + SizeText(now.width, now.height) +
                         ", the engine's client area " + SizeText(client.right, client.bottom))
                            .c_str());
        }
        if (int failed = ExpectPictureFillsTheWindow(desktop, person, toolbar, request.what)) return failed;
        // un-maximised, the window has the size it had, at rates 1 (what the window manager
        // passes through on its way back is none of the sizing rule's)
        if (maximises && !request.add) {
            if (int failed = ExpectClientSize(desktop, 640, 480 + toolbar, 1.0, request.what)) return failed;
        }
    }
    EndEngine();
    return 0;
}

std::vector<int> activations;  // what the activation callback was told, in order

int RecordActivation(int active, void*) {
    activations.push_back(active);
    return 0;
}

// Two seconds of the game's frames (at the display's 60 Hz): each poll returns (a poll that
// waits for an activation that never comes ends at the child's alarm), the window stays shown
// and active, and the window manager's focus does not come and go.
int ExpectFramesGoOn(Desktop& desktop, const std::string& when) {
    activations.clear();
    for (int frame = 0; frame < 120; ++frame) {
        if (PollEngineMessages() != 0) return Fail((when + ": the run ended").c_str());
        if (!FillAndPresentScreen(kScreenColour)) return Fail((when + ": a frame failed").c_str());
    }
    const Desktop::Geometry window = desktop.Look(SdlXWindow());
    if (!window.viewable || desktop.Iconic(SdlXWindow()) || !WindowSystem.active || WindowSystem.minimised)
        return Fail((when + ": the window is not shown and active").c_str());
    if (activations.size() > 2) {
        std::string told;
        for (const int active : activations) told += active ? " active" : " inactive";
        return Fail((when + ": the activation came and went:" + told).c_str());
    }
    return 0;
}

// The smallest client area the window procedure was told of (WM_SIZE, minimised aside) while
// the hook was set.
int smallestToldWidth = 0, smallestToldHeight = 0;

int RecordSmallestSize(platform::Window*, uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t*) {
    if (message == platform::WM_SIZE && wParam != platform::kSizeMinimised) {
        smallestToldWidth = std::min(smallestToldWidth, static_cast<int>(lParam & 0xFFFF));
        smallestToldHeight = std::min(smallestToldHeight, static_cast<int>((lParam >> 16) & 0xFFFF));
    }
    return 0;
}

// The switch between the 640 x 480 window and full screen, which sizes the client area nowhere
// below the two (a fit against the style's frame, not the window's, once shrank it to nothing on
// the way).
int SwitchWithinTheTwoSizes(int windowed, const char* refused) {
    smallestToldWidth = smallestToldHeight = 1 << 16;
    WindowSystem.messageHook = RecordSmallestSize;
    const int result = ChangeWindowMode(windowed);
    WindowSystem.messageHook = nullptr;
    if (result != 0 || WindowSystem.windowed != windowed) return Fail(refused);
    if (smallestToldWidth < 640 || smallestToldHeight < 480)
        return Fail(("the switch sized the client area down to " + SizeText(smallestToldWidth, smallestToldHeight))
                        .c_str());
    return 0;
}

// The screen's size reaches what was expected (the display's mode changes on the pump's
// side: the engine pumps meanwhile).
int ExpectScreenSize(Desktop& desktop, int width, int height, const std::string& when) {
    std::pair<int, int> size;
    if (PumpUntil([&] { return (size = desktop.ScreenSize()) == std::pair{width, height}; })) return 0;
    return Fail(
        (when + ": the screen is " + SizeText(size.first, size.second) + ", not " + SizeText(width, height))
            .c_str());
}

// The engine's own switch to full screen (Alt+Enter allowed), on the GPU device or the software
// renderer: the switch returns, the window stays shown and active while the frames go on, and
// full screen takes the display in the screen's mode, with the menu bar at the top when the
// pointer is there; a program in full screen that restyles its window (for a toolbar) goes on
// too; minimised, the display is the desktop's again until the window is back; windowed again,
// and at the end, the desktop's mode is back.
int RunSwitchChild() {
    test_support::ScopedTempDirectory directory;
    Desktop desktop;
    Person person;
    if (!desktop.ready() || !person.ready()) return Fail("no connection to the X server");
    const std::pair<int, int> desktopSize = desktop.ScreenSize();
    if (!desktop.AddDisplayMode(640, 480)) return Fail("the X server took no 640 x 480 mode");
    WindowSystem.allowWindowModeToggle = 1;
    if (int failed = StartWithMenu()) return failed;
    WindowSystem.activationCallback = RecordActivation;
    if (!desktop.OffersMaximise(SdlXWindow())) return Fail("a style with a maximise box does not offer it");

    if (int failed = SwitchWithinTheTwoSizes(0, "full screen was refused")) return failed;
    if (int failed = ExpectFramesGoOn(desktop, "after the switch")) return failed;
    if (int failed = ExpectScreenSize(desktop, 640, 480, "full screen")) return failed;
    const Desktop::Geometry window = desktop.Look(SdlXWindow());
    if (window.x != 0 || window.y != 0 || window.width != 640 || window.height != 480)
        return Fail("the full-screen window does not cover the screen");
    person.MoveTo(300, 3);
    if (!PumpUntil([] { return BarShows(); }))
        return Fail("the pointer at the top does not bring the menu bar");
    person.MoveTo(300, 220);
    person.MoveTo(300, 200);
    if (!PumpUntil([] { return !BarShows(); })) return Fail("the menu bar stays with the pointer away");

    AddToolbar();
    if (int failed = ExpectFramesGoOn(desktop, "after the restyle for a toolbar")) return failed;

    const bool desktopModeWhileMinimised =
        MinimiseUntil([&](Desktop& bar) { return bar.ScreenSize() == desktopSize; });
    if (!desktopModeWhileMinimised) return Fail("the minimised full screen kept its display mode");
    if (int failed = ExpectScreenSize(desktop, 640, 480, "back from minimised")) return failed;
    if (int failed = ExpectFramesGoOn(desktop, "back from minimised")) return failed;

    if (int failed = SwitchWithinTheTwoSizes(1, "windowed mode was refused")) return failed;
    if (int failed = ExpectScreenSize(desktop, desktopSize.first, desktopSize.second, "windowed again"))
        return failed;
    if (int failed = ExpectFramesGoOn(desktop, "windowed again")) return failed;
    // (the window manager's full screen, let go of late, is no toggle of the program's)
    if (!WindowSystem.windowed) return Fail("windowed again, the program went back to full screen by itself");
    if (ChangeWindowMode(0) != 0) return Fail("full screen was refused the second time");
    if (int failed = ExpectScreenSize(desktop, 640, 480, "full screen again")) return failed;
    WindowSystem.activationCallback = nullptr;
    EndEngine();
    const std::pair<int, int> endSize = desktop.ScreenSize();
    if (endSize != desktopSize) return Fail("the end left the display in the full-screen mode");
    return 0;
}

// The window comes to cover the 640 x 480 screen, shown (the engine pumps meanwhile).
int ExpectCoversTheScreen(Desktop& desktop, const std::string& when) {
    Desktop::Geometry window;
    if (PumpUntil([&] {
            window = desktop.Look(SdlXWindow());
            return window.viewable && window.x == 0 && window.y == 0 && window.width == 640 && window.height == 480;
        }))
        return 0;
    return Fail((when + ": the window is " + SizeText(window.width, window.height) + " at " + std::to_string(window.x) +
                 ", " + std::to_string(window.y) + (window.viewable ? "" : ", not shown") + ", not over the screen")
                    .c_str());
}

// The window's clock as the test moves it: it runs on from where it stands for the milliseconds
// given, as the real one does, and then stands still. The platform's rules then see no more time
// pass than the test allows, however long the window manager and the machine take in real time.
uint32_t windowClockFrom = 0;     // where it stood when it was last set going
uint32_t windowClockSetAt = 0;    // the real clock then
uint32_t windowClockRunsFor = 0;  // how far it may run from there

uint32_t MovedWindowClock() {
    return windowClockFrom + std::min(platform::GetTickMilliseconds() - windowClockSetAt, windowClockRunsFor);
}

void RunTheWindowClockFor(uint32_t milliseconds) {
    windowClockFrom = windowClockSetAt != 0 ? MovedWindowClock() : platform::GetTickMilliseconds();
    windowClockSetAt = platform::GetTickMilliseconds();
    windowClockRunsFor = milliseconds;
    platform::test_surface::SetWindowClock(MovedWindowClock);
}

// The engine has the window where it shows, at its size, though it may reach beyond the screen, and
// the mouse over a part of it on the screen reads where it is in the picture (the full screen's
// rates are one).
int ExpectToFollowTheWindow(Desktop& desktop, Person& person, const std::string& when) {
    Desktop::Geometry window;
    int x = 0, y = 0;
    platform::WindowRect client{};
    const bool followed = PumpUntil([&] {
        window = desktop.Look(SdlXWindow());
        x = y = 0;
        platform::ClientToScreen(WindowSystem.mainWindow, &x, &y);
        client = platform::GetClientRect(WindowSystem.mainWindow);
        return window.viewable && window.x == x && window.y == y && window.width == client.right &&
               window.height == client.bottom;
    });
    if (!followed)
        return Fail((when + ": the window shows at " + std::to_string(window.x) + ", " + std::to_string(window.y) +
                     ", " + SizeText(window.width, window.height) + " where the engine has it at " +
                     std::to_string(x) + ", " + std::to_string(y) + ", " + SizeText(client.right, client.bottom))
                        .c_str());
    const int pointX = std::max(window.x, 0) + 20, pointY = std::max(window.y, 0) + 20;
    person.MoveTo(pointX, pointY);
    return ExpectMouseReads(pointX - window.x, pointY - window.y);
}

// The window manager's own full-screen toggle, as a person works it: i3's command, or where the
// window manager has none of its own, a pager's request to let go of the window's full screen.
void ToggleFullScreenAsTheWindowManager(Desktop& desktop) {
    if (std::getenv("TAVREL_WINDOW_MANAGER") != nullptr &&
        std::string(std::getenv("TAVREL_WINDOW_MANAGER")).starts_with("i3")) {
        if (std::system("i3-msg -q fullscreen toggle") != 0) std::fprintf(stderr, "i3-msg failed\n");
        return;
    }
    desktop.ChangeState(SdlXWindow(), false, "_NET_WM_STATE_FULLSCREEN");
}

// The engine's full screen is the window over the whole display, under every window manager:
// within 1.5 s of the switch on the window's clock (which stands still while the engine switches,
// and then stops 1.5 s on, so that a wait of the platform's own that outlasts that never ends,
// however long the window manager takes), the window covers the screen, the picture fills it and
// the mouse reads onto it. Then the window manager's own toggle takes the full screen away (a
// window manager that holds no full screen has none, twm): while the clock stands still the
// engine has the window where the window manager put it and the mouse reads onto the picture
// there; within 1.5 s more a program that takes no window-mode toggle has its full screen back
// over the display, and one that takes it (toggleAllowed) leaves full screen as its own toggle
// would: windowed, the desktop's mode back.
int RunFullScreenCoverChild(bool toggleAllowed) {
    test_support::ScopedTempDirectory directory;
    Desktop desktop;
    Person person;
    if (!desktop.ready() || !person.ready()) return Fail("no connection to the X server");
    const std::pair<int, int> desktopSize = desktop.ScreenSize();
    if (!desktop.AddDisplayMode(640, 480)) return Fail("the X server took no 640 x 480 mode");
    WindowSystem.allowWindowModeToggle = toggleAllowed ? 1 : 0;
    if (int failed = StartWithMenu()) return failed;
    if (int failed = PresentScreenColour()) return failed;

    RunTheWindowClockFor(0);
    if (ChangeWindowMode(0) != 0 || WindowSystem.windowed) return Fail("full screen was refused");
    RunTheWindowClockFor(1500);
    if (int failed = ExpectScreenSize(desktop, 640, 480, "full screen")) return failed;
    if (int failed = ExpectCoversTheScreen(desktop, "within 1.5 s of the switch")) return failed;
    if (int failed = ExpectPictureFillsTheWindow(desktop, person, 0, "full screen")) return failed;
    if (desktop.Supports("_NET_WM_STATE_FULLSCREEN")) {
        RunTheWindowClockFor(0);
        ToggleFullScreenAsTheWindowManager(desktop);
        if (!PumpUntil([&] { return !desktop.FullScreen(SdlXWindow()); }))
            return Fail("the window manager's toggle did not let go of the full screen");
        if (int failed = ExpectToFollowTheWindow(desktop, person, "the full screen taken away")) return failed;
        if (toggleAllowed) {
            // (the way back to the window has the real clock's time)
            platform::test_surface::SetWindowClock(nullptr);
            if (!PumpUntil([] { return WindowSystem.windowed == 1; }))
                return Fail("the window manager's toggle did not take the program out of full screen");
            if (int failed = ExpectScreenSize(desktop, desktopSize.first, desktopSize.second, "left by the toggle"))
                return failed;
            if (int failed = ExpectPictureFillsTheWindow(desktop, person, 0, "left by the toggle")) return failed;
        } else {
            RunTheWindowClockFor(1500);
            if (int failed = ExpectCoversTheScreen(desktop, "within 1.5 s of the toggle")) return failed;
            if (!PumpUntil([&] { return desktop.FullScreen(SdlXWindow()); }))
                return Fail("the window manager does not hold the full screen taken back");
            if (WindowSystem.windowed) return Fail("the program left full screen without taking a toggle");
            if (int failed = ExpectScreenSize(desktop, 640, 480, "taken back")) return failed;
            if (int failed = ExpectPictureFillsTheWindow(desktop, person, 0, "taken back")) return failed;
        }
    }
    platform::test_surface::SetWindowClock(nullptr);
    EndEngine();
    if (desktop.ScreenSize() != desktopSize) return Fail("the end left the display in the full-screen mode");
    return 0;
}

void PumpAWhile(Desktop& desktop);

// WM_SYSCHAR messages the program's message hook saw.
int systemCharacters = 0;

int CountSystemCharacters(platform::Window*, uint32_t message, uintptr_t, intptr_t, intptr_t*) {
    if (message == platform::WM_SYSCHAR) ++systemCharacters;
    return 0;
}

// The window manager's own full-screen toggle worked on the window as a person works it: i3's
// $mod+f typed (Alt+F, as Debian's settings have it), or elsewhere a pager's request to add or take
// away the full-screen state.
void WorkTheWindowManagersToggle(Desktop& desktop, Person& person) {
    if (Ways().iconifies) {
        desktop.ChangeState(SdlXWindow(), !desktop.FullScreen(SdlXWindow()), "_NET_WM_STATE_FULLSCREEN");
        return;
    }
    person.Chord(XK_Alt_L, XK_f);
}

// A program that takes the window-mode toggle, windowed, and the window manager's own full-screen
// toggle worked twice, round after round (a window manager that holds no full screen, twm, or offers
// none to a window of a fixed size, metacity, has no toggle for it): the first takes the program to
// its full screen, which covers the display in its mode; the second back to its window, where and as
// big as it was, the engine's record of its place and size what the X server has and the mouse
// reading onto the picture. Nobody types the program's own toggle: its message hook sees no
// WM_SYSCHAR.
int RunWindowManagerToggleChild() {
    test_support::ScopedTempDirectory directory;
    Desktop desktop;
    Person person;
    if (!desktop.ready() || !person.ready()) return Fail("no connection to the X server");
    if (!desktop.Supports("_NET_WM_STATE_FULLSCREEN")) return 0;
    const std::pair<int, int> desktopSize = desktop.ScreenSize();
    if (!desktop.AddDisplayMode(640, 480)) return Fail("the X server took no 640 x 480 mode");
    WindowSystem.allowWindowModeToggle = 1;
    WindowSystem.messageHook = CountSystemCharacters;
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    if (int failed = PresentScreenColour()) return failed;
    if (int failed = ExpectToFollowTheWindow(desktop, person, "at the start")) return failed;
    PumpAWhile(desktop);
    // (metacity offers no full screen to a window of a fixed size)
    if (!desktop.Allows(SdlXWindow(), "_NET_WM_ACTION_FULLSCREEN")) {
        EndEngine();
        return 0;
    }
    const Desktop::Geometry before = desktop.Look(SdlXWindow());
    for (int round = 1; round <= 10; ++round) {
        const std::string which = " (round " + std::to_string(round) + ")";
        WorkTheWindowManagersToggle(desktop, person);
        if (!PumpUntil([] { return WindowSystem.windowed == 0; }))
            return Fail(("the window manager's toggle did not take the program to full screen" + which +
                         (desktop.FullScreen(SdlXWindow()) ? ", though it holds the window full screen"
                                                          : ", nor does it hold the window full screen"))
                            .c_str());
        if (int failed = ExpectScreenSize(desktop, 640, 480, "full screen" + which)) return failed;
        if (int failed = PresentScreenColour()) return failed;
        if (int failed = ExpectCoversTheScreen(desktop, "full screen" + which)) return failed;
        // toggled once the full screen is the window manager's too, as a person sees it settle: a
        // window manager that restarts for the new mode (jwm) lets go of it for a moment, and a
        // toggle then would meet the engine's request to hold it again
        if (!PumpUntil([&] { return desktop.FullScreen(SdlXWindow()); }))
            return Fail(("the window manager does not hold the full screen" + which).c_str());
        PumpAWhile(desktop);
        WorkTheWindowManagersToggle(desktop, person);
        if (!PumpUntil([] { return WindowSystem.windowed == 1; }))
            return Fail(("the window manager's toggle did not take the program out of full screen" + which +
                         (desktop.FullScreen(SdlXWindow()) ? ", and it holds the window full screen"
                                                           : ", though it let go of the full screen"))
                            .c_str());
        if (int failed = ExpectScreenSize(desktop, desktopSize.first, desktopSize.second, "windowed" + which))
            return failed;
        if (int failed = PresentScreenColour()) return failed;
        Desktop::Geometry now;
        if (!PumpUntil([&] {
                now = desktop.Look(SdlXWindow());
                return now.viewable && now.x == before.x && now.y == before.y && now.width == before.width &&
                       now.height == before.height;
            }))
            return Fail(("windowed again the window is " + SizeText(now.width, now.height) + " at " +
                         std::to_string(now.x) + ", " + std::to_string(now.y) + ", not " +
                         SizeText(before.width, before.height) + " at " + std::to_string(before.x) + ", " +
                         std::to_string(before.y) + which)
                            .c_str());
        if (int failed = ExpectToFollowTheWindow(desktop, person, "windowed" + which)) return failed;
    }
    WindowSystem.messageHook = nullptr;
    if (systemCharacters != 0) return Fail("the message hook saw a WM_SYSCHAR nobody typed");
    EndEngine();
    return 0;
}

// The engine's full screen left as Alt+Tab leaves it, another program's window activated: the
// engine's window goes off the screen (minimised: left there, its last picture would stand over
// the other program; a window manager that minimises nothing keeps it, inactive) and the desktop
// has its mode again; the task bar gives it back in full screen, the picture over the whole
// screen.
int RunSwitchAwayChild() {
    test_support::ScopedTempDirectory directory;
    Desktop desktop;
    Person person;
    if (!desktop.ready() || !person.ready()) return Fail("no connection to the X server");
    const std::pair<int, int> desktopSize = desktop.ScreenSize();
    if (!desktop.AddDisplayMode(640, 480)) return Fail("the X server took no 640 x 480 mode");
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    if (ChangeWindowMode(0) != 0 || WindowSystem.windowed) return Fail("full screen was refused");
    if (int failed = ExpectScreenSize(desktop, 640, 480, "full screen")) return failed;
    // the window manager done with the display's new mode (jwm restarts a second later)
    if (int failed = ExpectFramesGoOn(desktop, "full screen")) return failed;
    desktop.PumpUntilTheWindowManagerAnswers();

    const ::Window ours = SdlXWindow();
    const bool wentAway = AwayUntil([](Desktop& other, ::Window) { other.TurnTo(other.MakeWindow()); },
                                    [&](Desktop& bar) {
                                        const bool offTheScreen = bar.Iconic(ours) || !bar.Look(ours).viewable;
                                        return (offTheScreen || !Ways().iconifies) &&
                                               bar.ScreenSize() == desktopSize;
                                    });
    if (!wentAway) return Fail("switched away, the full-screen window stayed on the screen or kept the display's mode");
    if (int failed = ExpectScreenSize(desktop, 640, 480, "back from the other program")) return failed;
    if (int failed = ExpectFramesGoOn(desktop, "back from the other program")) return failed;
    if (int failed = ExpectCoversTheScreen(desktop, "back from the other program")) return failed;
    if (int failed = ExpectPictureFillsTheWindow(desktop, person, 0, "back from the other program")) return failed;
    EndEngine();
    if (desktop.ScreenSize() != desktopSize) return Fail("the end left the display in the full-screen mode");
    return 0;
}

// The program started in full screen, as the game starts when its settings say so: the display
// takes the screen's mode once, the window covers the screen with the picture, drawn by the
// renderer the program may use, and keeps the focus while the frames go on; the end gives the
// desktop its mode back once.
int RunStartFullScreenChild() {
    test_support::ScopedTempDirectory directory;
    Desktop desktop;
    Person person;
    if (!desktop.ready() || !person.ready()) return Fail("no connection to the X server");
    const std::pair<int, int> desktopSize = desktop.ScreenSize();
    if (!desktop.AddDisplayMode(640, 480)) return Fail("the X server took no 640 x 480 mode");
    desktop.WatchScreenSize();
    ChangeWindowMode(0);
    if (StartEngine() != 0) return Fail("the engine did not start");
    if (WindowSystem.windowed) return Fail("the engine did not start in full screen");
    if (GpuAllowed() && !DrawsWithTheGpu()) return Fail("started in full screen, the GPU device was not made");
    if (int failed = ExpectScreenSize(desktop, 640, 480, "started in full screen")) return failed;
    WindowSystem.activationCallback = RecordActivation;
    if (int failed = ExpectFramesGoOn(desktop, "started in full screen")) return failed;
    WindowSystem.activationCallback = nullptr;
    if (int failed = ExpectCoversTheScreen(desktop, "started in full screen")) return failed;
    if (int failed = ExpectPictureFillsTheWindow(desktop, person, 0, "started in full screen")) return failed;
    EndEngine();
    if (desktop.ScreenSize() != desktopSize) return Fail("the end left the display in the full-screen mode");
    const int changes = desktop.ScreenSizeChanges();
    if (changes != 2)
        return Fail(("the display changed its mode " + std::to_string(changes) + " times, not once each way").c_str());
    return 0;
}

// The pointer comes over the window just as the engine switches to full screen, and rests
// there: right after the switch the mouse reads where the pointer is. The move was made while the
// window still had its place, and is taken only after the window left it.
int RunPointerAfterSwitchChild() {
    test_support::ScopedTempDirectory directory;
    Desktop desktop;
    Person person;
    if (!desktop.ready() || !person.ready()) return Fail("no connection to the X server");
    if (!desktop.AddDisplayMode(640, 480)) return Fail("the X server took no 640 x 480 mode");
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    if (int failed = PresentScreenColour()) return failed;
    const Desktop::Geometry window = desktop.Look(SdlXWindow());
    // from off the window: SDL puts a pointer it saw over the window back at its client position
    // once the window is full screen, which would make a move of its own
    person.MoveTo(window.x - 10, window.y - 10);
    person.MoveUntaken(window.x + 100, window.y + 50);

    if (ChangeWindowMode(0) != 0 || WindowSystem.windowed) return Fail("full screen was refused");
    if (int failed = ExpectScreenSize(desktop, 640, 480, "full screen")) return failed;
    if (int failed = ExpectCoversTheScreen(desktop, "full screen")) return failed;
    const auto [x, y] = desktop.PointerPosition();
    if (int failed = ExpectMouseReads(x, y)) return failed;
    EndEngine();
    return 0;
}

// While another program holds the keyboard, a click on the bar opens no menu (one holding the
// pointer alone would take no keys). A drop-down open when the window manager minimises the
// window closes: the popup leaves the desktop, and after the restore the menu is closed, the
// keys reach the program and the bar opens and chooses again.
int RunMenuMinimisedChild() {
    test_support::ScopedTempDirectory directory;
    if (int failed = StartWithMenu()) return failed;
    if (int failed = PresentScreenColour()) return failed;
    Person person;
    Desktop holder;
    if (!person.ready() || !holder.ready()) return Fail("no connection to the X server");
    WindowRect file{};
    if (!platform::test_surface::ReadMenuBarItemRect(WindowSystem.mainWindow, 0, &file))
        return Fail("the bar's items have no place");
    if (!holder.GrabKeyboard()) return Fail("the other program could not take the keyboard");
    person.ClickInside(file);
    // looked at once the click was taken: a window manager that holds a click on a window it has
    // not focused (fluxbox) passes it on as it answers
    holder.PumpUntilTheWindowManagerAnswers();
    const bool openedWithoutTheKeyboard = platform::IsMenuOpen(WindowSystem.mainWindow) || OpenPopups() != 0;
    holder.UngrabKeyboard();
    if (openedWithoutTheKeyboard) return Fail("the menu opened while another program held the keyboard");

    person.ClickInside(file);
    if (!PumpUntil([] { return OpenPopups() == 1; })) return Fail("the popup did not open");
    const ::Window popup = platform::test_surface::ListOpenMenuPopups(WindowSystem.mainWindow)[0];
    if (!PumpUntil([&] { return holder.Look(popup).viewable; })) return Fail("the popup does not show");

    const bool popupLeft = MinimiseUntil([&](Desktop& bar) { return !bar.Look(popup).viewable; });
    if (!popupLeft) return Fail("the popup stayed on the desktop while the window was minimised");
    if (platform::IsMenuOpen(WindowSystem.mainWindow) || OpenPopups() != 0)
        return Fail("the menu is still open after the restore");
    person.Key(XK_z, true);
    if (!PumpUntil([] { return platform::IsVirtualKeyDown('Z'); }))
        return Fail("the keys do not reach the program");
    person.Key(XK_z, false);
    person.ClickInside(file);
    if (!PumpUntil([] { return OpenPopups() == 1; })) return Fail("the popup does not open again");
    WindowRect open{};
    platform::test_surface::ReadOpenMenuItemRect(WindowSystem.mainWindow, 101, &open);
    person.ClickInside(open);
    if (!PumpUntil([] { return chosen == std::vector<int>{101}; })) return Fail("開く was not chosen");
    EndEngine();
    return 0;
}

// The program asks to be minimised, and asks again before it heard of the window manager's
// answer (a deactivation comes as two messages, each of which minimises a full-screen window),
// while a person gives the window back in between: the window stays given back.
int RunMinimiseTwiceChild() {
    test_support::ScopedTempDirectory directory;
    if (int failed = StartWithMenu()) return failed;
    if (int failed = PresentScreenColour()) return failed;
    Desktop bar;
    if (!bar.ready()) return Fail("no connection to the X server");
    const ::Window ours = SdlXWindow();
    platform::ShowWindow(WindowSystem.mainWindow, platform::ShowCommand::Minimise);
    // no pumping from here: the engine has not heard of what the window manager does
    if (!WaitUntil([&] { return bar.Iconic(ours) || !bar.Look(ours).viewable; }))
        return Fail("the window manager did not minimise the window");
    bar.Activate(ours);
    if (!WaitUntil([&] { return bar.Look(ours).viewable && !bar.Iconic(ours); }))
        return Fail("the task bar did not give the window back");
    platform::ShowWindow(WindowSystem.mainWindow, platform::ShowCommand::Minimise);
    // looked at for a second, and until the window manager has answered what it was asked
    // meanwhile
    const uint32_t start = platform::GetTickMilliseconds();
    bool minimisedAgain = false;
    const auto lookAgain = [&] {
        return minimisedAgain = minimisedAgain || bar.Iconic(ours) || !bar.Look(ours).viewable;
    };
    PumpUntil([&] { return lookAgain() || platform::GetTickMilliseconds() - start > 1000; });
    if (!minimisedAgain && bar.PumpUntilTheWindowManagerAnswers()) lookAgain();
    if (minimisedAgain) return Fail("the window was minimised again after the person gave it back");
    if (!PumpUntil([] { return !platform::IsWindowMinimised(WindowSystem.mainWindow); }))
        return Fail("the engine holds the window given back as minimised");
    EndEngine();
    return 0;
}

// Another program destroys the menu bar's and the toolbar's windows: both are made again, and
// what was drawn into them meanwhile, the resizes and the menu used afterwards make no refused
// request that reaches the error output (the parent reads it).
int RunBarDestroyedChild() {
    test_support::ScopedTempDirectory directory;
    SetWindowSizingFlags(1, 1);  // resizable: the window manager lets another program resize it
    if (int failed = StartWithMenu()) return failed;
    AddToolbar();
    if (int failed = PresentScreenColour()) return failed;
    Desktop desktop;
    Person person;
    if (!desktop.ready() || !person.ready()) return Fail("no connection to the X server");
    const ::Window bar = platform::test_surface::MenuBarNativeWindow(WindowSystem.mainWindow);
    const ::Window strip = platform::test_surface::ToolbarNativeWindow(WindowSystem.toolbar);
    // destroyed once they show, as another program sees them
    if (!PumpUntil([&] { return desktop.Look(bar).viewable && desktop.Look(strip).viewable; }))
        return Fail("the bar or the toolbar does not show");
    desktop.Destroy(bar);
    desktop.Destroy(strip);
    // drawn before the news arrives
    platform::DrawMenuBar(WindowSystem.mainWindow);
    const platform::WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
    platform::SendToolbarMessage(WindowSystem.toolbar, platform::WM_SIZE, platform::kSizeRestored,
                                 platform::PackWords(client.right, client.bottom));
    if (!PumpUntil([&] {
            const ::Window newBar = platform::test_surface::MenuBarNativeWindow(WindowSystem.mainWindow);
            const ::Window newStrip = platform::test_surface::ToolbarNativeWindow(WindowSystem.toolbar);
            return newBar != 0 && newBar != bar && newStrip != 0 && newStrip != strip;
        }))
        return Fail("the bar and the toolbar were not made again");
    if (!BarShows() ||
        !desktop.Look(platform::test_surface::ToolbarNativeWindow(WindowSystem.toolbar)).viewable)
        return Fail("the bar or the toolbar made again does not show");

    const Desktop::Geometry before = desktop.Look(SdlXWindow());
    desktop.Resize(SdlXWindow(), 704, before.height + 48);
    // (a tiling window manager keeps its tile)
    if (Ways().tiles) {
        if (int failed = ExpectTheTile(desktop, 640, 480, "resized by another program")) return failed;
    } else if (!PumpUntil([&] { return platform::GetClientRect(WindowSystem.mainWindow).right == 704; })) {
        return Fail("the resize did not reach the engine");
    }
    if (int failed = PresentScreenColour()) return failed;
    person.MoveTo(before.x + 320, before.y + 300);
    person.Tap(XK_F10);
    person.Tap(XK_Down);
    if (!PumpUntil([] { return OpenPopups() == 1; })) return Fail("F10 and Down did not drop the menu down");
    person.Tap(XK_Escape);
    person.Tap(XK_Escape);
    if (!PumpUntil([] { return OpenPopups() == 0; })) return Fail("Escape did not close the menu");
    EndEngine();
    return 0;
}

// Pumps for about a second, and then until the window manager has answered what it was asked
// before: what the window manager and the X server still have to say about what was done before
// has arrived and been taken, on a busy machine too (where a second is not enough for it).
void PumpAWhile(Desktop& desktop) {
    for (int pass = 0; pass < 100; ++pass) {
        PollEngineMessages();
        usleep(10000);
    }
    desktop.PumpUntilTheWindowManagerAnswers();
}

std::string RatesText(double x, double y) {
    return std::to_string(x) + " and " + std::to_string(y);
}

// A tiling window manager gives the window its tile and keeps it: the client area comes to the
// window's, and the rates to those that take the screen (of this size) to it.
int ExpectTheTile(Desktop& desktop, int screenWidth, int screenHeight, const std::string& when) {
    Desktop::Geometry window;
    platform::WindowRect client{};
    double rateX = 0, rateY = 0;
    const auto tileFollowed = [&] {
        window = desktop.Look(SdlXWindow());
        client = platform::GetClientRect(WindowSystem.mainWindow);
        GetWindowScale(&rateX, &rateY);
        return client.right == window.width &&
               client.bottom + platform::GetRowsAboveClient(WindowSystem.mainWindow) == window.height &&
               static_cast<int>(screenWidth * rateX) == client.right &&
               static_cast<int>(screenHeight * rateY) == client.bottom - ReadToolbarHeight();
    };
    const bool followed = PumpUntil(tileFollowed);
    PumpAWhile(desktop);
    if (followed && tileFollowed()) return 0;
    return Fail((when + ": the window is " + SizeText(window.width, window.height) + ", the client area " +
                 SizeText(client.right, client.bottom) + " at rates " + RatesText(rateX, rateY) +
                 ", not the window's tile at the rates that take the screen to it")
                    .c_str());
}

// The window comes to this client area and keeps it after what comes late: the X window holds it
// (with the bar's rows above it while the bar shows), the engine's client area is that size and
// the rates are the ones given.
int ExpectClientSize(Desktop& desktop, int width, int height, double rate, const std::string& when) {
    if (Ways().tiles) return ExpectTheTile(desktop, static_cast<int>(width / rate + 0.5), static_cast<int>(height / rate + 0.5), when);
    const auto sizeHeld = [&] {
        const Desktop::Geometry window = desktop.Look(SdlXWindow());
        const platform::WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
        return window.width == width &&
               window.height == height + platform::GetRowsAboveClient(WindowSystem.mainWindow) &&
               client.right == width && client.bottom == height;
    };
    const bool answered = PumpUntil(sizeHeld);
    PumpAWhile(desktop);
    double rateX = 0, rateY = 0;
    GetWindowScale(&rateX, &rateY);
    if (answered && sizeHeld() && rateX == rate && rateY == rate) return 0;
    const Desktop::Geometry window = desktop.Look(SdlXWindow());
    const platform::WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
    return Fail((when + ": the window is " + SizeText(window.width, window.height) + ", the client area " +
                 SizeText(client.right, client.bottom) + " at rates " + RatesText(rateX, rateY) + ", not " +
                 SizeText(width, height) + " at " + RatesText(rate, rate))
                    .c_str());
}

// The window manager stalls for four seconds, as on a busy desktop (the test stops its process
// group), while the program does what it does and its frames go on; then it catches up.
// (What the program does may wait for the window manager, as showing a window does: the stall
// ends on a clock of its own.)
int WhileTheWindowManagerStalls(const std::function<bool()>& doing, const std::string& what) {
    const char* group = std::getenv("TAVREL_WINDOW_MANAGER_GROUP");
    const pid_t windowManager = group != nullptr ? static_cast<pid_t>(std::atoi(group)) : 0;
    if (windowManager <= 0 || kill(-windowManager, SIGSTOP) != 0)
        return Fail("the window manager's process group is not known, or cannot be stopped");
    // the frames go on whether or not the window manager gives the window the focus back at once
    // once it catches up: the window's size and place are what is looked at
    SetBackgroundRunFlag(1);
    std::atomic<bool> stalled{true};
    std::thread clock([&] {
        sleep(4);
        kill(-windowManager, SIGCONT);
        stalled = false;
    });
    const bool done = doing();
    while (stalled && PollEngineMessages() == 0) FillAndPresentScreen(kScreenColour);
    clock.join();
    return done ? 0 : Fail((what + " failed while the window manager stalled").c_str());
}

// Hiding and showing the menu bar of a resizable window in scale mode, three rounds, each
// followed by what the window manager says about it: the client area keeps the screen x the
// rates, at rates 1 and again after the program sets other rates.
int RunMenuToggleChild(int screenWidth, int screenHeight, double scale) {
    test_support::ScopedTempDirectory directory;
    SetScreenMode(screenWidth, screenHeight, 16, 60);
    SetWindowSizingFlags(1, 1);
    if (int failed = StartWithMenu()) return failed;
    if (int failed = PresentScreenColour()) return failed;
    Desktop desktop;
    if (!desktop.ready()) return Fail("no connection to the X server");
    std::vector<double> rates{1.0};
    if (scale != 1.0) rates.push_back(scale);
    for (double rate : rates) {
        const std::string at = " at rates " + std::to_string(rate);
        if (rate != 1.0) SetWindowScale(rate, rate);
        const int width = static_cast<int>(screenWidth * rate), height = static_cast<int>(screenHeight * rate);
        if (int failed = ExpectClientSize(desktop, width, height, rate, "placed" + at)) return failed;
        for (int round = 1; round <= 3; ++round) {
            const std::string when = " (round " + std::to_string(round) + at + ")";
            SetMenuVisible(0);
            if (int failed = ExpectClientSize(desktop, width, height, rate, "the bar hidden" + when)) return failed;
            SetMenuVisible(1);
            if (int failed = ExpectClientSize(desktop, width, height, rate, "the bar shown" + when)) return failed;
        }
    }
    EndEngine();
    return 0;
}

// The menu bar hidden, and shown again, while the window manager stalls for longer than the
// platform waits for its answers: once it has caught up the client area and the rates are what
// they were (its late answers are not taken for a person's drag).
int RunMenuToggleStalledChild() {
    test_support::ScopedTempDirectory directory;
    SetWindowSizingFlags(1, 1);
    if (int failed = StartWithMenu()) return failed;
    if (int failed = PresentScreenColour()) return failed;
    Desktop desktop;
    if (!desktop.ready()) return Fail("no connection to the X server");
    if (int failed = ExpectClientSize(desktop, 640, 480, 1.0, "placed")) return failed;
    for (const int shown : {0, 1}) {
        const std::string when = shown ? "the bar shown" : "the bar hidden";
        if (int failed = WhileTheWindowManagerStalls([&] { return SetMenuVisible(shown) == 0; }, when))
            return failed;
        if (int failed = ExpectClientSize(desktop, 640, 480, 1.0, when + " while the window manager stalled"))
            return failed;
    }
    EndEngine();
    return 0;
}

// Pumps for the milliseconds, as the game's frames go on while a person acts.
void PumpFor(uint32_t milliseconds) {
    const uint32_t start = platform::GetTickMilliseconds();
    while (platform::GetTickMilliseconds() - start < milliseconds) {
        PollEngineMessages();
        usleep(2000);
    }
}

// The size the sizing rule leaves after a drag of a window in scale mode: the client area is
// the screen's size at one rate both ways, and the X window holds it (with the bar's rows).
bool HoldsTheRulesAnswer(Desktop& desktop, int screenWidth, int screenHeight) {
    double rateX = 0, rateY = 0;
    GetWindowScale(&rateX, &rateY);
    const platform::WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
    const Desktop::Geometry window = desktop.Look(SdlXWindow());
    return rateX == rateY && client.right == static_cast<int>(screenWidth * rateX) &&
           client.bottom == static_cast<int>(screenHeight * rateY) && window.width == client.right &&
           window.height == client.bottom + platform::GetRowsAboveClient(WindowSystem.mainWindow);
}

// Soon after the drag ends the window is bigger, at the screen's aspect and one rate both ways
// (HoldsTheRulesAnswer, of a 400 x 300 screen), and it stays so. Soon: once the window manager has
// answered the drag, the window's clock runs for 1.5 s and then stands still, well short of the
// seconds a window manager's unanswered request is waited for, so that the answer is the sizing
// rule's and not a request given up, however long the window manager and the machine take.
int ExpectTheRulesAnswerAfterTheDrag(Desktop& desktop) {
    desktop.PumpUntilTheWindowManagerAnswers();
    RunTheWindowClockFor(1500);
    const auto answered = [&] {
        return HoldsTheRulesAnswer(desktop, 400, 300) &&
               platform::GetClientRect(WindowSystem.mainWindow).right > 400;
    };
    const bool held = PumpUntil(answered);
    const platform::WindowRect reached = platform::GetClientRect(WindowSystem.mainWindow);
    platform::test_surface::SetWindowClock(nullptr);
    PumpAWhile(desktop);
    const platform::WindowRect after = platform::GetClientRect(WindowSystem.mainWindow);
    if (held && answered() && after.right == reached.right && after.bottom == reached.bottom) {
        EndEngine();
        return 0;
    }
    double rateX = 0, rateY = 0;
    GetWindowScale(&rateX, &rateY);
    const Desktop::Geometry now = desktop.Look(SdlXWindow());
    return Fail((std::string(held ? "dragged, the size did not stay: " : "dragged, not the rule's answer: ") +
                 "the window is " + SizeText(now.width, now.height) + ", the client area " +
                 SizeText(after.right, after.bottom) + " at rates " + RatesText(rateX, rateY) +
                 (held ? ", soon after the release " + SizeText(reached.right, reached.bottom) : ""))
                    .c_str());
}

// A person drags the frame's bottom-right corner of a resizable window in scale mode mostly to
// the right, in a flick or slowly, holding the frame for seconds. The window manager keeps to
// the screen's aspect on the way (the window's size hints) and the size it gives at the end goes
// to the sizing rule: soon after the release the window is bigger, at the screen's aspect and one
// rate both ways, and it stays so.
int RunDragChild(bool slowly) {
    test_support::ScopedTempDirectory directory;
    SetScreenMode(400, 300, 16, 60);  // so that the window dragged wider stays on the desktop
    SetWindowSizingFlags(1, 1);
    if (int failed = StartWithMenu()) return failed;
    if (int failed = PresentScreenColour()) return failed;
    Desktop desktop;
    Person person;
    if (!desktop.ready() || !person.ready()) return Fail("no connection to the X server");
    if (int failed = ExpectClientSize(desktop, 400, 300, 1.0, "at the start")) return failed;
    const Desktop::Geometry window = desktop.Look(SdlXWindow());
    const auto [right, bottom] = desktop.FrameRightAndBottom(SdlXWindow());
    // In the frame's corner below the window (openbox's frame is one column wide at the side);
    // a window manager that draws no frame there takes the drag just outside the window. One that
    // resizes from its title takes it on the title's right end. A tiling one has no frame to drag:
    // the person's drag is then in the window's corner, which is the program's.
    int cornerX = window.x + window.width + (right >= 1 ? right - 1 : 2);
    int cornerY = window.y + window.height + (bottom >= 3 ? bottom - 2 : bottom >= 1 ? bottom - 1 : 2);
    if (Ways().resizesFromTheTitle) {
        // what the window manager does at the end of such a drag: the window at its new size
        desktop.Resize(SdlXWindow(), window.width + 100, window.height + 5);
        return ExpectTheRulesAnswerAfterTheDrag(desktop);
    }
    if (Ways().tiles) {
        cornerX = window.x + window.width - 2;
        cornerY = window.y + window.height - 2;
    }
    // Each step once the window manager has taken the one before, as a person's hand follows what
    // the screen shows: moves that reached a busy openbox together now and then resized nothing,
    // the press on its frame's corner taken.
    person.MoveTo(cornerX, cornerY);
    person.Button(true);
    desktop.PumpUntilTheWindowManagerAnswers();
    const int steps = slowly ? 12 : 4;
    for (int step = 1; step <= steps; ++step) {
        person.MoveTo(cornerX + 100 * step / steps, cornerY + 5 * step / steps);
        desktop.PumpUntilTheWindowManagerAnswers();
        if (slowly) PumpFor(250);
    }
    if (slowly) PumpFor(1000);  // held still before the release
    person.Button(false);
    if (Ways().tiles) {
        if (int failed = ExpectTheTile(desktop, 400, 300, "dragged")) return failed;
        EndEngine();
        return 0;
    }
    return ExpectTheRulesAnswerAfterTheDrag(desktop);
}


// Another program destroys the open menu's popup: the menu closes and lets the pointer go, so
// the next press, in the client area, reaches the program, and the bar opens again.
int RunPopupDestroyedChild() {
    test_support::ScopedTempDirectory directory;
    if (int failed = StartWithMenu()) return failed;
    if (int failed = PresentScreenColour()) return failed;
    Desktop desktop;
    Person person;
    if (!desktop.ready() || !person.ready()) return Fail("no connection to the X server");
    WindowRect file{};
    if (!platform::test_surface::ReadMenuBarItemRect(WindowSystem.mainWindow, 0, &file))
        return Fail("the bar's items have no place");
    person.ClickInside(file);
    if (!PumpUntil([] { return OpenPopups() == 1; })) return Fail("the popup did not open");
    // destroyed once it shows, as another program sees it
    const ::Window popup = platform::test_surface::ListOpenMenuPopups(WindowSystem.mainWindow)[0];
    if (!PumpUntil([&] { return desktop.Look(popup).viewable; })) return Fail("the popup does not show");
    desktop.Destroy(popup);
    if (!PumpUntil([] { return !platform::IsMenuOpen(WindowSystem.mainWindow) && OpenPopups() == 0; }))
        return Fail("the menu stays open without its popup");

    const Desktop::Geometry window = desktop.Look(SdlXWindow());
    person.MoveTo(window.x + 320, window.y + 300);
    person.Button(true);
    const bool pressed = PumpUntil([] { return platform::IsVirtualKeyDown(platform::kVirtualKeyLeftButton); });
    person.Button(false);
    if (!pressed) return Fail("the press in the client area did not reach the program");
    person.ClickInside(file);
    if (!PumpUntil([] { return OpenPopups() == 1; })) return Fail("the bar does not open again");
    EndEngine();
    return 0;
}

// The engine's full screen and back, from a resizable window with a menu bar, as the window was
// placed or maximised by the window manager (one that maximises nothing leaves it as placed):
// windowed again, the window has the size, place and maximised state it had, and the rates are
// the ones it had.
int RunSwitchBackChild(bool fromMaximised, bool stalled) {
    test_support::ScopedTempDirectory directory;
    Desktop desktop;
    if (!desktop.ready()) return Fail("no connection to the X server");
    const std::pair<int, int> desktopSize = desktop.ScreenSize();
    if (!desktop.AddDisplayMode(640, 480)) return Fail("the X server took no 640 x 480 mode");
    SetWindowSizingFlags(1, 1);
    // with a maximise box: every window manager offers maximising
    if (fromMaximised) WindowSystem.windowStyleRow = 7;
    if (int failed = StartWithMenu()) return failed;
    if (int failed = PresentScreenColour()) return failed;
    fromMaximised = fromMaximised && desktop.Supports("_NET_WM_STATE_MAXIMIZED_VERT") &&
                    desktop.Allows(SdlXWindow(), "_NET_WM_ACTION_MAXIMIZE_VERT");

    const auto clientFollowsWindow = [&] {
        const Desktop::Geometry window = desktop.Look(SdlXWindow());
        const platform::WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
        return window.viewable && client.right == window.width &&
               client.bottom + platform::GetRowsAboveClient(WindowSystem.mainWindow) == window.height;
    };
    if (fromMaximised) {
        // asked again now and then, as a person would: a window manager that restarts meanwhile
        // (jwm, after the new display mode) loses the request, or says the window is maximised
        // and then takes it in again as it was; looked at again once it has answered
        const int windowedWidth = desktop.Look(SdlXWindow()).width;
        const auto maximised = [&] {
            return desktop.Maximised(SdlXWindow()) && desktop.Look(SdlXWindow()).width > windowedWidth &&
                   clientFollowsWindow();
        };
        uint32_t askedAt = 0;
        bool held = false;
        for (int look = 0; look < 3 && !held; ++look) {
            if (!PumpUntil([&] {
                    if (maximised()) return true;
                    if (askedAt == 0 || platform::GetTickMilliseconds() - askedAt > 2000) {
                        desktop.ChangeState(SdlXWindow(), true, "_NET_WM_STATE_MAXIMIZED_VERT",
                                            "_NET_WM_STATE_MAXIMIZED_HORZ");
                        askedAt = platform::GetTickMilliseconds();
                    }
                    return false;
                }))
                return Fail("the window was not maximised");
            PumpAWhile(desktop);
            held = maximised();
        }
        if (!held) return Fail("the window did not stay maximised");
    } else if (!PumpUntil(clientFollowsWindow)) {
        return Fail("the window and the engine's client area differ at the start");
    }
    PumpAWhile(desktop);
    const Desktop::Geometry before = desktop.Look(SdlXWindow());
    const bool framed = desktop.Framed(SdlXWindow());
    double rateX = 0, rateY = 0;
    GetWindowScale(&rateX, &rateY);

    // each switch made at once, or while the window manager stalls for longer than the platform
    // waits for its answers
    const auto switchTo = [&](int windowed, const std::string& what) {
        const auto change = [&] { return ChangeWindowMode(windowed) == 0 && WindowSystem.windowed == windowed; };
        if (stalled) return WhileTheWindowManagerStalls(change, what);
        return change() ? 0 : Fail((what + " was refused").c_str());
    };
    if (int failed = switchTo(0, "full screen")) return failed;
    if (int failed = ExpectScreenSize(desktop, 640, 480, "full screen")) return failed;
    if (int failed = PresentScreenColour()) return failed;
    if (int failed = switchTo(1, "windowed mode")) return failed;
    if (int failed = ExpectScreenSize(desktop, desktopSize.first, desktopSize.second, "windowed again"))
        return failed;

    // Where it was; as big as before with its frame on the screen, or maximised again at the
    // size the window manager maximises it to on the desktop as it is now (the size may differ:
    // the window manager's panels may have moved with the screen's mode, and a maximised
    // window's frame may lie beyond the screen's edges), the picture following it.
    const auto asBefore = [&] {
        const Desktop::Geometry now = desktop.Look(SdlXWindow());
        const auto [left, top] = desktop.FrameLeftAndTop(SdlXWindow());
        // (jwm, maximising the window it took in again as it restarted for the desktop's mode, may
        // leave out the window's aspect and give it the width between the screen's edges)
        const bool sized = fromMaximised ? desktop.Maximised(SdlXWindow()) &&
                                               (now.width == before.width ||
                                                now.width == desktop.WidthBetweenTheEdges(SdlXWindow()))
                                         : !desktop.Maximised(SdlXWindow()) && now.width == before.width &&
                                               now.height == before.height && now.x - left >= 0 && now.y - top >= 0;
        return now.viewable && now.x == before.x && now.y == before.y && sized &&
               desktop.Framed(SdlXWindow()) == framed && clientFollowsWindow();
    };
    const bool cameBack = PumpUntil(asBefore);
    PumpAWhile(desktop);
    double nowX = 0, nowY = 0;
    GetWindowScale(&nowX, &nowY);
    const platform::WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
    const bool ratesFollow = fromMaximised ? client.right == static_cast<int>(640 * nowX) &&
                                                 client.bottom == static_cast<int>(480 * nowY)
                                           : nowX == rateX && nowY == rateY;
    if (cameBack && asBefore() && ratesFollow) {
        EndEngine();
        return 0;
    }
    const Desktop::Geometry now = desktop.Look(SdlXWindow());
    const auto place = [](const Desktop::Geometry& geometry) {
        return SizeText(geometry.width, geometry.height) + " at " + std::to_string(geometry.x) + ", " +
               std::to_string(geometry.y);
    };
    return Fail(("windowed again the window is " + place(now) +
                 (desktop.Maximised(SdlXWindow()) ? ", maximised" : ", not maximised") +
                 (desktop.Framed(SdlXWindow()) == framed ? "" : framed ? ", unframed" : ", framed") + ", its client area " +
                 SizeText(client.right, client.bottom) + " at rates " + RatesText(nowX, nowY) + "; before it was " +
                 place(before) + (fromMaximised ? ", maximised" : "") + " at rates " + RatesText(rateX, rateY))
                    .c_str());
}

// The game's run in the engine's own full screen, in the current folder (its log and its lock
// there), until something outside ends it (the parent: another program destroying the window,
// the X server closing the connection, a signal): once the display has the full-screen mode,
// the X window's id goes to the standard output, and the frames go on until the poll ends the
// run. The end is the game's.
int RunFullScreenEndChild() {
    Desktop desktop;
    if (!desktop.ready()) return Fail("no connection to the X server");
    if (!desktop.AddDisplayMode(640, 480)) return Fail("the X server took no 640 x 480 mode");
    SetWindowTitleText(kGameTitle);
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    if (ChangeWindowMode(0) != 0 || WindowSystem.windowed) return Fail("full screen was refused");
    if (int failed = ExpectScreenSize(desktop, 640, 480, "full screen")) return failed;
    std::printf("%lu\n", SdlXWindow());
    std::fflush(stdout);
    while (PollEngineMessages() == 0) FillAndPresentScreen(kScreenColour);
    EndEngine();
    return 0;
}

}  // namespace

// The game's window as the engine places it at its start, with a menu bar: its frame, the window
// manager's title too, stands on the screen (a title above the screen could not be taken to move
// the window), and the window stands where the engine has it.
int RunFirstPlaceChild() {
    test_support::ScopedTempDirectory directory;
    if (int failed = StartWithMenu()) return failed;
    if (int failed = PresentScreenColour()) return failed;
    Desktop desktop;
    if (!desktop.ready()) return Fail("no connection to the X server");
    PumpAWhile(desktop);
    Desktop::Geometry window;
    int engineX = 0, engineY = 0;
    const bool placed = PumpUntil([&] {
        window = desktop.Look(SdlXWindow());
        engineX = engineY = 0;
        platform::ClientToScreen(WindowSystem.mainWindow, &engineX, &engineY);
        engineY -= platform::GetRowsAboveClient(WindowSystem.mainWindow);
        return window.viewable && window.x == engineX && window.y == engineY;
    });
    if (!placed)
        return Fail(("the window shows at " + std::to_string(window.x) + ", " + std::to_string(window.y) +
                     " where the engine has it at " + std::to_string(engineX) + ", " + std::to_string(engineY))
                        .c_str());
    const auto [left, top] = desktop.FrameLeftAndTop(SdlXWindow());
    const auto [right, bottom] = desktop.FrameRightAndBottom(SdlXWindow());
    const auto [screenWidth, screenHeight] = desktop.ScreenSize();
    if (window.x - left < 0 || window.y - top < 0 || window.x + window.width + right > screenWidth ||
        window.y + window.height + bottom > screenHeight)
        return Fail(("the frame reaches beyond the screen: the window is " + SizeText(window.width, window.height) +
                     " at " + std::to_string(window.x) + ", " + std::to_string(window.y) + " in a frame of " +
                     std::to_string(left) + ", " + std::to_string(top) + ", " + std::to_string(right) + ", " +
                     std::to_string(bottom))
                        .c_str());
    EndEngine();
    return 0;
}

int RunWindowManagerChild(const std::string& part) {
    FailIfNotDoneWithin(300);
    if (part == "maximise") return RunMaximiseChild(false);
    if (part == "maximise_bars") return RunMaximiseChild(true);
    if (part == "switch") return RunSwitchChild();
    if (part == "menu_minimised") return RunMenuMinimisedChild();
    if (part == "bar_destroyed") return RunBarDestroyedChild();
    if (part == "menu_toggle") return RunMenuToggleChild(640, 480, 1.0);
    // a screen whose window at 1.5 stays on the 800 x 600 desktop of the tests
    if (part == "menu_toggle_scaled") return RunMenuToggleChild(400, 300, 1.5);
    if (part == "switch_back") return RunSwitchBackChild(false, false);
    if (part == "switch_back_maximised") return RunSwitchBackChild(true, false);
    if (part == "switch_back_stalled") return RunSwitchBackChild(false, true);
    if (part == "menu_toggle_stalled") return RunMenuToggleStalledChild();
    if (part == "drag") return RunDragChild(false);
    if (part == "drag_slowly") return RunDragChild(true);
    if (part == "popup_destroyed") return RunPopupDestroyedChild();
    if (part == "full_screen_end") return RunFullScreenEndChild();
    if (part == "switch_away") return RunSwitchAwayChild();
    if (part == "start_full_screen") return RunStartFullScreenChild();
    if (part == "pointer_after_switch") return RunPointerAfterSwitchChild();
    if (part == "first_place") return RunFirstPlaceChild();
    if (part == "full_screen_cover") return RunFullScreenCoverChild(false);
    if (part == "full_screen_toggle") return RunFullScreenCoverChild(true);
    if (part == "toggle_twice") return RunWindowManagerToggleChild();
    if (part == "minimise_twice") return RunMinimiseTwiceChild();
    return Fail("no such part");
}

}  // namespace child_process
