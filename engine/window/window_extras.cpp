#include "engine/window/window_extras.h"

#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"

DroppedFileList DroppedFiles;

namespace {
constexpr int kMenuAreaHeight = 60;
}  // namespace

int StoreDroppedFiles(platform::FileDrop* drop) {
    int count = platform::CountDroppedFiles(drop);
    for (int i = 0; i < count && DroppedFiles.count < kMaxDroppedFiles; ++i) {
        int length = platform::GetDroppedFileName(drop, i, nullptr, 0);
        if (length < 0) continue;
        auto* name = static_cast<char*>(TV_ALLOC(length + 1));
        if (name == nullptr) break;
        platform::GetDroppedFileName(drop, i, name, static_cast<size_t>(length) + 1);
        DroppedFiles.names[DroppedFiles.count++] = name;
    }
    platform::ReleaseFileDrop(drop);
    return 0;
}

int ClearDroppedFiles() {
    for (int i = 0; i < DroppedFiles.count; ++i) {
        TV_FREE(DroppedFiles.names[i]);
        DroppedFiles.names[i] = nullptr;
    }
    DroppedFiles.count = 0;
    return 0;
}

int ReadMousePosition(int* x, int* y) {
    int screenX = 0, screenY = 0;
    platform::GetCursorScreenPosition(&screenX, &screenY);
    if (WindowSystem.windowed) {
        double rateX = WindowSystem.extendRateX > 0.0 ? WindowSystem.extendRateX : 1.0;
        double rateY = WindowSystem.extendRateY > 0.0 ? WindowSystem.extendRateY : 1.0;
        screenX = static_cast<int>((screenX - WindowSystem.clientScreenRect.left) / rateX);
        screenY =
            static_cast<int>((screenY - WindowSystem.clientScreenRect.top - ReadToolbarHeight()) / rateY);
    }
    if (x != nullptr) *x = screenX;
    if (y != nullptr) *y = screenY;
    return 0;
}

int SetMouseVisible(int setting) {
    if (setting != -1) WindowSystem.mouseDisplay = setting;
    int show = (WindowSystem.mouseDisplay == 1 || IsMenuBarShown()) ? 1 : 0;
    if (setting != -1 && show == WindowSystem.cursorShown) return 0;
    if (show) {
        while (platform::ChangeCursorShowCount(true) < 0) {
        }
    } else {
        while (platform::ChangeCursorShowCount(false) >= 0) {
        }
    }
    if (HasMainWindow())
        platform::PostWindowMessage(WindowSystem.mainWindow, platform::WM_SETCURSOR, 0,
                                    platform::PackWords(platform::kHitClient, 0));
    WindowSystem.cursorShown = show;
    return 0;
}

int IsMenuBarShown() {
    return HasMainWindow() && WindowSystem.menuPresent && !WindowSystem.menuHidden &&
                   (WindowSystem.fullScreenMenu || WindowSystem.windowed ||
                    WindowSystem.mouseNearTopCount != 0)
               ? 1
               : 0;
}

int SetMenuVisible(int flag) {
    if (!WindowSystem.menuPresent) return 0;
    WindowSystem.menuHidden = flag ? 0 : 1;
    if (!HasMainWindow()) return 0;
    int shown = IsMenuBarShown();
    if (shown != WindowSystem.menuShown) {
        WindowSystem.menuAttached = shown;
        WindowSystem.menuShown = shown;
    }
    return 0;
}

int AutoShowMenu() {
    if (WindowSystem.windowed || !WindowSystem.menuPresent) return 0;
    int x = 0, y = 0;
    ReadMousePosition(&x, &y);
    if (Screen.hardwareRendering) {
        WindowSystem.menuAttached = 1;
        if (y > kMenuAreaHeight) SetMouseVisible(-1);
        return 0;
    }
    WindowSystem.mouseNearTopCount = y < kMenuAreaHeight ? 1 : 0;
    ResetDeviceDialogMode(0);
    SetMouseVisible(-1);
    SetMenuVisible(!WindowSystem.fullScreenMenu);
    return 0;
}

int FindToolbarButton(int) {
    return -1;  // no toolbar is ever made
}

int ReadToolbarHeight() {
    return WindowSystem.toolbarPresent ? WindowSystem.toolbarHeight : 0;
}

int DeleteAllToolbarButtons() {
    return WindowSystem.toolbarPresent ? 0 : -1;
}

int DrawInactivePicture() {
    if (WindowSystem.ending) return 0;
    return WindowSystem.inactivePicturePresent ? 0 : -1;
}
