// The game's own logic on the real engine, headless: frames driven one by one as the game's
// loop drives them, with injected keys, mouse and joystick, sounds that only move when the
// test mixes them, and the back screen read before each flip.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
bool IsNear(uint32_t actual, uint32_t expected, int tolerance) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(Channel(actual, shift) - Channel(expected, shift)) > tolerance) return false;
    }
    return true;
}
testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance) {
    if (IsNear(actual, expected, tolerance)) return testing::AssertionSuccess();
    char text[80];
    std::snprintf(text, sizeof text, "%06X is not %06X within %d", actual, expected, tolerance);
    return testing::AssertionFailure() << text;
}

// The README's screenshots (docs/) are the software renderer's frames, which are the same on
// every machine: the tests compare them with what the game draws, and scripts/take-screenshots
// (TAVREL_SCREENSHOT_DIR set) writes the frames in their place.
void CheckScreenshot(const Picture& picture, const char* name) {
    if (Screen.hardwareRendering != 0) return;
    // the labels of the stored pictures are drawn in the project's face
    ASSERT_TRUE(test_support::DefaultFontIsInTheProjectsFace());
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

// ---- The scenes as the game's description gives them
//
// Written out here rather than read from the game's tables, so that a wrong entry there
// shows as a sprite in the wrong place, a wrong frame or a wrong voice.

struct ExpectedAnimation {
    std::vector<int> durations;   // the waits of each frame at speed 1
    std::vector<int> firstCells;  // the sheet cell of each frame's top-left corner
};
// Layers 0-3: the speed loop, the finish, the after-finish loop, the idle loop.
using ExpectedLayers = std::array<ExpectedAnimation, LayersPerScene>;

const std::vector<int> kSpeedLoopWaits{4, 4, 4, 4, 4, 4, 4, 4};
const std::vector<int> kFiveTens(5, 10), kEightTens(8, 10), kFourTens(4, 10);

// Scenes 0, 5 and 8.
const ExpectedLayers kTenBySeven{{
    {kSpeedLoopWaits, {0, 10, 140, 150, 280, 150, 140, 10}},
    {kEightTens, {290, 420, 430, 560, 570, 700, 710, 840}},
    {kFourTens, {700, 710, 840, 710}},
    {kFourTens, {850, 980, 990, 980}},
}};
// Scene 2: the same, but for 15 waits in the finish's first frame.
const ExpectedLayers kSceneTwo = [] {
    ExpectedLayers layers = kTenBySeven;
    layers[1].durations[0] = 15;
    return layers;
}();
const ExpectedLayers kTwelveBySeven{{
    {kSpeedLoopWaits, {0, 12, 168, 180, 336, 180, 168, 12}},
    {kEightTens, {348, 504, 516, 672, 684, 840, 852, 1008}},
    {kFourTens, {840, 852, 1008, 852}},
    {kFourTens, {1020, 1176, 1188, 1176}},
}};
// Scenes 3, 4 and 7.
const ExpectedLayers kTenByFifteen{{
    {kSpeedLoopWaits, {0, 10, 300, 310, 600, 310, 300, 10}},
    {kFiveTens, {610, 900, 910, 1200, 1210}},
    {kFourTens, {1500, 1510, 1800, 1510}},
    {kFourTens, {1810, 2100, 2110, 2100}},
}};
const ExpectedLayers kThirteenByEleven{{
    {kSpeedLoopWaits, {0, 13, 286, 299, 572, 299, 286, 13}},
    {kFiveTens, {585, 858, 871, 1144, 1157}},
    {kFourTens, {1430, 1443, 1716, 1443}},
    {kFourTens, {1729, 2002, 2015, 2002}},
}};

struct ExpectedScene {
    int x, y;                    // every layer's top-left corner on the screen
    int sheetCols, sheetRows;    // the sheet's grid of 32-pixel cells
    int spriteCols, spriteRows;  // the sprite's size in cells
    const ExpectedLayers* layers;
    struct {
        int centreX, centreY, radiusX, radiusY;  // radius 0: no shadow
    } shadow;
    int voiceSet;
};
const ExpectedScene kExpectedScenes[SceneCount] = {
    {160, 200, 20, 56, 10, 7, &kTenBySeven, {320, 340, 140, 90}, 0},
    {130, 200, 24, 56, 12, 7, &kTwelveBySeven, {323, 400, 156, 40}, 1},
    {165, 200, 20, 56, 10, 7, &kSceneTwo, {315, 380, 145, 60}, 1},
    {160, 0, 20, 120, 10, 15, &kTenByFifteen, {}, 0},
    {160, 0, 20, 120, 10, 15, &kTenByFifteen, {}, 1},
    {160, 200, 20, 56, 10, 7, &kTenBySeven, {318, 400, 140, 40}, 0},
    {80, 70, 26, 88, 13, 11, &kThirteenByEleven, {298, 400, 190, 40}, 0},
    {160, 0, 20, 120, 10, 15, &kTenByFifteen, {322, 430, 145, 60}, 0},
    {160, 200, 20, 56, 10, 7, &kTenBySeven, {310, 400, 145, 40}, 0},
};

int ExpectedFirstCell(int scene, int layer, int frame) {
    return (*kExpectedScenes[scene].layers)[layer].firstCells[frame];
}

// The VOICE clips of a voice set: five cue voices, the finish voices, the idle voice.
struct ExpectedVoiceSet {
    std::vector<int> cue, finish;
    int idle;
};
const ExpectedVoiceSet kExpectedVoiceSets[2] = {
    {{600, 601, 602, 603, 604}, {610, 611, 612, 613, 614}, 620},
    {{630, 631, 632, 633, 634}, {640}, 650},
};

// The 16-bit samples of a WAV resource (its data chunk), left and right interleaved.
std::vector<int16_t> ClipSamples(int id, const char* type) {
    const void* data = nullptr;
    int size = 0;
    if (GetResourceData(id, type, &data, &size) != 0) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    const auto word = [bytes](size_t at) {
        return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                     bytes[at + 3] << 24);
    };
    for (size_t chunk = 12; chunk + 8 <= static_cast<size_t>(size);
         chunk += 8 + (word(chunk + 4) + 1) / 2 * 2) {
        if (std::memcmp(bytes + chunk, "data", 4) != 0) continue;
        std::vector<int16_t> samples(std::min<size_t>(word(chunk + 4), size - chunk - 8) / 2);
        std::memcpy(samples.data(), bytes + chunk + 8, samples.size() * 2);
        return samples;
    }
    return {};
}

