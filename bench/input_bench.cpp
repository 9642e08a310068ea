// What input costs a frame, on the running engine with one virtual pad: the key-state refresh
// as called outside the pump (with a pump pass of its own; the pump's own call skips that),
// the game's combined pad-and-key read with the pad read from its device, and the same read
// between device reads (the keyboard map only). The pad holds its fourth button and the keys X
// and Down are held; each benchmark checks outside the timed loop, before it and for its last
// round after it, that what it read is what was injected: the key state those two keys and no
// other (read into a spoilt state), the pad's state its button, X's and Down's bits (the pad
// read into a spoilt state where it reads the device).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "bench/picture.h"
#include "bench/timed_rounds.h"
#include "engine/core/api_lock.h"
#include "engine/core/window_state.h"
#include "engine/input/input.h"
#include "engine/window/engine.h"
#include "engine/window/window_mode.h"
#include "platform/input/joystick.h"
#include "platform/os/os.h"
#include "platform/window/window_testing.h"

namespace {

// What is held: the pad's fourth button; X and Down, whose key codes are 0x2D and 0xD0 and which
// the keyboard map gives pad 1's bits 5 and 0.
constexpr int kHeldButton = 3;
constexpr int kHeldVirtualKeys[] = {'X', 0x28};
constexpr int kHeldKeyCodes[] = {0x2D, 0xD0};
constexpr int kWantedPadState = 1 << (4 + kHeldButton) | 1 << 5 | kPadDown;

void StartEngineWithPad() {
    static bool started = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        platform::StartJoystickService();
        int pad = platform::testing::AttachVirtualJoystick("Bench Pad", 2, 24, 0);
        platform::testing::SetVirtualJoystickButton(pad, kHeldButton, true);
        WindowSystem.logOff = 1;
        ChangeWindowMode(1);
        if (StartEngine() != 0) return false;
        std::atexit([] { EndEngine(); });  // after the engine's own statics, so it runs first
        for (int key : kHeldVirtualKeys) platform::test_surface::InjectKey(WindowSystem.mainWindow, key, true);
        Input.keyboardRefreshTime -= 1;
        PollEngineMessages();  // takes the keys into the key state
        return true;
    }();
    if (!started) std::abort();
}

// "" when the key state shows the held keys down (and the key code delivered, when not -1) and
// every other key up, else what differs.
std::string KeyStateDifference(int delivered = -1) {
    std::vector<int> down(kKeyCodeCount), wanted(kKeyCodeCount);
    for (int code = 0; code < kKeyCodeCount; ++code) down[code] = IsKeyCodeDown(code);
    for (int code : kHeldKeyCodes) wanted[code] = 1;
    if (delivered != -1) wanted[delivered] = 1;
    return bench::SequenceDifference(down, wanted, 0, "key code");
}

// "" when the pad's state read is what is held, else what it is.
std::string PadStateDifference(int read) {
    if (read == kWantedPadState) return "";
    char text[80];
    std::snprintf(text, sizeof text, "the pad state read is 0x%X, not 0x%X", read, kWantedPadState);
    return text;
}

void BM_KeyStateRefresh(benchmark::State& state) {
    StartEngineWithPad();
    AcquireApiLock();  // as inside the engine's per-frame call
    const auto spoil = [] { std::fill(std::begin(Input.keyState), std::end(Input.keyState), 0x80); };
    int refreshed = 0;
    const auto refresh = [&] {
        Input.keyboardRefreshTime -= 1;
        refreshed = RefreshKeyState();
        benchmark::DoNotOptimize(refreshed);
    };
    // The key state is spoilt in the round, before the refresh: a few stores. Before the first
    // round and the one chosen at random the window system delivers Z, which the refresh must
    // show as it takes the messages; before the last it delivers nothing, so that a refresh
    // that copies the state only when it changed leaves it spoilt there.
    constexpr int kVirtualKeyZ = 'Z', kKeyCodeZ = 0x2C;
    const auto deliverZ = [](bool down) {
        platform::test_surface::InjectKey(WindowSystem.mainWindow, kVirtualKeyZ, down);
    };
    bench::TimeRounds(
        state, "RefreshKeyState",
        bench::BeforeTheChecked{[&](const bench::Round& round) {
            if (!round.last) deliverZ(true);
        }},
        [&](const bench::Round&) {
            spoil();
            refresh();
        },
        [&](const bench::Round& round) {
            const std::string fault =
                refreshed != 1 ? "it did not refresh" : KeyStateDifference(round.last ? -1 : kKeyCodeZ);
            if (!round.last) {
                deliverZ(false);
                refresh();
            }
            return fault;
        });
    ReleaseApiLock();
}
BENCHMARK(BM_KeyStateRefresh)->MeasureProcessCPUTime();

// Times the pad's read (read: refreshes when the time says so, then reads), after spoil() in the
// round (a few stores), its state checked after the checked rounds.
template <typename Read, typename Spoil>
void TimePadReads(benchmark::State& state, const char* side, Read read, Spoil spoil) {
    int padState = 0;
    bench::TimeRounds(
        state, side, bench::InTheRound{},
        [&](const bench::Round&) {
            spoil();
            padState = read();
            benchmark::DoNotOptimize(padState);
        },
        [&](const bench::Round&) { return PadStateDifference(padState); });
}

void BM_ReadPadStateWithDeviceRead(benchmark::State& state) {
    StartEngineWithPad();
    TimePadReads(
        state, "ReadPadState with a device read",
        [] {
            Input.pads[0].lastRefreshTime -= 1;
            return ReadPadState(kPadWithKeyboard | 1);
        },
        [] { Input.pads[0].state = platform::JoystickState{}; });
}
BENCHMARK(BM_ReadPadStateWithDeviceRead)->MeasureProcessCPUTime();

void BM_ReadPadStateBetweenDeviceReads(benchmark::State& state) {
    StartEngineWithPad();
    Input.pads[0].lastRefreshTime -= 1;
    ReadPadState(kPadWithKeyboard | 1);  // the device's state, kept
    TimePadReads(
        state, "ReadPadState between device reads",
        [] {
            Input.pads[0].lastRefreshTime = platform::GetTickMilliseconds();
            return ReadPadState(kPadWithKeyboard | 1);
        },
        [] {});
}
BENCHMARK(BM_ReadPadStateBetweenDeviceReads)->MeasureProcessCPUTime();

}  // namespace
