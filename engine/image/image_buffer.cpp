// Pixel layouts, image buffers and one-pixel access.
#include <algorithm>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/image/image.h"
#include "engine/image/image_internal.h"

using namespace image_internal;

namespace {

// The X8R8G8B8 channel fields shared by every standard layout.
void SetStandardChannels(PixelLayout* layout, int depth, int bytesPerPixel, bool alpha) {
    // Neither the palette nor the x fields are touched here, so each initialiser has to set xMask
    // itself after this call.
    layout->depth = static_cast<uint16_t>(depth);
    layout->bytesPerPixel = static_cast<uint16_t>(bytesPerPixel);
    layout->redShift = 16;
    layout->redMask = 0xFF0000;
    layout->redWidth = 8;
    layout->greenShift = 8;
    layout->greenMask = 0xFF00;
    layout->greenWidth = 8;
    layout->blueShift = 0;
    layout->blueMask = 0xFF;
    layout->blueWidth = 8;
    layout->alphaShift = alpha ? 24 : 0;
    layout->alphaMask = alpha ? 0xFF000000 : 0;
    layout->alphaWidth = alpha ? 8 : 0;
    layout->compression = kCompressionNone;
}

// Lowest set bit and the run of set bits from there; all zero for an empty mask.
void DescribeMask(uint32_t mask, uint8_t* shift, uint8_t* width) {
    *shift = 0;
    *width = 0;
    // __builtin_ctz is undefined for 0, so an absent channel leaves early with shift 0 and width
    // 0.
    if (mask == 0) return;
    int low = __builtin_ctz(mask);
    // Inverting the shifted mask turns the first clear bit into the lowest set one: 0xF800 gives
    // low 11, run 0x1F and width 5. A full 32-bit run would invert to 0, hence its own case. In a
    // mask with gaps only the lowest run counts: 0xF0F0 gives shift 4, width 4.
    uint32_t run = mask >> low;
    *shift = static_cast<uint8_t>(low);
    *width = static_cast<uint8_t>(run == 0xFFFFFFFFu ? 32 : __builtin_ctz(~run));
}

// Bits of a pixel value of the layout's depth.
uint32_t DepthBits(int depth) {
    return LowBits(depth > 32 ? 32 : depth);
}

// A channel placed in the byte of an A8R8G8B8 value whose top bit is topBit: narrower
// channels land in the top bits of their byte, wider ones keep their top 8 bits.
uint32_t PlaceInByte(uint32_t value, int width, int topBit) {
    // Unlike ResizeChannel this fills the freed low bits with zeros: a 5-bit 31 becomes 248, not
    // 255. A 10-bit 1023 becomes 255.
    uint32_t eight = width <= 8 ? value << (8 - width) : value >> (width - 8);
    return (eight & 0xFF) << (topBit - 7);
}

// A negative coordinate turns into a huge unsigned number, so one comparison per axis covers both
// ends.
bool IsInside(const ImageBuffer* image, int x, int y) {
    return static_cast<unsigned>(x) < static_cast<unsigned>(image->width) &&
           static_cast<unsigned>(y) < static_cast<unsigned>(image->height);
}

// Does no bounds check; callers test IsInside first. The products are 64-bit so that a large image
// cannot overflow the offset.
uint8_t* PixelAddress(const ImageBuffer* image, int x, int y) {
    return image->pixels + static_cast<int64_t>(y) * image->pitch +
           static_cast<int64_t>(x) * image->layout.bytesPerPixel;
}

// The A8R8G8B8 value of one pixel of a DXT image, from the block that holds it.
uint32_t GetDxtPixelArgb(const ImageBuffer* image, int x, int y) {
    // Example for a DXT1 image 10 pixels wide: 3 blocks across, so pixel (5, 6) lies in block 1 *
    // 3 + 1 = 4, at byte 32, and is entry 2 * 4 + 1 = 9 of the decoded block.
    const int64_t blocksAcross = DxtBlocksAlong(image->width);
    const int blockBytes = image->layout.compression == kCompressionDxt1 ? 8 : 16;
    const uint8_t* block = image->pixels + (static_cast<int64_t>(y / 4) * blocksAcross + x / 4) * blockBytes;
    // The whole block is decoded for a single pixel, so reading many pixels this way repeats the
    // work up to 16 times per block.
    uint32_t decoded[16];
    DecodeDxtBlock(block, image->layout.compression, decoded);
    return decoded[(y % 4) * 4 + x % 4];
}

}  // namespace

int InitPaletteLayout(PixelLayout* layout) {
    SetStandardChannels(layout, 8, 1, false);
    // The mask refers to the 32-bit palette colours, not to the one-byte index, which is why it
    // lies above the 8 bits of depth.
    layout->xMask = 0xFF000000;
    return 0;
}

