// ConvertPixels: moves a rectangle of pixels from one layout to another. It decides
// once per call which form of copy applies, then runs a tight loop per row.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/geometry.h"
#include "engine/image/image.h"
#include "engine/image/image_internal.h"

using namespace image_internal;

namespace {

constexpr int kDitherMatrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Where a rectangle's rows start and how they step.
struct PixelRows {
    uint8_t* dest;
    int64_t destPitch;
    int destBytes;
    const uint8_t* source;
    int64_t sourcePitch;
    int sourceBytes;
    int width;
    int height;
    bool mirror;

    uint8_t* DestPixel(int row, int column) const {
        const int x = mirror ? width - 1 - column : column;
        return dest + row * destPitch + int64_t{x} * destBytes;
    }
    const uint8_t* SourcePixel(int row, int column) const {
        return source + row * sourcePitch + int64_t{column} * sourceBytes;
    }
};

uint32_t PaletteValue(const PixelLayout& layout, uint32_t index) {
    const PaletteEntry& entry = layout.palette[index & 0xFF];
    return static_cast<uint32_t>(entry.reserved) << 24 | static_cast<uint32_t>(entry.red) << 16 |
           static_cast<uint32_t>(entry.green) << 8 | entry.blue;
}

// A pixel's value; for 1-byte layouts its palette colour as an X8R8G8B8 value.
uint32_t ReadColorValue(const PixelLayout& layout, const uint8_t* pixel) {
    const uint32_t value = LoadPixel(pixel, layout.bytesPerPixel);
    return layout.bytesPerPixel == 1 ? PaletteValue(layout, value) : value;
}

uint32_t ColorMask(const PixelLayout& layout) {
    return layout.redMask | layout.greenMask | layout.blueMask;
}

// The colour 0xRRGGBB placed by the layout's channel fields (the palette is not searched).
uint32_t PlaceColor(const PixelLayout& layout, uint32_t color) {
    auto place = [](uint32_t value, int width, int shift) -> uint32_t {
        return width == 0 || shift >= 32 ? 0 : ResizeChannel(value, 8, width) << shift;
    };
    return place(color >> 16 & 0xFF, layout.redWidth, layout.redShift) |
           place(color >> 8 & 0xFF, layout.greenWidth, layout.greenShift) |
           place(color & 0xFF, layout.blueWidth, layout.blueShift);
}

bool SameLayout(const PixelLayout& a, const PixelLayout& b) {
    return a.depth == b.depth && a.bytesPerPixel == b.bytesPerPixel && a.redMask == b.redMask &&
           a.greenMask == b.greenMask && a.blueMask == b.blueMask && a.alphaMask == b.alphaMask;
}

#if defined(__SSE2__)
// Four 3-byte pixels spread to four 32-bit lanes, the top byte of each 0. Reads 16
// bytes, 4 past the pixels.
inline __m128i SpreadFourThreeBytePixels(const uint8_t* pixels) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i lowThree = _mm_set1_epi32(0x00FFFFFF);
    // pixel k starts at byte 3k and goes to byte 4k: a shift left by k bytes
    const __m128i lane0 = _mm_and_si128(bytes, _mm_set_epi32(0, 0, 0, -1));
    const __m128i lane1 = _mm_and_si128(_mm_slli_si128(bytes, 1), _mm_set_epi32(0, 0, -1, 0));
    const __m128i lane2 = _mm_and_si128(_mm_slli_si128(bytes, 2), _mm_set_epi32(0, -1, 0, 0));
    const __m128i lane3 = _mm_and_si128(_mm_slli_si128(bytes, 3), _mm_set_epi32(-1, 0, 0, 0));
    return _mm_and_si128(_mm_or_si128(_mm_or_si128(lane0, lane1), _mm_or_si128(lane2, lane3)), lowThree);
}
#endif

