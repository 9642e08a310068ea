// The glyph cache: what a cell holds for each font type (edges by their masks, grey levels in
// the bitmap and the texture), the ring of cells and the one batch per text, glyphs with
// nothing to draw, oversized glyphs, and the texture made again after it was released.
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/glyphs.h"
#include "tests/font/font_fixture.h"
#include "tests/font/text_images.h"

namespace {

// The cell of a cached character, row by row: '.' 0, '1' glyph, '2' edge (8-bit caches).
std::vector<std::string> CellArt(const FontRecord* font, const GlyphSlot* glyph, int width, int height) {
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const uint8_t value =
                font->bitmapPixels[(glyph->cell * font->cellSize + y) * font->bitmapPitch + x];
            row += value == 0 ? '.' : static_cast<char>('0' + value);
        }
        rows.push_back(row);
    }
    return rows;
}

const GlyphSlot* CachedGlyph(const FontRecord* font, const char* character) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(character);
    const int key = bytes[0] >= 0x80 && bytes[1] != 0 ? bytes[0] | bytes[1] << 8 : bytes[0];
    return font->codeMap[key].present ? font->codeMap[key].slot : nullptr;
}

// At size 4 and weight 400 the full stop is a single pixel, so the edge is the mask itself.
TEST_F(SoftwareFontTest, EdgesCoverTheirMaskAroundEveryGlyphPixel) {
    const struct {
        int edge;
        std::vector<std::string> art;
    } cases[] = {
        {1, {".2.", "212", ".2."}},
        {2, {".222.", "22222", "22122", "22222", ".222."}},
        {3, {"...2...", ".22222.", ".22222.", "2221222", ".22222.", ".22222.", "...2..."}},
        {4,
         {"..22222..", ".2222222.", "222222222", "222222222", "222212222", "222222222", "222222222",
          ".2222222.", "..22222.."}},
        {5,
         {"22222222222", "22222222222", "22222222222", "22222222222", "22222222222", "22222122222",
          "22222222222", "22222222222", "22222222222", "22222222222", "22222222222"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE("edge " + std::to_string(test.edge));
        const int handle = CreateFontToHandle(nullptr, 4, 4, 1, -1, test.edge);
        const FontRecord* font = GetFontRecord(handle);
        ASSERT_NE(font, nullptr);
        PrepareGlyphs(".", -1, handle, nullptr, nullptr);
        const GlyphSlot* glyph = CachedGlyph(font, ".");
        ASSERT_NE(glyph, nullptr);
        const int side = 2 * test.edge + 1;
        EXPECT_EQ(glyph->width, side);
        EXPECT_EQ(glyph->height, side);
        EXPECT_EQ(CellArt(font, glyph, side, side), test.art);
        // Nothing else in the cell.
        auto countWritten = [](const std::vector<std::string>& rows) {
            int count = 0;
            for (const std::string& row : rows)
                for (char value : row) count += value != '.';
            return count;
        };
        EXPECT_EQ(countWritten(CellArt(font, glyph, font->cellSize, font->cellSize)), countWritten(test.art));
        ReleaseFont(handle);
    }
}

// The platform's grey levels 1-16 are stored as 0-15; level 0 leaves the cache byte 0.
TEST_F(SoftwareFontTest, AntialiasedGlyphsKeepTheirLevelLessOne) {
    const int handle = CreateFontToHandle(nullptr, 16, -1, 2);
    const FontRecord* font = GetFontRecord(handle);
    ASSERT_NE(font, nullptr);
    PrepareGlyphs("あ", -1, handle, nullptr, nullptr);
    const GlyphSlot* glyph = CachedGlyph(font, "あ");
    ASSERT_NE(glyph, nullptr);

    platform::GlyphMetrics metrics;
    const long size = platform::GetGlyphBitmap(font->fontObject, 0x82A0, platform::GlyphFormat::Gray17,
                                               &metrics, nullptr, 0);
    ASSERT_GT(size, 0);
    std::vector<uint8_t> levels(static_cast<size_t>(size));
    platform::GetGlyphBitmap(font->fontObject, 0x82A0, platform::GlyphFormat::Gray17, nullptr, levels.data(),
                             levels.size());
    const int pitch = static_cast<int>(size) / metrics.blackBoxHeight;
    ASSERT_EQ(glyph->width, metrics.blackBoxWidth);
    ASSERT_EQ(glyph->height, metrics.blackBoxHeight);
    EXPECT_EQ(glyph->originX, metrics.originX);
    EXPECT_EQ(glyph->top, platform::GetFontTextMetrics(font->fontObject).ascent - metrics.originY);
    bool sawFull = false;
    for (int y = 0; y < glyph->height; ++y)
        for (int x = 0; x < glyph->width; ++x) {
            const int level = levels[static_cast<size_t>(y) * pitch + x];
            sawFull |= level == 16;
            EXPECT_EQ(font->bitmapPixels[(glyph->cell * font->cellSize + y) * font->bitmapPitch + x],
                      level == 0 ? 0 : level - 1);
        }
    EXPECT_TRUE(sawFull);
    ReleaseFont(handle);
}

TEST_F(SoftwareFontTest, ANewCharacterIsRenderedOnceAndTheLeadByteAtTheEndPairsWithTheNextByte) {
    const int handle = GetDefaultFont();
    const FontRecord* font = GetFontRecord(handle);
    uint8_t codes[3 * 8];
    int count = 0;
    EXPECT_EQ(PrepareGlyphs("AAA", -1, handle, codes, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(font->ringPosition, 1);
    EXPECT_NE(CachedGlyph(font, "A"), nullptr);

    const struct {
        const char* text;
        int length;
        int count;
        std::vector<uint8_t> codes;
    } cases[] = {
        {"B\x82", -1, 2, {'B', 0, 0, 0x82, 0, 0}},        // with the terminating 0
        {"B\x82\xA0", 2, 2, {'B', 0, 0, 0x82, 0xA0, 0}},  // with the byte behind the length
        {"あA", -1, 2, {0x82, 0xA0, 0, 'A', 0, 0}},
        {"", -1, 0, {}},
    };
    for (const auto& test : cases) {
        std::memset(codes, 0xEE, sizeof codes);
        EXPECT_EQ(PrepareGlyphs(test.text, test.length, handle, codes, &count), 0);
        EXPECT_EQ(count, test.count);
        EXPECT_EQ(std::vector<uint8_t>(codes, codes + 3 * count), test.codes);
    }
}

// A cache of 20 cells and a text of 25 characters: the batch renders the first 20, the rest
// are rendered while drawing over the oldest cells, and the text comes out whole.
TEST_F(SoftwareFontTest, ACacheSmallerThanTheTextRendersTheRestWhileDrawing) {
    Fonts.requestedCellCount = 20;
    const int small = CreateFontToHandle(nullptr, 16, -1, 0);
    Fonts.requestedCellCount = 0;
    const FontRecord* font = GetFontRecord(small);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->slotCount, 20);

    const char* text = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    FillScreen(0);
    const int advance = RenderTextRun(1, 0, 0, 0, 1, 1, text, 0xFFFFFF, &screen_, &Graphics.drawArea, small,
                                      0, -1, 0, nullptr);
    EXPECT_EQ(advance, 25 * 9);
    EXPECT_EQ(font->ringPosition, 5);
    for (int i = 0; i < 25; ++i) {
        const char character[2] = {text[i], 0};
        EXPECT_EQ(CachedGlyph(font, character) != nullptr, i >= 5) << character;
    }
    const TextImage drawn = CaptureMemImage(screen_, 0, 0, advance, font->cellHeight);

    FillScreen(0);
    RenderTextRun(1, 0, 0, 0, 1, 1, text, 0xFFFFFF, &screen_, &Graphics.drawArea, GetDefaultFont(), 0, -1, 0,
                  nullptr);
    const TextImage reference = CaptureMemImage(screen_, 0, 0, advance, font->cellHeight);
    EXPECT_EQ(drawn.pixels, reference.pixels);
    ReleaseFont(small);
}

// Spaces, and characters the code page or the face cannot map, have nothing to draw: they
// only advance, edged fonts included (their box is the edge's alone), and the text around
// them is drawn.
TEST_F(SoftwareFontTest, GlyphsWithNothingToDrawOnlyAdvance) {
    const int edged = CreateFontToHandle(nullptr, 16, -1, 1, -1, 2);
    const struct {
        const char* character;
        int advance;
    } cases[] = {{" ", 9}, {"　", 17}, {"\x80", 9}, {"\x81\xAD", 17}};
    for (int handle : {GetDefaultFont(), edged}) {
        const FontRecord* font = GetFontRecord(handle);
        const int edge = handle == edged ? 2 : 0;
        for (const auto& test : cases) {
            EXPECT_EQ(RenderTextRun(0, 0, 0, 0, 1, 1, test.character, 0, nullptr, nullptr, handle, 0, -1, 0,
                                    nullptr),
                      test.advance + 2 * edge);
            const GlyphSlot* glyph = CachedGlyph(font, test.character);
            ASSERT_NE(glyph, nullptr);
            EXPECT_EQ(glyph->width, 2 * edge) << test.character;
            EXPECT_EQ(glyph->height, 2 * edge) << test.character;
        }
    }
    const uint32_t white = ToNativeColor(255, 255, 255);
    for (int handle : {GetDefaultFont(), edged}) {
        auto draw = [&](const char* text) {
            FillScreen(0);
            RenderTextRun(1, 10, 10, 0, 1, 1, text, white, &screen_, &Graphics.drawArea, handle, white, -1, 0,
                          nullptr);
            return CaptureMemImage(screen_, 0, 0, 70, 40);
        };
        // single-byte characters advance 9 pixels here, double-byte ones 17
        const TextImage unmappable = draw(
            "A\x80"
            "B");
        EXPECT_EQ(unmappable.pixels, draw("A B").pixels);
        EXPECT_EQ(draw("A\x81\xAD"
                       "B")
                      .pixels,
                  draw("A\x81\x40"
                       "B")
                      .pixels);
        int lit = 0;
        for (uint32_t pixel : unmappable.pixels) lit += pixel != 0;
        EXPECT_GT(lit, 20);
    }
    ReleaseFont(edged);
}

// A glyph box larger than its cell (here a cell made smaller than the glyph) is cut to the
// cell; the cells below keep what they hold.
TEST_F(SoftwareFontTest, GlyphsLargerThanTheirCellAreCutToIt) {
    const int handle = CreateFontToHandle(nullptr, 16, -1, 1, -1, 1);
    FontRecord* font = GetFontRecord(handle);
    ASSERT_NE(font, nullptr);
    const size_t cacheBytes = static_cast<size_t>(font->cacheHeight) * font->bitmapPitch;
    std::memset(font->bitmapPixels, 0xAA, cacheBytes);
    font->cellSize = 8;
    font->cacheWidth = 8;
    ResetGlyphCache(handle);

    PrepareGlyphs("Ｗ", -1, handle, nullptr, nullptr);
    const GlyphSlot* glyph = CachedGlyph(font, "Ｗ");
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->cell, 0);
    EXPECT_EQ(glyph->width, 8);  // the glyph's 6 columns that fit and the edge on both sides
    EXPECT_EQ(glyph->height, 8);
    int edges = 0;
    for (size_t i = 0; i < 8u * font->bitmapPitch; ++i) edges += font->bitmapPixels[i] == 2;
    EXPECT_GT(edges, 0);
    for (size_t i = 8u * font->bitmapPitch; i < cacheBytes; ++i)
        ASSERT_EQ(font->bitmapPixels[i], 0xAA) << "byte " << i;
    ReleaseFont(handle);
}

TEST_F(DeviceFontTest, TextureCellsHoldWhiteWithTheGlyphInTheirAlpha) {
    const struct {
        int type;
        platform::GlyphFormat format;
    } cases[] = {{0, platform::GlyphFormat::Monochrome}, {2, platform::GlyphFormat::Gray17}};
    for (const auto& test : cases) {
        SCOPED_TRACE("type " + std::to_string(test.type));
        const int handle = CreateFontToHandle(nullptr, 16, -1, test.type);
        const FontRecord* font = GetFontRecord(handle);
        ASSERT_NE(font, nullptr);
        PrepareGlyphs("A", -1, handle, nullptr, nullptr);
        const GlyphSlot* glyph = CachedGlyph(font, "A");
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph->cell, 0);

        platform::GlyphMetrics metrics;
        const long size = platform::GetGlyphBitmap(font->fontObject, 'A', test.format, &metrics, nullptr, 0);
        std::vector<uint8_t> bits(static_cast<size_t>(size));
        platform::GetGlyphBitmap(font->fontObject, 'A', test.format, nullptr, bits.data(), bits.size());
        const int pitch = static_cast<int>(size) / metrics.blackBoxHeight;
        ASSERT_EQ(glyph->width, metrics.blackBoxWidth);
        // Cell 0's working square starts at (1, 1).
        for (int y = 0; y < glyph->height; ++y)
            for (int x = 0; x < glyph->width; ++x) {
                uint16_t pixel;
                std::memcpy(&pixel, font->staging.pixels + (1 + y) * font->staging.pitch + (1 + x) * 2, 2);
                const uint8_t* row = &bits[static_cast<size_t>(y) * pitch];
                if (test.type == 0) {
                    const bool set = row[x >> 3] & (0x80 >> (x & 7));
                    EXPECT_EQ(pixel, set ? 0xFFFF : 0x7FFF);  // A1R5G5B5 white
                } else {
                    const int level = row[x];
                    EXPECT_EQ(pixel, level == 0 ? 0x0FFF : 0x0FFF | (level - 1) << 12);  // A4R4G4B4
                }
            }
        ReleaseFont(handle);
    }
}

// Releasing all graphs loses every texture cache; the next text makes it again, empty.
TEST_F(DeviceFontTest, AReleasedCacheTextureIsMadeAgainAtTheNextText) {
    const uint32_t white = ToNativeColor(255, 255, 255);
    PutText(0, 0, "A", white, 0);
    const FontRecord* font = GetFontRecord(GetDefaultFont());
    ASSERT_NE(CachedGlyph(font, "A"), nullptr);
    const int oldGraph = font->cacheGraph;

    ReleaseAllGraphs();
    EXPECT_EQ(font->cacheLost, 1);
    EXPECT_EQ(IsGraphHandleValid(oldGraph), 0);
    PutText(100, 100, "B", white, 0);
    EXPECT_EQ(font->cacheLost, 0);
    EXPECT_EQ(IsGraphHandleValid(font->cacheGraph), 1);
    EXPECT_EQ(CachedGlyph(font, "A"), nullptr);
    EXPECT_NE(CachedGlyph(font, "B"), nullptr);
    const std::vector<uint32_t> screen = test_support::ReadBackScreen();
    int lit = 0;
    for (int y = 100; y < 118; ++y)
        for (int x = 100; x < 110; ++x) lit += screen[y * 640 + x] == 0xFFFFFF;
    EXPECT_GT(lit, 10);
}

// The edge-sized box of a glyph with nothing to draw leaves the screen as a space does, on
// both edged types of the texture cache.
TEST_F(DeviceFontTest, EdgedGlyphsWithNothingToDrawLeaveTheScreenAlone) {
    const uint32_t white = ToNativeColor(255, 255, 255), red = ToNativeColor(255, 0, 0);
    for (const int type : {1, 3}) {
        SCOPED_TRACE(type);
        const int edged = CreateFontToHandle(nullptr, 16, -1, type, -1, 2);
        ClearDrawTarget(nullptr);
        PutTextWithFont(10, 10, "A B", white, edged, red, 0);
        const std::vector<uint32_t> spaced = test_support::ReadBackScreen();
        ClearDrawTarget(nullptr);
        PutTextWithFont(10, 10,
                        "A\x80"
                        "B",
                        white, edged, red, 0);
        EXPECT_EQ(test_support::ReadBackScreen(), spaced);
        ReleaseFont(edged);
    }
}

// A glyph with nothing to draw that takes over a cell of the texture cache draws its edge
// box from that cell: what the cell's earlier glyph left in the texture must not show.
TEST_F(DeviceFontTest, EdgedGlyphsWithNothingToDrawShowNothingOfTheirCellsEarlierGlyph) {
    const uint32_t white = ToNativeColor(255, 255, 255), red = ToNativeColor(255, 0, 0);
    for (const int type : {1, 3}) {
        SCOPED_TRACE(type);
        const int edged = CreateFontToHandle(nullptr, 160, -1, type, -1, 2);
        const FontRecord* font = GetFontRecord(edged);
        ASSERT_NE(font, nullptr);
        // a full square in the first cell, whose box starts at the cell's corner, then the
        // ring goes round to it again
        std::string text = "\x81\xA1";
        for (int i = 1; i < font->slotCount; ++i) text += static_cast<char>('0' + i);
        PrepareGlyphs(text.c_str(), -1, edged, nullptr, nullptr);
        ASSERT_EQ(font->ringPosition, 0);

        ClearDrawTarget(nullptr);
        const std::vector<uint32_t> blank = test_support::ReadBackScreen();
        for (const char* nothing : {"\x80", " "}) {
            ClearDrawTarget(nullptr);
            PutTextWithFont(10, 10, nothing, white, edged, red, 0);
            EXPECT_EQ(test_support::ReadBackScreen(), blank) << int(static_cast<uint8_t>(nothing[0]));
        }
        ReleaseFont(edged);
    }
}

// An edged font with no edge width draws like the same font without the edge bit.
TEST_F(DeviceFontTest, EdgedFontsWithoutAnEdgeDrawLikePlainOnes) {
    const uint32_t white = ToNativeColor(255, 255, 255), red = ToNativeColor(255, 0, 0);
    const struct { int edged, plain; } pairs[] = {{1, 0}, {3, 2}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.edged);
        const int edged = CreateFontToHandle(nullptr, 16, -1, pair.edged, -1, 0);
        const int plain = CreateFontToHandle(nullptr, 16, -1, pair.plain);
        ASSERT_EQ(GetFontRecord(edged)->edgeCacheGraph, -1);
        // A character for every cell, the last row and column included.
        std::string text;
        for (int i = 0; i < 21 * 21; ++i) {
            const int trail = 0x40 + i % 188;
            text += static_cast<char>(0x89 + i / 188);
            text += static_cast<char>(trail < 0x7F ? trail : trail + 1);
        }
        ClearDrawTarget(nullptr);
        PutTextWithFont(0, 0, text.c_str(), white, edged, red, 0);
        PutTextWithFont(0, 20, "ABCあいう", white, edged, red, 0);
        const std::vector<uint32_t> drawnEdged = test_support::ReadBackScreen();
        ClearDrawTarget(nullptr);
        PutTextWithFont(0, 0, text.c_str(), white, plain, red, 0);
        PutTextWithFont(0, 20, "ABCあいう", white, plain, red, 0);
        EXPECT_EQ(test_support::ReadBackScreen(), drawnEdged);
        ReleaseFont(edged);
        ReleaseFont(plain);
    }
}

}  // namespace
