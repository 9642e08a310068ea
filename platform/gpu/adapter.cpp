// The adapter: library load, capability profile, display format and modes, format checks;
// and the format table and call record the other sources share.
#include <SDL2/SDL.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/gpu/gpu_internal.h"
#include "platform/window/window_internal.h"

namespace platform {

namespace {

const GlFormat kGlFormats[] = {
    // 16-bit formats are held with 8 bits a channel; uploads and read-back use their packing.
    {kFormatX8R8G8B8, GL_RGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, 0, false},
    {kFormatA8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, 0, false},
    {kFormatR5G6B5, GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, 0, false},
    {kFormatX1R5G5B5, GL_RGB8, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, 0, false},
    {kFormatA1R5G5B5, GL_RGBA8, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, 0, false},
    {kFormatA4R4G4B4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, 0, false},
    {kFormatA16B16G16R16F, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, 0, false},
    {kFormatA32B32G32R32F, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, 0, false},
    {kFormatDxt1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 0, 8, false},
    {kFormatDxt3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 0, 16, false},
    {kFormatDxt5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 0, 16, false},
    {kFormatD16, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, 0, true},
    {kFormatD24X8, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, 0, true},
    {kFormatD32, GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, 0, true},
};

testing::GpuProfile& Profile() {
    static testing::GpuProfile profile = testing::DefaultGpuProfile();
    return profile;
}

testing::GpuFailures failures;
// Devices are numbered as they are made; those below this number are lost while the
// forced loss is on, so the device a rebuild makes afterwards draws again.
uint64_t devicesMade = 0;
uint64_t lostBelow = 0;

struct CallRecorder {
    bool on = false;
    std::vector<testing::GpuCallRecord> calls;
} recorder;

// The desktop's format: 16-bit desktops give R5G6B5, all others X8R8G8B8.
int DesktopFormat() {
    SDL_DisplayMode mode;
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &mode) == 0 &&
        SDL_BYTESPERPIXEL(mode.format) == 2) {
        return kFormatR5G6B5;
    }
    return kFormatX8R8G8B8;
}

bool IsColorFormat(int format) {
    const GlFormat* gl = FindGlFormat(format);
    return gl != nullptr && !gl->depth;
}

// The software GL driver takes a frame's working memory (a few megabytes, in blocks below the
// allocator's mapping threshold) from the heap and frees it when the frame is done. With the
// allocator's starting thresholds the heap's top goes back to the kernel after every frame
// and is faulted in again, page by page, during the next one's draws: four times the frame's
// processor time. The allocator raises its thresholds by itself only once a block larger
// than them has been freed (a whole decoded picture, say), so the frame's cost would hang on
// what the process happened to load before. They are set here where that raising ends: the
// largest mapping threshold it reaches, and trimming at twice that. Lower mapping thresholds
// send the driver's and the graphs' texture stores (up to 8 MB) to fresh pages on every load.
void KeepHeapTopAcrossFrames() {
    constexpr int kMappingThreshold = 32 << 20;  // blocks from here up are mapped on their own
    mallopt(M_MMAP_THRESHOLD, kMappingThreshold);
    mallopt(M_TRIM_THRESHOLD, 2 * kMappingThreshold);
}

}  // namespace

const GlFormat* FindGlFormat(int format) {
    for (const GlFormat& entry : kGlFormats) {
        if (entry.format == format) return &entry;
    }
    return nullptr;
}

int FormatPitch(const GlFormat& format, int width) {
    if (format.blockBytes != 0) return std::max(1, (width + 3) / 4) * format.blockBytes;
    return (width * format.bytesPerPixel + 3) & ~3;
}

int FormatRows(const GlFormat& format, int height) {
    return format.blockBytes != 0 ? std::max(1, (height + 3) / 4) : height;
}

const testing::GpuProfile& CurrentGpuProfile() {
    return Profile();
}

const testing::GpuFailures& CurrentGpuFailures() {
    return failures;
}

uint64_t NumberNewDevice() {
    return devicesMade++;
}

bool IsDeviceForcedLost(uint64_t number) {
    return failures.deviceLost && number < lostBelow;
}

