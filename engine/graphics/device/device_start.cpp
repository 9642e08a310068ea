// Start and end of the renderer: the device on the main window with its vertical-blank
// object, or the software screen when the device is forbidden or cannot be had.
#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/graphics/calls_above.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/device/shader_handles.h"
#include "engine/graphics/device/texture_formats.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "engine/softrender/blend_tables.h"
#include "engine/softrender/mem_image.h"

namespace {

using namespace platform;

constexpr int kVistaOsCode = 264;
// TimeBackBufferRead overwrites both results on each call, so the figures of the last round are
// the ones ChooseScreenReadPath compares.
constexpr int kTimingRounds = 3;

// The software screen and its two work images (the second with alpha).
MEMIMG softwareScreen;
MEMIMG softwareWork[2];

bool IsVistaOrLater() {
    return WindowSystem.osCode >= kVistaOsCode;
}

// A GPU device was wanted and cannot be had: the log says why, and so does one line on the
// error output, once a run, since the probing's own failures stay in the log and the
// debugger output.
void ReportSoftwareRenderer(const char* reason) {
    WriteLogFormat("Drawing with the software renderer: %s", reason);
    static bool told = false;
    if (told) return;
    told = true;
    std::fprintf(stderr, "drawing with the software renderer: %s\n", reason);
}

// The window the device was to be made on is gone (closed, or destroyed by another program).
bool WindowClosed() {
    // A main window handle that is still null does not count as closed; there has to be a handle
    // whose window no longer exists.
    return WindowSystem.mainWindow != nullptr && !HasMainWindow();
}

// A full-screen mode that was set before the device: the 320x240 cases and a user source.
bool DisplayModeChangedFirst() {
    // While this holds, StartGraphicsDevice changes the display mode itself,
    // ChooseBackBufferFormat asks for a windowed device on top of it, and ReleaseDirect3D undoes
    // the change. The three must keep using the same test.
    return !WindowSystem.windowed && IsVistaOrLater() &&
           (Graphics.draw.emulated320x240 || Device.doubling320x240 || Screen.userPresentSourceSet);
}

bool ShaderVersionAtLeast2(const GpuCaps& caps) {
    // The low word holds the version in Direct3D's numbering, 0x200 for 2.0 and 0x300 for 3.0.
    // Both shader kinds must reach 2.0, so vertex 0x300 with pixel 0x104 fails.
    return (caps.vertexShaderVersion & 0xFFFF) >= 0x200 && (caps.pixelShaderVersion & 0xFFFF) >= 0x200;
}

void ReleaseSurface(GpuSurface** surface) {
    ReleaseGpuSurface(*surface);
    *surface = nullptr;
}

// Does nothing and logs nothing without a device, so every path that may or may not have one can
// call it. The surfaces and the swap chain go before the device they belong to.
void ReleaseDevice(const char* logText) {
    if (Device.device == nullptr) return;
    ReleaseSurface(&Device.zBuffer);
    ReleaseSurface(&Device.subBackBuffer);
    ReleaseSurface(&Device.backBuffer);
    ReleaseGpuSwapChain(Device.swapChain);
    Device.swapChain = nullptr;
    ReleaseGpuDevice(Device.device);
    Device.device = nullptr;
    // Only cleared, not released: CreateDirect3DDevice sets it as a plain copy of the back buffer
    // pointer, whose surface was released above.
    Device.renderTarget = nullptr;
    Device.sceneOpen = 0;
    WriteLogText(logText);
}

void ReleaseAdapter() {
    ReleaseGpuAdapter(Device.adapter);
    Device.adapter = nullptr;
}

// The back buffer's format for the screen mode; 0 when the depth cannot be shown.
int ChooseBackBufferFormat(GpuPresentParameters* parameters) {
    // A window takes the desktop's format, and Screen.depth is overwritten to match: 32 for
    // X8R8G8B8, 16 for any other format.
    if (WindowSystem.windowed) {
        int format = kFormatX8R8G8B8;
        GetGpuDisplayFormat(Device.adapter, 0, &format);
        Screen.depth = format == kFormatX8R8G8B8 ? 32 : 16;
        parameters->windowed = 1;
        return format;
    }
    // After a mode change made beforehand the device counts as windowed although the program is
    // full screen, and a windowed device takes refresh rate 0.
    parameters->windowed = DisplayModeChangedFirst() ? 1 : 0;
    parameters->refreshRate = parameters->windowed ? 0 : Screen.refreshRate;
    // R5G6B5 is taken when the adapter lists at least one mode for it, otherwise X1R5G5B5.
    if (Screen.depth == 16) {
        return CountGpuAdapterModes(Device.adapter, Device.adapterIndex, kFormatR5G6B5) > 0 ? kFormatR5G6B5
                                                                                            : kFormatX1R5G5B5;
    }
    if (Screen.depth == 32) return kFormatX8R8G8B8;
    WriteLogText("非対応のバックバッファービット深度が指定されました\n");
    return 0;
}

GpuResult CreateDeviceWith(int behaviour, const GpuPresentParameters& parameters) {
    return CreateGpuDevice(Device.adapter, Device.adapterIndex, WindowSystem.mainWindow, behaviour,
                           parameters, &Device.device);
}

// Reads Device.caps and Device.shadersPossible, so it must run after the device's own capabilities
// are fetched and after the choice between mixed and software vertex processing is final.
void DeriveCapabilityFlags() {
    const GpuCaps& caps = Device.caps;
    Device.stageTempRegisterUsable = caps.stageTempRegister;
    Device.blendOperationUsable = caps.blendOperations;
    Device.powerOfTwoRequired = caps.powerOfTwoOnly;
    Device.nonPowerOfTwoConditional = caps.nonPowerOfTwoConditional;
    // A reported limit of 0 is read as 256. The smaller side then bounds both directions: 4096 by
    // 2048 gives 2048.
    int width = caps.maxTextureWidth != 0 ? caps.maxTextureWidth : 256;
    int height = caps.maxTextureHeight != 0 ? caps.maxTextureHeight : 256;
    Device.maxTextureSize = std::min(width, height);
    // Shaders run only on a device made for programmable drawing.
    Device.vertexShadersUsable = Device.shadersPossible && (caps.vertexShaderVersion & 0xFFFF) >= 0x200;
    Device.pixelShadersUsable = Device.shadersPossible && (caps.pixelShaderVersion & 0xFFFF) >= 0x200;
}

// Microseconds taken to read a size x size corner of the back buffer by locking it in place
// (direct) and by copying it through a render target; -1 where a step fails.
void TimeBackBufferRead(int size, int64_t* direct, int64_t* copied) {
    *direct = *copied = -1;
    const int format = Device.formats.screenFormat;
    GpuSurface* system = nullptr;
    GpuLockedRect systemLock;
    // Both paths copy their rows into this system-memory surface, so the timings compare the way
    // of reading and not the destination. If it cannot be made, both results stay -1.
    if (GpuFailed(CreateGpuOffscreenSurface(Device.device, size, size, format, kPoolSystemMemory, &system)))
        return;
    if (!GpuFailed(LockGpuSurface(system, &systemLock, nullptr, 0))) {
        // A row of 256 pixels is 1024 bytes at depth 32 and 512 at depth 16. The pitch of a locked
        // surface may be larger than that, so the copy goes row by row.
        const int rowBytes = size * (QueryScreenDepth() == 32 ? 4 : 2);
        uint64_t start = GetMicrosecondCount(0);
        GpuRect corner = {0, 0, size, size};
        GpuLockedRect locked;
        if (!GpuFailed(LockGpuSurface(Device.backBuffer, &locked, &corner, kLockReadOnly))) {
            for (int row = 0; row < size; ++row) {
                std::copy_n(static_cast<uint8_t*>(locked.bits) + row * locked.pitch, rowBytes,
                            static_cast<uint8_t*>(systemLock.bits) + row * systemLock.pitch);
            }
            UnlockGpuSurface(Device.backBuffer);
            *direct = static_cast<int64_t>(GetMicrosecondCount(0) - start);
        }

        // The clock restarts before the two surfaces are created, so their creation counts towards
        // the copied path.
        start = GetMicrosecondCount(0);
        GpuSurface* target = nullptr;
        GpuSurface* readBack = nullptr;
        // Each step runs only if the one before it succeeded. Whatever was created is released
        // below in either case, and a failure anywhere leaves the copied time at -1.
        if (!GpuFailed(CreateGpuRenderTarget(Device.device, size, size, format, 0, 0, 0, &target)) &&
            !GpuFailed(
                CreateGpuOffscreenSurface(Device.device, size, size, format, kPoolSystemMemory, &readBack)) &&
            !GpuFailed(StretchGpuSurface(Device.device, Device.backBuffer, &corner, target, nullptr,
                                         kStretchNone)) &&
            !GpuFailed(ReadGpuRenderTarget(Device.device, target, readBack)) &&
            !GpuFailed(LockGpuSurface(readBack, &locked, nullptr, kLockReadOnly))) {
            for (int row = 0; row < size; ++row) {
                std::copy_n(static_cast<uint8_t*>(locked.bits) + row * locked.pitch, rowBytes,
                            static_cast<uint8_t*>(systemLock.bits) + row * systemLock.pitch);
            }
            UnlockGpuSurface(readBack);
            *copied = static_cast<int64_t>(GetMicrosecondCount(0) - start);
        }
        ReleaseGpuSurface(readBack);
        ReleaseGpuSurface(target);
        UnlockGpuSurface(system);
    }
    ReleaseGpuSurface(system);
}

// Decides whether reading the screen locks the back buffer in place or copies it.
void ChooseScreenReadPath() {
    int width = 0, height = 0;
    QueryScreenSize(&width, &height);
    // Halved until the square fits the screen: 640x480 keeps 256, while 320x200 gives 128.
    int size = 256;
    while (size > width || size > height) size /= 2;
    int64_t direct = -1, copied = -1;
    for (int round = 0; round < kTimingRounds; ++round) TimeBackBufferRead(size, &direct, &copied);

    Device.directBackBufferLock = 0;
    // One failed path is enough to settle on copying, because the flag has already been cleared
    // above.
    if (direct < 0 || copied < 0) {
        WriteLogText("バックバッファロックはロックできません\n");
        return;
    }
    WriteLogFormat(
        "バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec",
        static_cast<int>(direct), static_cast<int>(copied));
    // The comparison is strict, so equal times keep the copying path.
    if (direct < copied) {
        Device.directBackBufferLock = 1;
        WriteLogText("バックバッファロックを使用します\n");
    } else {
        WriteLogText("バックバッファロックを使用しません\n");
    }
}

// Unpacks the background colour as 0xRRGGBB and packs it again, opaque, in the layout given:
// 0x336699 is passed on as 0x33, 0x66, 0x99 and alpha 255. A null layout gives 0.
uint32_t BackgroundColorIn(const PixelLayout* layout) {
    if (layout == nullptr) return 0;
    uint32_t color = WindowSystem.backgroundColor;
    return EncodePixelColor(layout, (color >> 16) & 255, (color >> 8) & 255, color & 255, 255);
}

}  // namespace