// One channel of the general rule: where it is read, where it goes, and how its width changes.
struct ChannelRule {
    uint32_t sourceMask = 0;
    int sourceShift = 0;
    int sourceWidth = 0;
    uint32_t destMask = 0;
    int destShift = 0;
    int destWidth = 0;
    int discardedBits = 0;  // narrowing: low bits dropped
    bool tabled = false;    // source values of up to 8 bits: placed[] holds each result
    uint32_t placed[256] = {};
    void Set(uint32_t fromMask, int fromShift, int fromWidth, uint32_t toMask, int toShift, int toWidth) {
        sourceMask = fromMask;
        sourceShift = fromShift;
        sourceWidth = fromWidth;
        destMask = toMask;
        destShift = toShift;
        destWidth = toWidth;
        discardedBits = fromWidth > toWidth ? fromWidth - toWidth : 0;
        tabled = fromWidth <= 8;
        if (tabled) {
            for (uint32_t value = 0; value <= LowBits(fromWidth); ++value)
                placed[value] = Place(Convert(value, -1));
        }
    }
    uint32_t Read(uint32_t pixel) const { return ChannelValue(pixel, sourceMask, sourceShift, sourceWidth); }
    // The value at the destination width, raised one step by the dither threshold when bits are lost.
    uint32_t Convert(uint32_t value, int ditherStep) const {
        if (destWidth == 0 || sourceWidth == 0) return 0;
        if (destWidth > sourceWidth) return ResizeChannel(value, sourceWidth, destWidth);
        uint32_t result = value >> discardedBits;
        if (ditherStep >= 0 && discardedBits > 0) {
            const uint64_t threshold = (uint64_t{static_cast<uint32_t>(ditherStep)} << discardedBits) / 16;
            if ((value & LowBits(discardedBits)) > threshold && result < LowBits(destWidth)) ++result;
        }
        return result;
    }
    // The channel's destination bits for a pixel value.
    uint32_t Transfer(uint32_t pixel, int ditherStep) const {
        if (tabled && ditherStep < 0) return placed[Read(pixel)];
        return Place(Convert(Read(pixel), ditherStep));
    }
    uint32_t Place(uint32_t value) const { return destShift >= 32 ? 0 : (value << destShift) & destMask; }
};

struct GeneralRule {
    const PixelLayout* dest;
    const PixelLayout* source;
    const PixelLayout* alphaLayout;
    const uint8_t* alphaPixels;  // the first pixel of the rectangle in the alpha image
    int64_t alphaPitch;
    ChannelRule red, green, blue, alpha, alphaImageRed;
    bool keyToAlpha;
    uint32_t keyMask;      // the source's colour bits
    uint32_t keyInSource;  // the key colour placed in the source layout
    uint32_t fullAlpha;    // the destination's alpha bits all set
    bool alphaFromImage;
    bool sourceHasAlpha;
    bool alphaOnly;
    bool alphaFromRed;
    bool skipKey;
    uint32_t skipValue;
    uint32_t sourceChannelMask;
    bool dither;

    uint32_t ConvertPixel(uint32_t value, int row, int column) const {
        const int step = dither ? kDitherMatrix[row & 3][column & 3] : -1;
        uint32_t result = 0;
        if (!alphaOnly)
            result = red.Transfer(value, step) | green.Transfer(value, step) | blue.Transfer(value, step);
        if (alphaFromRed) return result | alpha.Place(red.Read(value));
        if (keyToAlpha) return (value & keyMask) == keyInSource ? result : result | fullAlpha;
        if (alphaFromImage) {
            const uint8_t* pixel =
                alphaPixels + row * alphaPitch + int64_t{column} * alphaLayout->bytesPerPixel;
            return result | alphaImageRed.Transfer(ReadColorValue(*alphaLayout, pixel), -1);
        }
        return result | (sourceHasAlpha ? alpha.Transfer(value, -1) : fullAlpha);
    }

