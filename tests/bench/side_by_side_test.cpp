// The side-by-side benchmarks' check that every side drew (bench/side_by_side.h), run inside
// Google Benchmark as the benchmark programs run it.
#include "bench/side_by_side.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Keeps what the benchmarks reported.
class KeptRuns : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& reported) override {
        runs.insert(runs.end(), reported.begin(), reported.end());
    }
    std::vector<Run> runs;
};

constexpr uint32_t kDrawn = 0x3C78B4u;

// A picture of one pixel, drawn by a side's frames in the rounds it is told to.
struct Canvas {
    uint32_t pixel = 0;
    bench::PixelProbe Probe() {
        return {[this] { pixel = ~kDrawn & 0xFFFFFFu; }, [this] { return pixel; }, bench::Near(kDrawn)};
    }
};

TEST(SideBySide, ASideThatDidNotDrawStopsTheBenchmarkWithAnErrorNamingIt) {
    struct Case {
        const char* name;
        std::function<bool(int round)> draws;  // whether the "second" side draws in the round
        const char* error;                     // "" for none
    };
    const Case cases[] = {
        {"every round", [](int) { return true; }, ""},
        {"never", [](int) { return false; }, "second did not draw"},
        // the probe is spoilt before each round: an earlier round's picture does not pass
        {"only in the first round", [](int round) { return round == 0; }, "second did not draw"},
        {"a colour of its own", nullptr, "second did not draw: its probe pixel read 0x010203"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("SideBySideCheck/") + c.name;
        benchmark::ClearRegisteredBenchmarks();
        benchmark::RegisterBenchmark(name.c_str(), [&c](benchmark::State& state) {
            Canvas first, second;
            bench::SideBySide sides({"first", "second"});
            sides.Probe(0, first.Probe());
            sides.Probe(1, second.Probe());
            int round = 0;
            for (auto _ : state) {
                sides.Time(0, 1, [&] { first.pixel = kDrawn; });
                sides.Time(1, 1, [&] {
                    if (!c.draws)
                        second.pixel = 0x010203u;
                    else if (c.draws(round))
                        second.pixel = kDrawn;
                });
                ++round;
                if (!sides.Drew(state)) return;
            }
            sides.Report(state, {{1, 0}});
        })->Iterations(4);
        KeptRuns reporter;
        ASSERT_EQ(benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "/"), 1u);
        ASSERT_EQ(reporter.runs.size(), 1u);
        const benchmark::BenchmarkReporter::Run& run = reporter.runs[0];
        EXPECT_EQ(run.error_occurred, *c.error != '\0');
        if (*c.error != '\0') {
            EXPECT_NE(run.error_message.find(c.error), std::string::npos) << run.error_message;
        } else {
            EXPECT_EQ(run.counters.count("second_per_first"), 1u);
        }
    }
    benchmark::ClearRegisteredBenchmarks();
}

}  // namespace
