// Small seeded images and draw settings for the kernel tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>

#include "engine/softrender/kernel_settings.h"
#include "engine/softrender/mem_image.h"

namespace kernel_fixtures {

enum class Kind { Direct, Alpha, Palette };

// A view that releases itself. Its rows are exactly as long as their pixels, so that a
// kernel reading or writing past the end of the image meets the sanitizer instead of padding.
struct Image {
    MEMIMG view = {};
    Image() = default;
    Image(int width, int height, int format, Kind kind = Kind::Direct) {
        MemImageStore shape = {};
        shape.format = format;
        shape.palettised = kind == Kind::Palette;
        shape.alpha = kind == Kind::Alpha;
        CreateMemImage(&view, width, height, width * GetMemImageBytesPerPixel(&shape), 0, format,
                       shape.palettised, shape.alpha, 0, nullptr);
    }
    ~Image() { ReleaseMemImage(&view); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    MEMIMG* operator->() { return &view; }
    MEMIMG* get() { return &view; }
    int Bytes() const { return GetMemImageBytesPerPixel(view.store); }
    uint8_t* At(int x, int y) { return view.pixels + y * view.store->pitch + x * Bytes(); }
    const uint8_t* At(int x, int y) const { return view.pixels + y * view.store->pitch + x * Bytes(); }

    // The pixel as a little-endian value of its bytes (2 or 4; 1 for indices).
    uint32_t Get(int x, int y) const {
        uint32_t value = 0;
        std::memcpy(&value, At(x, y), Bytes());
        return value;
    }
    void Set(int x, int y, uint32_t value) { std::memcpy(At(x, y), &value, Bytes()); }
    void Fill(uint32_t value) {
        for (int y = 0; y < view.height; ++y)
            for (int x = 0; x < view.width; ++x) Set(x, y, value);
    }
    // Every byte of every row, padding included, from a seed.
    void FillRandom(uint32_t seed) {
        std::mt19937 random(seed);
        for (int64_t i = 0; i < int64_t{view.store->pitch} * view.store->height; ++i) {
            view.store->pixels[i] = static_cast<uint8_t>(random());
        }
    }
};

inline KernelSettings Settings(uint32_t mode, int param, uint32_t bright, IntRect clip) {
    return {mode, param, bright, clip};
}

}  // namespace kernel_fixtures
