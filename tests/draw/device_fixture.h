// The draw code on a real device (OpenGL through llvmpipe, headless): a 640 x 480 back
// buffer, the texture formats the engine picks, and reading back what was drawn.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/window_system.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_testing.h"

class DeviceDrawTest : public ::testing::Test {
  protected:
    void SetUp() override { StartDevice(platform::testing::DefaultGpuProfile().caps); }

    void StartDevice(const platform::GpuCaps& caps) {
        using namespace platform;
        platform::testing::ResetGpuProfile();
        ASSERT_TRUE(LoadGpuLibrary());
        adapter_ = CreateGpuAdapter();
        ASSERT_NE(adapter_, nullptr);
        GpuPresentParameters parameters{};
        parameters.width = 640;
        parameters.height = 480;
        parameters.format = kFormatX8R8G8B8;
        parameters.windowed = 1;
        parameters.immediate = 1;
        ASSERT_EQ(CreateGpuDevice(adapter_, 0, nullptr, kCreateHardwareVertexProcessing, parameters, &device_), kGpuOk);

        WindowSystem.active = 1;
        WindowSystem.started = 1;
        WindowSystem.windowed = 1;
        Screen.width = 640;
        Screen.height = 480;
        Screen.depth = 32;
        Screen.hardwareRendering = 1;
        Screen.initialised = 1;
        Device.device = device_;
        Device.caps = caps;
        Device.maxTextureSize = caps.maxTextureWidth < caps.maxTextureHeight ? caps.maxTextureWidth : caps.maxTextureHeight;
        Device.powerOfTwoRequired = caps.powerOfTwoOnly;
        Device.nonPowerOfTwoConditional = caps.nonPowerOfTwoConditional;
        Device.blendOperationUsable = caps.blendOperations;
        ASSERT_EQ(GetGpuBackBuffer(device_, &Device.backBuffer), kGpuOk);
        TextureFormatTable& formats = Device.formats;
        formats.screenFormat = kFormatX8R8G8B8;
        const int slots[][2] = {{kSlotColor16, kFormatR5G6B5},     {kSlotColor32, kFormatX8R8G8B8},
                                {kSlotAlpha16, kFormatA4R4G4B4},   {kSlotAlpha32, kFormatA8R8G8B8},
                                {kSlotAlphaTest16, kFormatA1R5G5B5}, {kSlotAlphaTest32, kFormatA8R8G8B8},
                                {kSlotDxt1, kFormatDxt1},          {kSlotDxt1 + 4, kFormatDxt5},
                                {kSlotTarget16, kFormatR5G6B5},    {kSlotTarget32, kFormatX8R8G8B8},
                                {kSlotTargetAlpha32, kFormatA8R8G8B8}};
        for (const auto& slot : slots) formats.slots[slot[0]] = slot[1];

        std::memset(&DeviceCache, 0, sizeof DeviceCache);
        DeviceCache.filterMode = 3;
        Device.viewport = GpuViewport{};
        Device.renderTarget = nullptr;
        SetGpuRenderState(device_, GpuRenderState::CullMode, kCullNone);
        SetGpuRenderState(device_, GpuRenderState::ShadeMode, kShadeFlat);
        SetupVertexBatch();
        ResetGraphicsState();
        ASSERT_EQ(SetDrawTarget(BackScreen), 0);
        ClearTo(0x000000);
    }

    void TearDown() override {
        ReleaseAllGraphs();
        EndDeviceScene();
        platform::ReleaseGpuSurface(Device.backBuffer);
        platform::ReleaseGpuDevice(device_);
        platform::ReleaseGpuAdapter(adapter_);
        platform::FreeGpuLibrary();
        Device = DeviceState{};
    }

    void ClearTo(uint32_t rgb) {
        WindowSystem.backgroundColor = rgb;
        ClearDrawTarget(nullptr);
    }

    // The back buffer as 0x00RRGGBB values, top row first.
    std::vector<uint32_t> ReadBackScreen() {
        FlushVertexBatch();
        EndDeviceScene();
        ImageBuffer pixels{};
        const IntRect whole{0, 0, 640, 480};
        std::vector<uint32_t> out(640 * 480);
        EXPECT_EQ(LockScreenPixels(&whole, &pixels, BackScreen, 1), 0);
        for (int y = 0; y < 480; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(pixels.pixels + static_cast<size_t>(y) * pixels.pitch);
            for (int x = 0; x < 640; ++x) out[y * 640 + x] = row[x] & 0xFFFFFF;
        }
        UnlockScreenPixels();
        return out;
    }

    platform::GpuAdapter* adapter_ = nullptr;
    platform::GpuDevice* device_ = nullptr;
};
