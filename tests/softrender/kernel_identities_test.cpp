// What different kernels must agree on.
#include <gtest/gtest.h>

#include "engine/softrender/blend_tables.h"
#include "tests/softrender/kernel_fixtures.h"

namespace {

using kernel_fixtures::Image;
using kernel_fixtures::Kind;

constexpr uint32_t kWhite = 0xFFFFFF;

struct ModeCase {
    uint32_t mode;
    int param;
    uint32_t bright;
};
// The fields are mode, parameter and brightness. Mode 1 is listed at 77 and again at 128, because
// 128 can take a halving form of its own, which the blit tests further down tell apart from the
// general rule.
const ModeCase kModes[] = {{0, 0, kWhite},   {1, 77, kWhite},  {1, 128, 0x80FF40}, {2, 200, kWhite},
                           {3, 255, kWhite}, {4, 0, 0xC0C0C0}, {10, 99, kWhite},   {11, 255, 0xFFFF00}};

// The loops take their size from a, so b must be at least as large. Pixels outside the clip are
// compared as well, so a kernel that writes past its clip differs from one that does not.
bool SamePixels(const Image& a, const Image& b) {
    for (int y = 0; y < a.view.height; ++y)
        for (int x = 0; x < a.view.width; ++x)
            if (a.Get(x, y) != b.Get(x, y)) return false;
    return true;
}

class KernelIdentities : public ::testing::Test {
  protected:
    // GoogleTest runs this once, before the first test of the suite, so the tables stand ready
    // before a kernel blends with them.
    static void SetUpTestSuite() { BuildMemImageBlendTables(); }
};

// Both targets start from the same random pixels, so a blend reads equal backgrounds. The ends at
// -3 and 25 lie outside the clip, which keeps columns 1 to 17, so this test says nothing about
// whether a line draws its last pixel; the outline test below settles that.
TEST_F(KernelIdentities, HorizontalLineIsAOnePixelBox) {
    for (int format : {0, 1}) {
        for (const ModeCase& m : kModes) {
            Image line(20, 6, format), box(20, 6, format);
            line.FillRandom(format + m.mode);
            box.FillRandom(format + m.mode);
            const KernelSettings settings =
                kernel_fixtures::Settings(m.mode, m.param, m.bright, {1, 0, 18, 6});
            const uint32_t color = format == 1 ? 0x3C8AD2 : 0x9A6B;
            softrender::DrawLine(settings, line.get(), -3, 2, 25, 2, color);
            const IntRect row = {-3, 2, 25, 3};
            softrender::FillBox(settings, box.get(), &row, color);
            EXPECT_TRUE(SamePixels(line, box)) << format << " mode " << m.mode;
        }
    }
}

// Equality needs every corner to be blended exactly once. A corner drawn by two lines would be
// mixed twice in the blending modes and no longer match the ring, so a line must leave out its end
// point.
TEST_F(KernelIdentities, OutlinedRectangleIsTheRingOfAFilledBox) {
    for (int format : {0, 1}) {
        for (const ModeCase& m : kModes) {
            Image outline(12, 10, format), ring(12, 10, format);
            outline.FillRandom(7 + m.mode);
            ring.FillRandom(7 + m.mode);
            const KernelSettings settings =
                kernel_fixtures::Settings(m.mode, m.param, m.bright, {0, 0, 12, 10});
            const uint32_t color = format == 1 ? 0x805020 : 0x4A69;
            const int x1 = 2, y1 = 1, x2 = 10, y2 = 8;
            // Each line starts where the one before it ended. Without their end points they cover
            // 7 + 6 + 7 + 6 = 26 pixels, the full ring of an 8 by 7 rectangle.
            const MemImageLine lines[4] = {{x1, y1, x2 - 1, y1, color, 0},
                                           {x2 - 1, y1, x2 - 1, y2 - 1, color, 0},
                                           {x2 - 1, y2 - 1, x1, y2 - 1, color, 0},
                                           {x1, y2 - 1, x1, y1, color, 0}};
            for (const MemImageLine& l : lines) {
                softrender::DrawLine(settings, outline.get(), l.x1, l.y1, l.x2, l.y2, l.color);
            }
            // The top and bottom boxes take the whole width, and the side boxes only rows 2 to 6
            // between them. That gives 8 + 8 + 5 + 5 = 26 pixels with no overlap.
            const IntRect sides[4] = {{x1, y1, x2, y1 + 1},
                                      {x1, y2 - 1, x2, y2},
                                      {x1, y1 + 1, x1 + 1, y2 - 1},
                                      {x2 - 1, y1 + 1, x2, y2 - 1}};
            for (const IntRect& side : sides) softrender::FillBox(settings, ring.get(), &side, color);
            EXPECT_TRUE(SamePixels(outline, ring)) << format << " mode " << m.mode;
        }
    }
}

TEST_F(KernelIdentities, OneToOneQuadCopiesLikeTheBlit) {
    for (int format : {0, 1}) {
        for (Kind kind : {Kind::Direct, Kind::Palette}) {
            for (int transparent : {0, 1}) {
                Image source(7, 5, format, kind);
                source.FillRandom(3);
                if (kind == Kind::Palette) {
                    // The product wraps at 256, so the bytes run 0, 37, 74, 111 and so on. In the
                    // 16-bit form entry 1 is then 0x6F4A, made of bytes 74 and 111.
                    for (int i = 0; i < 2048; ++i)
                        source->store->paletteBlock[i] = static_cast<uint8_t>(i * 37);
                }
                // Taking the key from a pixel of the source makes sure at least one pixel matches
                // it. For a palette source Get returns the index, so the key is an index there.
                source->store->transparentColor = source.Get(2, 2);
                Image quad(12, 9, format), blit(12, 9, format);
                quad.FillRandom(4);
                blit.FillRandom(4);
                // The clip does not cut the 7 by 5 quad at (3, 2). Mode 0 is a plain copy, so a
                // pixel on the shared diagonal may be drawn by both triangles and still come out
                // the same.
                const KernelSettings settings = kernel_fixtures::Settings(0, 0, kWhite, {0, 1, 12, 8});
                const int x = 3, y = 2, w = 7, h = 5;
                // Texture coordinates advance by one texel per pixel, which is what makes the two
                // triangles together equal to a blit.
                const MemImageVertex first[3] = {{x, y, 0, 0}, {x + w, y, w, 0}, {x, y + h, 0, h}};
                const MemImageVertex second[3] = {{x + w, y, w, 0}, {x, y + h, 0, h}, {x + w, y + h, w, h}};
                softrender::DrawTriangle(settings, quad.get(), source.get(), first, transparent, nullptr, 0);
                softrender::DrawTriangle(settings, quad.get(), source.get(), second, transparent, nullptr, 0);
                softrender::DrawImageUnscaled(settings, blit.get(), source.get(), x, y, transparent, nullptr);
                EXPECT_TRUE(SamePixels(quad, blit))
                    << format << " " << static_cast<int>(kind) << " " << transparent;
            }
        }
    }
}

TEST_F(KernelIdentities, DoubledStretchIsPixelDoubling) {
    for (int format : {0, 1}) {
        for (Kind kind : {Kind::Direct, Kind::Alpha}) {
            for (const ModeCase& m : {ModeCase{0, 0, kWhite}, ModeCase{4, 0, 0x80C0FF}}) {
                Image source(5, 4, format, kind);
                source.FillRandom(11);
                // Each source pixel becomes a 2 by 2 block: pixel (3, 5) here comes from source
                // pixel (1, 2). Whole pixel values are copied, so an alpha byte travels with its
                // colour.
                Image doubled(10, 8, format, kind);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 10; ++x) doubled.Set(x, y, source.Get(x / 2, y / 2));
                Image stretched(14, 10, format), copied(14, 10, format);
                stretched.FillRandom(12);
                copied.FillRandom(12);
                const KernelSettings settings =
                    kernel_fixtures::Settings(m.mode, m.param, m.bright, {0, 0, 14, 10});
                softrender::DrawImageStretched(settings, stretched.get(), source.get(), {2, 1, 12, 9}, 1,
                                               nullptr);
                // the doubled image through the stretch's own general rules, mirrored twice
                Image flipped(10, 8, format, kind);
                // Turning the image by half a turn cancels the reversed rectangle passed below.
                // The mirroring matters, because an unmirrored stretch of equal size would go to
                // the blit instead of the stretch's own loop.
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 10; ++x) flipped.Set(x, y, doubled.Get(9 - x, 7 - y));
                softrender::DrawImageStretched(settings, copied.get(), flipped.get(), {12, 9, 2, 1}, 1,
                                               nullptr);
                EXPECT_TRUE(SamePixels(stretched, copied))
                    << format << " " << static_cast<int>(kind) << " " << m.mode;
            }
        }
    }
}

