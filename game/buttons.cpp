// The on-screen buttons: hover and clicks on the menu and play tables, the half-transparent
// button boxes with their labels, and the red box over the hovered button.
#include <cstring>

#include "engine/font/font.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/input/input.h"
#include "engine/window/window_extras.h"
#include "game/game.h"

namespace game {

namespace {

constexpr int kLeftMouseButton = 1;

// Rows of the menu table with an action of their own; the others start a variant.
constexpr int kMenuOverlayCloth = 0;
constexpr int kMenuOverlayArmour = 1;
constexpr int kMenuEnd = 20;
constexpr int kFirstMenuSceneRow = 2;

// Rows of the play table beyond the play states 0-6.
constexpr int kPlayNext = 7;
constexpr int kPlayPrevious = 8;
constexpr int kPlayMenu = 9;

// Calls fn(row, entry) for each row of a table until its end.
template <typename Visit>
void ForEachButton(int screen, Visit visit) {
    for (int row = 0; row < kMaxButtonRows; ++row) {
        const ButtonEntry& entry = ButtonTables[screen][row];
        if (entry.x1 == kButtonTableEnd) break;
        visit(row, entry);
    }
}

void ShowOverlay(int id) {
    ReleaseGraph(Game.overlay);
    Game.overlay = LoadGraphFromResource(id, "CG");
}

void HandleMenuClick(int row) {
    switch (row) {
        case kMenuOverlayCloth:
            ShowOverlay(kOverlayCloth);
            break;
        case kMenuOverlayArmour:
            ShowOverlay(kOverlayArmour);
            break;
        case kMenuEnd:
            Game.quitRequest = 1;
            break;
        default:
            Game.selection = row - kFirstMenuSceneRow;
            StartScene();
            Game.clickCooldown = 0;
            break;
    }
}

// A play-state button: the state is written at once; the layers restart only when another
// button (or the end of a cycle) came between.
void StartPlayState(int state) {
    Game.playState = state;
    if (Game.lastPlayButton == state) return;
    Game.lastPlayButton = state;
    int shownLayer = 0;
    switch (state) {
        case kPlaySlow:
            Game.speedMultiplier = 3;
            break;
        case kPlayMedium:
            Game.speedMultiplier = 2;
            break;
        case kPlayFast:
            Game.speedMultiplier = 1;
            break;
        case kPlayRandom:
            Game.speedMultiplier = DrawRandomNumber() % 3 + 1;
            break;
        case kPlayIdle:
            shownLayer = 3;
            Game.speedMultiplier = 1;
            break;
        case kPlayAction:
            Game.speedMultiplier = 1;
            break;
        case kPlayFinish:
            shownLayer = 1;
            Game.speedMultiplier = 1;
            break;
    }
    SceneEntry& scene = Scenes[Game.currentScene];
    for (int i = 0; i < LayersPerScene; ++i) scene.layerVisible[i] = i == shownLayer ? 1 : 0;
    ResetLayerFrames();
    StopAllVoices();
    if (state == kPlayAction) PlayRandomVoice();
    if (state == kPlayFinish) PlayFinishVoice();
}

// Next walks 0, 9, 1, 10, ... 8, 17, 0; previous walks back.
int NextVariant(int selection) {
    if (selection < SceneCount) return selection + SceneCount;
    const int next = selection - (SceneCount - 1);
    return next == SceneCount ? 0 : next;
}
int PreviousVariant(int selection) {
    if (selection >= SceneCount) return selection - SceneCount;
    const int previous = selection + (SceneCount - 1);
    return previous == SceneCount - 1 ? VariantCount - 1 : previous;
}

void HandlePlayClick(int row) {
    switch (row) {
        case kPlayNext:
        case kPlayPrevious:
            Game.selection = row == kPlayNext ? NextVariant(Game.selection) : PreviousVariant(Game.selection);
            DeleteSpriteTiles();
            StopAllVoices();
            StartScene();
            break;
        case kPlayMenu:
            Game.sceneState = kSceneLoadMenu;
            DeleteSpriteTiles();
            StopAllVoices();
            break;
        default:
            StartPlayState(row);
            break;
    }
    // Also when nothing changed.
    Game.clickCooldown = 0;
}

}  // namespace

int HandleButtonClicks(int screen) {
    ReadMousePosition(&Game.mouseX, &Game.mouseY);
    Game.hover = 0;
    ForEachButton(screen, [](int row, const ButtonEntry& entry) {
        if (Game.hover || entry.enabled != 1) return;
        if (entry.x1 <= Game.mouseX && Game.mouseX <= entry.x2 && entry.y1 <= Game.mouseY &&
            Game.mouseY <= entry.y2) {
            Game.hover = 1;
            Game.hoveredRow = row;
        }
    });
    if (!Game.hover) return 0;
    // Clicks act on every frame the button is held.
    if ((ReadMouseButtons() & kLeftMouseButton) == 0) return 0;
    if (screen == kMenuScreen) {
        HandleMenuClick(Game.hoveredRow);
    } else if (Game.clickCooldown == kClickCooldownFrames) {
        HandlePlayClick(Game.hoveredRow);
    }
    return 0;
}

int DrawButtons(int screen) {
    ForEachButton(screen, [](int, const ButtonEntry& entry) {
        SetBlendModeParam(1, 128);
        PutRectangle(entry.x1, entry.y1, entry.x2, entry.y2,
                     entry.enabled == 1 ? Game.blue : ToNativeColor(128, 128, 255), 1);
        SetBlendModeParam(0, 0);
        // Centred for the 8-pixel half-width cells of the 16-pixel default font.
        const int length = static_cast<int>(std::strlen(entry.label));
        PutText(entry.x1 + (entry.x2 - entry.x1) / 2 - 4 * length, entry.y1 + 2, entry.label, Game.white, 0);
    });
    return 0;
}

int DrawHoverBox(int screen) {
    if (!Game.hover || ButtonTables[screen][Game.hoveredRow].enabled != 1) return 0;
    const ButtonEntry& entry = ButtonTables[screen][Game.hoveredRow];
    SetBlendModeParam(1, 128);
    PutRectangle(entry.x1, entry.y1, entry.x2, entry.y2, Game.red, 1);
    SetBlendModeParam(0, 0);
    return 0;
}

}  // namespace game
