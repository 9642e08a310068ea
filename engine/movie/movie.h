// Movie upkeep: what the rest of the engine calls on movies. A movie is a graph whose pixels
// come from a video; nothing in this program opens one, so the table stays empty outside the
// tests, but every path that would meet a movie calls in here: the draw calls advance a
// graph's movie, graph release deletes it, the pump places overlays, activation halts and
// resumes, and start-up builds the video colour tables.
#pragma once

#include <cstdint>

#include "engine/graphics/calls_above.h"  // AdvanceMovieFrame, DeleteMovieHandle

// ---- Movie handles (kind 3). Calls that take a handle return -1 for a bad one.

// DeleteMovieHandle and AdvanceMovieFrame (brings the movie's picture to the frame its clock,
// or its sound, has reached) are declared with the graphics code that calls them.
// Places the movie's overlay at (x, y) in client coordinates, scale times its frame size,
// or hides it when show is 0. Nothing for a movie without an overlay or a frame yet.
int MoveMovieOverlay(int x, int y, int scale, int handle, int show);
// Stops the movie's progress; keepPlaying marks it as halted by the system (ResumeAllMovies
// starts it again), else it counts as halted by the user.
int HaltMovie(int handle, int keepPlaying);
int HaltAllMovies();
int ResumeAllMovies();
// Places every overlay again at its last placement (every inactive pump pass).
int RefreshAllMovieOverlays();

// ---- Video colour tables: YCbCr of video range (ITU-R BT.601) to RGB in 14-bit fixed point
// (1.0 = 16384). Built once at start-up; they live for the whole process.

constexpr int kVideoClampOffset = 512;  // clamp[kVideoClampOffset + i] is i held to 0..255

struct YuvToRgbTables {
    uint8_t clamp[1280];  // for i = -512..767
    int32_t redFromV[256];
    int32_t greenFromU[256];
    int32_t greenFromV[256];
    int32_t blueFromU[256];
    int32_t luma[256];
};

extern YuvToRgbTables VideoColorTables;

int InitYuvToRgbTables();
