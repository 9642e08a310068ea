// Images in memory: the pixel-format record, the image buffer that owns its pixels,
// pixel access, the one conversion routine through which every subsystem moves
// pixels between formats, the image operations around it, and the soft-image table.
// Pixels are stored blue, green, red, alpha; 2-, 3- and 4-byte pixels read little-endian.
#pragma once

#include <cstdint>

struct IntRect;

// PixelLayout::compression values. DXT data is stored as 4x4 blocks of 8 bytes
// (DXT1) or 16 bytes (DXT2-5), row of blocks by row of blocks; blocks at the right and
// bottom edge of a side that is not a multiple of 4 are stored whole.
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionDxt1 = 1;
constexpr uint32_t kCompressionDxt2 = 2;
constexpr uint32_t kCompressionDxt3 = 3;
constexpr uint32_t kCompressionDxt4 = 4;
constexpr uint32_t kCompressionDxt5 = 5;

struct PaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;  // 0
};

// How one pixel is stored. A 1-byte pixel is an index into the palette; the channel
// fields then describe the palette colours as X8R8G8B8 values.
struct PixelLayout {
    uint16_t depth;          // bits per pixel: 8, 16, 24 or 32 (4 or 8 for DXT data)
    uint16_t bytesPerPixel;  // 1 to 4
    uint8_t redWidth, greenWidth, blueWidth, alphaWidth;  // 0: the channel is absent
    uint8_t redShift, greenShift, blueShift, alphaShift;
    uint32_t redMask, greenMask, blueMask, alphaMask;
    uint32_t xMask;  // bits of no channel (the X of X8R8G8B8)
    PaletteEntry palette[256];
    uint8_t xShift, xWidth;  // set only by the initialisers that say so
    uint32_t compression;
};

// An image in memory. Rows run top-down, pitch bytes apart; the image owns its pixels
// (from DebugAlloc). Compressed images keep their DXT blocks with pitch 0.
struct ImageBuffer {
    PixelLayout layout;
    int32_t width;
    int32_t height;
    int32_t pitch;
    uint8_t* pixels;   // null for an empty buffer
    int32_t mipCount;  // mip levels stored, the top level included; 0 or 1: the top level only
};

// ---- Standard layouts (all return 0). Fields the table leaves untouched keep their values.

int InitPaletteLayout(PixelLayout* layout);  // 8-bit indices; the caller fills the palette
int InitGrayLayout(PixelLayout* layout);     // 8-bit grey: palette entry i is (i, i, i)
int InitXrgb8Layout(PixelLayout* layout);
int InitArgb8Layout(PixelLayout* layout);
int InitRgb24Layout(PixelLayout* layout);
// Any layout from a bit depth and four channel masks; xMask holds the remaining bits.
int InitLayoutFromMasks(PixelLayout* layout, int depth, uint32_t redMask, uint32_t greenMask,
                        uint32_t blueMask, uint32_t alphaMask);
// Recomputes xMask from depth and the channel masks; returns the layout.
PixelLayout* UpdateXMask(PixelLayout* layout);

// ---- Image buffers

// Copies the whole layout in, pads rows to 4 bytes and allocates the pixels: 0, or -1
// when the size is not allowed or the allocation fails (the layout and sizes are stored).
int CreateImageBuffer(int width, int height, const PixelLayout* layout, ImageBuffer* image);
int CreateArgb8Image(int width, int height, ImageBuffer* image);
int CreateXrgb8Image(int width, int height, ImageBuffer* image);
// Frees the pixels and zeroes the record; 0.
int ReleaseImageBuffer(ImageBuffer* image);
// Bytes of pixel data, DXT blocks and mip levels included.
int64_t GetImageDataSize(const ImageBuffer* image);
// Mip levels follow the top level in the same block. Level n halves the sides of level
// n - 1 (at least 1 pixel); plain levels after the top one have rows of width x
// bytesPerPixel bytes, DXT levels are whole blocks.
// Bytes of one level; 0 when the image holds no such level.
int64_t GetMipLevelDataSize(const ImageBuffer* image, int level);
// One level as an image over the image's own pixels (the view owns nothing and holds one
// level); 0, or -1 when the image holds no such level.
int GetImageMipLevel(const ImageBuffer* image, int level, ImageBuffer* view);

// ---- One pixel

// The pixel value for a colour (the low byte of each argument); the nearest palette
// entry for 1-byte layouts.
uint32_t EncodePixelColor(const PixelLayout* layout, int red, int green, int blue, int alpha);
// Splits a value into 0-255 channels; any out pointer may be null; 0.
int DecodePixelColor(const PixelLayout* layout, uint32_t value, int* red, int* green, int* blue, int* alpha);
// The pixel at (x, y) as an A8R8G8B8-ordered value; 0 when the image has no pixels
// or the position lies outside it.
uint32_t GetPixelArgb(const ImageBuffer* image, int x, int y);
// Both decode a compressed image first. 0, or -1 outside the image.
int SetImagePixel(ImageBuffer* image, int x, int y, int red, int green, int blue, int alpha);
int GetImagePixel(ImageBuffer* image, int x, int y, int* red, int* green, int* blue, int* alpha);

