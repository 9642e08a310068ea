// The glyph cache: each font keeps its rendered glyphs in square cells, filled in ring
// order from the platform's glyph bitmaps. Software fonts keep a one-cell-wide bitmap of
// 1 or 8 bits a pixel; device fonts a 16-bit staging image whose changed cells go up to
// the cache texture (edged fonts keep the edges in its right half).
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/geometry.h"
#include "engine/core/log.h"
#include "engine/core/strings.h"
#include "engine/core/window_side.h"
#include "engine/font/font.h"
#include "engine/font/font_internal.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/graph.h"
#include "platform/gdi/glyphs.h"

namespace {

// Edge masks of widths 2 to 4, centred on the glyph pixel; width 1 is the four direct
// neighbours, wider edges the full square.
constexpr const char* kEdgeDisc2[] = {".###.", "#####", "#####", "#####", ".###."};
constexpr const char* kEdgeDisc3[] = {"...#...", ".#####.", ".#####.", "#######",
                                      ".#####.", ".#####.", "...#..."};
constexpr const char* kEdgeDisc4[] = {"..#####..", ".#######.", "#########", "#########", "#########",
                                      "#########", "#########", ".#######.", "..#####.."};

// Calls visit(dy, dx), row offset first, for the pixels an edge of this width covers around one
// glyph pixel. From width 2 on the centre is visited as well, so a visitor must cope with the
// glyph's own pixel. Offsets reach edge pixels in each direction, which is why glyphs are written
// that far inside their cell.
template <typename Visit>
void ForEachEdgeOffset(int edge, Visit visit) {
    if (edge <= 0) return;
    if (edge == 1) {
        visit(-1, 0);
        visit(0, -1);
        visit(0, 1);
        visit(1, 0);
        return;
    }
    const char* const* disc = edge == 2   ? kEdgeDisc2
                              : edge == 3 ? kEdgeDisc3
                              : edge == 4 ? kEdgeDisc4
                                          : nullptr;
    // The mask is indexed from its top-left corner, so dy = -2 with edge 2 reads row 0. Width 2
    // leaves out the four corners and visits 21 of 25 pixels; width 5 has no mask and visits all
    // 121.
    for (int dy = -edge; dy <= edge; ++dy)
        for (int dx = -edge; dx <= edge; ++dx)
            if (disc == nullptr || disc[dy + edge][dx + edge] == '#') visit(dy, dx);
}

// A platform glyph bitmap: 1 bit a pixel (levels 0 and 1) or 17 grey levels.
struct GlyphBits {
    // Borrowed from RenderGlyphIntoSlot, which allocates the buffer and frees it after the glyph
    // is written.
    const uint8_t* bits;
    int pitch;
    bool monochrome;

