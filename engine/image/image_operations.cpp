// Operations on whole images: blits, the scaled blit, mirror, clear, the 180-degree
// turn, the half-size reduction and the export as a bitmap.
#include <algorithm>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/geometry.h"
#include "engine/image/image.h"
#include "engine/image/image_internal.h"

using namespace image_internal;

namespace {

// Row and column offsets are worked out in 64 bits, so a large image cannot overflow an int.
// Nothing checks x and y: the caller must have clipped them to the image.
uint8_t* PixelAt(const ImageBuffer* image, int x, int y) {
    return image->pixels + int64_t{y} * image->pitch + int64_t{x} * image->layout.bytesPerPixel;
}

// The two pixels must not overlap, which is why the mirror and turn loops stop before the middle
// column.
void SwapPixels(uint8_t* a, uint8_t* b, int bytes) {
    std::swap_ranges(a, a + bytes, b);
}

// A plain view of a source image: itself, or a decoded copy of its DXT blocks that
// the caller releases. The source's own block is never freed or replaced.
bool GetPlainSource(const ImageBuffer* source, ImageBuffer* copy, const ImageBuffer** plain) {
    // Zeroed before anything can fail, because callers release the copy on every path, including
    // those where nothing was decoded into it.
    std::memset(copy, 0, sizeof(ImageBuffer));
    *plain = source;
    if (source->layout.compression == kCompressionNone) return true;
    if (DecodeDxtImageCopy(source, copy) != 0) return false;
    *plain = copy;
    return true;
}

// Right and bottom are exclusive: on an image 10 wide, 0 to 10 passes and 0 to 11 fails. Empty and
// reversed rectangles fail too, so an accepted rectangle is at least one pixel each way.
bool IsRectInside(int left, int top, int right, int bottom, const ImageBuffer* image) {
    return left >= 0 && left < right && right <= image->width && top >= 0 && top < bottom &&
           bottom <= image->height;
}

// With red in the high byte, the bytes in memory run blue, green, red, the order of a 24-bit
// bitmap. Such rows can be handed out without conversion.
bool IsRgb24(const PixelLayout& layout) {
    return layout.bytesPerPixel == 3 && layout.redMask == 0xFF0000 && layout.greenMask == 0xFF00 &&
           layout.blueMask == 0xFF;
}

// Copies rows of rowBytes bytes into a new block of the given pitch; null on failure.
uint8_t* CopyRows(const ImageBuffer* image, int64_t rowBytes, int64_t pitch) {
    // The zeroed block leaves the padding at the end of each row 0. The caller owns the block, and
    // rowBytes must not exceed pitch.
    auto* block = static_cast<uint8_t*>(TV_ALLOC_ZERO(pitch * image->height));
    if (block == nullptr) return nullptr;
    for (int y = 0; y < image->height; ++y)
        std::memcpy(block + y * pitch, PixelAt(image, 0, y), size_t(rowBytes));
    return block;
}

// One colour channel of a packed pixel; width 0 means the layout lacks it.
struct Channel {
    uint32_t mask;
    int shift;
    int width;
};

// Averages two or four pixels channel by channel; bits of no channel become 0.
uint32_t AveragePixels(const Channel (&channels)[4], const uint32_t* values, int count) {
    // A shift replaces the division, so count must be 2 or 4.
    const int shift = count == 4 ? 2 : 1;
    uint32_t result = 0;
    for (const Channel& channel : channels) {
        if (channel.width == 0) continue;
        uint32_t sum = 0;
        for (int i = 0; i < count; ++i)
            sum += ChannelValue(values[i], channel.mask, channel.shift, channel.width);
        // The average rounds down: channel values 31, 31, 30 and 0 add up to 92, and 92 >> 2 gives
        // 23. The mask keeps the result out of neighbouring channels.
        result |= (sum >> shift) << channel.shift & channel.mask;
    }
    return result;
}

}  // namespace

