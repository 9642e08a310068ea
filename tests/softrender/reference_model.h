// A slow, literal model of the software kernels' pixel rules, written channel by
// channel from their descriptions (never from the packed word forms), so the
// production kernels can be compared with it byte for byte.
#pragma once

#include <cstdint>
#include <optional>

namespace reference {

enum class Kernel { Unscaled, Stretched, Triangle };

struct PixelCase {
    Kernel kernel = Kernel::Unscaled;
    bool wide = true;  // 32-bit target; else 565
    uint32_t mode = 0;
    int param = 0;
    uint32_t bright = 0xFFFFFF;
    bool transparent = false;
    bool sourceAlpha = false;
    bool sourcePalette = false;
    bool blend = false;
    // The unscaled kernel's per-pixel path (its special forms apply there).
    bool perPixelPath = true;
};

struct TexelValue {
    uint32_t color;  // 32-bit: the four bytes (a palette entry for palettised sources); 16-bit: the 565 value
    uint32_t alpha;
    uint32_t key;  // what the key colour is compared with: the value or the palette index
};

// The blend-image weight of a pixel value: the threshold rule with its border and range.
uint32_t BlendWeight(int border, int range, uint32_t value);

// The new target pixel, or nothing when the pixel is left as it was. blendWeight is the
// weight of the blend image (already through the threshold rule).
std::optional<uint32_t> DrawPixel(const PixelCase& c, const TexelValue& texel, uint32_t transparentColor,
                                  uint32_t blendWeight, uint32_t target);

// The unscaled kernel's 16-bit add and subtract at parameter 255 on two neighbours
// (left, right): each is drawn as a pair when both show, else alone.
void DrawPairOf565(bool subtract, uint32_t leftSource, uint32_t rightSource, uint32_t* left, uint32_t* right);
uint32_t DrawAloneOf565(bool subtract, uint32_t source, uint32_t target);

// Flat-shape rules: the colour is prepared first (the triangle by the table form, the
// other shapes by the shift form), then the mode's rule applies with it.
uint32_t PrepareFlatColor(bool wide, uint32_t color, uint32_t bright, bool tableForm);
std::optional<uint32_t> DrawFlatPixel(bool wide, uint32_t mode, int param, uint32_t preparedColor,
                                      uint32_t target);

}  // namespace reference
