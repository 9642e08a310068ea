// The screen flip: the finished frame shown in the window, through the device's present or
// the software screen's output, paced by the display's vertical blank; the front-screen
// redraw timer and the sub back buffer.
#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/draw_internal.h"
#include "engine/image/image.h"
#include "engine/softrender/mem_image.h"
#include "platform/gdi/software_screen.h"

using namespace platform;

void ArmFrontScreenTimer();
void StopFrontScreenTimer();

namespace {

// PresentFrameRect returns at once while this is set, so a flip requested from within the log
// drawing cannot start the log drawing again.
int drawingScreenLog = 0;  // the flip is drawing the on-screen log

// Draws the on-screen log over the frame with plain settings, restoring them afterwards.
void DrawScreenLogOverFrame() {
    // The caller's clip area, blend mode and brightness are read before the log replaces them, and
    // the log itself uses the whole screen as its clip area.
    const IntRect area = Graphics.drawArea;
    const int mode = Graphics.draw.blendMode, parameter = Graphics.draw.blendParam;
    const uint32_t bright = Graphics.draw.brightColor;
    int width = 0, height = 0;
    QueryScreenSize(&width, &height);
    SetClipArea(0, 0, width, height);
    SetBlendModeParam(0, 0);
    SetBrightPacked(0xFFFFFF);
    drawingScreenLog = 1;
    DrawScreenLog();
    drawingScreenLog = 0;
    SetClipArea(area.left, area.top, area.right, area.bottom);
    SetBlendModeParam(mode, parameter);
    SetBrightPacked(bright);
}

// The layered window shows the back screen as its whole content instead of the window's
// drawing. The vertical-blank wait is the caller's.
int PresentThroughLayeredWindow() {
    // The caller's draw target is put back whether or not the lock succeeds. A failed lock gives
    // -1 and leaves the window as it was, and the unlock runs just for a lock that was obtained.
    const int target = Graphics.drawTarget;
    SetDrawTarget(BackScreen);
    int width = 0, height = 0;
    QueryScreenSize(&width, &height);
    const IntRect whole{0, 0, width, height};
    ImageBuffer pixels{};
    int result = -1;
    if (LockScreenPixels(&whole, &pixels, -1, 1) == 0) {
        // the screen carries no alpha of its own: the key colour is what is see-through
        PresentLayeredWindow(&pixels, 0);
        UnlockScreenPixels();
        result = 0;
    }
    SetDrawTarget(target);
    return result;
}

GpuRect ToGpuRect(const IntRect& rect) {
    return GpuRect{rect.left, rect.top, rect.right, rect.bottom};
}

// rect is the window area of a partial flip and converted the matching screen area; a null rect
// means the full source and destination are used. Returns -1 when the surface copy or the present
// fails; a minimised window skips the present and still gives 0.
int PresentOnDevice(const IntRect* rect, const IntRect& converted, IntRect source, IntRect destination,
                    bool doubling) {
    // Queued vertices belong to this frame, so they are sent before the scene is closed and the
    // picture is shown.
    FlushVertexBatch();
    EndDeviceScene();
    if (WindowSystem.layeredWindow) {
        if (!Graphics.draw.noVSyncWait) WaitVSyncInterval();
        return PresentThroughLayeredWindow();
    }
    if (doubling) {
        // The 320x240 corner of the screen is stretched over 640x480, replacing the rectangles
        // worked out by the caller.
        destination = {0, 0, 640, 480};
        source = {0, 0, 320, 240};
    }
    // Once UseSubBackBuffer has run, drawing goes to the sub back buffer, so its picture must be
    // copied to the back buffer before the present.
    if (Device.subBackBuffer != nullptr &&
        GpuFailed(StretchGpuSurface(Device.device, Device.subBackBuffer, nullptr, Device.backBuffer, nullptr,
                                    kStretchNone))) {
        return -1;
    }
    if (Device.swapChain == nullptr) return 0;
    const int64_t start = GetVerticalBlankClock();
    if (!WindowSystem.minimised) {
        GpuResult result;
        if (WindowSystem.windowed) {
            if (rect == nullptr) {
                // Remembered for later partial flips, which map their rectangle through it. A
                // partial flip leaves it alone, so several can follow one full flip.
                Screen.lastPresentSource = source;
                Screen.lastPresentDestination = destination;
                const GpuRect from = ToGpuRect(source), to = ToGpuRect(destination);
                result = PresentGpu(Device.device, &from, &to);
            } else {
                const GpuRect from = ToGpuRect(converted), to = ToGpuRect(*rect);
                result = PresentGpu(Device.device, &from, &to);
            }
        } else if (!doubling && !Screen.userPresentSourceSet) {
            // Full screen with nothing to crop or stretch needs no rectangles.
            result = PresentGpu(Device.device, nullptr, nullptr);
        } else {
            const GpuRect from = ToGpuRect(source), to = ToGpuRect(destination);
            result = PresentGpu(Device.device, &from, &to);
        }
        if (GpuFailed(result)) return -1;
    }
    // A present that took less than 500 clock units is taken not to have waited for the display,
    // so the wait is made here: 200 leads to a wait, 700 does not. A minimised window also waits,
    // as it skipped the present.
    if (WindowSystem.backgroundRun && !Graphics.draw.noVSyncWait && GetVerticalBlankClock() - start < 500) {
        WaitVSyncInterval();
    }
    return 0;
}

// Unlike the device path, this waits for the vertical blank before showing the picture. An invalid
// software screen or a lack of a main window counts as nothing to do and returns 0.
int PresentInSoftware(const IntRect* rect, const IntRect& converted, const IntRect& destination,
                      bool doubling) {
    const MEMIMG* screen = Device.softwareScreen;
    if (!IsMemImageValid(screen)) return 0;
    if (!Graphics.draw.noVSyncWait) WaitVSyncInterval();
    if (WindowSystem.layeredWindow) return PresentThroughLayeredWindow();
    if (WindowSystem.mainWindow == nullptr) return 0;
    int width = 0, height = 0;
    QueryScreenSize(&width, &height);
    const MemImageStore* store = screen->store;
    const PixelLayout* layout = MemImageLayout(screen);
    const SoftwareScreenPicture picture{screen->pixels,    width,           height,
                                        store->pitch,      layout->depth,   layout->redMask,
                                        layout->greenMask, layout->blueMask};
    if (doubling) {
        Screen.lastPresentSource = Screen.lastPresentDestination = {0, 0, 640, 480};
        ShowSoftwareScreen(WindowSystem.mainWindow, picture, {0, 0, 320, 240}, {0, 0, 640, 480});
    } else if (rect != nullptr) {
        // ShowSoftwareScreen takes left, top, width and height, while IntRect holds right and
        // bottom: {10, 20, 110, 70} is passed as {10, 20, 100, 50}.
        ShowSoftwareScreen(WindowSystem.mainWindow, picture,
                           {converted.left, converted.top, converted.right - converted.left,
                            converted.bottom - converted.top},
                           {rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top});
    } else {
        const int destinationWidth = destination.right - destination.left;
        const int destinationHeight = destination.bottom - destination.top;
        // Holds the shown size, not the screen size, so a later partial flip scales window
        // positions back to screen pixels. A 640 wide screen shown 1280 wide turns x = 320 into
        // 320 * 640 / 1280 = 160.
        Screen.lastPresentSource = {0, 0, destinationWidth, destinationHeight};
        ShowSoftwareScreen(WindowSystem.mainWindow, picture, {0, 0, width, height},
                           {destination.left, destination.top, destinationWidth, destinationHeight});
    }
    return 0;
}

}  // namespace

