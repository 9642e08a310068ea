#include "engine/graphics/device/graphics_state.h"

int ReleaseGraphicsForDeactivation() {
    return 0;  // not yet built
}

int RecoverLostDevice() {
    return RebuildGraphicsDevice(0, -1, -1, -1, -1);
}

int RebuildGraphicsDevice(int, int, int, int, int) {
    return 0;  // not yet built
}

int ReleaseAllDeviceObjects() {
    return 0;  // not yet built
}

int RecreateDeviceResources() {
    return 0;  // not yet built
}
