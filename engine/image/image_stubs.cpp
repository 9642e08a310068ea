// Entry points whose bodies are still to come.
#include <cstring>

#include "engine/image/image.h"
#include "engine/image/image_internal.h"
#include "engine/image/image_loader.h"

ImageLoaderTable ImageLoaders;
int BmpZeroAlphaAsXrgb = 0;

namespace image_internal {
void DecodeDxtBlock(const uint8_t*, uint32_t, uint32_t pixels[16]) {
    std::memset(pixels, 0, 16 * sizeof(uint32_t));  // not yet built
}
int64_t MipChainSize(int64_t topLevel, int mipCount, int64_t minimumLevel) {
    int64_t total = topLevel;
    int64_t level = topLevel;
    for (int i = 1; i < mipCount; ++i) {
        level = level / 4 < minimumLevel ? minimumLevel : level / 4;
        total += level;
    }
    return total;
}
}  // namespace image_internal

int DecodeDxtImage(ImageBuffer* image) {
    return image->layout.compression == kCompressionNone ? 0 : -1;  // not yet built
}
int DecodeDxtImageCopy(const ImageBuffer*, ImageBuffer* out) {
    std::memset(out, 0, sizeof *out);
    return -1;  // not yet built
}
int ConvertPixels(void*, int, const PixelLayout*, const void*, int, const PixelLayout*, const void*, int,
                  const PixelLayout*, int, int, const IntRect*, int, int, uint32_t, int, int, int, int, int) {
    return -1;  // not yet built
}
int BlitImage(int, int, int, int, int, int, const ImageBuffer*, ImageBuffer*) {
    return -1;  // not yet built
}
int ScaleBlitImage(int, int, int, int, const ImageBuffer*, int, int, int, int, ImageBuffer*, int) {
    return -1;  // not yet built
}
int MirrorImage(ImageBuffer*) {
    return -1;  // not yet built
}
int ClearImageRect(ImageBuffer*, int, int, int, int) {
    return -1;  // not yet built
}
int FlipImage(ImageBuffer*) {
    return -1;  // not yet built
}
int ShrinkImageHalf(const PixelLayout*, void*, int, const void*, int, int, int, int, int, int, int) {
    return -1;  // not yet built
}
int ImageToDib(const ImageBuffer*, DibInfo*, void**, int, int) {
    return -1;  // not yet built
}
int LoadImageFromStream(StreamSource*, ImageBuffer* image) {
    std::memset(image, 0, sizeof *image);
    return -1;  // not yet built
}
int LoadImageSource(const char*, const void*, int, int, int, int, ImageBuffer*, DibInfo**, void**) {
    return -1;  // not yet built
}
int LoadImageBuffer(const char*, const void*, int, int, ImageBuffer*, int) {
    return -1;  // not yet built
}
int LoadImageWithAlpha(const char*, const void*, int, int, const void*, int, int, ImageBuffer*, ImageBuffer*,
                       int) {
    return -1;  // not yet built
}
int MakeAlphaFileName(const char*, char*, size_t) {
    return -1;  // not yet built
}
int LoadBmpImage(StreamSource*, ImageBuffer*) {
    return -1;  // not yet built
}
int LoadJpegImage(StreamSource*, ImageBuffer*) {
    return -1;  // not yet built
}
int LoadPngImage(StreamSource*, ImageBuffer*) {
    return -1;  // not yet built
}
int LoadBgraImage(StreamSource*, ImageBuffer*) {
    return -1;  // not yet built
}
int LoadTgaImage(StreamSource*, ImageBuffer*) {
    return -1;  // not yet built
}
int LoadDdsImage(StreamSource*, ImageBuffer*) {
    return -1;  // not yet built
}
