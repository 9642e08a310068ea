// For the other platform groups only (platform/gpu, platform/gdi, platform/input): the SDL
// window behind a Window, and the SDL events the pump takes, seen before they become messages.
// The engine never includes this.
#pragma once

#include "platform/window/window.h"

struct SDL_Window;
struct SDL_Surface;
union SDL_Event;
struct _XDisplay;  // Xlib's Display

namespace platform {

// nullptr for a window that is gone, or cut loose from a window system that went away.
SDL_Window* GetSdlWindow(const Window* window);
// The SDL window's rows above the client area: a menu bar drawn there (X11), or 0. The
// client area is the rest of the SDL window.
int GetRowsAboveClient(const Window* window);
// A menu bar drawn over the client area's top (a bare full-screen window's) shows while this
// is on, as it is for a window without a device: a device presenting into the window turns it
// off, and on again while it lets dialogs show. A framed window's bar always shows.
void ShowMenuBarOverClient(Window* window, bool shown);
// The window an SDL window id belongs to, or nullptr.
Window* FindWindowBySdlId(uint32_t sdlWindowId);
// The X connection and X window behind an SDL window; false for none, or one of another
// window system.
bool FindXWindow(SDL_Window* window, _XDisplay** display, unsigned long* xWindow);

// The window's surface in memory, which the window system shows as it is; nullptr when the
// window has none. (Left to itself, SDL may stand a GL texture in for it, drawn into the
// window at each update: a round trip through the GPU for pixels filled on the CPU, and a GL
// context of SDL's own on the window. It decides once per start of its video, at the first
// window surface, so every surface is taken through here.)
SDL_Surface* GetPlainWindowSurface(SDL_Window* window);

// Starts the SDL video subsystem when nothing has yet; false when it cannot start.
bool EnsureVideoStarted();

// Brackets calls whose refusals by the window system are expected (probing whether an
// OpenGL driver or context can be had): a request refused meanwhile is written to the
// debugger output only, not to the error output as an unexpected refusal is.
struct ExpectedRefusals {
    ExpectedRefusals();
    ~ExpectedRefusals();
    ExpectedRefusals(const ExpectedRefusals&) = delete;
    ExpectedRefusals& operator=(const ExpectedRefusals&) = delete;
};

// Called on the game's thread for every SDL event the pump takes (window events such as
// resize, focus and expose, input, drops), before it is translated into messages.
using SdlEventObserver = void (*)(const SDL_Event& event, void* user);
// Returns an id for RemoveSdlEventObserver, or 0 when the observer table is full.
int AddSdlEventObserver(SdlEventObserver observer, void* user);
void RemoveSdlEventObserver(int id);

}  // namespace platform
