// The game's own logic on the real engine, headless: frames driven one by one as the game's
// loop drives them, with injected keys, mouse and joystick, sounds that only move when the
// test mixes them, and the back screen read before each flip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/geometry.h"
#include "engine/core/resources.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "engine/image/image_loader.h"
#include "engine/input/input.h"
#include "engine/sound/sound.h"
#include "engine/window/engine.h"
#include "game/game.h"
#include "platform/audio/audio_testing.h"
#include "platform/gpu/gpu_testing.h"
#include "platform/input/joystick.h"
#include "platform/window/window_testing.h"
#include "tests/support/engine_reset.h"
#include "tests/support/test_support.h"
#include "tools/assetgen/encoders.h"

#ifdef TAVREL_GAME_RESOURCES
namespace {

using namespace game;

constexpr int kVirtualKeyEscape = 0x1B;
// Button rows beyond the play states.
constexpr int kMenuEndRow = 20;
constexpr int kNextRow = 7, kPreviousRow = 8, kMenuRow = 9;
constexpr int kKeyColour = 0x3A0505;

// A picture read back as 0xRRGGBB values.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[y * width + x]; }
};

Picture DecodeImage(const void* data, int size) {
    Picture picture;
    ImageBuffer image{};
    if (LoadImageBuffer(nullptr, data, size, 1, &image, 0) != 0) return picture;
    picture.width = image.width;
    picture.height = image.height;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) picture.pixels.push_back(GetPixelArgb(&image, x, y) & 0xFFFFFF);
    }
    ReleaseImageBuffer(&image);
    return picture;
}

Picture DecodeResource(int id, const char* type) {
    const void* data = nullptr;
    int size = 0;
    if (GetResourceData(id, type, &data, &size) != 0) return {};
    return DecodeImage(data, size);
}

int Channel(uint32_t colour, int shift) {
    return static_cast<int>(colour >> shift & 0xFF);
}

// Half of top over bottom, as blend mode 1 at parameter 128 mixes them.
uint32_t HalfOver(uint32_t top, uint32_t bottom) {
    uint32_t mixed = 0;
    for (int shift : {0, 8, 16})
        mixed |= static_cast<uint32_t>((Channel(top, shift) * 128 + Channel(bottom, shift) * 127) / 255)
                 << shift;
    return mixed;
}

// Colours equal within what the screen's depth keeps (and a rounding step of the blend).
testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(Channel(actual, shift) - Channel(expected, shift)) > tolerance) {
            char text[80];
            std::snprintf(text, sizeof text, "%06X is not %06X within %d", actual, expected, tolerance);
            return testing::AssertionFailure() << text;
        }
    }
    return testing::AssertionSuccess();
}

// The README's screenshots (docs/) are the software renderer's frames, which are the same on
// every machine: the tests compare them with what the game draws, and scripts/take-screenshots
// (TAVREL_SCREENSHOT_DIR set) writes the frames in their place.
void CheckScreenshot(const Picture& picture, const char* name) {
    if (Screen.hardwareRendering != 0) return;
    const char* folder = std::getenv("TAVREL_SCREENSHOT_DIR");
    if (folder != nullptr) {
        assetgen::Canvas canvas(picture.width, picture.height, {0, 0, 0});
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const uint32_t colour = picture.At(x, y);
                canvas.Put(x, y,
                           {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                            static_cast<uint8_t>(colour)});
            }
        }
        const std::string png = assetgen::EncodePng(canvas);
        FILE* file = std::fopen((std::string(folder) + "/" + name).c_str(), "wb");
        ASSERT_NE(file, nullptr) << folder;
        std::fwrite(png.data(), 1, png.size(), file);
        std::fclose(file);
        return;
    }
    const std::string path = std::string(TAVREL_DOCS_DIR) + "/" + name;
    const std::string file = test_support::ReadFileBytes(path);
    const Picture kept = DecodeImage(file.data(), static_cast<int>(file.size()));
    int differing = 0;
    const bool sameSize = kept.width == picture.width && kept.height == picture.height;
    if (sameSize) {
        for (size_t i = 0; i < picture.pixels.size(); ++i) differing += kept.pixels[i] != picture.pixels[i] ? 1 : 0;
    }
    EXPECT_TRUE(sameSize && differing == 0)
        << path << " is not the frame drawn (" << kept.width << "x" << kept.height << " against "
        << picture.width << "x" << picture.height << ", " << differing
        << " pixels differ); where the change is meant, scripts/take-screenshots takes the pictures again";
}

// The game's records start every test as they start the program.
const bool gameRecordsRestored =
    test_support::RestoreBeforeEachTest(Game) && test_support::RestoreBeforeEachTest(Scenes);

enum class Renderer { Hardware, Software };
void PrintTo(Renderer renderer, std::ostream* out) {
    *out << (renderer == Renderer::Hardware ? "hardware" : "software");
}

