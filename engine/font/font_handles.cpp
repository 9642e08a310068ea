// The font table: creating a platform font for a handle with its leading correction and
// glyph-cache sizing, releasing it, the default font, and the font system's start, end and
// re-creation after device loss.
#include <cmath>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/core/log.h"
#include "engine/core/strings.h"
#include "engine/core/window_state.h"
#include "engine/font/font.h"
#include "engine/font/font_internal.h"
#include "engine/graphics/device/graphics_state.h"
#include "platform/gdi/glyphs.h"

// Resolves font handles, each a check id joined to a slot number, to records in the slot array of
// Fonts, and builds and frees those records. CreateFontToHandle enters a zeroed record in its
// slot, makes the platform font, takes the cell size from its metrics and sets up a texture or
// bitmap cache; a failure after that leaves through ReleaseFont. The default font sits in an
// ordinary slot and gets a new handle when its settings change, while RecreateAllFonts keeps
// handles by passing the old slot and check id. ResetFontSystem has to run first.
FontTable Fonts;

namespace {

constexpr int kDefaultSize = 16;
constexpr int kDefaultThickness = 6;
constexpr int kDefaultEdgeSize = 1;
constexpr int kStartCacheSide = 512;
constexpr int kMinimumTextureCells = 10;
constexpr int kBitmapCachePixels = 0x50000;
constexpr int kMinimumBitmapCells = 20;

// The built-in Japanese face; the platform answers it with its stand-in, IPAGothic.
constexpr const char* kBuiltInFace = "ＭＳ ゴシック";

// Character-set code (0-4) to the platform's character set.
constexpr int kCharacterSets[] = {platform::kCharacterSetDefault, platform::kCharacterSetShiftJis,
                                  platform::kCharacterSetHangul, platform::kCharacterSetBig5,
                                  platform::kCharacterSetGb2312};

int CharacterSetOf(int charsetCode) {
    if (charsetCode < 0 || charsetCode > 4) return platform::kCharacterSetDefault;
    return kCharacterSets[charsetCode];
}

int FontHandleOf(int checkId, int slot) {
    return MakeHandleValue(FontHandle, checkId, slot);
}

// Copies a face name into a field of the given capacity, cut short before a double-byte
// character that would not fit whole.
void CopyFaceName(char* field, int capacity, const char* face, int charsetCode) {
    // A lead byte right before the terminator counts as a single byte, so the scan cannot step
    // over the end of the name. With a capacity of 256 and 254 bytes taken, a double-byte
    // character would make 256, more than the 255 that leave room for the terminator, so the copy
    // stops at 254.
    int length = 0;
    while (face[length] != '\0') {
        const int step = IsDoubleByteLead(face + length, charsetCode) && face[length + 1] != '\0' ? 2 : 1;
        if (length + step > capacity - 1) break;
        length += step;
    }
    std::memcpy(field, face, length);
    field[length] = '\0';
}

platform::GlyphFont* MakeGlyphFont(const char* face, int height, int weight, bool italic, int characterSet) {
    platform::FontRequest request;
    request.faceName = face;
    request.height = height;
    request.weight = weight;
    request.italic = italic;
    request.characterSet = characterSet;
    return platform::CreateGlyphFont(request);
}

// The platform font at a height, through the fall-backs of a named or the built-in face.
platform::GlyphFont* MakePlatformFont(const FontRecord* record, int height) {
    const int weight = record->thickness * 100;
    const bool italic = record->italic != 0;
    const int characterSet = CharacterSetOf(record->charsetCode);
    platform::GlyphFont* font = nullptr;
    if (record->faceName[0] != '\0') {
        // A named face is tried with the requested character set, then the default one, then
        // Shift-JIS. If all three fail the font fails as a whole; the built-in face is no
        // substitute for a named one.
        const int sets[] = {characterSet, platform::kCharacterSetDefault, platform::kCharacterSetShiftJis};
        for (int set : sets) {
            font = MakeGlyphFont(record->faceName, height, weight, italic, set);
            if (font != nullptr) return font;
        }
        WriteLogText("指定のフォントの作成に失敗しました\n");
        return nullptr;
    }
    // The built-in face gives up italic and the requested character set together on the second
    // try, and the face name itself on the third.
    font = MakeGlyphFont(kBuiltInFace, height, weight, italic, characterSet);
    if (font == nullptr)
        font = MakeGlyphFont(kBuiltInFace, height, weight, false, platform::kCharacterSetDefault);
    if (font == nullptr) font = MakeGlyphFont(nullptr, height, weight, false, platform::kCharacterSetDefault);
    if (font == nullptr) WriteLogText("フォントの作成に失敗しました\n");
    return font;
}

// Makes the font so that its height without leading is about the requested size: a font
// with leading is made once more, taller by the leading's share. Fills the metrics.
int MakeLeadingCorrectedFont(FontRecord* record, platform::FontTextMetrics* metrics) {
    platform::GlyphFont* font = MakePlatformFont(record, record->size);
    if (font == nullptr) return -1;
    *metrics = platform::GetFontTextMetrics(font);
    const int leading = metrics->internalLeading + metrics->externalLeading;
    // The upper bound keeps the divisor below above zero. For size 24, a first font 24 high with
    // leading 6 gives 24 / (1 - 6/24) = 32, so the font is made again at 32; if that one measures
    // 32, leadingExtra becomes 8.
    if (leading > 0 && leading < metrics->height) {
        const int firstHeight = metrics->height;
        const int corrected =
            static_cast<int>(record->size / (1.0 - static_cast<double>(leading) / metrics->height));
        platform::DeleteGlyphFont(font);
        font = MakePlatformFont(record, corrected);
        if (font == nullptr) return -1;
        *metrics = platform::GetFontTextMetrics(font);
        record->leadingExtra = metrics->height - firstHeight;
    }
    // Stored only once the final font exists. When the second creation fails, the first font is
    // already deleted and fontObject is still null, so ReleaseFont has no stale pointer to delete
    // again.
    record->fontObject = font;
    return 0;
}

int RoundUp(int value, int step) {
    return (value + step - 1) / step * step;
}

int RoundUpToPowerOfTwo(int value) {
    int power = 8;
    while (power < value) power *= 2;
    return power;
}

void SizeTextureCache(FontRecord* record) {
    const int cell = record->cellSize;
    int width = kStartCacheSide, height = kStartCacheSide;
    int cells;
    if (Fonts.requestedCellCount == 0) {
        cells = (width / cell) * (height / cell);
        // Doubles width and height in turn, width first, until ten cells fit. Cells of 200 pixels
        // give 2 x 2 = 4 at 512 x 512, then 5 x 2 = 10 at 1024 x 512, which is enough.
        while (cells < kMinimumTextureCells) {
            if (width <= height) {
                width *= 2;
            } else {
                height *= 2;
            }
            cells = (width / cell) * (height / cell);
        }
    } else {
        const int side =
            RoundUpToPowerOfTwo(cell * (static_cast<int>(std::sqrt(Fonts.requestedCellCount)) + 1));
        width = height = side;
        cells = (side / cell) * (side / cell);
    }
    record->cacheWidth = width;
    record->cacheHeight = height;
    // Small cells can outnumber the slot array: cells of 8 pixels give 64 x 64 = 4096, cut to
    // 2024. The slot behind the last used one must still exist for the cell -1 marker.
    record->slotCount = cells < kMaxGlyphCells ? cells : kMaxGlyphCells;
    record->cellsPerColumn = height / cell;
}

int SetupBitmapCache(FontRecord* record) {
    const int cell = record->cellSize;
    // Type 0 needs just one bit a pixel; the edged and anti-aliased types store colour roles or
    // levels in whole bytes.
    record->bitmapDepth = record->type == 0 ? 1 : 8;
    // Cells of 24 pixels give 327680 / 576 = 568 cells. The limits that follow raise large fonts
    // to 20 cells, whatever memory that takes, and cut tiny ones to the slot array.
    int cells = Fonts.requestedCellCount != 0 ? Fonts.requestedCellCount : kBitmapCachePixels / (cell * cell);
    if (cells < kMinimumBitmapCells) cells = kMinimumBitmapCells;
    if (cells > kMaxGlyphCells) cells = kMaxGlyphCells;
    record->slotCount = cells;
    // The cells are stacked in a single column, so GetGlyphCellCorner yields x = 0 and y = cell x
    // cellSize for them, and ClearSquare may wipe full rows.
    record->cacheWidth = cell;
    record->cacheHeight = cells * cell;
    record->cellsPerColumn = cells;
    // Rows are rounded up to whole bytes: a 30-pixel cell takes 4 bytes at 1 bit and 30 bytes at 8
    // bits.
    record->bitmapPitch = (cell * record->bitmapDepth + 7) / 8;
    // The memory is not cleared here; RenderGlyphs clears a cell before it writes a glyph there.
    record->bitmapPixels =
        static_cast<uint8_t*>(TV_ALLOC(static_cast<int64_t>(record->cacheHeight) * record->bitmapPitch));
    if (record->bitmapPixels == nullptr)
        return WriteLogText("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
    return 0;
}

int FirstFreeSlot() {
    for (int slot = 0; slot < kFontSlotCount; ++slot)
        if (Fonts.slots[slot] == nullptr) return slot;
    return -1;
}

// What a font is made from; RecreateAllFonts and InitFontSystem carry it across a release.
struct FontSettings {
    char face[kFontFaceCapacity];
    int checkId, size, thickness, type, charsetCode, edgeSize, italic, spacing;
};

// Returns a copy, face name included, because callers release the record before they use the
// settings.
FontSettings SettingsOf(const FontRecord* record) {
    FontSettings settings;
    std::memcpy(settings.face, record->faceName, sizeof settings.face);
    settings.checkId = record->checkId;
    settings.size = record->size;
    settings.thickness = record->thickness;
    settings.type = record->type;
    settings.charsetCode = record->charsetCode;
    settings.edgeSize = record->edgeSize;
    settings.italic = record->italic;
    settings.spacing = record->spacing;
    return settings;
}

void ReleaseAllFonts() {
    for (int slot = 0; slot < kFontSlotCount; ++slot)
        if (Fonts.slots[slot] != nullptr) ReleaseFont(FontHandleOf(Fonts.slots[slot]->checkId, slot));
}

int CreateDefaultFont() {
    const FontDefaults& defaults = Fonts.defaults;
    // CreateFontToHandle turns the edge on for sizes above 1, so a default font without the edge
    // bit passes -1 rather than its stored edge size.
    const int edgeSize = (defaults.type & kFontTypeEdge) ? defaults.edgeSize : -1;
    return CreateFontToHandle(defaults.faceName, defaults.size, defaults.thickness, defaults.type,
                              defaults.charsetCode, edgeSize, defaults.italic);
}

}  // namespace

FontRecord* GetFontRecord(int font) {
    return FindHandleRecord(font, FontHandle, Fonts.slots, kFontSlotCount);
}

int IsFontHandleValid(int font) {
    return GetFontRecord(font) != nullptr ? 1 : 0;
}

int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charsetCode, int edgeSize,
                       int italic, int slotIndex, int checkId) {
    if (WindowSystem.windowDestroyed) return -1;
    if (size == -1) size = kDefaultSize;
    if (thickness == -1) thickness = kDefaultThickness;
    if (fontType == -1) fontType = 0;
    if (charsetCode == -1) charsetCode = WindowSystem.charsetCode;
    if (edgeSize == -1) edgeSize = kDefaultEdgeSize;
    // An edge size above 1 implies an edged font even when the type does not say so: type 0 with
    // edge size 2 becomes type 1. Size 1 is also the default value, so it leaves the type alone.
    if (edgeSize > 1) fontType |= kFontTypeEdge;
    fontType &= kFontTypeEdge | kFontTypeAntialiased;  // higher bits mean nothing

    int slot = slotIndex;
    if (slot == -1) {
        slot = FirstFreeSlot();
        if (slot < 0)
            return WriteLogFormat("作成できるフォントハンドル数 %d の限界を超えました", kFontSlotCount);
    } else if (slot < 0 || slot >= kFontSlotCount || Fonts.slots[slot] != nullptr) {
        return -1;
    }

    auto* record = static_cast<FontRecord*>(TV_ALLOC_ZERO(sizeof(FontRecord)));
    if (record == nullptr) return WriteLogText("フォント管理用メモリ領域の確保に失敗しました\n");
    // The record goes into the table before it is complete, since CreateGlyphCacheGraph,
    // ResetGlyphCache and ReleaseFont all find it through its handle.
    Fonts.slots[slot] = record;
    // Zeroed memory would read as graph 0, and ReleaseGlyphCacheGraphs releases a graph numbered 0
    // or higher. Setting -1 before anything can fail keeps an early release from touching a
    // foreign graph.
    record->cacheGraph = -1;
    record->edgeCacheGraph = -1;
    // Decided before the type is stored, because the type selects the glyph format, the bitmap
    // depth and the cache texture's format.
    if (QueryScreenDepth() == 8) fontType &= ~kFontTypeAntialiased;
    record->type = fontType;
    record->size = size;
    record->thickness = thickness;
    record->edgeSize = edgeSize;
    record->italic = italic;
    record->charsetCode = charsetCode;
    // A caller that brings its own check id gets its old handle back and leaves the counter
    // untouched; other fonts take the next id.
    if (checkId == -1) {
        checkId = Fonts.nextCheckId;
        Fonts.nextCheckId = NextHandleCheckId(Fonts.nextCheckId);
    }
    record->checkId = checkId & kHandleCheckIdMask;
    const int handle = FontHandleOf(record->checkId, slot);
    record->textureCache = Screen.hardwareRendering && Fonts.forceBitmapCache == 0 ? 1 : 0;
    if (face != nullptr) CopyFaceName(record->faceName, kFontFaceCapacity, face, charsetCode);

    platform::FontTextMetrics metrics;
    bool made = MakeLeadingCorrectedFont(record, &metrics) == 0;
    if (made) {
        const int edge = GlyphEdgeOf(record);
        // A widest character of 17 with edge 1 gives 17 + 2 + 2 = 21, rounded up to 24. The edge
        // counts twice because it surrounds the glyph, and the larger of width and height becomes
        // the side of the square cell.
        const int width = RoundUp(metrics.maxCharWidth + 2 + 2 * edge, 8);
        int height = metrics.height + 2 * edge;
        height += height & 1;
        record->cellHeight = height;
        record->cellSize = width > height ? width : height;

        if (record->textureCache) {
            SizeTextureCache(record);
            // CreateGlyphCacheGraph does nothing unless the cache is marked lost. SizeTextureCache
            // has to come first, as the graph takes its size from the record.
            record->cacheLost = 1;
            if (CreateGlyphCacheGraph(handle) != 0) {
                WriteLogText("テクスチャ文字キャッシュの作成に失敗しました\n");
                // Without a graph the font falls back to the bitmap cache below, which replaces
                // the sizes and slot count just worked out for the texture.
                record->textureCache = 0;
            } else {
                made = SetupStagingImage(record) == 0;
            }
        }
        if (made && !record->textureCache) {
            made = SetupBitmapCache(record) == 0;
            if (made && CreateGlyphCacheGraph(handle) != 0) {
                WriteLogText("フォント用描画スクリーンの作成に失敗しました\n");
                made = false;
            }
        }
    }
    if (!made) {
        // The stored check id and the handle passed to ReleaseFont are both set to 0 so that they
        // agree and the half-built record is found and freed.
        record->checkId = 0;
        ReleaseFont(FontHandleOf(0, slot));
        return -1;
    }
    // A texture font was already reset when its graph was made, but for a bitmap font this is what
    // numbers the cells, so slotCount must be final by now.
    ResetGlyphCache(handle);
    record->deletedFlag = nullptr;
    return handle;
}

