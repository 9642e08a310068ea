// The main window's start and end, its window procedure, the style table and the window-side
// queries. The record they fill is WindowSystemState (engine/core/window_state.h).
#pragma once

#include <cstdint>

#include "engine/core/window_state.h"
#include "platform/window/window.h"

// The window's styles for one row of the style table: windowed and full-screen forms.
struct WindowStyleRow {
    uint32_t windowed;
    uint32_t windowedEx;
    uint32_t fullScreen;
    uint32_t fullScreenEx;
};
// The current row's styles with the extra bits the settings add.
uint32_t CurrentWindowStyle();
uint32_t CurrentWindowExStyle();

// The class name: the set one, else the title, else "T123987V".
const char* ResolveWindowClassName();

// Says on standard error that this copy ends because another one runs, naming the folder of
// the lock that tells.
void ReportRefusedSecondCopy();

// Lets go of the lock that the double-start check took (at the end, or after a failed start).
void ReleaseDoubleStartLock();

int InitializeWindowSystem();
int TerminateWindowSystem();
intptr_t MainWindowProc(platform::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// The window manager's own full-screen toggle took the main window's full screen away: a window-mode
// toggle is requested where the program allows one (true), as its Alt+Enter would.
bool TakeWindowManagersToggle(platform::Window* window);

int SetWindowTitleText(const char* text);

// Each may be null. Before start-up from the system, after it the values noted at start-up.
int GetDesktopMode(int* width, int* height, int* depth);
// The client area in desktop coordinates, top and bottom moved down by the toolbar.
int GetClientScreenRect(platform::WindowRect* rect);
