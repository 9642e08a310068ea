// The movie table and the upkeep the rest of the engine calls: delete, per-draw frame
// update, halting and resuming.
#include <filesystem>
#include <system_error>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/core/time.h"
#include "engine/file/file_functions.h"
#include "engine/movie/movie.h"
#include "engine/movie/movie_state.h"
#include "engine/movie/theora_decoder.h"
#include "engine/sound/sound.h"

// Keeps the table of movies and moves each one along by its own kind of playback: a Theora decoder
// driven by a clock, or a platform graph that runs by itself and is polled for new frames and its
// end. Handles are resolved through GetMovieEntry, and a bad one ends the call with -1. Two flags
// carry the state between calls: stopped means no progress, and playing left at 1 beside it marks
// a movie that ResumeAllMovies may start again.
MovieHandleTable Movies;

MovieEntry* GetMovieEntry(int handle) {
    return FindHandleRecord(handle, MovieHandle, Movies.slots, kMovieSlotCount);
}

namespace {

bool Loops(const MovieEntry* entry) {
    return (entry->playType & kMovieLoopBit) != 0;
}

bool HasSound(const MovieEntry* entry) {
    return entry->soundHandle != -1;
}

// A graph may lack some of its function pointers, so both are checked before either is called.
bool HasControl(const MovieGraph* graph) {
    return graph != nullptr && graph->run != nullptr && graph->pause != nullptr;
}

bool HasSeeking(const MovieGraph* graph) {
    return graph != nullptr && graph->currentPosition != nullptr && graph->seekTo != nullptr;
}

// The slot must be occupied, since its entry is read for the check id; callers test for null
// first.
int HandleOfSlot(int slot) {
    return MakeHandleValue(MovieHandle, Movies.slots[slot]->checkId, slot);
}

// The movie's clock: the sound's position when it has one, else the time since its start.
int64_t TheoraMovieTime(const MovieEntry* entry) {
    // Sound time is in milliseconds and the clock in microseconds. Widening before the
    // multiplication matters: a 32-bit product would overflow after about 35 minutes.
    if (HasSound(entry)) return static_cast<int64_t>(GetSoundPositionTime(entry->soundHandle)) * 1000;
    return static_cast<int64_t>(GetMicrosecondCount(0)) - entry->startTime;
}

void AdvanceTheoraMovie(MovieEntry* entry) {
    TheoraDecoder* decoder = entry->theoraDecoder;
    TheoraStreamInfo info;
    GetTheoraStreamInfo(decoder, &info);
    // A stream without frames has no picture to move to (and the wrap below would divide by 0).
    if (info.frameCount <= 0) return;

    const int64_t time = TheoraMovieTime(entry);
    // Turns elapsed time into a frame number, rounding down: 2.5 seconds at 30 frames per second
    // gives frame 75.
    int64_t target = static_cast<int64_t>(static_cast<double>(time) * info.frameRate / 1000000.0);
    if (target >= info.frameCount) {
        // Past the end, a silent looping movie wraps and others hold the last frame. With 100
        // frames, a target of 130 becomes 30 or 99. With sound the position comes from the sound,
        // so no wrap is done here.
        target = HasSound(entry) || !Loops(entry) ? info.frameCount - 1 : target % info.frameCount;
    }
    const int64_t current = GetTheoraFrameIndex(decoder);
    if (target != current) {
        int64_t skip = target - current;
        // The decoder is moved by a forward count, so going back means passing the end: from frame
        // 90 to 5 of 100 is -85, then 15.
        if (skip < 0) skip += info.frameCount;
        SkipTheoraFrames(decoder, skip);
        entry->timeMs = static_cast<int>(time / 1000);
    } else if (current == info.frameCount - 1 && !Loops(entry) && !HasSound(entry)) {
        entry->playing = 0;
        entry->stopped = 1;
    }
    // Called on every advance, even when the frame stayed the same. MoveMovieOverlay does nothing
    // until frameUpdated is set.
    if (entry->frameCallback != nullptr) {
        entry->frameCallback(entry, entry->frameCallbackData);
        entry->frameUpdated = 1;
    }
}

void AdvanceGraphMovie(MovieEntry* entry) {
    MovieRendererFrame* frame = entry->rendererFrame;
    if (frame != nullptr && frame->newFrame) {
        // The flag is taken down even without a callback, so each frame from the renderer is
        // handled once.
        frame->newFrame = 0;
        if (entry->frameCallback != nullptr) {
            InitRgb24Layout(&entry->frameImage.layout);
            entry->frameImage.width = frame->width;
            entry->frameImage.height = frame->height;
            entry->frameImage.pitch = frame->pitch;
            entry->frameImage.pixels = frame->pixels;
            // The image now points at the renderer's pixels instead of its own; this mark stops
            // DeleteMovieHandle from releasing them.
            entry->frameBorrowed = 1;
            entry->frameCallback(entry, entry->frameCallbackData);
        }
    }

    MovieGraph* graph = entry->graph;
    // Finding the end needs the position, and looping needs seek and run; a graph without all of
    // these is left to play on.
    if (!HasSeeking(graph) || !HasControl(graph)) return;
    if (graph->currentPosition(graph) < entry->stopPosition) return;
    if (Loops(entry)) {
        graph->seekTo(graph, 0);
        graph->run(graph);
    } else {
        entry->playing = 0;
        entry->stopped = 1;
    }
}

}  // namespace

