/*
 * Serialises pictures to PNG and sound samples to WAV, both in memory. PNG output arrives from
 * libpng in pieces that a callback appends to a string; the WAV header is written field by field
 * ahead of the samples. Storing the bytes is left to the caller.
 */
#include "tools/assetgen/encoders.h"

#include <png.h>

#include "tools/assetgen/sounds.h"

namespace assetgen {
namespace {

// libpng hands back the pointer given to png_set_write_fn, which therefore has to be a
// std::string.
void AppendToString(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void AppendLittleEndian(std::string& out, uint32_t value, int bytes) {
    // Lowest byte first whatever the host's byte order: 0x1234 in 2 bytes gives 0x34, 0x12.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

std::string EncodePng(const Canvas& canvas) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // info is also null when png could not be created, so one test covers both failures.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return out;
    }
    // libpng reports an error by jumping back here with a nonzero value. The structs are freed and
    // the partial output is dropped for an empty string.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendToString, nullptr);
    // Large flat areas of key colour: the up filter and a fast level keep both the time
    // and the files small.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, canvas.width, canvas.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < canvas.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&canvas.pixels[static_cast<size_t>(y) * canvas.width * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string EncodeWav(const std::vector<int16_t>& stereoSamples) {
    const uint32_t dataBytes = static_cast<uint32_t>(stereoSamples.size() * 2);
    std::string out = "RIFF";
    // The RIFF size counts what follows its own field: 36 header bytes plus the samples. One
    // stereo frame has 4 data bytes, giving 40 here and a file of 48.
    AppendLittleEndian(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    AppendLittleEndian(out, 16, 4);
    AppendLittleEndian(out, 1, 2);  // PCM
    AppendLittleEndian(out, 2, 2);  // channels
    AppendLittleEndian(out, SampleRate, 4);
    AppendLittleEndian(out, SampleRate * 4, 4);  // bytes per second
    AppendLittleEndian(out, 4, 2);               // bytes per sample frame
    AppendLittleEndian(out, 16, 2);              // bits per sample
    out += "data";
    AppendLittleEndian(out, dataBytes, 4);
    for (int16_t sample : stereoSamples) AppendLittleEndian(out, static_cast<uint16_t>(sample), 2);
    return out;
}

}  // namespace assetgen
