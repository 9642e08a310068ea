#include "engine/graphics/device/graphics_state.h"

int StartGraphics() {
    if (Screen.initialised) return 0;  // not yet built: the device and the software screen
    if (Screen.width == 0) Screen.width = 640;
    if (Screen.height == 0) Screen.height = 480;
    if (Screen.depth == 0) Screen.depth = 16;
    Screen.initialised = 1;
    ResetGraphicsState();
    return 0;
}

int StartGraphicsDevice() {
    return 0;  // not yet built
}

int CreateDirectDrawObject() {
    return 0;  // not yet built
}

int CreateDirect3D() {
    return 0;  // not yet built
}

int CreateDirect3DDevice() {
    return -1;  // not yet built
}

int CreateZBuffer() {
    return -1;  // not yet built
}

int BuildSubBackBuffer() {
    return -1;  // not yet built
}

int FindMultiSampleLevel(int, int* count, int* quality) {
    *count = 0;  // not yet built
    *quality = 0;
    return 0;
}

int CreateSoftwareScreen() {
    return 0;  // not yet built
}

int QueryShaderModel() {
    return 0;  // not yet built
}

int ReleaseDirect3D() {
    return 0;  // not yet built
}

int TerminateGraphics() {
    Screen.initialised = 0;  // not yet built: release what the start made
    return 0;
}
