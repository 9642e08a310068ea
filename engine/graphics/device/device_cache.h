// The device-state cache: every device state the engine sets goes through a cached setter
// that remembers the last value sent, so the draws of a frame make no redundant device calls.
//
// The rule every cached setter follows: without a device it returns the value its table
// gives (0 or -1); a value equal to the mirror is not sent unless the force flag is set;
// otherwise the pending vertex batch is drawn first, then the value is sent and mirrored.
#pragma once

#include <cstdint>

#include "engine/graphics/device/matrix_math.h"
#include "platform/gpu/gpu.h"

constexpr int kCachedLightCount = 256;
constexpr int kVertexConstantCount = 256;
constexpr int kPixelConstantCount = 32;
constexpr int kVertexBoolConstantCount = 16;

// The shader-constant registers the cache keeps for the engine's shaders. Float registers
// hold four floats; matrices are stored transposed.
constexpr int kRegisterDefaults = 0;          // vertex (0, 1, 0, 0), pixel (0, 0.5, 1, 2)
constexpr int kRegisterAmbient = 1;           // vertex and pixel: ambient x material ambient + emissive
constexpr int kVertexRegisterProjection = 2;  // c2-c5
constexpr int kVertexRegisterView = 6;        // c6-c9
// c10: end / (end - start), -1 / (end - start), density, e
constexpr int kVertexRegisterFog = 10;
// c11-c13 and pixel c2-c4: material diffuse, specular, (power, 0, 0, 0)
constexpr int kVertexRegisterMaterial = 11;
constexpr int kPixelRegisterMaterial = 2;
// Lights 0-3, seven vertex registers each from c14: view-space position, view-space
// direction, diffuse, specular, ambient x material ambient (0 while the light is off),
// (range, attenuation 0, 1, 2), (cos(theta / 2), cos(phi / 2), falloff, 0); three pixel
// registers each from c9: diffuse, specular, ambient x material ambient.
constexpr int kShaderLightCount = 4;
constexpr int kVertexRegisterLights = 14;
constexpr int kVertexRegistersPerLight = 7;
constexpr int kPixelRegisterLights = 9;
constexpr int kPixelRegistersPerLight = 3;
// Vertex bool registers: b0-b3 fog mode linear, exponential, squared exponential, any;
// from b4, three per light: on, point or spot, spot.
constexpr int kBoolFogLinear = 0;
constexpr int kBoolFogAny = 3;
constexpr int kBoolLights = 4;
constexpr int kBoolsPerLight = 3;

// One stage of a texture-stage programme. Arguments and operations are device values;
// -1 leaves the device's value unchanged.
struct TextureStageRecord {
    int32_t texture;  // caller programmes only; in table programmes stage 0 holds the count
    int32_t texCoordIndex;
    int32_t resultToTemp;  // 0 or 1
    int16_t alphaArgument1, alphaArgument2, alphaOperation;
    int16_t colorArgument1, colorArgument2, colorOperation;
};

struct DeviceStateCache {
    platform::GpuTexture* textureInUse;  // stage 0 texture of the draws, or null
    platform::GpuTexture* blendImageTexture;

    // The texture-stage programme last committed.
    int stageCount;
    TextureStageRecord stages[platform::kMaxTextureStages];

    int filterMode;  // 0 nearest, 1 bilinear, 2 anisotropic; 3 unknown (forces the next set)
    int maxAnisotropy;
    int stageMaxAnisotropy[platform::kMaxTextureStages];
    int magFilter[platform::kMaxTextureStages];
    int minFilter[platform::kMaxTextureStages];
    int mipFilter[platform::kMaxTextureStages];

    int zEnable, zWrite, zFunction, depthBias;

    int textureTransformEnabled[platform::kMaxTextureStages];
    Matrix4 textureTransform[platform::kMaxTextureStages];

    int shadeMode, fillMode;
    int cullMode;  // engine value: 0 none, 1 counter-clockwise, 2 clockwise
    int addressU[platform::kMaxTextureStages];
    int addressV[platform::kMaxTextureStages];
    int addressW[platform::kMaxTextureStages];

    int fogEnable, fogMode;
    uint32_t fogColor;
    float fogStart, fogEnd, fogDensity;
    int highestLight;  // highest enabled light index
    int lighting;

    int lightEnabled[kCachedLightCount];
    platform::GpuLight lights[kCachedLightCount];

    float ambient[4];
    platform::GpuMaterial material;
    int diffuseSource, specularSource;
    int specularEnable;

