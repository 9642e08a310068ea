// The per-frame message pump, the activation handler and the wait while inactive.
#pragma once

// PumpWindowMessages, WaitWhileInactive and IsInsidePump are declared for every layer there.
#include "engine/core/window_side.h"

// low 16 bits non-zero: active; high 16 bits non-zero: minimised. -1 when it posted a close.
int HandleActivation(int activationWord);
