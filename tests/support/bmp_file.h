// Small 24-bit BMP files made in memory, for tests that load pictures.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

// A top-down 24-bit BMP whose pixel (x, y) is colour(x, y), given as 0xRRGGBB.
template <typename Colour>
std::vector<uint8_t> MakeBmp24(int width, int height, Colour colour) {
    const int pitch = (width * 3 + 3) & ~3;
    std::vector<uint8_t> file(54 + static_cast<size_t>(pitch) * height, 0);
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(-height));
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = colour(x, y);
            uint8_t* pixel = &file[54 + static_cast<size_t>(y) * pitch + x * 3];
            pixel[0] = rgb & 255;
            pixel[1] = (rgb >> 8) & 255;
            pixel[2] = (rgb >> 16) & 255;
        }
    }
    return file;
}

}  // namespace test_support
