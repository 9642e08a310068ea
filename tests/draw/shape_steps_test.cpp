/*
 * Checks the ellipse rasteriser by collecting what it hands to a callback: filled shapes arrive as
 * a half-width and a row, outlines as single points, both relative to the centre. The helpers turn
 * those calls into containers, which the tests compare with listed shapes or with rules such as
 * symmetry, narrowing and connectedness. The row map hides repeated rows, so the test that cares
 * about repeats counts the raw calls instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/graphics/draw/ellipse_steps.h"

namespace {

// The half-width each row gets: the first span that reaches a row is the one drawn.
std::map<int, int> RowWidths(int rx, int ry) {
    std::map<int, int> widths;
    // emplace leaves an existing key as it is, so a second span for the same row can't change its
    // width.
    ForEachEllipseSpan(rx, ry, [&](int w, int row) { widths.emplace(row, w); });
    return widths;
}

TEST(EllipseSteps, FilledRowsHaveTheMidpointWidths) {
    struct Case {
        int rx, ry;
        std::vector<int> widths;  // rows 0 to ry
    };
    const Case cases[] = {
        {5, 5, {5, 5, 5, 4, 3, 2}},
        {10, 5, {10, 10, 9, 8, 6, 2}},
    };
    for (const Case& c : cases) {
        const auto widths = RowWidths(c.rx, c.ry);
        for (int row = 0; row <= c.ry; ++row) {
            EXPECT_EQ(widths.at(row), c.widths[row]) << c.rx << "x" << c.ry << " row " << row;
            EXPECT_EQ(widths.at(-row), c.widths[row]);
        }
        // With every row from -ry to ry found above, this size rules out rows beyond them: ry = 5
        // leaves room for exactly 11.
        EXPECT_EQ(widths.size(), static_cast<size_t>(2 * c.ry + 1));
    }
}

TEST(EllipseSteps, TheShadowCoversRows250To430) {
    const auto widths = RowWidths(140, 90);
    // Rows count from the centre, so a centre at 340 puts row -90 at 250 and row 90 at 430.
    EXPECT_EQ(widths.begin()->first + 340, 250);
    EXPECT_EQ(widths.rbegin()->first + 340, 430);
    EXPECT_EQ(widths.at(0), 140);
    // One more than the half-width at row 0, so the first comparison passes and each later row is
    // held against the one before it.
    int previous = 141;
    for (int row = 0; row <= 90; ++row) {
        EXPECT_LE(widths.at(row), previous);
        previous = widths.at(row);
    }
}

TEST(EllipseSteps, TallEllipsesDrawEachRowOnceNarrowingOutwards) {
    for (auto [rx, ry] : {std::pair{5, 10}, std::pair{1, 7}, std::pair{30, 31}}) {
        std::map<int, int> counts;
        // Counted from the raw calls, because RowWidths would swallow a repeated row.
        ForEachEllipseSpan(rx, ry, [&](int, int row) { ++counts[row]; });
        const auto widths = RowWidths(rx, ry);
        EXPECT_EQ(widths.size(), static_cast<size_t>(2 * ry + 1));
        EXPECT_EQ(widths.at(0), rx);
        for (auto [row, count] : counts) EXPECT_EQ(count, 1) << rx << "x" << ry << " row " << row;
        for (int row = 1; row <= ry; ++row) EXPECT_LE(widths.at(row), widths.at(row - 1));
    }
}

std::vector<std::pair<int, int>> OutlinePoints(int rx, int ry) {
    std::vector<std::pair<int, int>> points;
    ForEachEllipsePoint(rx, ry, [&](int x, int y) { points.emplace_back(x, y); });
    return points;
}

TEST(EllipseSteps, OutlinedQuadrantsAreConnected) {
    struct Case {
        int rx, ry;
        std::set<std::pair<int, int>> quadrant;
    };
    const Case cases[] = {
        {5, 5, {{5, 0}, {5, 1}, {5, 2}, {4, 3}, {3, 4}, {2, 5}, {1, 5}, {0, 5}}},
        {10,
         5,
         {{10, 0},
          {10, 1},
          {9, 1},
          {9, 2},
          {8, 2},
          {8, 3},
          {7, 3},
          {6, 4},
          {5, 4},
          {4, 4},
          {3, 4},
          {2, 5},
          {1, 5},
          {0, 5}}},
    };
    for (const Case& c : cases) {
        std::set<std::pair<int, int>> quadrant;
        for (auto [x, y] : OutlinePoints(c.rx, c.ry)) {
            if (x >= 0 && y >= 0) quadrant.emplace(x, y);
        }
        EXPECT_EQ(quadrant, c.quadrant);
    }
    // The circle of radius 5 sends 28 points, each once.
    const auto circle = OutlinePoints(5, 5);
    // Of the eight quadrant points, six lie off the axes and are mirrored four ways, and two lie
    // on an axis and are mirrored once: 6 * 4 + 2 * 2 = 28.
    EXPECT_EQ(circle.size(), 28u);
    const std::set<std::pair<int, int>> distinct(circle.begin(), circle.end());
    EXPECT_EQ(distinct.size(), 28u);
    // With y = 0 the pairs coincide: (-1, 0) and (1, 0) go out twice.
    const auto small = OutlinePoints(2, 1);
    EXPECT_EQ(std::count(small.begin(), small.end(), std::pair{-1, 0}), 2);
    EXPECT_EQ(std::count(small.begin(), small.end(), std::pair{1, 0}), 2);
}

TEST(EllipseSteps, TallOutlinesStepOnePixelAtATime) {
    const auto points = OutlinePoints(4, 9);
    std::set<std::pair<int, int>> quadrant;
    for (auto [x, y] : points) {
        if (x >= 0 && y >= 0) quadrant.emplace(x, y);
    }
    EXPECT_TRUE(quadrant.count({4, 0}));
    EXPECT_TRUE(quadrant.count({0, 9}));
    for (auto [x, y] : quadrant) {
        // The outermost row has nothing further out to link to.
        if (y == 9) continue;
        // Each point has a neighbour one row further out (8-connected).
        bool linked = false;
        for (int dx = -1; dx <= 1; ++dx) linked |= quadrant.count({x + dx, y + 1}) > 0;
        EXPECT_TRUE(linked) << x << "," << y;
    }
}

}  // namespace
