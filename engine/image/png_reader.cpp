// PNG images through libpng, read from an engine stream.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/image/image_internal.h"
#include "engine/image/image_loader.h"

using namespace image_internal;

namespace {

// What a failed decode must release. The library's errors return by long jump into
// LoadPngImage, so these live outside the decoding frame and are volatile.
struct PngDecode {
    png_structp volatile png = nullptr;
    png_infop volatile info = nullptr;
    png_bytep* volatile rows = nullptr;
    uint8_t* volatile pixels = nullptr;
};

// Image data is read this much at a time. What is left of a block when the last row is
// out still gets inflated, so the block bounds that waste (1 KB of zeros inflates to 1 MB).
constexpr size_t kPngDataBlock = 1024;

// libpng's input: the stream, the header once it is read, where the chunk libpng is reading
// starts, so that the end can be read without it (read after a long jump, so volatile), and
// the image data it was given past the rows.
struct PngReadSource {
    StreamSource* stream = nullptr;
    png_infop info = nullptr;
    int64_t volatile chunkStart = -1;
    int64_t dataPastTheRows = 0;
};

// The value a return point sees when libpng asked for more image data past the rows than
// it is given: the rows are complete, and the rest of their stream is never inflated.
constexpr int kRowsDone = 2;

// libpng's row counter passes the last row (of the last pass) only once every row is out.
bool HasReadAllRows(png_structp png, png_infop info) {
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) return png_get_current_pass_number(png) >= 7;
    const png_uint_32 height = png_get_image_height(png, info);
    return height > 0 && png_get_current_row_number(png) >= height;
}

bool IsReadingImageData(png_structp png) {
    constexpr png_uint_32 kImageDataChunk = 0x49444154;  // "IDAT"
    return (png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_DATA &&
           png_get_io_chunk_type(png) == kImageDataChunk;
}

// Once the rows are out, libpng finishes the image data's compressed stream, its end and its
// checksum, while it finishes the last row: data that ends before that is refused ("Not
// enough image data"). It inflates all it reads there, and a small file can make gigabytes of
// zeros of its data past the rows; so it is given one more block of image data past the rows
// (with the rest of the block it holds, 2 MB of inflating at most), which holds the end of
// any encoder's stream. A stream that goes on further is left unfinished, and ReadPngEnd
// checks the rest of the file without it.
void ReadPngData(png_structp png, png_bytep data, size_t length) {
    auto* source = static_cast<PngReadSource*>(png_get_io_ptr(png));
    if (IsReadingImageData(png) && HasReadAllRows(png, source->info)) {
        source->dataPastTheRows += static_cast<int64_t>(length);
        if (source->dataPastTheRows > static_cast<int64_t>(kPngDataBlock)) png_longjmp(png, kRowsDone);
    }
    if ((png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_HDR)
        source->chunkStart = source->stream->ops.tell(source->stream->handle);
    if (!ReadBytes(source->stream, data, length)) png_error(png, "Read Error");
}

bool IsChunkTypeLetter(uint8_t byte) {
    return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
}

// The file after the image data's stream, read as png_read_end reads it but without
// inflating anything: from the chunk libpng read last (where the stream ended, or was left),
// every chunk must be whole and have a sound CRC up to IEND. Image data past that is only
// checked. As libpng does, an ancillary chunk with a bad CRC is dropped rather than refused.
// Null when the end is sound, else what is wrong.
const char* ReadPngEnd(StreamSource* stream, int64_t chunkStart) {
    if (chunkStart < 0 || stream->ops.seek(stream->handle, chunkStart, 0) != 0) return "Read Error";
    for (;;) {
        uint8_t header[8];
        if (!ReadBytes(stream, header, sizeof header)) return "missing IEND";
        uint32_t left = png_get_uint_32(header);
        if (left > PNG_UINT_31_MAX) return "chunk length out of range";
        for (int i = 4; i < 8; ++i)
            if (!IsChunkTypeLetter(header[i])) return "invalid chunk type";
        uLong crc = crc32(0, header + 4, 4);
        uint8_t block[4096];
        while (left > 0) {
            const uint32_t count = std::min<uint32_t>(left, sizeof block);
            if (!ReadBytes(stream, block, count)) return "Read Error";
            crc = crc32(crc, block, count);
            left -= count;
        }
        uint8_t stored[4];
        if (!ReadBytes(stream, stored, sizeof stored)) return "Read Error";
        const bool critical = (header[4] & 0x20) == 0;
        if (critical && crc != png_get_uint_32(stored)) return "CRC error";
        if (std::memcmp(header + 4, "IEND", 4) == 0) return nullptr;
    }
}

void OnPngError(png_structp png, png_const_charp message) {
    WriteLogFormat("PNG image refused: %s", message);
    png_longjmp(png, 1);
}

void IgnorePngWarning(png_structp, png_const_charp) {}

bool HasPngSignature(StreamSource* stream) {
    uint8_t signature[8];
    const bool matches = ReadBytes(stream, signature, sizeof signature) && png_sig_cmp(signature, 0, 8) == 0;
    stream->ops.seek(stream->handle, 0, 0);
    return matches;
}

// The library allocates these chunks at their declared length (it only warns when that
// length is past its chunk limit), so a few bytes of file could cost gigabytes. The
// reader uses none of them: they are skipped unread, without an allocation.
void SkipUnusedDataChunks(png_structp png) {
    static const png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0pCAL\0sCAL\0sPLT\0eXIf";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, sizeof kSkipped / 5);
}

// The grey-with-alpha layout: two bytes, grey in the low byte read as red, green and
// blue; the alpha byte is carried but not read as alpha.
void InitGrayAlphaLayout(PixelLayout* layout) {
    layout->depth = 16;
    layout->bytesPerPixel = 2;
    layout->redWidth = layout->greenWidth = layout->blueWidth = 8;
    layout->redShift = layout->greenShift = layout->blueShift = 0;
    layout->redMask = layout->greenMask = layout->blueMask = 0xFF;
    layout->alphaWidth = layout->alphaShift = 0;
    layout->alphaMask = 0;
    layout->xMask = 0xFF00;
    layout->xShift = layout->xWidth = 0;
    layout->compression = kCompressionNone;
}

void SetPngLayout(png_structp png, png_infop info, int colorType, bool expanded, size_t rowBytes,
                  ImageBuffer* image) {
    PixelLayout* layout = &image->layout;
    if (colorType == PNG_COLOR_TYPE_PALETTE && !expanded) {
        InitPaletteLayout(layout);
        std::memset(layout->palette, 0, sizeof layout->palette);
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) != 0) {
            for (int i = 0; i < count && i < 256; ++i)
                layout->palette[i] = PaletteEntry{palette[i].blue, palette[i].green, palette[i].red, 0};
        }
    } else if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        if (rowBytes / 2 < static_cast<size_t>(image->width)) {
            InitGrayLayout(layout);
        } else {
            InitGrayAlphaLayout(layout);
        }
    } else if (png_get_channels(png, info) == 4) {
        InitArgb8Layout(layout);
    } else {
        InitRgb24Layout(layout);
    }
}

