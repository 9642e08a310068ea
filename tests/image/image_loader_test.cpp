/*
 * Builds image files in memory, runs them through the loader chain and compares what comes back
 * with values worked out by hand. The format tables list a file with its expected layout, size,
 * pitch and pixels, and one parameterised test loads each row, checks it and releases it. The
 * separate tests after it cover what a table row cannot hold: palettes, lossy colour, cut-off
 * data, mip levels, the order of the loaders and the pairing of a picture with its alpha image.
 * Many tests compare the allocator's block count before and after, so an image has to be released
 * before the second count. The loader table and the zero-alpha BMP setting are global, and the
 * tests that change them put them back.
 */
#include "engine/image/image_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "engine/core/allocator.h"
#include "engine/image/image.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/engine_reset.h"
#include "tests/support/test_support.h"

namespace {

using namespace image_fixtures;

// Two bytes a pixel, grey in the low byte and alpha in the high one. The alpha is described by
// xMask, while alphaMask stays 0: the stored bytes 50, 200 read as 0xC832, where 0xFF picks grey
// 50 and 0xFF00 picks alpha 200.
PixelLayout GrayAlphaLayout() {
    PixelLayout layout{};
    layout.depth = 16;
    layout.bytesPerPixel = 2;
    layout.redWidth = layout.greenWidth = layout.blueWidth = 8;
    layout.redMask = layout.greenMask = layout.blueMask = 0xFF;
    layout.xMask = 0xFF00;
    return layout;
}
// Compressed layouts keep the ARGB8 masks and bytesPerPixel; only compression and depth differ.
// The depth is the average cost of a pixel: a DXT1 block takes 8 bytes for 16 pixels, so 4 bits,
// and the 16-byte blocks take 8 bits.
PixelLayout DxtLayout(uint32_t compression) {
    PixelLayout layout = StandardLayout(InitArgb8Layout);
    layout.compression = compression;
    layout.depth = compression == kCompressionDxt1 ? 4 : 8;
    return layout;
}

// Compares field by field with EXPECT, so one run reports each field that differs. The palette is
// left out; PalettesAreCopiedAndTheRestIsBlack looks at its entries.
void ExpectSameLayout(const PixelLayout& actual, const PixelLayout& expected) {
    EXPECT_EQ(actual.depth, expected.depth);
    EXPECT_EQ(actual.bytesPerPixel, expected.bytesPerPixel);
    EXPECT_EQ(actual.redMask, expected.redMask);
    EXPECT_EQ(actual.greenMask, expected.greenMask);
    EXPECT_EQ(actual.blueMask, expected.blueMask);
    EXPECT_EQ(actual.alphaMask, expected.alphaMask);
    EXPECT_EQ(actual.redShift, expected.redShift);
    EXPECT_EQ(actual.greenShift, expected.greenShift);
    EXPECT_EQ(actual.blueShift, expected.blueShift);
    EXPECT_EQ(actual.alphaShift, expected.alphaShift);
    EXPECT_EQ(actual.redWidth, expected.redWidth);
    EXPECT_EQ(actual.greenWidth, expected.greenWidth);
    EXPECT_EQ(actual.blueWidth, expected.blueWidth);
    EXPECT_EQ(actual.alphaWidth, expected.alphaWidth);
    EXPECT_EQ(actual.xMask, expected.xMask);
    EXPECT_EQ(actual.compression, expected.compression);
}

// Packs 16-bit samples big-endian, as PNG stores them.
Bytes Big16(std::initializer_list<int> samples) {
    Bytes out;
    for (int sample : samples) {
        out.push_back(static_cast<uint8_t>(sample >> 8));
        out.push_back(static_cast<uint8_t>(sample));
    }
    return out;
}

// Joins copies of the pattern end to end; a count of zero gives no bytes.
Bytes Repeat(Bytes pattern, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

// One row of the table: a file and what loading it must give. The pitch is the loaded image's,
// padding included, while pixels holds rows with the padding taken out. Empty pixels mean that the
// bytes are not compared, as for images that stay compressed.
struct LoaderCase {
    std::string name;
    Bytes file;
    PixelLayout layout;
    int width;
    int height;
    int pitch;
    Bytes pixels;  // rows without padding, top row first
};
// The case's name, not its bytes, in test listings.
void PrintTo(const LoaderCase& c, std::ostream* out) {
    *out << c.name;
}

// The stored samples are in red, green, blue order and the expected ones in blue, green, red.
// Pitches here are the bare row length, with no rounding up to 4.
std::vector<LoaderCase> PngCases() {
    std::vector<LoaderCase> cases;
    // Three pixels of 3 bytes give a pitch of 9, where a BMP of the same width gives 12.
    cases.push_back({"png rgb",
                     EncodePng({.width = 3,
                                .height = 2,
                                .rows = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150,
                                         160, 170, 180}}),
                     StandardLayout(InitRgb24Layout),
                     3,
                     2,
                     9,
                     {30, 20, 10, 60, 50, 40, 90, 80, 70, 120, 110, 100, 150, 140, 130, 180, 170, 160}});
    {
        // Five 4-bit pixels take 3 bytes a row, high half first, and the last low half is unused:
        // 0x01 0x23 0xF0 gives the indices 0, 1, 2, 3, 15. They come out one to a byte, still as
        // indices.
        PngSpec spec{.width = 5, .height = 2, .colorType = 3, .bitDepth = 4};
        for (uint32_t i = 0; i < 16; ++i) spec.palette.push_back((i * 16) << 16 | i << 8 | (255 - i));
        spec.rows = {0x01, 0x23, 0xF0, 0xFE, 0xDC, 0x00};
        PixelLayout layout = StandardLayout(InitPaletteLayout);
        cases.push_back(
            {"png 4-bit palette", EncodePng(spec), layout, 5, 2, 5, {0, 1, 2, 3, 15, 15, 14, 13, 12, 0}});
    }
    // Transparency turns the palette picture into ARGB8. Only entry 0 has an alpha byte, 128;
    // entry 1 lies past the end of the list and so is opaque, 255.
    cases.push_back({"png palette with transparency",
                     EncodePng({.width = 2,
                                .height = 1,
                                .colorType = 3,
                                .palette = {0xFF0000, 0x0000FF},
                                .transparency = {128},
                                .rows = {0, 1}}),
                     StandardLayout(InitArgb8Layout),
                     2,
                     1,
                     8,
                     {0, 0, 255, 128, 255, 0, 0, 255}});
    // Nine pixels need a second byte, which tests the step across it. 0xB0 is 1011 0000 and 0x80
    // adds one more set bit; a set bit becomes 255, not 1.
    cases.push_back(
        {"png 1-bit grey",
         EncodePng({.width = 9, .height = 1, .colorType = 0, .bitDepth = 1, .rows = {0xB0, 0x80}}),
         StandardLayout(InitGrayLayout),
         9,
         1,
         9,
         {255, 0, 255, 255, 0, 0, 0, 0, 255}});
    cases.push_back({"png grey with alpha",
                     EncodePng({.width = 2, .height = 1, .colorType = 4, .rows = {50, 200, 60, 10}}),
                     GrayAlphaLayout(),
                     2,
                     1,
                     4,
                     {50, 200, 60, 10}});
    // The key is a 16-bit big-endian value even for 8-bit samples, so {0, 20} means grey 20. That
    // pixel gets alpha 0 and the other one 255, which makes the result two bytes a pixel.
    cases.push_back(
        {"png grey with a transparent key",
         EncodePng({.width = 2, .height = 1, .colorType = 0, .transparency = {0, 20}, .rows = {10, 20}}),
         GrayAlphaLayout(),
         2,
         1,
         4,
         {10, 255, 20, 0}});
    // Each 16-bit sample comes out as its high byte: 0x9ABC gives 0x9A and 0x8001 gives 0x80.
    cases.push_back({"png 16-bit rgb",
                     EncodePng({.width = 2,
                                .height = 1,
                                .bitDepth = 16,
                                .rows = Big16({0x1234, 0x5678, 0x9ABC, 0xFFFF, 0, 0x8001})}),
                     StandardLayout(InitRgb24Layout),
                     2,
                     1,
                     6,
                     {0x9A, 0x56, 0x12, 0x80, 0x00, 0xFF}});
    cases.push_back({"png rgba",
                     EncodePng({.width = 2, .height = 1, .colorType = 6, .rows = {1, 2, 3, 4, 5, 6, 7, 8}}),
                     StandardLayout(InitArgb8Layout),
                     2,
                     1,
                     8,
                     {3, 2, 1, 4, 7, 6, 5, 8}});
    {
        // A side of 5 is the least that puts a pixel in each of the seven interlace passes, since
        // the second starts at column 4 and the third at row 4.
        PngSpec spec{.width = 5, .height = 5, .interlaced = true};
        Bytes expected;
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 5; ++x) {
                // Red follows the column and green the row, so no two pixels are equal and one put
                // in the wrong place shows up.
                const uint8_t r = uint8_t(x * 40), g = uint8_t(y * 40), b = uint8_t(x + y);
                spec.rows.insert(spec.rows.end(), {r, g, b});
                expected.insert(expected.end(), {b, g, r});
            }
        }
        cases.push_back(
            {"png interlaced", EncodePng(spec), StandardLayout(InitRgb24Layout), 5, 5, 15, expected});
    }
    return cases;
}

