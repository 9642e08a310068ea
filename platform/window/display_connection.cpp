// The window system going away under a running program (its server ended or the connection
// broke), refusing a request, or changing under it (another program destroying a window of
// ours, the screen changing its size). A refusal is reported and the call that met it fails.
// A lost connection ends the process from inside the call that met it, Xlib's or one that
// faults on it: the libraries that use the connection (SDL, the OpenGL library, Xlib itself)
// take it that Xlib never comes back from a loss, and would go on with a dead connection.
// Before the end the desktop's display mode is given back through a new connection, and the
// program does what its end needs no window system for (SetWindowSystemLossCall).
// The end may run from a fault's signal handler, while other threads are stopped anywhere (in
// the allocator, in a stream's lock, crashed themselves): it waits for no other thread, writes
// with plain system calls, and a watchdog bounds it.
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "platform/os/os.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_state.h"
#include "platform/window/window_testing.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/Xrandr.h>
#endif

namespace platform {

bool FindXWindow(SDL_Window* window, Display** display, unsigned long* xWindow) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *xWindow = info.info.x11.window;
    return true;
#else
    (void)window, (void)display, (void)xWindow;
    return false;
#endif
}

namespace {

// all on the game's thread: the window system's calls, and so its handlers, run there
int refusedRequests = 0;   // counted by the error handler
int expectedRefusals = 0;  // depth of ExpectedRefusals brackets
WindowSystemLossCall lossCall = nullptr;
WindowSystemLossLogWriter writeLossLogLine = nullptr;

#if defined(SDL_VIDEO_DRIVER_X11)
std::string displayName;  // the connection's display, for a new connection once it is lost

// The mode of the desktop's size among the output's modes, at its refresh rate where one has
// it; None without one.
RRMode FindDesktopMode(const XRRScreenResources& resources, const XRROutputInfo& output, const DisplayMode& desktop) {
    RRMode found = None;
    for (int i = 0; i < output.nmode; ++i) {
        for (int j = 0; j < resources.nmode; ++j) {
            const XRRModeInfo& mode = resources.modes[j];
            if (mode.id != output.modes[i] || static_cast<int>(mode.width) != desktop.width ||
                static_cast<int>(mode.height) != desktop.height)
                continue;
            const double frames = static_cast<double>(mode.hTotal) * mode.vTotal;
            const int rate = frames > 0 ? static_cast<int>(mode.dotClock / frames + 0.5) : 0;
            if (found == None || rate == desktop.refreshRate) found = mode.id;
        }
    }
    return found;
}

// The X server keeps the display mode a client set when the client goes: the mode SDL gave a
// full-screen window would stay on the screen after a lost connection. The display (SDL's
// first, where it shows that mode) gets the desktop's mode again through a new connection,
// as SDL changes it: the CRTC off, the screen at the mode's size, the CRTC on in the mode.
// What SDL is asked here it has in memory: nothing of it goes to the dead connection.
void GiveDesktopModeBack() {
    if (!SDL_WasInit(SDL_INIT_VIDEO) || displayName.empty()) return;
    const DisplayMode shown = window_detail::CurrentDisplayMode(), desktop = GetDesktopMode();
    SDL_Rect bounds{};
    if ((shown.width == desktop.width && shown.height == desktop.height) || SDL_GetDisplayBounds(0, &bounds) != 0)
        return;
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) return;  // the server itself ended
    const ::Window root = DefaultRootWindow(display);
    const int screen = DefaultScreen(display);
    bool given = true;
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    for (int i = 0; resources != nullptr && i < resources->ncrtc; ++i) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
        XRROutputInfo* output =
            crtc != nullptr && crtc->noutput > 0 ? XRRGetOutputInfo(display, resources, crtc->outputs[0]) : nullptr;
        if (output != nullptr && crtc->mode != None && crtc->x == bounds.x && crtc->y == bounds.y &&
            static_cast<int>(crtc->width) == shown.width && static_cast<int>(crtc->height) == shown.height) {
            const RRMode mode = FindDesktopMode(*resources, *output, desktop);
            given = mode != None &&
                    XRRSetCrtcConfig(display, resources, resources->crtcs[i], CurrentTime, 0, 0, None, crtc->rotation,
                                     nullptr, 0) == RRSetConfigSuccess;
            if (given) {
                XRRSetScreenSize(display, root, desktop.width, desktop.height,
                                 desktop.width * DisplayWidthMM(display, screen) / DisplayWidth(display, screen),
                                 desktop.height * DisplayHeightMM(display, screen) / DisplayHeight(display, screen));
                given = XRRSetCrtcConfig(display, resources, resources->crtcs[i], CurrentTime, crtc->x, crtc->y, mode,
                                         crtc->rotation, crtc->outputs, crtc->noutput) == RRSetConfigSuccess;
            }
        }
        if (output != nullptr) XRRFreeOutputInfo(output);
        if (crtc != nullptr) XRRFreeCrtcInfo(crtc);
    }
    if (resources != nullptr) XRRFreeScreenResources(resources);
    XCloseDisplay(display);
    if (!given) WriteErrorOutputSignalSafe("platform: the desktop's display mode could not be given back\n");
}
#else
void GiveDesktopModeBack() {}
#endif

