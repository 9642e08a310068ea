// The four-at-once forms give the same bytes as the pixel-at-a-time rules: a row drawn
// whole against the same row drawn one pixel at a time.
#include <gtest/gtest.h>

#include <random>

#include "engine/softrender/blend_tables.h"
#include "tests/softrender/kernel_fixtures.h"

namespace {

using kernel_fixtures::Image;
using kernel_fixtures::Kind;

constexpr int kWidth = 83;  // two groups of 32 565 pixels (keyed texels in the first only) and a tail

// Alpha runs that fill whole groups of four (opaque, clear), mix them, or vary freely.
void FillAlphaRuns(Image& source, int alphaByte) {
    const uint8_t pattern[23] = {255, 255, 255, 255, 0, 0, 0, 0, 255, 0,   255, 17,
                                 128, 1,   254, 255, 0, 0, 0, 9, 255, 255, 0};
    for (int x = 0; x < kWidth; ++x) source.At(x, 0)[alphaByte] = pattern[x % 23];
}

TEST(FourPixels, RowsEqualPixelsDrawnOneByOne) {
    BuildMemImageBlendTables();
    struct Case {
        int format;
        Kind kind;
        uint32_t mode;
        int param;
    };
    // the copies and alpha blends that have forms taking several pixels at once, and a
    // mode without them
    const Case cases[] = {
        {1, Kind::Alpha, 0, 0},   {1, Kind::Alpha, 1, 255}, {1, Kind::Alpha, 1, 77},
        {1, Kind::Alpha, 1, 254}, {1, Kind::Direct, 0, 0},  {1, Kind::Direct, 1, 200},
        {1, Kind::Direct, 1, 1},  {1, Kind::Direct, 2, 90}, {0, Kind::Direct, 0, 0},
        {0, Kind::Alpha, 0, 0},   {0, Kind::Alpha, 1, 128},
    };
    for (const Case& c : cases) {
        for (uint32_t bright : {0xFFFFFFu, 0xFE80C8u, 0x00FF01u}) {
            for (int transparent : {0, 1}) {
                for (uint32_t key : {0u, 1u}) {
                    Image source(kWidth, 1, c.format, c.kind);
                    source.FillRandom(c.mode * 7 + c.param + bright);
                    if (c.kind == Kind::Alpha) FillAlphaRuns(source, c.format == 1 ? 3 : 2);
                    // key colours on some texels, whole groups of them too; a 16-bit key above
                    // 0xFFFF must match none
                    const uint32_t keyValue = source.Get(5, 0) | (key && c.format == 0 ? 0x10000 : 0);
                    for (int x : {2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20})
                        source.Set(x, 0, source.Get(5, 0));
                    source->store->transparentColor = keyValue;
                    Image whole(kWidth + 2, 1, c.format), single(kWidth + 2, 1, c.format);
                    whole.FillRandom(99);
                    single.FillRandom(99);
                    const KernelSettings settings =
                        kernel_fixtures::Settings(c.mode, c.param, bright, {0, 0, kWidth + 2, 1});
                    softrender::DrawImageUnscaled(settings, whole.get(), source.get(), 1, 0, transparent,
                                                  nullptr);
                    for (int x = 0; x < kWidth; ++x) {
                        MEMIMG pixel = {};
                        DeriveMemImage(&pixel, source.get(), x, 0, 1, 1);
                        softrender::DrawImageUnscaled(settings, single.get(), &pixel, 1 + x, 0, transparent,
                                                      nullptr);
                        ReleaseMemImage(&pixel);
                    }
                    for (int x = 0; x < kWidth + 2; ++x) {
                        EXPECT_EQ(whole.Get(x, 0), single.Get(x, 0))
                            << "format " << c.format << " kind " << static_cast<int>(c.kind) << " mode "
                            << c.mode << " param " << c.param << " bright " << std::hex << bright << std::dec
                            << " transparent " << transparent << " at " << x;
                    }
                }
            }
        }
    }
}

TEST(FourPixels, FlatRunsEqualSinglePixels) {
    BuildMemImageBlendTables();
    for (uint32_t mode : {0u, 1u}) {
        Image whole(kWidth, 1, 1), single(kWidth, 1, 1);
        whole.FillRandom(5);
        single.FillRandom(5);
        const KernelSettings settings = kernel_fixtures::Settings(mode, 128, 0xC0FFC0, {0, 0, kWidth, 1});
        const IntRect row = {0, 0, kWidth, 1};
        softrender::FillBox(settings, whole.get(), &row, 0xAB12C3E4);
        for (int x = 0; x < kWidth; ++x) {
            const IntRect one = {x, 0, x + 1, 1};
            softrender::FillBox(settings, single.get(), &one, 0xAB12C3E4);
        }
        for (int x = 0; x < kWidth; ++x) EXPECT_EQ(whole.Get(x, 0), single.Get(x, 0)) << mode << " at " << x;
    }
}

}  // namespace
