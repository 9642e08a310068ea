// The software renderer's lookup tables: they replace the per-pixel divisions by 63
// and 255 of the blend rules with table reads, resolved to a row once per draw.
#pragma once

#include <cstdint>

// [k][a][b] = (k * a + (63 - k) * b) / 63: mixes two 6-bit channels by weight k.
extern uint8_t MixTable6[64][64][64];
// [a][c] = a * c / 255.
extern int32_t ScaleTable[256][256];
// [a][256 + d] = a * d / 255 truncated toward zero, for d = -255..255; entry 0 stays 0.
// Kernels keep a pointer to entry 256 of a row and index it with a signed difference.
extern int32_t DeltaScaleTable[256][512];
// Maps a blend-image pixel to its coverage 0..255 (the weight of the blend image).
extern uint8_t BlendImageThresholdTable[256];

// Fills MixTable6, ScaleTable and DeltaScaleTable; returns 0. Graphics start calls it.
int BuildMemImageBlendTables();
// Rebuilds BlendImageThresholdTable from a border value and a border range, both 0..255.
void BuildBlendImageThresholds(int border, int range);
