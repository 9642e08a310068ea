#include "engine/input/input.h"

int StartDirectInput() {
    return 0;  // not yet built
}

int StopDirectInput() {
    return 0;  // not yet built
}

int RefreshKeyState() {
    return 0;  // not yet built
}

int ReacquireInputDevices() {
    return 0;  // not yet built
}

int UpdateJoypadEffects() {
    return 0;  // not yet built
}

int ReapplyPadEffects() {
    return 0;  // not yet built
}
