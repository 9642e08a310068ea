// The vertical blank. Where the window's swap waits for it, a present is paced by the swap
// and marks when the blank was. Elsewhere (virtual displays, software rasterisers, some
// compositors) blanks come from a clock running at the display's refresh rate (60 Hz when
// unknown), in phase with the last blank a swap reported, so the game is always paced and
// never waits twice.
#include <SDL2/SDL.h>

#include <chrono>
#include <thread>

#include "platform/gpu/gpu_internal.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFallbackRefreshRate = 60;

int64_t RealNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

int64_t waited = 0;  // microseconds spent in the real clock's waits

void RealSleepUntil(int64_t time) {
    const int64_t start = RealNow();
    std::this_thread::sleep_until(Clock::time_point(std::chrono::microseconds(time)));
    waited += RealNow() - start;
}

int64_t RealWaitForBlank();

testing::VerticalBlankClock clock = {RealNow, RealSleepUntil, RealWaitForBlank};
int refreshRateOverride = 0;
int64_t blankPhase = 0;  // the time of a known blank; others lie whole periods from it

int RefreshRate() {
    if (refreshRateOverride > 0) return refreshRateOverride;
    SDL_DisplayMode mode;
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) {
        return mode.refresh_rate;
    }
    return kFallbackRefreshRate;
}

// The first blank after now.
int64_t RealWaitForBlank() {
    int64_t period = VerticalBlankPeriod();
    int64_t now = clock.now();
    int64_t since = (now - blankPhase) % period;
    if (since < 0) since += period;
    int64_t next = now + (period - since);
    clock.sleepUntil(next);
    return next;
}

}  // namespace

struct GpuVerticalBlank {
    int unused = 0;
};

int64_t VerticalBlankNow() {
    return clock.now();
}

int64_t VerticalBlankPeriod() {
    return 1000000 / RefreshRate();
}

void WaitForNextVerticalBlank() {
    clock.waitForBlank();
}

void NoteVerticalBlankAt(int64_t time) {
    blankPhase = time;
}

GpuVerticalBlank* CreateGpuVerticalBlank() {
    if (CurrentGpuFailures().verticalBlank) return nullptr;
    return new GpuVerticalBlank;
}

void ReleaseGpuVerticalBlank(GpuVerticalBlank* verticalBlank) {
    delete verticalBlank;
}

GpuResult WaitForGpuVerticalBlank(GpuVerticalBlank* verticalBlank) {
    if (verticalBlank == nullptr) return kGpuInvalidCall;
    clock.waitForBlank();
    return kGpuOk;
}

int64_t GetVerticalBlankClock() {
    return clock.now();
}

void SleepOnVerticalBlankClock(uint32_t milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    clock.sleepUntil(clock.now() + static_cast<int64_t>(milliseconds) * 1000);
}

namespace testing {

void SetVerticalBlankClock(const VerticalBlankClock* replacement) {
    clock = {RealNow, RealSleepUntil, RealWaitForBlank};
    if (replacement == nullptr) return;
    if (replacement->now != nullptr) clock.now = replacement->now;
    if (replacement->sleepUntil != nullptr) clock.sleepUntil = replacement->sleepUntil;
    if (replacement->waitForBlank != nullptr) clock.waitForBlank = replacement->waitForBlank;
}

void SetVerticalBlankRefreshRate(int hertz) {
    refreshRateOverride = hertz;
}

int64_t GetVerticalBlankWaitedTime() {
    return waited;
}

}  // namespace testing

}  // namespace platform
