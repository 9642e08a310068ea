// The software kernels on a 640x480 screen, each beside a reference in the same run on
// the same pixels: the alpha blits against pixman's OVER, the stretched copies against
// pixman's SRC (both nearest-pixel when stretched), the copies against memcpy row by row.
// Compare a kernel only with its anchor of the same run.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>

#include "engine/graphics/device/graphics_state.h"
#include "engine/softrender/blend_tables.h"
#include "engine/softrender/image_kernels.h"
#include "engine/softrender/mem_image.h"
#include "engine/softrender/shape_kernels.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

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

    // A pixman image over the same pixels (32-bit stores only).
    pixman_image_t* Pixman(pixman_format_code_t format) const {
        return pixman_image_create_bits(format, view.width, view.height,
                                        reinterpret_cast<uint32_t*>(view.pixels), view.store->pitch);
    }
};

void UseSettings(int mode, int param) {
    BuildMemImageBlendTables();
    Graphics.draw.blendMode = mode;
    Graphics.draw.blendParam = param;
    Graphics.draw.brightColor = 0xFFFFFF;
    Graphics.drawArea = {0, 0, kWidth, kHeight};
}

void SetPixels(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Blits a whole screen-sized source onto the screen under one setting.
void Blit(benchmark::State& state, int format, int sourceAlpha, int mode, int param, int transparent) {
    UseSettings(mode, param);
    Image source(format, sourceAlpha), target(format, 0);
    for (auto _ : state) {
        BlitMemImage(&target.view, &source.view, 0, 0, transparent, nullptr);
        benchmark::ClobberMemory();
    }
    SetPixels(state);
}

// Stretches a source of (screen size × scale) over the whole screen.
void Stretch(benchmark::State& state, double scale, int format, int sourceAlpha, int mode, int param,
             int transparent) {
    UseSettings(mode, param);
    Image source(format, sourceAlpha, static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale));
    Image target(format, 0);
    const IntRect screen = {0, 0, kWidth, kHeight};
    for (auto _ : state) {
        StretchBlitMemImage(&target.view, &source.view, &screen, transparent, nullptr);
        benchmark::ClobberMemory();
    }
    SetPixels(state);
}

// pixman's composite of a 32-bit source of (screen size × scale) over the screen, nearest
// pixel when scaled.
void PixmanComposite(benchmark::State& state, pixman_op_t op, double scale, int sourceAlpha) {
    Image source(1, sourceAlpha, static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale));
    Image target(1, 0);
    pixman_image_t* from = source.Pixman(sourceAlpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8);
    pixman_image_t* to = target.Pixman(PIXMAN_x8r8g8b8);
    if (scale != 1.0) {
        pixman_transform_t transform;
        pixman_transform_init_scale(&transform, pixman_double_to_fixed(scale), pixman_double_to_fixed(scale));
        pixman_image_set_transform(from, &transform);
        pixman_image_set_filter(from, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    for (auto _ : state) {
        pixman_image_composite32(op, from, nullptr, to, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(from);
    pixman_image_unref(to);
    SetPixels(state);
}

// memcpy of a whole screen, row by row.
void MemcpyRows(benchmark::State& state, int format) {
    Image source(format, 0), target(format, 0);
    const size_t rowBytes = static_cast<size_t>(kWidth) * GetMemImageBytesPerPixel(source.view.store);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            std::memcpy(target.view.pixels + y * target.view.store->pitch,
                        source.view.pixels + y * source.view.store->pitch, rowBytes);
        }
        benchmark::ClobberMemory();
    }
    SetPixels(state);
}

// Mode 1 at 255 with an alpha source and the transparency flag: each pixel by its alpha.
BENCHMARK_CAPTURE(Blit, Alpha32, 1, 1, 1, 255, 1);
BENCHMARK_CAPTURE(PixmanComposite, Over32, PIXMAN_OP_OVER, 1.0, 1);
BENCHMARK_CAPTURE(Stretch, AlphaUp32, 0.5, 1, 1, 1, 255, 1);
BENCHMARK_CAPTURE(PixmanComposite, OverUp32, PIXMAN_OP_OVER, 0.5, 1);
BENCHMARK_CAPTURE(Stretch, AlphaDown32, 2.0, 1, 1, 1, 255, 1);
BENCHMARK_CAPTURE(PixmanComposite, OverDown32, PIXMAN_OP_OVER, 2.0, 1);

// Mode 0 without the transparency flag: the source as it is.
BENCHMARK_CAPTURE(Blit, Copy32, 1, 0, 0, 0, 0);
BENCHMARK_CAPTURE(MemcpyRows, 32, 1);
BENCHMARK_CAPTURE(Stretch, CopyUp32, 0.5, 1, 0, 0, 0, 0);
BENCHMARK_CAPTURE(PixmanComposite, SrcUp32, PIXMAN_OP_SRC, 0.5, 0);
BENCHMARK_CAPTURE(Stretch, CopyDown32, 2.0, 1, 0, 0, 0, 0);
BENCHMARK_CAPTURE(PixmanComposite, SrcDown32, PIXMAN_OP_SRC, 2.0, 0);

// 16-bit copies, plain and keyed (the transparent colour is 0), against memcpy.
BENCHMARK_CAPTURE(Blit, Copy16, 0, 0, 0, 0, 0);
BENCHMARK_CAPTURE(Blit, KeyedCopy16, 0, 0, 0, 0, 1);
BENCHMARK_CAPTURE(MemcpyRows, 16, 0);

// The 16-bit alpha store (565 and an alpha byte) by its alpha.
BENCHMARK_CAPTURE(Blit, Alpha16, 0, 1, 1, 255, 1);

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
