#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/image/image.h"

namespace {

using Pixel = std::array<int, 4>;  // red, green, blue, alpha

// A compressed image of the given blocks, as the DDS reader leaves one.
ImageBuffer MakeDxtImage(uint32_t compression, int width, int height, const std::vector<uint8_t>& blocks) {
    ImageBuffer image{};
    InitArgb8Layout(&image.layout);
    image.layout.compression = compression;
    image.layout.depth = compression == kCompressionDxt1 ? 4 : 8;
    image.width = width;
    image.height = height;
    image.pixels = static_cast<uint8_t*>(TV_ALLOC(static_cast<int64_t>(blocks.size())));
    std::memcpy(image.pixels, blocks.data(), blocks.size());
    return image;
}

Pixel PixelAt(const ImageBuffer& image, int x, int y) {
    const uint8_t* p = image.pixels + y * image.pitch + x * 4;
    return {p[2], p[1], p[0], p[3]};
}

// Decodes one block and returns its 16 pixels, row by row.
std::vector<Pixel> DecodeBlock(uint32_t compression, const std::vector<uint8_t>& block) {
    ImageBuffer image = MakeDxtImage(compression, 4, 4, block);
    EXPECT_EQ(DecodeDxtImage(&image), 0);
    EXPECT_EQ(image.layout.compression, kCompressionNone);
    EXPECT_EQ(image.pitch, 16);
    std::vector<Pixel> pixels;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) pixels.push_back(PixelAt(image, x, y));
    }
    ReleaseImageBuffer(&image);
    return pixels;
}

