// Glyph fonts: face matching with its stand-in and fall-back, the cell-height mapping and its
// metrics, and glyph bitmaps in both formats, including the blank glyphs of unmappable codes.
// What is measured and drawn is asked of the project's face by name and checked to be it.
#include "platform/gdi/glyphs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using test_support::kProjectFaceFamily;

using platform::FontRequest;
using platform::GlyphFormat;
using platform::GlyphMetrics;

struct FontDeleter {
    void operator()(platform::GlyphFont* font) const { platform::DeleteGlyphFont(font); }
};
using FontPointer = std::unique_ptr<platform::GlyphFont, FontDeleter>;

FontPointer MakeFont(int height, int weight = 400, const char* face = kProjectFaceFamily,
                     bool italic = false) {
    FontRequest request;
    request.faceName = face;
    request.height = height;
    request.weight = weight;
    request.italic = italic;
    request.characterSet = platform::kCharacterSetShiftJis;
    return FontPointer(platform::CreateGlyphFont(request));
}

struct Glyph {
    long size = -1;
    GlyphMetrics metrics;
    std::vector<uint8_t> bits;
    int Pitch() const { return metrics.blackBoxHeight ? static_cast<int>(size) / metrics.blackBoxHeight : 0; }
};

Glyph Render(platform::GlyphFont* font, uint32_t code, GlyphFormat format) {
    Glyph glyph;
    glyph.size = platform::GetGlyphBitmap(font, code, format, &glyph.metrics, nullptr, 0);
    if (glyph.size > 0) {
        glyph.bits.assign(static_cast<size_t>(glyph.size), 0xEE);
        EXPECT_EQ(platform::GetGlyphBitmap(font, code, format, nullptr, glyph.bits.data(), glyph.bits.size()),
                  glyph.size);
    }
    return glyph;
}

TEST(GlyphFont, FacesMatchByNameAndUnknownOrMissingFacesAreTheProjectsFace) {
    const struct {
        const char* face;
        const char* family;
    } cases[] = {
        {"IPAPGothic", "IPAPGothic"},  // a known face is taken as asked, not the stand-in
        {"IPAゴシック", "IPAGothic"},  // Japanese names arrive as Shift-JIS
        {"ipagothic", "IPAGothic"},   {"No Such Face", "IPAGothic"}, {"", "IPAGothic"},
        {nullptr, "IPAGothic"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.face ? test.face : "null");
        FontPointer font = MakeFont(16, 400, test.face);
        ASSERT_TRUE(font);
        EXPECT_STREQ(platform::GetGlyphFontFamily(font.get()), test.family);
        // whatever other Japanese faces the machine has and fontconfig likes better
        if (std::string(test.family) == kProjectFaceFamily) {
            EXPECT_TRUE(test_support::IsInTheProjectsFace(font.get()));
        }
    }
}

// A fontconfig configuration of its own over a folder of the project's faces (linked there),
// whose rules like IPAPGothic best for monospace, as a desktop likes its own faces.
class GlyphFontConfiguration : public ::testing::Test {
  protected:
    void TearDown() override {
        EXPECT_TRUE(platform::testing::SetGlyphFontConfiguration(""));
    }

    // From now on faces are looked up among only these files of the project's face's folder.
    bool UseFaces(const std::vector<std::string>& files) {
        const std::string fonts = folder_.path() + "/fonts-" + std::to_string(++configurations_);
        std::error_code error;
        bool linked = std::filesystem::create_directory(fonts, error);
        for (const std::string& file : files) {
            std::filesystem::create_symlink(faceFolder_ / file, fonts + "/" + file, error);
            linked = linked && !error;
        }
        const std::string config = fonts + ".conf";
        std::ofstream(config) << "<fontconfig><dir>" << fonts << "</dir><cachedir>" << fonts << "</cachedir>"
                              << "<alias><family>monospace</family><prefer><family>IPAPGothic</family>"
                              << "</prefer></alias></fontconfig>\n";
        return linked && platform::testing::SetGlyphFontConfiguration(config);
    }