// Copies a rectangle with format conversion, clipping it to both images. A rectangle that misses
// either image returns 0 with no pixels copied; -1 means missing pixels or a failed decode.
int BlitImage(int srcX, int srcY, int width, int height, int dstX, int dstY, const ImageBuffer* source,
              ImageBuffer* destination) {
    if (source->pixels == nullptr || destination->pixels == nullptr) return -1;
    ImageBuffer decoded;
    const ImageBuffer* plain;
    // The source is left as it is, but a DXT destination is itself turned into plain pixels, even
    // when clipping then leaves nothing to copy. The source goes first, so its failure leaves the
    // destination untouched.
    if (!GetPlainSource(source, &decoded, &plain) || DecodeDxtImage(destination) != 0) {
        ReleaseImageBuffer(&decoded);
        return -1;
    }
    // A negative start on either side shrinks the size and moves the other side along;
    // then the size is cut to what both images hold.
    auto clip = [](int64_t& from, int64_t& to, int64_t& size, int fromSize, int toSize) {
        // With from -5, to 2 and size 20, the five missing pixels go: size 15, to 7, from 0. This
        // step may lift a negative to above 0, so to is tested afterwards.
        if (from < 0) {
            size += from;
            to -= from;
            from = 0;
        }
        if (to < 0) {
            size += to;
            from -= to;
            to = 0;
        }
        // A start beyond either image makes the size negative here, which the test before the
        // conversion catches.
        size = std::min({size, toSize - to, fromSize - from});
    };
    // Held in 64 bits so that the sums in clip cannot overflow for extreme arguments.
    int64_t fromX = srcX, fromY = srcY, toX = dstX, toY = dstY, across = width, down = height;
    clip(fromX, toX, across, plain->width, destination->width);
    clip(fromY, toY, down, plain->height, destination->height);
    if (across > 0 && down > 0) {
        const IntRect rect{static_cast<int>(fromX), static_cast<int>(fromY), static_cast<int>(fromX + across),
                           static_cast<int>(fromY + down)};
        ConvertPixels(destination->pixels, destination->pitch, &destination->layout, plain->pixels,
                      plain->pitch, &plain->layout, nullptr, 0, nullptr, static_cast<int>(toX),
                      static_cast<int>(toY), &rect, 0, 0, 0, 0, 0, 0, 0, 1);
    }
    ReleaseImageBuffer(&decoded);
    return 0;
}

// Stretches one rectangle onto another, walking the destination and sampling the source. Unlike
// BlitImage it does not clip: a rectangle that is empty or reaches outside its image returns -1.
// With smooth 1 it blends four neighbours; any other value takes the nearest pixel up and to the
// left.
int ScaleBlitImage(int srcLeft, int srcTop, int srcRight, int srcBottom, const ImageBuffer* source,
                   int dstLeft, int dstTop, int dstRight, int dstBottom, ImageBuffer* destination,
                   int smooth) {
    if (!IsRectInside(srcLeft, srcTop, srcRight, srcBottom, source) ||
        !IsRectInside(dstLeft, dstTop, dstRight, dstBottom, destination))
        return -1;
    const int sourceWidth = srcRight - srcLeft, sourceHeight = srcBottom - srcTop;
    const int destWidth = dstRight - dstLeft, destHeight = dstBottom - dstTop;
    // Equal sizes need no sampling, so smooth has no effect here.
    if (sourceWidth == destWidth && sourceHeight == destHeight)
        return BlitImage(srcLeft, srcTop, sourceWidth, sourceHeight, dstLeft, dstTop, source, destination);

    ImageBuffer decoded;
    const ImageBuffer* plain;
    if (!GetPlainSource(source, &decoded, &plain) || DecodeDxtImage(destination) != 0) {
        ReleaseImageBuffer(&decoded);
        return -1;
    }
    // The record is copied but the pixels are shared, so reader must not be released or used after
    // decoded is.
    ImageBuffer reader = *plain;  // plain pixels: reading does not change the record
    // Steps are 16.16 fixed point: 100 source pixels over 40 give 163840, or 2.5 pixels. The
    // division rounds down, so the last sample, 39 * 2.5 = 97.5, stays inside the rectangle. The
    // divisors are at least 1 because of the rectangle check.
    const int64_t stepX = int64_t{sourceWidth} * 65536 / destWidth;
    const int64_t stepY = int64_t{sourceHeight} * 65536 / destHeight;
    int64_t y = int64_t{srcTop} * 65536;
    for (int dy = dstTop; dy < dstBottom; ++dy, y += stepY) {
        int64_t x = int64_t{srcLeft} * 65536;
        for (int dx = dstLeft; dx < dstRight; ++dx, x += stepX) {
            const int px = static_cast<int>(x >> 16), py = static_cast<int>(y >> 16);
            int color[4] = {0, 0, 0, 0};  // red, green, blue, alpha
            if (smooth != 1) {
                GetImagePixel(&reader, px, py, &color[0], &color[1], &color[2], &color[3]);
            } else {
                // Neighbours past the right and bottom edges repeat the edge pixels.
                const int nextX = std::min(px + 1, plain->width - 1),
                          nextY = std::min(py + 1, plain->height - 1);
                const uint32_t fx = static_cast<uint32_t>(x & 0xFFFF), fy = static_cast<uint32_t>(y & 0xFFFF);
                // The largest product, 65535 * 65535, still fits in 32 bits. Halfway between
                // pixels both ways, fx and fy are 32768 and the weights are 16383, 16383, 16383
                // and 16384. They total at most 65534, so a blend cannot exceed its brightest
                // corner.
                const uint32_t weights[4] = {(65535 - fy) * (65535 - fx) >> 16, (65535 - fy) * fx >> 16,
                                             fy * (65535 - fx) >> 16, fy * fx >> 16};
                const int corners[4][2] = {{px, py}, {nextX, py}, {px, nextY}, {nextX, nextY}};
                uint32_t sums[4] = {0, 0, 0, 0};
                for (int i = 0; i < 4; ++i) {
                    int corner[4] = {0, 0, 0, 0};
                    GetImagePixel(&reader, corners[i][0], corners[i][1], &corner[0], &corner[1], &corner[2],
                                  &corner[3]);
                    for (int c = 0; c < 4; ++c) sums[c] += static_cast<uint32_t>(corner[c]) * weights[i];
                }
                for (int c = 0; c < 4; ++c) color[c] = static_cast<int>(sums[c] >> 16);
            }
            SetImagePixel(destination, dx, dy, color[0], color[1], color[2], color[3]);
        }
    }
    ReleaseImageBuffer(&decoded);
    return 0;
}

