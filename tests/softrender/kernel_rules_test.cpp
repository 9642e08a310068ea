// Every kernel against the reference model over one table of cases: target format,
// source kind, blend mode, parameter, bright colour, blend image and transparency flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/softrender/blend_tables.h"
#include "engine/softrender/kernel_settings.h"
#include "tests/softrender/kernel_fixtures.h"
#include "tests/softrender/reference_model.h"

namespace {

using kernel_fixtures::Image;
using kernel_fixtures::Kind;

// The border and range go both to BuildBlendImageThresholds for the kernels and to BlendWeight for
// the model. The two sides agree only while they get the same pair.
constexpr int kBorder = 100;
constexpr int kRange = 60;
// The blend image has this size too, so one texel position addresses both the colour and its
// weight.
constexpr int kSourceSize = 9;

// One row of the table. The rows are built with plain brace lists, so the order of the fields must
// match the lists in AllCases and in the flat shape test.
struct TableCase {
    int format;
    Kind kind;
    uint32_t mode;
    int param;
    uint32_t bright;
    bool blend;
    bool transparent;

    // The names are indexed by the value of Kind and must keep its order. The text goes into
    // failure messages, where it is enough to find the failing case again.
    std::string Name() const {
        const char* kinds[] = {"direct", "alpha", "palette"};
        char text[160];
        std::snprintf(text, sizeof text, "format %d %s mode %u param %d bright %06X blend %d transparent %d",
                      format, kinds[static_cast<int>(kind)], mode, param, bright, blend, transparent);
        return text;
    }
};

// Gives 2 formats x 3 kinds x 9 modes x 6 parameters x 2 brightnesses x 2 x 2 flags = 2592 cases.
// The parameters sit at both ends of the range and around 128, where special forms of a blend take
// over from the general one. The order is fixed, and since the tests derive their seeds from it, a
// failing case repeats with the same pixels.
std::vector<TableCase> AllCases() {
    std::vector<TableCase> cases;
    for (int format : {0, 1})
        for (Kind kind : {Kind::Direct, Kind::Alpha, Kind::Palette})
            for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 10u, 11u, 5u, 12u})
                for (int param : {0, 1, 127, 128, 254, 255})
                    for (uint32_t bright : {0xFFFFFFu, 0xFE80C8u})
                        for (bool blend : {false, true})
                            for (bool transparent : {false, true})
                                cases.push_back({format, kind, mode, param, bright, blend, transparent});
    return cases;
}

