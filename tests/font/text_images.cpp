/*
 * Captures rectangles of pixels as 0xRRGGBB lists and compares them with PNG files, or first
 * rewrites those files when an environment variable is set to 1. The capture functions bring
 * 16-bit, 32-bit and read-back screen pixels to one form, so a single comparison serves them all.
 * Writing builds the PNG in memory from zlib-packed rows and checksummed chunks; reading goes
 * through the engine's own image loader. In write mode the new file is still read back and
 * compared, so a round trip that changes a pixel fails the test.
 */
#include "tests/font/text_images.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/image/image.h"
#include "engine/image/image_loader.h"
#include "engine/softrender/mem_image.h"
#include "tests/support/test_support.h"

namespace {

// Repeating the top bits maps full scale to full scale: red 31 becomes 248 | 7 = 255. Green 128 is
// stored in 6 bits as 32 and widens to 128 | 2 = 130.
uint32_t Widen565(uint16_t value) {
    const uint32_t r = value >> 11 & 31, g = value >> 5 & 63, b = value & 31;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

void PutBigEndian(std::string* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

// The length counts the data alone, while the CRC covers the type and the data. `type` must hold
// at least four characters.
void PutChunk(std::string* out, const char* type, const std::string& data) {
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out->append(body);
    PutBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
}

}  // namespace

TextImage CaptureMemImage(const MEMIMG& image, int left, int top, int width, int height) {
    TextImage out{width, height, {}};
    const int bytes = GetMemImageBytesPerPixel(image.store);
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) {
            // Rows are stepped by the image's pitch in bytes, not by width times pixel size.
            // Nothing is clipped, so the rectangle must lie inside the image.
            const uint8_t* pixel = image.pixels + static_cast<size_t>(y) * image.store->pitch + x * bytes;
            uint32_t value = 0;
            std::memcpy(&value, pixel, bytes == 2 ? 2 : 4);
            out.pixels.push_back(bytes == 2 ? Widen565(static_cast<uint16_t>(value)) : value & 0xFFFFFF);
        }
    return out;
}

TextImage CaptureScreen(const std::vector<uint32_t>& screen, int left, int top, int width, int height) {
    TextImage out{width, height, {}};
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            out.pixels.push_back(screen[static_cast<size_t>(y) * 640 + x]);
    return out;
}

bool WriteTextImagePng(const std::string& path, const TextImage& image) {
    std::string rows;
    for (int y = 0; y < image.height; ++y) {
        rows.push_back(0);  // no filter
        for (int x = 0; x < image.width; ++x) {
            const uint32_t value = image.pixels[static_cast<size_t>(y) * image.width + x];
            rows.push_back(static_cast<char>(value >> 16));
            rows.push_back(static_cast<char>(value >> 8));
            rows.push_back(static_cast<char>(value));
        }
    }
    // On input this is the room available, on return the size actually used, so the buffer is cut
    // to it afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()), 9) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::string header;
    PutBigEndian(&header, static_cast<uint32_t>(image.width));
    PutBigEndian(&header, static_cast<uint32_t>(image.height));
    // The explicit length keeps the zero bytes; without it the string would end after the first
    // two.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string file("\x89PNG\r\n\x1a\n", 8);
    PutChunk(&file, "IHDR", header);
    PutChunk(&file, "IDAT", packed);
    PutChunk(&file, "IEND", "");
    std::ofstream stream(path, std::ios::binary);
    stream.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(stream);
}

// On failure `image` is left as it was. The mask below drops alpha, so only colour takes part in
// comparisons.
bool ReadTextImagePng(const std::string& path, TextImage* image) {
    const std::string bytes = test_support::ReadFileBytes(path);
    ImageBuffer buffer{};
    if (bytes.empty() ||
        LoadImageBuffer(nullptr, bytes.data(), static_cast<int>(bytes.size()), 1, &buffer, 0) != 0)
        return false;
    image->width = buffer.width;
    image->height = buffer.height;
    image->pixels.clear();
    for (int y = 0; y < buffer.height; ++y)
        for (int x = 0; x < buffer.width; ++x)
            image->pixels.push_back(GetPixelArgb(&buffer, x, y) & 0xFFFFFF);
    ReleaseImageBuffer(&buffer);
    return true;
}

void ExpectStoredTextImage(const std::string& name, const TextImage& actual) {
    const std::string path = std::string(TAVREL_FONT_TEST_DATA) + "/" + name + ".png";
    const char* write = std::getenv("TAVREL_WRITE_FONT_IMAGES");
    if (write != nullptr && std::strcmp(write, "1") == 0) {
        ASSERT_TRUE(WriteTextImagePng(path, actual)) << path;
    }
    TextImage stored;
    ASSERT_TRUE(ReadTextImagePng(path, &stored)) << path;
    // Equal sizes must be established first, because the loop indexes both pixel lists with one
    // counter.
    ASSERT_EQ(stored.width, actual.width) << name;
    ASSERT_EQ(stored.height, actual.height) << name;
    int differing = 0;
    for (size_t i = 0; i < stored.pixels.size(); ++i) {
        if (stored.pixels[i] == actual.pixels[i]) continue;
        // The count goes on past five, so the final check reports the full total while the log
        // stays short.
        if (++differing <= 5)
            ADD_FAILURE() << name << ": pixel (" << i % stored.width << ", " << i / stored.width << ") is "
                          << std::hex << actual.pixels[i] << ", stored " << stored.pixels[i];
    }
    EXPECT_EQ(differing, 0) << name;
}
