// The side-by-side benchmarks' checks of each side's whole result (bench/side_by_side.h,
// bench/timed_rounds.h, bench/picture.h): the comparisons of pictures and of sample sequences,
// and checks run inside Google Benchmark as the benchmark programs run them, which stop the
// benchmark with an error that names the side, before the timed rounds and after the last of
// them.
#include "bench/side_by_side.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

// A 16 x 8 picture of many colours.
bench::Picture Scattered() {
    bench::Picture picture(16, 8);
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    return picture;
}

TEST(SideBySide, APictureDiffersWhereAnyPixelIsOutsideTheTolerance) {
    const bench::Picture wanted = Scattered();
    struct Case {
        const char* name;
        std::function<void(bench::Picture&)> change;
        int tolerance;
        const char* difference;  // "" for none
    };
    const Case cases[] = {
        {"the same", [](bench::Picture&) {}, 0, ""},
        {"one channel of the last pixel one off", [](bench::Picture& p) { p.At(15, 7) ^= 0x000100; }, 0,
         "1 of 128 pixels differ by more than 0, the first at 15,7"},
        {"within the tolerance", [](bench::Picture& p) { p.At(3, 2) = (p.At(3, 2) & 0xFEFEFE) + 0x010101; },
         1, ""},
        {"past the tolerance in red alone",
         [](bench::Picture& p) {
             p.At(3, 2) = (p.At(3, 2) & 0x00FFFF) | ((p.At(3, 2) >> 16 & 255) ^ 0x80) << 16;
         },
         2, "1 of 128 pixels differ by more than 2, the first at 3,2"},
        {"half of it another colour",
         [](bench::Picture& p) {
             for (int y = 4; y < 8; ++y)
                 for (int x = 0; x < 16; ++x) p.At(x, y) = 0xFF00FF;
         },
         0, "64 of 128 pixels differ"},
        {"another size", [](bench::Picture& p) { p = bench::Picture(16, 7); }, 255,
         "a picture of 16x7, not 16x8"},
        {"nothing read", [](bench::Picture& p) { p = bench::Picture(); }, 255, "a picture of 0x0, not 16x8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bench::Picture got = wanted;
        c.change(got);
        const std::string difference = bench::PictureDifference(got, wanted, c.tolerance);
        if (*c.difference == '\0') {
            EXPECT_EQ(difference, "");
        } else {
            EXPECT_NE(difference.find(c.difference), std::string::npos) << difference;
        }
    }
}

TEST(SideBySide, ASequenceDiffersWhereAnyValueIsOutsideTheToleranceOrItIsShort) {
    const std::vector<int16_t> wanted = {0, -32768, 32767, 5, 5, 5, -7, 1000};
    struct Case {
        const char* name;
        std::vector<int16_t> got;
        long tolerance;
        const char* difference;
    };
    const Case cases[] = {
        {"the same", wanted, 0, ""},
        {"the last one off by one", {0, -32768, 32767, 5, 5, 5, -7, 1001}, 0,
         "1 of 8 samples differ by more than 0, the first at 7: 1001, not 1000"},
        {"off by one within the tolerance", {1, -32767, 32766, 6, 4, 5, -6, 999}, 1, ""},
        {"silence", std::vector<int16_t>(8, 0), 0, "7 of 8 samples differ by more than 0, the first at 1: 0, not -32768"},
        {"half of it", {0, -32768, 32767, 5}, 0, "4 samples, not 8"},
        {"more of it", {0, -32768, 32767, 5, 5, 5, -7, 1000, 0}, 0, "9 samples, not 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string difference = bench::SequenceDifference(c.got, wanted, c.tolerance, "sample");
        if (*c.difference == '\0') {
            EXPECT_EQ(difference, "");
        } else {
            EXPECT_EQ(difference, c.difference);
        }
    }
}

TEST(SideBySide, ASideWhoseResultIsWrongStopsTheBenchmarkWithAnErrorNamingIt) {
    struct Case {
        const char* name;
        std::vector<std::string> firstFaults, secondFaults;  // checks of each side's result
        const char* error;                                   // "" for none
    };
    const Case cases[] = {
        {"both sides right", {"", ""}, {""}, ""},
        {"the second wrong", {""}, {"1 of 128 pixels differ"}, "second: 1 of 128 pixels differ"},
        {"the first wrong in its second check", {"", "4 samples, not 8"}, {""}, "first: 4 samples, not 8"},
        {"both wrong, the first twice: its first fault is said",
         {"a picture of 0x0, not 16x8", "silence"}, {"the frame as shown: 2 of 128 pixels differ"},
         "first: a picture of 0x0, not 16x8; second: the frame as shown: 2 of 128 pixels differ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("SideBySideCheck/") + c.name;
        int rounds = 0;
        benchmark::ClearRegisteredBenchmarks();
        benchmark::RegisterBenchmark(name.c_str(), [&c, &rounds](benchmark::State& state) {
            bench::SideBySide sides({"first", "second"});
            for (const std::string& fault : c.firstFaults) sides.Check(0, fault);
            for (const std::string& fault : c.secondFaults) sides.Check(1, fault);
            EXPECT_EQ(sides.Right(0), std::all_of(c.firstFaults.begin(), c.firstFaults.end(),
                                                  [](const std::string& fault) { return fault.empty(); }));
            if (!sides.Checked(state)) return;
            for (auto _ : state) {
                sides.Time(0, 1, [] {});
                sides.Time(1, 1, [] {});
                ++rounds;
            }
            sides.Report(state, {{1, 0}});
        })->Iterations(4);
        KeptRuns reporter;
        ASSERT_EQ(benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "/"), 1u);
        ASSERT_EQ(reporter.runs.size(), 1u);
        const benchmark::BenchmarkReporter::Run& run = reporter.runs[0];
        EXPECT_EQ(run.error_occurred, *c.error != '\0');
        if (*c.error != '\0') {
            EXPECT_EQ(run.error_message, c.error);
            EXPECT_EQ(rounds, 0) << "no round is timed after a wrong result";
        } else {
            EXPECT_EQ(rounds, 4);
            EXPECT_EQ(run.counters.count("second_per_first"), 1u);
        }
    }
    benchmark::ClearRegisteredBenchmarks();
}

// Runs the benchmark registered under the name alone: its one run.
benchmark::BenchmarkReporter::Run RunAlone(const std::string& name) {
    KeptRuns reporter;
    EXPECT_EQ(benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "/"), 1u);
    benchmark::ClearRegisteredBenchmarks();
    return reporter.runs.empty() ? benchmark::BenchmarkReporter::Run{} : reporter.runs[0];
}

TEST(SideBySide, OnlyTheLastTimedRoundIsSpoiltBeforeAndTakesTheOtherInput) {
    for (int rounds : {1, 2, 5}) {
        SCOPED_TRACE(rounds);
        // per round: its number, whether the spoiling came right before it, and whether it
        // takes the other input
        std::vector<int> numbers, spoiltBefore, otherInput;
        bool spoilt = false;
        const std::string name = "TimedRounds/" + std::to_string(rounds);
        benchmark::RegisterBenchmark(name.c_str(), [&](benchmark::State& state) {
            bench::TimedRoundsSpoilingTheLast(
                state,
                [&](benchmark::IterationCount i) {
                    numbers.push_back(static_cast<int>(i));
                    spoiltBefore.push_back(spoilt);
                    otherInput.push_back(bench::OtherInputIn(state, i));
                    spoilt = false;
                },
                [&] { spoilt = true; });
        })->Iterations(rounds);
        EXPECT_FALSE(RunAlone(name).error_occurred);
        std::vector<int> wanted(static_cast<size_t>(rounds), 0);
        for (int i = 0; i < rounds; ++i) wanted[static_cast<size_t>(i)] = i;
        EXPECT_EQ(numbers, wanted);
        wanted.assign(static_cast<size_t>(rounds), 0);
        wanted.back() = 1;
        EXPECT_EQ(spoiltBefore, wanted);
        // every other round takes the other input, so that no two rounds in a row take the same
        for (int i = 0; i < rounds; ++i) wanted[static_cast<size_t>(i)] = (rounds - 1 - i) % 2 == 0;
        EXPECT_EQ(otherInput, wanted);
    }
}

TEST(SideBySide, ASideThatSkipsItsRepeatsIsStoppedByTheCheckAfterTheLastRound) {
    struct Case {
        const char* name;
        bool skipsRepeats;  // the work is done on the first call only
        bool spoils;        // the benchmark spoils the target before its last round
        const char* error;  // "" for none
    };
    const Case cases[] = {
        {"a side that does its work each time", false, true, ""},
        {"a side that skips its repeats", true, true,
         "skipping: the last timed round: the target holds -1, not 7"},
        // without the spoiling the target holds the first call's answer: the check cannot see it
        {"the same side, the target not spoilt", true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("CheckAfter/") + c.name;
        benchmark::RegisterBenchmark(name.c_str(), [&c](benchmark::State& state) {
            int target = 0, calls = 0;
            const auto work = [&] {
                if (!c.skipsRepeats || calls++ == 0) target = 7;
            };
            const auto fault = [&] {
                return target == 7 ? "" : "the target holds " + std::to_string(target) + ", not 7";
            };
            bench::SideBySide sides({"skipping"});
            work();
            sides.Check(0, fault());
            if (!sides.Checked(state)) return;
            bench::TimedRounds(state, [&](benchmark::IterationCount, bool last) {
                if (last && c.spoils) target = -1;
                sides.Time(0, 1, work);
            });
            sides.Check(0, fault(), true);
            if (sides.Checked(state)) sides.Report(state, {});
        })->Iterations(3);
        const benchmark::BenchmarkReporter::Run run = RunAlone(name);
        EXPECT_EQ(run.error_occurred, *c.error != '\0');
        EXPECT_EQ(run.error_message, c.error);
    }
}

}  // namespace
