// Textured-quad throughput of the GPU layer: 32x32 sprites under alpha blending, all quads of
// a frame in one draw, one present a frame, on a device made as the game makes its own (on a
// window of the platform's); beside SDL2's own 2D renderer (its OpenGL driver on the same GL
// implementation) drawing the same sprites, in alternating rounds of the same run. The
// "ours_per_sdl_copies" and "ours_per_sdl_geometry" counters are the ratios of the median
// frame times. Both windows are hidden, so neither side's present shows anything on screen.
// The same frames on a device made without a window beside one made on a window; and the
// ways a finished picture can reach the window. The first round, untimed, checks every side's
// frames: each whole frame as its window shows it after its present, against the frame worked
// out here (bench/shown_window.h), the round's frames and the sides' told apart by colours or
// sprite places of their own (CheckedColour, CheckedShift), so that a present skipped, late or
// copying nothing is seen. The timed rounds' frames move as the first round's do (their places
// made outside the time), and the last frame of each side's frames in a timed round chosen at
// random and in the last is checked after them the same way (bench/shown_rounds.h).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/platform_shown_window.h"
#include "bench/sdl_renderer_reference.h"
#include "bench/shown_rounds.h"
#include "bench/shown_window.h"
#include "bench/side_by_side.h"
#include "platform/gpu/gpu.h"
#include "platform/window/window.h"

namespace {

using namespace platform;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kSpriteSize = 32;

struct Vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
constexpr int kVertexFormat = kVertexPretransformed | kVertexDiffuse | (1 << kVertexTexCountShift);

struct Sprite {
    int x, y;
};

// The same scattered places for both renderers.
std::vector<Sprite> SpritePlaces(int count) {
    std::vector<Sprite> sprites(count);
    uint32_t seed = 12345;
    for (Sprite& sprite : sprites) {
        seed = seed * 1103515245u + 12345u;
        sprite.x = static_cast<int>((seed >> 8) % (kWidth - kSpriteSize));
        seed = seed * 1103515245u + 12345u;
        sprite.y = static_cast<int>((seed >> 8) % (kHeight - kSpriteSize));
    }
    return sprites;
}

// A sprite with a soft alpha edge, so blending has work to do.
std::vector<uint32_t> SpritePixels() {
    std::vector<uint32_t> pixels(kSpriteSize * kSpriteSize);
    for (int y = 0; y < kSpriteSize; ++y) {
        for (int x = 0; x < kSpriteSize; ++x) {
            uint32_t alpha = static_cast<uint32_t>((x + y) * 255 / (2 * kSpriteSize - 2));
            pixels[y * kSpriteSize + x] =
                alpha << 24 | static_cast<uint32_t>(x * 8) << 16 | 0x8000u | (y * 8);
        }
    }
    return pixels;
}

// The colour every side clears its frame to.
constexpr uint32_t kClearColor = 0x203040u;

// A frame of count sprites as every side must draw it: each sprite blended over what is
// below it by its alpha, in order.
bench::Picture SpriteFrame(int count) {
    bench::Picture frame(kWidth, kHeight, kClearColor);
    const std::vector<uint32_t> pixels = SpritePixels();
    for (const Sprite& sprite : SpritePlaces(count)) {
        for (int y = 0; y < kSpriteSize; ++y) {
            for (int x = 0; x < kSpriteSize; ++x) {
                const uint32_t texel = pixels[y * kSpriteSize + x], alpha = texel >> 24;
                uint32_t& below = frame.At(sprite.x + x, sprite.y + y);
                uint32_t blended = 0;
                for (int shift : {0, 8, 16}) {
                    const uint32_t mixed = ((texel >> shift & 255) * alpha + 127) / 255 +
                                           ((below >> shift & 255) * (255 - alpha) + 127) / 255;
                    blended |= mixed << shift;
                }
                below = blended;
            }
        }
    }
    return frame;
}

// How far a side's frame may be from SpriteFrame's in a channel: GL's blend rounds its own
// way.
constexpr int kBlendTolerance = 2;

// Frames of each side in a round: enough that switching between the two GL contexts, once
// per side and round, is lost in the time.
constexpr int kFramesPerRound = 10;

// The colour of frame i of a side's rounds (side: its number in the benchmark), or of the lead
// frame before it in the checked round: each frame's its own and each side's, so that a frame
// that shows an earlier one, or what another side left in a window they share, is seen.
uint32_t CheckedColour(int side, int i, bool lead = false) {
    return 0x203040u + static_cast<uint32_t>(side) * 0x300000u + static_cast<uint32_t>(i) * 0x000C06u +
           (lead ? 0x000603u : 0u);
}

// How far right of their places the sprites of frame i of a side's rounds are, or of the lead
// frame before it: as with CheckedColour, each frame's and each side's own.
int CheckedShift(int side, int i, bool lead = false) {
    return 2 * (side * kFramesPerRound + i) + (lead ? 1 : 0);
}

// A sprite frame (SpriteFrame's) with the sprites shift pixels further right: what was left of
// them the clear colour, what goes past the right edge cut off.
bench::Picture ShiftedFrame(const bench::Picture& frame, int shift) {
    bench::Picture shifted(frame.width, frame.height, kClearColor);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = shift; x < frame.width; ++x) shifted.At(x, y) = frame.At(x - shift, y);
    }
    return shifted;
}

