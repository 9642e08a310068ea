/*
 * Scan-converts one triangle into the target, row by row. The vertices become fixed-point
 * positions, sorted by x to find the texel gradients and by y to build the left and right edges.
 * Format, blend rule and source kind are settled once per call into a span function pointer, so
 * the row loop only steps the edges, clips, and calls it. Edge, TriangleSource and Span carry the
 * results between these stages. Every refusal comes before the first pixel is written, so a
 * refused triangle leaves the target untouched.
 */
#include <algorithm>

#include "engine/core/numbers.h"
#include "engine/softrender/kernel_settings.h"
#include "engine/softrender/pixel_rules.h"

namespace softrender {
namespace {

// Positions, texel coordinates, edge steps and gradients carry 18 fractional bits.
constexpr int kFractionBits = 18;
constexpr int64_t kFixedOne = int64_t{1} << kFractionBits;
// Sources must keep width << 18 within 31 bits.
constexpr int kMaxSourceSide = 8192;
// Beyond this the set-up's products would leave 64 bits; such triangles are refused.
constexpr int32_t kMaxCoordinate = 1 << 24;

// Fixed point to whole pixels, truncating toward zero.
int64_t WholePart(int64_t fixed) {
    // Division, not a shift: -131072 (minus half a pixel) gives 0 here, where an arithmetic right
    // shift would give -1.
    return fixed / kFixedOne;
}

// One side's walk: x moves by step for each row, and rows counts the rows left to the end vertex,
// whose own row is not included.
struct Edge {
    int64_t startX, startY, step, rows;
};

Edge MakeEdge(int64_t fromX, int64_t fromY, int64_t toX, int64_t toY) {
    // From (0, 0) to (10, 4) gives 4 rows and a step of 655360, or 2.5 pixels. A level edge gets
    // step 0 instead of a division by zero, and DrawTriangle refuses it by its row count.
    const int64_t rows = WholePart(toY - fromY);
    return {fromX, fromY, rows != 0 ? (toX - fromX) / rows : 0, rows};
}

// What one span needs besides its target pixels.
struct TriangleSource {
    const uint8_t* pixels;
    int64_t pitch;
    uint32_t widthLimit, heightLimit;  // the source's size << 18
    // Null without a blend image; otherwise one byte per source pixel, read at the texel's own row
    // and column.
    const uint8_t* blend;
    int64_t blendPitch;
    uint32_t color;  // the flat triangle's prepared colour
};

// One clipped run of pixels in a row; the span functions do no clipping of the target themselves,
// so target and count must already lie inside the draw area.
struct Span {
    uint8_t* target;
    int count;
    uint32_t u, v, uStep, vStep;  // at the first pixel; per pixel
};

using SpanFunction = void (*)(const Span&, const TriangleSource&, const RuleContext&);

// A texel outside the source leaves its pixel alone; u and v advance either way.
template <class Leaf>
void DrawTexturedSpan(const Span& span, const TriangleSource& sourceRecord,
                      const RuleContext& contextRecord) {
    // copies, which the pixel writes cannot alias
    const TriangleSource source = sourceRecord;
    const RuleContext context = contextRecord;
    uint32_t u = span.u;
    uint32_t v = span.v;
    uint8_t* pixel = span.target;
    for (int i = 0; i < span.count; ++i, pixel += Leaf::kTargetBytes, u += span.uStep, v += span.vStep) {
        // One unsigned test covers both ends: a negative coordinate such as -1 wraps to
        // 4294967295, above any limit, since the limits stay below 2^31.
        if (u >= source.widthLimit || v >= source.heightLimit) continue;
        const uint32_t column = u >> kFractionBits;
        const uint32_t row = v >> kFractionBits;
        Leaf::Draw(pixel, source.pixels + row * source.pitch + column * Leaf::kTexelBytes,
                   Leaf::kBlend ? source.blend + row * source.blendPitch + column : nullptr, context);
    }
}

template <TargetFormat Format, BlendRule Rule>
void DrawFlatSpan(const Span& span, const TriangleSource& source, const RuleContext& context) {
    // The colour already carries the bright scaling from PrepareFlatColor, so it must not be
    // scaled again per pixel.
    const Texel color = {source.color, 0};
    uint8_t* pixel = span.target;
    for (int i = 0; i < span.count; ++i, pixel += Channels<Format>::kPixelBytes) {
        PixelRule<Format, Rule, true>::template Apply<false, false>(pixel, color, 0, context);
    }
}

// Handed to RunTexelLeaf as the action for the chosen leaf: it draws nothing and only stores the
// address of that leaf's span function.
struct SelectSpan {
    template <class Leaf>
    static void Run(SpanFunction* out, const RuleContext&) {
        *out = &DrawTexturedSpan<Leaf>;
    }
};

// The bright colour applied once to a flat colour, through ScaleTable whatever it is.
uint32_t PrepareFlatColor(int format, uint32_t color, const RuleContext& context) {
    if (format == kMemImageFormatXrgb) {
        // The top byte passes through unscaled; only the three low bytes go through the tables.
        uint32_t result = color & 0xFF000000;
        for (int channel = 0; channel < 3; ++channel) {
            const uint32_t value = (color >> (8 * channel)) & 0xFF;
            result |= static_cast<uint32_t>(context.brightScale[channel][value]) << (8 * channel);
        }
        return result;
    }
    uint32_t result = 0;
    for (int channel = 0; channel < 3; ++channel) {
        const uint32_t value = GetChannel<TargetFormat::Rgb565>(color, channel);
        result |= static_cast<uint32_t>(context.brightScale[channel][value])
                  << Channels<TargetFormat::Rgb565>::kShift[channel];
    }
    return result;
}

// Turns the run-time format and rule into template arguments by nesting the two dispatchers; the
// result stays null unless both call their lambdas.
SpanFunction SelectFlatSpan(int format, BlendRule rule) {
    SpanFunction span = nullptr;
    WithFormat(format, [&](auto targetFormat) {
        WithModeRule(rule, [&](auto blendRule) { span = &DrawFlatSpan<targetFormat, blendRule>; });
    });
    return span;
}

}  // namespace

// Source and blendImage may be null, but vertices must point to three entries.
void DrawTriangle(const KernelSettings& settings, MEMIMG* target, const MEMIMG* source,
                  const MemImageVertex* vertices, int32_t transparent, const MEMIMG* blendImage,
                  uint32_t color) {
    const MemImageStore* targetStore = target->store;
    if (source != nullptr && source->store->format != targetStore->format) return;
    if (targetStore->palettised == 1 || targetStore->alpha == 1) return;
    if (source != nullptr && (source->width >= kMaxSourceSide || source->height >= kMaxSourceSide)) return;
    // The spans read the blend image at source coordinates and test them only against the source's
    // size, so the blend image has to cover it.
    if (source != nullptr && !BlendImageCovers(blendImage, source)) return;

    int64_t x[3], y[3], u[3], v[3];
    for (int i = 0; i < 3; ++i) {
        const MemImageVertex& vertex = vertices[i];
        // Tested before the scaling below; u and v count even for a flat triangle, which passes if
        // they are left at 0.
        for (int32_t value : {vertex.x, vertex.y, vertex.u, vertex.v}) {
            if (value > kMaxCoordinate || value < -kMaxCoordinate) return;
        }
        // Pixel 3 becomes 3.5 in x, while u and v get no half, so the reference vertex's pixel
        // samples exactly the texel given for it.
        x[i] = vertex.x * kFixedOne + kFixedOne / 2;  // pixel centres
        y[i] = vertex.y * kFixedOne + kFixedOne / 2;
        u[i] = vertex.u * kFixedOne;
        v[i] = vertex.v * kFixedOne;
    }

    // The x order and the y order, by the same exchange passes; equal keys stay.
    int byX[3] = {0, 1, 2};
    int byY[3] = {0, 1, 2};
    for (auto [first, second] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
        if (x[byX[first]] > x[byX[second]]) std::swap(byX[first], byX[second]);
        if (y[byY[first]] > y[byY[second]]) std::swap(byY[first], byY[second]);
    }

    // Texel gradients from the reference vertex, the leftmost.
    const int a = byX[0], b = byX[1], c = byX[2];
    // The half-pixel offsets cancel in these differences, leaving whole pixels and whole texels.
    const int64_t dx1 = WholePart(x[b] - x[a]), dy1 = WholePart(y[b] - y[a]);
    const int64_t du1 = WholePart(u[b] - u[a]), dv1 = WholePart(v[b] - v[a]);
    const int64_t dx2 = WholePart(x[c] - x[a]), dy2 = WholePart(y[c] - y[a]);
    const int64_t du2 = WholePart(u[c] - u[a]), dv2 = WholePart(v[c] - v[a]);
    // Twice the signed area; it is the common divisor when the two edge equations are solved for
    // the change of u and v per column and per row.
    const int64_t determinant = dx2 * dy1 - dx1 * dy2;
    if (determinant == 0) return;  // collinear or coincident
    const double divisor = static_cast<double>(determinant);
    auto gradient = [&](int64_t numerator) {
        // With a at (0, 0), b at (0, 10), c at (20, 0) and u of 0, 0 and 40, uStep is 400 / 200 =
        // 2 texels, stored as 524288. A negative gradient becomes its unsigned wrap, which still
        // subtracts correctly when added modulo 2^32.
        return static_cast<uint32_t>(DoubleToInt(static_cast<double>(numerator) * 262144.0 / divisor));
    };
    const uint32_t uStep = gradient(dy1 * du2 - dy2 * du1);
    const uint32_t uRowStep = gradient(dx2 * du1 - dx1 * du2);
    const uint32_t vStep = gradient(dy1 * dv2 - dy2 * dv1);
    const uint32_t vRowStep = gradient(dx2 * dv1 - dx1 * dv2);
    const int64_t x0 = WholePart(x[a]);
    const int64_t y0 = WholePart(y[a]);
    const uint32_t u0 = static_cast<uint32_t>(u[a]);
    const uint32_t v0 = static_cast<uint32_t>(v[a]);

    // Edges: up to two on each side, the side with two starting on edge 0.
    Edge left[2] = {}, right[2] = {};
    // Index 1 is the last edge of a side. A side starts at 0 only when the middle vertex lies on
    // it and splits it in two.
    int leftEdge = 1, rightEdge = 1;
    const int top = byY[0], middle = byY[1], bottom = byY[2];
    // Level top: both sides run straight to the bottom vertex. All three rows being equal was
    // already refused by the determinant.
    if (y[top] == y[middle]) {
        const bool topIsRight = x[top] > x[middle];
        const int r = topIsRight ? top : middle, l = topIsRight ? middle : top;
        left[1] = MakeEdge(x[l], y[l], x[bottom], y[bottom]);
        right[1] = MakeEdge(x[r], y[r], x[bottom], y[bottom]);
    } else if (y[middle] == y[bottom]) {
        const bool middleIsRight = x[middle] > x[bottom];
        const int r = middleIsRight ? middle : bottom, l = middleIsRight ? bottom : middle;
        left[1] = MakeEdge(x[top], y[top], x[l], y[l]);
        right[1] = MakeEdge(x[top], y[top], x[r], y[r]);
    } else {
        // Compares x travel per row from the top vertex. For (10, 0), (0, 5), (10, 10) the middle
        // slope is -524288 against 0, so the middle vertex is on the left. The truncated steps
        // from MakeEdge could tie for nearly parallel edges, which these doubles tell apart.
        const double middleSlope =
            static_cast<double>(x[middle] - x[top]) / (static_cast<double>(y[middle] - y[top]) / 262144.0);
        const double longSlope =
            static_cast<double>(x[bottom] - x[top]) / (static_cast<double>(y[bottom] - y[top]) / 262144.0);
        if (middleSlope < longSlope) {
            left[0] = MakeEdge(x[top], y[top], x[middle], y[middle]);
            left[1] = MakeEdge(x[middle], y[middle], x[bottom], y[bottom]);
            right[1] = MakeEdge(x[top], y[top], x[bottom], y[bottom]);
            leftEdge = 0;
        } else {
            right[0] = MakeEdge(x[top], y[top], x[middle], y[middle]);
            // one unit right of the middle vertex
            right[1] = MakeEdge(x[middle] + 1, y[middle], x[bottom], y[bottom]);
            left[1] = MakeEdge(x[top], y[top], x[bottom], y[bottom]);
            rightEdge = 0;
        }
    }
    // The scan subtracts first and then tests for exactly 0, so an edge entering with 0 rows
    // inside the clip would count past its end.
    for (const Edge* edge : {&left[leftEdge], &left[1], &right[rightEdge], &right[1]}) {
        if (edge->rows == 0) return;
    }

    // The leaf for the whole call.
    RuleContext context = MakeRuleContext(settings.blendParam, settings.brightColor);
    TriangleSource texture = {};
    SpanFunction drawSpan = nullptr;
    if (source == nullptr) {
        if (targetStore->format != kMemImageFormat565 && targetStore->format != kMemImageFormatXrgb) return;
        BlendRule rule;
        if (!ChooseBlendRule(settings.blendMode, settings.blendParam, &rule)) return;
        texture.color = PrepareFlatColor(targetStore->format, color, context);
        drawSpan = SelectFlatSpan(targetStore->format, rule);
    } else {
        const MemImageStore* sourceStore = source->store;
        if (sourceStore->format != kMemImageFormat565 && sourceStore->format != kMemImageFormatXrgb) return;
        LeafChoice choice;
        choice.kind = GetSourceKind(sourceStore);
        if (!ChooseBlendRule(settings.blendMode, settings.blendParam, &choice.rule)) {
            // a palettised source still subtracts at parameter 0
            if (!(settings.blendMode == kBlendSubtract && choice.kind == SourceKind::Palette)) return;
            choice.rule = BlendRule::Subtract;
        }
        choice.format = sourceStore->format;
        choice.blend = blendImage != nullptr;
        choice.white = IsBrightWhite(settings.brightColor);
        choice.useAlpha = true;
        choice.transparent = transparent != 0;
        // Has to replace the flat context before the leaf is run and the spans are drawn, as both
        // receive this variable.
        context = MakeSourceContext(settings.blendParam, settings.brightColor, sourceStore);
        RunTexelLeaf<KernelKind::Triangle, SelectSpan>(choice, &drawSpan, context);
        texture.pixels = source->pixels;
        texture.pitch = sourceStore->pitch;
        // A width of 64 gives 16777216; the side limit checked earlier keeps this shift below
        // 2^31.
        texture.widthLimit = static_cast<uint32_t>(source->width) << kFractionBits;
        texture.heightLimit = static_cast<uint32_t>(source->height) << kFractionBits;
        if (blendImage != nullptr) {
            texture.blend = blendImage->pixels;
            texture.blendPitch = blendImage->store->pitch;
        }
    }

    // The scan: rows are counted, not compared with the vertices' rows.
    const IntRect& clip = settings.clip;
    const int pixelBytes = GetMemImageBytesPerPixel(targetStore);
    // Both sides start at the same row. With vertex rows 0 and 10 the scan covers rows 0 to 9; the
    // bottom vertex's row is not drawn.
    int64_t row = WholePart(left[leftEdge].startY);
    int64_t leftX = left[leftEdge].startX, rightX = right[rightEdge].startX;
    int64_t leftStep = left[leftEdge].step, rightStep = right[rightEdge].step;
    int64_t leftRows = left[leftEdge].rows, rightRows = right[rightEdge].rows;
    for (;;) {
        int64_t rowsPassed = 1;
        if (row < clip.top || row >= clip.bottom) {
            // nothing can draw before an edge ends or the clip's top is reached: pass those rows at once
            rowsPassed = std::min(leftRows, rightRows);
            if (row < clip.top) rowsPassed = std::min(rowsPassed, clip.top - row);
        } else {
            int64_t first = WholePart(leftX);
            // Both end pixels are included: 2.5 to 5.5 covers pixels 2 to 5, a count of 4.
            int64_t count = WholePart(rightX) - first + 1;
            if (first < clip.left) {
                // With clip.left 10, a run of 8 from pixel 7 becomes a run of 5 from pixel 10. The
                // count must be cut before first is moved.
                count -= clip.left - first;
                first = clip.left;
            }
            if (first < clip.right && count > 0) {
                Span span;
                span.target = target->pixels + row * targetStore->pitch + first * pixelBytes;
                // clip.right is exclusive, and the minimum is taken in 64 bits so that the
                // narrowing to int sees only the clipped length.
                span.count = static_cast<int>(std::min<int64_t>(count, clip.right - first));
                // Computed afresh from the reference vertex for each row, so clipped columns and
                // skipped rows need no stepping and no error builds up between rows. Offsets left
                // of or above the reference wrap and still add up modulo 2^32.
                span.u = u0 + static_cast<uint32_t>(row - y0) * uRowStep +
                         static_cast<uint32_t>(first - x0) * uStep;
                span.v = v0 + static_cast<uint32_t>(row - y0) * vRowStep +
                         static_cast<uint32_t>(first - x0) * vStep;
                span.uStep = uStep;
                span.vStep = vStep;
                drawSpan(span, texture, context);
            }
        }
        // Multiplied by the rows passed, so a jump lands where single steps would have.
        leftX += rowsPassed * leftStep;
        rightX += rowsPassed * rightStep;
        row += rowsPassed;
        leftRows -= rowsPassed;
        rightRows -= rowsPassed;
        if (leftRows == 0) {
            // The last edge of either side running out ends the triangle.
            if (leftEdge == 1) return;
            leftEdge = 1;
            // Restarting from the edge's own start drops the truncation error gathered by the
            // previous edge's steps.
            leftX = left[1].startX;
            leftStep = left[1].step;
            leftRows = left[1].rows;
            row = WholePart(left[1].startY);  // the middle vertex's row
        }
        if (rightRows == 0) {
            if (rightEdge == 1) return;
            rightEdge = 1;
            rightX = right[1].startX;
            rightStep = right[1].step;
            rightRows = right[1].rows;
        }
    }
}

}  // namespace softrender

// Supplies the current draw settings to DrawTriangle. Nothing is returned, so a caller cannot tell
// a refused triangle from one that was clipped away.
void DrawMemImageTriangle(MEMIMG* target, const MEMIMG* source, const MemImageVertex* vertices,
                          int32_t transparent, const MEMIMG* blendImage, uint32_t color) {
    softrender::DrawTriangle(ReadKernelSettings(), target, source, vertices, transparent, blendImage, color);
}
