// Projection settings and the camera: the projection matrix rebuilt from the settings, the
// combined world-view-projection-viewport products, and the screen centre of the camera.
#pragma once

#include "engine/graphics/device/matrix_math.h"

// Inside GraphicsState; the graphics reset clears it and fills the defaults.
struct ProjectionState {
    float outputScale;         // factor on the draw size for the viewport (1)
    int projectionMode;        // 0 perspective, 1 orthographic, 2 the caller's matrix
    float nearZ, farZ;         // 10, 10000
    float aspectScale;         // multiplies the draw area's height / width (1)
    float fov;                 // whole vertical angle in radians (60 degrees)
    float orthoSize;           // visible height of the orthographic mode (1)
    Matrix4 projectionMatrix;  // the current projection (the caller's in mode 2)
};

// Stores the camera centre and gives the device layer a new viewport matrix.
int SetViewCentre(float x, float y);
// Rebuilds the projection from the settings and hands it to the device layer.
int RebuildProjection();
// Recomputes the products when the matrices changed since the last time.
int RebuildViewProjection();
int SetProjectionNearFar(float nearZ, float farZ);
int SetPerspectiveFov(float fov);
int SetUserProjection(const Matrix4* matrix);
