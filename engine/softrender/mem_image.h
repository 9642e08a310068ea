// Software images: a MEMIMG is a small view (size and pixel pointers) over a
// MemImageStore, which owns the pixel memory, the pixel format and the side data.
// Several views share one store by reference count: a graph cut into cells gets one
// view per cell over the whole image's store.
#pragma once

#include <cstdint>

struct PixelLayout;
struct ImageBuffer;
struct IntRect;

// Store formats.
constexpr int kMemImageFormat565 = 0;    // 16-bit R5G6B5; 4 bytes with alpha (alpha in byte 2)
constexpr int kMemImageFormatXrgb = 1;   // 32-bit blue, green, red, fourth byte (alpha when the store has it)
constexpr int kMemImageFormatGray8 = 2;  // one 8-bit channel (blend images)
constexpr int kMemImageFormatGray16 = 3;  // one 16-bit channel

// A view carries this word while it is valid and 0 after release.
constexpr uint32_t kMemImageValid = 0x12345678;

// Run bytes of the skip-run table: kind in bits 7-6, run length - 1 in bits 5-0.
constexpr uint8_t kSkipRunTransparent = 0x00;
constexpr uint8_t kSkipRunOpaque = 0x40;
constexpr uint8_t kSkipRunTranslucent = 0x80;
constexpr uint8_t kSkipRunRowEnd = 0xC0;

struct MemImageStore {
    int32_t referenceCount;
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t pitchShift;  // log2 of the pitch when it is a power of two, else -1
    const PixelLayout* layout;
    uint32_t transparentColor;  // raw pixel value, or a palette index for palettised stores
    int32_t format;
    int32_t palettised;  // pixels are one-byte palette indices
    int32_t paletteEntriesUsed;
    int32_t alpha;  // pixels carry an alpha byte
    int32_t premultipliedValid;
    int32_t skipRunsValid;
    int32_t callerOwnedPixels;
    // 2048 bytes for palettised stores: the palette in the store's own pixel form
    // (256 R5G6B5 words, or 256 0x00RRGGBB values), then a copy of it.
    uint8_t* paletteBlock;
    uint8_t* paletteCopy;
    uint8_t* pixels;
    uint8_t* premultiplied;
    uint8_t* skipRuns;  // (width + 5) bytes per row
};

struct MEMIMG {
    uint32_t validity;
    int32_t width;
    int32_t height;
    uint8_t* pixels;               // the view's first pixel inside the store's pixels
    uint8_t* premultipliedPixels;  // the same position in the premultiplied copy, or null
    MemImageStore* store;
};

// Bytes per pixel of a store: 2, 4, 1, 2 for formats 0-3; 1 when palettised; 4 for format 0 with alpha.
int GetMemImageBytesPerPixel(const MemImageStore* store);

// 0, or -1 on failure or when the view already carries the validity word. A pitch of -1
// rounds the row up to 16 bytes. Pixels may be caller-owned memory (then not freed).
int CreateMemImage(MEMIMG* view, int width, int height, int pitch, uint32_t transparentColor, int format,
                   int palettised, int alpha, int extras, uint8_t* pixels);
// Makes target a view of the rectangle (x, y, width, height) of source; nothing when it
// does not lie inside the source. The target's previous content is not released.
void DeriveMemImage(MEMIMG* target, const MEMIMG* source, int x, int y, int width, int height);
void ReleaseMemImage(MEMIMG* view);
int IsMemImageValid(const MEMIMG* view);
// Converts a rectangle of an image (with an optional alpha image) into the view.
int StoreImageInMemImage(const ImageBuffer* image, const ImageBuffer* alphaImage, MEMIMG* view, int sourceX,
                         int sourceY, int width, int height, int destinationX, int destinationY, int keyFlag);
int CopyMemImageRect(MEMIMG* target, const MEMIMG* source, const IntRect* sourceRect, int x, int y);
// Sets every pixel of the rectangle (null: the whole view) to a raw pixel value.
void ClearMemImageRect(MEMIMG* view, const IntRect* rect, uint32_t value);
// One of ten static layouts, or null for a format above 3.
const PixelLayout* GetMemImagePixelLayout(int format, int alpha, int palettised);