// Returns at once when already started. The screen size and depth must be settled before
// StartGraphicsDevice, which builds the device or changes the display mode from them.
int StartGraphics() {
    if (Screen.initialised) return 0;
    // The end released every graph: the table starts empty again.
    Graphs.liveCount = 0;
    Graphs.endIndex = 0;
    if (Screen.width == 0) Screen.width = 640;
    if (Screen.height == 0) Screen.height = 480;
    if (Screen.depth == 0) Screen.depth = 16;
    // Full-screen 320x240 runs as 640x480 with the doubling flag set. The flag is set before the
    // device start because DisplayModeChangedFirst reads it there.
    if (!WindowSystem.windowed && Screen.width == 320 && Screen.height == 240) {
        Device.doubling320x240 = 1;
        Screen.width = 640;
        Screen.height = 480;
    }

    if (StartGraphicsDevice() < 0) {
        // The initialised flag is still 0 here, so this call only ends the font system;
        // StartGraphicsDevice has already released what it made before returning -1.
        TerminateGraphics();
        return -1;
    }
    Screen.initialised = 1;
    if (Screen.hardwareRendering) {
        InitDeviceStates();
    } else {
        CreateSoftwareScreen();
    }
    ResetGraphicsState();
    BuildMemImageBlendTables();
    ResetFontSystem();
    return 0;
}