// A source whose values cover the edges: key colours and near misses, alpha 0, 1, 128,
// 254 and 255, channel values at both ends.
struct SourceFixture {
    Image image;
    // Format 2 has one byte per pixel, so Get returns the blend value itself.
    Image blend;
    // Uses seed, seed + 1 and seed + 2. The tests fill the target from seed + 3 and then advance
    // by 4, so no two images of a run share a random sequence.
    SourceFixture(const TableCase& c, int seed)
        : image(kSourceSize, kSourceSize, c.format, c.kind), blend(kSourceSize, kSourceSize, 2) {
        image.FillRandom(seed);
        blend.FillRandom(seed + 1);
        MemImageStore* store = image->store;
        std::mt19937 random(seed + 2);
        if (c.kind == Kind::Palette) {
            for (int i = 0; i < 2048; ++i) store->paletteBlock[i] = static_cast<uint8_t>(random());
            const int entry = c.format == 1 ? 4 : 2;
            for (int i = 0; i < 256; ++i)
                if (c.format == 1) store->paletteBlock[i * entry + 3] = 0;  // stored palettes keep 0 there
            // Entry 9 gets the colour of entry 7, while only index 7 is the key. A kernel that
            // compared colours instead of indices would wrongly drop the pixels with index 9.
            std::memcpy(store->paletteBlock + 9 * entry, store->paletteBlock + 7 * entry, entry);
            store->transparentColor = 7;
            // Two writes in three place the key index 7 and the third its twin 9. Positions may
            // repeat, so these are upper limits, not exact counts.
            for (int i = 0; i < 12; ++i)
                image.Set(random() % kSourceSize, random() % kSourceSize, i % 3 ? 7 : 9);
        } else if (c.kind == Kind::Alpha) {
            const uint8_t alphas[] = {0, 1, 128, 254, 255, 255, 0};
            // Alpha is the top byte of a 32-bit pixel, but byte 2 of a 565 pixel with alpha, just
            // above the 16 colour bits.
            const int alphaByte = c.format == 1 ? 3 : 2;
            for (int y = 0; y < kSourceSize; ++y)
                for (int x = 0; x < kSourceSize; ++x)
                    if (random() % 2) image.At(x, y)[alphaByte] = alphas[random() % 7];
            store->transparentColor = image.Get(2, 2);  // ignored for alpha sources
        } else {
            const uint32_t key = c.format == 1 ? 0x5A123456u : 0x1234u;
            store->transparentColor = key;
            // In 32-bit form the near miss is 0x5B123456. In 16-bit form Set copies only the low
            // two bytes, which the changed bit does not touch, so all twelve writes place the key.
            for (int i = 0; i < 12; ++i) {
                // the key, and a near miss: same colour, another fourth byte (32-bit)
                image.Set(random() % kSourceSize, random() % kSourceSize, i % 3 ? key : key ^ 0x01000000u);
            }
        }
        // channel extremes
        image.Set(0, 0, c.format == 1 ? 0xFFFFFFFF : (c.kind == Kind::Alpha ? 0x80FFFF : 0xFFFF));
        // These two writes come last so that no key or alpha written above replaces them. A
        // palette source stores only the low byte, which makes the two pixels index 255 and index
        // 0.
        image.Set(1, 0, c.format == 1 ? 0x01000000 : (c.kind == Kind::Alpha ? 0x800000 : 0));
    }

    // Turns a source pixel into what the model needs: its colour, its alpha and the value compared
    // with the key. For a palette source the colour is looked up but the key stays the index.
    reference::TexelValue Texel(int x, int y) const {
        const MemImageStore* store = image.view.store;
        if (store->palettised) {
            const uint32_t index = image.Get(x, y);
            uint32_t color = 0;
            // Entries take 4 or 2 bytes depending on the format. The colour starts at zero, so the
            // upper half stays clear for a 565 entry.
            std::memcpy(&color, store->paletteBlock + index * (store->format == 1 ? 4 : 2),
                        store->format == 1 ? 4 : 2);
            return {color, 0, index};
        }
        const uint32_t value = image.Get(x, y);
        if (store->format == 1) return {value, value >> 24, value};
        // A stored 0x80FFFF splits into colour 0xFFFF and alpha 0x80.
        if (store->alpha) return {value & 0xFFFF, (value >> 16) & 0xFF, value & 0xFFFF};
        return {value, 0, value};
    }
    // Uses the position in the source, not in the target, so the weight moves with the image when
    // it is clipped, stretched or mirrored.
    uint32_t Weight(int x, int y) const { return reference::BlendWeight(kBorder, kRange, blend.Get(x, y)); }
};

// Copies the table row into the model's own description. The three image tests differ here only in
// the kernel they name, which lets the model apply the rules that belong to that kernel.
reference::PixelCase ToPixelCase(const TableCase& c, reference::Kernel kernel) {
    reference::PixelCase p;
    p.kernel = kernel;
    p.wide = c.format == 1;
    p.mode = c.mode;
    p.param = c.param;
    p.bright = c.bright;
    p.transparent = c.transparent;
    p.sourceAlpha = c.kind == Kind::Alpha;
    p.sourcePalette = c.kind == Kind::Palette;
    p.blend = c.blend;
    return p;
}

