// Records behind the GPU layer's objects, shared by its sources only.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_testing.h"

struct SDL_Window;

namespace platform {

// How a device format is held and moved in GL.
struct GlFormat {
    int format;
    GLenum internalFormat;
    GLenum pixelFormat;  // for uploads and read-back
    GLenum pixelType;
    int bytesPerPixel;  // 0 for block-compressed formats
    int blockBytes;     // bytes per 4x4 block, block-compressed formats only
    bool depth;
};
// nullptr for a format the layer does not know.
const GlFormat* FindGlFormat(int format);

// Bytes of one row (of blocks, for compressed formats) and the number of such rows.
int FormatPitch(const GlFormat& format, int width);
int FormatRows(const GlFormat& format, int height);

// Starts SDL's video once for the process; false when it cannot start.
bool StartGpuVideo();

const testing::GpuProfile& CurrentGpuProfile();
const testing::GpuFailures& CurrentGpuFailures();
// The number a new device is known by, and whether the forced loss covers that device.
uint64_t NumberNewDevice();
bool IsDeviceForcedLost(uint64_t number);
bool ProfileHasFormat(const std::vector<int>& formats, int format);

// Call recording (a no-op unless a test started it).
void RecordGpuCall(testing::GpuCall call, int index, int state, uint32_t value);

// A surface's pixels: a texture level, a render target, the back buffer, a depth buffer or
// an offscreen system-memory plain surface.
enum class SurfaceKind { TextureLevel, RenderTarget, BackBuffer, DepthStencil, Offscreen };

struct GpuSurface {
    int references = 0;
    GpuDevice* device = nullptr;
    SurfaceKind kind = SurfaceKind::Offscreen;
    GpuTexture* texture = nullptr;  // texture levels: the owner
    int level = 0;
    int format = 0;
    int usage = 0;
    int pool = kPoolDefault;
    int width = 0, height = 0;
    GLuint glTexture = 0;     // colour surfaces: the texture holding the pixels
    GLuint renderbuffer = 0;  // depth surfaces
    GLuint framebuffer = 0;   // made on first use as a render target or copy source
    GpuSurface* attachedDepth = nullptr;
    std::vector<uint8_t> memory;  // offscreen surfaces; a locked back buffer's lock buffer
    int pitch = 0;
    bool locked = false;
    bool lockReadOnly = false;  // a locked back buffer: nothing to send back on unlock
    GpuRect lockRect{};         // a locked back buffer: the rectangle in the lock buffer
    // Held with an alpha channel its format lacks (see HoldInWindowLayout): the alpha is kept
    // at one, so blending and reading see what a surface without alpha gives.
    bool alphaHeldOpaque = false;
    // The back buffer's alpha, held at one, is written by draws (a masked draw costs the
    // rasterizer a read of every pixel it writes) and made one again before anything reads it
    // (RestoreOpaqueAlpha): true while draws may have left other values.
    bool alphaStale = false;
};

struct TextureLevel {
    int width = 0, height = 0;
    int pitch = 0;
    // The CPU copy of lockable textures. Its zeros are written when it is first used, not at
    // all when that use is a discarding lock of the whole level (see ShadowOf).
    std::unique_ptr<uint8_t[]> shadow;
    size_t shadowBytes = 0;
    bool shadowZeroPending = false;
    GpuSurface* surface = nullptr;  // made on first GetGpuTextureSurface
    bool locked = false;
    bool lockReadOnly = false;
    GpuRect lockRect{};
};

// Sampler values last given to a GL texture object, so they are only sent on a change.
struct AppliedSampler {
    int addressU = -1, addressV = -1;
    int magFilter = -1, minFilter = -1, mipFilter = -1;
    int maxAnisotropy = -1;
    uint32_t borderColor = 0xFFFFFFFFu;
    bool borderKnown = false;
};

struct GpuTexture {
    int references = 1;
    GpuDevice* device = nullptr;
    int format = 0;
    int usage = 0;
    int pool = kPoolManaged;
    int width = 0, height = 0;
    GLuint glTexture = 0;  // 0 for system-memory textures
    std::vector<TextureLevel> levels;
    AppliedSampler sampler;
};

struct GpuBuffer {
    GpuDevice* device = nullptr;
    int length = 0;
    int usage = 0;
    int format = 0;  // vertex format, or the index format
    std::vector<uint8_t> memory;
    bool locked = false;
};

struct GpuSwapChain {
    GpuDevice* device = nullptr;
};

struct GpuAdapter {
    int unused = 0;
};

struct LightSlot {
    GpuLight light{};
    bool defined = false;
    bool enabled = false;
};

// Groups of device state that are applied to GL at the next draw or clear.
enum DirtyState : uint32_t {
    kDirtyBlend = 1u << 0,
    kDirtyAlphaTest = 1u << 1,
    kDirtyDepth = 1u << 2,
    kDirtyRaster = 1u << 3,
    kDirtyFog = 1u << 4,
    kDirtyLighting = 1u << 5,
    kDirtyStages = 1u << 6,
    kDirtyTarget = 1u << 7,  // render target, depth buffer, viewport and scissor
    kDirtyTransforms = 1u << 8,
    kDirtyAll = 0xFFFFFFFFu,
};

// What a device's GL context holds, as the device's own calls left it, so that a draw sends
// only what differs from the draw before: each GL call, even a repeated one, costs the driver
// a state check, and some (a matrix load, a current coordinate or normal) make it rebuild its
// programme or vertex set-up at the next draw. Each field starts unknown, which sends it.
constexpr GLuint kUnknownGl = 0xFFFFFFFFu;
// Where a vertex attribute comes from: its array, or (the array off) a constant value, given
// again after each draw from the array, which leaves GL's current value undefined.
enum class AttributeSource : uint8_t { Unknown, Array, Constant };

struct AppliedUnit {
    GLenum enabledTarget = kUnknownGl;  // the one of GL_TEXTURE_1D, 2D, 3D enabled, or 0
    GLuint texture2D = kUnknownGl;      // bound to GL_TEXTURE_2D
    bool identityMatrix = false;        // the texture matrix is known to be the identity
    enum Combiner : uint8_t { kCombinerUnknown, kCombinerOfStage, kCombinerPassThrough };
    Combiner combiner = kCombinerUnknown;
    uint32_t combine[7] = {};  // of a stage: the stage states and texture factor it was set from
    AttributeSource coordinates = AttributeSource::Unknown;
};

struct AppliedGl {
    AppliedUnit units[kMaxTextureStages];
    int activeUnit = -1;  // -1: unknown
    int clientActiveUnit = -1;
    bool vertexArray = false;
    AttributeSource colors = AttributeSource::Unknown;
    AttributeSource normals = AttributeSource::Unknown;
    // Array: the specular colour summed from its array; Constant: no sum, the array off.
    AttributeSource specular = AttributeSource::Unknown;
};

constexpr int kVertexShaderConstantCount = 256;
constexpr int kPixelShaderConstantCount = 32;
constexpr int kShaderIntConstantCount = 16;
constexpr int kShaderBoolConstantCount = 16;

// The GL context of a device made without a window, on a pbuffer (windowless_context.cpp).
struct WindowlessContext;
// Made current on return; nullptr, with the reason on the error output, when the driver
// has none to give.
WindowlessContext* CreateWindowlessContext(int width, int height);
bool UseWindowlessContext(WindowlessContext* windowless);
// Lets go of the windowless context current on this thread, if any, before SDL binds one.
void ReleaseWindowlessContext();
bool IsWindowlessContextCurrent();
void DestroyWindowlessContext(WindowlessContext* windowless);
int WindowlessWidth(const WindowlessContext* windowless);
int WindowlessHeight(const WindowlessContext* windowless);

struct GpuDevice {
    int references = 1;
    uint64_t number = 0;      // in order of creation
    Window* owner = nullptr;  // the window the device draws on (null: none, see windowless)
    WindowlessContext* windowless = nullptr;  // the context of a device made without a window
    void* context = nullptr;
    GpuPresentParameters parameters{};
    GpuCaps caps{};
    bool swapBlocks = false;  // the window's swap waits for the vertical blank itself
    bool windowHasAlpha = true;  // the window's own buffer keeps the alpha presented into it
    bool takesDisplay = false;   // full screen: the display runs the back buffer's mode meanwhile

