// The GL context of a device made without a window (windowless engines, tests and tools): on
// a pbuffer of the back buffer's size instead of a hidden window, so that no window is made.
// It goes through the same interface as SDL's own contexts (GLX on the X11 driver, EGL on the
// others): the GL dispatch allows one interface's context per thread, and a second interface
// beside SDL's would refuse to bind SDL's contexts after its own.
#include <SDL2/SDL.h>
#include <epoxy/egl.h>
#include <epoxy/glx.h>

#include <cstdio>
#include <cstring>

#include "platform/gpu/gpu_internal.h"

namespace platform {

struct WindowlessContext {
    bool glx = false;
    int width = 0, height = 0;
    Display* glxDisplay = nullptr;  // see TakeWindowlessXDisplay
    GLXPbuffer glxPbuffer = 0;
    GLXContext glxContext = nullptr;
    EGLSurface eglSurface = EGL_NO_SURFACE;
    EGLContext eglContext = EGL_NO_CONTEXT;
};

namespace {

// The windowless context current on this thread (SDL does not know of it).
thread_local WindowlessContext* currentWindowless = nullptr;

// A connection of its own to the X server SDL uses, open while a windowless context lives:
// closing it ends the driver screen it brings, and with it the driver's threads (a forked
// child that ran the driver's exit handlers with that screen's threads gone crashed).
Display* windowlessXDisplay = nullptr;
int glxContextCount = 0;

Display* TakeWindowlessXDisplay() {
    if (windowlessXDisplay == nullptr) windowlessXDisplay = XOpenDisplay(nullptr);
    if (windowlessXDisplay != nullptr) ++glxContextCount;
    return windowlessXDisplay;
}

void LetGoOfWindowlessXDisplay() {
    if (--glxContextCount > 0) return;
    XCloseDisplay(windowlessXDisplay);
    windowlessXDisplay = nullptr;
}

// The first rendering device's display, the one SDL's offscreen driver uses too (so that the
// process has one driver screen), else the default one; it serves the whole process.
EGLDisplay WindowlessEglDisplay() {
    static EGLDisplay display = [] {
        EGLDisplay found = EGL_NO_DISPLAY;
        EGLDeviceEXT device = nullptr;
        EGLint count = 0;
        if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_device") &&
            epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration") &&
            eglQueryDevicesEXT(1, &device, &count) && count > 0)
            found = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
        if (found == EGL_NO_DISPLAY) found = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (found != EGL_NO_DISPLAY && !eglInitialize(found, nullptr, nullptr)) found = EGL_NO_DISPLAY;
        return found;
    }();
    return display;
}

bool Bind(WindowlessContext* windowless) {
    if (windowless->glx) {
        return glXMakeContextCurrent(windowless->glxDisplay, windowless->glxPbuffer, windowless->glxPbuffer,
                                     windowless->glxContext);
    }
    return eglMakeCurrent(WindowlessEglDisplay(), windowless->eglSurface, windowless->eglSurface,
                          windowless->eglContext);
}

void MakeGlx(WindowlessContext* windowless) {
    Display* display = windowless->glxDisplay = TakeWindowlessXDisplay();
    if (display == nullptr) return;
    const int configWanted[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                                GLX_RED_SIZE,      8,               GLX_GREEN_SIZE,  8,
                                GLX_BLUE_SIZE,     8,               None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), configWanted, &count);
    if (configs == nullptr) return;
    if (count > 0) {
        const int size[] = {GLX_PBUFFER_WIDTH, windowless->width, GLX_PBUFFER_HEIGHT, windowless->height, None};
        windowless->glxPbuffer = glXCreatePbuffer(display, configs[0], size);
        windowless->glxContext = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    }
    XFree(configs);
    XSync(display, False);
}

