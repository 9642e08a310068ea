// Graphics set-ups for the font tests without the whole engine: a software screen of 16 or
// 32 bits, or a real device (OpenGL through llvmpipe), each with the font system started.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "engine/font/font.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/softrender/blend_tables.h"
#include "engine/softrender/mem_image.h"
#include "platform/gpu/gpu_testing.h"
#include "tests/draw/device_setup.h"
#include "tests/support/test_support.h"

class SoftwareFontTest : public ::testing::Test {
  protected:
    void SetUp() override { StartSoftwareScreen(32); }
    void TearDown() override { StopScreen(); }

    void StartSoftwareScreen(int depth) {
        StopScreen();
        ASSERT_TRUE(draw_setup::StartTestSoftwareScreen(&screen_, depth));
        const int format = depth == 16 ? kMemImageFormat565 : kMemImageFormatXrgb;
        ASSERT_EQ(CreateScreenMemImage(&work_[0], 640, 480, format), 0);
        ASSERT_EQ(CreateMemImage(&work_[1], 640, 480, -1, 0, format, 0, 1, 0, nullptr), 0);
        Device.softwareWork[0] = &work_[0];
        Device.softwareWork[1] = &work_[1];
        ResetFontSystem();
        started_ = true;
        // the stored pictures and the metrics the tests expect are of the project's face
        ASSERT_TRUE(test_support::DefaultFontIsInTheProjectsFace());
    }

    void StopScreen() {
        if (!started_) return;
        EndFontSystem();
        ReleaseAllGraphs();
        for (MEMIMG* image : {&screen_, &work_[0], &work_[1]}) ReleaseMemImage(image);
        Device = DeviceState{};
        started_ = false;
    }

    // Fills the screen with one raw pixel value.
    void FillScreen(uint32_t value) {
        const int bytes = GetMemImageBytesPerPixel(screen_.store);
        for (int y = 0; y < screen_.height; ++y)
            for (int x = 0; x < screen_.width; ++x)
                std::memcpy(screen_.pixels + static_cast<size_t>(y) * screen_.store->pitch + x * bytes,
                            &value, bytes);
    }

    uint32_t ScreenPixel(int x, int y) const {
        uint32_t value = 0;
        const int bytes = GetMemImageBytesPerPixel(screen_.store);
        std::memcpy(&value, screen_.pixels + static_cast<size_t>(y) * screen_.store->pitch + x * bytes,
                    bytes);
        return value;
    }

    // Starts a log in a fresh folder, read back with LogBytes.
    void StartLog() {
        std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s",
                      logDirectory_.path().c_str());
        StartLogFile();
    }
    std::string LogBytes() const { return test_support::ReadFileBytes(logDirectory_.path() + "/Log.txt"); }

    MEMIMG screen_{};
    MEMIMG work_[2]{};
    bool started_ = false;
    test_support::ScopedTempDirectory logDirectory_;
};

// The draw tests' device, with the draw code's services installed as the engine's start-up
// installs them, a black back buffer and the font system started.
inline bool StartFontTestDevice() {
    if (!draw_setup::StartTestDevice(platform::testing::DefaultGpuProfile().caps)) return false;
    InstallDrawServices();
    WindowSystem.backgroundColor = 0;
    ClearDrawTarget(nullptr);
    ResetFontSystem();
    return true;
}

class DeviceFontTest : public ::testing::Test {
  protected:
    void SetUp() override { StartDevice(); }
    void TearDown() override { StopDevice(); }

    void StartDevice() {
        platform::testing::ResetGpuProfile();
        ASSERT_TRUE(StartFontTestDevice());
        started_ = true;
        ASSERT_TRUE(test_support::DefaultFontIsInTheProjectsFace());
    }

    void StopDevice() {
        if (!started_) return;
        EndFontSystem();
        draw_setup::StopTestDevice();
        started_ = false;
    }

    bool started_ = false;
};
