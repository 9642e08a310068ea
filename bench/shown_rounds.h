// The rounds of the benchmarks whose sides present into windows (bench/timed_rounds.h): the
// first checks every frame of a round of each side as the window shows it
// (CheckEachShownFrame), and each timed round times each side's frames side by side
// (bench/side_by_side.h), the last frame of a checked one read as the window shows it. Each
// frame moves from the one before it, so none starts on a window that shows its answer; the
// window is filled before the frames of a checked round only (a hidden window cannot be).
#pragma once

#include <cstddef>

#include "bench/shown_window.h"
#include "bench/side_by_side.h"

namespace bench {

// The first round of a side-by-side benchmark of frames, untimed: a checked round of each side's
// frames as its window shows them (check(side): CheckEachShownFrame's word on them).
template <typename CheckSide>
void CheckFirstRound(SideBySide& sides, CheckSide&& check) {
    for (size_t side = 0; side < sides.Count(); ++side)
        sides.Call(side, [&] { sides.Check(side, check(side)); });
}

// A side's frames in the current round (SideBySide::TimeFrames: frame(i), each after
// prepare(i), what moves between frames, untimed). In a checked timed round its window is
// spoilt before them, then the round's lead frames run untimed (its last frame, which ended the
// round before), and its last frame is judged after them (CheckShownFrames; judge: that
// frame's, which works out what it wants when called).
template <typename Prepare, typename Frame>
void TimeShownFrames(SideBySide& sides, size_t side, const ShownWindow& window, int frames, Prepare&& prepare,
                     Frame&& frame, const Judge& judge) {
    const Round& round = sides.CurrentRound();
    if (!round.checked) return sides.TimeFrames(side, frames, prepare, frame);
    sides.Pause();
    sides.Check(side, CheckShownFrames(
                          window,
                          [&] {
                              for (int lead = 0; lead < round.leadFrames; ++lead) {
                                  prepare(frames - 1);
                                  frame(frames - 1);
                              }
                              sides.Resume();
                              sides.TimeFrames(side, frames, prepare, frame);
                              sides.Pause();
                          },
                          judge));
    sides.Resume();
}

}  // namespace bench
