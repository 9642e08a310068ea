// A PNG's picture as libpng's simplified reader gives it: a way through libpng of its own,
// beside the engine's loader and the benchmarks' timed libpng decodes, for wanted pictures.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/picture.h"

namespace bench {

// Empty when libpng refused the bytes.
inline Picture PngPicture(const void* data, size_t size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, data, size) == 0) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rows(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rows.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    Picture picture(static_cast<int>(image.width), static_cast<int>(image.height));
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = uint32_t{rows[3 * i]} << 16 | uint32_t{rows[3 * i + 1]} << 8 | rows[3 * i + 2];
    return picture;
}

}  // namespace bench
