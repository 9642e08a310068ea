#include "engine/softrender/image_kernels.h"

#include <algorithm>
#include <cstring>

#include "engine/softrender/kernel_settings.h"
#include "engine/softrender/pixel_rules.h"

namespace softrender {
namespace {

// Where one image draw reads and writes, fixed before the first pixel.
struct ImageArea {
    uint8_t* target;
    int64_t targetPitch;
    const uint8_t* source;  // the first drawn source row (the first column for unscaled draws)
    int64_t sourcePitch;
    const uint8_t* blend;  // as source, in the blend image; null without one
    int64_t blendPitch;
    int width, height;  // the clipped area in target pixels
    // Stretched draws: 16.16 steps and accumulators, the first source column and row and
    // the direction in which each is walked (-1 mirrors).
    int64_t columnStep, rowStep;
    int64_t columnStart, rowStart;
    int64_t firstColumn, firstRow;
    int columnDirection, rowDirection;
};

// The refusals both image kernels share.
bool CanDrawImage(const MemImageStore* target, const MemImageStore* source) {
    return source->format == target->format && target->palettised != 1 && target->alpha != 1 &&
           (target->format == kMemImageFormat565 || target->format == kMemImageFormatXrgb);
}

// The leaf choices both image kernels make; false when the mode draws nothing.
bool ChooseImageLeaf(const KernelSettings& settings, const MEMIMG* source, int transparent,
                     const MEMIMG* blendImage, LeafChoice* choice) {
    if (!ChooseBlendRule(settings.blendMode, settings.blendParam, &choice->rule)) return false;
    choice->format = source->store->format;
    choice->kind = GetSourceKind(source->store);
    choice->blend = blendImage != nullptr;
    choice->white = IsBrightWhite(settings.brightColor);
    choice->useAlpha = true;
    choice->transparent = transparent != 0;
    return true;
}

// One row of texels (and blend values) laid out one per target pixel: several at once
// where the leaf has that form, then one by one.
// The context comes by value, as the loops take theirs: the pixel writes could
// otherwise alias it.
template <class Leaf>
void DrawRow(uint8_t* target, const uint8_t* source, const uint8_t* blend, int width,
             const RuleContext context) {
    int i = 0;
#if SOFTRENDER_FOUR_PIXELS
    if constexpr (Leaf::kPixelsAtOnce > 0) {
        for (; i + Leaf::kPixelsAtOnce <= width; i += Leaf::kPixelsAtOnce) {
            Leaf::DrawAtOnce(target + i * Leaf::kTargetBytes, source + i * Leaf::kTexelBytes, context);
        }
    }
#endif
    for (; i < width; ++i) {
        Leaf::Draw(target + i * Leaf::kTargetBytes, source + i * Leaf::kTexelBytes,
                   Leaf::kBlend ? blend + i : nullptr, context);
    }
}

// The loops take their records by value: the pixel writes could otherwise alias them.
struct UnscaledLoop {
    template <class Leaf>
    static void Run(const ImageArea area, const RuleContext context) {
        for (int row = 0; row < area.height; ++row) {
            DrawRow<Leaf>(area.target + row * area.targetPitch, area.source + row * area.sourcePitch,
                          Leaf::kBlend ? area.blend + row * area.blendPitch : nullptr, area.width, context);
        }
    }
};

#if SOFTRENDER_FOUR_PIXELS
// Four 4-byte texels at the given offsets of one source row.
__m128i PickFour(const uint8_t* source, const uint32_t* offsets) {
    auto texel = [&](int j) {
        uint32_t value;
        std::memcpy(&value, source + offsets[j], 4);
        return _mm_cvtsi32_si128(static_cast<int>(value));
    };
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(texel(0), texel(1)), _mm_unpacklo_epi32(texel(2), texel(3)));
}
#endif

// Nearest-pixel stepping: each target pixel draws the current source pixel, then the
// accumulator loses one target pixel (65536) and gains a step per source pixel passed.
// The columns are the same for every row, so they are stepped once into a table. The
// target is drawn in strips of up to kStrip columns: a source row that a strip meets
// on several rows is picked out once into a row laid out like an unscaled one (texels
// and blend values), which the unscaled row drawing then draws as often as the row
// repeats; a row met once is drawn straight from the source where four texels at once
// can be. A rule that ignores the target draws the first repeat and copies it to the
// next rows.
struct StretchedLoop {
    static constexpr int kStrip = 512;

