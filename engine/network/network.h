// The network's entry points the engine core calls.
#pragma once

#include <cstdint>

// Closes every socket and ends the network system (shut-down).
int StopNetwork();
// Handles pending socket events; called by the pump.
int PumpNetworkMessages(int runOnce);
// The window procedure's answer to a socket event message.
intptr_t DispatchSocketEvent(uintptr_t wParam, intptr_t lParam);
// The error code of the last failed network call.
int GetLastNetworkError();
// Logs "ネットワークログ。<text>[<last error>]"; returns -1.
int LogNetworkError(const char* format, ...) __attribute__((format(printf, 1, 2)));
