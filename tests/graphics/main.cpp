// test_graphics's main: runs the tests, or, started by a test as a second process (under a
// broken OpenGL set-up), starts the engine as the game does, shows one frame and reports
// through its exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/window/engine.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_system.h"
#include "platform/gdi/software_screen_testing.h"
#include "tests/graphics/child_status.h"

namespace {

using graphics_test::ChildStatus;

// Starts in the folder as the game does, shows a red square in the window's top-left corner
// and ends; the status says how far it got.
ChildStatus StartAndShowAFrame(const char* folder) {
    alarm(120);  // a start that hangs ends the child instead of the test run
    if (chdir(folder) != 0) return ChildStatus::NoFolder;
    SetWindowTitleText("Corvane -Brightfell- 体験版 Ver1.00");
    ChangeWindowMode(1);
    if (StartEngine() != 0) return ChildStatus::StartFailed;
    ChildStatus status = ChildStatus::SoftwareFrameShown;
    if (Screen.hardwareRendering != 0 || Device.softwareScreen == nullptr) {
        status = ChildStatus::NotSoftware;
    } else {
        SetDrawTarget(BackScreen);
        ClearDrawTarget(nullptr);
        FillRectangle(0, 0, 32, 32, ToNativeColor(255, 0, 0));
        PresentFrame();
        int width = 0, height = 0;
        std::vector<uint32_t> shown;
        if (!platform::testing::ReadShownSoftwareScreen(WindowSystem.mainWindow, &width, &height, &shown) ||
            width != 640 || height != 480 || (shown[0] & 0xFFFFFF) != 0xFF0000u ||
            (shown[40] & 0xFFFFFF) != 0u) {
            status = ChildStatus::FrameNotShown;
        }
    }
    EndEngine();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], graphics_test::kStartAndShowAFrame) == 0) {
        return static_cast<int>(StartAndShowAFrame(argv[2]));
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