    template <class Leaf>
    static void Run(const ImageArea area, const RuleContext context) {
        constexpr int kTexelBytes = Leaf::kTexelBytes;
        // a direct texel of the target's size is the pixel a whole-pixel copy writes
        constexpr bool kPicksIntoTarget = Leaf::kIgnoresTarget && kTexelBytes == Leaf::kTargetBytes;
        constexpr bool kDrawsFromSource =
            SOFTRENDER_FOUR_PIXELS && Leaf::kPixelsAtOnce == 4 && kTexelBytes == 4 && Leaf::kTargetBytes == 4;
        uint32_t offsets[kStrip];  // of the strip's texels in a source row, in bytes
        alignas(16) uint8_t texels[kStrip * 4];
        uint8_t blends[kStrip];
        int64_t column = area.firstColumn;
        int64_t accumulator = area.columnStart;
        for (int first = 0; first < area.width; first += kStrip) {
            const int count = std::min(kStrip, area.width - first);
            for (int i = 0; i < count; ++i) {
                offsets[i] = static_cast<uint32_t>(column * kTexelBytes);
                for (accumulator -= 65536; accumulator <= 0; accumulator += area.columnStep) {
                    column += area.columnDirection;
                }
            }
            int64_t nextRow = area.firstRow;
            int64_t rowAccumulator = area.rowStart;
            int64_t pickedRow = -1;  // the source row in texels (the target row above, for copies)
            for (int row = 0; row < area.height; ++row) {
                const int64_t sourceRow = nextRow;
                for (rowAccumulator -= 65536; rowAccumulator <= 0; rowAccumulator += area.rowStep) {
                    nextRow += area.rowDirection;
                }
                const bool repeats = nextRow == sourceRow && row + 1 < area.height;
                uint8_t* target = area.target + row * area.targetPitch + first * Leaf::kTargetBytes;
                const uint8_t* source = area.source + sourceRow * area.sourcePitch;
                if constexpr (Leaf::kIgnoresTarget) {
                    if (sourceRow == pickedRow) {
                        std::memcpy(target, target - area.targetPitch,
                                    static_cast<size_t>(count) * Leaf::kTargetBytes);
                    } else if constexpr (kPicksIntoTarget) {
                        PickTexels<kTexelBytes>(target, source, offsets, count);
                    } else {
                        for (int i = 0; i < count; ++i) {
                            Leaf::Draw(target + i * Leaf::kTargetBytes, source + offsets[i], nullptr,
                                       context);
                        }
                    }
                    pickedRow = sourceRow;
                } else if (sourceRow == pickedRow) {
                    DrawRow<Leaf>(target, texels, blends, count, context);
                } else if (kDrawsFromSource && !repeats) {
                    DrawFromSource<Leaf>(target, source, offsets, count, context);
                } else {
                    PickTexels<kTexelBytes>(texels, source, offsets, count);
                    if constexpr (Leaf::kBlend) {
                        const uint8_t* blend = area.blend + sourceRow * area.blendPitch;
                        for (int i = 0; i < count; ++i) blends[i] = blend[offsets[i] / kTexelBytes];
                    }
                    pickedRow = sourceRow;
                    DrawRow<Leaf>(target, texels, blends, count, context);
                }
            }
        }
    }

    // Lays out the texels at the given offsets of one source row side by side.
    template <int Bytes>
    static void PickTexels(uint8_t* row, const uint8_t* source, const uint32_t* offsets, int count) {
        int i = 0;
#if SOFTRENDER_FOUR_PIXELS
        if constexpr (Bytes == 4) {
            for (; i + 4 <= count; i += 4) StoreFour(row + i * 4, PickFour(source, offsets + i));
        }
#endif
        for (; i < count; ++i) std::memcpy(row + i * Bytes, source + offsets[i], Bytes);
    }

