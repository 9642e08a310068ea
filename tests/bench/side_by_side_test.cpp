// The benchmarks' checks of each side's whole result (bench/side_by_side.h,
// bench/timed_rounds.h, bench/picture.h, bench/shown_window.h): the comparisons of pictures and
// of sample sequences; the rounds as they run inside Google Benchmark, as the benchmark
// programs run them: each spoilt before it, the first, one chosen at random and the last
// checked, and sides that skip their work, keep a memo or work on other threads stopped with an
// error that names them; and the checked frames of a window, whose presents fall on both
// parities and come as close together as the timed ones.
#include "bench/side_by_side.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/shown_window.h"

namespace {

// Keeps what the benchmarks reported.
class KeptRuns : public benchmark::BenchmarkReporter {
  public:
    // Google Benchmark runs the benchmarks only when this returns true, so it must not return
    // false.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& reported) override {
        // Appended, so that several calls during one run keep all of their reports; RunAlone then
        // hands back the first.
        runs.insert(runs.end(), reported.begin(), reported.end());
    }
    std::vector<Run> runs;
};

// A 16 x 8 picture of many colours.
bench::Picture Scattered() {
    bench::Picture picture(16, 8);
    // The multiplier is odd, so the low 24 bits are different for each of the 128 indices: pixel 0
    // is black, pixel 1 is 0x3779B1. The unsigned product is cut to 32 bits on purpose, and the
    // mask leaves the top byte zero, as in 0xRRGGBB.
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    return picture;
}

// Each case spoils a copy of the same picture and looks for the expected words in what
// PictureDifference says of it. Positions are x,y, and the counts are out of 16 * 8 = 128 pixels.
TEST(SideBySide, APictureDiffersWhereAnyPixelIsOutsideTheTolerance) {
    const bench::Picture wanted = Scattered();
    struct Case {
        const char* name;
        std::function<void(bench::Picture&)> change;
        int tolerance;
        const char* difference;  // "" for none
    };
    // The two cases of a wrong size have a tolerance of 255, the most that two 8-bit channels can
    // differ by, so only the size itself can fail them. In the one-off case, 0x000100 flips the
    // lowest bit of green at 15,7, which is pixel 7 * 16 + 15 = 127, the last.
    const Case cases[] = {
        {"the same", [](bench::Picture&) {}, 0, ""},
        {"one channel of the last pixel one off", [](bench::Picture& p) { p.At(15, 7) ^= 0x000100; }, 0,
         "1 of 128 pixels differ by more than 0, the first at 15,7"},
        {"within the tolerance", [](bench::Picture& p) { p.At(3, 2) = (p.At(3, 2) & 0xFEFEFE) + 0x010101; },
         1, ""},
        {"past the tolerance in red alone",
         [](bench::Picture& p) {
             // Flips the top bit of red, which moves it by 128 whichever way it goes, and puts
             // green and blue back untouched. Here red goes from 0x95 to 0x15, so a comparison
             // that left out red would find nothing.
             p.At(3, 2) = (p.At(3, 2) & 0x00FFFF) | ((p.At(3, 2) >> 16 & 255) ^ 0x80) << 16;
         },
         2, "1 of 128 pixels differ by more than 2, the first at 3,2"},
        {"half of it another colour",
         [](bench::Picture& p) {
             // Rows 4 to 7 of 16 pixels make the 64 that the case expects; the count holds because
             // none of them had this colour before.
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
        // A copy, since the change writes into it and the next case needs the wanted picture
        // whole.
        bench::Picture got = wanted;
        c.change(got);
        const std::string difference = bench::PictureDifference(got, wanted, c.tolerance);
        // An empty expectation has its own branch because a search for "" succeeds in every string
        // and would let any difference pass.
        if (*c.difference == '\0') {
            EXPECT_EQ(difference, "");
        } else {
            EXPECT_NE(difference.find(c.difference), std::string::npos) << difference;
        }
    }
}

// Here the whole message is compared, so its wording, the index of the first difference and both
// values are fixed by the cases.
TEST(SideBySide, ASequenceDiffersWhereAnyValueIsOutsideTheToleranceOrItIsShort) {
    const std::vector<int16_t> wanted = {0, -32768, 32767, 5, 5, 5, -7, 1000};
    struct Case {
        const char* name;
        std::vector<int16_t> got;
        long tolerance;
        const char* difference;
    };
    // In the silence case the wanted zero at index 0 matches, which leaves 7 of 8 and the first at
    // 1. The difference there is 32768, one more than an int16_t holds, so it has to be worked out
    // in a wider type. Sequences of another length are told by their lengths alone, even when the
    // shared part is equal.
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
        // The last argument is the noun of the message, given in the singular; the message has it
        // as "samples".
        const std::string difference = bench::SequenceDifference(c.got, wanted, c.tolerance, "sample");
        if (*c.difference == '\0') {
            EXPECT_EQ(difference, "");
        } else {
            EXPECT_EQ(difference, c.difference);
        }
    }
}

// Runs the benchmark registered under the name alone: its one run.
benchmark::BenchmarkReporter::Run RunAlone(const std::string& name) {
    KeptRuns reporter;
    // The name is used as a regular expression, so a case's name must keep clear of characters
    // such as parentheses. Iterations() adds "/iterations:N" to a benchmark's name, which is why a
    // slash can follow the whole name here, and it keeps "Rounds/1" from matching a longer number.
    EXPECT_EQ(benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "/"), 1u);
    // The registered lambdas hold references to the calling test's locals, so they must be gone
    // before those locals are.
    benchmark::ClearRegisteredBenchmarks();
    // With nothing reported, an empty Run is returned instead of reading an element that is not
    // there.
    return reporter.runs.empty() ? benchmark::BenchmarkReporter::Run{} : reporter.runs[0];
}

