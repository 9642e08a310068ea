#include "engine/softrender/mem_image.h"

#include <cstring>

#include "engine/core/allocator.h"

namespace {

constexpr int kPaletteBlockSize = 2048;

// The smallest n with 2^n >= rowSize; the shift is n when the pitch is that power of two.
int FindPitchShift(int64_t rowSize, int64_t pitch) {
    int shift = 0;
    while ((int64_t{1} << shift) < rowSize) ++shift;
    return pitch == (int64_t{1} << shift) ? shift : -1;
}

}  // namespace

int GetMemImageBytesPerPixel(const MemImageStore* store) {
    if (store->palettised) return 1;
    switch (store->format) {
        case kMemImageFormat565:
            return store->alpha ? 4 : 2;
        case kMemImageFormatXrgb:
            return 4;
        case kMemImageFormatGray8:
            return 1;
        case kMemImageFormatGray16:
            return 2;
        default:
            return 0;
    }
}

int CreateMemImage(MEMIMG* view, int width, int height, int pitch, uint32_t transparentColor, int format,
                   int palettised, int alpha, int extras, uint8_t* pixels) {
    if (view->validity == kMemImageValid) return -1;
    if (width <= 0 || height <= 0 || format < 0 || format > kMemImageFormatGray16) return -1;

    if (view->store == nullptr) {
        view->store = static_cast<MemImageStore*>(DebugAllocZero(sizeof(MemImageStore), "", 0));
        if (view->store == nullptr) return -1;
    }
    MemImageStore* store = view->store;

    if (palettised) alpha = 0;
    if (format == kMemImageFormatGray8 || format == kMemImageFormatGray16) palettised = alpha = 0;
    store->referenceCount = 1;
    store->width = width;
    store->height = height;
    store->transparentColor = transparentColor;
    store->format = format;
    store->palettised = palettised ? 1 : 0;
    store->alpha = alpha ? 1 : 0;
    store->premultipliedValid = 0;
    store->skipRunsValid = 0;

    if (store->palettised) {
        // a store kept from a failed attempt may already have its block
        if (store->paletteBlock == nullptr) {
            store->paletteBlock = static_cast<uint8_t*>(DebugAllocZero(kPaletteBlockSize, "", 0));
            if (store->paletteBlock == nullptr) return -1;
        } else {
            std::memset(store->paletteBlock, 0, kPaletteBlockSize);
        }
        store->paletteCopy = store->paletteBlock + kPaletteBlockSize / 2;
    } else {
        if (store->paletteBlock != nullptr) DebugFree(store->paletteBlock);
        store->paletteBlock = nullptr;
        store->paletteCopy = nullptr;
    }

    const int64_t rowSize = int64_t{GetMemImageBytesPerPixel(store)} * width;
    const int64_t wholePitch = pitch == -1 ? (rowSize + 15) / 16 * 16 : pitch;
    if (wholePitch < rowSize || wholePitch > INT32_MAX) return -1;
    store->pitch = static_cast<int32_t>(wholePitch);
    store->pitchShift = FindPitchShift(pitch == -1 ? rowSize : pitch, wholePitch);
    store->layout = GetMemImagePixelLayout(format, store->alpha, store->palettised);

    const int64_t imageSize = wholePitch * height;
    if (pixels != nullptr) {
        store->pixels = pixels;
        store->callerOwnedPixels = 1;
    } else {
        store->pixels = static_cast<uint8_t*>(DebugAlloc(imageSize, "", 0));
        store->callerOwnedPixels = 0;
        if (store->pixels == nullptr) return -1;
    }

    if (extras) {
        if (store->alpha && store->premultiplied == nullptr) {
            store->premultiplied = static_cast<uint8_t*>(DebugAlloc(imageSize, "", 0));
            if (store->premultiplied == nullptr) return -1;
        }
        if (format != kMemImageFormatGray8 && store->skipRuns == nullptr) {
            store->skipRuns = static_cast<uint8_t*>(DebugAlloc((int64_t{width} + 5) * height, "", 0));
            if (store->skipRuns == nullptr) return -1;
        }
    }

    view->validity = kMemImageValid;
    view->width = width;
    view->height = height;
    view->pixels = store->pixels;
    view->premultipliedPixels = store->premultiplied;
    return 0;
}

int CreateScreenMemImage(MEMIMG* view, int width, int height, int format) {
    std::memset(view, 0, sizeof *view);
    if (format == -1) format = kMemImageFormat565;  // not yet built: follow the screen depth
    return CreateMemImage(view, width, height, -1, 0, format, 0, 0, 0, nullptr);
}

void DeriveMemImage(MEMIMG* target, const MEMIMG* source, int x, int y, int width, int height) {
    if (!IsMemImageValid(source) || width <= 0 || height <= 0) return;
    if (x < 0 || y < 0 || int64_t{x} + width > source->width || int64_t{y} + height > source->height) return;
    MemImageStore* store = source->store;
    const int64_t offset = int64_t{x} * GetMemImageBytesPerPixel(store) + int64_t{y} * store->pitch;
    target->validity = kMemImageValid;
    target->width = width;
    target->height = height;
    target->pixels = source->pixels + offset;
    target->premultipliedPixels =
        store->premultiplied != nullptr ? source->premultipliedPixels + offset : nullptr;
    target->store = store;
    store->referenceCount += 1;
}

void ReleaseMemImage(MEMIMG* view) {
    if (view->validity != kMemImageValid) return;
    MemImageStore* store = view->store;
    if (store != nullptr && --store->referenceCount == 0) {
        if (!store->callerOwnedPixels) DebugFree(store->pixels);
        DebugFree(store->premultiplied);
        DebugFree(store->skipRuns);
        DebugFree(store->paletteBlock);
        DebugFree(store);
    }
    view->store = nullptr;
    view->validity = 0;
}

int IsMemImageValid(const MEMIMG* view) {
    return view != nullptr && view->validity == kMemImageValid && view->store != nullptr ? 1 : 0;
}

int StoreImageInMemImage(const ImageBuffer*, const ImageBuffer*, MEMIMG*, int, int, int, int, int, int, int) {
    return -1;  // not yet built
}

int CopyMemImageRect(MEMIMG*, const MEMIMG*, const IntRect*, int, int) {
    return -1;  // not yet built
}

void ClearMemImageRect(MEMIMG*, const IntRect*, uint32_t) {
    // not yet built
}

const PixelLayout* GetMemImagePixelLayout(int, int, int) {
    return nullptr;  // not yet built
}