class GamePlay : public ::testing::Test {
  protected:
    void StartTheGame(Renderer renderer = Renderer::Hardware) {
        platform::testing::SetManualAudioOutput(true);
        platform::testing::SetVerticalBlankClock(&kCountedBlanks);
        if (renderer == Renderer::Software) SetHardwareRenderingAllowed(0);
        ASSERT_EQ(StartGame(), 0);
        ASSERT_EQ(Screen.hardwareRendering, renderer == Renderer::Hardware ? 1 : 0);
        started = true;
    }
    void TearDown() override {
        if (started) EndGame();
        platform::testing::SetVerticalBlankClock(nullptr);
        platform::testing::SetManualAudioOutput(false);
    }

    // The display's blanks come on a counted clock: waiting for one moves the clock a
    // refresh period on and returns at once.
    static inline int64_t countedMicroseconds = 0;
    static constexpr platform::testing::VerticalBlankClock kCountedBlanks{
        [] { return countedMicroseconds; },
        [](int64_t time) { countedMicroseconds = std::max(countedMicroseconds, time); },
        [] { return countedMicroseconds += 16667; },
    };

    // Keys and pads are read at most once a millisecond; the frames here run faster, so each
    // frame forgets the time of the last read, as if a millisecond had passed.
    static void ForgetReadTimes() {
        Input.keyboardRefreshTime -= 1;
        for (JoypadEntry& pad : Input.pads) pad.lastRefreshTime -= 1;
    }
    // One pass of the game's loop as RunGame makes it: 1 when the loop ends there.
    static int RunFrame() {
        ForgetReadTimes();
        if (PollEngineMessages() != 0) return 1;
        if (DrawGameFrame() != 0) return 1;
        return PresentGameFrame();
    }
    static void RunFrames(int count) {
        for (int i = 0; i < count; ++i) ASSERT_EQ(RunFrame(), 0) << "frame " << i;
    }
    // The first half of a frame, the back screen read back, then the flip.
    static Picture RunFrameReadingBackScreen() {
        ForgetReadTimes();
        EXPECT_EQ(PollEngineMessages(), 0);
        EXPECT_EQ(DrawGameFrame(), 0);
        Picture picture;
        const IntRect whole{0, 0, 640, 480};
        ImageBuffer image{};
        if (LockScreenPixels(&whole, &image, BackScreen, 1) == 0) {
            picture.width = image.width;
            picture.height = image.height;
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x)
                    picture.pixels.push_back(GetPixelArgb(&image, x, y) & 0xFFFFFF);
            }
            UnlockScreenPixels();
        }
        EXPECT_EQ(PresentGameFrame(), 0);
        return picture;
    }

    static void MoveMouse(int x, int y) {
        platform::test_surface::InjectMouseMove(WindowSystem.mainWindow, x, y);
    }
    static void HoldMouse(bool down) {
        platform::test_surface::InjectMouseButton(WindowSystem.mainWindow, 1, down);
    }
    static void HoldKey(int virtualKey, bool down) {
        platform::test_surface::InjectKey(WindowSystem.mainWindow, virtualKey, down);
    }
    static void PointAt(int screen, int row) {
        const ButtonEntry& button = ButtonTables[screen][row];
        MoveMouse((button.x1 + button.x2) / 2, (button.y1 + button.y2) / 2);
    }
    // A click of one frame on a button (the press and the release around the frame).
    static void Click(int screen, int row) {
        PointAt(screen, row);
        HoldMouse(true);
        ASSERT_EQ(RunFrame(), 0);
        HoldMouse(false);
    }
    // A play-screen click with the cooldown already run out.
    static void ClickPlay(int row) {
        Game.clickCooldown = kClickCooldownFrames;
        Click(kPlayScreen, row);
    }
    // From the start: the menu's first frame, a click on the variant, its load; the next
    // frame is play frame 1.
    void StartVariant(int variant) {
        ASSERT_EQ(RunFrame(), 0);  // loads the menu pictures
        ASSERT_EQ(Game.sceneState, kSceneMenu);
        Click(kMenuScreen, variant + 2);
        ASSERT_EQ(Game.sceneState, kSceneLoadScene);
        MoveMouse(0, 0);
        ASSERT_EQ(RunFrame(), 0);
        ASSERT_EQ(Game.sceneState, kScenePlay);
    }

    static int PlayingCount(const int* handles, int count) {
        int playing = 0;
        for (int i = 0; i < count; ++i) playing += IsSoundPlaying(handles[i]) == 1 ? 1 : 0;
        return playing;
    }
    static int PlayingVoices() { return PlayingCount(&Game.voices[0][0], kVoiceSetCount * kVoicesPerSet); }

    std::string ReadLog() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }

    test_support::ScopedTempDirectory directory;
    bool started = false;
};

// ---- Frame loop and quitting