// BMP rows are padded to a multiple of 4 bytes, and the loaded image keeps that rounding in its
// pitch, also where the pixels are widened to another depth.
std::vector<LoaderCase> BmpCases() {
    std::vector<LoaderCase> cases;
    // Nine bytes of pixels and three of padding. This row is stored first, so it is the bottom one
    // only while the height is positive.
    const Bytes bottom = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    const Bytes top = {11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
    Bytes stored = bottom;
    stored.insert(stored.end(), top.begin(), top.end());
    cases.push_back({"bmp 24-bit bottom-up",
                     MakeBmp({.width = 3, .height = 2, .pixels = stored}),
                     StandardLayout(InitRgb24Layout),
                     3,
                     2,
                     12,
                     {11, 12, 13, 14, 15, 16, 17, 18, 19, 1, 2, 3, 4, 5, 6, 7, 8, 9}});
    // The bytes are those of the case before; the negative height alone makes the first stored row
    // the top one.
    cases.push_back({"bmp 24-bit top-down",
                     MakeBmp({.width = 3, .height = -2, .pixels = stored}),
                     StandardLayout(InitRgb24Layout),
                     3,
                     2,
                     12,
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19}});
    std::vector<uint32_t> palette16;
    for (uint32_t i = 0; i < 16; ++i) palette16.push_back(i * 0x010101);
    // Five 4-bit pixels fill 3 bytes, padded to 4 in the file. As one byte each they take 5, and
    // the pitch is rounded to 8. The second stored row, 0xFE 0xDC 0xB0, is the top one: 15, 14,
    // 13, 12, 11.
    cases.push_back({"bmp 4-bit, width not a multiple of 8",
                     MakeBmp({.width = 5,
                              .height = 2,
                              .bitCount = 4,
                              .palette = palette16,
                              .pixels = {0x12, 0x34, 0x50, 0, 0xFE, 0xDC, 0xB0, 0}}),
                     StandardLayout(InitPaletteLayout),
                     5,
                     2,
                     8,
                     {15, 14, 13, 12, 11, 1, 2, 3, 4, 5}});
    // The palette follows the longer header, so its place depends on the header's own size. With
    // two colours stored instead of 256, the pixel data begins right after them.
    cases.push_back({"bmp 8-bit with a 108-byte header and 2 colours",
                     MakeBmp({.width = 2,
                              .height = 1,
                              .bitCount = 8,
                              .headerSize = 108,
                              .colorsUsed = 2,
                              .palette = {0x102030, 0x405060},
                              .pixels = {1, 0, 0, 0}}),
                     StandardLayout(InitPaletteLayout),
                     2,
                     1,
                     4,
                     {1, 0}});
    // The pairs read: three 5s, end of line, two 7s, end of bitmap. The first coded line is the
    // bottom one, and pixels that no run reaches are 0, hence 7, 7, 0, 0 above 5, 5, 5, 0.
    cases.push_back({"bmp rle8",
                     MakeBmp({.width = 4,
                              .height = 2,
                              .bitCount = 8,
                              .compression = 1,
                              .palette = std::vector<uint32_t>(256, 0),
                              .pixels = {3, 5, 0, 0, 2, 7, 0, 1}}),
                     StandardLayout(InitPaletteLayout),
                     4,
                     2,
                     4,
                     {7, 7, 0, 0, 5, 5, 5, 0}});
    // A run in this form alternates between the two halves of its byte, so five pixels of 0xAB are
    // A, B, A, B, A.
    cases.push_back({"bmp rle4",
                     MakeBmp({.width = 5,
                              .height = 1,
                              .bitCount = 4,
                              .compression = 2,
                              .palette = palette16,
                              .pixels = {5, 0xAB, 0, 1}}),
                     StandardLayout(InitPaletteLayout),
                     5,
                     1,
                     8,
                     {0xA, 0xB, 0xA, 0xB, 0xA}});
    // One-bit pictures come out as 24-bit colour, not as palette indices. 0xA0 starts with 1, 0,
    // 1, and entry 1, 0xFF8000, is 0, 128, 255 in blue, green, red order. The 9 bytes round up to
    // a pitch of 12.
    cases.push_back(
        {"bmp 1-bit",
         MakeBmp(
             {.width = 3, .height = 1, .bitCount = 1, .palette = {0, 0xFF8000}, .pixels = {0xA0, 0, 0, 0}}),
         StandardLayout(InitRgb24Layout),
         3,
         1,
         12,
         {0, 128, 255, 0, 0, 0, 0, 128, 255}});
    // The pixels are 0x7FFF and 0x4210. The second has 16 of 31 in each channel, which widens to
    // 132; a plain shift by 3 would give 128 and would also keep white from reaching 255.
    cases.push_back({"bmp 16-bit 5-5-5",
                     MakeBmp({.width = 2, .height = 1, .bitCount = 16, .pixels = {0xFF, 0x7F, 0x10, 0x42}}),
                     StandardLayout(InitRgb24Layout),
                     2,
                     1,
                     8,
                     {255, 255, 255, 132, 132, 132}});
    // The masks decide the channels: 0xF800 is full red and 0x07E0 full green, whose six bits
    // widen to 255 as well. Two pixels of 3 bytes round up to a pitch of 8.
    cases.push_back({"bmp 16-bit 5-6-5 bit fields",
                     MakeBmp({.width = 2,
                              .height = 1,
                              .bitCount = 16,
                              .compression = 3,
                              .masks = {0xF800, 0x7E0, 0x1F},
                              .pixels = {0x00, 0xF8, 0xE0, 0x07}}),
                     StandardLayout(InitRgb24Layout),
                     2,
                     1,
                     8,
                     {0, 0, 255, 0, 255, 0}});
    // No alpha mask is given, so the fourth byte is dropped and the picture becomes 24-bit.
    cases.push_back({"bmp 32-bit bit fields",
                     MakeBmp({.width = 1,
                              .height = 1,
                              .bitCount = 32,
                              .compression = 3,
                              .masks = {0xFF0000, 0xFF00, 0xFF},
                              .pixels = {1, 2, 3, 4}}),
                     StandardLayout(InitRgb24Layout),
                     1,
                     1,
                     4,
                     {1, 2, 3}});
    cases.push_back({"bmp 32-bit keeps its alpha",
                     MakeBmp({.width = 2, .height = 1, .bitCount = 32, .pixels = {1, 2, 3, 4, 5, 6, 7, 8}}),
                     StandardLayout(InitArgb8Layout),
                     2,
                     1,
                     8,
                     {1, 2, 3, 4, 5, 6, 7, 8}});
    // With BmpZeroAlphaAsXrgb at 0 the layout stays ARGB8 even though no pixel has any alpha.
    // ZeroAlphaBmpSettingGivesXrgb8 loads the same bytes with the setting on.
    cases.push_back({"bmp 32-bit with alpha 0 everywhere",
                     MakeBmp({.width = 2, .height = 1, .bitCount = 32, .pixels = {1, 2, 3, 0, 5, 6, 7, 0}}),
                     StandardLayout(InitArgb8Layout),
                     2,
                     1,
                     8,
                     {1, 2, 3, 0, 5, 6, 7, 0}});
    return cases;
}