TEST(SideBySide, ASideWhoseResultIsWrongStopsTheBenchmarkWithAnErrorNamingIt) {
    struct Case {
        const char* name;
        std::vector<std::string> firstFaults, secondFaults;  // checks of each side's result
        const char* error;                                   // "" for none
    };
    // A side's error carries its first fault only, and the faults of two sides are joined by "; "
    // in the order of the sides. An empty string is a check that passed, so the first side of the
    // third case fails on its second check.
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
        int timedRounds = 0;
        // The captures by reference hold because RunAlone runs and unregisters the lambda within
        // the same pass of the loop.
        benchmark::RegisterBenchmark(name.c_str(), [&c, &timedRounds](benchmark::State& state) {
            bench::SideBySide sides(state, {"first", "second"});
            if (!sides.Run(
                    bench::InTheRound{},
                    [&](const bench::Round& round) {
                        // The sides are given by their index in the list of names, and the 1 is
                        // the number of frames the work stands for. The work is empty since only
                        // the checks matter here.
                        sides.Time(0, 1, [] {});
                        sides.Time(1, 1, [] {});
                        // The bool adds 1 for a timed round and 0 for the first, untimed one.
                        timedRounds += round.timed;
                    },
                    [&](const bench::Round&) {
                        for (const std::string& fault : c.firstFaults) sides.Check(0, fault);
                        for (const std::string& fault : c.secondFaults) sides.Check(1, fault);
                        // Right() must take in every check made of the side so far: a passed check
                        // after a failed one, or before it, does not make the side right.
                        EXPECT_EQ(sides.Right(0),
                                  std::all_of(c.firstFaults.begin(), c.firstFaults.end(),
                                              [](const std::string& fault) { return fault.empty(); }));
                    }))
                return;
            // The pair asks for side 1 over side 0, which comes out as the counter
            // "second_per_first". It is reached only when Run returned true.
            sides.Report({{1, 0}});
        })->Iterations(4);
        const benchmark::BenchmarkReporter::Run run = RunAlone(name);
        EXPECT_EQ(run.error_occurred, *c.error != '\0');
        if (*c.error != '\0') {
            EXPECT_EQ(run.error_message, c.error);
            // The first round is untimed but checked, so a wrong result there ends the run with
            // the count still at 0.
            EXPECT_EQ(timedRounds, 0) << "no round is timed after a wrong first result";
        } else {
            EXPECT_EQ(timedRounds, 4);
            EXPECT_EQ(run.counters.count("second_per_first"), 1u);
        }
    }
}