TEST_F(GamePlay, StartLoadsEverySoundAndTheLoadingTextShowsOnTheFirstFrameOnly) {
    StartTheGame();
    EXPECT_EQ(WindowSystem.windowed, 1);
    for (int set = 0; set < kVoiceSetCount; ++set) {
        for (int i = 0; i < kVoicesPerSet; ++i) {
            const bool loaded = i < 5 || i == kIdleVoice || (i == kFirstFinishVoice) || (set == 0 && i < 10);
            EXPECT_EQ(Game.voices[set][i] > 0, loaded) << set << ", " << i;
        }
    }
    EXPECT_GT(Game.effects[0], 0);
    EXPECT_GT(Game.effects[1], 0);
    EXPECT_EQ(Game.clickCooldown, kClickCooldownFrames);
    EXPECT_EQ(Game.sceneState, kSceneLoadMenu);

    // The text's white pixels in the top-left corner, on each presented frame.
    const auto whiteInTextRow = [] {
        int width = 0, height = 0, white = 0;
        std::vector<uint32_t> shown;
        if (!platform::testing::GetLastPresentedFrame(&width, &height, &shown)) return -1;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 320; ++x) white += (shown[y * width + x] & 0xFFFFFF) == 0xFFFFFF ? 1 : 0;
        }
        return white;
    };
    platform::testing::CapturePresentedFrames(true);
    ASSERT_EQ(RunFrame(), 0);
    EXPECT_EQ(Game.sceneState, kSceneMenu);
    EXPECT_TRUE(IsGraphHandleValid(Game.background));
    EXPECT_TRUE(IsGraphHandleValid(Game.overlay));
    EXPECT_GT(whiteInTextRow(), 100);
    ASSERT_EQ(RunFrame(), 0);
    EXPECT_EQ(whiteInTextRow(), 0) << "the menu covers it";
    platform::testing::CapturePresentedFrames(false);
}

TEST_F(GamePlay, EscapeEndsTheGameBeforeTheSceneStepAndTheFlip) {
    StartTheGame();
    platform::testing::CapturePresentedFrames(true);
    HoldKey(kVirtualKeyEscape, true);
    EXPECT_EQ(RunFrame(), 1);
    EXPECT_EQ(Game.sceneState, kSceneLoadMenu) << "the scene was not stepped";
    int width, height;
    std::vector<uint32_t> shown;
    EXPECT_FALSE(platform::testing::GetLastPresentedFrame(&width, &height, &shown))
        << "nothing was presented";
    platform::testing::CapturePresentedFrames(false);
}

TEST_F(GamePlay, TheEndButtonEndsTheGameAfterThatFramesFlip) {
    StartTheGame();
    ASSERT_EQ(RunFrame(), 0);
    platform::testing::CapturePresentedFrames(true);
    PointAt(kMenuScreen, kMenuEndRow);
    HoldMouse(true);
    EXPECT_EQ(RunFrame(), 1);
    EXPECT_EQ(Game.quitRequest, 1);
    // The frame of the click was shown, hover box and all.
    int width, height;
    std::vector<uint32_t> shown;
    ASSERT_TRUE(platform::testing::GetLastPresentedFrame(&width, &height, &shown));
    platform::testing::CapturePresentedFrames(false);
    const ButtonEntry& end = ButtonTables[kMenuScreen][kMenuEndRow];
    const uint32_t corner = shown[(end.y1 + 1) * width + end.x1 + 1] & 0xFFFFFF;
    EXPECT_GT(Channel(corner, 16), Channel(corner, 0)) << std::hex << corner << ": red over blue";
}

TEST_F(GamePlay, ClosingTheWindowEndsTheLoop) {
    StartTheGame();
    ASSERT_EQ(RunFrame(), 0);
    platform::test_surface::InjectCloseRequest(WindowSystem.mainWindow);
    EXPECT_EQ(RunFrame(), 1);
}

TEST_F(GamePlay, ButtonsHoverUpToTheirEdgesAndAHeldOverlayButtonReloadsEveryFrame) {
    StartTheGame();
    ASSERT_EQ(RunFrame(), 0);
    const struct {
        int x, y;
        int row;  // -1: no button
    } points[] = {
        {30, 127, 2},  {130, 147, 2}, {29, 127, -1},  {131, 147, -1},  // row 2: x 30-130, y 127-147
        {30, 148, -1}, {30, 154, 3},  {620, 455, 20}, {621, 455, -1},
    };
    for (const auto& point : points) {
        MoveMouse(point.x, point.y);
        ASSERT_EQ(RunFrame(), 0);
        EXPECT_EQ(Game.hover, point.row >= 0 ? 1 : 0) << point.x << "," << point.y;
        if (point.row >= 0) {
            EXPECT_EQ(Game.hoveredRow, point.row) << point.x << "," << point.y;
        }
    }
    PointAt(kMenuScreen, 0);
    HoldMouse(true);
    std::vector<int> overlays;
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(RunFrame(), 0);
        ASSERT_TRUE(IsGraphHandleValid(Game.overlay));
        if (!overlays.empty()) {
            EXPECT_FALSE(IsGraphHandleValid(overlays.back())) << "released";
        }
        overlays.push_back(Game.overlay);
    }
    EXPECT_NE(overlays[0], overlays[1]);
    EXPECT_NE(overlays[1], overlays[2]);
    EXPECT_EQ(Game.sceneState, kSceneMenu);
}

