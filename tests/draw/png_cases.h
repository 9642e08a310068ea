// PNG files for the tests of pictures decoded band by band straight into graphs: kinds the
// bands take, and kinds they leave to the loader chain.
#pragma once

#include <utility>
#include <vector>

#include "engine/graphics/draw/draw_internal.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image_loader.h"
#include "tests/image/image_fixtures.h"

namespace png_cases {

struct PngCase {
    const char* name;
    image_fixtures::PngSpec spec;
};

// Samples that differ from byte to byte; in 3-byte RGB rows every other row starts with
// the key colour RGB(58, 5, 5).
inline image_fixtures::Bytes Samples(int width, int height, int bytesPerPixel) {
    image_fixtures::Bytes data(static_cast<size_t>(width) * height * bytesPerPixel);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 5);
    if (bytesPerPixel == 3) {
        for (int y = 0; y < height; y += 2) {
            uint8_t* pixel = &data[static_cast<size_t>(y) * width * 3];
            pixel[0] = 58, pixel[1] = 5, pixel[2] = 5;
        }
    }
    return data;
}

inline std::vector<PngCase> BandCases() {
    image_fixtures::Bytes indices(100);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i % 3);
    return {
        {"rgb over two tile columns, its last band 5 rows",
         {.width = 600, .height = 37, .rows = Samples(600, 37, 3)}},
        {"rgb with alpha", {.width = 70, .height = 20, .colorType = 6, .rows = Samples(70, 20, 4)}},
        {"grey with alpha", {.width = 9, .height = 5, .colorType = 4, .rows = Samples(9, 5, 2)}},
        {"16-bit rgb", {.width = 20, .height = 18, .bitDepth = 16, .rows = Samples(20, 18, 6)}},
        {"palette with transparency",
         {.width = 10,
          .height = 10,
          .colorType = 3,
          .palette = {0x3A0505, 0x102030, 0xFFFFFF},
          .transparency = {0, 128},
          .rows = indices}},
    };
}

inline std::vector<PngCase> ChainCases() {
    image_fixtures::Bytes indices(100, 2);
    return {
        {"palette",
         {.width = 10, .height = 10, .colorType = 3, .palette = {0, 0x102030, 0xFFFFFF}, .rows = indices}},
        {"grey", {.width = 33, .height = 17, .colorType = 0, .rows = Samples(33, 17, 1)}},
        {"interlaced", {.width = 30, .height = 30, .interlaced = true, .rows = Samples(30, 30, 3)}},
    };
}

// The case's file made into a graph band by band, and decoded whole and made into a graph
// (-1 or -2 where one failed).
inline std::pair<int, int> MakeGraphs(const PngCase& c) {
    const image_fixtures::Bytes file = image_fixtures::EncodePng(c.spec);
    const int banded = CreateGraphFromPngRows(file.data(), static_cast<int>(file.size()));
    ImageBuffer whole{};
    if (LoadImageBuffer(nullptr, file.data(), static_cast<int>(file.size()), 1, &whole, 0) != 0)
        return {banded, -1};
    const int reference = CreateGraphFromBaseImage(&whole, nullptr);
    ReleaseImageBuffer(&whole);
    return {banded, reference};
}

}  // namespace png_cases
