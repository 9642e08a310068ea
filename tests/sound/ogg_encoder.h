// Ogg Vorbis data made from 16-bit interleaved samples with the encoder, for tests and benchmarks.
#pragma once

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace sound_fixtures {

// Encodes the samples in one pass: three header packets, then audio in pieces of up to 1024
// frames, with finished pages appended to the returned bytes. Packets go from the analysis state
// through the block and bitrate stages into the Ogg stream, and takePages moves pages out of it.
inline std::vector<uint8_t> EncodeOgg(int channels, int rate, const std::vector<int16_t>& samples) {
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
    std::vector<uint8_t> out;
    ogg_page page;
    // Without flush, a page comes out once enough data has gathered; with it, whatever is left is
    // forced out.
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
    // Vorbis audio must begin on a fresh page, so the headers are flushed first.
    takePages(true);
    int frames = int(samples.size()) / channels;
    // The loop runs once past the last sample, because writing 0 frames marks the end of the
    // stream. With 2205 frames the counts are 1024, 1024, 157, then 0.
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
        // Leaves only after the blocks released by the end mark have been drained.
        if (count <= 0) break;
    }
    takePages(true);
    ogg_stream_clear(&stream);
    // The block and analysis state refer to info, which is therefore cleared last.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

}  // namespace sound_fixtures