// ---- The play of variant 0

TEST_F(GamePlay, PlayClicksWaitThirtyFramesAfterTheLastHandledClick) {
    StartTheGame();
    StartVariant(0);
    EXPECT_EQ(Game.clickCooldown, 2);
    // The fast button held from play frame 1 acts only once the cooldown has run out.
    PointAt(kPlayScreen, kPlayFast);
    HoldMouse(true);
    int handledOn = 0;
    for (int frame = 1; frame <= 40 && handledOn == 0; ++frame) {
        ASSERT_EQ(RunFrame(), 0);
        if (Game.playState == kPlayFast) handledOn = frame;
    }
    EXPECT_EQ(handledOn, 29) << "thirty frames after the menu click";
    EXPECT_EQ(Game.speedMultiplier, 1);
    // Held on, the same button acts again every thirty frames; acting on the state already
    // chosen changes nothing but restarts the wait.
    std::vector<int> handled;
    for (int frame = 1; frame <= 61; ++frame) {
        ASSERT_EQ(RunFrame(), 0);
        if (Game.clickCooldown == 1) handled.push_back(frame);
    }
    EXPECT_EQ(handled, (std::vector<int>{30, 60}));
    EXPECT_EQ(Game.playState, kPlayFast);
    HoldMouse(false);
    RunFrames(40);
    EXPECT_EQ(Game.clickCooldown, kClickCooldownFrames) << "stays at thirty";
}

TEST_F(GamePlay, TheFirstCueOnPlayFrame32IsVoice601WithEffect500) {
    StartTheGame();
    StartVariant(0);
    for (int frame = 1; frame < 32; ++frame) {
        ASSERT_EQ(RunFrame(), 0);
        ASSERT_EQ(PlayingVoices(), 0) << frame;
    }
    ASSERT_EQ(RunFrame(), 0);
    EXPECT_EQ(Game.tick, 30);
    // The generator's first number from state 1 is 41: cue voice 41 mod 5 = 1.
    EXPECT_EQ(Game.randomState, 1u * 214013u + 2531011u);
    EXPECT_EQ(Game.voiceIndex, 1);
    EXPECT_EQ(IsSoundPlaying(Game.voices[0][1]), 1);
    EXPECT_EQ(PlayingVoices(), 1);
    EXPECT_EQ(IsSoundPlaying(Game.effects[0]), 1);
    EXPECT_EQ(IsSoundPlaying(Game.effects[1]), 0);
}

TEST_F(GamePlay, TheActionKeyRunsOneCycleAtSpeedOneThenTheIdleLayerSteps) {
    StartTheGame();
    StartVariant(0);
    RunFrames(15);  // slow: layer 0 stands in its second frame, two waits in
    const SceneEntry& scene = Scenes[0];
    ASSERT_EQ(scene.frame[0], 1);
    ASSERT_EQ(scene.wait[0], 2);

    HoldKey('Z', true);  // held down for the whole cycle: only its press counts
    ASSERT_EQ(RunFrame(), 0);
    EXPECT_EQ(Game.playState, kPlayAction);
    EXPECT_EQ(Game.speedMultiplier, 1);
    EXPECT_EQ(Game.lastPlayButton, kPlayAction);
    EXPECT_EQ(scene.frame[0], 1) << "the key keeps the layer counters";
    EXPECT_EQ(scene.wait[0], 3);
    EXPECT_EQ(Game.voiceIndex, 1);
    EXPECT_EQ(IsSoundPlaying(Game.voices[0][1]), 1);
    EXPECT_EQ(IsSoundPlaying(Game.effects[0]), 1);

    // The rest of the cycle at multiplier 1: frame 1 ends two game frames later, and each of
    // the frames 2-7 stands 4 + 1 game frames.
    int frames = 1;
    while (Game.playState == kPlayAction && frames < 100) {
        ASSERT_EQ(RunFrame(), 0);
        ++frames;
    }
    EXPECT_EQ(frames, 3 + 6 * 5);
    EXPECT_EQ(Game.playState, kPlayIdle);
    EXPECT_EQ(Game.lastPlayButton, -1);
    const uint8_t idleOnly[4] = {0, 0, 0, 1};
    EXPECT_TRUE(std::equal(idleOnly, idleOnly + 4, scene.layerVisible));
    EXPECT_EQ(scene.frame[0], 0);
    EXPECT_EQ(scene.wait[0], 0);
    EXPECT_EQ(scene.wait[3], 1) << "the idle layer was stepped in the same pass";
    EXPECT_EQ(Game.tick, 1);

    RunFrames(60);
    EXPECT_EQ(Game.playState, kPlayIdle) << "the held key does not act again";
    HoldKey('Z', false);
    ASSERT_EQ(RunFrame(), 0);
    HoldKey('Z', true);
    ASSERT_EQ(RunFrame(), 0);
    EXPECT_EQ(Game.playState, kPlayAction) << "a new press does";
}

