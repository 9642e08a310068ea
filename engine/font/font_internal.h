// What the font code's files share among themselves. Not for other subsystems.
#pragma once

#include <cstdint>

#include "engine/font/font.h"

struct IntRect;
struct MEMIMG;

// The top-left pixel of a cache cell: plus one right and down in the texture cache.
inline void GetGlyphCellCorner(const FontRecord* record, int cell, int* x, int* y) {
    const int inset = record->textureCache ? 1 : 0;
    *x = cell / record->cellsPerColumn * record->cellSize + inset;
    *y = cell % record->cellsPerColumn * record->cellSize + inset;
}

// The edge width of an edged font, else 0 (also for an edge size below 1).
inline int GlyphEdgeOf(const FontRecord* record) {
    return (record->type & kFontTypeEdge) && record->edgeSize > 0 ? record->edgeSize : 0;
}

// The staging image of a texture cache, in the layout of the cache texture; 0 or -1.
int SetupStagingImage(FontRecord* record);
// Releases the cache graph and its edge half (when there is one).
void ReleaseGlyphCacheGraphs(FontRecord* record);

// Writes one glyph from the bitmap cache into a software image at the pen position, clipped;
// colours are native pixel values of the screen depth.
void WriteGlyphToMemImage(const FontRecord* record, const GlyphSlot* glyph, int x, int y, int pen,
                          uint32_t colour, uint32_t edgeColour, MEMIMG* target, const IntRect* clip,
                          int vertical);