    template <int SourceBytes, int DestBytes>
    void Run(const PixelRows& rows) const {
        const uint32_t xBits = DestBytes == 2 || DestBytes == 4 ? dest->xMask : 0;
        if (SourceBytes == 1 && !dither && !alphaFromImage) {
            // a palette source: each index's result depends on its colour alone
            uint32_t results[256];
            for (uint32_t index = 0; index < 256; ++index)
                results[index] = ConvertPixel(PaletteValue(*source, index), 0, 0) | xBits;
            for (int row = 0; row < rows.height; ++row) {
                for (int column = 0; column < rows.width; ++column)
                    StorePixel(rows.DestPixel(row, column), DestBytes,
                               results[*rows.SourcePixel(row, column)]);
            }
            return;
        }
        for (int row = 0; row < rows.height; ++row) {
            for (int column = 0; column < rows.width; ++column) {
                const uint8_t* in = rows.SourcePixel(row, column);
                const uint32_t raw = LoadPixel(in, SourceBytes);
                if (skipKey && SourceBytes >= 2 && (raw & sourceChannelMask) == skipValue) continue;
                const uint32_t value = SourceBytes == 1 ? PaletteValue(*source, raw) : raw;
                StorePixel(rows.DestPixel(row, column), DestBytes, ConvertPixel(value, row, column) | xBits);
            }
        }
    }
};

// The general rule when every channel keeps or drops low bits of a contiguous mask and
// alpha comes from the source, is full, or is the key colour's test: each channel is one
// shift and one mask.
struct ShiftPlan {
    int right[4];
    int left[4];
    uint32_t mask[4];
    uint32_t constant;  // full alpha where the source has none, and the destination's spare bits
    // Key to alpha: a pixel whose colour bits equal keyValue takes keyedConstant instead
    // (the spare bits without the alpha).
    bool keyToAlpha = false;
    uint32_t keyMask = 0;
    uint32_t keyValue = 0;
    uint32_t keyedConstant = 0;

    // False when a channel widens, has gaps in its mask, or lies beyond the pixel.
    bool AddChannel(int index, uint32_t sourceMask, int sourceShift, int sourceWidth, uint32_t destMask,
                    int destShift, int destWidth) {
        right[index] = left[index] = 0;
        mask[index] = 0;
        if (destWidth == 0 || sourceWidth == 0) return true;
        if (sourceWidth < destWidth || sourceShift + sourceWidth > 32 || destShift + destWidth > 32)
            return false;
        if (sourceMask != LowBits(sourceWidth) << sourceShift) return false;
        const int drop = (sourceShift + sourceWidth) - (destShift + destWidth);
        right[index] = drop > 0 ? drop : 0;
        left[index] = drop < 0 ? -drop : 0;
        mask[index] = destMask;
        return true;
    }

    template <int SourceBytes, int DestBytes>
    void Run(const PixelRows& rows) const {
        if (keyToAlpha) return RunRows<SourceBytes, DestBytes, true>(rows);
        return RunRows<SourceBytes, DestBytes, false>(rows);
    }

