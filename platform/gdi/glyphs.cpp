#include "platform/gdi/glyphs.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <iconv.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/os.h"

namespace platform {

struct GlyphFont {
    FT_Face face = nullptr;
    iconv_t converter = reinterpret_cast<iconv_t>(-1);
    FontTextMetrics metrics;
    std::string family;
    std::string file;
    bool emboldened = false;  // a heavy weight asked of a lighter face: widened by a pixel
    bool slanted = false;     // italic asked of an upright face: sheared
    int narrowBlankAdvance = -1;
    int wideBlankAdvance = -1;

    // The last glyph asked for: the engine asks once for the size and once for the bits.
    bool hasLast = false;
    uint32_t lastCode = 0;
    GlyphFormat lastFormat = GlyphFormat::Monochrome;
    GlyphMetrics lastMetrics;
    std::vector<uint8_t> lastBitmap;
};

namespace {

// FreeType faces and fontconfig matching share one library; opening and closing faces
// must not run on two threads at once.
std::mutex libraryMutex;
FT_Library library = nullptr;
std::atomic<bool> creationFailing{false};
// The fontconfig configuration faces are looked up in: the machine's (null), or a test's.
FcConfig* lookupConfig = nullptr;
// Whether the note that the stand-in face is missing was written for this configuration.
bool toldStandInMissing = false;

// The stand-in for the system's Japanese gothic, for no face or one the machine lacks: the
// face the project installs (fonts-ipafont-gothic), so that text is drawn alike on every
// machine, whatever other Japanese faces fontconfig would like better there.
constexpr const char* kStandInFamily = "IPAGothic";
// Only where that face is missing: fontconfig's choice.
constexpr const char* kFallbackPattern = "monospace:lang=ja";

bool EnsureLibraries() {
    if (library) return true;
    if (!FcInit()) return false;
    return FT_Init_FreeType(&library) == 0;
}

const char* LanguageOf(int characterSet) {
    switch (characterSet) {
        case kCharacterSetHangul:
            return "ko";
        case kCharacterSetGb2312:
            return "zh-cn";
        case kCharacterSetBig5:
            return "zh-tw";
        default:
            return "ja";
    }
}

const char* EncodingOf(int characterSet) {
    switch (characterSet) {
        case kCharacterSetHangul:
            return "CP949";
        case kCharacterSetGb2312:
            return "CP936";
        case kCharacterSetBig5:
            return "CP950";
        default:
            return "CP932";  // the system code page serves the default set too
    }
}

struct MatchedFace {
    std::string file;
    int index = 0;
    std::string family;
};

// Matches a pattern; with a family name, succeeds only when the match carries that name
// (fontconfig otherwise answers with its nearest face, whatever it is called).
bool MatchFace(FcPattern* pattern, const std::string& family, const FontRequest& request, MatchedFace* out) {
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(request.weight, 1, 1000)));
    FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(lookupConfig, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(lookupConfig, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;

    bool named = family.empty();
    FcChar8* value = nullptr;
    for (int i = 0; !named && FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch; ++i)
        named = FcStrCmpIgnoreCase(value, reinterpret_cast<const FcChar8*>(family.c_str())) == 0;
    if (named && FcPatternGetString(match, FC_FILE, 0, &value) == FcResultMatch) {
        out->file = reinterpret_cast<const char*>(value);
        FcPatternGetInteger(match, FC_INDEX, 0, &out->index);
        if (FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch)
            out->family = reinterpret_cast<const char*>(value);
    } else {
        named = false;
    }
    FcPatternDestroy(match);
    return named;
}

bool MatchFamily(const std::string& family, const FontRequest& request, MatchedFace* out) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(LanguageOf(request.characterSet)));
    return MatchFace(pattern, family, request, out);
}

