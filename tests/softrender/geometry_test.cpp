// Which pixels each kernel touches, counted: a black 32-bit target drawn in add mode at
// parameter 255 with blue 1 counts every write in its blue channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/softrender/blend_tables.h"
#include "tests/softrender/kernel_fixtures.h"

namespace {

using kernel_fixtures::Image;

// Full brightness, which leaves the drawn colour unscaled so that one write adds exactly 1.
constexpr uint32_t kWhite = 0xFFFFFF;

class Geometry : public ::testing::Test {
  protected:
    // The kernels read the blend tables, so these are built before the first test, once for the
    // whole suite.
    static void SetUpTestSuite() { BuildMemImageBlendTables(); }

    // Adding at full strength makes the target a counter: a pixel written twice holds 2, where a
    // plain copy would hide the second write.
    static KernelSettings Counting(IntRect clip) { return kernel_fixtures::Settings(2, 255, kWhite, clip); }

    // Hit counts of rows top.. of a region, one digit per pixel ('.' for none).
    static std::vector<std::string> Hits(const Image& image, int left, int top, int width, int height) {
        std::vector<std::string> rows;
        for (int y = top; y < top + height; ++y) {
            std::string row;
            for (int x = left; x < left + width; ++x) {
                const uint32_t count = image.Get(x, y) & 0xFF;
                // One digit can show counts up to 9. The mask keeps the blue channel, where the
                // writes are counted.
                row += count == 0 ? '.' : static_cast<char>('0' + count);
            }
            rows.push_back(row);
        }
        return rows;
    }

