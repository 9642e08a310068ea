/*
 * Creates, shares, fills and frees software images. CreateMemImage sets up a store and its first
 * view; DeriveMemImage adds views by raising the store's reference count, and ReleaseMemImage
 * frees the store when the last of them goes. StoreImageInMemImage is the main way in for pixels:
 * it converts them, rewrites the palette, and rebuilds the premultiplied copy and skip runs when
 * it covers the whole view. Copying and clearing touch pixel memory alone. Pixel addresses come
 * from a view's own pointer plus the store's pitch, so the same code serves a whole image and a
 * cell.
 */
#include "engine/softrender/mem_image.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/geometry.h"
#include "engine/image/image.h"

namespace {

// Two halves of 1024 bytes, each with room for 256 four-byte entries; 565 palettes fill just the
// first 512 bytes of a half.
constexpr int kPaletteBlockSize = 2048;

// The smallest n with 2^n >= rowSize; the shift is n when the pitch is that power of two.
int FindPitchShift(int64_t rowSize, int64_t pitch) {
    // Counts up instead of testing bits, so a row of 120 bytes stops at 7 because 64 is too small
    // and 128 is enough.
    int shift = 0;
    while ((int64_t{1} << shift) < rowSize) ++shift;
    return pitch == (int64_t{1} << shift) ? shift : -1;
}

}  // namespace

// The palette test comes first because a palettised store's format describes its palette entries,
// while its pixels stay one byte each. An unknown format gives 0, which ClearMemImageRect takes as
// a reason to do nothing.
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

// Reads the view's validity and store before writing either, so a new MEMIMG must be zeroed by the
// caller. The view turns valid only at the end; after a failure it keeps its store, and a later
// call on the same view carries on with it.
int CreateMemImage(MEMIMG* view, int width, int height, int pitch, uint32_t transparentColor, int format,
                   int palettised, int alpha, int extras, uint8_t* pixels) {
    if (view->validity == kMemImageValid) return -1;
    if (width <= 0 || height <= 0 || format < 0 || format > kMemImageFormatGray16) return -1;

    // The null tests on the palette, premultiplied and skip-run pointers below need a new store to
    // start with those pointers null.
    if (view->store == nullptr) {
        view->store = static_cast<MemImageStore*>(DebugAllocZero(sizeof(MemImageStore), "", 0));
        if (view->store == nullptr) return -1;
    }
    MemImageStore* store = view->store;

    // Alpha and palette exclude each other, and the single-channel formats have neither. The bytes
    // per pixel, the layout and the side data below all follow from these settled flags, not from
    // the arguments.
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
        // A store kept from a failed palettised attempt can be reused for an image without a
        // palette, so its old block goes here.
        if (store->paletteBlock != nullptr) DebugFree(store->paletteBlock);
        store->paletteBlock = nullptr;
        store->paletteCopy = nullptr;
    }

    // Sizes are worked out in 64 bits, so a large width cannot wrap before the range test. A pitch
    // shorter than the row is refused, which also catches 0 and negative values other than -1.
    const int64_t rowSize = int64_t{GetMemImageBytesPerPixel(store)} * width;
    const int64_t wholePitch = pitch == -1 ? (rowSize + 15) / 16 * 16 : pitch;
    if (wholePitch < rowSize || wholePitch > INT32_MAX) return -1;
    store->pitch = static_cast<int32_t>(wholePitch);
    // With pitch -1, a 60-pixel 565 row takes 120 bytes, rounds up to 128 and gets shift 7; a
    // 50-pixel row takes 100, rounds up to 112 and gets -1.
    store->pitchShift = FindPitchShift(pitch == -1 ? rowSize : pitch, wholePitch);
    store->layout = GetMemImagePixelLayout(format, store->alpha, store->palettised);

    const int64_t imageSize = wholePitch * height;
    // Caller-owned memory must hold pitch times height bytes and outlive every view of the store,
    // since the views point straight into it.
    if (pixels != nullptr) {
        store->pixels = pixels;
        store->callerOwnedPixels = 1;
    } else {
        store->pixels = static_cast<uint8_t*>(DebugAlloc(imageSize, "", 0));
        store->callerOwnedPixels = 0;
        if (store->pixels == nullptr) return -1;
    }

    if (extras) {
        // The premultiplied copy has the same size and pitch as the pixels, so one byte offset
        // finds a pixel in both.
        if (store->alpha && store->premultiplied == nullptr) {
            store->premultiplied = static_cast<uint8_t*>(DebugAlloc(imageSize, "", 0));
            if (store->premultiplied == nullptr) return -1;
        }
        // The worst row has a new run at each pixel, which takes width bytes plus the end byte;
        // width + 5 covers that.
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

// The offset is added to the source view's pointers, not the store's, so a view can be cut from
// another view. At 4 bytes per pixel and pitch 256, (32, 2) lies 32 * 4 + 2 * 256 = 640 bytes in.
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
    // The new view counts as an owner and needs its own ReleaseMemImage; copying a MEMIMG by
    // assignment would skip this count.
    store->referenceCount += 1;
}