int ReleaseFont(int font) {
    FontRecord* record = GetFontRecord(font);
    if (record == nullptr) return -1;
    platform::DeleteGlyphFont(record->fontObject);
    TV_FREE(record->bitmapPixels);
    // The graph holds a pointer to this record's cacheLost and sets it on release, so it has to go
    // while the record still exists.
    ReleaseGlyphCacheGraphs(record);
    TV_FREE(record->staging.pixels);
    if (record->deletedFlag != nullptr) *record->deletedFlag = 1;
    TV_FREE(record);
    Fonts.slots[HandleSlot(font)] = nullptr;
    return 0;
}

int QueryFontSize(int font) {
    const FontRecord* record = GetFontRecord(font);
    return record != nullptr ? record->size : -1;
}

int QueryFontInfo(char* face, int* size, int* thickness, int font) {
    const FontRecord* record = GetFontRecord(font);
    if (record == nullptr) return -1;
    if (face != nullptr) std::memcpy(face, record->faceName, kFontFaceCapacity);
    if (size != nullptr) *size = record->size;
    if (thickness != nullptr) *thickness = record->thickness;
    return 0;
}

int SetFontSpacing(int spacing, int font) {
    FontRecord* record = GetFontRecord(font);
    if (record == nullptr) return -1;
    record->spacing = spacing;
    return 0;
}

