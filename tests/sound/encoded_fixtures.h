// Compressed sound data made in the tests: Ogg Vorbis through the encoder, and MPEG Layer III
// frames of silence with the tags files carry.
#pragma once

#include <cmath>

#include "tests/sound/ogg_encoder.h"
#include "tests/sound/sound_fixtures.h"

namespace sound_fixtures {

// A sine of the given frequency, 16-bit interleaved.
inline std::vector<int16_t> SineSamples(int channels, int rate, int frames, double hertz) {
    std::vector<int16_t> samples;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(int16_t(12000 * std::sin(2 * M_PI * hertz * i / rate)));
    return samples;
}

// One MPEG-1 Layer III frame of silence: 128 kbit/s at 44.1 kHz is 417 bytes (418 padded);
// mono sets the channel-mode bits.
inline Bytes Mp3SilentFrame(bool mono = false, bool padded = false) {
    Bytes frame(417 + (padded ? 1 : 0), 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = uint8_t(0x90 | (padded ? 0x02 : 0));
    frame[3] = mono ? 0xC0 : 0x00;
    return frame;
}

inline Bytes Mp3Frames(int count, bool mono = false) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        Bytes frame = Mp3SilentFrame(mono);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// An ID3v2 tag whose declared size is the given number of bytes (synchsafe), filled with zeros.
inline Bytes Id3v2Tag(int size) {
    Bytes tag = {'I',
                 'D',
                 '3',
                 3,
                 0,
                 0,
                 uint8_t((size >> 21) & 0x7F),
                 uint8_t((size >> 14) & 0x7F),
                 uint8_t((size >> 7) & 0x7F),
                 uint8_t(size & 0x7F)};
    tag.resize(10 + size, 0);
    return tag;
}

inline Bytes Id3v1Tag() {
    Bytes tag(128, 0);
    tag[0] = 'T';
    tag[1] = 'A';
    tag[2] = 'G';
    return tag;
}

}  // namespace sound_fixtures
