/*
 * Draws a caller's picture into a window's SDL surface and puts it on the screen, with helpers
 * that let tests see what arrived. ShowSoftwareScreen first tries a direct row conversion for
 * unscaled 16-bit pictures, using a conversion table kept between calls, and leaves other cases to
 * SDL's blits. The test helpers read back either SDL's surface or, over a second X connection,
 * what the X server itself holds for the window. That second route swaps the process-wide X error
 * handler while it runs and shares its state through file-level variables, so the handler, the
 * connection and the last error code belong together.
 */
#include "platform/gdi/software_screen.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/gdi/software_screen_testing.h"
#include "platform/window/window_internal.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace platform {

namespace {

// An area may touch the right and bottom edges: x 600 with width 40 fits a width of 640, width 41
// does not. Negative sizes are not caught here; ShowSoftwareScreen has already turned away sizes
// of zero or less.
bool Inside(const ScreenArea& area, int width, int height) {
    return area.x >= 0 && area.y >= 0 && area.x + area.width <= width && area.y + area.height <= height;
}

// A 16-bit R5G6B5 value as SDL (2.26) converts it into a 32-bit X8R8G8B8 or A8R8G8B8 window
// surface: red and blue scaled by 255 / 31 (truncated), green from its own table (four times
// the value, plus one from 24 and two from 48 on), the top byte set.
uint32_t ExpandedR5G6B5(uint16_t value) {
    const uint32_t green = value >> 5 & 63;
    // 1053 / 128 stands in for 255 / 31 without a division: 31 * 1053 = 32643, and shifted right
    // by 7 that is 255. The product stays below 65536, which lets the SSE2 version do the same in
    // 16-bit lanes.
    const uint32_t red = (value >> 11) * 1053u >> 7, blue = (value & 31) * 1053u >> 7;
    // The division adds the table's steps: 23 / 24 is 0, 24 / 24 is 1 and 48 / 24 is 2, so a green
    // of 24 becomes 97.
    return 0xFF000000u | red << 16 | (green * 4 + green / 24) << 8 | blue;
}

// How a 16-bit picture format becomes a 32-bit window format: every value as SDL converts it,
// found by SDL itself, once; and whether ExpandedR5G6B5 gives exactly those values, so that
// rows can be converted eight pixels at a time.
struct SixteenBitConversion {
    uint32_t from = SDL_PIXELFORMAT_UNKNOWN, to = SDL_PIXELFORMAT_UNKNOWN;
    // Indexed by the raw 16-bit pixel, so it holds 65536 entries once filled and no lookup needs a
    // range check.
    std::vector<uint32_t> values;
    bool expands = false;
};

// Keeps one conversion, for the last pair of formats asked for. The pointer stays valid, but a
// call with another pair overwrites what it points to, so it should be used up before the next
// call. Returns null when SDL cannot convert between the two.
const SixteenBitConversion* FindSixteenBitConversion(uint32_t pictureFormat, uint32_t windowFormat) {
    static SixteenBitConversion conversion;
    if (conversion.from != pictureFormat || conversion.to != windowFormat) {
        std::vector<uint16_t> every(65536);
        std::iota(every.begin(), every.end(), 0);
        conversion.values.assign(every.size(), 0);
        // The formats are forgotten before the table is filled, so that a failed conversion is not
        // mistaken for a finished one by the next call.
        conversion.from = conversion.to = SDL_PIXELFORMAT_UNKNOWN;
        // All 65536 values pass as one picture of 256 x 256 pixels, with rows of 512 bytes in and
        // 1024 bytes out.
        if (SDL_ConvertPixels(256, 256, pictureFormat, every.data(), 256 * 2, windowFormat,
                              conversion.values.data(), 256 * 4) != 0) {
            return nullptr;
        }
        conversion.expands = pictureFormat == SDL_PIXELFORMAT_RGB565;
        // A single differing value ends the loop and leaves expands false; the table is then used
        // for each pixel instead of the formula.
        for (size_t value = 0; value < every.size() && conversion.expands; ++value) {
            conversion.expands = conversion.values[value] == ExpandedR5G6B5(static_cast<uint16_t>(value));
        }
        conversion.from = pictureFormat;
        conversion.to = windowFormat;
    }
    return &conversion;
}

// Must give exactly what ExpandedR5G6B5 gives, because FindSixteenBitConversion checks only that
// function against SDL. With SSE2 a row of 20 pixels goes as two blocks of eight, and the last
// four through the scalar loop.
void ExpandR5G6B5Row(const uint16_t* in, uint32_t* out, int count) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i greenBits = _mm_set1_epi16(63), fiveBits = _mm_set1_epi16(31);
    const __m128i fiveScale = _mm_set1_epi16(1053);
    const __m128i from24 = _mm_set1_epi16(23), from48 = _mm_set1_epi16(47);
    const __m128i topByte = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
    for (; x + 8 <= count; x += 8) {
        // Unaligned loads and stores are needed, since a row may begin at any pixel of the picture
        // and of the surface.
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        const __m128i red = _mm_srli_epi16(_mm_mullo_epi16(_mm_srli_epi16(pixels, 11), fiveScale), 7);
        const __m128i six = _mm_and_si128(_mm_srli_epi16(pixels, 5), greenBits);
        // the comparisons give -1 where true
        const __m128i green =
            _mm_sub_epi16(_mm_sub_epi16(_mm_slli_epi16(six, 2), _mm_cmpgt_epi16(six, from24)),
                          _mm_cmpgt_epi16(six, from48));
        const __m128i blue = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(pixels, fiveBits), fiveScale), 7);
        // Little-endian words (blue, green) and (red, top) interleave into 0xFFRRGGBB.
        const __m128i low = _mm_or_si128(blue, _mm_slli_epi16(green, 8));
        // Red fills the low byte of its word and 0xFF the high one, which makes the upper half of
        // the 32-bit pixel once interleaved.
        const __m128i high = _mm_or_si128(red, topByte);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(low, high));
    }