TEST_F(KernelIdentities, UnmirroredSameSizeStretchIsTheBlit) {
    for (int format : {0, 1}) {
        // odd channels: the blit's halving form at 128 drops them, the general rule keeps them
        const uint32_t ones = format == 1 ? 0x010101 : 0x0821;
        // Source and targets hold the same uniform colour, so mirroring cannot change the picture
        // and only the arithmetic can. Halving each 1 before adding gives 0 + 0 = 0, while adding
        // first and halving afterwards gives 1.
        Image source(6, 3, format);
        source.Fill(ones);
        Image stretched(8, 5, format), blit(8, 5, format), mirrored(8, 5, format);
        for (Image* image : {&stretched, &blit, &mirrored}) image->Fill(ones);
        const KernelSettings settings = kernel_fixtures::Settings(1, 128, kWhite, {0, 0, 8, 5});
        softrender::DrawImageStretched(settings, stretched.get(), source.get(), {1, 1, 7, 4}, 0, nullptr);
        softrender::DrawImageUnscaled(settings, blit.get(), source.get(), 1, 1, 0, nullptr);
        // Top 4 and bottom 1 are swapped, which mirrors the rows and keeps this call away from the
        // blit.
        softrender::DrawImageStretched(settings, mirrored.get(), source.get(), {1, 4, 7, 1}, 0, nullptr);
        EXPECT_TRUE(SamePixels(stretched, blit)) << format;
        EXPECT_EQ(blit.Get(3, 2), 0u) << format;
        EXPECT_EQ(mirrored.Get(3, 2), ones) << format;
    }
}

