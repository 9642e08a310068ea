// The shared geometric types: 4x4 matrices, 3-component vectors and integer rectangles, and
// the rectangle clip every drawing path uses. The matrix maths is the graphics layer's
// (engine/graphics/device/matrix_math.h).
#pragma once

// Row-major, used with row vectors: p' = p x M. Element (row r, column c) is m[4r + c];
// the translation is elements 12-14.
struct Matrix4 {
    float m[16];
};

struct Vector3 {
    float x, y, z;
};

// right and bottom are exclusive; empty when right == left or bottom == top.
struct IntRect {
    int left, top, right, bottom;
};

// Orders the rectangle, then clamps it into clip; empty when they do not overlap.
int ClipRectToRect(IntRect* rect, const IntRect* clip);
