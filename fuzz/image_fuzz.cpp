// Feeds arbitrary bytes to the image-loader chain and, when an image loads, runs what
// callers do with it: pixel reads, a conversion to ARGB8 (decoding DXT blocks) and the
// mirror; then to the band-by-band PNG reader, as the graph loader drives it, which must
// agree with the chain's PNG reader. Every block the engine allocates must be freed again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/file/stream.h"
#include "engine/image/image.h"
#include "engine/image/image_loader.h"

namespace {

// Bands of rows until the picture is done: the band reader accepts just what the loader
// chain's PNG reader accepts, its end included, and gives the same rows.
void ReadPngInBands(const uint8_t* data, size_t size) {
    ImageBuffer header;
    PngRowReader* reader = OpenPngRowReader(data, static_cast<int>(size), &header);
    if (reader == nullptr) return;
    ImageBuffer whole{};
    MemoryStream* memory = OpenMemoryStream(data, static_cast<int64_t>(size));
    StreamSource stream = MakeMemoryStreamSource(memory);
    const bool loaded = LoadPngImage(&stream, &whole) == 0;
    stream.ops.close(stream.handle);
    constexpr int kBandRows = 16;
    auto* band = static_cast<uint8_t*>(TV_ALLOC(int64_t{header.pitch} * kBandRows));
    bool filled = band != nullptr;
    for (int top = 0; filled && top < header.height; top += kBandRows) {
        const int rows = std::min(kBandRows, header.height - top);
        filled = ReadPngRows(reader, band, header.pitch, rows) == 0;
        if (filled && loaded &&
            std::memcmp(band, whole.pixels + int64_t{top} * whole.pitch, size_t(header.pitch) * rows) != 0)
            std::abort();
    }
    if (band != nullptr && (filled && FinishPngRows(reader) == 0) != loaded) std::abort();
    TV_FREE(band);
    ReleaseImageBuffer(&whole);
    ClosePngRowReader(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int blocksBefore = GetAllocBlockCount();
    MemoryStream* memory = OpenMemoryStream(data, static_cast<int64_t>(size));
    if (memory == nullptr) return 0;
    StreamSource stream = MakeMemoryStreamSource(memory);

    ImageBuffer image;
    if (LoadImageFromStream(&stream, &image) == 0) {
        // Small RLE files can describe large images; converting those is slow and finds nothing new.
        const bool small = int64_t{image.width} * image.height <= (1 << 18);
        GetPixelArgb(&image, 0, 0);
        GetPixelArgb(&image, image.width - 1, image.height - 1);
        ImageBuffer argb{};
        if (small && CreateArgb8Image(image.width, image.height, &argb) == 0)
            BlitImage(0, 0, image.width, image.height, 0, 0, &image, &argb);
        ReleaseImageBuffer(&argb);
        if (small) MirrorImage(&image);
        ReleaseImageBuffer(&image);
    }
    stream.ops.close(stream.handle);
    ReadPngInBands(data, size);
    if (GetAllocBlockCount() != blocksBefore) std::abort();  // a leaked engine block
    return 0;
}
