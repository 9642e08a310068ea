/*
 * Looks up the GL context current on the calling thread, finds the framebuffer configuration it
 * was made with, creates a pbuffer of that configuration and makes the context current on it. The
 * constructor picks GLX or EGL by the name of SDL's video driver, and the handles stay in Made for
 * the destructor. A step that fails returns early or leaves bound false, so a caller has to check
 * Bound() after construction. A context must already be current when the object is made.
 */
#include "tests/gpu/other_drawable.h"

#include <SDL2/SDL.h>

#include <cstring>

// after our own headers: the window system's headers define macros (None, Status) they use
#include <epoxy/egl.h>
#include <epoxy/glx.h>

// The constructor runs one of BindGlx and BindEgl, so the other's surface handle keeps its empty
// value, and the destructor skips it by that.
struct OtherDrawable::Made {
    bool bound = false;
    Display* glxDisplay = nullptr;
    GLXPbuffer glxPbuffer = 0;
    EGLDisplay eglDisplay = EGL_NO_DISPLAY;
    EGLSurface eglSurface = EGL_NO_SURFACE;

    void BindGlx() {
        glxDisplay = glXGetCurrentDisplay();
        GLXContext context = glXGetCurrentContext();
        if (glxDisplay == nullptr || context == nullptr) return;
        int id = 0, count = 0;
        glXQueryContext(glxDisplay, context, GLX_FBCONFIG_ID, &id);
        // the context's configuration among the screen's (choosing by its id alone leaves out
        // a configuration without windows)
        GLXFBConfig* configs = glXGetFBConfigs(glxDisplay, DefaultScreen(glxDisplay), &count);
        if (configs == nullptr) return;
        const int size[] = {GLX_PBUFFER_WIDTH, 16, GLX_PBUFFER_HEIGHT, 16, None};
        for (int i = 0; i < count && glxPbuffer == 0; ++i) {
            int configId = 0;
            if (glXGetFBConfigAttrib(glxDisplay, configs[i], GLX_FBCONFIG_ID, &configId) == 0 && configId == id)
                glxPbuffer = glXCreatePbuffer(glxDisplay, configs[i], size);
        }
        XFree(configs);
        bound = glxPbuffer != 0 && glXMakeContextCurrent(glxDisplay, glxPbuffer, glxPbuffer, context);
    }

    void BindEgl() {
        eglDisplay = eglGetCurrentDisplay();
        EGLContext context = eglGetCurrentContext();
        EGLint id = 0, count = 0;
        EGLConfig config = nullptr;
        if (context == EGL_NO_CONTEXT || !eglQueryContext(eglDisplay, context, EGL_CONFIG_ID, &id)) return;
        const EGLint wanted[] = {EGL_CONFIG_ID, id, EGL_NONE};
        if (!eglChooseConfig(eglDisplay, wanted, &config, 1, &count) || count != 1) return;
        const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        eglSurface = eglCreatePbufferSurface(eglDisplay, config, size);
        bound = eglSurface != EGL_NO_SURFACE && eglMakeCurrent(eglDisplay, eglSurface, eglSurface, context);
    }
};

OtherDrawable::OtherDrawable() : made_(std::make_unique<Made>()) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::strcmp(driver, "x11") == 0) {
        made_->BindGlx();
    } else {
        made_->BindEgl();
    }
}

OtherDrawable::~OtherDrawable() {
    // The context is not unbound first: a pbuffer still current on a thread is freed once it stops
    // being current.
    if (made_->glxPbuffer != 0) glXDestroyPbuffer(made_->glxDisplay, made_->glxPbuffer);
    if (made_->eglSurface != EGL_NO_SURFACE) eglDestroySurface(made_->eglDisplay, made_->eglSurface);
}

bool OtherDrawable::Bound() const {
    return made_->bound;
}
