#include "bench/shown_window.h"

#include <SDL2/SDL_syswm.h>
#include <epoxy/gl.h>

#include <cstring>
#include <random>

// after our own headers: the window system's headers define macros (None, Status) they use
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace bench {

namespace {

// What no frame of the benchmarks leaves in a window.
constexpr uint32_t kSpoilt = 0xFF00FF;

// The X display and window of an SDL window; no window when SDL's video is not on X.
struct XWindow {
    Display* display = nullptr;
    ::Window window = 0;
};

XWindow XWindowOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    return {info.info.x11.display, info.info.x11.window};
}

// A channel of an X pixel as 8 bits, and 8 bits as a channel of one.
uint32_t ChannelOf(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / (mask >> shift));
}
unsigned long PixelOf(uint32_t value, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    return (static_cast<unsigned long>(value) * (mask >> shift) / 255) << shift & mask;
}

std::string ReadXWindow(const XWindow& target, Picture* shown) {
    XSync(target.display, False);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(target.display, target.window, &attributes))
        return "its window is gone from the X server";
    // a window that is not shown cannot be read: the error gives no image here, where Xlib's
    // own handler would end the program
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(target.display, target.window, 0, 0, attributes.width, attributes.height, AllPlanes,
                              ZPixmap);
    XSync(target.display, False);
    XSetErrorHandler(previous);
    if (image == nullptr) return "its window could not be read from the X server (not shown?)";
    *shown = Picture(image->width, image->height);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            shown->At(x, y) = ChannelOf(pixel, image->red_mask) << 16 | ChannelOf(pixel, image->green_mask) << 8 |
                              ChannelOf(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return "";
}

void FillXWindow(const XWindow& target, uint32_t colour) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(target.display, target.window, &attributes)) return;
    const Visual* visual = attributes.visual;
    GC gc = XCreateGC(target.display, target.window, 0, nullptr);
    XSetForeground(target.display, gc,
                   PixelOf(colour >> 16 & 255, visual->red_mask) | PixelOf(colour >> 8 & 255, visual->green_mask) |
                       PixelOf(colour & 255, visual->blue_mask));
    XFillRectangle(target.display, target.window, gc, 0, 0, attributes.width, attributes.height);
    XFreeGC(target.display, gc);
    XSync(target.display, False);
}

// Runs the work with the context current on the window; false when it cannot be made so.
// SDL lets go of its own context first (it skips binding a context it takes for current, and a
// device without a window binds its context behind SDL's back), and is left with none current
// afterwards: whoever draws next binds their own context again.
template <typename Work>
bool WithContext(SDL_Window* window, SDL_GLContext context, Work&& work) {
    if (window == nullptr || context == nullptr) return false;
    SDL_GL_MakeCurrent(nullptr, nullptr);
    const bool made = SDL_GL_MakeCurrent(window, context) == 0;
    if (made) work();
    SDL_GL_MakeCurrent(nullptr, nullptr);
    return made;
}

// The window's GL buffer (a pbuffer on the offscreen driver: the only buffer it has), read
// through its context; what the context had bound is left as it was.
std::string ReadGlWindow(SDL_Window* window, SDL_GLContext context, Picture* shown) {
    std::string fault;
    const bool made = WithContext(window, context, [&] {
        int width = 0, height = 0;
        SDL_GL_GetDrawableSize(window, &width, &height);
        GLint framebuffer = 0, readBuffer = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &framebuffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glGetIntegerv(GL_READ_BUFFER, &readBuffer);
        glReadBuffer(GL_BACK);
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        std::vector<uint32_t> rows(static_cast<size_t>(width) * height);
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
        glPopClientAttrib();
        glReadBuffer(readBuffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        if (glGetError() != GL_NO_ERROR) {
            fault = "its GL buffer could not be read";
            return;
        }
        *shown = Picture(width, height);
        // GL's rows run bottom-up
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                shown->At(x, y) = rows[static_cast<size_t>(height - 1 - y) * width + x] & 0xFFFFFF;
        }
    });
    return made ? fault : "no X server shows its window, and no GL context of it reads it";
}

void FillGlWindow(SDL_Window* window, SDL_GLContext context, uint32_t colour) {
    WithContext(window, context, [colour] {
        GLint framebuffer = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
        glPushAttrib(GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor((colour >> 16 & 255) / 255.0f, (colour >> 8 & 255) / 255.0f, (colour & 255) / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        glPopAttrib();
    });
}

}  // namespace

bool OnXServer() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

void WaitForWindowSystem(SDL_Window* window) {
    const XWindow target = XWindowOf(window);
    if (target.display != nullptr) XSync(target.display, False);
}

bool SdlShownWindow::ShowOnTop() const {
    if (!OnXServer()) return false;
    const bool hidden = (SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN) != 0;
    if (hidden) SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    return hidden;
}

void SdlShownWindow::Hide() const {
    SDL_HideWindow(window_);
}

void SdlShownWindow::Fill(uint32_t colour) const {
    if (!OnXServer()) return FillGlWindow(window_, context_, colour);
    const XWindow target = XWindowOf(window_);
    if (target.display != nullptr) FillXWindow(target, colour);
}

std::string SdlShownWindow::Read(Picture* shown) const {
    if (!OnXServer()) return ReadGlWindow(window_, context_, shown);
    const XWindow target = XWindowOf(window_);
    if (target.display == nullptr) return "its window is not an X window";
    return ReadXWindow(target, shown);
}

namespace {

// The judge's word on what the window shows now: "" when it is the frame wanted.
std::string JudgeShown(const ShownWindow& window, const Judge& judge) {
    Picture shown;
    const std::string fault = window.Read(&shown);
    return fault.empty() ? judge(shown) : fault;
}

}  // namespace

std::string CheckEachShownFrame(const ShownWindow& window, int count, const CheckedFrame& frame) {
    static std::mt19937 random{std::random_device{}()};
    const int firstLeads = 1 + static_cast<int>(random() % 2);
    const bool hidden = window.ShowOnTop();
    std::string fault;
    for (int i = 0; i < count && fault.empty(); ++i) {
        window.Fill(kSpoilt);
        // one lead frame before every other checked frame, two before the rest: the checked
        // presents fall on both parities of the window's count
        const int leads = i % 2 == 0 ? firstLeads : 3 - firstLeads;
        for (int lead = 0; lead < leads; ++lead) frame(i, true);
        fault = JudgeShown(window, frame(i, false));
        if (!fault.empty())
            fault = "frame " + std::to_string(i + 1) + " of " + std::to_string(count) + " as shown: " + fault;
    }
    if (hidden) window.Hide();
    return fault;
}

std::string CheckShownFrames(const ShownWindow& window, const std::function<void()>& frames,
                             const Judge& judge) {
    const bool hidden = window.ShowOnTop();
    window.Fill(kSpoilt);
    frames();
    const std::string fault = JudgeShown(window, judge);
    if (hidden) window.Hide();
    return fault.empty() ? "" : "its last frame as shown: " + fault;
}

}  // namespace bench
