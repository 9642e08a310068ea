/*
 * Paints the game's pictures from code, with fixed numbers in place of image files. The background
 * is layered from far to near on an opaque canvas, while overlays and sheets start filled with the
 * key colour. For a sheet, the animation table says which cell blocks exist; each new block gets a
 * pose from PoseOfFrame and an outfit from OutfitOfVariant, and DrawFigure draws it clipped to
 * that block. Colours and poses depend on the arguments alone, so repeated runs give the same
 * picture.
 */
#include "tools/assetgen/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "game/animation_table.h"
#include "tools/assetgen/figure.h"

namespace assetgen {
namespace {

constexpr Color Gold{214, 178, 92};
constexpr Color DarkGold{120, 88, 40};

// A small fixed random sequence for the stars.
uint32_t NextRandom(uint32_t& state) {
    // A linear congruential step that relies on unsigned wraparound at 32 bits.
    state = state * 1103515245u + 12345u;
    // Takes 15 of the upper bits, giving 0 to 32767, because the low bits of such a generator
    // repeat in short cycles.
    return (state >> 16) & 0x7FFF;
}

// Blends from a at t = 0 to b at t = 1; t has to stay in that range or a channel may not fit its
// byte. Going from 18 to 126 at t = 0.5 gives 72.
Color Mix(Color a, Color b, float t) {
    auto channel = [t](uint8_t from, uint8_t to) {
        return static_cast<uint8_t>(std::lround(from + (to - from) * t));
    };
    return {channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue)};
}

Outfit OutfitOfVariant(int variant) {
    static constexpr Color Cloths[game::SceneCount] = {{196, 60, 72},   {64, 120, 196}, {72, 160, 96},
                                                       {220, 140, 40},  {150, 80, 180}, {40, 170, 170},
                                                       {230, 110, 150}, {110, 110, 60}, {230, 220, 120}};
    static constexpr Color Hairs[game::SceneCount] = {{70, 40, 30},  {230, 200, 120}, {30, 30, 40},
                                                      {160, 60, 30}, {200, 200, 210}, {90, 50, 120},
                                                      {40, 60, 120}, {120, 70, 40},   {240, 150, 60}};
    // Variants wrap round the scenes, the second round in armour: with 9 scenes, variant 10 has
    // the colours of scene 1 plus armour.
    const int scene = variant % game::SceneCount;
    return {Cloths[scene], {70, 50, 44}, Hairs[scene], variant >= game::SceneCount};
}

// The pose of the k-th of the n distinct frames of a layer. Each layer moves through
// its own range, far enough between frames that any two frames differ at a glance.
Pose PoseOfFrame(int layer, int k, int n, int scene) {
    // Progress through the layer, from 0 on the first frame to 1 on the last. A single frame gets
    // 0, which avoids dividing by zero.
    const float t = n > 1 ? static_cast<float>(k) / (n - 1) : 0;
    // Gives -1, 0 or 1: scenes 0, 3 and 6 get -1, scenes 1, 4 and 7 get 0.
    const float sway = static_cast<float>(scene % 3 - 1);  // scenes differ a little in style
    Pose pose;
    switch (layer) {
        case 0:  // the speed loop: arms and legs swing from one side to the other
            // The two sides run in opposition: the arms go from 25 and 135 degrees at t = 0 to 135
            // and 25 at t = 1, so the last frame mirrors the first in its limbs.
            pose.leftShoulder = 25 + 110 * t;
            pose.rightShoulder = 135 - 110 * t;
            pose.leftElbow = 30 * (1 - t);
            pose.rightElbow = 30 * t;
            pose.leftHip = 4 + 22 * t;
            pose.rightHip = 26 - 22 * t;
            pose.leftKnee = 20 * t;
            pose.rightKnee = 20 * (1 - t);
            pose.lean = (t - 0.5f) * 16 + sway * 3;
            pose.headTilt = (0.5f - t) * 20;
            break;
        case 1:  // the finish: crouch, then a jump with the arms thrown up
            pose.leftShoulder = pose.rightShoulder = 20 + 155 * t;
            pose.leftElbow = pose.rightElbow = 50 * (1 - t);
            {
                // knees splay out in the crouch and the shins come back under the body
                const float crouch = t < 0.5f ? 1 - 2 * t : 0;
                // At t = 0 crouch is 1, giving hips 50 and knees 80; at t = 0.5 it is 0, giving
                // hips 17.5 and straight knees.
                pose.leftHip = pose.rightHip = 10 + 40 * crouch + 15 * t;
                pose.leftKnee = pose.rightKnee = 80 * crouch;
                // Half a sine wave over the second half: the feet leave the ground after t = 0.5,
                // peak at a tenth of the box height at 0.75 and land again at 1.
                pose.lift = t < 0.5f ? 0 : 0.1f * std::sin((t - 0.5f) * 2 * 3.14159265f);
            }
            pose.headTilt = -12 * t + sway * 4;
            break;
        case 2:  // after the finish: one arm up, waving
            pose.leftShoulder = 35;
            pose.leftElbow = 110;
            pose.rightShoulder = 150;
            // Steps by k instead of t, so the pose does not depend on the frame count. Frames 0, 1
            // and 2 put the forearm at 100, 150 and 200 degrees, swinging it across the vertical.
            pose.rightElbow = -50 + 50 * k;
            pose.headTilt = -12 + 12 * k;
            pose.lean = sway * 4;
            break;
        default:  // idle: a slow sway from foot to foot
            pose.leftShoulder = 12 + 24 * k;
            pose.rightShoulder = 36 - 12 * k;
            pose.leftElbow = pose.rightElbow = 15;
            // Frame 1 is the upright middle: k of 0, 1 and 2 leans the body -8, 0 and 8 degrees,
            // with twice that in head tilt.
            pose.lean = (k - 1) * 8.0f;
            pose.headTilt = (k - 1) * 16.0f;
            pose.leftHip = 6 + 6 * k;
            pose.rightHip = 18 - 6 * k;
            break;
    }
    return pose;
}

}  // namespace