    template <int SourceBytes, int DestBytes, bool Keyed>
    void RunRows(const PixelRows& rows) const {
        // Locals, so the loop keeps every shift and mask in a register (the byte stores
        // could otherwise alias them and the sizes).
        const int width = rows.width;
        const int r0 = right[0], r1 = right[1], r2 = right[2], r3 = right[3];
        const int l0 = left[0], l1 = left[1], l2 = left[2], l3 = left[3];
        const uint32_t m0 = mask[0], m1 = mask[1], m2 = mask[2], m3 = mask[3], fixed = constant;
        const uint32_t colours = keyMask, key = keyValue, keyed = keyedConstant;
        auto constantOf = [&](uint32_t value) { return Keyed && (value & colours) == key ? keyed : fixed; };
        if (r0 + r1 + r2 + r3 + l0 + l1 + l2 + l3 == 0) {  // every channel stays where it is
            const uint32_t kept = m0 | m1 | m2 | m3;
            for (int row = 0; row < rows.height; ++row) {
                const uint8_t* in = rows.SourcePixel(row, 0);
                uint8_t* out = rows.DestPixel(row, 0);
                int column = 0;
#if defined(__SSE2__)
                if (SourceBytes == 3 && DestBytes == 4) {
                    // Four pixels at a time while the 16 bytes read stay inside the row.
                    const __m128i keptBits = _mm_set1_epi32(static_cast<int>(kept));
                    const __m128i fixedBits = _mm_set1_epi32(static_cast<int>(fixed));
                    const __m128i keyedBits = _mm_set1_epi32(static_cast<int>(keyed));
                    const __m128i colourBits = _mm_set1_epi32(static_cast<int>(colours));
                    const __m128i keyBits = _mm_set1_epi32(static_cast<int>(key));
                    for (; column + 6 <= width; column += 4) {
                        const __m128i value = SpreadFourThreeBytePixels(in + column * 3);
                        __m128i constants = fixedBits;
                        if (Keyed) {
                            const __m128i isKey = _mm_cmpeq_epi32(_mm_and_si128(value, colourBits), keyBits);
                            constants = _mm_or_si128(_mm_and_si128(isKey, keyedBits),
                                                     _mm_andnot_si128(isKey, fixedBits));
                        }
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + column * 4),
                                         _mm_or_si128(_mm_and_si128(value, keptBits), constants));
                    }
                }
#endif
                for (; column < width; ++column) {
                    const uint32_t value = LoadPixel(in + column * SourceBytes, SourceBytes);
                    StorePixel(out + column * DestBytes, DestBytes, (value & kept) | constantOf(value));
                }
            }
            return;
        }
        for (int row = 0; row < rows.height; ++row) {
            const uint8_t* in = rows.SourcePixel(row, 0);
            uint8_t* out = rows.DestPixel(row, 0);
            int column = 0;
#if defined(__SSE2__)
            if (SourceBytes == 3 && (DestBytes == 2 || DestBytes == 4)) {
                // Four pixels at a time, as in the loop above, each channel shifted in all
                // four lanes at once; two-byte results are the lanes' low halves.
                const __m128i fixedBits = _mm_set1_epi32(static_cast<int>(fixed));
                const __m128i keyedBits = _mm_set1_epi32(static_cast<int>(keyed));
                const __m128i colourBits = _mm_set1_epi32(static_cast<int>(colours));
                const __m128i keyBits = _mm_set1_epi32(static_cast<int>(key));
                const __m128i rights[4] = {_mm_cvtsi32_si128(r0), _mm_cvtsi32_si128(r1),
                                           _mm_cvtsi32_si128(r2), _mm_cvtsi32_si128(r3)};
                const __m128i lefts[4] = {_mm_cvtsi32_si128(l0), _mm_cvtsi32_si128(l1), _mm_cvtsi32_si128(l2),
                                          _mm_cvtsi32_si128(l3)};
                const __m128i masks[4] = {
                    _mm_set1_epi32(static_cast<int>(m0)), _mm_set1_epi32(static_cast<int>(m1)),
                    _mm_set1_epi32(static_cast<int>(m2)), _mm_set1_epi32(static_cast<int>(m3))};
                for (; column + 6 <= width; column += 4) {
                    const __m128i value = SpreadFourThreeBytePixels(in + column * 3);
                    __m128i result = fixedBits;
                    if (Keyed) {
                        const __m128i isKey = _mm_cmpeq_epi32(_mm_and_si128(value, colourBits), keyBits);
                        result =
                            _mm_or_si128(_mm_and_si128(isKey, keyedBits), _mm_andnot_si128(isKey, fixedBits));
                    }
                    for (int c = 0; c < 4; ++c) {
                        const __m128i moved = _mm_sll_epi32(_mm_srl_epi32(value, rights[c]), lefts[c]);
                        result = _mm_or_si128(result, _mm_and_si128(moved, masks[c]));
                    }
                    if (DestBytes == 4) {
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + column * 4), result);
                    } else {
                        // the low halves sign-extended, so the saturating pack keeps them as they are
                        const __m128i low = _mm_srai_epi32(_mm_slli_epi32(result, 16), 16);
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + column * 2),
                                         _mm_packs_epi32(low, low));
                    }
                }
            }
