// Corvane: a menu of eighteen scene variants (nine scenes in two versions) played as sprite
// animations over a background, with voices on animation cues. One static state record,
// constant button and animation tables, and a scene table whose counters change as it runs.
//
// The frame loop lives in RunGame; a frame is DrawGameFrame then PresentGameFrame, so a test
// can drive the same frames and read the back screen between the two halves.
#pragma once

#include <cstdint>

#include "game/animation_table.h"

namespace game {

constexpr int kMaxButtonRows = 30;
constexpr int kButtonTableEnd = 999;  // an x1 of 999 ends a button table
constexpr int kMaxLayers = 10;
constexpr int kTileHandleCount = 2400;  // the largest sheet grid, 20 x 120
constexpr int kActionButtonCount = 4;
constexpr int kClickCooldownFrames = 30;
constexpr int kVoiceSetCount = 2;
constexpr int kVoicesPerSet = 15;

// The element of a voice set row.
constexpr int kFirstCueVoice = 0;     // 0-4
constexpr int kFirstFinishVoice = 5;  // 5-9
constexpr int kIdleVoice = 10;

enum SceneStateValue : int32_t {
    kSceneLoadMenu = 0,
    kSceneMenu = 10,
    kSceneLoadScene = 100,
    kScenePlay = 110,
};

enum PlayStateValue : int32_t {
    kPlaySlow = 0,
    kPlayMedium = 1,
    kPlayFast = 2,
    kPlayRandom = 3,
    kPlayIdle = 4,
    kPlayAction = 5,
    kPlayFinish = 6,
    kPlayAfterFinish = 7,
};

// The pictures (resource type CG).
constexpr int kOverlayCloth = 300;
constexpr int kOverlayArmour = 301;
constexpr int kBackground = 302;

// Which of the two button tables.
constexpr int kMenuScreen = 0;
constexpr int kPlayScreen = 1;

struct ButtonEntry {
    uint8_t enabled;
    int32_t x1, y1, x2, y2;  // inclusive screen rectangle
    const char* label;
};

struct LayerPosition {
    int32_t x, y;  // top-left corner of the layer's sprite on the screen
};

// A scene's layers: written while the game runs (frame and wait counters, visible flags).
struct SceneEntry {
    uint8_t layerVisible[kMaxLayers];
    int32_t animation[kMaxLayers];  // index into AnimationTable; -1 ends the list
    int32_t frame[kMaxLayers];
    int32_t wait[kMaxLayers];
    LayerPosition position[kMaxLayers];
};

struct ShadowOval {
    uint8_t present;
    int32_t centreX, centreY, radiusX, radiusY;
};

struct GameState {
    uint32_t black, white, red, blue;  // native colours, made after the engine start
    int voices[kVoiceSetCount][kVoicesPerSet];
    int effects[2];  // SE 500 (cue), SE 501 (finish)

    int32_t sceneState;
    int32_t playState;
    int32_t lastPlayButton;  // -1 after any animation cycle ends
    int32_t selection;       // variant 0-17
    int32_t currentScene;    // selection modulo 9
    int32_t sheetColumns, sheetRows;
    int tiles[kTileHandleCount];
    int background, overlay;
    int32_t speedMultiplier = 2;  // always replaced before it is read
    int32_t tick;                 // animation waits since the cycle began
    int32_t voiceTrigger;         // the tick of a voice cue
    uint8_t voiceSet;

    int32_t mouseX, mouseY;
    uint8_t hover;
    int32_t hoveredRow;
    int32_t voiceIndex;  // the cue or finish voice last chosen, 0-4

    int32_t clickCooldown;  // frames since the last handled click, up to 30
    uint8_t quitRequest;
    int32_t frameTimeMinimum;  // milliseconds; 0
    uint8_t actionPressed[kActionButtonCount];
    uint8_t keyboardHeld[kActionButtonCount];
    uint8_t joystickHeld[kActionButtonCount];

    uint32_t randomState = 1;  // never seeded
};

extern GameState Game;
extern SceneEntry Scenes[SceneCount];
extern const ButtonEntry ButtonTables[2][kMaxButtonRows];
extern const ShadowOval SceneShadows[SceneCount];
// Per action button: 0 level (pressed while down), 1 edge (pressed on the frame it goes down).
extern const uint8_t ActionButtonModes[kActionButtonCount];

// ---- Entry and frame loop

// The whole game: settings, engine start, the frame loop, clean-up. -1 when the engine
// cannot start, else 0.
int RunGame();
// Everything before the loop. -1 when the engine cannot start (nothing else is done then).
int StartGame();
// The first half of a frame: Escape, input and the scene step (which draws the frame).
// 1 when Escape ends the game, else 0.
int DrawGameFrame();
// The second half: the flip and the frame's upkeep. 1 when the END button ends the game.
int PresentGameFrame();
// Releases every graph and sound and ends the engine.
void EndGame();

int LoadGameSounds();
int ReadGameInput();
int HandleActionKey();

// The game's own generator: the same sequence on every run. 0-32767.
int DrawRandomNumber();

// ---- Scenes

int StepScene();
int StartScene();
int AdvanceLayerAnimations();
int ResetLayerFrames();
int DeleteSpriteTiles();

// ---- Buttons, drawing and voices

int HandleButtonClicks(int screen);
int DrawButtons(int screen);
int DrawHoverBox(int screen);
int DrawSceneLayers();
int DrawSpriteBlock(int x, int y, int cols, int rows, int firstCell);
int UpdateVoiceCues();
int PlayRandomVoice();
int PlayFinishVoice();
int StopAllVoices();

}  // namespace game