    const std::filesystem::path faceFolder_ =
        std::filesystem::path(test_support::kProjectFaceFile).parent_path();
    test_support::ScopedTempDirectory folder_;
    int configurations_ = 0;
};

// Without a name the machine has, the text is in IPAGothic even where fontconfig would choose
// another face; only where IPAGothic is missing is fontconfig's choice taken, and that is
// said once on the error output.
TEST_F(GlyphFontConfiguration, TheProjectsFaceIsAskedForByNameBeforeFontconfigsChoice) {
    const std::string note =
        "platform: IPAGothic (fonts-ipafont-gothic) is not installed; text is drawn in IPAPGothic, "
        "fontconfig's choice for monospace:lang=ja\n";
    const struct {
        std::vector<std::string> files;
        const char* face;
        const char* family;
        bool noted;
    } cases[] = {
        {{"ipag.ttf", "ipagp.ttf"}, nullptr, "IPAGothic", false},
        {{"ipag.ttf", "ipagp.ttf"}, "No Such Face", "IPAGothic", false},
        {{"ipag.ttf", "ipagp.ttf"}, "IPAPGothic", "IPAPGothic", false},
        {{"ipagp.ttf"}, nullptr, "IPAPGothic", true},
        {{"ipagp.ttf"}, "No Such Face", "IPAPGothic", true},
        {{"ipagp.ttf"}, "IPAPGothic", "IPAPGothic", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.files.size()) + " files, face " + (test.face ? test.face : "null"));
        ASSERT_TRUE(UseFaces(test.files));
        ::testing::internal::CaptureStderr();
        // every font made asks again; the note comes once
        for (int font = 0; font < 2; ++font) {
            FontPointer made = MakeFont(16, 400, test.face);
            ASSERT_TRUE(made);
            EXPECT_STREQ(platform::GetGlyphFontFamily(made.get()), test.family);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), test.noted ? note : "");
    }
    // The machine's configuration comes back, and with it the project's face.
    ASSERT_TRUE(platform::testing::SetGlyphFontConfiguration(""));
    FontPointer font = MakeFont(16, 400, nullptr);
    EXPECT_TRUE(test_support::IsInTheProjectsFace(font.get()));
}

// The cell height maps to the em size through the OS/2 ascent and descent (IPAGothic: 1802
// and 401 of 2048 units), so cell height 16 is em 15 with one pixel of internal leading. The
// engine's leading correction asks for 16 / (1 - 1/16) = 17 next: em 16, ascent 14.
TEST(GlyphFont, CellHeightMapsToEmSizeThroughAscentAndDescent) {
    const struct {
        int height, weight;
        int cellHeight, ascent, descent, internalLeading, maxCharWidth, averageCharWidth;
    } cases[] = {
        {16, 400, 16, 13, 3, 1, 15, 8},  {16, 600, 16, 13, 3, 1, 16, 9},
        {17, 600, 17, 14, 3, 1, 17, 9},  {24, 400, 24, 20, 4, 2, 22, 11},
        {32, 400, 32, 26, 6, 2, 30, 15}, {-16, 400, 17, 14, 3, 1, 16, 8},  // a negative height is the em size
        {0, 400, 16, 13, 3, 1, 15, 8},                                     // no height: 16
    };
    for (const auto& test : cases) {
        SCOPED_TRACE("height " + std::to_string(test.height) + " weight " + std::to_string(test.weight));
        FontPointer font = MakeFont(test.height, test.weight);
        ASSERT_TRUE(test_support::IsInTheProjectsFace(font.get()));
        const platform::FontTextMetrics metrics = platform::GetFontTextMetrics(font.get());
        EXPECT_EQ(metrics.height, test.cellHeight);
        EXPECT_EQ(metrics.ascent, test.ascent);
        EXPECT_EQ(metrics.descent, test.descent);
        EXPECT_EQ(metrics.internalLeading, test.internalLeading);
        EXPECT_EQ(metrics.externalLeading, 0);
        EXPECT_EQ(metrics.maxCharWidth, test.maxCharWidth);
        EXPECT_EQ(metrics.averageCharWidth, test.averageCharWidth);
        EXPECT_EQ(metrics.weight, test.weight);
        EXPECT_EQ(metrics.characterSet, platform::kCharacterSetShiftJis);
    }
}

