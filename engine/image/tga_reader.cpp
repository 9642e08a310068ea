// TGA images: colour-mapped and true-colour, plain and RLE (types 1, 2, 9, 10).
#include <algorithm>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/image/image_internal.h"
#include "engine/image/image_loader.h"

using namespace image_internal;

namespace {

constexpr int kTgaFooterSize = 26;
// The header can store sides up to 65535. With this limit the largest image is 8192 * 8192 * 4 =
// 268435456 bytes and its pitch 32768.
constexpr int kTgaLargestSide = 8192;

// Header numbers widened to int, so that sums such as colorMapFirst + colorMapLength cannot wrap
// at 16 bits. ParseHeader fills the fields by position, so their order here must match its list.
struct TgaHeader {
    int idLength;
    int colorMapType;
    int imageType;
    int colorMapFirst;
    int colorMapLength;
    int colorMapEntryBits;
    int xOrigin;
    int yOrigin;
    int width;
    int height;
    int pixelDepth;
    int descriptor;
};

TgaHeader ParseHeader(const uint8_t* bytes) {
    return TgaHeader{bytes[0],
                     bytes[1],
                     bytes[2],
                     ReadLittle16(bytes + 3),
                     ReadLittle16(bytes + 5),
                     bytes[7],
                     ReadLittle16(bytes + 8),
                     ReadLittle16(bytes + 10),
                     ReadLittle16(bytes + 12),
                     ReadLittle16(bytes + 14),
                     bytes[16],
                     bytes[17]};
}

// LoadTgaImage returns this result as its own, so the value the log call gives back is what its
// caller sees.
int Refuse(const char* reason) {
    return WriteLogFormat("TGA image refused: %s", reason);
}

// The footer counts when it carries the signature and no extension area.
bool HasFooter(StreamSource* stream, int64_t streamSize) {
    if (streamSize < kTgaFooterSize) return false;
    uint8_t footer[kTgaFooterSize];
    stream->ops.seek(stream->handle, streamSize - kTgaFooterSize, 0);
    const bool read = ReadBytes(stream, footer, sizeof footer);
    // Rewound even when the footer could not be read, because LoadTgaImage reads the header from
    // here next.
    stream->ops.seek(stream->handle, 0, 0);
    return read && std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0 && ReadLittle32(footer) == 0;
}

// Expands RLE packets of valueBytes-byte values into count values. A packet that runs
// past the last value is cut; false when the data ends first.
bool DecodeRlePackets(const uint8_t* data, int64_t size, int valueBytes, uint8_t* out, int64_t count) {
    const uint8_t* end = data + size;
    int64_t produced = 0;
    while (produced < count) {
        if (data >= end) return false;
        const int header = *data++;
        // The low seven bits hold the length less one: 0x85 repeats one value 6 times, but with 4
        // values left to fill it is cut to 4, so out is never overrun.
        const int64_t run = std::min<int64_t>((header & 0x7F) + 1, count - produced);
        if (header & 0x80) {
            if (end - data < valueBytes) return false;
            for (int64_t i = 0; i < run; ++i)
                std::memcpy(out + (produced + i) * valueBytes, data, valueBytes);
            data += valueBytes;
        } else {
            // Only the values still wanted have to be present, so a literal packet cut at the end
            // of the image may itself be incomplete.
            if (end - data < run * valueBytes) return false;
            std::memcpy(out + produced * valueBytes, data, run * valueBytes);
            data += run * valueBytes;
        }
        produced += run;
    }
    return true;
}

// Reads count values of valueBytes bytes, plain or RLE, into out.
bool ReadTgaValues(StreamSource* stream, bool rle, int64_t dataEnd, int valueBytes, uint8_t* out,
                   int64_t count) {
    if (!rle) return ReadBytes(stream, out, static_cast<size_t>(count * valueBytes));
    // The packed length is not known beforehand, so everything up to dataEnd is loaded at once;
    // bytes after the last needed packet are ignored.
    const int64_t size = dataEnd - stream->ops.tell(stream->handle);
    if (size <= 0) return false;
    auto* data = static_cast<uint8_t*>(TV_ALLOC(size));
    if (data == nullptr) return false;
    const bool decoded = ReadBytes(stream, data, static_cast<size_t>(size)) &&
                         DecodeRlePackets(data, size, valueBytes, out, count);
    TV_FREE(data);
    return decoded;
}

// Turns the stored order (bottom-up unless bit 5, right-to-left when bit 4) top-down
// and left-to-right in place.
void OrientRows(uint8_t* pixels, int width, int height, int bytesPerPixel, int descriptor) {
    const int64_t pitch = int64_t{width} * bytesPerPixel;
    if ((descriptor & 0x20) == 0) {
        // The two rows meet in the middle, so they never overlap and the middle row of an odd
        // height stays put.
        for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(pixels + top * pitch, pixels + (top + 1) * pitch, pixels + bottom * pitch);
    }
    if ((descriptor & 0x10) != 0) {
        for (int y = 0; y < height; ++y) {
            uint8_t* row = pixels + y * pitch;
            // Whole pixels are exchanged, which keeps the byte order inside each one.
            for (int left = 0, right = width - 1; left < right; ++left, --right)
                std::swap_ranges(row + left * bytesPerPixel, row + (left + 1) * bytesPerPixel,
                                 row + right * bytesPerPixel);
        }
    }
}

void SetTgaLayout(int depth, PixelLayout* layout) {
    if (depth == 16) {
        InitLayoutFromMasks(layout, 16, 0x7C00, 0x3E0, 0x1F, 0);  // the attribute bit is carried, not alpha
    } else if (depth == 24) {
        InitRgb24Layout(layout);
    } else {
        InitArgb8Layout(layout);
    }
}

}  // namespace

