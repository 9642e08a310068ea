// Pacing by the display's vertical blank: the wait before a flip and the measurement of the
// blank's period.
#include <cstdlib>

#include "engine/graphics/device/graphics_state.h"

namespace {

constexpr int64_t kUnknownPeriodThreshold = 4000;  // microseconds after the last blank
constexpr int64_t kEarlyStart = 3000;              // microseconds before the next one
constexpr int kMeasureRounds = 60;
constexpr int kGoodIntervalsNeeded = 10;
constexpr int64_t kJitterLimit = 1000;

int64_t Now() {
    return platform::GetVerticalBlankClock();
}

void Sleep(uint32_t milliseconds) {
    platform::SleepOnVerticalBlankClock(milliseconds);
}

// Waits for the blank itself and returns when it came.
int64_t WaitForBlank() {
    platform::WaitForGpuVerticalBlank(Device.verticalBlank);
    return Now();
}

}  // namespace

int WaitVSyncInterval() {
    int64_t threshold =
        Screen.vblankPeriod >= 0 ? Screen.vblankPeriod - kEarlyStart : kUnknownPeriodThreshold;
    if (Now() - Screen.lastVBlankTime >= threshold) {
        Screen.lastVBlankTime = WaitForBlank();
        Sleep(0);
        return 0;
    }
    // Sleep in 1 ms steps until just before the blank is due, then block for it.
    Sleep(0);
    while (Now() - Screen.lastVBlankTime < threshold) Sleep(1);
    Screen.lastVBlankTime = WaitForBlank();
    return 0;
}

int MeasureRefreshRate() {
    Screen.vblankPeriod = -1;
    if (Device.verticalBlank != nullptr) {
        int64_t previous = WaitForBlank();
        int64_t previousInterval = 0, sum = 0;
        int good = 0;
        for (int round = 0; round < kMeasureRounds; ++round) {
            int64_t time = WaitForBlank();
            int64_t interval = time - previous;
            previous = time;
            if (std::llabs(interval - previousInterval) >= kJitterLimit) {
                good = 0;
                sum = 0;
            } else {
                ++good;
                sum += interval;
            }
            previousInterval = interval;
            Sleep(5);
            if (good == kGoodIntervalsNeeded) {
                Screen.vblankPeriod = sum / kGoodIntervalsNeeded;
                break;
            }
        }
    }
    WaitVSyncInterval();
    return 0;
}