TEST(GlyphFont, GlyphRowsRunTopDownPaddedToFourBytesInBothFormats) {
    FontPointer font = MakeFont(32);
    ASSERT_TRUE(test_support::IsInTheProjectsFace(font.get()));
    for (GlyphFormat format : {GlyphFormat::Monochrome, GlyphFormat::Gray17}) {
        const bool monochrome = format == GlyphFormat::Monochrome;
        SCOPED_TRACE(monochrome ? "monochrome" : "grey");
        const Glyph glyph = Render(font.get(), 'T', format);
        const GlyphMetrics& box = glyph.metrics;
        ASSERT_GT(box.blackBoxWidth, 8);
        ASSERT_GT(box.blackBoxHeight, 8);
        const int pitch = monochrome ? (box.blackBoxWidth + 31) / 32 * 4 : (box.blackBoxWidth + 3) / 4 * 4;
        EXPECT_EQ(glyph.size, static_cast<long>(pitch) * box.blackBoxHeight);
        EXPECT_EQ(box.advanceX, 15);
        EXPECT_EQ(box.originY, 23);  // the top of a capital stands at the cap height

        auto covered = [&](int x, int y) {
            const uint8_t* row = &glyph.bits[static_cast<size_t>(y) * pitch];
            return monochrome ? (row[x / 8] & (0x80 >> (x % 8))) != 0 : row[x] >= 8;
        };
        auto countRow = [&](int y) {
            int count = 0;
            for (int x = 0; x < box.blackBoxWidth; ++x) count += covered(x, y);
            return count;
        };
        // The bar of a T is its first row; its stem alone reaches the last.
        EXPECT_GE(countRow(0), box.blackBoxWidth - 2);
        EXPECT_LE(countRow(box.blackBoxHeight - 1), 4);
        // Padding bytes are zero; grey levels stay within 0..16 and use the steps between.
        bool partial = false;
        for (int y = 0; y < box.blackBoxHeight; ++y) {
            const uint8_t* row = &glyph.bits[static_cast<size_t>(y) * pitch];
            const int usedBytes = monochrome ? (box.blackBoxWidth + 7) / 8 : box.blackBoxWidth;
            for (int x = usedBytes; x < pitch; ++x) EXPECT_EQ(row[x], 0);
            if (!monochrome)
                for (int x = 0; x < box.blackBoxWidth; ++x) {
                    EXPECT_LE(row[x], 16);
                    partial |= row[x] > 0 && row[x] < 16;
                }
        }
        if (!monochrome) {
            EXPECT_TRUE(partial);
        }
    }
}