// The generator's state after n draws from its start value 1.
uint32_t GeneratorStateAfter(int draws) {
    uint32_t state = 1;
    for (int i = 0; i < draws; ++i) state = state * 214013u + 2531011u;
    return state;
}

TEST_F(GamePlay, RandomSpeedDrawsANewMultiplierOnlyAtACycleEndOrANewPress) {
    StartTheGame();
    StartVariant(0);
    // The numbers from state 1 run 41, 18467, 6334, 26500: multipliers 3, (a cue voice),
    // 2, 2.
    ClickPlay(kPlayRandom);
    EXPECT_EQ(Game.speedMultiplier, 3);
    EXPECT_EQ(Game.randomState, GeneratorStateAfter(1));
    RunFrames(5);
    const int frame = Scenes[0].frame[0], wait = Scenes[0].wait[0];
    ClickPlay(kPlayRandom);  // the same phase again, before a cycle has ended
    EXPECT_EQ(Game.randomState, GeneratorStateAfter(1));
    EXPECT_EQ(Scenes[0].frame[0], frame) << "nothing restarted";
    EXPECT_EQ(Scenes[0].wait[0], wait + 1);

    int frames = 0;
    while (Game.lastPlayButton != -1 && frames < 200) {
        ASSERT_EQ(RunFrame(), 0);
        ++frames;
    }
    EXPECT_EQ(Game.randomState, GeneratorStateAfter(3)) << "the cue at tick 30, then the cycle end";
    EXPECT_EQ(Game.voiceIndex, 18467 % 5);
    EXPECT_EQ(Game.speedMultiplier, 2);
    EXPECT_EQ(Game.playState, kPlayRandom);
    ClickPlay(kPlayRandom);  // after the cycle end it starts the phase anew
    EXPECT_EQ(Game.randomState, GeneratorStateAfter(4));
    EXPECT_EQ(Game.lastPlayButton, kPlayRandom);
    EXPECT_EQ(Scenes[0].frame[0], 0);
}

TEST_F(GamePlay, FinishLeadsToAfterFinishAndItsIdleVoice) {
    StartTheGame();
    StartVariant(0);
    ClickPlay(kPlayFinish);
    const SceneEntry& scene = Scenes[0];
    EXPECT_EQ(Game.playState, kPlayFinish);
    EXPECT_EQ(scene.layerVisible[1], 1);
    EXPECT_EQ(scene.layerVisible[0], 0);
    EXPECT_EQ(IsSoundPlaying(Game.voices[0][kFirstFinishVoice + Game.voiceIndex]), 1);
    EXPECT_EQ(IsSoundPlaying(Game.effects[1]), 1);
    // Eight frames of 10 waits, each standing 11 game frames; the click's frame was the first.
    RunFrames(8 * 11 - 2);
    EXPECT_EQ(Game.playState, kPlayFinish);
    ASSERT_EQ(RunFrame(), 0);
    EXPECT_EQ(Game.playState, kPlayAfterFinish);
    EXPECT_EQ(scene.layerVisible[2], 1);
    EXPECT_EQ(scene.layerVisible[1], 0);
    EXPECT_EQ(Game.speedMultiplier, 1);

    // The after-finish cue plays the idle voice once the finish voice has ended; at tick 30
    // it fires on two frames in a row and starts it from the beginning both times.
    StopSoundHandle(Game.voices[0][kFirstFinishVoice + Game.voiceIndex]);
    while (Game.tick != 29) ASSERT_EQ(RunFrame(), 0);
    ASSERT_EQ(RunFrame(), 0);
    EXPECT_EQ(IsSoundPlaying(Game.voices[0][kIdleVoice]), 1);
    StopSoundHandle(Game.voices[0][kIdleVoice]);
    ASSERT_EQ(RunFrame(), 0);
    EXPECT_EQ(Game.tick, 30);
    EXPECT_EQ(IsSoundPlaying(Game.voices[0][kIdleVoice]), 1);
}

