/*
 * Defines the one global record of window and system state.
 */
#include "engine/core/window_system.h"

WindowSystemState WindowSystem;
