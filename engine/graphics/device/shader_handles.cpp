#include "engine/graphics/device/graphics_state.h"

int SetupShaders() {
    return 0;  // not yet built
}

int ReleaseAllVertexBuffers() {
    return 0;  // not yet built
}

int ReleaseAllIndexBuffers() {
    return 0;  // not yet built
}

int ReleaseAllShaderHandles() {
    return 0;  // not yet built
}
