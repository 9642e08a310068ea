/*
 * Reads one steady clock in two forms, wrapping milliseconds and 64-bit nanoseconds, and lets a
 * thread sleep or give up its turn.
 */
#include <chrono>
#include <thread>

#include "platform/os/os.h"

namespace platform {

namespace {
using Clock = std::chrono::steady_clock;

Clock::time_point ProcessStart() {
    static const Clock::time_point start = Clock::now();
    return start;
}
}  // namespace

uint32_t GetTickMilliseconds() {
    // Counted from process start, as the original counts from boot; only differences matter.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ProcessStart());
    // Keeps the low 32 bits, so the count wraps after about 49.7 days; unsigned subtraction still
    // gives the right interval, as 5 - 0xFFFFFFFB is 10.
    return static_cast<uint32_t>(elapsed.count());
}

int64_t GetPerformanceCounter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int64_t GetPerformanceFrequency() {
    return 1'000'000'000;
}

uint32_t GetTimerMinimumPeriod() {
    return 1;
}

void SleepMilliseconds(uint32_t milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
