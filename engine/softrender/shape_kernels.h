// The software renderer's shape kernels: triangles (textured or flat), filled boxes,
// lines and ellipses drawn into a MEMIMG under the current draw settings and clipped
// to the draw area. Colours are pixel values of the target's format.
#pragma once

#include <cstdint>

#include "engine/softrender/mem_image.h"

// x, y in target pixels; u, v in source pixels.
struct MemImageVertex {
    int32_t x = 0, y = 0, u = 0, v = 0;  // texture coordinates may be left out for flat shapes
};

// One entry of a line list; the sixth word is carried for the callers and not read.
struct MemImageLine {
    int32_t x1, y1, x2, y2;
    uint32_t color;
    int32_t blendParam;
};

// Textured from source by affine u, v; with a null source, filled with color.
void DrawMemImageTriangle(MEMIMG* target, const MEMIMG* source, const MemImageVertex* vertices,
                          int32_t transparent, const MEMIMG* blendImage, uint32_t color);
// Fills rect (null: the whole view); the corners may come in any order.
void FillMemImageBox(MEMIMG* target, const IntRect* rect, uint32_t color);
// Draws from (x1, y1) toward (x2, y2); the second end point is not drawn.
void DrawMemImageLine(MEMIMG* target, int x1, int y1, int x2, int y2, uint32_t color);
void DrawMemImageLines(MEMIMG* target, const MemImageLine* lines, int count);
// Centred on (x, y); fill != 0 draws it filled, every row blended once.
void DrawMemImageEllipse(MEMIMG* target, int x, int y, int rx, int ry, uint32_t color, int fill);
