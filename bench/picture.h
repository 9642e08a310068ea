// What a benchmark side produced, compared with what it must produce: pictures and
// sequences of values (samples, bytes), each difference said in words.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// A picture as 0x00RRGGBB values, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    Picture() = default;
    Picture(int width, int height, uint32_t colour = 0)
        : width(width), height(height), pixels(static_cast<size_t>(width) * height, colour) {}
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Half of top over bottom, as blend mode 1 at parameter 128 mixes them.
inline uint32_t HalfOver(uint32_t top, uint32_t bottom) {
    uint32_t mixed = 0;
    for (int shift : {0, 8, 16})
        mixed |= ((top >> shift & 255) * 128 + (bottom >> shift & 255) * 127) / 255 << shift;
    return mixed;
}

// Where got is not wanted within tolerance in each channel: "" when nowhere, else how many
// pixels differ and the first of them.
inline std::string PictureDifference(const Picture& got, const Picture& wanted, int tolerance) {
    char text[200];
    if (got.width != wanted.width || got.height != wanted.height ||
        got.pixels.size() != static_cast<size_t>(got.width) * got.height) {
        std::snprintf(text, sizeof text, "a picture of %dx%d, not %dx%d", got.width, got.height, wanted.width,
                      wanted.height);
        return text;
    }
    const long compared = static_cast<long>(wanted.width) * wanted.height;
    long differing = 0;
    int firstX = 0, firstY = 0;
    for (int y = 0; y < wanted.height; ++y) {
        for (int x = 0; x < wanted.width; ++x) {
            const uint32_t a = got.At(x, y), b = wanted.At(x, y);
            for (int shift : {0, 8, 16}) {
                if (std::abs(static_cast<int>(a >> shift & 255) - static_cast<int>(b >> shift & 255)) > tolerance) {
                    if (differing++ == 0) firstX = x, firstY = y;
                    break;
                }
            }
        }
    }
    if (differing == 0) return "";
    std::snprintf(text, sizeof text, "%ld of %ld pixels differ by more than %d, the first at %d,%d: 0x%06X, not 0x%06X",
                  differing, compared, tolerance, firstX, firstY, static_cast<unsigned>(got.At(firstX, firstY)),
                  static_cast<unsigned>(wanted.At(firstX, firstY)));
    return text;
}

// Where got is not wanted within tolerance, value by value: "" when nowhere, else how many
// differ and the first of them (what names the values: "sample", "byte").
template <typename Value>
std::string SequenceDifference(const std::vector<Value>& got, const std::vector<Value>& wanted, long tolerance,
                               const char* what) {
    char text[200];
    if (got.size() != wanted.size()) {
        std::snprintf(text, sizeof text, "%zu %ss, not %zu", got.size(), what, wanted.size());
        return text;
    }
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::labs(static_cast<long>(got[i]) - static_cast<long>(wanted[i])) > tolerance && differing++ == 0)
            first = i;
    }
    if (differing == 0) return "";
    std::snprintf(text, sizeof text, "%zu of %zu %ss differ by more than %ld, the first at %zu: %ld, not %ld",
                  differing, got.size(), what, tolerance, first, static_cast<long>(got[first]),
                  static_cast<long>(wanted[first]));
    return text;
}

}  // namespace bench
