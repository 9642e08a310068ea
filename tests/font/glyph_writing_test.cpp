// Software glyph writing: the pixel each cache value gives for each screen depth and font
// type, and where a glyph lands and how it is clipped, horizontally and turned a quarter
// turn clockwise. The glyphs are small hand-made cells.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/geometry.h"
#include "engine/font/font_internal.h"
#include "tests/font/font_fixture.h"

namespace {

// A font record whose bitmap cache holds one hand-made glyph in cell 0.
class HandMadeGlyph {
  public:
    // values: the cache value of each glyph pixel, row by row (the bit for type 0).
    HandMadeGlyph(int type, const std::vector<std::vector<int>>& values) : record_(new FontRecord{}) {
        const int cellSize = 16;
        record_->type = type;
        record_->bitmapDepth = type == 0 ? 1 : 8;
        record_->bitmapPitch = type == 0 ? 2 : cellSize;
        record_->cellSize = cellSize;
        record_->cellsPerColumn = 1;
        record_->cacheWidth = cellSize;
        record_->cacheHeight = cellSize;
        record_->cellHeight = 10;
        cache_.assign(static_cast<size_t>(cellSize) * record_->bitmapPitch, 0);
        record_->bitmapPixels = cache_.data();
        for (size_t y = 0; y < values.size(); ++y)
            for (size_t x = 0; x < values[y].size(); ++x) {
                const int value = values[y][x];
                if (type == 0) {
                    if (value) cache_[y * 2 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                } else {
                    cache_[y * cellSize + x] = static_cast<uint8_t>(value);
                }
            }
        glyph_.cell = 0;
        glyph_.originX = 1;
        glyph_.top = 2;
        glyph_.width = static_cast<int16_t>(values[0].size());
        glyph_.height = static_cast<int16_t>(values.size());
    }

    // Writes the glyph with pen 2 at (x, y).
    void Write(MEMIMG* target, int x, int y, uint32_t colour, uint32_t edgeColour, const IntRect& clip,
               int vertical) const {
        WriteGlyphToMemImage(record_.get(), &glyph_, x, y, 2, colour, edgeColour, target, &clip, vertical);
    }

  private:
    std::unique_ptr<FontRecord> record_;
    std::vector<uint8_t> cache_;
    GlyphSlot glyph_{};
};

class GlyphWritingTest : public ::testing::Test {
  protected:
    void TearDown() override { ReleaseMemImage(&target_); }

    // A 16 x 12 target of the given pixel size, every byte 0x5A.
    void MakeTarget(int depth, int bytes) {
        Screen.depth = depth;
        const int format = bytes == 1   ? kMemImageFormatGray8
                           : bytes == 2 ? kMemImageFormat565
                                        : kMemImageFormatXrgb;
        ASSERT_EQ(CreateMemImage(&target_, 16, 12, -1, 0, format, 0, bytes == 4 && depth == 16, 0, nullptr),
                  0);
        ASSERT_EQ(GetMemImageBytesPerPixel(target_.store), bytes);
        for (int y = 0; y < 12; ++y) std::memset(target_.pixels + y * target_.store->pitch, 0x5A, 16 * bytes);
    }

    uint32_t Pixel(int x, int y) const {
        const int bytes = GetMemImageBytesPerPixel(target_.store);
        uint32_t value = 0;
        std::memcpy(&value, target_.pixels + y * target_.store->pitch + x * bytes, bytes);
        return value;
    }

