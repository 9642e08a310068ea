// The parts of the window tests that run as a child process on an X display of their own
// (child_process.h): they look at the X side of the engine's window with a connection of
// their own. Kept apart from the tests' files, whose engine headers name a record "Screen"
// as Xlib names a type.
#include <string>

#include "engine/core/window_state.h"
#include "engine/window/engine.h"
#include "engine/window/window_mode.h"
#include "tests/support/test_support.h"
#include "tests/window/child_process.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include "platform/window/window_internal.h"

namespace child_process {

int RunWindowShapeChild() {
    test_support::ScopedTempDirectory directory;
    WindowSystem.windowRegion = platform::CreateWindowRegion(kRegionRects, 3);
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(platform::GetSdlWindow(WindowSystem.mainWindow), &info) ||
        info.subsystem != SDL_SYSWM_X11)
        return Fail("the window is not an X11 window");
    // the shape as the server has it, through a connection of our own
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return Fail("no connection to the X server");
    int count = 0, ordering = 0;
    XRectangle* shape = XShapeGetRectangles(display, info.info.x11.window, ShapeBounding, &count, &ordering);
    bool same = count == 2 && shape[0].x == 10 && shape[0].y == 10 && shape[0].width == 100 &&
                shape[0].height == 50 && shape[1].x == 200 && shape[1].y == 100 && shape[1].width == 100 &&
                shape[1].height == 200;
    if (shape != nullptr) XFree(shape);
    XCloseDisplay(display);
    if (!same) return Fail("the window's shape is not the region (the empty rectangle adds nothing)");
    EndEngine();
    if (WindowSystem.windowRegion != nullptr) return Fail("the region was not deleted at the end");
    std::string log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    if (log.find(kRegionNotApplied) != std::string::npos)
        return Fail("the log says the region was not applied");
    return 0;
}

}  // namespace child_process
