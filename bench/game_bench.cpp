// The game's own frames on the real engine. One play-state frame of the heaviest scene
// (scene 3, its speed loop on layer 0: the background, a sprite of 10 x 15 cells and the
// ten play buttons with their labels), presented with the vertical-blank wait off, on each
// renderer; the "frame_share" counter is its time against the 16.7 ms frame period. And the
// start-up: from the game's first call to its first presented frame.
//
// The engine starts once a process, so each measurement runs in a child process and sends
// its timings back.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "engine/core/engine.h"
#include "engine/graphics/device/graphics_state.h"
#include "game/game.h"

namespace {

constexpr double kFramePeriodSeconds = 1.0 / 60.0;
constexpr int kMeasuredFrames = 300;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs measure in a child process; the seconds it appends, or nothing when it failed.
std::vector<double> MeasureInChild(const std::function<bool(std::vector<double>*)>& measure) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::vector<double> seconds;
        const bool measured = measure(&seconds);
        if (measured) (void)!write(channel[1], seconds.data(), seconds.size() * sizeof(double));
        _exit(measured ? 0 : 1);
    }
    close(channel[1]);
    std::vector<double> seconds;
    double value;
    while (read(channel[0], &value, sizeof value) == sizeof value) seconds.push_back(value);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return seconds;
}

int RunFrame() {
    if (PollEngineMessages() != 0) return 1;
    if (game::DrawGameFrame() != 0) return 1;
    return game::PresentGameFrame();
}

bool StartOnRenderer(int hardware) {
    SetHardwareRenderingAllowed(hardware);
    SetVSyncWait(0);  // the device presents at once
    return game::StartGame() == 0 && Screen.hardwareRendering == hardware;
}

void BM_PlayFrameOfScene3(benchmark::State& state) {
    const int hardware = static_cast<int>(state.range(0));
    const std::vector<double> frames = MeasureInChild([hardware](std::vector<double>* seconds) {
        if (!StartOnRenderer(hardware)) return false;
        RunFrame();  // the menu pictures
        game::Game.selection = 3;
        game::StartScene();
        RunFrame();  // the sheet
        for (int i = 0; i < kMeasuredFrames; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (RunFrame() != 0) return false;
            seconds->push_back(SecondsSince(start));
        }
        game::EndGame();
        return true;
    });
    if (frames.size() != kMeasuredFrames) {
        state.SkipWithError("the game did not run on this renderer");
        return;
    }
    size_t next = 0;
    for (auto _ : state) state.SetIterationTime(frames[next++]);
    state.counters["frame_share"] = benchmark::Counter(
        kFramePeriodSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayFrameOfScene3)
    ->ArgName("hardware")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(kMeasuredFrames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_StartToFirstPresentedFrame(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<double> seconds = MeasureInChild([](std::vector<double>* out) {
            const auto start = std::chrono::steady_clock::now();
            if (game::StartGame() != 0 || RunFrame() != 0) return false;
            out->push_back(SecondsSince(start));
            game::EndGame();
            return true;
        });
        if (seconds.size() != 1) {
            state.SkipWithError("the game did not start");
            break;
        }
        state.SetIterationTime(seconds[0]);
    }
}
BENCHMARK(BM_StartToFirstPresentedFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
