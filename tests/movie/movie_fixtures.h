// What the movie tests share: a media graph that records what the upkeep asks of it, and
// movies put in the table through the test surface.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/core/time.h"
#include "engine/movie/movie.h"
#include "engine/movie/movie_state.h"
#include "engine/movie/movie_testing.h"
#include "engine/movie/theora_decoder.h"

namespace movie_fixtures {

// A media graph standing where the platform's would: counts its calls and reports the
// position the test gives it.
struct RecordingGraph {
    MovieGraph graph{};  // first, so the upkeep's pointer leads back here
    int runs = 0;
    int pauses = 0;
    int releases = 0;
    int seeks = 0;
    int64_t lastSeek = -1;
    int64_t position = 0;

    RecordingGraph(bool control, bool seeking) {
        if (control) {
            graph.run = [](MovieGraph* g) { return ++Of(g)->runs, 0; };
            graph.pause = [](MovieGraph* g) { return ++Of(g)->pauses, 0; };
        }
        if (seeking) {
            graph.currentPosition = [](MovieGraph* g) { return Of(g)->position; };
            graph.seekTo = [](MovieGraph* g, int64_t to) {
                RecordingGraph* self = Of(g);
                ++self->seeks;
                self->lastSeek = self->position = to;
                return 0;
            };
        }
        graph.release = [](MovieGraph* g) { ++Of(g)->releases; };
    }
    static RecordingGraph* Of(MovieGraph* g) { return reinterpret_cast<RecordingGraph*>(g); }
};

inline MovieEntry* AddEntry(int* handle) {
    *handle = movie_testing::AddMovieEntry();
    MovieEntry* entry = GetMovieEntry(*handle);
    EXPECT_NE(entry, nullptr);
    return entry;
}

// A movie played by a media graph.
inline MovieEntry* AddGraphMovie(RecordingGraph* graph, int* handle) {
    MovieEntry* entry = AddEntry(handle);
    entry->graph = &graph->graph;
    entry->playing = 1;
    return entry;
}

// A Theora movie of 30 frames whose clock has run for elapsed µs. Two frames a second leave
// the tests that read the real clock a wide margin around each frame.
constexpr int64_t kTheoraFrames = 30;
inline MovieEntry* AddTheoraMovie(int64_t elapsed, int playType, int* handle, int framesPerSecond = 2) {
    MovieEntry* entry = AddEntry(handle);
    entry->usesTheora = 1;
    entry->theoraDecoder = movie_testing::CreateTheoraDecoder(32, 24, framesPerSecond, 1, kTheoraFrames, 2);
    EXPECT_NE(entry->theoraDecoder, nullptr);
    entry->playType = playType;
    entry->playing = 1;
    entry->startTime = static_cast<int64_t>(GetMicrosecondCount(0)) - elapsed;
    return entry;
}

}  // namespace movie_fixtures
