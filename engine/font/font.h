// Fonts: font handles over the platform's glyph fonts, each with a cache of rendered
// glyphs (a 16-bit texture graph on the device, a 1- or 8-bit bitmap in software), the
// default font, and measuring and drawing code-page text with an edge colour.
#pragma once

#include <cstdint>

#include "engine/graphics/calls_above.h"  // ResetFontSystem, EndFontSystem
#include "engine/image/image.h"

struct MEMIMG;
struct IntRect;
namespace platform {
struct GlyphFont;
}

constexpr int kFontSlotCount = 40;
constexpr int kMaxGlyphCells = 2024;
constexpr int kGlyphSlotCount = kMaxGlyphCells + 1;  // the one behind the last used holds cell -1
constexpr int kCodeMapSize = 65536;
constexpr int kFontFaceCapacity = 256;
constexpr int kDefaultFaceCapacity = 128;

// Font type bits.
constexpr int kFontTypeEdge = 1;
constexpr int kFontTypeAntialiased = 2;

struct CodeMapEntry;

// One cached glyph. Slot i owns cache cell i for the life of the font.
struct GlyphSlot {
    uint8_t inUse;
    int16_t originX;  // box left of the pen position
    int16_t top;      // box top below the cell top: ascent minus the glyph's origin y
    int16_t advance;  // pen advance, edge included
    int32_t cell;
    int16_t width;  // box size, edge included (0 for glyphs with nothing to draw)
    int16_t height;
    CodeMapEntry* mapEntry;
};

// Indexed by a character's key: first byte + 256 x second byte (0 for single bytes).
struct CodeMapEntry {
    int32_t present;
    GlyphSlot* slot;
};

struct FontRecord {
    int checkId;
    int* deletedFlag;  // set to 1 when the font is released
    GlyphSlot slots[kGlyphSlotCount];
    CodeMapEntry codeMap[kCodeMapSize];
    int ringPosition;  // next slot to fill
    int slotCount;     // cells in use, at most kMaxGlyphCells
    uint8_t* bitmapPixels;
    int bitmapPitch;
    int bitmapDepth;                   // 1 or 8
    char faceName[kFontFaceCapacity];  // empty: the built-in face choice
    int thickness;
    int size;          // as requested
    int cellHeight;    // text height (edge included), made even
    int leadingExtra;  // how much taller the leading-corrected font is than the first one
    int italic;
    int spacing;   // extra advance of every character
    int cellSize;  // side of a square cache cell
    platform::GlyphFont* fontObject;
    int type;  // kFontTypeEdge | kFontTypeAntialiased
    int charsetCode;
    int edgeSize;
    int cacheWidth;  // texture: the glyph half; bitmap: one cell
    int cacheHeight;
    int cellsPerColumn;
    int cacheGraph;       // -1 none
    int edgeCacheGraph;   // right half of the cache graph for edged fonts, -1 none
    int cacheLost;        // the cache graph must be made (again) before use
    ImageBuffer staging;  // system-memory copy of the texture cache
    int textureCache;     // 1 texture, 0 bitmap
};

struct FontDefaults {
    char faceName[kDefaultFaceCapacity];
    int size;
    int thickness;
    int type;
    int charsetCode;
    int edgeSize;
    int italic;
    int spacing;
};

struct FontTable {
    FontRecord* slots[kFontSlotCount];
    int nextCheckId;
    int forceBitmapCache;    // nothing sets it
    int requestedCellCount;  // 0: sized automatically; nothing sets it
    int defaultFont;
    FontDefaults defaults;
};

extern FontTable Fonts;

// ---- Handles and creation

// Arguments of -1 take their defaults; a slot index and check id other than -1 give a
// font back its old handle. Returns the font handle or -1.
int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charsetCode = -1,
                       int edgeSize = -1, int italic = 0, int slotIndex = -1, int checkId = -1);
int ReleaseFont(int font);
FontRecord* GetFontRecord(int font);
int IsFontHandleValid(int font);
int QueryFontSize(int font);
// Any output may be null; the face needs kFontFaceCapacity bytes.
int QueryFontInfo(char* face, int* size, int* thickness, int font);
int SetFontSpacing(int spacing, int font);
// The int is set to 0 now and to 1 when the font is released.
int SetFontDeletedFlagPointer(int font, int* flag);

// ---- The default font

int GetDefaultFont();
int SetDefaultFontSize(int size);
int SetDefaultFontType(int fontType);
// The face is not used.
int SetDefaultFontSizeThickness(const char* face, int size, int thickness);
// Makes the default font again when its settings changed.
int RefreshDefaultFont();

// ---- The font system (follows the graphics system's start and end)

int InitFontSystem();
// ResetFontSystem (clears the table without releasing anything and makes the default font)
// and EndFontSystem are declared with the graphics code that calls them.
// Makes every font again at its old handle (after device loss).
int RecreateAllFonts();

// ---- Glyph cache

int ResetGlyphCache(int font);
// Makes the cache graph when it was lost; 0 otherwise.
int CreateGlyphCacheGraph(int font);
// Renders count 3-byte codes into the cache; the slot of the last one rendered, or null.
GlyphSlot* RenderGlyphs(int font, int count, const uint8_t* codes);
// Cuts the first length bytes (-1: all) into 3-byte codes and renders the new ones in one batch.
int PrepareGlyphs(const char* text, int length, int font, uint8_t* codes, int* count);

// ---- Measuring and drawing; colours are native colour values

// Draws with the default font, horizontally.
int PutText(int x, int y, const char* text, uint32_t colour, uint32_t edgeColour);
int PutTextWithFont(int x, int y, const char* text, uint32_t colour, int font, uint32_t edgeColour,
                    int vertical);
int HwRenderText(int font, const char* text, int x, int y, uint32_t colour, uint32_t edgeColour,
                 int vertical);
int SoftRenderText(int font, int x, int y, const char* text, uint32_t colour, uint32_t edgeColour,
                   int vertical);
// mode 0 measures, 1 draws (into target in software, null on the device). Returns the
// advance in pixels, 0 for an empty text, or -1. size receives two ints: horizontal
// (advance, cell height), vertical (cell height, advance).
int RenderTextRun(int mode, int x, int y, int scaled, double xScale, double yScale, const char* text,
                  uint32_t colour, MEMIMG* target, const IntRect* clip, int font, uint32_t edgeColour,
                  int length, int vertical, int* size);