Canvas MakeBackground() {
    Canvas canvas(ScreenWidth, ScreenHeight, {0, 0, 0});
    const int horizon = 300;
    for (int y = 0; y < horizon; ++y)
        FillRect(canvas, 0, y, ScreenWidth, y + 1, Mix({18, 22, 64}, {126, 80, 132}, y / float(horizon)));
    // A fixed seed keeps the stars in place on every run. Each star takes x, y and size from the
    // sequence in that order, so an added or moved call shifts the stars after it.
    uint32_t random = 20240601;
    for (int i = 0; i < 70; ++i) {
        // Stars stay in the top 210 rows, above the hills, whose highest possible point is row
        // 232.
        const int x = NextRandom(random) % ScreenWidth, y = NextRandom(random) % 210;
        const int size = 1 + NextRandom(random) % 2;
        FillRect(canvas, x, y, x + size, y + size, {226, 226, 255});
    }
    // Drawn after the stars so that the disc hides those behind it; the two darker patches go on
    // top.
    FillEllipse(canvas, 520, 84, 38, 38, {238, 232, 204});
    FillEllipse(canvas, 508, 74, 8, 7, {214, 208, 182});
    FillEllipse(canvas, 530, 98, 11, 9, {214, 208, 182});
    // Far hills, then the floor with its perspective grid.
    for (int x = 0; x < ScreenWidth; ++x) {
        // Two sine waves of different length make an uneven ridge. It stays between rows 232 and
        // 300, as the waves add at most 34 either way to 266.
        const float ridge = horizon - 34 - 22 * std::sin(x * 0.011f) - 12 * std::sin(x * 0.037f + 1);
        FillRect(canvas, x, static_cast<int>(ridge), x + 1, horizon, {44, 32, 74});
    }
    FillRect(canvas, 0, horizon, ScreenWidth, ScreenHeight, {74, 58, 66});
    const Color line{100, 80, 88};
    for (float depth = 1; depth < 40; depth *= 1.35f) {
        const int y = horizon + static_cast<int>(180 * (1 - 1 / depth));
        FillRect(canvas, 0, y, ScreenWidth, y + 1, line);
    }
    // Lines fan out from the horizon, 14 pixels apart there and 90 apart at the bottom: spoke 1
    // runs from x = 334 to 410. The outer ones end far off the screen and are cut by the clip box.
    for (int spoke = -12; spoke <= 12; ++spoke)
        FillCapsule(canvas, 320 + spoke * 14.0f, horizon, 320 + spoke * 90.0f, ScreenHeight, 0.6f, line);
    return canvas;
}

