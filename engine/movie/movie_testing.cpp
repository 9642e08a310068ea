/*
 * Builds table entries and Theora decoders by hand, so that the movie upkeep has real state to
 * work on without a movie file. A decoder's header state comes from libtheora itself: a
 * short-lived encoder produces the three header packets, and each goes straight into the decoder
 * side. Blocks come from the tracking allocator because CloseTheoraDecoder hands them back to it.
 * StartIdleDecoderThread is optional and takes a decoder that CreateTheoraDecoder has returned.
 */
#include "engine/movie/movie_testing.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/graphics/draw/graph.h"
#include "engine/movie/movie_state.h"
#include "engine/movie/theora_decoder.h"

namespace movie_testing {

namespace {

constexpr int kWorkBlockSize = 256;

void FillEncoderSettings(theora_info* info, int width, int height, int rateNumerator, int rateDenominator) {
    // Theora codes whole 16-pixel blocks, so the coded size is rounded up: a width of 100 gives
    // (100 + 15) & ~15 = 112, while 96 stays 96. The true picture size goes into frame_width and
    // frame_height, which GetTheoraStreamInfo reports.
    info->width = static_cast<ogg_uint32_t>((width + 15) & ~15);
    info->height = static_cast<ogg_uint32_t>((height + 15) & ~15);
    info->frame_width = static_cast<ogg_uint32_t>(width);
    info->frame_height = static_cast<ogg_uint32_t>(height);
    info->fps_numerator = static_cast<ogg_uint32_t>(rateNumerator);
    info->fps_denominator = static_cast<ogg_uint32_t>(rateDenominator);
    info->aspect_numerator = 1;
    info->aspect_denominator = 1;
    info->colorspace = OC_CS_UNSPECIFIED;
    info->pixelformat = OC_PF_420;
    // ReadStreamHeaders encodes no frame, so the quality and key-frame values only have to be
    // accepted by theora_encode_init.
    info->quality = 32;
    info->quick_p = 1;
    info->keyframe_auto_p = 1;
    info->keyframe_frequency = 64;
    info->keyframe_frequency_force = 64;
    info->keyframe_auto_threshold = 80;
    info->keyframe_mindistance = 8;
    info->noise_sensitivity = 1;
}

// Reads the three headers an encoder with these settings writes into the decoder's info and
// comment, as an opener reads them from the stream, and makes the decoder state.
bool ReadStreamHeaders(TheoraDecoder* decoder, int width, int height, int rateNumerator,
                       int rateDenominator) {
    theora_info settings;
    theora_info_init(&settings);
    FillEncoderSettings(&settings, width, height, rateNumerator, rateDenominator);
    theora_state encoder;
    if (theora_encode_init(&encoder, &settings) != 0) {
        theora_info_clear(&settings);
        return false;
    }
    theora_comment comment;
    theora_comment_init(&comment);

    // The header and table packets live in the encoder until its next call: read each at
    // once. The comment packet is the caller's to free.
    ogg_packet header, comments, tables;
    // Theora fixes the header order as info, comment, tables; the && chain stops at the first
    // packet that fails.
    bool read = theora_encode_header(&encoder, &header) == 0 &&
                theora_decode_header(&decoder->info, &decoder->comment, &header) == 0;
    if (read && theora_encode_comment(&comment, &comments) == 0) {
        read = theora_decode_header(&decoder->info, &decoder->comment, &comments) == 0;
        // libtheora allocated this packet, not the tracking allocator, hence std::free; it is
        // released even when decoding it failed.
        std::free(comments.packet);
    } else {
        read = false;
    }
    // theora_decode_init comes last because it needs the info completed by all three headers.
    read = read && theora_encode_tables(&encoder, &tables) == 0 &&
           theora_decode_header(&decoder->info, &decoder->comment, &tables) == 0 &&
           theora_decode_init(&decoder->state, &decoder->info) == 0;

    theora_comment_clear(&comment);
    theora_clear(&encoder);
    theora_info_clear(&settings);
    return read;
}

}  // namespace

int AddMovieEntry() {
    for (int slot = 0; slot < kMovieSlotCount; ++slot) {
        if (Movies.slots[slot] != nullptr) continue;
        auto* entry = static_cast<MovieEntry*>(TV_ALLOC_ZERO(sizeof(MovieEntry)));
        if (entry == nullptr) return -1;
        // The handle carries both check id and slot, so an old handle to a reused slot can be told
        // from the new one. The counter moves on only once the entry exists; a failed allocation
        // leaves the table unchanged.
        entry->checkId = Movies.nextCheckId;
        Movies.nextCheckId = NextHandleCheckId(Movies.nextCheckId);
        // Zeroing is not enough here, since 0 does not mean "no sound".
        entry->soundHandle = -1;
        Movies.slots[slot] = entry;
        ++Movies.liveCount;
        return MakeHandleValue(MovieHandle, entry->checkId, slot);
    }
    return -1;
}

int LinkMovieToGraph(int movie, int graph) {
    GraphRecord* record = GetGraphRecord(graph);
    // Both handles are checked before the write, so a bad one leaves the graph's link as it was.
    if (record == nullptr || GetMovieEntry(movie) == nullptr) return -1;
    record->movie = movie;
    return 0;
}

TheoraDecoder* CreateTheoraDecoder(int width, int height, int rateNumerator, int rateDenominator,
                                   int64_t frameCount, int frameBufferCount) {
    void* block = TV_ALLOC_ZERO(sizeof(TheoraDecoder));
    if (block == nullptr) return nullptr;
    // The std::thread member has to be constructed before it can be assigned or destroyed, which
    // zeroed memory alone does not do. The empty braces also leave the pointers null and the
    // counters 0.
    auto* decoder = new (block) TheoraDecoder{};
    ogg_sync_init(&decoder->sync);
    ogg_stream_init(&decoder->stream, 1);
    theora_info_init(&decoder->info);
    theora_comment_init(&decoder->comment);
    // The sync state holds the bytes read so far, as it does once an opener has fed it.
    std::memset(ogg_sync_buffer(&decoder->sync, 4096), 0, 4096);
    decoder->frameCount = frameCount;

    decoder->frameBuffers =
        static_cast<TheoraFrameBuffer*>(TV_ALLOC_ZERO(sizeof(TheoraFrameBuffer) * frameBufferCount));
    decoder->frameBufferCount = frameBufferCount;
    // In 4:2:0 the U and V planes have half the width and half the height: 640 x 480 gives 307200
    // bytes for Y and 76800 for each of the others.
    const int64_t planeSizes[3] = {int64_t(width) * height, int64_t(width) * height / 4,
                                   int64_t(width) * height / 4};
    for (int i = 0; i < frameBufferCount; ++i) {
        for (int plane = 0; plane < 3; ++plane) {
            decoder->frameBuffers[i].planes[plane] = static_cast<uint8_t*>(TV_ALLOC(planeSizes[plane]));
        }
    }
    for (void*& work : decoder->workBlocks) work = TV_ALLOC(kWorkBlockSize);
    CreateXrgb8Image(width, height, &decoder->frameImage);

    if (!ReadStreamHeaders(decoder, width, height, rateNumerator, rateDenominator)) {
        // No thread runs and platformObject is still null here, so the close skips both and
        // releases the rest.
        CloseTheoraDecoder(decoder);
        return nullptr;
    }
    return decoder;
}

void StartIdleDecoderThread(TheoraDecoder* decoder) {
    // The thread keeps the raw pointer, so the decoder must outlive it; the join in
    // CloseTheoraDecoder ensures that. Call this once per decoder, as assigning over a joinable
    // std::thread ends the program.
    decoder->thread = std::thread([decoder] {
        while (decoder->stopRequest == 0) platform::SleepMilliseconds(1);
        decoder->threadState = kTheoraThreadFinished;
    });
}

}  // namespace movie_testing
