// The scene state machine (menu, scene load, play), the start of a variant, the stepping of
// the layers through their animations, and the button and scene tables.
#include <algorithm>

#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "game/game.h"

namespace game {

namespace {

// Ends a scene's layer list: the loops that step and draw the layers stop at the first slot
// holding it, so used slots must be contiguous from 0.
constexpr int kNoAnimation = -1;
// Stands in an animation's duration list right after its last frame and takes the place of a frame
// count.
constexpr int kEndOfDurations = -1;

constexpr int kFirstSheet = 400;  // ANIME 400-417, one per variant

// Both versions of a scene share its title.
constexpr const char* kSceneTitles[SceneCount] = {"紅の舞",   "蒼の舞", "翠の舞", "橙の舞", "紫の舞",
                                                  "青磁の舞", "桜の舞", "鶯の舞", "金の舞"};

// Menu rows 2-10 and 11-19: a column of scene buttons 27 pixels apart.
constexpr ButtonEntry SceneButton(int x1, int scene) {
    // Scene 0 lies at y 127 to 147 and scene 8 at 343 to 363. Both columns share these rows and
    // differ only in x1.
    return {1, x1, 127 + 27 * scene, x1 + 100, 147 + 27 * scene, kSceneTitles[scene]};
}
constexpr ButtonEntry PlayButton(int y1, const char* label) {
    return {1, 520, y1, 620, y1 + 20, label};
}
constexpr ButtonEntry kEndOfTable{0, kButtonTableEnd, 0, 0, 0, nullptr};

// Four layers playing animations 4s to 4s + 3, all at one position.
constexpr SceneEntry SceneRow(int scene, int x, int y) {
    // Value initialisation zeroes frames, waits and the other visibility flags. Each animation
    // slot then gets the end mark first, so slots beyond LayersPerScene end the layer loops
    // instead of naming animation 0.
    SceneEntry entry{};
    entry.layerVisible[0] = 1;
    for (int i = 0; i < kMaxLayers; ++i) entry.animation[i] = kNoAnimation;
    for (int i = 0; i < LayersPerScene; ++i) {
        entry.animation[i] = scene * LayersPerScene + i;
        entry.position[i] = {x, y};
    }
    return entry;
}

}  // namespace

const ButtonEntry ButtonTables[2][kMaxButtonRows] = {
    {
        {1, 30, 100, 130, 120, "服"},
        {1, 140, 100, 240, 120, "鎧"},
        SceneButton(30, 0),
        SceneButton(30, 1),
        SceneButton(30, 2),
        SceneButton(30, 3),
        SceneButton(30, 4),
        SceneButton(30, 5),
        SceneButton(30, 6),
        SceneButton(30, 7),
        SceneButton(30, 8),
        SceneButton(140, 0),
        SceneButton(140, 1),
        SceneButton(140, 2),
        SceneButton(140, 3),
        SceneButton(140, 4),
        SceneButton(140, 5),
        SceneButton(140, 6),
        SceneButton(140, 7),
        SceneButton(140, 8),
        {1, 520, 435, 620, 455, "ＥＮＤ"},
        kEndOfTable,
    },
    {
        PlayButton(80, "遅い"),
        PlayButton(107, "中くらい"),
        PlayButton(134, "速い"),
        PlayButton(161, "ランダム"),
        PlayButton(188, "止まる"),
        PlayButton(215, "踊る"),
        PlayButton(242, "跳ぶ"),
        PlayButton(296, "→"),
        PlayButton(323, "←"),
        PlayButton(350, "メニュー"),
        kEndOfTable,
    },
};

// Not const: visibility, frame and wait counters live here and outlast a change of scene.
SceneEntry Scenes[SceneCount] = {
    SceneRow(0, 160, 200), SceneRow(1, 130, 200), SceneRow(2, 165, 200),
    SceneRow(3, 160, 0),   SceneRow(4, 160, 0),   SceneRow(5, 160, 200),
    SceneRow(6, 80, 70),   SceneRow(7, 160, 0),   SceneRow(8, 160, 200),
};

// Each call runs one state. The two load states do their work once and draw nothing; drawing
// begins with the following call.
int StepScene() {
    switch (Game.sceneState) {
        case kSceneLoadMenu:
            // At the first start both handles are still 0 and the releases fail harmlessly.
            ReleaseGraph(Game.overlay);
            ReleaseGraph(Game.background);
            Game.overlay = LoadGraphFromResource(kOverlayArmour, "CG");
            Game.background = LoadGraphFromResource(kBackground, "CG");
            Game.sceneState = kSceneMenu;
            break;
        case kSceneMenu:
            HandleButtonClicks(kMenuScreen);
            PutGraph(0, 0, Game.background, 0);
            PutGraph(0, 0, Game.overlay, 1);
            DrawButtons(kMenuScreen);
            DrawHoverBox(kMenuScreen);
            break;
        case kSceneLoadScene: {
            ReleaseGraph(Game.background);
            Game.background = LoadGraphFromResource(kBackground, "CG");
            // No handle of an earlier sheet survives in the array, even where this load
            // fails or fills fewer cells: released handle values come back for new graphs.
            std::fill(std::begin(Game.tiles), std::end(Game.tiles), -1);
            // The grid comes from StartScene, which must have run before this state is entered.
            const int count = Game.sheetColumns * Game.sheetRows;
            // The sheet follows the selection, not the scene: selections 1 and 10 both play scene
            // 1 but load sheets 401 and 410.
            LoadDivGraphFromResource(static_cast<uint16_t>(kFirstSheet + Game.selection), "ANIME", count,
                                     Game.sheetColumns, Game.sheetRows, CellSize, CellSize, Game.tiles);
            Game.sceneState = kScenePlay;
            break;
        }
        case kScenePlay:
            // Input comes first, so a changed play state already counts for this call's animation
            // step. The rest of the case still runs if a click changes sceneState. The voice cues
            // come after the step because they compare the tick it has just moved.
            HandleButtonClicks(kPlayScreen);
            HandleActionKey();
            AdvanceLayerAnimations();
            PutGraph(0, 0, Game.background, 0);
            DrawSceneLayers();
            DrawButtons(kPlayScreen);
            DrawHoverBox(kPlayScreen);
            UpdateVoiceCues();
            break;
        default:
            break;
    }
    return 0;
}

int StartScene() {
    // Selections from SceneCount on are the second versions: with nine scenes, 12 becomes scene 3.
    // Game.selection itself stays unchanged for the choice of sheet.
    Game.currentScene = Game.selection >= SceneCount ? Game.selection - SceneCount : Game.selection;
    // The counters stay: a scene played before resumes its layer 0 where it stopped.
    SceneEntry& scene = Scenes[Game.currentScene];
    // Also hides layer 2 or 3 if an earlier play of this scene ended on it.
    for (int i = 0; i < LayersPerScene; ++i) scene.layerVisible[i] = i == 0 ? 1 : 0;
    Game.sceneState = kSceneLoadScene;
    Game.playState = kPlaySlow;
    Game.speedMultiplier = 3;
    Game.lastPlayButton = kPlaySlow;
    // Loading, drawing and releasing the tiles all rely on this grid, so it must match the sheet
    // in Game.tiles.
    const SheetGrid grid = SheetGridOfScene(Game.currentScene);
    Game.sheetColumns = grid.cols;
    Game.sheetRows = grid.rows;
    Game.voiceTrigger = 30;
    Game.tick = 0;
    Game.voiceSet = Game.currentScene == 1 || Game.currentScene == 2 || Game.currentScene == 4 ? 1 : 0;
    return 0;
}

// A frame stays for duration times multiplier plus one calls. With duration 2 and multiplier 3,
// six calls raise the wait from 0 to 6 and the seventh moves on.
int AdvanceLayerAnimations() {
    SceneEntry& scene = Scenes[Game.currentScene];
    for (int i = 0; i < kMaxLayers && scene.animation[i] != kNoAnimation; ++i) {
        if (scene.layerVisible[i] != 1) continue;
        const AnimationEntry& animation = AnimationTable[scene.animation[i]];
        if (animation.duration[scene.frame[i]] * Game.speedMultiplier > scene.wait[i]) {
            ++scene.wait[i];
            // Only waiting calls count. A call that changes the frame within the animation leaves
            // the tick alone, so the voice cues can meet the same value twice.
            ++Game.tick;
            continue;
        }
        ++scene.frame[i];
        // The frame is raised before this test, so the index may rest on the end mark only until
        // the next line resets it.
        if (animation.duration[scene.frame[i]] == kEndOfDurations) {
            scene.frame[i] = 0;
            Game.lastPlayButton = -1;
            // Restarting the tick lets the voice trigger be reached again in the next round.
            Game.tick = 0;
            const auto showOnly = [&scene](int layer) {
                for (int k = 0; k < LayersPerScene; ++k) scene.layerVisible[k] = k == layer ? 1 : 0;
            };
            // Follow-ups happen only at the end of a round, so an action or finish animation plays
            // out before its successor layer appears.
            switch (Game.playState) {
                case kPlayRandom:
                    Game.speedMultiplier = DrawRandomNumber() % 3 + 1;
                    break;
                case kPlayAction:
                    // The loop is still running: if the layer that ended has a lower index, layer
                    // 3 is stepped in this same call, from frame 0 and wait 0.
                    showOnly(3);
                    Game.playState = kPlayIdle;
                    Game.speedMultiplier = 1;
                    ResetLayerFrames();
                    break;
                case kPlayFinish:
                    showOnly(2);
                    Game.playState = kPlayAfterFinish;
                    Game.speedMultiplier = 1;
                    ResetLayerFrames();
                    break;
                default:
                    break;
            }
        }
        scene.wait[i] = 0;
    }
    return 0;
}

// Clears the counters of all slots of the current scene, hidden ones too, so a newly shown layer
// starts at its first frame. Visibility and the tick are untouched.
int ResetLayerFrames() {
    SceneEntry& scene = Scenes[Game.currentScene];
    std::fill(std::begin(scene.frame), std::end(scene.frame), 0);
    std::fill(std::begin(scene.wait), std::end(scene.wait), 0);
    return 0;
}

// Must run before StartScene sets another grid, because the number of handles to release is taken
// from the current one.
int DeleteSpriteTiles() {
    const int count = Game.sheetColumns * Game.sheetRows;
    for (int i = 0; i < count; ++i) ReleaseGraph(Game.tiles[i]);
    std::fill(std::begin(Game.tiles), std::end(Game.tiles), -1);
    return 0;
}

}  // namespace game
