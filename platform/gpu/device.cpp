// The device: its GL context on the window, the back buffer, render target and depth
// buffer bindings, viewport, clear and presentation.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/gpu/gpu_internal.h"
#include "platform/os/os.h"
#include "platform/window/window_internal.h"

namespace platform {

namespace {

struct PresentedFrame {
    bool capture = false;
    bool present = false;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
} presentedFrame;

GpuRect Intersect(const GpuRect& a, const GpuRect& b) {
    GpuRect r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Whether the swap waits for the display's blank: a few timed swaps of an empty picture
// take most of a refresh period each where it does.
bool MeasureSwapBlocking(SDL_Window* window) {
    if (SDL_GL_SetSwapInterval(1) != 0) return false;
    constexpr int kSwaps = 3;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);  // the first swap may return at once
    int64_t start = VerticalBlankNow();
    for (int i = 0; i < kSwaps; ++i) {
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
    }
    int64_t perSwap = (VerticalBlankNow() - start) / kSwaps;
    return perSwap * 2 >= VerticalBlankPeriod();
}

// Why no device could be made, on the debugger output: the caller falls back to the software
// renderer and says so itself.
void TellWhyNoDevice(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    WriteDebugOutput(text);
}

// What the device is written against: desktop OpenGL 2.1 (shaders, combiners, blend equations)
// with framebuffer objects and their blit. A context without them would fail its first draw,
// or end the process when a missing entry point is called; refusing it leaves the software
// renderer.
bool HasRequiredGl(const testing::GpuFailures& failures) {
    int version = failures.contextVersion != 0 ? failures.contextVersion : epoxy_gl_version();
    if (!epoxy_is_desktop_gl() || version < 21) {
        TellWhyNoDevice("platform: OpenGL %d.%d%s is below the 2.1 the device needs\n", version / 10,
                        version % 10, epoxy_is_desktop_gl() ? "" : " ES");
        return false;
    }
    bool framebufferObjects = !failures.noFramebufferObjects &&
                              (version >= 30 || epoxy_has_gl_extension("GL_ARB_framebuffer_object"));
    if (!framebufferObjects) {
        TellWhyNoDevice("platform: OpenGL %d.%d has no framebuffer objects (GL_ARB_framebuffer_object)\n",
                        version / 10, version % 10);
    }
    return framebufferObjects;
}

// The display in the back buffer's size and depth, at the refresh rate asked for or, where the
// display lists that size at another rate, at its own (the rate then reads 0, any); false when
// it has no such mode.
bool TakeDisplay(GpuPresentParameters* parameters, int bitsPerPixel) {
    DisplayMode mode{parameters->width, parameters->height, bitsPerPixel, parameters->refreshRate};
    if (ChangeDisplayMode(&mode)) return true;
    mode.refreshRate = 0;
    if (parameters->refreshRate != 0 && ChangeDisplayMode(&mode)) {
        parameters->refreshRate = 0;
        return true;
    }
    TellWhyNoDevice("platform: the display has no %d x %d mode of %d bits for a full-screen device\n",
                    parameters->width, parameters->height, bitsPerPixel);
    return false;
}

GpuSurface* NewBackBuffer(GpuDevice* device, const GlFormat& format) {
    auto* surface = new GpuSurface;
    surface->references = 1;
    surface->device = device;
    surface->kind = SurfaceKind::BackBuffer;
    surface->format = format.format;
    surface->usage = kUsageRenderTarget;
    surface->width = device->parameters.width;
    surface->height = device->parameters.height;
    glGenTextures(1, &surface->glTexture);
    ++device->references;
    HoldInWindowLayout(surface);
    return surface;
}

// Keeps the picture just drawn into the window, top row first, for tests.
void CapturePresentedPicture(int width, int height) {
    presentedFrame.width = width;
    presentedFrame.height = height;
    presentedFrame.pixels.resize(static_cast<size_t>(width) * height);
    std::vector<uint32_t> rows(presentedFrame.pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
    for (int y = 0; y < height; ++y) {
        std::memcpy(&presentedFrame.pixels[static_cast<size_t>(y) * width],
                    &rows[static_cast<size_t>(height - 1 - y) * width], sizeof(uint32_t) * width);
    }
    presentedFrame.present = true;
}

// Copies the back buffer (or its source rectangle) into the window's buffer (or the
// destination rectangle of it); a windowless device's pbuffer stands for the window.
void CopyIntoWindow(GpuDevice* device, SDL_Window* window, const GpuRect* source, const GpuRect* destination) {
    int windowWidth = 0, windowHeight = 0;
    if (window != nullptr) {
        SDL_GL_GetDrawableSize(window, &windowWidth, &windowHeight);
        // A drawn menu bar takes the window's top rows; the window's rows run bottom-up, so
        // the client area is the drawable less those rows at the top.
        windowHeight = std::max(windowHeight - GetRowsAboveClient(device->owner), 1);
    } else {
        windowWidth = WindowlessWidth(device->windowless);
        windowHeight = WindowlessHeight(device->windowless);
    }
    GpuSurface* backBuffer = device->backBuffer;
    GpuRect from = source != nullptr ? *source : GpuRect{0, 0, backBuffer->width, backBuffer->height};
    GpuRect to = destination != nullptr ? *destination : GpuRect{0, 0, windowWidth, windowHeight};

    if (device->windowHasAlpha) RestoreOpaqueAlpha(backBuffer);
    BindSurfaceFramebuffer(backBuffer, GL_READ_FRAMEBUFFER);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // What the picture does not cover would show the window's stale buffer.
    if (to.left > 0 || to.top > 0 || to.right < windowWidth || to.bottom < windowHeight) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    bool scaled =
        from.right - from.left != to.right - to.left || from.bottom - from.top != to.bottom - to.top;
    // The window's rows run bottom-up.
    glBlitFramebuffer(from.left, from.top, from.right, from.bottom, to.left, windowHeight - to.top, to.right,
                      windowHeight - to.bottom, GL_COLOR_BUFFER_BIT, scaled ? GL_LINEAR : GL_NEAREST);
    if (presentedFrame.capture) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        CapturePresentedPicture(windowWidth, windowHeight);
    }
    device->dirty |= kDirtyTarget;
}

}  // namespace

GpuResult CreateGpuDevice(GpuAdapter* adapter, int adapterIndex, Window* window, int behaviour,
                          const GpuPresentParameters& asked, GpuDevice** device) {
    GpuPresentParameters parameters = asked;  // as the device presents
    *device = nullptr;
    const testing::GpuFailures& failures = CurrentGpuFailures();
    if (adapter == nullptr || adapterIndex != 0) return kGpuInvalidCall;
    if (failures.device) return kGpuNotAvailable;
    if (failures.hardwareVertexProcessing && (behaviour & kCreateSoftwareVertexProcessing) == 0) {
        return kGpuNotAvailable;
    }
    const GlFormat* format = FindGlFormat(parameters.format);
    if (format == nullptr || format->depth || format->blockBytes != 0 || parameters.width <= 0 ||
        parameters.height <= 0 || parameters.multisampleType != 0) {
        return kGpuInvalidCall;
    }

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* sdlWindow = window != nullptr ? GetSdlWindow(window) : nullptr;
    if (window != nullptr && sdlWindow == nullptr) return kGpuNotAvailable;
    // A full-screen device takes the display in its own mode until it is released.
    const bool takesDisplay = window != nullptr && !parameters.windowed;
    if (takesDisplay && !TakeDisplay(&parameters, format->bytesPerPixel * 8)) return kGpuNotAvailable;
    WindowlessContext* windowless = nullptr;
    void* context = nullptr;
    if (failures.context) {
        TellWhyNoDevice("platform: no OpenGL context could be made: refused by the test surface\n");
    } else if (window == nullptr) {
        context = windowless = CreateWindowlessContext(parameters.width, parameters.height);
    } else {
        ReleaseWindowlessContext();
        ExpectedRefusals probing;  // a display without a usable driver refuses the context
        context = SDL_GL_CreateContext(sdlWindow);
        if (context == nullptr)
            TellWhyNoDevice("platform: no OpenGL context could be made: %s\n", SDL_GetError());
    }
    if (context == nullptr || !HasRequiredGl(failures)) {
        if (windowless != nullptr)
            DestroyWindowlessContext(windowless);
        else if (context != nullptr)
            SDL_GL_DeleteContext(context);
        if (takesDisplay) ChangeDisplayMode(nullptr);
        return kGpuNotAvailable;
    }

    auto* made = new GpuDevice;
    made->number = NumberNewDevice();
    made->owner = window;
    made->windowless = windowless;
    made->context = context;
    made->parameters = parameters;
    made->takesDisplay = takesDisplay;
    made->caps = CurrentGpuProfile().caps;
    made->swapChain.device = made;

    glDisable(GL_DITHER);
    GLint windowAlphaBits = 0;
    glGetIntegerv(GL_ALPHA_BITS, &windowAlphaBits);
    made->windowHasAlpha = windowAlphaBits > 0;
    if (epoxy_has_gl_extension("GL_EXT_provoking_vertex") || epoxy_gl_version() >= 32) {
        glProvokingVertexEXT(GL_FIRST_VERTEX_CONVENTION_EXT);
    }
    // a pbuffer's swap neither shows nor waits
    made->swapBlocks = parameters.immediate || windowless != nullptr ? false : MeasureSwapBlocking(sdlWindow);
    if (parameters.immediate && windowless == nullptr) SDL_GL_SetSwapInterval(0);

    CreatePipelineObjects(made);
    made->backBuffer = NewBackBuffer(made, *format);
    made->renderTarget = made->backBuffer;
    ++made->backBuffer->references;
    SetDefaultDeviceStates(made);
    made->viewport = {
        0, 0, static_cast<uint32_t>(parameters.width), static_cast<uint32_t>(parameters.height), 0.0f, 1.0f};
    made->scissor = {0, 0, parameters.width, parameters.height};
    made->dirty = kDirtyAll;
    // presenting into the window, the device covers a menu bar over the client area's top
    // until it lets dialogs show
    if (windowless == nullptr) ShowMenuBarOverClient(window, false);
    *device = made;
    return kGpuOk;
}

bool UseDevice(GpuDevice* device) {
    if (device->windowless != nullptr) return UseWindowlessContext(device->windowless);
    SDL_Window* window = GetSdlWindow(device->owner);
    if (window == nullptr) return false;
    ReleaseWindowlessContext();
    if (SDL_GL_GetCurrentContext() == device->context) return true;
    return SDL_GL_MakeCurrent(window, device->context) == 0;
}

void ReleaseDeviceReference(GpuDevice* device) {
    if (--device->references > 0) return;
    if (UseDevice(device)) DestroyPipelineObjects(device);
    if (device->windowless != nullptr)
        DestroyWindowlessContext(device->windowless);
    else
        SDL_GL_DeleteContext(device->context);
    delete device;
}

void ReleaseGpuDevice(GpuDevice* device) {
    if (device == nullptr) return;
    if (device->windowless == nullptr) ShowMenuBarOverClient(device->owner, true);
    if (device->takesDisplay) ChangeDisplayMode(nullptr);
    // The caller's reference goes with the device's own holds; resources the caller still
    // has keep the device alive until they are released.
    for (int stage = 0; stage < kMaxTextureStages; ++stage) SetGpuTexture(device, stage, nullptr);
    GpuSurface* holds[] = {device->renderTarget, device->depthStencil, device->backBuffer};
    device->renderTarget = device->depthStencil = device->backBuffer = nullptr;
    for (GpuSurface* surface : holds) ReleaseGpuSurface(surface);
    ReleaseDeviceReference(device);
}

GpuResult TestGpuCooperativeLevel(GpuDevice* device) {
    if (device == nullptr) return kGpuInvalidCall;
    const bool windowGone = device->windowless == nullptr && GetSdlWindow(device->owner) == nullptr;
    return IsDeviceForcedLost(device->number) || windowGone ? kGpuDeviceLost : kGpuOk;
}

GpuResult GetGpuDeviceCaps(GpuDevice* device, GpuCaps* caps) {
    *caps = device->caps;
    return kGpuOk;
}

GpuResult GetGpuBackBuffer(GpuDevice* device, GpuSurface** surface) {
    AddGpuSurfaceReference(device->backBuffer);
    *surface = device->backBuffer;
    return kGpuOk;
}

GpuResult GetGpuSwapChain(GpuDevice* device, GpuSwapChain** swapChain) {
    ++device->references;
    *swapChain = &device->swapChain;
    return kGpuOk;
}

GpuResult GetGpuPresentParameters(GpuSwapChain* swapChain, GpuPresentParameters* parameters) {
    if (swapChain == nullptr || parameters == nullptr) return kGpuInvalidCall;
    *parameters = swapChain->device->parameters;
    return kGpuOk;
}

void ReleaseGpuSwapChain(GpuSwapChain* swapChain) {
    if (swapChain != nullptr) ReleaseDeviceReference(swapChain->device);
}

GpuResult BeginGpuScene(GpuDevice* device) {
    RecordGpuCall(testing::GpuCall::BeginScene, 0, 0, 0);
    if (device->inScene) return kGpuInvalidCall;
    device->inScene = true;
    return kGpuOk;
}

GpuResult EndGpuScene(GpuDevice* device) {
    RecordGpuCall(testing::GpuCall::EndScene, 0, 0, 0);
    if (!device->inScene) return kGpuInvalidCall;
    device->inScene = false;
    return kGpuOk;
}

GpuResult ClearGpu(GpuDevice* device, int count, const GpuRect* rects, int flags, uint32_t color, float z,
                   uint32_t) {
    RecordGpuCall(testing::GpuCall::Clear, count, flags, color);
    if ((flags & (kClearZBuffer | kClearStencil)) != 0 && device->depthStencil == nullptr) {
        return kGpuInvalidCall;
    }
    if (!UseDevice(device)) return kGpuDeviceLost;
    ApplyRenderTarget(device);

    GLbitfield mask = 0;
    const bool alphaHeldOpaque = device->renderTarget->alphaHeldOpaque;
    if (flags & kClearTarget) {
        const float alpha = alphaHeldOpaque ? 1.0f : (color >> 24) / 255.0f;
        glClearColor(((color >> 16) & 255) / 255.0f, ((color >> 8) & 255) / 255.0f, (color & 255) / 255.0f,
                     alpha);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    // A surface whose alpha is held at one gets it written as one: a masked clear would be
    // drawn instead. Draws set their own mask.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (flags & kClearZBuffer) {
        glDepthMask(GL_TRUE);
        glClearDepth(z);
        mask |= GL_DEPTH_BUFFER_BIT;
        device->dirty |= kDirtyDepth;
    }
    const GpuViewport& viewport = device->viewport;
    GpuRect area = {static_cast<int>(viewport.x), static_cast<int>(viewport.y),
                    static_cast<int>(viewport.x + viewport.width),
                    static_cast<int>(viewport.y + viewport.height)};
    area = Intersect(area, {0, 0, device->renderTarget->width, device->renderTarget->height});
    // GL's framebuffer is the part all its buffers have; a clear of all of it goes unscissored
    // (GL clears no more anyway), since a scissored clear of a larger depth buffer is drawn
    // as a quad instead of filled.
    GpuRect framebuffer = {0, 0, device->renderTarget->width, device->renderTarget->height};
    if (device->depthStencil != nullptr) {
        framebuffer =
            Intersect(framebuffer, {0, 0, device->depthStencil->width, device->depthStencil->height});
    }
    for (int i = 0; i < std::max(count, 1); ++i) {
        GpuRect rect = count > 0 && rects != nullptr ? Intersect(rects[i], area) : area;
        if (rect.right == rect.left || rect.bottom == rect.top) continue;
        if (rect.left <= 0 && rect.top <= 0 && rect.right >= framebuffer.right &&
            rect.bottom >= framebuffer.bottom) {
            glDisable(GL_SCISSOR_TEST);
        } else {
            glEnable(GL_SCISSOR_TEST);
            glScissor(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        }
        glClear(mask);
    }
    glEnable(GL_SCISSOR_TEST);
    glScissor(area.left, area.top, area.right - area.left, area.bottom - area.top);
    return kGpuOk;
}

GpuResult PresentGpu(GpuDevice* device, const GpuRect* source, const GpuRect* destination) {
    RecordGpuCall(testing::GpuCall::Present, 0, 0, 0);
    if (!UseDevice(device)) return kGpuDeviceLost;
    if (device->windowless == nullptr) {
        SDL_Window* window = GetSdlWindow(device->owner);
        CopyIntoWindow(device, window, source, destination);
        SDL_GL_SwapWindow(window);
    } else if (presentedFrame.capture) {
        // a test keeps the picture a window of the pbuffer's size would show
        CopyIntoWindow(device, nullptr, source, destination);
    } else {
        // Nothing shows a windowless device's pbuffer, so there is nothing to copy into it (a
        // copy into its own layout doubled the frame's cost); the frame's drawing is handed to
        // GL, as a swap would.
        glFlush();
    }
    if (!device->parameters.immediate) {
        if (device->swapBlocks) {
            NoteVerticalBlankAt(VerticalBlankNow());
        } else {
            WaitForNextVerticalBlank();
        }
    }
    return kGpuOk;
}

GpuResult SetGpuRenderTarget(GpuDevice* device, int index, GpuSurface* surface) {
    RecordGpuCall(testing::GpuCall::RenderTarget, index, 0, 0);
    if (index != 0 || surface == nullptr || surface->glTexture == 0 ||
        (surface->usage & kUsageRenderTarget) == 0) {
        return kGpuInvalidCall;
    }
    AddGpuSurfaceReference(surface);
    if (device->renderTarget != nullptr) ReleaseGpuSurface(device->renderTarget);
    device->renderTarget = surface;
    // A new target resets the viewport to the whole of it.
    device->viewport = {
        0, 0, static_cast<uint32_t>(surface->width), static_cast<uint32_t>(surface->height), 0.0f, 1.0f};
    device->dirty |= kDirtyTarget;
    return kGpuOk;
}

GpuResult GetGpuRenderTarget(GpuDevice* device, int index, GpuSurface** surface) {
    if (index != 0) return kGpuInvalidCall;
    AddGpuSurfaceReference(device->renderTarget);
    *surface = device->renderTarget;
    return kGpuOk;
}

GpuResult SetGpuDepthStencil(GpuDevice* device, GpuSurface* surface) {
    RecordGpuCall(testing::GpuCall::DepthStencil, 0, 0, 0);
    if (surface != nullptr && surface->kind != SurfaceKind::DepthStencil) return kGpuInvalidCall;
    if (surface != nullptr) AddGpuSurfaceReference(surface);
    if (device->depthStencil != nullptr) ReleaseGpuSurface(device->depthStencil);
    device->depthStencil = surface;
    device->dirty |= kDirtyTarget | kDirtyDepth;
    return kGpuOk;
}

GpuResult SetGpuViewport(GpuDevice* device, const GpuViewport& viewport) {
    RecordGpuCall(testing::GpuCall::Viewport, 0, 0, 0);
    const GpuSurface* target = device->renderTarget;
    if (viewport.width == 0 || viewport.height == 0 ||
        viewport.x + viewport.width > static_cast<uint32_t>(target->width) ||
        viewport.y + viewport.height > static_cast<uint32_t>(target->height)) {
        return kGpuInvalidCall;
    }
    device->viewport = viewport;
    device->dirty |= kDirtyTarget;
    return kGpuOk;
}

GpuResult GetGpuViewport(GpuDevice* device, GpuViewport* viewport) {
    *viewport = device->viewport;
    return kGpuOk;
}

GpuResult SetGpuScissorRect(GpuDevice* device, const GpuRect& rect) {
    RecordGpuCall(testing::GpuCall::ScissorRect, 0, 0, 0);
    // Kept only: scissor testing is never switched on; the viewport clips.
    device->scissor = rect;
    return kGpuOk;
}

GpuResult SetGpuDialogBoxMode(GpuDevice* device, int enable) {
    if (device->windowless == nullptr) ShowMenuBarOverClient(device->owner, enable != 0);
    return kGpuOk;
}

GpuResult ApplyRenderTarget(GpuDevice* device) {
    if ((device->dirty & kDirtyTarget) == 0) return kGpuOk;
    GpuSurface* target = device->renderTarget;
    BindSurfaceFramebuffer(target, GL_FRAMEBUFFER);
    if (target->attachedDepth != device->depthStencil) {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                  device->depthStencil != nullptr ? device->depthStencil->renderbuffer : 0);
        target->attachedDepth = device->depthStencil;
    }
    // The viewport clips, as the scissor box.
    const GpuViewport& viewport = device->viewport;
    glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(viewport.x, viewport.y, viewport.width, viewport.height);
    device->dirty &= ~kDirtyTarget;
    device->pretransformedSetup = false;
    device->dirty |= kDirtyTransforms;
    return kGpuOk;
}

void HoldInWindowLayout(GpuSurface* surface) {
    BindTextureToEdit(surface->device, surface->glTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, surface->width, surface->height, 0, GL_BGRA,
                 GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    surface->alphaHeldOpaque = true;
    // Black, as a new texture is, with its alpha at one.
    BindSurfaceFramebuffer(surface, GL_FRAMEBUFFER);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    surface->device->dirty |= kDirtyTarget;
}

void KeepAlphaOpaque(GpuSurface* surface, const GpuRect& rect) {
    if (!surface->alphaHeldOpaque) return;
    BindSurfaceFramebuffer(surface, GL_FRAMEBUFFER);
    glEnable(GL_SCISSOR_TEST);
    glScissor(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    surface->device->dirty |= kDirtyTarget;
}

void RestoreOpaqueAlpha(GpuSurface* surface) {
    if (!surface->alphaStale) return;
    KeepAlphaOpaque(surface, {0, 0, surface->width, surface->height});
    surface->alphaStale = false;
}

namespace testing {

void CapturePresentedFrames(bool capture) {
    presentedFrame.capture = capture;
    presentedFrame.present = false;
    presentedFrame.pixels.clear();
}

bool GetLastPresentedFrame(int* width, int* height, std::vector<uint32_t>* pixels) {
    if (!presentedFrame.present) return false;
    *width = presentedFrame.width;
    *height = presentedFrame.height;
    *pixels = presentedFrame.pixels;
    return true;
}

}  // namespace testing

}  // namespace platform
