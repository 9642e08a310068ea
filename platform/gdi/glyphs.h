// Glyph outlines of a named font: a face chosen by name, height, weight, slant and character
// set, its text metrics, and the bitmap of one character of its code page, as 1-bit or
// 17-level grey rows. Backed by fontconfig and FreeType.
//
// Heights follow the classic rule for raster text: a positive height is the cell height
// (ascent plus descent, taken from the face's OS/2 ascent and descent), a negative one the
// em size. Names and characters are code page 932 text (or the code page of the font's
// character set).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Character sets a font may ask for, numbered as the engine's font table numbers them.
constexpr int kCharacterSetDefault = 1;  // the system's: Japanese here
constexpr int kCharacterSetShiftJis = 128;
constexpr int kCharacterSetHangul = 129;
constexpr int kCharacterSetGb2312 = 134;
constexpr int kCharacterSetBig5 = 136;

struct GlyphFont;

// Heights beyond this are refused: one glyph of such a font would take megabytes.
constexpr int kMaximumFontHeight = 4096;

struct FontRequest {
    const char* faceName = nullptr;  // nullptr or empty: the Japanese gothic stand-in
    int height = 16;                 // > 0 cell height, < 0 em size, 0 the default 16
    int weight = 400;                // 100-900; 600 and more on a lighter face is drawn bold
    bool italic = false;             // slanted when the face has no italic of its own
    int characterSet = kCharacterSetDefault;
};

// A face the machine has is taken as asked. No face, or one that fontconfig does not know,
// is IPAGothic, the face the project installs; only where that is missing too, fontconfig's
// "monospace:lang=ja", and the error output says so once.
// nullptr only for a height beyond the maximum, when no font file can be opened at all, or
// when a test forces the failure.
GlyphFont* CreateGlyphFont(const FontRequest& request);
void DeleteGlyphFont(GlyphFont* font);

struct FontTextMetrics {
    int height = 0;  // ascent + descent
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;  // height - em size
    int externalLeading = 0;  // extra line gap the face asks for
    int averageCharWidth = 0;
    int maxCharWidth = 0;
    int weight = 0;  // as requested
    bool italic = false;
    int characterSet = 0;
};
FontTextMetrics GetFontTextMetrics(const GlyphFont* font);
// The family fontconfig matched and the file it was read from (UTF-8), for logs and tests.
const char* GetGlyphFontFamily(const GlyphFont* font);
const char* GetGlyphFontFile(const GlyphFont* font);

enum class GlyphFormat {
    Monochrome,  // 1 bit a pixel, most significant bit first
    Gray17,      // 1 byte a pixel, levels 0 (empty) to 16 (covered)
};

struct GlyphMetrics {
    int blackBoxWidth = 0;  // the bitmap's size; 0 x 0 for a glyph with nothing to draw
    int blackBoxHeight = 0;
    int originX = 0;  // the box's left edge, right of the pen position
    int originY = 0;  // the box's top edge, above the baseline
    int advanceX = 0;
    int advanceY = 0;
};

// The glyph of a character code of the font's code page: a single byte (0x00-0xFF) or a
// double-byte character as lead * 256 + trail. Rows run top-down, each padded to 4 bytes.
// Returns the bitmap's size in bytes (0 for an empty glyph) and fills the metrics; with a
// buffer of at least that size the bitmap is written too. A code the code page or the face
// cannot map gives a blank glyph that advances like a space of its width (never an error).
// -1 only for a missing font or a buffer too small.
long GetGlyphBitmap(GlyphFont* font, uint32_t code, GlyphFormat format, GlyphMetrics* metrics, void* buffer,
                    size_t bufferSize);

namespace testing {
// While set, CreateGlyphFont fails, as for a face that cannot be made.
void SetGlyphFontCreationFailing(bool failing);
// Faces are looked up in the fonts and rules of this fontconfig file only, as on a machine
// whose configuration it were; an empty name gives the machine's back. false when the file
// cannot be loaded (the machine's configuration is used then).
bool SetGlyphFontConfiguration(const std::string& configFile);
}  // namespace testing

}  // namespace platform