using bench::FinishGlWork;

// A hidden window of the platform's own, as the game's device is made on.
struct PlatformWindow {
    static constexpr const char* kClass = "TavrelBenchWindow";
    Window* window = nullptr;
    bool registered = false;

    bool Open() {
        registered = RegisterWindowClass({kClass, DefaultWindowProcedure, 0});
        WindowCreateDesc desc;
        desc.className = kClass;
        desc.title = "";
        desc.width = kWidth;
        desc.height = kHeight;
        window = CreateWindow(desc);
        return window != nullptr;
    }
    ~PlatformWindow() {
        if (window != nullptr) DestroyWindow(window);
        if (registered) UnregisterWindowClass(kClass);
    }
};

// Nothing shows the frames of a device made without a window: its back buffer after the
// present stands for the window, filled by a clear and read through a copy in memory.
class WindowlessBackBuffer : public bench::ShownWindow {
  public:
    explicit WindowlessBackBuffer(GpuDevice* device) : device_(device) {}
    bool ShowOnTop() const override { return false; }
    void Hide() const override {}
    void Fill(uint32_t colour) const override {
        ClearGpu(device_, 0, nullptr, kClearTarget, 0xFF000000u | colour, 1.0f, 0);
    }
    std::string Read(bench::Picture* shown) const override {
        GpuSurface* backBuffer = nullptr;
        GpuSurface* copy = nullptr;
        GpuLockedRect locked;
        bench::Picture picture;
        if (GetGpuBackBuffer(device_, &backBuffer) == kGpuOk &&
            CreateGpuOffscreenSurface(device_, kWidth, kHeight, kFormatX8R8G8B8, kPoolSystemMemory, &copy) ==
                kGpuOk &&
            ReadGpuRenderTarget(device_, backBuffer, copy) == kGpuOk &&
            LockGpuSurface(copy, &locked, nullptr, kLockReadOnly) == kGpuOk) {
            picture = bench::Picture(kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.bits) +
                                                                    static_cast<ptrdiff_t>(y) * locked.pitch);
                for (int x = 0; x < kWidth; ++x) picture.At(x, y) = row[x] & 0xFFFFFFu;
            }
            UnlockGpuSurface(copy);
        }
        ReleaseGpuSurface(copy);
        ReleaseGpuSurface(backBuffer);
        if (picture.pixels.empty()) return "its back buffer could not be read";
        *shown = std::move(picture);
        return "";
    }

  private:
    GpuDevice* device_;
};

// Our GPU layer: all quads of a frame in one draw.
struct GpuLayerScene {
    PlatformWindow window;
    GpuAdapter* adapter = nullptr;
    GpuDevice* device = nullptr;
    GpuTexture* texture = nullptr;
    std::vector<Vertex> vertices;
    int count = 0;
    bench::PlatformShownWindow shown{nullptr};  // on a window: that window, with the device's GL context
    WindowlessBackBuffer backBuffer{nullptr};   // without one

