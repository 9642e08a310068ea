// Side-by-side timing for benchmarks that compare our code with a reference in one run.
// Each benchmark iteration is one round that runs every side once, in turn, so a machine
// busy with other work slows all sides alike; the medians of the sides' times over the
// rounds are reported as counters ("<side>_ms", and "<side>_per_<other>" for the ratios asked
// for). The benchmark's own time is that of a whole round, without what is spoilt before it
// and checked after it.
//
// The rounds are bench/timed_rounds.h's: every side's target spoilt (or its input new) before
// each round, each side's whole result checked after the first round, a timed one chosen at
// random and the last (the frame as the window shows it, the blit's whole picture, the decoded
// samples), and each side's call in those rounds measured on the process's processor clock. A
// side whose result is short or wrong, or whose work went on other threads, stops the
// benchmark with an error that names it, instead of reporting the time of work it did not do.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bench/picture.h"
#include "bench/timed_rounds.h"

namespace bench {

class SideBySide : public TimedRounds {
  public:
    // The sides in the order they run in a round.
    SideBySide(benchmark::State& state, std::vector<Side> sides)
        : TimedRounds(state, std::move(sides)), seconds_(Count()) {}

    // Runs one side's work once, through Call, and keeps its wall time in a timed round,
    // divided by the frames it did; the time is given back. ready(), untimed, right before the
    // work, reads again what the side's work reads, as the round before left it in the caches
    // (bench/timed_rounds.h's TouchBytes): what is done untimed between the rounds pushes it out.
    template <typename Work, typename Ready = void (*)()>
    double Time(size_t side, int frames, Work&& work, Ready&& ready = [] {}) {
        double seconds = 0.0;
        Call(side, [&] {
            ready();
            const double start = WallSeconds();
            work();
            seconds = WallSeconds() - start;
        });
        Keep(side, seconds, frames);
        return seconds;
    }

    // Runs frames of one side, frame(i) for i from 0, each after prepare(i) (a change of what the
    // frame draws: what moved), and keeps their time without the preparations', per frame.
    template <typename Prepare, typename Frame>
    void TimeFrames(size_t side, int frames, Prepare&& prepare, Frame&& frame) {
        double seconds = 0.0;
        Call(side, [&] {
            for (int i = 0; i < frames; ++i) {
                prepare(i);
                const double start = WallSeconds();
                frame(i);
                seconds += WallSeconds() - start;
            }
        });
        Keep(side, seconds, frames);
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
    void Report(const std::vector<std::pair<size_t, size_t>>& ratios) {
        for (size_t side = 0; side < Count(); ++side)
            State().counters[Name(side) + "_ms"] = MedianOf(side) * 1000.0;
        for (const auto& [side, reference] : ratios) {
            const double base = MedianOf(reference);
            if (base > 0.0) State().counters[Name(side) + "_per_" + Name(reference)] = MedianOf(side) / base;
        }
    }

  private:
    // The first round's times are no figure: it compiles pipelines, fills caches. A timed round's
    // are the benchmark's manual time too, where it is registered with UseManualTime: the sides'
    // own times, without what the round does untimed between them.
    void Keep(size_t side, double seconds, int frames) {
        if (!CurrentRound().timed) return;
        seconds_[side].push_back(seconds / frames);
        State().SetIterationTime(seconds);
    }

    std::vector<std::vector<double>> seconds_;
};

}  // namespace bench
