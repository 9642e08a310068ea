// The 3D device the engine draws with: an adapter with its capabilities and format checks,
// a device with textures, surfaces, render targets, a depth buffer, fixed-function render,
// texture-stage and sampler states, transforms, lights and material, drawing from user
// memory, and presentation into the window; plus the vertical-blank wait.
//
// Values that the engine stores, compares, logs or puts in tables (formats, render-state
// values, blend factors, texture-stage operations and arguments, vertex-format bits,
// primitive types, result codes) keep the numbers of the classic fixed-function device
// interface the engine was written for. Everything runs on the game's thread.
//
// Backed by OpenGL 2.1 (compatibility profile) through SDL2's GL context and libepoxy.
// The back buffer is an offscreen framebuffer kept top row first, like every texture and
// render target here; only presentation flips it into the window.
#pragma once

#include <cstdint>

namespace platform {

struct Window;

// ---- Results

using GpuResult = int32_t;
constexpr GpuResult kGpuOk = 0;
constexpr GpuResult kGpuInvalidCall = static_cast<int32_t>(0x8876086C);
constexpr GpuResult kGpuNotAvailable = static_cast<int32_t>(0x8876089A);
constexpr GpuResult kGpuDeviceLost = static_cast<int32_t>(0x88760868);
constexpr GpuResult kGpuDeviceNotReset = static_cast<int32_t>(0x88760869);
constexpr GpuResult kGpuOutOfVideoMemory = static_cast<int32_t>(0x8876017C);
constexpr GpuResult kGpuOutOfMemory = static_cast<int32_t>(0x8007000E);
constexpr bool GpuFailed(GpuResult result) {
    return result < 0;
}

// ---- Formats

constexpr int GpuFourCc(char a, char b, char c, char d) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint8_t>(a)) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24));
}

enum GpuFormat : int {
    kFormatUnknown = 0,
    kFormatR8G8B8 = 20,
    kFormatA8R8G8B8 = 21,
    kFormatX8R8G8B8 = 22,
    kFormatR5G6B5 = 23,
    kFormatX1R5G5B5 = 24,
    kFormatA1R5G5B5 = 25,
    kFormatA4R4G4B4 = 26,
    kFormatR3G3B2 = 27,
    kFormatA8R3G3B2 = 29,
    kFormatX4R4G4B4 = 30,
    kFormatA2B10G10R10 = 31,
    kFormatA8B8G8R8 = 32,
    kFormatX8B8G8R8 = 33,
    kFormatD32 = 71,
    kFormatD24X8 = 77,
    kFormatD16 = 80,
    kFormatIndex16 = 101,
    kFormatIndex32 = 102,
    kFormatA16B16G16R16F = 113,
    kFormatA32B32G32R32F = 116,
    kFormatDxt1 = GpuFourCc('D', 'X', 'T', '1'),
    kFormatDxt2 = GpuFourCc('D', 'X', 'T', '2'),
    kFormatDxt3 = GpuFourCc('D', 'X', 'T', '3'),
    kFormatDxt4 = GpuFourCc('D', 'X', 'T', '4'),
    kFormatDxt5 = GpuFourCc('D', 'X', 'T', '5'),
};

// What a format is checked for (GpuCheckFormat).
enum class GpuFormatUse { Texture, RenderTarget, DepthStencil };

// Where a resource lives: the default pool is the device's own memory (not lockable, except
// dynamic textures), managed resources keep a CPU copy, system memory is CPU only.
enum GpuPool : int { kPoolDefault = 0, kPoolManaged = 1, kPoolSystemMemory = 2 };

constexpr int kUsageRenderTarget = 0x1;
constexpr int kUsageDepthStencil = 0x2;
constexpr int kUsageWriteOnly = 0x8;
constexpr int kUsageDynamic = 0x200;

constexpr int kLockReadOnly = 0x10;
constexpr int kLockDiscard = 0x2000;

// ---- Plain records

struct GpuRect {
    int left, top, right, bottom;
};

struct GpuColorValue {
    float r, g, b, a;
};

struct GpuVector {
    float x, y, z;
};

enum GpuLightType : int { kLightPoint = 1, kLightSpot = 2, kLightDirectional = 3 };