// Returns 0 with either renderer, and Screen.hardwareRendering tells which one was chosen. It
// returns -1 only when the vertical-blank object cannot be had or when full-screen software
// drawing cannot change the display mode.
int StartGraphicsDevice() {
    if (!Device.libraryLoaded) {
        Device.libraryLoaded = LoadGpuLibrary() ? 1 : 0;
        // Without the library only the software renderer is left.
        if (!Device.libraryLoaded) WriteLogText("d3d9.dll の読み込みに失敗しました\n");
    }
    if (CreateDirectDrawObject() < 0) {
        WriteLogText("Direct3D9 DLL の解放 3\n");
        if (Device.libraryLoaded) FreeGpuLibrary();
        Device.libraryLoaded = 0;
        return -1;
    }

    Screen.hardwareRendering = 0;
    const char* unusable = nullptr;  // why the GPU device cannot be had
    if (!Screen.softwareOnly && !Device.libraryLoaded) {
        unusable = "the OpenGL library could not be loaded";
    } else if (!Screen.softwareOnly) {
        // The mode has to change before the device is made, since the device is then created as a
        // windowed one on the changed display.
        if (DisplayModeChangedFirst() && ChangeDisplayResolution() != 0) {
            unusable = "the display mode could not be changed";
        } else if (CreateDirect3D() != 0 || CreateDirect3DDevice() != 0) {
            // CreateDirect3D reports 0 even when it gets no adapter; CreateDirect3DDevice then
            // refuses the null adapter. The pointer is therefore what separates the two messages.
            unusable = Device.adapter == nullptr ? "OpenGL cannot be used on this display"
                                                 : "no OpenGL device could be made";
        } else if (CreateZBuffer() != 0) {
            unusable = "no depth buffer could be made";
        } else {
            Screen.hardwareRendering = 1;
            SetupShaders();
        }
    }
    if (unusable != nullptr && WindowClosed()) {
        // the device was to be made on a window closed meanwhile: nothing failed to be told
        WriteLogText("No graphics device is made: the window is closed\n");
    } else if (unusable != nullptr) {
        ReportSoftwareRenderer(unusable);
    }
    if (!Screen.hardwareRendering) {
        // A device may exist at this point, for example when only the depth buffer failed. It goes
        // before its adapter, and the software screen takes over.
        ReleaseDevice("Direct3DDevice9 の解放 2\n");
        ReleaseAdapter();
        if (!WindowSystem.windowed && ChangeDisplayResolution() < 0) {
            ReleaseDirect3D();  // the start fails: nothing it made may stay behind
            return -1;
        }
        // The hardware path measures the rate inside CreateDirect3DDevice; the software path does
        // it here, once the display mode is final.
        MeasureRefreshRate();
    }
    return 0;
}

