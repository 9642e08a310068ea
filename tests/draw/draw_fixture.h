// A graphics set-up for the draw tests without the whole engine: the screen settings, a
// software screen, and the window counted as active so no call waits.
#pragma once

#include <gtest/gtest.h>

#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/softrender/blend_tables.h"
#include "engine/softrender/mem_image.h"
#include "tests/draw/device_setup.h"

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
        ASSERT_TRUE(draw_setup::StartTestSoftwareScreen(&screen_, depth));
    }

    MEMIMG screen_{};
};