#endif
            for (; column < width; ++column) {
                const uint32_t value = LoadPixel(in + column * SourceBytes, SourceBytes);
                const uint32_t result = constantOf(value) | ((value >> r0 << l0) & m0) |
                                        ((value >> r1 << l1) & m1) | ((value >> r2 << l2) & m2) |
                                        ((value >> r3 << l3) & m3);
                StorePixel(out + column * DestBytes, DestBytes, result);
            }
        }
    }
};

// Builds the plan; false when the general rule's steps are needed. With key to alpha the
// source has no alpha and the destination has (the caller's first decisions see to it).
bool MakeShiftPlan(const PixelLayout& dest, const PixelLayout& source, bool keyToAlpha, uint32_t keyColor,
                   ShiftPlan* plan) {
    if (source.bytesPerPixel < 2) return false;
    const bool colors = plan->AddChannel(0, source.redMask, source.redShift, source.redWidth, dest.redMask,
                                         dest.redShift, dest.redWidth) &&
                        plan->AddChannel(1, source.greenMask, source.greenShift, source.greenWidth,
                                         dest.greenMask, dest.greenShift, dest.greenWidth) &&
                        plan->AddChannel(2, source.blueMask, source.blueShift, source.blueWidth,
                                         dest.blueMask, dest.blueShift, dest.blueWidth);
    if (!colors) return false;
    const uint32_t spareBits = dest.bytesPerPixel == 2 || dest.bytesPerPixel == 4 ? dest.xMask : 0;
    plan->constant = spareBits;
    if (source.alphaWidth == 0) {
        plan->AddChannel(3, 0, 0, 0, 0, 0, 0);
        if (dest.alphaWidth != 0 && dest.alphaShift < 32)
            plan->constant |= LowBits(dest.alphaWidth) << dest.alphaShift & dest.alphaMask;
        if (keyToAlpha) {
            // as the general rule compares: the source's colour bits with the key placed in them
            plan->keyToAlpha = true;
            plan->keyMask = ColorMask(source);
            plan->keyValue = PlaceColor(source, keyColor) & plan->keyMask;
            plan->keyedConstant = spareBits;
        }
        return true;
    }
    if (keyToAlpha) return false;
    return plan->AddChannel(3, source.alphaMask, source.alphaShift, source.alphaWidth, dest.alphaMask,
                            dest.alphaShift, dest.alphaWidth);
}

// Runs a rule's loop made for the pixel sizes at hand (1 to 4 bytes each).
template <typename Rule, int SourceBytes>
void RunToDestSize(const Rule& rule, const PixelRows& rows) {
    switch (rows.destBytes) {
        case 1:
            return rule.template Run<SourceBytes, 1>(rows);
        case 2:
            return rule.template Run<SourceBytes, 2>(rows);
        case 3:
            return rule.template Run<SourceBytes, 3>(rows);
        default:
            return rule.template Run<SourceBytes, 4>(rows);
    }
}
template <typename Rule>
void RunBySize(const Rule& rule, const PixelRows& rows) {
    switch (rows.sourceBytes) {
        case 1:
            return RunToDestSize<Rule, 1>(rule, rows);
        case 2:
            return RunToDestSize<Rule, 2>(rule, rows);
        case 3:
            return RunToDestSize<Rule, 3>(rule, rows);
        default:
            return RunToDestSize<Rule, 4>(rule, rows);
    }
}