int CreateDirectDrawObject() {
    ReleaseGpuVerticalBlank(Device.verticalBlank);
    WriteLogText("DirectDraw オブジェクトの取得を行います....  ");
    Device.verticalBlank = CreateGpuVerticalBlank();
    // StartGraphicsDevice tests this result for less than zero, so the value WriteLogText returns
    // is what reports the failure. The device and depth buffer functions pass on failures in the
    // same way.
    if (Device.verticalBlank == nullptr) return WriteLogText("オブジェクトの取得に失敗しました\n");
    WriteLogText("成功\n");
    WriteLogText("引き続き初期化処理... ");
    WriteLogText("初期化に成功しました\n");
    if (Device.compositionMode == 2) SetDesktopComposition(0);
    return 0;
}

int CreateDirect3D() {
    ReleaseAdapter();
    // There is no extended interface: the plain one is asked for.
    WriteLogText("IDirect3D9Ex オブジェクトを取得します.... ");
    WriteLogText("IDirect3D9 オブジェクトを取得します.... ");
    Device.adapter = CreateGpuAdapter();
    if (Device.adapter == nullptr) {
        WriteLogText("IDirect3D9 オブジェクトの取得に失敗しました\n");
        return 0;
    }
    WriteLogText("成功\n");
    return 0;
}