    static Image* NewCounter(int width, int height) {
        Image* image = new Image(width, height, 1);
        image->Fill(0);
        return image;
    }
};

using Rows = std::vector<std::string>;

TEST_F(Geometry, TriangleCoverage) {
    struct Case {
        MemImageVertex v[3];
        Rows expected;
    };
    // Rows run from the top vertex up to but not including the bottom one, and both ends of a row
    // are drawn. In the first triangle row 0 covers x = 0 to 4, row 3 covers 0 and 1, and row 4 is
    // empty. So a triangle lying on one row draws nothing.
    const Case cases[] = {
        {{{0, 0}, {4, 0}, {0, 4}}, {"11111...", "1111....", "111.....", "11......", "........"}},
        {{{0, 0}, {6, 0}, {3, 3}}, {"1111111.", ".11111..", "..111...", "........", "........"}},
        {{{3, 0}, {0, 3}, {6, 3}}, {"...1....", "..111...", ".11111..", "........", "........"}},
        // middle vertex right of the long edge: its lower right edge starts one unit right of
        // it, and the truncated step of that edge leaves row 3 one column short
        {{{0, 0}, {1, 1}, {2, 5}}, {"1.......", "11......", ".1......", ".1......", "..1....."}},
        // collinear, coincident, all on one row
        {{{0, 0}, {2, 2}, {4, 4}}, {"........", "........", "........", "........", "........"}},
        {{{1, 1}, {1, 1}, {1, 1}}, {"........", "........", "........", "........", "........"}},
        {{{0, 2}, {3, 2}, {6, 2}}, {"........", "........", "........", "........", "........"}},
    };
    for (const Case& c : cases) {
        Image target(8, 5, 1);
        target.Fill(0);
        // There is no source image, so the triangle is filled with the last argument, colour 1.
        softrender::DrawTriangle(Counting({0, 0, 8, 5}), target.get(), nullptr, c.v, 0, nullptr, 1);
        EXPECT_EQ(Hits(target, 0, 0, 8, 5), c.expected);
    }
}

TEST_F(Geometry, FourCornerDrawSharesItsDiagonal) {
    Image source(4, 4, 1);
    source.Fill(1);
    Image target(6, 5, 1);
    target.Fill(0);
    // top-left, top-right, bottom-left; then top-right, bottom-left, bottom-right
    const MemImageVertex first[3] = {{0, 0, 0, 0}, {4, 0, 4, 0}, {0, 4, 0, 4}};
    const MemImageVertex second[3] = {{4, 0, 4, 0}, {0, 4, 0, 4}, {4, 4, 4, 4}};
    softrender::DrawTriangle(Counting({0, 0, 6, 5}), target.get(), source.get(), first, 0, nullptr, 0);
    softrender::DrawTriangle(Counting({0, 0, 6, 5}), target.get(), source.get(), second, 0, nullptr, 0);
    // Both triangles include the diagonal x + y = 4, so its pixels count 2: in row 1 the first
    // draws x = 0 to 3 and the second starts at 3. Column 4 takes texel 4, which the 4-wide source
    // does not have, so it stays empty, and row 0 shows no 2.
    EXPECT_EQ(Hits(target, 0, 0, 6, 5), (Rows{"1111..", "1112..", "1121..", "1211..", "......"}));
}

TEST_F(Geometry, TopVertexAboveRowZeroShiftsTheRows) {
    // middle vertex right of the long edge: rows -2 to 6 are processed, so row 6 is drawn
    Image target(24, 10, 1);
    target.Fill(0);
    // By the usual rule the triangle would cover rows -3 to 5 and leave row 6 empty. Starting
    // above row 0 moves the rows down by one in this case, so row 6 must hold pixels and row 7
    // none.
    const MemImageVertex right[3] = {{10, -3}, {18, 2}, {8, 6}};
    softrender::DrawTriangle(Counting({0, 0, 24, 10}), target.get(), nullptr, right, 0, nullptr, 1);
    Rows hits = Hits(target, 0, 0, 24, 10);
    EXPECT_NE(hits[6].find('1'), std::string::npos);
    EXPECT_EQ(hits[7], std::string(24, '.'));

    // middle vertex left of it: row 2 is processed by both left edges
    target.Fill(0);
    // With the middle vertex on the left, the rows end at 5 as usual. The middle vertex's row, 2,
    // is drawn by the upper and the lower part, so that row alone may contain a 2.
    const MemImageVertex left[3] = {{10, -3}, {2, 2}, {12, 6}};
    softrender::DrawTriangle(Counting({0, 0, 24, 10}), target.get(), nullptr, left, 0, nullptr, 1);
    hits = Hits(target, 0, 0, 24, 10);
    for (int row = 0; row < 6; ++row) {
        EXPECT_NE(hits[row].find('1'), std::string::npos) << row;
        EXPECT_EQ(hits[row].find('2') != std::string::npos, row == 2) << row;
    }
    EXPECT_EQ(hits[6], std::string(24, '.'));
}

TEST_F(Geometry, TexelsOutsideTheSourceAreSkipped) {
    Image source(2, 2, 1);
    source.Fill(1);
    Image target(6, 4, 1);
    target.Fill(0);
    // u and v run from -1 to 3 over the triangle: only texels 0 and 1 draw
    const MemImageVertex v[3] = {{0, 0, -1, -1}, {4, 0, 3, -1}, {0, 4, -1, 3}};
    softrender::DrawTriangle(Counting({0, 0, 6, 4}), target.get(), source.get(), v, 0, nullptr, 0);
    EXPECT_EQ(Hits(target, 0, 0, 6, 4), (Rows{"......", ".11...", ".11...", "......"}));
}

TEST_F(Geometry, TriangleSpanIsClippedAndStepsBounded) {
    // a far-reaching triangle clipped to a small area ends at once and draws inside only
    Image target(8, 8, 1);
    target.Fill(0);
    // The triangle covers the whole clip area, so exactly columns and rows 2 to 5 are filled, once
    // each, although the edges start thousands of pixels away.
    const MemImageVertex huge[3] = {{-8000, -8000}, {8000, -7999}, {0, 8000}};
    softrender::DrawTriangle(Counting({2, 2, 6, 6}), target.get(), nullptr, huge, 0, nullptr, 1);
    EXPECT_EQ(Hits(target, 0, 0, 8, 8), (Rows{"........", "........", "..1111..", "..1111..", "..1111..",
                                              "..1111..", "........", "........"}));
    // vertices past the fixed-point range are refused, not wrapped
    target.Fill(0);
    const MemImageVertex beyond[3] = {{-2000000000, 0}, {4, 0}, {0, 2000000000}};
    softrender::DrawTriangle(Counting({0, 0, 8, 8}), target.get(), nullptr, beyond, 0, nullptr, 1);
    EXPECT_EQ(Hits(target, 0, 0, 8, 8)[0], "........");
}

// Stretching copies source column numbers, so the target shows which column each pixel took.
std::vector<uint32_t> StretchColumns(int sourceWidth, IntRect rect, IntRect clip) {
    Image source(sourceWidth, 1, 1);
    for (int x = 0; x < sourceWidth; ++x) source.Set(x, 0, x);
    Image target(16, 1, 1);
    // The filler 0xEE is larger than any column number used below, so an untouched pixel cannot be
    // taken for a copied one.
    target.Fill(0xEE);
    softrender::DrawImageStretched(kernel_fixtures::Settings(0, 0, kWhite, clip), target.get(), source.get(),
                                   rect, 0, nullptr);
    std::vector<uint32_t> columns;
    for (int x = 0; x < 16; ++x) columns.push_back(target.Get(x, 0));
    return columns;
}

TEST_F(Geometry, StretchColumnsFollowTheSteps) {
    using V = std::vector<uint32_t>;
    const uint32_t n = 0xEE;  // not drawn
    // The step is the target width over the source width in 16.16 form, 12 * 65536 / 5 = 157286,
    // and the column is x * 65536 / step. Pixel 4 gives 1.67 and takes column 1, and pixel 5 gives
    // 2.08 and takes column 2.
    EXPECT_EQ(StretchColumns(5, {0, 0, 12, 1}, {0, 0, 16, 1}),
              (V{0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4, n, n, n, n}));
    // Swapped left and right mirror the picture, and the columns are the same list read backwards.
    EXPECT_EQ(StretchColumns(5, {12, 0, 0, 1}, {0, 0, 16, 1}),
              (V{4, 4, 4, 3, 3, 2, 2, 2, 1, 1, 0, 0, n, n, n, n}));
    // Shrinking skips columns by the same rule: the step is 5 * 65536 / 12 = 27306, so pixel 1
    // gives 2.4 and takes column 2.
    EXPECT_EQ(StretchColumns(12, {0, 0, 5, 1}, {0, 0, 16, 1}),
              (V{0, 2, 4, 7, 9, n, n, n, n, n, n, n, n, n, n, n}));
    EXPECT_EQ(StretchColumns(12, {0, 0, 6, 1}, {0, 0, 16, 1}),
              (V{0, 2, 4, 6, 8, 10, n, n, n, n, n, n, n, n, n, n}));
    // The steps count from the rectangle's true left edge at -3, not from the first visible pixel.
    // Pixel 0 is the fourth of the rectangle and takes column 1.
    EXPECT_EQ(StretchColumns(5, {-3, 0, 9, 1}, {0, 0, 16, 1}),
              (V{1, 1, 2, 2, 2, 3, 3, 4, 4, n, n, n, n, n, n, n}));
    EXPECT_EQ(StretchColumns(5, {9, 0, -3, 1}, {0, 0, 16, 1}),
              (V{3, 3, 2, 2, 2, 1, 1, 0, 0, n, n, n, n, n, n, n}));
    EXPECT_EQ(StretchColumns(5, {4, 0, 4, 1}, {0, 0, 16, 1}), V(16, n));  // zero width
    // Clipping must not restart the steps either: pixel 4 is two into a rectangle 7 wide, and 2 *
    // 5 / 7 = 1.43 gives column 1.
    EXPECT_EQ(StretchColumns(5, {2, 0, 9, 1}, {4, 0, 7, 1}),
              (V{n, n, n, n, 1, 2, 2, n, n, n, n, n, n, n, n, n}));
}

TEST_F(Geometry, StretchRowsFollowTheSteps) {
    Image source(1, 5, 1);
    for (int y = 0; y < 5; ++y) source.Set(0, y, y);
    Image target(1, 12, 1);
    target.Fill(0xEE);
    // Top 12 and bottom 0 turn the picture upside down, so the rows follow the mirrored column
    // list.
    softrender::DrawImageStretched(kernel_fixtures::Settings(0, 0, kWhite, {0, 0, 1, 12}), target.get(),
                                   source.get(), {0, 12, 1, 0}, 0, nullptr);
    std::vector<uint32_t> rows;
    for (int y = 0; y < 12; ++y) rows.push_back(target.Get(0, y));
    EXPECT_EQ(rows, (std::vector<uint32_t>{4, 4, 4, 3, 3, 2, 2, 2, 1, 1, 0, 0}));
}

// Wider than one strip of the stretched loop, rows repeating: every pixel shows the row
// and column it took, copied whole and through the keyed form (whose key matches nothing).
TEST_F(Geometry, WideStretchKeepsItsStepsAcrossStrips) {
    const int sourceWidth = 300, sourceHeight = 5;
    Image source(sourceWidth, sourceHeight, 1);
    // The value holds the source row in the upper 16 bits and the column in the lower, so a wrong
    // pixel tells where it was taken from.
    for (int y = 0; y < sourceHeight; ++y)
        for (int x = 0; x < sourceWidth; ++x) source.Set(x, y, y << 16 | x);
    source->store->transparentColor = 0xFFFFFFFF;
    const IntRect rect = {1090, 0, 5, 12};  // mirrored, 1085 columns, 12 rows
    // The steps are cut to whole numbers, as a fixed-point walk would hold them: 1085 * 65536 /
    // 300 becomes 237021. The expected columns have to use the same cut value, or they could
    // differ near column borders.
    const int64_t columnStep = int64_t{1085} * 65536 / sourceWidth,
                  rowStep = int64_t{12} * 65536 / sourceHeight;
    for (int transparent : {0, 1}) {
        Image target(1100, 12, 1);
        target.Fill(0xEE);
        softrender::DrawImageStretched(kernel_fixtures::Settings(0, 0, kWhite, {0, 0, 1100, 12}),
                                       target.get(), source.get(), rect, transparent, nullptr);
        int wrong = 0;
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 1100; ++x) {
                uint32_t expected = 0xEE;
                if (x >= 5 && x < 1090) {
                    // The rectangle is mirrored, so the distance from its left edge counts down
                    // from the last column: x = 5 takes column 299 and x = 1089 takes column 0.
                    const int column =
                        sourceWidth - 1 - static_cast<int>((x - 5) * int64_t{65536} / columnStep);
                    expected = static_cast<uint32_t>(y * int64_t{65536} / rowStep) << 16 | column;
                }
                // The counter rises just for wrong pixels, because the comparison comes first.
                // Three are reported for each form, so a broken loop does not fill the log with
                // thousands of lines.
                if (target.Get(x, y) != expected && wrong++ < 3) {
                    ADD_FAILURE() << "transparent " << transparent << " at (" << x << ", " << y
                                  << "): " << std::hex << target.Get(x, y) << ", not " << expected;
                }
            }
        }
    }
}

