// The public kernels: they read the current draw settings and refuse what they cannot draw.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "engine/graphics/device/graphics_state.h"
#include "engine/softrender/blend_tables.h"
#include "engine/softrender/image_kernels.h"
#include "engine/softrender/shape_kernels.h"
#include "tests/softrender/kernel_fixtures.h"

namespace {

using kernel_fixtures::Image;
using kernel_fixtures::Kind;

class KernelEntry : public ::testing::Test {
  protected:
    void SetUp() override {
        BuildMemImageBlendTables();
        Use(2, 255, 0xFFFFFF, {1, 1, 7, 7});
    }
    void TearDown() override { Use(0, 0, 0xFFFFFF, {0, 0, 0, 0}); }
    static void Use(int mode, int param, uint32_t bright, IntRect area) {
        Graphics.draw.blendMode = mode;
        Graphics.draw.blendParam = param;
        Graphics.draw.brightColor = bright;
        Graphics.drawArea = area;
    }
    // Counts of the writes inside and outside the draw area.
    static std::pair<int, int> Writes(const Image& image) {
        int inside = 0, outside = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                if (image.Get(x, y) == 0) continue;
                (x >= 1 && x < 7 && y >= 1 && y < 7 ? inside : outside) += 1;
            }
        return {inside, outside};
    }
};

TEST_F(KernelEntry, EveryKernelReadsTheCurrentSettings) {
    Image source(8, 8, 1);
    source.Fill(1);
    const MemImageVertex corners[3] = {{0, 0, 0, 0}, {8, 0, 8, 0}, {0, 8, 0, 8}};
    const IntRect whole = {0, 0, 8, 8};
    const MemImageLine line = {0, 3, 8, 3, 1, 99};
    for (int mode : {2, 5}) {
        Use(mode, 255, 0xFFFFFF, {1, 1, 7, 7});
        std::vector<std::function<void(MEMIMG*)>> draws = {
            [&](MEMIMG* t) { BlitMemImage(t, source.get(), 0, 0, 0, nullptr); },
            [&](MEMIMG* t) { StretchBlitMemImage(t, source.get(), &whole, 0, nullptr); },
            [&](MEMIMG* t) { DrawMemImageTriangle(t, source.get(), corners, 0, nullptr, 0); },
            [&](MEMIMG* t) { DrawMemImageTriangle(t, nullptr, corners, 0, nullptr, 1); },
            [&](MEMIMG* t) { FillMemImageBox(t, &whole, 1); },
            [&](MEMIMG* t) { DrawMemImageLine(t, 0, 3, 8, 3, 1); },
            [&](MEMIMG* t) { DrawMemImageLines(t, &line, 1); },
            [&](MEMIMG* t) { DrawMemImageEllipse(t, 4, 4, 5, 5, 1, 1); },
            [&](MEMIMG* t) { DrawMemImageEllipse(t, 4, 4, 3, 3, 1, 0); },
        };
        for (size_t i = 0; i < draws.size(); ++i) {
            Image target(8, 8, 1);
            target.Fill(0);
            draws[i](target.get());
            const auto [inside, outside] = Writes(target);
            EXPECT_EQ(outside, 0) << "draw " << i;
            EXPECT_EQ(inside > 0, mode == 2) << "draw " << i << " mode " << mode;
        }
    }
}