// Makes the device in two attempts at most, then resets the mirrors, paints the window, fetches
// the surfaces and capabilities, and probes formats. An earlier device is released first, so it
// can also be called to build the device again.
int CreateDirect3DDevice() {
    if (Device.adapter == nullptr) return -1;
    ReleaseDevice("Direct3DDevice9 の解放 1\n");
    if (QueryShaderModel() < 200) Device.multisampleType = Device.multisampleQuality = 0;

    GpuPresentParameters parameters = {};
    QueryScreenSize(&parameters.width, &parameters.height);
    parameters.immediate = Graphics.draw.noVSyncWait;
    // Direct3D 9 allows no lockable back buffer with multisampling. When the lock in
    // TimeBackBufferRead is refused, the direct time stays -1 and screen reading goes through a
    // copy.
    parameters.lockable = Device.multisampleType == 0;
    // The call also fills in the windowed flag and refresh rate, and may change Screen.depth, so
    // it comes before anything that depends on them.
    parameters.format = ChooseBackBufferFormat(&parameters);
    if (parameters.format == 0) return -1;
    if (Device.multisampleType != 0) {
        FindMultiSampleLevel(parameters.format, &Device.multisampleType, &Device.multisampleQuality);
    }
    parameters.multisampleType = Device.multisampleType;
    parameters.multisampleQuality = Device.multisampleQuality;

    GpuCaps adapterCaps = {};
    int behaviour = kCreateSoftwareVertexProcessing;
    Device.shadersPossible = 0;
    if (!Device.forceSoftwareVertexProcessing) {
        GetGpuCaps(Device.adapter, Device.adapterIndex, &adapterCaps);
        // Shaders are possible only with mixed vertex processing. A forced software device skips
        // this test and keeps shadersPossible at 0.
        if (ShaderVersionAtLeast2(adapterCaps)) {
            behaviour = kCreateMixedVertexProcessing;
            Device.shadersPossible = 1;
        }
    }
    if (Device.multithreaded) behaviour |= kCreateMultithreaded;

    WriteLogText("IDirect3DDevice9 オブジェクトを取得します.... ");
    bool firstAttempt = !Device.forceSoftwareVertexProcessing;
    // With software vertex processing forced, the first half of the condition is already true, so
    // the first creation is skipped and the only attempt is the one inside the block.
    if (!firstAttempt || GpuFailed(CreateDeviceWith(behaviour, parameters))) {
        firstAttempt = false;
        Device.shadersPossible = 0;
        // Only the vertex processing bits are swapped; the multithreaded bit survives into the
        // second attempt.
        behaviour = (behaviour & ~(kCreateMixedVertexProcessing | kCreateHardwareVertexProcessing)) |
                    kCreateSoftwareVertexProcessing;
        if (GpuFailed(CreateDeviceWith(behaviour, parameters))) {
            return WriteLogText("Direct3DDevice9 の作成に失敗しました\n");
        }
    }
    WriteLogText(firstAttempt ? "ハードウエア頂点演算を使用します\n" : "ソフトウエア頂点演算を使用します\n");

    MeasureRefreshRate();
    // The new device holds none of the shaders, vertex formats or blend states the cache and
    // the draw code remember sending: their mirrors start over.
    DeviceCache.vertexShader = DeviceCache.pixelShader = nullptr;
    if (Device.draw.setupVertexBatch != nullptr) Device.draw.setupVertexBatch();
    SetGpuRenderState(Device.device, GpuRenderState::ZEnable, 1);
    uint32_t background = WindowSystem.backgroundColor | 0xFF000000u;
    // Clearing and presenting three times puts the background colour on the buffers shown in turn;
    // the clear after the loop paints the one the first frame will be drawn on.
    for (int i = 0; i < 3; ++i) {
        ClearGpu(Device.device, 0, nullptr, kClearTarget, background, 1.0f, 0);
        PresentGpu(Device.device, nullptr, nullptr);
    }
    ClearGpu(Device.device, 0, nullptr, kClearTarget, background, 1.0f, 0);

    GetGpuBackBuffer(Device.device, &Device.backBuffer);
    GetGpuSwapChain(Device.device, &Device.swapChain);
    // full screen takes the display at its own rate where it lacks the rate asked for
    GpuPresentParameters presenting = {};
    if (!GpuFailed(GetGpuPresentParameters(Device.swapChain, &presenting)) && !presenting.windowed)
        Screen.refreshRate = presenting.refreshRate;
    Device.renderTarget = Device.backBuffer;
    WriteLogText("成功\n");

    // These are the capabilities of the device as made, not the adapter's figures used above to
    // choose the behaviour.
    GetGpuDeviceCaps(Device.device, &Device.caps);
    DeriveCapabilityFlags();
    // Unknown values, so that the first set is sent.
    DeviceCache.diffuseSource = DeviceCache.specularSource = 255;

    GpuAdapterIdentifier identifier;
    GetGpuAdapterIdentifier(Device.adapter, Device.adapterIndex, &identifier);
    WriteLogFormat("Driver:%s  Description:%s", identifier.driver, identifier.description);

    GpuSurfaceDesc backBuffer;
    GetGpuSurfaceDesc(Device.backBuffer, &backBuffer);
    // ChooseScreenReadPath below and BuildSubBackBuffer create their surfaces in this format, so
    // it must be stored before either runs.
    Device.formats.screenFormat = backBuffer.format;
    if (ProbeTextureFormats() < 0) return -1;

    const GpuCaps& caps = Device.caps;
    WriteLogFormat("最大テクスチャサイズ　幅:%d 高さ:%d", caps.maxTextureWidth, caps.maxTextureHeight);
    WriteLogFormat("テクスチャステージテンポラリレジスタ：%s",
                   Device.stageTempRegisterUsable ? "使用可" : "使用不可");
    WriteLogFormat("減算合成のハードウェア対応：%s",
                   Device.blendOperationUsable ? "ネイティブ" : "エミュレート");
    WriteLogFormat("頂点シェーダーバージョンコード：%x", caps.vertexShaderVersion & 0xFFFF);
    WriteLogFormat("ピクセルシェーダーバージョンコード：%x", caps.pixelShaderVersion & 0xFFFF);

    ChooseScreenReadPath();
    return 0;
}