// The lines of the frame and single lines, by the pixels they set.
Rows LineHits(std::initializer_list<std::array<int, 4>> lines, IntRect clip, int width, int height) {
    // The lines share one target, so pixels common to several of them add up. An empty list gives
    // blank rows, which the corner test uses as its expected picture.
    Image target(width, height, 1);
    target.Fill(0);
    for (const auto& l : lines) {
        softrender::DrawLine(kernel_fixtures::Settings(2, 255, kWhite, clip), target.get(), l[0], l[1], l[2],
                             l[3], 1);
    }
    Rows rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const uint32_t count = target.Get(x, y) & 0xFF;
            row += count == 0 ? '.' : static_cast<char>('0' + count);
        }
        rows.push_back(row);
    }
    return rows;
}

// Leaving out the second point lets lines be joined end to end without blending the joint twice.
// The shorter axis is cut down: from (0, 0) to (5, 2), x = 2 gives y = 0.8 and stays in row 0, and
// x = 3 gives 1.2 and moves to row 1. A line of one point draws nothing.
TEST_F(Geometry, LinesLeaveOutTheirSecondPoint) {
    const IntRect all = {0, 0, 6, 5};
    EXPECT_EQ(LineHits({{0, 0, 5, 0}}, all, 6, 5), (Rows{"11111.", "......", "......", "......", "......"}));
    EXPECT_EQ(LineHits({{0, 0, 2, 5}}, all, 6, 5), (Rows{"1.....", "1.....", "1.....", ".1....", ".1...."}));
    EXPECT_EQ(LineHits({{0, 0, 5, 2}}, all, 6, 5), (Rows{"111...", "...11.", "......", "......", "......"}));
    EXPECT_EQ(LineHits({{5, 4, 0, 4}}, all, 6, 5), (Rows{"......", "......", "......", "......", ".11111"}));
    EXPECT_EQ(LineHits({{2, 2, 2, 2}}, all, 6, 5), (Rows{"......", "......", "......", "......", "......"}));
}

