// The menu bar and toolbar drawn on X11, used as a person would: each part runs as a child
// process on a virtual X server of its own (menu_bar_on_x.cpp), moving the pointer and
// pressing keys through XTest and reading back what the windows show.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "tests/support/own_process.h"
#include "tests/window/child_process.h"

namespace child_process {

namespace {

uint32_t NativeColour(uint32_t rgb) {
    return ToNativeColor(static_cast<int>(rgb >> 16 & 255), static_cast<int>(rgb >> 8 & 255),
                         static_cast<int>(rgb & 255));
}

}  // namespace

bool FillAndPresentScreen(uint32_t rgb) {
    return FillRectangle(0, 0, 640, 480, NativeColour(rgb)) == 0 && PresentFrame() == 0;
}

bool PresentScreenWithMarks(uint32_t rgb, std::initializer_list<Mark> marks) {
    if (FillRectangle(0, 0, 640, 480, NativeColour(rgb)) != 0) return false;
    for (const Mark& mark : marks) {
        const platform::WindowRect& area = mark.area;
        if (FillRectangle(area.left, area.top, area.right, area.bottom, NativeColour(mark.rgb)) != 0)
            return false;
    }
    return PresentFrame() == 0;
}

bool DrawsWithTheGpu() {
    return Screen.hardwareRendering != 0;
}

bool GpuAllowed() {
    return IsHardwareRenderingAllowed() != 0;
}

void EndGraphics() {
    TerminateGraphics();
}

}  // namespace child_process

namespace {

struct Part {
    const char* name;
    bool withoutGl;  // the child has no OpenGL driver: the engine draws in software
};

void PrintTo(const Part& part, std::ostream* out) {
    *out << part.name;
}

class MenuBarOnX : public ::testing::TestWithParam<Part> {};

// side by side: each part waits seconds on its X server
const bool kMenuBarSideBySide = test_support::RunEachCaseInItsOwnProcess("MenuBarOnX");

TEST_P(MenuBarOnX, APersonUsesIt) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    std::string environment = server.Environment();
    if (GetParam().withoutGl) environment += " GALLIUM_DRIVER=none " + child_process::WithoutLeakCheck();
    child_process::Result child = child_process::Run(std::string("--menu-bar ") + GetParam().name, environment);
    EXPECT_EQ(child.status, 0) << child.errors;
}

// mouse: the bar and its popups show, a click chooses, a disabled item does nothing, a
// submenu cascades, a click outside closes, the mouse reads where the pointer rests after a
// choice; keyboard: F10, Alt, arrows, Enter, Escape and mnemonics; toolbar: the buttons show
// their cells, a click reaches WM_COMMAND, the mouse position skips the toolbar; fullscreen:
// the pointer at the top of a full-screen window brings the bar and the cursor, and away from
// it takes them again; fullscreen_software: the same without an OpenGL driver, and the bar
// used there by mouse and keyboard; resize_*: a resizable window with a menu bar, a toolbar,
// both or neither, resized through the window system, keeps the size it was given and the
// pointer reads where it is over the picture.
INSTANTIATE_TEST_SUITE_P(
    Parts, MenuBarOnX,
    ::testing::Values(Part{"mouse", false}, Part{"keyboard", false}, Part{"toolbar", false},
                      Part{"fullscreen", false}, Part{"fullscreen_software", true},
                      Part{"resize_menu_toolbar", false}, Part{"resize_menu", false},
                      Part{"resize_toolbar", false}, Part{"resize_plain", false}),
    [](const ::testing::TestParamInfo<Part>& info) { return std::string(info.param.name); });

}  // namespace
