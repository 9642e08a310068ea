// The game's own frames on the real engine. The start-up: from the game's first call to its
// first presented frame. And one play-state frame of the heaviest scene (scene 3, its speed
// loop on layer 0: the background, a sprite of 10 x 15 cells and the ten play buttons with
// their labels), presented with the vertical-blank wait off, on each renderer; the
// "frame_share" counter is its time against the 16.7 ms frame period.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "engine/graphics/device/graphics_state.h"
#include "engine/window/engine.h"
#include "game/game.h"

namespace {

constexpr double kFramePeriodSeconds = 1.0 / 60.0;

// A child forked after the engine ran here would inherit its window system and device
// half-alive (their threads stay behind), so the start-up runs before anything else.
bool engineRanHere = false;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int RunFrame() {
    if (PollEngineMessages() != 0) return 1;
    if (game::DrawGameFrame() != 0) return 1;
    return game::PresentGameFrame();
}

// The first start of a process, as the player waits for it: in a child of its own, which
// sends back the seconds it took; a negative value when the game did not start.
double MeasureFirstStartInChild() {
    int channel[2];
    if (pipe(channel) != 0) return -1.0;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const auto start = std::chrono::steady_clock::now();
        double seconds = -1.0;
        if (game::StartGame() == 0 && RunFrame() == 0) seconds = SecondsSince(start);
        game::EndGame();
        (void)!write(channel[1], &seconds, sizeof seconds);
        _exit(0);
    }
    close(channel[1]);
    double seconds = -1.0;
    if (child < 0 || read(channel[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1.0;
    close(channel[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return seconds;
}

void BM_StartToFirstPresentedFrame(benchmark::State& state) {
    if (engineRanHere) {
        state.SkipWithError("the start-up is measured only before the engine ran in this process");
        return;
    }
    for (auto _ : state) {
        const double seconds = MeasureFirstStartInChild();
        if (seconds < 0.0) {
            state.SkipWithError("the game did not start");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_StartToFirstPresentedFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The game restarts on each renderer in this process.
void BM_PlayFrameOfScene3(benchmark::State& state) {
    const int hardware = static_cast<int>(state.range(0));
    engineRanHere = true;
    SetHardwareRenderingAllowed(hardware);
    SetVSyncWait(0);  // the device presents at once
    // the menu pictures come first
    if (game::StartGame() != 0 || Screen.hardwareRendering != hardware || RunFrame() != 0) {
        game::EndGame();
        state.SkipWithError("the game did not run on this renderer");
        return;
    }
    game::Game.selection = 3;
    game::StartScene();
    RunFrame();  // the sheet
    for (auto _ : state) {
        if (RunFrame() != 0) {
            state.SkipWithError("the game stopped");
            break;
        }
    }
    game::EndGame();
    state.counters["frame_share"] = benchmark::Counter(
        kFramePeriodSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayFrameOfScene3)
    ->ArgName("hardware")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
