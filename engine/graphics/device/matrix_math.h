// 4x4 matrix and 3-component vector maths: shared by the camera, the device layer, the
// lights and the 3D drawing paths. Computation on caller storage (only a negative aspect
// reads the screen's size); work is done in double precision and stored as 32-bit floats.
#pragma once

#include "engine/core/geometry.h"

// Operations that build a result write it to out and return 0; on -1 out is untouched.
// Inputs may alias the output where the text says so.
int MakeIdentityMatrix(Matrix4* out);
// out = a x b; out may be a or b; a null out stores nothing.
int MultiplyMatrices(Matrix4* out, const Matrix4* a, const Matrix4* b);
// Left-handed, depth 0..1. fov is the whole vertical angle; aspect is height / width
// (negative: the screen's). -1 for a degenerate range or angle.
int MakePerspectiveMatrix(Matrix4* out, float fov, float nearZ, float farZ, float aspect);
// size is the visible height. -1 for a degenerate range.
int MakeOrthoMatrix(Matrix4* out, float size, float nearZ, float farZ, float aspect);
int TransposeMatrix(Matrix4* out, const Matrix4* in);  // out may be in
int InvertMatrix(Matrix4* out, const Matrix4* in);     // -1 when singular; out may be in
// Maps (-1, 1) to the top-left and (1, -1) to the bottom-right of a width x height area
// centred on (centreX, centreY).
int MakeViewportMatrix(Matrix4* out, float centreX, float centreY, float width, float height);
int NormalizeVector(Vector3* out, const Vector3* in);  // no zero-length guard; out may be in
float DotVectors(const Vector3* a, const Vector3* b);
int ApplyMatrixToPoint(Vector3* out, const Vector3* in, const Matrix4* m);  // out may be in
Vector3 MakeUnitVector(float x, float y, float z);
// Left-handed view matrix.
int MakeLookAtMatrix(Matrix4* out, const Vector3* eye, const Vector3* target, const Vector3* up);
Vector3 TransformVector(Vector3 v, const Matrix4* m);        // with translation
Vector3 TransformVectorNoMove(Vector3 v, const Matrix4* m);  // directions