int PresentFrame() {
    return PresentFrameRect(nullptr);
}

// Finishes pending drawing, adds the log, works out the source and destination, then hands over to
// the device or the software path. rect limits the flip to a part of the window; null shows the
// whole frame.
int PresentFrameRect(const IntRect* rect) {
    if (drawingScreenLog) return 0;
    if (!WindowSystem.started || WindowSystem.quit) return -1;
    // Comes before the log and the present, so that a masked draw still pending is part of the
    // frame shown.
    FinishPendingMaskedDraw();

    int width = 0, height = 0;
    QueryScreenSize(&width, &height);
    IntRect converted{};
    if (rect != nullptr) {
        const IntRect& last = Screen.lastPresentSource;
        const int lastWidth = last.right - last.left, lastHeight = last.bottom - last.top;
        // A partial flip needs a flip before it and a non-empty rectangle.
        if (lastWidth <= 0 || lastHeight <= 0) return -1;
        converted = {rect->left * width / lastWidth + last.left, rect->top * height / lastHeight + last.top,
                     rect->right * width / lastWidth + last.left,
                     rect->bottom * height / lastHeight + last.top};
        // Integer division can flatten a thin rectangle: at half scale, left 2 and right 3 both
        // become 1, and the flip is refused.
        if (converted.right - converted.left <= 0 || converted.bottom - converted.top <= 0) return -1;
    }
    // Drawn after the rectangle checks, so a refused partial flip leaves the frame without the
    // log.
    if (GetScreenLogFlag()) DrawScreenLogOverFrame();

    IntRect source{0, 0, width, height};
    if (Screen.userPresentSourceSet) source = Screen.userPresentSource;
    // Doubling applies at exactly 640x480 and takes precedence over a source rectangle set by the
    // user.
    const bool doubling =
        (Graphics.draw.emulated320x240 || Device.doubling320x240) && width == 640 && height == 480;
    if (doubling) source = {0, 0, 320, 240};

    IntRect destination{0, 0, width, height};
    if (WindowSystem.windowed && !doubling) {
        double scaleX = 1.0, scaleY = 1.0;
        GetWindowScale(&scaleX, &scaleY);
        // Adding 0.5 rounds to the nearest pixel: 854 at scale 0.7 is 597.8 and becomes 598.
        destination = {0, 0, static_cast<int>(width * scaleX + 0.5), static_cast<int>(height * scaleY + 0.5)};
    }
    if (WindowSystem.windowed && WindowSystem.toolbarPresent) {
        const int clientHeight = GetClientRect(WindowSystem.mainWindow).bottom;
        // The height is taken before top moves. A 480 high picture in a client area 510 high is
        // shown from 30 to 510, leaving the strip above it free.
        const int shownHeight = destination.bottom - destination.top;
        destination.top = clientHeight - shownHeight;
        destination.bottom = clientHeight;
    }

    if (Screen.hardwareRendering) {
        if (Device.device == nullptr) return 0;
        return PresentOnDevice(rect, converted, source, destination, doubling);
    }
    return PresentInSoftware(rect, converted, destination, doubling);
}