int SetFontDeletedFlagPointer(int font, int* flag) {
    FontRecord* record = GetFontRecord(font);
    if (record == nullptr) return -1;
    record->deletedFlag = flag;
    if (flag != nullptr) *flag = 0;
    return 0;
}

int GetDefaultFont() {
    return Fonts.defaultFont;
}

int SetDefaultFontSize(int size) {
    Fonts.defaults.size = size == -1 ? kDefaultSize : size;
    RefreshDefaultFont();
    return 0;
}

int SetDefaultFontType(int fontType) {
    Fonts.defaults.type = fontType == -1 ? 0 : fontType;
    RefreshDefaultFont();
    return 0;
}

int SetDefaultFontSizeThickness(const char*, int size, int thickness) {
    Fonts.defaults.size = size == -1 ? kDefaultSize : size;
    Fonts.defaults.thickness = thickness == -1 ? kDefaultThickness : thickness;
    RefreshDefaultFont();
    return 0;
}

int RefreshDefaultFont() {
    const FontDefaults& defaults = Fonts.defaults;
    const FontRecord* record = GetFontRecord(Fonts.defaultFont);
    // Spacing is left out of the comparison because it does not affect the cached glyphs. The
    // check id is left out too, so an unchanged default font keeps its handle.
    if (record != nullptr && std::strcmp(record->faceName, defaults.faceName) == 0 &&
        record->type == defaults.type && record->size == defaults.size &&
        record->thickness == defaults.thickness && record->charsetCode == defaults.charsetCode &&
        record->edgeSize == defaults.edgeSize && record->italic == defaults.italic)
        return 0;
    ReleaseFont(Fonts.defaultFont);
    Fonts.defaultFont = CreateDefaultFont();
    // Spacing is no creation argument and a new record starts at 0, so it is applied afterwards.
    SetFontSpacing(defaults.spacing, Fonts.defaultFont);
    return 0;
}

