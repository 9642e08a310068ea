// The software kernels on a 640x480 screen, each beside its anchor on the same pixels:
// the alpha blits beside pixman's OVER, the stretched copies beside pixman's SRC (both
// nearest-pixel when stretched), the copies beside memcpy row by row. Each iteration is
// one round that runs our kernel and then its anchor once, so a busy machine slows both
// alike; the counter "ours_per_<anchor>" is the ratio of their median times. Before the
// timed rounds each side's whole target after one blit is checked against the picture that
// the plainest loop works out for it.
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

// A pixel of an image as its store holds it (4 or 2 bytes).
uint32_t PixelAt(const Image& image, int x, int y) {
    const int bytes = GetMemImageBytesPerPixel(image.view.store);
    uint32_t pixel = 0;
    std::memcpy(&pixel, image.view.pixels + y * image.view.store->pitch + x * bytes, bytes);
    return pixel;
}

// An image's pixels without a 32-bit store's top byte (what the target keeps there is not
// the blit's result).
bench::Picture PictureOf(const Image& image) {
    const uint32_t bits = GetMemImageBytesPerPixel(image.view.store) == 4 ? 0xFFFFFFu : 0xFFFFu;
    bench::Picture picture(image.view.width, image.view.height);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) picture.At(x, y) = PixelAt(image, x, y) & bits;
    }
    return picture;
}

// What a side's blit leaves in a target pixel, from the source pixel it samples and the
// target pixel before it.
using PixelRule = uint32_t (*)(uint32_t source, uint32_t target);

uint32_t Copied(uint32_t source, uint32_t) {
    return source;
}

// The 16-bit key colour.
constexpr uint32_t kKey16 = 0;
uint32_t KeyedCopied(uint32_t source, uint32_t target) {
    return source == kKey16 ? target : source;
}

// The source over the target by the source's alpha, each channel rounded.
uint32_t AlphaBlended(uint32_t source, uint32_t target) {
    const uint32_t alpha = source >> 24;
    uint32_t blended = 0;
    for (int shift : {0, 8, 16}) {
        const uint32_t mixed = ((source >> shift & 255) * alpha + (target >> shift & 255) * (255 - alpha) + 127) / 255;
        blended |= mixed << shift;
    }
    return blended;
}

// The target as a side's blit must leave it, worked out pixel by pixel before the blit: the
// source pixel each target pixel samples is the nearest to its centre, at scale source pixels
// per target pixel.
bench::Picture WantedTarget(const Scene& scene, double scale, PixelRule rule) {
    const uint32_t bits = GetMemImageBytesPerPixel(scene.source.view.store) == 4 ? 0xFFFFFFu : 0xFFFFu;
    bench::Picture wanted(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t source = PixelAt(scene.source, static_cast<int>(x * scale), static_cast<int>(y * scale));
            wanted.At(x, y) = rule(source, PixelAt(scene.ours, x, y)) & bits;
        }
    }
    return wanted;
}

// Rounds of our kernel, then its anchor, each drawing from the scene's source into its own
// target (a stretched one sampling it at scale source pixels per target pixel). The first
// round is untimed: each side's whole target after it must be what its rule gives, within
// tolerance in each channel.
template <class Ours, class Anchor>
void Rounds(benchmark::State& state, Scene& scene, double scale, const char* anchorName, Ours&& ours,
            Anchor&& anchor, PixelRule oursRule, PixelRule anchorRule, int tolerance) {
    bench::SideBySide sides({"ours", anchorName});
    const bench::Picture oursWanted = WantedTarget(scene, scale, oursRule);
    const bench::Picture anchorWanted = WantedTarget(scene, scale, anchorRule);
    ours();
    anchor();
    sides.Check(0, bench::PictureDifference(PictureOf(scene.ours), oursWanted, tolerance));
    sides.Check(1, bench::PictureDifference(PictureOf(scene.anchors), anchorWanted, tolerance));
    if (!sides.Checked(state)) return;
    for (auto _ : state) {
        sides.Time(0, 1, ours);
        benchmark::ClobberMemory();
        sides.Time(1, 1, anchor);
        benchmark::ClobberMemory();
    }
    sides.Report(state, {{0, 1}});
}

// The pixels of an alpha image premultiplied by their alpha, as pixman's own format holds
// them, in a copy of it.
void Premultiply(const Image& from, Image& to) {
    for (int y = 0; y < from.view.height; ++y) {
        for (int x = 0; x < from.view.width; ++x) {
            const uint32_t pixel = PixelAt(from, x, y), alpha = pixel >> 24;
            uint32_t made = alpha << 24;
            for (int shift : {0, 8, 16}) made |= ((pixel >> shift & 255) * alpha + 127) / 255 << shift;
            std::memcpy(to.view.pixels + y * to.view.store->pitch + x * 4, &made, 4);
        }
    }
}

// Our 32-bit blit (stretched unless the scale is 1) beside pixman's composite, which takes an
// alpha source premultiplied.
void BesidePixman(benchmark::State& state, double scale, int sourceAlpha, int mode, int param,
                  int transparent, pixman_op_t op) {
    UseSettings(mode, param);
    Scene scene(1, sourceAlpha, scale);
    Image premultiplied(1, sourceAlpha, scene.source.view.width, scene.source.view.height);
    if (sourceAlpha) Premultiply(scene.source, premultiplied);
    const PixmanImage from(sourceAlpha ? premultiplied : scene.source, sourceAlpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8,
                           scale);
    const PixmanImage to(scene.anchors, PIXMAN_x8r8g8b8);
    const PixelRule rule = op == PIXMAN_OP_OVER ? AlphaBlended : Copied;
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
        },
        rule, rule, op == PIXMAN_OP_OVER ? 2 : 0);
}

// Our copy blit of a whole screen beside memcpy row by row. A keyed copy's source holds a
// block of the key colour, which the copy leaves out (and memcpy copies).
void BesideMemcpy(benchmark::State& state, int format, int transparent) {
    UseSettings(0, 0);
    Scene scene(format, 0, 1.0);
    if (transparent) {
        for (int y = 0; y < 16; ++y)
            std::memset(scene.source.view.pixels + (kHeight / 2 + y) * scene.source.view.store->pitch + kWidth, kKey16, 32);
    }
    const size_t rowBytes = static_cast<size_t>(kWidth) * GetMemImageBytesPerPixel(scene.source.view.store);
    Rounds(
        state, scene, 1.0, "memcpy",
        [&] { BlitMemImage(&scene.ours.view, &scene.source.view, 0, 0, transparent, nullptr); },
        [&] {
            for (int y = 0; y < kHeight; ++y) {
                std::memcpy(scene.anchors.view.pixels + y * scene.anchors.view.store->pitch,
                            scene.source.view.pixels + y * scene.source.view.store->pitch, rowBytes);
            }
        },
        transparent ? KeyedCopied : Copied, Copied, 0);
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