// Sleeps through most of the interval since the last blank and leaves the exact end to the
// device's wait. Without a vertical blank object, the clock alone sets the pace.
int WaitVSyncInterval() {
    // Stops short of the measured period so that the blank is not slept through: a period of 16700
    // gives 13700. Without a measurement the threshold is 4000.
    const int64_t threshold = Screen.vblankPeriod > 0 ? Screen.vblankPeriod - 3000 : 4000;
    // Enough time has gone by already, as after a slow frame, so there is no interval to sleep
    // through and the next blank will do.
    if (GetVerticalBlankClock() - Screen.lastVBlankTime >= threshold) {
        if (Device.verticalBlank != nullptr) WaitForGpuVerticalBlank(Device.verticalBlank);
        Screen.lastVBlankTime = GetVerticalBlankClock();
        SleepOnVerticalBlankClock(0);
        return 0;
    }
    SleepOnVerticalBlankClock(0);
    while (GetVerticalBlankClock() - Screen.lastVBlankTime < threshold) SleepOnVerticalBlankClock(1);
    if (Device.verticalBlank != nullptr) WaitForGpuVerticalBlank(Device.verticalBlank);
    // Taken after the wait, since the next call measures its interval from here.
    Screen.lastVBlankTime = GetVerticalBlankClock();
    return 0;
}