TEST_F(GamePlay, NextAndPreviousWalkTheVariantsAndEachSheetIsLoaded) {
    StartTheGame();
    StartVariant(0);
    std::vector<int> walked{Game.selection};
    for (int step = 0; step < VariantCount; ++step) {
        ClickPlay(kNextRow);
        ASSERT_EQ(Game.sceneState, kSceneLoadScene);
        ASSERT_EQ(RunFrame(), 0);
        ASSERT_EQ(Game.sceneState, kScenePlay);
        ASSERT_EQ(Game.currentScene, Game.selection % SceneCount);
        const SheetGrid grid = SheetGridOfScene(Game.currentScene);
        const int cells = grid.cols * grid.rows;
        ASSERT_TRUE(IsGraphHandleValid(Game.tiles[cells - 1])) << Game.selection;
        walked.push_back(Game.selection);
    }
    const std::vector<int> forward{0, 9, 1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 0};
    EXPECT_EQ(walked, forward);
    walked.assign(1, Game.selection);
    for (int step = 0; step < VariantCount; ++step) {
        ClickPlay(kPreviousRow);
        ASSERT_EQ(RunFrame(), 0);
        walked.push_back(Game.selection);
    }
    EXPECT_EQ(walked, std::vector<int>(forward.rbegin(), forward.rend()));
}

TEST_F(GamePlay, ReleasedTileHandlesAreClearedSoNoneReachesALaterGraph) {
    StartTheGame();
    StartVariant(3);  // a 20 x 120 sheet fills all 2400 handles
    ASSERT_TRUE(IsGraphHandleValid(Game.tiles[kTileHandleCount - 1]));
    ClickPlay(kMenuRow);
    EXPECT_TRUE(
        std::all_of(std::begin(Game.tiles), std::end(Game.tiles), [](int tile) { return tile == -1; }));
    // Then variant 0 (20 x 56): the cells past its grid hold no handle.
    ASSERT_EQ(RunFrame(), 0);
    ASSERT_EQ(Game.sceneState, kSceneMenu);
    Click(kMenuScreen, 2);
    ASSERT_EQ(RunFrame(), 0);
    ASSERT_EQ(Game.sceneState, kScenePlay);
    const int cells = 20 * 56;
    EXPECT_TRUE(IsGraphHandleValid(Game.tiles[cells - 1]));
    for (int i = cells; i < kTileHandleCount; ++i) ASSERT_EQ(Game.tiles[i], -1) << i;
}

// ---- Pictures, on both renderers

class GamePictures : public GamePlay, public ::testing::WithParamInterface<Renderer> {
  protected:
    void SetUp() override {
        background = DecodeResource(302, "CG");
        overlay = DecodeResource(301, "CG");
        ASSERT_EQ(background.width, 640);
        ASSERT_EQ(overlay.width, 640);
        StartTheGame(GetParam());
        // A 16-bit screen keeps 5 or 6 bits of a channel; a blend there rounds twice.
        tolerance = QueryScreenDepth() == 16 ? 8 : 2;
        blendTolerance = QueryScreenDepth() == 16 ? 16 : 4;
    }
    // The pixel of a button row's box where no label is drawn.
    static void ButtonCorner(int screen, int row, int* x, int* y) {
        *x = ButtonTables[screen][row].x1 + 1;
        *y = ButtonTables[screen][row].y1 + 1;
    }
    // Every pixel of the sprite block of a layer: the sheet's cells of the expected frame at
    // (x + 32c, y + 32r), with the key colour showing what lies below (background or shadow).
    void ExpectSpriteFrame(const Picture& shown, const Picture& sheet, int scene, int layer, int frame) {
        const AnimationEntry& animation = AnimationTable[scene * LayersPerScene + layer];
        const SheetGrid grid = SheetGridOfScene(scene);
        const LayerPosition at = Scenes[scene].position[layer];
        const int first = animation.firstCell[frame];
        int spritePixels = 0, mismatches = 0;
        for (int r = 0; r < animation.rows; ++r) {
            for (int c = 0; c < animation.cols; ++c) {
                const int cell = first + grid.cols * r + c;
                for (int py = 0; py < CellSize; ++py) {
                    for (int px = 0; px < CellSize; ++px) {
                        const int x = at.x + CellSize * c + px, y = at.y + CellSize * r + py;
                        if (x >= 640 || y >= 480) continue;
                        const uint32_t texel =
                            sheet.At(cell % grid.cols * CellSize + px, cell / grid.cols * CellSize + py);
                        if (texel == kKeyColour) continue;
                        ++spritePixels;
                        if (!Near(shown.At(x, y), texel, tolerance)) ++mismatches;
                    }
                }
            }
        }
        EXPECT_GT(spritePixels, 1000);
        EXPECT_EQ(mismatches, 0) << "of " << spritePixels << " sprite pixels";
    }
    // Where the sprite shows the key colour, at a point.
    bool SpriteIsKeyAt(const Picture& sheet, int scene, int layer, int frame, int x, int y) {
        const AnimationEntry& animation = AnimationTable[scene * LayersPerScene + layer];
        const SheetGrid grid = SheetGridOfScene(scene);
        const LayerPosition at = Scenes[scene].position[layer];
        const int c = (x - at.x) / CellSize, r = (y - at.y) / CellSize;
        if (x < at.x || y < at.y || c >= animation.cols || r >= animation.rows) return true;
        const int cell = animation.firstCell[frame] + grid.cols * r + c;
        return sheet.At(cell % grid.cols * CellSize + (x - at.x) % CellSize,
                        cell / grid.cols * CellSize + (y - at.y) % CellSize) == kKeyColour;
    }