// A face asked for by a name the machine has is taken as asked; no face, or a missing one,
// is the stand-in face, and fontconfig's choice only where that is missing too.
bool FindFace(const FontRequest& request, MatchedFace* out) {
    std::string family;
    if (request.faceName && request.faceName[0]) CodePageToUtf8(932, request.faceName, &family);
    if (!family.empty() && MatchFamily(family, request, out)) return true;
    if (MatchFamily(kStandInFamily, request, out)) return true;
    if (!MatchFace(FcNameParse(reinterpret_cast<const FcChar8*>(kFallbackPattern)), "", request, out))
        return false;
    // Said once: every font made asks again, and the answer does not change.
    if (!toldStandInMissing) {
        toldStandInMissing = true;
        const std::string note = std::string("platform: ") + kStandInFamily +
                                 " (fonts-ipafont-gothic) is not installed; text is drawn in " + out->family +
                                 ", fontconfig's choice for " + kFallbackPattern + "\n";
        std::fputs(note.c_str(), stderr);
    }
    return true;
}

int RoundToInt(double value) {
    return static_cast<int>(std::lround(value));
}

// Cell height to em size through the OS/2 ascent and descent, and the metrics that follow.
// Also decides the synthetic bold and italic.
bool SizeFace(GlyphFont* font, const FontRequest& request) {
    FT_Face face = font->face;
    const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // Weight and slant the face lacks are made up (fontconfig's own match reports the
    // requested style for faces it would synthesise, so the face itself is asked).
    const int faceWeight = os2 ? os2->usWeightClass : (face->style_flags & FT_STYLE_FLAG_BOLD ? 700 : 400);
    font->emboldened = request.weight >= 600 && faceWeight < 600;
    font->slanted = request.italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
    const TT_HoriHeader* horizontal = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    double ascender = os2 ? os2->usWinAscent : face->ascender;
    double descender = os2 ? os2->usWinDescent : -face->descender;
    if (ascender + descender <= 0) {
        ascender = face->ascender;
        descender = -face->descender;
    }
    if (ascender + descender <= 0 || face->units_per_EM == 0) return false;
    const int height = request.height == 0 ? 16 : request.height;
    const double scale = height > 0 ? height / (ascender + descender) : -height / double(face->units_per_EM);
    const int emSize = std::max(1, RoundToInt(face->units_per_EM * scale));
    if (FT_Set_Pixel_Sizes(face, 0, emSize) != 0) return false;

    FontTextMetrics& metrics = font->metrics;
    metrics.ascent = RoundToInt(ascender * scale);
    metrics.descent = RoundToInt(descender * scale);
    metrics.height = metrics.ascent + metrics.descent;
    metrics.internalLeading = metrics.height - emSize;
    if (horizontal) {
        const double lineGap =
            horizontal->Line_Gap - ((ascender + descender) - (horizontal->Ascender - horizontal->Descender));
        metrics.externalLeading = std::max(0, RoundToInt(lineGap * scale));
    }
    const double emScale = emSize / double(face->units_per_EM);
    const int bold = font->emboldened ? 1 : 0;
    metrics.maxCharWidth =
        RoundToInt((horizontal ? horizontal->advance_Width_Max : face->max_advance_width) * emScale) + bold;
    metrics.averageCharWidth =
        (os2 && os2->xAvgCharWidth > 0 ? RoundToInt(os2->xAvgCharWidth * emScale) : emSize / 2) + bold;
    return true;
}

// The Unicode character of a code page code, or 0 when the code page has none.
uint32_t ToCodePoint(GlyphFont* font, uint32_t code) {
    char bytes[2];
    size_t length = 0;
    if (code > 0xFF) bytes[length++] = static_cast<char>(code >> 8);
    bytes[length++] = static_cast<char>(code & 0xFF);
    unsigned char utf32[8];
    char* in = bytes;
    char* out = reinterpret_cast<char*>(utf32);
    size_t outLeft = sizeof(utf32);
    iconv(font->converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(font->converter, &in, &length, &out, &outLeft) == static_cast<size_t>(-1) || length != 0 ||
        sizeof(utf32) - outLeft != 4)
        return 0;
    return utf32[0] | utf32[1] << 8 | utf32[2] << 16 | static_cast<uint32_t>(utf32[3]) << 24;
}

