// Font handles: the table's limits and checks, creation with the leading correction, cell and
// cache sizing on both renderers, the creation fall-backs, the default font, and the font
// system's re-creation at the old handles.
#include <string>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "platform/gdi/glyphs.h"
#include "tests/font/font_fixture.h"

namespace {

TEST_F(SoftwareFontTest, DefaultFontIsCorrectedForLeadingAndSizedFromItsMetrics) {
    // Height 16 has a pixel of internal leading, so the font is made at 17: text height 17,
    // maximum width 17 (weight 600), cell 17 + 2 rounded to 24 and height 18.
    const FontRecord* font = GetFontRecord(GetDefaultFont());
    // GetFontRecord gives null for a refused handle, so the test has to stop here before it reads
    // any field.
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->size, 16);
    EXPECT_EQ(font->thickness, 6);
    EXPECT_EQ(font->type, 0);
    EXPECT_EQ(font->edgeSize, 1);
    EXPECT_EQ(font->charsetCode, WindowSystem.charsetCode);
    EXPECT_EQ(font->leadingExtra, 1);
    EXPECT_EQ(font->cellHeight, 18);
    EXPECT_EQ(font->cellSize, 24);
    EXPECT_STREQ(font->faceName, "");
    // Software: a one-cell-wide bitmap of 0x50000 / 24^2 cells, one bit a pixel.
    EXPECT_EQ(font->textureCache, 0);
    // One bit a pixel makes a 24-pixel row 3 bytes. The cell count is 327680 / 576 = 568, rounded
    // down, and with a single column the bitmap is 568 * 24 rows high.
    EXPECT_EQ(font->bitmapDepth, 1);
    EXPECT_EQ(font->bitmapPitch, 3);
    EXPECT_EQ(font->slotCount, 568);
    EXPECT_EQ(font->cacheWidth, 24);
    EXPECT_EQ(font->cacheHeight, 568 * 24);
    EXPECT_EQ(font->cellsPerColumn, 568);
    EXPECT_EQ(font->cacheGraph, -1);
    // A fresh cache gives slot i the cell i. Slots past the font's own count carry -1, which marks
    // them as having no cell.
    EXPECT_EQ(font->slots[567].cell, 567);
    EXPECT_EQ(font->slots[568].cell, -1);
}

TEST_F(SoftwareFontTest, FontsWithoutLeadingKeepTheirHeightAndLargeCellsGetTwentyBitmapCells) {
    const struct {
        int size, type;
        // Odd heights come out one higher: 48 + 3 with 2 for the edge is 53 and becomes 54, and
        // 160 + 11 = 171 becomes 172, while 4 stays 4. The middle row's count is 327680 / 56^2 =
        // 104, within both limits.
        int leadingExtra, cellHeight, cellSize, depth, cells;
    } cases[] = {
        {4, 0, 0, 4, 8, 1, 2024},       // no leading; 0x50000 / 64 cells capped at 2024
        {48, 1, 3, 54, 56, 8, 104},     // leading 3; the edge adds 2 to the cell's sides
        {160, 2, 11, 172, 172, 8, 20},  // 0x50000 / 172^2 = 11, raised to 20
    };
    for (const auto& test : cases) {
        SCOPED_TRACE("size " + std::to_string(test.size));
        const int handle = CreateFontToHandle(nullptr, test.size, -1, test.type);
        const FontRecord* font = GetFontRecord(handle);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->leadingExtra, test.leadingExtra);
        EXPECT_EQ(font->cellHeight, test.cellHeight);
        EXPECT_EQ(font->cellSize, test.cellSize);
        EXPECT_EQ(font->bitmapDepth, test.depth);
        EXPECT_EQ(font->slotCount, test.cells);
        // The row length is rounded up to whole bytes: 8 pixels of one bit take 1 byte, 56 pixels
        // of eight bits take 56.
        EXPECT_EQ(font->bitmapPitch, (test.cellSize * test.depth + 7) / 8);
        EXPECT_EQ(ReleaseFont(handle), 0);
    }
}