// ---- DXT data

// Decodes a compressed image in place to ARGB8 (the mip levels are dropped). 0, also for
// an image that is not compressed; -1 when the output cannot be allocated.
int DecodeDxtImage(ImageBuffer* image);
// Decodes a compressed image into a new ARGB8 image and leaves the source alone, for
// images whose pixels the caller does not own. 0 or -1; out is zeroed first.
int DecodeDxtImageCopy(const ImageBuffer* source, ImageBuffer* out);

// ---- Conversion

// Moves the rectangle sourceRect of the source to (destX, destY) of the destination,
// converting between the two layouts. The alpha image (null pixels: none) supplies
// alpha through its red channel. The destination must hold the rectangle: nothing is clipped.
// keyColor is 0xRRGGBB for keyToAlpha and a raw source value for skipKey.
// Returns 0, -1 when refused (empty rectangle, compressed layouts, an 8-bit source required),
// or for a palette copy without conversion the largest index copied.
int ConvertPixels(void* destPixels, int destPitch, const PixelLayout* destLayout, const void* sourcePixels,
                  int sourcePitch, const PixelLayout* sourceLayout, const void* alphaPixels, int alphaPitch,
                  const PixelLayout* alphaLayout, int destX, int destY, const IntRect* sourceRect, int mirror,
                  int keyToAlpha, uint32_t keyColor, int dither, int alphaOnly, int alphaFromRed, int skipKey,
                  int remapPalettes);

// ---- Image operations

// Copies a rectangle between images, clipped to both; 0, or -1 when an image has no
// pixels or a compressed one cannot be decoded.
int BlitImage(int srcX, int srcY, int width, int height, int dstX, int dstY, const ImageBuffer* source,
              ImageBuffer* destination);
// Scales a rectangle into another, nearest pixel or (smooth 1) bilinear; -1 for
// rectangles that do not lie inside their images.
int ScaleBlitImage(int srcLeft, int srcTop, int srcRight, int srcBottom, const ImageBuffer* source,
                   int dstLeft, int dstTop, int dstRight, int dstBottom, ImageBuffer* destination,
                   int smooth);
// Mirrors left-right in place, decoding compressed data first; 0, or -1 for an empty
// image or a failed decode.
int MirrorImage(ImageBuffer* image);
// Zeroes the rectangle's bytes (clipped to the image); 0.
int ClearImageRect(ImageBuffer* image, int x, int y, int width, int height);
// Turns the image by 180 degrees; 0, or -1 for a compressed image.
int FlipImage(ImageBuffer* image);
// Halves a 16- or 32-bit area (width and height each 1 or even) into the destination,
// both starting at row y; 0, or -1 for an odd size other than 1.
int ShrinkImageHalf(const PixelLayout* layout, void* dst, int dstPitch, const void* src, int srcPitch,
                    int dstX, int unused, int srcX, int y, int width, int height);

// ---- Device-independent bitmaps (the export form and the BMP file's information header)

struct DibHeader {
    uint32_t size;  // 40
    int32_t width;
    int32_t height;  // negative: rows top-down
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;  // 0 plain, 1 RLE8, 2 RLE4, 3 bit fields
    uint32_t imageSize;
    int32_t xPixelsPerMeter;
    int32_t yPixelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
};
static_assert(sizeof(DibHeader) == 40, "the file form of the header");

struct DibInfo {
    DibHeader header;
    PaletteEntry colors[256];
};

// Describes the image as an 8-bit or 24-bit top-down bitmap. 0: bits point at the
// image's own pixels; 1: bits are a new block the caller frees with DebugFree; -1 on failure.
int ImageToDib(const ImageBuffer* image, DibInfo* info, void** bits, int forceCopy, int forceTrueColour);

// ---- Soft images (handle kind 11): nothing creates them; they are deleted and swept.

constexpr int kSoftImageSlotCount = 8192;

struct SoftImageRecord {
    ImageBuffer image;
    int32_t checkId;
};

struct SoftImageTable {
    SoftImageRecord* slots[kSoftImageSlotCount];
    int liveCount;
    int endIndex;  // one past the highest occupied slot
};

extern SoftImageTable SoftImages;

// 0, or -1 for a bad handle.
int DeleteSoftImage(int handle);
int DeleteAllSoftImages();
// The shut-down entry: deletes every soft image; 0.
int TerminateSoftImages();
