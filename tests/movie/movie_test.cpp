// Movie upkeep without a running engine: the video colour tables, handle checks, the Theora
// clock, movies played by a media graph, halting and resuming, and release.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/file/file_functions.h"
#include "platform/gpu/overlay_testing.h"
#include "tests/movie/movie_fixtures.h"
#include "tests/sound/sound_fixtures.h"
#include "tests/support/engine_reset.h"
#include "tests/support/test_support.h"

namespace {

using namespace movie_fixtures;

// ---- Video colour tables

TEST(VideoColorTables, HoldTheVideoRangeTermsAndTheClamp) {
    // Each colour table holds (index - zero point) x factor, with the zero point at 16 for luma
    // and 128 for U and V. Red from V at 255, for example, is 127 x 26148 = 3320796. The green
    // factors are negative, so their tables fall as the index rises.
    InitYuvToRgbTables();
    const YuvToRgbTables& t = VideoColorTables;
    struct Case {
        const char* table;
        const int32_t* terms;
        int index;
        int32_t expected;
    } cases[] = {
        {"luma", t.luma, 0, -305120},
        {"luma", t.luma, 16, 0},
        {"luma", t.luma, 235, 4176330},
        {"luma", t.luma, 255, 4557730},
        {"red from V", t.redFromV, 0, -3346944},
        {"red from V", t.redFromV, 128, 0},
        {"red from V", t.redFromV, 255, 3320796},
        {"green from U", t.greenFromU, 0, 819968},
        {"green from U", t.greenFromU, 255, -813562},
        {"green from V", t.greenFromV, 0, 1704960},
        {"green from V", t.greenFromV, 255, -1691640},
        {"blue from U", t.blueFromU, 0, -4231936},
        {"blue from U", t.blueFromU, 128, 0},
        {"blue from U", t.blueFromU, 255, 4198874},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.index));
        EXPECT_EQ(c.terms[c.index], c.expected);
        // every table is a straight line: its step is its factor throughout
        const int32_t step = c.terms[1] - c.terms[0];
        // Together with the exact values above, an even step fixes all 256 entries of a table.
        for (int i = 1; i < 256; ++i) ASSERT_EQ(c.terms[i] - c.terms[i - 1], step) << i;
    }

    // Sums of the terms can fall outside 0 to 255, so the clamp table reaches from -512 to 767 and
    // is indexed with an offset that keeps negative sums inside the array.
    struct ClampCase {
        int index;
        int expected;
    } clamps[] = {{-512, 0},  {-1, 0},    {0, 0},     {1, 1},    {128, 128},
                  {255, 255}, {256, 255}, {300, 255}, {767, 255}};
    for (const ClampCase& c : clamps) EXPECT_EQ(t.clamp[kVideoClampOffset + c.index], c.expected) << c.index;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t.clamp[kVideoClampOffset + i], i);
}

// ---- Handles

TEST(MovieHandles, BadAndStaleHandlesAreRefusedAndAnEmptyTableHasNothingToDo) {
    // With no movies, the calls that work on all of them succeed; having nothing to do is not an
    // error.
    EXPECT_EQ(HaltAllMovies(), 0);
    EXPECT_EQ(ResumeAllMovies(), 0);
    EXPECT_EQ(RefreshAllMovieOverlays(), 0);

    int live = movie_testing::AddMovieEntry();
    ASSERT_GE(live, 0);
    // Deleting this movie and adding another reuses the slot, so the old handle differs from the
    // new one only in its check id.
    int stale = movie_testing::AddMovieEntry();
    ASSERT_EQ(DeleteMovieHandle(stale), 0);
    const int again = movie_testing::AddMovieEntry();  // the same slot, a new check id
    ASSERT_EQ(HandleSlot(again), HandleSlot(stale));

    // Each value fails a different test: no handle at all, the wrong handle type with a valid slot
    // and check id, a slot one past the table, a slot that is free, and an outdated check id.
    const int bad[] = {
        -1,
        MakeHandleValue(GraphHandle, HandleCheckId(live), HandleSlot(live)),
        MakeHandleValue(MovieHandle, 0, kMovieSlotCount),
        MakeHandleValue(MovieHandle, 0, 50),  // a free slot
        stale,
    };
    for (int handle : bad) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(DeleteMovieHandle(handle), -1);
        EXPECT_EQ(AdvanceMovieFrame(handle), -1);
        EXPECT_EQ(MoveMovieOverlay(0, 0, 1, handle, 1), -1);
        EXPECT_EQ(HaltMovie(handle, 0), -1);
    }
    // Still two: none of the refused deletes removed a movie, not even the stale handle whose slot
    // is in use again.
    EXPECT_EQ(Movies.liveCount, 2);
    EXPECT_EQ(DeleteMovieHandle(live), 0);
    EXPECT_EQ(DeleteMovieHandle(again), 0);
    EXPECT_EQ(Movies.liveCount, 0);
}

