// A Theora movie's decoder as the upkeep reaches it: the decoder thread, the frame buffers,
// libogg's and libtheora's states and the frame last made. Nothing in this program opens a
// Theora movie; the decoding itself belongs to the opener, which is not part of it.
#pragma once

#include <ogg/ogg.h>
#include <theora/theora.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "engine/image/image.h"

constexpr int kTheoraThreadFinished = 3;

struct TheoraFrameBuffer {
    uint8_t* planes[3];  // Y, U and V blocks
};

// Made with placement new in a block of the tracking allocator; CloseTheoraDecoder ends it.
struct TheoraDecoder {
    std::thread thread;  // not joinable when no decoder thread runs
    std::atomic<int> threadState;
    std::atomic<int> stopRequest;
    int frameBufferCount;
    TheoraFrameBuffer* frameBuffers;
    ogg_sync_state sync;
    ogg_stream_state stream;
    theora_info info;
    theora_comment comment;
    theora_state state;
    void* workBlocks[2];
    ImageBuffer frameImage;
    int64_t frameCount;
    int64_t currentFrame;
    // The thread's two frame-ready marks (a decoded frame, a converted picture).
    std::atomic<int> frameReady[2];
    // A platform object the decoder holds, let go of on close.
    void* platformObject;
    void (*releasePlatformObject)(void* object);
};

struct TheoraStreamInfo {
    double frameRate;  // frames per second
    int64_t frameCount;
    int width;  // the picture's size
    int height;
};

// Stops the thread, frees everything the decoder holds and the record itself; 0.
int CloseTheoraDecoder(TheoraDecoder* decoder);
// Moves the current frame count frames on, wrapping once past the last; nothing for
// count <= 0; 0.
int SkipTheoraFrames(TheoraDecoder* decoder, int64_t count);
int GetTheoraStreamInfo(const TheoraDecoder* decoder, TheoraStreamInfo* info);
int64_t GetTheoraFrameIndex(const TheoraDecoder* decoder);
