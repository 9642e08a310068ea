// The software kernels on a 640x480 screen, each beside its anchor on the same pixels:
// the alpha blits beside pixman's OVER, the stretched copies beside pixman's SRC (both
// nearest-pixel when stretched), the copies beside memcpy row by row. Each iteration is
// one round that runs our kernel and then its anchor once, so a busy machine slows both
// alike; the counter "ours_per_<anchor>" is the ratio of their median times, and the benchmark's
// time the two sides' (manual time). The targets hold the complement of what each pixel samples
// before every round, untimed, the source and each side's target read again right before its
// call (so that they are in the caches as the round before left them: the first side would
// otherwise find them gone where the second does not), and after the checked rounds
// (bench/timed_rounds.h) each side's whole target is checked against the picture that the
// plainest loop works out for it from the rule. The rows without an anchor (the 16-bit alpha
// blit, the game's shadow ellipse) are checked alike, their targets as they were at the start
// before every round.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/ellipse_rows.h"
#include "bench/picture.h"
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
    // A copy of another image's pixels, as its store holds them.
    Image(const Image& other)
        : Image(other.view.store->format, other.view.store->alpha, other.view.width, other.view.height) {
        CopyFrom(other);
    }
    Image& operator=(const Image&) = delete;
    ~Image() { ReleaseMemImage(&view); }

    void CopyFrom(const Image& other) {
        std::memcpy(view.store->pixels, other.view.store->pixels,
                    static_cast<size_t>(view.store->pitch) * view.height);
    }
    void Touch() const {
        bench::TouchBytes(view.store->pixels, static_cast<size_t>(view.store->pitch) * view.height);
    }
};

// A pixel of an image as its store holds it (4 or 2 bytes).
uint32_t PixelAt(const Image& image, int x, int y) {
    const int bytes = GetMemImageBytesPerPixel(image.view.store);
    uint32_t pixel = 0;
    std::memcpy(&pixel, image.view.pixels + y * image.view.store->pitch + x * bytes, bytes);
    return pixel;
}

void SetPixel(Image& image, int x, int y, uint32_t pixel) {
    const int bytes = GetMemImageBytesPerPixel(image.view.store);
    std::memcpy(image.view.pixels + y * image.view.store->pitch + x * bytes, &pixel, bytes);
}

// Each target pixel set to the complement of the source pixel it samples (at scale source
// pixels per target pixel), so that no pixel holds what a copy puts there before the copy.
void FillWithComplement(Image& target, const Image& source, double scale) {
    for (int y = 0; y < target.view.height; ++y) {
        for (int x = 0; x < target.view.width; ++x)
            SetPixel(target, x, y, ~PixelAt(source, static_cast<int>(x * scale), static_cast<int>(y * scale)));
    }
}

// A source of (screen size × scale) and two targets of equal pixels, ours and the anchor's.
struct Scene {
    Image source, ours, anchors;
    Scene(int format, int sourceAlpha, double scale)
        : source(format, sourceAlpha, static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale)),
          ours(format, 0),
          anchors(format, 0) {
        FillTargets(scale);
    }
    void FillTargets(double scale) {
        FillWithComplement(ours, source, scale);
        FillWithComplement(anchors, source, scale);
    }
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

// An image's pixels as its store holds them.
bench::Picture PictureOf(const Image& image) {
    bench::Picture picture(image.view.width, image.view.height);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) picture.At(x, y) = PixelAt(image, x, y);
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

// Our alpha blit of a source with an alpha byte at parameter 255 with the transparency flag:
// alpha 0 leaves the target, 255 copies the whole pixel, any other alpha a moves each field
// (width bits at shift) of the target d towards the source's s by (d * 256 + (s - d) * a) >> 8
// and keeps the rest of the target pixel.
uint32_t BlendedByAlpha(uint32_t source, uint32_t target, uint32_t alpha, uint32_t wholePixel,
                        std::initializer_list<std::pair<int, int>> fields) {
    if (alpha == 0) return target;
    if (alpha == 255) return source & wholePixel;
    uint32_t blended = target;
    for (const auto& [shift, width] : fields) {
        const uint32_t mask = (1u << width) - 1;
        const int s = static_cast<int>(source >> shift & mask), d = static_cast<int>(target >> shift & mask);
        blended = (blended & ~(mask << shift)) |
                  static_cast<uint32_t>((d * 256 + (s - d) * static_cast<int>(alpha)) >> 8) << shift;
    }
    return blended;
}

