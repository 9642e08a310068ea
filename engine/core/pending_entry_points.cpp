#include "engine/core/pending_entry_points.h"

int QueryScreenSize(int* width, int* height) {
    if (width != nullptr) *width = 640;  // not yet built
    if (height != nullptr) *height = 480;
    return 0;
}

int QueryScreenDepth() {
    return 16;  // not yet built
}

int QueryScreenInfo(int* width, int* height, int* depth) {
    QueryScreenSize(width, height);  // not yet built
    if (depth != nullptr) *depth = QueryScreenDepth();
    return 0;
}

int IsHardwareRenderingAllowed() {
    return 1;  // not yet built
}

int IsHardwareRendering() {
    return 0;  // not yet built
}

int HasGraphRestoreHandler() {
    return 1;  // not yet built
}

void* GetDirectDrawObject() {
    return nullptr;  // not yet built
}

int RequestScreenDoubling() {
    return 0;  // not yet built
}

int StartGraphics() {
    return 0;  // not yet built
}

int TerminateGraphics() {
    return 0;  // not yet built
}

int SetDrawTarget(int) {
    return 0;  // not yet built
}

int GetDrawTarget() {
    return -4;  // not yet built
}

int RedrawWindowFromScreen() {
    return 0;  // not yet built
}

int EndDeviceScene() {
    return 0;  // not yet built
}

int HasGraphicsDevice() {
    return 0;  // not yet built
}

int TestDeviceCooperativeLevel() {
    return 0;  // not yet built
}

int RecoverLostDevice() {
    return 0;  // not yet built
}

int ReleaseGraphicsForDeactivation() {
    return 0;  // not yet built
}

int ChangeScreenMode(int, int, int, int, int) {
    return 0;  // not yet built
}

int SetDeviceDialogBoxMode(int) {
    return 0;  // not yet built
}

int ResetDeviceDialogMode(int) {
    return 0;  // not yet built
}

int InitModelSystem() {
    return 0;  // not yet built
}

int TerminateModelSystem() {
    return 0;  // not yet built
}

int TerminateSoftImages() {
    return 0;  // not yet built
}