    // The pending blend state, committed by the draw code.
    int blendMode;
    int blendAlphaTest;
    int blendParam;
    int alphaTestFunction, alphaTestReference;
    int blendImageRange, blendImageParam;
    int blendDirty;
    int textureDirty;

    // The engine's shader constants (see the register list above) and the bound shaders.
    float vertexConstants[kVertexConstantCount][4];
    float pixelConstants[kPixelConstantCount][4];
    int vertexBoolConstants[kVertexBoolConstantCount];
    platform::GpuShader* vertexShader;
    platform::GpuShader* pixelShader;

    int force;  // 1: every cached setter sends its value even when it equals the mirror
};

extern DeviceStateCache DeviceCache;

// Draws what the vertex batch holds (when the draw code has a batch).
int FlushPendingDraws();

// ---- Cached setters (engine values)

int SetDeviceLighting(int on);
int SetDeviceLightingFast(int on);
int SetDeviceFilterMode(int mode);
int SetDeviceMaxAnisotropy(int count);
int SetCachedBlendState(int mode, int alphaTest, int param);
int SetCachedAlphaTest(int function, int reference);
int SetDeviceZEnable(int on);
int SetDeviceZEnableFast(int on);
int SetDeviceZWrite(int on);
int SetDeviceZFunc(int function);
int SetDeviceDepthBias(int bias);
int SetCachedTextureInUse(platform::GpuTexture* texture);
// -1 keeps range or param.
int SetCachedBlendImage(int range, platform::GpuTexture* texture, int param);
int SetDeviceDiffuseSource(int source);
int SetDeviceSpecularSource(int source);
int SetDeviceCullMode(int mode);
int SetDeviceShadeMode(int mode);  // device value: 1 flat, 2 gouraud
int SetDeviceFillMode(int mode);   // device value: 1 point, 2 wireframe, 3 solid
int SetDeviceSpecularEnable(int on);
// stage -1: all eight stages (sent from 7 down to 0); above 7: -1.
int SetDeviceTextureAddress(int mode, int stage);
int SetDeviceTextureAddressU(int mode, int stage);
int SetDeviceTextureAddressV(int mode, int stage);
int SetDeviceTextureAddressW(int mode, int stage);
// stage -1: stages 0-3 together.
int SetDeviceTextureTransform(int stage, int enable, const Matrix4* matrix);
int SetDeviceFogEnable(int on);
int SetDeviceFogMode(int mode);
int SetDeviceFogColor(uint32_t color);
int SetDeviceFogRange(float start, float end);
int SetDeviceFogDensity(float density);
int SetDeviceViewport(const platform::GpuViewport& viewport);
int SetDeviceViewportRect(int left, int top, int right, int bottom);
int SetDeviceScissorRect(const IntRect& rect);
int SetDeviceRenderTarget(platform::GpuSurface* surface);
int ResetTexCoordIndices();
int SetDeviceDialogBoxMode(int on);
int ResetDeviceDialogMode(int on);
// Binding a shader (not null) also sends it the engine's whole register table while the
// engine's constants are the current ones. -1 without a device or when the device refuses.
int SetDeviceVertexShader(platform::GpuShader* shader);
int SetDevicePixelShader(platform::GpuShader* shader);

// ---- Transforms (stored in GraphicsState; the products are rebuilt)

int SetWorldMatrix(const Matrix4* matrix);
int SetViewMatrix(const Matrix4* matrix);
int SetProjectionMatrix(const Matrix4* matrix);
int SetViewportMatrix(const Matrix4* matrix);
int SetDeviceWorldMatrix(const Matrix4* matrix);
int SetDeviceViewMatrix(const Matrix4* matrix);
int SetDeviceProjectionMatrix(const Matrix4* matrix);

// ---- Lights and material

int SetDeviceLight(int index, const platform::GpuLight* light);
int EnableDeviceLight(int index, int on);
int ApplyDeviceLight(int index, int on, const platform::GpuLight* light);
int SetDeviceMaterial(const platform::GpuMaterial* material);
int SetDeviceAmbient(uint32_t argb);
int CommitTextureBlendStateNow(const void* program, int a, int b);

// ---- Whole-cache passes

int InitDeviceStates();     // first set-up on a new device
int ReapplyDeviceStates();  // sends the cache's states again
int ApplyDefaultDeviceStates();
int RestoreDeviceStates();  // after a device rebuild