// A 32-bit source, its alpha in the fourth byte.
uint32_t AlphaBlended32(uint32_t source, uint32_t target) {
    return BlendedByAlpha(source, target, source >> 24, 0xFFFFFFFF, {{0, 8}, {8, 8}, {16, 8}});
}

// A 565 source, its alpha in the third byte, onto a 565 target.
uint32_t AlphaBlended16(uint32_t source, uint32_t target) {
    return BlendedByAlpha(source, target, source >> 16 & 255, 0xFFFF, {{0, 5}, {5, 6}, {11, 5}});
}

// pixman's OVER: the source over the target by the source's alpha, each channel rounded.
uint32_t RoundedOver(uint32_t source, uint32_t target) {
    const uint32_t alpha = source >> 24;
    uint32_t blended = 0;
    for (int shift : {0, 8, 16}) {
        const uint32_t mixed = ((source >> shift & 255) * alpha + (target >> shift & 255) * (255 - alpha) + 127) / 255;
        blended |= mixed << shift;
    }
    return blended;
}

// What a side's target must hold after one blit: each pixel by the rule, the fourth byte of
// a 32-bit pixel only when compared (pixman leaves it undefined), each channel within
// tolerance (pixman rounds its own way).
struct SideRule {
    PixelRule rule;
    bool fourthByte;
    int tolerance;
};

// The target as a blit must leave it, worked out pixel by pixel before the blit: the source
// pixel each target pixel samples is the nearest to its centre, at scale source pixels per
// target pixel.
bench::Picture WantedTarget(const Image& source, const Image& target, double scale, PixelRule rule) {
    bench::Picture wanted(target.view.width, target.view.height);
    for (int y = 0; y < wanted.height; ++y) {
        for (int x = 0; x < wanted.width; ++x) {
            const uint32_t sampled = PixelAt(source, static_cast<int>(x * scale), static_cast<int>(y * scale));
            wanted.At(x, y) = rule(sampled, PixelAt(target, x, y));
        }
    }
    return wanted;
}

// The pixels' fourth bytes, as a picture of their own.
bench::Picture FourthBytes(bench::Picture picture) {
    for (uint32_t& pixel : picture.pixels) pixel >>= 24;
    return picture;
}

// Where a target is not the wanted picture: "" when nowhere.
std::string TargetDifference(const Image& target, const bench::Picture& wanted, bool fourthByte = true,
                             int tolerance = 0) {
    const bench::Picture got = PictureOf(target);
    const std::string fault = bench::PictureDifference(got, wanted, tolerance);
    if (!fault.empty() || !fourthByte) return fault;
    const std::string fourth = bench::PictureDifference(FourthBytes(got), FourthBytes(wanted), 0);
    return fourth.empty() ? "" : "the fourth bytes: " + fourth;
}

// Rounds of our kernel, then its anchor, each drawing from the scene's source (the anchor from
// its own copy of it, anchorSource, where it takes other pixels) into its own target (a
// stretched one sampling it at scale source pixels per target pixel), which holds
// the complement of what each pixel samples again before every round (bench/timed_rounds.h):
// each side's whole target after the checked rounds must be what its rule gives.
template <class Ours, class Anchor>
void Rounds(benchmark::State& state, Scene& scene, const Image& anchorSource, double scale,
            const char* anchorName, Ours&& ours, Anchor&& anchor, const SideRule& oursRule,
            const SideRule& anchorRule) {
    bench::SideBySide sides(state, {"ours", anchorName});
    const bench::Picture oursWanted = WantedTarget(scene.source, scene.ours, scale, oursRule.rule);
    const bench::Picture anchorWanted = WantedTarget(scene.source, scene.anchors, scale, anchorRule.rule);
    const Image spoilt[2] = {Image(scene.ours), Image(scene.anchors)};
    if (!sides.Run(
            [&](const bench::Round&) {
                scene.ours.CopyFrom(spoilt[0]);
                scene.anchors.CopyFrom(spoilt[1]);
            },
            [&](const bench::Round&) {
                sides.Time(0, 1, ours, [&] {
                    scene.source.Touch();
                    scene.ours.Touch();
                });
                benchmark::ClobberMemory();
                sides.Time(1, 1, anchor, [&] {
                    anchorSource.Touch();
                    scene.anchors.Touch();
                });
                benchmark::ClobberMemory();
            },
            [&](const bench::Round&) {
                sides.Check(
                    0, TargetDifference(scene.ours, oursWanted, oursRule.fourthByte, oursRule.tolerance));
                sides.Check(1, TargetDifference(scene.anchors, anchorWanted, anchorRule.fourthByte,
                                                anchorRule.tolerance));
            }))
        return;
    sides.Report({{0, 1}});
}

