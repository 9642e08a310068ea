// Stand-ins for the device-state cache setters the draw code calls, until the device layer
// brings its own: weak definitions, so the real setters replace them when they are linked.
// Each follows the cached-setter rule: no device, -1; an unchanged value is not sent; a
// changed one draws the pending vertices first.
#include <initializer_list>

#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"

using namespace platform;

namespace {

// Compares the value with its mirror and calls send only on a change or when force is set. The
// flush must come before both the mirror and the device change, since the pending vertices belong
// to the old state. The result of the send is not checked, so 0 means accepted, not confirmed by
// the device.
template <typename Send>
int SetCached(int* mirror, int value, Send send) {
    if (Device.device == nullptr) return -1;
    if (*mirror == value && !DeviceCache.force) return 0;
    FlushVertexBatch();
    *mirror = value;
    send();
    return 0;
}

void SendRenderState(GpuRenderState state, uint32_t value) {
    SetGpuRenderState(Device.device, state, value);
}

}  // namespace

__attribute__((weak)) int SetDeviceZEnable(int on) {
    return SetCached(&DeviceCache.zEnable, on, [&] { SendRenderState(GpuRenderState::ZEnable, on); });
}

__attribute__((weak)) int SetDeviceZWrite(int on) {
    return SetCached(&DeviceCache.zWrite, on, [&] { SendRenderState(GpuRenderState::ZWriteEnable, on); });
}

__attribute__((weak)) int SetDeviceZFunc(int function) {
    return SetCached(&DeviceCache.zFunction, function,
                     [&] { SendRenderState(GpuRenderState::ZFunction, static_cast<uint32_t>(function)); });
}

// The mirror holds the integer, but the device state takes the bits of a float in a 32-bit word: a
// bias of 1 is sent as 0x3F800000. A plain integer cast would give a tiny, wrong value.
__attribute__((weak)) int SetDeviceDepthBias(int bias) {
    return SetCached(&DeviceCache.depthBias, bias, [&] {
        const float value = static_cast<float>(bias);
        uint32_t bits;
        static_assert(sizeof bits == sizeof value);
        __builtin_memcpy(&bits, &value, sizeof bits);
        SendRenderState(GpuRenderState::DepthBias, bits);
    });
}

__attribute__((weak)) int SetDeviceFogEnable(int on) {
    return SetCached(&DeviceCache.fogEnable, on, [&] { SendRenderState(GpuRenderState::FogEnable, on); });
}

// One mirror stands for all stages, so they are set together. Any mode other than 0 or 1 selects
// anisotropic filtering, which is applied to minification while magnification stays linear.
__attribute__((weak)) int SetDeviceFilterMode(int mode) {
    return SetCached(&DeviceCache.filterMode, mode, [&] {
        const int filter = mode == 0 ? kFilterPoint : mode == 1 ? kFilterLinear : kFilterAnisotropic;
        for (int stage = 0; stage < kMaxTextureStages; ++stage) {
            SetGpuSamplerState(Device.device, stage, GpuSamplerState::MagFilter,
                               filter == kFilterAnisotropic ? kFilterLinear : filter);
            SetGpuSamplerState(Device.device, stage, GpuSamplerState::MinFilter,
                               static_cast<uint32_t>(filter));
        }
    });
}

__attribute__((weak)) int SetDeviceMaxAnisotropy(int count) {
    return SetCached(&DeviceCache.maxAnisotropy, count, [&] {
        for (int stage = 0; stage < kMaxTextureStages; ++stage) {
            SetGpuSamplerState(Device.device, stage, GpuSamplerState::MaxAnisotropy,
                               static_cast<uint32_t>(count));
        }
    });
}

// Each stage has its own mirror, so the stage is checked before it is used as an index. The call
// is skipped only if all three directions already have the mode.
__attribute__((weak)) int SetDeviceTextureAddress(int mode, int stage) {
    if (stage < 0 || stage >= kMaxTextureStages) return -1;
    if (Device.device == nullptr) return -1;
    if (DeviceCache.addressU[stage] == mode && DeviceCache.addressV[stage] == mode &&
        DeviceCache.addressW[stage] == mode && !DeviceCache.force) {
        return 0;
    }
    FlushVertexBatch();
    DeviceCache.addressU[stage] = DeviceCache.addressV[stage] = DeviceCache.addressW[stage] = mode;
    for (GpuSamplerState state :
         {GpuSamplerState::AddressU, GpuSamplerState::AddressV, GpuSamplerState::AddressW}) {
        SetGpuSamplerState(Device.device, stage, state, static_cast<uint32_t>(mode));
    }
    return 0;
}

