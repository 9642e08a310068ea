// The draw code on a real device (OpenGL through llvmpipe, headless): a 640 x 480 back
// buffer, the texture formats the engine picks, and reading back what was drawn.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/window_state.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_testing.h"
#include "tests/draw/device_setup.h"
#include "tests/support/test_support.h"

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

    std::vector<uint32_t> ReadBackScreen() { return test_support::ReadBackScreen(); }
};
