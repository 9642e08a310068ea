// DDS images: DXT1-5 blocks kept compressed, plain formats described by their masks;
// and the decoding of DXT blocks to ARGB8.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/image/image_internal.h"
#include "engine/image/image_loader.h"

using namespace image_internal;

namespace {

// Loads DDS images into an ImageBuffer and turns DXT-compressed buffers into plain 32-bit ARGB
// pixels. LoadDdsImage takes the signature and header from the stream, settles the pixel layout,
// checks the size and pitch, and then reads the pixel data unchanged, so DXT blocks stay
// compressed. Decoding is a separate step: DecodeDxtImage replaces a compressed image through
// DecodeDxtImageCopy, which walks the blocks in file order and has DecodeDxtBlock expand each to
// 16 pixels. That function builds a small colour table, and for DXT4/DXT5 an alpha table, and
// looks each pixel up by its index bits.
constexpr uint32_t kDdsPitchGiven = 0x8;
constexpr uint32_t kDdsMipCountGiven = 0x20000;
constexpr uint32_t kDdsFourCharacterCode = 0x4;
constexpr uint32_t kDdsRgb = 0x40;
constexpr uint32_t kDdsCapsComplex = 0x8;
constexpr uint32_t kDdsCapsMipMap = 0x400000;
// Read as a little-endian number, the code "DXT5" is 0x35545844.
constexpr uint32_t kDxtCode = 0x545844;  // "DXT" in the low three bytes, the digit in the top one

// Plain formats a file may name by a format number in the four-character code field.
struct DdsFormat {
    uint32_t number;
    int bits;
    // Bit masks within one pixel read as a number; an alpha mask of 0 means the format has no
    // alpha.
    uint32_t red, green, blue, alpha;
};
constexpr DdsFormat kDdsFormatTable[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {27, 8, 0xE0, 0x1C, 0x3, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {30, 16, 0xF00, 0xF0, 0xF, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
};

// Logs the reason and passes the logger's return value on, so that LoadDdsImage can refuse in a
// single return statement.
int Refuse(const char* reason) {
    return WriteLogFormat("DDS image refused: %s", reason);
}

// Counts the levels down to 1x1 by halving the longer side: 5x3 gives 5, 2, 1 and so 3 levels.
int LargestMipCount(int width, int height) {
    int count = 1;
    for (int side = std::max(width, height); side > 1; side >>= 1) ++count;
    return count;
}

// A 5-6-5 colour as red, green and blue of 0-255.
void ExpandColor565(uint32_t color, int channels[3]) {
    // Multiplying before dividing keeps the precision and maps 31 to exactly 255; 16 becomes 131.
    // Red is not masked, so the colour must fit in 16 bits.
    channels[0] = static_cast<int>((color >> 11) * 255 / 31);
    channels[1] = static_cast<int>(((color >> 5) & 0x3F) * 255 / 63);
    channels[2] = static_cast<int>((color & 0x1F) * 255 / 31);
}

// Each channel must already be 0-255, since nothing is masked and a larger value would spill into
// its neighbour.
uint32_t PackArgb(int red, int green, int blue, int alpha) {
    return static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(red) << 16 |
           static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
}

// The four colours of a colour block; alpha 255 unless the three-colour form says otherwise.
void BuildColorTable(const uint8_t* block, bool allowThreeColorForm, uint32_t table[4]) {
    const uint32_t color0 = ReadLittle16(block);
    const uint32_t color1 = ReadLittle16(block + 2);
    int c0[3], c1[3];
    ExpandColor565(color0, c0);
    ExpandColor565(color1, c1);
    table[0] = PackArgb(c0[0], c0[1], c0[2], 255);
    table[1] = PackArgb(c1[0], c1[1], c1[2], 255);
    // The order of the two raw 16-bit values selects the form. Equal values fall into the
    // three-colour form, but only where the caller allows it, which is for DXT1.
    if (!allowThreeColorForm || color0 > color1) {
        int third[3], twoThirds[3];
        for (int i = 0; i < 3; ++i) {
            // Integer thirds between the end colours: channels 255 and 0 give 170 here and 85 in
            // the other entry.
            third[i] = (2 * c0[i] + c1[i]) / 3;
            twoThirds[i] = (c0[i] + 2 * c1[i]) / 3;
        }
        table[2] = PackArgb(third[0], third[1], third[2], 255);
        table[3] = PackArgb(twoThirds[0], twoThirds[1], twoThirds[2], 255);
    } else {
        int half[3];
        for (int i = 0; i < 3; ++i) half[i] = (c0[i] + c1[i]) >> 1;
        table[2] = PackArgb(half[0], half[1], half[2], 255);
        // The fourth entry is fully transparent but keeps the halfway colour.
        table[3] = PackArgb(half[0], half[1], half[2], 0);
    }
}

// The eight alpha values of a DXT4/DXT5 alpha block.
void BuildAlphaTable(int alpha0, int alpha1, int table[8]) {
    table[0] = alpha0;
    table[1] = alpha1;
    if (alpha0 > alpha1) {
        // Six steps between the ends: alphas 70 and 0 give 60, 50, 40, 30, 20 and 10.
        for (int i = 2; i < 8; ++i) table[i] = ((8 - i) * alpha0 + (i - 1) * alpha1) / 7;
    } else {
        // Only four steps here, also when both ends are equal, which frees two entries for exact 0
        // and 255. Alphas 0 and 50 give 10, 20, 30 and 40.
        for (int i = 2; i < 6; ++i) table[i] = ((6 - i) * alpha0 + (i - 1) * alpha1) / 5;
        table[6] = 0;
        table[7] = 255;
    }
}

// Undoes premultiplied alpha: each colour channel c becomes c * 255 / alpha, at most 255.
uint32_t Unpremultiply(uint32_t argb) {
    const uint32_t alpha = argb >> 24;
    // A fully transparent pixel has no recoverable colour, and going on would divide by zero.
    if (alpha == 0) return argb;
    uint32_t result = argb & 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        // With alpha 128 a channel of 64 becomes 127. With alpha 100 a channel of 200 would become
        // 510, and without the limit it would overflow into the next channel.
        const uint32_t channel = std::min<uint32_t>((argb >> shift & 0xFF) * 255 / alpha, 255);
        result |= channel << shift;
    }
    return result;
}

}  // namespace

namespace image_internal {

// Writes the 16 pixels row by row, top left first. The block must have 8 readable bytes for DXT1
// and 16 for the other formats.
void DecodeDxtBlock(const uint8_t* block, uint32_t compression, uint32_t pixels[16]) {
    const bool dxt1 = compression == kCompressionDxt1;
    // Outside DXT1 the first 8 bytes hold alpha and the colour block follows them.
    const uint8_t* colorBlock = dxt1 ? block : block + 8;
    uint32_t colors[4];
    BuildColorTable(colorBlock, dxt1, colors);
    const uint32_t indices = ReadLittle32(colorBlock + 4);
    // Two bits per pixel, with pixel 0 in the lowest bits.
    for (int i = 0; i < 16; ++i) pixels[i] = colors[(indices >> (2 * i)) & 3];
    if (dxt1) return;

    uint32_t alphas[16];
    if (compression == kCompressionDxt2 || compression == kCompressionDxt3) {
        // Widening before the shift matters, because shifting a 32-bit value by 32 is undefined.
        const uint64_t bits = uint64_t{ReadLittle32(block)} | uint64_t{ReadLittle32(block + 4)} << 32;
        // A factor of 17 spreads 0-15 evenly over 0-255: 8 becomes 136 and 15 becomes 255.
        for (int i = 0; i < 16; ++i) alphas[i] = static_cast<uint32_t>((bits >> (4 * i)) & 0xF) * 17;
    } else {
        int table[8];
        BuildAlphaTable(block[0], block[1], table);
        // two groups of eight 3-bit indices in bytes 2-4 and 5-7
        for (int group = 0; group < 2; ++group) {
            const uint8_t* bytes = block + 2 + 3 * group;
            // Three bytes make 24 bits, exactly eight 3-bit indices, so no index crosses from one
            // group to the other.
            const uint32_t bits = bytes[0] | bytes[1] << 8 | bytes[2] << 16;
            for (int i = 0; i < 8; ++i)
                alphas[group * 8 + i] = static_cast<uint32_t>(table[(bits >> (3 * i)) & 7]);
        }
    }
    const bool premultiplied = compression == kCompressionDxt2 || compression == kCompressionDxt4;
    for (int i = 0; i < 16; ++i) {
        // Replaces the alpha of 255 that the colour table supplied. This must precede
        // Unpremultiply, which takes its divisor from the top byte.
        pixels[i] = (pixels[i] & 0xFFFFFF) | alphas[i] << 24;
        if (premultiplied) pixels[i] = Unpremultiply(pixels[i]);
    }
}

}  // namespace image_internal

// Decodes the top level into a newly allocated buffer that out then owns; the source is left
// alone. Returns 0 or -1, and after a failure out is all zero. The two must be different objects,
// because out is cleared before the source is read.
int DecodeDxtImageCopy(const ImageBuffer* source, ImageBuffer* out) {
    std::memset(out, 0, sizeof(ImageBuffer));
    const uint32_t compression = source->layout.compression;
    // The range test relies on the five DXT constants being consecutive.
    if (compression < kCompressionDxt1 || compression > kCompressionDxt5 || source->pixels == nullptr)
        return -1;
    if (!IsImageSizeAllowed(source->width, source->height, 4)) return -1;

    // Blocks at the right and bottom edge are partial: only their pixels inside the image are kept.
    const int64_t pitch = int64_t{source->width} * 4;
    auto* pixels = static_cast<uint8_t*>(TV_ALLOC_ZERO(pitch * source->height));
    if (pixels == nullptr) return -1;
    const int blockBytes = compression == kCompressionDxt1 ? 8 : 16;
    const uint8_t* block = source->pixels;
    for (int64_t blockY = 0; blockY < DxtBlocksAlong(source->height); ++blockY) {
        // The block pointer advances once per block, including partial ones, since edge blocks are
        // stored whole.
        for (int64_t blockX = 0; blockX < DxtBlocksAlong(source->width); ++blockX, block += blockBytes) {
            uint32_t decoded[16];
            DecodeDxtBlock(block, compression, decoded);
            const int64_t rows = std::min<int64_t>(4, source->height - blockY * 4);
            // In an image 10 pixels wide, the third block starts at column 8 and keeps 2 columns.
            const int64_t columns = std::min<int64_t>(4, source->width - blockX * 4);
            for (int64_t row = 0; row < rows; ++row) {
                // A block is 4 pixels of 4 bytes wide, hence 16 bytes per step across.
                uint8_t* target = pixels + (blockY * 4 + row) * pitch + blockX * 16;
                for (int64_t column = 0; column < columns; ++column)
                    StorePixel(target + column * 4, 4, decoded[row * 4 + column]);
            }
        }
    }
    // The mip count stays 0 from the initial clearing, as smaller levels are not decoded.
    InitArgb8Layout(&out->layout);
    out->width = source->width;
    out->height = source->height;
    out->pitch = static_cast<int32_t>(pitch);
    out->pixels = pixels;
    return 0;
}

// Decodes in place. An uncompressed image is already done and counts as success; after a failure
// the image still holds its compressed data.
int DecodeDxtImage(ImageBuffer* image) {
    if (image->layout.compression == kCompressionNone) return 0;
    ImageBuffer decoded;
    if (DecodeDxtImageCopy(image, &decoded) != 0) return -1;
    // The old pixels may go only now, because decoding reads from them. The assignment then hands
    // the new buffer to the image.
    ReleaseImageBuffer(image);
    *image = decoded;
    return 0;
}

// Returns 0 on success, when the image owns the pixels read. The layout is written early, so a
// refused image may have a changed layout, while its size and pixel pointer are assigned only at
// the end.
int LoadDdsImage(StreamSource* stream, ImageBuffer* image) {
    uint8_t signature[4];
    // Data without the signature is turned down without a log entry. The fourth byte is read but
    // not compared.
    if (!ReadBytes(stream, signature, sizeof signature) || std::memcmp(signature, "DDS", 3) != 0) return -1;
    uint8_t header[124];
    if (!ReadBytes(stream, header, sizeof header)) return Refuse("the header is truncated");
    // Offsets below are those of the file; the header starts at byte 4.
    auto field = [&header](int offset) { return ReadLittle32(header + offset - 4); };
    const uint32_t flags = field(8);
    // Held in 64 bits so that a huge unsigned value stays positive until the size check instead of
    // turning negative.
    const int64_t height = field(12);
    const int64_t width = field(16);
    const uint32_t formatFlags = field(80);
    const uint32_t code = field(84);
    const uint32_t caps = field(108);

    PixelLayout* layout = &image->layout;
    const DdsFormat* tableFormat = nullptr;
    // Format numbers count only when this flag stands alone, whereas the DXT codes below need just
    // the bit to be set.
    if (formatFlags == kDdsFourCharacterCode) {
        for (const DdsFormat& format : kDdsFormatTable) {
            if (format.number == code) tableFormat = &format;
        }
    }
    uint32_t compression = kCompressionNone;
    int bits = 0;
    if (formatFlags & kDdsFourCharacterCode) {
        const uint32_t digit = code >> 24;
        if ((code & 0xFFFFFF) == kDxtCode && digit >= '1' && digit <= '5') {
            // Digit '3' gives the first DXT constant plus 2, which again needs consecutive
            // constants.
            compression = kCompressionDxt1 + (digit - '1');
            std::memset(layout, 0, sizeof(PixelLayout));
            InitArgb8Layout(layout);
        } else if (tableFormat != nullptr) {
            bits = tableFormat->bits;
            InitLayoutFromMasks(layout, bits, tableFormat->red, tableFormat->green, tableFormat->blue,
                                tableFormat->alpha);
        } else {
            return Refuse("the format code is not supported");
        }
    } else if (formatFlags & kDdsRgb) {
        bits = static_cast<int>(field(88));
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return Refuse("the bit count is not supported");
        InitLayoutFromMasks(layout, bits, field(92), field(96), field(100), field(104));
    } else {
        return Refuse("the pixel format is neither a code nor RGB");
    }
    // Has to come before the width and height are narrowed to 32 bits below.
    if (!IsImageSizeAllowed(width, height, 4)) return Refuse("the image size is not allowed");

    int mipCount = 0;
    // The count is believed only if all three flags agree, and is capped at the full chain: a
    // 256x64 image has at most 9 levels.
    if ((flags & kDdsMipCountGiven) && (caps & kDdsCapsMipMap) && (caps & kDdsCapsComplex))
        mipCount = static_cast<int>(std::min<uint32_t>(field(28), LargestMipCount(width, height)));

    int64_t pitch = 0;
    if (compression != kCompressionNone) {
        // Bits per pixel as stored, replacing the depth of the decoded layout: 8 bytes for 16
        // pixels is 4 bits, 16 bytes is 8.
        layout->depth = compression == kCompressionDxt1 ? 4 : 8;
        layout->compression = compression;
    } else {
        const int64_t rowBytes = bits / 8 * width;
        // A given pitch may exceed the row for padding. Without one, rows are taken as tightly
        // packed: 5 pixels of 24 bits make 15 bytes. DXT data keeps a pitch of 0.
        pitch = (flags & kDdsPitchGiven) ? field(20) : rowBytes;
        if (pitch < rowBytes) return Refuse("the pitch is shorter than a row");
        if (pitch > INT32_MAX) return Refuse("the pitch is not allowed");
    }
    // The top level, then each smaller level (whole blocks for DXT data).
    ImageBuffer sized = *image;
    // Works on a copy, so the caller's image does not get a size without matching pixels.
    sized.width = static_cast<int32_t>(width);
    sized.height = static_cast<int32_t>(height);
    sized.pitch = static_cast<int32_t>(pitch);
    sized.mipCount = mipCount;
    const int64_t dataSize = GetImageDataSize(&sized);
    // Comparing with what the stream still holds before allocating keeps a short file with a large
    // claimed size from reserving memory.
    if (dataSize > kMaxImageBytes || RemainingStreamBytes(stream) < dataSize)
        return Refuse("the pixel data is truncated");
    auto* pixels = static_cast<uint8_t*>(TV_ALLOC(dataSize));
    if (pixels == nullptr) return -1;
    if (!ReadBytes(stream, pixels, static_cast<size_t>(dataSize))) {
        TV_FREE(pixels);
        return Refuse("the pixel data cannot be read");
    }
    sized.pixels = pixels;
    *image = sized;
    return 0;
}