// Identical layouts: whole rows, mirrored pixels, or every pixel but the key.
void CopyPixels(const PixelRows& rows, bool skipKey, uint32_t key) {
    const int bytes = rows.sourceBytes;
    const uint32_t keyValue = key & LowBits(bytes * 8);
    for (int row = 0; row < rows.height; ++row) {
        if (!rows.mirror && !skipKey) {
            std::memcpy(rows.DestPixel(row, 0), rows.SourcePixel(row, 0), size_t(rows.width) * bytes);
            continue;
        }
        for (int column = 0; column < rows.width; ++column) {
            const uint8_t* in = rows.SourcePixel(row, column);
            if (skipKey && LoadPixel(in, bytes) == keyValue) continue;
            std::memcpy(rows.DestPixel(row, column), in, bytes);
        }
    }
}

// The same colour channels, key colour to alpha: alpha cleared on the key, set elsewhere.
void CopyWithKeyAlpha(const PixelRows& rows, const PixelLayout& dest, const PixelLayout& source,
                      uint32_t key) {
    const int bytes = rows.sourceBytes;
    // Bits of no colour channel are forced to 1 on both sides, so a pixel whose spare bits
    // hold anything still matches its colour.
    const uint32_t spareBits = LowBits(bytes * 8) & ~ColorMask(source);
    const uint32_t keyValue =
        (EncodePixelColor(&dest, key >> 16, key >> 8, key, 255) | spareBits) & LowBits(bytes * 8);
    for (int row = 0; row < rows.height; ++row) {
        for (int column = 0; column < rows.width; ++column) {
            const uint32_t stored = LoadPixel(rows.SourcePixel(row, column), bytes);
            const uint32_t forced = stored | spareBits;
            const uint32_t value = bytes == 4 ? forced : stored;
            const uint32_t result = forced == keyValue ? value & ~dest.alphaMask : value | dest.alphaMask;
            StorePixel(rows.DestPixel(row, column), bytes, result);
        }
    }
}

// A palette source into a palette destination with another palette: nearest entries.
void RemapPalette(const PixelRows& rows, const PixelLayout& dest, const PixelLayout& source) {
    uint8_t map[256];
    for (int i = 0; i < 256; ++i) {
        const PaletteEntry& entry = source.palette[i];
        map[i] = static_cast<uint8_t>(EncodePixelColor(&dest, entry.red, entry.green, entry.blue, 0));
    }
    for (int row = 0; row < rows.height; ++row) {
        for (int column = 0; column < rows.width; ++column)
            *rows.DestPixel(row, column) = map[*rows.SourcePixel(row, column)];
    }
}

// A true-colour source into a palette destination: the nearest entry of each colour.
void ReduceToPalette(const PixelRows& rows, const PixelLayout& dest, const PixelLayout& source) {
    if (rows.sourceBytes < 2) return;
    uint32_t lastValue = 0;
    uint8_t lastIndex = 0;
    bool cached = false;
    for (int row = 0; row < rows.height; ++row) {
        for (int column = 0; column < rows.width; ++column) {
            const uint32_t value = LoadPixel(rows.SourcePixel(row, column), rows.sourceBytes);
            if (!cached || value != lastValue) {
                auto channel = [&](uint32_t mask, int shift, int width) {
                    return static_cast<int>(ResizeChannel(ChannelValue(value, mask, shift, width), width, 8));
                };
                lastIndex = static_cast<uint8_t>(
                    EncodePixelColor(&dest, channel(source.redMask, source.redShift, source.redWidth),
                                     channel(source.greenMask, source.greenShift, source.greenWidth),
                                     channel(source.blueMask, source.blueShift, source.blueWidth),
                                     channel(source.alphaMask, source.alphaShift, source.alphaWidth)));
                lastValue = value;
                cached = true;
            }
            *rows.DestPixel(row, column) = lastIndex;
        }
    }
}

