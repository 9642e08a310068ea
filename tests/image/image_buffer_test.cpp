/*
 * Checks pixel layouts, color conversion, image buffer sizes and soft-image handles against small
 * results worked out by hand. Layouts come from the mask helper or the Init functions and are then
 * passed to the buffer and color calls. Some buffer tests create and release an image, while
 * others fill in an ImageBuffer by hand so that sizes and mip offsets can be checked without
 * allocating pixels. The last test works on the global SoftImages table, which it expects to be
 * empty at the start and leaves empty.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/image/image.h"
#include "tests/image/image_fixtures.h"

namespace {

using image_fixtures::MaskLayout;

TEST(PixelLayout, InitLayoutFromMasksDescribesEachChannel) {
    // A channel's width is the number of set bits and its shift is the lowest one: 0x3E0 covers
    // bits 5 to 9, so both are 5. The four masks together fill 0xFFFF, which leaves nothing for
    // xMask.
    PixelLayout layout = MaskLayout(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
    EXPECT_EQ(layout.bytesPerPixel, 2);
    EXPECT_EQ(layout.redWidth, 5);
    EXPECT_EQ(layout.greenWidth, 5);
    EXPECT_EQ(layout.blueWidth, 5);
    EXPECT_EQ(layout.alphaWidth, 1);
    EXPECT_EQ(layout.redShift, 10);
    EXPECT_EQ(layout.greenShift, 5);
    EXPECT_EQ(layout.blueShift, 0);
    EXPECT_EQ(layout.alphaShift, 15);
    EXPECT_EQ(layout.xMask, 0u);

    // Without an alpha mask the top byte belongs to no channel, so it becomes the x field.
    layout = MaskLayout(32, 0xFF0000, 0xFF00, 0xFF, 0);
    EXPECT_EQ(layout.xMask, 0xFF000000u);
    EXPECT_EQ(layout.xShift, 24);
    EXPECT_EQ(layout.xWidth, 8);

    layout = MaskLayout(32, 0xFFFFFFFF, 0, 0, 0);  // a whole-word channel
    EXPECT_EQ(layout.redWidth, 32);
    EXPECT_EQ(layout.xMask, 0u);
}

TEST(PixelLayout, UpdateXMaskAtEveryDepth) {
    PixelLayout layout{};
    InitXrgb8Layout(&layout);
    EXPECT_EQ(UpdateXMask(&layout)->xMask, 0xFF000000u);  // depth 32: no shift past the word
    InitArgb8Layout(&layout);
    EXPECT_EQ(UpdateXMask(&layout)->xMask, 0u);
    layout = MaskLayout(16, 0x7C00, 0x3E0, 0x1F, 0);
    // Only bits inside the depth count: the three masks cover 0x7FFF of a 16-bit pixel, so bit 15
    // alone is left.
    EXPECT_EQ(UpdateXMask(&layout)->xMask, 0x8000u);
}

TEST(PixelLayout, StandardLayouts) {
    PixelLayout layout{};
    InitGrayLayout(&layout);
    EXPECT_EQ(layout.depth, 8);
    EXPECT_EQ(layout.xMask, 0xFF000000u);
    // The gray palette is a ramp where entry i has the value i in its channels, sampled here at
    // 77.
    EXPECT_EQ(layout.palette[77].red, 77);
    EXPECT_EQ(layout.palette[77].blue, 77);
    InitRgb24Layout(&layout);
    EXPECT_EQ(layout.bytesPerPixel, 3);
    EXPECT_EQ(layout.alphaWidth, 0);
    InitArgb8Layout(&layout);
    EXPECT_EQ(layout.alphaMask, 0xFF000000u);
    EXPECT_EQ(layout.alphaShift, 24);
}

TEST(ImageBuffer, CreatePadsRowsToFourBytesAndReleaseZeroes) {
    // Expected pitch for a width of 3: 24 bits need 9 bytes and round up to 12, 8 bits go from 3
    // to 4, 16 bits from 6 to 8, and 32 bits already fit in 12.
    struct Case {
        int depth;
        int pitch;
    } cases[] = {{24, 12}, {8, 4}, {16, 8}, {32, 12}};
    for (const Case& c : cases) {
        PixelLayout layout = MaskLayout(c.depth, 0, 0, 0, 0);
        ImageBuffer image{};
        ASSERT_EQ(CreateImageBuffer(3, 2, &layout, &image), 0);
        EXPECT_EQ(image.pitch, c.pitch) << c.depth;
        EXPECT_EQ(image.mipCount, 0);
        EXPECT_EQ(GetImageDataSize(&image), c.pitch * 2);
        ReleaseImageBuffer(&image);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(image.width, 0);
    }
    // A negative width must fail without leaving a pixel pointer behind.
    ImageBuffer image{};
    EXPECT_EQ(CreateArgb8Image(-1, 4, &image), -1);
    EXPECT_EQ(image.pixels, nullptr);
}

TEST(ImageBuffer, DataSizeOfCompressedImagesAndMipChains) {
    // The pixels pointer stays null throughout, because the size comes from the layout,
    // dimensions, pitch and mip count alone.
    ImageBuffer image{};
    InitArgb8Layout(&image.layout);
    image.layout.compression = kCompressionDxt1;
    image.width = image.height = 6;
    // 6 x 6 needs 2 x 2 blocks, and a DXT1 block takes 8 bytes.
    EXPECT_EQ(GetImageDataSize(&image), 32);  // partial blocks at the edges are stored whole

    image.layout.compression = kCompressionDxt5;
    image.width = image.height = 256;
    image.mipCount = 3;
    // DXT5 blocks take 16 bytes, so 64 x 64 blocks make 65536, and each halving of both sides
    // divides that by four.
    EXPECT_EQ(GetImageDataSize(&image), 65536 + 16384 + 4096);

    // the smallest levels of a DXT chain are whole blocks
    image.width = image.height = 8;
    image.mipCount = 4;
    EXPECT_EQ(GetImageDataSize(&image), 64 + 16 + 16 + 16);
    image.layout.compression = kCompressionDxt1;
    EXPECT_EQ(GetImageDataSize(&image), 32 + 8 + 8 + 8);

    // 16 x 4 DXT5: levels 16x4, 8x2, 4x1, 2x1, 1x1
    image.layout.compression = kCompressionDxt5;
    image.width = 16;
    image.height = 4;
    image.mipCount = 5;
    const int64_t dxtLevels[] = {64, 32, 16, 16, 16};
    for (int level = 0; level < 5; ++level) EXPECT_EQ(GetMipLevelDataSize(&image, level), dxtLevels[level]);
    // Valid levels run from 0 to mipCount - 1, and a level past the end has size 0 instead of an
    // error code.
    EXPECT_EQ(GetMipLevelDataSize(&image, 5), 0);
    EXPECT_EQ(GetImageDataSize(&image), 144);

    // plain 8 x 2 with a padded top level: the smaller levels have rows of width x 4 bytes
    InitArgb8Layout(&image.layout);
    image.width = 8;
    image.height = 2;
    // Eight pixels need 32 bytes, so 40 leaves 8 bytes of padding per row and the top level takes
    // 2 x 40 = 80. Height stops at 1 while width goes on halving.
    image.pitch = 40;
    image.mipCount = 4;
    EXPECT_EQ(GetImageDataSize(&image), 80 + 16 + 8 + 4);
}

TEST(ImageBuffer, MipLevelViewsFollowTheTopLevel) {
    std::vector<uint8_t> block(80 + 16 + 8 + 4);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
    ImageBuffer image{};
    InitArgb8Layout(&image.layout);
    image.width = 8;
    image.height = 2;
    image.pitch = 40;
    image.mipCount = 4;
    image.pixels = block.data();
    struct Level {
        int width, height, pitch;
        // Offsets are running sums of the level sizes: 80, then 80 + 16 = 96, then 96 + 8 = 104.
        int64_t offset;
    } levels[] = {{8, 2, 40, 0}, {4, 1, 16, 80}, {2, 1, 8, 96}, {1, 1, 4, 104}};
    for (int level = 0; level < 4; ++level) {
        ImageBuffer view;
        ASSERT_EQ(GetImageMipLevel(&image, level, &view), 0) << level;
        EXPECT_EQ(view.width, levels[level].width);
        EXPECT_EQ(view.height, levels[level].height);
        EXPECT_EQ(view.pitch, levels[level].pitch);
        // A view points into the vector's memory and owns nothing, so neither the views nor the
        // image are released here.
        EXPECT_EQ(view.pixels, block.data() + levels[level].offset);
        EXPECT_EQ(view.mipCount, 0);
    }
    ImageBuffer view;
    EXPECT_EQ(GetImageMipLevel(&image, 4, &view), -1);
    image.mipCount = 0;  // the top level only
    EXPECT_EQ(GetImageMipLevel(&image, 0, &view), 0);
    EXPECT_EQ(GetImageMipLevel(&image, 1, &view), -1);

    // DXT levels: whole blocks, pitch 0
    image.layout.compression = kCompressionDxt5;
    image.width = image.height = 8;
    image.mipCount = 4;
    // Levels 0 to 2 take 64, 16 and 16 bytes, so level 3 starts at 96. Only the address is
    // compared; no pixel is read.
    ASSERT_EQ(GetImageMipLevel(&image, 3, &view), 0);
    EXPECT_EQ(view.width, 1);
    EXPECT_EQ(view.pitch, 0);
    EXPECT_EQ(view.pixels, block.data() + 64 + 16 + 16);
}

TEST(PixelColor, EncodeOnStandardAndPackedLayouts) {
    PixelLayout xrgb{}, argb{};
    InitXrgb8Layout(&xrgb);
    InitArgb8Layout(&argb);
    PixelLayout rgb565 = MaskLayout(16, 0xF800, 0x7E0, 0x1F, 0);
    PixelLayout wide = MaskLayout(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000);

    // Xrgb8 ignores the alpha argument and sets the unused byte to ones.
    EXPECT_EQ(EncodePixelColor(&xrgb, 1, 2, 3, 4), 0xFF010203u);
    EXPECT_EQ(EncodePixelColor(&argb, 1, 2, 3, 4), 0x04010203u);
    EXPECT_EQ(EncodePixelColor(&argb, 0x101, 0x1FF, 0x203, 0x304), 0x0401FF03u);  // low bytes only
    EXPECT_EQ(EncodePixelColor(&rgb565, 200, 100, 50, 0), (200u >> 3) << 11 | (100u >> 2) << 5 | 50u >> 3);
    // ten-bit channels widen without a negative shift: 255 stays the maximum
    EXPECT_EQ(EncodePixelColor(&wide, 255, 0, 255, 255), 0x3FF003FFu | 0xC0000000u);
}

TEST(PixelColor, EncodeOnPaletteTakesTheNearestLowestEntry) {
    PixelLayout layout{};
    InitPaletteLayout(&layout);
    // Every entry starts far from the colors searched for, so only 5, 7 and 9 can win.
    // PaletteEntry lists blue first, so {30, 20, 10} is red 10, green 20, blue 30.
    for (auto& entry : layout.palette) entry = PaletteEntry{200, 200, 200, 0};
    layout.palette[5] = PaletteEntry{30, 20, 10, 0};
    layout.palette[9] = PaletteEntry{30, 20, 10, 0};
    layout.palette[7] = PaletteEntry{31, 20, 10, 0};
    // Entries 5 and 9 match equally well and the lower index wins. The alpha argument of 99 has no
    // effect.
    EXPECT_EQ(EncodePixelColor(&layout, 10, 20, 30, 99), 5u);
    // Blue 32 is 1 away from entry 7 and 2 away from entry 5.
    EXPECT_EQ(EncodePixelColor(&layout, 10, 20, 32, 0), 7u);
}

TEST(PixelColor, Decode) {
    PixelLayout rgb565 = MaskLayout(16, 0xF800, 0x7E0, 0x1F, 0);
    PixelLayout argb{}, xrgb{};
    InitArgb8Layout(&argb);
    InitXrgb8Layout(&xrgb);
    // Starting at -1 makes an output that was never written show up in the comparison.
    int r = -1, g = -1, b = -1, a = -1;
    DecodePixelColor(&rgb565, 0xFFFF, &r, &g, &b, &a);
    EXPECT_EQ((std::array{r, g, b, a}), (std::array{255, 255, 255, 0}));
    // Channels scale by 255 / maximum and round down, giving 131, 129 and 131. The alpha pointer
    // may be null.
    DecodePixelColor(&rgb565, 0x8410, &r, &g, &b, nullptr);  // 16, 32, 16
    EXPECT_EQ((std::array{r, g, b}), (std::array{16 * 255 / 31, 32 * 255 / 63, 16 * 255 / 31}));

    DecodePixelColor(&argb, 0x80402010, &r, &g, &b, &a);
    EXPECT_EQ((std::array{r, g, b, a}), (std::array{0x40, 0x20, 0x10, 0x80}));
    a = 77;
    DecodePixelColor(&xrgb, 0xFF010203, &r, &g, &b, &a);
    EXPECT_EQ((std::array{r, g, b, a}), (std::array{1, 2, 3, 77}));  // alpha left as it was

    PixelLayout argb1555 = MaskLayout(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
    // Alpha has a single bit here, so a set bit scales to 255.
    DecodePixelColor(&argb1555, 0x8000 | 31 << 10, &r, &g, &b, &a);
    EXPECT_EQ((std::array{r, g, b, a}), (std::array{255, 0, 0, 255}));
}

TEST(ImagePixel, SetAndGetInsideOnlyAndGetPixelArgb) {
    ImageBuffer image{};
    ASSERT_EQ(CreateArgb8Image(3, 2, &image), 0);
    EXPECT_EQ(SetImagePixel(&image, 2, 1, 10, 20, 30, 40), 0);
    EXPECT_EQ(SetImagePixel(&image, 3, 0, 1, 1, 1, 1), -1);
    EXPECT_EQ(SetImagePixel(&image, -1, 0, 1, 1, 1, 1), -1);
    EXPECT_EQ(SetImagePixel(&image, 0, 2, 1, 1, 1, 1), -1);
    int r, g, b, a;
    ASSERT_EQ(GetImagePixel(&image, 2, 1, &r, &g, &b, &a), 0);
    EXPECT_EQ((std::array{r, g, b, a}), (std::array{10, 20, 30, 40}));
    EXPECT_EQ(GetImagePixel(&image, 0, -1, &r, &g, &b, &a), -1);
    // The bytes run alpha, red, green, blue: 40, 10, 20, 30 is 28 0A 14 1E in hex.
    EXPECT_EQ(GetPixelArgb(&image, 2, 1), 0x280A141Eu);
    EXPECT_EQ(GetPixelArgb(&image, 3, 1), 0u);  // outside
    ReleaseImageBuffer(&image);
    // Release zeroes the width and height, so even (0, 0) now lies outside.
    EXPECT_EQ(GetPixelArgb(&image, 0, 0), 0u);

    // narrow channels land in the top bits of their byte; a palette pixel is looked up
    PixelLayout rgb565 = MaskLayout(16, 0xF800, 0x7E0, 0x1F, 0);
    ASSERT_EQ(CreateImageBuffer(1, 1, &rgb565, &image), 0);
    image.pixels[0] = 0xFF;
    image.pixels[1] = 0xFF;
    // Red 31 becomes 31 << 3 = 0xF8 and green 63 << 2 = 0xFC, unlike DecodePixelColor, which
    // scales both to 255.
    EXPECT_EQ(GetPixelArgb(&image, 0, 0), 0xF8FCF8u);
    ReleaseImageBuffer(&image);

    PixelLayout palette{};
    InitPaletteLayout(&palette);
    palette.palette[3] = PaletteEntry{1, 2, 3, 9};
    ASSERT_EQ(CreateImageBuffer(1, 1, &palette, &image), 0);
    image.pixels[0] = 3;
    // The entry's fourth byte, 9, does not appear here, while GetImagePixel below returns it as
    // alpha.
    EXPECT_EQ(GetPixelArgb(&image, 0, 0), 0x030201u);
    ASSERT_EQ(GetImagePixel(&image, 0, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ((std::array{r, g, b, a}), (std::array{3, 2, 1, 9}));
    ReleaseImageBuffer(&image);
}

// Puts a record in the soft-image table the way a create call would.
int AddSoftImage(int slot, int checkId) {
    auto* record = static_cast<SoftImageRecord*>(TV_ALLOC_ZERO(sizeof(SoftImageRecord)));
    CreateArgb8Image(2, 2, &record->image);
    record->checkId = checkId;
    SoftImages.slots[slot] = record;
    SoftImages.liveCount += 1;
    // endIndex is one past the highest used slot, so filling a lower slot must not move it.
    if (slot >= SoftImages.endIndex) SoftImages.endIndex = slot + 1;
    return MakeHandleValue(SoftImage, checkId, slot);
}

TEST(SoftImages, DeleteChecksHandlesAndKeepsTheEndIndex) {
    // Read again at the end: both counts must agree, so each block allocated in between has to be
    // freed.
    const int blocks = GetAllocBlockCount();
    const int first = AddSoftImage(0, 5);
    const int last = AddSoftImage(6, 7);
    EXPECT_EQ(DeleteSoftImage(MakeHandleValue(SoftImage, 8, 6)), -1);  // check id differs
    EXPECT_EQ(DeleteSoftImage(MakeHandleValue(GraphHandle, 7, 6)), -1);
    EXPECT_EQ(DeleteSoftImage(MakeHandleValue(SoftImage, 7, 3)), -1);  // empty slot
    EXPECT_EQ(DeleteSoftImage(-1), -1);
    EXPECT_EQ(DeleteSoftImage(last), 0);
    // The end index drops from 7 past the empty slots 5 to 1 and stops just after slot 0, which is
    // still in use.
    EXPECT_EQ(SoftImages.endIndex, 1);
    EXPECT_EQ(DeleteSoftImage(last), -1);
    EXPECT_EQ(DeleteSoftImage(first), 0);
    EXPECT_EQ(SoftImages.endIndex, 0);
    EXPECT_EQ(SoftImages.liveCount, 0);

    // Slots with gaps before and between them check that termination finds both records.
    AddSoftImage(2, 1);
    AddSoftImage(40, 2);
    EXPECT_EQ(TerminateSoftImages(), 0);
    EXPECT_EQ(SoftImages.liveCount, 0);
    EXPECT_EQ(SoftImages.endIndex, 0);
    EXPECT_EQ(GetAllocBlockCount(), blocks);
}

}  // namespace
