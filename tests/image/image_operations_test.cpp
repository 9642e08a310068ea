/*
 * Checks the image operations on tiny images whose pixels can be listed in full, so an expectation
 * names the whole result and not just a sample. MakeImage writes known values into a new XRGB8
 * image, an operation changes it or a second image, and Values reads the pixels back for
 * comparison. Steps within a test often build on the pixels the previous step left, so their order
 * matters. Images are released by hand, and the last test compares allocation counts to show that
 * nothing stays behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/image/image.h"

namespace {

// An XRGB8 image whose pixels are the given values, row by row.
ImageBuffer MakeImage(int width, int height, const std::vector<uint32_t>& values) {
    // Pixels are placed without the pitch, so this relies on rows of width * 4 bytes with no
    // padding between them. The list must hold at least width * height values, and the caller
    // releases the image.
    ImageBuffer image{};
    CreateXrgb8Image(width, height, &image);
    for (int i = 0; i < width * height; ++i) std::memcpy(image.pixels + i * 4, &values[i], 4);
    return image;
}

// Unlike MakeImage, this steps by pitch and pixel size, so row padding never enters the result.
// Each value starts at 0 so that bytes a narrower pixel doesn't fill stay 0.
std::vector<uint32_t> Values(const ImageBuffer& image) {
    std::vector<uint32_t> out;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            uint32_t value = 0;
            std::memcpy(&value, image.pixels + y * image.pitch + x * image.layout.bytesPerPixel,
                        image.layout.bytesPerPixel);
            out.push_back(value);
        }
    }
    return out;
}

constexpr uint32_t A = 0xFF0000AA, B = 0xFF0000BB, C = 0xFF0000CC, D = 0xFF0000DD, E = 0xFF0000EE;

TEST(BlitImage, ClipsNegativeStartsAndBothImages) {
    ImageBuffer source = MakeImage(4, 1, {A, B, C, D});
    ImageBuffer dest = MakeImage(4, 1, {0, 0, 0, 0});
    // Source x maps to destination x + 3, so B would already land at 4, past the last column.
    EXPECT_EQ(BlitImage(-3, 0, 5, 1, 0, 0, &source, &dest), 0);  // source x 0 lands at x 3
    EXPECT_EQ(Values(dest), (std::vector<uint32_t>{0, 0, 0, A}));
    // Columns 2 and 3 lie outside the copied span and keep the 0 and A of the step before.
    EXPECT_EQ(BlitImage(0, 0, 4, 1, -2, 0, &source, &dest), 0);  // a negative destination skips source pixels
    EXPECT_EQ(Values(dest), (std::vector<uint32_t>{C, D, 0, A}));
    // B and C land at x 2 and 3; D would land at 4 and is dropped.
    EXPECT_EQ(BlitImage(1, 0, 100, 1, 2, 0, &source, &dest), 0);  // cut to both images
    EXPECT_EQ(Values(dest), (std::vector<uint32_t>{C, D, B, C}));
    EXPECT_EQ(BlitImage(0, 0, 4, 1, 4, 0, &source, &dest), 0);  // nothing left
    EXPECT_EQ(Values(dest), (std::vector<uint32_t>{C, D, B, C}));
    ReleaseImageBuffer(&source);
    ReleaseImageBuffer(&dest);
}

TEST(ScaleBlitImage, NearestSmoothAndRefusals) {
    ImageBuffer source = MakeImage(2, 1, {0xFF000000, 0xFFFF0000});
    ImageBuffer dest = MakeImage(4, 1, {0, 0, 0, 0});
    // Two source columns spread over four give a step of 0.5: destination x 0 and 1 take the first
    // pixel, 2 and 3 the second.
    EXPECT_EQ(ScaleBlitImage(0, 0, 2, 1, &source, 0, 0, 4, 1, &dest, 0), 0);
    EXPECT_EQ(Values(dest), (std::vector<uint32_t>{0xFF000000, 0xFF000000, 0xFFFF0000, 0xFFFF0000}));

    // bilinear: the weights add up to just under one, and past the edge the edge pixel repeats
    EXPECT_EQ(ScaleBlitImage(0, 0, 2, 1, &source, 0, 0, 4, 1, &dest, 1), 0);
    // Destination x 1 lies halfway, so red is 255 / 2 cut to 0x7F; x 2 and 3 see only full red,
    // yet come out as 0xFE.
    EXPECT_EQ(Values(dest), (std::vector<uint32_t>{0xFF000000, 0xFF7F0000, 0xFFFE0000, 0xFFFE0000}));

    // Out-of-range rectangles are refused here, not clipped as in BlitImage: right edge 3 exceeds
    // the width of 2. The next calls refuse a source one column wide and a negative destination
    // start.
    EXPECT_EQ(ScaleBlitImage(0, 0, 3, 1, &source, 0, 0, 4, 1, &dest, 0), -1);
    EXPECT_EQ(ScaleBlitImage(1, 0, 1, 1, &source, 0, 0, 4, 1, &dest, 0), -1);
    EXPECT_EQ(ScaleBlitImage(0, 0, 2, 1, &source, -1, 0, 4, 1, &dest, 0), -1);
    ReleaseImageBuffer(&source);
    ReleaseImageBuffer(&dest);
}

TEST(ImageOperations, MirrorFlipAndClear) {
    ImageBuffer image = MakeImage(3, 1, {A, B, C});
    EXPECT_EQ(MirrorImage(&image), 0);
    EXPECT_EQ(Values(image), (std::vector<uint32_t>{C, B, A}));
    ReleaseImageBuffer(&image);
    EXPECT_EQ(MirrorImage(&image), -1);  // empty

    image = MakeImage(2, 2, {A, B, C, D});
    EXPECT_EQ(FlipImage(&image), 0);
    // A half turn, not just a swap of rows, which would give C, D, A, B.
    EXPECT_EQ(Values(image), (std::vector<uint32_t>{D, C, B, A}));
    ReleaseImageBuffer(&image);

    image = MakeImage(2, 3, {A, B, C, D, E, 0});  // the middle row turns as well
    EXPECT_EQ(FlipImage(&image), 0);
    EXPECT_EQ(Values(image), (std::vector<uint32_t>{0, E, D, C, B, A}));

    EXPECT_EQ(ClearImageRect(&image, 1, 1, 5, 5), 0);  // clipped to the image
    // The rows are {0, E}, {D, C}, {B, A}; only column 1 of the last two rows is inside the
    // rectangle, so C and A become 0.
    EXPECT_EQ(Values(image), (std::vector<uint32_t>{0, E, D, 0, B, 0}));
    image.layout.compression = kCompressionDxt1;
    EXPECT_EQ(FlipImage(&image), -1);
    image.layout.compression = kCompressionNone;
    ReleaseImageBuffer(&image);
}

TEST(ImageOperations, ShrinkImageHalf) {
    PixelLayout xrgb{};
    InitXrgb8Layout(&xrgb);
    // The output's byte length also serves as its row length, since each result here is a single
    // row.
    auto shrink = [&](int width, int height, std::vector<uint32_t> in, std::vector<uint32_t>& out) {
        return ShrinkImageHalf(&xrgb, out.data(), static_cast<int>(out.size() * 4), in.data(), width * 4, 0,
                               0, 0, 0, width, height);
    };
    std::vector<uint32_t> out(1, 0xDEADBEEF);
    // red 10, 20, 30, 41 average to 25; the X byte is not a channel and becomes 0
    ASSERT_EQ(shrink(2, 2, {0xFF0A0000, 0xFF140000, 0xFF1E0000, 0xFF290000}, out), 0);
    // The sum 101 / 4 is 25.25, cut to 25, or 0x19.
    EXPECT_EQ(out[0], 0x00190000u);
    ASSERT_EQ(shrink(1, 2, {0x00000010, 0x00000021}, out), 0);  // vertical pair
    // (16 + 33) / 2 is 24.5, cut to 24.
    EXPECT_EQ(out[0], 0x18u);
    ASSERT_EQ(shrink(2, 1, {0x00001000, 0x00003000}, out), 0);  // horizontal pair
    EXPECT_EQ(out[0], 0x2000u);
    ASSERT_EQ(shrink(1, 1, {0x12345678}, out), 0);  // copied as it is
    // The top byte survives here because a single pixel is not averaged.
    EXPECT_EQ(out[0], 0x12345678u);
    std::vector<uint32_t> row(2, 0);
    ASSERT_EQ(shrink(4, 1, {2, 4, 6, 10}, row), 0);
    EXPECT_EQ(row, (std::vector<uint32_t>{3, 8}));
    EXPECT_EQ(shrink(3, 2, {1, 2, 3, 4, 5, 6}, out), -1);

    PixelLayout rgb24{};
    InitRgb24Layout(&rgb24);
    // A marker value: source and destination are this same pixel, so any write would show.
    out[0] = 7;
    EXPECT_EQ(ShrinkImageHalf(&rgb24, out.data(), 4, out.data(), 4, 0, 0, 0, 0, 2, 2),
              0);  // 24-bit: untouched
    EXPECT_EQ(out[0], 7u);
}

TEST(ImageToDib, OwnPixelsCopiesAndConversions) {
    const int blocks = GetAllocBlockCount();
    PixelLayout palette{};
    InitGrayLayout(&palette);
    ImageBuffer image{};
    ASSERT_EQ(CreateImageBuffer(3, 2, &palette, &image), 0);  // pitch 4: the bitmap's own row size
    std::memset(image.pixels, 9, 8);
    DibInfo info;
    void* bits = nullptr;
    // A result of 0 means bits points into the image and must not be freed; 1 means a separate
    // block that the caller frees.
    EXPECT_EQ(ImageToDib(&image, &info, &bits, 0, 0), 0);
    EXPECT_EQ(bits, image.pixels);
    EXPECT_EQ(info.header.bitCount, 8);
    // A negative height marks a bitmap stored from the top row down.
    EXPECT_EQ(info.header.height, -2);
    EXPECT_EQ(info.colors[9].red, 9);
    EXPECT_EQ(ImageToDib(&image, &info, &bits, 1, 0), 1);  // forced copy
    EXPECT_NE(bits, image.pixels);
    TV_FREE(bits);
    EXPECT_EQ(ImageToDib(&image, &info, &bits, 0, 1), 1);  // forced true colour
    EXPECT_EQ(info.header.bitCount, 24);
    // Three pixels of three bytes make 9, padded with zeros to the 12 bytes of a bitmap row.
    EXPECT_EQ(std::memcmp(bits, "\x09\x09\x09\x09\x09\x09\x09\x09\x09\0\0\0", 12), 0);
    TV_FREE(bits);
    ReleaseImageBuffer(&image);

    PixelLayout rgb24{};
    InitRgb24Layout(&rgb24);
    ASSERT_EQ(CreateImageBuffer(3, 1, &rgb24, &image), 0);  // pitch 12 = the bitmap's
    EXPECT_EQ(ImageToDib(&image, &info, &bits, 0, 0), 0);
    // Only the description changes, not the memory; 9-byte rows no longer match the bitmap's 12,
    // which forces a copy.
    image.pitch = 9;  // a loaded image's unpadded rows
    EXPECT_EQ(ImageToDib(&image, &info, &bits, 0, 0), 1);
    TV_FREE(bits);
    ReleaseImageBuffer(&image);
    EXPECT_EQ(GetAllocBlockCount(), blocks);
}

}  // namespace
