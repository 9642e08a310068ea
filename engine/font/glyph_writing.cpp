// Software text: one glyph of a font's bitmap cache written pixel by pixel into a software
// image, horizontally or turned a quarter turn clockwise, clipped. The pixel a cache value
// gives depends on the screen depth and the font type; anti-aliased fonts write colour and
// alpha for the text work image, which is then blended onto the target.
#include <cstddef>
#include <cstring>

#include "engine/core/geometry.h"
#include "engine/font/font.h"
#include "engine/font/font_internal.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/softrender/mem_image.h"

namespace {

// Where the glyph's visible part lies in the cache and in the target.
struct GlyphWalk {
    const uint8_t* cacheRow;  // first visible glyph row in the cache
    int cachePitch;
    int firstColumn, lastColumn;  // visible glyph columns, last exclusive
    int rows;                     // visible glyph rows
    uint8_t* target;              // target pixel of the first visible glyph pixel
    int rowStep, columnStep;      // target bytes from one glyph row / column to the next
};

// Calls write(pixel, value) for every visible glyph pixel, value being its cache value:
// the bit for 1-bit caches, the byte for 8-bit ones.
template <bool OneBit, typename Write>
void WalkGlyph(const GlyphWalk& walk, Write write) {
    for (int row = 0; row < walk.rows; ++row) {
        const uint8_t* source = walk.cacheRow + static_cast<size_t>(row) * walk.cachePitch;
        uint8_t* pixel = walk.target + static_cast<ptrdiff_t>(row) * walk.rowStep;
        for (int column = walk.firstColumn; column < walk.lastColumn; ++column, pixel += walk.columnStep) {
            const int value = OneBit ? (source[column >> 3] >> (7 - (column & 7))) & 1 : source[column];
            if (value != 0) write(pixel, value);
        }
    }
}

void Store16(uint8_t* pixel, uint32_t value) {
    const uint16_t word = static_cast<uint16_t>(value);
    std::memcpy(pixel, &word, 2);
}

void Store32(uint8_t* pixel, uint32_t value) {
    std::memcpy(pixel, &value, 4);
}

int FloorDivide256(int value) {
    return value >= 0 ? value / 256 : -((-value + 255) / 256);
}

// The channels of a colour: R5G6B5 at depth 16, 8-bit red, green, blue otherwise.
struct ChannelLayout {
    int shifts[3];
    int masks[3];
};
constexpr ChannelLayout kChannels565{{11, 5, 0}, {31, 63, 31}};
constexpr ChannelLayout kChannels888{{16, 8, 0}, {255, 255, 255}};

// A pixel of an anti-aliased font (type 3, or type 2 with no edge): colour and alpha from the
// glyph level g and the edge level e.
struct AntialiasedPixel {
    uint32_t colour;
    int alpha;
};

AntialiasedPixel MixGlyphAndEdge(int glyph, int edge, uint32_t colour, uint32_t edgeColour,
                                 const ChannelLayout& channels) {
    if (glyph == 0) return {edgeColour, edge * 16};
    if (glyph == 15) return {colour, 255};
    const int alpha = 16 * glyph + (15 - glyph) * edge;
    const int share = glyph * 4096 / alpha;
    uint32_t mixed = 0;
    for (int i = 0; i < 3; ++i) {
        const int text = static_cast<int>(colour >> channels.shifts[i]) & channels.masks[i];
        const int under = static_cast<int>(edgeColour >> channels.shifts[i]) & channels.masks[i];
        mixed |= static_cast<uint32_t>(under + FloorDivide256((text - under) * share)) << channels.shifts[i];
    }
    return {mixed, alpha};
}

template <bool OneBit>
void WriteGlyphPixels(const GlyphWalk& walk, int depth, int type, uint32_t colour, uint32_t edgeColour) {
    const bool antialiased = (type & kFontTypeAntialiased) != 0;
    if (depth == 8) {
        if (antialiased) return;
        WalkGlyph<OneBit>(walk, [&](uint8_t* pixel, int value) {
            *pixel = static_cast<uint8_t>(value == 1 ? colour : edgeColour);
        });
        return;
    }
    if (!antialiased) {
        if (depth == 16) {
            WalkGlyph<OneBit>(
                walk, [&](uint8_t* pixel, int value) { Store16(pixel, value == 1 ? colour : edgeColour); });
        } else {
            WalkGlyph<OneBit>(walk, [&](uint8_t* pixel, int value) {
                Store32(pixel, value == 1 ? colour : edgeColour & 0xFFFFFF);
            });
        }
        return;
    }
    // 4-byte pixels: colour in the low bytes (R5G6B5 or R8G8B8), alpha in byte 2 or 3.
    const ChannelLayout& channels = depth == 16 ? kChannels565 : kChannels888;
    const int alphaShift = depth == 16 ? 16 : 24;
    const uint32_t colourMask = depth == 16 ? 0xFFFF : 0xFFFFFF;
    auto store = [&](uint8_t* pixel, AntialiasedPixel mixed) {
        Store32(pixel, (mixed.colour & colourMask) | static_cast<uint32_t>(mixed.alpha) << alphaShift);
    };
    if (type == kFontTypeAntialiased) {
        // Level 15 is full coverage: alpha 255, as the other paths draw it.
        WalkGlyph<OneBit>(walk, [&](uint8_t* pixel, int value) {
            store(pixel, {colour, value == 15 ? 255 : value * 16});
        });
    } else {
        WalkGlyph<OneBit>(walk, [&](uint8_t* pixel, int value) {
            store(pixel, MixGlyphAndEdge(value & 15, value >> 4, colour, edgeColour, channels));
        });
    }
}

}  // namespace

