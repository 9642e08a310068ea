// The game's heaviest scene layer drawn per frame on each renderer: a 640 x 480 background,
// a sprite of 10 x 15 cells of 32 x 32 with key-colour transparency, the translucent shadow
// oval and eight button boxes. The frame time is reported against the 16.7 ms frame period
// (the "frame_share" counter). Sprite throughput is compared with SDL2's own renderer
// drawing the same cells from the same sheet in the same run.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "engine/softrender/blend_tables.h"
#include "engine/softrender/mem_image.h"
#include "platform/gpu/gpu_testing.h"
#include "tests/draw/device_setup.h"

namespace {

constexpr double kFramePeriodSeconds = 1.0 / 60.0;
constexpr int kSheetWidth = 640, kSheetHeight = 3840;
constexpr int kSpriteColumns = 10, kSpriteRows = 15;
constexpr uint32_t kKey = 0x3A0505;

// A sheet of 32-pixel cells: a key-colour ground with a shaded round figure in each cell.
ImageBuffer MakeSheet() {
    ImageBuffer sheet{};
    CreateXrgb8Image(kSheetWidth, kSheetHeight, &sheet);
    for (int y = 0; y < kSheetHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(sheet.pixels + static_cast<size_t>(y) * sheet.pitch);
        for (int x = 0; x < kSheetWidth; ++x) {
            const int cx = x % 32 - 16, cy = y % 32 - 16, cell = (x / 32) * 7 + (y / 32) * 13;
            row[x] = cx * cx + cy * cy < 140 + cell % 60
                         ? static_cast<uint32_t>((cell * 3 + cy * 4) & 255) << 16 |
                               ((cell * 5 + cx * 4) & 255) << 8 | 128
                         : kKey;
        }
    }
    return sheet;
}

ImageBuffer MakeBackground() {
    ImageBuffer background{};
    CreateXrgb8Image(640, 480, &background);
    for (int y = 0; y < 480; ++y) {
        auto* row =
            reinterpret_cast<uint32_t*>(background.pixels + static_cast<size_t>(y) * background.pitch);
        for (int x = 0; x < 640; ++x)
            row[x] = static_cast<uint32_t>(x / 3) << 16 | static_cast<uint32_t>(y / 2) << 8 | 0x40;
    }
    return background;
}

struct Scene {
    int background = -1;
    std::vector<int> cells;

    void Load() {
        SetColorKey(58, 5, 5);
        ImageBuffer sheet = MakeSheet(), picture = MakeBackground();
        background = CreateGraphFromBaseImage(&picture, nullptr);
        cells.assign(20 * 120, -1);
        CreateDivGraphFromGraphImage(&sheet, nullptr, 20 * 120, 20, 120, 32, 32, cells.data(), 0, 0);
        ReleaseImageBuffer(&sheet);
        ReleaseImageBuffer(&picture);
    }