bool ProfileHasFormat(const std::vector<int>& formats, int format) {
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

void RecordGpuCall(testing::GpuCall call, int index, int state, uint32_t value) {
    if (recorder.on) recorder.calls.push_back({call, index, state, value});
}

bool StartGpuVideo() {
    // Once started, video and the GL driver stay loaded for the life of the process (SDL
    // would unload the driver with the last GL window), as the driver's own caches do.
    // The window side's start puts the window system's error handlers in place first.
    static bool started = false;
    if (!started) {
        started = EnsureVideoStarted() && SDL_GL_LoadLibrary(nullptr) == 0;
        if (started) KeepHeapTopAcrossFrames();
    }
    return started;
}

bool LoadGpuLibrary() {
    if (failures.libraryLoad) return false;
    return StartGpuVideo();
}

void FreeGpuLibrary() {}

GpuAdapter* CreateGpuAdapter() {
    if (failures.adapter) return nullptr;
    return new GpuAdapter;
}

void ReleaseGpuAdapter(GpuAdapter* adapter) {
    delete adapter;
}

int GetGpuAdapterCount(GpuAdapter*) {
    return 1;
}

GpuResult GetGpuDisplayFormat(GpuAdapter*, int adapterIndex, int* format) {
    if (adapterIndex != 0) return kGpuInvalidCall;
    *format = Profile().displayFormat != 0 ? Profile().displayFormat : DesktopFormat();
    return kGpuOk;
}

int CountGpuAdapterModes(GpuAdapter*, int adapterIndex, int format) {
    if (adapterIndex != 0) return 0;
    if (format == kFormatR5G6B5 && !Profile().hasR5G6B5Modes) return 0;
    if (format != kFormatR5G6B5 && format != kFormatX8R8G8B8) return 0;
    int count = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetNumDisplayModes(0) : 0;
    return std::max(count, 1);
}

GpuResult GetGpuCaps(GpuAdapter*, int adapterIndex, GpuCaps* caps) {
    if (adapterIndex != 0) return kGpuInvalidCall;
    *caps = Profile().caps;
    return kGpuOk;
}

GpuResult GetGpuAdapterIdentifier(GpuAdapter*, int adapterIndex, GpuAdapterIdentifier* identifier) {
    if (adapterIndex != 0) return kGpuInvalidCall;
    std::snprintf(identifier->driver, sizeof identifier->driver, "OpenGL");
    // The renderer's own name is known once a context exists.
    const char* renderer = nullptr;
    if (SDL_GL_GetCurrentContext() != nullptr || IsWindowlessContextCurrent())
        renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::snprintf(identifier->description, sizeof identifier->description, "%s",
                  renderer != nullptr ? renderer : "OpenGL device");
    return kGpuOk;
}

GpuResult CheckGpuFormat(GpuAdapter*, int adapterIndex, int, GpuFormatUse use, int format) {
    if (adapterIndex != 0) return kGpuInvalidCall;
    const testing::GpuProfile& profile = Profile();
    bool supported = false;
    switch (use) {
        case GpuFormatUse::Texture:
            supported = ProfileHasFormat(profile.textureFormats, format);
            break;
        case GpuFormatUse::RenderTarget:
            supported = IsColorFormat(format) && ProfileHasFormat(profile.renderTargetFormats, format);
            break;
        case GpuFormatUse::DepthStencil:
            supported = ProfileHasFormat(profile.depthFormats, format);
            break;
    }
    return supported ? kGpuOk : kGpuNotAvailable;
}

GpuResult CheckGpuDepthStencilMatch(GpuAdapter*, int adapterIndex, int, int renderTargetFormat,
                                    int depthFormat) {
    if (adapterIndex != 0) return kGpuInvalidCall;
    if (!IsColorFormat(renderTargetFormat)) return kGpuNotAvailable;
    return ProfileHasFormat(Profile().depthFormats, depthFormat) ? kGpuOk : kGpuNotAvailable;
}

GpuResult CheckGpuMultisample(GpuAdapter*, int adapterIndex, int, int, int sampleCount, int* qualityLevels) {
    if (adapterIndex != 0) return kGpuInvalidCall;
    if (sampleCount != 0) return kGpuNotAvailable;
    if (qualityLevels != nullptr) *qualityLevels = 1;
    return kGpuOk;
}

namespace testing {

GpuProfile DefaultGpuProfile() {
    GpuProfile profile;
    GpuCaps& caps = profile.caps;
    caps = {};
    caps.vertexShaderVersion = GpuVertexShaderVersion(1, 1);
    caps.pixelShaderVersion = GpuPixelShaderVersion(1, 4);
    caps.maxTextureWidth = 4096;
    caps.maxTextureHeight = 4096;
    caps.maxTextureStages = 8;
    caps.maxSimultaneousTextures = 8;
    caps.maxAnisotropy = 16;
    caps.stageTempRegister = 0;
    caps.blendOperations = 1;
    caps.powerOfTwoOnly = 1;
    caps.nonPowerOfTwoConditional = 1;
    caps.squareOnly = 0;
    caps.hardwareVertexProcessing = 1;
    profile.displayFormat = 0;
    profile.hasR5G6B5Modes = 1;
    profile.lockableBackBuffer = 0;
    profile.shaderBinding = 0;
    profile.textureFormats = {kFormatR5G6B5,   kFormatX1R5G5B5, kFormatA1R5G5B5,
                              kFormatA4R4G4B4, kFormatX8R8G8B8, kFormatA8R8G8B8,
                              kFormatDxt1,     kFormatDxt3,     kFormatDxt5};
    profile.renderTargetFormats = {kFormatR5G6B5,       kFormatX1R5G5B5, kFormatA1R5G5B5,
                                   kFormatX8R8G8B8,     kFormatA8R8G8B8, kFormatA16B16G16R16F,
                                   kFormatA32B32G32R32F};
    profile.depthFormats = {kFormatD16, kFormatD24X8};
    return profile;
}

GpuProfile GpuProfileWithoutTextureFormats(const std::vector<int>& formats) {
    GpuProfile profile = DefaultGpuProfile();
    std::vector<int>& offered = profile.textureFormats;
    for (int format : formats)
        offered.erase(std::remove(offered.begin(), offered.end(), format), offered.end());
    return profile;
}

void SetGpuProfile(const GpuProfile& profile) {
    Profile() = profile;
}

void ResetGpuProfile() {
    Profile() = DefaultGpuProfile();
}

void SetGpuFailures(const GpuFailures& newFailures) {
    if (newFailures.deviceLost && !failures.deviceLost) lostBelow = devicesMade;
    failures = newFailures;
}

void StartRecordingGpuCalls() {
    recorder.calls.clear();
    recorder.on = true;
}

std::vector<GpuCallRecord> StopRecordingGpuCalls() {
    recorder.on = false;
    return std::move(recorder.calls);
}

int CountRecordedGpuCalls(GpuCall call, int state) {
    return static_cast<int>(std::count_if(
        recorder.calls.begin(), recorder.calls.end(),
        [&](const GpuCallRecord& r) { return r.call == call && (state == -1 || r.state == state); }));
}

}  // namespace testing

}  // namespace platform