TEST_F(SoftwareFontTest, TheFortyFirstFontFailsAndReleasedHandlesStayRefusedAfterTheirSlotIsReused) {
    StartLog();
    int handles[kFontSlotCount];
    // The default font already holds slot 0, so the loop fills the table from slot 1. Size 4 keeps
    // the many caches small.
    handles[0] = GetDefaultFont();
    for (int i = 1; i < kFontSlotCount; ++i) {
        handles[i] = CreateFontToHandle(nullptr, 4, -1, -1);
        ASSERT_GE(handles[i], 0);
        EXPECT_EQ(HandleKindOf(handles[i]), FontHandle);
        EXPECT_EQ(HandleSlot(handles[i]), i);
    }
    EXPECT_EQ(CreateFontToHandle(nullptr, 4, -1, -1), -1);
    EXPECT_NE(LogBytes().find("作成できるフォントハンドル数 40 の限界を超えました\r\n"), std::string::npos);

    EXPECT_EQ(ReleaseFont(handles[7]), 0);
    EXPECT_EQ(ReleaseFont(handles[7]), -1);
    // The new font takes the one free slot, 7, but under another check id. That difference is what
    // lets the old handle be refused instead of reaching a font its holder never made.
    const int reused = CreateFontToHandle(nullptr, 4, -1, -1);
    EXPECT_EQ(HandleSlot(reused), 7);
    EXPECT_NE(reused, handles[7]);
    EXPECT_EQ(IsFontHandleValid(handles[7]), 0);
    EXPECT_EQ(IsFontHandleValid(reused), 1);
}

TEST_F(SoftwareFontTest, BadHandlesAreRefusedByEveryCall) {
    const int good = GetDefaultFont();
    const int checkId = HandleCheckId(good);
    // Apart from -1 and 0, each value spoils one part of a good handle: the kind, a slot just past
    // the table, the check id, and a slot that holds no font. A lookup that left out one of these
    // checks would let its row through.
    const int bad[] = {-1,
                       0,
                       MakeHandleValue(GraphHandle, checkId, HandleSlot(good)),
                       MakeHandleValue(FontHandle, checkId, kFontSlotCount),
                       MakeHandleValue(FontHandle, checkId + 1, HandleSlot(good)),
                       MakeHandleValue(FontHandle, checkId, 5)};
    for (int handle : bad) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(GetFontRecord(handle), nullptr);
        EXPECT_EQ(IsFontHandleValid(handle), 0);
        EXPECT_EQ(QueryFontSize(handle), -1);
        EXPECT_EQ(QueryFontInfo(nullptr, nullptr, nullptr, handle), -1);
        EXPECT_EQ(SetFontSpacing(2, handle), -1);
        EXPECT_EQ(ResetGlyphCache(handle), -1);
        EXPECT_EQ(RenderTextRun(0, 0, 0, 0, 1, 1, "A", 0, nullptr, nullptr, handle, 0, -1, 0, nullptr), -1);
        EXPECT_EQ(ReleaseFont(handle), -1);
    }
    // Refused calls, the release among them, must not touch the font whose slot or check id the
    // bad handles borrowed.
    EXPECT_EQ(IsFontHandleValid(good), 1);
}

// Slots named by the caller must lie in the table and be free; a face longer than the
// record's field is cut short, never past a double-byte character.
TEST_F(SoftwareFontTest, GivenSlotsAreBoundedAndLongFaceNamesAreCutToTheirField) {
    // The last argument is the wanted slot. The default font's own slot is in the list because a
    // taken slot must be refused, not overwritten.
    for (int slot : {kFontSlotCount, 1000, -2, HandleSlot(GetDefaultFont())})
        EXPECT_EQ(CreateFontToHandle(nullptr, 4, -1, -1, -1, -1, 0, slot), -1) << slot;
    // With both slot and check id given, the handle's value is known beforehand, which is what
    // making a font again at its old handle needs.
    const int handle = CreateFontToHandle(nullptr, 4, -1, -1, -1, -1, 0, 39, 77);
    EXPECT_EQ(handle, MakeHandleValue(FontHandle, 77, 39));

    const std::string ascii(300, 'a');
    std::string straddling(254, 'b');
    straddling += "ゴシック";  // the first double-byte character would end at byte 256
    const struct {
        std::string face;
        // The field holds 255 bytes and the terminator. In the second name byte 255 would be the
        // first half of a character, so the cut falls back to 254.
        std::string stored;
    } cases[] = {{ascii, std::string(255, 'a')}, {straddling, std::string(254, 'b')}};
    for (const auto& test : cases) {
        const int font = CreateFontToHandle(test.face.c_str(), 4, -1, -1);
        ASSERT_GE(font, 0);
        char face[kFontFaceCapacity];
        int size = 0, thickness = 0;
        EXPECT_EQ(QueryFontInfo(face, &size, &thickness, font), 0);
        EXPECT_EQ(std::string(face), test.stored);
        EXPECT_EQ(size, 4);
        EXPECT_EQ(thickness, 6);
        ReleaseFont(font);
    }
}