    GpuSurface* backBuffer = nullptr;
    GpuSwapChain swapChain;
    GpuSurface* renderTarget = nullptr;
    GpuSurface* depthStencil = nullptr;
    GpuViewport viewport{};
    GpuRect scissor{};
    bool inScene = false;

    uint32_t renderStates[static_cast<int>(GpuRenderState::Count)] = {};
    uint32_t stageStates[kMaxTextureStages][static_cast<int>(GpuStageState::Count)] = {};
    uint32_t samplerStates[kMaxTextureStages][static_cast<int>(GpuSamplerState::Count)] = {};
    GpuTexture* textures[kMaxTextureStages] = {};
    float transforms[static_cast<int>(GpuTransform::Texture7) + 1][16] = {};
    std::map<int, LightSlot> lights;  // any index, however many GL offers
    GpuMaterial material{};
    int vertexFormat = 0;
    uint32_t dirty = kDirtyAll;
    // The shaders' constant registers.
    float vertexFloatConstants[kVertexShaderConstantCount][4] = {};
    float pixelFloatConstants[kPixelShaderConstantCount][4] = {};
    int intConstants[2][kShaderIntConstantCount][4] = {};  // vertex, pixel
    int boolConstants[2][kShaderBoolConstantCount] = {};
    GpuShader* boundShaders[2] = {};  // vertex, pixel; only where the profile allows binding

