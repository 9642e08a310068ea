// Movie upkeep in a running engine: overlay placement over the main window, and the
// start-up, pump and activation paths that call the upkeep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/movie/movie_testing.h"
#include "engine/window/engine.h"
#include "engine/window/message_pump.h"
#include "engine/window/window_mode.h"
#include "platform/gpu/overlay_testing.h"
#include "platform/window/window_testing.h"
#include "tests/movie/movie_fixtures.h"
#include "tests/sound/sound_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using namespace movie_fixtures;
namespace overlay = platform::testing;

// The expected rectangles in the tests below follow from this frame size: at scale 1 the overlay
// covers 160 x 120 screen pixels, at scale 2 it covers 320 x 240.
constexpr int kFrameWidth = 160;
constexpr int kFrameHeight = 120;

// Runs each test inside a started engine with a real main window. The members outlive TearDown, so
// the engine has ended before the temporary directory goes.
class MovieEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The window mode is chosen before the start, so the engine opens its window in windowed
        // mode and the clip box matters.
        ChangeWindowMode(1);
        // A windowed device's return resumes no movie; software rendering takes the path that does.
        SetHardwareRenderingAllowed(softwareRendering ? 0 : 1);
        ASSERT_EQ(StartEngine(), 0);
        // Overlay placements are recorded in screen coordinates, so the client area's corner on
        // the screen is needed to state what is expected. It can be read only once the window
        // exists.
        platform::ClientToScreen(WindowSystem.mainWindow, &originX, &originY);
    }
    // A forced clip box is not part of the fixture, so it is cleared here; otherwise the next test
    // would inherit it.
    void TearDown() override {
        overlay::ClearForcedWindowClipBox();
        EndEngine();
    }

    // A graph-played movie with an overlay surface and a first frame.
    MovieEntry* AddOverlayMovie(RecordingGraph* graph, int* handle) {
        // Sets both conditions MoveMovieOverlay asks for, overlay mode and a first frame. The
        // entry takes over the surface, which goes when the movie is deleted. The graph stays the
        // caller's and must live until then.
        MovieEntry* entry = AddGraphMovie(graph, handle);
        entry->overlayMode = 1;
        entry->frameUpdated = 1;
        entry->frameWidth = kFrameWidth;
        entry->frameHeight = kFrameHeight;
        entry->overlaySurface = overlay::CreateTestOverlaySurface(kFrameWidth, kFrameHeight);
        return entry;
    }
    // A client rectangle in screen coordinates.
    platform::GpuRect OnScreen(int left, int top, int right, int bottom) const {
        // Shifts both corners by the client origin, so the size is unchanged.
        return {left + originX, top + originY, right + originX, bottom + originY};
    }

    test_support::ScopedTempDirectory directory;
    // SetUp reads this flag, so a derived fixture has to set it in its constructor; later is too
    // late.
    bool softwareRendering = false;
    int originX = 0, originY = 0;
};

// The constructor runs before SetUp, which is why the choice of software rendering reaches
// StartEngine.
class MovieActivationTest : public MovieEngineTest {
  protected:
    MovieActivationTest() { softwareRendering = true; }
};

// Uses EXPECT for each edge, so one failure still shows the other three.
void ExpectRect(const platform::GpuRect& actual, const platform::GpuRect& expected) {
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right, expected.right);
    EXPECT_EQ(actual.bottom, expected.bottom);
}