std::vector<LoaderCase> TgaCases() {
    std::vector<LoaderCase> cases;
    // Four distinct pixels, already in blue, green, red order as TGA stores them. The expected
    // pixels are then just these names in another order.
    const Bytes a = {1, 2, 3}, b = {4, 5, 6}, c = {7, 8, 9}, d = {10, 11, 12};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    // Descriptor 0 means that the first stored row, a b, is the bottom one. Unlike BMP, rows have
    // no padding, so the pitch is 6.
    cases.push_back({"tga 24-bit bottom-up", MakeTga({.width = 2, .height = 2, .data = join({a, b, c, d})}),
                     StandardLayout(InitRgb24Layout), 2, 2, 6, join({c, d, a, b})});
    // The five id bytes lie between the header and the pixels; if they were not skipped, the
    // picture would start with 9s.
    cases.push_back(
        {"tga with an image id",
         MakeTga({.width = 2, .height = 2, .imageId = {9, 9, 9, 9, 9}, .data = join({a, b, c, d})}),
         StandardLayout(InitRgb24Layout), 2, 2, 6, join({c, d, a, b})});
    // In the descriptor 0x20 puts the first row at the top and 0x10 runs each row from right to
    // left, so a b becomes b a and the rows keep their order.
    cases.push_back({"tga top-down, right to left",
                     MakeTga({.width = 2, .height = 2, .descriptor = 0x30, .data = join({a, b, c, d})}),
                     StandardLayout(InitRgb24Layout), 2, 2, 6, join({b, a, d, c})});
    // The pixel's top bit is kept in the data, but the layout gives it no mask: alpha is 0 here.
    cases.push_back({"tga 16-bit",
                     MakeTga({.width = 1, .height = 1, .pixelDepth = 16, .data = {0xFF, 0xFF}}),
                     MaskLayout(16, 0x7C00, 0x3E0, 0x1F, 0),
                     1,
                     1,
                     2,
                     {0xFF, 0xFF}});
    // The map's first stored entry stands for index 2, so 3 and 2 mean its second and first
    // entries, b and a. The first index has to be subtracted before the lookup. The result is true
    // colour in the depth of the map's entries.
    cases.push_back({"tga colour-mapped from index 2",
                     MakeTga({.imageType = 1,
                              .width = 2,
                              .height = 1,
                              .pixelDepth = 8,
                              .descriptor = 0x20,
                              .colorMapType = 1,
                              .colorMapFirst = 2,
                              .colorMapLength = 2,
                              .colorMapEntryBits = 24,
                              .colorMap = join({a, b}),
                              .data = {3, 2}}),
                     StandardLayout(InitRgb24Layout), 2, 1, 6, join({b, a})});
    // 0x81 repeats the next pixel 0x01 + 1 = 2 times, and 0x00 copies one pixel as it stands,
    // which makes up the width of 3. The footer comes after the data and changes nothing in the
    // picture.
    cases.push_back({"tga rle 32-bit with footer",
                     MakeTga({.imageType = 10,
                              .width = 3,
                              .height = 1,
                              .pixelDepth = 32,
                              .descriptor = 0x20,
                              .data = {0x81, 1, 2, 3, 4, 0x00, 5, 6, 7, 8},
                              .footer = true}),
                     StandardLayout(InitArgb8Layout),
                     3,
                     1,
                     12,
                     {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}});
    // 0x83 is a run of four, and what it repeats is an index, not a colour. Index 1 selects the
    // bytes 0x34, 0x12, and the image takes the 16-bit depth of the map's entries.
    cases.push_back({"tga rle colour-mapped",
                     MakeTga({.imageType = 9,
                              .width = 4,
                              .height = 1,
                              .pixelDepth = 8,
                              .descriptor = 0x20,
                              .colorMapType = 1,
                              .colorMapLength = 2,
                              .colorMapEntryBits = 16,
                              .colorMap = {0, 0, 0x34, 0x12},
                              .data = {0x83, 1}}),
                     MaskLayout(16, 0x7C00, 0x3E0, 0x1F, 0), 4, 1, 8, Repeat({0x34, 0x12}, 4)});
    // The six map bytes still stand before the pixels and have to be stepped over, or the pixel
    // would read 9, 9, 9.
    cases.push_back({"tga true-colour with a colour map it does not use",
                     MakeTga({.width = 1,
                              .height = 1,
                              .colorMapType = 1,
                              .colorMapLength = 2,
                              .colorMapEntryBits = 24,
                              .colorMap = {9, 9, 9, 9, 9, 9},
                              .data = a}),
                     StandardLayout(InitRgb24Layout), 1, 1, 3, a});
    return cases;
}