struct GpuLight {
    int type;
    GpuColorValue diffuse, specular, ambient;
    GpuVector position, direction;
    float range, falloff;
    float attenuation0, attenuation1, attenuation2;
    float theta, phi;  // inner and outer cone angles (whole angles, radians)
};

struct GpuMaterial {
    GpuColorValue diffuse, ambient, specular, emissive;
    float power;
};

struct GpuViewport {
    uint32_t x, y, width, height;
    float minZ, maxZ;
};

struct GpuLockedRect {
    int pitch;
    void* bits;
};

struct GpuSurfaceDesc {
    int format;
    int usage;
    int pool;
    int width, height;
};

// Capabilities. Shader versions are coded as 0xFFFE0000 | major << 8 | minor (vertex) and
// 0xFFFF0000 | major << 8 | minor (pixel).
struct GpuCaps {
    uint32_t vertexShaderVersion;
    uint32_t pixelShaderVersion;
    int maxTextureWidth, maxTextureHeight;
    int maxTextureStages;  // stages that can combine
    int maxSimultaneousTextures;
    int maxAnisotropy;
    int stageTempRegister;         // the temporary register as a stage result
    int blendOperations;           // subtract, reverse subtract, min and max blending
    int powerOfTwoOnly;            // textures must have power-of-two sides...
    int nonPowerOfTwoConditional;  // ...except single-level clamped ones
    int squareOnly;                // textures must be square
    int hardwareVertexProcessing;
};

constexpr uint32_t GpuVertexShaderVersion(int major, int minor) {
    return 0xFFFE0000u | static_cast<uint32_t>(major << 8 | minor);
}
constexpr uint32_t GpuPixelShaderVersion(int major, int minor) {
    return 0xFFFF0000u | static_cast<uint32_t>(major << 8 | minor);
}

struct GpuAdapterIdentifier {
    char driver[512];
    char description[512];
};

// Presentation of the device's back buffer. The back buffer always keeps its contents
// across a present.
struct GpuPresentParameters {
    int width, height;  // back buffer
    int format;         // back-buffer format
    int windowed;
    int refreshRate;  // full screen only; 0 = any
    int immediate;    // 1: present without waiting for the vertical blank
    int lockable;     // asked for a lockable back buffer (lockable where the adapter allows it)
    int multisampleType;
    int multisampleQuality;
};

constexpr int kCreateSoftwareVertexProcessing = 0x20;
constexpr int kCreateHardwareVertexProcessing = 0x40;
constexpr int kCreateMixedVertexProcessing = 0x80;
constexpr int kCreateMultithreaded = 0x4;
constexpr int kCreateFpuPreserve = 0x2;

// ---- States

// Render states; their values are the classic ones (see the comments).
enum class GpuRenderState : int {
    ZEnable,    // 0, 1
    FillMode,   // 1 point, 2 wireframe, 3 solid
    ShadeMode,  // 1 flat, 2 gouraud
    ZWriteEnable,
    AlphaTestEnable,
    SourceBlend,       // GpuBlend
    DestinationBlend,  // GpuBlend
    CullMode,          // 1 none, 2 clockwise, 3 counter-clockwise
    ZFunction,         // GpuCompare
    AlphaReference,    // 0-255
    AlphaFunction,     // GpuCompare
    DitherEnable,
    AlphaBlendEnable,
    FogEnable,
    SpecularEnable,
    FogColor,       // 0xAARRGGBB
    FogTableMode,   // 0 none, 1 exp, 2 exp2, 3 linear
    FogStart,       // float bits
    FogEnd,         // float bits
    FogDensity,     // float bits
    TextureFactor,  // 0xAARRGGBB
    Lighting,
    Ambient,        // 0xAARRGGBB
    FogVertexMode,  // 0 none, 1 exp, 2 exp2, 3 linear
    ColorVertex,
    NormalizeNormals,
    DiffuseMaterialSource,  // 0 material, 1 diffuse vertex colour, 2 specular vertex colour
    SpecularMaterialSource,
    AmbientMaterialSource,
    EmissiveMaterialSource,
    BlendOperation,     // GpuBlendOperation
    DepthBias,          // float bits
    ScissorTestEnable,  // stored only
    Count
};

