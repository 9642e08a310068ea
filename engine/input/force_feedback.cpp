#include "engine/input/input.h"

int UpdateJoypadEffects() {
    return 0;  // not yet built
}

int ReapplyPadEffects() {
    return 0;  // not yet built
}

int CreatePadEffects(JoypadEntry*) {
    return 0;  // not yet built
}

int ReleasePadEffects(JoypadEntry*) {
    return 0;  // not yet built
}
