// The software kernels on a 640x480 screen, each beside a reference in the same run:
// the alpha blit against pixman's OVER of the same pixels, the copy against memcpy.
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
    Image(int format, int alpha) {
        CreateMemImage(&view, kWidth, kHeight, -1, 0, format, 0, alpha, 0, nullptr);
        std::mt19937 random(format * 2 + alpha);
        for (int64_t i = 0; i < int64_t{view.store->pitch} * kHeight; ++i) {
            view.store->pixels[i] = static_cast<uint8_t>(random());
        }
    }
    ~Image() { ReleaseMemImage(&view); }
    size_t Bytes() const { return static_cast<size_t>(view.store->pitch) * kHeight; }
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

// Mode 1 at 255 with an alpha source and the transparency flag: each pixel by its alpha.
void AlphaBlit32(benchmark::State& state) {
    Blit(state, 1, 1, 1, 255, 1);
}
BENCHMARK(AlphaBlit32);

void PixmanOver32(benchmark::State& state) {
    Image source(1, 1), target(1, 0);
    pixman_image_t* from =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                 reinterpret_cast<uint32_t*>(source.view.pixels), source.view.store->pitch);
    pixman_image_t* to =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight,
                                 reinterpret_cast<uint32_t*>(target.view.pixels), target.view.store->pitch);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, from, nullptr, to, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(from);
    pixman_image_unref(to);
    SetPixels(state);
}
BENCHMARK(PixmanOver32);

void CopyBlit32(benchmark::State& state) {
    Blit(state, 1, 0, 0, 0, 0);
}
BENCHMARK(CopyBlit32);

void Memcpy32(benchmark::State& state) {
    Image source(1, 0), target(1, 0);
    for (auto _ : state) {
        std::memcpy(target.view.pixels, source.view.pixels, source.Bytes());
        benchmark::ClobberMemory();
    }
    SetPixels(state);
}
BENCHMARK(Memcpy32);

// The 16-bit alpha store (565 and an alpha byte) by its alpha.
void AlphaBlit16(benchmark::State& state) {
    Blit(state, 0, 1, 1, 255, 1);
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
