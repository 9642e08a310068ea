// The flat shapes: filled boxes, lines and ellipses in one colour.
#include <algorithm>

#include "engine/core/allocator.h"
#include "engine/core/numbers.h"
#include "engine/softrender/kernel_settings.h"
#include "engine/softrender/pixel_rules.h"

namespace softrender {
namespace {

// Radii whose square leaves 32 bits are outside what the ellipse's stepping can hold.
constexpr int64_t kMaxRadius = 46340;

// What every flat shape fixes before its first pixel: the target, the colour prepared
// with the bright colour and the rule's table rows.
struct FlatPaint {
    uint8_t* pixels;
    int64_t pitch;
    int pixelBytes;
    Texel color;
    RuleContext context;
};

// One rule of one format, applied to a pixel or a run of pixels.
template <TargetFormat Format, BlendRule Rule>
struct FlatPen {
    static constexpr int kBytes = Channels<Format>::kPixelBytes;

    static void Plot(uint8_t* pixel, const FlatPaint& paint) {
        PixelRule<Format, Rule, true>::template Apply<false, false>(pixel, paint.color, 0, paint.context);
    }
    static void Run(uint8_t* first, int64_t count, const FlatPaint& paint) {
        int64_t i = 0;
#if SOFTRENDER_FOUR_PIXELS
        if constexpr (Format == TargetFormat::Xrgb8888 &&
                      (Rule == BlendRule::Copy || Rule == BlendRule::Alpha)) {
            const __m128i color = _mm_set1_epi32(static_cast<int>(paint.color.color));
            const __m128i weights = _mm_set1_epi32(paint.context.param);
            for (; i + 4 <= count; i += 4) {
                uint8_t* pixels = first + i * kBytes;
                StoreFour(pixels, Rule == BlendRule::Copy
                                      ? color
                                      : StepFourByWeights(LoadFour(pixels), color, weights));
            }
        }
#endif
        for (; i < count; ++i) Plot(first + i * kBytes, paint);
    }
};

// The bright colour applied once with a shift (these shapes divide by 256, not 255);
// a white bright leaves the colour as it is.
uint32_t ShiftBright(int format, uint32_t color, uint32_t bright) {
    if (IsBrightWhite(bright)) return color;
    const bool wide = format == kMemImageFormatXrgb;
    uint32_t result = wide ? color & 0xFF000000 : 0;
    for (int channel = 0; channel < 3; ++channel) {
        const int shift = wide ? 8 * channel : Channels<TargetFormat::Rgb565>::kShift[channel];
        const uint32_t max = wide ? 255 : Channels<TargetFormat::Rgb565>::kMax[channel];
        const uint32_t level = (bright >> (8 * channel)) & 0xFF;
        result |= ((((color >> shift) & max) * level) >> 8) << shift;
    }
    return result;
}

// The refusals, the colour and the rule every flat shape starts with; false when
// nothing is drawn. Shape is called with the pen as a template argument.
template <class Shape>
bool WithFlatPen(const KernelSettings& settings, MEMIMG* target, uint32_t color, Shape&& shape) {
    const MemImageStore* store = target->store;
    if (store->palettised == 1 || store->alpha == 1) return false;
    if (store->format != kMemImageFormat565 && store->format != kMemImageFormatXrgb) return false;
    BlendRule rule;
    if (!ChooseBlendRule(settings.blendMode, settings.blendParam, &rule)) return false;
    FlatPaint paint;
    paint.pixels = target->pixels;
    paint.pitch = store->pitch;
    paint.pixelBytes = GetMemImageBytesPerPixel(store);
    paint.color = {ShiftBright(store->format, color, settings.brightColor), 0};
    paint.context = MakeRuleContext(settings.blendParam, settings.brightColor);
    WithFormat(store->format, [&](auto format) {
        WithModeRule(rule, [&](auto blendRule) { shape(FlatPen<format, blendRule>{}, paint); });
    });
    return true;
}

// ---- Ellipse stepping

// The integer walk of one quadrant: X falls from rx to 0 while the row offset K rises.
// Steps that change neither X nor K draw nothing and are passed in one go, so very flat
// and very tall ellipses end in few steps. The column-gated walk (rx < ry) lowers X only
// as its accumulator allows, so a tall, narrow ellipse climbs past ry before X reaches 0
// (1 x 10 ends at row offset 14).
struct EllipseWalk {
    int64_t rx, ry;
    int64_t x, k;
    int64_t d1, d2, accumulator, threshold;
    bool rowGated;
    bool changed = false;  // the last step changed X or K