std::vector<LoaderCase> OtherCases() {
    std::vector<LoaderCase> cases;
    cases.push_back({"bgra 8-bit",
                     MakeBgra(0x08080808, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}),
                     StandardLayout(InitArgb8Layout),
                     2,
                     1,
                     8,
                     {1, 2, 3, 4, 5, 6, 7, 8}});
    // The samples are little-endian, so the second byte of each pair is the high one: 0xFF, 0x12
    // is 0x12FF and gives 0x12. The low bytes are large to show up if they were taken instead.
    cases.push_back({"bgra 16-bit keeps the high bytes",
                     MakeBgra(0x10101010, 1, 1, {0xFF, 0x12, 0xEE, 0x34, 0xDD, 0x56, 0xCC, 0x78}),
                     StandardLayout(InitArgb8Layout),
                     1,
                     1,
                     4,
                     {0x12, 0x34, 0x56, 0x78}});
    // One DXT1 block: colour 0 is red (0xF800), colour 1 blue (0x001F), and each 0xE4 row uses the
    // indices 0, 1, 2, 3 from left to right.
    const Bytes block = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
    // A compressed image has no rows, hence pitch 0 and no pixels to compare.
    cases.push_back(
        {"dds dxt1 stays compressed", MakeDds({.data = block}), DxtLayout(kCompressionDxt1), 4, 4, 0, {}});
    cases.push_back({"dds format number 23",
                     MakeDds({.width = 2, .height = 2, .code = 23, .data = {1, 2, 3, 4, 5, 6, 7, 8}}),
                     MaskLayout(16, 0xF800, 0x7E0, 0x1F, 0),
                     2,
                     2,
                     4,
                     {1, 2, 3, 4, 5, 6, 7, 8}});
    // The 0x8 in the flags says that the pitch field holds a value. Rows of 4 bytes then lie 8
    // apart, and the loaded image keeps that pitch.
    cases.push_back({"dds rgb masks with a given pitch",
                     MakeDds({.flags = 0x100F,
                              .width = 1,
                              .height = 2,
                              .pitch = 8,
                              .formatFlags = 0x41,
                              .bitCount = 32,
                              .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                              .data = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 0, 0, 0, 0}}),
                     StandardLayout(InitArgb8Layout),
                     1,
                     2,
                     8,
                     {1, 2, 3, 4, 5, 6, 7, 8}});
    // Flat mid-grey has nothing to lose in JPEG's rounding, as 128 is its zero level, so the bytes
    // can be compared exactly.
    const Bytes grey = Repeat({128}, 15);
    cases.push_back({"jpeg grey", EncodeJpeg(5, 3, 1, grey), StandardLayout(InitGrayLayout), 5, 3, 5, grey});
    return cases;
}

