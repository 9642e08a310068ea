// Side-by-side timing for benchmarks that compare our code with a reference in one run.
// Each benchmark iteration is one round that runs every side once, in turn, so a machine
// busy with other work slows all sides alike; the medians over the rounds are reported as
// counters ("<side>_ms", and "<side>_per_<other>" for the ratios asked for). The
// benchmark's own time is that of a whole round.
//
// Before its timed rounds each benchmark checks that every side produced the whole result it
// is timed for and that the sides agree (the frame as the window shows it, the blit's whole
// picture, the decoded samples); and it checks the last timed round again after the loop,
// each side's target or window spoilt before that round (bench/timed_rounds.h), so that a
// side that does the work once and then skips its repeats, or serves what it made before, is
// seen. A side whose result is short or wrong stops the benchmark with an error that names
// it, instead of reporting the time of work it did not do.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "bench/picture.h"
#include "bench/timed_rounds.h"

namespace bench {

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
