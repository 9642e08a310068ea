/*
 * Precomputes what each Y, U and V byte adds to red, green and blue as fixed-point products, and a
 * table that limits results to 0..255. InitYuvToRgbTables has to run before the tables are read.
 */
#include "engine/movie/movie.h"

YuvToRgbTables VideoColorTables;

namespace {

// The BT.601 video-range factors times 16384, truncated: 1.596, 0.391, 0.813, 2.018, 1.164.
constexpr int32_t kRedFromV = 26148;
constexpr int32_t kGreenFromU = -6406;
constexpr int32_t kGreenFromV = -13320;
constexpr int32_t kBlueFromU = 33062;
constexpr int32_t kLuma = 19070;

}  // namespace

int InitYuvToRgbTables() {
    // The offset lets negative values index the table.
    for (int i = -kVideoClampOffset; i < 1280 - kVideoClampOffset; ++i) {
        VideoColorTables.clamp[kVideoClampOffset + i] = static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
    }
    for (int i = 0; i < 256; ++i) {
        // Chroma is centred on 128 and black is luma 16: luma[235] = 19070 * 219 = 4176330, about
        // 254.9 after dividing by 16384.
        VideoColorTables.redFromV[i] = kRedFromV * (i - 128);
        VideoColorTables.greenFromU[i] = kGreenFromU * (i - 128);
        VideoColorTables.greenFromV[i] = kGreenFromV * (i - 128);
        VideoColorTables.blueFromU[i] = kBlueFromU * (i - 128);
        VideoColorTables.luma[i] = kLuma * (i - 16);
    }
    return 0;
}
