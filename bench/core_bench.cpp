// What the engine core costs per call: a tracked allocation against the bare heap, a log
// line (the file is opened, appended to and closed each time), and a frame's poll of a
// started engine with nothing queued. Each checks its result outside the timed calls, after the
// first round, a timed one chosen at random and the last (bench/timed_rounds.h): two blocks
// held at once are each the size asked for and apart (and the tracked ones are counted while
// they live); the log holds one line for each line timed, each with its round's number; the
// poll takes a key the window system delivered before it into the key state and leaves
// nothing queued.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/timed_rounds.h"
#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "engine/input/input.h"
#include "engine/window/engine.h"
#include "engine/window/window_mode.h"
#include "platform/window/window.h"
#include "platform/window/window_testing.h"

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

// "" when two blocks of the size, held at once, each keep a pattern of their own written over
// their whole size, else what was wrong; counted tells whether the allocator's totals must
// show them while they live and not after.
template <typename Allocate, typename Free>
std::string BlocksHoldTheirBytes(size_t size, bool counted, Allocate allocate, Free release) {
    const int blocksBefore = GetAllocBlockCount();
    const int64_t bytesBefore = GetAllocTotalSize();
    unsigned char* blocks[2] = {static_cast<unsigned char*>(allocate(size)),
                                static_cast<unsigned char*>(allocate(size))};
    std::string fault;
    if (blocks[0] == nullptr || blocks[1] == nullptr) fault = "no block was given";
    if (fault.empty()) {
        for (int b = 0; b < 2; ++b)
            for (size_t i = 0; i < size; ++i) blocks[b][i] = static_cast<unsigned char>(i * 13 + b * 101);
        for (int b = 0; b < 2 && fault.empty(); ++b)
            for (size_t i = 0; i < size; ++i)
                if (blocks[b][i] != static_cast<unsigned char>(i * 13 + b * 101)) {
                    fault = "block " + std::to_string(b) + " lost its byte " + std::to_string(i) +
                            " (the blocks overlap)";
                    break;
                }
    }
    if (fault.empty() && counted &&
        (GetAllocBlockCount() != blocksBefore + 2 ||
         GetAllocTotalSize() != bytesBefore + 2 * static_cast<int64_t>(size)))
        fault = "the live totals say " + std::to_string(GetAllocBlockCount() - blocksBefore) + " blocks of " +
                std::to_string(GetAllocTotalSize() - bytesBefore) + " bytes more, not 2 of " +
                std::to_string(2 * size);
    if (fault.empty() && counted && CheckAllocations() != 0) fault = "the allocation check found damage";
    for (unsigned char* block : blocks)
        if (block != nullptr) release(block);
    if (fault.empty() && counted && (GetAllocBlockCount() != blocksBefore || GetAllocTotalSize() != bytesBefore))
        fault = "the live totals did not go back once the blocks were freed";
    return fault;
}

// Times the allocation and freeing of a block of the benchmark's size, with two blocks held at
// once checked after the checked rounds (BlocksHoldTheirBytes); side names it.
template <typename Allocate, typename Free>
void TimeAllocAndFree(benchmark::State& state, const char* side, bool counted, Allocate allocate,
                      Free release) {
    const size_t size = static_cast<size_t>(state.range(0));
    bench::TimeRounds(
        state, side, bench::InTheRound{},
        [&](const bench::Round&) {
            void* block = allocate(size);
            benchmark::DoNotOptimize(block);
            release(block);
        },
        [&](const bench::Round&) { return BlocksHoldTheirBytes(size, counted, allocate, release); });
}

void BM_HeapAllocAndFree(benchmark::State& state) {
    TimeAllocAndFree(
        state, "malloc", false, [](size_t size) { return std::malloc(size); },
        [](void* block) { std::free(block); });
}
BENCHMARK(BM_HeapAllocAndFree)->Arg(64)->Arg(4096)->MeasureProcessCPUTime();

void BM_TrackedAllocAndFree(benchmark::State& state) {
    // a few hundred live blocks, as a running engine has
    void* live[256];
    for (void*& block : live) block = TV_ALLOC(32);
    TimeAllocAndFree(
        state, "the tracking allocator", true,
        [](size_t size) { return TV_ALLOC(static_cast<int64_t>(size)); },
        [](void* block) { TV_FREE(block); });
    for (void* block : live) TV_FREE(block);
}
BENCHMARK(BM_TrackedAllocAndFree)->Arg(64)->Arg(4096)->MeasureProcessCPUTime();