int InitGrayLayout(PixelLayout* layout) {
    InitPaletteLayout(layout);
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<uint8_t>(i);
        layout->palette[i] = PaletteEntry{level, level, level, 0};
    }
    return 0;
}

int InitXrgb8Layout(PixelLayout* layout) {
    SetStandardChannels(layout, 32, 4, false);
    layout->xMask = 0xFF000000;
    // Code that reads xShift and xWidth can rely on them only after this initialiser or
    // InitLayoutFromMasks; the other ones leave the old values.
    layout->xShift = 24;
    layout->xWidth = 8;
    return 0;
}

int InitArgb8Layout(PixelLayout* layout) {
    SetStandardChannels(layout, 32, 4, true);
    layout->xMask = 0;
    return 0;
}

int InitRgb24Layout(PixelLayout* layout) {
    SetStandardChannels(layout, 24, 3, false);
    layout->xMask = 0;
    return 0;
}

int InitLayoutFromMasks(PixelLayout* layout, int depth, uint32_t redMask, uint32_t greenMask,
                        uint32_t blueMask, uint32_t alphaMask) {
    layout->depth = static_cast<uint16_t>(depth);
    layout->bytesPerPixel = static_cast<uint16_t>(depth / 8);
    layout->compression = kCompressionNone;
    layout->redMask = redMask;
    layout->greenMask = greenMask;
    layout->blueMask = blueMask;
    layout->alphaMask = alphaMask;
    // With depth 16 and the masks 0x7C00, 0x3E0, 0x1F and 0, the bit left over is 0x8000, which
    // the last DescribeMask call below records as xShift 15 and xWidth 1.
    layout->xMask = DepthBits(depth) & ~(redMask | greenMask | blueMask | alphaMask);
    DescribeMask(redMask, &layout->redShift, &layout->redWidth);
    DescribeMask(greenMask, &layout->greenShift, &layout->greenWidth);
    DescribeMask(blueMask, &layout->blueShift, &layout->blueWidth);
    DescribeMask(alphaMask, &layout->alphaShift, &layout->alphaWidth);
    DescribeMask(layout->xMask, &layout->xShift, &layout->xWidth);
    return 0;
}

PixelLayout* UpdateXMask(PixelLayout* layout) {
    // The widths must already match the masks: when they add up to the depth, the masks are not
    // looked at. xShift and xWidth are not refreshed.
    const int channelBits = layout->redWidth + layout->greenWidth + layout->blueWidth + layout->alphaWidth;
    if (channelBits == layout->depth) {
        layout->xMask = 0;
    } else {
        layout->xMask = DepthBits(layout->depth) &
                        ~(layout->redMask | layout->greenMask | layout->blueMask | layout->alphaMask);
    }
    return layout;
}

int CreateImageBuffer(int width, int height, const PixelLayout* layout, ImageBuffer* image) {
    // The record is filled in before the first check, so after a failure it holds null pixels and
    // can still go to ReleaseImageBuffer.
    std::memcpy(&image->layout, layout, sizeof(PixelLayout));
    image->width = width;
    image->height = height;
    image->pitch = 0;
    image->pixels = nullptr;
    image->mipCount = 0;
    if (width < 0 || height < 0) return -1;
    // Computed in 64 bits so that the range test below sees the true value. Five 3-byte pixels
    // take 15 bytes and get a pitch of 16; six take 18 and get 20.
    const int64_t pitch = (static_cast<int64_t>(width) * layout->bytesPerPixel + 3) / 4 * 4;
    if (pitch > INT32_MAX) return -1;
    image->pitch = static_cast<int32_t>(pitch);
    image->pixels = static_cast<uint8_t*>(TV_ALLOC(pitch * height));
    return image->pixels != nullptr ? 0 : -1;
}

int CreateArgb8Image(int width, int height, ImageBuffer* image) {
    // Zeroed first because the initialiser leaves the palette and the x shift and width alone, and
    // CreateImageBuffer copies the whole layout into the image.
    PixelLayout layout{};
    InitArgb8Layout(&layout);
    return CreateImageBuffer(width, height, &layout, image);
}

int CreateXrgb8Image(int width, int height, ImageBuffer* image) {
    PixelLayout layout{};
    InitXrgb8Layout(&layout);
    return CreateImageBuffer(width, height, &layout, image);
}

int ReleaseImageBuffer(ImageBuffer* image) {
    // Must not be given a view from GetImageMipLevel, whose pixels belong to another image. The
    // zeroing below makes a second release do nothing.
    if (image->pixels != nullptr) TV_FREE(image->pixels);
    std::memset(image, 0, sizeof(ImageBuffer));
    return 0;
}