// The VOICE clip the mixer plays from its start now, beside the given effect (an SE id, or
// 0 for none) also from its start: the clip whose samples with the effect's make the mixer's
// next output. 0 when no clip does.
int VoiceHeard(int effect) {
    constexpr int kFrames = 4096;
    std::vector<int16_t> mixed(kFrames * 2);
    platform::MixAudio(mixed.data(), kFrames);
    const std::vector<int16_t> effectSamples =
        effect != 0 ? ClipSamples(effect, "SE") : std::vector<int16_t>{};
    const auto sampleOf = [](const std::vector<int16_t>& samples, size_t i) {
        return i < samples.size() ? samples[i] : 0;
    };
    for (const ExpectedVoiceSet& set : kExpectedVoiceSets) {
        std::vector<int> clips = set.cue;
        clips.insert(clips.end(), set.finish.begin(), set.finish.end());
        clips.push_back(set.idle);
        for (int clip : clips) {
            const std::vector<int16_t> voice = ClipSamples(clip, "VOICE");
            bool same = !voice.empty();
            for (size_t i = 0; i < mixed.size() && same; ++i)
                same = mixed[i] == std::clamp(sampleOf(voice, i) + sampleOf(effectSamples, i), -32768, 32767);
            if (same) return clip;
        }
    }
    return 0;
}