// Right and bottom are exclusive: left 10 and right 110 give a width of 100. They must not be less
// than left and top, or the unsigned sizes wrap. The depth range is fixed at 0 to 1 and takes no
// part in the comparison.
__attribute__((weak)) int SetDeviceViewportRect(int left, int top, int right, int bottom) {
    if (Device.device == nullptr) return -1;
    const GpuViewport viewport{static_cast<uint32_t>(left),
                               static_cast<uint32_t>(top),
                               static_cast<uint32_t>(right - left),
                               static_cast<uint32_t>(bottom - top),
                               0.0f,
                               1.0f};
    const GpuViewport& mirror = Device.viewport;
    if (mirror.x == viewport.x && mirror.y == viewport.y && mirror.width == viewport.width &&
        mirror.height == viewport.height && !DeviceCache.force) {
        return 0;
    }
    FlushVertexBatch();
    EndDeviceScene();
    Device.viewport = viewport;
    return GpuFailed(SetGpuViewport(Device.device, viewport)) ? -1 : 0;
}

// The rectangle is passed on as edges, without conversion to a size. Pending vertices are drawn
// and the scene ended first, so they are clipped by the old rectangle.
__attribute__((weak)) int SetDeviceScissorRect(const IntRect& rect) {
    if (Device.device == nullptr) return -1;
    const IntRect& mirror = Device.scissor;
    if (mirror.left == rect.left && mirror.top == rect.top && mirror.right == rect.right &&
        mirror.bottom == rect.bottom && !DeviceCache.force) {
        return 0;
    }
    FlushVertexBatch();
    EndDeviceScene();
    Device.scissor = rect;
    return GpuFailed(SetGpuScissorRect(Device.device, GpuRect{rect.left, rect.top, rect.right, rect.bottom}))
               ? -1
               : 0;
}

// There is no mirror for the matrix, so each call flushes and sends it, even if it is unchanged.
// The pointer must not be null.
__attribute__((weak)) int SetDeviceProjectionMatrix(const Matrix4* matrix) {
    if (Device.device == nullptr) return -1;
    FlushVertexBatch();
    return GpuFailed(SetGpuTransform(Device.device, GpuTransform::Projection, matrix->m)) ? -1 : 0;
}

// Only records the choice; the dirty flag makes the next CommitTextureBlendState select and send
// the stages, and that call does the flush. For range and param, -1 keeps the old value, but the
// texture is always replaced, and null turns the blend image off.
__attribute__((weak)) int SetCachedBlendImage(int range, GpuTexture* texture, int param) {
    if (Device.device == nullptr) return -1;
    if (range != -1) DeviceCache.blendImageRange = range;
    if (param != -1) DeviceCache.blendImageParam = param;
    DeviceCache.blendImageTexture = texture;
    DeviceCache.blendDirty = 1;
    return 0;
}

// Changes the target and then sets the viewport to its full size, so a smaller viewport must be
// set after this call, not before. The target's mirror changes only once the device has accepted
// the surface, so a failed call can be repeated.
__attribute__((weak)) int SetDeviceRenderTarget(GpuSurface* surface) {
    if (Device.device == nullptr) return -1;
    if (Device.renderTarget == surface && !DeviceCache.force) return 0;
    FlushVertexBatch();
    EndDeviceScene();
    if (GpuFailed(SetGpuRenderTarget(Device.device, 0, surface))) return -1;
    Device.renderTarget = surface;
    GpuSurfaceDesc desc{};
    GetGpuSurfaceDesc(surface, &desc);
    const GpuViewport viewport{
        0, 0, static_cast<uint32_t>(desc.width), static_cast<uint32_t>(desc.height), 0.0f, 1.0f};
    Device.viewport = viewport;
    return GpuFailed(SetGpuViewport(Device.device, viewport)) ? -1 : 0;
}