// The end's bound: what it does (a new connection to the server, the program's end) takes a
// fraction of a second; a server that stalls or a lock that stays held would hold it for good.
constexpr unsigned kEndSeconds = 3;
// A crash met during the end is given time for its own report (a sanitizer's, a core dump).
constexpr unsigned kCrashReportSeconds = 30;
constexpr int kEndTooLongStatus = 124;

std::atomic<pid_t> windowSystemThread{0};  // the thread that started the video, which talks to the server
std::atomic<pid_t> endingThread{0};        // the thread that ends the run after the loss, once it began
// Crashes whose own end may take its time: the signals passed on to the handler that was there
// before ours (a sanitizer's report, a crash reporter's), the program's crashes and the faults
// sent from outside; and the sanitizers' reports, which no signal announces. While one is under
// way the run does not end as after a loss.
std::atomic<int> crashesUnderWay{0};
void (*callAsTheEndBegins)() = nullptr;  // the test surface's

pid_t ThisThread() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

constexpr char kEndTooLong[] = "platform: the run's end after the loss did not finish in time; the process ends\n";

// The watchdog's word goes to the error output and to the program's log. The log's write is
// bounded too (a disk that stalls): the watchdog's signal comes into this handler again while
// it runs (SA_NODEFER), and the process ends.
void OnEndTooLong(int) {
    static std::atomic<bool> reportGivenTime{false};
    if (crashesUnderWay.load() > 0 && !reportGivenTime.exchange(true)) {
        alarm(kCrashReportSeconds);
        return;
    }
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        WriteErrorOutputSignalSafe(kEndTooLong);
        alarm(kEndSeconds);
        if (writeLossLogLine != nullptr) writeLossLogLine(kEndTooLong);
    }
    _exit(kEndTooLongStatus);
}

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGABRT};

// Armed as the end begins. It replaces an alarm the program had set: the process ends anyway.
// The end's thread takes the watchdog's signal, and its own faults are met by their handler as
// any crash is, also where the end runs inside the handler of the fault that was the loss.
void ArmEndWatchdog() {
    struct sigaction watchdog {};
    watchdog.sa_handler = OnEndTooLong;
    watchdog.sa_flags = SA_NODEFER;
    sigemptyset(&watchdog.sa_mask);
    sigaction(SIGALRM, &watchdog, nullptr);
    sigset_t met;
    sigemptyset(&met);
    sigaddset(&met, SIGALRM);
    for (const int fault : kFaults) sigaddset(&met, fault);
    pthread_sigmask(SIG_UNBLOCK, &met, nullptr);
    alarm(kEndSeconds);
}

// What the program wrote to its standard output is kept, unless another thread holds the stream.
void FlushStandardOutput() {
    if (ftrylockfile(stdout) != 0) return;
    fflush_unlocked(stdout);
    funlockfile(stdout);
}

