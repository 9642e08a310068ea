#include "engine/scene3d/model_system.h"

int InitModelSystem() {
    return 0;  // not yet built
}

int TerminateModelSystem() {
    return 0;  // not yet built
}

int ReloadModelTextures() {
    return 0;  // not yet built
}

int RecreateAllModelBuffers() {
    return 0;  // not yet built
}

int ReleaseAllModelBuffers() {
    return 0;  // not yet built
}