    // Draws the texels at the given offsets of one source row, four at once.
    template <class Leaf>
    static void DrawFromSource(uint8_t* target, const uint8_t* source, const uint32_t* offsets, int count,
                               const RuleContext context) {
        int i = 0;
#if SOFTRENDER_FOUR_PIXELS
        if constexpr (Leaf::kPixelsAtOnce == 4 && Leaf::kTargetBytes == 4) {
            for (; i + 4 <= count; i += 4)
                Leaf::DrawFour(target + i * 4, PickFour(source, offsets + i), context);
        }
#endif
        for (; i < count; ++i)
            Leaf::Draw(target + i * Leaf::kTargetBytes, source + offsets[i], nullptr, context);
    }
};

// Mode 0 without weights or transparency: whole rows.
void CopyRows(const ImageArea& area, int bytesPerPixel) {
    for (int row = 0; row < area.height; ++row) {
        std::memcpy(area.target + row * area.targetPitch, area.source + row * area.sourcePitch,
                    static_cast<size_t>(area.width) * bytesPerPixel);
    }
}

// The 16-bit add and subtract at parameter 255 take two pixels per 32-bit word, the left
// one in the low half: the left pixel's red carry lands in the right pixel's lowest blue
// bit, whose own value is masked off. A pixel without a partner (the last of an odd row,
// or beside a transparent one) is drawn alone, the add without its low-bit term.
uint32_t AddPair(uint32_t target, uint32_t source) {
    const uint64_t wide = uint64_t{target & 0xF7DEF7DF} + (source & 0xF7DEF7DF);
    const uint32_t sum = static_cast<uint32_t>(wide);
    const uint32_t carryOut = static_cast<uint32_t>(wide >> 32);
    const uint32_t carries = sum & 0x08210820;
    return (carries - ((carries >> 5) | (carryOut << 27))) | sum;
}

uint32_t SubtractPair(uint32_t target, uint32_t source) {
    const uint32_t minuend = target | 0x08210820;
    const uint32_t subtrahend = source & 0xF7DEF7DF;
    const uint32_t difference = minuend - subtrahend;
    uint32_t kept = difference & 0x08210820;
    kept -= kept >> 5;
    if (minuend >= subtrahend) kept |= 0xF8000000;  // the right pixel's red did not borrow
    return difference & kept;
}

template <SourceKind Kind, bool Subtract, bool Transparent>
struct PairedLoop {
    using Reader = TexelReader<TargetFormat::Rgb565, Kind>;

    static void Run(const ImageArea& area, const RuleContext& context) {
        auto drawAlone = [](uint8_t* pixel, uint32_t source) {
            const uint32_t target = LoadPixel<TargetFormat::Rgb565>(pixel);
            StorePixel<TargetFormat::Rgb565>(
                pixel, Subtract ? PackedSubtract16(target, source) : PackedAdd16(target, source, false));
        };
        for (int row = 0; row < area.height; ++row) {
            uint8_t* target = area.target + row * area.targetPitch;
            const uint8_t* source = area.source + row * area.sourcePitch;
            int i = 0;
            for (; i + 1 < area.width; i += 2) {
                const uint8_t* left = source + i * Reader::kBytes;
                const uint8_t* right = left + Reader::kBytes;
                const bool leftShows = !Transparent || Reader::Key(left) != context.transparentColor;
                const bool rightShows = !Transparent || Reader::Key(right) != context.transparentColor;
                uint8_t* pixels = target + 2 * i;
                if (leftShows && rightShows) {
                    uint32_t pair;
                    std::memcpy(&pair, pixels, 4);
                    const uint32_t colors =
                        Reader::Read(left, context).color | Reader::Read(right, context).color << 16;
                    pair = Subtract ? SubtractPair(pair, colors) : AddPair(pair, colors);
                    std::memcpy(pixels, &pair, 4);
                } else if (leftShows) {
                    drawAlone(pixels, Reader::Read(left, context).color);
                } else if (rightShows) {
                    drawAlone(pixels + 2, Reader::Read(right, context).color);
                }
            }
            if (i < area.width) {
                const uint8_t* last = source + i * Reader::kBytes;
                if (!Transparent || Reader::Key(last) != context.transparentColor) {
                    drawAlone(target + 2 * i, Reader::Read(last, context).color);
                }
            }
        }
    }
};

// The unscaled kernel's own forms, for a source without alpha drawn with a white bright
// colour and no blend image. Returns false when the general rule applies.
bool DrawSpecialForm(const LeafChoice& choice, int param, const ImageArea& area, const RuleContext& context) {
    const bool wide = choice.format == kMemImageFormatXrgb;
    BlendRule special;
    if (choice.rule == BlendRule::Alpha && param == 128) {
        special = BlendRule::Halve;
    } else if (choice.rule == BlendRule::Alpha && !wide) {
        special = BlendRule::AlphaMix6;
    } else if (choice.rule == BlendRule::Add && param == 255) {
        special = BlendRule::AddUnscaled;  // the 16-bit form works on pairs
    } else if (choice.rule == BlendRule::Subtract && param == 255 && !wide) {
        special = BlendRule::Subtract;
    } else {
        return false;
    }
    const bool palette = choice.kind == SourceKind::Palette;
    WithFlag(palette, [&](auto isPalette) {
        constexpr SourceKind kKind = isPalette ? SourceKind::Palette : SourceKind::Direct;
        WithFlag(choice.transparent, [&](auto transparent) {
            if (!wide && (special == BlendRule::AddUnscaled || special == BlendRule::Subtract)) {
                WithFlag(special == BlendRule::Subtract, [&](auto subtract) {
                    PairedLoop<kKind, subtract, transparent>::Run(area, context);
                });
                return;
            }
            auto run = [&](auto format, auto rule) {
                UnscaledLoop::Run<
                    TexelLeaf<format, kKind, rule, false, true, false, transparent, KernelKind::Image>>(
                    area, context);
            };
            using Wide = std::integral_constant<TargetFormat, TargetFormat::Xrgb8888>;
            using Narrow = std::integral_constant<TargetFormat, TargetFormat::Rgb565>;
            if (special == BlendRule::Halve) {
                if (wide) {
                    run(Wide{}, std::integral_constant<BlendRule, BlendRule::Halve>{});
                } else {
                    run(Narrow{}, std::integral_constant<BlendRule, BlendRule::Halve>{});
                }
            } else if (special == BlendRule::AlphaMix6) {
                run(Narrow{}, std::integral_constant<BlendRule, BlendRule::AlphaMix6>{});
            } else {
                run(Wide{}, std::integral_constant<BlendRule, BlendRule::AddUnscaled>{});
            }
        });
    });
    return true;
}

}  // namespace