[[noreturn]] void ExitAfterTheEnd(int status) {
    FlushStandardOutput();
    // A crash on another thread is the run's true end: it ends the process as the handler before
    // ours has it (or as a sanitizer's report does), within the watchdog's bound, instead of the
    // loss's status.
    if (crashesUnderWay.load() > 0) {
        WriteErrorOutputSignalSafe("platform: a crash is under way; the run ends with it\n");
        for (;;) pause();
    }
    _exit(status);
}

// The run's end after a lost connection, from inside the call that met the loss. A server that
// ends meanwhile may drop the new connection too: that loss comes here again, on the thread that
// ends the run, and the end goes on from where it was. Another thread that meets the loss waits
// for the end, which the watchdog bounds.
[[noreturn]] void EndAfterTheLoss() {
    const pid_t self = ThisThread();
    pid_t ending = 0;
    if (!endingThread.compare_exchange_strong(ending, self) && ending != self) {
        for (;;) pause();
    }
    enum class Stage { Running, GivingTheModeBack, EndingTheProgram };
    static Stage stage = Stage::Running;
    static int status = 1;  // without the program's own end, as a failure
    if (stage == Stage::EndingTheProgram)
        WriteErrorOutputSignalSafe("platform: the run's end met the loss again\n");
    if (stage == Stage::Running) {
        stage = Stage::GivingTheModeBack;
        ArmEndWatchdog();
        WriteErrorOutputSignalSafe("platform: the connection to the window system was lost; the run ends\n");
        if (callAsTheEndBegins != nullptr) callAsTheEndBegins();
        GiveDesktopModeBack();
    }
    if (stage == Stage::GivingTheModeBack) {
        stage = Stage::EndingTheProgram;
        if (lossCall != nullptr) status = lossCall();
    }
    ExitAfterTheEnd(status);
}

// A fault of the processor, whose instruction runs again once its handler returns; not a
// signal sent (by another process, or by this one: abort, raise).
bool RaisedByTheProcessor(const siginfo_t& info) {
    return info.si_code > 0;
}

// Hands the signal to the action that was there before ours, as the kernel would have: a
// handler is called, an ignored signal is dropped, and the default action (the process ends,
// with a core) is put back and meets the signal again once this handler returns: a fault by
// running the faulting instruction again, a signal sent by being sent again with what it carried.
// A fault cannot be ignored: the kernel ends the process by it as by default.
void PassToActionBefore(int signal, siginfo_t* info, void* context, const struct sigaction& before) {
    const bool fault = RaisedByTheProcessor(*info);
    if (before.sa_handler == SIG_IGN && !fault) return;
    if (before.sa_handler == SIG_DFL || before.sa_handler == SIG_IGN) {
        ++crashesUnderWay;  // for good: the process ends
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigaction(signal, &byDefault, nullptr);
        if (!fault && syscall(SYS_rt_tgsigqueueinfo, getpid(), ThisThread(), signal, info) != 0) raise(signal);
        return;
    }
    ++crashesUnderWay;
    if (before.sa_flags & SA_RESETHAND) {  // its own action is the default from now on
        struct sigaction reset {};
        reset.sa_handler = SIG_DFL;
        sigaction(signal, &reset, nullptr);
    }
    if (before.sa_flags & SA_SIGINFO)
        before.sa_sigaction(signal, info, context);
    else
        before.sa_handler(signal);
    --crashesUnderWay;  // it returned: the process goes on
}

