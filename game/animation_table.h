// The constant animation table and sprite-sheet grids of the game's scenes. The asset
// generator draws the sprite sheets from the same table, so every frame the game
// shows is a drawn pose.
#pragma once

#include <cstdint>

namespace game {

constexpr int SceneCount = 9;
constexpr int VariantCount = 18;  // two versions of each scene
constexpr int LayersPerScene = 4;
constexpr int AnimationCount = SceneCount * LayersPerScene;
constexpr int CellSize = 32;

// One layer animation: the sprite's size in cells, the waits of each frame (-1 ends the
// list) and the sheet cell of each frame's top-left corner.
struct AnimationEntry {
    int32_t cols;
    int32_t rows;
    int32_t duration[21];
    int32_t firstCell[20];
};

struct SheetGrid {
    int32_t cols;
    int32_t rows;
};

// Layer k of scene s plays animation 4s + k: 0 the speed loop, 1 the finish, 2 the
// after-finish loop, 3 the idle loop.
inline constexpr AnimationEntry AnimationTable[AnimationCount] = {
    // scene 0
    {10, 7, {4, 4, 4, 4, 4, 4, 4, 4, -1}, {0, 10, 140, 150, 280, 150, 140, 10}},
    {10, 7, {10, 10, 10, 10, 10, 10, 10, 10, -1}, {290, 420, 430, 560, 570, 700, 710, 840}},
    {10, 7, {10, 10, 10, 10, -1}, {700, 710, 840, 710}},
    {10, 7, {10, 10, 10, 10, -1}, {850, 980, 990, 980}},
    // scene 1
    {12, 7, {4, 4, 4, 4, 4, 4, 4, 4, -1}, {0, 12, 168, 180, 336, 180, 168, 12}},
    {12, 7, {10, 10, 10, 10, 10, 10, 10, 10, -1}, {348, 504, 516, 672, 684, 840, 852, 1008}},
    {12, 7, {10, 10, 10, 10, -1}, {840, 852, 1008, 852}},
    {12, 7, {10, 10, 10, 10, -1}, {1020, 1176, 1188, 1176}},
    // scene 2
    {10, 7, {4, 4, 4, 4, 4, 4, 4, 4, -1}, {0, 10, 140, 150, 280, 150, 140, 10}},
    {10, 7, {15, 10, 10, 10, 10, 10, 10, 10, -1}, {290, 420, 430, 560, 570, 700, 710, 840}},
    {10, 7, {10, 10, 10, 10, -1}, {700, 710, 840, 710}},
    {10, 7, {10, 10, 10, 10, -1}, {850, 980, 990, 980}},
    // scene 3
    {10, 15, {4, 4, 4, 4, 4, 4, 4, 4, -1}, {0, 10, 300, 310, 600, 310, 300, 10}},
    {10, 15, {10, 10, 10, 10, 10, -1}, {610, 900, 910, 1200, 1210}},
    {10, 15, {10, 10, 10, 10, -1}, {1500, 1510, 1800, 1510}},
    {10, 15, {10, 10, 10, 10, -1}, {1810, 2100, 2110, 2100}},
    // scene 4
    {10, 15, {4, 4, 4, 4, 4, 4, 4, 4, -1}, {0, 10, 300, 310, 600, 310, 300, 10}},
    {10, 15, {10, 10, 10, 10, 10, -1}, {610, 900, 910, 1200, 1210}},
    {10, 15, {10, 10, 10, 10, -1}, {1500, 1510, 1800, 1510}},
    {10, 15, {10, 10, 10, 10, -1}, {1810, 2100, 2110, 2100}},
    // scene 5
    {10, 7, {4, 4, 4, 4, 4, 4, 4, 4, -1}, {0, 10, 140, 150, 280, 150, 140, 10}},
    {10, 7, {10, 10, 10, 10, 10, 10, 10, 10, -1}, {290, 420, 430, 560, 570, 700, 710, 840}},
    {10, 7, {10, 10, 10, 10, -1}, {700, 710, 840, 710}},
    {10, 7, {10, 10, 10, 10, -1}, {850, 980, 990, 980}},
    // scene 6
    {13, 11, {4, 4, 4, 4, 4, 4, 4, 4, -1}, {0, 13, 286, 299, 572, 299, 286, 13}},
    {13, 11, {10, 10, 10, 10, 10, -1}, {585, 858, 871, 1144, 1157}},
    {13, 11, {10, 10, 10, 10, -1}, {1430, 1443, 1716, 1443}},
    {13, 11, {10, 10, 10, 10, -1}, {1729, 2002, 2015, 2002}},
    // scene 7
    {10, 15, {4, 4, 4, 4, 4, 4, 4, 4, -1}, {0, 10, 300, 310, 600, 310, 300, 10}},
    {10, 15, {10, 10, 10, 10, 10, -1}, {610, 900, 910, 1200, 1210}},
    {10, 15, {10, 10, 10, 10, -1}, {1500, 1510, 1800, 1510}},
    {10, 15, {10, 10, 10, 10, -1}, {1810, 2100, 2110, 2100}},
    // scene 8
    {10, 7, {4, 4, 4, 4, 4, 4, 4, 4, -1}, {0, 10, 140, 150, 280, 150, 140, 10}},
    {10, 7, {10, 10, 10, 10, 10, 10, 10, 10, -1}, {290, 420, 430, 560, 570, 700, 710, 840}},
    {10, 7, {10, 10, 10, 10, -1}, {700, 710, 840, 710}},
    {10, 7, {10, 10, 10, 10, -1}, {850, 980, 990, 980}},
};

// The cell grid of a scene's sprite sheet.
constexpr SheetGrid SheetGridOfScene(int scene) {
    switch (scene) {
        case 1:
            return {24, 56};
        case 3:
        case 4:
        case 7:
            return {20, 120};
        case 6:
            return {26, 88};
        default:
            return {20, 56};
    }
}

// Number of frames of an animation (the entries before the -1 that ends its durations).
constexpr int FrameCountOf(const AnimationEntry& animation) {
    int count = 0;
    while (count < 20 && animation.duration[count] != -1) ++count;
    return count;
}

}  // namespace game