class LoaderTable : public ::testing::TestWithParam<LoaderCase> {};

// The load is an ASSERT because the checks after it read the image. The block count is taken
// before the load and again after the release, so a working buffer that a loader forgot would fail
// the case too.
TEST_P(LoaderTable, LayoutSizePitchAndPixels) {
    const LoaderCase& c = GetParam();
    const int blocks = GetAllocBlockCount();
    ImageBuffer image;
    ASSERT_EQ(LoadFromBytes(c.file, &image), 0);
    ExpectSameLayout(image.layout, c.layout);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.pitch, c.pitch);
    if (!c.pixels.empty()) {
        EXPECT_EQ(PixelBytes(image), c.pixels);
    }
    ReleaseImageBuffer(&image);
    EXPECT_EQ(GetAllocBlockCount(), blocks);
}

// Gathers the tables into one list. Each call makes a fresh vector, so its cases can be moved out
// instead of copied.
std::vector<LoaderCase> AllCases() {
    std::vector<LoaderCase> all;
    for (auto make : {PngCases, BmpCases, TgaCases, OtherCases}) {
        for (LoaderCase& c : make()) all.push_back(std::move(c));
    }
    return all;
}

// The cases are built when the suite is registered, before a test runs, so their own memory does
// not disturb the block counts.
INSTANTIATE_TEST_SUITE_P(Formats, LoaderTable, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<LoaderCase>& info) {
                             // Test names may hold only letters, digits and underscores, so "png
                             // 4-bit palette" becomes png_4_bit_palette. Two case names that
                             // differ only in punctuation would collide, and the framework
                             // requires them to be unique.
                             std::string name;
                             for (char ch : info.param.name) name += std::isalnum(uint8_t(ch)) ? ch : '_';
                             return name;
                         });

TEST(Loaders, PalettesAreCopiedAndTheRestIsBlack) {
    PngSpec spec{.width = 1, .height = 1, .colorType = 3, .bitDepth = 4, .rows = {0}};
    // Entry i is (i + 1) times 1, 2, 3 with no carry between the bytes, so entry 15 is 16, 32, 48.
    for (uint32_t i = 0; i < 16; ++i) spec.palette.push_back(0x010203 * (i + 1));
    ImageBuffer image;
    ASSERT_EQ(LoadFromBytes(EncodePng(spec), &image), 0);
    EXPECT_EQ(image.layout.palette[15].red, 16);
    EXPECT_EQ(image.layout.palette[15].green, 32);
    EXPECT_EQ(image.layout.palette[15].blue, 48);
    for (int i = 16; i < 256; ++i) EXPECT_EQ(std::memcmp(&image.layout.palette[i], "\0\0\0\0", 4), 0) << i;
    ReleaseImageBuffer(&image);

    // Loads into the same buffer, where the PNG's entry 2 was not black. Two colours are stored,
    // so entry 2 has to be black this time.
    ASSERT_EQ(LoadFromBytes(MakeBmp({.width = 2,
                                     .height = 1,
                                     .bitCount = 8,
                                     .headerSize = 108,
                                     .colorsUsed = 2,
                                     .palette = {0x102030, 0x405060},
                                     .pixels = {1, 0, 0, 0}}),
                            &image),
              0);
    EXPECT_EQ(image.layout.palette[1].red, 0x40);
    EXPECT_EQ(image.layout.palette[1].blue, 0x60);
    EXPECT_EQ(image.layout.palette[1].reserved, 0);
    EXPECT_EQ(image.layout.palette[2].red, 0);  // past the colours used
    ReleaseImageBuffer(&image);
}

TEST(Loaders, WidePngsKeepTheirUnroundedPitch) {
    ImageBuffer image;
    ASSERT_EQ(LoadFromBytes(EncodePng({.width = 641, .height = 1}), &image), 0);
    // 641 * 3 is 1923, which rounding to 4 bytes would turn into 1924.
    EXPECT_EQ(image.pitch, 1923);
    ReleaseImageBuffer(&image);
    // rows longer than the side limit in bytes are fine while the side is within it
    ASSERT_EQ(LoadFromBytes(EncodePng({.width = 16384, .height = 1, .colorType = 6}), &image), 0);
    // 16384 pixels of 4 bytes; the limit applies to the side in pixels, not to this figure.
    EXPECT_EQ(image.pitch, 65536);
    ReleaseImageBuffer(&image);
}

