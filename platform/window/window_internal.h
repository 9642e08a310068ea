// For the other platform groups only (platform/gpu, platform/gdi, platform/input): the SDL
// window behind a Window, and the SDL events the pump takes, seen before they become messages.
// The engine never includes this.
#pragma once

#include "platform/window/window.h"

struct SDL_Window;
union SDL_Event;

namespace platform {

// nullptr for a window that is gone, or cut loose from a window system that went away.
SDL_Window* GetSdlWindow(const Window* window);
// The window an SDL window id belongs to, or nullptr.
Window* FindWindowBySdlId(uint32_t sdlWindowId);

// Starts the SDL video subsystem when nothing has yet; false when it cannot start.
bool EnsureVideoStarted();

// Called on the game's thread for every SDL event the pump takes (window events such as
// resize, focus and expose, input, drops), before it is translated into messages.
using SdlEventObserver = void (*)(const SDL_Event& event, void* user);
// Returns an id for RemoveSdlEventObserver, or 0 when the observer table is full.
int AddSdlEventObserver(SdlEventObserver observer, void* user);
void RemoveSdlEventObserver(int id);

}  // namespace platform