int64_t GetMipLevelDataSize(const ImageBuffer* image, int level) {
    const int levels = image->mipCount > 1 ? image->mipCount : 1;
    if (level < 0 || level >= levels || image->width <= 0 || image->height <= 0) return 0;
    // Sides are halved by shifting and stop at 1: level 2 of a 10 x 3 image is 2 x 1.
    const int64_t width = std::max(int64_t{image->width} >> level, int64_t{1});
    const int64_t height = std::max(int64_t{image->height} >> level, int64_t{1});
    const uint32_t compression = image->layout.compression;
    if (compression == kCompressionNone) {
        // Only the top level has padded rows. For a 24-bit image 5 pixels wide, level 0 has rows
        // of 16 bytes and level 1, 2 pixels wide, rows of 6.
        const int64_t pitch = level == 0 ? image->pitch : width * image->layout.bytesPerPixel;
        return pitch * height;
    }
    // An unknown compression counts as holding no data, which also makes GetImageMipLevel refuse
    // the image.
    if (compression > kCompressionDxt5) return 0;
    const int64_t blockBytes = compression == kCompressionDxt1 ? 8 : 16;
    // A 10 x 10 DXT1 level is 3 x 3 blocks of 8 bytes, 72 in all.
    return DxtBlocksAlong(width) * DxtBlocksAlong(height) * blockBytes;
}

int64_t GetImageDataSize(const ImageBuffer* image) {
    int64_t total = 0;
    // A mipCount of 0 still means one stored level, so the loop runs at least once.
    for (int level = 0; level < std::max(image->mipCount, 1); ++level)
        total += GetMipLevelDataSize(image, level);
    return total;
}

int GetImageMipLevel(const ImageBuffer* image, int level, ImageBuffer* view) {
    // The view is cleared before the image is read, so the two must be different records.
    std::memset(view, 0, sizeof(ImageBuffer));
    // A size of 0 stands for every reason to refuse: a level out of range, an empty image or an
    // unknown compression.
    if (image->pixels == nullptr || GetMipLevelDataSize(image, level) == 0) return -1;
    int64_t offset = 0;
    // Levels are packed without gaps, so a level starts at the sum of the sizes before it.
    for (int before = 0; before < level; ++before) offset += GetMipLevelDataSize(image, before);
    view->layout = image->layout;
    view->width = std::max(image->width >> level, 1);
    view->height = std::max(image->height >> level, 1);
    // Has to follow the same row rule as GetMipLevelDataSize, or rows and level offsets would no
    // longer agree.
    view->pitch = image->layout.compression != kCompressionNone ? 0
                  : level == 0                                  ? image->pitch
                                                                : view->width * image->layout.bytesPerPixel;
    view->pixels = image->pixels + offset;
    return 0;
}