// Needs the device, and the format slot and multisample settings it was built with. An existing
// depth buffer is released first, so the call can be repeated.
int CreateZBuffer() {
    if (Device.device == nullptr) return -1;
    ReleaseSurface(&Device.zBuffer);
    WriteLogText("Ｚバッファを作成します.... ");
    if (!Device.zBufferUserSize) {
        int width = 0, height = 0;
        QueryScreenSize(&width, &height);
        // Each side grows to the next power of two unless the user fixed the size: 640x480 gives
        // 1024x512, and a side that is already a power of two stays as it is.
        for (Device.zBufferWidth = 1; Device.zBufferWidth < width;) Device.zBufferWidth *= 2;
        for (Device.zBufferHeight = 1; Device.zBufferHeight < height;) Device.zBufferHeight *= 2;
    }
    // Direct3D 9 requires the depth buffer to have the same multisampling as the colour target it
    // is used with, so the device's settings are passed on.
    if (GpuFailed(CreateGpuDepthStencil(Device.device, Device.zBufferWidth, Device.zBufferHeight,
                                        Device.formats.slots[kSlotZBuffer], Device.multisampleType,
                                        Device.multisampleQuality, 1, &Device.zBuffer))) {
        return WriteLogText("Ｚバッファの作成に失敗しました\n");
    }
    SetGpuDepthStencil(Device.device, Device.zBuffer);
    ClearGpu(Device.device, 0, nullptr, kClearZBuffer, 0, 1.0f, 0);
    WriteLogText("成功\n");
    return 0;
}

// Has the size, format and multisampling of the back buffer. Calling it again replaces the earlier
// surface.
int BuildSubBackBuffer() {
    if (Device.device == nullptr) return -1;
    ReleaseSurface(&Device.subBackBuffer);
    int width = 0, height = 0;
    QueryScreenSize(&width, &height);
    if (GpuFailed(CreateGpuRenderTarget(Device.device, width, height, Device.formats.screenFormat,
                                        Device.multisampleType, Device.multisampleQuality, 0,
                                        &Device.subBackBuffer))) {
        return WriteLogText("サブバックバッファの作成に失敗しました\n");
    }
    return 0;
}

// Takes the wanted count and quality and lowers them in place to what the adapter accepts. The
// result is always 0; a count of 0 afterwards means multisampling is off.
int FindMultiSampleLevel(int format, int* count, int* quality) {
    int samples = *count;
    int colorLevels = 0, depthLevels = 0;
    while (samples > 1 && GpuFailed(CheckGpuMultisample(Device.adapter, 0, format, WindowSystem.windowed,
                                                        samples, &colorLevels))) {
        --samples;
    }
    // The search goes on from the count the colour format accepted, so the final count is never
    // above it.
    while (samples > 1 && GpuFailed(CheckGpuMultisample(Device.adapter, 0, kFormatD16, WindowSystem.windowed,
                                                        samples, &depthLevels))) {
        --samples;
    }
    if (samples <= 1) {
        *count = 0;
        *quality = 0;
        return 0;
    }
    *count = samples;
    // Qualities are numbered from 0, so the highest usable one is one below the smaller level
    // count: 4 colour levels and 2 depth levels turn a wanted quality of 3 into 1.
    int levels = std::min(colorLevels, depthLevels) - 1;
    if (levels < *quality) *quality = levels;
    return 0;
}

