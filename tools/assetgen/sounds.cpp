/*
 * Synthesises sounds as mono float buffers and turns them into interleaved 16-bit stereo. Effects
 * add struck bells into a buffer sized in advance, so notes may overlap; voices run a sawtooth
 * source through three resonators side by side and append one syllable after another. Both paths
 * end in ToStereo, which sets the final level, so the stages before it can sum parts without
 * watching for clipping. No state outlives a call, and a voice's random sequence is seeded from
 * its id, so an id gives the same clip each time.
 */
#include "tools/assetgen/sounds.h"

#include <algorithm>
#include <cmath>

namespace assetgen {
namespace {

constexpr float Pi = 3.14159265358979f;

// Mono samples in -1..1 to 16-bit stereo, panned slightly when asked.
std::vector<int16_t> ToStereo(const std::vector<float>& mono, float pan = 0) {
    float peak = 0;
    for (float sample : mono) peak = std::max(peak, std::fabs(sample));
    // Scales the loudest sample to 0.7 of full range; an empty or silent buffer gets gain 0
    // instead of a division by zero.
    const float gain = peak > 0 ? 0.7f / peak : 0;
    std::vector<int16_t> stereo(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i) {
        const float value = mono[i] * gain * 32767;
        // Panning only turns one side down, so it can't push a sample past the peak: pan 0.15
        // leaves the left at 0.85 and the right at 1.
        stereo[2 * i] = static_cast<int16_t>(std::lround(value * (1 - std::max(pan, 0.0f))));
        stereo[2 * i + 1] = static_cast<int16_t>(std::lround(value * (1 + std::min(pan, 0.0f))));
    }
    return stereo;
}

// A struck tone: a few partials decaying at their own rates.
void AddBell(std::vector<float>& out, float start, float frequency, float decay) {
    // Pairs of frequency multiple and amplitude. The multiple also scales the decay, so higher
    // partials die away sooner.
    static constexpr float Partials[][2] = {{1, 1}, {2.01f, 0.5f}, {3.02f, 0.25f}, {4.1f, 0.12f}};
    // Adds to what is there and stops at the buffer's end; start must not be negative, as it
    // becomes an unsigned index.
    for (size_t i = static_cast<size_t>(start * SampleRate); i < out.size(); ++i) {
        const float time = i / float(SampleRate) - start;
        for (const auto& partial : Partials)
            out[i] += partial[1] * std::exp(-time * decay * partial[0]) *
                      std::sin(2 * Pi * frequency * partial[0] * time);
    }
}

// A two-pole resonator: one formant of the vocal tract.
struct Resonator {
    float a1, a2, gain, y1 = 0, y2 = 0;
    Resonator(float frequency, float bandwidth) {
        // A positive bandwidth keeps the radius below 1, so the ringing fades: 80 Hz gives about
        // 0.9943, and a gain of about 0.0057.
        const float radius = std::exp(-Pi * bandwidth / SampleRate);
        a1 = 2 * radius * std::cos(2 * Pi * frequency / SampleRate);
        a2 = -radius * radius;
        gain = 1 - radius;
    }
    float Step(float input) {
        const float output = gain * input + a1 * y1 + a2 * y2;
        // The older output must be saved before y1 is overwritten.
        y2 = y1;
        y1 = output;
        return output;
    }
};

struct Vowel {
    float formants[3];
};
constexpr Vowel Vowels[] = {{{800, 1200, 2500}},  // a
                            {{300, 2300, 3000}},  // i
                            {{350, 1250, 2300}},  // u
                            {{480, 1900, 2500}},  // e
                            {{500, 850, 2500}}};  // o

// A small fixed random sequence per clip.
struct Random {
    uint32_t state;
    float Next() {  // 0..1
        state = state * 1664525u + 1013904223u;
        // 24 bits fit a float exactly, so the result stays below 1.
        return (state >> 8) / float(1 << 24);
    }
};

}  // namespace

std::vector<int16_t> MakeEffect(int id) {
    if (id == 500) {
        std::vector<float> out(static_cast<size_t>(0.35f * SampleRate));
        AddBell(out, 0, 1318.5f, 9);
        AddBell(out, 0.06f, 1760, 9);
        return ToStereo(out, 0.15f);
    }
    std::vector<float> out(static_cast<size_t>(0.7f * SampleRate));
    const float notes[] = {523.25f, 659.25f, 783.99f, 1046.5f};
    // Notes start 85 ms apart; the last, at 0.255 s, decays more slowly and rings on to the end.
    for (int i = 0; i < 4; ++i) AddBell(out, i * 0.085f, notes[i], i == 3 ? 4 : 10);
    return ToStereo(out, -0.15f);
}

std::vector<int16_t> MakeVoice(int id) {
    Random random{static_cast<uint32_t>(id) * 2654435761u};
    const bool secondVoice = id >= 630;
    // The tens digit picks the kind, repeating every three: 612 gives 1, 630 gives 0 and 650 gives
    // 2.
    const int kind = (id % 100) / 10 % 3;  // 0 cue, 1 finish, 2 idle
    // The last digit sets the pitch: 600 gives 225 * 0.88 = 198 Hz, 604 gives 225 * 1.2 = 270 Hz.
    const float basePitch = (secondVoice ? 300.0f : 225.0f) * (1 + 0.08f * (id % 10) - 0.12f);
    const int syllables = kind == 1 ? 3 + id % 2 : kind == 0 ? 2 + id % 2 : 2;
    const float syllableLength = kind == 2 ? 0.24f : 0.13f + 0.03f * (id % 3);

    std::vector<float> out;
    float phase = 0;
    for (int s = 0; s < syllables; ++s) {
        const Vowel& vowel = Vowels[static_cast<int>(random.Next() * 5) % 5];
        Resonator formants[3] = {{vowel.formants[0], 80}, {vowel.formants[1], 110}, {vowel.formants[2], 160}};
        const size_t count = static_cast<size_t>(syllableLength * SampleRate);
        // Cue voices rise, finish voices rise and fall with excitement, idle voices sigh downward.
        const float position = syllables > 1 ? s / float(syllables - 1) : 0;
        const float contour = kind == 0   ? 1 + 0.25f * position
                              : kind == 1 ? 1.1f + 0.35f * std::sin(position * Pi)
                                          : 1.05f - 0.3f * position;
        for (size_t i = 0; i < count; ++i) {
            const float time = i / float(SampleRate);
            const float pitch = basePitch * contour * (1 + 0.02f * std::sin(2 * Pi * 5.5f * time));
            // Adding up the phase, rather than computing it from time, keeps the wave continuous
            // while the vibrato bends the pitch.
            phase += pitch / SampleRate;
            phase -= std::floor(phase);
            // A glottal pulse train (a sawtooth softened at the wrap) with a breath of noise.
            const float source =
                (1 - 2 * phase) * (1 - std::exp(-phase * 30)) + 0.05f * (random.Next() - 0.5f);
            float sample = 0;
            for (Resonator& formant : formants) sample += formant.Step(source);
            // A 15 ms fade in and a 40 ms fade out keep the syllable from clicking against the
            // silent gap.
            const float attack = std::min(1.0f, time / 0.015f);
            const float release = std::min(1.0f, (count - i) / (0.04f * SampleRate));
            out.push_back(sample * attack * release);
        }
        out.insert(out.end(), static_cast<size_t>(0.03f * SampleRate), 0.0f);  // a short gap
    }
    return ToStereo(out);
}

}  // namespace assetgen
