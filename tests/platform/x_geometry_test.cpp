// What a library loaded at run time (the OpenGL library) gets when it asks the X server for a
// window's geometry: the platform's stand-in for Xlib's XGetGeometry, which the program exports,
// leaves an empty geometry when the request fails instead of whatever the caller's variables held.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <X11/Xlib.h>

namespace {

using GeometryCall = Status (*)(Display*, Drawable, ::Window*, int*, int*, unsigned int*, unsigned int*,
                                unsigned int*, unsigned int*);

TEST(XGeometry, AFailedRequestLeavesAnEmptyGeometryForLibrariesLoadedLater) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    const auto previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // found as a library loaded at run time finds it
    const auto geometry = reinterpret_cast<GeometryCall>(dlsym(RTLD_DEFAULT, "XGetGeometry"));
    ASSERT_NE(geometry, nullptr);

    const ::Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 48, 0, 0, 0);
    XDestroyWindow(display, gone);
    ::Window root = 1;
    int x = 7, y = 7;
    unsigned int width = 0xDEADBEEF, height = 0xDEADBEEF, border = 5, depth = 5;
    EXPECT_EQ(geometry(display, gone, &root, &x, &y, &width, &height, &border, &depth), 0);
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);

    // a window that is there is answered as before
    const ::Window there = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 48, 0, 0, 0);
    EXPECT_NE(geometry(display, there, &root, &x, &y, &width, &height, &border, &depth), 0);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 48u);
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display);
}

}  // namespace
