// Screen modes: the size, depth and refresh rate of the screen, changed after start-up by
// restarting graphics with fall-backs; the desktop's display mode for full screen; and the
// list of display modes.
#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/font/font.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"

namespace {

struct ScreenMode {
    int width, height, depth, refresh;
    bool operator==(const ScreenMode&) const = default;
};

struct DisplayModeList {
    DisplayModeEntry* entries = nullptr;
    int count = 0;
    bool built = false;
} displayModes;

ScreenMode CurrentMode() {
    return {Screen.width, Screen.height, Screen.depth, Screen.refreshRate};
}

// A windowed device shows the desktop's depth whatever was asked for, so any request counts
// as met by it.
bool DepthMet(int requested, int current) {
    return requested == current || (WindowSystem.windowed && Screen.hardwareRendering);
}

bool ModeMet(const ScreenMode& requested, const ScreenMode& current) {
    return requested.width == current.width && requested.height == current.height &&
           requested.refresh == current.refresh && DepthMet(requested.depth, current.depth);
}

bool TryStart(const ScreenMode& mode) {
    Screen.width = mode.width;
    Screen.height = mode.height;
    Screen.depth = mode.depth;
    Screen.refreshRate = mode.refresh;
    return StartGraphics() == 0;
}

bool ChangeDisplayTo(int width, int height, int depth, int refresh) {
    platform::DisplayMode mode = {width, height, depth, refresh};
    return platform::ChangeDisplayMode(&mode);
}

}  // namespace

int SetScreenMode(int width, int height, int depth, int refresh) {
    if (width <= 0 || height <= 0 || (depth != 8 && depth != 16 && depth != 32)) return -1;
    ScreenMode requested = {width, height, depth, refresh};
    if (!WindowSystem.started) {
        Screen.width = width;
        Screen.height = height;
        Screen.depth = depth;
        Screen.refreshRate = refresh;
        return 0;
    }
    ScreenMode previous = CurrentMode();
    ChangeScreenMode(width, height, depth, 0, refresh);
    ScreenMode now = CurrentMode();
    if (ModeMet(requested, now)) return 0;
    if (!(now == previous) && now == ScreenMode{640, 480, 16, 0}) return -2;
    return -1;
}

int ChangeScreenMode(int width, int height, int depth, int windowModeChanged, int refresh) {
    FlushPendingDraws();
    // The doubling flag is decided once the request is known to change the mode.
    bool doubling = false;
    if (!WindowSystem.windowed && width == 320 && height == 240) {
        doubling = true;
        width = 640;
        height = 480;
    } else if (WindowSystem.windowed && windowModeChanged && Device.doubling320x240 && Screen.width == 640 &&
               Screen.height == 480) {
        width = 320;  // the window shows the screen at its own size again
        height = 240;
    }
    ScreenMode requested = {width == -1 ? Screen.width : width, height == -1 ? Screen.height : height,
                            depth == -1 ? Screen.depth : depth, refresh == -1 ? Screen.refreshRate : refresh};
    if (!windowModeChanged && ModeMet(requested, CurrentMode())) return 0;

    WriteLogText("画面モード変更処理を開始します\n");
    IncreaseLogIndent();
    // The default font is made again with its size and thickness after the restart.
    char fontFace[kFontFaceCapacity] = {};
    int fontSize = 0, fontThickness = 0;
    bool fontRemembered =
        Screen.initialised && QueryFontInfo(fontFace, &fontSize, &fontThickness, GetDefaultFont()) == 0;
    ScreenMode previous = CurrentMode();
    if ((!WindowSystem.starting && !WindowSystem.started) ||
        (!WindowSystem.windowed && !HasDisplayMode(requested.width, requested.height, requested.depth))) {
        DecreaseLogIndent();
        return 0;
    }
    int previousDoubling = Device.doubling320x240;
    Device.doubling320x240 = doubling ? 1 : 0;

    if (Screen.rebuildOnModeChange) {
        if (WindowSystem.windowed &&
            (WindowSystem.desktopWidth < requested.width || WindowSystem.desktopHeight < requested.height)) {
            Device.doubling320x240 = previousDoubling;
            DecreaseLogIndent();
            return 0;
        }
        RebuildGraphicsDevice(1, requested.width, requested.height, requested.depth, requested.refresh);
        if (WindowSystem.windowed) ApplyWindowStyle();
        DecreaseLogIndent();
        WriteLogText("画面モード変更処理は正常に終了しました\n");
        return 0;
    }

    if (Screen.initialised) TerminateGraphics();
    bool started = TryStart(requested);
    if (!started && requested.width == 320 && requested.height == 240) {
        SetEmulated320x240(1);
        started = TryStart({640, 480, requested.depth, requested.refresh});
    }
    if (!started) started = TryStart(previous);
    if (!started) started = TryStart({640, 480, 16, 0});
    if (!started) FatalExit("予期せぬ画面モード変更不能現象が起きました2\n");

    if (WindowSystem.windowed) ApplyWindowStyle();
    if (fontRemembered) SetDefaultFontSizeThickness(fontFace, fontSize, fontThickness);
    DecreaseLogIndent();
    WriteLogText("画面モード変更処理は正常に終了しました\n");
    PumpWindowMessages();
    SetDrawTarget(GetDrawTarget());
    return 0;
}