// The pixels of an alpha image premultiplied by their alpha, as pixman's own format holds
// them, in a copy of it.
void Premultiply(const Image& from, Image& to) {
    for (int y = 0; y < from.view.height; ++y) {
        for (int x = 0; x < from.view.width; ++x) {
            const uint32_t pixel = PixelAt(from, x, y), alpha = pixel >> 24;
            uint32_t made = alpha << 24;
            for (int shift : {0, 8, 16}) made |= ((pixel >> shift & 255) * alpha + 127) / 255 << shift;
            SetPixel(to, x, y, made);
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
    const Image& pixmanSource = sourceAlpha ? premultiplied : scene.source;
    const PixmanImage from(pixmanSource, sourceAlpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, scale);
    const PixmanImage to(scene.anchors, PIXMAN_x8r8g8b8);
    const bool over = op == PIXMAN_OP_OVER;
    Rounds(
        state, scene, pixmanSource, scale, "pixman",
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
        {over ? AlphaBlended32 : Copied, true, 0}, {over ? RoundedOver : Copied, false, over ? 2 : 0});
}

// Our copy blit of a whole screen beside memcpy row by row. A keyed copy's source holds a
// block of the key colour, which the copy leaves out (and memcpy copies).
void BesideMemcpy(benchmark::State& state, int format, int transparent) {
    UseSettings(0, 0);
    Scene scene(format, 0, 1.0);
    if (transparent) {
        for (int y = 0; y < 16; ++y)
            std::memset(scene.source.view.pixels + (kHeight / 2 + y) * scene.source.view.store->pitch + kWidth, kKey16, 32);
        scene.FillTargets(1.0);
    }
    const size_t rowBytes = static_cast<size_t>(kWidth) * GetMemImageBytesPerPixel(scene.source.view.store);
    Rounds(
        state, scene, scene.source, 1.0, "memcpy",
        [&] { BlitMemImage(&scene.ours.view, &scene.source.view, 0, 0, transparent, nullptr); },
        [&] {
            for (int y = 0; y < kHeight; ++y) {
                std::memcpy(scene.anchors.view.pixels + y * scene.anchors.view.store->pitch,
                            scene.source.view.pixels + y * scene.source.view.store->pitch, rowBytes);
            }
        },
        {transparent ? KeyedCopied : Copied, true, 0}, {Copied, true, 0});
}

// Mode 1 at 255 with an alpha source and the transparency flag: each pixel by its alpha.
BENCHMARK_CAPTURE(BesidePixman, Alpha32, 1.0, 1, 1, 255, 1, PIXMAN_OP_OVER)
    ->MeasureProcessCPUTime()
    ->UseManualTime();
BENCHMARK_CAPTURE(BesidePixman, AlphaUp32, 0.5, 1, 1, 255, 1, PIXMAN_OP_OVER)
    ->MeasureProcessCPUTime()
    ->UseManualTime();
BENCHMARK_CAPTURE(BesidePixman, AlphaDown32, 2.0, 1, 1, 255, 1, PIXMAN_OP_OVER)
    ->MeasureProcessCPUTime()
    ->UseManualTime();
// Mode 0 without the transparency flag: the source as it is.
BENCHMARK_CAPTURE(BesidePixman, CopyUp32, 0.5, 0, 0, 0, 0, PIXMAN_OP_SRC)
    ->MeasureProcessCPUTime()
    ->UseManualTime();
BENCHMARK_CAPTURE(BesidePixman, CopyDown32, 2.0, 0, 0, 0, 0, PIXMAN_OP_SRC)
    ->MeasureProcessCPUTime()
    ->UseManualTime();
BENCHMARK_CAPTURE(BesideMemcpy, Copy32, 1, 0)->MeasureProcessCPUTime()->UseManualTime();
// 16-bit copies, plain and keyed (the transparent colour is 0).
BENCHMARK_CAPTURE(BesideMemcpy, Copy16, 0, 0)->MeasureProcessCPUTime()->UseManualTime();
BENCHMARK_CAPTURE(BesideMemcpy, KeyedCopy16, 0, 1)->MeasureProcessCPUTime()->UseManualTime();

// Times our draw on a target, checked as the rows above: the target as it is now again before
// every round (and the source read again, where there is one), and its whole picture after the
// checked rounds against the wanted one; false, with the benchmark stopped naming our side,
// when it is not.
template <typename Draw>
bool TimedOnTarget(benchmark::State& state, Image& target, const Image* source, const bench::Picture& wanted,
                   Draw&& draw) {
    const Image start(target);
    return bench::TimeRounds(
        state, "ours",
        [&](const bench::Round&) {
            target.CopyFrom(start);
            if (source != nullptr) source->Touch();
        },
        [&](const bench::Round&) {
            draw();
            benchmark::ClobberMemory();
        },
        [&](const bench::Round&) { return TargetDifference(target, wanted); });
}

// The 16-bit alpha store (565 and an alpha byte) by its alpha.
void AlphaBlit16(benchmark::State& state) {
    UseSettings(1, 255);
    Image source(0, 1), target(0, 0);
    FillWithComplement(target, source, 1.0);
    const bench::Picture wanted = WantedTarget(source, target, 1.0, AlphaBlended16);
    if (TimedOnTarget(state, target, &source, wanted,
                      [&] { BlitMemImage(&target.view, &source.view, 0, 0, 1, nullptr); }))
        state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(AlphaBlit16)->MeasureProcessCPUTime()->UseManualTime();

// The game's shadow: a black filled ellipse at parameter 128.
constexpr int kShadowX = 320, kShadowY = 340, kShadowRadiusX = 140, kShadowRadiusY = 90;

// A pixel with black blended over it at parameter 128: on a 32-bit target each channel by
// the 8-bit mix (d * 256 - d * 128) >> 8, the fourth byte kept; on a 565 target each field
// less 128 / 255 of itself, truncated.
uint32_t HalfBlack(uint32_t pixel, int bytesPerPixel) {
    if (bytesPerPixel == 4) return (pixel & 0xFF000000) | (pixel >> 1 & 0x7F7F7F);
    uint32_t blended = 0;
    for (const auto& [shift, mask] : {std::pair{0, 31u}, std::pair{5, 63u}, std::pair{11, 31u}}) {
        const uint32_t field = pixel >> shift & mask;
        blended |= (field - 128 * field / 255) << shift;
    }
    return blended;
}

// Checked: the whole target after one shadow over the seeded pixels, against the rows and
// half-widths that the ellipse rule gives, each covered pixel blended once.
void ShadowEllipse(benchmark::State& state, int format) {
    UseSettings(1, 128);
    Image target(format, 0);
    const bench::Picture seeded = PictureOf(target);
    bench::Picture wanted = seeded;
    const int bytesPerPixel = GetMemImageBytesPerPixel(target.view.store);
    bench::ForEachFilledEllipsePixel(kShadowX, kShadowY, kShadowRadiusX, kShadowRadiusY, [&](int x, int y) {
        wanted.At(x, y) = HalfBlack(wanted.At(x, y), bytesPerPixel);
    });
    if (TimedOnTarget(state, target, nullptr, wanted, [&] {
            DrawMemImageEllipse(&target.view, kShadowX, kShadowY, kShadowRadiusX, kShadowRadiusY, 0, 1);
        }))
        state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(ShadowEllipse, 32, 1)->MeasureProcessCPUTime()->UseManualTime();
BENCHMARK_CAPTURE(ShadowEllipse, 16, 0)->MeasureProcessCPUTime()->UseManualTime();

}  // namespace
