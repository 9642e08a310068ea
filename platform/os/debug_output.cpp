/*
 * Sends text to standard error while one atomic switch, off at the start, is on; any thread may
 * flip it while others write.
 */
#include <atomic>
#include <cstdio>

#include "platform/os/os.h"

namespace platform {

namespace {
std::atomic<bool> debugOutputEnabled{false};
}

void SetDebugOutputEnabled(bool enabled) {
    debugOutputEnabled = enabled;
}

void WriteDebugOutput(const char* text) {
    if (!debugOutputEnabled || text == nullptr) return;
    std::fputs(text, stderr);
}

void WriteDebugOutputSignalSafe(const char* text) {
    if (debugOutputEnabled) WriteErrorOutputSignalSafe(text);
}

}  // namespace platform
