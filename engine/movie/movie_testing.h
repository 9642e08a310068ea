// The movie upkeep's test surface. Nothing in this program opens a movie; these calls put
// movies in the table the way an open call would, so that tests drive the upkeep for real.
// Not for the engine's own use.
#pragma once

#include <cstdint>

struct TheoraDecoder;

namespace movie_testing {

// A zeroed entry in the first free slot, without a sound (soundHandle -1): its handle, or -1
// when the table is full.
int AddMovieEntry();
// Links the movie to the graph that shows it, as an open call does with the graph it makes:
// 0, or -1 for a bad handle.
int LinkMovieToGraph(int movie, int graph);

// A decoder as an opener leaves it once the stream's headers are read: libtheora's info,
// comment and decoder state made from the headers of a width x height stream at
// rateNumerator / rateDenominator frames per second, libogg's states set up, frameBufferCount
// frame buffers of three planes, both work blocks and a frame image. Null on failure.
TheoraDecoder* CreateTheoraDecoder(int width, int height, int rateNumerator, int rateDenominator,
                                   int64_t frameCount, int frameBufferCount);
// Starts a decoder thread that waits for the stop request, then marks itself finished.
void StartIdleDecoderThread(TheoraDecoder* decoder);

}  // namespace movie_testing
