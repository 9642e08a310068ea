// Entry points of other subsystems that the engine core calls and that their owners have
// not landed yet. Each goes as soon as the real one lands.
#pragma once

#include "engine/graphics/device/graphics_state.h"
