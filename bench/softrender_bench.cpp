// The software kernels on a 640x480 screen, each beside its anchor on the same pixels:
// the alpha blits beside pixman's OVER, the stretched copies beside pixman's SRC (both
// nearest-pixel when stretched), the copies beside memcpy row by row. Each iteration is
// one round that runs our kernel and then its anchor once, so a busy machine slows both
// alike; the counter "ours_per_<anchor>" is the ratio of their median times. Each side's
// target is checked for a pixel its blit must draw.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>

#include "bench/side_by_side.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/softrender/blend_tables.h"
#include "engine/softrender/image_kernels.h"
#include "engine/softrender/mem_image.h"
#include "engine/softrender/shape_kernels.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
const IntRect kScreen = {0, 0, kWidth, kHeight};

// A view with seeded pixels; alpha bytes (when the store has them) spread over 0..255.
struct Image {
    MEMIMG view = {};
    Image(int format, int alpha, int width = kWidth, int height = kHeight) {
        CreateMemImage(&view, width, height, -1, 0, format, 0, alpha, 0, nullptr);
        std::mt19937 random(format * 2 + alpha);
        for (int64_t i = 0; i < int64_t{view.store->pitch} * height; ++i) {
            view.store->pixels[i] = static_cast<uint8_t>(random());
        }
    }
    ~Image() { ReleaseMemImage(&view); }
};

// A source of (screen size × scale) and two targets of equal pixels, ours and the anchor's.
struct Scene {
    Image source, ours, anchors;
    Scene(int format, int sourceAlpha, double scale)
        : source(format, sourceAlpha, static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale)),
          ours(format, 0),
          anchors(format, 0) {}
};

// pixman's view of a 32-bit image's pixels, sampled nearest-pixel at scale source pixels
// per target pixel.
struct PixmanImage {
    pixman_image_t* image;
    PixmanImage(const Image& from, pixman_format_code_t format, double scale = 1.0) {
        image =
            pixman_image_create_bits(format, from.view.width, from.view.height,
                                     reinterpret_cast<uint32_t*>(from.view.pixels), from.view.store->pitch);
        if (scale != 1.0) {
            pixman_transform_t transform;
            pixman_transform_init_scale(&transform, pixman_double_to_fixed(scale),
                                        pixman_double_to_fixed(scale));
            pixman_image_set_transform(image, &transform);
            pixman_image_set_filter(image, PIXMAN_FILTER_NEAREST, nullptr, 0);
        }
    }
    ~PixmanImage() { pixman_image_unref(image); }
};

void UseSettings(int mode, int param) {
    BuildMemImageBlendTables();
    Graphics.draw.blendMode = mode;
    Graphics.draw.blendParam = param;
    Graphics.draw.brightColor = 0xFFFFFF;
    Graphics.drawArea = kScreen;
}

// The pixel both targets are probed at (bench/side_by_side.h), and the opaque colour planted
// in the source around the place that pixel samples, in each store format.
constexpr int kProbeX = kWidth / 2, kProbeY = kHeight / 2;
constexpr uint32_t kPlanted32 = 0xFF3C78B4u;
constexpr uint16_t kPlanted16 = 0x3A6D;

uint8_t* PixelOf(const Image& image, int x, int y) {
    const int bytes = GetMemImageBytesPerPixel(image.view.store);
    return image.view.pixels + y * image.view.store->pitch + x * bytes;
}

// Plants the colour in a block of the scene's source around the pixel that the targets' probe
// pixel samples, whichever way a kernel rounds; returns its colour bits.
uint32_t PlantProbeColour(Scene& scene, double scale) {
    const int bytes = GetMemImageBytesPerPixel(scene.source.view.store);
    const uint32_t planted = bytes == 4 ? kPlanted32 : kPlanted16;
    const int x = static_cast<int>(kProbeX * scale), y = static_cast<int>(kProbeY * scale);
    for (int row = y - 4; row <= y + 4; ++row) {
        for (int column = x - 4; column <= x + 4; ++column)
            std::memcpy(PixelOf(scene.source, column, row), &planted, bytes);
    }
    return bytes == 4 ? planted & 0xFFFFFFu : planted;
}

// A blit target's probe: its probe pixel must show the planted colour.
bench::PixelProbe TargetProbe(const Image& target, uint32_t planted) {
    const int bytes = GetMemImageBytesPerPixel(target.view.store);
    const uint32_t colourBits = bytes == 4 ? 0xFFFFFFu : 0xFFFFu;
    return {[&target, planted, bytes] {
                const uint32_t spoilt = ~planted;
                std::memcpy(PixelOf(target, kProbeX, kProbeY), &spoilt, bytes);
            },
            [&target, bytes, colourBits] {
                uint32_t pixel = 0;
                std::memcpy(&pixel, PixelOf(target, kProbeX, kProbeY), bytes);
                return pixel & colourBits;
            },
            [planted](uint32_t pixel) { return pixel == planted; }};
}

