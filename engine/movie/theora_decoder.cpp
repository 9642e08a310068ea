/*
 * Tears down a Theora decoder and answers questions about its position and format. Closing goes
 * from the thread to the buffers, then the library states, and last the record itself, so nothing
 * is freed while the thread can still use it.
 */
#include "engine/movie/theora_decoder.h"

#include "engine/core/allocator.h"

int CloseTheoraDecoder(TheoraDecoder* decoder) {
    if (decoder == nullptr) return 0;
    if (decoder->thread.joinable()) {
        // The thread sees the request between frames, marks itself finished and returns.
        decoder->stopRequest = 1;
        decoder->thread.join();
    }

    if (decoder->frameBuffers != nullptr) {
        for (int i = 0; i < decoder->frameBufferCount; ++i) {
            for (uint8_t* plane : decoder->frameBuffers[i].planes) TV_FREE(plane);
        }
        TV_FREE(decoder->frameBuffers);
    }
    if (decoder->platformObject != nullptr) decoder->releasePlatformObject(decoder->platformObject);
    for (void* block : decoder->workBlocks) TV_FREE(block);
    ReleaseImageBuffer(&decoder->frameImage);

    // The decoder state goes before the info it was initialised from.
    ogg_stream_clear(&decoder->stream);
    theora_clear(&decoder->state);
    theora_comment_clear(&decoder->comment);
    theora_info_clear(&decoder->info);
    ogg_sync_clear(&decoder->sync);

    // Placement new made the record, so its destructor is called by hand before the block is
    // freed. The thread must be joined by then.
    decoder->~TheoraDecoder();
    TV_FREE(decoder);
    return 0;
}

int SkipTheoraFrames(TheoraDecoder* decoder, int64_t count) {
    if (count <= 0) return 0;
    decoder->currentFrame += count;
    // With 100 frames, moving 10 on from 95 gives 105, which wraps to 5. One subtraction is enough
    // only while count does not exceed frameCount.
    if (decoder->currentFrame >= decoder->frameCount) decoder->currentFrame -= decoder->frameCount;
    // Anything marked ready belongs to the position before the skip.
    decoder->frameReady[0] = 0;
    decoder->frameReady[1] = 0;
    return 0;
}

int GetTheoraStreamInfo(const TheoraDecoder* decoder, TheoraStreamInfo* info) {
    // Converting first keeps the fraction: 30000 / 1001 gives about 29.97, not 29.
    info->frameRate = static_cast<double>(decoder->info.fps_numerator) / decoder->info.fps_denominator;
    info->frameCount = decoder->frameCount;
    info->width = static_cast<int>(decoder->info.frame_width);
    info->height = static_cast<int>(decoder->info.frame_height);
    return 0;
}

int64_t GetTheoraFrameIndex(const TheoraDecoder* decoder) {
    return decoder->currentFrame;
}