    Picture background, overlay;
    int tolerance = 0;
    int blendTolerance = 0;
};

TEST_P(GamePictures, TheMenuShowsBackgroundOverlayBlueButtonsAndTheRedHoverBox) {
    ASSERT_EQ(RunFrame(), 0);
    PointAt(kMenuScreen, 5);
    const Picture shown = RunFrameReadingBackScreen();
    ASSERT_EQ(shown.width, 640);
    EXPECT_EQ(Game.hover, 1);
    EXPECT_EQ(Game.hoveredRow, 5);
    CheckScreenshot(shown, "menu.png");
    const uint32_t blue = 0x0000FF, red = 0xFF0000;
    // A point where the overlay is the key colour shows the background; one where it is not,
    // the overlay.
    int keyX = -1, keyY = -1, coverX = -1, coverY = -1;
    for (int y = 300; y < 420 && coverX < 0; ++y) {
        for (int x = 300; x < 500; ++x) {
            if (overlay.At(x, y) == kKeyColour && keyX < 0) keyX = x, keyY = y;
            if (overlay.At(x, y) != kKeyColour && coverX < 0) coverX = x, coverY = y;
        }
    }
    ASSERT_GE(keyX, 0);
    ASSERT_GE(coverX, 0);
    EXPECT_TRUE(Near(shown.At(keyX, keyY), background.At(keyX, keyY), tolerance));
    EXPECT_TRUE(Near(shown.At(coverX, coverY), overlay.At(coverX, coverY), tolerance));
    for (int row = 0; row <= kMenuEndRow; ++row) {
        int x, y;
        ButtonCorner(kMenuScreen, row, &x, &y);
        const uint32_t below = overlay.At(x, y) == kKeyColour ? background.At(x, y) : overlay.At(x, y);
        const uint32_t box = HalfOver(blue, below);
        EXPECT_TRUE(Near(shown.At(x, y), row == 5 ? HalfOver(red, box) : box, blendTolerance)) << row;
    }
    // The labels: white pixels inside the boxes.
    int white = 0;
    const ButtonEntry& end = ButtonTables[kMenuScreen][kMenuEndRow];
    for (int y = end.y1; y <= end.y2; ++y) {
        for (int x = end.x1; x <= end.x2; ++x) white += Near(shown.At(x, y), 0xFFFFFF, tolerance) ? 1 : 0;
    }
    EXPECT_GT(white, 20);
}

TEST_P(GamePictures, APlayFrameShowsTheShadowTheSpriteCellsAndThePlayButtons) {
    const Picture sheet = DecodeResource(400, "ANIME");
    StartVariant(0);
    RunFrames(20);  // slow: layer 0 stands in its second frame
    PointAt(kPlayScreen, kMenuRow);
    const Picture shown = RunFrameReadingBackScreen();
    ASSERT_EQ(Scenes[0].frame[0], 1);
    CheckScreenshot(shown, "scene.png");
    ExpectSpriteFrame(shown, sheet, 0, 0, 1);
    // The shadow darkens the background inside its oval (320, 340, 140 x 90) where the
    // sprite leaves the key colour, and nowhere outside it.
    int inside = 0, outside = 0;
    for (int y = 250; y < 440; y += 3) {
        for (int x = 170; x < 470; x += 3) {
            if (!SpriteIsKeyAt(sheet, 0, 0, 1, x, y)) continue;
            const double dx = (x - 320) / 140.0, dy = (y - 340) / 90.0;
            const double distance = dx * dx + dy * dy;
            if (distance < 0.8) {
                ++inside;
                EXPECT_TRUE(Near(shown.At(x, y), HalfOver(0, background.At(x, y)), blendTolerance))
                    << x << "," << y;
            } else if (distance > 1.25) {
                ++outside;
                EXPECT_TRUE(Near(shown.At(x, y), background.At(x, y), tolerance)) << x << "," << y;
            }
        }
    }
    EXPECT_GT(inside, 50);
    EXPECT_GT(outside, 50);
    for (int row = 0; row <= kMenuRow; ++row) {
        int x, y;
        ButtonCorner(kPlayScreen, row, &x, &y);
        const uint32_t box = HalfOver(0x0000FF, background.At(x, y));
        EXPECT_TRUE(Near(shown.At(x, y), row == kMenuRow ? HalfOver(0xFF0000, box) : box, blendTolerance))
            << row;
    }
    // Between the buttons, the background.
    EXPECT_TRUE(Near(shown.At(570, 276), background.At(570, 276), tolerance));
}

