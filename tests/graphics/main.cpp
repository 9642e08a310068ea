// test_graphics's main: runs the tests, or, started by a test as a second process, plays one
// part and reports through its exit status.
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
#include "tests/support/child_process.h"
#include "tests/support/engine_reset.h"

namespace {

// In the folder, under whatever breaks OpenGL: starts as the game does, finds the software
// renderer, shows a frame in the window and ends.
int RunSoftwareFallBackChild(const char* folder) {
    using child_process::Fail;
    alarm(120);  // a start that hangs ends the child instead of the test run
    if (chdir(folder) != 0) return Fail("no folder to start in");
    SetWindowTitleText("Corvane -Brightfell- 体験版 Ver1.00");
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    int status = 0;
    if (Screen.hardwareRendering != 0 || Device.softwareScreen == nullptr) {
        status = Fail("the start did not end in the software renderer");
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
            status = Fail("the window does not show the frame drawn");
        }
    }
    EndEngine();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // --software-fall-back FOLDER: with OpenGL broken, start as the game does and show a frame
    if (argc == 3 && std::strcmp(argv[1], "--software-fall-back") == 0) {
        return RunSoftwareFallBackChild(argv[2]);
    }
    testing::InitGoogleTest(&argc, argv);
    test_support::InstallEngineReset();
    return RUN_ALL_TESTS();
}