    // One frame of the playback screen's heaviest layer.
    void Draw(int frame) {
        PutGraph(0, 0, background, 0);
        SetBlendModeParam(1, 128);
        PutEllipse(320, 340, 140, 90, ToNativeColor(0, 0, 0), 1);
        SetBlendModeParam(0, 0);
        const int first = (frame % 8) * kSpriteColumns;  // an animation frame of the sheet
        for (int row = 0; row < kSpriteRows; ++row) {
            for (int column = 0; column < kSpriteColumns; ++column) {
                PutGraph(160 + column * 32, 0 + row * 32, cells[first + row * 20 + column], 1);
            }
        }
        for (int button = 0; button < 8; ++button) {
            FillRectangle(8 + button * 78, 440, 80 + button * 78, 472, ToNativeColor(40, 40, 120));
        }
    }
};

// Waits until the frame's pixels are drawn (one pixel read back).
void FinishFrame() {
    const IntRect pixel{0, 0, 1, 1};
    ImageBuffer locked{};
    FlushVertexBatch();
    if (LockScreenPixels(&pixel, &locked, BackScreen, 1) == 0) UnlockScreenPixels();
}

void ReportFrames(benchmark::State& state, int spritesPerFrame) {
    // (seconds per frame) / (frame period): 1 / (period x frames / seconds).
    state.counters["frame_share"] = benchmark::Counter(
        kFramePeriodSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["sprites_per_second"] = benchmark::Counter(static_cast<double>(spritesPerFrame),
                                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SceneOnDevice(benchmark::State& state) {
    if (!draw_setup::StartTestDevice(platform::testing::DefaultGpuProfile().caps)) {
        state.SkipWithError("no device");
        return;
    }
    Scene scene;
    scene.Load();
    int frame = 0;
    for (auto _ : state) {
        scene.Draw(frame++);
        FinishFrame();
    }
    ReportFrames(state, kSpriteColumns * kSpriteRows);
    draw_setup::StopTestDevice();
}
BENCHMARK(BM_SceneOnDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SceneInSoftware(benchmark::State& state) {
    static MEMIMG screen{};
    Screen = ScreenSettings{};
    if (!draw_setup::StartTestSoftwareScreen(&screen, 32)) {
        state.SkipWithError("no software screen");
        return;
    }
    Scene scene;
    scene.Load();
    int frame = 0;
    for (auto _ : state) scene.Draw(frame++);
    ReportFrames(state, kSpriteColumns * kSpriteRows);
    ReleaseAllGraphs();
    ReleaseMemImage(&screen);
    Device = DeviceState{};
}
BENCHMARK(BM_SceneInSoftware)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: SDL2's renderer (OpenGL driver) drawing the same 150 cells from the same
// sheet, the key colour made transparent, with one pixel read back per frame.
void BM_SpritesWithSdlRenderer(benchmark::State& state) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("no video");
        return;
    }
    SDL_Window* window =
        SDL_CreateWindow("draw bench", 0, 0, 640, 480, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    SDL_Renderer* renderer =
        window != nullptr ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    if (renderer == nullptr) {
        state.SkipWithError("no SDL renderer");
        if (window != nullptr) SDL_DestroyWindow(window);
        return;
    }
    ImageBuffer sheet = MakeSheet();
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(sheet.pixels, kSheetWidth, kSheetHeight, 32,
                                                              sheet.pitch, SDL_PIXELFORMAT_RGB888);
    SDL_SetColorKey(surface, SDL_TRUE, kKey);
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    int frame = 0;
    uint32_t pixel = 0;
    const SDL_Rect one{0, 0, 1, 1};
    for (auto _ : state) {
        SDL_RenderClear(renderer);
        const int first = (frame++ % 8) * kSpriteColumns;
        for (int row = 0; row < kSpriteRows; ++row) {
            for (int column = 0; column < kSpriteColumns; ++column) {
                const int cell = first + row * 20 + column;
                const SDL_Rect source{cell % 20 * 32, cell / 20 * 32, 32, 32};
                const SDL_Rect target{160 + column * 32, row * 32, 32, 32};
                SDL_RenderCopy(renderer, texture, &source, &target);
            }
        }
        SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
    }
    ReportFrames(state, kSpriteColumns * kSpriteRows);
    SDL_DestroyTexture(texture);
    SDL_FreeSurface(surface);
    ReleaseImageBuffer(&sheet);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
}
BENCHMARK(BM_SpritesWithSdlRenderer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sprites alone on the device, for the like-for-like rate against SDL2's renderer.
void BM_SpritesOnDevice(benchmark::State& state) {
    if (!draw_setup::StartTestDevice(platform::testing::DefaultGpuProfile().caps)) {
        state.SkipWithError("no device");
        return;
    }
    Scene scene;
    scene.Load();
    int frame = 0;
    for (auto _ : state) {
        ClearDrawTarget(nullptr);
        const int first = (frame++ % 8) * kSpriteColumns;
        for (int row = 0; row < kSpriteRows; ++row) {
            for (int column = 0; column < kSpriteColumns; ++column) {
                PutGraph(160 + column * 32, row * 32, scene.cells[first + row * 20 + column], 1);
            }
        }
        FinishFrame();
    }
    ReportFrames(state, kSpriteColumns * kSpriteRows);
    draw_setup::StopTestDevice();
}
BENCHMARK(BM_SpritesOnDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