    // On a window of its own, or without one (windowed false).
    bool Open(int spriteCount, bool windowed = true) {
        count = spriteCount;
        if (windowed && !window.Open()) return false;
        if (!LoadGpuLibrary() || (adapter = CreateGpuAdapter()) == nullptr) return false;
        GpuPresentParameters parameters = {};
        parameters.width = kWidth;
        parameters.height = kHeight;
        parameters.format = kFormatX8R8G8B8;
        parameters.windowed = 1;
        parameters.immediate = 1;
        if (GpuFailed(CreateGpuDevice(adapter, 0, window.window, kCreateSoftwareVertexProcessing, parameters,
                                      &device)))
            return false;
        // the device's context, made current by its creation, draws into the window's SDL window
        if (windowed) shown = bench::PlatformShownWindow(window.window, SDL_GL_GetCurrentWindow(), SDL_GL_GetCurrentContext());
        backBuffer = WindowlessBackBuffer(device);
        CreateGpuTexture(device, kSpriteSize, kSpriteSize, 1, 0, kFormatA8R8G8B8, kPoolManaged, &texture);
        GpuLockedRect locked;
        LockGpuTexture(texture, 0, &locked, nullptr, 0);
        std::vector<uint32_t> pixels = SpritePixels();
        for (int y = 0; y < kSpriteSize; ++y) {
            std::memcpy(static_cast<uint8_t*>(locked.bits) + y * locked.pitch, &pixels[y * kSpriteSize],
                        4 * kSpriteSize);
        }
        UnlockGpuTexture(texture, 0);

        // The states of a 2D alpha-blended draw.
        SetGpuRenderState(device, GpuRenderState::Lighting, 0);
        SetGpuRenderState(device, GpuRenderState::CullMode, kCullNone);
        SetGpuRenderState(device, GpuRenderState::ShadeMode, kShadeFlat);
        SetGpuRenderState(device, GpuRenderState::AlphaBlendEnable, 1);
        SetGpuRenderState(device, GpuRenderState::SourceBlend, kBlendSourceAlpha);
        SetGpuRenderState(device, GpuRenderState::DestinationBlend, kBlendInverseSourceAlpha);
        SetGpuStageState(device, 0, GpuStageState::ColorOperation, kStageModulate);
        SetGpuStageState(device, 0, GpuStageState::AlphaOperation, kStageModulate);
        SetGpuSamplerState(device, 0, GpuSamplerState::AddressU, kAddressClamp);
        SetGpuSamplerState(device, 0, GpuSamplerState::AddressV, kAddressClamp);
        SetGpuTexture(device, 0, texture);
        SetGpuVertexFormat(device, kVertexFormat);
        PlaceSprites(0);
        return true;
    }

    // The sprites at their places, shift pixels further right.
    void PlaceSprites(int shift) {
        vertices.clear();
        for (const Sprite& sprite : SpritePlaces(count)) {
            float l = sprite.x + shift - 0.5f, t = sprite.y - 0.5f, r = l + kSpriteSize, b = t + kSpriteSize;
            const uint32_t color = 0xFFFFFFFFu;
            Vertex quad[6] = {{l, t, 0, 1, color, 0, 0}, {r, t, 0, 1, color, 1, 0},
                              {l, b, 0, 1, color, 0, 1}, {r, b, 0, 1, color, 1, 1},
                              {l, b, 0, 1, color, 0, 1}, {r, t, 0, 1, color, 1, 0}};
            vertices.insert(vertices.end(), quad, quad + 6);
        }
    }

    void Frame() {
        ClearGpu(device, 0, nullptr, kClearTarget, 0xFF000000u | kClearColor, 1.0f, 0);
        BeginGpuScene(device);
        DrawGpuPrimitives(device, kPrimitiveTriangleList, 2 * count, vertices.data(), sizeof(Vertex));
        EndGpuScene(device);
        PresentGpu(device, nullptr, nullptr);
        FinishGlWork();
    }

    // Where its frames show: its window, or the back buffer of a device without one.
    const bench::ShownWindow& Shown() const {
        if (window.window == nullptr) return backBuffer;
        return shown;
    }

    ~GpuLayerScene() {
        if (device != nullptr) SetGpuTexture(device, 0, nullptr);
        ReleaseGpuTexture(texture);
        ReleaseGpuDevice(device);
        ReleaseGpuAdapter(adapter);
    }
};

// SDL2's own renderer drawing the same sprites.
struct SdlRendererScene {
    bench::SdlRendererWindow sdl;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    std::vector<Sprite> sprites;
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;

    bool Open(int count) {
        if (!sdl.Open(kWidth, kHeight)) return false;
        renderer = sdl.renderer;
        std::vector<uint32_t> pixels = SpritePixels();
        texture = sdl.MakeTexture(kSpriteSize, kSpriteSize, pixels.data(), 4 * kSpriteSize);
        if (texture == nullptr) return false;
        sprites.resize(count);
        PlaceSprites(0);
        return true;
    }