// Interlaced data is read whole, over every pass, even where the image data takes many of
// the reader's input blocks (1 KB each): the picture equals its plain twin, row for row.
TEST(Loaders, InterlacedPngEqualsItsPlainTwin) {
    PngSpec spec{.width = 256, .height = 256};
    // A fixed seed gives the same noise in each run. Noise hardly compresses, which keeps the file
    // large; flat rows would shrink to a few input blocks.
    uint32_t noise = 99;
    for (int i = 0; i < 256 * 256 * 3; ++i) {
        noise = noise * 1103515245 + 12345;
        // Takes the top byte of the state and maps it to 1..255, so a pixel left at zero can never
        // equal its twin.
        spec.rows.push_back(static_cast<uint8_t>(1 + (noise >> 24) % 255));  // no zero byte
    }
    const Bytes plainFile = EncodePng(spec);
    spec.interlaced = true;
    const Bytes interlacedFile = EncodePng(spec);
    // Checks the test's own premise: over 64 KB of file is more than 64 of the reader's blocks.
    ASSERT_GT(interlacedFile.size(), size_t{64} << 10);
    ImageBuffer plain, interlaced;
    ASSERT_EQ(LoadFromBytes(plainFile, &plain), 0);
    ASSERT_EQ(LoadFromBytes(interlacedFile, &interlaced), 0);
    ASSERT_EQ(interlaced.height, 256);
    // Rows are counted rather than checked one by one, so a broken load gives one failure and not
    // 256. Each image is stepped by its own pitch.
    int differingRows = 0;
    for (int y = 0; y < 256; ++y)
        differingRows += std::memcmp(interlaced.pixels + y * interlaced.pitch, plain.pixels + y * plain.pitch,
                                     256 * 3) != 0;
    EXPECT_EQ(differingRows, 0);
    ReleaseImageBuffer(&plain);
    ReleaseImageBuffer(&interlaced);
}

TEST(Loaders, ColourJpegComesBackAsBlueGreenRed) {
    Bytes samples;
    for (int i = 0; i < 5 * 8; ++i) samples.insert(samples.end(), {200, 100, 50});
    ImageBuffer image;
    ASSERT_EQ(LoadFromBytes(EncodeJpeg(5, 8, 3, samples), &image), 0);
    ExpectSameLayout(image.layout, StandardLayout(InitRgb24Layout));
    EXPECT_EQ(image.pitch, 15);
    // Indexing straight through the picture works because a pitch of 15 leaves no padding. The
    // tolerance of 3 is for the loss in JPEG's colour conversion and rounding.
    for (int i = 0; i < 5 * 8; ++i) {
        EXPECT_NEAR(image.pixels[i * 3 + 0], 50, 3);
        EXPECT_NEAR(image.pixels[i * 3 + 1], 100, 3);
        EXPECT_NEAR(image.pixels[i * 3 + 2], 200, 3);
    }
    ReleaseImageBuffer(&image);
}

TEST(Loaders, JpegLongMarkersAreSkippedAndEarlyEndsEndTheImage) {
    const Bytes grey = Repeat({90}, 16 * 16);
    const Bytes file = EncodeJpeg(16, 16, 1, grey);

    // an application segment of three input buffers and more, which the reader skips over
    const size_t payload = 3 * 4096 + 100;
    // The segment goes right after the two-byte start marker, ahead of the file's other segments.
    Bytes marked(file.begin(), file.begin() + 2);
    // A segment's length is big-endian and counts its own two bytes: 12388 + 2 = 12390, stored as
    // 0x30, 0x66. Two bytes allow a payload of at most 65533.
    marked.insert(marked.end(), {0xFF, 0xE5, uint8_t((payload + 2) >> 8), uint8_t(payload + 2)});
    marked.insert(marked.end(), payload, 0xAB);
    marked.insert(marked.end(), file.begin() + 2, file.end());
    ImageBuffer image;
    ASSERT_EQ(LoadFromBytes(marked, &image), 0);
    EXPECT_EQ(image.width, 16);
    // If the skip stopped short or ran too far, the decoder would lose its place in the file; the
    // unchanged grey shows that it did not.
    EXPECT_EQ(PixelBytes(image), grey);
    ReleaseImageBuffer(&image);

    // data that stops halfway through the scan still gives a whole image
    Bytes noise;
    // Detailed content makes the scan long, so half of it is a real loss of picture data.
    for (int i = 0; i < 64 * 64; ++i) noise.push_back(static_cast<uint8_t>(i * 97 % 251));
    const Bytes detailed = EncodeJpeg(64, 64, 1, noise);
    const uint8_t startOfScan[] = {0xFF, 0xDA};
    // Finds the start-of-scan marker, so that the cut below leaves the headers whole and falls
    // inside the coded data.
    const auto scan = std::search(detailed.begin(), detailed.end(), startOfScan, startOfScan + 2);
    ASSERT_NE(scan, detailed.end());
    const Bytes cut(detailed.begin(), scan + (detailed.end() - scan) / 2);
    ASSERT_EQ(LoadFromBytes(cut, &image), 0);
    // Only the size and pitch are checked, as the pixels past the cut are not the picture's.
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 64);
    EXPECT_EQ(image.pitch, 64);
    ReleaseImageBuffer(&image);
}

TEST(Loaders, ZeroAlphaBmpSettingGivesXrgb8) {
    const Bytes file = MakeBmp({.width = 2, .height = 1, .bitCount = 32, .pixels = {1, 2, 3, 0, 5, 6, 7, 0}});
    BmpZeroAlphaAsXrgb = 1;
    ImageBuffer image;
    ASSERT_EQ(LoadFromBytes(file, &image), 0);
    ExpectSameLayout(image.layout, StandardLayout(InitXrgb8Layout));
    ReleaseImageBuffer(&image);
    // The setting is global, and the table's case with alpha 0 everywhere expects it to be off.
    BmpZeroAlphaAsXrgb = 0;
}

