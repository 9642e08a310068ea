// The game's heaviest scene layer drawn per frame on each renderer: a 640 x 480 background,
// a sprite of 10 x 15 cells of 32 x 32 with key-colour transparency, the translucent shadow
// oval and eight button boxes. The frame time is reported against the 16.7 ms frame period
// (the "frame_share" counter). The screen is filled with a colour no frame leaves before every
// frame, untimed. Each renderer's frames are checked before the timed ones, every one of the
// eight that the timed frames cycle through, and so are a timed frame chosen at random and the
// last (bench/timed_rounds.h): the whole back screen against the frame worked out here, exactly
// on the software renderer, whose blend rule the shadow's rows are worked out by, and within
// the rounding of the device's blend on the device.
// (Sprites beside SDL2's own renderer are bench_device's, on our GPU layer, and bench_game's,
// the game's cells through this draw layer, each side's frame as its window shows it.)
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/ellipse_rows.h"
#include "bench/engine_picture.h"
#include "bench/picture.h"
#include "bench/timed_rounds.h"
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

// The unused top byte of the pictures' pixels, set as the engine's decoders set it: the
// software renderer holds a 32-bit graph's pixels against the key colour with that byte too.
constexpr uint32_t kUnusedByte = 0xFF000000u;

// A sheet of 32-pixel cells: a key-colour ground with a shaded round figure in each cell.
ImageBuffer MakeSheet() {
    ImageBuffer sheet{};
    CreateXrgb8Image(kSheetWidth, kSheetHeight, &sheet);
    for (int y = 0; y < kSheetHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(sheet.pixels + static_cast<size_t>(y) * sheet.pitch);
        for (int x = 0; x < kSheetWidth; ++x) {
            const int cx = x % 32 - 16, cy = y % 32 - 16, cell = (x / 32) * 7 + (y / 32) * 13;
            row[x] = kUnusedByte | (cx * cx + cy * cy < 140 + cell % 60
                                        ? static_cast<uint32_t>((cell * 3 + cy * 4) & 255) << 16 |
                                              ((cell * 5 + cx * 4) & 255) << 8 | 128
                                        : kKey);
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
            row[x] =
                kUnusedByte | static_cast<uint32_t>(x / 3) << 16 | static_cast<uint32_t>(y / 2) << 8 | 0x40;
    }
    return background;
}

// Where the frame puts its parts: the oval's centre and radii, the sprite's top left corner,
// and the button boxes (right and bottom not included), opaque.
constexpr int kOvalX = 320, kOvalY = 340, kOvalRadiusX = 140, kOvalRadiusY = 90;
constexpr int kSpriteLeft = 160, kSpriteTop = 0;
constexpr int kButtons = 8, kButtonLeft = 8, kButtonStep = 78, kButtonWidth = 72, kButtonTop = 440,
              kButtonBottom = 472;
constexpr uint32_t kButtonColour = 0x282878;

// The animation frames the sprite cycles through.
constexpr int kAnimationFrames = 8;

// The sheet's cell of a sprite part in an animation frame.
int SpriteCell(int frame, int row, int column) {
    return (frame % kAnimationFrames) * kSpriteColumns + row * 20 + column;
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
        PutEllipse(kOvalX, kOvalY, kOvalRadiusX, kOvalRadiusY, ToNativeColor(0, 0, 0), 1);
        SetBlendModeParam(0, 0);
        for (int row = 0; row < kSpriteRows; ++row) {
            for (int column = 0; column < kSpriteColumns; ++column) {
                PutGraph(kSpriteLeft + column * 32, kSpriteTop + row * 32,
                         cells[SpriteCell(frame, row, column)], 1);
            }
        }
        const uint32_t colour =
            ToNativeColor(kButtonColour >> 16, kButtonColour >> 8 & 255, kButtonColour & 255);
        for (int button = 0; button < kButtons; ++button) {
            const int left = kButtonLeft + button * kButtonStep;
            FillRectangle(left, kButtonTop, left + kButtonWidth, kButtonBottom, colour);
        }
    }
};

// What half black over a pixel leaves: the device's blend, which mixes by 128 / 255 and 127 /
// 255 (within its rounding), or the software renderer's 8-bit mix (d * 256 - d * 128) >> 8 of
// each channel, exact.
using HalfBlackRule = uint32_t (*)(uint32_t pixel);
uint32_t DeviceHalfBlack(uint32_t pixel) {
    return bench::HalfOver(0, pixel);
}
uint32_t SoftwareHalfBlack(uint32_t pixel) {
    return pixel >> 1 & 0x7F7F7F;
}

