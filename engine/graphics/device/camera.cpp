/*
 * Turns the camera settings in Graphics into matrices and keeps their combined products current.
 * The projection setters change their part of the settings and go through RebuildProjection, which
 * hands the result to SetProjectionMatrix. The matrix setters there mark the products stale and
 * call back into RebuildViewProjection, so the products are made again at once.
 */
#include "engine/graphics/device/camera.h"

#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"

int SetViewCentre(float x, float y) {
    Graphics.viewCentre[0] = x;
    Graphics.viewCentre[1] = y;
    const ProjectionState& projection = Graphics.projection;
    Matrix4 viewport;
    MakeViewportMatrix(&viewport, x, y, static_cast<float>(Graphics.drawWidth * projection.outputScale),
                       static_cast<float>(Graphics.drawHeight * projection.outputScale));
    SetViewportMatrix(&viewport);
    return 0;
}

int RebuildProjection() {
    ProjectionState& projection = Graphics.projection;
    if (projection.projectionMode != 2) {
        // Height over width, divided in double because both sizes may be whole numbers: 480 over
        // 640 with a scale of 1 gives 0.75.
        float aspect = static_cast<float>(static_cast<double>(Graphics.drawHeight) / Graphics.drawWidth *
                                          projection.aspectScale);
        // A refused build keeps the previous matrix.
        if (projection.projectionMode == 0) {
            MakePerspectiveMatrix(&projection.projectionMatrix, projection.fov, projection.nearZ,
                                  projection.farZ, aspect);
        } else {
            MakeOrthoMatrix(&projection.projectionMatrix, projection.orthoSize, projection.nearZ,
                            projection.farZ, aspect);
        }
    }
    SetProjectionMatrix(&projection.projectionMatrix);
    return 0;
}

int RebuildViewProjection() {
    if (Graphics.productsValid) return 0;
    // Built from view to viewport first, with the world matrix put in front last, so the part
    // without the world stays available by itself.
    MultiplyMatrices(&Graphics.viewportSpaceMatrix, &Graphics.viewMatrix, &Graphics.projectionMatrix);
    MultiplyMatrices(&Graphics.viewportSpaceMatrix, &Graphics.viewportSpaceMatrix, &Graphics.viewportMatrix);
    MultiplyMatrices(&Graphics.fullMatrix, &Graphics.worldMatrix, &Graphics.viewportSpaceMatrix);
    Graphics.productsValid = 1;
    return 0;
}

// In mode 2 the new planes are only stored; they count again once a perspective or orthographic
// matrix is built.
int SetProjectionNearFar(float nearZ, float farZ) {
    Graphics.projection.nearZ = nearZ;
    Graphics.projection.farZ = farZ;
    return RebuildProjection();
}

int SetPerspectiveFov(float fov) {
    Graphics.projection.projectionMode = 0;
    Graphics.projection.fov = fov;
    return RebuildProjection();
}

int SetUserProjection(const Matrix4* matrix) {
    Graphics.projection.projectionMode = 2;
    Graphics.projection.projectionMatrix = *matrix;
    return RebuildProjection();
}