TEST_F(Geometry, LinesClipToTheArea) {
    const IntRect clip = {0, 0, 40, 30};
    auto pixels = [&](int x1, int y1, int x2, int y2) {
        // The target is two pixels larger than the clip area each way, so a pixel drawn just
        // outside the area would be seen.
        Image target(42, 32, 1);
        target.Fill(0);
        softrender::DrawLine(kernel_fixtures::Settings(2, 255, kWhite, clip), target.get(), x1, y1, x2, y2,
                             1);
        std::vector<std::pair<int, int>> drawn;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 42; ++x)
                if (target.Get(x, y) != 0) drawn.push_back({x, y});
        return drawn;
    };
    using P = std::vector<std::pair<int, int>>;
    P row5;
    for (int x = 0; x < 10; ++x) row5.push_back({x, 5});
    EXPECT_EQ(pixels(-10, 5, 10, 5), row5);
    row5.clear();
    for (int x = 30; x < 40; ++x) row5.push_back({x, 5});
    // The second point at 50 is cut off by the area, so it is not among the visible pixels and
    // column 39, the last one inside, must still be drawn.
    EXPECT_EQ(pixels(30, 5, 50, 5), row5);
    EXPECT_EQ(pixels(35, 0, 45, 10), (P{{35, 0}, {36, 1}, {37, 2}, {38, 3}, {39, 4}}));
    // The same line in the other direction leaves out (35, 0), now its second point, instead of
    // the end beyond the area.
    EXPECT_EQ(pixels(45, 10, 35, 0), (P{{36, 1}, {37, 2}, {38, 3}, {39, 4}}));
    EXPECT_EQ(pixels(-5, -5, 50, -1), P{});  // wholly above
    EXPECT_EQ(pixels(41, 3, 60, 20), P{});   // wholly right
    EXPECT_EQ(pixels(39, 0, 40, 0), (P{{39, 0}}));
    // What remains inside is the second point, which is left out, so the line vanishes. The
    // opposite direction above keeps column 39.
    EXPECT_EQ(pixels(40, 0, 39, 0), P{});  // clipped to one point
}

// In both lines one end is beside the area and the other above it. No single side rules out both
// ends, so it takes the clipping itself to find that nothing is left.
TEST_F(Geometry, LinePassingACornerDrawsNothing) {
    // from (0, 12) to (12, 0) the line passes above and left of the corner (10, 10)
    EXPECT_EQ(LineHits({{0, 12, 12, 0}}, {10, 10, 14, 14}, 16, 16), LineHits({}, {10, 10, 14, 14}, 16, 16));
    EXPECT_EQ(LineHits({{16, 12, 4, 0}}, {0, 10, 6, 14}, 16, 16), LineHits({}, {0, 10, 6, 14}, 16, 16));
    // one that does cross the corner still draws
    const Rows crossing = LineHits({{0, 20, 20, 0}}, {10, 10, 14, 14}, 16, 16);
    // The pixels of this line satisfy x + y = 20, so it meets the area in (10, 10) alone.
    EXPECT_EQ(crossing[10].substr(10, 4), "1...");
}

