/*
 * Builds image files in memory for the loader tests. PNG and JPEG data comes from libpng, zlib and
 * libjpeg, while BMP, TGA, DDS and BGRA headers are written field by field in little-endian order.
 * Many header fields are copied from the spec without a check, so a test can describe a file whose
 * header disagrees with its data. LoadFromBytes passes such bytes to the engine's loader, and
 * PixelBytes strips the row padding from a loaded image so it can be compared with tightly packed
 * pixels.
 */
#include "tests/image/image_fixtures.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
// clang-format off: jpeglib.h needs size_t and FILE declared before it
#include <jpeglib.h>
// clang-format on

#include "engine/file/stream.h"
#include "engine/image/image_loader.h"

namespace image_fixtures {

namespace {

// Writes the low byte first and drops anything above 16 bits.
void Put16(Bytes& bytes, uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(Bytes& bytes, uint32_t value) {
    Put16(bytes, value & 0xFFFF);
    Put16(bytes, value >> 16);
}
// PNG lengths and checksums, and the zlib trailer, are stored high byte first, unlike the other
// formats here.
void PutBig32(Bytes* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}
// Turns 0xRRGGBB into the bytes blue, green, red, 0, as a BMP palette stores them: 0x112233
// becomes 33 22 11 00.
void PutColors(Bytes& bytes, const std::vector<uint32_t>& colors) {
    for (uint32_t color : colors) Put32(bytes, color & 0xFFFFFF);
}

// libpng calls this for each piece of output; the io pointer is the Bytes given to
// png_set_write_fn.
void WritePngBytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Has to exist even though it is empty: with a null flush function libpng falls back to flushing
// the io pointer as a FILE.
void FlushPng(png_structp) {}

// These are writable arrays because png_text holds plain char pointers.
char key[] = "Comment";
char early[] = "written before the image data";
char late[] = "written after the image data";

png_text TextChunk(int compression, char* text) {
    png_text chunk{};
    chunk.compression = compression;
    chunk.key = key;
    chunk.text = text;
    return chunk;
}

// Adds optional chunks of several kinds. The libpng setters copy what they are given, so the local
// arrays may go away on return.
void WriteDataChunks(png_structp png, png_infop info) {
    png_text texts[] = {TextChunk(PNG_TEXT_COMPRESSION_NONE, early),
                        TextChunk(PNG_TEXT_COMPRESSION_zTXt, early),
                        TextChunk(PNG_ITXT_COMPRESSION_NONE, early)};
    png_set_text(png, info, texts, 3);
    png_sPLT_entry entries[2] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
    char paletteName[] = "suggested";
    png_sPLT_t palette{.name = paletteName, .depth = 8, .entries = entries, .nentries = 2};
    png_set_sPLT(png, info, &palette, 1);
    char purpose[] = "calibration";
    char units[] = "metres";
    char parameter0[] = "0";
    char parameter1[] = "1.5";
    char* parameters[] = {parameter0, parameter1};
    // Equation type 0 is the linear one and takes exactly two parameters.
    png_set_pCAL(png, info, purpose, 0, 255, 0, 2, units, parameters);
    png_set_sCAL(png, info, PNG_SCALE_METER, 0.5, 0.25);
    // This is just a TIFF header: II for little-endian, the number 42, and 8 as the offset of the
    // first directory.
    png_byte exif[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    png_set_eXIf_1(png, info, sizeof exif, exif);
}

}  // namespace

Bytes EncodePng(const PngSpec& spec) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, and the caller then gets empty Bytes instead
    // of a partial file.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, WritePngBytes, FlushPng);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (uint32_t color : spec.palette)
        palette.push_back(png_color{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color)});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // The meaning depends on the color type: gray takes one 16-bit value and RGB three, high byte
    // first, as in {0x01, 0x02} for 0x0102. Other types take one alpha byte per palette entry.
    if (!spec.transparency.empty()) {
        png_color_16 key{};
        if (spec.colorType == PNG_COLOR_TYPE_GRAY) {
            key.gray = static_cast<png_uint_16>(spec.transparency[0] << 8 | spec.transparency[1]);
            png_set_tRNS(png, info, nullptr, 0, &key);
        } else if (spec.colorType == PNG_COLOR_TYPE_RGB) {
            key.red = static_cast<png_uint_16>(spec.transparency[0] << 8 | spec.transparency[1]);
            key.green = static_cast<png_uint_16>(spec.transparency[2] << 8 | spec.transparency[3]);
            key.blue = static_cast<png_uint_16>(spec.transparency[4] << 8 | spec.transparency[5]);
            png_set_tRNS(png, info, nullptr, 0, &key);
        } else {
            png_set_tRNS(png, info, spec.transparency.data(), static_cast<int>(spec.transparency.size()),
                         nullptr);
        }
    }
    // Must come before png_write_info, which writes the chunks set so far ahead of the image data.
    if (spec.dataChunks) WriteDataChunks(png, info);
    png_write_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows;
    Bytes data = spec.rows;
    // Missing row data is filled with zeros and surplus is cut, so each row pointer below stays
    // inside the buffer.
    data.resize(rowBytes * spec.height);
    for (int y = 0; y < spec.height; ++y) rows.push_back(data.data() + y * rowBytes);
    // Takes the whole image at once because libpng then runs all Adam7 passes itself when
    // interlacing is on.
    png_write_image(png, rows.data());
    if (spec.dataChunks) {
        // Text set after the image data is written by png_write_end, so this chunk lands behind
        // the pixels.
        png_text after = TextChunk(PNG_TEXT_COMPRESSION_NONE, late);
        png_set_text(png, info, &after, 1);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

void AppendPngChunk(Bytes* out, const char* type, const uint8_t* data, size_t size) {
    PutBig32(out, static_cast<uint32_t>(size));
    // The checksum covers the type and the data but not the length, so it starts here and spans
    // size + 4 bytes.
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    if (size > 0) out->insert(out->end(), data, data + size);
    PutBig32(out, static_cast<uint32_t>(crc32(0, out->data() + start, static_cast<uInt>(size + 4))));
}

// Makes a 1 x 1 PNG whose compressed stream carries on for zeroMegabytes of zeros after its only
// row. One megabyte is compressed once and its output repeated, which keeps large counts cheap to
// build.
Bytes PngWithZerosAfterTheRow(int zeroMegabytes, size_t chunkBytes, bool interlaced) {
    z_stream zlib{};
    deflateInit(&zlib, Z_DEFAULT_COMPRESSION);
    Bytes compressed;
    auto compress = [&](uint8_t* data, size_t size) {
        // Room for the worst case plus the flush marker, so a single deflate call can take all the
        // input.
        Bytes out(deflateBound(&zlib, static_cast<uLong>(size)) + 64);
        zlib.next_in = data;
        zlib.avail_in = static_cast<uInt>(size);
        zlib.next_out = out.data();
        zlib.avail_out = static_cast<uInt>(out.size());
        deflate(&zlib, Z_FULL_FLUSH);  // byte-aligned, and nothing after it refers back
        compressed.insert(compressed.end(), out.begin(), out.end() - zlib.avail_out);
    };
    uint8_t row[] = {0, 0x10, 0x20, 0x30};  // filter byte, then the pixel
    // This first output also contains the zlib stream header, so it has to stay at the front.
    compress(row, sizeof row);
    Bytes zeros(1 << 20);
    const size_t rowEnd = compressed.size();
    compress(zeros.data(), zeros.size());
    // The stream was never finished, so deflate has written neither a last block nor a checksum;
    // both are added by hand below.
    deflateEnd(&zlib);
    // Every megabyte is the same self-contained run of blocks.
    const Bytes megabyte(compressed.begin() + static_cast<std::ptrdiff_t>(rowEnd), compressed.end());
    // Drops the sample megabyte again, so a count of 0 leaves only the row.
    compressed.resize(rowEnd);
    // Adler-32 runs over the uncompressed bytes. Combining it with the checksum of one zero
    // megabyte per repeat gives the right total without going over the zeros again.
    uLong adler = adler32(adler32(0, nullptr, 0), row, sizeof row);
    const uLong zerosAdler = adler32(adler32(0, nullptr, 0), zeros.data(), static_cast<uInt>(zeros.size()));
    for (int i = 0; i < zeroMegabytes; ++i) {
        compressed.insert(compressed.end(), megabyte.begin(), megabyte.end());
        adler = adler32_combine(adler, zerosAdler, static_cast<z_off_t>(zeros.size()));
    }
    compressed.insert(compressed.end(), {0x01, 0x00, 0x00, 0xFF, 0xFF});  // an empty last stored block
    PutBig32(&compressed, static_cast<uint32_t>(adler));

    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Width 1, height 1, 8 bits per channel and color type 2, RGB, which matches the three bytes
    // after the filter byte in row.
    const uint8_t header[13] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, static_cast<uint8_t>(interlaced)};
    AppendPngChunk(&file, "IHDR", header, sizeof header);
    // Splits the stream over IDAT chunks, the last of which may be shorter. chunkBytes must be
    // above zero or the loop would not advance.
    for (size_t at = 0; at < compressed.size(); at += chunkBytes)
        AppendPngChunk(&file, "IDAT", compressed.data() + at, std::min(chunkBytes, compressed.size() - at));
    AppendPngChunk(&file, "IEND", nullptr, 0);
    return file;
}

namespace {

// Shared by the three public JPEG encoders. The samples must hold width x height x components
// bytes without row padding. The standard error handler ends the process on a fatal libjpeg error,
// so no failure is returned.
Bytes EncodeJpegWith(int width, int height, int components, const Bytes& samples, int quality,
                     bool progressive, const std::vector<JpegScriptScan>& script, bool arithmetic = false) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the output itself and may move it as it grows; it has
    // to be freed by the caller.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    // Needs in_color_space first, since it derives the file's color space from it. It also resets
    // the coding options, so quality, progression and arithmetic coding have to follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = arithmetic ? TRUE : FALSE;
    // cinfo keeps only a pointer to these scans, so the vector has to live until compression is
    // finished.
    std::vector<jpeg_scan_info> scans;
    for (const JpegScriptScan& scan : script) {
        jpeg_scan_info info{};
        info.comps_in_scan = static_cast<int>(scan.components.size());
        for (size_t i = 0; i < scan.components.size(); ++i) info.component_index[i] = scan.components[i];
        // Ss and Se bound the range of coefficients in the scan; Ah and Al are the bit positions
        // of the previous and the current approximation pass.
        info.Ss = scan.first;
        info.Se = scan.last;
        info.Ah = scan.high;
        info.Al = scan.low;
        scans.push_back(info);
    }
    // A script given by the caller replaces the one that jpeg_simple_progression may have set.
    if (!scans.empty()) {
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg advances next_scanline as it accepts rows, so the row address is worked out anew
        // each time.
        JSAMPROW row =
            const_cast<JSAMPROW>(samples.data() + size_t(cinfo.next_scanline) * width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Copied only after the finish call, which flushes the output and sets the final pointer and
    // size. Destroying cinfo does not free the buffer.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

}  // namespace

Bytes EncodeJpeg(int width, int height, int components, const Bytes& samples, int quality, bool progressive) {
    return EncodeJpegWith(width, height, components, samples, quality, progressive, {});
}

// Passes false for progressive because libjpeg takes the mode from the script: a first scan that
// covers less than coefficients 0 to 63 makes the file progressive.
Bytes EncodeJpegInScans(int width, int height, int components, const Bytes& samples, int quality,
                        const std::vector<JpegScriptScan>& script) {
    return EncodeJpegWith(width, height, components, samples, quality, false, script);
}

Bytes EncodeJpegArithmetic(int width, int height, int components, const Bytes& samples) {
    return EncodeJpegWith(width, height, components, samples, 95, false, {}, true);
}

Bytes MakeBmp(const BmpSpec& spec) {
    Bytes info;
    Put32(info, spec.headerSize);
    // The casts keep the two's-complement bits, so a negative height, which marks a top-down
    // bitmap, survives.
    Put32(info, static_cast<uint32_t>(spec.width));
    Put32(info, static_cast<uint32_t>(spec.height));
    Put16(info, 1);
    Put16(info, static_cast<uint32_t>(spec.bitCount));
    Put32(info, spec.compression);
    Put32(info, static_cast<uint32_t>(spec.pixels.size()));
    Put32(info, 2835);
    Put32(info, 2835);
    Put32(info, spec.colorsUsed);
    Put32(info, 0);
    // The fields above take 40 bytes, so the masks start right behind them.
    for (uint32_t mask : spec.masks) Put32(info, mask);
    // Only ever grows: a headerSize of 124 is filled up with zeros, while one below the bytes
    // already written cuts nothing.
    if (info.size() < spec.headerSize) info.resize(spec.headerSize);
    PutColors(info, spec.palette);

    Bytes file = {'B', 'M'};
    // 14 is the size of the file header: two letters and three 32-bit fields. The last field gives
    // the pixel offset, just past the info header, masks and palette.
    Put32(file, static_cast<uint32_t>(14 + info.size() + spec.pixels.size()));
    Put32(file, 0);
    Put32(file, static_cast<uint32_t>(14 + info.size()));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), spec.pixels.begin(), spec.pixels.end());
    return file;
}

// Writes the 18-byte header, then image ID, color map and pixel data in that order. The ID length
// has one byte, so an ID above 255 bytes would wrap. The color map length comes from the spec, not
// from the colorMap bytes.
Bytes MakeTga(const TgaSpec& spec) {
    Bytes file = {static_cast<uint8_t>(spec.imageId.size()), static_cast<uint8_t>(spec.colorMapType),
                  static_cast<uint8_t>(spec.imageType)};
    Put16(file, spec.colorMapFirst);
    Put16(file, spec.colorMapLength);
    file.push_back(static_cast<uint8_t>(spec.colorMapEntryBits));
    Put16(file, spec.xOrigin);
    Put16(file, spec.yOrigin);
    Put16(file, spec.width);
    Put16(file, spec.height);
    file.push_back(static_cast<uint8_t>(spec.pixelDepth));
    file.push_back(static_cast<uint8_t>(spec.descriptor));
    file.insert(file.end(), spec.imageId.begin(), spec.imageId.end());
    file.insert(file.end(), spec.colorMap.begin(), spec.colorMap.end());
    file.insert(file.end(), spec.data.begin(), spec.data.end());
    if (spec.footer) {
        // The two zero offsets say that there is no extension or developer area.
        Put32(file, 0);
        Put32(file, 0);
        const char signature[] = "TRUEVISION-XFILE.";
        // Counts the 17 characters and the terminating zero, which belongs to the signature, for a
        // footer of 26 bytes.
        file.insert(file.end(), signature, signature + 18);
    }
    return file;
}

Bytes MakeDds(const DdsSpec& spec) {
    Bytes file = {'D', 'D', 'S', ' '};
    Put32(file, 124);
    Put32(file, spec.flags);
    // DDS stores the height before the width.
    Put32(file, static_cast<uint32_t>(spec.height));
    Put32(file, static_cast<uint32_t>(spec.width));
    Put32(file, spec.pitch);
    Put32(file, 0);
    Put32(file, spec.mipCount);
    // Skips the reserved words from offset 32, so that the pixel format block starts at 76.
    file.resize(76, 0);
    Put32(file, 32);
    Put32(file, spec.formatFlags);
    Put32(file, spec.code);
    Put32(file, spec.bitCount);
    // The masks start at offset 92, and four of them put caps at 108, where the format expects it.
    for (uint32_t mask : spec.masks) Put32(file, mask);
    Put32(file, spec.caps);
    // Fills the header up to 128 bytes: the 4-byte magic plus the 124 given as its size.
    file.resize(128, 0);
    file.insert(file.end(), spec.data.begin(), spec.data.end());
    return file;
}

// The 16-byte header is followed by the pixels as given; their number is not compared with width,
// height or channels.
Bytes MakeBgra(uint32_t channels, uint32_t width, uint32_t height, const Bytes& pixels) {
    Bytes file = {'B', 'G', 'R', 'A'};
    Put32(file, channels);
    Put32(file, width);
    Put32(file, height);
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// Turns an Init function that fills a layout in place into one that returns it, starting from a
// zeroed layout.
PixelLayout StandardLayout(int (*init)(PixelLayout*)) {
    PixelLayout layout{};
    init(&layout);
    return layout;
}

PixelLayout MaskLayout(int depth, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    PixelLayout layout{};
    InitLayoutFromMasks(&layout, depth, red, green, blue, alpha);
    return layout;
}

int LoadFromBytes(const Bytes& bytes, ImageBuffer* image) {
    MemoryStream* memory = OpenMemoryStream(bytes.data(), static_cast<int64_t>(bytes.size()));
    StreamSource stream = MakeMemoryStreamSource(memory);
    const int result = LoadImageFromStream(&stream, image);
    // Runs after success and failure alike, since the load result is kept in a variable rather
    // than returned at once.
    stream.ops.close(stream.handle);
    return result;
}

// Copies just the used part of each row: 3 pixels of 24 bits give 9 bytes out of a pitch of 12.
// Meant for uncompressed images, because DXT levels have a pitch of 0.
Bytes PixelBytes(const ImageBuffer& image) {
    Bytes out;
    const size_t rowBytes = size_t(image.width) * image.layout.bytesPerPixel;
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixels + size_t(y) * image.pitch;
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

}  // namespace image_fixtures
