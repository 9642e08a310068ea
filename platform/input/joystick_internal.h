// For platform/input's own sources: the SDL joystick behind a device. The engine never
// includes this.
#pragma once

#include <SDL_joystick.h>

#include "platform/input/joystick.h"

namespace platform {

// nullptr for no device.
SDL_Joystick* GetSdlJoystick(const JoystickDevice* device);

}  // namespace platform