// Releases whatever the entry owns, then empties its slot and frees the entry itself last. Parts
// that were never set up are skipped by their null, zero or -1 values.
int DeleteMovieHandle(int handle) {
    MovieEntry* entry = GetMovieEntry(handle);
    if (entry == nullptr) return -1;

    if (entry->usesTheora) {
        if (entry->fileStream != 0) CloseFileStream(entry->fileStream);
        CloseTheoraDecoder(entry->theoraDecoder);
        if (HasSound(entry)) DeleteSoundHandle(entry->soundHandle);
        entry->fileStream = 0;
        entry->theoraDecoder = nullptr;
        entry->soundHandle = -1;
        entry->usesTheora = 0;
    }
    if (entry->tempFileFlag) {
        std::error_code error;  // a file that is already gone needs no deleting
        std::filesystem::remove(entry->tempFilePath, error);
        entry->tempFileFlag = 0;
    }
    // The overlay is hidden while its surface still exists; the surface is released further down.
    if (entry->overlayMode && entry->overlaySurface != nullptr) {
        platform::UpdateOverlay(entry->overlaySurface, nullptr, nullptr, platform::kOverlayHide);
    }
    if (!entry->frameBorrowed) ReleaseImageBuffer(&entry->frameImage);

    if (entry->graph != nullptr) entry->graph->release(entry->graph);
    if (entry->overlaySurface != nullptr) platform::ReleaseOverlaySurface(entry->overlaySurface);
    if (entry->doneEvent != nullptr) platform::DestroyManualResetEvent(entry->doneEvent);
    Movies.slots[HandleSlot(handle)] = nullptr;
    --Movies.liveCount;
    TV_FREE(entry);
    return 0;
}

int AdvanceMovieFrame(int handle) {
    MovieEntry* entry = GetMovieEntry(handle);
    if (entry == nullptr) return -1;
    if (entry->usesTheora) {
        // A halted Theora movie without sound still has a running clock, so advancing it would
        // jump ahead; the stopped test holds its frame.
        if (!entry->stopped) AdvanceTheoraMovie(entry);
    } else {
        AdvanceGraphMovie(entry);
    }
    return 0;
}

int HaltMovie(int handle, int keepPlaying) {
    MovieEntry* entry = GetMovieEntry(handle);
    if (entry == nullptr) return -1;
    // Leaves a stopped movie's playing mark alone, so HaltAllMovies doesn't turn a movie the user
    // halted into one that gets resumed.
    if (entry->stopped) return 0;

    if (entry->usesTheora) {
        if (HasSound(entry)) StopSoundHandle(entry->soundHandle);
        // Brings the picture up to the moment of the halt. It must come before stopped is set, as
        // AdvanceMovieFrame passes over stopped Theora movies.
        AdvanceMovieFrame(handle);
    } else if (HasControl(entry->graph)) {
        entry->graph->pause(entry->graph);
    }
    entry->stopped = 1;
    if (!keepPlaying) entry->playing = 0;
    return 0;
}

int HaltAllMovies() {
    // playing stays 1: the mark of a movie the system halted, for ResumeAllMovies.
    for (int slot = 0; slot < kMovieSlotCount; ++slot) {
        if (Movies.slots[slot] != nullptr) HaltMovie(HandleOfSlot(slot), 1);
    }
    return 0;
}

int ResumeAllMovies() {
    for (MovieEntry* entry : Movies.slots) {
        // Only movies halted with playing still 1 go on; those halted by the user or run to their
        // end have it at 0.
        if (entry == nullptr || !entry->stopped || !entry->playing) continue;
        const int playType = entry->playType != 0 ? entry->playType : kPlayTypeBackground;
        if (entry->usesTheora) {
            // Restart the clock so that it reads the frame the movie was halted on.
            TheoraStreamInfo info;
            GetTheoraStreamInfo(entry->theoraDecoder, &info);
            const double framePeriod = 1000000.0 / info.frameRate;
            const int64_t current = GetTheoraFrameIndex(entry->theoraDecoder);
            // Sets the start back by the time already shown: frame 50 at 25 frames per second is
            // 50 times 40000, so the start lies 2 seconds ago and the clock gives frame 50 again.
            // A movie with sound takes its time from the sound instead.
            entry->startTime = static_cast<int64_t>(GetMicrosecondCount(0)) -
                               static_cast<int64_t>(static_cast<double>(current) * framePeriod);
            if (HasSound(entry)) PlaySoundHandle(entry->soundHandle, playType, 0);
        } else if (HasControl(entry->graph)) {
            entry->graph->run(entry->graph);
        }
        entry->stopped = 0;
        entry->playType = playType;
        entry->playing = 1;
    }
    return 0;
}

int RefreshAllMovieOverlays() {
    for (int slot = 0; slot < kMovieSlotCount; ++slot) {
        const MovieEntry* entry = Movies.slots[slot];
        if (entry == nullptr || entry->usesTheora || !entry->overlayMode) continue;
        // Passes the stored placement again; MoveMovieOverlay works out the screen rectangles
        // anew, so a moved window is noticed, and an unchanged visible overlay is not updated.
        MoveMovieOverlay(entry->overlayX, entry->overlayY, entry->overlayScale, HandleOfSlot(slot),
                         entry->overlayShown);
    }
    return 0;
}