// Everything before the pixels: the header, the transformations asked of the library, and
// the image's size, pitch and layout (no pixels yet). Returns the row size; any library
// error leaves through a long jump, as do interlaced data when interlaceRefused is set.
size_t StartPngDecode(png_structp png, png_infop info, PngReadSource* source, ImageBuffer* image,
                      bool interlaceRefused) {
    source->info = info;
    png_set_read_fn(png, source, ReadPngData);
    png_set_compression_buffer_size(png, kPngDataBlock);
    png_set_sig_bytes(png, 0);
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    SkipUnusedDataChunks(png);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    if (interlaceRefused && interlace != PNG_INTERLACE_NONE) png_error(png, "interlaced");

    png_set_strip_16(png);
    png_set_packing(png);
    png_set_packswap(png);
    bool expanded = false;
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth <= 8) {
        png_set_expand_gray_1_2_4_to_8(png);
        expanded = true;
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        png_set_expand(png);
        expanded = true;
    }
    png_set_bgr(png);
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const size_t rowBytes = png_get_rowbytes(png, info);
    if (!IsImageSizeAllowed(width, height, 1) ||
        int64_t{height} * static_cast<int64_t>(rowBytes) > kMaxImageBytes)
        png_error(png, "image too large");
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->pitch = static_cast<int32_t>(rowBytes);
    SetPngLayout(png, info, colorType, expanded, rowBytes, image);
    return rowBytes;
}

