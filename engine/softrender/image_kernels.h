// The software renderer's image kernels: a whole MEMIMG drawn unscaled or stretched
// into another under the current draw settings (blend mode and parameter, bright
// colour, draw area). Modes 0-4, 10 and 11 draw; every other mode draws nothing.
#pragma once

#include "engine/softrender/mem_image.h"

// Draws source with its top-left pixel at (x, y). transparent = 1 honours the source's
// transparent colour or alpha; blendImage is a format-2 view at least as large as the
// source, or null. Refuses silently when the formats differ or the target is
// palettised or has alpha.
void BlitMemImage(MEMIMG* target, const MEMIMG* source, int x, int y, int transparent,
                  const MEMIMG* blendImage);

// Draws source scaled into rect (right and bottom exclusive once ordered); reversed
// corners mirror that axis.
void StretchBlitMemImage(MEMIMG* target, const MEMIMG* source, const IntRect* rect, int transparent,
                         const MEMIMG* blendImage);
