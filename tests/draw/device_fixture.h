// The draw code on a real device (OpenGL through llvmpipe, headless): a 640 x 480 back
// buffer, the texture formats the engine picks, and reading back what was drawn.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/window_system.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_testing.h"
#include "tests/draw/device_setup.h"

class DeviceDrawTest : public ::testing::Test {
  protected:
    void SetUp() override { StartDevice(platform::testing::DefaultGpuProfile().caps); }

    void StartDevice(const platform::GpuCaps& caps) {
        platform::testing::ResetGpuProfile();
        ASSERT_TRUE(draw_setup::StartTestDevice(caps));
        ClearTo(0x000000);
    }

    void TearDown() override { draw_setup::StopTestDevice(); }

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
            const auto* row =
                reinterpret_cast<const uint32_t*>(pixels.pixels + static_cast<size_t>(y) * pixels.pitch);
            for (int x = 0; x < 640; ++x) out[y * 640 + x] = row[x] & 0xFFFFFF;
        }
        UnlockScreenPixels();
        return out;
    }
};