#endif
    // Finishes the up to seven pixels left over from the blocks, or does the whole row where SSE2
    // is not available.
    for (; x < count; ++x) out[x] = ExpandedR5G6B5(in[x]);
}

// The common flip of a 16-bit screen: one to one into a 32-bit window surface, wholly inside
// both. false when the case is another (SDL's blits then serve).
bool ShowSixteenBitOneToOne(const SoftwareScreenPicture& picture, const ScreenArea& source,
                            const ScreenArea& destination, SDL_Surface* target) {
    // The rows below are copied without clipping, so both areas must lie fully inside their
    // pictures before any pointer is formed.
    if (picture.bitsPerPixel != 16 || target->format->BytesPerPixel != 4 ||
        source.width != destination.width || source.height != destination.height ||
        !Inside(source, picture.width, picture.height) || !Inside(destination, target->w, target->h)) {
        return false;
    }
    const uint32_t pictureFormat =
        SDL_MasksToPixelFormatEnum(16, picture.redMask, picture.greenMask, picture.blueMask, 0);
    const SixteenBitConversion* conversion =
        pictureFormat != SDL_PIXELFORMAT_UNKNOWN
            ? FindSixteenBitConversion(pictureFormat, target->format->format)
            : nullptr;
    // The conversion is checked before the lock is taken, so neither way out here leaves the
    // surface locked.
    if (conversion == nullptr || (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0)) return false;
    const uint32_t* table = conversion->values.data();
    for (int row = 0; row < source.height; ++row) {
        // The pitch counts bytes and x counts pixels, so the row is found through a byte pointer
        // and x is added only after the cast.
        const auto* in =
            reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(picture.pixels) +
                                              static_cast<ptrdiff_t>(source.y + row) * picture.pitch) +
            source.x;
        auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target->pixels) +
                                                static_cast<ptrdiff_t>(destination.y + row) * target->pitch) +
                    destination.x;
        if (conversion->expands) {
            ExpandR5G6B5Row(in, out, source.width);
        } else {
            for (int x = 0; x < source.width; ++x) out[x] = table[in[x]];
        }
    }
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    return true;
}

}  // namespace

