// Compressed sound data made in the tests: Ogg Vorbis through the encoder, and MPEG Layer III
// frames of silence with the tags files carry.
#pragma once

#include <vorbis/vorbisenc.h>

#include <cmath>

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

inline Bytes EncodeOgg(int channels, int rate, const std::vector<int16_t>& samples) {
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, channels, rate, 0.4f);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    Bytes out;
    ogg_page page;
    auto takePages = [&](bool flush) {
        while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    ogg_packet header, commentPacket, codebooks;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebooks);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebooks);
    takePages(true);
    int frames = int(samples.size()) / channels;
    for (int at = 0;; at += 1024) {
        int count = std::min(1024, frames - at);
        if (count > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, count);
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < channels; ++c) buffer[c][i] = samples[(at + i) * channels + c] / 32768.0f;
        }
        vorbis_analysis_wrote(&dsp, count > 0 ? count : 0);
        ogg_packet packet;
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                takePages(false);
            }
        }
        if (count <= 0) break;
    }
    takePages(true);
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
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