int LoadTgaImage(StreamSource* stream, ImageBuffer* image) {
    const int64_t streamSize = RemainingStreamBytes(stream);
    const bool footer = HasFooter(stream, streamSize);
    uint8_t headerBytes[18];
    if (!ReadBytes(stream, headerBytes, sizeof headerBytes)) return -1;
    const TgaHeader header = ParseHeader(headerBytes);

    // No signature: a header that does not fit these rules is not a TGA image.
    const bool colorMapped = header.imageType == 1 || header.imageType == 9;
    const bool rle = header.imageType == 9 || header.imageType == 10;
    // The depth of the finished pixels: a colour-mapped image takes it from its map entries, since
    // its own pixelDepth describes the indices.
    const int depth = colorMapped ? header.colorMapEntryBits : header.pixelDepth;
    if (header.imageType != 1 && header.imageType != 2 && header.imageType != 9 && header.imageType != 10)
        return -1;
    if (header.xOrigin != 0 || header.yOrigin != 0) return -1;
    if (header.width == 0 || header.height == 0 || header.width > kTgaLargestSide ||
        header.height > kTgaLargestSide)
        return -1;
    if (depth != 16 && depth != 24 && depth != 32) return -1;

    // From here the header has passed as TGA, so refusals are logged; the mismatches above return
    // -1 without a message.
    if (colorMapped && header.pixelDepth != 8) return Refuse("colour-map indices are not 8 bits");
    // Keeps the map read below inside colorMap: first 16 with length 240 just fits. Entries the
    // file does not supply stay zero, so any 8-bit index is valid to look up.
    if (colorMapped && header.colorMapFirst + header.colorMapLength > 256)
        return Refuse("the colour map reaches past entry 255");
    const int bytesPerPixel = depth / 8;
    const int64_t pixelCount = int64_t{header.width} * header.height;
    const int64_t dataEnd = footer ? streamSize - kTgaFooterSize : streamSize;
    stream->ops.seek(stream->handle, sizeof headerBytes + header.idLength, 0);

    uint8_t colorMap[256 * 4] = {};
    if (colorMapped) {
        if (!ReadBytes(stream, colorMap + header.colorMapFirst * bytesPerPixel,
                       header.colorMapLength * bytesPerPixel))
            return Refuse("the colour map is truncated");
    } else if (header.colorMapType != 0) {
        // a true-colour image's colour map is not used
        const int entryBytes = (header.colorMapEntryBits + 7) / 8;
        // Entry bits round up to whole bytes, so 15-bit entries are skipped as 2 bytes each.
        stream->ops.seek(stream->handle, header.colorMapLength * entryBytes, 1);
    }

    // Plain data holds every value; RLE data at least one packet per 128 values.
    const int valueBytes = colorMapped ? 1 : bytesPerPixel;
    // For 300 RLE pixels of 3 bytes this is 3 packets of 4 bytes, 12 in all. Checking it before
    // the allocation stops a tiny file from claiming a huge image, and keeps a plain read from
    // running into the footer.
    const int64_t leastData = rle ? (pixelCount + 127) / 128 * (1 + valueBytes) : pixelCount * valueBytes;
    if (dataEnd - stream->ops.tell(stream->handle) < leastData) return Refuse("the pixel data is truncated");
    auto* pixels = static_cast<uint8_t*>(TV_ALLOC(pixelCount * bytesPerPixel));
    if (pixels == nullptr) return -1;
    // Indices are read into the tail of the block and expanded forwards over it.
    uint8_t* values = colorMapped ? pixels + pixelCount * (bytesPerPixel - 1) : pixels;
    if (!ReadTgaValues(stream, rle, dataEnd, valueBytes, values, pixelCount)) {
        TV_FREE(pixels);
        return Refuse("the pixel data is truncated or damaged");
    }
    if (colorMapped) {
        // Pixel i never reaches an index still to be read. With 4 pixels of 3 bytes the indices
        // sit in bytes 8 to 11; pixel 2 fills bytes 6 to 8 while index 3 waits in byte 11.
        for (int64_t i = 0; i < pixelCount; ++i)
            std::memcpy(pixels + i * bytesPerPixel, colorMap + values[i] * bytesPerPixel, bytesPerPixel);
    }
    // Done after the expansion, so that one routine serves both kinds of image with full-size
    // pixels.
    OrientRows(pixels, header.width, header.height, bytesPerPixel, header.descriptor);

    // The image is written only once nothing can fail any more, so a refused file leaves it
    // untouched. The pixel block passes to it here.
    SetTgaLayout(depth, &image->layout);
    image->width = header.width;
    image->height = header.height;
    image->pitch = header.width * bytesPerPixel;
    image->pixels = pixels;
    return 0;
}
