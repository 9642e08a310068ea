// The game's pictures: the background, the two menu overlays and the sprite sheets.
#pragma once

#include "tools/assetgen/canvas.h"

namespace assetgen {

constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;

Canvas MakeBackground();
// Overlay 0 shows the heroine in cloth, overlay 1 in armour; both are the key colour
// wherever the background is to show through.
Canvas MakeMenuOverlay(int which);
// The sheet of variant 0-17 (scene = variant mod 9; variants 9-17 wear armour), with a
// distinct pose drawn in the cell block of every frame the scene's animations name.
Canvas MakeSpriteSheet(int variant);

}  // namespace assetgen
