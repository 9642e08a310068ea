// The movie table and the records behind movie handles, as far as the upkeep uses them.
#pragma once

#include <cstdint>

#include "engine/core/geometry.h"
#include "engine/core/window_state.h"
#include "engine/file/stream.h"
#include "engine/image/image.h"
#include "platform/gpu/overlay.h"
#include "platform/os/os.h"

struct TheoraDecoder;

constexpr int kMovieSlotCount = 100;
constexpr int kMovieLoopBit = 2;  // of the play type: 3 (loop) repeats the movie

// The media graph that plays a movie the engine does not decode itself, as far as the
// upkeep reaches it. A graph without control or seeking leaves those operations null.
struct MovieGraph {
    int (*run)(MovieGraph* graph);
    int (*pause)(MovieGraph* graph);
    int64_t (*currentPosition)(MovieGraph* graph);       // 100 ns units
    int (*seekTo)(MovieGraph* graph, int64_t position);  // absolute, 100 ns units
    void (*release)(MovieGraph* graph);                  // the graph with its filters
};

// The latest frame of the graph's renderer, RGB24, written by the renderer.
struct MovieRendererFrame {
    int newFrame;  // set by the renderer, cleared when the upkeep takes the frame
    int width;
    int height;
    int pitch;
    uint8_t* pixels;
};

struct MovieEntry;
using MovieFrameCallback = void (*)(MovieEntry* entry, void* data);

struct MovieEntry {
    int checkId;
    int playType;    // sound play type; 0 counts as 1 (background) on resume
    int usesTheora;  // 1: a Theora stream decoded by the engine; 0: played by a media graph
    TheoraDecoder* theoraDecoder;
    int64_t startTime;        // microsecond clock at the (virtual) start of playback
    StreamHandle fileStream;  // the Theora data's stream, 0 for none
    int soundHandle;          // the movie's audio, -1 for none
    MovieGraph* graph;
    MovieRendererFrame* rendererFrame;  // belongs to the graph
    platform::OverlaySurface* overlaySurface;
    int tempFileFlag;                  // 1: the movie was copied to tempFilePath, deleted on release
    char tempFilePath[kPathCapacity];  // as the file system spells it (UTF-8)
    int timeMs;                        // the Theora movie's current time
    int64_t stopPosition;              // the graph's end position, 100 ns units
    int frameWidth;
    int frameHeight;
    int overlayMode;  // 1: shown through an overlay surface
    platform::ManualResetEvent* doneEvent;
    int playing;  // 1 while playing or halted by the system
    int stopped;  // 1 while not advancing
    int frameUpdated;
    ImageBuffer frameImage;                              // the graph's last frame, RGB24
    int frameBorrowed;                                   // 1: frameImage's pixels belong to the renderer
    int overlayX, overlayY, overlayScale, overlayShown;  // the last placement asked for
    IntRect overlaySource, overlayDest;                  // the last rectangles passed on
    MovieFrameCallback frameCallback;
    void* frameCallbackData;
};

struct MovieHandleTable {
    MovieEntry* slots[kMovieSlotCount];
    int liveCount;
    int nextCheckId;
};

extern MovieHandleTable Movies;

// The entry behind a valid movie handle, else null.
MovieEntry* GetMovieEntry(int handle);