TEST_F(KernelIdentities, RunTablePathTakesTheGeneralForms) {
    for (int format : {0, 1}) {
        const uint32_t ones = format == 1 ? 0x010101 : 0x0821;
        Image source(4, 2, format);
        source.Fill(ones);
        source->store->skipRunsValid = 1;  // the walk gives the per-pixel results; the flag picks the forms
        const KernelSettings settings = kernel_fixtures::Settings(1, 128, kWhite, {0, 0, 6, 4});
        // Every call draws on a fresh target. It reads the second pixel of the source's first row,
        // at column 2 or 4, which is inside the clip for both positions used. At x = 3 the source
        // spans columns 3 to 6 and loses the last one, so it counts as clipped.
        auto draw = [&](int x, int transparent) {
            Image target(6, 4, format);
            target.Fill(ones);
            softrender::DrawImageUnscaled(settings, target.get(), source.get(), x, 1, transparent, nullptr);
            return target.Get(x + 1, 1);
        };
        // the whole source under the transparency flag walks the runs: no halving form
        EXPECT_EQ(draw(1, 1), ones) << format;
        // without the flag, or clipped, every pixel is tested by itself and halves
        EXPECT_EQ(draw(1, 0), 0u) << format;
        EXPECT_EQ(draw(3, 1), 0u) << format;
    }
}

}  // namespace