    int Level(int row, int column) const {
        const uint8_t* line = bits + static_cast<size_t>(row) * pitch;
        // The leftmost pixel is the highest bit: column 10 is in byte 1, shifted right by 7 - 2 =
        // 5.
        if (monochrome) return (line[column >> 3] >> (7 - (column & 7))) & 1;
        return line[column];
    }
};

// The working square of a cell: where its glyph goes, limited to the cache.
struct CellSquare {
    int x, y, width, height;
};

CellSquare WorkingSquareOf(const FontRecord* record, int cell) {
    CellSquare square;
    GetGlyphCellCorner(record, cell, &square.x, &square.y);
    // The one-pixel inset of the texture cache can push the last cell past the border. With
    // 32-pixel cells in a 512-wide half, column 15 starts at 481 and has 31 pixels left. Measuring
    // against cacheWidth, which is the glyph half alone, also keeps the square out of the edge
    // half.
    square.width =
        record->cacheWidth - square.x < record->cellSize ? record->cacheWidth - square.x : record->cellSize;
    square.height =
        record->cacheHeight - square.y < record->cellSize ? record->cacheHeight - square.y : record->cellSize;
    return square;
}

// The writers depend on this: they OR bits in, skip blank pixels and compare with what is already
// there, so leftovers of an earlier glyph would show through. For a texture cache just the staging
// image is cleared; the texture follows with the next upload.
void ClearSquare(const FontRecord* record, const CellSquare& square) {
    if (!record->textureCache) {
        std::memset(record->bitmapPixels + static_cast<size_t>(square.y) * record->bitmapPitch, 0,
                    static_cast<size_t>(square.height) * record->bitmapPitch);
        return;
    }
    const ImageBuffer& staging = record->staging;
    const int bytes = staging.layout.bytesPerPixel;
    const int halves = GlyphEdgeOf(record) > 0 ? 2 : 1;
    for (int half = 0; half < halves; ++half) {
        uint8_t* corner = staging.pixels + static_cast<size_t>(square.y) * staging.pitch +
                          static_cast<size_t>(square.x + half * record->cacheWidth) * bytes;
        for (int row = 0; row < square.height; ++row)
            std::memset(corner + static_cast<size_t>(row) * staging.pitch, 0,
                        static_cast<size_t>(square.width) * bytes);
    }
}

// Bitmap cache: 1-bit glyphs of type 0, bytes otherwise (1 glyph / 2 edge for type 1, level
// - 1 for type 2, glyph level - 1 and edge level in the low and high nibbles for type 3).
void WriteBitmapGlyph(const FontRecord* record, const CellSquare& square, const GlyphBits& glyph, int width,
                      int height, int edge) {
    // Relies on a cleared cell and on a width and height already cut so that the glyph plus its
    // edge on both sides fits.
    uint8_t* corner = record->bitmapPixels + static_cast<size_t>(square.y) * record->bitmapPitch;
    const int pitch = record->bitmapPitch;
    auto at = [&](int row, int column) -> uint8_t& { return corner[row * pitch + column]; };
    switch (record->type) {
        case 0:
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column)
                    if (glyph.Level(row, column))
                        at(row, column >> 3) |= static_cast<uint8_t>(0x80 >> (column & 7));
            break;
        case kFontTypeEdge:
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column) {
                    if (!glyph.Level(row, column)) continue;
                    // The glyph pixel overwrites an edge value left by an earlier neighbour, and
                    // the check below keeps edges from replacing glyph pixels, so the glyph wins
                    // whatever the scan order.
                    at(edge + row, edge + column) = 1;
                    ForEachEdgeOffset(edge, [&](int dy, int dx) {
                        uint8_t& pixel = at(edge + row + dy, edge + column + dx);
                        if (pixel != 1) pixel = 2;
                    });
                }
            break;
        case kFontTypeAntialiased:
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column) {
                    const int level = glyph.Level(row, column);
                    // Levels 1 to 16 are stored as 0 to 15, so level 1 ends up the same as an
                    // empty pixel.
                    if (level) at(row, column) = static_cast<uint8_t>(level - 1);
                }
            break;
        default:  // edged and anti-aliased
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column) {
                    const int level = glyph.Level(row, column);
                    if (!level) continue;
                    // ORed in because the high nibble may already hold an edge level from a
                    // neighbour scanned earlier.
                    at(edge + row, edge + column) |= static_cast<uint8_t>(level - 1);
                    ForEachEdgeOffset(edge, [&](int dy, int dx) {
                        uint8_t& pixel = at(edge + row + dy, edge + column + dx);
                        // Overlapping edges keep the strongest level instead of adding up: after a
                        // neighbour of level 9 stored 8, one of level 5 offers 4 and changes
                        // nothing. The low nibble with the glyph is preserved.
                        if ((pixel >> 4) < level - 1)
                            pixel = static_cast<uint8_t>((pixel & 15) | (level - 1) << 4);
                    });
                }
            break;
    }
}

// The staging image's pixels, addressed from a cell square's corner in either half.
struct StagingCanvas {
    uint8_t* corner;
    int pitch;
    int bytes;
    int halfBytes;  // from the glyph half to the edge half
    uint32_t white;
    uint32_t fullAlpha;
    int levelShift;

