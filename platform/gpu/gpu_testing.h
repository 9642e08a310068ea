// The GPU layer's control surface for tests: the capability profile the adapter reports,
// forced failures (no library, no device, a GL context that cannot be made or lacks what
// the device needs, a lost device, no vertical-blank object), a
// record of the calls the engine makes, the frames presented to the window, and the clock
// and blank source of the vertical-blank wait.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gpu/gpu.h"

namespace platform::testing {

// What the adapter reports: caps, display format and the formats it accepts.
struct GpuProfile {
    GpuCaps caps;
    int displayFormat;   // 0: from the desktop
    int hasR5G6B5Modes;  // 16-bit display modes exist
    // A back buffer asked for as lockable can be locked in place: the lock reads the
    // rectangle back into a lock buffer, and an unlock that may have written sends it back.
    int lockableBackBuffer;
    // A shader can be bound (draws still run the fixed-function pipeline), so that tests
    // can read the constants a bound shader would see.
    int shaderBinding;
    std::vector<int> textureFormats;
    std::vector<int> renderTargetFormats;
    std::vector<int> depthFormats;
};

// A card of the fixed-function generation: shader versions below 2.0, no temporary stage
// register, blend operations, power-of-two textures with the conditional allowance,
// 4096-texel textures, a back buffer that cannot be locked in place, no shader binding.
GpuProfile DefaultGpuProfile();
// The default profile of a card that cannot make textures of the given formats (render
// targets keep theirs), so that the engine's format table takes its fall-backs.
GpuProfile GpuProfileWithoutTextureFormats(const std::vector<int>& formats);
void SetGpuProfile(const GpuProfile& profile);
void ResetGpuProfile();

struct GpuFailures {
    bool libraryLoad = false;
    bool adapter = false;
    bool device = false;                    // every device creation fails
    bool context = false;                   // no GL context can be made on the device's window
    int contextVersion = 0;                 // the context's GL version as major * 10 + minor; 0: its own
    bool noFramebufferObjects = false;      // the context has no framebuffer objects, at any version
    bool hardwareVertexProcessing = false;  // creation fails unless software vertex processing
    bool verticalBlank = false;
    // The cooperative-level test reports every device made before this was set as lost;
    // a device made afterwards (the engine's rebuild) is not.
    bool deviceLost = false;
};
void SetGpuFailures(const GpuFailures& failures);

// Calls the engine made on devices, in order, while recording is on.
enum class GpuCall {
    RenderState,   // state: GpuRenderState, value
    StageState,    // index: stage, state: GpuStageState, value
    SamplerState,  // index: stage, state: GpuSamplerState, value
    Texture,       // index: stage
    Transform,     // state: GpuTransform
    Light,         // index: light
    LightEnable,   // index: light, value: on
    Material,
    Viewport,
    ScissorRect,
    RenderTarget,
    DepthStencil,
    VertexFormat,     // value: the format
    Shader,           // index: 0 vertex, 1 pixel; value: 1 when a shader was set, 0 when unset
    ShaderConstants,  // index: GpuShaderConstants; state: first register; value: register count
    Draw,             // value: primitive count
    Clear,
    Present,
    BeginScene,
    EndScene,
};
struct GpuCallRecord {
    GpuCall call;
    int index;
    int state;
    uint32_t value;
};
void StartRecordingGpuCalls();
std::vector<GpuCallRecord> StopRecordingGpuCalls();
// Recorded calls of one kind (and one state, unless state is -1) so far.
int CountRecordedGpuCalls(GpuCall call, int state = -1);

// The shader bound on the device (kind 0 vertex, 1 pixel), or null.
GpuShader* GetBoundGpuShader(GpuDevice* device, int kind);
// Copies count registers of the kind, from start, as the device holds them; false for a
// range outside the register file.
bool ReadGpuShaderConstants(GpuDevice* device, GpuShaderConstants kind, int start, int count, void* out);

// Keeps a copy of every picture presented to a window: width x height 0xAARRGGBB values,
// top row first. false when nothing was presented since capturing started.
void CapturePresentedFrames(bool capture);
bool GetLastPresentedFrame(int* width, int* height, std::vector<uint32_t>* pixels);

// The vertical-blank wait's clock (microseconds) and blank source. Any null member keeps
// the real one; SetVerticalBlankClock(nullptr) restores all three.
struct VerticalBlankClock {
    int64_t (*now)();
    void (*sleepUntil)(int64_t time);
    int64_t (*waitForBlank)();  // returns the time of the blank it waited for
};
void SetVerticalBlankClock(const VerticalBlankClock* clock);
// The refresh rate the wait assumes (0: the display's, 60 Hz when unknown).
void SetVerticalBlankRefreshRate(int hertz);
// Microseconds the real clock has spent waiting, for blanks and in its sleeps, since the
// process began (what the vertical-blank pacing and the refresh measurement cost; a swap
// that waits for the blank itself is not counted).
int64_t GetVerticalBlankWaitedTime();

}  // namespace platform::testing