    // What the GL state holds now.
    AppliedGl applied;
    bool pretransformedSetup = false;              // matrices last set for pre-transformed vertices
    GLuint whiteTexture = 0;                       // bound to stages that have no texture
    GLuint specularColorTexture = 0;               // 2x2x2 ramp giving a vertex's specular colour
    GLuint specularAlphaTexture = 0;               // 2-texel ramp giving its alpha
    std::vector<float> scratch;                    // converted vertex data
    std::vector<GpuSurface*> framebufferSurfaces;  // surfaces that have a framebuffer
};

// Makes the device's GL context current; false when its window is gone (the device is then
// lost, and GL calls are skipped).
bool UseDevice(GpuDevice* device);

GpuResult ApplyRenderTarget(GpuDevice* device);
// Gives a new colour surface of a format without alpha (its texture named, not yet sized) the
// layout of the window's own buffer: 8-bit blue, green, red and alpha, as an unsized RGBA
// texture given in that order comes out. Copies between such surfaces, and the present into
// the window, are then plain copies rather than drawing one as a texture into the other.
// The alpha is held at one; the surface starts black.
void HoldInWindowLayout(GpuSurface* surface);
// After a copy or an upload wrote the rectangle of a surface whose alpha is held at one:
// puts that alpha back. Nothing for other surfaces.
void KeepAlphaOpaque(GpuSurface* surface, const GpuRect& rect);
// Before the surface's pixels are read or copied: makes its alpha one again where draws may
// have written other values. Binds the surface's framebuffer.
void RestoreOpaqueAlpha(GpuSurface* surface);
// Binds the surface's framebuffer (made on first use) to target.
bool BindSurfaceFramebuffer(GpuSurface* surface, GLenum target);
void DestroySurfaceObjects(GpuSurface* surface);
void ReleaseDeviceReference(GpuDevice* device);
void SetDefaultDeviceStates(GpuDevice* device);
void CreatePipelineObjects(GpuDevice* device);
void DestroyPipelineObjects(GpuDevice* device);

// Binds a texture to the active unit for an upload or a set-up. The next draw binds its
// stages' own textures again.
void BindTextureToEdit(GpuDevice* device, GLuint texture);
// Deletes a texture of the device's context (which unbinds it from every unit) and sets the
// name to 0.
void DeleteGlTexture(GpuDevice* device, GLuint* texture);

// The vertical-blank clock the device's present paces itself with.
int64_t VerticalBlankNow();
int64_t VerticalBlankPeriod();
void WaitForNextVerticalBlank();
// A blocking swap just ended at this time, which is therefore a blank.
void NoteVerticalBlankAt(int64_t time);

}  // namespace platform
