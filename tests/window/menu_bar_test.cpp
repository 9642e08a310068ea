// The menu bar and toolbar drawn on X11, used as a person would: each part runs as a child
// process on a virtual X server of its own (menu_bar_on_x.cpp), moving the pointer and
// pressing keys through XTest and reading back what the windows show.
#include <gtest/gtest.h>

#include <string>

#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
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

bool PresentScreenWithMark(uint32_t rgb, const platform::WindowRect& mark, uint32_t markRgb) {
    return FillRectangle(0, 0, 640, 480, NativeColour(rgb)) == 0 &&
           FillRectangle(mark.left, mark.top, mark.right, mark.bottom, NativeColour(markRgb)) == 0 &&
           PresentFrame() == 0;
}

bool DrawsWithTheGpu() {
    return Screen.hardwareRendering != 0;
}

}  // namespace child_process

namespace {

class MenuBarOnX : public ::testing::TestWithParam<const char*> {};

TEST_P(MenuBarOnX, APersonUsesIt) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::Result child = child_process::Run(std::string("--menu-bar ") + GetParam(), server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
}

// mouse: the bar and its popups show, a click chooses, a disabled item does nothing, a
// submenu cascades, a click outside closes, the mouse reads where the pointer rests after a
// choice; keyboard: F10, Alt, arrows, Enter, Escape and mnemonics; toolbar: the buttons show
// their cells, a click reaches WM_COMMAND, the mouse position skips the toolbar; fullscreen:
// the pointer at the top of a full-screen window brings the bar and the cursor, and away from
// it takes them again; resize_*: a resizable window with a menu bar, a toolbar, both or
// neither, resized through the window system, keeps the size it was given and the pointer
// reads where it is over the picture.
INSTANTIATE_TEST_SUITE_P(Parts, MenuBarOnX,
                         ::testing::Values("mouse", "keyboard", "toolbar", "fullscreen", "resize_menu_toolbar",
                                           "resize_menu", "resize_toolbar", "resize_plain"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
