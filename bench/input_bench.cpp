// What input costs a frame, on the running engine with one virtual pad: the key-state refresh
// as called outside the pump (with a pump pass of its own; the pump's own call skips that),
// the game's combined pad-and-key read with the pad read from its device, and the same read
// between device reads (the keyboard map only).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/core/api_lock.h"
#include "engine/core/window_state.h"
#include "engine/input/input.h"
#include "engine/window/engine.h"
#include "engine/window/window_mode.h"
#include "platform/input/joystick.h"
#include "platform/os/os.h"

namespace {

void StartEngineWithPad() {
    static bool started = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        platform::StartJoystickService();
        int pad = platform::testing::AttachVirtualJoystick("Bench Pad", 2, 24, 0);
        platform::testing::SetVirtualJoystickButton(pad, 3, true);
        WindowSystem.logOff = 1;
        ChangeWindowMode(1);
        if (StartEngine() != 0) return false;
        std::atexit([] { EndEngine(); });  // after the engine's own statics, so it runs first
        return true;
    }();
    if (!started) std::abort();
}

void BM_KeyStateRefresh(benchmark::State& state) {
    StartEngineWithPad();
    AcquireApiLock();  // as inside the engine's per-frame call
    for (auto _ : state) {
        Input.keyboardRefreshTime -= 1;
        benchmark::DoNotOptimize(RefreshKeyState());
    }
    ReleaseApiLock();
}
BENCHMARK(BM_KeyStateRefresh);

void BM_ReadPadStateWithDeviceRead(benchmark::State& state) {
    StartEngineWithPad();
    for (auto _ : state) {
        Input.pads[0].lastRefreshTime -= 1;
        benchmark::DoNotOptimize(ReadPadState(kPadWithKeyboard | 1));
    }
}
BENCHMARK(BM_ReadPadStateWithDeviceRead);

void BM_ReadPadStateBetweenDeviceReads(benchmark::State& state) {
    StartEngineWithPad();
    for (auto _ : state) {
        Input.pads[0].lastRefreshTime = platform::GetTickMilliseconds();
        benchmark::DoNotOptimize(ReadPadState(kPadWithKeyboard | 1));
    }
}
BENCHMARK(BM_ReadPadStateBetweenDeviceReads);

}  // namespace