    EllipseWalk(int64_t radiusX, int64_t radiusY)
        : rx(radiusX),
          ry(radiusY),
          x(radiusX),
          k(0),
          d1(3 - 2 * radiusX),
          d2(3 - 4 * radiusX),
          accumulator(0),
          threshold(radiusX >= radiusY ? radiusX * radiusX / radiusY : radiusY * radiusY / radiusX),
          rowGated(radiusX >= radiusY) {}

    // Whole runs of steps that change neither X nor K.
    void PassQuietSteps() {
        if (rowGated) {
            if (d1 >= 0) return;
            const int64_t rise = 4 * k + 2;
            const int64_t steps = std::min((-d1 + rise - 1) / rise, (threshold - 1 - accumulator) / ry);
            if (steps <= 0) return;
            accumulator += steps * ry;
            d2 += steps * 4 * k;
            d1 += steps * rise;
        } else {
            if (d1 < 0 || d2 < 0) return;
            const int64_t steps =
                std::min({d1 / (4 * x) + 1, d2 / (4 * x - 2) + 1, (threshold - 1 - accumulator) / rx});
            if (steps <= 0) return;
            accumulator += steps * rx;
            d2 -= steps * (4 * x - 2);
            d1 -= steps * 4 * x;
        }
    }

    void Step() {
        PassQuietSteps();
        const int64_t oldX = x, oldK = k;
        if (rowGated) {
            if (d1 < 0) {
                RaiseRowByAccumulator(ry);
                d2 += 4 * k;
                d1 += 4 * k + 2;
            } else {
                x -= 1;
                if (d2 >= 0) {
                    d1 -= 4 * x;
                    d2 += 2 - 4 * x;
                } else {
                    RaiseRowByAccumulator(ry);
                    d1 += 4 * (k - x) + 2;
                    d2 += 4 * (k - x) + 2;
                }
            }
        } else {
            if (d1 < 0) {
                k += 1;
                d2 += 4 * k;
                d1 += 4 * k + 2;
            } else {
                accumulator += rx;
                if (accumulator >= threshold) {
                    x -= 1;
                    accumulator -= threshold;
                }
                if (d2 >= 0) {
                    d2 += 2 - 4 * x;
                    d1 -= 4 * x;
                } else {
                    k += 1;
                    d2 += 4 * (k - x) + 2;
                    d1 += 4 * (k - x) + 2;
                }
            }
        }
        changed = x != oldX || k != oldK;
    }