// Returns true only when the picture was copied and SDL accepted the update of the window. The
// destination is given in client coordinates; an empty source or destination is refused before the
// window is touched.
bool ShowSoftwareScreen(Window* window, const SoftwareScreenPicture& picture, const ScreenArea& source,
                        const ScreenArea& destination) {
    if (source.width <= 0 || source.height <= 0 || destination.width <= 0 || destination.height <= 0)
        return false;
    SDL_Window* sdlWindow = GetSdlWindow(window);
    if (sdlWindow == nullptr) return false;
    SDL_Surface* target = GetPlainWindowSurface(sdlWindow);
    if (target == nullptr) return false;
    // a menu bar drawn in the window's top rows stays: the client area is below it
    ScreenArea shown = destination;
    shown.y += GetRowsAboveClient(window);
    if (ShowSixteenBitOneToOne(picture, source, shown, target)) {
        return SDL_UpdateWindowSurface(sdlWindow) == 0;
    }
    // Wraps the caller's pixels without copying them, so they must stay valid until the blit is
    // done, and freeing the surface leaves them alone. The const_cast is there because SDL takes a
    // plain pointer; the surface serves only as the blit's source.
    SDL_Surface* from = SDL_CreateRGBSurfaceFrom(const_cast<void*>(picture.pixels), picture.width,
                                                 picture.height, picture.bitsPerPixel, picture.pitch,
                                                 picture.redMask, picture.greenMask, picture.blueMask, 0);
    if (from == nullptr) return false;
    SDL_Rect sourceRect{source.x, source.y, source.width, source.height};
    SDL_Rect destinationRect{shown.x, shown.y, shown.width, shown.height};
    const bool sameSize = source.width == destination.width && source.height == destination.height;
    // Both calls clip to the surfaces, which covers areas the one-to-one path turned down for
    // reaching outside.
    const int copied = sameSize ? SDL_BlitSurface(from, &sourceRect, target, &destinationRect)
                                : SDL_BlitScaled(from, &sourceRect, target, &destinationRect);
    SDL_FreeSurface(from);
    if (copied != 0) return false;
    return SDL_UpdateWindowSurface(sdlWindow) == 0;
}

namespace testing {

// Reads SDL's own copy of the window, not the screen, and includes any rows above the client area.
// The outputs are left untouched on failure.
bool ReadShownSoftwareScreen(Window* window, int* width, int* height, std::vector<uint32_t>* pixels) {
    SDL_Window* sdlWindow = GetSdlWindow(window);
    SDL_Surface* surface = sdlWindow != nullptr ? GetPlainWindowSurface(sdlWindow) : nullptr;
    if (surface == nullptr) return false;
    // The converted copy is ours to free; the window surface itself belongs to SDL and must not be
    // freed here.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
    if (argb == nullptr) return false;
    *width = argb->w;
    *height = argb->h;
    pixels->resize(static_cast<size_t>(argb->w) * argb->h);
    for (int row = 0; row < argb->h; ++row) {
        const auto* line = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) +
                                                             static_cast<size_t>(row) * argb->pitch);
        // Copied row by row because the pitch may be larger than four bytes times the width, while
        // the output is packed.
        std::copy(line, line + argb->w, pixels->begin() + static_cast<ptrdiff_t>(row) * argb->w);
    }
    SDL_FreeSurface(argb);
    return true;
}

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

// The connection a read goes through, what the server last refused on it, and the handler
// that answers the other connections' refusals meanwhile.
Display* readingConnection = nullptr;
int refusedCode = 0;
XErrorHandler otherConnectionsHandler = nullptr;

// Xlib's default handler ends the process on an error. This one records errors of the reading
// connection so that the read merely fails, and hands errors of other connections to the handler
// installed before.
int NoteRefusedRead(Display* display, XErrorEvent* error) {
    if (display != readingConnection)
        return otherConnectionsHandler != nullptr ? otherConnectionsHandler(display, error) : 0;
    refusedCode = error->error_code;
    return 0;
}

