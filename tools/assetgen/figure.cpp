/*
 * Turns joint angles into a cartoon figure scaled to a box. DrawFigure places the hips from the
 * leg pose, chains the other joints outward from them with Along, and queues capsules and ellipses
 * in a ShapeList from back to front. The list then paints the outlines and after them the colours,
 * and the eyes go on last. Lengths are multiples of one unit taken from the box size, so
 * proportions hold at other sizes.
 */
#include "tools/assetgen/figure.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace assetgen {
namespace {

constexpr Color Outline{24, 18, 30};
constexpr Color Skin{236, 196, 164};
constexpr Color Steel{156, 166, 184};
constexpr Color SteelShine{214, 222, 236};
constexpr Color EyeColor{40, 30, 60};

struct Point {
    float x, y;
};

// Returns the point at a distance and angle from another. As y grows downward, 0 degrees is down,
// 90 is screen right, 180 is up and -90 is screen left.
Point Along(Point from, float angleDegrees, float length) {
    const float radians = angleDegrees * 3.14159265f / 180;
    return {from.x + std::sin(radians) * length, from.y + std::cos(radians) * length};
}

// Shapes are collected first, so the outline pass can draw every shape enlarged
// before any is filled: the figure gets one closed outline.
struct Shape {
    // Decides how the next fields are read: for an ellipse b holds the two radii and radius is
    // unused, for a capsule b is the second end.
    bool ellipse;
    Point a, b;  // capsule ends, or the ellipse centre and radii
    float radius;
    Color color;
};

class ShapeList {
  public:
    void Capsule(Point a, Point b, float radius, Color color) {
        shapes_.push_back({false, a, b, radius, color});
    }
    void Ellipse(Point center, float radiusX, float radiusY, Color color) {
        shapes_.push_back({true, center, {radiusX, radiusY}, 0, color});
    }
    // Two full passes are needed: with outline and fill drawn shape by shape, the dark rim of a
    // later shape would cut across the fill of its neighbour. In the second pass later shapes
    // cover earlier ones, so the order of the calls is the depth order.
    void Draw(Canvas& canvas, float outline) const {
        for (const Shape& shape : shapes_) DrawOne(canvas, shape, outline, Outline);
        for (const Shape& shape : shapes_) DrawOne(canvas, shape, 0, shape.color);
    }

  private:
    static void DrawOne(Canvas& canvas, const Shape& shape, float grow, Color color) {
        if (shape.ellipse)
            FillEllipse(canvas, shape.a.x, shape.a.y, shape.b.x + grow, shape.b.y + grow, color);
        else
            FillCapsule(canvas, shape.a.x, shape.a.y, shape.b.x, shape.b.y, shape.radius + grow, color);
    }
    std::vector<Shape> shapes_;
};

}  // namespace

