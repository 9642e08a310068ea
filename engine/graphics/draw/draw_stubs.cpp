#include "engine/graphics/draw/draw.h"

int SetGraphRestoreHandler(GraphRestoreHandler) {
    return 0;  // not yet built
}

int SetMaskScreenActive(int) {
    return -1;  // not yet built
}

int SetClipArea(int, int, int, int) {
    return 0;  // not yet built
}

int RestoreClipArea() {
    return 0;  // not yet built
}
