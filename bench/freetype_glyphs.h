// Glyphs rendered by FreeType straight from the font file that fontconfig finds, for the font
// benchmarks' wanted pictures: the platform's glyph code is what those benchmarks time and
// check, so its answers are not used to work them out. Fonts are sized by the rule the
// engine's fonts are made by: a cell height is the face's OS/2 ascent plus descent, scaled;
// a weight of 600 or more on a lighter face widens every glyph by a pixel, each pixel inked
// where it or its left neighbour is; grey levels run from 0 to 16.
#pragma once

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <iconv.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/picture.h"

namespace bench {

// A glyph's box of levels (0 or 1 for a monochrome glyph, 0 to 16 for a grey one), row by
// row; 0 x 0 for a glyph with nothing to draw.
struct ReferenceGlyph {
    int width = 0, height = 0;
    int left = 0;  // the box's left edge right of the pen
    int top = 0;   // the box's top edge above the baseline
    int advance = 0;
    std::vector<uint8_t> levels;

    int Level(int x, int y) const { return levels[static_cast<size_t>(y) * width + x]; }
};

// Calls code(value) for each character of a Shift-JIS text: a byte, or lead * 256 + trail.
template <typename Code>
void ForEachShiftJisCode(const char* text, Code code) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    for (size_t at = 0; bytes[at] != 0;) {
        const bool lead = (bytes[at] >= 0x81 && bytes[at] <= 0x9F) || (bytes[at] >= 0xE0 && bytes[at] <= 0xFC);
        if (lead && bytes[at + 1] != 0) {
            code(static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1]));
            at += 2;
        } else {
            code(static_cast<uint32_t>(bytes[at++]));
        }
    }
}

class ReferenceFont {
  public:
    // The face of a family (UTF-8) when fontconfig has one of that name, else IPAGothic (the
    // face the engine's fonts stand in with), else the Japanese monospace face; at a cell
    // height and weight. Made() says whether it could be opened.
    ReferenceFont(const char* family, int cellHeight, int weight) {
        converter_ = iconv_open("UTF-32LE", "CP932");
        std::string file;
        int index = 0;
        if (converter_ == reinterpret_cast<iconv_t>(-1) || !FcInit() || FT_Init_FreeType(&library_) != 0 ||
            !FindFile(family, weight, &file, &index) || FT_New_Face(library_, file.c_str(), index, &face_) != 0)
            return;
        made_ = Size(cellHeight, weight);
    }
    ~ReferenceFont() {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
        if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
    }
    ReferenceFont(const ReferenceFont&) = delete;
    ReferenceFont& operator=(const ReferenceFont&) = delete;

    bool Made() const { return made_; }
    int Ascent() const { return ascent_; }
    int TextHeight() const { return textHeight_; }
    // Internal leading (text height less the em size) plus the line gap the face asks for.
    int Leading() const { return leading_; }

