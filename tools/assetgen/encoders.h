// File encodings of the generated assets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/assetgen/canvas.h"

namespace assetgen {

// A 24-bit RGB PNG written through libpng; empty on failure.
std::string EncodePng(const Canvas& canvas);
// A RIFF WAVE file of 44.1 kHz 16-bit stereo PCM.
std::string EncodeWav(const std::vector<int16_t>& stereoSamples);

}  // namespace assetgen
