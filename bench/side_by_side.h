// Side-by-side timing for benchmarks that compare our code with a reference in one run.
// Each benchmark iteration is one round that runs every side once, in turn, so a machine
// busy with other work slows all sides alike; the medians over the rounds are reported as
// counters ("<side>_ms", and "<side>_per_<other>" for the ratios asked for). The
// benchmark's own time is that of a whole round.
//
// Before its timed rounds each benchmark checks that every side produced the whole result it
// is timed for and that the sides agree (the frame as the window shows it, the blit's whole
// picture, the decoded samples); and it checks the last timed round again after the loop,
// each side's target or window spoilt before that round (TimedRounds), so that a side that
// does the work once and then skips its repeats, or serves what it made before, is seen. A
// side whose result is short or wrong stops the benchmark with an error that names it,
// instead of reporting the time of work it did not do.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "bench/picture.h"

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

class SideBySide {
  public:
    // The sides in the order they run in a round.
    explicit SideBySide(std::vector<std::string> names)
        : names_(std::move(names)), seconds_(names_.size()), faults_(names_.size()) {}

    // Notes what was wrong with the side's result, when anything was ("" for nothing), in the
    // last timed round when lastRound; a side keeps its first fault.
    void Check(size_t side, const std::string& fault, bool lastRound = false) {
        if (faults_[side].empty()) faults_[side] = lastRound ? InTheLastRound(fault) : fault;
    }
    bool Right(size_t side) const { return faults_[side].empty(); }

    // False, with the benchmark stopped on an error that names every side whose result had a
    // fault and says what it was, once any had.
    bool Checked(benchmark::State& state) const {
        std::string error;
        for (size_t side = 0; side < names_.size(); ++side) {
            if (!faults_[side].empty()) error += (error.empty() ? "" : "; ") + names_[side] + ": " + faults_[side];
        }
        if (error.empty()) return true;
        state.SkipWithError(error.c_str());
        return false;
    }

    // Runs one side's work once and keeps its time, divided by the frames it did.
    template <typename Work>
    double Time(size_t side, int frames, Work&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds_[side].push_back(seconds / frames);
        return seconds;
    }

    // Runs frames of one side, frame(i) for i from 0, each after prepare(i) (a change of what the
    // frame draws: what moved), and keeps their time without the preparations', per frame.
    template <typename Prepare, typename Frame>
    void TimeFrames(size_t side, int frames, Prepare&& prepare, Frame&& frame) {
        double seconds = 0.0;
        for (int i = 0; i < frames; ++i) {
            prepare(i);
            const auto start = std::chrono::steady_clock::now();
            frame(i);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        seconds_[side].push_back(seconds / frames);
    }

    // Keeps a time measured elsewhere (another process's clock, say).
    void Record(size_t side, double seconds) { seconds_[side].push_back(seconds); }

    static double Median(std::vector<double> values) {
        if (values.empty()) return 0.0;
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    double MedianOf(size_t side) const { return Median(seconds_[side]); }

    // Counters "<side>_ms" for every side, and "<side>_per_<reference>" for each pair given as
    // (side, reference).
    void Report(benchmark::State& state, const std::vector<std::pair<size_t, size_t>>& ratios) const {
        for (size_t side = 0; side < names_.size(); ++side) {
            state.counters[names_[side] + "_ms"] = MedianOf(side) * 1000.0;
        }
        for (const auto& [side, reference] : ratios) {
            const double base = MedianOf(reference);
            if (base > 0.0)
                state.counters[names_[side] + "_per_" + names_[reference]] = MedianOf(side) / base;
        }
    }

  private:
    std::vector<std::string> names_;
    std::vector<std::vector<double>> seconds_;
    std::vector<std::string> faults_;
};

}  // namespace bench