enum GpuBlend : int {
    kBlendZero = 1,
    kBlendOne = 2,
    kBlendSourceColor = 3,
    kBlendInverseSourceColor = 4,
    kBlendSourceAlpha = 5,
    kBlendInverseSourceAlpha = 6,
    kBlendDestinationAlpha = 7,
    kBlendInverseDestinationAlpha = 8,
    kBlendDestinationColor = 9,
    kBlendInverseDestinationColor = 10,
    kBlendSourceAlphaSaturate = 11,
};

enum GpuBlendOperation : int {
    kBlendOpAdd = 1,
    kBlendOpSubtract = 2,
    kBlendOpReverseSubtract = 3,
    kBlendOpMin = 4,
    kBlendOpMax = 5,
};

enum GpuCompare : int {
    kCompareNever = 1,
    kCompareLess = 2,
    kCompareEqual = 3,
    kCompareLessEqual = 4,
    kCompareGreater = 5,
    kCompareNotEqual = 6,
    kCompareGreaterEqual = 7,
    kCompareAlways = 8,
};

constexpr int kCullNone = 1;
constexpr int kCullClockwise = 2;
constexpr int kCullCounterClockwise = 3;
constexpr int kShadeFlat = 1;
constexpr int kShadeGouraud = 2;
constexpr int kFillPoint = 1;
constexpr int kFillWireframe = 2;
constexpr int kFillSolid = 3;

// Texture-stage states of stages 0-7.
enum class GpuStageState : int {
    ColorOperation,  // GpuStageOperation
    ColorArgument1,  // GpuStageArgument
    ColorArgument2,
    AlphaOperation,
    AlphaArgument1,
    AlphaArgument2,
    TexCoordIndex,          // vertex texture-coordinate set of this stage
    TextureTransformFlags,  // 0 off, 1-4 coordinate count, | 256 projected
    ResultArgument,         // kArgCurrent or kArgTemp
    Count
};

enum GpuStageOperation : int {
    kStageDisable = 1,
    kStageSelectArg1 = 2,
    kStageSelectArg2 = 3,
    kStageModulate = 4,
    kStageModulate2x = 5,
    kStageModulate4x = 6,
    kStageAdd = 7,
    kStageAddSigned = 8,
    kStageAddSigned2x = 9,
    kStageSubtract = 10,
    kStageBlendDiffuseAlpha = 12,
    kStageBlendTextureAlpha = 13,
    kStageBlendFactorAlpha = 14,
    kStageBlendCurrentAlpha = 16,
};

enum GpuStageArgument : int {
    kArgDiffuse = 0,
    kArgCurrent = 1,
    kArgTexture = 2,
    kArgFactor = 3,
    kArgSpecular = 4,
    kArgTemp = 5,
    kArgComplement = 0x10,      // flag: 1 - argument
    kArgAlphaReplicate = 0x20,  // flag: the argument's alpha in every channel
};

constexpr int kTextureTransformProjected = 256;

enum class GpuSamplerState : int {
    AddressU,  // 1 wrap, 2 mirror, 3 clamp, 4 border, 5 mirror once
    AddressV,
    AddressW,
    BorderColor,  // 0xAARRGGBB
    MagFilter,    // 0 none, 1 point, 2 linear, 3 anisotropic
    MinFilter,
    MipFilter,
    MaxAnisotropy,
    Count
};

constexpr int kAddressWrap = 1;
constexpr int kAddressMirror = 2;
constexpr int kAddressClamp = 3;
constexpr int kAddressBorder = 4;
constexpr int kAddressMirrorOnce = 5;
constexpr int kFilterNone = 0;
constexpr int kFilterPoint = 1;
constexpr int kFilterLinear = 2;
constexpr int kFilterAnisotropic = 3;

constexpr int kMaxTextureStages = 8;

enum class GpuTransform : int { World, View, Projection, Texture0, Texture7 = Texture0 + 7 };
constexpr GpuTransform GpuTextureTransform(int stage) {
    return static_cast<GpuTransform>(static_cast<int>(GpuTransform::Texture0) + stage);
}