    // The sprites at their places, shift pixels further right.
    void PlaceSprites(int shift) {
        const std::vector<Sprite> places = SpritePlaces(static_cast<int>(sprites.size()));
        for (size_t i = 0; i < places.size(); ++i) sprites[i] = {places[i].x + shift, places[i].y};
        vertices.clear();
        indices.clear();
        const SDL_Color white = {255, 255, 255, 255};
        for (const Sprite& sprite : sprites) {
            float l = static_cast<float>(sprite.x), t = static_cast<float>(sprite.y);
            float r = l + kSpriteSize, b = t + kSpriteSize;
            int first = static_cast<int>(vertices.size());
            vertices.push_back({{l, t}, white, {0, 0}});
            vertices.push_back({{r, t}, white, {1, 0}});
            vertices.push_back({{l, b}, white, {0, 1}});
            vertices.push_back({{r, b}, white, {1, 1}});
            for (int index : {0, 1, 2, 3, 2, 1}) indices.push_back(first + index);
        }
    }

    // One SDL_RenderCopy a sprite, the way SDL2 programs draw sprites (SDL batches them).
    void CopiesFrame() {
        SDL_SetRenderDrawColor(renderer, kClearColor >> 16, (kClearColor >> 8) & 255, kClearColor & 255, 0xFF);
        SDL_RenderClear(renderer);
        for (const Sprite& sprite : sprites) {
            SDL_Rect place = {sprite.x, sprite.y, kSpriteSize, kSpriteSize};
            SDL_RenderCopy(renderer, texture, nullptr, &place);
        }
        sdl.Present();
    }

    // All sprites of a frame as one geometry call.
    void GeometryFrame() {
        SDL_SetRenderDrawColor(renderer, kClearColor >> 16, (kClearColor >> 8) & 255, kClearColor & 255, 0xFF);
        SDL_RenderClear(renderer);
        SDL_RenderGeometry(renderer, texture, vertices.data(), static_cast<int>(vertices.size()),
                           indices.data(), static_cast<int>(indices.size()));
        sdl.Present();
    }

    // The texture goes before the renderer.
    ~SdlRendererScene() {
        if (texture != nullptr) SDL_DestroyTexture(texture);
    }
};

// The judge of a side's sprite frame whose sprites are shift pixels right of their places
// (sprites: SpriteFrame's frame).
bench::Judge ShowsSprites(const bench::Picture& sprites, int shift) {
    return [&sprites, shift](const bench::Picture& shown) {
        return bench::PictureDifference(shown, ShiftedFrame(sprites, shift), kBlendTolerance);
    };
}

// A checked round of a side's sprite frames as its window shows them (sprites: SpriteFrame's
// frame), the scene's sprites placed for each (CheckedShift).
template <typename Scene>
std::string CheckSpriteFrames(const bench::ShownWindow& window, int side, const bench::Picture& sprites,
                              Scene& scene, const std::function<void()>& frame) {
    return bench::CheckEachShownFrame(window, kFramesPerRound, [&](int i, bool lead) -> bench::Judge {
        scene.PlaceSprites(CheckedShift(side, i, lead));
        frame();
        if (lead) return {};
        return ShowsSprites(sprites, CheckedShift(side, i));
    });
}

// A timed round of a side's sprite frames, the scene's sprites placed for each as in the checked
// round (bench::TimeShownFrames).
template <typename Scene>
void TimedSpriteFrames(bench::SideBySide& sides, size_t side, const bench::ShownWindow& window,
                       const bench::Picture& sprites, Scene& scene, const std::function<void()>& frame) {
    bench::TimeShownFrames(
        sides, side, window, kFramesPerRound,
        [&](int i) { scene.PlaceSprites(CheckedShift(static_cast<int>(side), i)); }, [&](int) { frame(); },
        ShowsSprites(sprites, CheckedShift(static_cast<int>(side), kFramesPerRound - 1)));
}