// What ready() does before a side's work (reading its input back into the caches) is no part of
// the side's time, nor of the benchmark's manual time; the work is.
TEST(SideBySide, EachSideIsTimedForItsWorkAloneAfterItsReadyCall) {
    using namespace std::chrono_literals;
    // Holds the order of the first side's two calls over all rounds: one untimed and four timed
    // rounds with two entries each make the 10 expected below.
    std::vector<std::string> order;
    benchmark::RegisterBenchmark("SideBySideReady/4", [&order](benchmark::State& state) {
        bench::SideBySide sides(state, {"first", "second"});
        if (!sides.Run(
                bench::InTheRound{},
                [&](const bench::Round&) {
                    sides.Time(
                        0, 1,
                        [&] {
                            order.push_back("work");
                            std::this_thread::sleep_for(2ms);
                        },
                        [&] {
                            order.push_back("ready");
                            // Far longer than the 2 ms of work, so that the limit of 75 ms below
                            // can tell the two apart and still leave room for a loaded machine.
                            std::this_thread::sleep_for(150ms);
                        });
                    // 8 ms for two frames must come out as at least 4 ms, which shows that the
                    // time is divided by the frames.
                    sides.Time(1, 2, [] { std::this_thread::sleep_for(8ms); });
                },
                [&](const bench::Round&) {}))
            return;
        sides.Report({{1, 0}});
    })->Iterations(4)->UseManualTime();
    // The name goes without its "/4", as RunAlone puts the slash after it.
    const benchmark::BenchmarkReporter::Run run = RunAlone("SideBySideReady");
    // Stops the test here on an error, because at() below throws when a counter is missing.
    ASSERT_FALSE(run.error_occurred) << run.error_message;
    // the first round is untimed, and each of the four timed ones calls ready before the work
    ASSERT_EQ(order.size(), 10u);
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i % 2 == 0 ? "ready" : "work") << i;
    EXPECT_GE(run.counters.at("first_ms").value, 2.0);
    EXPECT_LT(run.counters.at("first_ms").value, 75.0) << "ready's sleep is timed";
    EXPECT_GE(run.counters.at("second_ms").value, 4.0) << "second's time is per frame";
    // The accumulated time is in seconds over all iterations, hence the division. The two works
    // sleep for about 10 ms a round; with the ready call it would be at least 160 ms, well over
    // the limit of 75.
    EXPECT_LT(run.real_accumulated_time / static_cast<double>(run.iterations), 0.075)
        << "the manual time takes in ready's sleep";
}