// Vertex layout bits: one position kind, then optional parts in this order in memory.
constexpr int kVertexPosition = 0x002;        // x, y, z
constexpr int kVertexPretransformed = 0x004;  // x, y, z, rhw in target pixels
constexpr int kVertexPositionMask = 0x00E;
constexpr int kVertexNormal = 0x010;
constexpr int kVertexDiffuse = 0x040;    // 0xAARRGGBB
constexpr int kVertexSpecular = 0x080;   // 0xAARRGGBB
constexpr int kVertexTexCountShift = 8;  // number of coordinate sets, bits 8-11
constexpr int kVertexTexCountMask = 0xF00;
// Per set i, bits 16 + 2i give its size: 0 two floats, 1 three, 2 four, 3 one.
constexpr int VertexTexCoordSizeBits(int set, int floats) {
    int code = floats == 2 ? 0 : floats == 3 ? 1 : floats == 4 ? 2 : 3;
    return code << (16 + 2 * set);
}

enum GpuPrimitive : int {
    kPrimitivePointList = 1,
    kPrimitiveLineList = 2,
    kPrimitiveLineStrip = 3,
    kPrimitiveTriangleList = 4,
    kPrimitiveTriangleStrip = 5,
    kPrimitiveTriangleFan = 6,
};

constexpr int kClearTarget = 0x1;
constexpr int kClearZBuffer = 0x2;
constexpr int kClearStencil = 0x4;

enum GpuStretchFilter : int { kStretchNone = 0, kStretchPoint = 1, kStretchLinear = 2 };

// ---- Objects

struct GpuAdapter;  // the device interface's root object: adapter queries and device creation
struct GpuDevice;
struct GpuTexture;
struct GpuSurface;  // a texture level, render target, depth buffer, offscreen plain surface
struct GpuSwapChain;
struct GpuBuffer;  // vertex or index buffer
struct GpuShader;  // vertex or pixel shader
struct GpuVerticalBlank;

// The library behind the device (false when it cannot be loaded). Paired calls.
bool LoadGpuLibrary();
void FreeGpuLibrary();

// ---- Adapter

// nullptr when no device interface can be had.
GpuAdapter* CreateGpuAdapter();
void ReleaseGpuAdapter(GpuAdapter* adapter);
int GetGpuAdapterCount(GpuAdapter* adapter);
// The desktop's format (kFormatX8R8G8B8 on a 32-bit desktop).
GpuResult GetGpuDisplayFormat(GpuAdapter* adapter, int adapterIndex, int* format);
// Display modes the adapter offers in a format.
int CountGpuAdapterModes(GpuAdapter* adapter, int adapterIndex, int format);
GpuResult GetGpuCaps(GpuAdapter* adapter, int adapterIndex, GpuCaps* caps);
GpuResult GetGpuAdapterIdentifier(GpuAdapter* adapter, int adapterIndex, GpuAdapterIdentifier* identifier);
// kGpuOk when a resource of the format can be made for the use on a screen of screenFormat.
GpuResult CheckGpuFormat(GpuAdapter* adapter, int adapterIndex, int screenFormat, GpuFormatUse use,
                         int format);
GpuResult CheckGpuDepthStencilMatch(GpuAdapter* adapter, int adapterIndex, int screenFormat,
                                    int renderTargetFormat, int depthFormat);
// Multisampling: only "none" is offered. qualityLevels may be null.
GpuResult CheckGpuMultisample(GpuAdapter* adapter, int adapterIndex, int format, int windowed,
                              int sampleCount, int* qualityLevels);

// ---- Device

// Makes the device on the window (nullptr: a hidden window of its own, for tests and tools).
GpuResult CreateGpuDevice(GpuAdapter* adapter, int adapterIndex, Window* window, int behaviour,
                          const GpuPresentParameters& parameters, GpuDevice** device);
void ReleaseGpuDevice(GpuDevice* device);
// kGpuOk, or kGpuDeviceLost while the device cannot draw.
GpuResult TestGpuCooperativeLevel(GpuDevice* device);
GpuResult GetGpuDeviceCaps(GpuDevice* device, GpuCaps* caps);

GpuResult GetGpuBackBuffer(GpuDevice* device, GpuSurface** surface);  // adds a reference
GpuResult GetGpuSwapChain(GpuDevice* device, GpuSwapChain** swapChain);
// The parameters the device presents with: those it was made with, but a full-screen refresh
// rate the display does not have at that size is 0 (the display's own).
GpuResult GetGpuPresentParameters(GpuSwapChain* swapChain, GpuPresentParameters* parameters);
void ReleaseGpuSwapChain(GpuSwapChain* swapChain);