    // The target as art: '1' the text colour, '2' the edge colour, '.' untouched.
    std::vector<std::string> Art(uint32_t colour, uint32_t edgeColour) const {
        const uint32_t untouched = Pixel(0, 0);
        std::vector<std::string> rows;
        for (int y = 0; y < 12; ++y) {
            std::string row;
            for (int x = 0; x < 16; ++x) {
                const uint32_t value = Pixel(x, y);
                row += value == colour ? '1' : value == edgeColour ? '2' : value == untouched ? '.' : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }

    MEMIMG target_{};
};

const IntRect kWhole{0, 0, 16, 12};

TEST_F(GlyphWritingTest, EachDepthAndTypeTurnsCacheValuesIntoItsPixels) {
    const uint32_t untouched8 = 0x5A, untouched16 = 0x5A5A, untouched32 = 0x5A5A5A5A;
    // Type 3 values: edge level in the high nibble, glyph level in the low one.
    const struct {
        const char* what;
        int depth, bytes, type, value;
        uint32_t colour, edgeColour, expected;
    } cases[] = {
        {"8-bit glyph bit", 8, 1, 0, 1, 0x1234, 0x56, 0x34},
        {"8-bit glyph", 8, 1, 1, 1, 0x1234, 0x56, 0x34},
        {"8-bit edge", 8, 1, 1, 2, 0x1234, 0x56, 0x56},
        {"8-bit anti-aliased: nothing", 8, 1, 2, 9, 0x12, 0x56, untouched8},
        {"16-bit glyph bit", 16, 2, 0, 1, 0xF81F, 0x07E0, 0xF81F},
        {"16-bit edge", 16, 2, 1, 2, 0xF81F, 0x07E0, 0x07E0},
        {"16-bit empty", 16, 2, 1, 0, 0xF81F, 0x07E0, untouched16},
        {"16-bit level 8", 16, 4, 2, 8, 0xF81F, 0, 0x0080F81F},
        {"16-bit full level", 16, 4, 2, 15, 0xF81F, 0, 0x00FFF81F},
        {"16-bit type 3 glyph", 16, 4, 3, 0x0F, 0xF81F, 0x07E0, 0x00FFF81F},
        {"16-bit type 3 pure edge", 16, 4, 3, 0xF0, 0xF81F, 0x07E0, 0x00F007E0},
        // g 8, e 15: A = 128 + 105 = 233, f = 32768 / 233 = 140;
        // 31 x 140 / 256 = 16.9 and 63 x 140 / 256 = 34.4
        {"16-bit type 3 mixed", 16, 4, 3, 0xF8, 0xFFFF, 0x0000, 0x00E98450},
        {"32-bit glyph bit", 32, 4, 0, 1, 0xFF123456, 0x00ABCDEF, 0xFF123456},
        {"32-bit edge: low 24 bits", 32, 4, 1, 2, 0x123456, 0xFFABCDEF, 0x00ABCDEF},
        {"32-bit level 1", 32, 4, 2, 1, 0x123456, 0, 0x10123456},
        {"32-bit full level", 32, 4, 2, 15, 0x123456, 0, 0xFF123456},
        {"32-bit type 3 glyph", 32, 4, 3, 0x0F, 0x123456, 0xABCDEF, 0xFF123456},
        {"32-bit type 3 pure edge", 32, 4, 3, 0xF0, 0x123456, 0xABCDEF, 0xF0ABCDEF},
        {"32-bit type 3 faint edge", 32, 4, 3, 0x10, 0x123456, 0xABCDEF, 0x10ABCDEF},
        {"32-bit type 3 empty", 32, 4, 3, 0x00, 0x123456, 0xABCDEF, untouched32},
        // white on black: floor(255 x 140 / 256) = 139; black on white: 255 + floor(-139.5) = 115
        {"32-bit white on black edge", 32, 4, 3, 0xF8, 0xFFFFFF, 0x000000, 0xE98B8B8B},
        {"32-bit black on white edge", 32, 4, 3, 0xF8, 0x000000, 0xFFFFFF, 0xE9737373},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        ReleaseMemImage(&target_);
        MakeTarget(test.depth, test.bytes);
        const HandMadeGlyph glyph(test.type, {{test.value}});
        glyph.Write(&target_, 0, 0, test.colour, test.edgeColour, kWhole, 0);
        EXPECT_EQ(Pixel(3, 2), test.expected);  // pen 2 + origin 1, top 2
        EXPECT_EQ(Pixel(2, 2), Pixel(0, 0));
    }
}

const std::vector<std::vector<int>> kAsymmetric{{1, 2, 1, 2}, {2, 1, 1, 1}, {1, 1, 2, 2}};

TEST_F(GlyphWritingTest, HorizontalGlyphsCutAtTheClipKeepTheirPlace) {
    MakeTarget(32, 4);
    const HandMadeGlyph glyph(1, kAsymmetric);
    glyph.Write(&target_, 5, 3, 0x111111, 0x222222, kWhole, 0);
    const std::vector<std::string> whole = {"................", "................", "................",
                                            "................", "................", "........1212....",
                                            "........2111....", "........1122....", "................",
                                            "................", "................", "................"};
    EXPECT_EQ(Art(0x111111, 0x222222), whole);

    // Half outside the clip on the left: drawn from the first visible column, in place.
    ReleaseMemImage(&target_);
    MakeTarget(32, 4);
    glyph.Write(&target_, 5, 3, 0x111111, 0x222222, IntRect{10, 6, 16, 12}, 0);
    const std::vector<std::string> clipped = {"................", "................", "................",
                                              "................", "................", "................",
                                              "..........11....", "..........22....", "................",
                                              "................", "................", "................"};
    EXPECT_EQ(Art(0x111111, 0x222222), clipped);

    // Wholly outside, or at the target's own edge: nothing, or only what lies inside.
    ReleaseMemImage(&target_);
    MakeTarget(32, 4);
    glyph.Write(&target_, 5, 3, 0x111111, 0x222222, IntRect{0, 0, 8, 12}, 0);
    glyph.Write(&target_, 11, 8, 0x111111, 0x222222, IntRect{0, 0, 100, 100}, 0);
    const std::vector<std::string> edge = {"................", "................", "................",
                                           "................", "................", "................",
                                           "................", "................", "................",
                                           "................", "..............12", "..............21"};
    EXPECT_EQ(Art(0x111111, 0x222222), edge);
}

// Turned a quarter turn clockwise: B = x + cell height - top = 13, T = y + pen + origin x = 6;
// glyph row r runs down column B - 1 - r from row T.
TEST_F(GlyphWritingTest, VerticalGlyphsRunTheirTopRowDownTheRightColumn) {
    MakeTarget(16, 2);
    const HandMadeGlyph glyph(1, kAsymmetric);
    glyph.Write(&target_, 5, 3, 0x1111, 0x2222, kWhole, 1);
    const std::vector<std::string> whole = {"................", "................", "................",
                                            "................", "................", "................",
                                            "..........121...", "..........112...", "..........211...",
                                            "..........212...", "................", "................"};
    EXPECT_EQ(Art(0x1111, 0x2222), whole);

    // Cutting the box's right side by one column removes the glyph's top row; its top by
    // one row the glyph's first column.
    ReleaseMemImage(&target_);
    MakeTarget(16, 2);
    glyph.Write(&target_, 5, 3, 0x1111, 0x2222, IntRect{0, 7, 12, 12}, 1);
    const std::vector<std::string> clipped = {"................", "................", "................",
                                              "................", "................", "................",
                                              "................", "..........11....", "..........21....",
                                              "..........21....", "................", "................"};
    EXPECT_EQ(Art(0x1111, 0x2222), clipped);
}

TEST_F(GlyphWritingTest, OneBitGlyphsReadAcrossByteBoundaries) {
    MakeTarget(32, 4);
    std::vector<int> row(12);
    for (int x = 0; x < 12; ++x) row[x] = x % 3 == 0 ? 1 : 0;
    const HandMadeGlyph glyph(0, {row, std::vector<int>(12, 1)});
    // The box starts at column -3: the first visible pixel is bit 3 of the first byte.
    glyph.Write(&target_, -6, 0, 0x111111, 0, IntRect{0, 0, 16, 12}, 0);
    const std::vector<std::string> art = Art(0x111111, 0);
    EXPECT_EQ(art[2], "1..1..1.........");
    EXPECT_EQ(art[3], "111111111.......");
}

}  // namespace