TEST(SideBySide, EveryRoundIsSpoiltBeforeAndTheFirstOneAtRandomAndTheLastAreChecked) {
    for (int rounds : {1, 2, 8}) {
        SCOPED_TRACE(rounds);
        std::set<int> chosen;  // the timed rounds checked before the last, over the runs
        // The random choice needs many runs to show itself, so 8 rounds are run 20 times; with 1
        // or 2 rounds the choice is fixed and 3 runs are enough.
        for (int run = 0; run < (rounds == 8 ? 20 : 3); ++run) {
            struct Seen {
                uint64_t number;
                bool timed, checked, last, spoiltBefore;
                int leadFrames;
            };
            std::vector<Seen> seen;
            int spoilings = 0, checks = 0;
            // Set by the spoiling and cleared by the round, so a round that finds it set had a
            // spoiling of its own since the round before.
            bool spoilt = false;
            const std::string name = "Rounds/" + std::to_string(rounds);
            benchmark::RegisterBenchmark(name.c_str(), [&](benchmark::State& state) {
                bench::TimedRounds timed(state, {"side"});
                timed.Run(
                    [&](const bench::Round&) {
                        spoilt = true;
                        ++spoilings;
                    },
                    [&](const bench::Round& round) {
                        seen.push_back(
                            {round.number, round.timed, round.checked, round.last, spoilt, round.leadFrames});
                        spoilt = false;
                    },
                    [&](const bench::Round& round) {
                        ++checks;
                        EXPECT_TRUE(round.checked);
                    });
            })->Iterations(rounds);
            EXPECT_FALSE(RunAlone(name).error_occurred);
            // The untimed round comes on top of the iterations asked for and sits at index 0, so
            // the timed rounds have the indices 1 to `rounds`.
            ASSERT_EQ(seen.size(), static_cast<size_t>(rounds) + 1);
            EXPECT_EQ(spoilings, rounds + 1);
            EXPECT_FALSE(seen[0].timed);
            EXPECT_TRUE(seen[0].checked);
            int checkedTimed = 0, leadFramesOfTheChecked = 0;
            for (size_t i = 0; i < seen.size(); ++i) {
                EXPECT_TRUE(seen[i].spoiltBefore) << "round " << i;
                if (i > 0) {
                    // Work that depends on the round's number therefore never meets the same
                    // number twice within a run, which is what catches a side that keeps old
                    // answers.
                    EXPECT_GT(seen[i].number, seen[i - 1].number) << "a round's number is new";
                    EXPECT_TRUE(seen[i].timed);
                }
                EXPECT_EQ(seen[i].last, i + 1 == seen.size());
                if (i > 0 && seen[i].checked) {
                    ++checkedTimed;
                    leadFramesOfTheChecked += seen[i].leadFrames;
                    if (!seen[i].last) chosen.insert(static_cast<int>(i));
                }
            }
            EXPECT_TRUE(seen.back().checked);
            // With one timed round that round is itself the last, so there is no other to choose;
            // from two on, one chosen round and the last are checked. The first, untimed round
            // makes it 2 or 3 checks in all.
            EXPECT_EQ(checkedTimed, rounds == 1 ? 1 : 2);
            EXPECT_EQ(checks, 1 + checkedTimed);
            // the chosen round and the last lead their frames on different parities
            if (rounds > 1) {
                // A sum of 1 means that one of the two had no lead frame and the other had one, so
                // the checked frames fall on both an even and an odd present.
                EXPECT_EQ(leadFramesOfTheChecked, 1);
            }
        }
        if (rounds == 1) {
            EXPECT_TRUE(chosen.empty());
        } else if (rounds == 2) {
            // Only round 1 comes before the last of two, so each run must choose it.
            EXPECT_EQ(chosen, std::set<int>{1});
        } else if (rounds == 8) {
            // The choice is among rounds 1 to 7. If each is equally likely, 20 runs find fewer
            // than 4 different ones about twice in a million, while a fixed choice would find 1.
            EXPECT_GE(chosen.size(), 4u) << "the round checked before the last is chosen at random";
        }
    }
}

TEST(SideBySide, RoundsTooShortToSpoilAreGivenSomethingToTakeBeforeTheCheckedOnes) {
    std::vector<bool> givenBefore, checked;
    bool given = false;
    benchmark::RegisterBenchmark("Given/8", [&](benchmark::State& state) {
        bench::TimeRounds(
            state, "side", bench::BeforeTheChecked{[&](const bench::Round&) { given = true; }},
            [&](const bench::Round& round) {
                // The flag is read before it is cleared, so each entry tells whether the call came
                // just before this very round.
                givenBefore.push_back(given);
                checked.push_back(round.checked);
                given = false;
            },
            [](const bench::Round&) { return std::string(); });
    })->Iterations(8);
    EXPECT_FALSE(RunAlone("Given/8").error_occurred);
    ASSERT_EQ(checked.size(), 9u);
    EXPECT_EQ(givenBefore, checked) << "given before the checked rounds, and before them alone";
    // The first round, the one chosen at random and the last.
    EXPECT_EQ(std::count(checked.begin(), checked.end(), true), 3);
}

// Burns the calling thread's processor for the seconds.
void Burn(double seconds) {
    // The clock counts only the processor time of this thread, so waiting or being preempted does
    // not shorten the work; by the wall it may take longer than asked.
    const double until = bench::ClockSeconds(CLOCK_THREAD_CPUTIME_ID) + seconds;
    while (bench::ClockSeconds(CLOCK_THREAD_CPUTIME_ID) < until) {
    }
}