// ---- Theora movies on the clock

int callbackCalls = 0;
MovieEntry* callbackEntry = nullptr;
void* callbackData = nullptr;
// Keeps the arguments of the last call, so tests can check that the entry and the data pointer
// arrive unchanged. The count runs on between tests, so each one using it sets it to 0 first.
void CountFrame(MovieEntry* entry, void* data) {
    ++callbackCalls;
    callbackEntry = entry;
    callbackData = data;
}

// The target is the elapsed time times the frame rate, rounded down: 6200 ms at two frames a
// second gives 12. Frames can only be skipped forwards, so going from 20 to 4 means skipping 14,
// through the end and round. At 17700 ms the target is 35, which looping turns into 35 - 30 = 5,
// while play type 1 holds the last frame.
TEST(TheoraMovie, TheClockPicksTheFrame) {
    struct Case {
        const char* what;
        int elapsedMs;
        int playType;
        int64_t startFrame;
        int64_t expectedFrame;
    } cases[] = {
        {"forward", 6200, 1, 0, 12},
        {"behind the current frame: once round", 2200, 1, 20, 4},
        {"past the end: the last frame", 20000, 1, 0, 29},
        {"past the end, looping: round again", 17700, 3, 0, 5},
        {"on the current frame", 6200, 1, 12, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int handle;
        MovieEntry* entry = AddTheoraMovie(c.elapsedMs * 1000, c.playType, &handle);
        entry->theoraDecoder->currentFrame = c.startFrame;
        // Both marks start set, so a cleared mark shows that frames were skipped and a kept one
        // that the decoder was left alone.
        entry->theoraDecoder->frameReady[0] = entry->theoraDecoder->frameReady[1] = 1;
        entry->frameCallback = CountFrame;
        // Any address would do here; it only has to come back unchanged.
        entry->frameCallbackData = &callbackCalls;
        callbackCalls = 0;

        EXPECT_EQ(AdvanceMovieFrame(handle), 0);
        EXPECT_EQ(GetTheoraFrameIndex(entry->theoraDecoder), c.expectedFrame);
        const bool moved = c.startFrame != c.expectedFrame;
        EXPECT_EQ(entry->theoraDecoder->frameReady[0], moved ? 0 : 1);
        if (moved) {
            // The movie runs on the real clock, so the time may be slightly later than asked for.
            // Every case that moves starts 300 ms before its next frame is due, for example 6200
            // ms against 6500 ms.
            EXPECT_GE(entry->timeMs, c.elapsedMs);
            EXPECT_LT(entry->timeMs, c.elapsedMs + 300);
        }
        // The callback is called once even when the clock stays on the current frame.
        EXPECT_EQ(callbackCalls, 1);
        EXPECT_EQ(callbackEntry, entry);
        EXPECT_EQ(callbackData, &callbackCalls);
        EXPECT_EQ(entry->frameUpdated, 1);
        // Reaching the last frame does not yet end the movie; that takes one more advance.
        EXPECT_EQ(entry->stopped, 0);
        EXPECT_EQ(DeleteMovieHandle(handle), 0);
    }
}

// At 14800 ms the looping movie stands on frame 29, which lasts until 15000 ms, so both advances
// find it there without wrapping. The other movie is far past its end and held on the same frame,
// but only that one stops.
TEST(TheoraMovie, OnItsLastFrameAMovieThatDoesNotLoopEnds) {
    int once, looping;
    MovieEntry* onceEntry = AddTheoraMovie(20000 * 1000, 1, &once);
    MovieEntry* loopingEntry = AddTheoraMovie(14800 * 1000, 3, &looping);
    onceEntry->frameCallback = CountFrame;
    callbackCalls = 0;

    AdvanceMovieFrame(once);  // moves to the last frame
    AdvanceMovieFrame(looping);
    EXPECT_EQ(onceEntry->stopped, 0);
    AdvanceMovieFrame(once);  // still there: the end
    AdvanceMovieFrame(looping);
    EXPECT_EQ(onceEntry->playing, 0);
    EXPECT_EQ(onceEntry->stopped, 1);
    EXPECT_EQ(loopingEntry->stopped, 0);
    EXPECT_EQ(GetTheoraFrameIndex(loopingEntry->theoraDecoder), kTheoraFrames - 1);

    // an ended movie no longer advances or reports frames
    onceEntry->startTime -= 60 * 1000000;
    AdvanceMovieFrame(once);
    // The two calls come from the advance to the last frame and the one that ended the movie; the
    // third advance added none.
    EXPECT_EQ(callbackCalls, 2);
    EXPECT_EQ(GetTheoraFrameIndex(onceEntry->theoraDecoder), kTheoraFrames - 1);
    DeleteMovieHandle(once);
    DeleteMovieHandle(looping);
}

// Five seconds ask for frame 10, but with a frame count of 0 there is no frame to go to and no
// last frame to wrap at. The movie has to stay at 0 without failing or ending.
TEST(TheoraMovie, AStreamWithoutFramesStaysPut) {
    int handle;
    MovieEntry* entry = AddTheoraMovie(5000 * 1000, 3, &handle);
    entry->theoraDecoder->frameCount = 0;
    EXPECT_EQ(AdvanceMovieFrame(handle), 0);
    EXPECT_EQ(GetTheoraFrameIndex(entry->theoraDecoder), 0);
    EXPECT_EQ(entry->stopped, 0);
    DeleteMovieHandle(handle);
}

// Two kinds of halt are kept apart by the playing flag: HaltMovie with 0 clears it as the user's
// halt, while HaltAllMovies leaves it set. ResumeAllMovies starts only the movies that still have
// it set.
TEST(TheoraMovie, HaltingKeepsTheFrameAndResumingRestartsTheClockThere) {
    int system, user;
    MovieEntry* systemEntry = AddTheoraMovie(6200 * 1000, 0, &system);
    MovieEntry* userEntry = AddTheoraMovie(6200 * 1000, 1, &user);
    // The user's halt comes first, so the halt of all movies meets one that is already stopped and
    // must leave its cleared playing flag alone.
    ASSERT_EQ(HaltMovie(user, 0), 0);
    ASSERT_EQ(HaltAllMovies(), 0);
    EXPECT_EQ(GetTheoraFrameIndex(systemEntry->theoraDecoder), 12);  // brought up to date
    EXPECT_EQ(systemEntry->stopped, 1);
    EXPECT_EQ(systemEntry->playing, 1);  // halted by the system
    EXPECT_EQ(userEntry->playing, 0);    // halted by the user
    // A second halt must not clear the flag either, or the movie would be left out of the resume.
    EXPECT_EQ(HaltMovie(system, 0), 0);  // already halted: nothing changes
    EXPECT_EQ(systemEntry->playing, 1);

    systemEntry->startTime -= 60 * 1000000;  // time passes while halted
    // Moving the start time back stands for a minute passing; a halted movie ignores it.
    AdvanceMovieFrame(system);
    EXPECT_EQ(GetTheoraFrameIndex(systemEntry->theoraDecoder), 12);

    // The resume reads the clock itself, so its reading is known only to lie between these two,
    // and the start time is checked against both.
    const int64_t before = static_cast<int64_t>(GetMicrosecondCount(0));
    ASSERT_EQ(ResumeAllMovies(), 0);
    const int64_t after = static_cast<int64_t>(GetMicrosecondCount(0));
    EXPECT_GE(systemEntry->startTime, before - 6000000);  // 12 frames of 500 ms back
    EXPECT_LE(systemEntry->startTime, after - 6000000);
    EXPECT_EQ(systemEntry->stopped, 0);
    EXPECT_EQ(systemEntry->playing, 1);
    EXPECT_EQ(systemEntry->playType, 1);  // play type 0 resumes as 1
    // The clock restarts at exactly 6000 ms, the beginning of frame 12, so the frame holds for the
    // next 500 ms.
    AdvanceMovieFrame(system);
    EXPECT_EQ(GetTheoraFrameIndex(systemEntry->theoraDecoder), 12);
    EXPECT_EQ(userEntry->stopped, 1);  // the user's halt stands
    DeleteMovieHandle(system);
    DeleteMovieHandle(user);
}

class TheoraMovieWithSound : public sound_fixtures::SoundTest {};

// Sound time moves only when the test mixes, so positions here are exact and need no margin.
TEST_F(TheoraMovieWithSound, TheSoundIsTheClockAndFollowsHaltResumeAndRelease) {
    Start();
    // Counted before the sound is loaded, so the comparison at the end covers the sound, the
    // decoder and the file stream.
    const int64_t blocksBefore = GetAllocBlockCount();
    // The sound has to outlast the 3550 ms mixed below, because halting and resuming need one that
    // is still playing.
    const sound_fixtures::Bytes wav =
        sound_fixtures::MakeWav(2, 44100, 16, sound_fixtures::RampPcm(44100 * 4));
    const int sound = LoadSoundFromMemory(wav.data(), static_cast<int>(wav.size()), 1);
    ASSERT_NE(sound, -1);
    ASSERT_EQ(PlaySoundHandle(sound, kPlayTypeBackground, 1), 0);
    sound_fixtures::Mix(44100 * 5 / 4);  // 1250 ms

    int handle;
    // At ten frames a second the movie lasts 3 seconds. Its own clock starts at 0, so any later
    // frame can only come from the sound's position.
    MovieEntry* entry = AddTheoraMovie(0, kPlayTypeLoop, &handle, 10);
    entry->soundHandle = sound;
    const std::string dataPath = directory.path() + "/movie.ogv";
    // An empty file is enough, as the stream is only opened here and closed again by the release.
    std::fclose(std::fopen(dataPath.c_str(), "wb"));
    entry->fileStream = OpenFileStream(dataPath.c_str(), 0, 0, 0);
    ASSERT_NE(entry->fileStream, 0);

    AdvanceMovieFrame(handle);
    // 1250 ms at ten frames a second is 12.5, rounded down to 12.
    EXPECT_EQ(GetTheoraFrameIndex(entry->theoraDecoder), 12);
    EXPECT_EQ(entry->timeMs, 1250);

    // The sound now stands at 1250 + 2300 = 3550 ms, which asks for frame 35 of 30.
    sound_fixtures::Mix(44100 * 23 / 10);  // 3550 ms: past the movie's end
    AdvanceMovieFrame(handle);
    EXPECT_EQ(GetTheoraFrameIndex(entry->theoraDecoder), kTheoraFrames - 1);  // a sound never loops it
    AdvanceMovieFrame(handle);
    EXPECT_EQ(entry->stopped, 0);  // nor ends it

    HaltAllMovies();
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    // Mixes another 100 ms while halted; the position must not move.
    sound_fixtures::Mix(4410);
    EXPECT_EQ(GetSoundPositionTime(sound), 3550);
    ResumeAllMovies();
    EXPECT_EQ(IsSoundPlaying(sound), 1);  // on from where it stood
    EXPECT_EQ(GetSoundPositionTime(sound), 3550);
    EXPECT_EQ(entry->playType, kPlayTypeLoop);

    // The movie owns its sound from the moment the handle is stored in the entry, so the test does
    // not delete it separately.
    ASSERT_EQ(DeleteMovieHandle(handle), 0);
    EXPECT_EQ(IsSoundPlaying(sound), -1);  // the movie's sound went with it
    EXPECT_EQ(GetAllocBlockCount(), blocksBefore);
}

// ---- Theora decoder

TEST(TheoraDecoder, SkippingWrapsOnceAndClearsTheReadyMarks) {
    // With 30 frames, 25 + 5 reaches the end and becomes 0, and 25 + 10 becomes 5, while 0 + 29
    // lands on the last frame without wrapping. A count of 0 or less succeeds but changes nothing.
    TheoraDecoder* decoder = movie_testing::CreateTheoraDecoder(32, 24, 10, 1, 30, 1);
    ASSERT_NE(decoder, nullptr);
    struct Case {
        int64_t from, count, to;
    } cases[] = {{5, 0, 5}, {5, -3, 5}, {5, 10, 15}, {0, 29, 29}, {25, 5, 0}, {25, 10, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " + " << c.count);
        decoder->currentFrame = c.from;
        decoder->frameReady[0] = decoder->frameReady[1] = 1;
        EXPECT_EQ(SkipTheoraFrames(decoder, c.count), 0);
        EXPECT_EQ(GetTheoraFrameIndex(decoder), c.to);
        // The marks refer to frames decoded for the old position, so a real skip clears both and a
        // skip of nothing keeps them.
        const int ready = c.count > 0 ? 0 : 1;
        EXPECT_EQ(decoder->frameReady[0], ready);
        EXPECT_EQ(decoder->frameReady[1], ready);
    }
    // No movie entry owns this decoder, so the test closes it itself.
    CloseTheoraDecoder(decoder);
}

TEST(TheoraDecoder, ReportsTheStreamsRateLengthAndPictureSize) {
    // The rate is passed as a fraction, 30000 / 1001, or about 29.97 frames a second. The picture
    // size is deliberately no multiple of 16, so it differs from the coded size.
    TheoraDecoder* decoder = movie_testing::CreateTheoraDecoder(40, 30, 30000, 1001, 1234, 1);
    ASSERT_NE(decoder, nullptr);
    TheoraStreamInfo info;
    ASSERT_EQ(GetTheoraStreamInfo(decoder, &info), 0);
    EXPECT_DOUBLE_EQ(info.frameRate, 30000.0 / 1001.0);
    EXPECT_EQ(info.frameCount, 1234);
    EXPECT_EQ(info.width, 40);  // the picture, not the coded frame of 48 x 32
    EXPECT_EQ(info.height, 30);
    CloseTheoraDecoder(decoder);
}

int platformObjectReleases = 0;
// The variable exists only so that the call runs while the program starts, before the first test.
// The check for exactly one release relies on the counter beginning at 0.
const bool releasesRestored = test_support::RestoreBeforeEachTest(platformObjectReleases);

TEST(TheoraDecoder, ClosingStopsTheThreadAndLetsGoOfEverything) {
    const int64_t blocksBefore = GetAllocBlockCount();
    TheoraDecoder* decoder = movie_testing::CreateTheoraDecoder(32, 24, 10, 1, 30, 3);
    ASSERT_NE(decoder, nullptr);
    // Closing has to end this thread before the memory it may use is freed.
    movie_testing::StartIdleDecoderThread(decoder);
    // The counter itself plays the platform object, so the release function can count through the
    // pointer it is given.
    decoder->platformObject = &platformObjectReleases;
    decoder->releasePlatformObject = [](void* object) { ++*static_cast<int*>(object); };

    EXPECT_EQ(CloseTheoraDecoder(decoder), 0);
    EXPECT_EQ(platformObjectReleases, 1);
    EXPECT_EQ(GetAllocBlockCount(), blocksBefore);  // libogg's and libtheora's own: the leak checker
}

// ---- Movies played by a media graph

TEST(GraphMovie, ANewFrameReachesTheCallbackAsABorrowedPicture) {
    RecordingGraph graph(true, true);
    // A position below 0 keeps the movie from counting as finished, which would stop it before the
    // later advances.
    graph.position = -1;
    // Two rows of 12 bytes, which is four pixels of 3 bytes with no padding.
    uint8_t pixels[2 * 12] = {};
    MovieRendererFrame frame{1, 4, 2, 12, pixels};
    int handle;
    MovieEntry* entry = AddGraphMovie(&graph, &handle);
    entry->rendererFrame = &frame;
    entry->frameCallback = CountFrame;
    callbackCalls = 0;

    AdvanceMovieFrame(handle);
    // Clearing the flag is what tells the next advance that this frame has been dealt with;
    // without it the callback would get the same picture again.
    EXPECT_EQ(frame.newFrame, 0);
    EXPECT_EQ(callbackCalls, 1);
    // The image points at the renderer's own pixels; nothing is copied. The borrowed mark below
    // records that the movie must not free them.
    EXPECT_EQ(entry->frameImage.pixels, pixels);
    EXPECT_EQ(entry->frameImage.width, 4);
    EXPECT_EQ(entry->frameImage.height, 2);
    EXPECT_EQ(entry->frameImage.pitch, 12);
    EXPECT_EQ(entry->frameImage.layout.bytesPerPixel, 3);
    EXPECT_EQ(entry->frameBorrowed, 1);
    AdvanceMovieFrame(handle);  // no new frame
    EXPECT_EQ(callbackCalls, 1);

    // Without a callback the flag is still cleared, but the image is left empty.
    entry->frameCallback = nullptr;
    entry->frameImage = ImageBuffer{};
    frame.newFrame = 1;
    AdvanceMovieFrame(handle);
    EXPECT_EQ(frame.newFrame, 0);  // taken, though nobody wants it
    EXPECT_EQ(entry->frameImage.pixels, nullptr);
    DeleteMovieHandle(handle);
}

// The end is reached when the position is at or past the stop position, so 999 of 1000 plays on. A
// looping movie seeks to 0 and runs again. A graph that cannot seek, or cannot be run and paused,
// is left playing even at its end.
TEST(GraphMovie, AtItsStopPositionAMovieLoopsOrEnds) {
    struct Case {
        const char* what;
        int playType;
        bool control, seeking;
        int64_t position;
        int seeks, runs, stopped;
    } cases[] = {
        {"looping, at the end", kPlayTypeLoop, true, true, 1000, 1, 1, 0},
        {"looping, past the end", kPlayTypeLoop, true, true, 1500, 1, 1, 0},
        {"once, at the end", kPlayTypeBackground, true, true, 1000, 0, 0, 1},
        {"once, before the end", kPlayTypeBackground, true, true, 999, 0, 0, 0},
        {"no seeking", kPlayTypeBackground, true, false, 1000, 0, 0, 0},
        {"no control", kPlayTypeLoop, false, true, 1000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingGraph graph(c.control, c.seeking);
        graph.position = c.position;
        int handle;
        MovieEntry* entry = AddGraphMovie(&graph, &handle);
        entry->playType = c.playType;
        entry->stopPosition = 1000;
        EXPECT_EQ(AdvanceMovieFrame(handle), 0);
        EXPECT_EQ(graph.seeks, c.seeks);
        // The recorder starts lastSeek at -1, so a 0 here comes from a real seek to the start.
        if (c.seeks) {
            EXPECT_EQ(graph.lastSeek, 0);
        }
        EXPECT_EQ(graph.runs, c.runs);
        EXPECT_EQ(entry->stopped, c.stopped);
        // A movie that ends by itself clears playing, unlike one halted by the system, so a later
        // resume does not start it again.
        EXPECT_EQ(entry->playing, 1 - c.stopped);
        DeleteMovieHandle(handle);
    }
}

// The second graph has no run, pause or seek functions. Its entry must still be marked as halted
// and resumed, without a call through the empty pointers.
TEST(GraphMovie, HaltingPausesTheGraphAndResumingRunsIt) {
    RecordingGraph graph(true, true), bare(false, false);
    int handle, bareHandle;
    MovieEntry* entry = AddGraphMovie(&graph, &handle);
    MovieEntry* bareEntry = AddGraphMovie(&bare, &bareHandle);
    HaltAllMovies();
    // Calling each function twice shows that a halted movie is not paused again and a running one
    // is not run again.
    HaltAllMovies();
    EXPECT_EQ(graph.pauses, 1);
    EXPECT_EQ(entry->stopped, 1);
    EXPECT_EQ(entry->playing, 1);
    EXPECT_EQ(bareEntry->stopped, 1);
    ResumeAllMovies();
    ResumeAllMovies();
    EXPECT_EQ(graph.runs, 1);
    EXPECT_EQ(entry->stopped, 0);
    // The test never set a play type, and the resume fills in the background type.
    EXPECT_EQ(entry->playType, kPlayTypeBackground);
    EXPECT_EQ(bareEntry->stopped, 0);
    DeleteMovieHandle(handle);
    DeleteMovieHandle(bareHandle);
}

// ---- Release

TEST(MovieRelease, LetsGoOfEverythingTheMovieHolds) {
    test_support::ScopedTempDirectory directory;
    const std::string copy = directory.path() + "/copied movie.mpg";
    std::fclose(std::fopen(copy.c_str(), "wb"));
    // Counted after the file has been made and before the movie is added, so the final count
    // covers just what the movie holds.
    const int64_t blocksBefore = GetAllocBlockCount();

    RecordingGraph graph(true, true);
    int handle;
    MovieEntry* entry = AddGraphMovie(&graph, &handle);
    // From here on the entry is given one of each thing it can own. All of it must be gone after
    // the single delete below.
    entry->overlayMode = 1;
    entry->overlaySurface = platform::testing::CreateTestOverlaySurface(16, 16);
    entry->doneEvent = platform::CreateManualResetEvent(false);
    // The flag marks the path as a temporary copy belonging to the movie, so releasing the movie
    // also deletes the file from the disk.
    entry->tempFileFlag = 1;
    std::snprintf(entry->tempFilePath, sizeof entry->tempFilePath, "%s", copy.c_str());
    ASSERT_EQ(CreateXrgb8Image(8, 8, &entry->frameImage), 0);  // a frame the movie owns

    ASSERT_EQ(DeleteMovieHandle(handle), 0);
    EXPECT_EQ(graph.releases, 1);
    // The overlay is hidden once as it goes, although this one was never shown.
    const auto placements = platform::testing::TakeOverlayPlacements();
    ASSERT_EQ(placements.size(), 1u);
    EXPECT_EQ(placements[0].flags, platform::kOverlayHide);
    EXPECT_EQ(platform::testing::CountLiveOverlaySurfaces(), 0);
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(Movies.liveCount, 0);
    EXPECT_EQ(GetAllocBlockCount(), blocksBefore);

    // a borrowed frame belongs to the renderer
    auto* rendererPixels = static_cast<uint8_t*>(TV_ALLOC(64));
    // The same graph serves a second movie, since releasing it here only counts.
    entry = AddGraphMovie(&graph, &handle);
    entry->frameImage.pixels = rendererPixels;
    entry->frameBorrowed = 1;
    ASSERT_EQ(DeleteMovieHandle(handle), 0);
    // The one extra block is the renderer's. Had the release freed it, the count would be back at
    // the start and the free below would be a second one.
    EXPECT_EQ(GetAllocBlockCount(), blocksBefore + 1);
    TV_FREE(rendererPixels);
}

// The Theora side of the same rule: one delete closes the file stream, stops the decoder's thread
// and frees the decoder. Both are set up after the count, so anything left over shows in the last
// line.
TEST(MovieRelease, ATheoraMovieClosesItsStreamAndDecoder) {
    test_support::ScopedTempDirectory directory;
    const std::string dataPath = directory.path() + "/movie.ogv";
    std::fclose(std::fopen(dataPath.c_str(), "wb"));
    const int64_t blocksBefore = GetAllocBlockCount();

    int handle;
    MovieEntry* entry = AddTheoraMovie(0, 1, &handle);
    movie_testing::StartIdleDecoderThread(entry->theoraDecoder);
    entry->fileStream = OpenFileStream(dataPath.c_str(), 0, 0, 0);
    ASSERT_NE(entry->fileStream, 0);
    ASSERT_EQ(DeleteMovieHandle(handle), 0);
    EXPECT_EQ(GetAllocBlockCount(), blocksBefore);
}

}  // namespace