// The fault watch's own alternate stack, for the thread that starts the video where it has none,
// so that a fault there is met and handed on also when the thread's own stack ran out. Room for
// a handler before that did not ask for an alternate stack and expects the thread's, and for
// the end after a loss met as a fault; a page below it faults, should a handler run past its end.
void GiveThreadAnAlternateStack() {
    constexpr size_t kStackBytes = 256 * 1024;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* pages = mmap(nullptr, page + kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return;
    mprotect(pages, page, PROT_NONE);
    stack_t own{};
    own.ss_sp = static_cast<char*>(pages) + page;
    own.ss_size = kStackBytes;
    if (sigaltstack(&own, nullptr) != 0) munmap(pages, page + kStackBytes);
}

#if defined(SDL_VIDEO_DRIVER_X11)
// Xlib's handler of a lost connection, for every connection of the process.
int OnConnectionLost(Display*) {
    EndAfterTheLoss();
}

Display* videoDisplay = nullptr;  // SDL's connection, once known

// The OpenGL library takes the server's answers to some of its requests for granted: on a
// connection lost while it waits for one it faults, before Xlib has met the loss (Xlib itself
// may abort on it). So a fault the process raised itself on the thread that talks to the server,
// while SDL's connection is closed, before the end began and with no crash under way, is the
// loss. Any other is the program's own crash, or a signal sent from outside: the handler that
// was there before gets it, as it would have without ours.
struct sigaction faultHandlersBefore[std::size(kFaults)];

bool VideoConnectionClosed() {
    if (videoDisplay == nullptr) return false;
    pollfd closed{XConnectionNumber(videoDisplay), POLLRDHUP, 0};
    return poll(&closed, 1, 0) == 1 && (closed.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A fault of the processor, or a signal this process sent itself (abort, raise); not a signal
// another process sent.
bool RaisedHere(const siginfo_t& info) {
    return RaisedByTheProcessor(info) || info.si_pid == getpid();
}

void OnFault(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (RaisedHere(*info) && ThisThread() == windowSystemThread.load() && endingThread.load() == 0 &&
        crashesUnderWay.load() == 0 && VideoConnectionClosed())
        EndAfterTheLoss();
    for (size_t i = 0; i < std::size(kFaults); ++i) {
        if (kFaults[i] == signal) PassToActionBefore(signal, info, context, faultHandlersBefore[i]);
    }
    errno = savedErrno;
}

int glxFirstError = 0;  // the OpenGL extension's first error code, once known
// its errors for a drawable or a window that does not exist (numbers of its protocol)
constexpr int kGlxBadDrawable = 2;
constexpr int kGlxBadWindow = 12;
int screenChangeEvent = 0;  // RandR's screen-change event number, once asked for
// The input extension's number: where SDL takes the pointer's moves from it, they come as its
// events instead of the core protocol's.
int inputOpcode = -1;
Atom frameExtentsAtom = None;  // _NET_FRAME_EXTENTS, once a window is watched
Atom stateAtom = None;         // _NET_WM_STATE, the same
Atom iconicStateAtom = None;   // WM_STATE

// From the first refused request about a window of ours until the news of a destruction is
// taken: SDL's requests meanwhile also name windows it would have read from the gone one (its
// parent, from a refused query), which are nothing of ours.
bool windowGoneUnheard = false;

// The live window whose X window this is, or nullptr.
Window* FindWindowOfXWindow(XID xWindow) {
    for (Window* window : window_detail::AllWindows()) {
        Display* display = nullptr;
        ::Window found = 0;
        if (window->alive && FindXWindow(window->sdl, &display, &found) && found == xWindow) return window;
    }
    return nullptr;
}

// The live window a window manager's frame of this X window holds, or nullptr.
Window* FindWindowOfFrame(XID frame) {
    for (Window* window : window_detail::AllWindows()) {
        if (window->alive && window->frameWindow != 0 && window->frameWindow == frame) return window;
    }
    return nullptr;
}

// A window of ours the server no longer has: another program destroyed it, and the pump
// destroys ours (or makes a menu bar's or toolbar's strip again) once it takes the news; until
// then what is drawn into it is refused.
bool RefusedForAGoneWindow(const XErrorEvent& error) {
    const int code = error.error_code;
    const bool noSuchWindow = code == BadWindow || code == BadDrawable ||
                              (glxFirstError != 0 && (code == glxFirstError + kGlxBadDrawable ||
                                                      code == glxFirstError + kGlxBadWindow));
    if (!noSuchWindow) return window_detail::IsStripResource(error.resourceid);
    if (FindWindowOfXWindow(error.resourceid) != nullptr) windowGoneUnheard = true;
    return windowGoneUnheard || window_detail::IsStripResource(error.resourceid);
}

// A look at another program's window that went meanwhile: SDL asks where the window manager's
// frame around ours is, and a window manager that restarts (jwm, after the screen changed its
// size) destroys its frames. Or SDL's focus for a window of ours that the window manager hid
// again meanwhile (metacity, as it gives the window a new frame).
bool LookedAtAnothersGoneWindow(const XErrorEvent& error) {
    if (error.request_code == X_SetInputFocus) return error.error_code == BadMatch;
    switch (error.request_code) {
        case X_GetWindowAttributes:
        case X_GetGeometry:
        case X_QueryTree:
        case X_TranslateCoords:
            return error.error_code == BadWindow && FindWindowOfXWindow(error.resourceid) == nullptr &&
                   !window_detail::IsStripResource(error.resourceid);
        default:
            return false;
    }
}

// A refused request (a window or drawable the server has already removed, as it does while
// it shuts down) is reported and the program goes on; Xlib's own answer ends the process.
// Refusals that were to be expected go to the debugger output only.
int OnRequestRefused(Display* display, XErrorEvent* error) {
    ++refusedRequests;
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    char line[256] = {};
    std::snprintf(line, sizeof line, "platform: the window system refused a request (%s; request %d.%d)\n",
                  text, error->request_code, error->minor_code);
    const bool aboutAGoneWindow = RefusedForAGoneWindow(*error);  // noted inside a bracket too
    if (expectedRefusals > 0 || aboutAGoneWindow || LookedAtAnothersGoneWindow(*error)) {
        WriteDebugOutput(line);
    } else {
        std::fputs(line, stderr);
    }
    return 0;
}

Bool IsUnmapOf(Display*, XEvent* event, XPointer xWindow) {
    return event->type == UnmapNotify && event->xunmap.window == *reinterpret_cast<XID*>(xWindow);
}

// Another program destroyed the window (the server took its child windows with it): it is
// destroyed here too, and what that still sends about the gone windows is refused. SDL hides
// a window it counts as shown before it destroys it, and waits for the server's word that it
// is unmapped, which never comes for a window the server no longer has: the word is put in
// front of the connection's queue for it, and taken back when SDL did not wait.
void DestroyWindowGoneOutside(Window* window, Display* display, XID xWindow) {
    ExpectedRefusals expected;
    XEvent unmapped{};
    unmapped.xunmap.type = UnmapNotify;
    unmapped.xunmap.display = display;
    unmapped.xunmap.event = unmapped.xunmap.window = xWindow;
    XPutBackEvent(display, &unmapped);
    DestroyWindow(window);
    XCheckIfEvent(display, &unmapped, IsUnmapOf, reinterpret_cast<XPointer>(&xWindow));
    XSync(display, False);
}
#endif

}  // namespace

namespace window_detail {

void WatchWindowSystemErrors() {
#if defined(SDL_VIDEO_DRIVER_X11)
    // Both handlers are the process's, not a connection's, so they are in place before the
    // first connection: the video start and the OpenGL library's probe of the server (a
    // context made with whatever driver loads) already send requests that can be refused, or
    // meet a loss.
    XSetIOErrorHandler(OnConnectionLost);
    XSetErrorHandler(OnRequestRefused);
    GiveThreadAnAlternateStack();
    static bool faultsWatched = false;
    if (faultsWatched) return;
    faultsWatched = true;
    // The watch runs on the thread's alternate stack, which a stack that ran out needs, and with
    // the mask and flags of the handler before, so that what it hands on runs as it would have
    // without the watch.
    for (size_t i = 0; i < std::size(kFaults); ++i) {
        struct sigaction before {};
        sigaction(kFaults[i], nullptr, &before);
        struct sigaction watching {};
        watching.sa_sigaction = OnFault;
        watching.sa_flags = SA_SIGINFO | SA_ONSTACK | (before.sa_flags & (SA_NODEFER | SA_RESTART));
        watching.sa_mask = before.sa_mask;
        sigaction(kFaults[i], &watching, &faultHandlersBefore[i]);
    }
#endif
}

void NoteVideoConnection() {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (SDL_strcmp(SDL_GetCurrentVideoDriver(), "x11") != 0) return;
    // SDL tells a window's connection only: a window made to ask, and never shown
    SDL_Window* asking = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
    ::Window xWindow = 0;
    if (asking != nullptr && FindXWindow(asking, &videoDisplay, &xWindow)) displayName = DisplayString(videoDisplay);
    SDL_DestroyWindow(asking);
    windowSystemThread = ThisThread();
#endif
}

void WatchDisplayConnection(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window, &display, &xWindow)) return;
    // SDL's video start put its own handler in front of ours; at the first refused request it
    // would switch a full-screen display back to the desktop's mode, as if the end were near.
    XSetErrorHandler(OnRequestRefused);
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (XQueryExtension(display, "GLX", &opcode, &firstEvent, &firstError)) glxFirstError = firstError;
    if (XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError)) inputOpcode = opcode;
    frameExtentsAtom = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    stateAtom = XInternAtom(display, "_NET_WM_STATE", False);
    iconicStateAtom = XInternAtom(display, "WM_STATE", False);
    // The screen's size changes (RandR) come as SDL's window-system events. Asked for on the
    // window: the root already has SDL's own request on this connection, which the server
    // keeps as it was first made.
    if (XRRQueryExtension(display, &firstEvent, &firstError)) {
        screenChangeEvent = firstEvent + RRScreenChangeNotify;
        XRRSelectInput(display, xWindow, RRScreenChangeNotifyMask);
    }
#else
    (void)window;
#endif
}