    uint8_t* Address(int half, int row, int column) const {
        return corner + half * halfBytes + row * pitch + column * bytes;
    }
    uint32_t Get(int half, int row, int column) const {
        const uint8_t* p = Address(half, row, column);
        // Two-byte pixels are put together low byte first, matching Set. WriteTextureGlyph also
        // keeps raw levels in these pixels for a while, so Get has to return exactly what Set
        // stored.
        if (bytes == 2) return static_cast<uint32_t>(p[0] | p[1] << 8);
        uint32_t value;
        std::memcpy(&value, p, 4);
        return value;
    }
    void Set(int half, int row, int column, uint32_t value) const {
        uint8_t* p = Address(half, row, column);
        if (bytes == 2) {
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>(value >> 8);
        } else {
            std::memcpy(p, &value, 4);
        }
    }
    // Grey level 0..16 as white with alpha: level - 1 in a 4-bit alpha, level 0 white alone.
    uint32_t LevelPixel(int level) const {
        if (level == 0) return white;
        // With the 4-bit alpha at bit 12, level 16 gives 0x10000 - 1 = 0xFFFF, alpha 15, and level
        // 1 gives 0x0FFF, alpha 0. The bits filled in below the alpha are already set in white
        // there. The 64-bit shift is for 32-bit pixels, where 16 << 28 would not fit in 32 bits.
        return white | static_cast<uint32_t>((static_cast<uint64_t>(level) << levelShift) - 1);
    }
};

StagingCanvas StagingCanvasOf(const FontRecord* record, const CellSquare& square) {
    const ImageBuffer& staging = record->staging;
    const PixelLayout& layout = staging.layout;
    StagingCanvas canvas;
    canvas.bytes = layout.bytesPerPixel;
    canvas.pitch = staging.pitch;
    canvas.corner = staging.pixels + static_cast<size_t>(square.y) * staging.pitch +
                    static_cast<size_t>(square.x) * canvas.bytes;
    canvas.halfBytes = record->cacheWidth * canvas.bytes;
    canvas.white = layout.redMask | layout.greenMask | layout.blueMask;
    canvas.fullAlpha = layout.alphaMask;
    // Finds the position of the alpha's top four bits: shift 12 and width 4 give 12, shift 24 and
    // width 8 give 28.
    const int shift = layout.alphaShift + layout.alphaWidth - 4;
    canvas.levelShift = shift > 0 ? shift : 0;
    return canvas;
}

// Texture cache: white pixels whose alpha carries the glyph; the edge in the right half.
void WriteTextureGlyph(const FontRecord* record, const CellSquare& square, const GlyphBits& glyph, int width,
                       int height, int edge) {
    // The canvas starts at the cell's corner, and half 1 addresses the same cell in the edge half,
    // cacheWidth pixels to the right. Glyph and edge never share a pixel here, so unlike in the
    // bitmap cache neither has to give way to the other.
    const StagingCanvas canvas = StagingCanvasOf(record, square);
    const uint32_t opaque = canvas.white | canvas.fullAlpha;
    switch (record->type) {
        case 0:
            // Blank pixels inside the box are written as white with zero alpha rather than left at
            // zero, so their colour matches that of the glyph pixels.
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column)
                    canvas.Set(0, row, column, glyph.Level(row, column) ? opaque : canvas.white);
            break;
        case kFontTypeEdge:
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column) {
                    if (!glyph.Level(row, column)) continue;
                    canvas.Set(0, edge + row, edge + column, opaque);
                    ForEachEdgeOffset(edge, [&](int dy, int dx) {
                        if ((canvas.Get(1, edge + row + dy, edge + column + dx) & canvas.fullAlpha) == 0)
                            canvas.Set(1, edge + row + dy, edge + column + dx, opaque);
                    });
                }
            break;
        case kFontTypeAntialiased:
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column)
                    canvas.Set(0, row, column, canvas.LevelPixel(glyph.Level(row, column)));
            break;
        default: {  // edged and anti-aliased: raw levels first, then pixels
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column) {
                    const int level = glyph.Level(row, column);
                    if (!level) continue;
                    canvas.Set(0, edge + row, edge + column, static_cast<uint32_t>(level));
                    // Overlapping edge contributions add up like coverages.
                    ForEachEdgeOffset(edge, [&](int dy, int dx) {
                        // Multiplies what both levels leave uncovered: 8 and 8 give (256 - 8 x 8)
                        // >> 4 = 12. An empty pixel takes the new level unchanged, and a full one
                        // stays at 16, so the result keeps to the 0 to 16 that LevelPixel expects.
                        const int covered =
                            static_cast<int>(canvas.Get(1, edge + row + dy, edge + column + dx));
                        canvas.Set(1, edge + row + dy, edge + column + dx,
                                   static_cast<uint32_t>((256 - (16 - covered) * (16 - level)) >> 4));
                    });
                }
            // A separate pass, because the sums above need raw levels until the last glyph pixel
            // has been added. It covers the box with its edge, so blank pixels there become
            // transparent white too.
            for (int half = 0; half < (edge > 0 ? 2 : 1); ++half)
                for (int row = 0; row < height + 2 * edge; ++row)
                    for (int column = 0; column < width + 2 * edge; ++column)
                        canvas.Set(half, row, column,
                                   canvas.LevelPixel(static_cast<int>(canvas.Get(half, row, column))));
            break;
        }
    }
}