constexpr int kTargetWidth = 14;
constexpr int kTargetHeight = 13;
// Keeps columns 1 to 11 and rows 2 to 10 of the 14 by 13 target. Pixels remain free on all four
// sides, so a write outside the clip lands in the image and is noticed.
const IntRect kClip = {1, 2, 12, 11};

class KernelRules : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BuildMemImageBlendTables();
        // Must use the same constants as SourceFixture::Weight, or every case with a blend image
        // would disagree with the model.
        BuildBlendImageThresholds(kBorder, kRange);
    }

    // Compares every pixel of the target (outside the clip too) with the model's.
    static void ExpectSame(const Image& target, const std::vector<uint32_t>& expected, const TableCase& c,
                           const char* kernel) {
        for (int y = 0; y < kTargetHeight; ++y) {
            for (int x = 0; x < kTargetWidth; ++x) {
                const uint32_t value = target.Get(x, y);
                if (value != expected[y * kTargetWidth + x]) {
                    // Stops at the first wrong pixel of a case. The position is printed before the
                    // switch to hexadecimal, so it stays decimal while both colours appear in hex.
                    ADD_FAILURE() << kernel << ": " << c.Name() << " at (" << x << ", " << y << "): got "
                                  << std::hex << value << ", model " << expected[y * kTargetWidth + x];
                    return;
                }
            }
        }
    }
    // Rows follow each other without gaps, so pixel (x, y) is at y * kTargetWidth + x, the index
    // used throughout the tests. It has to be taken before the kernel draws, because the model
    // blends over the old pixels.
    static std::vector<uint32_t> Snapshot(const Image& image) {
        std::vector<uint32_t> pixels;
        for (int y = 0; y < kTargetHeight; ++y)
            for (int x = 0; x < kTargetWidth; ++x) pixels.push_back(image.Get(x, y));
        return pixels;
    }
    // An empty value means that the model leaves the pixel as it is, as for a transparent texel.
    static void Apply(std::vector<uint32_t>& pixels, int x, int y, std::optional<uint32_t> value) {
        if (value) pixels[y * kTargetWidth + x] = *value;
    }
    static bool InClip(int x, int y) {
        return x >= kClip.left && x < kClip.right && y >= kClip.top && y < kClip.bottom;
    }
};

