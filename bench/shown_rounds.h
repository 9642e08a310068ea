// The timed rounds of the benchmarks whose sides present into windows: each round's frames
// timed side by side (bench/side_by_side.h), the last round's checked as the window shows
// them (bench/shown_window.h).
#pragma once

#include <cstddef>

#include "bench/shown_window.h"
#include "bench/side_by_side.h"

namespace bench {

// A timed round of a side's frames on its window (SideBySide::TimeFrames: frame(i), each after
// prepare(i), what moves between frames, untimed); in the last round its window is spoilt
// before them and its last frame checked after them (CheckLastShownFrames; judge: that
// frame's, which works out what it wants when called).
template <typename Prepare, typename Frame>
void TimeShownFrames(SideBySide& sides, size_t side, bool last, const ShownWindow& window, int frames,
                     Prepare&& prepare, Frame&& frame, const Judge& judge) {
    const auto timed = [&] { sides.TimeFrames(side, frames, prepare, frame); };
    if (last)
        sides.Check(side, CheckLastShownFrames(window, timed, judge), true);
    else
        timed();
}

}  // namespace bench
