/*
 * Holds the one WindowSystem record, with getters and setters that read or write a single field
 * without locks or range checks.
 */
#include "engine/core/window_state.h"

WindowSystemState WindowSystem;

int HasMainWindow() {
    // A non-null pointer is not enough: the platform must also report the window alive. The null
    // test runs first, so that call never receives null.
    return WindowSystem.mainWindow != nullptr && platform::IsWindowAlive(WindowSystem.mainWindow) ? 1 : 0;
}

int SetMultiInstanceFlag(int flag) {
    WindowSystem.multiInstance = flag;
    return 0;
}

int SetBackgroundRunFlag(int flag) {
    WindowSystem.backgroundRun = flag;
    return 0;
}

int GetQuitRequested() {
    return WindowSystem.quit;
}

platform::Window* GetMainWindowHandle() {
    return WindowSystem.mainWindow;
}

int GetWindowedFlag() {
    return WindowSystem.windowed;
}

int GetWindowActiveFlag() {
    return WindowSystem.active;
}

int GetBackgroundRunFlag() {
    return WindowSystem.backgroundRun;
}

int GetClosePostedFlag() {
    return WindowSystem.closePosted;
}
