// The engine's public entry points: start, the per-frame poll and end, and the fatal exit
// through which any subsystem ends the process on an unrecoverable failure.
#pragma once

// FatalExit and FatalExitFormat are declared for every layer there.
#include "engine/core/window_side.h"

// 0 on success or when already started, -1 on failure.
int StartEngine();
// 0, or -1 once a quit was requested or the window was closed.
int PollEngineMessages();
// 0; ends the engine when it runs.
int EndEngine();

int RunStartupSequence();
int RunShutdownSequence();
