// What the engine core costs per call: a tracked allocation against the bare heap, a log
// line (the file is opened, appended to and closed each time), and a frame's poll of a
// started engine with nothing queued.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "engine/window/engine.h"
#include "engine/window/window_mode.h"

namespace {

// A folder of its own for the log and the running-copy lock, removed at exit.
const std::string& BenchFolder() {
    static const std::string* folder = [] {
        char pattern[] = "/tmp/tavrel-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        auto* made = new std::string(pattern);  // never destroyed: the exit handler reads it
        std::atexit([] { std::filesystem::remove_all(BenchFolder()); });
        setenv("XDG_RUNTIME_DIR", made->c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        return made;
    }();
    return *folder;
}

void BM_HeapAllocAndFree(benchmark::State& state) {
    for (auto _ : state) {
        void* block = std::malloc(static_cast<size_t>(state.range(0)));
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}
BENCHMARK(BM_HeapAllocAndFree)->Arg(64)->Arg(4096);

void BM_TrackedAllocAndFree(benchmark::State& state) {
    // a few hundred live blocks, as a running engine has
    void* live[256];
    for (void*& block : live) block = TV_ALLOC(32);
    for (auto _ : state) {
        void* block = TV_ALLOC(state.range(0));
        benchmark::DoNotOptimize(block);
        TV_FREE(block);
    }
    for (void* block : live) TV_FREE(block);
}
BENCHMARK(BM_TrackedAllocAndFree)->Arg(64)->Arg(4096);

void BM_WriteLogLine(benchmark::State& state) {
    std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s", BenchFolder().c_str());
    StartLogFile();
    for (auto _ : state) WriteLogFormat("frame %d drawn", 42);
    StartLogFile();  // leaves an empty log behind
}
BENCHMARK(BM_WriteLogLine);

void BM_PollStartedEngine(benchmark::State& state) {
    if (chdir(BenchFolder().c_str()) != 0 || (ChangeWindowMode(1), StartEngine()) != 0) {
        state.SkipWithError("the engine did not start");
        return;
    }
    for (int i = 0; i < 10; ++i) PollEngineMessages();  // the window's own start-up messages
    for (auto _ : state) benchmark::DoNotOptimize(PollEngineMessages());
    EndEngine();
}
BENCHMARK(BM_PollStartedEngine);

}  // namespace
