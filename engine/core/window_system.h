// WindowSystemState: the engine's window and system record that most subsystems read.
// Start-up clears it and carries over the settings made before start-up.
#pragma once

#include <cstdint>

// Paths are longer on Linux than the 260 bytes of the original records.
constexpr int kPathCapacity = 4096;

struct WindowSystemState {
    // Log settings and state.
    int logOff = 0;        // 1: nothing is written
    int datedLogName = 0;  // 1: "Log<date>.txt" instead of "Log.txt"
    int noTimePrefix = 0;  // 1: lines carry no millisecond prefix
    char logFolder[kPathCapacity] = {};
    char logFileName[kPathCapacity] = {};
    int logIndent = 0;
    int logLineOpen = 0;  // the last text did not end with a line feed
    uint32_t logStartTime = 0;

    // System information.
    int charsetCode = 1;  // 1 Shift-JIS, 2 Korean, 3 traditional Chinese, 4 simplified Chinese
    int logicalProcessorCount = 1;

    char startupDirectory[kPathCapacity] = {};
};

extern WindowSystemState WindowSystem;
