// A graphics set-up for the draw tests without the whole engine: the screen settings, a
// software screen, and the window counted as active so no call waits.
#pragma once

#include <gtest/gtest.h>

#include "engine/core/window_system.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/softrender/blend_tables.h"
#include "engine/softrender/mem_image.h"

class SoftwareDrawTest : public ::testing::Test {
  protected:
    void SetUp() override { StartSoftwareScreen(32); }
    void TearDown() override {
        ReleaseAllGraphs();
        ReleaseMemImage(&screen_);
    }

    void StartSoftwareScreen(int depth) {
        ReleaseAllGraphs();
        ReleaseMemImage(&screen_);
        WindowSystem.active = 1;
        WindowSystem.started = 1;
        Screen.width = 640;
        Screen.height = 480;
        Screen.depth = depth;
        Screen.hardwareRendering = 0;
        Screen.initialised = 1;
        BuildMemImageBlendTables();
        ASSERT_EQ(
            CreateScreenMemImage(&screen_, 640, 480, depth == 16 ? kMemImageFormat565 : kMemImageFormatXrgb),
            0);
        Device.softwareScreen = &screen_;
        Device.softwareDrawTarget = &screen_;
        ResetGraphicsState();
        ASSERT_EQ(SetDrawTarget(BackScreen), 0);
    }

    MEMIMG screen_{};
};
