// The test surface of platform/window: input and window-system events injected as the window
// system would deliver them (they go through the same translation as real ones), forced
// failures, a faked desktop and display-mode list, and a clock for the window timers.
// Posting any message needs nothing extra: PostWindowMessage takes every number.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window/window.h"

namespace platform::test_surface {

// Focus gained or lost, as the window system reports it.
void InjectActivation(Window* window, bool active);
// Minimised or restored by the user.
void InjectMinimised(Window* window, bool minimised);
// The user asked to close the window (its close button).
void InjectCloseRequest(Window* window);
// The window system moved or resized the window (client origin and size).
void InjectWindowMoved(Window* window, int x, int y);
void InjectWindowResized(Window* window, int width, int height);
// Part of the window needs painting again.
void InjectExposed(Window* window);
// The window system went away (its server ended or the connection broke): the run ends as it
// does then (SetWindowSystemLossCall). Never returns.
[[noreturn]] void InjectWindowSystemLoss();
// The call is made on the thread that ends the run after a loss, as the end begins (before the
// desktop's mode is given back and the program's end), from wherever the loss was met, a
// signal handler too; nullptr for none.
void SetCallAsTheEndBegins(void (*call)());

// A key by its virtual-key number (the keyboard position of that key on a Japanese layout).
void InjectKey(Window* window, int virtualKey, bool down);
// Typed text, UTF-8, as an input method or the keyboard delivers it.
void InjectText(Window* window, const char* utf8);
// Mouse position in client coordinates; buttons 1 left, 2 middle, 3 right, 4 and 5 extra.
void InjectMouseMove(Window* window, int x, int y);
void InjectMouseButton(Window* window, int button, bool down);
void InjectMouseWheel(Window* window, int notches);
// Every key and mouse button up, the cursor at the desktop's origin: the input state of a
// fresh process.
void ReleaseAllInput();
// One drag of files (UTF-8 paths), delivered between a drop begin and a drop complete.
void InjectFileDrop(Window* window, const char* const* utf8Paths, int count);

// The next RegisterWindowClass or CreateWindow fails.
void FailNextWindowClassRegistration();
void FailNextWindowCreation();

// Replaces the display-mode list (count 0 and nullptr: back to the real list).
void SetDisplayModes(const DisplayMode* modes, int count);
// Replaces the desktop's mode (nullptr: back to the real one). A change posts
// WM_DISPLAYCHANGE to every window, as the window system does.
void SetDesktopMode(const DisplayMode* mode);

// The window's millisecond clock (nullptr: the system's): the timers', and every rule's that
// waits on the window system or a window manager (how long an answer is awaited, a focus loss
// lasts, a full screen takes to cover the display).
void SetWindowClock(uint32_t (*clock)());

// Empties the clipboard.
void ClearClipboard();

// The user chose the item with this id on the window's menu bar or one of its submenus:
// WM_COMMAND is queued. false (nothing queued) when no enabled text item without a
// submenu has that id.
bool ChooseMenuItem(Window* window, uint16_t id);

// Where the drawn menu bar's item at the position is, and an item of an open popup by id
// (desktop coordinates, for a pointer to go there); false when it is not shown.
bool ReadMenuBarItemRect(Window* window, int position, WindowRect* rect);
bool ReadOpenMenuItemRect(Window* window, uint16_t id, WindowRect* rect);
// The X windows of the open popups, outermost first, and of the bar (0 without one).
std::vector<unsigned long> ListOpenMenuPopups(Window* window);
unsigned long MenuBarNativeWindow(Window* window);
// Where the drawn toolbar's button at the index is (desktop coordinates), and whether the
// pointer holds it pressed; false without a drawn toolbar or such a button.
bool ReadToolbarButtonRect(Toolbar* toolbar, int index, WindowRect* rect);
bool IsToolbarButtonPressed(Toolbar* toolbar, int index);
unsigned long ToolbarNativeWindow(Toolbar* toolbar);

// The user pressed the toolbar's button at the index: WM_COMMAND with its command id is
// queued to the toolbar's window. false (nothing queued) for a separator or no such button.
bool PressToolbarButton(Toolbar* toolbar, int index);

// How a layered window showed the last picture it was given.
enum class LayeredShowing {
    NotLayered,     // it was given no picture (or it ended)
    Kept,           // the display can show neither alpha nor shape: only kept
    ShapeMask,      // the see-through pixels were cut out of the window's shape
    PerPixelAlpha,  // the window's alpha channel carries the picture's
};
struct LayeredWindowRecord {
    LayeredShowing showing = LayeredShowing::NotLayered;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // as given: 0xAARRGGBB, top row first
    std::vector<uint8_t> mask;     // 1 where the window shows, 0 where it is see-through
};
LayeredWindowRecord ReadLayeredWindow(const Window* window);

}  // namespace platform::test_surface
