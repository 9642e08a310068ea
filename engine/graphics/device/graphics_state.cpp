/*
 * Defines the three global records the graphics code shares, with the reset, queries and setters
 * that work on them. ResetGraphicsState clears most of Graphics, puts a few saved fields back and
 * then goes through the ordinary setters and SetDrawTarget, so that the device follows the record.
 * The fog setters store a value and pass it to the device in hardware rendering. The size and
 * depth queries read Screen and fill in defaults for unset values, which the reset and the
 * software image creation rely on.
 */
#include "engine/graphics/device/graphics_state.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "engine/core/window_state.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/draw/draw.h"
#include "engine/softrender/kernel_settings.h"
#include "engine/softrender/mem_image.h"

GraphicsState Graphics;
ScreenSettings Screen;
DeviceState Device;

namespace {

constexpr int kDefaultScreenWidth = 640;
constexpr int kDefaultScreenHeight = 480;
constexpr int kDefaultScreenDepth = 16;
constexpr int kDrawParamBlockSize = 380;

void SetDefaultMaterial(platform::GpuMaterial* material) {
    material->diffuse = {0.8f, 0.8f, 0.8f, 1.0f};
    material->ambient = {0.0f, 0.0f, 0.0f, 0.0f};
    material->specular = {0.8f, 0.8f, 0.8f, 0.0f};
    material->emissive = {0.0f, 0.0f, 0.0f, 0.0f};
    material->power = 20.0f;
}

}  // namespace

int ResetGraphicsState() {
    // What survives a graphics restart: the restore handler, the screen words of the draw
    // settings and the lighting block, which the clear below leaves alone.
    GraphRestoreHandler restoreHandler = Graphics.graphRestoreHandler;
    DrawSettings keptDraw = Graphics.draw;

    // The clear stops at kept, so a field's place in GraphicsState decides whether it survives.
    // viewCentre lies past that limit and is therefore zeroed by hand.
    std::memset(&Graphics, 0, offsetof(GraphicsState, kept));
    Graphics.viewCentre[0] = Graphics.viewCentre[1] = 0.0f;

    Graphics.graphRestoreHandler = restoreHandler;
    Graphics.draw.noRestoreSources = keptDraw.noRestoreSources;
    Graphics.draw.noVSyncWait = keptDraw.noVSyncWait;
    Graphics.draw.vsyncWaitBeforeStart = keptDraw.vsyncWaitBeforeStart;
    Graphics.draw.emulated320x240 = keptDraw.emulated320x240;
    Graphics.draw.drawSuppressed = keptDraw.drawSuppressed;
    Graphics.draw.blendGraph = -1;

    for (int stage = 0; stage < kSamplerStageCount; ++stage) {
        for (int* mode : {&Graphics.textureAddressU[stage], &Graphics.textureAddressV[stage],
                          &Graphics.draw.textureAddressW[stage]}) {
            if (*mode == 0) *mode = platform::kAddressClamp;
        }
    }

    Graphics.draw.depth2D = 0.2f;
    Graphics.depth2D = {0, 0, platform::kCompareLessEqual, 0};
    Graphics.depth3D = {0, 0, platform::kCompareLessEqual, 0};
    Graphics.fillMode = platform::kFillSolid;
    Graphics.draw.colorKeyEnabled = 1;
    Graphics.draw.samplingMode = 0;
    Graphics.draw.maxAnisotropy = 1;
    Graphics.draw.blendMode = 0;
    Graphics.draw.alphaTestFunction = -1;
    Graphics.kept.lights.setChanged = 1;

    SetBrightRgb(255, 255, 255);
    // The cleared fog fields differ from these values, so the setters do not return early and the
    // device gets them too in hardware rendering.
    SetFogKind(3);
    SetFogRgb(255, 255, 255);
    SetFogDistance(0.0f, 1500.0f);
    Graphics.draw.newGraphColorDepth = 0;

    // The front screen with its default camera, then its whole area to draw in. The camera's
    // viewport is scaled by the output scale, which must not be the cleared 0 by then.
    Graphics.projection.outputScale = 1.0f;
    // In hardware rendering SetDrawTarget looks up the previous target as a graph; this gives it a
    // screen code instead of the cleared 0.
    Graphics.drawTarget = BackScreen;
    SetDrawTarget(FrontScreen);
    int width = 0, height = 0;
    QueryScreenSize(&width, &height);
    // SetDrawTarget returns -1 before setting any clip area while Screen is not initialised; this
    // call sets one in that case too.
    SetClipArea(0, 0, width, height);

    Graphics.draw.drawSuppressed = 0;
    Graphics.kept.lights.defaultLight = CreateDirLight(Vector3{1.0f, -1.0f, 1.0f});

    ProjectionState& projection = Graphics.projection;
    projection.nearZ = 10.0f;
    projection.farZ = 10000.0f;
    projection.projectionMode = 0;
    projection.aspectScale = 1.0f;
    projection.fov = 1.0471976f;
    projection.orthoSize = 1.0f;
    MakeIdentityMatrix(&projection.projectionMatrix);

    Graphics.kept.materialInUse = 1;
    SetDefaultMaterial(&Graphics.kept.material);
    projection.outputScale = 1.0f;
    return 0;
}