void SelectAdoptedWindowEvents(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window, &display, &xWindow)) return;
    // Each connection asks for a window's events on its own, so the maker keeps its own;
    // only one may have the button presses, and the maker may have them already.
    constexpr long kEvents = FocusChangeMask | EnterWindowMask | LeaveWindowMask | ExposureMask |
                             ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask |
                             PropertyChangeMask | StructureNotifyMask | KeymapStateMask;
    XSync(display, False);
    refusedRequests = 0;
    XSelectInput(display, xWindow, kEvents | ButtonPressMask);
    XSync(display, False);
    if (refusedRequests != 0) XSelectInput(display, xWindow, kEvents);
    XFlush(display);
#else
    (void)window;
#endif
}

void TranslateNativeEvent(const SDL_Event& event) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (event.syswm.msg == nullptr || event.syswm.msg->subsystem != SDL_SYSWM_X11) return;
    XEvent xEvent = event.syswm.msg->msg.x11.event;
    if (Window* framed = FindWindowOfFrame(xEvent.xany.window)) {
        // the window manager's frame moved, and the window with it; or it went
        if (xEvent.type == ConfigureNotify) FollowNoticedPlace(framed, xEvent.xconfigure.serial);
        if (xEvent.type == DestroyNotify) framed->frameWindow = 0;
        return;
    }
    if (xEvent.type == DestroyNotify) {
        if (Window* window = FindWindowOfXWindow(xEvent.xdestroywindow.window))
            DestroyWindowGoneOutside(window, xEvent.xdestroywindow.display, xEvent.xdestroywindow.window);
        windowGoneUnheard = false;  // the news is taken (a window destroyed here meanwhile had none)
    } else if (xEvent.type == EnterNotify) {
        if (Window* window = FindWindowOfXWindow(xEvent.xcrossing.window))
            TranslatePointerMoved(window, xEvent.xcrossing.x, xEvent.xcrossing.y);
    } else if (xEvent.type == MotionNotify) {
        if (Window* window = FindWindowOfXWindow(xEvent.xmotion.window)) NotePointerEvent(window);
    } else if (xEvent.type == GenericEvent && xEvent.xcookie.extension == inputOpcode &&
               xEvent.xcookie.evtype == XI_Motion) {
        // (the event's window went with its data: any of ours reads the pointer)
        for (Window* window : window_detail::AllWindows()) {
            if (window->alive && FollowsServerPointer(window)) {
                NotePointerEvent(window);
                break;
            }
        }
    } else if (xEvent.type == UnmapNotify) {
        if (Window* window = FindWindowOfXWindow(xEvent.xunmap.window)) NoteWindowUnmapped(window);
    } else if (xEvent.type == MapNotify) {
        // the place is read from a shown window only: the window manager may have placed it
        // before it showed it
        if (Window* window = FindWindowOfXWindow(xEvent.xmap.window)) {
            NoteWindowMapped(window);
            WatchWindowFrame(window);
            NoteWindowFrame(window);
            FollowNoticedPlace(window, xEvent.xmap.serial);
        }
    } else if (xEvent.type == ReparentNotify ||
               (xEvent.type == PropertyNotify && xEvent.xproperty.atom == frameExtentsAtom)) {
        // put into a frame, or told its frame anew
        if (Window* window = FindWindowOfXWindow(xEvent.xany.window)) {
            if (xEvent.type == ReparentNotify) WatchWindowFrame(window);
            NoteWindowFrame(window);
        }
    } else if (xEvent.type == PropertyNotify && xEvent.xproperty.atom == iconicStateAtom) {
        // iconified after its unmap was told (SDL's minimise, which counts only once it is)
        Window* window = FindWindowOfXWindow(xEvent.xproperty.window);
        if (window != nullptr && !window->minimised && IsIconic(window)) NoteWindowIconified(window);
    } else if (xEvent.type == PropertyNotify && xEvent.xproperty.atom == stateAtom) {
        // maximised, full screen, hidden: the window manager's word on what it was asked
        if (Window* window = FindWindowOfXWindow(xEvent.xproperty.window))
            NoteWindowManagerState(window, xEvent.xproperty.serial);
    } else if (xEvent.type == ConfigureNotify && xEvent.xconfigure.above != kSdlSizeRecord) {
        // the size the window has, as given by the window manager or the server (a refused
        // request is answered with the size kept); the window manager's own notices (sent
        // events) carry the number as the server delivered them, so they are ordered alike
        if (Window* window = FindWindowOfXWindow(xEvent.xconfigure.window)) {
            FollowNoticedSize(window, xEvent.xconfigure.serial, xEvent.xconfigure.width, xEvent.xconfigure.height);
            if (window->alive) FollowNoticedPlace(window, xEvent.xconfigure.serial);
        }
    } else if (screenChangeEvent != 0 && xEvent.type == screenChangeEvent) {
        XRRUpdateConfiguration(&xEvent);  // Xlib's own record of the screen's size
        const auto& change = reinterpret_cast<const XRRScreenChangeNotifyEvent&>(xEvent);
        FollowDesktopSize(change.width, change.height);
    }