TEST_F(KernelRules, UnscaledKernelMatchesTheModel) {
    int seed = 1;
    for (const TableCase& c : AllCases()) {
        SourceFixture source(c, seed);
        Image target(kTargetWidth, kTargetHeight, c.format);
        target.FillRandom(seed + 3);
        seed += 4;
        std::vector<uint32_t> expected = Snapshot(target);
        const int left = -1, top = 3;  // the clip cuts the source's left column and bottom row
        const reference::PixelCase pixelCase = ToPixelCase(c, reference::Kernel::Unscaled);
        // Under these conditions the model handles 565 pixels two at a time. DrawPairOf565 takes
        // both pixels of a pair together, so the rule for single pixels cannot stand in for it.
        const bool pairs = c.format == 0 && (c.mode == 2 || c.mode == 3) && c.param == 255 && !c.blend &&
                           c.kind != Kind::Alpha && (c.bright & 0xFFFFFF) == 0xFFFFFF;
        for (int y = top; y < top + kSourceSize; ++y) {
            if (y < kClip.top || y >= kClip.bottom) continue;
            // Columns 1 to 7 remain, which show source columns 2 to 8. Seven is odd, so one column
            // per row is left without a partner.
            const int firstX = std::max(left, kClip.left);
            const int endX = std::min(left + kSourceSize, kClip.right);
            for (int x = firstX; x < endX; ++x) {
                const int sx = x - left, sy = y - top;
                const reference::TexelValue texel = source.Texel(sx, sy);
                const uint32_t key = source.image.view.store->transparentColor;
                if (pairs) {
                    const bool shows = !c.transparent || texel.key != key;
                    // Pairs are counted from the first column that is drawn, not from the edge of
                    // the source. Here they are columns 1-2, 3-4 and 5-6, and column 7 stands
                    // alone.
                    const bool hasPartner = x + 1 < endX && (x - firstX) % 2 == 0;
                    if ((x - firstX) % 2 == 1) continue;  // drawn with its left partner
                    uint32_t& here = expected[y * kTargetWidth + x];
                    if (hasPartner) {
                        const reference::TexelValue right = source.Texel(sx + 1, sy);
                        const bool rightShows = !c.transparent || right.key != key;
                        uint32_t& there = expected[y * kTargetWidth + x + 1];
                        // The pair form applies only if both pixels show. If the key removes one
                        // of them, the other is drawn by the rule for a lone pixel.
                        if (shows && rightShows) {
                            reference::DrawPairOf565(c.mode == 3, texel.color, right.color, &here, &there);
                        } else if (rightShows) {
                            there = reference::DrawAloneOf565(c.mode == 3, right.color, there);
                        } else if (shows) {
                            here = reference::DrawAloneOf565(c.mode == 3, texel.color, here);
                        }
                    } else if (shows) {
                        here = reference::DrawAloneOf565(c.mode == 3, texel.color, here);
                    }
                    continue;
                }
                Apply(expected, x, y,
                      reference::DrawPixel(pixelCase, texel, key, source.Weight(sx, sy),
                                           expected[y * kTargetWidth + x]));
            }
        }
        softrender::DrawImageUnscaled(kernel_fixtures::Settings(c.mode, c.param, c.bright, kClip),
                                      target.get(), source.image.get(), left, top, c.transparent,
                                      c.blend ? source.blend.get() : nullptr);
        ExpectSame(target, expected, c, "unscaled");
        // All cases share one loop, so it ends at the first failing one instead of flooding the
        // log with those that follow.
        if (HasFailure()) return;
    }
}

TEST_F(KernelRules, StretchedKernelMatchesTheModel) {
    // Up and down, mirrored on either axis or both, odd widths, cut by the clip on each side.
    const IntRect rects[] = {
        {12, 1, -1, 7},   // 9 columns into 13, mirrored; 9 rows into 6
        {0, 13, 18, -1},  // 2x up and more, flipped, cut on all four sides
        {3, 3, 7, 8},     // down on both axes, inside the clip
        {11, 10, 2, 2},   // both mirrored, as wide as the source
        {2, 4, 13, 9},    // 11 columns (odd), 9 rows into 5
    };
    int seed = 1;
    for (const IntRect& rect : rects) {
        // A rectangle with swapped edges asks for mirroring. The model sorts the edges and
        // remembers the swap, so the loops below can always count upwards.
        const bool mirrorX = rect.left > rect.right, mirrorY = rect.top > rect.bottom;
        const int left = std::min(rect.left, rect.right), top = std::min(rect.top, rect.bottom);
        const int64_t width = std::abs(rect.right - rect.left), height = std::abs(rect.bottom - rect.top);
        // Target pixels per source pixel in 16.16 fixed point, rounded down. A width of 4 gives 4
        // * 65536 / 9 = 29127.
        const int64_t columnStep = width * 65536 / kSourceSize, rowStep = height * 65536 / kSourceSize;
        for (const TableCase& c : AllCases()) {
            SourceFixture source(c, seed);
            Image target(kTargetWidth, kTargetHeight, c.format);
            target.FillRandom(seed + 3);
            seed += 4;
            std::vector<uint32_t> expected = Snapshot(target);
            const reference::PixelCase pixelCase = ToPixelCase(c, reference::Kernel::Stretched);
            for (int y = top; y < top + height; ++y) {
                for (int x = left; x < left + width; ++x) {
                    if (!InClip(x, y)) continue;
                    // The offset counts from the unclipped left edge, so clipping does not shift
                    // which texel is taken. With the step 29127, offsets 0 to 3 give columns 0, 2,
                    // 4 and 6. The product is formed in 64 bits.
                    const int column = static_cast<int>((x - left) * int64_t{65536} / columnStep);
                    const int row = static_cast<int>((y - top) * int64_t{65536} / rowStep);
                    // Mirroring reverses the texel that is read, not the target position: column 0
                    // becomes 8.
                    const int sx = mirrorX ? kSourceSize - 1 - column : column;
                    const int sy = mirrorY ? kSourceSize - 1 - row : row;
                    Apply(expected, x, y,
                          reference::DrawPixel(pixelCase, source.Texel(sx, sy),
                                               source.image.view.store->transparentColor,
                                               source.Weight(sx, sy), expected[y * kTargetWidth + x]));
                }
            }
            softrender::DrawImageStretched(kernel_fixtures::Settings(c.mode, c.param, c.bright, kClip),
                                           target.get(), source.image.get(), rect, c.transparent,
                                           c.blend ? source.blend.get() : nullptr);
            ExpectSame(target, expected, c, "stretched");
            if (HasFailure()) {
                // The case name does not include the rectangle, so it is added here.
                ADD_FAILURE() << "rectangle {" << rect.left << ", " << rect.top << ", " << rect.right << ", "
                              << rect.bottom << "}";
                return;
            }
        }
    }
}