// Everything after the return point; any library error leaves through a long jump, and
// so does the end of the rows (kRowsDone).
void DecodePng(PngDecode* decode, PngReadSource* source, ImageBuffer* image) {
    png_structp png = decode->png;
    const size_t rowBytes = StartPngDecode(png, decode->info, source, image, false);
    const int height = image->height;
    decode->rows = static_cast<png_bytep*>(TV_ALLOC(int64_t{height} * sizeof(png_bytep)));
    decode->pixels = static_cast<uint8_t*>(TV_ALLOC(static_cast<int64_t>(rowBytes) * height));
    if (decode->rows == nullptr || decode->pixels == nullptr) png_error(png, "out of memory");
    for (int y = 0; y < height; ++y) decode->rows[y] = decode->pixels + y * rowBytes;
    png_read_image(png, decode->rows);
}

void FinishPngDecode(PngDecode* decode) {
    png_structp png = decode->png;
    png_infop info = decode->info;
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    TV_FREE(decode->rows);
    TV_FREE(decode->pixels);
}

}  // namespace

int LoadPngImage(StreamSource* stream, ImageBuffer* image) {
    if (!HasPngSignature(stream)) return -1;
    PngDecode decode;
    decode.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, IgnorePngWarning);
    if (decode.png == nullptr) return -1;
    decode.info = png_create_info_struct(decode.png);
    if (decode.info == nullptr) {
        FinishPngDecode(&decode);
        return -1;
    }
    PngReadSource source{stream};
    const int jumped = setjmp(png_jmpbuf(decode.png));
    if (jumped == 0) DecodePng(&decode, &source, image);
    const bool rowsRead = jumped == 0 || jumped == kRowsDone;
    const char* endFault = rowsRead ? ReadPngEnd(stream, source.chunkStart) : nullptr;
    if (endFault != nullptr) WriteLogFormat("PNG image refused: %s", endFault);
    if (!rowsRead || endFault != nullptr) {
        FinishPngDecode(&decode);
        std::memset(image, 0, sizeof(ImageBuffer));
        return -1;
    }
    image->pixels = decode.pixels;
    decode.pixels = nullptr;
    FinishPngDecode(&decode);
    return 0;
}

// ---- Reading band by band

struct PngRowReader {
    MemoryStream* memory = nullptr;
    StreamSource stream{};
    PngReadSource source{&stream};
    png_structp png = nullptr;
    png_infop info = nullptr;
    int rowsLeft = 0;
};

namespace {

// The row reader's caller goes back to the loader chain when it fails, which logs.
void OnQuietPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

}  // namespace

PngRowReader* OpenPngRowReader(const void* data, int size, ImageBuffer* header) {
    std::memset(header, 0, sizeof(ImageBuffer));
    auto* reader = new (std::nothrow) PngRowReader;
    if (reader == nullptr) return nullptr;
    reader->memory = OpenMemoryStream(data, size);
    if (reader->memory != nullptr) {
        reader->stream = MakeMemoryStreamSource(reader->memory);
        if (HasPngSignature(&reader->stream)) {
            reader->png =
                png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnQuietPngError, IgnorePngWarning);
            if (reader->png != nullptr) reader->info = png_create_info_struct(reader->png);
        }
    }
    if (reader->info == nullptr) {
        ClosePngRowReader(reader);
        return nullptr;
    }
    if (setjmp(png_jmpbuf(reader->png)) != 0) {
        ClosePngRowReader(reader);
        std::memset(header, 0, sizeof(ImageBuffer));
        return nullptr;
    }
    StartPngDecode(reader->png, reader->info, &reader->source, header, true);
    reader->rowsLeft = header->height;
    return reader;
}

int ReadPngRows(PngRowReader* reader, uint8_t* rows, int pitch, int count) {
    if (count < 0 || count > reader->rowsLeft) return -1;
    reader->rowsLeft -= count;
    const int jumped = setjmp(png_jmpbuf(reader->png));
    if (jumped == kRowsDone) return 0;
    if (jumped != 0) {
        reader->rowsLeft = -1;  // a reader that failed reads nothing more and never finishes
        return -1;
    }
    for (int row = 0; row < count; ++row) png_read_row(reader->png, rows + int64_t{row} * pitch, nullptr);
    return 0;
}

int FinishPngRows(PngRowReader* reader) {
    if (reader->rowsLeft != 0) return -1;
    return ReadPngEnd(&reader->stream, reader->source.chunkStart) == nullptr ? 0 : -1;
}

void ClosePngRowReader(PngRowReader* reader) {
    if (reader == nullptr) return;
    if (reader->png != nullptr)
        png_destroy_read_struct(&reader->png, reader->info != nullptr ? &reader->info : nullptr, nullptr);
    if (reader->memory != nullptr) reader->stream.ops.close(reader->stream.handle);
    delete reader;
}
