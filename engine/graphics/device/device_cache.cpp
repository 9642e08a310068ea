#include "engine/graphics/device/device_cache.h"

#include "engine/graphics/device/graphics_state.h"

DeviceStateCache DeviceCache;

namespace {

// The matrices changed: the products must be made again.
void InvalidateProducts() {
    Graphics.productsValid = 0;
    RebuildViewProjection();
}

}  // namespace

int SetDeviceLighting(int on) {
    DeviceCache.lighting = on;  // not yet built: send to the device
    return 0;
}

int ApplyDeviceLight(int, int, const platform::GpuLight*) {
    return 0;  // not yet built
}

int SetWorldMatrix(const Matrix4* matrix) {
    Graphics.worldMatrix = *matrix;
    Graphics.worldMatrixSet = 1;
    InvalidateProducts();
    return 0;  // not yet built: send to the device
}

int SetViewMatrix(const Matrix4* matrix) {
    Graphics.viewMatrix = *matrix;
    Graphics.viewMatrixSet = 1;
    InvalidateProducts();
    return 0;  // not yet built: send to the device
}

int SetProjectionMatrix(const Matrix4* matrix) {
    Graphics.projectionMatrix = *matrix;
    InvalidateProducts();
    return 0;  // not yet built: send to the device
}

int SetViewportMatrix(const Matrix4* matrix) {
    Graphics.viewportMatrix = *matrix;
    Graphics.projectionMatrixSet = 1;
    InvalidateProducts();
    return 0;  // not yet built: send to the device
}
