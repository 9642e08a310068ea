#include "engine/graphics/device/graphics_state.h"

int SetDrawTarget(int target) {
    if (!Screen.initialised) return -1;  // not yet built
    Graphics.drawTarget = target;
    return 0;
}

int GetDrawTarget() {
    return Graphics.drawTarget;
}

int ClearDrawTarget(const IntRect*) {
    return 0;  // not yet built
}

int PresentFrame() {
    return PresentFrameRect(nullptr);
}

int PresentFrameRect(const IntRect*) {
    return 0;  // not yet built
}

void FrontScreenTimerProc() {
    // not yet built
}

int UseSubBackBuffer() {
    return -1;  // not yet built
}

int RedrawWindowFromScreen() {
    return PresentFrameRect(nullptr);
}

int LockScreenPixels(const IntRect*, ImageBuffer*, int, int) {
    return -1;  // not yet built
}

int UnlockScreenPixels() {
    return 0;  // not yet built
}

int BeginDeviceScene() {
    if (Device.device == nullptr || Device.sceneOpen) return 0;
    Device.sceneOpen = 1;
    return platform::BeginGpuScene(Device.device);
}

int EndDeviceScene() {
    if (!Device.sceneOpen) return 0;
    Device.sceneOpen = 0;
    return platform::EndGpuScene(Device.device);
}

int SetVSyncWait(int wait) {
    Graphics.draw.noVSyncWait = !wait;  // not yet built: the copy made before start-up
    return 0;
}

int IsVSyncWait() {
    return Graphics.draw.noVSyncWait == 0 ? 1 : 0;
}