// Mixes until every clip has played out (none is two seconds long).
void PlayOutEverySound() {
    std::vector<int16_t> mixed(44100 * 2 * 2);
    platform::MixAudio(mixed.data(), 44100 * 2);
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
            picture.pixels.resize(static_cast<size_t>(image.width) * image.height);
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x)
                    picture.pixels[static_cast<size_t>(y) * image.width + x] = GetPixelArgb(&image, x, y) & 0xFFFFFF;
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
    // From the start (or from a play screen, through its menu button): the menu's first
    // frame, a click on the variant, its load; the next frame is play frame 1.
    void StartVariant(int variant) {
        if (Game.sceneState == kScenePlay) ClickPlay(kMenuRow);
        ASSERT_EQ(RunFrame(), 0);  // loads the menu pictures
        ASSERT_EQ(Game.sceneState, kSceneMenu);
        Click(kMenuScreen, variant + 2);
        ASSERT_EQ(Game.sceneState, kSceneLoadScene);
        MoveMouse(0, 0);
        ASSERT_EQ(RunFrame(), 0);
        ASSERT_EQ(Game.sceneState, kScenePlay);
    }

    // Play frames until the tick reaches the voice cue's 30 (at most 200).
    static void RunFramesToTheCue() {
        for (int frame = 0; frame < 200 && Game.tick != 30; ++frame) ASSERT_EQ(RunFrame(), 0);
        ASSERT_EQ(Game.tick, 30);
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

// Each scene speaks with its own voice set, heard in the mixer's output: a cue voice at the
// first cue, a finish voice with the finish effect, and once that has played out, the idle
// voice at the idle loop's cue.
TEST_F(GamePlay, EachSceneSpeaksWithItsVoiceSet) {
    StartTheGame(Renderer::Software);
    for (int scene = 0; scene < SceneCount; ++scene) {
        SCOPED_TRACE("scene " + std::to_string(scene));
        const ExpectedVoiceSet& voices = kExpectedVoiceSets[kExpectedScenes[scene].voiceSet];
        const auto isOneOf = [](int clip, const std::vector<int>& clips) {
            return std::find(clips.begin(), clips.end(), clip) != clips.end();
        };
        StartVariant(scene);
        RunFramesToTheCue();
        const int cue = VoiceHeard(500);
        EXPECT_TRUE(isOneOf(cue, voices.cue)) << "VOICE " << cue;
        ClickPlay(kPlayFinish);
        const int finish = VoiceHeard(501);
        EXPECT_TRUE(isOneOf(finish, voices.finish)) << "VOICE " << finish;
        PlayOutEverySound();
        ClickPlay(kPlayIdle);
        RunFramesToTheCue();
        EXPECT_EQ(VoiceHeard(0), voices.idle);
        PlayOutEverySound();
    }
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
        const ExpectedScene& expected = kExpectedScenes[Game.selection % SceneCount];
        const int cells = expected.sheetCols * expected.sheetRows;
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

// The game started on a renderer, with what its frames are checked against.
class PictureTest : public GamePlay {
  protected:
    void StartOn(Renderer renderer) {
        background = DecodeResource(302, "CG");
        overlay = DecodeResource(301, "CG");
        ASSERT_EQ(background.width, 640);
        ASSERT_EQ(overlay.width, 640);
        StartTheGame(renderer);
        // A 16-bit screen keeps 5 or 6 bits of a channel; a blend there rounds twice.
        tolerance = QueryScreenDepth() == 16 ? 8 : 2;
        blendTolerance = QueryScreenDepth() == 16 ? 16 : 4;
    }
    // The pixel of a button row's box where no label is drawn.
    static void ButtonCorner(int screen, int row, int* x, int* y) {
        *x = ButtonTables[screen][row].x1 + 1;
        *y = ButtonTables[screen][row].y1 + 1;
    }
    // The sheet's pixel that the pose starting at the cell puts at screen point (x, y) where
    // the scene's entry places it; the key colour where the pose does not reach.
    static uint32_t PoseTexel(const Picture& sheet, int scene, int firstCell, int x, int y) {
        const ExpectedScene& expected = kExpectedScenes[scene];
        const int dx = x - expected.x, dy = y - expected.y;
        if (dx < 0 || dy < 0 || dx >= expected.spriteCols * CellSize || dy >= expected.spriteRows * CellSize)
            return kKeyColour;
        const int cell = firstCell + expected.sheetCols * (dy / CellSize) + dx / CellSize;
        return sheet.At(cell % expected.sheetCols * CellSize + dx % CellSize,
                        cell / expected.sheetCols * CellSize + dy % CellSize);
    }
    // Whether a play frame shows, left of the buttons, the pose starting at the cell where the
    // scene's entry places it, its shadow where the sprite shows the key colour, and the
    // background everywhere else (the oval's rim is not judged).
    testing::AssertionResult ShowsPose(const Picture& shown, const Picture& sheet, int scene,
                                       int firstCell) const {
        const ExpectedScene& expected = kExpectedScenes[scene];
        if (shown.width != 640 || shown.height != 480)
            return testing::AssertionFailure() << "no frame read back";
        if (sheet.width != expected.sheetCols * CellSize || sheet.height != expected.sheetRows * CellSize)
            return testing::AssertionFailure() << "the sheet is " << sheet.width << "x" << sheet.height;
        const auto& shadow = expected.shadow;
        int spritePixels = 0, shadowPixels = 0, wrong = 0, wrongX = 0, wrongY = 0;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 500; ++x) {
                uint32_t want = PoseTexel(sheet, scene, firstCell, x, y);
                int allowed = tolerance;
                if (want != kKeyColour) {
                    ++spritePixels;
                } else {
                    want = background.At(x, y);
                    if (shadow.radiusX != 0) {
                        const double dx = double(x - shadow.centreX) / shadow.radiusX;
                        const double dy = double(y - shadow.centreY) / shadow.radiusY;
                        const double distance = dx * dx + dy * dy;
                        if (distance >= 0.8 && distance <= 1.25) continue;
                        if (distance < 0.8) {
                            ++shadowPixels;
                            want = HalfOver(0, want);
                            allowed = blendTolerance;
                        }
                    }
                }
                if (!IsNear(shown.At(x, y), want, allowed) && wrong++ == 0) wrongX = x, wrongY = y;
            }
        }
        if (spritePixels < 1000)
            return testing::AssertionFailure() << "a pose of " << spritePixels << " pixels";
        if (shadow.radiusX != 0 && shadowPixels < 500)
            return testing::AssertionFailure() << "a shadow of " << shadowPixels << " pixels";
        if (wrong != 0) {
            return testing::AssertionFailure() << wrong << " pixels differ, the first at " << wrongX << ","
                                               << wrongY << " (" << spritePixels << " sprite pixels)";
        }
        return testing::AssertionSuccess();
    }
    // A play-screen click (the cooldown already run out) whose frame is read back.
    static Picture ClickPlayReadingBackScreen(int row) {
        Game.clickCooldown = kClickCooldownFrames;
        PointAt(kPlayScreen, row);
        HoldMouse(true);
        Picture shown = RunFrameReadingBackScreen();
        HoldMouse(false);
        return shown;
    }
    // One cycle of a layer from the frame that started it (shown given): each animation frame's
    // pose on the first and the last game frame it stands. At speed 1 the first stands as
    // many game frames as its waits (the starting frame counted one), every later one a frame
    // more. Returns the game frame after the cycle; stops at the first wrong pose, since
    // every later one is then out of step too.
    Picture ExpectOneCycle(Picture shown, const Picture& sheet, int scene, int layer) {
        const ExpectedAnimation& animation = (*kExpectedScenes[scene].layers)[layer];
        for (size_t frame = 0; frame < animation.durations.size() && !HasFailure(); ++frame) {
            const int stands = animation.durations[frame] + (frame == 0 ? 0 : 1);
            EXPECT_TRUE(ShowsPose(shown, sheet, scene, animation.firstCells[frame]))
                << "layer " << layer << ", frame " << frame << " begins";
            RunFrames(stands - 2);
            shown = RunFrameReadingBackScreen();
            EXPECT_TRUE(ShowsPose(shown, sheet, scene, animation.firstCells[frame]))
                << "layer " << layer << ", frame " << frame << " ends";
            shown = RunFrameReadingBackScreen();
        }
        return shown;
    }

    Picture background, overlay;
    int tolerance = 0;
    int blendTolerance = 0;
};

