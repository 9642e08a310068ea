#include "engine/window/graphics_restarts.h"

#include "engine/core/log.h"
#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/font/font.h"
#include "engine/graphics/device/camera.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/input/input.h"
#include "engine/scene3d/model_system.h"

namespace {

struct ScreenMode {
    int width, height, depth, refresh;
    bool operator==(const ScreenMode&) const = default;
};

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

// A device that cannot be made again: drawing goes on with the software renderer, as a
// start without a device would have it; every graph and font is made again from its source.
void FallBackToSoftwareRenderer() {
    WriteLogText("The graphics device could not be made again: drawing goes on with the software renderer\n");
    CreateSoftwareScreen();
    if (MoveGraphBackingsToMemory() != 0) FatalExit("Graphs could not be moved to the software renderer\n");
    RecreateMaskScreen();
    SetDrawTarget(Graphics.drawTarget);
    ClearDrawTarget(nullptr);
    RunGraphRestore();
    RecreateAllFonts();
    RestoreClipArea();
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

int RecoverLostDevice() {
    return RebuildGraphicsDevice(0, -1, -1, -1, -1);
}

int RebuildGraphicsDevice(int mode, int width, int height, int depth, int refresh) {
    WriteLogText("Rebuilding the graphics device\n");
    ReleaseGraphicsForDeactivation();
    if (mode == 1) {
        Screen.width = width;
        Screen.height = height;
        Screen.depth = depth;
        Screen.refreshRate = refresh;
    } else {
        // A lost device is rebuilt while the window is being activated, before the
        // activation handler stores the active flag; the input restart pumps messages,
        // and the pump would wait for that flag for ever.
        WindowSystem.active = 1;
        StopDirectInput();
        StartDirectInput();
    }
    if (WindowSystem.skipGraphics) return 0;

    const int started = StartGraphicsDevice();
    if (started != 0 || !Screen.hardwareRendering) {
        // A software screen made before stays as it is. A lost device without one falls back
        // to it, unless the software path failed too (no vertical-blank object, or a display
        // mode that cannot be set): then nothing is left to draw with.
        if (Device.softwareScreen == nullptr) {
            if (started != 0) FatalExit("The graphics could not be started again\n");
            FallBackToSoftwareRenderer();
        }
        return 0;
    }

    RecreateDeviceResources();
    RecreateMaskScreen();
    const Matrix4 view = Graphics.viewMatrix;
    const Matrix4 projection = Graphics.projectionMatrix;
    const Matrix4 viewport = Graphics.viewportMatrix;
    SetDrawTarget(Graphics.drawTarget);
    RestoreDeviceStates();
    for (int pass = 0; pass < 2; ++pass) {
        ClearDrawTarget(nullptr);
        PresentFrameRect(nullptr);
    }
    if (mode == 1) {
        ReloadAllGraphs();
        ReloadModelTextures();
    } else {
        RunGraphRestore();
    }
    RecreateAllFonts();
    ReapplyDeviceStates();
    RecreateAllModelBuffers();
    Graphics.kept.lights.forceResend = 1;
    if (mode == 0) {
        RestoreClipArea();
        const Matrix4 world = Graphics.worldMatrix;
        SetWorldMatrix(&world);
        SetViewMatrix(&view);
        SetUserProjection(&projection);
        SetViewportMatrix(&viewport);
    }
    WriteLogText("The graphics device is rebuilt\n");
    return 0;
}