int InitFontSystem() {
    WriteLogText("フォントの初期化を行います\n");
    IncreaseLogIndent();
    const FontRecord* current = GetFontRecord(Fonts.defaultFont);
    const bool remembered = current != nullptr;
    FontSettings settings{};
    // Copied before ReleaseAllFonts, which frees the record that current points to.
    if (remembered) settings = SettingsOf(current);
    ReleaseAllFonts();
    if (remembered) {
        Fonts.defaultFont =
            CreateFontToHandle(settings.face, settings.size, settings.thickness, settings.type,
                               settings.charsetCode, settings.edgeSize, settings.italic);
    } else {
        Fonts.defaultFont = CreateDefaultFont();
    }
    DecreaseLogIndent();
    WriteLogText("フォントの初期化は正常に終了しました\n");
    return 0;
}

int ResetFontSystem() {
    // With the table empty, InitFontSystem finds no default font to remember and builds one from
    // the defaults set below.
    std::memset(&Fonts, 0, sizeof Fonts);
    FontDefaults& defaults = Fonts.defaults;
    defaults.size = kDefaultSize;
    defaults.thickness = kDefaultThickness;
    defaults.type = 0;
    defaults.charsetCode = WindowSystem.charsetCode;
    defaults.edgeSize = kDefaultEdgeSize;
    defaults.italic = 0;
    defaults.spacing = 0;
    InitFontSystem();
    return 0;
}

int EndFontSystem() {
    // Used here for its release of all fonts. It leaves a single new default font behind, which
    // the next line releases.
    InitFontSystem();
    ReleaseFont(Fonts.defaultFont);
    return 0;
}

int RecreateAllFonts() {
    for (int slot = 0; slot < kFontSlotCount; ++slot) {
        const FontRecord* record = Fonts.slots[slot];
        if (record == nullptr) continue;
        const FontSettings settings = SettingsOf(record);
        // The slot must be empty before CreateFontToHandle accepts it. Passing the same slot and
        // check id restores the handle, so Fonts.defaultFont and handles kept by callers stay
        // usable; if the creation fails, the slot stays empty.
        ReleaseFont(FontHandleOf(settings.checkId, slot));
        const int font = CreateFontToHandle(settings.face, settings.size, settings.thickness, settings.type,
                                            settings.charsetCode, settings.edgeSize, settings.italic, slot,
                                            settings.checkId);
        if (font >= 0) SetFontSpacing(settings.spacing, font);
    }
    return 0;
}