void DrawFigure(Canvas& canvas, int left, int top, int width, int height, const Pose& pose,
                const Outfit& outfit) {
    canvas.SetClip(left, top, left + width, top + height);
    // One unit is about a head; the figure is eight units tall, a little over nine with
    // the arms raised, and must fit the box even in mid-jump.
    const float unit = std::min(height * 0.84f / 9.2f, width / 7.2f);
    const float centerX = left + width / 2.0f;
    // Keeps 0.15 unit free below the feet. Lift scales with the box, so 0.1 in a box 430 high
    // raises the figure 43 pixels.
    const float ground = top + height - 0.15f * unit - pose.lift * height;

    const float thigh = 1.95f * unit, shin = 2.05f * unit;
    // Vertical reach of a bent leg from hip to foot. Hip 50 and knee 80 give 1.95 cos 50 + 2.05
    // cos 30, about 3.03 units, against 4 for a leg hanging straight.
    auto legHeight = [&](float hip, float knee) {
        const float toRadians = 3.14159265f / 180;
        return thigh * std::cos(hip * toRadians) + shin * std::cos((hip - knee) * toRadians);
    };
    // The leg that reaches lower sets the hip height, so without lean that foot meets the ground
    // line and the other stays at or above it. Bending both knees therefore lowers the whole body
    // rather than lifting the feet.
    const float hipHeight =
        std::max(legHeight(pose.leftHip, pose.leftKnee), legHeight(pose.rightHip, pose.rightKnee));
    const Point hips{centerX, ground - hipHeight};

    // Angles of the upper body turn with the lean; "up the spine" is 180 degrees.
    const float spine = 180 - pose.lean;
    const Point chest = Along(hips, spine, 2.3f * unit);
    const Point neck = Along(hips, spine, 2.75f * unit);
    const Point head = Along(neck, 180 - pose.lean - pose.headTilt, 0.7f * unit);
    // Shoulders and hip joints sit at right angles to the spine, so they turn with the lean.
    // Upright, spine + 90 is 270 degrees, which is screen left.
    const Point leftShoulder = Along(chest, spine + 90, 0.72f * unit);
    const Point rightShoulder = Along(chest, spine - 90, 0.72f * unit);
    const Point leftHip = Along(hips, spine + 90, 0.42f * unit);
    const Point rightHip = Along(hips, spine - 90, 0.42f * unit);

    // The left limbs point toward screen left (negative angles in Along's terms).
    const Point leftKnee = Along(leftHip, -pose.leftHip, thigh);
    // A knee bend is taken off the hip angle, folding the shin back under the body, while an elbow
    // bend is added to the shoulder angle and swings the forearm further round.
    const Point leftFoot = Along(leftKnee, -(pose.leftHip - pose.leftKnee), shin);
    const Point rightKnee = Along(rightHip, pose.rightHip, thigh);
    const Point rightFoot = Along(rightKnee, pose.rightHip - pose.rightKnee, shin);
    // Arm angles are given relative to the torso, so the lean is subtracted on both sides; the
    // legs leave it out and stay put when the body tilts.
    const Point leftElbow = Along(leftShoulder, -pose.leftShoulder - pose.lean, 1.35f * unit);
    const Point leftHand = Along(leftElbow, -(pose.leftShoulder + pose.leftElbow) - pose.lean, 1.3f * unit);
    const Point rightElbow = Along(rightShoulder, pose.rightShoulder - pose.lean, 1.35f * unit);
    const Point rightHand = Along(rightElbow, pose.rightShoulder + pose.rightElbow - pose.lean, 1.3f * unit);

    const float limb = 0.3f * unit;
    const Color shinColor = outfit.armoured ? Steel : Skin;
    const Color forearmColor = outfit.armoured ? Steel : Skin;
    ShapeList shapes;
    // Queued from back to front: legs, boots, torso, belt, arms, hands, shoulder plates, then neck
    // and head. Moving a call changes what covers what.
    shapes.Capsule(leftHip, leftKnee, limb * 1.15f, outfit.cloth);
    shapes.Capsule(rightHip, rightKnee, limb * 1.15f, outfit.cloth);
    shapes.Capsule(leftKnee, leftFoot, limb, shinColor);
    shapes.Capsule(rightKnee, rightFoot, limb, shinColor);
    shapes.Ellipse({leftFoot.x - 0.2f * unit, leftFoot.y}, 0.42f * unit, 0.22f * unit, outfit.trim);
    shapes.Ellipse({rightFoot.x + 0.2f * unit, rightFoot.y}, 0.42f * unit, 0.22f * unit, outfit.trim);
    shapes.Capsule(hips, chest, 0.68f * unit, outfit.armoured ? Steel : outfit.cloth);
    shapes.Capsule(leftHip, rightHip, 0.5f * unit, outfit.trim);
    if (outfit.armoured)
        shapes.Ellipse(Along(chest, spine + 180, 0.35f * unit), 0.3f * unit, 0.45f * unit, SteelShine);
    shapes.Capsule(leftShoulder, leftElbow, limb, outfit.armoured ? Steel : Skin);
    shapes.Capsule(rightShoulder, rightElbow, limb, outfit.armoured ? Steel : Skin);
    shapes.Capsule(leftElbow, leftHand, limb * 0.9f, forearmColor);
    shapes.Capsule(rightElbow, rightHand, limb * 0.9f, forearmColor);
    shapes.Ellipse(leftHand, 0.3f * unit, 0.3f * unit, Skin);
    shapes.Ellipse(rightHand, 0.3f * unit, 0.3f * unit, Skin);
    if (outfit.armoured) {
        shapes.Ellipse(leftShoulder, 0.48f * unit, 0.4f * unit, SteelShine);
        shapes.Ellipse(rightShoulder, 0.48f * unit, 0.4f * unit, SteelShine);
    }
    shapes.Capsule(neck, head, 0.25f * unit, Skin);
    // Hair (or helmet) behind the face, then the face.
    const Point crown = Along(head, 180 - pose.lean - pose.headTilt, 0.18f * unit);
    shapes.Ellipse(crown, 0.72f * unit, 0.66f * unit, outfit.armoured ? Steel : outfit.hair);
    // The face moves 0.12 unit down the head's axis and the crown 0.18 up. The hair thus tops out
    // 0.84 above the head point and the face 0.44, leaving a 0.4 fringe, while the chin shows 0.2
    // below the hair.
    shapes.Ellipse(Along(head, -pose.lean - pose.headTilt, 0.12f * unit), 0.56f * unit, 0.56f * unit, Skin);
    if (outfit.armoured)
        shapes.Capsule(Along(crown, 180 - pose.lean - pose.headTilt, 0.55f * unit),
                       Along(crown, 180 - pose.lean - pose.headTilt, 1.0f * unit), 0.14f * unit, outfit.trim);
    // The outline is at least 2 pixels, so small sprites keep a visible edge.
    shapes.Draw(canvas, std::max(2.0f, 0.1f * unit));

    // Eyes on top of everything, without outline.
    const Point eyes = Along(head, -pose.lean - pose.headTilt, 0.05f * unit);
    // Offset across the head's axis, so the eyes tilt with it.
    const Point leftEye = Along(eyes, -pose.lean - pose.headTilt - 90, 0.22f * unit);
    const Point rightEye = Along(eyes, -pose.lean - pose.headTilt + 90, 0.22f * unit);
    // The extra pixel on each radius keeps the eyes visible when the unit is small.
    FillEllipse(canvas, leftEye.x, leftEye.y, 0.08f * unit + 1, 0.12f * unit + 1, EyeColor);
    FillEllipse(canvas, rightEye.x, rightEye.y, 0.08f * unit + 1, 0.12f * unit + 1, EyeColor);
    // Opens the whole canvas again for later drawing; a clip set by the caller before DrawFigure
    // is not restored.
    canvas.ResetClip();
}

}  // namespace assetgen