// Returns 0 when bits points at the image's own pixels, which live only as long as the image, 1
// when bits is a new block the caller must free, and -1 on failure. Callers must keep 0 and 1
// apart, or they leak the block or free the image's pixels.
int ImageToDib(const ImageBuffer* image, DibInfo* info, void** bits, int forceCopy, int forceTrueColour) {
    std::memset(info, 0, sizeof(DibInfo));
    if (image->pixels == nullptr) return -1;
    DibHeader& header = info->header;
    header.size = sizeof(DibHeader);
    header.width = image->width;
    header.height = -image->height;  // rows top-down
    header.planes = 1;
    const int64_t width = image->width;

    if (image->layout.bytesPerPixel == 1 && image->layout.compression == kCompressionNone &&
        !forceTrueColour) {
        header.bitCount = 8;
        std::memcpy(info->colors, image->layout.palette, sizeof info->colors);
        // Bitmap rows are padded to four bytes: a width of 5 takes 8.
        const int64_t rowSize = (width + 3) / 4 * 4;
        header.imageSize = static_cast<uint32_t>(rowSize * image->height);
        // Sharing works only if the image's rows already have the bitmap's padding; otherwise they
        // are copied to the new pitch.
        if (!forceCopy && image->pitch == rowSize) {
            *bits = image->pixels;
            return 0;
        }
        *bits = CopyRows(image, width, rowSize);
        return *bits != nullptr ? 1 : -1;
    }

    header.bitCount = 24;
    // A width of 5 needs 15 bytes, padded to 16.
    const int64_t rowSize = (width * 3 + 3) / 4 * 4;
    header.imageSize = static_cast<uint32_t>(rowSize * image->height);
    if (IsRgb24(image->layout) && image->layout.compression == kCompressionNone && !forceCopy) {
        if (image->pitch == rowSize) {
            *bits = image->pixels;
            return 0;
        }
        *bits = CopyRows(image, width * 3, rowSize);
        return *bits != nullptr ? 1 : -1;
    }
    // Reached by the remaining formats, by 8-bit images when true colour is forced, and by 24-bit
    // images when a copy is forced.
    auto* block = static_cast<uint8_t*>(TV_ALLOC_ZERO(rowSize * image->height));
    if (block == nullptr) return -1;
    PixelLayout rgb24{};
    InitRgb24Layout(&rgb24);
    const IntRect rect{0, 0, image->width, image->height};
    if (ConvertPixels(block, static_cast<int>(rowSize), &rgb24, image->pixels, image->pitch, &image->layout,
                      nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0) < 0) {
        // The block has not been handed out yet, so it must be freed here.
        TV_FREE(block);
        return -1;
    }
    *bits = block;
    return 1;
}

// Mirrors left to right in place. A DXT image is decoded first and stays decoded, since its blocks
// cannot be swapped pixel by pixel.
int MirrorImage(ImageBuffer* image) {
    if (image->width <= 0 || image->height <= 0 || image->pixels == nullptr) return -1;
    if (DecodeDxtImage(image) != 0) return -1;
    // Read after the decode, which changes the layout.
    const int bytes = image->layout.bytesPerPixel;
    if (bytes < 1 || bytes > 4) return 0;
    for (int y = 0; y < image->height; ++y) {
        // Going only halfway matters: a full pass would swap each pair back. At width 5, columns 0
        // and 4 then 1 and 3 trade places, and column 2 stays.
        for (int x = 0; x < image->width / 2; ++x)
            SwapPixels(PixelAt(image, x, y), PixelAt(image, image->width - 1 - x, y), bytes);
    }
    return 0;
}