// Cutting the destination must cut the source by the same amount divided by the scale. At x -40
// and scale 2 the frame spans -40 to 280; the 40 hidden screen pixels are 20 source pixels, so the
// source starts at 20. At x -7 and scale 3 the 7 hidden pixels give 7 / 3, rounded down to 2.
TEST_F(MovieEngineTest, TheOverlayShowsTheFrameScaledAndCutToTheClientArea) {
    RecordingGraph graph(true, true);
    int handle;
    AddOverlayMovie(&graph, &handle);
    struct Case {
        const char* what;
        int x, y, scale;
        platform::GpuRect source, dest;  // dest in client coordinates
    } cases[] = {
        {"inside", 10, 20, 2, {0, 0, 160, 120}, {10, 20, 330, 260}},
        {"cut at the left and top", -40, -10, 2, {20, 5, 160, 120}, {0, 0, 280, 230}},
        {"cut at the right and bottom", 600, 400, 1, {0, 0, 40, 80}, {600, 400, 640, 480}},
        {"a cut that is no whole source pixel", -7, 0, 3, {2, 0, 160, 120}, {0, 0, 473, 360}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(MoveMovieOverlay(c.x, c.y, c.scale, handle, 1), 0);
        // Taking the placements also empties the record, so each case finds just its own.
        const auto placements = overlay::TakeOverlayPlacements();
        ASSERT_EQ(placements.size(), 1u);
        EXPECT_EQ(placements[0].flags, platform::kOverlayShow);
        EXPECT_EQ(placements[0].result, platform::kGpuOk);
        ExpectRect(placements[0].source, c.source);
        ExpectRect(placements[0].dest, OnScreen(c.dest.left, c.dest.top, c.dest.right, c.dest.bottom));
    }
    // The entry points into the local graph and release calls it, so the movie is deleted while
    // the graph still exists.
    DeleteMovieHandle(handle);
}

// A repeated show with the same values places nothing, while each hide is passed on even if the
// overlay is already hidden.
TEST_F(MovieEngineTest, TheOverlayMovesOnlyOnAChangeButHidesEveryTime) {
    RecordingGraph graph(true, true);
    int handle;
    MovieEntry* entry = AddOverlayMovie(&graph, &handle);
    MoveMovieOverlay(10, 20, 1, handle, 1);
    MoveMovieOverlay(10, 20, 1, handle, 1);
    EXPECT_EQ(overlay::TakeOverlayPlacements().size(), 1u);

    MoveMovieOverlay(10, 20, 1, handle, 0);
    MoveMovieOverlay(10, 20, 1, handle, 0);
    auto placements = overlay::TakeOverlayPlacements();
    ASSERT_EQ(placements.size(), 2u);
    for (const auto& placement : placements) {
        EXPECT_EQ(placement.flags, platform::kOverlayHide);
        // A hide carries an empty destination rectangle.
        ExpectRect(placement.dest, {});
    }
    EXPECT_EQ(entry->overlayShown, 0);
    EXPECT_EQ(entry->overlayDest.right, 0);  // the stored rectangles are cleared too

    // This is the reason a hide clears the stored rectangles: if they were kept, the same request
    // would look unchanged and the overlay would stay hidden.
    MoveMovieOverlay(10, 20, 1, handle, 1);  // shown again at the same place
    placements = overlay::TakeOverlayPlacements();
    ASSERT_EQ(placements.size(), 1u);
    EXPECT_EQ(placements[0].flags, platform::kOverlayShow);
    platform::GpuRect source, dest;
    EXPECT_TRUE(overlay::GetOverlayPlacement(entry->overlaySurface, &source, &dest));
    // At scale 1 the right edge is 10 + 160 = 170 and the bottom edge 20 + 120 = 140.
    ExpectRect(dest, OnScreen(10, 20, 170, 140));
    DeleteMovieHandle(handle);
}

// The first case starts at x 40 and would reach 200 x 120, but the box cuts it to 100 x 60. A
// complex region hides the overlay altogether, even though its box spans the whole client area,
// because an overlay is placed as one rectangle.
TEST_F(MovieEngineTest, TheOverlayFollowsTheWindowsClipBoxAndHidesWhatCannotBeSeen) {
    RecordingGraph graph(true, true);
    int handle;
    AddOverlayMovie(&graph, &handle);
    struct Case {
        const char* what;
        bool forceClipBox;
        platform::ClipRegion region;
        platform::GpuRect box;
        int x, scale;
        bool shown;
        platform::GpuRect dest;  // client coordinates
    } cases[] = {
        {"a clip box smaller than the client area",
         true,
         platform::ClipRegion::Simple,
         {0, 0, 100, 60},
         40,
         1,
         true,
         {40, 0, 100, 60}},
        {"a window partly covered", true, platform::ClipRegion::Complex, {0, 0, 640, 480}, 0, 1, false, {}},
        {"a window that cannot be seen", true, platform::ClipRegion::Empty, {}, 0, 1, false, {}},
        {"beyond the client area", false, {}, {}, 700, 1, false, {}},
        {"scale 0", false, {}, {}, 0, 0, false, {}},
        {"a negative scale", false, {}, {}, 50, -2, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.forceClipBox) {
            overlay::ForceWindowClipBox(c.region, c.box);
        } else {
            // The empty region forced by an earlier case would otherwise hide the overlay in the
            // later ones too, and they would pass without testing position or scale.
            overlay::ClearForcedWindowClipBox();
        }
        MoveMovieOverlay(c.x, 0, c.scale, handle, 1);
        const auto placements = overlay::TakeOverlayPlacements();
        // Several hidden cases follow one another, and each still yields one placement because
        // hides are not filtered as repeats.
        ASSERT_EQ(placements.size(), 1u);
        EXPECT_EQ(placements[0].flags, c.shown ? platform::kOverlayShow : platform::kOverlayHide);
        if (c.shown)
            ExpectRect(placements[0].dest, OnScreen(c.dest.left, c.dest.top, c.dest.right, c.dest.bottom));
    }

    // in full screen the clip box is not asked
    overlay::ForceWindowClipBox(platform::ClipRegion::Complex, {});
    // The flag is changed only around the call. It is put back before the assertions, since a
    // failed ASSERT leaves the test at once.
    WindowSystem.windowed = 0;
    MoveMovieOverlay(0, 0, 1, handle, 1);
    WindowSystem.windowed = 1;
    const auto placements = overlay::TakeOverlayPlacements();
    ASSERT_EQ(placements.size(), 1u);
    EXPECT_EQ(placements[0].flags, platform::kOverlayShow);
    DeleteMovieHandle(handle);
}

// Both movies lack one condition: the first is not in overlay mode, the second has no frame yet.
// The call reports success for both and does nothing.
TEST_F(MovieEngineTest, AnOverlayWaitsForItsFirstFrame) {
    RecordingGraph graph(true, true);
    int plain, waiting;
    MovieEntry* plainEntry = AddOverlayMovie(&graph, &plain);
    plainEntry->overlayMode = 0;
    MovieEntry* waitingEntry = AddOverlayMovie(&graph, &waiting);
    waitingEntry->frameUpdated = 0;
    EXPECT_EQ(MoveMovieOverlay(10, 10, 1, plain, 1), 0);
    EXPECT_EQ(MoveMovieOverlay(10, 10, 1, waiting, 1), 0);
    EXPECT_TRUE(overlay::TakeOverlayPlacements().empty());
    EXPECT_EQ(waitingEntry->overlayX, 0);  // not even the request is kept
    DeleteMovieHandle(plain);
    DeleteMovieHandle(waiting);
}

// The timer gives the window back once the waiting pump has placed the overlays twice
// (counted, not timed: a slow pass may take several ticks at once), or after 200 ticks.
std::vector<overlay::OverlayPlacement> placedWhileAway;
// Counts ticks while the test waits; -1 means the window has been given back.
int timerTicks = 0;
void ComeBackAfterTwoPlacements(platform::Window* window, uint32_t, uintptr_t, uint32_t) {
    for (const auto& placement : overlay::TakeOverlayPlacements()) placedWhileAway.push_back(placement);
    // Ticks after the return still collect placements, but must not activate the window a second
    // time.
    if (timerTicks < 0) return;
    if (placedWhileAway.size() >= 2 || ++timerTicks == 200) {
        // Marked as done before the activation is injected, so no later tick injects another.
        timerTicks = -1;
        platform::test_surface::InjectActivation(window, true);
    }
}

// The first poll handles the deactivation and halts the movies; the second stays in the pump until
// the timer callback brings the window back.
TEST_F(MovieActivationTest, LosingTheWindowHaltsMoviesThePumpKeepsOverlaysAndTheReturnResumesThem) {
    RecordingGraph graph(true, true);
    int overlayMovie, theoraMovie;
    MovieEntry* overlayEntry = AddOverlayMovie(&graph, &overlayMovie);
    // Twenty seconds at two frames a second ask for frame 40 of 30, so bringing the movie up to
    // date lands on its last frame, 29.
    MovieEntry* theoraEntry = AddTheoraMovie(20000 * 1000, 1, &theoraMovie);  // past its end
    MoveMovieOverlay(10, 10, 1, overlayMovie, 1);
    // Drops the first show from the record, so it is not counted with the placements made while
    // away.
    overlay::TakeOverlayPlacements();

    platform::test_surface::InjectActivation(WindowSystem.mainWindow, false);
    EXPECT_EQ(PollEngineMessages(), 0);  // takes the deactivation
    EXPECT_EQ(graph.pauses, 1);
    EXPECT_EQ(overlayEntry->stopped, 1);
    // A halt by the system leaves playing set, and that is how the resume knows which movies to
    // start again.
    EXPECT_EQ(overlayEntry->playing, 1);
    EXPECT_EQ(theoraEntry->stopped, 1);
    EXPECT_EQ(GetTheoraFrameIndex(theoraEntry->theoraDecoder), kTheoraFrames - 1);  // brought up to date

    // While the pump waits for the window, each pass places the overlays again; with the
    // window out of sight every pass hides them.
    overlay::ForceWindowClipBox(platform::ClipRegion::Empty, {});
    placedWhileAway.clear();
    timerTicks = 0;
    // The callback has to run from inside the waiting pump, because the test itself is held in the
    // poll below. Hidden overlays are recorded on each pass, so the passes can be counted.
    platform::SetWindowTimer(WindowSystem.mainWindow, 7, 1, ComeBackAfterTwoPlacements);
    EXPECT_EQ(PollEngineMessages(), 0);
    platform::KillWindowTimer(WindowSystem.mainWindow, 7);
    // Picks up what was placed after the last tick.
    for (const auto& placement : overlay::TakeOverlayPlacements()) placedWhileAway.push_back(placement);
    EXPECT_GE(placedWhileAway.size(), 2u);
    for (const auto& placement : placedWhileAway) EXPECT_EQ(placement.flags, platform::kOverlayHide);
    overlay::ClearForcedWindowClipBox();
    EXPECT_EQ(PollEngineMessages(), 0);  // what the return left queued

    // One run and one pause in all: the passes made while waiting neither paused the graph again
    // nor ran it early.
    EXPECT_EQ(graph.runs, 1);
    EXPECT_EQ(graph.pauses, 1);
    EXPECT_EQ(overlayEntry->playing, 1);
    EXPECT_EQ(overlayEntry->stopped, 0);
    EXPECT_EQ(theoraEntry->stopped, 0);
    DeleteMovieHandle(overlayMovie);
    DeleteMovieHandle(theoraMovie);
}

// Gives the movies everything that needs releasing, a surface, a decoder with a running thread and
// a sound, then takes them through placing, advancing, halting and resuming before they are
// deleted.
TEST_F(MovieEngineTest, AnEngineRunWithMoviesEndsWithAnEmptyLeakReport) {
    RecordingGraph graph(true, true);
    int overlayMovie, theoraMovie;
    AddOverlayMovie(&graph, &overlayMovie);
    MovieEntry* theoraEntry = AddTheoraMovie(0, kPlayTypeLoop, &theoraMovie);
    movie_testing::StartIdleDecoderThread(theoraEntry->theoraDecoder);
    const sound_fixtures::Bytes wav = sound_fixtures::MakeWav(2, 44100, 16, sound_fixtures::RampPcm(4410));
    theoraEntry->soundHandle = LoadSoundFromMemory(wav.data(), static_cast<int>(wav.size()), 1);
    ASSERT_NE(theoraEntry->soundHandle, -1);

    MoveMovieOverlay(0, 0, 1, overlayMovie, 1);
    AdvanceMovieFrame(theoraMovie);
    HaltAllMovies();
    ResumeAllMovies();
    EXPECT_EQ(DeleteMovieHandle(overlayMovie), 0);
    EXPECT_EQ(DeleteMovieHandle(theoraMovie), 0);
    // The leak report is written as the engine ends, so it has to end here, before the log is
    // read. TearDown then calls EndEngine again.
    EndEngine();

    const std::string log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    // Searching from this heading on keeps earlier log lines from being mistaken for part of the
    // report.
    const size_t dump = log.find("Alloc memory dump");
    ASSERT_NE(dump, std::string::npos);
    EXPECT_EQ(log.find("\tsize:", dump), std::string::npos) << log.substr(dump);
    EXPECT_NE(log.find("Alloc num:0", dump), std::string::npos);
}

// A graph that shows a movie advances it on every draw, and releasing the graph deletes it.
TEST_F(MovieEngineTest, DrawingALinkedGraphAdvancesItsMovieAndReleasingTheGraphDeletesIt) {
    // The link works both ways: drawing the graph drives the movie, and releasing it takes the
    // movie along, so the test does not delete the movie itself.
    const int graphHandle = CreateBlankGraph(32, 32);
    ASSERT_NE(graphHandle, -1);
    RecordingGraph graph(true, true);
    int movie;
    MovieEntry* entry = AddGraphMovie(&graph, &movie);
    entry->playType = kPlayTypeLoop;
    entry->stopPosition = 1000;
    graph.position = 1000;  // at its end: the advance seeks back to the start
    ASSERT_EQ(movie_testing::LinkMovieToGraph(movie, graphHandle), 0);

    EXPECT_EQ(PutGraph(0, 0, graphHandle, 0), 0);
    // The single seek proves that PutGraph advanced the movie, since nothing here calls
    // AdvanceMovieFrame.
    EXPECT_EQ(graph.seeks, 1);

    EXPECT_EQ(ReleaseGraph(graphHandle), 0);
    EXPECT_EQ(graph.releases, 1);
    EXPECT_EQ(DeleteMovieHandle(movie), -1);  // already gone with its graph
}

// Uses no fixture, because the tables have to be wiped before the engine starts.
TEST(MovieStartUp, TheEngineBuildsTheColourTablesBeforeItStartsTheLog) {
    test_support::ScopedTempDirectory directory;
    // Tables filled by an earlier test in the same process would otherwise satisfy the checks
    // below.
    std::memset(&VideoColorTables, 0, sizeof VideoColorTables);
    ChangeWindowMode(1);
    ASSERT_EQ(StartEngine(), 0);
    // Luma counts from 16 with a step of 19070, so entry 235 holds 219 x 19070 = 4176330.
    EXPECT_EQ(VideoColorTables.luma[235], 4176330);
    EXPECT_EQ(VideoColorTables.clamp[kVideoClampOffset + 300], 255);
    EndEngine();
}

}  // namespace
