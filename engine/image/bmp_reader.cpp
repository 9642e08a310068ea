// BMP images: plain 4-, 8-, 24- and 32-bit rows and RLE8/RLE4 as palette or true-colour
// images; 1-bit, 16-bit and bit-field images as RGB24.
#include <algorithm>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/image/image_internal.h"
#include "engine/image/image_loader.h"

using namespace image_internal;

int BmpZeroAlphaAsXrgb = 0;

namespace {

constexpr uint32_t kBmpPlain = 0;
constexpr uint32_t kBmpRle8 = 1;
constexpr uint32_t kBmpRle4 = 2;
constexpr uint32_t kBmpBitFields = 3;

// Runs are what fill an RLE picture: two bytes of code make at most 255 pixels, so a
// picture larger than its codes can fill is refused before its zeroed block is made (an
// end-of-bitmap code alone could otherwise ask for 256 MB). A picture of up to a million
// pixels loads whatever its codes, since a file may end its bitmap early.
constexpr int64_t kRleMostPixelsPerCode = 255;
constexpr int64_t kRleAnyPicture = int64_t{1} << 20;

// Everything the decoders need from the headers.
struct BmpFile {
    DibHeader header;
    int width;
    int height;       // absolute value
    bool topDown;     // a negative height in the file
    int64_t rowSize;  // bytes of one stored row, padded to 4
    PaletteEntry palette[256];
    uint32_t masks[3];    // red, green, blue for the bit-field forms
    const uint8_t* data;  // the pixel data read from the stream
    int64_t dataSize;
};

int Refuse(const char* reason) {
    return WriteLogFormat("BMP image refused: %s", reason);
}

// The image row that the stored row belongs in.
int ImageRow(const BmpFile& file, int storedRow) {
    return file.topDown ? storedRow : file.height - 1 - storedRow;
}

// Reverses the order of the rows of a block in place.
void ReverseRows(uint8_t* pixels, int64_t pitch, int height) {
    uint8_t* top = pixels;
    uint8_t* bottom = pixels + pitch * (height - 1);
    for (; top < bottom; top += pitch, bottom -= pitch) std::swap_ranges(top, top + pitch, bottom);
}

// RLE8 and RLE4 codes into a zeroed block of one byte per pixel. Runs and moves that
// leave the image are cut at its edge; the walk ends at the end marker, after the last
// row, or where the data ends.
void DecodeRle(const BmpFile& file, bool fourBit, uint8_t* pixels, int64_t pitch) {
    const uint8_t* code = file.data;
    const uint8_t* end = file.data + file.dataSize;
    int x = 0;
    int row = 0;
    auto put = [&](uint8_t value) {
        if (x >= file.width) return;  // cut at the right edge
        pixels[ImageRow(file, row) * pitch + x] = value;
        ++x;
    };
    while (end - code >= 2 && row < file.height) {
        const int count = code[0];
        const uint8_t value = code[1];
        code += 2;
        if (count != 0) {
            for (int i = 0; i < count && x < file.width; ++i)
                put(fourBit ? (i % 2 == 0 ? value >> 4 : value & 0xF) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++row;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // move right and on
            if (end - code < 2) break;
            x = std::min(x + code[0], file.width);
            row += code[1];
            code += 2;
        } else {  // literal pixels, padded to an even number of bytes
            const int64_t bytes = fourBit ? (value + 1) / 2 : value;
            const int64_t padded = (bytes + 1) / 2 * 2;
            if (end - code < bytes) break;
            for (int i = 0; i < value; ++i)
                put(fourBit ? (i % 2 == 0 ? code[i / 2] >> 4 : code[i / 2] & 0xF) : code[i]);
            code += std::min<int64_t>(padded, end - code);
        }
    }
}

// A channel of a bit-field pixel widened to 8 bits by repeating its bits
// (5 bits: 31 gives 255, 16 gives 132).
uint8_t ExpandChannel(uint32_t pixel, uint32_t mask, int shift, int width) {
    const uint32_t value = (pixel & mask) >> shift;
    if (width >= 8) return static_cast<uint8_t>(value >> (width - 8));
    const uint32_t top = value << (8 - width);
    uint32_t result = top;
    for (int filled = width; filled < 8; filled += width) result |= top >> filled;
    return static_cast<uint8_t>(result);
}

// A mask whose bits form one run; its shift and width.
bool DescribeContiguousMask(uint32_t mask, int* shift, int* width) {
    if (mask == 0) return false;
    *shift = __builtin_ctz(mask);
    const uint32_t run = mask >> *shift;
    if ((run & (run + 1)) != 0) return false;
    *width = __builtin_popcount(mask);
    return true;
}

// The forms the engine does not keep as they are (1-bit, 16-bit, bit fields) become
// RGB24 rows, the way a 24-bit bitmap would show them.
int DecodeAsTrueColour(BmpFile& file, ImageBuffer* image) {
    const DibHeader& header = file.header;
    const bool oneBit = header.bitCount == 1 && header.compression == kBmpPlain;
    const bool bitFields = (header.bitCount == 16 || header.bitCount == 32) &&
                           (header.compression == kBmpPlain || header.compression == kBmpBitFields);
    if (!oneBit && !bitFields) return Refuse("this bit count and compression are not supported");

    int shifts[3] = {10, 5, 0}, widths[3] = {5, 5, 5};  // plain 16-bit pixels are 5-5-5
    if (header.compression == kBmpBitFields) {
        for (int i = 0; i < 3; ++i) {
            if (!DescribeContiguousMask(file.masks[i], &shifts[i], &widths[i]))
                return Refuse("a channel mask is empty or not contiguous");
        }
    } else if (bitFields) {
        file.masks[0] = 0x7C00;
        file.masks[1] = 0x3E0;
        file.masks[2] = 0x1F;
    }

    const int64_t pitch = (int64_t{file.width} * 3 + 3) / 4 * 4;
    auto* pixels = static_cast<uint8_t*>(TV_ALLOC(pitch * file.height));
    if (pixels == nullptr) {
        return WriteLogText("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
    }
    const int bytesPerPixel = header.bitCount / 8;
    for (int row = 0; row < file.height; ++row) {
        const uint8_t* in = file.data + row * file.rowSize;
        uint8_t* out = pixels + ImageRow(file, row) * pitch;
        for (int x = 0; x < file.width; ++x, out += 3) {
            if (oneBit) {
                const PaletteEntry& entry = file.palette[(in[x / 8] >> (7 - x % 8)) & 1];
                out[0] = entry.blue;
                out[1] = entry.green;
                out[2] = entry.red;
                continue;
            }
            const uint32_t value = LoadPixel(in + x * bytesPerPixel, bytesPerPixel);
            out[0] = ExpandChannel(value, file.masks[2], shifts[2], widths[2]);
            out[1] = ExpandChannel(value, file.masks[1], shifts[1], widths[1]);
            out[2] = ExpandChannel(value, file.masks[0], shifts[0], widths[0]);
        }
    }
    InitRgb24Layout(&image->layout);
    image->pitch = static_cast<int32_t>(pitch);
    image->pixels = pixels;
    return 0;
}

int DecodeBmpPixels(BmpFile& file, uint8_t* block, ImageBuffer* image) {
    const DibHeader& header = file.header;
    PixelLayout* layout = &image->layout;

    if (header.compression == kBmpRle8 || header.compression == kBmpRle4) {
        const bool fourBit = header.compression == kBmpRle4;
        if (header.bitCount != (fourBit ? 4 : 8))
            return Refuse("RLE compression with a mismatched bit count");
        if (int64_t{file.width} * file.height >
            std::max(kRleMostPixelsPerCode * (file.dataSize / 2), kRleAnyPicture))
            return Refuse("the RLE data cannot fill the image size");
        const int64_t pitch = fourBit ? (int64_t{file.width} + 3) / 4 * 4 : file.rowSize;
        auto* pixels = static_cast<uint8_t*>(TV_ALLOC_ZERO(pitch * file.height));
        if (pixels == nullptr) return -1;
        DecodeRle(file, fourBit, pixels, pitch);
        InitPaletteLayout(layout);
        std::memcpy(layout->palette, file.palette, sizeof file.palette);
        image->pitch = static_cast<int32_t>(pitch);
        image->pixels = pixels;
        return 0;
    }

    if (header.compression == kBmpPlain && header.bitCount == 4) {
        const int64_t pitch = (int64_t{file.width} + 3) / 4 * 4;
        auto* pixels = static_cast<uint8_t*>(TV_ALLOC(pitch * file.height));
        if (pixels == nullptr) return -1;
        for (int row = 0; row < file.height; ++row) {
            const uint8_t* in = file.data + row * file.rowSize;
            uint8_t* out = pixels + ImageRow(file, row) * pitch;
            for (int x = 0; x < file.width; ++x) out[x] = x % 2 == 0 ? in[x / 2] >> 4 : in[x / 2] & 0xF;
        }
        InitPaletteLayout(layout);
        std::memcpy(layout->palette, file.palette, sizeof file.palette);
        image->pitch = static_cast<int32_t>(pitch);
        image->pixels = pixels;
        return 0;
    }

    if (header.compression == kBmpPlain &&
        (header.bitCount == 8 || header.bitCount == 24 || header.bitCount == 32)) {
        // The block read from the stream becomes the pixels.
        if (!file.topDown) ReverseRows(block, file.rowSize, file.height);
        if (header.bitCount == 8) {
            InitPaletteLayout(layout);
            std::memcpy(layout->palette, file.palette, sizeof file.palette);
        } else if (header.bitCount == 24) {
            InitRgb24Layout(layout);
        } else {
            bool allZero = true;
            for (int64_t i = 3; i < file.rowSize * file.height && allZero; i += 4) allZero = block[i] == 0;
            if (BmpZeroAlphaAsXrgb != 0 && allZero) {
                InitXrgb8Layout(layout);
            } else {
                InitArgb8Layout(layout);
            }
        }
        image->pitch = static_cast<int32_t>(file.rowSize);
        image->pixels = block;
        return 1;  // the caller keeps the block
    }
    return DecodeAsTrueColour(file, image);
}

}  // namespace

int LoadBmpImage(StreamSource* stream, ImageBuffer* image) {
    const int64_t streamSize = RemainingStreamBytes(stream);
    uint8_t fileHeader[14];
    if (!ReadBytes(stream, fileHeader, sizeof fileHeader) || fileHeader[0] != 'B' || fileHeader[1] != 'M')
        return -1;
    const int64_t dataOffset = ReadLittle32(fileHeader + 10);

    // Every header form from 40 bytes up starts with the same 40 bytes.
    BmpFile file{};
    if (!ReadBytes(stream, &file.header, sizeof file.header)) return Refuse("the header is truncated");
    const DibHeader& header = file.header;
    const uint32_t headerSize = header.size;
    if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
        return Refuse("the header size is not supported");
    if (header.bitCount == 0 || header.bitCount > 32) return Refuse("the bit count is not supported");
    const int64_t absoluteHeight = header.height < 0 ? -int64_t{header.height} : header.height;
    // The bytes a pixel takes once decoded: 1-bit rows become RGB24, as 16-bit ones do.
    const int outputBytes = header.bitCount == 1                               ? 3
                            : header.bitCount <= 8                             ? 1
                            : header.bitCount == 32 && header.compression == 0 ? 4
                                                                               : 3;
    if (!IsImageSizeAllowed(header.width, absoluteHeight, outputBytes))
        return Refuse("the image size is not allowed");
    file.width = header.width;
    file.height = static_cast<int>(absoluteHeight);
    file.topDown = header.height < 0;
    file.rowSize = (int64_t{file.width} * header.bitCount + 31) / 32 * 4;

    // The palette follows the whole header; its missing entries stay black.
    if (header.bitCount <= 8) {
        uint32_t entries = 1u << header.bitCount;
        if (header.colorsUsed > 0 && header.colorsUsed < entries) entries = header.colorsUsed;
        stream->ops.seek(stream->handle, 14 + headerSize, 0);
        uint8_t bytes[256 * 4] = {};
        stream->ops.read(bytes, 1, entries * 4, stream->handle);
        for (uint32_t i = 0; i < entries; ++i)
            file.palette[i] = PaletteEntry{bytes[i * 4], bytes[i * 4 + 1], bytes[i * 4 + 2], 0};
    }
    // Bit-field masks follow the 40 bytes (inside the longer header forms).
    if (header.compression == kBmpBitFields) {
        uint8_t masks[12];
        stream->ops.seek(stream->handle, 14 + 40, 0);
        if (!ReadBytes(stream, masks, sizeof masks)) return Refuse("the channel masks are truncated");
        for (int i = 0; i < 3; ++i) file.masks[i] = ReadLittle32(masks + 4 * i);
    }

    // Rows are read into a block of whole rows (the last one may lack its padding), which
    // can become the pixels; RLE data is read to the end of the stream.
    if (header.compression > kBmpBitFields) return Refuse("the compression is not supported");
    if (dataOffset > streamSize) return Refuse("the pixel data offset lies past the end");
    const bool rows = header.compression == kBmpPlain || header.compression == kBmpBitFields;
    int64_t blockSize = streamSize - dataOffset;
    if (rows) {
        const int64_t lastRowBytes = (int64_t{file.width} * header.bitCount + 7) / 8;
        if (blockSize < file.rowSize * (file.height - 1) + lastRowBytes)
            return Refuse("the pixel data is truncated");
        blockSize = file.rowSize * file.height;
    }
    file.dataSize = std::min(blockSize, streamSize - dataOffset);
    auto* block = static_cast<uint8_t*>(TV_ALLOC_ZERO(blockSize));
    if (block == nullptr) return -1;
    stream->ops.seek(stream->handle, dataOffset, 0);
    if (!ReadBytes(stream, block, static_cast<size_t>(file.dataSize))) {
        TV_FREE(block);
        return Refuse("the pixel data cannot be read");
    }
    file.data = block;

    image->width = file.width;
    image->height = file.height;
    const int result = DecodeBmpPixels(file, block, image);
    if (result != 1) TV_FREE(block);
    if (result < 0) std::memset(image, 0, sizeof(ImageBuffer));
    return result < 0 ? -1 : 0;
}
