/*
 * Sits between the engine and the graphics device, remembering what was last sent so that an
 * unchanged state costs no device call. A setter compares with its mirror, flushes the draws
 * queued under the old state, sends the new value and stores it. Blend, alpha test and texture
 * changes are only recorded and marked dirty here, for the draw code to commit. Matrices, lights,
 * material and fog go both to the device's fixed states and to the shader constant registers.
 * InitDeviceStates fills the mirrors, and ReapplyDeviceStates and RestoreDeviceStates replay them
 * with the force flag set.
 */
#include "engine/graphics/device/device_cache.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/core/log.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/device/shader_handles.h"
#include "engine/graphics/draw/draw_internal.h"

// The one mirror all setters share. A state sent to the device without updating it here leaves the
// mirror stale, and a later request for the mirrored value is then skipped.
DeviceStateCache DeviceCache;

namespace {

using namespace platform;

constexpr int kStageCount = kMaxTextureStages;

bool HasDevice() {
    return Device.device != nullptr;
}

// A value is sent when it differs from the mirror, or always while the force flag is set.
bool Differs(int mirror, int value) {
    return mirror != value || DeviceCache.force;
}

// Neither flushes nor touches a mirror; both are left to the caller.
int SendRenderState(GpuRenderState state, uint32_t value) {
    return GpuFailed(SetGpuRenderState(Device.device, state, value)) ? -1 : 0;
}

// Render states travel as 32-bit integers, so a float is passed as its bit pattern: 1.0f becomes
// 0x3F800000. The copy through memcpy keeps the value's bits without an illegal pointer cast.
uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The rule of the cached setters whose value is one render state.
int SetCachedRenderState(int* mirror, int value, GpuRenderState state, uint32_t deviceValue, int noDevice) {
    // Without a device the mirror stays as it was, so the request is dropped, not kept for later.
    // Callers choose what that returns: the depth setters give -1, the others using this rule give
    // 0.
    if (!HasDevice()) return noDevice;
    if (!Differs(*mirror, value)) return 0;
    // Queued vertices are drawn with whatever state the device holds when they are submitted, so
    // they must go out before the change.
    FlushPendingDraws();
    int result = SendRenderState(state, deviceValue);
    *mirror = value;
    return result;
}

// Works on one stage and leaves the flush to the caller, which can then flush once for a group of
// sampler changes.
void SendSampler(int stage, GpuSamplerState state, int* mirror, int value) {
    if (!Differs(*mirror, value)) return;
    SetGpuSamplerState(Device.device, stage, state, static_cast<uint32_t>(value));
    *mirror = value;
}

// Address modes of one axis: stage -1 sends all eight, from stage 7 down.
int SetAddressAxis(int mode, int stage, GpuSamplerState state, int* mirrors) {
    if (stage < -1 || stage >= kStageCount) return -1;
    if (!HasDevice()) return 0;
    // For a single stage both bounds are equal and the loop runs once; for -1 they are the last
    // stage and 0.
    int first = stage < 0 ? kStageCount - 1 : stage;
    int last = stage < 0 ? 0 : stage;
    for (int s = first; s >= last; --s) {
        // Each stage is compared by itself, so with stage -1 the stages that already have the mode
        // are passed over, and nothing is flushed if all of them do.
        if (!Differs(mirrors[s], mode)) continue;
        FlushPendingDraws();
        SendSampler(s, state, &mirrors[s], mode);
    }
    return 0;
}

// The matrix is sent and mirrored only when the transform is switched on and one is given.
// Otherwise the mirror keeps the last matrix, while the enable value is recorded in every case.
// The caller flushes first.
void SendTextureTransform(int stage, int enable, const Matrix4* matrix) {
    SetGpuStageState(Device.device, stage, GpuStageState::TextureTransformFlags, enable ? 3u : 0u);
    if (enable && matrix != nullptr) {
        SetGpuTransform(Device.device, GpuTextureTransform(stage), matrix->m);
        DeviceCache.textureTransform[stage] = *matrix;
    }
    DeviceCache.textureTransformEnabled[stage] = enable;
}

// The projection the device gets: the matrix, then the user viewport, then back out of the
// draw target's viewport, which the device applies itself.
void SendProjectionProduct() {
    Matrix4 product;
    MultiplyMatrices(&product, &Graphics.projectionMatrix, &Graphics.viewportMatrix);
    // The result is also the first operand here, so MultiplyMatrices has to allow its output to
    // overlap an input.
    MultiplyMatrices(&product, &product, &Graphics.targetViewportInverse);
    SetDeviceProjectionMatrix(&product);
}

// The matrices changed: the products must be made again.
void InvalidateProducts() {
    // Clearing the flag is what makes RebuildViewProjection do its work; on return the products
    // are valid again. The changed matrix must therefore be stored in Graphics before this is
    // called.
    Graphics.productsValid = 0;
    RebuildViewProjection();
}

// ---- The shader-constant register table (see device_cache.h)

void SendTransposed(int start, const Matrix4* matrix) {
    // The device transform takes the matrix as it is, but the four registers take its transpose,
    // made in a local copy so the caller's matrix is left alone.
    Matrix4 transposed;
    TransposeMatrix(&transposed, matrix);
    SetVertexShaderConstants(4, start, transposed.m);
}

// The view matrix the device holds, read back from its registers.
Matrix4 DeviceViewMatrix() {
    Matrix4 view;
    // The registers hold the transpose, so it is turned back. Reading it here instead of
    // Graphics.viewMatrix keeps the lights in step with the view the shaders have, even when
    // SetDeviceViewMatrix was called by itself.
    std::memcpy(view.m, DeviceCache.vertexConstants[kVertexRegisterView], sizeof view.m);
    TransposeMatrix(&view, &view);
    return view;
}

void StoreColor(float* out, const GpuColorValue& color) {
    out[0] = color.r;
    out[1] = color.g;
    out[2] = color.b;
    out[3] = color.a;
}

void StoreProduct(float* out, const GpuColorValue& a, const GpuColorValue& b) {
    out[0] = a.r * b.r;
    out[1] = a.g * b.g;
    out[2] = a.b * b.b;
    out[3] = a.a * b.a;
}

void SendAmbientRegister() {
    const GpuMaterial& material = DeviceCache.material;
    const float* ambient = DeviceCache.ambient;
    const float value[4] = {ambient[0] * material.ambient.r + material.emissive.r,
                            ambient[1] * material.ambient.g + material.emissive.g,
                            ambient[2] * material.ambient.b + material.emissive.b,
                            ambient[3] * material.ambient.a + material.emissive.a};
    SetVertexShaderConstants(1, kRegisterAmbient, value);
    SetPixelShaderConstants(1, kRegisterAmbient, value);
}

// A light's block in the vertex registers holds position and direction at offsets 0 and 1, diffuse
// and specular at 2 and 3, the ambient share at 4, and range, attenuation and cone terms at 5 and
// 6. The index must be below kShaderLightCount.
int VertexLightRegister(int index, int offset) {
    return kVertexRegisterLights + kVertexRegistersPerLight * index + offset;
}

// The pixel block is shorter: diffuse and specular at offsets 0 and 1 and the ambient share at 2.
int PixelLightRegister(int index, int offset) {
    return kPixelRegisterLights + kPixelRegistersPerLight * index + offset;
}

// A light's ambient share: its ambient colour times the material's, nothing while it is off.
void SendLightAmbientRegister(int index) {
    float value[4] = {};
    // The value depends on the light, its on flag and the material, so a change to any of the
    // three sends it again.
    if (DeviceCache.lightEnabled[index])
        StoreProduct(value, DeviceCache.lights[index].ambient, DeviceCache.material.ambient);
    SetVertexShaderConstants(1, VertexLightRegister(index, 4), value);
    SetPixelShaderConstants(1, PixelLightRegister(index, 2), value);
}

// A light's position and direction moved into the device's view space.
void SendLightPlacementRegisters(int index) {
    const GpuLight& light = DeviceCache.lights[index];
    // These registers depend on the view as well as the light, which is why SetDeviceViewMatrix
    // sends them again for every shader light.
    const Matrix4 view = DeviceViewMatrix();
    const Vector3 position = TransformVector({light.position.x, light.position.y, light.position.z}, &view);
    // A direction is only turned, never moved, so the view's translation is left out; the fourth
    // component says the same, 1 for the position and 0 for the direction.
    const Vector3 direction =
        TransformVectorNoMove({light.direction.x, light.direction.y, light.direction.z}, &view);
    const float registers[2][4] = {{position.x, position.y, position.z, 1.0f},
                                   {direction.x, direction.y, direction.z, 0.0f}};
    SetVertexShaderConstants(2, VertexLightRegister(index, 0), &registers[0][0]);
}

// Fills the light's whole block from the cache, so the light must be stored there first. The on
// flag is not part of it and is sent by SendLightOnFlag.
void SendLightRegisters(int index) {
    const GpuLight& light = DeviceCache.lights[index];
    SendLightPlacementRegisters(index);
    float colors[2][4];
    StoreColor(colors[0], light.diffuse);
    StoreColor(colors[1], light.specular);
    SetVertexShaderConstants(2, VertexLightRegister(index, 2), &colors[0][0]);
    SetPixelShaderConstants(2, PixelLightRegister(index, 0), &colors[0][0]);
    SendLightAmbientRegister(index);
    // The cone angles are whole angles in radians. Half of each is turned into a cosine, which can
    // be compared with a dot product: an angle of 60 degrees gives the cosine of 30, about 0.866.
    const float terms[2][4] = {
        {light.range, light.attenuation0, light.attenuation1, light.attenuation2},
        {std::cos(light.theta * 0.5f), std::cos(light.phi * 0.5f), light.falloff, 0.0f}};
    SetVertexShaderConstants(2, VertexLightRegister(index, 5), &terms[0][0]);
    // A point light gives 1, 0, a spot light 1, 1 and any other kind 0, 0. They go one place after
    // the start of the light's flags, because the first is the on flag.
    const int kinds[2] = {light.type == kLightPoint || light.type == kLightSpot ? 1 : 0,
                          light.type == kLightSpot ? 1 : 0};
    SetVertexShaderBoolConstants(2, kBoolLights + kBoolsPerLight * index + 1, kinds);
}

void SendLightOnFlag(int index) {
    const int on = DeviceCache.lightEnabled[index] ? 1 : 0;
    // Any non-zero value counts as on. The ambient share follows because it has to fall to zero
    // when the light goes off and come back when it goes on.
    SetVertexShaderBoolConstants(1, kBoolLights + kBoolsPerLight * index, &on);
    SendLightAmbientRegister(index);
}

void SendMaterialRegisters() {
    const GpuMaterial& material = DeviceCache.material;
    float registers[3][4] = {};
    StoreColor(registers[0], material.diffuse);
    StoreColor(registers[1], material.specular);
    // The power takes the first component of the third register; the other three stay zero from
    // the initialiser.
    registers[2][0] = material.power;
    SetVertexShaderConstants(3, kVertexRegisterMaterial, &registers[0][0]);
    SetPixelShaderConstants(3, kPixelRegisterMaterial, &registers[0][0]);
    // The ambient register and each light's ambient share contain the material's ambient colour,
    // so both would be out of date if only the material's own registers were sent.
    SendAmbientRegister();
    for (int index = 0; index < kShaderLightCount; ++index) SendLightAmbientRegister(index);
}

void SendFogRegister() {
    // Linear fog, (end - distance) / (end - start), is split into a constant and a factor for the
    // distance. A start of 10 and an end of 110 give 1.1 and -0.01, so distance 60 comes out as
    // 0.5. Equal start and end send zeros instead of dividing by zero. The last component is e,
    // the base of the exponential modes.
    const float span = DeviceCache.fogEnd - DeviceCache.fogStart;
    const float value[4] = {span != 0.0f ? DeviceCache.fogEnd / span : 0.0f,
                            span != 0.0f ? -1.0f / span : 0.0f, DeviceCache.fogDensity, 2.7182817f};
    SetVertexShaderConstants(1, kVertexRegisterFog, value);
}

// Fog mode (device value: 0 none, 1 exponential, 2 squared exponential, 3 linear).
void SendFogFlags(int mode) {
    // The last flag is on for any mode but 0, so linear fog sends 1, 0, 0, 1.
    const int flags[4] = {mode == 3, mode == 1, mode == 2, mode != 0};
    SetVertexShaderBoolConstants(4, kBoolFogLinear, flags);
}

// Binds a shader of one kind through its mirror.
int SetDeviceShader(GpuShader** mirror, GpuShader* shader, int kind) {
    if (!HasDevice()) return -1;
    if (shader == *mirror && !DeviceCache.force) return 0;
    FlushPendingDraws();
    const GpuResult result = kind == kVertexShaderKind ? SetGpuVertexShader(Device.device, shader)
                                                       : SetGpuPixelShader(Device.device, shader);
    // On failure the mirror keeps the old shader, so the same request is tried again next time.
    if (GpuFailed(result)) return -1;
    *mirror = shader;
    // A newly bound shader sees the whole table, whatever was sent before shaders were in use.
    if (shader != nullptr && ShaderSystem.constantMode == 0) return SendEngineShaderConstants(kind);
    return 0;
}

// The bytes are compared, not the numbers, so 0 and -0 count as different; that costs one more
// send and nothing else.
bool SameMaterial(const GpuMaterial& a, const GpuMaterial& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The reverse of SetDeviceAmbient: alpha goes in first and ends up in the top byte, then red,
// green and blue. Rounding matters, since a channel stored as 128 / 255 may come back slightly
// under 128 and would lose one if cut off.
uint32_t PackAmbient() {
    uint32_t packed = 0;
    for (int channel : {3, 0, 1, 2}) {
        packed =
            packed << 8 | (static_cast<uint32_t>(std::lround(DeviceCache.ambient[channel] * 255.0f)) & 255);
    }
    return packed;
}

void ResetStageMirrors() {
    // The filter and anisotropy setters loop over this count, so after a reset they touch no stage
    // until it is raised again.
    DeviceCache.stageCount = 0;
    for (int stage = 0; stage < kStageCount; ++stage) {
        TextureStageRecord& record = DeviceCache.stages[stage];
        record = {0, stage, 0, -1, -1, -1, -1, -1, -1};
    }
}

}  // namespace

int FlushPendingDraws() {
    // The batch belongs to the draw code and is reached through a hook. With no hook set there is
    // nothing to flush, which counts as success.
    if (Device.draw.flushVertexBatch == nullptr) return 0;
    return Device.draw.flushVertexBatch();
}

// ---- Cached setters

int SetDeviceLighting(int on) {
    if (!HasDevice()) return 0;
    if (!Differs(DeviceCache.lighting, on)) return 0;
    int result = SendRenderState(GpuRenderState::Lighting, on ? 1 : 0);
    DeviceCache.lighting = on;
    return result;
}

int SetDeviceLightingFast(int on) {
    return SetDeviceLighting(on);
}

int SetDeviceFilterMode(int mode) {
    if (!HasDevice() || mode < 0 || mode > 2) return -1;
    if (!Differs(DeviceCache.filterMode, mode)) return 0;
    FlushPendingDraws();
    // Rows are the modes; columns are the filters for magnifying, minifying and between mip
    // levels. Mode 1, for example, is linear for the first two and uses no mip levels, while mode
    // 2 adds anisotropic minifying and blends the levels.
    static const int kFilters[3][3] = {{kFilterPoint, kFilterPoint, kFilterNone},
                                       {kFilterLinear, kFilterLinear, kFilterNone},
                                       {kFilterLinear, kFilterAnisotropic, kFilterLinear}};
    // Only the stages counted in stageCount are sent; with a count of 0 just the mode is recorded.
    for (int stage = 0; stage < DeviceCache.stageCount && stage < kStageCount; ++stage) {
        SendSampler(stage, GpuSamplerState::MagFilter, &DeviceCache.magFilter[stage], kFilters[mode][0]);
        SendSampler(stage, GpuSamplerState::MinFilter, &DeviceCache.minFilter[stage], kFilters[mode][1]);
        SendSampler(stage, GpuSamplerState::MipFilter, &DeviceCache.mipFilter[stage], kFilters[mode][2]);
    }
    DeviceCache.filterMode = mode;
    return 0;
}

int SetDeviceMaxAnisotropy(int count) {
    if (!HasDevice()) return -1;
    // Raised to 1 before the comparison, so 0 and 1 are the same request and do not cause a flush
    // between them.
    if (count <= 0) count = 1;
    if (!Differs(DeviceCache.maxAnisotropy, count)) return 0;
    FlushPendingDraws();
    for (int stage = 0; stage < DeviceCache.stageCount && stage < kStageCount; ++stage) {
        SendSampler(stage, GpuSamplerState::MaxAnisotropy, &DeviceCache.stageMaxAnisotropy[stage], count);
    }
    DeviceCache.maxAnisotropy = count;
    return 0;
}

int SetCachedBlendState(int mode, int alphaTest, int param) {
    if (!HasDevice()) return -1;
    if (!DeviceCache.force && DeviceCache.blendMode == mode && DeviceCache.blendAlphaTest == alphaTest &&
        DeviceCache.blendParam == param) {
        return 0;
    }
    // No device call follows, but the flush is still needed: the queued draws must be committed
    // with the old blend values before these are overwritten.
    FlushPendingDraws();
    DeviceCache.blendMode = mode;
    DeviceCache.blendAlphaTest = alphaTest;
    DeviceCache.blendParam = param;
    DeviceCache.blendDirty = 1;
    return 0;
}

int SetCachedAlphaTest(int function, int reference) {
    if (!HasDevice()) return -1;
    if (!DeviceCache.force && DeviceCache.alphaTestFunction == function &&
        DeviceCache.alphaTestReference == reference) {
        return 0;
    }
    FlushPendingDraws();
    DeviceCache.alphaTestFunction = function;
    DeviceCache.alphaTestReference = reference;
    // The alpha test has no dirty flag of its own and shares the one for blending.
    DeviceCache.blendDirty = 1;
    return 0;
}

int SetDeviceZEnable(int on) {
    // Only the value 1 switches the depth test on; anything else sends 0, while the mirror keeps
    // the value as given.
    return SetCachedRenderState(&DeviceCache.zEnable, on, GpuRenderState::ZEnable, on == 1 ? 1u : 0u, -1);
}

int SetDeviceZEnableFast(int on) {
    return SetDeviceZEnable(on);
}

int SetDeviceZWrite(int on) {
    return SetCachedRenderState(&DeviceCache.zWrite, on, GpuRenderState::ZWriteEnable, on ? 1u : 0u, -1);
}

int SetDeviceZFunc(int function) {
    return SetCachedRenderState(&DeviceCache.zFunction, function, GpuRenderState::ZFunction,
                                static_cast<uint32_t>(function), -1);
}

int SetDeviceDepthBias(int bias) {
    // The whole number is made a float first and then sent as bits, so a bias of -1 goes out as
    // the pattern of -1.0f.
    return SetCachedRenderState(&DeviceCache.depthBias, bias, GpuRenderState::DepthBias,
                                FloatBits(static_cast<float>(bias)), -1);
}

int SetCachedTextureInUse(GpuTexture* texture) {
    if (!HasDevice()) return -1;
    if (texture == DeviceCache.textureInUse && !DeviceCache.force) return 0;
    FlushPendingDraws();
    // Texturing switched on or off changes the whole stage programme.
    if ((texture == nullptr) != (DeviceCache.textureInUse == nullptr)) DeviceCache.blendDirty = 1;
    // Swapping one texture for another needs only this flag; the stage setup can stay.
    DeviceCache.textureDirty = 1;
    DeviceCache.textureInUse = texture;
    return 0;
}

int SetCachedBlendImage(int range, GpuTexture* texture, int param) {
    if (!HasDevice()) return -1;
    // A range or param of -1 means keep the present one. It is replaced before the comparison, so
    // a call that changes nothing else is recognised as a repeat and does not flush.
    if (range == -1) range = DeviceCache.blendImageRange;
    if (param == -1) param = DeviceCache.blendImageParam;
    if (!DeviceCache.force && range == DeviceCache.blendImageRange &&
        texture == DeviceCache.blendImageTexture && param == DeviceCache.blendImageParam) {
        return 0;
    }
    FlushPendingDraws();
    DeviceCache.blendImageRange = range;
    DeviceCache.blendImageTexture = texture;
    DeviceCache.blendImageParam = param;
    DeviceCache.blendDirty = 1;
    return 0;
}

int SetDeviceDiffuseSource(int source) {
    return SetCachedRenderState(&DeviceCache.diffuseSource, source, GpuRenderState::DiffuseMaterialSource,
                                source ? 1u : 0u, 0);
}

int SetDeviceSpecularSource(int source) {
    return SetCachedRenderState(&DeviceCache.specularSource, source, GpuRenderState::SpecularMaterialSource,
                                source ? 2u : 0u, 0);
}

int SetDeviceCullMode(int mode) {
    // The mirror keeps the caller's mode and not the device value, so ReapplyDeviceStates can pass
    // it back through this same mapping. Modes other than 1 and 2 cull nothing.
    uint32_t deviceMode = mode == 1 ? kCullCounterClockwise : mode == 2 ? kCullClockwise : kCullNone;
    SetCachedRenderState(&DeviceCache.cullMode, mode, GpuRenderState::CullMode, deviceMode, 0);
    return 0;
}

int SetDeviceShadeMode(int mode) {
    return SetCachedRenderState(&DeviceCache.shadeMode, mode, GpuRenderState::ShadeMode,
                                static_cast<uint32_t>(mode), 0);
}

int SetDeviceFillMode(int mode) {
    return SetCachedRenderState(&DeviceCache.fillMode, mode, GpuRenderState::FillMode,
                                static_cast<uint32_t>(mode), 0);
}

int SetDeviceSpecularEnable(int on) {
    return SetCachedRenderState(&DeviceCache.specularEnable, on, GpuRenderState::SpecularEnable, on ? 1u : 0u,
                                0);
}

int SetDeviceTextureAddress(int mode, int stage) {
    // Checked here because the results of the three calls below are not looked at.
    if (stage < -1 || stage >= kStageCount) return -1;
    SetAddressAxis(mode, stage, GpuSamplerState::AddressU, DeviceCache.addressU);
    SetAddressAxis(mode, stage, GpuSamplerState::AddressV, DeviceCache.addressV);
    SetAddressAxis(mode, stage, GpuSamplerState::AddressW, DeviceCache.addressW);
    return 0;
}

int SetDeviceTextureAddressU(int mode, int stage) {
    return SetAddressAxis(mode, stage, GpuSamplerState::AddressU, DeviceCache.addressU);
}

int SetDeviceTextureAddressV(int mode, int stage) {
    return SetAddressAxis(mode, stage, GpuSamplerState::AddressV, DeviceCache.addressV);
}

int SetDeviceTextureAddressW(int mode, int stage) {
    return SetAddressAxis(mode, stage, GpuSamplerState::AddressW, DeviceCache.addressW);
}

int SetDeviceTextureTransform(int stage, int enable, const Matrix4* matrix) {
    if (stage < -1 || stage >= kStageCount) return -1;
    if (!HasDevice()) return 0;
    if (stage == -1) {
        FlushPendingDraws();
        // Stage -1 covers the first four stages, not all eight, and sends them without a
        // comparison. Only an enable of exactly 1 counts as on here.
        for (int s = 0; s < 4; ++s) SendTextureTransform(s, enable == 1, matrix);
        return 0;
    }
    // Only switching off a stage that is already off can be skipped. Switching on is always sent,
    // since the matrix may be new and is not compared.
    if (!enable && !DeviceCache.textureTransformEnabled[stage]) return 0;
    FlushPendingDraws();
    SendTextureTransform(stage, enable, matrix);
    return 0;
}

int SetDeviceFogEnable(int on) {
    return SetCachedRenderState(&DeviceCache.fogEnable, on, GpuRenderState::FogEnable, on ? 1u : 0u, 0);
}

int SetDeviceFogMode(int mode) {
    if (!HasDevice()) return 0;
    // Tested here as well as in the shared rule, because that rule returns 0 both for a skipped
    // and for a sent value and could not tell whether the shader flags must follow.
    if (!Differs(DeviceCache.fogMode, mode)) return 0;
    const int result = SetCachedRenderState(&DeviceCache.fogMode, mode, GpuRenderState::FogVertexMode,
                                            static_cast<uint32_t>(mode), 0);
    // Comes after the render state, whose setter has flushed the draws that still need the old
    // flags.
    SendFogFlags(mode);
    return result;
}

int SetDeviceFogColor(uint32_t color) {
    if (!HasDevice()) return 0;
    if (color == DeviceCache.fogColor && !DeviceCache.force) return 0;
    FlushPendingDraws();
    SendRenderState(GpuRenderState::FogColor, color);
    DeviceCache.fogColor = color;
    return 0;
}

int SetDeviceFogRange(float start, float end) {
    if (!HasDevice()) return 0;
    FlushPendingDraws();
    if (start != DeviceCache.fogStart || DeviceCache.force) {
        SendRenderState(GpuRenderState::FogStart, FloatBits(start));
        DeviceCache.fogStart = start;
    }
    if (end != DeviceCache.fogEnd || DeviceCache.force) {
        SendRenderState(GpuRenderState::FogEnd, FloatBits(end));
        DeviceCache.fogEnd = end;
    }
    // The register combines start and end, so it is sent once both mirrors hold their new values.
    SendFogRegister();
    return 0;
}

int SetDeviceFogDensity(float density) {
    if (!HasDevice()) return 0;
    if (density == DeviceCache.fogDensity && !DeviceCache.force) return 0;
    FlushPendingDraws();
    SendRenderState(GpuRenderState::FogDensity, FloatBits(density));
    DeviceCache.fogDensity = density;
    SendFogRegister();
    return 0;
}

int SetDeviceViewport(const GpuViewport& viewport) {
    if (!HasDevice()) return -1;
    const GpuViewport& mirror = Device.viewport;
    // Only the rectangle is compared; a viewport that differs just in its depth range counts as
    // unchanged.
    if (!DeviceCache.force && mirror.x == viewport.x && mirror.y == viewport.y &&
        mirror.width == viewport.width && mirror.height == viewport.height) {
        return 0;
    }
    // The flush must come before the scene is ended, as its draws need an open scene.
    FlushPendingDraws();
    EndDeviceScene();
    GpuResult result = SetGpuViewport(Device.device, viewport);
    if (GpuFailed(result)) {
        // The code's trailing line feed is part of the text.
        char text[96];
        std::snprintf(text, sizeof text, "ビューポートのセットに失敗しました ErrorCode %x\n",
                      static_cast<unsigned>(result));
        // The mirror is left at the old viewport, so the next request for this one reaches the
        // device again.
        return WriteLogText(text);
    }
    Device.viewport = viewport;
    return 0;
}

int SetDeviceViewportRect(int left, int top, int right, int bottom) {
    // Right and bottom lie just outside the area: 0 to 640 is 640 wide. They must not be smaller
    // than left and top, since the unsigned sizes would wrap to huge values.
    GpuViewport viewport = {static_cast<uint32_t>(left),
                            static_cast<uint32_t>(top),
                            static_cast<uint32_t>(right - left),
                            static_cast<uint32_t>(bottom - top),
                            0.0f,
                            1.0f};
    return SetDeviceViewport(viewport);
}

int SetDeviceScissorRect(const IntRect& rect) {
    if (!HasDevice()) return -1;
    const IntRect& mirror = Device.scissor;
    if (!DeviceCache.force && mirror.left == rect.left && mirror.top == rect.top &&
        mirror.right == rect.right && mirror.bottom == rect.bottom) {
        return 0;
    }
    FlushPendingDraws();
    EndDeviceScene();
    if (GpuFailed(SetGpuScissorRect(Device.device, {rect.left, rect.top, rect.right, rect.bottom})))
        return -1;
    Device.scissor = rect;
    return 0;
}

int SetDeviceRenderTarget(GpuSurface* surface) {
    if (!HasDevice() || surface == nullptr) return -1;
    if (surface != Device.renderTarget || DeviceCache.force) {
        FlushPendingDraws();
        if (GpuFailed(SetGpuRenderTarget(Device.device, 0, surface))) return -1;
        Device.renderTarget = surface;
    }
    // The viewport is set back to the whole surface even when the target itself did not change, so
    // a caller wanting a smaller area has to set it after this call.
    GpuSurfaceDesc desc;
    GetGpuSurfaceDesc(surface, &desc);
    return SetDeviceViewportRect(0, 0, desc.width, desc.height);
}

int ResetTexCoordIndices() {
    if (!HasDevice()) return 0;
    FlushPendingDraws();
    for (int stage = 0; stage < kStageCount; ++stage) {
        // Gives each stage the coordinate set of its own number. ApplyDefaultDeviceStates uses a
        // different order for the first four stages, so whichever ran last decides.
        SetGpuStageState(Device.device, stage, GpuStageState::TexCoordIndex, static_cast<uint32_t>(stage));
        DeviceCache.stages[stage].texCoordIndex = stage;
    }
    return 0;
}

int SetDeviceDialogBoxMode(int on) {
    EndDeviceScene();
    if (HasDevice()) SetGpuDialogBoxMode(Device.device, on);
    return 0;
}

int ResetDeviceDialogMode(int on) {
    if (!Screen.hardwareRendering || !HasDevice()) return 0;
    // Switched off first in every case, so a request for on enters the mode afresh.
    SetGpuDialogBoxMode(Device.device, 0);
    if (on) SetGpuDialogBoxMode(Device.device, 1);
    return 0;
}

// A null shader unbinds the current one, and no constants are sent then.
int SetDeviceVertexShader(GpuShader* shader) {
    return SetDeviceShader(&DeviceCache.vertexShader, shader, kVertexShaderKind);
}

int SetDevicePixelShader(GpuShader* shader) {
    return SetDeviceShader(&DeviceCache.pixelShader, shader, kPixelShaderKind);
}

// ---- Transforms

int SetWorldMatrix(const Matrix4* matrix) {
    // Matrices are not compared with the stored ones, so each call ends the current batch, even
    // with an equal matrix.
    FlushPendingDraws();
    Graphics.worldMatrix = *matrix;
    Graphics.worldMatrixSet = 1;
    InvalidateProducts();
    // The matrix and the products are kept up to date in either mode; the device is given the
    // matrix only for hardware rendering.
    if (Screen.hardwareRendering) SetDeviceWorldMatrix(matrix);
    return 0;
}

int SetViewMatrix(const Matrix4* matrix) {
    FlushPendingDraws();
    Graphics.viewMatrix = *matrix;
    Graphics.viewMatrixSet = 1;
    InvalidateProducts();
    if (Screen.hardwareRendering) SetDeviceViewMatrix(matrix);
    return 0;
}

int SetProjectionMatrix(const Matrix4* matrix) {
    FlushPendingDraws();
    Graphics.projectionMatrix = *matrix;
    InvalidateProducts();
    // What the device calls its projection also contains the viewport matrix, so a change to
    // either one sends the product again.
    if (Screen.hardwareRendering) SendProjectionProduct();
    return 0;
}

int SetViewportMatrix(const Matrix4* matrix) {
    FlushPendingDraws();
    Graphics.viewportMatrix = *matrix;
    Graphics.projectionMatrixSet = 1;
    InvalidateProducts();
    if (Screen.hardwareRendering) SendProjectionProduct();
    return 0;
}

// The three setters from here on talk to the device alone: they neither flush nor change the
// matrices in Graphics. The world matrix goes only to the fixed transform, while view and
// projection are also put in the shader registers.
int SetDeviceWorldMatrix(const Matrix4* matrix) {
    if (!HasDevice()) return -1;
    SetGpuTransform(Device.device, GpuTransform::World, matrix->m);
    return 0;
}

int SetDeviceViewMatrix(const Matrix4* matrix) {
    if (!HasDevice()) return -1;
    SetGpuTransform(Device.device, GpuTransform::View, matrix->m);
    // Must come before the lights, because SendLightPlacementRegisters reads the view back from
    // these registers.
    SendTransposed(kVertexRegisterView, matrix);
    for (int index = 0; index < kShaderLightCount; ++index) SendLightPlacementRegisters(index);
    return 0;
}

int SetDeviceProjectionMatrix(const Matrix4* matrix) {
    if (!HasDevice()) return -1;
    SetGpuTransform(Device.device, GpuTransform::Projection, matrix->m);
    SendTransposed(kVertexRegisterProjection, matrix);
    return 0;
}

// ---- Lights and material

int SetDeviceLight(int index, const GpuLight* light) {
    if (index < 0 || index >= kCachedLightCount || light == nullptr) return -1;
    if (!HasDevice()) return 0;
    FlushPendingDraws();
    // Stored first, since the register code reads the light from the cache. The cache holds more
    // lights than the shaders have registers for, so higher ones reach only the device's fixed
    // lighting.
    DeviceCache.lights[index] = *light;
    if (index < kShaderLightCount) SendLightRegisters(index);
    return GpuFailed(SetGpuLight(Device.device, index, *light)) ? -1 : 0;
}

int EnableDeviceLight(int index, int on) {
    if (index < 0 || index >= kCachedLightCount) return -1;
    if (!HasDevice()) return 0;
    FlushPendingDraws();
    DeviceCache.lightEnabled[index] = on;
    int& highest = DeviceCache.highestLight;
    if (on && index > highest) highest = index;
    // Only switching off the highest light can lower the mark. With lights 0, 2 and 5 on,
    // switching off 5 steps through 4 and 3 and stops at 2. The flag was cleared above, so the
    // search sees the new state.
    if (!on && index == highest) {
        // Down to the next enabled light below, or 0.
        do {
            --highest;
        } while (highest > 0 && !DeviceCache.lightEnabled[highest]);
        // Switching off light 0 while it is the highest steps to -1 and is brought back here, so a
        // mark of 0 does not tell whether light 0 is on.
        if (highest < 0) highest = 0;
    }
    if (index < kShaderLightCount) SendLightOnFlag(index);
    EnableGpuLight(Device.device, index, on);
    return 0;
}

int ApplyDeviceLight(int index, int on, const GpuLight* light) {
    if (!HasDevice()) return 0;
    // The description is used only when on is exactly 1, so a light can be switched off with a
    // null pointer. A refused description leaves the on flag as it was.
    if (on == 1 && SetDeviceLight(index, light) < 0) return -1;
    return EnableDeviceLight(index, on);
}

int SetDeviceMaterial(const GpuMaterial* material) {
    if (!HasDevice()) return 0;
    if (!DeviceCache.force && SameMaterial(*material, DeviceCache.material)) return 0;
    FlushPendingDraws();
    DeviceCache.material = *material;
    // Reads the cached material, so it has to follow the assignment.
    SendMaterialRegisters();
    SetGpuMaterial(Device.device, *material);
    return 0;
}

int SetDeviceAmbient(uint32_t argb) {
    if (!HasDevice()) return 0;
    FlushPendingDraws();
    // The colour has alpha in the top byte, while the mirror is ordered red, green, blue, alpha.
    // 0xFF804020 becomes about 0.502, 0.251, 0.125 and 1.
    DeviceCache.ambient[0] = ((argb >> 16) & 255) / 255.0f;
    DeviceCache.ambient[1] = ((argb >> 8) & 255) / 255.0f;
    DeviceCache.ambient[2] = (argb & 255) / 255.0f;
    DeviceCache.ambient[3] = (argb >> 24) / 255.0f;
    SendAmbientRegister();
    SendRenderState(GpuRenderState::Ambient, argb);
    return 0;
}

int CommitTextureBlendStateNow(const void* program, int a, int b) {
    FlushPendingDraws();
    if (Device.draw.commitTextureBlendState != nullptr) Device.draw.commitTextureBlendState(a, program, b);
    // The device now holds this program's stages instead of the cached ones, so both flags are
    // raised to have the cached blend and texture committed again.
    DeviceCache.blendDirty = 1;
    DeviceCache.textureDirty = 1;
    return 0;
}

// ---- Whole-cache passes

int InitDeviceStates() {
    if (!HasDevice()) return -1;
    // Comes first, because the setters called further down flush through the draw code's hooks.
    if (Device.draw.setupVertexBatch != nullptr) Device.draw.setupVertexBatch();

    GpuDevice* device = Device.device;
    for (int stage = kStageCount - 1; stage >= 0; --stage) {
        int* modes[3] = {&Graphics.textureAddressU[stage], &Graphics.textureAddressV[stage],
                         &Graphics.draw.textureAddressW[stage]};
        // An axis left at 0 becomes clamp, and the choice is written back to Graphics, so its
        // settings, the device and the mirrors start out the same.
        for (int* mode : modes) {
            if (*mode == 0) *mode = kAddressClamp;
        }
        SetGpuSamplerState(device, stage, GpuSamplerState::AddressU, *modes[0]);
        SetGpuSamplerState(device, stage, GpuSamplerState::AddressV, *modes[1]);
        SetGpuSamplerState(device, stage, GpuSamplerState::AddressW, *modes[2]);
        DeviceCache.addressU[stage] = *modes[0];
        DeviceCache.addressV[stage] = *modes[1];
        DeviceCache.addressW[stage] = *modes[2];
        for (GpuSamplerState filter :
             {GpuSamplerState::MagFilter, GpuSamplerState::MinFilter, GpuSamplerState::MipFilter}) {
            SetGpuSamplerState(device, stage, filter, kFilterPoint);
        }
        DeviceCache.magFilter[stage] = DeviceCache.minFilter[stage] = DeviceCache.mipFilter[stage] =
            kFilterPoint;
        DeviceCache.stageMaxAnisotropy[stage] = 1;
    }

    // These go straight to the device because the mirrors are not filled yet and would make the
    // comparisons meaningless; the assignments further down record matching values.
    SendRenderState(GpuRenderState::CullMode, kCullNone);
    SendRenderState(GpuRenderState::Lighting, 1);
    SendRenderState(GpuRenderState::ShadeMode, kShadeFlat);
    SendRenderState(GpuRenderState::DitherEnable, 0);
    SendRenderState(GpuRenderState::SpecularEnable, 1);
    SendRenderState(GpuRenderState::AmbientMaterialSource, 0);
    SendRenderState(GpuRenderState::NormalizeNormals, 1);
    SendRenderState(GpuRenderState::FogEnable, 0);
    SendRenderState(GpuRenderState::FogVertexMode, 0);
    SendRenderState(GpuRenderState::FogColor, 0);
    SendRenderState(GpuRenderState::FogStart, FloatBits(0.0f));
    SendRenderState(GpuRenderState::FogEnd, FloatBits(1.0f));
    // Read back from the device so the mirror starts from a real material; ReapplyDeviceStates
    // then sends it on to the shader registers too.
    GetGpuMaterial(device, &DeviceCache.material);

    int width = 0, height = 0;
    QueryScreenSize(&width, &height);
    ResetStageMirrors();
    Device.viewport = {0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0.0f, 1.0f};
    // -1 stands for no known setting, so the first real values given to these setters count as a
    // change.
    DeviceCache.alphaTestFunction = DeviceCache.alphaTestReference = -1;
    DeviceCache.blendImageRange = DeviceCache.blendImageParam = -1;
    // The depth and fill states were not sent above. Their starting values are only stored here
    // and reach the device through the forced ReapplyDeviceStates below.
    DeviceCache.zEnable = 1;
    DeviceCache.zWrite = 0;
    DeviceCache.zFunction = kCompareLessEqual;
    DeviceCache.depthBias = 0;
    DeviceCache.fillMode = kFillSolid;
    DeviceCache.blendMode = DeviceCache.blendAlphaTest = DeviceCache.blendParam = 0;
    DeviceCache.blendDirty = 1;
    DeviceCache.textureDirty = 0;
    DeviceCache.cullMode = 0;
    DeviceCache.specularEnable = 1;
    DeviceCache.lighting = 1;
    // Outside the 0 to 2 that SetDeviceFilterMode accepts, so the first valid mode differs from
    // it. The forced pass below is turned down for the same reason and leaves the point filters in
    // place.
    DeviceCache.filterMode = 3;
    DeviceCache.maxAnisotropy = 1;
    DeviceCache.fogStart = 0.0f;
    DeviceCache.fogEnd = 1.0f;
    DeviceCache.fogEnable = 0;
    DeviceCache.fogColor = 0;
    DeviceCache.fogMode = 0;
    Device.renderTarget = Device.backBuffer;
    Device.sceneOpen = 0;
    DeviceCache.textureInUse = nullptr;
    DeviceCache.blendImageTexture = nullptr;
    DeviceCache.shadeMode = kShadeFlat;

    // Runs before the scene is begun, because its viewport and scissor calls end the scene.
    ReapplyDeviceStates();
    BeginDeviceScene();
    if (Device.draw.prepareDefaultDrawState != nullptr) Device.draw.prepareDefaultDrawState();
    return 0;
}

int ReapplyDeviceStates() {
    if (!HasDevice()) return -1;
    // Each setter below is given its own mirrored value, which would be skipped as unchanged
    // without this flag.
    DeviceCache.force = 1;
    SetDeviceViewport(Device.viewport);
    SetDeviceScissorRect(Device.scissor);
    // Has to come before the single setters, as it switches culling off and the cached cull mode
    // must be sent after it.
    ApplyDefaultDeviceStates();
    SetDeviceFilterMode(DeviceCache.filterMode);
    if (Device.draw.commitTextureBlendState != nullptr) {
        DeviceCache.blendDirty = 1;
        Device.draw.commitTextureBlendState(0, nullptr, 0);
    }
    SetDeviceZEnable(DeviceCache.zEnable);
    SetDeviceZWrite(DeviceCache.zWrite);
    SetDeviceZFunc(DeviceCache.zFunction);
    SetDeviceDepthBias(DeviceCache.depthBias);
    SetDeviceFillMode(DeviceCache.fillMode);
    SetDeviceCullMode(DeviceCache.cullMode);
    SetDeviceShadeMode(DeviceCache.shadeMode);
    // A copy is passed because the setter writes the mirror the pointer would otherwise lead to.
    GpuMaterial material = DeviceCache.material;
    SetDeviceMaterial(&material);
    SetDeviceSpecularEnable(DeviceCache.specularEnable);
    SetDeviceDiffuseSource(DeviceCache.diffuseSource);
    SetDeviceSpecularSource(DeviceCache.specularSource);
    // Left set, the flag would make every later setter flush and send, even for a repeated value.
    DeviceCache.force = 0;
    return 0;
}

int ApplyDefaultDeviceStates() {
    if (!HasDevice()) return -1;
    FlushPendingDraws();
    GpuDevice* device = Device.device;
    // Stages 0 and 3 read the first coordinate set, stages 1 and 2 the second. Only these four
    // stages are touched; the others keep the index they have.
    static const int kTexCoordIndices[4] = {0, 1, 1, 0};
    for (int stage = 0; stage < 4; ++stage) {
        SetGpuSamplerState(device, stage, GpuSamplerState::AddressU, DeviceCache.addressU[stage]);
        SetGpuSamplerState(device, stage, GpuSamplerState::AddressV, DeviceCache.addressV[stage]);
        SetGpuStageState(device, stage, GpuStageState::TexCoordIndex, kTexCoordIndices[stage]);
        DeviceCache.stages[stage].texCoordIndex = kTexCoordIndices[stage];
        if (Device.stageTempRegisterUsable)
            SetGpuStageState(device, stage, GpuStageState::ResultArgument, kArgCurrent);
    }
    SendRenderState(GpuRenderState::ShadeMode, static_cast<uint32_t>(DeviceCache.shadeMode));
    SendRenderState(GpuRenderState::Lighting, DeviceCache.lighting ? 1u : 0u);
    // The device culls nothing until the cached mode is sent again (ReapplyDeviceStates does);
    // the mirror keeps that mode.
    SendRenderState(GpuRenderState::CullMode, kCullNone);
    SendRenderState(GpuRenderState::DitherEnable, 0);
    SendDefaultShaderConstants();
    // Draws run without shaders: a bound one is unset, and the next draw sets its vertex format
    // again whatever a shader's user may have set.
    if (DeviceCache.vertexShader != nullptr) SetDeviceVertexShader(nullptr);
    if (DeviceCache.pixelShader != nullptr) SetDevicePixelShader(nullptr);
    Batch.deviceVertexFormat = -1;
    return 0;
}

// Sends the whole cache to the device again, for when the device no longer holds what the mirrors
// say. The values come from the mirrors and from Graphics, so both must still be intact.
int RestoreDeviceStates() {
    if (!HasDevice()) return -1;
    DeviceStateCache& cache = DeviceCache;
    cache.force = 1;
    SendRenderState(GpuRenderState::DitherEnable, 0);
    cache.textureInUse = nullptr;
    FlushPendingDraws();
    cache.blendDirty = 1;
    SetDeviceSpecularEnable(cache.specularEnable);
    SetDeviceCullMode(cache.cullMode);
    SetDeviceFilterMode(cache.filterMode);
    SetDeviceShadeMode(cache.shadeMode);
    SetDeviceMaxAnisotropy(cache.maxAnisotropy);
    for (int stage = 0; stage < kStageCount; ++stage) {
        SetDeviceTextureAddressU(cache.addressU[stage], stage);
        SetDeviceTextureAddressV(cache.addressV[stage], stage);
        SetDeviceTextureAddressW(cache.addressW[stage], stage);
        // Sent directly, since SetDeviceTextureTransform would skip a stage that is off. The local
        // copy keeps the source apart from the mirror entry being written.
        Matrix4 transform = cache.textureTransform[stage];
        SendTextureTransform(stage, cache.textureTransformEnabled[stage], &transform);
    }
    SetDeviceFogEnable(cache.fogEnable);
    SetDeviceFogMode(cache.fogMode);
    SetDeviceFogColor(cache.fogColor);
    SetDeviceFogRange(cache.fogStart, cache.fogEnd);
    SetDeviceFogDensity(cache.fogDensity);
    SetDeviceZEnable(cache.zEnable);
    SetDeviceZWrite(cache.zWrite);
    SetDeviceZFunc(cache.zFunction);
    SetDeviceDepthBias(cache.depthBias);
    SetDeviceFillMode(cache.fillMode);

    // World and view go through the device setters, so they are sent whatever
    // Screen.hardwareRendering says, and one rebuild of the products below serves them both.
    Matrix4 world = Graphics.worldMatrix, view = Graphics.viewMatrix;
    SetDeviceWorldMatrix(&world);
    Graphics.worldMatrixSet = 1;
    SetDeviceViewMatrix(&view);
    Graphics.viewMatrixSet = 1;
    InvalidateProducts();
    // Copies again, because these two setters store into the very matrices they would be reading.
    Matrix4 projection = Graphics.projectionMatrix, viewport = Graphics.viewportMatrix;
    SetProjectionMatrix(&projection);
    SetViewportMatrix(&viewport);

    GpuMaterial material = cache.material;
    SetDeviceMaterial(&material);
    SetDeviceSpecularEnable(cache.specularEnable);
    SetDeviceDiffuseSource(cache.diffuseSource);
    SetDeviceSpecularSource(cache.specularSource);
    // The cache keeps the ambient colour as floats, so it is packed into the form the setter
    // takes.
    SetDeviceAmbient(PackAmbient());
    SetDeviceLighting(cache.lighting);
    for (int index = 0; index < kCachedLightCount; ++index) {
        // Type 0 marks an entry in which no light was stored. The others are sent even when
        // switched off, so the device has both their description and their flag.
        if (cache.lights[index].type == 0) continue;
        GpuLight light = cache.lights[index];
        SetDeviceLight(index, &light);
        EnableDeviceLight(index, cache.lightEnabled[index]);
    }
    const IntRect& area = Graphics.drawArea;
    // Updates the viewport mirror to the draw area; the scissor follows, and ReapplyDeviceStates
    // below sends the same two rectangles again.
    SetDeviceViewportRect(area.left, area.top, area.right, area.bottom);
    SetDeviceScissorRect(area);
    // Lasts only for the upper four stages, as ReapplyDeviceStates goes on to give the first four
    // the default order 0, 1, 1, 0.
    ResetTexCoordIndices();
    if (Device.draw.commitTextureBlendState != nullptr) Device.draw.commitTextureBlendState(0, nullptr, 0);
    // Clears the force flag when it ends, so anything that needs a forced send has to come before
    // this call.
    ReapplyDeviceStates();
    cache.force = 0;
    return 0;
}