TEST_F(Geometry, OutlinedRectangleDrawsEachFramePixelOnce) {
    auto frame = [](int x1, int y1, int x2, int y2) {
        Image target(10, 9, 1);
        target.Fill(0);
        // The four lines run around the frame, each starting where the one before it stops. The
        // corner that one leaves out is therefore the first pixel of the next. The differing last
        // values are not passed to DrawLine.
        const MemImageLine lines[4] = {{x1, y1, x2 - 1, y1, 1, 7},
                                       {x2 - 1, y1, x2 - 1, y2 - 1, 1, -3},
                                       {x2 - 1, y2 - 1, x1, y2 - 1, 1, 0},
                                       {x1, y2 - 1, x1, y1, 1, 255}};
        const KernelSettings settings = kernel_fixtures::Settings(2, 255, kWhite, {0, 0, 10, 9});
        for (const MemImageLine& l : lines)
            softrender::DrawLine(settings, target.get(), l.x1, l.y1, l.x2, l.y2, l.color);
        return Hits(target, 0, 0, 10, 9);
    };
    EXPECT_EQ(frame(2, 3, 8, 7), (Rows{"..........", "..........", "..........", "..111111..", "..1....1..",
                                       "..1....1..", "..111111..", "..........", ".........."}));
    // At width 1 the top and bottom lines shrink to a point and draw nothing. The right side draws
    // rows 3 to 5 downwards and the left side rows 6 to 4 upwards in the same column, so rows 4
    // and 5 count 2.
    EXPECT_EQ(frame(2, 3, 3, 7), (Rows{"..........", "..........", "..........", "..1.......", "..2.......",
                                       "..2.......", "..1.......", "..........", ".........."}));
}

// Half-widths of a filled ellipse by row offset 0, 1, ... below the centre.
std::vector<int> HalfWidths(int rx, int ry) {
    // The room is taken from both radii together because a tall, narrow ellipse can reach past ry:
    // 1 x 10 gets a 30 x 30 target with 15 rows above the centre and needs 14.
    const int size = 2 * (std::abs(rx) + std::abs(ry)) + 8;
    Image target(size, size, 1);
    target.Fill(0);
    const int c = size / 2;
    softrender::DrawEllipse(kernel_fixtures::Settings(2, 255, kWhite, {0, 0, size, size}), target.get(), c, c,
                            rx, ry, 1, 1);
    std::vector<int> widths;
    for (int offset = 0; c + offset < size; ++offset) {
        int count = 0;
        for (int x = 0; x < size; ++x) {
            const uint32_t below = target.Get(x, c + offset), above = target.Get(x, c - offset);
            EXPECT_LE(below, 1u) << "row blended twice";
            EXPECT_EQ(below, above) << "not symmetric";
            count += below;
        }
        // The first empty row ends the list, so its length also tells how far the ellipse reaches.
        if (count == 0) break;
        // A filled row is 2 * h + 1 pixels wide, and the whole division gives h: 11 pixels give 5,
        // and a single pixel gives 0.
        widths.push_back(count / 2);
    }
    return widths;
}

TEST_F(Geometry, FilledEllipseHalfWidths) {
    using W = std::vector<int>;
    EXPECT_EQ(HalfWidths(1, 1), (W{1, 0}));
    EXPECT_EQ(HalfWidths(6, 1), (W{6, 0}));
    EXPECT_EQ(HalfWidths(2, 2), (W{2, 2, 1}));
    EXPECT_EQ(HalfWidths(3, 3), (W{3, 3, 2, 1}));
    EXPECT_EQ(HalfWidths(5, 5), (W{5, 5, 5, 4, 3, 2}));
    EXPECT_EQ(HalfWidths(10, 10), (W{10, 10, 10, 10, 9, 9, 8, 7, 6, 5, 3}));
    EXPECT_EQ(HalfWidths(20, 10), (W{20, 20, 20, 19, 18, 17, 16, 14, 12, 9, 5}));
    EXPECT_EQ(HalfWidths(10, 20),
              (W{10, 10, 10, 10, 10, 10, 10, 10, 10, 9, 9, 9, 8, 8, 8, 7, 7, 6, 5, 4, 3}));
    // Negative radii draw the same ellipse as positive ones.
    EXPECT_EQ(HalfWidths(-5, -5), HalfWidths(5, 5));
    // a tall, narrow ellipse keeps its half-width while it climbs past ry
    EXPECT_EQ(HalfWidths(1, 10), W(15, 1));
}

