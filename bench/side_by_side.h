// Side-by-side timing for benchmarks that compare our code with a reference in one run.
// Each benchmark iteration is one round that runs every side once, in turn, so a machine
// busy with other work slows all sides alike; the medians over the rounds are reported as
// counters ("<side>_ms", and "<side>_per_<other>" for the ratios asked for). The
// benchmark's own time is that of a whole round.
//
// A side that draws is given a probe: a pixel its frames must draw, spoilt before they run and
// read back after them (neither timed). A side whose frames did not draw it stops the
// benchmark with an error instead of reporting the time of frames that did nothing.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// A pixel that a side's frames must draw.
struct PixelProbe {
    // Puts a colour there that the frames never leave there.
    std::function<void()> spoil;
    // The pixel as 0x00RRGGBB.
    std::function<uint32_t()> read;
    // Whether the pixel read is what the frames draw.
    std::function<bool(uint32_t)> drawn;
};

// Within tolerance of expected (0x00RRGGBB) in each channel.
inline std::function<bool(uint32_t)> Near(uint32_t expected, int tolerance = 2) {
    return [expected, tolerance](uint32_t pixel) {
        for (int shift : {0, 8, 16}) {
            const int difference =
                static_cast<int>((pixel >> shift) & 255) - static_cast<int>((expected >> shift) & 255);
            if (difference > tolerance || difference < -tolerance) return false;
        }
        return true;
    };
}

class SideBySide {
  public:
    // The sides in the order they run in a round.
    explicit SideBySide(std::vector<std::string> names)
        : names_(std::move(names)), seconds_(names_.size()), probes_(names_.size()), missed_(names_.size()) {}

    // The side's frames are checked with the probe each time they run.
    void Probe(size_t side, PixelProbe probe) { probes_[side] = std::move(probe); }

    // Runs one side's work once and keeps its time, divided by the frames it did; a side with
    // a probe has it spoilt before and read after.
    template <typename Work>
    double Time(size_t side, int frames, Work&& work) {
        PixelProbe& probe = probes_[side];
        if (probe.spoil) probe.spoil();
        const auto start = std::chrono::steady_clock::now();
        work();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds_[side].push_back(seconds / frames);
        if (probe.read && !missed_[side]) {
            const uint32_t pixel = probe.read();
            if (!probe.drawn(pixel)) missed_[side] = pixel;
        }
        return seconds;
    }

    // False, with the benchmark stopped on an error that names the side, once a side's probe
    // showed that its frames did not draw.
    bool Drew(benchmark::State& state) const {
        for (size_t side = 0; side < names_.size(); ++side) {
            if (!missed_[side]) continue;
            char message[160];
            std::snprintf(message, sizeof message, "%s did not draw: its probe pixel read 0x%06X",
                          names_[side].c_str(), static_cast<unsigned>(*missed_[side]));
            state.SkipWithError(message);
            return false;
        }
        return true;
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
    std::vector<PixelProbe> probes_;
    std::vector<std::optional<uint32_t>> missed_;
};

}  // namespace bench