// Sends the changed part of the staging image to the cache texture.
void UploadGlyph(const FontRecord* record, const CellSquare& square, int width, int height, int edge) {
    // Without an edge the full square is sent, which also wipes what a larger earlier glyph left
    // in the texture.
    if (edge == 0) {
        const IntRect rect{square.x, square.y, square.x + square.width, square.y + square.height};
        TransferImageToGraphAt(nullptr, nullptr, nullptr, 0, &record->staging, nullptr, &rect, square.x,
                               square.y, record->cacheGraph);
        return;
    }
    // An edged glyph sends just its box with the edge, once per half. Older pixels outside the box
    // may remain in the texture, but the slot's width and height do not reach them.
    for (int half = 0; half < 2; ++half) {
        const int x = square.x + half * record->cacheWidth;
        const IntRect rect{x, square.y, x + width + 2 * edge, square.y + height + 2 * edge};
        TransferImageToGraphAt(nullptr, nullptr, nullptr, 0, &record->staging, nullptr, &rect, x, square.y,
                               record->cacheGraph);
    }
}

bool IsSpace(const uint8_t* code) {
    return code[0] == 0x20 || (code[0] == 0x81 && code[1] == 0x40);
}

// Fetches and writes one glyph into a slot whose cell is cleared. Fills the box and advance
// without the edge; false when the platform fails.
bool RenderGlyphIntoSlot(FontRecord* record, GlyphSlot* slot, const uint8_t* code, int ascent, int edge) {
    // The platform takes a double-byte character with its first byte high, so 0x82 0xA0 becomes
    // 0x82A0. The code map's key has the opposite order, 0xA082, and the two must not be mixed.
    const uint32_t value = code[1] == 0 ? code[0] : static_cast<uint32_t>(code[0] << 8 | code[1]);
    const auto format = (record->type & kFontTypeAntialiased) ? platform::GlyphFormat::Gray17
                                                              : platform::GlyphFormat::Monochrome;
    platform::GlyphMetrics metrics;
    // The first call passes no buffer and returns the byte count with the metrics; the second
    // fills a buffer of that size. Zero means nothing to draw, a negative value a failure.
    const long size = platform::GetGlyphBitmap(record->fontObject, value, format, &metrics, nullptr, 0);
    if (size < 0) {
        WriteLogText("GetGlyphOutline 関数が失敗しました\n");
        return false;
    }
    slot->advance = static_cast<int16_t>(metrics.advanceX);
    slot->originX = 0;
    slot->top = 0;
    slot->width = 0;
    slot->height = 0;
    // Spaces, and any glyph with nothing to draw, only advance.
    if (IsSpace(code) || size == 0 || metrics.blackBoxWidth <= 0 || metrics.blackBoxHeight <= 0) return true;

    auto* bits = static_cast<uint8_t*>(TV_ALLOC_ZERO(size));
    if (bits == nullptr) FatalExit("アンチエイリアス文字取得用バッファの確保に失敗しました");
    if (platform::GetGlyphBitmap(record->fontObject, value, format, nullptr, bits,
                                 static_cast<size_t>(size)) < 0) {
        WriteLogText("GetGlyphOutline 関数が失敗しました\n");
        TV_FREE(bits);
        return false;
    }
    // Rows are padded to multiples of 4 bytes, so the row length is derived from the total: a
    // 10-pixel grey row takes 12 bytes, and 144 bytes over 12 rows give 12.
    const GlyphBits glyph{bits, static_cast<int>(size / metrics.blackBoxHeight) & ~3,
                          format == platform::GlyphFormat::Monochrome};
    // A box larger than its cell (an italic overhang) is cut to the cell.
    const CellSquare square = WorkingSquareOf(record, slot->cell);
    // The edge needs room on both sides, so it is taken off twice. Cutting shortens the box on the
    // right and at the bottom, while the advance keeps its full value.
    int width = metrics.blackBoxWidth, height = metrics.blackBoxHeight;
    if (width > square.width - 2 * edge) width = square.width - 2 * edge;
    if (height > square.height - 2 * edge) height = square.height - 2 * edge;
    // If the edge leaves no room in the cell, the slot keeps its empty box and the character
    // merely advances.
    if (width > 0 && height > 0) {
        slot->originX = static_cast<int16_t>(metrics.originX);
        // An ascent of 18 and a glyph origin 14 above the baseline put the box 4 pixels below the
        // cell top.
        slot->top = static_cast<int16_t>(ascent - metrics.originY);
        slot->width = static_cast<int16_t>(width);
        slot->height = static_cast<int16_t>(height);
        if (record->textureCache) {
            WriteTextureGlyph(record, square, glyph, width, height, edge);
            UploadGlyph(record, square, width, height, edge);
        } else {
            WriteBitmapGlyph(record, square, glyph, width, height, edge);
        }
    }
    TV_FREE(bits);
    return true;
}

}  // namespace