TEST_F(KernelRules, TriangleMatchesTheModel) {
    int seed = 1;
    // The right triangle (x0, y0), (x0 + 9, y0), (x0, y0 + 9) over the whole source: row r
    // covers columns x0 .. x0 + 9 - r, of which the last maps to texel column 9 and is dropped.
    const int x0 = 2, y0 = 1;
    // One texel per pixel along both legs, so column and row offsets in the target are texel
    // positions as well.
    const MemImageVertex vertices[3] = {
        {x0, y0, 0, 0}, {x0 + kSourceSize, y0, kSourceSize, 0}, {x0, y0 + kSourceSize, 0, kSourceSize}};
    for (const TableCase& c : AllCases()) {
        SourceFixture source(c, seed);
        Image target(kTargetWidth, kTargetHeight, c.format);
        target.FillRandom(seed + 3);
        seed += 4;
        std::vector<uint32_t> expected = Snapshot(target);
        const reference::PixelCase pixelCase = ToPixelCase(c, reference::Kernel::Triangle);
        for (int r = 0; r < kSourceSize; ++r) {
            // Row 1 covers columns 0 to 8 and row 8 columns 0 and 1, with the slanted edge
            // included. The second condition matters only in row 0, which would otherwise reach
            // column 9, outside the source.
            for (int column = 0; column <= kSourceSize - r && column < kSourceSize; ++column) {
                const int x = x0 + column, y = y0 + r;
                // The triangle starts at row 1 and the clip at row 2, so only its first row is
                // cut.
                if (!InClip(x, y)) continue;
                Apply(expected, x, y,
                      reference::DrawPixel(pixelCase, source.Texel(column, r),
                                           source.image.view.store->transparentColor,
                                           source.Weight(column, r), expected[y * kTargetWidth + x]));
            }
        }
        softrender::DrawTriangle(kernel_fixtures::Settings(c.mode, c.param, c.bright, kClip), target.get(),
                                 source.image.get(), vertices, c.transparent,
                                 c.blend ? source.blend.get() : nullptr, 0);
        ExpectSame(target, expected, c, "triangle");
        if (HasFailure()) return;
    }
}