TEST_F(SoftwareFontTest, TypeFollowsTheEdgeSizeAndTheScreenDepth) {
    const struct {
        // Bit 1 of the type asks for an edge and bit 2 for anti-aliasing. So 7 is cut to 3, and on
        // an 8-bit screen 3 loses its 2 and stays an edged font of type 1.
        int depth, type, edgeSize, expected;
    } cases[] = {
        {32, 0, 2, 1},                                  // an edge wider than 1 always gives an edged font
        {32, 0, 1, 0}, {32, 2, -1, 2}, {32, 7, -1, 3},  // only the two type bits mean anything
        {8, 2, -1, 0},                                  // no anti-aliasing on an 8-bit screen
        {8, 3, 1, 1},
    };
    for (const auto& test : cases) {
        // Just the depth setting changes here; the screen image made by the fixture stays at 32
        // bits.
        Screen.depth = test.depth;
        const int font = CreateFontToHandle(nullptr, 4, -1, test.type, -1, test.edgeSize);
        ASSERT_GE(font, 0);
        EXPECT_EQ(GetFontRecord(font)->type, test.expected) << test.depth << " " << test.type;
        ReleaseFont(font);
    }
}

TEST_F(SoftwareFontTest, FacesThatCannotBeMadeFailWithTheirLogLineAndLeaveNothingBehind) {
    StartLog();
    // Counted before the failures, so a record or buffer left over from a half-made font would
    // show as a higher count afterwards.
    const int blocks = GetAllocBlockCount();
    platform::testing::SetGlyphFontCreationFailing(true);
    EXPECT_EQ(CreateFontToHandle("IPAGothic", 16, -1, -1), -1);
    EXPECT_EQ(CreateFontToHandle(nullptr, 16, -1, -1), -1);
    platform::testing::SetGlyphFontCreationFailing(false);
    EXPECT_EQ(GetAllocBlockCount(), blocks);
    const std::string log = LogBytes();
    EXPECT_NE(log.find("指定のフォントの作成に失敗しました\r\n"), std::string::npos) << log;
    // The first message contains this one's words, so the search includes the colon before them.
    // Without it, the line for a named face would satisfy both checks.
    EXPECT_NE(log.find(":フォントの作成に失敗しました\r\n"), std::string::npos) << log;
    // The slots stay free.
    EXPECT_EQ(HandleSlot(CreateFontToHandle(nullptr, 4, -1, -1)), 1);
}

TEST_F(SoftwareFontTest, TheDefaultFontIsMadeAgainOnlyWhenItsSettingsChange) {
    const int first = GetDefaultFont();
    // Both values equal the current settings, so the font and its handle must survive. Callers may
    // hold that handle.
    SetDefaultFontType(0);
    SetDefaultFontSize(16);
    EXPECT_EQ(GetDefaultFont(), first);

    SetDefaultFontSize(24);
    const int bigger = GetDefaultFont();
    EXPECT_NE(bigger, first);
    EXPECT_EQ(IsFontHandleValid(first), 0);
    EXPECT_EQ(QueryFontSize(bigger), 24);
    // A type of -1 stands for the standard type 0, which the font already has, so nothing is made
    // again.
    SetDefaultFontType(-1);
    EXPECT_EQ(GetDefaultFont(), bigger);

    // A size of -1 goes back to 16 from the 24 set above. The name passed here does not reach the
    // record, whose face stays empty.
    SetDefaultFontSizeThickness("ignored", -1, 3);
    const FontRecord* font = GetFontRecord(GetDefaultFont());
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->size, 16);
    EXPECT_EQ(font->thickness, 3);
    EXPECT_STREQ(font->faceName, "");
    SetDefaultFontType(1);
    EXPECT_EQ(GetFontRecord(GetDefaultFont())->type, 1);
}

TEST_F(SoftwareFontTest, RecreatedFontsKeepTheirHandlesAndSpacingAndTellTheirOwners) {
    const int font = CreateFontToHandle("IPAGothic", 20, 4, 3, -1, 2, 1);
    ASSERT_GE(font, 0);
    // Spacing is not an argument of the creation call, so it is lost on re-creation unless it is
    // carried over separately.
    SetFontSpacing(3, font);
    // Starting at 7 shows that registering the pointer clears the flag at once, and that the later
    // 1 comes from the re-creation.
    int deleted = 7;
    SetFontDeletedFlagPointer(font, &deleted);
    EXPECT_EQ(deleted, 0);
    const int defaultFont = GetDefaultFont();

    RecreateAllFonts();
    EXPECT_EQ(deleted, 1);
    // The record is looked up again through the unchanged handle, because the font behind it has
    // been made anew.
    const FontRecord* record = GetFontRecord(font);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->spacing, 3);
    EXPECT_EQ(record->size, 20);
    EXPECT_EQ(record->thickness, 4);
    EXPECT_EQ(record->type, 3);
    EXPECT_EQ(record->edgeSize, 2);
    EXPECT_EQ(record->italic, 1);
    EXPECT_STREQ(record->faceName, "IPAGothic");
    EXPECT_EQ(IsFontHandleValid(defaultFont), 1);
    // The two widths match when the spacing of 3 is counted after the last character too: twice (w
    // + 3) on both sides. Leaving it out there would give 2w + 3 against 2w.
    EXPECT_EQ(RenderTextRun(0, 0, 0, 0, 1, 1, "AB", 0, nullptr, nullptr, font, 0, -1, 0, nullptr),
              RenderTextRun(0, 0, 0, 0, 1, 1, "A", 0, nullptr, nullptr, font, 0, -1, 0, nullptr) * 2);
}