Canvas MakeMenuOverlay(int which) {
    Canvas canvas(ScreenWidth, ScreenHeight, KeyColor);
    // A frame round the screen and round the button column.
    auto frame = [&](int left, int top, int right, int bottom, int thickness) {
        FillRect(canvas, left, top, right, top + thickness, Gold);
        FillRect(canvas, left, bottom - thickness, right, bottom, Gold);
        FillRect(canvas, left, top, left + thickness, bottom, Gold);
        FillRect(canvas, right - thickness, top, right, bottom, Gold);
    };
    // The bands nest without a gap: the first covers pixels 0 to 7 from the edge, the second 8 and
    // 9, and the dark strip rows 10 and 11.
    frame(0, 0, ScreenWidth, ScreenHeight, 8);
    frame(8, 8, ScreenWidth - 8, ScreenHeight - 8, 2);
    FillRect(canvas, 10, 10, ScreenWidth - 10, 12, DarkGold);
    frame(20, 92, 252, 468, 3);

    static const char* const Letters[7][7] = {
        {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."},   // C
        {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},   // O
        {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"},   // R
        {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."},   // V
        {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"},   // A
        {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"},   // N
        {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}};  // E
    // A letter is 5 cells of 6 pixels, 30 wide, so a step of 36 leaves a one-cell gap. The dark
    // copy, shifted by 3, has to come first for the gold one to lie over it as a raised letter.
    for (int i = 0; i < 7; ++i) {
        DrawPattern(canvas, 34 + i * 36 + 3, 24 + 3, 6, Letters[i], 7, DarkGold);
        DrawPattern(canvas, 34 + i * 36, 24, 6, Letters[i], 7, Gold);
    }

    Pose greeting;
    greeting.rightShoulder = 140;
    greeting.rightElbow = 20;
    greeting.leftShoulder = 30;
    greeting.leftElbow = 100;
    greeting.headTilt = -8;
    Outfit outfit = OutfitOfVariant(0);
    // Changing just this flag keeps cloth and hair colours equal in the two overlays.
    outfit.armoured = which == 1;
    // The box starts at x = 300, clear of the button column's frame, which ends at 252.
    DrawFigure(canvas, 300, 40, 320, 430, greeting, outfit);
    return canvas;
}

Canvas MakeSpriteSheet(int variant) {
    const int scene = variant % game::SceneCount;
    const game::SheetGrid grid = game::SheetGridOfScene(scene);
    Canvas canvas(grid.cols * game::CellSize, grid.rows * game::CellSize, KeyColor);
    const Outfit outfit = OutfitOfVariant(variant);
    std::set<int> drawn;  // layers may share blocks (the after-finish loop reuses finish frames)
    for (int layer = 0; layer < game::LayersPerScene; ++layer) {
        const game::AnimationEntry& animation = game::AnimationTable[scene * game::LayersPerScene + layer];
        std::vector<int> blocks;  // this layer's distinct first cells, in order of appearance
        for (int frame = 0; frame < game::FrameCountOf(animation); ++frame) {
            const int cell = animation.firstCell[frame];
            // Repeated cells are dropped while order is kept, so a pose depends on when its block
            // first appears. Cells 0, 4, 8, 4 give three blocks, with t = 0, 0.5 and 1.
            if (std::find(blocks.begin(), blocks.end(), cell) == blocks.end()) blocks.push_back(cell);
        }
        for (int k = 0; k < static_cast<int>(blocks.size()); ++k) {
            // The first layer to name a block decides its pose. A skipped block still counts in k
            // and n, so the layer's other poses don't shift.
            if (!drawn.insert(blocks[k]).second) continue;
            // Cells are numbered row by row: on a grid 8 cells wide, cell 10 is column 2, row 1.
            // It marks the block's top left corner, and the animation's cols and rows give its
            // extent.
            const int left = blocks[k] % grid.cols * game::CellSize;
            const int top = blocks[k] / grid.cols * game::CellSize;
            DrawFigure(canvas, left, top, animation.cols * game::CellSize, animation.rows * game::CellSize,
                       PoseOfFrame(layer, k, static_cast<int>(blocks.size()), scene), outfit);
        }
    }
    return canvas;
}

}  // namespace assetgen