class GamePictures : public PictureTest, public ::testing::WithParamInterface<Renderer> {
  protected:
    void SetUp() override { StartOn(GetParam()); }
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
    // The sprite's cells, the shadow (320, 340, 140 x 90) darkening the background inside its
    // oval where the sprite leaves the key colour, the background outside it.
    EXPECT_TRUE(ShowsPose(shown, sheet, 0, ExpectedFirstCell(0, 0, 1)));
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
        StartVariant(variant);
        const Picture sheet = DecodeResource(400 + variant, "ANIME");
        // Everywhere left of the buttons where the sprite leaves the key colour: background.
        EXPECT_TRUE(ShowsPose(RunFrameReadingBackScreen(), sheet, variant, ExpectedFirstCell(variant, 0, 0)))
            << "scene " << variant;
    }
}

// Next walks the variants 0, 9, 1, 10, ... 8, 17: each shows its own sheet, cut in its scene's
// grid, with the first pose of the speed loop at its scene's place over its scene's shadow.
TEST_P(GamePictures, EveryVariantShowsItsSheetAtItsScenesPlace) {
    StartVariant(0);
    for (int step = 0; step < VariantCount; ++step) {
        const int variant = Game.selection;
        SCOPED_TRACE("variant " + std::to_string(variant));
        const int scene = variant % SceneCount;
        const Picture sheet = DecodeResource(400 + variant, "ANIME");
        EXPECT_TRUE(ShowsPose(RunFrameReadingBackScreen(), sheet, scene, ExpectedFirstCell(scene, 0, 0)));
        ClickPlay(kNextRow);
        ASSERT_EQ(RunFrame(), 0);
    }
    EXPECT_EQ(Game.selection, 0);
}