// Sets the bytes of the clipped rectangle to 0, which in a palette image means index 0. An image
// without pixels counts as success.
int ClearImageRect(ImageBuffer* image, int x, int y, int width, int height) {
    if (image->pixels == nullptr) return 0;
    // Only the start is clamped here; the end still comes from the unclamped x. With x -3 and
    // width 10, columns 0 to 6 are cleared.
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = static_cast<int>(std::min<int64_t>(int64_t{x} + width, image->width));
    const int bottom = static_cast<int>(std::min<int64_t>(int64_t{y} + height, image->height));
    // The test of left against right keeps a negative width from becoming a huge size_t.
    for (int row = top; row < bottom && left < right; ++row)
        std::memset(PixelAt(image, left, row), 0, size_t(right - left) * image->layout.bytesPerPixel);
    return 0;
}

// Turns the image by 180 degrees in place. Compressed images are refused with -1 rather than
// decoded, as MirrorImage would do.
int FlipImage(ImageBuffer* image) {
    if (image->layout.compression != kCompressionNone) return -1;
    const int bytes = image->layout.bytesPerPixel;
    if (image->pixels == nullptr || bytes < 1 || bytes > 4) return 0;
    const int width = image->width, height = image->height;
    // Each pixel of the upper half trades with its opposite: in a 4 x 3 image, (0, 0) with (3, 2).
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width; ++x)
            SwapPixels(PixelAt(image, x, y), PixelAt(image, width - 1 - x, height - 1 - y), bytes);
    }
    if (height % 2 == 1) {  // the middle row turns too
        for (int x = 0; x < width / 2; ++x)
            SwapPixels(PixelAt(image, x, height / 2), PixelAt(image, width - 1 - x, height / 2), bytes);
    }
    return 0;
}

// Halves a rectangle by averaging 2 x 2 blocks, or pairs when one side is already 1. The same y
// applies to source and destination, while the columns have their own starts.
int ShrinkImageHalf(const PixelLayout* layout, void* dst, int dstPitch, const void* src, int srcPitch,
                    int dstX, int /*unused*/, int srcX, int y, int width, int height) {
    // An odd side other than 1 would leave a row or column without a partner.
    if ((width != 1 && width % 2 != 0) || (height != 1 && height % 2 != 0)) return -1;
    const int bytes = layout->bytesPerPixel;
    // Other formats return 0 with nothing written, so 0 alone does not prove that dst was filled.
    if ((layout->depth != 16 && layout->depth != 32) || (bytes != 2 && bytes != 4)) return 0;
    const Channel channels[4] = {{layout->redMask, layout->redShift, layout->redWidth},
                                 {layout->greenMask, layout->greenShift, layout->greenWidth},
                                 {layout->blueMask, layout->blueShift, layout->blueWidth},
                                 {layout->alphaMask, layout->alphaShift, layout->alphaWidth}};
    auto* out = static_cast<uint8_t*>(dst) + int64_t{y} * dstPitch + int64_t{dstX} * bytes;
    const auto* in = static_cast<const uint8_t*>(src) + int64_t{y} * srcPitch + int64_t{srcX} * bytes;
    auto read = [&](int column, int row) {
        return LoadPixel(in + int64_t{row} * srcPitch + int64_t{column} * bytes, bytes);
    };

    if (width == 1 && height == 1) {
        std::memcpy(out, in, size_t(bytes));
        return 0;
    }
    // A step of 0 keeps reads on the single column or row. For a 1 x 8 source, output row 3
    // averages rows 6 and 7 of column 0.
    const int stepX = width == 1 ? 0 : 1, stepY = height == 1 ? 0 : 1;
    const int count = stepX + stepY == 2 ? 4 : 2;
    for (int row = 0; row < std::max(height / 2, 1); ++row) {
        for (int column = 0; column < std::max(width / 2, 1); ++column) {
            const int sx = column * 2 * stepX, sy = row * 2 * stepY;
            // The second read is the pair's partner, to the right or below. For a full block it is
            // the diagonal pixel, and the branch below replaces it.
            uint32_t values[4] = {read(sx, sy), read(sx + stepX, sy + stepY), 0, 0};
            if (count == 4) {
                values[1] = read(sx + 1, sy);
                values[2] = read(sx, sy + 1);
                values[3] = read(sx + 1, sy + 1);
            }
            StorePixel(out + int64_t{row} * dstPitch + int64_t{column} * bytes, bytes,
                       AveragePixels(channels, values, count));
        }
    }
    return 0;
}