TEST(SideBySide, ASideThatSkipsItsWorkKeepsAMemoOrWorksOnOtherThreadsIsStopped) {
    // A side writes its input's answer (the input times 3) into a target; the benchmark spoils
    // the target before every round and writes the round's number into the input.
    struct Side {
        int input = 0, target = 0, calls = 0;
        // Far enough back that the first call is never within 50 ms of a call before it, given a
        // clock that starts at zero or later.
        double lastCall = -1.0;
        std::map<int, int> memo;
        std::thread helper;
        // Atomic because the helper thread reads it in a loop while the test sets it.
        std::atomic<bool> stop{false};
    };
    struct Case {
        const char* name;
        bench::Threads threads;
        std::function<void(Side&)> work;
        const char* error;  // what the error says of the side, "" for none
    };
    constexpr const char* kWrong = "the target holds";
    // The honest work: 1 ms of processor time on whichever thread calls it, then the right answer
    // for the current input.
    const auto answer = [](Side& side) {
        Burn(0.001);
        side.target = side.input * 3;
    };
    const Case cases[] = {
        {"a side that does its work every time", bench::Threads::kCallerOnly, answer, ""},
        {"one that does it once", bench::Threads::kCallerOnly,
         [&](Side& side) {
             // Only the first call works. From the second round on, the target still holds the -1
             // it was spoilt with.
             if (side.calls++ == 0) answer(side);
         },
         kWrong},
        // the target spoilt before every round has it do its work
        {"one that skips it when the target already holds an answer", bench::Threads::kCallerOnly,
         [&](Side& side) {
             // This side would skip on a leftover answer, a positive multiple of 3, but it finds
             // -1 each time and so always works. That is why the case expects no error.
             if (side.target <= 0 || side.target % 3 != 0) answer(side);
         },
         ""},
        // (the window wide enough that a slow build or a loaded machine still puts the rounds in it)
        {"one that skips a call that comes within 50 ms of the one before", bench::Threads::kCallerOnly,
         [&](Side& side) {
             const double now = bench::WallSeconds();
             if (now - side.lastCall > 50e-3) answer(side);
             // Taken after the work, so the window is counted from the end of one call to the
             // start of the next.
             side.lastCall = bench::WallSeconds();
         },
         kWrong},
        {"one that keeps a memo of its input's first bytes", bench::Threads::kCallerOnly,
         [&](Side& side) {
             // The key drops the low byte, so neighbouring inputs share an entry: after input 1
             // stored 3 under key 0, input 2 gets 3 instead of 6. Inputs that change from round to
             // round bring this out.
             const auto kept = side.memo.find(side.input & 0xFF00);
             if (kept != side.memo.end()) {
                 side.target = kept->second;
             } else {
                 answer(side);
                 side.memo[side.input & 0xFF00] = side.target;
             }
         },
         kWrong},
        {"one that works on a thread of its own and waits for it", bench::Threads::kCallerOnly,
         [&](Side& side) { std::thread([&] { answer(side); }).join(); },
         "of processor time went on threads of its own during its call"},
        {"the same, when it may work on other threads", bench::Threads::kOwnToo,
         [&](Side& side) { std::thread([&] { answer(side); }).join(); }, ""},
        {"one that leaves its work to a thread of its own and returns", bench::Threads::kOwnToo,
         [&](Side& side) {
             // Assigning to a thread that is still joinable ends the program, so the helper of the
             // call before is joined first.
             if (side.helper.joinable()) side.helper.join();
             // The answer is right and in time, so the check of the result passes; only the 2 ms
             // that the helper burns after the return give this side away.
             side.target = side.input * 3;
             side.helper = std::thread([] { Burn(0.002); });
         },
         "its work went on on other threads for"},
        {"one that leaves a thread running", bench::Threads::kCallerOnly,
         [&](Side& side) {
             // Started once and left spinning until the test sets stop. The caller still does the
             // work itself, so the running thread is the only fault.
             if (!side.helper.joinable())
                 side.helper = std::thread([&] {
                     while (!side.stop) std::this_thread::yield();
                 });
             answer(side);
         },
         "its call left a thread of its own running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("Cheats/") + c.name;
        // New for each case, so no memo, count or thread passes from one to the next. It is
        // declared before the lambda that refers to it and outlives the run.
        Side side;
        benchmark::RegisterBenchmark(name.c_str(), [&](benchmark::State& state) {
            bench::TimeRounds(
                state, {"side", c.threads}, [&](const bench::Round&) { side.target = -1; },
                [&](const bench::Round& round) {
                    // Gives 1 to 100000, so the answer lies between 3 and 300000: it fits an int
                    // and can never equal the spoilt target's -1.
                    side.input = static_cast<int>(round.number % 100000) + 1;
                    c.work(side);
                },
                [&](const bench::Round&) -> std::string {
                    if (side.target == side.input * 3) return "";
                    return "the target holds " + std::to_string(side.target) + ", not " +
                           std::to_string(side.input * 3);
                });
        })->Iterations(6);
        const benchmark::BenchmarkReporter::Run run = RunAlone(name);
        // Set before the join, or the spinning helper would never end. The join in turn must come
        // before the Side goes, since destroying a joinable thread ends the program.
        side.stop = true;
        if (side.helper.joinable()) side.helper.join();
        EXPECT_EQ(run.error_occurred, *c.error != '\0') << run.error_message;
        if (*c.error != '\0') {
            // A match at position 0 means that the error starts with the side's name. The rest is
            // only searched for, as some of the messages go on with measured times.
            EXPECT_EQ(run.error_message.rfind("side: ", 0), 0u) << run.error_message;
            EXPECT_NE(run.error_message.find(c.error), std::string::npos) << run.error_message;
        }
    }
}

// A window of one pixel whose presents a fault may drop: each present counts, and a fill or a
// read stands for the time a check takes.
class DroppingWindow : public bench::ShownWindow {
  public:
    // drops(count, justAfterAnother): whether the count-th present is dropped, given whether
    // it comes right after another one that showed
    explicit DroppingWindow(std::function<bool(int, bool)> drops) : drops_(std::move(drops)) {}
    void Present(uint32_t colour) const {
        // Counted before the question is put, so the first present is number 1, an odd one.
        // Dropped presents count too, which keeps the parity going.
        ++presents_;
        if (drops_(presents_, justShown_)) {
            // The dropped present leaves the old colour up and ends the run, so with the last
            // case's rule the present after it shows again: close presents are shown and dropped
            // in turn.
            justShown_ = false;
            return;
        }
        shown_ = colour;
        justShown_ = true;
    }
    bool ShowOnTop() const override { return false; }
    void Hide() const override {}
    void Fill(uint32_t colour) const override {
        // A fill always shows and is not counted as a present, so it leaves the parity alone; the
        // present after it does not count as coming right after another.
        shown_ = colour;
        justShown_ = false;
    }
    std::string Read(bench::Picture* shown) const override {
        *shown = bench::Picture(1, 1, shown_);
        // An empty string says that the read went well, as with the other checks.
        return "";
    }

  private:
    std::function<bool(int, bool)> drops_;
    mutable int presents_ = 0;
    mutable uint32_t shown_ = 0;
    mutable bool justShown_ = false;
};

TEST(ShownFrames, AWindowThatDropsPresentsByParityOrWhenTheyComeCloseIsSeen) {
    struct Case {
        const char* name;
        std::function<bool(int, bool)> drops;
        bool seen;
    };
    const Case cases[] = {
        {"every present shown", [](int, bool) { return false; }, false},
        {"the first, third, ... present dropped", [](int count, bool) { return count % 2 == 1; }, true},
        {"the second, fourth, ... present dropped", [](int count, bool) { return count % 2 == 0; }, true},
        {"a present right after another dropped", [](int, bool justAfterAnother) { return justAfterAnother; },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // the lead frames' count starts at random: every run must see it
        for (int run = 0; run < 20; ++run) {
            // A new window for each run, so its count starts at 0 and only the number of lead
            // frames varies.
            const DroppingWindow window(c.drops);
            const std::string fault =
                bench::CheckEachShownFrame(window, 10, [&](int i, bool lead) -> bench::Judge {
                    // Each frame has its own colour, and a lead frame differs from its checked one
                    // in the lowest bit: frame 0 has 0x100000 and its lead 0x100001. Whatever
                    // earlier present is still up when one is dropped is thus told apart.
                    const uint32_t colour = 0x100000u * static_cast<uint32_t>(i + 1) + (lead ? 1u : 0u);
                    window.Present(colour);
                    // A lead frame only moves the count on and has nothing to judge, so its judge
                    // is empty.
                    if (lead) return {};
                    // The colour is captured by value because the judge is called after this
                    // function has returned.
                    return [colour](const bench::Picture& shown) {
                        // The tolerance must be 0: a lead frame's colour is only one step away
                        // from the wanted one and would pass with 1.
                        return bench::PictureDifference(shown, bench::Picture(1, 1, colour), 0);
                    };
                });
            EXPECT_EQ(!fault.empty(), c.seen) << fault;
        }
    }
}

}  // namespace