void MakeEgl(WindowlessContext* windowless) {
    EGLDisplay display = WindowlessEglDisplay();
    const EGLint configWanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                   EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    const EGLint size[] = {EGL_WIDTH, windowless->width, EGL_HEIGHT, windowless->height, EGL_NONE};
    const EGLint contextWanted[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API) ||
        !eglChooseConfig(display, configWanted, &config, 1, &count) || count != 1)
        return;
    windowless->eglSurface = eglCreatePbufferSurface(display, config, size);
    windowless->eglContext = eglCreateContext(display, config, EGL_NO_CONTEXT, contextWanted);
}

// Whether GL draws with the context on this thread: the thread may have made another library's
// context current since this layer bound it (SDL's renderer, say), without telling the layer.
bool IsBound(const WindowlessContext* windowless) {
    if (windowless->glx)
        return glXGetCurrentContext() == windowless->glxContext && glXGetCurrentDrawable() == windowless->glxPbuffer;
    return eglGetCurrentContext() == windowless->eglContext &&
           eglGetCurrentSurface(EGL_DRAW) == windowless->eglSurface;
}

bool IsMade(const WindowlessContext* windowless) {
    return windowless->glx ? windowless->glxPbuffer != 0 && windowless->glxContext != nullptr
                           : windowless->eglSurface != EGL_NO_SURFACE && windowless->eglContext != EGL_NO_CONTEXT;
}

}  // namespace

void ReleaseWindowlessContext() {
    if (currentWindowless == nullptr) return;
    if (currentWindowless->glx)
        glXMakeContextCurrent(currentWindowless->glxDisplay, None, None, nullptr);
    else
        eglMakeCurrent(WindowlessEglDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    currentWindowless = nullptr;
}

bool IsWindowlessContextCurrent() {
    return currentWindowless != nullptr;
}

bool UseWindowlessContext(WindowlessContext* windowless) {
    if (currentWindowless == windowless && IsBound(windowless)) return true;
    // SDL's own context lets go first, so that SDL binds it again when a window's device is
    // used next instead of taking it for current
    if (SDL_GL_GetCurrentContext() != nullptr) SDL_GL_MakeCurrent(nullptr, nullptr);
    ReleaseWindowlessContext();
    if (!Bind(windowless)) return false;
    currentWindowless = windowless;
    return true;
}

void DestroyWindowlessContext(WindowlessContext* windowless) {
    if (currentWindowless == windowless) ReleaseWindowlessContext();
    if (Display* display = windowless->glxDisplay; display != nullptr) {
        if (windowless->glxContext != nullptr) glXDestroyContext(display, windowless->glxContext);
        if (windowless->glxPbuffer != 0) glXDestroyPbuffer(display, windowless->glxPbuffer);
        LetGoOfWindowlessXDisplay();
    } else if (!windowless->glx) {
        EGLDisplay display = WindowlessEglDisplay();
        if (windowless->eglContext != EGL_NO_CONTEXT) eglDestroyContext(display, windowless->eglContext);
        if (windowless->eglSurface != EGL_NO_SURFACE) eglDestroySurface(display, windowless->eglSurface);
    }
    delete windowless;
}

WindowlessContext* CreateWindowlessContext(int width, int height) {
    if (!StartGpuVideo()) return nullptr;
    const char* driver = SDL_GetCurrentVideoDriver();
    auto* windowless = new WindowlessContext;
    windowless->glx = driver != nullptr && std::strcmp(driver, "x11") == 0;
    windowless->width = width;
    windowless->height = height;
    if (windowless->glx)
        MakeGlx(windowless);
    else
        MakeEgl(windowless);
    if (!IsMade(windowless) || !UseWindowlessContext(windowless)) {
        std::fprintf(stderr, "platform: no OpenGL context without a window could be made (%s)\n",
                     windowless->glx ? "GLX pbuffer" : "EGL pbuffer");
        DestroyWindowlessContext(windowless);
        return nullptr;
    }
    return windowless;
}

int WindowlessWidth(const WindowlessContext* windowless) {
    return windowless->width;
}

int WindowlessHeight(const WindowlessContext* windowless) {
    return windowless->height;
}

}  // namespace platform
