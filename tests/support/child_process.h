// Running this test program again as a child process (a second copy of the game, or a check
// that needs an X display of its own), and a virtual X server for such children.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace child_process {

// A run of this test program: its words and its whole environment, made in full before the
// process starts, so that it starts safely beside the test's other threads.
struct Command {
    std::vector<std::string> words;     // the program first
    std::vector<std::string> settings;  // NAME=value
};

// This test program with the arguments, in this process's environment with the NAME=value
// words of environment added or put in place (both split at spaces). Reads the environment:
// make it on the thread that changes it.
Command ThisProgram(const std::string& arguments, const std::string& environment = "");

// Starts the command in the folder (empty: this process's) with its standard output and error
// on the descriptors (and its standard input, where one is given), its signals as a program
// started from a terminal has them whatever this process set, and killed when the thread that
// started it ends. Its process id, or -1.
pid_t Start(const Command& command, int output, int errors, const std::string& folder = "", int input = -1);

// The program's path as the PATH finds it; empty when it is not there.
std::string FindProgram(const std::string& name);

// Checks the condition until it holds, sleeping the pause between looks; false when it still
// did not hold after the seconds, a bound only a hang reaches (a loaded machine answers late,
// so the bound is time, not a count of looks).
bool WaitUntil(const std::function<bool()>& condition, double seconds = 30, int pauseMicroseconds = 1000);

struct Result {
    int status = -1;     // the exit status, 128 + the signal that ended it, or -1 when it did not start
    std::string errors;  // what it wrote (its standard output and error)
};

// Runs this test program with the arguments; environment holds extra NAME=value words.
Result Run(const std::string& arguments, const std::string& environment = "");

// The environment word that turns the sanitizer's leak check off in a child whose OpenGL
// driver fails to start: the driver leaks inside libraries it unloads again, where no
// suppression can name them by the time the check runs (the engine's own leak report stays).
std::string WithoutLeakCheck();

// The child's side: reports a failed check on standard error and gives the status to exit with.
int Fail(const char* what);

// A virtual X server (Xvfb) of the test's own, ended with the test (or by Stop), its screen 800 x 600
// at 24 bits or as the screen's words say ("1280x1024x24").
class XServer {
  public:
    explicit XServer(const char* screen = "800x600x24");
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Empty when no server could start.
    const std::string& display() const { return display_; }
    // The environment words that put a child on this server.
    std::string Environment() const { return "DISPLAY=" + display_ + " SDL_VIDEODRIVER=x11"; }
    // Ends the server with the signal (as its session ends it, or killed); returns once it is gone.
    // Its display's number stays taken until this object ends: a child still connecting to it is
    // refused rather than put on a server another test starts meanwhile.
    void Stop(int signal = SIGTERM);

  private:
    pid_t process_ = -1;
    std::string display_;
    int heldNumber_ = -1;  // the socket that keeps the number taken
};

// The window managers the tests run under, each as Debian starts it by default: openbox, xfwm4
// (without its compositor) and metacity on a session bus of their own, fluxbox, jwm, icewm, i3
// tiling its windows and i3 told to float every window, and twm (which speaks none of the
// desktop's later conventions) told to place new windows itself rather than ask the person to.
// Besides them, the window managers of the two large desktops, each on a session bus of its own
// and compositing as it does by default: KWin and Mutter.
enum class WindowManagerKind {
    Openbox, Xfwm4, Fluxbox, Jwm, Icewm, Metacity, I3Tiled, I3Floating, Twm, Kwin, Mutter
};
inline constexpr WindowManagerKind kEveryWindowManager[] = {
    WindowManagerKind::Openbox,  WindowManagerKind::Xfwm4,      WindowManagerKind::Fluxbox,
    WindowManagerKind::Jwm,      WindowManagerKind::Icewm,      WindowManagerKind::Metacity,
    WindowManagerKind::I3Tiled,  WindowManagerKind::I3Floating, WindowManagerKind::Twm};
inline constexpr WindowManagerKind kLargeDesktopWindowManagers[] = {WindowManagerKind::Kwin,
                                                                    WindowManagerKind::Mutter};
// Its name in the tests' names (i3_tiled), and its program's.
const char* NameOf(WindowManagerKind kind);
const char* ProgramOf(WindowManagerKind kind);
// Whether its program is installed (on the PATH).
bool IsInstalled(WindowManagerKind kind);

// Whether a window manager's main loop runs, and has answered what it was asked before: it grants
// a configure request of a window of the connection's own that nobody has mapped, as every window
// manager must (ICCCM 4.1.5), asked again at each look until granted (a request that came while it
// was still setting itself up may wait in its queue until another event comes). Every one of ours
// grants it, fluxbox and twm too, which answer no _NET_REQUEST_FRAME_EXTENTS. Its check window
// named is not enough: openbox goes on setting itself up for 0.2-0.5 s after naming it, and a map
// request that comes meanwhile waits in its queue until some other event comes. The window
// manager handles what it is asked in order: once it answered, what was asked of it before the
// first look is answered too, its answers on their way to the X server before its grant.
class MainLoopProbe {
  public:
    explicit MainLoopProbe(_XDisplay* display) : display_(display) {}
    ~MainLoopProbe();
    MainLoopProbe(const MainLoopProbe&) = delete;
    MainLoopProbe& operator=(const MainLoopProbe&) = delete;
    // Asks again, and whether the window manager granted a request of the probe's yet.
    bool Answered();

  private:
    _XDisplay* display_;
    unsigned long window_ = 0;  // made at the first look once the window manager redirects
    int x_ = 0;
};

// A window manager on such a server, ended with the test (or by Stop): it frames, places,
// maximises, makes full screen and minimises windows as a person's desktop does.
class WindowManager {
  public:
    // Returns once the window manager has taken the display's screen and its main loop answers
    // (MainLoopProbe), or could not. With tall titles, jwm draws its titles in a large font, so
    // its frame is taller than usual.
    explicit WindowManager(const std::string& display, WindowManagerKind kind = WindowManagerKind::Openbox,
                           bool tallTitles = false);
    ~WindowManager() { Stop(); }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // false when none could start (not installed, or it never took the screen).
    bool running() const { return running_; }
    // The environment words that tell a child which window manager it runs under, and its
    // process group (its session bus with it), which the child may stop and continue as a busy
    // desktop stalls it.
    std::string Environment() const {
        return std::string("TAVREL_WINDOW_MANAGER=") + NameOf(kind_) +
               " TAVREL_WINDOW_MANAGER_GROUP=" + std::to_string(process_);
    }
    void Stop();
    // Its process group (its session bus with it), for a test that stops or kills it as a busy or
    // broken desktop does; -1 when none runs.
    pid_t group() const { return process_; }

  private:
    WindowManagerKind kind_;
    pid_t process_ = -1;  // the leader of a process group of its own
    bool running_ = false;
    std::string home_;  // its own home folder, removed at the end
};

}  // namespace child_process
