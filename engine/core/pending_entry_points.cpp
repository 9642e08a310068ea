#include "engine/core/pending_entry_points.h"

#include "engine/graphics/device/device_cache.h"

int TestDeviceCooperativeLevel() {
    return 0;  // not yet built
}

int ResetDeviceDialogMode(int) {
    return 0;  // not yet built
}