// The column-gated walk (rx < ry) can climb past ry: the rows each form reaches.
TEST_F(Geometry, TallEllipsesReachTheirListedRows) {
    struct Case {
        // The reach is the furthest row offset from the centre. It passes ry for narrow shapes, 14
        // for 1 x 10, but equals ry for 10 x 20.
        int rx, ry, reach;
    } cases[] = {{1, 3, 4},      {2, 7, 8},    {3, 10, 11},   {1, 10, 14},
                 {10, 100, 104}, {10, 20, 20}, {50, 100, 100}};
    for (const Case& c : cases) {
        for (int fill : {0, 1}) {
            // Two free columns and four free rows stay on each side, so an ellipse that went
            // further than listed would be noticed.
            const int width = 2 * c.rx + 5, height = 2 * c.reach + 9, cx = width / 2, cy = height / 2;
            Image target(width, height, 1);
            target.Fill(0);
            softrender::DrawEllipse(kernel_fixtures::Settings(2, 255, kWhite, {0, 0, width, height}),
                                    target.get(), cx, cy, c.rx, c.ry, 1, fill);
            // The limits start inside out, so a target with no pixel set fails the checks below.
            int top = height, bottom = -1, left = width, right = -1;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    if (target.Get(x, y) == 0) continue;
                    top = std::min(top, y), bottom = std::max(bottom, y);
                    left = std::min(left, x), right = std::max(right, x);
                }
            }
            SCOPED_TRACE(testing::Message() << c.rx << " x " << c.ry << (fill ? " filled" : " outline"));
            EXPECT_EQ(top, cy - c.reach);
            EXPECT_EQ(bottom, cy + c.reach);
            EXPECT_EQ(left, cx - c.rx);
            EXPECT_EQ(right, cx + c.rx);
        }
    }
}

TEST_F(Geometry, EllipseOutlines) {
    auto outline = [](int rx, int ry, int width, int height) {
        Image target(width, height, 1);
        target.Fill(0);
        softrender::DrawEllipse(kernel_fixtures::Settings(2, 255, kWhite, {0, 0, width, height}),
                                target.get(), width / 2, height / 2, rx, ry, 1, 0);
        return Hits(target, 0, 0, width, height);
    };
    EXPECT_EQ(outline(1, 1, 3, 3), (Rows{".1.", "1.1", ".1."}));
    // the centre row's inner points are listed twice
    EXPECT_EQ(outline(6, 1, 13, 3), (Rows{"......1......", "122222.222221", "......1......"}));
    EXPECT_EQ(outline(-6, -1, 13, 3), outline(6, 1, 13, 3));
    EXPECT_EQ(outline(5, 5, 11, 11),
              (Rows{"...11111...", "..1.....1..", ".1.......1.", "1.........1", "1.........1", "1.........1",
                    "1.........1", "1.........1", ".1.......1.", "..1.....1..", "...11111..."}));
    // The target is 19 rows high with its centre at row 9, so a reach of 8 touches rows 1 and 17
    // and leaves the outermost rows empty.
    const Rows tall = outline(2, 7, 5, 19);
    EXPECT_EQ(tall[0], ".....");
    EXPECT_NE(tall[1], ".....");  // row y - 8
    EXPECT_NE(tall[17], ".....");
    EXPECT_EQ(tall[18], ".....");
    // With one radius at 0 the other has no effect: the result is the same as with both at 0.
    EXPECT_EQ(outline(0, 5, 5, 5), outline(0, 0, 5, 5));
    // 1 x 10 climbs to rows y - 14 and y + 14, closed by the walk's end points
    const Rows narrow = outline(1, 10, 3, 31);
    EXPECT_EQ(narrow[0], "...");
    EXPECT_EQ(narrow[1], "111");
    for (int row = 2; row < 29; ++row) EXPECT_EQ(narrow[row], "1.1") << row;
    EXPECT_EQ(narrow[29], "111");
    EXPECT_EQ(narrow[30], "...");
}

// The largest radii end in few steps: runs of quiet steps are passed at once.
TEST_F(Geometry, VeryFlatAndVeryTallEllipsesFinish) {
    for (int fill : {0, 1}) {
        for (auto [rx, ry] :
             {std::pair{46340, 1}, std::pair{1, 46340}, std::pair{46340, 3}, std::pair{2, 46000}}) {
            SCOPED_TRACE(testing::Message() << rx << " x " << ry << (fill ? " filled" : " outline"));
            Image target(64, 64, 1);
            target.Fill(0);
            // Flat: a window onto the ellipse's end, where the walk finishes at row offset ry.
            // Tall: a window onto the centre; the walk climbs past ry, so every row is reached.
            const bool flat = rx > ry;
            // The flat ellipse is moved left so that its right end, cx + rx, falls on column 35
            // inside the 64-wide window. Its left end lies tens of thousands of pixels outside.
            const int cx = flat ? 32 - rx + 3 : 32, cy = 32;
            softrender::DrawEllipse(kernel_fixtures::Settings(2, 255, kWhite, {0, 0, 64, 64}), target.get(),
                                    cx, cy, rx, ry, 1, fill);
            std::vector<bool> rowReached(64, false);
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    if (target.Get(x, y) == 0) continue;
                    rowReached[y] = true;
                    // The far left limit lies off the window for the flat shapes, so there the
                    // right one is what can catch an overshoot. For the tall ones both sides are
                    // in view.
                    EXPECT_GE(x, cx - rx);
                    EXPECT_LE(x, cx + rx);
                    // The row limits are tested for flat shapes alone, since the tall ones may go
                    // past ry.
                    if (flat) {
                        EXPECT_GE(y, cy - ry);
                        EXPECT_LE(y, cy + ry);
                    }
                }
            }
            EXPECT_TRUE(rowReached[cy]);
            if (!flat) {
                for (int y = 0; y < 64; ++y) EXPECT_TRUE(rowReached[y]) << y;
            }
        }
    }
}