// Our layer beside SDL_Renderer's copies and its geometry call, in alternating rounds; every
// frame of both ends with glFinish, so neither side is credited for work it only queued.
void SpritesBesideSdlRenderer(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    SdlRendererScene sdl;
    if (!sdl.Open(count)) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    GpuLayerScene ours;
    if (!ours.Open(count)) {
        state.SkipWithError("no device on a window");
        return;
    }
    enum Side : size_t { kOurs, kSdlCopies, kSdlGeometry };
    bench::SideBySide sides(state, {{"ours", bench::Threads::kOwnToo},
                                    {"sdl_copies", bench::Threads::kOwnToo},
                                    {"sdl_geometry", bench::Threads::kOwnToo}});
    // the first round's frames also compile each side's pipeline
    const bench::Picture wanted = SpriteFrame(count);
    if (!sides.Run(
            bench::InTheRound{},
            [&](const bench::Round& round) {
                if (!round.timed) {
                    return bench::CheckFirstRound(sides, [&](size_t side) {
                        if (side == kOurs)
                            return CheckSpriteFrames(ours.Shown(), kOurs, wanted, ours,
                                                     [&] { ours.Frame(); });
                        return CheckSpriteFrames(sdl.sdl.Shown(), static_cast<int>(side), wanted, sdl, [&] {
                            side == kSdlCopies ? sdl.CopiesFrame() : sdl.GeometryFrame();
                        });
                    });
                }
                TimedSpriteFrames(sides, kOurs, ours.Shown(), wanted, ours, [&] { ours.Frame(); });
                TimedSpriteFrames(sides, kSdlCopies, sdl.sdl.Shown(), wanted, sdl,
                                  [&] { sdl.CopiesFrame(); });
                TimedSpriteFrames(sides, kSdlGeometry, sdl.sdl.Shown(), wanted, sdl,
                                  [&] { sdl.GeometryFrame(); });
            },
            [](const bench::Round&) {}))
        return;
    sides.Report({{kOurs, kSdlCopies}, {kOurs, kSdlGeometry}});
    state.SetItemsProcessed(state.iterations() * count * kFramesPerRound);
}

// The same sprite frames on a device made without a window (windowless mode's) and on one
// made on a window, in alternating rounds.
void WindowlessBesideWindowed(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    GpuLayerScene windowless, windowed;
    if (!windowless.Open(count, false) || !windowed.Open(count)) {
        state.SkipWithError("no device");
        return;
    }
    enum Side : size_t { kWindowless, kWindowed };
    bench::SideBySide sides(state,
                            {{"windowless", bench::Threads::kOwnToo}, {"windowed", bench::Threads::kOwnToo}});
    const bench::Picture wanted = SpriteFrame(count);
    const auto scene = [&](size_t side) -> GpuLayerScene& {
        return side == kWindowless ? windowless : windowed;
    };
    if (!sides.Run(
            bench::InTheRound{},
            [&](const bench::Round& round) {
                if (!round.timed) {
                    return bench::CheckFirstRound(sides, [&](size_t side) {
                        return CheckSpriteFrames(scene(side).Shown(), static_cast<int>(side), wanted,
                                                 scene(side), [&] { scene(side).Frame(); });
                    });
                }
                for (size_t side : {kWindowless, kWindowed})
                    TimedSpriteFrames(sides, side, scene(side).Shown(), wanted, scene(side),
                                      [&] { scene(side).Frame(); });
            },
            [](const bench::Round&) {}))
        return;
    sides.Report({{kWindowless, kWindowed}});
}

// The ways a finished 640x480 picture can reach the window, each frame a clear and a present
// ending with glFinish, side by side: the picture held in a texture of its own format and
// drawn into the window as a texture (the GPU driver's blit of a differently laid-out
// surface), held in the window's own layout and copied, and drawn straight into the window's
// buffer (no copy at all; it needs a platform that keeps that buffer's content across a
// swap, which neither EGL's default nor GLX promises); and our layer's present.
struct PresentOptions {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    GLuint textures[2] = {};
    GLuint framebuffers[2] = {};

    bool Open() {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow("", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window == nullptr || (context = SDL_GL_CreateContext(window)) == nullptr) return false;
        SDL_GL_SetSwapInterval(0);
        glGenTextures(2, textures);
        glGenFramebuffers(2, framebuffers);
        const GLenum storage[2] = {GL_RGB8, GL_RGBA};  // a layout of its own; the window's
        for (int i = 0; i < 2; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, storage[i], kWidth, kHeight, 0, GL_BGRA,
                         GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
        }
        return true;
    }

    void MakeCurrent() { SDL_GL_MakeCurrent(window, context); }
    bench::SdlShownWindow Shown() const { return {window, context}; }