int ChangeDisplayResolution() {
    WriteLogFormat("画面モードの変更処理を開始します %u x %u  %u bit ", static_cast<unsigned>(Screen.width),
                   static_cast<unsigned>(Screen.height), static_cast<unsigned>(Screen.depth));
    IncreaseLogIndent();
    if (Screen.depth != 16 && Screen.depth != 32) {
        DecreaseLogIndent();
        return -1;
    }
    WriteLogText("画面解像度を変更します... ");
    bool changed = ChangeDisplayTo(Screen.width, Screen.height, Screen.depth, Screen.refreshRate);
    if (!changed) {
        Screen.refreshRate = 0;
        changed = ChangeDisplayTo(Screen.width, Screen.height, Screen.depth, 0);
    }
    if (!changed && Screen.width == 320 && Screen.height == 240) {
        Screen.width = 640;
        Screen.height = 480;
        SetEmulated320x240(1);
        changed = ChangeDisplayTo(640, 480, Screen.depth, 0);
        if (changed) ApplyWindowStyle();
    }
    DecreaseLogIndent();
    if (!changed) return WriteLogText("画面モードの変更に失敗しました\n");
    WriteLogText("成功しました\n");
    return 0;
}

int BuildDisplayModeList() {
    ReleaseDisplayModeList();
    int listed = platform::CountDisplayModes();
    int count = 0;
    for (int i = 0; i < listed; ++i) {
        if (platform::GetDisplayModeAt(i).bitsPerPixel >= 16) ++count;
    }
    displayModes.built = true;
    if (count == 0) return 0;
    displayModes.entries = static_cast<DisplayModeEntry*>(TV_ALLOC(sizeof(DisplayModeEntry) * count));
    if (displayModes.entries == nullptr) return 0;
    for (int i = 0; i < listed && displayModes.count < count; ++i) {
        platform::DisplayMode mode = platform::GetDisplayModeAt(i);
        if (mode.bitsPerPixel < 16) continue;
        displayModes.entries[displayModes.count++] = {mode.width, mode.height, mode.bitsPerPixel,
                                                      mode.refreshRate};
    }
    return 0;
}

void ReleaseDisplayModeList() {
    if (displayModes.entries != nullptr) TV_FREE(displayModes.entries);
    displayModes = {};
}

int CountDisplayModes() {
    if (!displayModes.built) BuildDisplayModeList();
    return displayModes.count;
}

DisplayModeEntry GetDisplayModeAt(int index) {
    if (index < 0 || index >= CountDisplayModes()) return {-1, -1, -1, -1};
    return displayModes.entries[index];
}

int HasDisplayMode(int width, int height, int depth) {
    for (int i = 0; i < CountDisplayModes(); ++i) {
        const DisplayModeEntry& entry = displayModes.entries[i];
        if (entry.width == width && entry.height == height && entry.bitsPerPixel == depth) return 1;
    }
    return 0;
}
