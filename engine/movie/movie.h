// Movie upkeep: the entry points the engine's start-up, pump and activation handler call.
#pragma once

// The colour-conversion tables for decoded video frames (start-up).
int InitYuvToRgbTables();
int ResumeAllMovies();
int HaltAllMovies();
// Places the overlay surfaces of playing movies again (every inactive pump pass).
int RefreshAllMovieOverlays();