GpuResult BeginGpuScene(GpuDevice* device);
GpuResult EndGpuScene(GpuDevice* device);
// Clears the rectangles (all of the viewport when count is 0), cut to the viewport.
GpuResult ClearGpu(GpuDevice* device, int count, const GpuRect* rects, int flags, uint32_t color, float z,
                   uint32_t stencil);
// Shows the back buffer (or its source rectangle) in the window (or its destination rectangle).
// Waits for the vertical blank unless the device was made immediate.
GpuResult PresentGpu(GpuDevice* device, const GpuRect* source, const GpuRect* destination);

// Resources. Textures and surfaces are reference counted; Release drops one reference.
GpuResult CreateGpuTexture(GpuDevice* device, int width, int height, int levels, int usage, int format,
                           int pool, GpuTexture** texture);
void ReleaseGpuTexture(GpuTexture* texture);
int GetGpuTextureLevelCount(GpuTexture* texture);
GpuResult GetGpuTextureLevelDesc(GpuTexture* texture, int level, GpuSurfaceDesc* desc);
GpuResult GetGpuTextureSurface(GpuTexture* texture, int level, GpuSurface** surface);  // adds a reference
GpuResult LockGpuTexture(GpuTexture* texture, int level, GpuLockedRect* locked, const GpuRect* rect,
                         int flags);
GpuResult UnlockGpuTexture(GpuTexture* texture, int level);
// Copies every level of a system-memory texture into a default-pool texture.
GpuResult UpdateGpuTexture(GpuDevice* device, GpuTexture* source, GpuTexture* destination);

GpuResult CreateGpuRenderTarget(GpuDevice* device, int width, int height, int format, int multisampleType,
                                int multisampleQuality, int lockable, GpuSurface** surface);
GpuResult CreateGpuDepthStencil(GpuDevice* device, int width, int height, int format, int multisampleType,
                                int multisampleQuality, int discard, GpuSurface** surface);
GpuResult CreateGpuOffscreenSurface(GpuDevice* device, int width, int height, int format, int pool,
                                    GpuSurface** surface);
void AddGpuSurfaceReference(GpuSurface* surface);
void ReleaseGpuSurface(GpuSurface* surface);
GpuResult GetGpuSurfaceDesc(GpuSurface* surface, GpuSurfaceDesc* desc);
// Lockable: texture levels of lockable textures, offscreen surfaces and, where the adapter
// allows it, a back buffer made lockable. Render targets are read through a copy.
GpuResult LockGpuSurface(GpuSurface* surface, GpuLockedRect* locked, const GpuRect* rect, int flags);
GpuResult UnlockGpuSurface(GpuSurface* surface);
// Copies between device surfaces, scaling when the rectangles differ.
GpuResult StretchGpuSurface(GpuDevice* device, GpuSurface* source, const GpuRect* sourceRect,
                            GpuSurface* destination, const GpuRect* destinationRect, int filter);
// Copies a system-memory surface into a device surface at a point (no scaling).
GpuResult UpdateGpuSurface(GpuDevice* device, GpuSurface* source, const GpuRect* sourceRect,
                           GpuSurface* destination, int x, int y);
// Reads a render target into a system-memory surface of the same size and format.
GpuResult ReadGpuRenderTarget(GpuDevice* device, GpuSurface* renderTarget, GpuSurface* destination);
GpuResult FillGpuSurface(GpuDevice* device, GpuSurface* surface, const GpuRect* rect, uint32_t color);

GpuResult SetGpuRenderTarget(GpuDevice* device, int index, GpuSurface* surface);
GpuResult GetGpuRenderTarget(GpuDevice* device, int index, GpuSurface** surface);  // adds a reference
GpuResult SetGpuDepthStencil(GpuDevice* device, GpuSurface* surface);
GpuResult SetGpuViewport(GpuDevice* device, const GpuViewport& viewport);
GpuResult GetGpuViewport(GpuDevice* device, GpuViewport* viewport);
GpuResult SetGpuScissorRect(GpuDevice* device, const GpuRect& rect);