// Copies palette indices; the largest index copied.
int CopyIndices(const PixelRows& rows) {
    int largest = 0;
    for (int row = 0; row < rows.height; ++row) {
        const uint8_t* in = rows.SourcePixel(row, 0);
        std::memcpy(rows.DestPixel(row, 0), in, size_t(rows.width));
        largest = std::max<int>(largest, *std::max_element(in, in + rows.width));
    }
    return largest;
}

}  // namespace

namespace {

// ConvertPixels; with generalRuleOnly the per-pixel rule takes the place of the shift
// plan, so that tests can hold the plan's results to the rule's.
int ConvertRectangle(void* destPixels, int destPitch, const PixelLayout* destLayout, const void* sourcePixels,
                     int sourcePitch, const PixelLayout* sourceLayout, const void* alphaPixels,
                     int alphaPitch, const PixelLayout* alphaLayout, int destX, int destY,
                     const IntRect* sourceRect, int mirror, int keyToAlpha, uint32_t keyColor, int dither,
                     int alphaOnly, int alphaFromRed, int skipKey, int remapPalettes, bool generalRuleOnly) {
    static const PixelLayout noLayout{};
    const PixelLayout& dest = *destLayout;
    const PixelLayout& source = *sourceLayout;
    const bool hasAlphaImage = alphaPixels != nullptr && alphaLayout != nullptr;
    const PixelLayout& alphaImage = hasAlphaImage ? *alphaLayout : noLayout;

    const bool destAlpha = dest.alphaWidth != 0;
    const bool sourceAlpha = source.alphaWidth != 0;
    const bool alphaTransfer = destAlpha && (hasAlphaImage || sourceAlpha);
    const bool alphaFromImage = destAlpha && hasAlphaImage && !sourceAlpha;
    if (alphaTransfer || !destAlpha || alphaFromRed) keyToAlpha = 0;
    if (mirror) skipKey = 0;

    const int64_t width = int64_t{sourceRect->right} - sourceRect->left;
    const int64_t height = int64_t{sourceRect->bottom} - sourceRect->top;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return -1;
    // DXT blocks are not pixels: they are decoded before they are converted.
    if (dest.compression != kCompressionNone || source.compression != kCompressionNone) return -1;
    if (dest.bytesPerPixel < 1 || dest.bytesPerPixel > 4 || source.bytesPerPixel < 1 ||
        source.bytesPerPixel > 4)
        return -1;

    PixelRows rows{
        static_cast<uint8_t*>(destPixels) + int64_t{destY} * destPitch + int64_t{destX} * dest.bytesPerPixel,
        destPitch,
        dest.bytesPerPixel,
        static_cast<const uint8_t*>(sourcePixels) + int64_t{sourceRect->top} * sourcePitch +
            int64_t{sourceRect->left} * source.bytesPerPixel,
        sourcePitch,
        source.bytesPerPixel,
        static_cast<int>(width),
        static_cast<int>(height),
        mirror != 0};

    if (remapPalettes && dest.bytesPerPixel == 1 && source.bytesPerPixel == 1 &&
        std::memcmp(dest.palette, source.palette, sizeof dest.palette) != 0 && !mirror) {
        RemapPalette(rows, dest, source);
        return 0;
    }
    if (dest.depth == 8 && source.depth != 8 && !alphaFromRed && !mirror) {
        ReduceToPalette(rows, dest, source);
        return 0;
    }
    if (dest.depth == 8 && !alphaOnly && !skipKey && !alphaFromRed && !mirror) {
        if (source.depth != 8) return -1;
        return CopyIndices(rows);
    }
    if (SameLayout(dest, source) && !keyToAlpha && !alphaFromImage && !alphaOnly && !alphaFromRed) {
        CopyPixels(rows, skipKey != 0, keyColor);
        return 0;
    }
    if (dest.depth == source.depth && dest.redMask == source.redMask && dest.greenMask == source.greenMask &&
        dest.blueMask == source.blueMask && destAlpha && keyToAlpha && !alphaOnly && !alphaFromRed) {
        CopyWithKeyAlpha(rows, dest, source, keyColor);
        return 0;
    }

    ShiftPlan plan;
    if (!generalRuleOnly && !mirror && !alphaFromImage && !alphaOnly && !alphaFromRed && !skipKey &&
        !dither && MakeShiftPlan(dest, source, keyToAlpha != 0, keyColor, &plan)) {
        RunBySize(plan, rows);
        return 0;
    }

    GeneralRule rule{};
    rule.dest = &dest;
    rule.source = &source;
    rule.alphaLayout = &alphaImage;
    if (alphaFromImage) {
        rule.alphaPixels = static_cast<const uint8_t*>(alphaPixels) + int64_t{sourceRect->top} * alphaPitch +
                           int64_t{sourceRect->left} * alphaImage.bytesPerPixel;
        rule.alphaPitch = alphaPitch;
        rule.alphaImageRed.Set(alphaImage.redMask, alphaImage.redShift, alphaImage.redWidth, dest.alphaMask,
                               dest.alphaShift, dest.alphaWidth);
    }
    rule.red.Set(source.redMask, source.redShift, source.redWidth, dest.redMask, dest.redShift,
                 dest.redWidth);
    rule.green.Set(source.greenMask, source.greenShift, source.greenWidth, dest.greenMask, dest.greenShift,
                   dest.greenWidth);
    rule.blue.Set(source.blueMask, source.blueShift, source.blueWidth, dest.blueMask, dest.blueShift,
                  dest.blueWidth);
    rule.alpha.Set(source.alphaMask, source.alphaShift, source.alphaWidth, dest.alphaMask, dest.alphaShift,
                   dest.alphaWidth);
    rule.keyToAlpha = keyToAlpha != 0;
    rule.keyMask = ColorMask(source);
    rule.keyInSource = PlaceColor(source, keyColor) & rule.keyMask;
    rule.fullAlpha = rule.alpha.Place(LowBits(dest.alphaWidth));
    rule.alphaFromImage = alphaFromImage;
    rule.sourceHasAlpha = sourceAlpha;
    rule.alphaOnly = alphaOnly != 0;
    rule.alphaFromRed = alphaFromRed != 0;
    rule.skipKey = skipKey != 0;
    rule.sourceChannelMask = ColorMask(source) | source.alphaMask;
    rule.skipValue = keyColor & LowBits(source.bytesPerPixel * 8) & rule.sourceChannelMask;
    rule.dither = dither != 0;
    RunBySize(rule, rows);
    return 0;
}

}  // namespace

