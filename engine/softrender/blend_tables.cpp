/*
 * Precomputes blend arithmetic: three tables depend only on their indices and need one build,
 * while the threshold ramp follows border and range.
 */
#include "engine/softrender/blend_tables.h"

uint8_t MixTable6[64][64][64];
int32_t ScaleTable[256][256];
int32_t DeltaScaleTable[256][512];
uint8_t BlendImageThresholdTable[256];

int BuildMemImageBlendTables() {
    for (int a = 0; a < 256; ++a) {
        for (int j = 1; j < 512; ++j) DeltaScaleTable[a][j] = a * (j - 256) / 255;
    }
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) ScaleTable[a][c] = a * c / 255;
    }
    for (int k = 0; k < 64; ++k) {
        for (int a = 0; a < 64; ++a) {
            for (int b = 0; b < 64; ++b)
                MixTable6[k][a][b] = static_cast<uint8_t>((k * a + (63 - k) * b) / 63);
        }
    }
    return 0;
}

void BuildBlendImageThresholds(int border, int range) {
    // The added one keeps range 0 from dividing by zero.
    const int steps = range + 1;
    // Border 0 gives offset 0, so every entry clamps to 255; border 255 with range 255 gives 510,
    // leaving entry 255 alone nonzero, at 1.
    const int offset = (65536 / steps + 256) * border / 256;
    for (int i = 0; i < 256; ++i) {
        int value = i * 256 / steps + 256 - offset;
        BlendImageThresholdTable[i] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
}