    // The glyph of a Shift-JIS code. One the face has not is blank and advances like a space
    // of its width.
    ReferenceGlyph Glyph(uint32_t code, bool grey) const {
        ReferenceGlyph glyph;
        const int bold = emboldened_ ? 1 : 0;
        const uint32_t codePoint = CodePoint(code);
        const FT_UInt index = codePoint != 0 ? FT_Get_Char_Index(face_, codePoint) : 0;
        FT_GlyphSlot slot = face_->glyph;
        if (index == 0 ||
            FT_Load_Glyph(face_, index, FT_LOAD_NO_BITMAP | (grey ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO)) != 0) {
            if (FT_Load_Char(face_, code > 0xFF ? 0x3000 : 0x20, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) == 0)
                glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6) + bold;
            return glyph;
        }
        glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6) + bold;
        if (FT_Render_Glyph(slot, grey ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        const int sourceWidth = static_cast<int>(bitmap.width), rows = static_cast<int>(bitmap.rows);
        // row y from the top; a negative pitch stores the rows bottom-up
        const auto sourceLevel = [&](int x, int y) -> int {
            if (x < 0 || x >= sourceWidth) return 0;
            const uint8_t* row =
                bitmap.buffer + static_cast<size_t>(bitmap.pitch >= 0 ? y : rows - 1 - y) * std::abs(bitmap.pitch);
            if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) return row[x / 8] >> (7 - x % 8) & 1;
            return (row[x] * 16 + 127) / 255;
        };
        glyph.width = sourceWidth > 0 ? sourceWidth + bold : 0;
        glyph.height = rows;
        glyph.levels.resize(static_cast<size_t>(glyph.width) * rows);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < glyph.width; ++x)
                glyph.levels[static_cast<size_t>(y) * glyph.width + x] =
                    static_cast<uint8_t>(std::max(sourceLevel(x, y), bold != 0 ? sourceLevel(x - 1, y) : 0));
        }
        if (std::all_of(glyph.levels.begin(), glyph.levels.end(), [](uint8_t level) { return level == 0; })) {
            glyph.width = glyph.height = 0;
            glyph.levels.clear();
            return glyph;
        }
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        return glyph;
    }

  private:
    // The family's file when a face of that name matches, else IPAGothic's, else the Japanese
    // monospace one's.
    static bool FindFile(const char* family, int weight, std::string* file, int* index) {
        // with a name, only a face of that name will do
        const auto match = [&](FcPattern* pattern, const char* name) {
            FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
            FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
            FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
            FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result;
            FcPattern* found = FcFontMatch(nullptr, pattern, &result);
            FcPatternDestroy(pattern);
            if (found == nullptr) return false;
            bool right = name == nullptr;
            FcChar8* value = nullptr;
            for (int i = 0; !right && FcPatternGetString(found, FC_FAMILY, i, &value) == FcResultMatch; ++i)
                right = FcStrCmpIgnoreCase(value, reinterpret_cast<const FcChar8*>(name)) == 0;
            right = right && FcPatternGetString(found, FC_FILE, 0, &value) == FcResultMatch;
            if (right) {
                *file = reinterpret_cast<const char*>(value);
                FcPatternGetInteger(found, FC_INDEX, 0, index);
            }
            FcPatternDestroy(found);
            return right;
        };
        const auto matchNamed = [&](const char* name) {
            FcPattern* pattern = FcPatternCreate();
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
            FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
            return match(pattern, name);
        };
        if (family != nullptr && matchNamed(family)) return true;
        if (matchNamed("IPAGothic")) return true;
        return match(FcNameParse(reinterpret_cast<const FcChar8*>("monospace:lang=ja")), nullptr);
    }

    bool Size(int cellHeight, int weight) {
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
        const auto* horizontal = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HHEA));
        const int faceWeight = os2 != nullptr ? os2->usWeightClass : (face_->style_flags & FT_STYLE_FLAG_BOLD ? 700 : 400);
        emboldened_ = weight >= 600 && faceWeight < 600;
        double ascender = os2 != nullptr ? os2->usWinAscent : face_->ascender;
        double descender = os2 != nullptr ? os2->usWinDescent : -face_->descender;
        if (ascender + descender <= 0) {
            ascender = face_->ascender;
            descender = -face_->descender;
        }
        if (ascender + descender <= 0 || face_->units_per_EM == 0) return false;
        const double scale = cellHeight / (ascender + descender);
        const int emSize = std::max(1, static_cast<int>(std::lround(face_->units_per_EM * scale)));
        if (FT_Set_Pixel_Sizes(face_, 0, emSize) != 0) return false;
        ascent_ = static_cast<int>(std::lround(ascender * scale));
        textHeight_ = ascent_ + static_cast<int>(std::lround(descender * scale));
        leading_ = textHeight_ - emSize;
        if (horizontal != nullptr) {
            const double lineGap =
                horizontal->Line_Gap - ((ascender + descender) - (horizontal->Ascender - horizontal->Descender));
            leading_ += std::max(0, static_cast<int>(std::lround(lineGap * scale)));
        }
        return true;
    }

    uint32_t CodePoint(uint32_t code) const {
        char bytes[2];
        size_t length = 0;
        if (code > 0xFF) bytes[length++] = static_cast<char>(code >> 8);
        bytes[length++] = static_cast<char>(code);
        uint8_t utf32[8];
        char* in = bytes;
        auto* out = reinterpret_cast<char*>(utf32);
        size_t left = sizeof utf32;
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(converter_, &in, &length, &out, &left) == static_cast<size_t>(-1) || sizeof utf32 - left != 4)
            return 0;
        return utf32[0] | utf32[1] << 8 | utf32[2] << 16 | static_cast<uint32_t>(utf32[3]) << 24;
    }

    iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    bool made_ = false;
    bool emboldened_ = false;
    int ascent_ = 0, textHeight_ = 0, leading_ = 0;
};

// A font as the engine makes one of a size: at that cell height, and when the face has
// leading L (less than its text height H), once more at size / (1 - L / H), truncated;
// leadingExtra is how much taller its text height is than the first one's. Null when no
// font could be made.
inline std::unique_ptr<ReferenceFont> MakeReferenceFontOfSize(const char* family, int size, int weight,
                                                             int* leadingExtra) {
    auto font = std::make_unique<ReferenceFont>(family, size, weight);
    *leadingExtra = 0;
    if (!font->Made()) return nullptr;
    const int leading = font->Leading(), firstHeight = font->TextHeight();
    if (leading <= 0 || leading >= firstHeight) return font;
    const int corrected = static_cast<int>(size / (1.0 - static_cast<double>(leading) / firstHeight));
    font = std::make_unique<ReferenceFont>(family, corrected, weight);
    if (!font->Made()) return nullptr;
    *leadingExtra = font->TextHeight() - firstHeight;
    return font;
}

// The engine's default font: its built-in face (a family fontconfig does not have here, so
// IPAGothic) at size 16, weight 600.
inline const char* const kBuiltInFamily = reinterpret_cast<const char*>(u8"ＭＳ ゴシック");
constexpr int kDefaultFontSize = 16, kDefaultFontWeight = 600;

// A Shift-JIS text in one colour as a font of the engine draws it unedged and not
// antialiased with its pen at x, y, into the picture: each glyph's box at the pen, its top the
// font's ascent above the glyph's own top, the text moved up by half the font's leading extra
// (MakeReferenceFontOfSize's), the pen moved by the glyph's advance; what falls outside the
// picture left out.
inline void PutReferenceText(Picture& picture, const ReferenceFont& font, int leadingExtra, int x, int y,
                             const char* text, uint32_t colour) {
    int pen = 0;
    ForEachShiftJisCode(text, [&](uint32_t code) {
        const ReferenceGlyph glyph = font.Glyph(code, false);
        const int left = x + pen + glyph.left, top = y - leadingExtra / 2 + font.Ascent() - glyph.top;
        for (int row = 0; row < glyph.height; ++row) {
            for (int column = 0; column < glyph.width; ++column) {
                if (glyph.Level(column, row) != 0 && left + column >= 0 && left + column < picture.width &&
                    top + row >= 0 && top + row < picture.height)
                    picture.At(left + column, top + row) = colour;
            }
        }
        pen += glyph.advance;
    });
}

}  // namespace bench