// The ellipse step taken one step at a time, as its rules read, with the hit count of
// every point it plots: the kernel passes runs of quiet steps at once and must land on
// the same points.
std::vector<int> LiteralEllipseHits(int rx, int ry, bool fill, int size) {
    // Serves as the reference for the kernel. It plots without a bounds check, so size must leave
    // room for the whole walk, including the rows that a tall ellipse climbs past ry.
    std::vector<int> hits(size * size, 0);
    std::vector<bool> rowDrawn(size, false);
    const int c = size / 2;
    auto plot = [&](int px, int py) { ++hits[py * size + px]; };
    auto row = [&](int r, int halfWidth) {
        // A filled row is drawn at its first visit. Later visits come with an equal or smaller
        // half-width, so nothing is lost and no pixel is blended twice.
        if (rowDrawn[r]) return;
        rowDrawn[r] = true;
        for (int px = c - halfWidth; px <= c + halfWidth; ++px) plot(px, r);
    };
    const bool rowGated = rx >= ry;
    // The gate slows down the shorter axis. At 20 x 10 the threshold is 20 * 20 / 10 = 40 and each
    // gated step adds 10, so the row moves on at every fourth. With equal radii the gate opens
    // each time.
    const int64_t threshold = rowGated ? int64_t{rx} * rx / ry : int64_t{ry} * ry / rx;
    // x is the half-width, k the row offset, and the signs of d1 and d2 pick the move. For radii 1
    // and 1, d1 is 1 and d2 is -1: the first step takes x to 0 and k to 1, giving a row of three
    // pixels with one pixel above and below.
    int64_t x = rx, k = 0, d1 = 3 - 2 * int64_t{rx}, d2 = 3 - 4 * int64_t{rx}, accumulator = 0;
    auto step = [&]() {
        if (rowGated) {
            // While d1 is negative the half-width stays, and the row offset grows only if the gate
            // opens. Otherwise neither changes, which is a quiet step.
            if (d1 < 0) {
                accumulator += ry;
                if (accumulator >= threshold) k += 1, accumulator -= threshold;
                d2 += 4 * k;
                d1 += 4 * k + 2;
            } else {
                x -= 1;
                if (d2 >= 0) {
                    d1 -= 4 * x;
                    d2 += 2 - 4 * x;
                } else {
                    accumulator += ry;
                    if (accumulator >= threshold) k += 1, accumulator -= threshold;
                    d1 += 4 * (k - x) + 2;
                    d2 += 4 * (k - x) + 2;
                }
            }
            return;
        }
        // For tall shapes the row offset moves freely and the gate holds back x instead. The walk
        // ends when x reaches 0, not when k reaches ry, which is how it can climb past ry.
        if (d1 < 0) {
            k += 1;
            d2 += 4 * k;
            d1 += 4 * k + 2;
        } else {
            accumulator += rx;
            if (accumulator >= threshold) x -= 1, accumulator -= threshold;
            // The gate may have stayed shut just above, and k does not move in this branch, so
            // this too can be a quiet step.
            if (d2 >= 0) {
                d2 += 2 - 4 * x;
                d1 -= 4 * x;
            } else {
                k += 1;
                d2 += 4 * (k - x) + 2;
                d1 += 4 * (k - x) + 2;
            }
        }
    };
    if (fill) {
        // The centre row, or its two end points, is drawn before the first step at the full rx,
        // because the loop plots positions after a move.
        row(c, rx);
    } else {
        plot(c - rx, c);
        plot(c + rx, c);
    }
    int64_t lastX = x, lastK = k;
    step();
    while (x > 0) {
        // The fill waits for a new row and uses the half-width reached with it. An outline also
        // needs the points where only x has changed.
        if (fill && k != lastK) {
            row(c + k, x);
            row(c - k, x);
        } else if (!fill && (x != lastX || k != lastK)) {
            // While k is still 0 the upper and lower points are the same pixels, so each is
            // counted twice. This gives the 2s in the centre row of the 6 x 1 outline.
            plot(c - x, c + k);
            plot(c + x, c + k);
            plot(c - x, c - k);
            plot(c + x, c - k);
        }
        lastX = x;
        lastK = k;
        step();
    }
    // x falls by one at a time, so it is exactly 0 here, and the walk is closed by a single pixel
    // at the top and the bottom. In a fill these rows may already have been drawn, and then they
    // are left as they are.
    if (fill) {
        row(c - k, x);
        row(c + k, x);
    } else {
        plot(c + x, c - k);
        plot(c - x, c + k);
    }
    return hits;
}