#else
    (void)event;
#endif
}

bool FollowsServerPointer(const Window* window) {
    return FollowsServerSizes(window);
}

bool ReadPointerOnScreen(const Window* window, int* x, int* y) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(window->sdl, &display, &xWindow)) return false;
    ::Window root = 0, child = 0;
    int windowX = 0, windowY = 0;
    unsigned int buttons = 0;
    return XQueryPointer(display, DefaultRootWindow(display), &root, &child, x, y, &windowX, &windowY, &buttons);
#else
    (void)window, (void)x, (void)y;
    return false;
#endif
}

bool FollowsServerSizes(const Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    return SDL_EventState(SDL_SYSWMEVENT, SDL_QUERY) == SDL_ENABLE && FindXWindow(window->sdl, &display, &xWindow);
#else
    (void)window;
    return false;
#endif
}

}  // namespace window_detail

void SetWindowSystemLossCall(WindowSystemLossCall call, WindowSystemLossLogWriter writeLogLine) {
    lossCall = call;
    writeLossLogLine = writeLogLine;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer calls this as a report begins, on the thread that met the error, and the
// report then ends the process: a crash under way that no signal announces.
extern "C" void __asan_on_error() {
    ++crashesUnderWay;
}
#endif

ExpectedRefusals::ExpectedRefusals() {
    ++expectedRefusals;
}

ExpectedRefusals::~ExpectedRefusals() {
    --expectedRefusals;
}

namespace test_surface {

void InjectWindowSystemLoss() {
    EndAfterTheLoss();
}

void SetCallAsTheEndBegins(void (*call)()) {
    callAsTheEndBegins = call;
}

}  // namespace test_surface

}  // namespace platform