TEST(Dxt, Dxt1FourColourAndThreeColourForms) {
    // colour 0 red, colour 1 blue, each row indices 0, 1, 2, 3
    std::vector<Pixel> pixels =
        DecodeBlock(kCompressionDxt1, {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4});
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(pixels[y * 4 + 0], (Pixel{255, 0, 0, 255}));
        EXPECT_EQ(pixels[y * 4 + 1], (Pixel{0, 0, 255, 255}));
        EXPECT_EQ(pixels[y * 4 + 2], (Pixel{170, 0, 85, 255}));
        EXPECT_EQ(pixels[y * 4 + 3], (Pixel{85, 0, 170, 255}));
    }
    pixels = DecodeBlock(kCompressionDxt1, {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4});
    EXPECT_EQ(pixels[0], (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixels[1], (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixels[2], (Pixel{127, 0, 127, 255}));
    EXPECT_EQ(pixels[3], (Pixel{127, 0, 127, 0}));
}

TEST(Dxt, ExplicitAlpha) {
    // alpha nibbles: pixel 0 is 0xF, pixel 1 is 0x8, the rest 0; colour 0 white
    std::vector<Pixel> pixels =
        DecodeBlock(kCompressionDxt3, {0x8F, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(pixels[0], (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixels[1], (Pixel{255, 255, 255, 136}));
    EXPECT_EQ(pixels[2][3], 0);
}

TEST(Dxt, InterpolatedAlphaTables) {
    // indices 0..7 in the first eight pixels: 3-bit groups 0,1,2,...,7 = 0xFAC688 little-endian
    const std::vector<uint8_t> indices = {0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA};
    struct Case {
        uint8_t alpha0, alpha1;
        std::array<int, 8> table;
    } cases[] = {{255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
                 {0, 255, {0, 255, 51, 102, 153, 204, 0, 255}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> block = {c.alpha0, c.alpha1};
        block.insert(block.end(), indices.begin(), indices.end());
        block.insert(block.end(), {0, 0, 0, 0, 0, 0, 0, 0});
        std::vector<Pixel> pixels = DecodeBlock(kCompressionDxt5, block);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(pixels[i][3], c.table[i]) << i;
            EXPECT_EQ(pixels[i + 8][3], c.table[i]) << i + 8;
        }
    }
}

TEST(Dxt, PremultipliedAlphaIsUndoneAndClamped) {
    // DXT2: pixel 0 alpha 8 * 17 = 136, pixel 1 alpha 0; colour 0 = (12, 12, 0) in 5-6-5,
    // which decodes to (98, 48, 0); colour 1 white, used by pixel 2 with alpha 136.
    std::vector<uint8_t> block = {0x08, 0x08, 0, 0, 0, 0, 0, 0, 0x80, 0x61, 0xFF, 0xFF, 0x10, 0, 0, 0};
    std::vector<Pixel> pixels = DecodeBlock(kCompressionDxt2, block);
    EXPECT_EQ(pixels[0], (Pixel{98 * 255 / 136, 48 * 255 / 136, 0, 136}));
    EXPECT_EQ(pixels[1], (Pixel{98, 48, 0, 0}));
    EXPECT_EQ(pixels[2], (Pixel{255, 255, 255, 136}));  // 255 * 255 / 136 stops at 255
}

TEST(Dxt, EdgeBlocksKeepThePixelsInsideTheImage) {
    // 6x6: four blocks, the right and bottom ones partial; each block one opaque colour
    // (colour 0 with every index 0): red, green / blue, white.
    ImageBuffer image = MakeDxtImage(
        kCompressionDxt1, 6, 6, {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0,
                                 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    EXPECT_EQ(GetImageDataSize(&image), 32);
    const uint32_t expected[2][2] = {{0xFFFF0000u, 0xFF00FF00u}, {0xFF0000FFu, 0xFFFFFFFFu}};
    // read from the blocks, still compressed
    for (auto [x, y] : {std::pair{3, 3}, std::pair{5, 0}, std::pair{0, 5}, std::pair{5, 5}, std::pair{4, 4}})
        EXPECT_EQ(GetPixelArgb(&image, x, y), expected[y / 4][x / 4]) << x << "," << y;
    EXPECT_EQ(GetPixelArgb(&image, 6, 0), 0u);  // outside the image
    EXPECT_EQ(image.layout.compression, kCompressionDxt1);

    ImageBuffer copy;
    ASSERT_EQ(DecodeDxtImageCopy(&image, &copy), 0);
    EXPECT_EQ(image.layout.compression, kCompressionDxt1);  // the source is left alone
    EXPECT_EQ(copy.pitch, 24);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            const uint32_t argb = expected[y / 4][x / 4];
            EXPECT_EQ(PixelAt(copy, x, y),
                      (Pixel{static_cast<int>(argb >> 16 & 255), static_cast<int>(argb >> 8 & 255),
                             static_cast<int>(argb & 255), 255}))
                << x << "," << y;
        }
    }
    ReleaseImageBuffer(&copy);

    int red = 0, alpha = 0;
    ASSERT_EQ(GetImagePixel(&image, 1, 1, &red, nullptr, nullptr, &alpha), 0);
    EXPECT_EQ(image.layout.compression, kCompressionNone);
    EXPECT_EQ(red, 255);
    EXPECT_EQ(alpha, 255);
    EXPECT_EQ(image.pitch, 24);
    ReleaseImageBuffer(&image);
}

TEST(Dxt, MirrorAndBlitDecodeCompressedImagesFirst) {
    // left half of the block red (index 0), right half blue (index 1)
    ImageBuffer image =
        MakeDxtImage(kCompressionDxt1, 4, 4, {0x00, 0xF8, 0x1F, 0x00, 0x50, 0x50, 0x50, 0x50});
    ImageBuffer target{};
    ASSERT_EQ(CreateArgb8Image(4, 4, &target), 0);
    ASSERT_EQ(BlitImage(0, 0, 4, 4, 0, 0, &image, &target), 0);
    EXPECT_EQ(image.layout.compression, kCompressionDxt1);  // the source keeps its blocks
    EXPECT_EQ(PixelAt(target, 0, 0), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(PixelAt(target, 3, 0), (Pixel{0, 0, 255, 255}));

    ASSERT_EQ(MirrorImage(&image), 0);
    EXPECT_EQ(image.layout.compression, kCompressionNone);
    EXPECT_EQ(PixelAt(image, 0, 2), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(image, 3, 2), (Pixel{255, 0, 0, 255}));
    ReleaseImageBuffer(&image);
    ReleaseImageBuffer(&target);
}

}  // namespace
