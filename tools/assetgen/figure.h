// A jointed figure drawn from a pose: the sprite of every scene and of the menu overlays.
#pragma once

#include "tools/assetgen/canvas.h"

namespace assetgen {

// Limb angles in degrees: 0 points straight down, 90 sideways out of the body, 180 up.
// Elbow and knee bends add to the limb's angle for the lower part.
struct Pose {
    float lean = 0;      // whole upper body, degrees, positive tilts toward screen right
    float headTilt = 0;  // degrees on top of the lean
    float leftShoulder = 15, leftElbow = 0;
    float rightShoulder = 15, rightElbow = 0;
    float leftHip = 6, leftKnee = 0;
    float rightHip = 6, rightKnee = 0;
    float lift = 0;  // feet above the ground, as a fraction of the box height
};

struct Outfit {
    Color cloth;  // torso and thighs
    Color trim;   // belt and boots
    Color hair;
    bool armoured;  // steel plates, helmet and gauntlets over the cloth
};

// Draws the figure standing in the box (left, top, width, height), feet near its bottom;
// nothing lands outside the box.
void DrawFigure(Canvas& canvas, int left, int top, int width, int height, const Pose& pose,
                const Outfit& outfit);

}  // namespace assetgen
