#include "engine/movie/movie.h"

int InitYuvToRgbTables() {
    return 0;  // not yet built
}

int ResumeAllMovies() {
    return 0;  // not yet built
}

int HaltAllMovies() {
    return 0;  // not yet built
}

int RefreshAllMovieOverlays() {
    return 0;  // not yet built
}