TEST(Loaders, DdsMipLevels) {
    // A mip count without the mip-map caps is ignored.
    ImageBuffer image;
    // The flags announce a mip count, but caps keeps its default. The top level alone is 64 * 64
    // blocks of 8 bytes, 32768, and the 100 bytes after it are not counted.
    ASSERT_EQ(LoadFromBytes(MakeDds({.flags = 0x21007,
                                     .width = 256,
                                     .height = 256,
                                     .mipCount = 9,
                                     .data = Bytes(32768 + 100, 0)}),
                            &image),
              0);
    EXPECT_EQ(image.mipCount, 0);
    EXPECT_EQ(GetImageDataSize(&image), 32768);
    ReleaseImageBuffer(&image);

    // DXT5 levels of whole 16-byte blocks; the count is cut at 1 + log2 of the side.
    ASSERT_EQ(LoadFromBytes(MakeDds({.flags = 0x21007,
                                     .width = 8,
                                     .height = 8,
                                     .mipCount = 30,
                                     .code = 0x35545844,
                                     .caps = 0x401008,
                                     .data = Bytes(64 + 16 + 16 + 16, 7)}),
                            &image),
              0);
    // The levels are 8, 4, 2 and 1 pixels wide, so 30 is cut to 4. The last three still take a
    // whole block each: 64 + 16 + 16 + 16 = 112 bytes.
    EXPECT_EQ(image.mipCount, 4);
    EXPECT_EQ(image.layout.compression, kCompressionDxt5);
    EXPECT_EQ(GetImageDataSize(&image), 112);
    ReleaseImageBuffer(&image);

    // Sides that are not multiples of 4 store their edge blocks whole: 6 x 6 DXT1 is four
    // blocks, and the last one's pixels reach the image (colour 0 opaque white).
    Bytes blocks(32, 0);
    // The blocks run left to right, then down, so the fourth starts at byte 24. Its two colours
    // become white, and its index bytes stay 0, which selects colour 0.
    blocks[24] = blocks[25] = blocks[26] = blocks[27] = 0xFF;
    ASSERT_EQ(LoadFromBytes(MakeDds({.width = 6, .height = 6, .data = blocks}), &image), 0);
    EXPECT_EQ(GetImageDataSize(&image), 32);
    // Pixel (5, 5) lies in the last block and (3, 3) in the first, whose zero bytes decode to
    // opaque black. Treating 6 pixels as one block a row would lose the white one.
    EXPECT_EQ(GetPixelArgb(&image, 5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(GetPixelArgb(&image, 3, 3), 0xFF000000u);
    ReleaseImageBuffer(&image);
    blocks.resize(31);  // one byte short of the edge blocks
    EXPECT_EQ(LoadFromBytes(MakeDds({.width = 6, .height = 6, .data = blocks}), &image), -1);
}

// A loader placed in the user list that records what it was given and refuses.
struct LoaderSpy {
    // The loader list takes a plain function with no object behind it, so the spy keeps its
    // findings in static members.
    static inline int calls = 0;
    static inline bool sawZeroedImage = true;
    static int Refuse(StreamSource* stream, ImageBuffer* image) {
        ++calls;
        ImageBuffer zero{};
        // Once false it stays false, so a single bad call among several is not covered up by a
        // later good one.
        sawZeroedImage = sawZeroedImage && std::memcmp(image, &zero, sizeof zero) == 0;
        uint8_t skip[3];
        stream->ops.read(skip, 1, sizeof skip, stream->handle);  // moves the position on
        image->width = 99;                                       // leaves a mark the next loader must not see
        return -1;
    }
};

// The initialiser runs at start-up and registers both statics, so what one test leaves in them
// does not reach the next.
const bool loaderSpyRestored = test_support::RestoreBeforeEachTest(LoaderSpy::calls) &&
                               test_support::RestoreBeforeEachTest(LoaderSpy::sawZeroedImage);

TEST(LoaderChain, EveryLoaderStartsAtPositionZeroWithAZeroedImage) {
    LoaderSpy::calls = 0;
    LoaderSpy::sawZeroedImage = true;
    // The same spy stands in both places: the second call sees whether the chain cleaned up after
    // the first.
    ImageLoaders.userLoaders[0] = LoaderSpy::Refuse;
    ImageLoaders.userLoaders[1] = LoaderSpy::Refuse;
    ImageLoaders.userLoaderCount = 2;
    ImageBuffer image;
    ASSERT_EQ(LoadFromBytes(EncodePng({.width = 2, .height = 2}), &image), 0);
    // Both spies were asked before the PNG loader took the file. The load succeeds only if the
    // position was set back after their reads, since the PNG signature stands at the very start.
    EXPECT_EQ(LoaderSpy::calls, 2);
    EXPECT_TRUE(LoaderSpy::sawZeroedImage);
    EXPECT_EQ(image.width, 2);
    ReleaseImageBuffer(&image);

    // No loader knows this text, so the chain runs to its end and returns -1. Each spy is asked
    // once more, and no block may stay behind.
    LoaderSpy::calls = 0;
    const int blocks = GetAllocBlockCount();
    EXPECT_EQ(LoadFromBytes(Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, &image), -1);
    EXPECT_EQ(LoaderSpy::calls, 2);
    EXPECT_EQ(GetAllocBlockCount(), blocks);
    // A fresh table drops the spies, which would otherwise be asked on each later load.
    ImageLoaders = ImageLoaderTable{};
}

TEST(LoaderChain, MemorySourcesMirrorsAlphaImagesAndBitmaps) {
    const Bytes picture = MakeBgra(0x08080808, 3, 1, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3});
    const Bytes alpha = MakeBgra(0x08080808, 3, 1, {9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7});
    const int blocks = GetAllocBlockCount();

    ImageBuffer image, alphaImage;
    // The 1 after each size marks the source as memory, and the last argument mirrors both images.
    // Whole pixels change places; the bytes inside a pixel keep their order.
    ASSERT_EQ(LoadImageWithAlpha(nullptr, picture.data(), int(picture.size()), 1, alpha.data(),
                                 int(alpha.size()), 1, &image, &alphaImage, 1),
              0);
    EXPECT_EQ(PixelBytes(image), (Bytes{3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}));  // mirrored
    EXPECT_EQ(PixelBytes(alphaImage), (Bytes{7, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9, 9}));
    ReleaseImageBuffer(&image);
    ReleaseImageBuffer(&alphaImage);

    // an alpha image that fails to load is no error
    const Bytes junk = {1, 2, 3};
    // The three results differ: 0 when both images load, 1 when only the picture does, -1 when the
    // picture itself fails. After 1 the alpha image's pixels are null, so there is nothing of it
    // to release.
    EXPECT_EQ(LoadImageWithAlpha(nullptr, picture.data(), int(picture.size()), 1, junk.data(),
                                 int(junk.size()), 1, &image, &alphaImage, 0),
              1);
    EXPECT_EQ(alphaImage.pixels, nullptr);
    ReleaseImageBuffer(&image);
    EXPECT_EQ(
        LoadImageWithAlpha(nullptr, junk.data(), int(junk.size()), 1, nullptr, 0, 1, &image, &alphaImage, 0),
        -1);

    // as a bitmap: an ARGB8 image is converted into 24-bit rows of its own
    DibInfo* info = nullptr;
    void* bits = nullptr;
    ASSERT_EQ(LoadImageSource(nullptr, picture.data(), int(picture.size()), 1, 1, 0, &image, &info, &bits),
              0);
    EXPECT_EQ(info->header.bitCount, 24);
    // A negative height marks the rows as top-down.
    EXPECT_EQ(info->header.height, -1);
    // Three 3-byte pixels without their alpha, then three zero bytes that pad the row from 9 to
    // 12.
    EXPECT_EQ(std::memcmp(bits, "\1\1\1\2\2\2\3\3\3\0\0\0", 12), 0);
    // The caller owns the bitmap's header and its bits as two separate blocks. The image is not
    // released here, and the count below still returns to where it was, so the conversion has
    // already given up the ARGB8 pixels.
    TV_FREE(bits);
    TV_FREE(info);
    EXPECT_EQ(GetAllocBlockCount(), blocks);
}

// Binary mode keeps bytes equal to a newline as they are. The stream is a temporary, closed at the
// end of the statement, so the file is complete before a loader opens it.
void WriteFile(const char* name, const Bytes& bytes) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(LoaderChain, FilesWithAndWithoutTheirAlphaFile) {
    test_support::ScopedTempDirectory directory;
    WriteFile("pic.bgra", MakeBgra(0x08080808, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
    WriteFile("pic_a.bgra", MakeBgra(0x08080808, 2, 1, {9, 9, 9, 9, 0, 0, 0, 0}));
    const int blocks = GetAllocBlockCount();

    ImageBuffer image, alphaImage;
    // Only the picture's name is passed; the loader finds pic_a.bgra by putting _a before the
    // extension. The 0 after each size marks the source as a file.
    ASSERT_EQ(LoadImageWithAlpha("pic.bgra", nullptr, 0, 0, nullptr, 0, 0, &image, &alphaImage, 0), 0);
    EXPECT_EQ(PixelBytes(image), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(PixelBytes(alphaImage), (Bytes{9, 9, 9, 9, 0, 0, 0, 0}));
    ReleaseImageBuffer(&image);
    ReleaseImageBuffer(&alphaImage);

    std::remove("pic_a.bgra");
    // Without the alpha file the picture still loads, with the same result, 1, as for a broken
    // alpha image in memory.
    ASSERT_EQ(LoadImageWithAlpha("pic.bgra", nullptr, 0, 0, nullptr, 0, 0, &image, &alphaImage, 1), 1);
    EXPECT_EQ(PixelBytes(image), (Bytes{5, 6, 7, 8, 1, 2, 3, 4}));  // mirrored
    EXPECT_EQ(alphaImage.pixels, nullptr);
    ReleaseImageBuffer(&image);

    // A name that cannot be opened gives -1 and leaves no block allocated.
    EXPECT_EQ(LoadImageBuffer("missing.png", nullptr, 0, 0, &image, 0), -1);
    EXPECT_EQ(GetAllocBlockCount(), blocks);
}

TEST(LoaderChain, AlphaFileNames) {
    // The suffix goes before the last '.' of the whole path, even one in a directory's name, and
    // at the end when there is none. The search goes by double-byte characters, so a '.' taken as
    // a second byte does not count as the start of an extension.
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"pic\\char.png", "pic\\char_a.png"}, {"image", "image_a"},
        {"dir.v\\pic", "dir_a.v\\pic"},       {"a.b.png", "a.b_a.png"},
        {"ab\x81.c", "ab\x81.c_a"},  // the '.' after a lead byte belongs to that character
        {"\x82\xa0.bmp", "\x82\xa0_a.bmp"},
    };
    for (const Case& c : cases) {
        char out[64];
        ASSERT_EQ(MakeAlphaFileName(c.path, out, sizeof out), 0) << c.path;
        EXPECT_STREQ(out, c.expected);
    }
    // The output needs room for the name, two more characters and the terminator. "abcde.x" needs
    // 7 + 2 + 1 = 10 and fails with -1; "abcd.x" needs exactly 9 and fits.
    char small[9];
    EXPECT_EQ(MakeAlphaFileName("abcde.x", small, sizeof small), -1);
    EXPECT_EQ(MakeAlphaFileName("abcd.x", small, sizeof small), 0);
    EXPECT_STREQ(small, "abcd_a.x");
}

}  // namespace