std::string SizeText(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// A channel as its mask places it, scaled to 8 bits.
uint32_t Channel(unsigned long pixel, unsigned long mask) {
    // Without this the search for the lowest set bit would never end.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long top = mask >> shift;
    // With mask 0xF800 the shift is 11 and top is 31, so a field of 31 gives 255 and one of 16
    // gives 131.
    return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / top);
}

// One look at the window and, where it can be read, one read; otherwise why not, and whether
// the window is gone for good.
XImage* LookAndRead(Display* display, ::Window xWindow, int width, int height, std::string* why, bool* gone) {
    // Cleared for each look, so that the error text below belongs to this read and not to an
    // earlier one.
    refusedCode = 0;
    XWindowAttributes attributes{};
    XWindowAttributes screen{};
    int x = 0, y = 0;
    ::Window child = 0;
    // The order matters: the first call supplies the root window that the other two need. The
    // translated origin is the window's place on the screen.
    if (!XGetWindowAttributes(display, xWindow, &attributes) ||
        !XGetWindowAttributes(display, attributes.root, &screen) ||
        !XTranslateCoordinates(display, xWindow, attributes.root, 0, 0, &x, &y, &child)) {
        *why = "the server has no such window";
        *gone = true;
        return nullptr;
    }
    // The server refuses the read of a window that is not viewable or not wholly on the screen.
    if (attributes.map_state != IsViewable) {
        *why = "the window is not viewable";
    } else if (width > 0 && (attributes.width != width || attributes.height != height)) {
        *why = "the window is " + SizeText(attributes.width, attributes.height) + ", not " +
               SizeText(width, height);
    } else if (x < 0 || y < 0 || x + attributes.width > screen.width ||
               y + attributes.height > screen.height) {
        *why = "the window of " + SizeText(attributes.width, attributes.height) + " at " + std::to_string(x) +
               ", " + std::to_string(y) + " reaches past the screen of " +
               SizeText(screen.width, screen.height);
    } else {
        // The window can still change between the checks and this request, so a refusal remains
        // possible and arrives as a null image plus the code noted by the handler.
        XImage* image =
            XGetImage(display, xWindow, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image != nullptr) return image;
        char text[128] = {};
        XGetErrorText(display, refusedCode, text, sizeof text);
        *why = std::string("the server refused the read (") + text + ")";
    }
    return nullptr;
}

}  // namespace
#endif

// Waits up to about five seconds for the window to become readable, and for the given size if
// width is above zero. An empty failure text means success; otherwise it carries the reason from
// the last look.
XWindowPicture ReadXWindow(const char* display, unsigned long xWindow, int width, int height) {
    XWindowPicture picture;
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* connection = XOpenDisplay(display);
    if (connection == nullptr) {
        picture.failure = "no connection to the X server";
        return picture;
    }
    // Set before the handler is installed, because NoteRefusedRead tells this connection's errors
    // from others by comparing with it.
    readingConnection = connection;
    otherConnectionsHandler = XSetErrorHandler(NoteRefusedRead);
    XImage* image = nullptr;
    bool gone = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        image = LookAndRead(connection, xWindow, width, height, &picture.failure, &gone);
        // The time is checked after a look, so at least one is made. A window that is gone ends
        // the wait at once, since it will not come back.
        if (image != nullptr || gone || std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (image != nullptr) {
        // Earlier looks may have left their reason here, and callers take any text as failure.
        picture.failure.clear();
        picture.width = image->width;
        picture.height = image->height;
        picture.pixels.resize(static_cast<size_t>(image->width) * image->height);
        // An alpha channel is what a 32-bit window holds beside its colour channels.
        const unsigned long colours = image->red_mask | image->green_mask | image->blue_mask;
        // With colour masks covering the low 24 bits, a depth of 32 leaves 0xFF000000 for alpha.
        // At other depths the mask is 0 and Channel yields an alpha of 0.
        const unsigned long alphaMask = image->depth == 32 ? 0xFFFFFFFFul & ~colours : 0;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                picture.pixels[static_cast<size_t>(y) * image->width + x] =
                    Channel(pixel, alphaMask) << 24 | Channel(pixel, image->red_mask) << 16 |
                    Channel(pixel, image->green_mask) << 8 | Channel(pixel, image->blue_mask);
            }
        }
        XDestroyImage(image);
    } else {
        char id[32] = {};
        std::snprintf(id, sizeof id, "0x%lx", xWindow);
        picture.failure = std::string("window ") + id + " could not be read: " + picture.failure;
    }
    // Closed while the handler is still in place, so that a late error on this connection is noted
    // rather than passed on; only then is the previous handler put back.
    XCloseDisplay(connection);
    XSetErrorHandler(otherConnectionsHandler);
    readingConnection = nullptr;
