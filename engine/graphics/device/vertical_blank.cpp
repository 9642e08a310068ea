#include "engine/graphics/device/graphics_state.h"

int WaitVSyncInterval() {
    return 0;  // not yet built
}

int MeasureRefreshRate() {
    Screen.vblankPeriod = -1;  // not yet built
    return 0;
}
