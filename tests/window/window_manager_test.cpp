// The window under a window manager, used as a person would: each part runs as a child process
// on a virtual X server of its own with a window manager (openbox) there
// (window_manager_on_x.cpp).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/window/child_process.h"

namespace {

struct Part {
    const char* name;
    bool software;  // drawn by the software renderer instead of the GPU device
};

void PrintTo(const Part& part, std::ostream* out) {
    *out << part.name << (part.software ? " software" : "");
}

class UnderAWindowManager : public ::testing::TestWithParam<Part> {};

TEST_P(UnderAWindowManager, APersonUsesTheWindow) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::WindowManager windowManager(server.display());
    if (!windowManager.running()) GTEST_SKIP() << "no window manager (openbox) to run with";
    const Part& part = GetParam();
    child_process::Result child =
        child_process::Run(std::string("--window-manager ") + part.name + (part.software ? " software" : ""),
                           server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
    // nothing refused reaches the error output (a window destroyed from outside included)
    EXPECT_EQ(child.errors.find("refused a request"), std::string::npos) << child.errors;
}

// maximise, maximise_bars: maximised and full screen by the window manager, the picture fills
// the window and the pointer at its last pixel reads 639, 479; switch: the engine's own switch
// to full screen keeps running, takes the display and gives it back when minimised, windowed
// and at the end; menu_minimised: a menu open when the window is minimised closes;
// bar_destroyed: the bar's and toolbar's windows destroyed by another program are made again;
// popup_destroyed: the open menu's popup destroyed by another program closes the menu, and the
// next press reaches the program.
INSTANTIATE_TEST_SUITE_P(Parts, UnderAWindowManager,
                         ::testing::Values(Part{"maximise", false}, Part{"maximise", true},
                                           Part{"maximise_bars", false}, Part{"maximise_bars", true},
                                           Part{"switch", false}, Part{"switch", true},
                                           Part{"menu_minimised", false}, Part{"bar_destroyed", false},
                                           Part{"popup_destroyed", false}),
                         [](const ::testing::TestParamInfo<Part>& info) {
                             return std::string(info.param.name) + (info.param.software ? "_software" : "");
                         });

}  // namespace