// Forgets the glyphs without touching pixels. Map entries and slots point at each other, so both
// are cleared together; clearing one alone would leave pointers to stale glyphs. Call it once
// slotCount is set, as the numbering depends on it.
int ResetGlyphCache(int font) {
    FontRecord* record = GetFontRecord(font);
    if (record == nullptr) return -1;
    std::memset(record->codeMap, 0, sizeof record->codeMap);
    std::memset(record->slots, 0, sizeof record->slots);
    for (int i = 0; i < record->slotCount; ++i) record->slots[i].cell = i;
    // The array has one slot more than the largest slotCount, so this index is valid even with
    // 2024 cells.
    record->slots[record->slotCount].cell = -1;
    record->ringPosition = 0;
    return 0;
}

int SetupStagingImage(FontRecord* record) {
    GraphFormatDesc desc{};
    desc.isTexture = 1;
    // Depth, alpha and alpha test follow the same rule as the settings in CreateGlyphCacheGraph,
    // so that staging image and texture agree: anti-aliased fonts get an alpha channel, the others
    // a colour key. A change to one belongs in the other.
    desc.depth = 16;
    desc.hasAlpha = (record->type & kFontTypeAntialiased) ? 1 : 0;
    desc.useAlphaTest = desc.hasAlpha ? 0 : 1;
    ImageBuffer& staging = record->staging;
    staging.layout = *PickTextureColorFormat(&desc);
    // An edged font with a 512-pixel glyph half has a 1024-pixel staging row, 2048 bytes at 2
    // bytes a pixel.
    staging.width = record->cacheWidth * (GlyphEdgeOf(record) > 0 ? 2 : 1);
    staging.height = record->cacheHeight;
    staging.pitch = staging.width * staging.layout.bytesPerPixel;
    staging.mipCount = 0;
    staging.pixels =
        static_cast<uint8_t*>(TV_ALLOC_ZERO(static_cast<int64_t>(staging.pitch) * staging.height));
    if (staging.pixels == nullptr)
        return WriteLogText("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
    return 0;
}

void ReleaseGlyphCacheGraphs(FontRecord* record) {
    if (record->cacheGraph >= 0) {
        ReleaseGraph(record->cacheGraph);
        ReleaseGraph(record->edgeCacheGraph);
    }
    record->cacheGraph = -1;
    record->edgeCacheGraph = -1;
}

int CreateGlyphCacheGraph(int font) {
    FontRecord* record = GetFontRecord(font);
    if (record == nullptr) return -1;
    // Cheap to call again: unless the graph's release or CreateFontToHandle has set the mark, the
    // existing graph and its glyphs stay.
    if (record->cacheLost != 1) return 0;
    record->cacheLost = 0;

    // Graph creation reads these settings from shared state, so they are saved here and restored
    // before the result is checked, on success and failure alike.
    const int savedAlpha = GetNewGraphAlpha();
    const int savedDepth = GetNewGraphColorDepth();
    const int savedKey = IsColorKeyEnabled();
    const int antialiased = (record->type & kFontTypeAntialiased) ? 1 : 0;
    SetNewGraphAlpha(antialiased);
    SetColorKeyEnabled(antialiased ? 0 : 1);
    SetNewGraphColorDepth(16);
    const bool edged = GlyphEdgeOf(record) > 0;
    const int graph = CreateBlankGraph(record->cacheWidth * (edged ? 2 : 1), record->cacheHeight);
    int edgeGraph = -1;
    // The edge graph is a view of the right half, so an upload to the parent graph at x +
    // cacheWidth shows up in it.
    if (graph >= 0 && edged)
        edgeGraph = CreateSubGraph(record->cacheWidth, 0, record->cacheWidth, record->cacheHeight, graph);
    SetNewGraphAlpha(savedAlpha);
    SetNewGraphColorDepth(savedDepth);
    SetColorKeyEnabled(savedKey);
    if (graph < 0) return -1;

    record->cacheGraph = graph;
    record->edgeCacheGraph = edgeGraph;
    // Whoever releases the graph (a screen-mode change releases them all) marks the cache lost.
    SetGraphDeletedFlagPointer(graph, &record->cacheLost);
    FillGraphColor(graph, 255, 255, 255, 0);
    // The new texture holds no glyphs. Without the reset, PrepareGlyphs would still count the old
    // ones as present and never render them again.
    ResetGlyphCache(font);
    return 0;
}

GlyphSlot* RenderGlyphs(int font, int count, const uint8_t* codes) {
    FontRecord* record = GetFontRecord(font);
    // Returns null without rendering while drawing is suppressed; the map then does not list the
    // requested codes as present, so a later call can render them.
    if (record == nullptr || Graphics.draw.drawSuppressed) return nullptr;
    const int ascent = platform::GetFontTextMetrics(record->fontObject).ascent;
    const int edge = GlyphEdgeOf(record);
    GlyphSlot* last = nullptr;
    for (int i = 0; i < count; ++i) {
        const uint8_t* code = codes + 3 * i;
        GlyphSlot* slot = &record->slots[record->ringPosition];
        // The ring has come round to its oldest glyph. Its map entry is cleared first, since it
        // would otherwise keep pointing at a slot that is about to hold another character.
        if (slot->inUse) {
            slot->mapEntry->present = 0;
            slot->mapEntry->slot = nullptr;
            slot->inUse = 0;
        }
        ClearSquare(record, WorkingSquareOf(record, slot->cell));
        // After a failure the slot stays unused and the ring does not move, so the next code tries
        // the same slot.
        if (!RenderGlyphIntoSlot(record, slot, code, ascent, edge)) continue;
        // spaces too: their box is the edge alone, which draws nothing once the texture holds
        // the cleared box instead of what the cell's earlier glyph left there
        if (record->textureCache && edge > 0 && slot->width == 0)
            UploadGlyph(record, WorkingSquareOf(record, slot->cell), 0, 0, edge);
        // Added after rendering, because the test above needs the bare width to recognise empty
        // glyphs. With edge 2 an advance of 10 becomes 14, and a space gets a 4 x 4 box.
        slot->advance = static_cast<int16_t>(slot->advance + 2 * edge);
        slot->width = static_cast<int16_t>(slot->width + 2 * edge);
        slot->height = static_cast<int16_t>(slot->height + 2 * edge);
        CodeMapEntry* entry = &record->codeMap[code[0] | code[1] << 8];
        entry->present = 1;
        entry->slot = slot;
        slot->mapEntry = entry;
        slot->inUse = 1;
        record->ringPosition = record->ringPosition + 1 == record->slotCount ? 0 : record->ringPosition + 1;
        last = slot;
    }
    return last;
}

namespace {

// Work space of PrepareGlyphs for texts of up to kStaticTextBytes bytes.
constexpr int kStaticTextBytes = 256;
// These buffers are shared by all calls with short texts, so calls must not overlap, and codes
// left here last until the next such call.
uint8_t staticCodes[3 * kStaticTextBytes];
uint8_t staticQueue[3 * kStaticTextBytes];
uint16_t staticQueueKeys[kStaticTextBytes];

}  // namespace

// Looks up each character, queues the missing ones once and hands them to RenderGlyphs. A codes
// buffer from the caller needs 3 bytes per text byte, the case where each character is a single
// byte. The result is 0 even if some glyphs could not be rendered, so a code that comes back may
// still be absent from the map.
int PrepareGlyphs(const char* text, int length, int font, uint8_t* codes, int* count) {
    FontRecord* record = GetFontRecord(font);
    if (record == nullptr) return -1;
    int bytes = static_cast<int>(std::strlen(text));
    if (length != -1 && length < bytes) bytes = length;

    uint16_t* queueKeys = staticQueueKeys;
    uint8_t* queue = staticQueue;
    void* block = nullptr;
    if (bytes > kStaticTextBytes) {
        // queued keys, queued codes, and the codes when the caller gives no buffer
        block = TV_ALLOC(static_cast<int64_t>(bytes) * 8);
        if (block == nullptr) return -1;
        // Each text byte gets 8 bytes: 2 for a key, 3 for a queued code and 3 for a code. For 300
        // bytes the keys start at 0, the queue at 600 and the codes at 1500. The keys come first
        // so that they are aligned for 16-bit access.
        queueKeys = static_cast<uint16_t*>(block);
        queue = static_cast<uint8_t*>(block) + 2 * static_cast<size_t>(bytes);
        if (codes == nullptr) codes = queue + 3 * static_cast<size_t>(bytes);
    } else if (codes == nullptr) {
        codes = staticCodes;
    }

    const auto* in = reinterpret_cast<const uint8_t*>(text);
    int characters = 0, queued = 0;
    for (int position = 0; position < bytes; ++characters) {
        uint8_t* code = codes + 3 * characters;
        code[0] = in[position];
        code[1] = 0;
        code[2] = 0;
        if (IsDoubleByteLead(in + position, record->charsetCode)) {
            // A lead byte that is last within the length still takes the byte after it, at the end
            // of the text the terminating zero. The position then passes the end and the loop
            // stops, so there are never more characters than bytes.
            code[1] = in[position + 1];
            position += 2;
        } else {
            position += 1;
        }
        const uint16_t key = static_cast<uint16_t>(code[0] | code[1] << 8);
        CodeMapEntry& entry = record->codeMap[key];
        // Marking the entry now keeps repeats out of the queue: "aab" queues a and b once each.
        // The limit keeps one batch from going round the ring and overwriting its own glyphs;
        // missing characters beyond it stay unrendered.
        if (!entry.present && queued < record->slotCount) {
            entry.present = 1;
            std::memcpy(queue + 3 * queued, code, 3);
            queueKeys[queued++] = key;
        }
    }
    // The marks served only to find repeats, and these entries have no valid slot yet.
    // RenderGlyphs marks an entry again once its glyph exists, so those that fail or are
    // suppressed remain absent.
    for (int i = 0; i < queued; ++i) record->codeMap[queueKeys[i]].present = 0;
    if (queued > 0) RenderGlyphs(font, queued, queue);
    if (count != nullptr) *count = characters;
    TV_FREE(block);
    return 0;
}
