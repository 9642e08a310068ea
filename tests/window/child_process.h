// The window suite's child processes (on_x_display.cpp) and what they share with the tests
// that start them.
#pragma once

#include "platform/window/window.h"
#include "tests/support/child_process.h"

namespace child_process {

// The children's parts (on_x_display.cpp); each returns its exit status.
// On the X display: start with a window region and find it as the window's shape.
int RunWindowShapeChild();

// The window region of the region tests: two rectangles and an empty one.
inline constexpr platform::WindowRect kRegionRects[3] = {
    {10, 10, 110, 60}, {200, 100, 300, 300}, {50, 50, 50, 90}};
// What the log says where the display cannot shape windows.
inline constexpr char kRegionNotApplied[] =
    "This display cannot shape windows: the window region is not applied\r\n";

}  // namespace child_process