    static void SetClearColor(uint32_t color) {
        glClearColor((color >> 16) / 255.0f, ((color >> 8) & 255) / 255.0f, (color & 255) / 255.0f, 1.0f);
    }

    // Clears the picture held in framebuffer i to the colour and copies it into the window, top
    // row first.
    void CopiedFrame(int i, uint32_t colour) {
        MakeCurrent();
        SetClearColor(colour);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[i]);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, kWidth, kHeight, 0, kHeight, kWidth, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        SDL_GL_SwapWindow(window);
        glFinish();
    }

    void WindowBufferFrame(uint32_t colour) {
        MakeCurrent();
        SetClearColor(colour);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
        glFinish();
    }

    ~PresentOptions() {
        if (context != nullptr) {
            MakeCurrent();
            glDeleteFramebuffers(2, framebuffers);
            glDeleteTextures(2, textures);
            SDL_GL_DeleteContext(context);
        }
        if (window != nullptr) SDL_DestroyWindow(window);
    }
};

void PresentOfAFrame(benchmark::State& state) {
    GpuLayerScene ours;
    PresentOptions options;
    if (!ours.Open(0) || !options.Open()) {
        state.SkipWithError("no GL context");
        return;
    }
    enum Side : size_t { kTexturedPass, kCopy, kWindowBuffer, kOurs };
    bench::SideBySide sides(state, {{"textured_pass", bench::Threads::kOwnToo},
                                    {"copy", bench::Threads::kOwnToo},
                                    {"window_buffer", bench::Threads::kOwnToo},
                                    {"ours", bench::Threads::kOwnToo}});
    auto oursFrame = [&](uint32_t colour) {
        ClearGpu(ours.device, 0, nullptr, kClearTarget, 0xFF000000u | colour, 1.0f, 0);
        PresentGpu(ours.device, nullptr, nullptr);
        FinishGlWork();
    };
    // The first round checks that each frame of each way cleared to a colour of its own shows
    // that colour in the window; the timed rounds' frames take the same colours. The three ways
    // share a window; ours has its own.
    const auto showsColour = [](uint32_t colour) -> bench::Judge {
        return [colour](const bench::Picture& shown) {
            return bench::PictureDifference(shown, bench::Picture(kWidth, kHeight, colour), 0);
        };
    };
    struct Way {
        Side side;
        const bench::ShownWindow& window;
        std::function<void(uint32_t)> frame;
    };
    const bench::SdlShownWindow optionsShown = options.Shown();
    const Way ways[] = {
        {kTexturedPass, optionsShown, [&](uint32_t colour) { options.CopiedFrame(0, colour); }},
        {kCopy, optionsShown, [&](uint32_t colour) { options.CopiedFrame(1, colour); }},
        {kWindowBuffer, optionsShown, [&](uint32_t colour) { options.WindowBufferFrame(colour); }},
        {kOurs, ours.Shown(), oursFrame},
    };
    if (!sides.Run(
            bench::InTheRound{},
            [&](const bench::Round& round) {
                if (!round.timed) {
                    return bench::CheckFirstRound(sides, [&](size_t side) {
                        const Way& way = ways[side];
                        return bench::CheckEachShownFrame(way.window, kFramesPerRound, [&](int i, bool lead) {
                            way.frame(CheckedColour(way.side, i, lead));
                            return lead ? bench::Judge{} : showsColour(CheckedColour(way.side, i));
                        });
                    });
                }
                for (const Way& way : ways) {
                    bench::TimeShownFrames(
                        sides, way.side, way.window, kFramesPerRound, [](int) {},
                        [&](int i) { way.frame(CheckedColour(way.side, i)); },
                        showsColour(CheckedColour(way.side, kFramesPerRound - 1)));
                }
            },
            [](const bench::Round&) {}))
        return;
    sides.Report({{kTexturedPass, kWindowBuffer}, {kCopy, kWindowBuffer}, {kOurs, kWindowBuffer}});
}
BENCHMARK(PresentOfAFrame)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// 100 and 1000 sprites a frame, 30 rounds.
void HundredsOfSprites(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("sprites")
        ->Arg(100)
        ->Arg(1000)
        ->Iterations(30)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
}
BENCHMARK(SpritesBesideSdlRenderer)->Apply(HundredsOfSprites);
BENCHMARK(SpritesBesideSdlRenderer)
    ->ArgName("sprites")
    ->Arg(20000)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(WindowlessBesideWindowed)->Apply(HundredsOfSprites);

}  // namespace