TEST_F(Geometry, EllipseMatchesItsStepRulesTakenOneByOne) {
    // room for the tallest walk: 1 x 40 climbs to row offset 56
    const int size = 2 * 56 + 8;
    Image target(size, size, 1);
    for (int fill : {0, 1}) {
        for (int rx = 1; rx <= 40; ++rx) {
            for (int ry = 1; ry <= 40; ++ry) {
                // The target is shared by all 3200 ellipses, so the counts must go back to 0
                // before each one.
                target.Fill(0);
                softrender::DrawEllipse(Counting({0, 0, size, size}), target.get(), size / 2, size / 2, rx,
                                        ry, 1, fill);
                const std::vector<int> expected = LiteralEllipseHits(rx, ry, fill, size);
                // Differences are counted over the 14400 pixels and reported once per ellipse, so
                // a wrong shape gives one line naming its radii.
                int mismatches = 0;
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x)
                        mismatches += static_cast<int>(target.Get(x, y) & 0xFF) != expected[y * size + x];
                EXPECT_EQ(mismatches, 0) << rx << " x " << ry << (fill ? " filled" : " outline");
            }
        }
    }
}

TEST_F(Geometry, ClippedEllipseMatchesTheUnclippedOne) {
    for (int fill : {0, 1}) {
        // Half blending over a colour other than black makes a pixel that is blended twice, or
        // missed, differ from its partner in the other image.
        Image whole(40, 30, 1), cut(40, 30, 1);
        whole.Fill(0x203040);
        cut.Fill(0x203040);
        softrender::DrawEllipse(kernel_fixtures::Settings(1, 128, kWhite, {0, 0, 40, 30}), whole.get(), 15,
                                12, 14, 9, 0xFFFFFF, fill);
        // The ellipse spans columns 1 to 29 and rows 3 to 21, so this area cuts it on the left,
        // top and bottom but not on the right.
        const IntRect clip = {9, 6, 33, 17};
        softrender::DrawEllipse(kernel_fixtures::Settings(1, 128, kWhite, clip), cut.get(), 15, 12, 14, 9,
                                0xFFFFFF, fill);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) {
                // Inside the area the pixels must equal those of the uncut ellipse, so clipping
                // may not change the walk. Outside it the background must be intact.
                const bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
                EXPECT_EQ(cut.Get(x, y), inside ? whole.Get(x, y) : 0x203040u) << x << "," << y;
            }
        }
    }
}

TEST_F(Geometry, FilledEllipseBufferIsReleasedOnEveryExit) {
    Image gray(8, 8, 2);
    Image target(8, 8, 1);
    // Counted after both images exist, so an equal number at the end means that the draws freed
    // whatever they allocated.
    const int blocks = GetAllocBlockCount();
    const KernelSettings copy = kernel_fixtures::Settings(0, 0, kWhite, {0, 0, 8, 8});
    softrender::DrawEllipse(copy, gray.get(), 4, 4, 2, 2, 1, 1);  // a format that draws nothing
    softrender::DrawEllipse(kernel_fixtures::Settings(7, 0, kWhite, {0, 0, 8, 8}), target.get(), 4, 4, 2, 2,
                            1, 1);
    softrender::DrawEllipse(copy, target.get(), 40, 40, 2, 2, 1, 1);  // wholly outside
    EXPECT_EQ(GetAllocBlockCount(), blocks);
}

TEST_F(Geometry, BoxOrdersAndClipsItsCorners) {
    Image target(12, 10, 1);
    target.Fill(0);
    // Left is greater than right and top greater than bottom. After ordering, the box covers
    // columns 2 to 9 and rows 3 to 7, with right and bottom left out.
    const IntRect reversed = {10, 8, 2, 3};
    softrender::FillBox(Counting({0, 0, 12, 10}), target.get(), &reversed, 1);
    const Rows hits = Hits(target, 0, 0, 12, 10);
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(hits[y], y >= 3 && y < 8 ? "..11111111.." : "............") << y;
    }
    target.Fill(0);
    // A null box stands for the whole target, and the clip area then leaves columns 1 to 3 of row
    // 2.
    softrender::FillBox(Counting({1, 2, 4, 3}), target.get(), nullptr, 1);  // the whole view, clipped
    EXPECT_EQ(Hits(target, 0, 0, 12, 4),
              (Rows{"............", "............", ".111........", "............"}));
    target.Fill(0);
    const IntRect outside = {20, 20, 30, 30};
    softrender::FillBox(Counting({0, 0, 12, 10}), target.get(), &outside, 1);
    EXPECT_EQ(Hits(target, 0, 0, 12, 10), Rows(10, "............"));
}

}  // namespace