// Rounds of our kernel, then its anchor, each drawing from the scene's source into its own
// target (a stretched one sampling it at scale source pixels per target pixel).
template <class Ours, class Anchor>
void Rounds(benchmark::State& state, Scene& scene, double scale, const char* anchorName, Ours&& ours,
            Anchor&& anchor) {
    bench::SideBySide sides({"ours", anchorName});
    const uint32_t planted = PlantProbeColour(scene, scale);
    sides.Probe(0, TargetProbe(scene.ours, planted));
    sides.Probe(1, TargetProbe(scene.anchors, planted));
    for (auto _ : state) {
        sides.Time(0, 1, ours);
        benchmark::ClobberMemory();
        sides.Time(1, 1, anchor);
        benchmark::ClobberMemory();
        if (!sides.Drew(state)) return;
    }
    sides.Report(state, {{0, 1}});
}

// Our 32-bit blit (stretched unless the scale is 1) beside pixman's composite.
void BesidePixman(benchmark::State& state, double scale, int sourceAlpha, int mode, int param,
                  int transparent, pixman_op_t op) {
    UseSettings(mode, param);
    Scene scene(1, sourceAlpha, scale);
    const PixmanImage from(scene.source, sourceAlpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, scale);
    const PixmanImage to(scene.anchors, PIXMAN_x8r8g8b8);
    Rounds(
        state, scene, scale, "pixman",
        [&] {
            if (scale == 1.0) {
                BlitMemImage(&scene.ours.view, &scene.source.view, 0, 0, transparent, nullptr);
            } else {
                StretchBlitMemImage(&scene.ours.view, &scene.source.view, &kScreen, transparent, nullptr);
            }
        },
        [&] {
            pixman_image_composite32(op, from.image, nullptr, to.image, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        });
}

// Our copy blit of a whole screen beside memcpy row by row.
void BesideMemcpy(benchmark::State& state, int format, int transparent) {
    UseSettings(0, 0);
    Scene scene(format, 0, 1.0);
    const size_t rowBytes = static_cast<size_t>(kWidth) * GetMemImageBytesPerPixel(scene.source.view.store);
    Rounds(
        state, scene, 1.0, "memcpy",
        [&] { BlitMemImage(&scene.ours.view, &scene.source.view, 0, 0, transparent, nullptr); },
        [&] {
            for (int y = 0; y < kHeight; ++y) {
                std::memcpy(scene.anchors.view.pixels + y * scene.anchors.view.store->pitch,
                            scene.source.view.pixels + y * scene.source.view.store->pitch, rowBytes);
            }
        });
}

// Mode 1 at 255 with an alpha source and the transparency flag: each pixel by its alpha.
BENCHMARK_CAPTURE(BesidePixman, Alpha32, 1.0, 1, 1, 255, 1, PIXMAN_OP_OVER);
BENCHMARK_CAPTURE(BesidePixman, AlphaUp32, 0.5, 1, 1, 255, 1, PIXMAN_OP_OVER);
BENCHMARK_CAPTURE(BesidePixman, AlphaDown32, 2.0, 1, 1, 255, 1, PIXMAN_OP_OVER);
// Mode 0 without the transparency flag: the source as it is.
BENCHMARK_CAPTURE(BesidePixman, CopyUp32, 0.5, 0, 0, 0, 0, PIXMAN_OP_SRC);
BENCHMARK_CAPTURE(BesidePixman, CopyDown32, 2.0, 0, 0, 0, 0, PIXMAN_OP_SRC);
BENCHMARK_CAPTURE(BesideMemcpy, Copy32, 1, 0);
// 16-bit copies, plain and keyed (the transparent colour is 0).
BENCHMARK_CAPTURE(BesideMemcpy, Copy16, 0, 0);
BENCHMARK_CAPTURE(BesideMemcpy, KeyedCopy16, 0, 1);

// The 16-bit alpha store (565 and an alpha byte) by its alpha.
void AlphaBlit16(benchmark::State& state) {
    UseSettings(1, 255);
    Image source(0, 1), target(0, 0);
    for (auto _ : state) {
        BlitMemImage(&target.view, &source.view, 0, 0, 1, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(AlphaBlit16);

// The game's shadow: a black filled ellipse at parameter 128.
void ShadowEllipse(benchmark::State& state, int format) {
    UseSettings(1, 128);
    Image target(format, 0);
    for (auto _ : state) {
        DrawMemImageEllipse(&target.view, 320, 340, 140, 90, 0, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(ShadowEllipse, 32, 1);
BENCHMARK_CAPTURE(ShadowEllipse, 16, 0);

}  // namespace