TEST_P(GamePictures, ScenesThreeAndFourDrawNoShadow) {
    for (int variant : {3, 4}) {
        if (variant == 4) {
            ClickPlay(kMenuRow);
            ASSERT_EQ(RunFrame(), 0);
            Click(kMenuScreen, variant + 2);
            MoveMouse(0, 0);
            ASSERT_EQ(RunFrame(), 0);
        } else {
            StartVariant(variant);
        }
        const Picture sheet = DecodeResource(400 + variant, "ANIME");
        const Picture shown = RunFrameReadingBackScreen();
        ExpectSpriteFrame(shown, sheet, variant, 0, 0);
        // Everywhere left of the buttons where the sprite leaves the key colour: background.
        int mismatches = 0;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 500; ++x) {
                if (SpriteIsKeyAt(sheet, variant, 0, 0, x, y) &&
                    !Near(shown.At(x, y), background.At(x, y), tolerance))
                    ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << "scene " << variant;
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, GamePictures, ::testing::Values(Renderer::Hardware, Renderer::Software),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// ---- The session ends clean

TEST_F(GamePlay, AWholeSessionLeavesNoBlockInTheLeakReport) {
    StartTheGame();
    StartVariant(1);
    ClickPlay(kPlayAction);
    RunFrames(40);
    ClickPlay(kNextRow);
    ASSERT_EQ(RunFrame(), 0);
    ClickPlay(kMenuRow);
    ASSERT_EQ(RunFrame(), 0);
    Click(kMenuScreen, 0);
    EndGame();
    started = false;
    const std::string log = ReadLog();
    const size_t dump = log.find("Alloc memory dump");
    ASSERT_NE(dump, std::string::npos);
    const size_t blockLine = log.find("\tsize:", dump);
    EXPECT_EQ(blockLine, std::string::npos) << log.substr(dump, 400);
}

// ---- Action buttons: edge and level modes

TEST_F(GamePlay, ActionButtonsOnTheKeyboardFollowTheirModes) {
    StartTheGame();
    // Z and X (buttons 0 and 1) are edge-triggered; C and A (2 and 3) are levels.
    const struct {
        int key;
        int button;
        bool edge;
    } cases[] = {{'Z', 0, true}, {'X', 1, true}, {'C', 2, false}, {'A', 3, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.button);
        HoldKey(test.key, true);
        for (int frame = 0; frame < 3; ++frame) {
            std::fill(std::begin(Game.actionPressed), std::end(Game.actionPressed), 0);
            ForgetReadTimes();
            ASSERT_EQ(PollEngineMessages(), 0);
            ReadGameInput();
            for (int other = 0; other < kActionButtonCount; ++other) {
                const bool pressed = other == test.button && (frame == 0 || !test.edge);
                EXPECT_EQ(Game.actionPressed[other], pressed ? 1 : 0)
                    << "frame " << frame << ", button " << other;
            }
        }
        HoldKey(test.key, false);
        ForgetReadTimes();
        ASSERT_EQ(PollEngineMessages(), 0);
        ReadGameInput();
        EXPECT_EQ(Game.keyboardHeld[test.button], 0);
    }
}

TEST_F(GamePlay, ActionButtonsOnTheJoystickFollowTheirModes) {
    StartTheGame();
    ASSERT_TRUE(platform::StartJoystickService());
    if (platform::CountJoysticks() != 0) GTEST_SKIP() << "a joystick is attached to this machine";
    // Attached after the start, the pad is not one of the engine's: only the joystick call
    // reads it.
    const int pad = platform::testing::AttachVirtualJoystick("Test Pad", 2, 4, 0);
    ASSERT_GE(pad, 0);
    const auto readFrame = [] {
        std::fill(std::begin(Game.actionPressed), std::end(Game.actionPressed), 0);
        ForgetReadTimes();
        ASSERT_EQ(PollEngineMessages(), 0);
        ReadGameInput();
    };
    for (int button = 0; button < kActionButtonCount; ++button) {
        SCOPED_TRACE(button);
        const bool edge = ActionButtonModes[button] == 1;
        platform::testing::SetVirtualJoystickButton(pad, button, true);
        for (int frame = 0; frame < 3; ++frame) {
            readFrame();
            EXPECT_EQ(Game.actionPressed[button], frame == 0 || !edge ? 1 : 0) << frame;
            EXPECT_EQ(Game.keyboardHeld[button], 0);
        }
        platform::testing::SetVirtualJoystickButton(pad, button, false);
        readFrame();
        EXPECT_EQ(Game.actionPressed[button], 0);
        EXPECT_EQ(Game.joystickHeld[button], 0);
    }
    // The joystick's button 0 is the action key of the play screen.
    platform::testing::SetVirtualJoystickButton(pad, 0, true);
    readFrame();
    EXPECT_EQ(Game.actionPressed[0], 1);
    platform::testing::DetachVirtualJoystick(pad);
    readFrame();
    EXPECT_EQ(Game.actionPressed[0], 0) << "no joystick: only the keyboard counts";
}

}  // namespace
#endif