// The frame Draw(frame) must leave on the screen: the background, the oval's rows (each once,
// with the half-width the ellipse rule gives it) half black over it, the sprite's cells where
// they are not the key colour, the boxes.
bench::Picture SceneFrame(int frame, HalfBlackRule halfBlack) {
    static const bench::Picture sheet = [] {
        ImageBuffer image = MakeSheet();
        bench::Picture picture = bench::PictureOf(image);
        ReleaseImageBuffer(&image);
        return picture;
    }();
    static const bench::Picture background = [] {
        ImageBuffer image = MakeBackground();
        bench::Picture picture = bench::PictureOf(image);
        ReleaseImageBuffer(&image);
        return picture;
    }();
    bench::Picture frameShown = background;
    bench::ForEachFilledEllipsePixel(kOvalX, kOvalY, kOvalRadiusX, kOvalRadiusY, [&](int x, int y) {
        frameShown.At(x, y) = halfBlack(frameShown.At(x, y));
    });
    for (int row = 0; row < kSpriteRows; ++row) {
        for (int column = 0; column < kSpriteColumns; ++column) {
            const int cell = SpriteCell(frame, row, column);
            for (int y = 0; y < 32; ++y) {
                for (int x = 0; x < 32; ++x) {
                    const uint32_t pixel = sheet.At(cell % 20 * 32 + x, cell / 20 * 32 + y);
                    if (pixel != kKey)
                        frameShown.At(kSpriteLeft + column * 32 + x, kSpriteTop + row * 32 + y) = pixel;
                }
            }
        }
    }
    for (int button = 0; button < kButtons; ++button) {
        const int left = kButtonLeft + button * kButtonStep;
        for (int y = kButtonTop; y < kButtonBottom; ++y) {
            for (int x = left; x < left + kButtonWidth; ++x) frameShown.At(x, y) = kButtonColour;
        }
    }
    return frameShown;
}

// How a renderer's frames are checked: by which rule of the blend, and how far its frame may
// be from SceneFrame's in a channel.
struct Rule {
    HalfBlackRule halfBlack;
    int tolerance;
};
// the device's blend rounds its own way
constexpr Rule kDevice = {DeviceHalfBlack, 2}, kSoftware = {SoftwareHalfBlack, 0};

// Fills the screen with a colour no frame leaves anywhere.
void SpoilScreen() {
    SetBlendModeParam(0, 0);
    FillRectangle(0, 0, 640, 480, ToNativeColor(255, 0, 255));
}

// The whole back screen against SceneFrame(frame)'s: "" when alike, else what differs.
std::string SceneFrameDifference(int frame, const Rule& rule) {
    const bench::Picture drawn = bench::BackScreenPicture();
    if (drawn.pixels.empty()) return "the back screen could not be read";
    const std::string fault =
        bench::PictureDifference(drawn, SceneFrame(frame, rule.halfBlack), rule.tolerance);
    return fault.empty() ? "" : "frame " + std::to_string(frame % kAnimationFrames) + ": " + fault;
}

// Times the scene's frames (frame: draws frame number n and waits for it as the renderer needs),
// the screen spoilt before each (untimed), each of the animation's frames checked first, and a
// timed frame chosen at random and the last after them (bench/timed_rounds.h); false, with the
// benchmark stopped naming the renderer, when one is not what it must be.
template <typename Frame>
bool TimeSceneFrames(benchmark::State& state, const bench::Side& renderer, const Rule& rule, Frame frame) {
    for (int n = 0; n + 1 < kAnimationFrames; ++n) {
        SpoilScreen();
        frame(n);
        if (!bench::Passed(state, renderer.name, SceneFrameDifference(n, rule))) return false;
    }
    // the rounds go on through the animation from its last frame, the first round's
    int n = kAnimationFrames - 1;
    return bench::TimeRounds(
        state, renderer, [](const bench::Round&) { SpoilScreen(); }, [&](const bench::Round&) { frame(n++); },
        [&](const bench::Round&) { return SceneFrameDifference(n - 1, rule); });
}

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
    if (TimeSceneFrames(state, {"device", bench::Threads::kOwnToo}, kDevice, [&](int frame) {
            scene.Draw(frame);
            FinishFrame();
        }))
        ReportFrames(state, kSpriteColumns * kSpriteRows);
    draw_setup::StopTestDevice();
}
BENCHMARK(BM_SceneOnDevice)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_SceneInSoftware(benchmark::State& state) {
    static MEMIMG screen{};
    Screen = ScreenSettings{};
    if (!draw_setup::StartTestSoftwareScreen(&screen, 32)) {
        state.SkipWithError("no software screen");
        return;
    }
    Scene scene;
    scene.Load();
    if (TimeSceneFrames(state, "software", kSoftware, [&](int frame) { scene.Draw(frame); }))
        ReportFrames(state, kSpriteColumns * kSpriteRows);
    ReleaseAllGraphs();
    ReleaseMemImage(&screen);
    Device = DeviceState{};
}
BENCHMARK(BM_SceneInSoftware)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