// Does nothing on a view that is not valid, so a second release of the same view cannot lower the
// count twice. Clearing the store and the validity word lets CreateMemImage use the view again.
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

namespace {

// The kind of each pixel for the skip-run table.
uint8_t RunKind(const MemImageStore* store, const uint8_t* pixel) {
    // A palettised pixel is judged by its index, not by the colour behind it.
    if (store->palettised) return *pixel == store->transparentColor ? kSkipRunTransparent : kSkipRunOpaque;
    if (store->alpha) {
        // The alpha byte is byte 3 in 32-bit pixels and byte 2 in 565 ones. With alpha present,
        // the transparent colour plays no part.
        const uint8_t alpha = pixel[store->format == kMemImageFormatXrgb ? 3 : 2];
        return alpha == 0 ? kSkipRunTransparent : alpha == 255 ? kSkipRunOpaque : kSkipRunTranslucent;
    }
    uint32_t value = 0;
    // Without alpha the whole raw pixel is compared, so in 32-bit stores the fourth byte must
    // match the transparent colour too.
    std::memcpy(&value, pixel, store->format == kMemImageFormatXrgb ? 4 : 2);
    return value == store->transparentColor ? kSkipRunTransparent : kSkipRunOpaque;
}

// Runs of up to 64 pixels of one kind, each row ended by kSkipRunRowEnd.
void BuildSkipRuns(const MEMIMG* view) {
    const MemImageStore* store = view->store;
    const int bytes = GetMemImageBytesPerPixel(store);
    // The table is laid out by the store's rows, so a view that starts 40 rows down writes from
    // table row 40.
    const int64_t firstRow = (view->pixels - store->pixels) / store->pitch;
    for (int y = 0; y < view->height; ++y) {
        const uint8_t* pixel = view->pixels + int64_t{y} * store->pitch;
        uint8_t* out = store->skipRuns + (firstRow + y) * (int64_t{store->width} + 5);
        int x = 0;
        while (x < view->width) {
            // A row of 100 opaque pixels becomes 0x7F (64 pixels), 0x63 (36 pixels) and the end
            // byte 0xC0.
            const uint8_t kind = RunKind(store, pixel + int64_t{x} * bytes);
            int length = 1;
            while (x + length < view->width && length < 64 &&
                   RunKind(store, pixel + int64_t{x + length} * bytes) == kind) {
                ++length;
            }
            *out++ = static_cast<uint8_t>(kind | (length - 1));
            x += length;
        }
        *out = kSkipRunRowEnd;
    }
}

// Colour channels times alpha, alpha kept, for the view's rows.
void BuildPremultiplied(const MEMIMG* view) {
    const MemImageStore* store = view->store;
    for (int y = 0; y < view->height; ++y) {
        const uint8_t* pixel = view->pixels + int64_t{y} * store->pitch;
        uint8_t* out = view->premultipliedPixels + int64_t{y} * store->pitch;
        for (int x = 0; x < view->width; ++x, pixel += 4, out += 4) {
            if (store->format == kMemImageFormat565) {
                const uint32_t color = pixel[0] | pixel[1] << 8;
                const uint32_t alpha = pixel[2];
                // Each channel is multiplied in place, and its mask, moved up 8 bits, drops the
                // fraction before it can spill into the channel below. White 0xFFFF at alpha 128
                // gives 0x7800, 0x03E0 and 0x000F, together 0x7BEF.
                const uint32_t word =
                    (((color & 0xF800) * alpha & 0xF80000) | ((color & 0x07E0) * alpha & 0x07E000) |
                     ((color & 0x001F) * alpha & 0x1F00)) >>
                    8;
                out[0] = static_cast<uint8_t>(word);
                out[1] = static_cast<uint8_t>(word >> 8);
                out[2] = static_cast<uint8_t>(alpha);
                out[3] = 0;
            } else {
                // Dividing by 256 instead of 255 makes a full channel at alpha 255 come out as
                // 254.
                for (int channel = 0; channel < 3; ++channel)
                    out[channel] = static_cast<uint8_t>(pixel[channel] * pixel[3] >> 8);
                out[3] = pixel[3];
            }
        }
    }
}

// Takes 64-bit values so that adding position and size cannot overflow; an empty rectangle counts
// as outside.
bool RectInside(int64_t x, int64_t y, int64_t width, int64_t height, int64_t outerWidth,
                int64_t outerHeight) {
    return x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= outerWidth &&
           y + height <= outerHeight;
}

}  // namespace

