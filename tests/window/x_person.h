// What the window tests' children on an X display share (menu_bar_on_x.cpp,
// window_manager_on_x.cpp): the person who moves the pointer and presses keys through XTest and
// reads back what the windows show, the test menu and toolbar, and the pump's waits. Include it
// after the engine's headers: Xlib names a type "Screen" as they name a record.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "engine/window/engine.h"
#include "platform/gdi/software_screen_testing.h"
#include "platform/window/window.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

namespace child_process {

using platform::WindowRect;

// What the menu callback got (RecordChoice, set by StartWithMenu).
extern std::vector<int> chosen;
void RecordChoice(int id);

// ファイル(&F): 開く (101, with a shortcut), a separator, 無効 (103, disabled), 確認 (104,
// checked), 最近 holding 一つ目 (111); ヘルプ(&H): 情報 (201).
platform::Menu* MakeMenu();

// The connection SDL draws with (what the platform changed is on the server once it is
// synced), and the engine's main X window.
Display* SdlDisplay();
::Window SdlXWindow();

// The engine's pump takes what the X server sent its connection so far: the events come before the
// answer to a round trip on it, and the pump takes its messages until none waits.
void TakeWhatTheServerSent();

// The person: a connection of the test's own that moves the pointer and presses keys.
class Person {
  public:
    Person() : display_(XOpenDisplay(nullptr)) {}
    ~Person() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ready() const { return display_ != nullptr; }

    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        Settle();
    }
    // The pointer moved as far as the X server is concerned; the engine has not taken the move.
    void MoveUntaken(int x, int y) {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        XSync(display_, False);
    }
    void Button(bool down) {
        XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
        Settle();
    }
    void ClickAt(int x, int y) {
        MoveTo(x, y);
        Button(true);
        Button(false);
    }
    void ClickInside(const WindowRect& rect) {
        ClickAt((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    }
    void Key(KeySym key, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), down ? True : False, CurrentTime);
        Settle();
    }
    void Tap(KeySym key) {
        Key(key, true);
        Key(key, false);
    }
    // The key typed with the modifier held, at once: held while the engine pumps (which may take a
    // second as it switches its display), the key would repeat.
    void Chord(KeySym modifier, KeySym key) {
        for (const auto& [pressed, down] : {std::pair{modifier, true}, std::pair{key, true},
                                            std::pair{key, false}, std::pair{modifier, false}})
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, pressed), down ? True : False,
                              CurrentTime);
        Settle();
    }

    // The window's pixels (0xRRGGBB) as the server holds them; none (and why on standard
    // error, which the parent shows) when it could not be read.
    std::vector<uint32_t> Read(::Window window, int* width, int* height) {
        XSync(SdlDisplay(), False);
        platform::testing::XWindowPicture picture = platform::testing::ReadXWindow(nullptr, window);
        if (!picture.failure.empty()) std::fprintf(stderr, "%s\n", picture.failure.c_str());
        *width = picture.width;
        *height = picture.height;
        for (uint32_t& pixel : picture.pixels) pixel &= 0xFFFFFF;
        return std::move(picture.pixels);
    }

  private:
    // The server has the fake input, and the engine's pump has taken what it made.
    void Settle() {
        XSync(display_, False);
        TakeWhatTheServerSent();
    }
    Display* display_;
};

// Gives the screen's first output a new mode of that size, as a display-settings program does;
// the mode, or None.
RRMode AddOutputMode(Display* display, XRRScreenResources* resources, int width, int height);

// Pumps until the condition holds; false when it never did (WaitUntil's bound in time, which
// only a hang reaches).
bool PumpUntil(const std::function<bool()>& condition);

int CountColour(const std::vector<uint32_t>& pixels, uint32_t rgb);
// The pixel is the colour give or take what a 16-bit picture loses (8 a channel).
bool Near(uint32_t pixel, uint32_t rgb);
// Pixels dark enough to be text.
int CountDark(const std::vector<uint32_t>& pixels);
// The bounding box of the colour's pixels in a picture of that width (empty when none).
WindowRect FindColour(const std::vector<uint32_t>& pixels, int width, uint32_t rgb);

// The drawn bar is mapped and viewable on the X server (a window without a menu has none).
bool BarShows();
size_t OpenPopups();

// The engine started windowed with the menu; the screen filled with one colour and presented.
constexpr uint32_t kScreenColour = 0x2080C0;
int StartWithMenu();
int PresentScreenColour();
// ReadMousePosition comes to (x, y) while the pump runs.
int ExpectMouseReads(int x, int y);
// A toolbar of two 16 x 16 cells, red and blue, on buttons 1 and 2 with a separator between,
// on the main window; the window is fitted to it. Returns its height.
int AddToolbar();

}  // namespace child_process