uint32_t EncodePixelColor(const PixelLayout* layout, int red, int green, int blue, int alpha) {
    const uint32_t r = red & 0xFF, g = green & 0xFF, b = blue & 0xFF, a = alpha & 0xFF;
    if (layout->bytesPerPixel == 1) {
        // Searches all 256 entries for the smallest squared distance in blue, green and red. Alpha
        // plays no part, and the first of several equally near entries wins.
        int best = 0;
        int bestDistance = INT32_MAX;
        for (int i = 0; i < 256; ++i) {
            const PaletteEntry& entry = layout->palette[i];
            const int db = entry.blue - static_cast<int>(b);
            const int dg = entry.green - static_cast<int>(g);
            const int dr = entry.red - static_cast<int>(r);
            const int distance = db * db + dg * dg + dr * dr;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        return static_cast<uint32_t>(best);
    }
    auto place = [](uint32_t value, int width, int shift) -> uint32_t {
        // An absent channel adds nothing, and a shift of 32 or more would be undefined for a
        // 32-bit value.
        if (width == 0 || shift >= 32) return 0;
        return ResizeChannel(value, 8, width) << shift;
    };
    // Bits of no channel are stored as ones: pure red in X8R8G8B8 gives 0xFFFF0000. In a 5-6-5
    // layout red 255, green 128, blue 0 gives 0xF800 | 32 << 5 = 0xFC00.
    uint32_t value = place(r, layout->redWidth, layout->redShift) |
                     place(g, layout->greenWidth, layout->greenShift) |
                     place(b, layout->blueWidth, layout->blueShift) | layout->xMask;
    if (layout->alphaWidth != 0) value |= place(a, layout->alphaWidth, layout->alphaShift);
    return value;
}

int DecodePixelColor(const PixelLayout* layout, uint32_t value, int* red, int* green, int* blue, int* alpha) {
    auto scaled = [value](uint32_t mask, int shift, int width) -> int {
        if (width == 0) return 0;
        // Held in 64 bits because a very wide channel times 255 would not fit in 32. A 5-bit 16
        // gives 16 * 255 / 31 = 131, rounded down.
        const uint64_t channel = ChannelValue(value, mask, shift, width);
        return static_cast<int>(channel * 255 / LowBits(width));
    };
    // With three 8-bit colour channels no scaling is needed, so masking and shifting is enough.
    if (layout->redWidth == 8 && layout->greenWidth == 8 && layout->blueWidth == 8) {
        if (red != nullptr) *red = static_cast<int>((value & layout->redMask) >> layout->redShift);
        if (green != nullptr) *green = static_cast<int>((value & layout->greenMask) >> layout->greenShift);
        if (blue != nullptr) *blue = static_cast<int>((value & layout->blueMask) >> layout->blueShift);
        // On this path a layout without alpha leaves *alpha as the caller set it, while the
        // general path below writes 0.
        if (alpha != nullptr && layout->alphaWidth != 0) {
            *alpha = layout->alphaWidth == 8
                         ? static_cast<int>((value & layout->alphaMask) >> layout->alphaShift)
                         : scaled(layout->alphaMask, layout->alphaShift, layout->alphaWidth);
        }
        return 0;
    }
    if (red != nullptr) *red = scaled(layout->redMask, layout->redShift, layout->redWidth);
    if (green != nullptr) *green = scaled(layout->greenMask, layout->greenShift, layout->greenWidth);
    if (blue != nullptr) *blue = scaled(layout->blueMask, layout->blueShift, layout->blueWidth);
    if (alpha != nullptr) *alpha = scaled(layout->alphaMask, layout->alphaShift, layout->alphaWidth);
    return 0;
}

uint32_t GetPixelArgb(const ImageBuffer* image, int x, int y) {
    if (image->pixels == nullptr || !IsInside(image, x, y)) return 0;
    const PixelLayout& layout = image->layout;
    if (layout.compression != kCompressionNone) return GetDxtPixelArgb(image, x, y);
    const uint32_t value = LoadPixel(PixelAddress(image, x, y), layout.bytesPerPixel);
    if (layout.bytesPerPixel == 1) {
        // The result has 0 in its alpha byte; the entry's reserved byte is not passed on.
        const PaletteEntry& entry = layout.palette[value];
        return static_cast<uint32_t>(entry.red) << 16 | static_cast<uint32_t>(entry.green) << 8 | entry.blue;
    }
    // Narrow channels are shifted up, not stretched, so a full 5-bit red reads as 0xF8 here but as
    // 255 through GetImagePixel.
    uint32_t argb = PlaceInByte(ChannelValue(value, layout.blueMask, layout.blueShift, layout.blueWidth),
                                layout.blueWidth, 7) |
                    PlaceInByte(ChannelValue(value, layout.greenMask, layout.greenShift, layout.greenWidth),
                                layout.greenWidth, 15) |
                    PlaceInByte(ChannelValue(value, layout.redMask, layout.redShift, layout.redWidth),
                                layout.redWidth, 23);
    if (layout.alphaWidth != 0) {
        argb |= PlaceInByte(ChannelValue(value, layout.alphaMask, layout.alphaShift, layout.alphaWidth),
                            layout.alphaWidth, 31);
    }
    return argb;
}

int SetImagePixel(ImageBuffer* image, int x, int y, int red, int green, int blue, int alpha) {
    // Decoding replaces the layout and pitch, so both are read only afterwards. It happens before
    // the position is checked: even a call outside the image leaves it decoded.
    if (DecodeDxtImage(image) != 0) return -1;
    if (image->pixels == nullptr || !IsInside(image, x, y)) return -1;
    const uint32_t value = EncodePixelColor(&image->layout, red, green, blue, alpha);
    StorePixel(PixelAddress(image, x, y), image->layout.bytesPerPixel, value);
    return 0;
}

int GetImagePixel(ImageBuffer* image, int x, int y, int* red, int* green, int* blue, int* alpha) {
    if (DecodeDxtImage(image) != 0) return -1;
    if (image->pixels == nullptr || !IsInside(image, x, y)) return -1;
    const uint32_t value = LoadPixel(PixelAddress(image, x, y), image->layout.bytesPerPixel);
    // The stored value is an index, so it must go through the palette; DecodePixelColor would take
    // it for a colour. Alpha comes from the entry's reserved byte.
    if (image->layout.bytesPerPixel == 1) {
        const PaletteEntry& entry = image->layout.palette[value];
        if (red != nullptr) *red = entry.red;
        if (green != nullptr) *green = entry.green;
        if (blue != nullptr) *blue = entry.blue;
        if (alpha != nullptr) *alpha = entry.reserved;
        return 0;
    }
    return DecodePixelColor(&image->layout, value, red, green, blue, alpha);
}