TEST_F(SoftwareFontTest, TheFontSystemsEndReleasesEveryFont) {
    // The fixture has already started the system, so it is ended first to count the blocks with no
    // font alive.
    EndFontSystem();
    const int blocks = GetAllocBlockCount();
    StartLog();
    ResetFontSystem();
    const int font = CreateFontToHandle(nullptr, 30, -1, 3);
    // Drawing with an edged, anti-aliased font puts glyphs into the cache, so the end has to clean
    // up after a font in use and not just a newly made one.
    RenderTextRun(1, 0, 0, 0, 1, 1, "あいう", 0, &screen_, &Graphics.drawArea, font, 0, -1, 0, nullptr);
    EXPECT_GT(GetAllocBlockCount(), blocks);
    EndFontSystem();
    // Teardown ends the font system once more after this test, so ending it with an empty table
    // has to work.
    for (const FontRecord* slot : Fonts.slots) EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(GetAllocBlockCount(), blocks);
    const std::string log = LogBytes();
    EXPECT_NE(log.find("フォントの初期化を行います\r\n"), std::string::npos);
    EXPECT_NE(log.find("フォントの初期化は正常に終了しました\r\n"), std::string::npos);
}

TEST_F(DeviceFontTest, DeviceFontsKeepTheirGlyphsInATextureOfAtLeastTenCells) {
    const FontRecord* font = GetFontRecord(GetDefaultFont());
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->textureCache, 1);
    EXPECT_EQ(font->cacheWidth, 512);
    EXPECT_EQ(font->cacheHeight, 512);
    // 512 / 24 gives 21 whole cells each way, 441 in all. That is above the minimum of ten, so the
    // texture keeps its first size.
    EXPECT_EQ(font->slotCount, 21 * 21);
    EXPECT_EQ(font->cellsPerColumn, 21);
    EXPECT_EQ(font->bitmapPixels, nullptr);
    int width = 0, height = 0;
    EXPECT_EQ(QueryGraphSize(font->cacheGraph, &width, &height), 0);
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 512);
    // The default font has no edge, so no second graph exists and the staging image is as wide as
    // the cache: 512 pixels of 2 bytes make the pitch of 1024.
    EXPECT_EQ(font->edgeCacheGraph, -1);
    // Without anti-aliasing the staging image has the 16-bit alpha-test layout.
    EXPECT_EQ(font->staging.layout.bytesPerPixel, 2);
    EXPECT_EQ(font->staging.layout.alphaMask, 0x8000u);
    EXPECT_EQ(font->staging.pitch, 1024);

    // A 174-pixel cell (text height 171 and the edge): 4 cells in 512 x 512, so the width
    // doubles to 1024 (5 x 2 cells).
    const int big = CreateFontToHandle(nullptr, 160, -1, 3);
    const FontRecord* edged = GetFontRecord(big);
    ASSERT_NE(edged, nullptr);
    EXPECT_EQ(edged->cellSize, 174);
    EXPECT_EQ(edged->cacheWidth, 1024);
    EXPECT_EQ(edged->cacheHeight, 512);
    // 512 / 174 is 2, so the square texture would hold 2 x 2 cells, short of ten. At 1024 wide it
    // is 5 x 2, exactly ten, and the growth stops there.
    EXPECT_EQ(edged->slotCount, 10);
    EXPECT_EQ(QueryGraphSize(edged->cacheGraph, &width, &height), 0);
    EXPECT_EQ(width, 2048);  // glyphs left, edges right
    // The edge graph covers one half of the doubled texture, so it reports 1024 while the glyph
    // graph reports the full 2048.
    EXPECT_EQ(QueryGraphSize(edged->edgeCacheGraph, &width, &height), 0);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(edged->staging.layout.alphaMask, 0xF000u);  // 4-bit alpha for anti-aliased fonts
    EXPECT_EQ(edged->staging.width, 2048);
}

}  // namespace