GpuResult SetGpuRenderState(GpuDevice* device, GpuRenderState state, uint32_t value);
GpuResult GetGpuRenderState(GpuDevice* device, GpuRenderState state, uint32_t* value);
GpuResult SetGpuStageState(GpuDevice* device, int stage, GpuStageState state, uint32_t value);
GpuResult SetGpuSamplerState(GpuDevice* device, int stage, GpuSamplerState state, uint32_t value);
GpuResult SetGpuTexture(GpuDevice* device, int stage, GpuTexture* texture);
// Row-major matrices used with row vectors (translation in elements 12-14).
GpuResult SetGpuTransform(GpuDevice* device, GpuTransform transform, const float matrix[16]);
GpuResult SetGpuLight(GpuDevice* device, int index, const GpuLight& light);
GpuResult EnableGpuLight(GpuDevice* device, int index, int enable);
GpuResult SetGpuMaterial(GpuDevice* device, const GpuMaterial& material);
GpuResult GetGpuMaterial(GpuDevice* device, GpuMaterial* material);
GpuResult SetGpuVertexFormat(GpuDevice* device, int vertexFormat);
// Dialog boxes over a full-screen device. The window system keeps presents off its own
// windows (the menu bar, popups, dialogs), so only this shows: a menu bar drawn over the top
// of a bare window's client area, which a device on the window covers, shows while the mode
// is on.
GpuResult SetGpuDialogBoxMode(GpuDevice* device, int enable);

// Draws primitiveCount primitives from vertices in user memory in the current vertex format.
GpuResult DrawGpuPrimitives(GpuDevice* device, int primitive, int primitiveCount, const void* vertices,
                            int stride);
// The same through 16-bit (kFormatIndex16) or 32-bit indices.
GpuResult DrawGpuIndexedPrimitives(GpuDevice* device, int primitive, int minIndex, int vertexCount,
                                   int primitiveCount, const void* indices, int indexFormat,
                                   const void* vertices, int stride);

// Vertex and index buffers (their memory is locked, written and unlocked by the engine).
GpuResult CreateGpuVertexBuffer(GpuDevice* device, int length, int usage, int vertexFormat, int pool,
                                GpuBuffer** buffer);
GpuResult CreateGpuIndexBuffer(GpuDevice* device, int length, int usage, int indexFormat, int pool,
                               GpuBuffer** buffer);
void ReleaseGpuBuffer(GpuBuffer* buffer);
GpuResult LockGpuBuffer(GpuBuffer* buffer, int offset, int size, void** data, int flags);
GpuResult UnlockGpuBuffer(GpuBuffer* buffer);

// Shaders. Their code is GLSL source text (version 1.20); creation compiles it and fails
// on a device whose caps report a shader version below 2.0 or on code that does not
// compile. Draws always run the fixed-function pipeline: the engine makes its shaders and
// unsets them but never draws through one, so setting a shader other than null is refused
// unless the test surface allows binding.
GpuResult CreateGpuVertexShader(GpuDevice* device, const void* code, int size, GpuShader** shader);
GpuResult CreateGpuPixelShader(GpuDevice* device, const void* code, int size, GpuShader** shader);
void ReleaseGpuShader(GpuShader* shader);
GpuResult SetGpuVertexShader(GpuDevice* device, GpuShader* shader);
GpuResult SetGpuPixelShader(GpuDevice* device, GpuShader* shader);
// The shaders' constant registers: float registers hold four floats (256 for vertex
// shaders, 32 for pixel shaders), integer registers four ints (16 each), bool registers
// one int (16 each).
enum class GpuShaderConstants : int { VertexFloat, VertexInt, VertexBool, PixelFloat, PixelInt, PixelBool };
GpuResult SetGpuShaderConstants(GpuDevice* device, GpuShaderConstants kind, int start, const void* data,
                                int count);

// ---- Vertical blank

// The wait for the display's vertical blank, and its clock. nullptr when it cannot be had.
GpuVerticalBlank* CreateGpuVerticalBlank();
void ReleaseGpuVerticalBlank(GpuVerticalBlank* verticalBlank);
// Returns at the start of the next vertical blank.
GpuResult WaitForGpuVerticalBlank(GpuVerticalBlank* verticalBlank);
// The clock the blank is timed on, in microseconds, and a sleep on it. Pacing code uses
// these so that tests can drive it through an injected clock.
int64_t GetVerticalBlankClock();
void SleepOnVerticalBlankClock(uint32_t milliseconds);

}  // namespace platform
