/*
 * Brings the engine's global window, screen and device records by hand to a state in which the 2D
 * draw calls work, over either a real GPU device or a software screen in the caller's image.
 * StartTestDevice makes library, adapter and device first, fills the records from them, then runs
 * the engine's own batch and state set-up, and selects the back screen as target last.
 * StopTestDevice releases in the opposite direction and leaves an empty device record for the next
 * start.
 */
#include "tests/draw/device_setup.h"

#include <cstring>

#include "engine/core/window_state.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/softrender/blend_tables.h"

namespace draw_setup {

using namespace platform;

namespace {
// Kept from start to stop, because StopTestDevice has to release it after the device made from it.
GpuAdapter* adapter = nullptr;
}

bool StartTestDevice(const GpuCaps& caps) {
    if (!LoadGpuLibrary()) return false;
    adapter = CreateGpuAdapter();
    if (adapter == nullptr) return false;
    GpuPresentParameters parameters{};
    parameters.width = 640;
    parameters.height = 480;
    parameters.format = kFormatX8R8G8B8;
    parameters.windowed = 1;
    parameters.immediate = 1;
    GpuDevice* device = nullptr;
    if (CreateGpuDevice(adapter, 0, nullptr, kCreateHardwareVertexProcessing, parameters, &device) !=
        kGpuOk) {
        return false;
    }

    // As a fresh process has it, also after a suite that ran the whole engine.
    WindowSystem = WindowSystemState{};
    WindowSystem.active = 1;
    WindowSystem.started = 1;
    WindowSystem.windowed = 1;
    Screen.width = 640;
    Screen.height = 480;
    Screen.depth = 32;
    Screen.hardwareRendering = 1;
    Screen.initialised = 1;
    Device.device = device;
    Device.caps = caps;
    // The smaller side counts, so a square texture of this size fits both limits: 4096 x 2048
    // gives 2048.
    Device.maxTextureSize =
        caps.maxTextureWidth < caps.maxTextureHeight ? caps.maxTextureWidth : caps.maxTextureHeight;
    Device.powerOfTwoRequired = caps.powerOfTwoOnly;
    Device.nonPowerOfTwoConditional = caps.nonPowerOfTwoConditional;
    Device.blendOperationUsable = caps.blendOperations;
    if (GetGpuBackBuffer(device, &Device.backBuffer) != kGpuOk) return false;
    if (GetGpuSwapChain(device, &Device.swapChain) != kGpuOk) return false;
    TextureFormatTable& formats = Device.formats;
    formats.screenFormat = kFormatX8R8G8B8;
    const int slots[][2] = {{kSlotColor16, kFormatR5G6B5},
                            {kSlotColor32, kFormatX8R8G8B8},
                            {kSlotAlpha16, kFormatA4R4G4B4},
                            {kSlotAlpha32, kFormatA8R8G8B8},
                            {kSlotAlphaTest16, kFormatA1R5G5B5},
                            {kSlotAlphaTest32, kFormatA8R8G8B8},
                            {kSlotDxt1, kFormatDxt1},
                            {kSlotDxt1 + 4, kFormatDxt5},
                            {kSlotTarget16, kFormatR5G6B5},
                            {kSlotTarget32, kFormatX8R8G8B8},
                            {kSlotTargetAlpha32, kFormatA8R8G8B8}};
    // Slots not listed, such as kSlotDxt1 + 1, keep the value the Device record already had.
    for (const auto& slot : slots) formats.slots[slot[0]] = slot[1];

    // Wiped before the state set-up below, so nothing recorded for an earlier device carries over
    // to this one.
    std::memset(&DeviceCache, 0, sizeof DeviceCache);
    DeviceCache.filterMode = 3;
    SetGpuRenderState(device, GpuRenderState::CullMode, kCullNone);
    SetGpuRenderState(device, GpuRenderState::ShadeMode, kShadeFlat);
    SetupVertexBatch();
    ResetGraphicsState();
    return SetDrawTarget(BackScreen) == 0;
}

// Graphs and the open scene go while the device still exists, then the device before its adapter,
// and the library last. The null checks let a start that stopped half way be cleaned up too.
void StopTestDevice() {
    ReleaseAllGraphs();
    EndDeviceScene();
    if (Device.backBuffer != nullptr) ReleaseGpuSurface(Device.backBuffer);
    if (Device.swapChain != nullptr) ReleaseGpuSwapChain(Device.swapChain);
    if (Device.device != nullptr) ReleaseGpuDevice(Device.device);
    if (adapter != nullptr) ReleaseGpuAdapter(adapter);
    adapter = nullptr;
    FreeGpuLibrary();
    Device = DeviceState{};
}

bool StartTestSoftwareScreen(MEMIMG* screen, int depth) {
    WindowSystem = WindowSystemState{};
    WindowSystem.active = 1;
    WindowSystem.started = 1;
    Screen.width = 640;
    Screen.height = 480;
    Screen.depth = depth;
    Screen.hardwareRendering = 0;
    Screen.initialised = 1;
    BuildMemImageBlendTables();
    // Every depth other than 16 gets the 32-bit format.
    const int format = depth == 16 ? kMemImageFormat565 : kMemImageFormatXrgb;
    if (CreateScreenMemImage(screen, 640, 480, format) != 0) return false;
    // The record keeps a pointer to the caller's image, so the image must outlive the drawing.
    Device.softwareScreen = screen;
    Device.softwareDrawTarget = screen;
    ResetGraphicsState();
    return SetDrawTarget(BackScreen) == 0;
}

}  // namespace draw_setup