INSTANTIATE_TEST_SUITE_P(Renderers, GamePictures, ::testing::Values(Renderer::Hardware, Renderer::Software),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// The walk through every frame of every scene asks nothing of a renderer that the pictures
// above do not ask of both; it runs on the quicker software one, a game for each scene (the
// nine walks in one test took longer than a test may under the sanitizers on a loaded
// machine).
class GameFrames : public PictureTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override { StartOn(Renderer::Software); }
};

// Every layer of the scene shows each of its frames from the cells its animation names, for
// as many game frames as its waits say: the speed loop at speed 1, the finish and then the
// after-finish loop, the idle loop.
TEST_P(GameFrames, EveryLayerShowsItsFramesForTheirWaits) {
    const int scene = GetParam();
    StartVariant(scene);
    const Picture sheet = DecodeResource(400 + scene, "ANIME");
    Picture shown = ExpectOneCycle(ClickPlayReadingBackScreen(kPlayFast), sheet, scene, 0);
    EXPECT_TRUE(ShowsPose(shown, sheet, scene, ExpectedFirstCell(scene, 0, 0))) << "the loop again";
    // The finish's end shows the after-finish loop on the same game frame.
    shown = ExpectOneCycle(ClickPlayReadingBackScreen(kPlayFinish), sheet, scene, 1);
    shown = ExpectOneCycle(shown, sheet, scene, 2);
    EXPECT_TRUE(ShowsPose(shown, sheet, scene, ExpectedFirstCell(scene, 2, 0))) << "the loop again";
    shown = ExpectOneCycle(ClickPlayReadingBackScreen(kPlayIdle), sheet, scene, 3);
    EXPECT_TRUE(ShowsPose(shown, sheet, scene, ExpectedFirstCell(scene, 3, 0))) << "the loop again";
}

INSTANTIATE_TEST_SUITE_P(Software, GameFrames, ::testing::Range(0, SceneCount),
                         [](const auto& info) { return "scene" + std::to_string(info.param); });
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