#else
    (void)display, (void)xWindow, (void)width, (void)height;
    picture.failure = "no X11 video driver";
#endif
    return picture;
}

bool ReadWindowFromXServer(Window* window, int* width, int* height, std::vector<uint32_t>* pixels) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* sdlDisplay = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(GetSdlWindow(window), &sdlDisplay, &xWindow)) return false;
    // Whatever SDL sent on its own connection has reached the server.
    XSync(sdlDisplay, False);
    // Uses a connection of its own to the same display, which keeps errors of the read apart from
    // SDL's traffic.
    XWindowPicture picture = ReadXWindow(DisplayString(sdlDisplay), xWindow);
    if (!picture.failure.empty()) {
        std::fprintf(stderr, "ReadWindowFromXServer: %s\n", picture.failure.c_str());
        return false;
    }
    *width = picture.width;
    *height = picture.height;
    // Drops the alpha byte, so pixels compare as 0xRRGGBB whatever the window's depth.
    for (uint32_t& pixel : picture.pixels) pixel &= 0xFFFFFF;
    *pixels = std::move(picture.pixels);
    return true;
#else
    (void)window, (void)width, (void)height, (void)pixels;
    return false;
#endif
}

// Paints straight through the X server, past SDL's surface, so the surface keeps its old contents
// and the next update can cover the fill. The colour is 0xRRGGBB.
bool FillWindowOnXServer(Window* window, uint32_t colour) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window xWindow = 0;
    if (!FindXWindow(GetSdlWindow(window), &display, &xWindow)) return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, xWindow, &attributes)) return false;
    // Each channel scaled to its mask and put where the mask places it.
    auto channel = [](uint32_t value, unsigned long mask) -> unsigned long {
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        // The reverse of Channel: 255 under mask 0xF800 becomes 31, then 0xF800; 128 becomes 15
        // before the shift.
        return (value * (mask >> shift) / 255) << shift;
    };
    const Visual* visual = attributes.visual;
    GC gc = XCreateGC(display, xWindow, 0, nullptr);
    XSetForeground(display, gc,
                   channel(colour >> 16 & 255, visual->red_mask) | channel(colour >> 8 & 255, visual->green_mask) |
                       channel(colour & 255, visual->blue_mask));
    const int rows = GetRowsAboveClient(window);
    // Starts below the rows above the client area and shortens the height by as much, so a menu
    // bar there is not painted over.
    XFillRectangle(display, xWindow, gc, 0, rows, attributes.width, attributes.height - rows);
    XFreeGC(display, gc);
    // Sends the buffered requests and waits until the server has handled them, so a read on
    // another connection afterwards finds the fill done.
    XSync(display, False);
    return true;
#else
    (void)window, (void)colour;
    return false;
#endif
}

// Depends on the name under which SDL files this data internally; an SDL that used another name
// would make the answer false for every window.
bool IsWindowSurfaceOnGpu(Window* window) {
    SDL_Window* sdlWindow = GetSdlWindow(window);
    // Where SDL keeps the renderer and texture of such a surface.
    return sdlWindow != nullptr && SDL_GetWindowData(sdlWindow, "_SDL_WindowTextureData") != nullptr;
}

}  // namespace testing
}  // namespace platform
