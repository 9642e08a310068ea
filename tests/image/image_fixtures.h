// Image files built in memory for the image tests: PNG and JPEG through their libraries,
// BMP, TGA, DDS and the raw BGRA format byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/image.h"

namespace image_fixtures {

using Bytes = std::vector<uint8_t>;

struct PngSpec {
    int width = 1;
    int height = 1;
    int colorType = 2;  // libpng's colour types: 0 grey, 2 RGB, 3 palette, 4 grey-alpha, 6 RGBA
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint32_t> palette = {};  // 0xRRGGBB entries
    Bytes transparency = {};             // the tRNS chunk's bytes (palette alphas, or a grey/RGB key)
    Bytes rows = {};                     // packed rows as the file stores them, top row first
    // small tEXt, zTXt, iTXt, sPLT, pCAL, sCAL and eXIf chunks before the image data, and a
    // tEXt after it
    bool dataChunks = false;
};
Bytes EncodePng(const PngSpec& spec);

// A 1x1 RGB picture (red 0x10, green 0x20, blue 0x30) whose compressed stream goes on with
// zeroMegabytes MB of zeros after the row, stored in image data chunks of chunkBytes: a
// small file (about 1 KB a megabyte) that inflates to far more than its picture. Interlaced,
// the row is the first pass's and the six others are empty.
Bytes PngWithZerosAfterTheRow(int zeroMegabytes, size_t chunkBytes, bool interlaced);
// Appends a chunk with its length and CRC.
void AppendPngChunk(Bytes* out, const char* type, const uint8_t* data, size_t size);

// 1 component (grey), 3 (RGB samples in red, green, blue order) or 4 (CMYK).
Bytes EncodeJpeg(int width, int height, int components, const Bytes& samples, int quality = 95,
                 bool progressive = false);

// One scan of a progressive script, as a lossless transcoder's script names it: the
// components, the band of coefficients and the bits of successive approximation.
struct JpegScriptScan {
    std::vector<int> components;
    int first, last, high, low;
};
// The same in the scans of the script.
Bytes EncodeJpegInScans(int width, int height, int components, const Bytes& samples, int quality,
                        const std::vector<JpegScriptScan>& script);
// The same arithmetic-coded, in one scan.
Bytes EncodeJpegArithmetic(int width, int height, int components, const Bytes& samples);

struct BmpSpec {
    int width = 1;
    int height = 1;  // negative: rows top-down
    int bitCount = 24;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> palette = {};  // 0xRRGGBB entries, written after the header
    std::vector<uint32_t> masks = {};    // written after a 40-byte header (inside longer ones)
    Bytes pixels = {};                   // the stored pixel data
};
Bytes MakeBmp(const BmpSpec& spec);

struct TgaSpec {
    int imageType = 2;
    int width = 1;
    int height = 1;
    int pixelDepth = 24;
    int descriptor = 0;
    int colorMapType = 0;
    int colorMapFirst = 0;
    int colorMapLength = 0;
    int colorMapEntryBits = 0;
    int xOrigin = 0;
    int yOrigin = 0;
    Bytes imageId = {};
    Bytes colorMap = {};
    Bytes data = {};
    bool footer = false;
};
Bytes MakeTga(const TgaSpec& spec);

struct DdsSpec {
    uint32_t flags = 0x1007;
    int width = 4;
    int height = 4;
    uint32_t pitch = 0;
    uint32_t mipCount = 0;
    uint32_t formatFlags = 0x4;
    uint32_t code = 0x31545844;  // "DXT1"
    uint32_t bitCount = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    uint32_t caps = 0x1000;
    Bytes data = {};
};
Bytes MakeDds(const DdsSpec& spec);

Bytes MakeBgra(uint32_t channels, uint32_t width, uint32_t height, const Bytes& pixels);

// A layout made by one of the standard initialisers, or from a depth and channel masks.
PixelLayout StandardLayout(int (*init)(PixelLayout*));
PixelLayout MaskLayout(int depth, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);

// Loads bytes through the loader chain; 0 or -1.
int LoadFromBytes(const Bytes& bytes, ImageBuffer* image);

// The pixel bytes of an image's rows without their padding.
Bytes PixelBytes(const ImageBuffer& image);

}  // namespace image_fixtures
