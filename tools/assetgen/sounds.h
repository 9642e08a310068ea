// The game's sounds: two effects and eighteen voice clips, synthesised as 44.1 kHz
// 16-bit stereo samples (interleaved left, right).
#pragma once

#include <cstdint>
#include <vector>

namespace assetgen {

constexpr int SampleRate = 44100;

// Effect 500 is the cue chime, 501 the finish fanfare.
std::vector<int16_t> MakeEffect(int id);
// Voice clips by resource id (600-604, 610-614, 620, 630-634, 640, 650): a few sung
// vowel syllables whose vowels, pitch contour and length depend on the id, with a
// higher voice for ids from 630 on.
std::vector<int16_t> MakeVoice(int id);

}  // namespace assetgen
