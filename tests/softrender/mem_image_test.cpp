#include "engine/softrender/mem_image.h"

#include <gtest/gtest.h>

#include "engine/core/allocator.h"

namespace {

TEST(MemImage, CreateSizesPitchAndPitchShift) {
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
        EXPECT_EQ(view.store->alpha, c.expectedAlpha) << c.width;
        EXPECT_EQ(view.store->paletteBlock != nullptr, c.format < 2 && c.palettised == 1);
        EXPECT_EQ(view.pixels, view.store->pixels);
        ReleaseMemImage(&view);
    }
}

TEST(MemImage, WholeScreenImageHasItsPixelMemory) {
    const int64_t before = GetAllocTotalSize();
    MEMIMG view = {};
    ASSERT_EQ(CreateMemImage(&view, 640, 480, -1, 0, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(GetAllocTotalSize() - before, 614400 + int64_t{sizeof(MemImageStore)});
    ReleaseMemImage(&view);
    EXPECT_EQ(GetAllocTotalSize(), before);
}

TEST(MemImage, RefusesAValidViewAndSizesBelowOne) {
    MEMIMG view = {};
    ASSERT_EQ(CreateMemImage(&view, 4, 4, -1, 0, 1, 0, 0, 0, nullptr), 0);
    MemImageStore* store = view.store;
    EXPECT_EQ(CreateMemImage(&view, 8, 8, -1, 0, 1, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(view.store, store);
    EXPECT_EQ(view.width, 4);
    ReleaseMemImage(&view);

    const int blocks = GetAllocBlockCount();
    for (int size : {0, -1}) {
        MEMIMG empty = {};
        EXPECT_EQ(CreateMemImage(&empty, size, 4, -1, 0, 1, 0, 0, 0, nullptr), -1);
        EXPECT_EQ(CreateMemImage(&empty, 4, size, -1, 0, 1, 0, 0, 0, nullptr), -1);
        EXPECT_EQ(empty.validity, 0u);
    }
    EXPECT_EQ(GetAllocBlockCount(), blocks);
    MEMIMG narrow = {};
    EXPECT_EQ(CreateMemImage(&narrow, 10, 4, 39, 0, 1, 0, 0, 0, nullptr), -1);  // pitch below the row
}

TEST(MemImage, ExtrasGivePremultipliedCopyAndRunTable) {
    MEMIMG view = {};
    ASSERT_EQ(CreateMemImage(&view, 73, 2, -1, 0, 1, 0, 1, 1, nullptr), 0);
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
    DeriveMemImage(&cell, &whole, 3, 2, 4, 4);
    ASSERT_EQ(IsMemImageValid(&cell), 1);
    EXPECT_EQ(cell.pixels, whole.pixels + 6 + 2 * whole.store->pitch);
    EXPECT_EQ(cell.width, 4);
    EXPECT_EQ(whole.store->referenceCount, 2);

    MEMIMG tooWide = {};
    DeriveMemImage(&tooWide, &whole, 3, 2, 8, 4);  // one pixel past the right edge
    DeriveMemImage(&tooWide, &whole, -1, 0, 2, 2);
    DeriveMemImage(&tooWide, &whole, 0, 0, 0, 2);
    DeriveMemImage(&tooWide, &whole, 0, 2147483647, 2, 2);
    EXPECT_EQ(IsMemImageValid(&tooWide), 0);
    EXPECT_EQ(whole.store->referenceCount, 2);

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
