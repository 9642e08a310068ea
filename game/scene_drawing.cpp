// The play screen's sprite: the visible layers of the current scene, each over the scene's
// half-transparent shadow, drawn cell by cell from the sheet's tile handles.
#include "engine/graphics/draw/draw.h"
#include "game/game.h"

namespace game {

const ShadowOval SceneShadows[SceneCount] = {
    {1, 320, 340, 140, 90}, {1, 323, 400, 156, 40}, {1, 315, 380, 145, 60},
    {0, 0, 0, 0, 0},        {0, 0, 0, 0, 0},        {1, 318, 400, 140, 40},
    {1, 298, 400, 190, 40}, {1, 322, 430, 145, 60}, {1, 310, 400, 145, 40},
};

int DrawSceneLayers() {
    const SceneEntry& scene = Scenes[Game.currentScene];
    const ShadowOval& shadow = SceneShadows[Game.currentScene];
    for (int i = 0; i < kMaxLayers && scene.animation[i] != -1; ++i) {
        if (scene.layerVisible[i] != 1) continue;
        SetBlendModeParam(1, 128);
        if (shadow.present)
            PutEllipse(shadow.centreX, shadow.centreY, shadow.radiusX, shadow.radiusY, Game.black, 1);
        SetBlendModeParam(0, 0);
        const AnimationEntry& animation = AnimationTable[scene.animation[i]];
        DrawSpriteBlock(scene.position[i].x, scene.position[i].y, animation.cols, animation.rows,
                        animation.firstCell[scene.frame[i]]);
    }
    return 0;
}

int DrawSpriteBlock(int x, int y, int cols, int rows, int firstCell) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c)
            PutGraph(x + CellSize * c, y + CellSize * r, Game.tiles[firstCell + Game.sheetColumns * r + c],
                     1);
    }
    return 0;
}

}  // namespace game