TEST(GlyphFont, DoubleByteCharactersAreFullWidthAndHeavyWeightsWidenByAPixel) {
    FontPointer regular = MakeFont(16, 400);
    FontPointer bold = MakeFont(16, 600);
    ASSERT_TRUE(test_support::IsInTheProjectsFace(regular.get()));
    ASSERT_TRUE(test_support::IsInTheProjectsFace(bold.get()));
    const Glyph a = Render(regular.get(), 0x82A0, GlyphFormat::Gray17);  // hiragana a
    EXPECT_EQ(a.metrics.advanceX, 15);
    EXPECT_GT(a.metrics.blackBoxWidth, 10);
    const Glyph boldA = Render(bold.get(), 0x82A0, GlyphFormat::Gray17);
    EXPECT_EQ(boldA.metrics.advanceX, a.metrics.advanceX + 1);
    EXPECT_EQ(boldA.metrics.blackBoxWidth, a.metrics.blackBoxWidth + 1);
    EXPECT_EQ(boldA.metrics.blackBoxHeight, a.metrics.blackBoxHeight);

    const Glyph halfWidthKana = Render(regular.get(), 0xB1, GlyphFormat::Monochrome);
    EXPECT_EQ(halfWidthKana.metrics.advanceX, 8);
    EXPECT_GT(halfWidthKana.size, 0);

    FontPointer italic = MakeFont(16, 400, kProjectFaceFamily, true);
    ASSERT_TRUE(test_support::IsInTheProjectsFace(italic.get()));
    const Glyph slanted = Render(italic.get(), 'I', GlyphFormat::Gray17);
    const Glyph upright = Render(regular.get(), 'I', GlyphFormat::Gray17);
    EXPECT_GT(slanted.metrics.blackBoxWidth, upright.metrics.blackBoxWidth);
}

// Spaces and codes the code page or the face cannot map have nothing to draw: a zero box,
// no bytes, and the advance of a space of their width.
TEST(GlyphFont, SpacesAndUnmappableCodesAreBlankGlyphsThatOnlyAdvance) {
    FontPointer font = MakeFont(16, 600);
    ASSERT_TRUE(test_support::IsInTheProjectsFace(font.get()));
    const struct {
        uint32_t code;
        int advance;
    } cases[] = {
        {0x20, 9},     // space
        {0x8140, 16},  // full-width space
        {0x82, 9},     // a lead byte alone
        {0x80, 9},     // a byte the code page leaves unassigned
        {0x81AD, 16},  // an unassigned double-byte code
        {0xFFFF, 16},  // not a double-byte code at all
        {0x00, 9},
    };
    for (const auto& test : cases) {
        for (GlyphFormat format : {GlyphFormat::Monochrome, GlyphFormat::Gray17}) {
            GlyphMetrics metrics;
            metrics.blackBoxWidth = 99;
            uint8_t untouched = 0xEE;
            EXPECT_EQ(platform::GetGlyphBitmap(font.get(), test.code, format, &metrics, &untouched, 1), 0)
                << std::hex << test.code;
            EXPECT_EQ(metrics.blackBoxWidth, 0) << std::hex << test.code;
            EXPECT_EQ(metrics.blackBoxHeight, 0) << std::hex << test.code;
            EXPECT_EQ(metrics.advanceX, test.advance) << std::hex << test.code;
            EXPECT_EQ(untouched, 0xEE);
        }
    }
}

TEST(GlyphFont, ShortBuffersMissingFontsAndForcedFailuresAreRefused) {
    FontPointer font = MakeFont(16);
    ASSERT_TRUE(font);
    GlyphMetrics metrics;
    const long size = platform::GetGlyphBitmap(font.get(), 'A', GlyphFormat::Gray17, &metrics, nullptr, 0);
    ASSERT_GT(size, 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    EXPECT_EQ(platform::GetGlyphBitmap(font.get(), 'A', GlyphFormat::Gray17, &metrics, buffer.data(),
                                       buffer.size() - 1),
              -1);
    EXPECT_EQ(platform::GetGlyphBitmap(nullptr, 'A', GlyphFormat::Gray17, &metrics, nullptr, 0), -1);

    EXPECT_FALSE(MakeFont(platform::kMaximumFontHeight + 1));
    EXPECT_FALSE(MakeFont(-platform::kMaximumFontHeight - 1));
    EXPECT_TRUE(MakeFont(-platform::kMaximumFontHeight));

    platform::testing::SetGlyphFontCreationFailing(true);
    EXPECT_FALSE(MakeFont(16));
    platform::testing::SetGlyphFontCreationFailing(false);
    EXPECT_TRUE(MakeFont(16));
}

}  // namespace