TEST_F(KernelEntry, LineListsDrawEachEntryAndIgnoreTheSixthWord) {
    const MemImageLine lines[2] = {{1, 1, 6, 1, 1, 0}, {1, 5, 6, 5, 1, -77}};
    Image a(8, 8, 1), b(8, 8, 1);
    a.Fill(0);
    b.Fill(0);
    DrawMemImageLines(a.get(), lines, 2);
    DrawMemImageLine(b.get(), 1, 1, 6, 1, 1);
    DrawMemImageLine(b.get(), 1, 5, 6, 5, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(a.Get(x, y), b.Get(x, y));
    Image untouched(8, 8, 1);
    untouched.Fill(0);
    DrawMemImageLines(untouched.get(), lines, 0);
    DrawMemImageLines(untouched.get(), lines, -1);
    EXPECT_EQ(Writes(untouched).first, 0);
}

TEST_F(KernelEntry, ImageKernelsRefuseWhatTheyCannotDraw) {
    const MemImageVertex corners[3] = {{0, 0, 0, 0}, {8, 0, 8, 0}, {0, 8, 0, 8}};
    const IntRect mirrored = {8, 0, 0, 8};
    auto drawAll = [&](MEMIMG* target, const MEMIMG* source, const MEMIMG* blend) {
        BlitMemImage(target, source, 0, 0, 0, blend);
        StretchBlitMemImage(target, source, &mirrored, 0, blend);
        DrawMemImageTriangle(target, source, corners, 0, blend, 0);
    };
    Image source32(8, 8, 1), source16(8, 8, 0), wideSource(8192, 1, 1);
    source32.Fill(0x808080);
    source16.Fill(0x8410);
    wideSource.Fill(0x808080);
    Image smallBlend(7, 8, 2), blend(8, 8, 2);
    smallBlend.Fill(0);
    blend.Fill(0);
    BuildBlendImageThresholds(0, 0);  // every blend weight 255
    struct Case {
        const char* what;
        int format;
        Kind kind;
        const MEMIMG* source;
        const MEMIMG* blendImage;
        bool draws;
    };
    const Case cases[] = {
        {"same formats draw", 1, Kind::Direct, source32.get(), nullptr, true},
        {"with a blend image too", 1, Kind::Direct, source32.get(), blend.get(), true},
        {"formats differ", 1, Kind::Direct, source16.get(), nullptr, false},
        {"palettised target", 1, Kind::Palette, source32.get(), nullptr, false},
        {"alpha target", 1, Kind::Alpha, source32.get(), nullptr, false},
        {"blend image smaller than the source", 1, Kind::Direct, source32.get(), smallBlend.get(), false},
    };
    for (const Case& c : cases) {
        Image target(8, 8, c.format, c.kind);
        target.Fill(0);
        drawAll(target.get(), c.source, c.blendImage);
        EXPECT_EQ(Writes(target).first > 0, c.draws) << c.what;
    }
    Image target(8, 8, 1);
    target.Fill(0);
    const MemImageVertex wide[3] = {{0, 0, 0, 0}, {8, 0, 8, 0}, {0, 8, 0, 1}};
    DrawMemImageTriangle(target.get(), wideSource.get(), wide, 0, nullptr, 0);  // past the fixed-point limit
    EXPECT_EQ(Writes(target).first, 0);
}

TEST_F(KernelEntry, FlatShapesRefuseIndexedAlphaAndSingleChannelTargets) {
    for (auto [format, kind] :
         {std::pair{1, Kind::Palette}, std::pair{1, Kind::Alpha}, std::pair{0, Kind::Alpha},
          std::pair{2, Kind::Direct}, std::pair{3, Kind::Direct}}) {
        Image target(8, 8, format, kind);
        target.Fill(0);
        const MemImageVertex corners[3] = {{0, 0}, {8, 0}, {0, 8}};
        FillMemImageBox(target.get(), nullptr, 1);
        DrawMemImageLine(target.get(), 0, 3, 8, 3, 1);
        DrawMemImageEllipse(target.get(), 4, 4, 3, 3, 1, 1);
        DrawMemImageEllipse(target.get(), 4, 4, 3, 3, 1, 0);
        DrawMemImageTriangle(target.get(), nullptr, corners, 0, nullptr, 1);
        EXPECT_EQ(Writes(target).first, 0) << format << " " << static_cast<int>(kind);
    }
}

TEST(KernelConversion, DoublesTruncateTowardZeroAndOutOfRangeGivesTheLowestInteger) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::pair<double, int32_t> cases[] = {
        {-0.5, 0},
        {-1.5, -1},
        {2.9, 2},
        {2147483647.9, INT32_MAX},
        {-2147483648.9, INT32_MIN},
        {2147483648.0, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MIN},
        {infinity, INT32_MIN},
        {-infinity, INT32_MIN},
        {nan, INT32_MIN},
    };
    for (auto [value, expected] : cases) EXPECT_EQ(softrender::TruncateToInt32(value), expected) << value;
}

}  // namespace