int AdvanceOf(GlyphFont* font, uint32_t codePoint) {
    if (FT_Load_Char(font->face, codePoint, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return 0;
    return static_cast<int>((font->face->glyph->advance.x + 32) >> 6) + (font->emboldened ? 1 : 0);
}

// Nothing to draw: only the advance of a space of the code's width.
void MakeBlankGlyph(GlyphFont* font, uint32_t code, GlyphMetrics* metrics) {
    int& advance = code > 0xFF ? font->wideBlankAdvance : font->narrowBlankAdvance;
    if (advance < 0) advance = AdvanceOf(font, code > 0xFF ? 0x3000 : 0x20);
    *metrics = {};
    metrics->advanceX = advance;
}

bool IsEmpty(const FT_Bitmap& bitmap) {
    const int rowBytes = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (bitmap.width + 7) / 8 : bitmap.width;
    for (unsigned y = 0; y < bitmap.rows; ++y)
        for (int x = 0; x < rowBytes; ++x)
            if (bitmap.buffer[static_cast<size_t>(y) * std::abs(bitmap.pitch) + x]) return false;
    return true;
}

// Renders into the font's last-glyph record, in the layout GetGlyphBitmap hands out.
void RenderGlyph(GlyphFont* font, uint32_t code, GlyphFormat format) {
    font->hasLast = true;
    font->lastCode = code;
    font->lastFormat = format;
    font->lastBitmap.clear();
    GlyphMetrics& metrics = font->lastMetrics;

    const uint32_t codePoint = ToCodePoint(font, code);
    const FT_UInt index = codePoint ? FT_Get_Char_Index(font->face, codePoint) : 0;
    const bool monochrome = format == GlyphFormat::Monochrome;
    FT_GlyphSlot slot = font->face->glyph;
    if (index == 0 ||
        FT_Load_Glyph(font->face, index,
                      FT_LOAD_NO_BITMAP | (monochrome ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL)) != 0) {
        MakeBlankGlyph(font, code, &metrics);
        return;
    }
    if (font->slanted && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Matrix shear{0x10000, 0x3800, 0, 0x10000};  // about 12 degrees
        FT_Outline_Transform(&slot->outline, &shear);
    }
    const int advance = static_cast<int>((slot->advance.x + 32) >> 6);
    if (FT_Render_Glyph(slot, monochrome ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0 ||
        slot->bitmap.width == 0 || slot->bitmap.rows == 0) {
        MakeBlankGlyph(font, code, &metrics);
        metrics.advanceX = advance + (font->emboldened ? 1 : 0);
        return;
    }

    const FT_Bitmap& source = slot->bitmap;
    if (IsEmpty(source)) {  // hinting can leave a pixel-sized box of nothing for a space
        MakeBlankGlyph(font, code, &metrics);
        metrics.advanceX = advance + (font->emboldened ? 1 : 0);
        return;
    }
    const int bold = font->emboldened ? 1 : 0;
    const int width = static_cast<int>(source.width) + bold;
    const int rows = static_cast<int>(source.rows);
    const int pitch = monochrome ? (width + 31) / 32 * 4 : (width + 3) / 4 * 4;
    metrics.blackBoxWidth = width;
    metrics.blackBoxHeight = rows;
    metrics.originX = slot->bitmap_left;
    metrics.originY = slot->bitmap_top;
    metrics.advanceX = advance + bold;
    metrics.advanceY = 0;
    font->lastBitmap.assign(static_cast<size_t>(pitch) * rows, 0);

    const int sourcePitch = std::abs(source.pitch);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in =
            source.buffer + static_cast<size_t>(source.pitch >= 0 ? y : rows - 1 - y) * sourcePitch;
        uint8_t* out = &font->lastBitmap[static_cast<size_t>(y) * pitch];
        // Emboldening ORs each pixel with its left neighbour, one pixel wider.
        for (int x = 0; x < width; ++x) {
            const bool inside = x < static_cast<int>(source.width);
            const bool leftInside = bold && x > 0;
            if (monochrome) {
                const bool set = (inside && (in[x >> 3] & (0x80 >> (x & 7)))) ||
                                 (leftInside && (in[(x - 1) >> 3] & (0x80 >> ((x - 1) & 7))));
                if (set) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            } else {
                const int level = std::max(inside ? in[x] : 0, leftInside ? in[x - 1] : 0);
                out[x] = static_cast<uint8_t>((level * 16 + 127) / 255);
            }
        }
    }
}

}  // namespace

GlyphFont* CreateGlyphFont(const FontRequest& request) {
    if (creationFailing || std::abs(request.height) > kMaximumFontHeight) return nullptr;
    std::lock_guard<std::mutex> lock(libraryMutex);
    if (!EnsureLibraries()) return nullptr;
    MatchedFace matched;
    if (!FindFace(request, &matched)) return nullptr;

    auto font = new GlyphFont;
    font->family = matched.family;
    font->file = matched.file;
    font->metrics.weight = request.weight;
    font->metrics.italic = request.italic;
    font->metrics.characterSet = request.characterSet;
    font->converter = iconv_open("UTF-32LE", EncodingOf(request.characterSet));
    if (font->converter == reinterpret_cast<iconv_t>(-1) ||
        FT_New_Face(library, matched.file.c_str(), matched.index, &font->face) != 0 ||
        !SizeFace(font, request)) {
        if (font->face) FT_Done_Face(font->face);
        if (font->converter != reinterpret_cast<iconv_t>(-1)) iconv_close(font->converter);
        delete font;
        return nullptr;
    }
    return font;
}

void DeleteGlyphFont(GlyphFont* font) {
    if (!font) return;
    std::lock_guard<std::mutex> lock(libraryMutex);
    FT_Done_Face(font->face);
    iconv_close(font->converter);
    delete font;
}

FontTextMetrics GetFontTextMetrics(const GlyphFont* font) {
    return font ? font->metrics : FontTextMetrics{};
}

const char* GetGlyphFontFamily(const GlyphFont* font) {
    return font ? font->family.c_str() : "";
}

const char* GetGlyphFontFile(const GlyphFont* font) {
    return font ? font->file.c_str() : "";
}

long GetGlyphBitmap(GlyphFont* font, uint32_t code, GlyphFormat format, GlyphMetrics* metrics, void* buffer,
                    size_t bufferSize) {
    if (!font) return -1;
    if (!font->hasLast || font->lastCode != code || font->lastFormat != format)
        RenderGlyph(font, code, format);
    if (metrics) *metrics = font->lastMetrics;
    const size_t size = font->lastBitmap.size();
    if (buffer) {
        if (bufferSize < size) return -1;
        if (size) std::memcpy(buffer, font->lastBitmap.data(), size);
    }
    return static_cast<long>(size);
}

namespace testing {
void SetGlyphFontCreationFailing(bool failing) {
    creationFailing = failing;
}

bool SetGlyphFontConfiguration(const std::string& configFile) {
    std::lock_guard<std::mutex> lock(libraryMutex);
    if (lookupConfig) FcConfigDestroy(lookupConfig);
    lookupConfig = nullptr;
    toldStandInMissing = false;
    if (configFile.empty()) return true;
    FcConfig* config = FcConfigCreate();
    if (!config) return false;
    if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(configFile.c_str()), FcTrue) ||
        !FcConfigBuildFonts(config)) {
        FcConfigDestroy(config);
        return false;
    }
    lookupConfig = config;
    return true;
}

}  // namespace testing

}  // namespace platform
