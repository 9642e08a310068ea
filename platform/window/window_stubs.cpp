#include <cstring>

#include "platform/window/window.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_testing.h"

namespace platform {

bool RegisterWindowClass(const WindowClassDesc&) { return false; }  // not yet built
bool UnregisterWindowClass(const char*) { return false; }  // not yet built
Window* CreateWindow(const WindowCreateDesc&) { return nullptr; }  // not yet built
bool DestroyWindow(Window*) { return false; }  // not yet built
bool IsWindowAlive(const Window*) { return false; }  // not yet built
Window* FindWindowByClass(const char*) { return nullptr; }  // not yet built
WindowRect AdjustWindowRectForStyle(WindowRect client, uint32_t, uint32_t) { return client; }
void SetWindowTitle(Window*, const char*) {}  // not yet built
void SetWindowStyle(Window*, uint32_t, uint32_t) {}  // not yet built
uint32_t GetWindowStyle(const Window*) { return 0; }  // not yet built
uint32_t GetWindowExStyle(const Window*) { return 0; }  // not yet built
WindowRect GetWindowRect(const Window*) { return {}; }  // not yet built
WindowRect GetClientRect(const Window*) { return {}; }  // not yet built
void ClientToScreen(const Window*, int*, int*) {}  // not yet built
void MoveWindow(Window*, int, int, int, int) {}  // not yet built
void SetWindowPlacement(Window*, WindowLayer, int, int, int, int, bool, bool) {}  // not yet built
bool ShowWindow(Window*, ShowCommand) { return false; }  // not yet built
bool IsWindowVisible(const Window*) { return false; }  // not yet built
bool IsWindowMinimised(const Window*) { return false; }  // not yet built
void RaiseWindow(Window*) {}  // not yet built
bool IsWindowActive(const Window*) { return false; }  // not yet built
Window* GetActiveWindow() { return nullptr; }  // not yet built
void InvalidateWindow(Window*, const WindowRect*) {}  // not yet built
void PaintWindowNow(Window*) {}  // not yet built
WindowRect BeginPaint(Window*) { return {}; }  // not yet built
void EndPaint(Window*) {}  // not yet built
bool PostWindowMessage(Window*, uint32_t, uintptr_t, intptr_t) { return false; }  // not yet built
intptr_t SendWindowMessage(Window*, uint32_t, uintptr_t, intptr_t) { return 0; }  // not yet built
void PostQuitRequest(int) {}  // not yet built
bool TakeWindowMessage(Message*, bool) { return false; }  // not yet built
void TranslateKeyMessage(const Message&) {}  // not yet built
intptr_t DispatchWindowMessage(const Message&) { return 0; }  // not yet built
intptr_t DefaultWindowProcedure(Window*, uint32_t, uintptr_t, intptr_t) { return 0; }  // not yet built
bool SetWindowTimer(Window*, uintptr_t, uint32_t, TimerCallback) { return false; }  // not yet built
bool KillWindowTimer(Window*, uintptr_t) { return false; }  // not yet built
int ChangeCursorShowCount(bool show) { return show ? 0 : -1; }  // not yet built
void SetCursorShape(CursorShape) {}  // not yet built
void SetCursorScreenPosition(int, int) {}  // not yet built
void ClipCursor(const WindowRect*) {}  // not yet built
void SetInputMethodEnabled(Window*, bool) {}  // not yet built
void GetCursorScreenPosition(int* x, int* y) { *x = 0; *y = 0; }  // not yet built
void ReadKeyState(uint8_t state[256]) { std::memset(state, 0, 256); }  // not yet built
bool IsVirtualKeyDown(int) { return false; }  // not yet built
int ReadClipboardText(char*, size_t) { return -1; }  // not yet built
bool WriteClipboardText(const char*) { return false; }  // not yet built
int CountDroppedFiles(const FileDrop*) { return 0; }  // not yet built
int GetDroppedFileName(const FileDrop*, int, char*, size_t) { return -1; }  // not yet built
void ReleaseFileDrop(FileDrop*) {}  // not yet built
DisplayMode GetDesktopMode() { return {640, 480, 32, 60}; }  // not yet built
int CountDisplayModes() { return 0; }  // not yet built
DisplayMode GetDisplayModeAt(int) { return {-1, -1, -1, -1}; }  // not yet built
bool ChangeDisplayMode(const DisplayMode*) { return false; }  // not yet built
void SetScreenSaverAllowed(bool) {}  // not yet built
bool IsScreenSaverAllowed() { return true; }  // not yet built

SDL_Window* GetSdlWindow(const Window*) { return nullptr; }  // not yet built
Window* FindWindowBySdlId(uint32_t) { return nullptr; }  // not yet built
bool EnsureVideoStarted() { return false; }  // not yet built
int AddSdlEventObserver(SdlEventObserver, void*) { return 0; }  // not yet built
void RemoveSdlEventObserver(int) {}  // not yet built

namespace testing {
void InjectActivation(Window*, bool) {}  // not yet built
void InjectMinimised(Window*, bool) {}  // not yet built
void InjectCloseRequest(Window*) {}  // not yet built
void InjectWindowMoved(Window*, int, int) {}  // not yet built
void InjectWindowResized(Window*, int, int) {}  // not yet built
void InjectExposed(Window*) {}  // not yet built
void InjectKey(Window*, int, bool) {}  // not yet built
void InjectText(Window*, const char*) {}  // not yet built
void InjectMouseMove(Window*, int, int) {}  // not yet built
void InjectMouseButton(Window*, int, bool) {}  // not yet built
void InjectMouseWheel(Window*, int) {}  // not yet built
void InjectFileDrop(Window*, const char* const*, int) {}  // not yet built
void FailNextWindowClassRegistration() {}  // not yet built
void FailNextWindowCreation() {}  // not yet built
void SetDisplayModes(const DisplayMode*, int) {}  // not yet built
void SetDesktopMode(const DisplayMode*) {}  // not yet built
void SetTimerClock(uint32_t (*)()) {}  // not yet built
void ClearClipboard() {}  // not yet built
}  // namespace testing

}  // namespace platform
