// The timed loop of a benchmark whose last round is checked after it as its first call was
// before it: so that a side that does its work once and then skips its repeats, or serves
// what it made before, stops the benchmark instead of printing a figure. (No <chrono> here:
// the font benchmark, compiled for Shift-JIS literals, cannot include it.)
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace bench {

// The benchmark's timed loop: round(i, last) runs round i (from 0), last true for the last
// round of the run. Before that round's timed work the benchmark spoils what each side leaves
// its result in (fills a target or window with what no right result holds, gives other input),
// outside its timed calls, so that what the check after the loop finds is the last round's own
// work.
template <typename Round>
void TimedRounds(benchmark::State& state, Round&& round) {
    const benchmark::IterationCount last = state.max_iterations - 1;
    benchmark::IterationCount i = 0;
    for (auto _ : state) {
        round(i, i == last);
        ++i;
    }
}

// As TimedRounds, with the spoiling done by spoil() before the last round, its time not counted.
template <typename Round, typename Spoil>
void TimedRoundsSpoilingTheLast(benchmark::State& state, Round&& round, Spoil&& spoil) {
    TimedRounds(state, [&](benchmark::IterationCount i, bool last) {
        if (last) {
            state.PauseTiming();
            spoil();
            state.ResumeTiming();
        }
        round(i);
    });
}

// For benchmarks whose input could be kept with its answer (by its place, its size or its
// bytes): whether round i takes the other of two inputs, which every other round does, the
// last among them; a side that gives what it kept for the input before gives a wrong answer
// in the last round, which is checked.
inline bool OtherInputIn(const benchmark::State& state, benchmark::IterationCount round) {
    return (state.max_iterations - 1 - round) % 2 == 0;
}

// False, with the benchmark stopped on an error naming the side, when there is a fault.
inline bool Passed(benchmark::State& state, const std::string& side, const std::string& fault) {
    if (fault.empty()) return true;
    state.SkipWithError((side + ": " + fault).c_str());
    return false;
}

// A fault found after the timed rounds, said so; "" for none.
inline std::string InTheLastRound(const std::string& fault) {
    return fault.empty() ? "" : "the last timed round: " + fault;
}

}  // namespace bench
