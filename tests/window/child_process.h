// The window tests' children: parts that run as a second process, some on an X display of
// their own (tests/support/child_process.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/window/window.h"
#include "tests/support/child_process.h"

namespace child_process {

// A plain X window (640 x 480, shown) made with a connection of the test's own, as a
// program that hands its window to the engine makes it; gone with the object.
class NativeWindow {
  public:
    explicit NativeWindow(const std::string& display);
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    // 0 when none could be made.
    unsigned long id() const { return id_; }
    // The X server still has the window.
    bool Exists() const;

  private:
    void* display_ = nullptr;
    unsigned long id_ = 0;
};

// A child's bound on its part: a wait that never ends fails the check instead of holding the
// suite. At the bound the child writes what each of its threads was doing (where gdb is
// installed) and what it had on the X display (ReportNotDone) to its error output, and ends by
// SIGALRM.
void FailIfNotDoneWithin(unsigned seconds);
// --report-not-done PID, run by a child that did not finish in time: writes on the standard output
// whether its window manager (TAVREL_WINDOW_MANAGER_GROUP) lives, its processes' states, the
// child's windows (their map states, places, frames and window manager's states), the other
// windows shown and which has the input focus.
int ReportNotDone(int process);

// The children's parts (on_x_display.cpp); each returns its exit status.
// On the X display: start with a window region and find it as the window's shape.
int RunWindowShapeChild();
// --frame-not-fitted: two framed windows, the second in a frame its window manager has not fitted
// to it yet; the second, placed by the rectangle a 300 x 200 client area needs, has that area
int RunFrameNotFittedChild();
// --size-unanswered: a framed window sized under a window manager that never answers (the parent):
// the size asked is its record at once, and given up, the size the window has.
int RunSizeUnansweredChild();
// On the X display: start and end the engine in the native window with this id.
int RunForeignWindowChild(unsigned long nativeWindow);
// On the X display: use the drawn menu bar ("mouse", "keyboard", "fullscreen",
// "fullscreen_software") or toolbar ("toolbar"), or resize a window with a menu bar, a
// toolbar, both or neither ("resize_menu_toolbar", "resize_menu", "resize_toolbar",
// "resize_plain"), as a person would (menu_bar_on_x.cpp).
int RunMenuBarChild(const std::string& part);
// On the X display with a window manager: the window maximised and made full screen by it
// ("maximise", "maximise_bars" with a menu bar and a toolbar), the engine's own switch to full
// screen ("switch"), a menu open when the window is minimised ("menu_minimised"), the bar's
// and toolbar's windows destroyed from outside ("bar_destroyed"), the open menu's popup
// destroyed from outside ("popup_destroyed"), the frame's corner dragged in a flick or slowly
// ("drag", "drag_slowly"), the menu bar hidden and shown ("menu_toggle", "menu_toggle_scaled",
// and while the window manager stalls: "menu_toggle_stalled"), full screen and back
// ("switch_back", "switch_back_maximised", "switch_back_stalled"), the game's run in full
// screen until something
// outside ends it, its X window's id on the standard output ("full_screen_end"), full screen
// left for another program's window and back ("switch_away"), started in full screen
// ("start_full_screen"), the pointer read right after the switch ("pointer_after_switch")
// (window_manager_on_x.cpp).
int RunWindowManagerChild(const std::string& part);
// Fills the whole back screen with the colour (0xRRGGBB) and presents it (menu_bar_test.cpp).
bool FillAndPresentScreen(uint32_t rgb);
// The same with marks of other colours on areas of the screen, drawn in their order
// (menu_bar_test.cpp).
struct Mark {
    platform::WindowRect area;
    uint32_t rgb;
};
bool PresentScreenWithMarks(uint32_t rgb, std::initializer_list<Mark> marks);
// The engine draws with the GPU device, not the software renderer (menu_bar_test.cpp).
bool DrawsWithTheGpu();
// The engine may draw with the GPU device: the child was not told to use the software renderer
// (menu_bar_test.cpp).
bool GpuAllowed();
// Ends the engine's graphics, the GPU device with them (menu_bar_test.cpp).
void EndGraphics();
// On the X display: Control+O typed through XTest becomes the accelerator table's command;
// Control+D, whose menu item is grey, gives none.
int RunAcceleratorChild();
// On the X display: the icon id's resource is the window's icon, and a transparent layered
// window is shown once made and lets the mouse through.
int RunTransparentWindowChild();
// On the X display without a window manager: the engine in full screen runs again after the
// switch and after another program took the focus and gave it back.
int RunFullScreenFocusChild();
// On the X display without a window manager: a window given the focus back, its notice lost, is
// active again.
int RunFocusUnheardChild(bool minimiseLost);
// On the X display, the test standing in for a window manager: the window unmapped and mapped again
// (let go of and taken back, as a window manager does as it restarts) is no minimise; unmapped
// iconified, it is minimised and inactive until it is back.
int RunUnmappedNotIconicChild();
// On the X display, the test standing in for a window manager that holds the engine's full screen:
// going away for a moment, or taking the window in again without its full screen (as one does as it
// restarts), takes nothing from the program, which takes the window manager's toggle; nor does a
// size it gives on the way back before it let go of the full screen.
int RunFullScreenHoldChild();
// On the X display, under a stand-in window manager that drops the first request to hold the
// engine's full screen: it is asked again, and holds it.
int RunFullScreenDroppedChild();
// On the X display without a window manager: the engine's full screen entered, left and entered
// again shows the picture over the whole display each time.
int RunFullScreenTwiceChild();
// On the X display: the windowless engine draws with the GPU device and makes no window
// (engine_test.cpp).
int RunWindowlessChild();
// On the X display: another program destroys the engine's window, and the run ends as the
// window's destruction with its log lines.
int RunDestroyedFromOutsideChild();
// On the X display: the screen's new size reaches the window as WM_DISPLAYCHANGE; a screen
// smaller than the engine's closes the run.
int RunScreenSizeChangeChild();
// The ends' tests (ends_on_x.cpp). Before the engine starts: a thread of the child's own that
// crashes when told, and the child's own handling of the crash signals that the engine's finds
// in place: a handler, which says on the error output which signal it saw and passes it on,
// asking for the thread's alternate stack (each thread having one of the child's own, or none),
// or the signals ignored.
enum class HandlingBefore { OnItsOwnStack, WithoutAStackOfItsOwn, Ignored };
void PlantCrash(HandlingBefore handling);
// Once the engine started as the game does: the game's run until it ends ("running" on the
// standard output once it drew), taking the test's commands on the standard input: h (the
// window thread holds, no longer talking to the window system; "holding"), n, o or d (the
// crashes from now on are a null write, the stack running out, or a double free), c (the thread
// crashes), s (it crashes, and the handler before takes two seconds over it), w (the window
// thread crashes), q (the run ends as the game's does), and, as the end after a loss begins, e
// (the thread crashes), E (the end's own thread crashes) or H (it hangs; each "armed"). The
// handler before says "seen" and the signal's number.
int RunWithPlantedCrash();
// The windows the X server has under its root, through a connection of the test's own; -1
// without one.
int CountTopLevelXWindows();
// SDL's windows, the hidden ones too.
int CountSdlWindows();

// The game's window title, and so its class name and the name of its running-copy lock.
inline constexpr char kGameTitle[] = "Corvane -Brightfell- 体験版 Ver1.00";

// The window region of the region tests: two rectangles and an empty one.
inline constexpr platform::WindowRect kRegionRects[3] = {
    {10, 10, 110, 60}, {200, 100, 300, 300}, {50, 50, 50, 90}};
// What the log says where the display cannot shape windows.
inline constexpr char kRegionNotApplied[] =
    "This display cannot shape windows: the window region is not applied\r\n";

}  // namespace child_process