// Returns 0, or a negative value when a rectangle is refused or the conversion fails. The view
// must already have its store, which is read without a check.
int StoreImageInMemImage(const ImageBuffer* image, const ImageBuffer* alphaImage, MEMIMG* view, int sourceX,
                         int sourceY, int width, int height, int destinationX, int destinationY,
                         int keyFlag) {
    MemImageStore* store = view->store;
    // The conversion writes without clipping: a rectangle outside either image is refused.
    if (!RectInside(sourceX, sourceY, width, height, image->width, image->height) ||
        !RectInside(destinationX, destinationY, width, height, view->width, view->height)) {
        return -1;
    }
    // The sums fit an int because the rectangle has just been shown to lie inside the image.
    const IntRect source = {sourceX, sourceY, sourceX + width, sourceY + height};
    // Single-channel stores take neither the alpha image nor the key flag.
    if (store->format == kMemImageFormatGray8 || store->format == kMemImageFormatGray16) {
        const int result = ConvertPixels(view->pixels, store->pitch, store->layout, image->pixels,
                                         image->pitch, &image->layout, nullptr, 0, nullptr, destinationX,
                                         destinationY, &source, 0, 0, 0, 0, 1, 1, 0, 0);
        if (result < 0) return result;
    } else {
        const bool withAlpha = alphaImage != nullptr;
        const int result = ConvertPixels(
            view->pixels, store->pitch, store->layout, image->pixels, image->pitch, &image->layout,
            withAlpha ? alphaImage->pixels : nullptr, withAlpha ? alphaImage->pitch : 0,
            withAlpha ? &alphaImage->layout : nullptr, destinationX, destinationY, &source, 0, keyFlag,
            store->transparentColor, 0, 0, 0, 0, 0);
        if (result < 0) return result;
        if (!withAlpha && store->palettised) store->paletteEntriesUsed = result + 1;
    }
    if (store->palettised) {
        // the image's palette (blue, green, red, 0 entries) in the store's own pixel form
        for (int i = 0; i < 256; ++i) {
            const PaletteEntry& entry = image->layout.palette[i];
            if (store->format == kMemImageFormat565) {
                // Keeps the top 5, 6 and 5 bits: red 255, green 128, blue 0 becomes 0xF800 |
                // 0x0400 = 0xFC00.
                const uint16_t word =
                    static_cast<uint16_t>((entry.red >> 3) << 11 | (entry.green >> 2) << 5 | entry.blue >> 3);
                std::memcpy(store->paletteBlock + i * 2, &word, 2);
            } else {
                const uint32_t value = uint32_t{entry.red} << 16 | uint32_t{entry.green} << 8 | entry.blue;
                std::memcpy(store->paletteBlock + i * 4, &value, 4);
            }
        }
        std::memcpy(store->paletteCopy, store->paletteBlock, kPaletteBlockSize / 2);
    }
    // The pixels have changed, so the side data no longer matches them. Both flags drop before the
    // early returns, and a partial store leaves them down.
    store->premultipliedValid = 0;
    store->skipRunsValid = 0;
    if (width != view->width || height != view->height) return 0;
    if (store->format != kMemImageFormat565 && store->format != kMemImageFormatXrgb) return 0;
    if (store->skipRuns != nullptr) store->skipRunsValid = 1;
    if (store->alpha && store->premultiplied != nullptr) {
        BuildPremultiplied(view);
        store->premultipliedValid = 1;
    }
    if (store->skipRuns != nullptr) BuildSkipRuns(view);
    return 0;
}

