#include "engine/graphics/device/graphics_state.h"

int SetScreenMode(int width, int height, int depth, int refresh) {
    if (width <= 0 || height <= 0 || (depth != 8 && depth != 16 && depth != 32)) return -1;
    Screen.width = width;  // not yet built: the change after start-up
    Screen.height = height;
    Screen.depth = depth;
    Screen.refreshRate = refresh;
    return 0;
}

int ChangeScreenMode(int, int, int, int, int) {
    return 0;  // not yet built
}

int ChangeDisplayResolution() {
    return -1;  // not yet built
}

int BuildDisplayModeList() {
    return 0;  // not yet built
}

int CountDisplayModes() {
    return 0;  // not yet built
}

DisplayModeEntry GetDisplayModeAt(int) {
    return {-1, -1, -1, -1};  // not yet built
}

int HasDisplayMode(int, int, int) {
    return 0;  // not yet built
}