// Each dimension falls back on its own: a stored width of 800 with height 0 gives 800 x 480. Null
// pointers are skipped.
int QueryScreenSize(int* width, int* height) {
    if (width != nullptr) *width = Screen.width != 0 ? Screen.width : kDefaultScreenWidth;
    if (height != nullptr) *height = Screen.height != 0 ? Screen.height : kDefaultScreenHeight;
    return 0;
}

int QueryScreenDepth() {
    return Screen.depth != 0 ? Screen.depth : kDefaultScreenDepth;
}

// In the 320 x 240 modes the answer ignores the stored size; QueryScreenSize still returns that
// one.
int QueryScreenInfo(int* width, int* height, int* depth) {
    if (Graphics.draw.emulated320x240 || Device.doubling320x240) {
        if (width != nullptr) *width = 320;
        if (height != nullptr) *height = 240;
    } else {
        QueryScreenSize(width, height);
    }
    if (depth != nullptr) *depth = QueryScreenDepth();
    return 0;
}

int IsFullScreen() {
    return WindowSystem.windowed ? 0 : 1;
}

// Once the window system has started the choice is fixed: the call returns -1 and stores nothing.
int SetHardwareRenderingAllowed(int allow) {
    if (WindowSystem.started) return -1;
    Screen.softwareOnly = !allow;
    return 0;
}

int IsHardwareRenderingAllowed() {
    return !Screen.softwareOnly;
}

int HasGraphRestoreHandler() {
    return Graphics.graphRestoreHandler != nullptr ? 1 : 0;
}

int GetSamplingMode() {
    return Graphics.draw.samplingMode;
}

int SetEmulated320x240(int on) {
    Graphics.draw.emulated320x240 = on;
    return 0;
}

platform::GpuVerticalBlank* GetDirectDrawObject() {
    return Device.verticalBlank;
}

// The size is fixed, so block must have room for at least 380 bytes.
void* ClearDrawParamBlock(void* block) {
    std::memset(block, 0, kDrawParamBlockSize);
    return block;
}

int AlwaysZero() {
    return 0;
}

// The fog setters keep the value and, in hardware rendering, send it on through the cache.
int SetFogKind(int mode) {
    // An early return needs both the record and the device cache to hold the value; if just the
    // cache differs, it is sent again. The flush precedes the store so that draws already queued
    // keep the old fog.
    bool deviceInStep = !Screen.hardwareRendering || DeviceCache.fogMode == mode;
    if (Graphics.draw.fogMode == mode && deviceInStep) return 0;
    FlushPendingDraws();
    Graphics.draw.fogMode = mode;
    if (Screen.hardwareRendering) SetDeviceFogMode(mode);
    return 0;
}

int SetFogRgb(int r, int g, int b) {
    // Channels wrap instead of clamping: 255, 128, 0 packs to 0xFFFF8000, while a red of 300
    // becomes 300 & 255 = 44.
    uint32_t color = 0xFF000000u | static_cast<uint32_t>((r & 255) << 16 | (g & 255) << 8 | (b & 255));
    bool deviceInStep = !Screen.hardwareRendering || DeviceCache.fogColor == color;
    if (Graphics.draw.fogColor == color && deviceInStep) return 0;
    FlushPendingDraws();
    Graphics.draw.fogColor = color;
    if (Screen.hardwareRendering) SetDeviceFogColor(color);
    return 0;
}

int SetFogDistance(float start, float end) {
    bool deviceInStep =
        !Screen.hardwareRendering || (DeviceCache.fogStart == start && DeviceCache.fogEnd == end);
    if (Graphics.draw.fogStart == start && Graphics.draw.fogEnd == end && deviceInStep) return 0;
    FlushPendingDraws();
    Graphics.draw.fogStart = start;
    Graphics.draw.fogEnd = end;
    if (Screen.hardwareRendering) SetDeviceFogRange(start, end);
    return 0;
}

// ---- What the software kernels ask of the graphics settings

KernelSettings ReadKernelSettings() {
    const DrawSettings& draw = Graphics.draw;
    // The values are matched to KernelSettings by position, so their order must follow its
    // members.
    return {static_cast<uint32_t>(draw.blendMode), draw.blendParam, draw.brightColor, Graphics.drawArea};
}

int CreateScreenMemImage(MEMIMG* view, int width, int height, int format) {
    // view must not own an image yet, as its old contents are wiped and not released.
    std::memset(view, 0, sizeof *view);
    // An unset depth reads as 16 and gives 565; depths 8 and 32 both give Xrgb.
    if (format == -1) format = QueryScreenDepth() == 16 ? kMemImageFormat565 : kMemImageFormatXrgb;
    return CreateMemImage(view, width, height, -1, 0, format, 0, 0, 0, nullptr);
}