// Tests the colour of covered pixels, not the outline of the shapes: which pixels are covered is
// learned from the kernel itself in a first pass, and the model then predicts their values.
TEST_F(KernelRules, FlatShapesMatchTheModel) {
    enum class Shape { Box, Triangle, Line, FilledEllipse };
    // Draws one shape; every pixel it covers is covered once.
    auto draw = [](Shape shape, const KernelSettings& settings, Image& target, uint32_t color) {
        const MemImageVertex corners[3] = {{1, 2, 0, 0}, {9, 2, 0, 0}, {1, 10, 0, 0}};
        // The corners are given in reverse, right and bottom first. The coverage count below fails
        // if that leaves the box empty.
        const IntRect box = {12, 11, 0, 1};
        switch (shape) {
            case Shape::Box:
                return softrender::FillBox(settings, target.get(), &box, color);
            case Shape::Triangle:
                // With no source image the triangle is filled with the flat colour, so the texture
                // coordinates of its corners are all zero.
                return softrender::DrawTriangle(settings, target.get(), nullptr, corners, 0, nullptr, color);
            case Shape::Line:
                return softrender::DrawLine(settings, target.get(), 0, 3, 13, 9, color);
            case Shape::FilledEllipse:
                return softrender::DrawEllipse(settings, target.get(), 6, 6, 7, 4, color, 1);
        }
    };
    int seed = 1;
    for (Shape shape : {Shape::Box, Shape::Triangle, Shape::Line, Shape::FilledEllipse}) {
        for (int format : {0, 1}) {
            // which pixels the shape covers, counted on black with add at 255 and blue 1
            Image counter(kTargetWidth, kTargetHeight, format);
            counter.Fill(0);
            // Each time a pixel is covered its blue grows by 1, so the counter image holds the
            // number of hits.
            draw(shape, kernel_fixtures::Settings(2, 255, 0xFFFFFF, kClip), counter, 1);
            int covered = 0;
            for (int y = 0; y < kTargetHeight; ++y)
                for (int x = 0; x < kTargetWidth; ++x) covered += (counter.Get(x, y) & 0xFF) != 0;
            ASSERT_GT(covered, 8) << "shape " << static_cast<int>(shape);
            for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 10u, 11u, 5u, 12u, 0xFFFFFFFFu}) {
                for (int param : {0, 1, 127, 128, 254, 255}) {
                    // The second value is white with a nonzero top byte, and the last one is
                    // black.
                    for (uint32_t bright : {0xFFFFFFu, 0x00FFFFFFu | 0xAB000000u, 0xFE80C8u, 0u}) {
                        Image target(kTargetWidth, kTargetHeight, format);
                        target.FillRandom(seed);
                        std::mt19937 random(seed + 1);
                        seed += 2;
                        const uint32_t color =
                            format == 1 ? static_cast<uint32_t>(random()) : random() & 0xFFFF;
                        // Brightness goes into the colour once per draw, which is why
                        // DrawFlatPixel below is not given it. The model is told about triangles
                        // because it prepares their colour separately.
                        const uint32_t prepared =
                            reference::PrepareFlatColor(format == 1, color, bright, shape == Shape::Triangle);
                        std::vector<uint32_t> expected = Snapshot(target);
                        for (int y = 0; y < kTargetHeight; ++y) {
                            for (int x = 0; x < kTargetWidth; ++x) {
                                const uint32_t hits = counter.Get(x, y) & 0xFF;
                                // The model blends each pixel once. A pixel hit twice would be
                                // blended twice by the kernel and could not be predicted this way,
                                // so it ends the test here.
                                ASSERT_LE(hits, 1u) << "a pixel covered twice";
                                if (hits == 1) {
                                    Apply(expected, x, y,
                                          reference::DrawFlatPixel(format == 1, mode, param, prepared,
                                                                   expected[y * kTargetWidth + x]));
                                }
                            }
                        }
                        draw(shape, kernel_fixtures::Settings(mode, param, bright, kClip), target, color);
                        // Filled in only for the failure message; kind, blend image and
                        // transparency play no part in flat shapes.
                        const TableCase named = {format, Kind::Direct, mode, param, bright, false, false};
                        ExpectSame(target, expected, named, "flat shape");
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
}

}  // namespace