void DrawImageUnscaled(const KernelSettings& settings, MEMIMG* target, const MEMIMG* source, int x, int y,
                       int transparent, const MEMIMG* blendImage) {
    const MemImageStore* targetStore = target->store;
    const MemImageStore* sourceStore = source->store;
    if (!CanDrawImage(targetStore, sourceStore)) return;

    const int64_t left = std::max<int64_t>(x, settings.clip.left);
    const int64_t top = std::max<int64_t>(y, settings.clip.top);
    const int64_t right = std::min<int64_t>(int64_t{x} + source->width, settings.clip.right);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + source->height, settings.clip.bottom);
    if (right <= left || bottom <= top) return;
    if (!BlendImageCovers(blendImage, source)) return;

    LeafChoice choice;
    if (!ChooseImageLeaf(settings, source, transparent, blendImage, &choice)) return;
    // Mode 0 copies an alpha source whole when nothing else weighs it.
    choice.useAlpha =
        !(choice.rule == BlendRule::Copy && !choice.transparent && choice.white && !choice.blend);

    const int64_t sourceX = left - x;
    const int64_t sourceY = top - y;
    const int sourceBytes = GetMemImageBytesPerPixel(sourceStore);
    const int targetBytes = GetMemImageBytesPerPixel(targetStore);
    ImageArea area = {};
    area.target = target->pixels + top * targetStore->pitch + left * targetBytes;
    area.targetPitch = targetStore->pitch;
    area.source = source->pixels + sourceY * sourceStore->pitch + sourceX * sourceBytes;
    area.sourcePitch = sourceStore->pitch;
    if (blendImage != nullptr) {
        area.blendPitch = blendImage->store->pitch;
        area.blend = blendImage->pixels + sourceY * area.blendPitch + sourceX;
    }
    area.width = static_cast<int>(right - left);
    area.height = static_cast<int>(bottom - top);
    const RuleContext context = MakeSourceContext(settings.blendParam, settings.brightColor, sourceStore);

    if (choice.rule == BlendRule::Copy && choice.white && !choice.blend && !choice.transparent &&
        sourceBytes == targetBytes && choice.kind != SourceKind::Palette) {
        CopyRows(area, targetBytes);
        return;
    }
    // The run-table walk takes the general rules; it gives the per-pixel results otherwise.
    const bool runTablePath = choice.transparent && sourceStore->skipRunsValid &&
                              area.width == source->width && area.height == source->height;
    if (!runTablePath && !choice.blend && choice.white && choice.kind != SourceKind::DirectAlpha &&
        DrawSpecialForm(choice, settings.blendParam, area, context)) {
        return;
    }
    RunTexelLeaf<KernelKind::Image, UnscaledLoop>(choice, area, context);
}

