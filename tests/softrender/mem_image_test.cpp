/*
 * Checks the life of a memory image: creating it, deriving views, storing pictures, copying,
 * clearing and releasing. A MEMIMG is a view onto a reference-counted store that holds the pixels,
 * the pitch and the data built from them, such as palette, run table and premultiplied copy. The
 * tests create a view, let one operation work on it and then inspect the store or its bytes
 * directly. Creation refuses a view that is already valid, so the records start out zeroed.
 * Several tests compare the allocator's totals before and after, which makes them depend on every
 * view being released.
 */
#include "engine/softrender/mem_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/geometry.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/image/image.h"

namespace {

TEST(MemImage, CreateSizesPitchAndPitchShift) {
    // A pitch of -1 asks for a computed one: the bytes of a row rounded up to a multiple of 16, so
    // 5 pixels of 4 bytes take 20 and get 32. The shift is the base-2 logarithm of the pitch, 10
    // for 1024, and -1 for pitches such as 1280 that are no power of two. The palettised row
    // expects -1 even though its pitch is 16.
    struct Case {
        int width, format, palettised, alpha, pitch;
        int expectedPitch, expectedShift, expectedBytes, expectedAlpha;
    };
    // clang-format off
    const Case cases[] = {
        {640, 0, 0, 0, -1, 1280, -1, 2, 0},
        {512, 0, 0, 0, -1, 1024, 10, 2, 0},
        {3, 1, 0, 0, -1, 16, 4, 4, 0},
        {4, 1, 0, 1, -1, 16, 4, 4, 1},
        {5, 0, 0, 1, -1, 32, 5, 4, 1},         // 565 with alpha: four bytes
        {7, 0, 1, 1, -1, 16, -1, 1, 0},        // palettised drops alpha
        {9, 2, 1, 1, -1, 16, 4, 1, 0},         // single channel ignores both flags
        {9, 3, 0, 0, -1, 32, 5, 2, 0},
        {100, 1, 0, 0, 4096, 4096, 12, 4, 0},  // a given pitch is kept
        {100, 1, 0, 0, 500, 500, -1, 4, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        MEMIMG view = {};
        ASSERT_EQ(CreateMemImage(&view, c.width, 3, c.pitch, 0, c.format, c.palettised, c.alpha, 0, nullptr),
                  0);
        EXPECT_EQ(view.validity, kMemImageValid);
        EXPECT_EQ(view.store->pitch, c.expectedPitch) << c.width;
        EXPECT_EQ(view.store->pitchShift, c.expectedShift) << c.width;
        EXPECT_EQ(GetMemImageBytesPerPixel(view.store), c.expectedBytes) << c.width;
        // The store keeps the alpha flag that took effect, which can differ from the one passed
        // in.
        EXPECT_EQ(view.store->alpha, c.expectedAlpha) << c.width;
        // Only formats 0 and 1 can have a palette, so the flag alone does not bring one.
        EXPECT_EQ(view.store->paletteBlock != nullptr, c.format < 2 && c.palettised == 1);
        EXPECT_EQ(view.pixels, view.store->pixels);
        ReleaseMemImage(&view);
    }
}

TEST(MemImage, WholeScreenImageHasItsPixelMemory) {
    // The starting total is taken first, so memory held by anything else cancels out.
    const int64_t before = GetAllocTotalSize();
    MEMIMG view = {};
    ASSERT_EQ(CreateMemImage(&view, 640, 480, -1, 0, 0, 0, 0, 0, nullptr), 0);
    // 640 pixels of 2 bytes make a pitch of 1280, and 480 rows of that are 614400 bytes. The store
    // record is the only other allocation.
    EXPECT_EQ(GetAllocTotalSize() - before, 614400 + int64_t{sizeof(MemImageStore)});
    ReleaseMemImage(&view);
    EXPECT_EQ(GetAllocTotalSize(), before);
}

TEST(MemImage, RefusesAValidViewAndSizesBelowOne) {
    MEMIMG view = {};
    ASSERT_EQ(CreateMemImage(&view, 4, 4, -1, 0, 1, 0, 0, 0, nullptr), 0);
    MemImageStore* store = view.store;
    // The refusal must leave the old view untouched. Replacing its store here would lose the only
    // pointer to the first one.
    EXPECT_EQ(CreateMemImage(&view, 8, 8, -1, 0, 1, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(view.store, store);
    EXPECT_EQ(view.width, 4);
    ReleaseMemImage(&view);

    const int blocks = GetAllocBlockCount();
    // Zero and negative sizes are tried for the width and for the height in turn. The block count
    // after the loop shows that a refused size allocates nothing that stays behind.
    for (int size : {0, -1}) {
        MEMIMG empty = {};
        EXPECT_EQ(CreateMemImage(&empty, size, 4, -1, 0, 1, 0, 0, 0, nullptr), -1);
        EXPECT_EQ(CreateMemImage(&empty, 4, size, -1, 0, 1, 0, 0, 0, nullptr), -1);
        EXPECT_EQ(empty.validity, 0u);
    }
    EXPECT_EQ(GetAllocBlockCount(), blocks);
    MEMIMG narrow = {};
    EXPECT_EQ(CreateMemImage(&narrow, 10, 4, 39, 0, 1, 0, 0, 0, nullptr), -1);  // pitch below the row
    // the failed view keeps its store for the next attempt
    MemImageStore* kept = narrow.store;
    // 10 pixels of 4 bytes need exactly 40, so this pitch is just enough. The second attempt must
    // reuse the store, or the first would never be freed.
    ASSERT_EQ(CreateMemImage(&narrow, 10, 4, 40, 0, 1, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(narrow.store, kept);
    ReleaseMemImage(&narrow);
}

TEST(MemImage, ExtrasGivePremultipliedCopyAndRunTable) {
    MEMIMG view = {};
    ASSERT_EQ(CreateMemImage(&view, 73, 2, -1, 0, 1, 0, 1, 1, nullptr), 0);
    // The last 1 before the pixel pointer requests both extras. A single-channel image, created
    // below with the same request, gets neither.
    EXPECT_NE(view.store->premultiplied, nullptr);
    EXPECT_NE(view.store->skipRuns, nullptr);
    EXPECT_EQ(view.premultipliedPixels, view.store->premultiplied);
    ReleaseMemImage(&view);

    MEMIMG gray = {};
    ASSERT_EQ(CreateMemImage(&gray, 8, 2, -1, 0, 2, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(gray.store->premultiplied, nullptr);
    EXPECT_EQ(gray.store->skipRuns, nullptr);
    ReleaseMemImage(&gray);
}

TEST(MemImage, CallerOwnedPixelsAreNotFreed) {
    // Four rows of 64 bytes, although 8 pixels need only 32 of them. The array has to outlive the
    // view, which points straight into it.
    uint8_t memory[64 * 4] = {};
    MEMIMG view = {};
    ASSERT_EQ(CreateMemImage(&view, 8, 4, 64, 0, 1, 0, 0, 0, memory), 0);
    EXPECT_EQ(view.pixels, memory);
    EXPECT_EQ(view.store->callerOwnedPixels, 1);
    ReleaseMemImage(&view);  // would trip the allocator's header check if it freed them
}

TEST(MemImage, DerivedViewsShareTheStoreUntilTheLastRelease) {
    const int blocks = GetAllocBlockCount();
    MEMIMG whole = {};
    ASSERT_EQ(CreateMemImage(&whole, 10, 6, -1, 0, 0, 0, 0, 0, nullptr), 0);
    MEMIMG cell = {};
    // The cell ends at column 7 and row 6, so it touches the bottom edge of the 10 by 6 image and
    // is still inside.
    DeriveMemImage(&cell, &whole, 3, 2, 4, 4);
    ASSERT_EQ(IsMemImageValid(&cell), 1);
    // Three pixels of 2 bytes are 6 bytes to the right, two whole rows down. The view shares the
    // pixels and has no copy of its own.
    EXPECT_EQ(cell.pixels, whole.pixels + 6 + 2 * whole.store->pitch);
    EXPECT_EQ(cell.width, 4);
    EXPECT_EQ(whole.store->referenceCount, 2);

    MEMIMG tooWide = {};
    DeriveMemImage(&tooWide, &whole, 3, 2, 8, 4);  // one pixel past the right edge
    DeriveMemImage(&tooWide, &whole, -1, 0, 2, 2);
    DeriveMemImage(&tooWide, &whole, 0, 0, 0, 2);
    // Adding the height to this row would overflow a 32-bit int, so the range check must not rely
    // on that sum.
    DeriveMemImage(&tooWide, &whole, 0, 2147483647, 2, 2);
    EXPECT_EQ(IsMemImageValid(&tooWide), 0);
    // A refused derivation must not take a reference, or the store would never reach its last
    // release.
    EXPECT_EQ(whole.store->referenceCount, 2);

    // The original goes first on purpose: the derived view has to keep the store alive by itself.
    ReleaseMemImage(&whole);
    EXPECT_EQ(IsMemImageValid(&whole), 0);
    EXPECT_EQ(cell.store->referenceCount, 1);
    EXPECT_GT(GetAllocBlockCount(), blocks);
    ReleaseMemImage(&cell);
    EXPECT_EQ(GetAllocBlockCount(), blocks);
    ReleaseMemImage(&cell);  // a released view is left alone
    EXPECT_EQ(cell.validity, 0u);
}

}  // namespace

namespace {

// An ARGB8 image whose pixel x of row y is value(x, y).
template <class Value>
ImageBuffer MakeArgbImage(int width, int height, Value value) {
    // The caller owns the buffer and has to pass it to ReleaseImageBuffer.
    ImageBuffer image = {};
    CreateArgb8Image(width, height, &image);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t v = value(x, y);
            std::memcpy(static_cast<uint8_t*>(image.pixels) + y * image.pitch + x * 4, &v, 4);
        }
    return image;
}

// Reads four bytes, so it fits only views with 4-byte pixels. It starts from view.pixels, so
// positions are relative to the view.
uint32_t Pixel32(const MEMIMG& view, int x, int y) {
    uint32_t value;
    std::memcpy(&value, view.pixels + y * view.store->pitch + x * 4, 4);
    return value;
}

TEST(MemImage, StoreBuildsRunsAndPremultipliedCopyOfAWholeImage) {
    const uint8_t alphas[3] = {0, 0, 255};
    // Row 0 has two transparent pixels, one opaque and 70 at alpha 128, and row 1 is opaque
    // throughout. That gives the run table every kind of run, some of them long.
    ImageBuffer image = MakeArgbImage(73, 2, [&](int x, int y) {
        const uint32_t alpha = y == 1 ? 255 : x < 3 ? alphas[x] : 128;
        return alpha << 24 | 0x80C040;
    });
    MEMIMG view = {};
    ASSERT_EQ(CreateMemImage(&view, 73, 2, -1, 0, 1, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(StoreImageInMemImage(&image, nullptr, &view, 0, 0, 73, 2, 0, 0, 0), 0);
    EXPECT_EQ(Pixel32(view, 5, 0), 0x8080C040u);
    // Both flags are set because the store covered the whole image. They tell readers that the
    // derived data matches the pixels.
    EXPECT_EQ(view.store->skipRunsValid, 1);
    EXPECT_EQ(view.store->premultipliedValid, 1);
    const uint8_t expectedRuns[] = {0x01, 0x40, 0xBF, 0x85, 0xC0};
    EXPECT_EQ(std::memcmp(view.store->skipRuns, expectedRuns, sizeof expectedRuns), 0);
    const uint8_t secondRow[] = {0x7F, 0x48, 0xC0};  // 64 opaque, 9 opaque
    // The runs of row 1 start at byte 78, although those of row 0 take only 5 bytes, so a row can
    // be found without walking the one before it.
    EXPECT_EQ(std::memcmp(view.store->skipRuns + 78, secondRow, sizeof secondRow), 0);
    uint32_t premultiplied;
    std::memcpy(&premultiplied, view.store->premultiplied + 5 * 4, 4);
    // 0x80, 0xC0 and 0x40 become 0x40, 0x60 and 0x20, while alpha itself stays 0x80.
    EXPECT_EQ(premultiplied, 0x80406020u);  // each channel times 128 / 256

    // a part of the image clears both flags and builds neither
    ASSERT_EQ(StoreImageInMemImage(&image, nullptr, &view, 0, 0, 10, 2, 0, 0, 0), 0);
    // The derived data describes the image as a whole. After a partial store it no longer fits the
    // pixels, so it has to be marked invalid.
    EXPECT_EQ(view.store->skipRunsValid, 0);
    EXPECT_EQ(view.store->premultipliedValid, 0);
    ReleaseMemImage(&view);
    ReleaseImageBuffer(&image);
}

TEST(MemImage, Store565PremultipliesTheFields) {
    MEMIMG view = {};
    ASSERT_EQ(CreateMemImage(&view, 1, 1, -1, 0, 0, 0, 1, 1, nullptr), 0);
    ImageBuffer image = MakeArgbImage(1, 1, [](int, int) { return 0x80FFFFFFu; });
    ASSERT_EQ(StoreImageInMemImage(&image, nullptr, &view, 0, 0, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(Pixel32(view, 0, 0) & 0xFFFFFF, 0x80FFFFu);  // 565 white, alpha in byte 2
    uint32_t premultiplied;
    std::memcpy(&premultiplied, view.store->premultiplied, 4);
    // Each field is scaled by itself. Scaling the 16-bit word as one number would give 0x7FFF and
    // let bits of one field run into the next.
    EXPECT_EQ(premultiplied & 0xFFFFFF, 0x807BEFu);  // 31 -> 15, 63 -> 31
    ReleaseMemImage(&view);
    ReleaseImageBuffer(&image);
}

TEST(MemImage, StoreRebuildsThePaletteInTheStoresForm) {
    ImageBuffer image = {};
    PixelLayout layout = {};
    InitPaletteLayout(&layout);
    layout.palette[0] = {0x10, 0x20, 0x30, 0};  // blue, green, red
    layout.palette[3] = {0xFF, 0xFF, 0xFF, 0};
    ASSERT_EQ(CreateImageBuffer(4, 1, &layout, &image), 0);
    const uint8_t indices[4] = {0, 3, 3, 2};
    std::memcpy(image.pixels, indices, 4);
    for (int format : {0, 1}) {
        MEMIMG view = {};
        ASSERT_EQ(CreateMemImage(&view, 4, 1, -1, 0, format, 1, 0, 0, nullptr), 0);
        ASSERT_EQ(StoreImageInMemImage(&image, nullptr, &view, 0, 0, 4, 1, 0, 0, 0), 0);
        // The indices are copied as they are; only the palette is converted to the store's format.
        EXPECT_EQ(std::memcmp(view.pixels, indices, 4), 0);
        EXPECT_EQ(view.store->paletteEntriesUsed, 4);
        if (format == 1) {
            uint32_t entries[4];
            std::memcpy(entries, view.store->paletteBlock, sizeof entries);
            EXPECT_EQ(entries[0], 0x00302010u);
            EXPECT_EQ(entries[3], 0x00FFFFFFu);
        } else {
            uint16_t entries[4];
            std::memcpy(entries, view.store->paletteBlock, sizeof entries);
            // 0x30, 0x20 and 0x10 shrink to 6, 8 and 2, which pack to 0x3102.
            EXPECT_EQ(entries[0], (0x30 >> 3) << 11 | (0x20 >> 2) << 5 | 0x10 >> 3);
            EXPECT_EQ(entries[3], 0xFFFF);
        }
        EXPECT_EQ(std::memcmp(view.store->paletteCopy, view.store->paletteBlock, 1024), 0);
        ReleaseMemImage(&view);
    }
    ReleaseImageBuffer(&image);
}

TEST(MemImage, StoreRefusesRectanglesOutsideEitherImage) {
    ImageBuffer image = MakeArgbImage(4, 4, [](int, int) { return 0xFF123456u; });
    MEMIMG view = {};
    ASSERT_EQ(CreateMemImage(&view, 4, 4, -1, 0, 1, 0, 0, 0, nullptr), 0);
    // Zeroed so that a refused store which wrote something anyway would show up in the check
    // below.
    std::memset(view.pixels, 0, view.store->pitch * 4);
    // Column 1 plus a width of 4 ends at 5, one past the image. The next call has the same excess
    // on the view's side, and the third a negative row there.
    EXPECT_EQ(StoreImageInMemImage(&image, nullptr, &view, 1, 0, 4, 4, 0, 0, 0), -1);  // past the image
    EXPECT_EQ(StoreImageInMemImage(&image, nullptr, &view, 0, 0, 4, 4, 1, 0, 0), -1);  // past the view
    EXPECT_EQ(StoreImageInMemImage(&image, nullptr, &view, 0, 0, 2, 2, 0, -1, 0), -1);
    // A store that does not fit is refused as a whole and not clipped, unlike CopyMemImageRect.
    EXPECT_EQ(Pixel32(view, 0, 0), 0u);
    // Position 2 plus size 2 ends exactly at the edge, which is allowed.
    EXPECT_EQ(StoreImageInMemImage(&image, nullptr, &view, 0, 0, 2, 2, 2, 2, 0), 0);
    EXPECT_EQ(Pixel32(view, 3, 3) & 0xFFFFFF, 0x123456u);
    ReleaseMemImage(&view);
    ReleaseImageBuffer(&image);
}

TEST(MemImage, CopyRectClipsToBothImages) {
    MEMIMG source = {}, target = {};
    ASSERT_EQ(CreateMemImage(&source, 4, 4, -1, 0, 1, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(CreateMemImage(&target, 5, 5, -1, 0, 1, 0, 0, 0, nullptr), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The high digit is the row and the low digit the column, so a copied value names the
            // place it came from.
            const uint32_t v = 0x10 * y + x;
            std::memcpy(source.pixels + y * source.store->pitch + x * 4, &v, 4);
        }
    ClearMemImageRect(&target, nullptr, 0xEE);
    const IntRect rect = {1, 1, 4, 4};
    CopyMemImageRect(&target, &source, &rect, 3, 3);  // only 2 x 2 fit
    // Target (3, 3) receives source (1, 1), the corner of the rectangle, and (4, 4) receives (2,
    // 2).
    EXPECT_EQ(Pixel32(target, 3, 3) & 0xFFFFFF, 0x11u);
    EXPECT_EQ(Pixel32(target, 4, 4) & 0xFFFFFF, 0x22u);
    EXPECT_EQ(Pixel32(target, 2, 2), 0xEEu);
    CopyMemImageRect(&target, &source, nullptr, -2, 0);  // the whole source, two columns cut
    // With the source shifted two columns left, target column 0 shows source column 2. Only target
    // columns 0 and 1 are reached, so column 2 keeps the background.
    EXPECT_EQ(Pixel32(target, 0, 1) & 0xFFFFFF, 0x12u);
    EXPECT_EQ(Pixel32(target, 1, 3) & 0xFFFFFF, 0x33u);
    EXPECT_EQ(Pixel32(target, 2, 0), 0xEEu);
    ReleaseMemImage(&source);
    ReleaseMemImage(&target);
}

TEST(MemImage, ClearSetsTheClippedRectangle) {
    for (int format : {0, 1, 2}) {
        MEMIMG view = {};
        ASSERT_EQ(CreateMemImage(&view, 4, 3, -1, 0, format, 0, 0, 0, nullptr), 0);
        const int bytes = GetMemImageBytesPerPixel(view.store);
        auto at = [&](int x, int y) {
            uint32_t value = 0;
            std::memcpy(&value, view.pixels + y * view.store->pitch + x * bytes, bytes);
            return value;
        };
        ClearMemImageRect(&view, nullptr, 0x11111111);
        // The first rectangle starts past the right edge and the second has no width, so neither
        // may change a pixel. The third is cut down to columns 2 and 3 of rows 0 and 1.
        const IntRect outside = {5, 0, 9, 3}, empty = {1, 1, 1, 3}, partial = {2, -1, 9, 2};
        ClearMemImageRect(&view, &outside, 0xABCDEF12);
        ClearMemImageRect(&view, &empty, 0xABCDEF12);
        ClearMemImageRect(&view, &partial, 0xABCDEF12);
        // Narrow pixels keep only the low bytes of the value: 0xABCDEF12 is stored as 0xEF12 in
        // two bytes and as 0x12 in one.
        const uint32_t mask = bytes == 4 ? 0xFFFFFFFF : bytes == 2 ? 0xFFFF : 0xFF;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(at(x, y), (x >= 2 && y < 2 ? 0xABCDEF12 : 0x11111111) & mask) << format << x << y;
        ReleaseMemImage(&view);
    }
}

TEST(MemImage, StaticLayoutsPerFormat) {
    // The arguments are format, alpha and palettised. CreateMemImage takes the last two the other
    // way round.
    const PixelLayout* xrgbAlpha = GetMemImagePixelLayout(1, 1, 0);
    ASSERT_NE(xrgbAlpha, nullptr);
    EXPECT_EQ(xrgbAlpha->depth, 32);
    EXPECT_EQ(xrgbAlpha->alphaMask, 0xFF000000u);
    // The same pointer comes back each time, so layouts can be compared by address and callers do
    // not free them.
    EXPECT_EQ(GetMemImagePixelLayout(1, 1, 0), xrgbAlpha);  // kept for the process
    // Without alpha the top byte still exists, but it is listed as unused bits instead.
    EXPECT_EQ(GetMemImagePixelLayout(1, 0, 0)->xMask, 0xFF000000u);
    const PixelLayout* rgb565 = GetMemImagePixelLayout(0, 0, 0);
    EXPECT_EQ(rgb565->depth, 16);
    EXPECT_EQ(rgb565->redMask, 0xF800u);
    EXPECT_EQ(rgb565->greenWidth, 6);
    EXPECT_EQ(GetMemImagePixelLayout(0, 1, 0)->alphaMask, 0xFF0000u);
    EXPECT_EQ(GetMemImagePixelLayout(0, 1, 0)->bytesPerPixel, 4);
    EXPECT_EQ(GetMemImagePixelLayout(1, 0, 1)->bytesPerPixel, 1);
    // The single-channel format ignores both flags, just as it does when an image is created.
    const PixelLayout* gray = GetMemImagePixelLayout(2, 1, 1);
    EXPECT_EQ(gray->depth, 8);
    EXPECT_EQ(gray->redWidth, 8);
    EXPECT_EQ(gray->alphaMask, 0xFFu);
    EXPECT_EQ(gray->xMask, 0u);
    EXPECT_EQ(GetMemImagePixelLayout(3, 0, 0)->blueMask, 0xFFFFu);
    EXPECT_EQ(GetMemImagePixelLayout(4, 0, 0), nullptr);

    MEMIMG view = {};
    ASSERT_EQ(CreateMemImage(&view, 2, 2, -1, 0, 0, 0, 1, 0, nullptr), 0);
    EXPECT_EQ(view.store->layout, GetMemImagePixelLayout(0, 1, 0));
    ReleaseMemImage(&view);
}

TEST(MemImage, ScreenImageFollowsTheScreenDepth) {
    // A depth of 0 gives the same 565 format as 16, and 32 gives the 32-bit one.
    for (auto [depth, format] : {std::pair{0, 0}, std::pair{16, 0}, std::pair{32, 1}}) {
        Screen.depth = depth;
        MEMIMG view;
        std::memset(&view, 0x5A, sizeof view);  // the call clears the record first
        ASSERT_EQ(CreateScreenMemImage(&view, 8, 4, -1), 0);
        EXPECT_EQ(view.store->format, format);
        ReleaseMemImage(&view);
    }
    // Screen is shared by the whole program, so the depth is set to 0 again for whatever runs
    // next.
    Screen.depth = 0;
}

}  // namespace
