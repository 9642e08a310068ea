// Kernel services the engine uses: clocks, sleep, debugger output.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of a monotonic clock, 32 bits wide; wraps like the system tick count.
uint32_t GetTickMilliseconds();

// The performance-counter pair: a monotonic counter and its ticks per second.
int64_t GetPerformanceCounter();
int64_t GetPerformanceFrequency();

void SleepMilliseconds(uint32_t milliseconds);

// Debugger output goes to standard error, and only when switched on
// (off by default, so normal runs stay quiet).
void SetDebugOutputEnabled(bool enabled);
void WriteDebugOutput(const char* text);

}  // namespace platform