// "" when the log holds the lines, each the milliseconds since the log started, a colon and
// "frame <n> drawn" for each n from first to last, ended by CR LF; else what differs.
std::string LogDifference(const std::string& log, uint64_t first, uint64_t last) {
    size_t at = 0;
    for (uint64_t number = first; number <= last; ++number) {
        const std::string ending = "frame " + std::to_string(number) + " drawn\r\n";
        const size_t digits = log.find_first_not_of("0123456789", at);
        if (digits == std::string::npos || digits == at || log.compare(digits, 1, ":") != 0 ||
            log.compare(digits + 1, ending.size(), ending) != 0)
            return "line " + std::to_string(number - first + 1) + " of " + std::to_string(last - first + 1) +
                   " is not \"<ms>:frame " + std::to_string(number) + " drawn\" with CR LF: it holds \"" +
                   log.substr(at, std::min<size_t>(40, log.size() - at)) + "\"";
        at = digits + 1 + ending.size();
    }
    if (at != log.size())
        return std::to_string(log.size() - at) + " bytes more than the " + std::to_string(last - first + 1) +
               " lines";
    return "";
}

// Each round writes a line of its own number; after the checked rounds the log holds every
// line written so far.
void BM_WriteLogLine(benchmark::State& state) {
    std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s", BenchFolder().c_str());
    StartLogFile();
    uint64_t first = 0;
    bench::TimeRounds(
        state, "the log", bench::InTheRound{},
        [&](const bench::Round& round) {
            if (first == 0) first = round.number;
            WriteLogFormat("frame %llu drawn", static_cast<unsigned long long>(round.number));
        },
        [&](const bench::Round& round) {
            std::ifstream file(BenchFolder() + "/" + WindowSystem.logFileName, std::ios::binary);
            return LogDifference(std::string(std::istreambuf_iterator<char>(file), {}), first, round.number);
        });
    StartLogFile();  // leaves an empty log behind
}
BENCHMARK(BM_WriteLogLine)->MeasureProcessCPUTime();

void BM_PollStartedEngine(benchmark::State& state) {
    if (chdir(BenchFolder().c_str()) != 0 || (ChangeWindowMode(1), StartEngine()) != 0) {
        state.SkipWithError("the engine did not start");
        return;
    }
    for (int i = 0; i < 10; ++i) PollEngineMessages();  // the window's own start-up messages
    // a key the window system delivers, the key state showing it otherwise: the poll after it
    // takes it into the key state and leaves nothing queued
    constexpr int kVirtualKeyZ = 'Z', kKeyCodeZ = 0x2C;
    const auto deliver = [](bool down) {
        platform::test_surface::InjectKey(WindowSystem.mainWindow, kVirtualKeyZ, down);
        Input.keyboardRefreshTime -= 1;  // the key state is read at most once a millisecond
        Input.keyState[kKeyCodeZ] = down ? 0 : 0x80;
    };
    const auto taken = [](bool down, int polled) -> std::string {
        platform::Message left;
        if (polled != 0) return "the poll failed";
        if (IsKeyCodeDown(kKeyCodeZ) != down)
            return std::string("the key state does not show Z ") + (down ? "pressed" : "released");
        // (a timer falls due on its own clock, after the poll as well as before it)
        if (platform::TakeWindowMessage(&left, false) && left.message != platform::WM_TIMER)
            return "message " + std::to_string(left.message) + " is left queued";
        return "";
    };
    std::string fault;
    for (bool down : {true, false}) {
        deliver(down);
        if (fault.empty()) fault = taken(down, PollEngineMessages());
    }
    if (bench::Passed(state, "PollEngineMessages", fault)) {
        // a checked poll finds Z pressed, delivered before it
        int polled = 0;
        bench::TimeRounds(
            state, "PollEngineMessages", bench::BeforeTheChecked{[&](const bench::Round&) { deliver(true); }},
            [&](const bench::Round&) {
                polled = PollEngineMessages();
                benchmark::DoNotOptimize(polled);
            },
            [&](const bench::Round&) {
                const std::string fault = taken(true, polled);
                deliver(false);
                PollEngineMessages();
                return fault;
            });
    }
    EndEngine();
}
BENCHMARK(BM_PollStartedEngine)->MeasureProcessCPUTime();

}  // namespace