void WriteGlyphToMemImage(const FontRecord* record, const GlyphSlot* glyph, int x, int y, int pen,
                          uint32_t colour, uint32_t edgeColour, MEMIMG* target, const IntRect* clip,
                          int vertical) {
    if (target == nullptr || !IsMemImageValid(target) || record->bitmapPixels == nullptr) return;
    const int depth = QueryScreenDepth();
    if (depth != 8 && depth != 16 && depth != 32) return;
    const int pixelBytes = (record->type & kFontTypeAntialiased) ? 4 : depth / 8;
    if (GetMemImageBytesPerPixel(target->store) != pixelBytes) return;

    // The glyph's box in the target; vertically the glyph's top row is the box's right column.
    IntRect box;
    if (!vertical) {
        const int left = x + pen + glyph->originX, top = y + glyph->top;
        box = {left, top, left + glyph->width, top + glyph->height};
    } else {
        const int right = x + record->cellHeight - glyph->top, top = y + pen + glyph->originX;
        box = {right - glyph->height, top, right, top + glyph->width};
    }
    IntRect visible = box;
    ClipRectToRect(&visible, clip);
    const IntRect bounds{0, 0, target->width, target->height};
    ClipRectToRect(&visible, &bounds);
    if (visible.right <= visible.left || visible.bottom <= visible.top) return;

    const int bytes = pixelBytes;
    const int pitch = target->store->pitch;
    int cellX, cellY;
    GetGlyphCellCorner(record, glyph->cell, &cellX, &cellY);

    GlyphWalk walk;
    walk.cachePitch = record->bitmapPitch;
    int firstRow;
    if (!vertical) {
        firstRow = visible.top - box.top;
        walk.rows = visible.bottom - visible.top;
        walk.firstColumn = visible.left - box.left;
        walk.lastColumn = visible.right - box.left;
        walk.target = target->pixels + static_cast<ptrdiff_t>(visible.top) * pitch +
                      static_cast<ptrdiff_t>(visible.left) * bytes;
        walk.rowStep = pitch;
        walk.columnStep = bytes;
    } else {
        // Cut columns at the box's right remove the glyph's first rows, rows at its top its
        // first columns.
        firstRow = box.right - visible.right;
        walk.rows = visible.right - visible.left;
        walk.firstColumn = visible.top - box.top;
        walk.lastColumn = visible.bottom - box.top;
        walk.target = target->pixels + static_cast<ptrdiff_t>(visible.top) * pitch +
                      static_cast<ptrdiff_t>(visible.right - 1) * bytes;
        walk.rowStep = -bytes;
        walk.columnStep = pitch;
    }
    walk.cacheRow = record->bitmapPixels + static_cast<size_t>(cellY + firstRow) * record->bitmapPitch;

    if (record->bitmapDepth == 1) {
        WriteGlyphPixels<true>(walk, depth, record->type, colour, edgeColour);
    } else {
        WriteGlyphPixels<false>(walk, depth, record->type, colour, edgeColour);
    }
}
