/*
 * Checks lookup tables against values worked out by hand. The mix, scale and signed delta tables
 * are built once and then read, while the threshold table is rebuilt for each border and range
 * before one entry is checked.
 */
#include "engine/softrender/blend_tables.h"

#include <gtest/gtest.h>

namespace {

TEST(BlendTables, FixedTablesHoldTheirProductsAndMixes) {
    BuildMemImageBlendTables();
    for (int a = 0; a < 64; a += 7) {
        for (int b = 0; b < 64; b += 5) {
            EXPECT_EQ(MixTable6[63][a][b], a);
            EXPECT_EQ(MixTable6[0][a][b], b);
        }
    }
    // Mixes are cut, not rounded: 31 * 32 / 63 is 15.7 and gives 15, and 31 * 25 / 63 is 12.3 and
    // gives 12.
    EXPECT_EQ(MixTable6[32][31][0], 15);
    EXPECT_EQ(MixTable6[25][31][0], 12);

    for (int c = 0; c < 256; ++c) EXPECT_EQ(ScaleTable[255][c], c);
    EXPECT_EQ(ScaleTable[128][255], 128);
    EXPECT_EQ(ScaleTable[1][254], 0);

    // Signed differences are stored 256 entries up, so -255 is entry 1.
    for (int d = -255; d <= 255; ++d) EXPECT_EQ(DeltaScaleTable[255][256 + d], d);
    EXPECT_EQ(DeltaScaleTable[128][256 - 255], -128);
    EXPECT_EQ(DeltaScaleTable[100][256 - 3], -1);  // toward zero, not -2
    EXPECT_EQ(DeltaScaleTable[100][256 + 3], 1);
    EXPECT_EQ(DeltaScaleTable[77][0], 0);  // never written
}

// At range 255 and border 128 the listed entries equal their index. Border 200 lowers them by 144:
// 150 gives 6 and 255 gives 111.
TEST(BlendTables, ThresholdsFollowBorderAndRange) {
    struct Case {
        int border, range, index, expected;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, 0, 255},       {0, 0, 255, 255},   {0, 255, 0, 255},     {0, 100, 37, 255},
        {255, 0, 0, 0},       {255, 0, 254, 0},   {255, 0, 255, 1},     {128, 0, 127, 0},
        {128, 0, 128, 128},   {128, 0, 129, 255}, {128, 255, 0, 0},     {128, 255, 100, 100},
        {128, 255, 255, 255}, {200, 255, 150, 6}, {200, 255, 255, 111},
    };
    // clang-format on
    for (const Case& c : cases) {
        BuildBlendImageThresholds(c.border, c.range);
        EXPECT_EQ(BlendImageThresholdTable[c.index], c.expected)
            << "border " << c.border << " range " << c.range << " index " << c.index;
    }
}

}  // namespace