int ConvertPixels(void* destPixels, int destPitch, const PixelLayout* destLayout, const void* sourcePixels,
                  int sourcePitch, const PixelLayout* sourceLayout, const void* alphaPixels, int alphaPitch,
                  const PixelLayout* alphaLayout, int destX, int destY, const IntRect* sourceRect, int mirror,
                  int keyToAlpha, uint32_t keyColor, int dither, int alphaOnly, int alphaFromRed, int skipKey,
                  int remapPalettes) {
    return ConvertRectangle(destPixels, destPitch, destLayout, sourcePixels, sourcePitch, sourceLayout,
                            alphaPixels, alphaPitch, alphaLayout, destX, destY, sourceRect, mirror,
                            keyToAlpha, keyColor, dither, alphaOnly, alphaFromRed, skipKey, remapPalettes,
                            false);
}

int image_internal::ConvertPixelsByGeneralRule(void* destPixels, int destPitch, const PixelLayout* destLayout,
                                               const void* sourcePixels, int sourcePitch,
                                               const PixelLayout* sourceLayout, const IntRect* sourceRect,
                                               int keyToAlpha, uint32_t keyColor) {
    return ConvertRectangle(destPixels, destPitch, destLayout, sourcePixels, sourcePitch, sourceLayout,
                            nullptr, 0, nullptr, 0, 0, sourceRect, 0, keyToAlpha, keyColor, 0, 0, 0, 0, 0,
                            true);
}