int CopyMemImageRect(MEMIMG* target, const MEMIMG* source, const IntRect* sourceRect, int x, int y) {
    IntRect rect = sourceRect != nullptr ? *sourceRect : IntRect{0, 0, source->width, source->height};
    // Both images are clipped here; the conversion itself writes wherever it is told.
    const IntRect sourceBounds = {0, 0, source->width, source->height};
    // Taken before clipping, so that cutting the rectangle does not move the pixels that remain.
    const int64_t shiftX = int64_t{x} - rect.left, shiftY = int64_t{y} - rect.top;
    ClipRectToRect(&rect, &sourceBounds);
    // Clips to the target in source coordinates. Drawing a 100-wide source at x = -10 into a
    // 64-wide target keeps columns 10 to 73, and column 10 lands at 10 - 10 = 0.
    const int64_t left = std::max<int64_t>(rect.left, -shiftX), top = std::max<int64_t>(rect.top, -shiftY);
    const int64_t right = std::min<int64_t>(rect.right, target->width - shiftX);
    const int64_t bottom = std::min<int64_t>(rect.bottom, target->height - shiftY);
    // Nothing left to copy is reported as -1, the same as a failure.
    if (right <= left || bottom <= top) return -1;
    const IntRect clipped = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                             static_cast<int>(bottom)};
    return ConvertPixels(target->pixels, target->store->pitch, target->store->layout, source->pixels,
                         source->store->pitch, source->store->layout, nullptr, 0, nullptr,
                         static_cast<int>(left + shiftX), static_cast<int>(top + shiftY), &clipped, 0, 0, 0,
                         0, 0, 0, 0, 0);
}

void ClearMemImageRect(MEMIMG* view, const IntRect* rect, uint32_t value) {
    IntRect area = rect != nullptr ? *rect : IntRect{0, 0, view->width, view->height};
    const IntRect bounds = {0, 0, view->width, view->height};
    // A rectangle outside the view leaves no rows or columns, and the loops then do not run.
    ClipRectToRect(&area, &bounds);
    const int bytes = GetMemImageBytesPerPixel(view->store);
    if (bytes != 1 && bytes != 2 && bytes != 4) return;
    for (int y = area.top; y < area.bottom; ++y) {
        uint8_t* pixel = view->pixels + int64_t{y} * view->store->pitch + int64_t{area.left} * bytes;
        // Copies the value's first bytes in memory, which on a little-endian machine are its low
        // ones: 0x12345678 writes 0x5678 to a two-byte pixel.
        for (int x = area.left; x < area.right; ++x, pixel += bytes) std::memcpy(pixel, &value, bytes);
    }
}

// The table is built on the first call and lives until the program ends, so stores keep plain
// pointers into it and never free them. The layouts are shared by all stores of a kind.
const PixelLayout* GetMemImagePixelLayout(int format, int alpha, int palettised) {
    if (format < 0 || format > kMemImageFormatGray16) return nullptr;
    // Eight layouts of the colour formats by alpha and palette, then the two single-channel ones.
    static const auto layouts = [] {
        std::array<PixelLayout, 10> built = {};
        for (int index = 0; index < 8; ++index) {
            const bool wide = index & 4, withAlpha = index & 2, indexed = index & 1;
            // A palettised layout is 8 bits deep but keeps the colour masks of its format; 565
            // with alpha widens to 32 bits to make room for the alpha in byte 2.
            const int depth = indexed ? 8 : wide || withAlpha ? 32 : 16;
            if (wide) {
                InitLayoutFromMasks(&built[index], depth, 0xFF0000, 0x00FF00, 0x0000FF,
                                    withAlpha ? 0xFF000000 : 0);
            } else {
                InitLayoutFromMasks(&built[index], depth, 0xF800, 0x07E0, 0x001F, withAlpha ? 0xFF0000 : 0);
            }
        }
        // The single channel stands for red, green, blue and alpha at once.
        InitLayoutFromMasks(&built[8], 8, 0xFF, 0xFF, 0xFF, 0xFF);
        InitLayoutFromMasks(&built[9], 16, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
        return built;
    }();
    // Formats 2 and 3 map to entries 8 and 9, and their alpha and palette arguments are ignored.
    // For the colour formats the index is a sum of bits: 32-bit with alpha is 4 + 2 = 6.
    if (format >= kMemImageFormatGray8) return &layouts[6 + format];
    return &layouts[(format == kMemImageFormatXrgb ? 4 : 0) | (alpha ? 2 : 0) | (palettised ? 1 : 0)];
}