    void RaiseRowByAccumulator(int64_t amount) {
        accumulator += amount;
        if (accumulator >= threshold) {
            k += 1;
            accumulator -= threshold;
        }
    }
};

struct ClipBox {
    int64_t left, top, right, bottom;  // inclusive
    bool Contains(int64_t px, int64_t py) const {
        return px >= left && px <= right && py >= top && py <= bottom;
    }
};

template <class Pen>
void DrawEllipseOutline(const FlatPaint& paint, const ClipBox& clip, int64_t cx, int64_t cy, int64_t rx,
                        int64_t ry) {
    auto plot = [&](int64_t px, int64_t py) {
        if (clip.Contains(px, py)) Pen::Plot(paint.pixels + py * paint.pitch + px * Pen::kBytes, paint);
    };
    plot(cx - rx, cy);
    plot(cx + rx, cy);
    EllipseWalk walk(rx, ry);
    walk.Step();
    while (walk.x > 0) {
        if (walk.changed) {
            // on the centre row (K = 0) these list each point twice, and blend it twice
            plot(cx - walk.x, cy + walk.k);
            plot(cx + walk.x, cy + walk.k);
            plot(cx - walk.x, cy - walk.k);
            plot(cx + walk.x, cy - walk.k);
        }
        walk.Step();
    }
    plot(cx + walk.x, cy - walk.k);
    plot(cx - walk.x, cy + walk.k);
}

// Each row is drawn once, with the half-width it has when K first reaches it.
template <class Pen>
void DrawEllipseFilled(const FlatPaint& paint, const ClipBox& clip, uint8_t* rowDrawn, int64_t cx, int64_t cy,
                       int64_t rx, int64_t ry) {
    auto drawRow = [&](int64_t row, int64_t halfWidth) {
        if (row < clip.top || row > clip.bottom || cx + halfWidth < clip.left || cx - halfWidth > clip.right)
            return;
        if (rowDrawn[row]) return;
        rowDrawn[row] = 1;
        const int64_t first = std::max(cx - halfWidth, clip.left);
        const int64_t last = std::min(cx + halfWidth, clip.right);
        Pen::Run(paint.pixels + row * paint.pitch + first * Pen::kBytes, last - first + 1, paint);
    };
    drawRow(cy, rx);
    EllipseWalk walk(rx, ry);
    int64_t lastK = walk.k;
    walk.Step();
    while (walk.x > 0) {
        if (walk.k != lastK) {
            drawRow(cy + walk.k, walk.x);
            drawRow(cy - walk.k, walk.x);
            lastK = walk.k;
        }
        walk.Step();
    }
    drawRow(cy - walk.k, walk.x);
    drawRow(cy + walk.k, walk.x);
}

}  // namespace

void FillBox(const KernelSettings& settings, MEMIMG* target, const IntRect* rect, uint32_t color) {
    IntRect box = {0, 0, target->width, target->height};
    if (rect != nullptr) {
        box = {std::min(rect->left, rect->right), std::min(rect->top, rect->bottom),
               std::max(rect->left, rect->right), std::max(rect->top, rect->bottom)};
    }
    ClipRectToRect(&box, &settings.clip);
    const int64_t width = int64_t{box.right} - box.left;
    const int64_t height = int64_t{box.bottom} - box.top;
    if (width <= 0 || height <= 0) return;
    WithFlatPen(settings, target, color, [&](auto pen, const FlatPaint& paint) {
        using Pen = decltype(pen);
        uint8_t* row = paint.pixels + box.top * paint.pitch + int64_t{box.left} * Pen::kBytes;
        for (int64_t i = 0; i < height; ++i, row += paint.pitch) Pen::Run(row, width, paint);
    });
}

void DrawLine(const KernelSettings& settings, MEMIMG* target, int x1, int y1, int x2, int y2,
              uint32_t color) {
    const int64_t left = settings.clip.left, top = settings.clip.top;
    const int64_t right = settings.clip.right, bottom = settings.clip.bottom;
    if (std::max(y1, y2) < top || std::min(y1, y2) >= bottom || std::min(x1, x2) >= right ||
        std::max(x1, x2) < left) {
        return;
    }
    // The line's equations from the unclipped end points: x on a row, y on a column.
    const double xPerRow = y1 != y2 ? (static_cast<double>(x2) - x1) / (static_cast<double>(y2) - y1) : 0.0;
    const double xAtRow0 = x1 - xPerRow * y1;
    const double yPerColumn =
        x1 != x2 ? (static_cast<double>(y2) - y1) / (static_cast<double>(x2) - x1) : 0.0;
    const double yAtColumn0 = y1 - yPerColumn * x1;
    auto rowAt = [&](int64_t column) { return int64_t{DoubleToInt(yAtColumn0 + yPerColumn * column)}; };
    auto columnAt = [&](int64_t row) { return int64_t{DoubleToInt(xAtRow0 + xPerRow * row)}; };

    // The first point (drawn) comes inside the clip; the second (not drawn) inside or on
    // the ring of pixels just outside it.
    int64_t firstX = x1, firstY = y1, secondX = x2, secondY = y2;
    if (firstX < left) {
        firstY = rowAt(left);
        firstX = left;
    } else if (firstX >= right) {
        firstX = right - 1;
        firstY = rowAt(right - 1);
    }
    if (secondX < left) {
        secondX = left - 1;
        secondY = rowAt(left - 1);
    } else if (secondX >= right) {
        secondX = right;
        secondY = rowAt(right);
    }
    if (firstY < top) {
        firstX = columnAt(top);
        firstY = top;
    } else if (firstY >= bottom) {
        firstY = bottom - 1;
        firstX = columnAt(bottom - 1);
    }
    if (secondY < top) {
        secondY = top - 1;
        secondX = columnAt(top - 1);
    } else if (secondY >= bottom) {
        secondY = bottom;
        secondX = columnAt(bottom);
    }
    // A first point still outside means the line passes by a corner of the clip.
    if (firstX < left || firstX >= right || firstY < top || firstY >= bottom) return;
    secondX = std::clamp(secondX, left - 1, right);
    secondY = std::clamp(secondY, top - 1, bottom);

    int64_t dx = secondX - firstX, dy = secondY - firstY;
    if (dx == 0 && dy == 0) return;
    const int xDirection = dx >= 0 ? 1 : -1;
    const int yDirection = dy >= 0 ? 1 : -1;
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;

    WithFlatPen(settings, target, color, [&](auto pen, const FlatPaint& paint) {
        using Pen = decltype(pen);
        const int64_t xStep = xDirection * Pen::kBytes;
        const int64_t yStep = yDirection * paint.pitch;
        // Along the major axis; the minor offset of pixel i is floor(i * minor / major).
        const bool xMajor = dx >= dy;
        const int64_t major = xMajor ? dx : dy;
        const int64_t minor = xMajor ? dy : dx;
        const int64_t majorStep = xMajor ? xStep : yStep;
        const int64_t minorStep = xMajor ? yStep : xStep;
        uint8_t* pixel = paint.pixels + firstY * paint.pitch + firstX * Pen::kBytes;
        int64_t error = 0;
        for (int64_t i = 0; i < major; ++i) {
            Pen::Plot(pixel, paint);
            error += minor;
            pixel += majorStep;
            if (error >= major) {
                pixel += minorStep;
                error -= major;
            }
        }
    });
}

void DrawEllipse(const KernelSettings& settings, MEMIMG* target, int x, int y, int rx, int ry, uint32_t color,
                 int fill) {
    if (rx == 0 || ry == 0) return;
    const int64_t radiusX = rx < 0 ? -int64_t{rx} : rx;
    const int64_t radiusY = ry < 0 ? -int64_t{ry} : ry;
    if (radiusX > kMaxRadius || radiusY > kMaxRadius) return;
    const IntRect& area = settings.clip;
    if (area.right <= area.left || area.bottom <= area.top) return;
    const ClipBox clip = {area.left, area.top, int64_t{area.right} - 1, int64_t{area.bottom} - 1};

    if (fill == 0) {
        WithFlatPen(settings, target, color, [&](auto pen, const FlatPaint& paint) {
            DrawEllipseOutline<decltype(pen)>(paint, clip, x, y, radiusX, radiusY);
        });
        return;
    }
    // One flag per row down to the clip's bottom, so every row is blended once.
    auto* rowDrawn = static_cast<uint8_t*>(DebugAllocZero(area.bottom, "", 0));
    if (rowDrawn == nullptr) return;
    WithFlatPen(settings, target, color, [&](auto pen, const FlatPaint& paint) {
        DrawEllipseFilled<decltype(pen)>(paint, clip, rowDrawn, x, y, radiusX, radiusY);
    });
    DebugFree(rowDrawn);
}

}  // namespace softrender

void FillMemImageBox(MEMIMG* target, const IntRect* rect, uint32_t color) {
    softrender::FillBox(ReadKernelSettings(), target, rect, color);
}

void DrawMemImageLine(MEMIMG* target, int x1, int y1, int x2, int y2, uint32_t color) {
    softrender::DrawLine(ReadKernelSettings(), target, x1, y1, x2, y2, color);
}

void DrawMemImageLines(MEMIMG* target, const MemImageLine* lines, int count) {
    for (int i = 0; i < count; ++i) {
        DrawMemImageLine(target, lines[i].x1, lines[i].y1, lines[i].x2, lines[i].y2, lines[i].color);
    }
}

void DrawMemImageEllipse(MEMIMG* target, int x, int y, int rx, int ry, uint32_t color, int fill) {
    softrender::DrawEllipse(ReadKernelSettings(), target, x, y, rx, ry, color, fill);
}
