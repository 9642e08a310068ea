// The draw settings a kernel reads once at its start, and the kernels in the form that
// takes them explicitly. The public kernels read the current settings and call these;
// tests call them directly with settings of their own.
#pragma once

#include <cstdint>

#include "engine/core/geometry.h"
#include "engine/softrender/calls_above.h"
#include "engine/softrender/mem_image.h"
#include "engine/softrender/shape_kernels.h"

struct KernelSettings {
    uint32_t blendMode;    // compared unsigned, so negative modes draw nothing
    int blendParam;        // 0..255
    uint32_t brightColor;  // 0xRRGGBB; white when the low 24 bits are all set
    IntRect clip;          // the draw area, right and bottom exclusive, inside the target
};

namespace softrender {

void DrawImageUnscaled(const KernelSettings& settings, MEMIMG* target, const MEMIMG* source, int x, int y,
                       int transparent, const MEMIMG* blendImage);
void DrawImageStretched(const KernelSettings& settings, MEMIMG* target, const MEMIMG* source,
                        const IntRect& rect, int transparent, const MEMIMG* blendImage);
void DrawTriangle(const KernelSettings& settings, MEMIMG* target, const MEMIMG* source,
                  const MemImageVertex* vertices, int32_t transparent, const MEMIMG* blendImage,
                  uint32_t color);
void FillBox(const KernelSettings& settings, MEMIMG* target, const IntRect* rect, uint32_t color);
void DrawLine(const KernelSettings& settings, MEMIMG* target, int x1, int y1, int x2, int y2, uint32_t color);
void DrawEllipse(const KernelSettings& settings, MEMIMG* target, int x, int y, int rx, int ry, uint32_t color,
                 int fill);

}  // namespace softrender