int CreateSoftwareScreen() {
    int width = 0, height = 0;
    QueryScreenSize(&width, &height);
    if (CreateScreenMemImage(&softwareScreen, width, height, -1) < 0) {
        FatalExit("プライマリサーフェス用の MEMIMG の作成に失敗しました\n");
    }
    // The work images take the format the screen image was actually given, so all three share one
    // pixel format.
    int format = softwareScreen.store->format;
    CreateMemImage(&softwareWork[0], width, height, -1, 0, format, 0, 0, 0, nullptr);
    CreateMemImage(&softwareWork[1], width, height, -1, 0, format, 0, 1, 0, nullptr);
    ClearMemImageRect(&softwareScreen, nullptr, BackgroundColorIn(softwareScreen.store->layout));
    // Device only points at these file-level images and does not own them; TerminateGraphics
    // clears the pointers after releasing the images.
    Device.softwareScreen = &softwareScreen;
    Device.softwareWork[0] = &softwareWork[0];
    Device.softwareWork[1] = &softwareWork[1];
    Device.softwareDrawTarget = &softwareScreen;
    return 0;
}

// Gives 0 only for an existing device made without shaders. Otherwise 300 needs both shader kinds
// at 0x300 or later, so vertex 0x300 with pixel 0x200 gives 200.
int QueryShaderModel() {
    if (Device.device != nullptr && !Device.shadersPossible) return 0;
    GpuCaps caps = {};
    if (Device.adapter != nullptr) GetGpuCaps(Device.adapter, Device.adapterIndex, &caps);
    bool model3 = (caps.vertexShaderVersion & 0xFFFF) >= 0x300 && (caps.pixelShaderVersion & 0xFFFF) >= 0x300;
    return model3 ? 300 : 200;
}

int ReleaseDirect3D() {
    ReleaseAllModelBuffers();
    ReleaseEngineShaders();
    // These are the cases in which the engine changed the display mode itself. An ordinary
    // full-screen device carries its mode in the present parameters instead. The test must run
    // while the flags it reads still describe the running renderer.
    if (!WindowSystem.windowed && (!Screen.hardwareRendering || DisplayModeChangedFirst())) {
        ChangeDisplayMode(nullptr);
    }
    ReleaseDevice("Direct3DDevice9 の解放 3\n");
    ReleaseAdapter();
    ReleaseGpuVerticalBlank(Device.verticalBlank);
    Device.verticalBlank = nullptr;
    // The library is freed last, after the device, adapter and vertical-blank object obtained
    // through it. Clearing the flag makes the next StartGraphicsDevice load it again.
    if (Device.libraryLoaded) {
        FreeGpuLibrary();
        Device.libraryLoaded = 0;
        WriteLogText("Direct3D9 DLL の解放 4\n");
    }
    ReleaseDisplayModeList();
    return 0;
}

// The font system ends even when graphics never started, because a failed StartGraphics also comes
// through here. Everything else runs only after a complete start.
int TerminateGraphics() {
    EndFontSystem();
    if (!Screen.initialised) return 0;
    // The resources behind handles are released while the device still exists; ReleaseDirect3D
    // below takes the device away.
    ReleaseAllGraphs();
    ReleaseAllVertexBuffers();
    ReleaseAllIndexBuffers();
    ReleaseAllShaderHandles();
    ReleaseMaskScreen();
    ReleaseAllMaskData();
    LightTable& lights = Graphics.kept.lights;
    DeleteAllLights();
    // The default light is deleted by its own handle after the others, and the handle becomes -1
    // so that it no longer names a light.
    DeleteLight(lights.defaultLight);
    lights.defaultLight = -1;
    ReleaseDirect3D();
    for (MEMIMG* image : {&softwareScreen, &softwareWork[0], &softwareWork[1]}) ReleaseMemImage(image);
    Device.softwareScreen = Device.softwareWork[0] = Device.softwareWork[1] = Device.softwareDrawTarget =
        nullptr;
    ReleaseShaderPacks();
    Screen.initialised = 0;
    return 0;
}

// Without a device, as with the software renderer, there is nothing to lose and the answer is 0. A
// result of -1 means the device cannot be used at the moment.
int TestDeviceCooperativeLevel() {
    if (Device.device == nullptr) return 0;
    return GpuFailed(TestGpuCooperativeLevel(Device.device)) ? -1 : 0;
}
