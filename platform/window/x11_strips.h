// What the menu bar and the toolbar share on X11: the window they are drawn in, child windows
// in the screen's own visual, their events, and painting with Xft. Private to platform/window;
// include it after the project's own headers (the window system's headers define macros).
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <string_view>

#include "platform/window/window.h"

namespace platform::window_detail {

// The colours the bar and the toolbar share (0xRRGGBB).
constexpr uint32_t kStripBackground = 0xF0F0F0;
constexpr uint32_t kStripSeparator = 0xB4B4B4;

// SDL's connection and the X window behind a window; false off X11.
struct StripParent {
    Display* display = nullptr;
    ::Window xWindow = 0;
};
bool FindStripParent(const Window* window, StripParent* parent);

// A child window of the parent in the screen's default visual (the parent's may be a GL or
// 32-bit one), shown, asking for the events given.
::Window CreateStripWindow(const StripParent& parent, int x, int y, int width, int height, long events);

// The X events of SDL's connection reach the handler as the pump takes them (SDL hands them
// on as window-system events; the windows it does not know it leaves alone).
using StripEventHandler = void (*)(const XEvent& event);
void WatchStripEvents(StripEventHandler handler);

// Painting one window through a pixmap, so that it never shows half drawn.
class StripPainter {
  public:
    StripPainter(Display* display, ::Window target, int width, int height);
    ~StripPainter();  // copies the picture into the window
    StripPainter(const StripPainter&) = delete;
    StripPainter& operator=(const StripPainter&) = delete;

    void Fill(int x, int y, int width, int height, uint32_t rgb);
    void Text(XftFont* font, int x, int baseline, std::string_view utf8, uint32_t rgb);
    // 0xAARRGGBB pixels, a row of `pitch` pixels each; alpha 0 is see-through, any other opaque
    void Picture(const uint32_t* pixels, int pitch, int width, int height, int x, int y);

  private:
    Display* display_;
    ::Window target_;
    int width_, height_;
    Pixmap pixmap_;
    XftDraw* draw_;
};

// Keeps the id of a strip's window, or of what its painting made, among those whose refusal
// by the server is expected: another program may destroy the strip's window under it.
void NoteStripResource(XID id);
// Whether the parent window is still on the server (asked with its refusal expected).
bool ParentStillExists(const StripParent& parent);
// Whether the X window is a toolbar's strip (toolbar.cpp).
bool IsToolbarWindow(XID id);

// The text's advance width in pixels.
int TextWidth(Display* display, XftFont* font, std::string_view utf8);

}  // namespace platform::window_detail

#endif