void DrawImageStretched(const KernelSettings& settings, MEMIMG* target, const MEMIMG* source,
                        const IntRect& rect, int transparent, const MEMIMG* blendImage) {
    const bool mirrorX = rect.left > rect.right;
    const bool mirrorY = rect.top > rect.bottom;
    const int64_t orderedLeft = std::min(rect.left, rect.right);
    const int64_t orderedTop = std::min(rect.top, rect.bottom);
    const int64_t width = int64_t{std::max(rect.left, rect.right)} - orderedLeft;
    const int64_t height = int64_t{std::max(rect.top, rect.bottom)} - orderedTop;
    if (width == 0 || height == 0) return;
    if (width == source->width && height == source->height && !mirrorX && !mirrorY) {
        DrawImageUnscaled(settings, target, source, static_cast<int>(orderedLeft),
                          static_cast<int>(orderedTop), transparent, blendImage);
        return;
    }
    const MemImageStore* targetStore = target->store;
    const MemImageStore* sourceStore = source->store;
    if (!CanDrawImage(targetStore, sourceStore)) return;
    // 16.16 steps stay exact enough to end each row inside the source only below 65536.
    if (source->width <= 0 || source->height <= 0 || source->width > 65535 || source->height > 65535) return;

    ImageArea area = {};
    area.columnStep = width * 65536 / source->width;
    area.rowStep = height * 65536 / source->height;
    const int64_t left = std::max<int64_t>(orderedLeft, settings.clip.left);
    const int64_t top = std::max<int64_t>(orderedTop, settings.clip.top);
    const int64_t right = std::min<int64_t>(orderedLeft + width, settings.clip.right);
    const int64_t bottom = std::min<int64_t>(orderedTop + height, settings.clip.bottom);
    if (right <= left || bottom <= top) return;
    if (!BlendImageCovers(blendImage, source)) return;

    LeafChoice choice;
    if (!ChooseImageLeaf(settings, source, transparent, blendImage, &choice)) return;

    const int64_t skippedColumns = (left - orderedLeft) * 65536;
    const int64_t skippedRows = (top - orderedTop) * 65536;
    const int64_t firstColumn = skippedColumns / area.columnStep;
    const int64_t firstRow = skippedRows / area.rowStep;
    area.columnStart = area.columnStep - skippedColumns % area.columnStep;
    area.rowStart = area.rowStep - skippedRows % area.rowStep;
    area.firstColumn = mirrorX ? source->width - 1 - firstColumn : firstColumn;
    area.firstRow = mirrorY ? source->height - 1 - firstRow : firstRow;
    area.columnDirection = mirrorX ? -1 : 1;
    area.rowDirection = mirrorY ? -1 : 1;

    area.target = target->pixels + top * targetStore->pitch + left * GetMemImageBytesPerPixel(targetStore);
    area.targetPitch = targetStore->pitch;
    area.source = source->pixels;
    area.sourcePitch = sourceStore->pitch;
    if (blendImage != nullptr) {
        area.blend = blendImage->pixels;
        area.blendPitch = blendImage->store->pitch;
    }
    area.width = static_cast<int>(right - left);
    area.height = static_cast<int>(bottom - top);
    RunTexelLeaf<KernelKind::Image, StretchedLoop>(
        choice, area, MakeSourceContext(settings.blendParam, settings.brightColor, sourceStore));
}

}  // namespace softrender

void BlitMemImage(MEMIMG* target, const MEMIMG* source, int x, int y, int transparent,
                  const MEMIMG* blendImage) {
    softrender::DrawImageUnscaled(ReadKernelSettings(), target, source, x, y, transparent, blendImage);
}

void StretchBlitMemImage(MEMIMG* target, const MEMIMG* source, const IntRect* rect, int transparent,
                         const MEMIMG* blendImage) {
    softrender::DrawImageStretched(ReadKernelSettings(), target, source, *rect, transparent, blendImage);
}
