// Window mode and window size: switching between windowed and full-screen mode, applying
// the style table and placing the window, the aspect-keeping user resize and the scale.
#pragma once

#include "engine/core/window_side.h"  // ApplyWindowStyle, GetWindowScale, SetDesktopComposition
#include "platform/window/window.h"

int ChangeWindowMode(int windowed);
int SetWindowedFlag(int flag);
int FitWindowToClient();
int SetWindowSizingFlags(int resizable, int scaleByWindow);
int SetWindowScale(double rateX, double rateY);
// origin: client x in the low 16 bits, y in the high 16 bits, both signed.
int OnWindowMoved(intptr_t origin);
int ForceForeground(platform::Window* window, int topmost);

// WM_SIZE in scale mode: a client area the window system gave other than the screen x extend
// rates (maximised, full screen by the window manager, a size refused or set by another
// program) sets the rates from it, each side on its own, so that the picture fills the area
// and the mouse reads onto the picture. Sizes the engine's own placing makes on the way (a
// bar detached before the window is placed again) are not followed.
void FollowClientSize();
// Brackets the engine's own changes of the window's size, style or menu bar.
struct OwnPlacement {
    OwnPlacement();
    ~OwnPlacement();
    OwnPlacement(const OwnPlacement&) = delete;
    OwnPlacement& operator=(const OwnPlacement&) = delete;
};
// WM_SIZING: adjusts the proposed outer rectangle for the dragged edge (kSizingEdge...).
void AdjustSizingRect(int edge, platform::WindowRect* proposed);
// Whether full screen can show the screen's size: a display mode of 16 bits or more has it,
// or it is 320 x 240 (shown through 640 x 480) while hardware rendering is allowed.
bool CanShowScreenInFullScreen();
// In full screen a 320 x 240 screen becomes 640 x 480 with the doubling flag set.
void DoubleSmallScreen();
// Notes the client area in desktop coordinates.
void NoteClientScreenRect();
