/*
 * Tests the graph table of the draw code on a software screen: how handles are given out, checked
 * and released, how graphs share pixel storage, and how pictures and sheets become graphs. A
 * handle carries a slot and a check id, so a stale handle is told from a newer graph in the same
 * slot. Sub-graphs and sheet cells are offsets into a counted backing, which lives until its last
 * user goes. The two tests at the end use no fixture and check the choice of tile sizes and
 * texture formats from descriptions alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/graphics/draw/draw_internal.h"
#include "engine/image/image.h"
#include "engine/image/image_loader.h"
#include "tests/draw/draw_fixture.h"
#include "tests/draw/png_cases.h"

namespace {

using GraphHandlesTest = SoftwareDrawTest;

TEST_F(GraphHandlesTest, SlotsFollowTheEndIndexAndCheckIdsWrap) {
    const int first = CreateBlankGraph(16, 16);
    const int second = CreateBlankGraph(16, 16);
    const int third = CreateBlankGraph(16, 16);
    EXPECT_EQ(HandleSlot(first), 0);
    EXPECT_EQ(HandleSlot(third), 2);
    EXPECT_EQ(Graphs.endIndex, 3);

    // Releasing the highest slot drops the end index past every free slot below it.
    ASSERT_EQ(ReleaseGraph(second), 0);
    EXPECT_EQ(Graphs.endIndex, 3);
    ASSERT_EQ(ReleaseGraph(third), 0);
    // Slots 2 and 1 are both free now, so the end index falls from 3 straight to 1, just past slot
    // 0.
    EXPECT_EQ(Graphs.endIndex, 1);
    ASSERT_EQ(ReleaseGraph(first), 0);
    EXPECT_EQ(Graphs.endIndex, 0);

    // The next graph takes slot 0 again through the end index; its check id moved on.
    const int again = CreateBlankGraph(16, 16);
    EXPECT_EQ(HandleSlot(again), 0);
    EXPECT_NE(again, first);
    EXPECT_EQ(IsGraphHandleValid(first), 0);

    // 2047 is the largest check id, so the graph made next uses it and the counter returns to 0.
    Graphs.nextCheckId = 2047;
    const int wrapped = CreateBlankGraph(8, 8);
    EXPECT_EQ(HandleCheckId(wrapped), 2047);
    EXPECT_EQ(Graphs.nextCheckId, 0);
}

TEST_F(GraphHandlesTest, ReleasedAndForgedHandlesFailEveryCall) {
    const int live = CreateBlankGraph(32, 32);
    const int released = CreateBlankGraph(32, 32);
    ASSERT_EQ(ReleaseGraph(released), 0);
    // Both forgeries are built from the live handle: one replaces the four bits from bit 27 up,
    // which hold the kind, the other flips only bit 16, which belongs to the check id.
    const int forgedKind = (live & ~(0xF << 27)) | (2 << 27);
    const int forgedCheck = live ^ (1 << 16);
    int width = 0, height = 0, flag = 0;
    // Each wrapper leaves just the handle open and passes otherwise usable arguments, so a -1 is
    // the handle's doing.
    const std::vector<std::function<int(int)>> calls = {
        [](int h) { return ReleaseGraph(h); },
        [&](int h) { return QueryGraphSize(h, &width, &height); },
        [&](int h) { return SetGraphDeletedFlagPointer(h, &flag); },
        [](int h) { return PutGraph(0, 0, h, 1); },
        [](int h) { return PutGraphStretched(0, 0, 10, 10, h, 1); },
        [](int h) { return PutGraphQuadF(0, 0, 10, 0, 10, 10, 0, 10, h, 1); },
        [](int h) { return PutGraphPart(0, 0, 0, 0, 4, 4, h, 1, 0); },
        [](int h) { return CreateSubGraph(0, 0, 4, 4, h); },
        [](int h) { return SetBlendImage(h, 0, 0); },
        [](int h) { return FillGraphColor(h, 1, 2, 3, 4); },
        [](int h) { return SetDrawTarget(h); },
        [](int h) { return CaptureScreenToGraph(0, 0, 32, 32, h, 0); },
    };
    for (int bad : {released, forgedKind, forgedCheck, -7, 0x7FFFFFFF}) {
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i](bad), -1) << "call " << i << " handle " << bad;
    }
    // The forged handles still carry the live graph's slot, so a release that skipped the kind or
    // check id would have destroyed this graph.
    EXPECT_EQ(IsGraphHandleValid(live), 1);
}

TEST_F(GraphHandlesTest, QueryGraphSizeKnowsTheScreens) {
    int width = 0, height = 0;
    for (int screen : {BackScreen, FrontScreen}) {
        ASSERT_EQ(QueryGraphSize(screen, &width, &height), 0);
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
    }
    const int graph = CreateBlankGraph(20, 7);
    // Either output may be left out by passing null; the other is still written.
    ASSERT_EQ(QueryGraphSize(graph, &width, nullptr), 0);
    EXPECT_EQ(width, 20);
}

TEST_F(GraphHandlesTest, DeletedFlagAndSharedBackingOutliveTheParent) {
    const int sheet = CreateBlankGraph(64, 64);
    const int cell = CreateSubGraph(32, 32, 32, 32, sheet);
    ASSERT_GE(cell, 0);
    // The 7 proves that registering the pointer writes 0 at once. The release writes 1 through the
    // same pointer, so the variable has to live until then.
    int deleted = 7;
    ASSERT_EQ(SetGraphDeletedFlagPointer(sheet, &deleted), 0);
    EXPECT_EQ(deleted, 0);
    // The cell has no pixels of its own: sheet and cell hold one reference each to the same
    // backing. Releasing the sheet takes the count from 2 to 1, and the cell's view stays usable.
    GraphBacking* backing = GetGraphRecord(sheet)->backing;
    EXPECT_EQ(backing->refCount, 2);
    ASSERT_EQ(ReleaseGraph(sheet), 0);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(GetGraphRecord(cell)->backing, backing);
    EXPECT_EQ(backing->refCount, 1);
    EXPECT_EQ(IsMemImageValid(&GetGraphRecord(cell)->view), 1);
}

// A graph made from a picture is written once, without clearing first: every pixel of the
// picture and zeros in the bytes that pad each row; a fill that writes nothing (a
// picture without pixels) leaves it cleared.
TEST_F(GraphHandlesTest, PictureGraphsHoldThePictureAndZeroedRowPadding) {
    ImageBuffer image{};
    ASSERT_EQ(CreateXrgb8Image(5, 3, &image), 0);
    // The factor runs from 1 to 15, and 15 * 0x102030 is 0xF1E2D0, so all values are distinct,
    // non-zero and fit in 24 bits.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            reinterpret_cast<uint32_t*>(image.pixels + y * image.pitch)[x] = 0x102030u * (y * 5 + x + 1);
    }
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ASSERT_NE(graph, -1);
    const GraphBacking* backing = GetGraphRecord(graph)->backing;
    EXPECT_EQ(backing->unwritten, 0);
    const MemImageStore* store = backing->image.store;
    // Without padding the byte loop below would have nothing to check.
    ASSERT_GT(store->pitch, 5 * 4);  // rows are padded
    for (int y = 0; y < 3; ++y) {
        const uint8_t* row = store->pixels + y * store->pitch;
        for (int x = 0; x < 5; ++x) {
            // Only the 24 colour bits are compared, as the top byte of an XRGB pixel holds no
            // colour.
            EXPECT_EQ(reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF,
                      reinterpret_cast<const uint32_t*>(image.pixels + y * image.pitch)[x] & 0xFFFFFF);
        }
        for (int byte = 5 * 4; byte < store->pitch; ++byte) EXPECT_EQ(row[byte], 0) << "row " << y;
    }
    ReleaseImageBuffer(&image);

    // Has a layout and a size but a null pixel pointer, so there is nothing to copy into the
    // graph.
    ImageBuffer empty{};
    InitXrgb8Layout(&empty.layout);
    empty.width = 7;
    empty.height = 4;
    const int blank = CreateGraphFromBaseImage(&empty, nullptr);
    ASSERT_NE(blank, -1);
    const GraphBacking* blankBacking = GetGraphRecord(blank)->backing;
    EXPECT_EQ(blankBacking->unwritten, 0);
    const MemImageStore* blankStore = blankBacking->image.store;
    for (int byte = 0; byte < blankStore->pitch * 4; ++byte) ASSERT_EQ(blankStore->pixels[byte], 0);
}

// In software too, PNG data decoded band by band gives the graph that the whole picture
// gives: the same bytes in every row, zeros in the row padding.
TEST_F(GraphHandlesTest, PicturesDecodedByBandsMatchWholePictures) {
    SetColorKey(58, 5, 5);
    for (const png_cases::PngCase& c : png_cases::BandCases()) {
        const auto [banded, reference] = png_cases::MakeGraphs(c);
        ASSERT_GE(banded, 0) << c.name;
        ASSERT_GE(reference, 0) << c.name;
        const GraphBacking* got = GetGraphRecord(banded)->backing;
        EXPECT_EQ(got->unwritten, 0) << c.name;
        const MemImageStore* store = got->image.store;
        const MemImageStore* expected = GetGraphRecord(reference)->backing->image.store;
        // Equal pitch and height make both stores equally long, so the comparison below cannot run
        // past the end of the reference.
        ASSERT_EQ(store->pitch, expected->pitch) << c.name;
        ASSERT_EQ(store->height, expected->height) << c.name;
        const size_t bytes = static_cast<size_t>(store->pitch) * store->height;
        EXPECT_TRUE(std::equal(store->pixels, store->pixels + bytes, expected->pixels)) << c.name;
        ReleaseGraph(banded);
        ReleaseGraph(reference);
    }
}

TEST_F(GraphHandlesTest, SubGraphsAreCutToTheSourceAndRefuseEmptySizes) {
    const int source = CreateBlankGraph(100, 50);
    // Column 99 is the last of 100, so the requested 100 x 100 is cut to 1 x 50.
    const int edge = CreateSubGraph(99, 0, 100, 100, source);
    ASSERT_GE(edge, 0);
    int width = 0, height = 0;
    QueryGraphSize(edge, &width, &height);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 50);
    // A start outside the source is refused, not moved inside: column 100 is one past the end, -1
    // one before the beginning.
    EXPECT_EQ(CreateSubGraph(100, 0, 10, 10, source), -1);
    EXPECT_EQ(CreateSubGraph(-1, 0, 10, 10, source), -1);
    // Taken to show that a refused size uses up no handle.
    const int live = Graphs.liveCount;
    EXPECT_EQ(CreateSubGraph(0, 0, 0, 10, source), -1);
    EXPECT_EQ(CreateSubGraph(0, 0, 10, -3, source), -1);
    EXPECT_EQ(Graphs.liveCount, live);
}

TEST_F(GraphHandlesTest, SheetsAreCutRowByRowAndMirroredRowsStartAtTheRight) {
    ImageBuffer sheet{};
    // 20 x 120 cells of 32 x 32 pixels fill this sheet exactly, 2400 cells in all.
    ASSERT_EQ(CreateXrgb8Image(640, 3840, &sheet), 0);
    std::vector<int> cells(2400, 12345);
    ASSERT_EQ(CreateDivGraphFromGraphImage(&sheet, nullptr, 2399, 20, 120, 32, 32, cells.data(), 0, 0), 0);
    EXPECT_EQ(cells[2399], 12345);  // count 2399: the last element is never written
    EXPECT_EQ(Graphs.liveCount, 2399);
    // These are both ends of the first row, the start of the second, and the last cell made: 2398
    // is column 18 of row 119, at 576, 3808.
    for (int i : {0, 19, 20, 2398}) {
        EXPECT_EQ(GetGraphRecord(cells[i])->offsetX, i % 20 * 32);
        EXPECT_EQ(GetGraphRecord(cells[i])->offsetY, i / 20 * 32);
    }
    // The sheet is a plain image and not a graph, so it survives this and serves the mirrored cut
    // below.
    ReleaseAllGraphs();

    std::vector<int> mirrored(40, -1);
    // With the last argument 1 each row is taken from the right: cell 0 comes from column 19 at x
    // = 608 and cell 19 from column 0. The rows themselves still run downwards.
    ASSERT_EQ(CreateDivGraphFromGraphImage(&sheet, nullptr, 40, 20, 2, 32, 32, mirrored.data(), 0, 1), 0);
    EXPECT_EQ(GetGraphRecord(mirrored[0])->offsetX, 19 * 32);
    EXPECT_EQ(GetGraphRecord(mirrored[19])->offsetX, 0);
    EXPECT_EQ(GetGraphRecord(mirrored[20])->offsetX, 19 * 32);
    EXPECT_EQ(GetGraphRecord(mirrored[20])->offsetY, 32);
    ReleaseImageBuffer(&sheet);
}

TEST_F(GraphHandlesTest, TheTableHoldsAtMost32768Graphs) {
    // a fork alone could copy a lock another thread held (an earlier test's, in one process)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Setting the count by hand reaches the limit without making 32767 graphs first.
    Graphs.liveCount = kGraphSlotCount - 1;
    NewGraphHandle();  // the last free slot
    // One handle too many ends the process with status 255 instead of returning an error, so it
    // has to run in a child. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(
        {
            WindowSystem.started = 0;  // nothing to shut down in the child
            NewGraphHandle();
        },
        ::testing::ExitedWithCode(255), "");
    // The parent made just one handle, since the second was asked for in the child. The count is
    // put back to match before the fixture releases the graphs.
    Graphs.liveCount = 1;
}

// Tile sizes of one side: the examples of a 640-pixel-wide screen.
TEST(GraphTiles, SidesSplitIntoPowerOfTwoTiles) {
    // No fixture runs here, so the global records are filled by hand.
    Screen.width = 640;
    Device.powerOfTwoRequired = 1;
    struct Case {
        int maxSize, size;
        std::vector<int> tiles;
    };
    // Tiles must cover the side, and the last may reach past it: 700 takes 512, then 128, and the
    // 60 left over are rounded up to 64. One larger tile can win over an exact split: 3840 becomes
    // a single 4096 where that is allowed, and 2048 + 1024 + 512 + 256 where the maximum is 2048.
    const Case cases[] = {
        {4096, 480, {512}},
        {4096, 640, {512, 128}},
        {4096, 700, {512, 128, 64}},
        {4096, 832, {512, 256, 64}},
        {4096, 3840, {4096}},
        {2048, 3840, {2048, 1024, 512, 256}},
        {4096, 5, {8}},
        {4096, 8, {8}},
        {4096, 32, {32}},
    };
    GraphFormatDesc desc{};
    desc.isTexture = 1;
    for (const Case& c : cases) {
        Device.maxTextureSize = c.maxSize;
        int sizes[kMaxGraphTiles];
        const int count = SplitIntoTextureTiles(c.size, &desc, sizes, kMaxGraphTiles);
        // Comparing only the first count entries checks the number, sizes and order of the tiles
        // at once.
        EXPECT_EQ(std::vector<int>(sizes, sizes + count), c.tiles) << c.size << " with maximum " << c.maxSize;
    }
    // A drawable graph on a device that takes any size keeps its exact size.
    Device.powerOfTwoRequired = 0;
    desc.isDrawable = 1;
    int sizes[kMaxGraphTiles];
    ASSERT_EQ(SplitIntoTextureTiles(700, &desc, sizes, kMaxGraphTiles), 1);
    EXPECT_EQ(sizes[0], 700);
}

TEST(GraphTextureFormats, IndicesFollowTheDescription) {
    struct Case {
        GraphFormatDesc desc;
        int index;
    };
    auto make = [](int depth, int alpha, int alphaTest, int drawable, int compression) {
        GraphFormatDesc desc{};
        desc.depth = static_cast<uint8_t>(depth);
        desc.hasAlpha = static_cast<uint8_t>(alpha);
        desc.useAlphaTest = static_cast<uint8_t>(alphaTest);
        desc.isDrawable = static_cast<uint8_t>(drawable);
        desc.compression = static_cast<uint8_t>(compression);
        return desc;
    };
    // Plain, alpha and alpha-test graphs take pairs from 0, 2 and 4, the 16-bit format first.
    // Compression n of a graph that is not drawable gives 5 + n, so 1 is 6 and 5 is 10. Drawable
    // graphs start at 11, and there compression 6 and 7 give 14 and 15.
    const Case cases[] = {
        {make(16, 0, 0, 0, 0), 0},  {make(32, 0, 0, 0, 0), 1},  {make(16, 1, 0, 0, 0), 2},
        {make(32, 1, 0, 0, 0), 3},  {make(16, 0, 1, 0, 0), 4},  {make(32, 0, 1, 0, 0), 5},
        {make(32, 0, 0, 0, 1), 6},  {make(32, 1, 0, 0, 5), 10}, {make(16, 0, 0, 1, 0), 11},
        {make(32, 0, 0, 1, 0), 12}, {make(16, 1, 0, 1, 0), 13}, {make(32, 0, 0, 1, 6), 14},
        {make(32, 0, 0, 1, 7), 15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SelectTextureFormatIndex(&c.desc), c.index);
        const PixelLayout* layout = PickTextureColorFormat(&c.desc);
        ASSERT_NE(layout, nullptr);
    }
    EXPECT_EQ(PickTextureColorFormat(&cases[4].desc)->alphaWidth, 1);  // A1R5G5B5 for the key colour
    EXPECT_EQ(PickTextureColorFormat(&cases[2].desc)->alphaWidth, 4);  // A4R4G4B4
}

}  // namespace
