// A fresh log folder, a windowed screen and a hand-driven vertical-blank clock for tests
// that start the graphics system.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "platform/gpu/gpu_testing.h"
#include "tests/support/test_support.h"

namespace graphics_test {

namespace gpu_testing = platform::testing;

// Blank-clock time in microseconds; sleeping moves it on at once.
inline int64_t& FakeTime() {
    static int64_t time = 0;
    return time;
}
inline int64_t FakeNow() {
    return FakeTime();
}
inline void FakeSleepUntil(int64_t time) {
    if (time > FakeTime()) FakeTime() = time;
}

class GraphicsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s", directory.path().c_str());
        StartLogFile();
        WindowSystem.windowed = 1;
        WindowSystem.osCode = 265;
        // No window: the device makes a hidden one of its own (an engine ended by an earlier
        // test leaves its window's pointer and its quit state behind).
        WindowSystem.mainWindow = nullptr;
        WindowSystem.quit = 0;
        // Settings an earlier test made (software only, the screen words, the doubling flag)
        // do not carry over; the draw code's services stay installed.
        const DrawServices services = Device.draw;
        Screen = {};
        Graphics = {};
        Device = {};
        Device.draw = services;
        gpu_testing::ResetGpuProfile();
        gpu_testing::SetGpuFailures({});
        static const gpu_testing::VerticalBlankClock clock = {FakeNow, FakeSleepUntil, nullptr};
        gpu_testing::SetVerticalBlankClock(&clock);
        gpu_testing::SetVerticalBlankRefreshRate(60);
    }
    void TearDown() override {
        TerminateGraphics();
        gpu_testing::SetVerticalBlankClock(nullptr);
        gpu_testing::SetVerticalBlankRefreshRate(0);
        // The folder goes with the test: an engine started later picks its own.
        WindowSystem.logFolder[0] = '\0';
    }

    std::string Log() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

    test_support::ScopedTempDirectory directory;
};

}  // namespace graphics_test