// Averages ten successive intervals that each differ from the one before by less than 1000 clock
// units. If 60 rounds bring no such run, the period stays -1 and WaitVSyncInterval uses its fixed
// threshold.
int MeasureRefreshRate() {
    Screen.vblankPeriod = -1;
    if (Device.verticalBlank != nullptr) {
        // Starts the clock at a blank; otherwise the first interval would be a partial one.
        WaitForGpuVerticalBlank(Device.verticalBlank);
        int64_t previous = GetVerticalBlankClock();
        int64_t previousInterval = 0, sum = 0;
        int good = 0;
        for (int round = 0; round < 60; ++round) {
            WaitForGpuVerticalBlank(Device.verticalBlank);
            const int64_t now = GetVerticalBlankClock();
            const int64_t interval = now - previous;
            previous = now;
            // previousInterval starts at 0, so with steady intervals of 16700 the first round
            // resets the run, the next ten are counted, and 167000 / 10 is stored.
            const int64_t change = interval - previousInterval;
            if (change >= 1000 || change <= -1000) {
                good = 0;
                sum = 0;
            } else {
                ++good;
                sum += interval;
            }
            previousInterval = interval;
            SleepOnVerticalBlankClock(5);
            if (good == 10) {
                Screen.vblankPeriod = sum / 10;
                break;
            }
        }
    }
    WaitVSyncInterval();
    return 0;
}

// The timer is stopped during the redraw and armed again at the end. It stays off once drawing has
// left the front screen or the window is layered; an inactive window skips the flip but keeps the
// timer going.
void FrontScreenTimerProc() {
    StopFrontScreenTimer();
    if (Graphics.drawTarget != FrontScreen || WindowSystem.layeredWindow) return;
    if (WindowSystem.active) {
        if (!WindowSystem.windowed && Screen.hardwareRendering) UseSubBackBuffer();
        PresentFrameRect(nullptr);
    }
    ArmFrontScreenTimer();
}

// Moves full-screen drawing to a separate surface that is copied to the back buffer at each flip.
// Calling it again once the surface exists changes nothing and returns 0.
int UseSubBackBuffer() {
    if (WindowSystem.windowed || !Screen.hardwareRendering || Device.device == nullptr) return -1;
    if (Device.subBackBuffer != nullptr) return 0;
    // Vertices queued so far were meant for the old target and must be drawn there before the
    // switch.
    FlushVertexBatch();
    EndDeviceScene();
    if (BuildSubBackBuffer() < 0) return -1;
    // Copied before the target changes, so that drawing carries on over the picture made so far.
    StretchGpuSurface(Device.device, Device.backBuffer, nullptr, Device.subBackBuffer, nullptr, kStretchNone);
    DeviceCache.force = 1;
    SetDeviceRenderTarget(Device.subBackBuffer);
    DeviceCache.force = 0;
    return 0;
}

int RedrawWindowFromScreen() {
    // In full screen the picture then stays in the sub back buffer, from which a flip just copies,
    // so it can be shown again without being redrawn.
    if (!WindowSystem.windowed && Screen.hardwareRendering) UseSubBackBuffer();
    return PresentFrameRect(nullptr);
}

// The setting is stored inverted: wait 0 gives noVSyncWait 1. Before start-up the same inverted
// value also goes into vsyncWaitBeforeStart, where 1 likewise means no wait.
int SetVSyncWait(int wait) {
    Graphics.draw.noVSyncWait = !wait;
    if (!WindowSystem.started) Graphics.draw.vsyncWaitBeforeStart = Graphics.draw.noVSyncWait;
    return 0;
}

int IsVSyncWait() {
    return Graphics.draw.noVSyncWait == 0 ? 1 : 0;
}
