// The graph handle table, backings and their texture tiling, the per-graph draw
// information and the release of graphs.
#include <cstring>
#include <unordered_set>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/window_side.h"
#include "engine/graphics/calls_above.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw_internal.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"

// Holds the slot table that turns graph handles into records, and the counted backings those
// records look into. A handle is made empty by NewGraphHandle, then gets either a backing of its
// own from SetupGraphImage or a window on a parent's from DeriveGraphRecord; both finish in
// BuildGraphDrawInfo, which turns the window into a MEMIMG view or into tile records. ReleaseGraph
// undoes this and frees a backing with its last graph. After device loss the table is walked once
// per backing, because cells of one sheet share theirs. The creation settings are read only while
// a backing is being described, so later changes to them leave existing graphs alone.
GraphHandleTable Graphs;

namespace {

constexpr int kSoftwareFormat16 = 18;  // software backings' format indices
// A starting allocation, not a limit: BuildGraphDrawInfo resizes the array to the exact number of
// tiles the graph meets.
constexpr int kInitialTileRecords = 4;

// Read at the moment a backing is made. The backing or tile then carries its own unwritten mark,
// so the pending clear is still known after this has been switched off.
bool graphClearsDeferred = false;

// Every depth other than 16 counts as 32, so a 24-bit screen gives 32-bit graphs.
int ScreenDepthForGraphs() {
    return QueryScreenDepth() == 16 ? 16 : 32;
}

// A user limit of 0 means that none is set, and the device's own maximum applies.
int MaxTextureSize() {
    int userMax = Device.formats.slots[kSlotUserMaxTextureSize];
    return userMax != 0 ? userMax : Device.maxTextureSize;
}

// A full mip chain: one level plus each halving until both sides are 1.
int FullMipChainLevels(int width, int height) {
    int levels = 1;
    while (width > 1 || height > 1) {
        // A side that has reached 1 stays there while the other goes on halving: 8 x 2 gives 4 x
        // 1, 2 x 1 and 1 x 1, four levels with the first.
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        ++levels;
    }
    return levels;
}

// For a backing that no graph refers to any more. The device objects or the MEMIMG go first, since
// the pointers to them live in the block freed last; the tile array is part of that block and
// needs no free of its own.
void FreeBacking(GraphBacking* backing) {
    if (backing->desc.isTexture) {
        ReleaseGraphTextures(backing);
    } else {
        ReleaseMemImage(&backing->image);
    }
    TV_FREE(backing);
}

}  // namespace

// Appends at endIndex and looks for holes left by released graphs only once the end has reached
// the table's size. The new record has no backing yet, so it cannot be drawn until it is set up or
// derived.
int NewGraphHandle() {
    int slot = Graphs.endIndex;
    if (Graphs.liveCount >= kGraphSlotCount) FatalExit("グラフィックの数が許容量を越えました終了します");
    if (slot >= kGraphSlotCount) {
        // The live count was checked above, so at least one slot is empty and this search ends
        // inside the table.
        slot = 0;
        while (Graphs.slots[slot] != nullptr) ++slot;
    }
    auto* graph = static_cast<GraphRecord*>(TV_ALLOC_ZERO(sizeof(GraphRecord)));
    if (graph == nullptr) FatalExit("メモリの確保に失敗しました");
    graph->tiles = static_cast<TileDrawRecord*>(TV_ALLOC_ZERO(sizeof(TileDrawRecord) * kInitialTileRecords));
    if (graph->tiles == nullptr) FatalExit("メモリの確保に失敗しました");
    // The check id is kept in the record and built into the handle, and it moves on for each new
    // graph, so a reused slot does not simply hand out the previous graph's handle again.
    graph->checkId = Graphs.nextCheckId;
    Graphs.nextCheckId = NextHandleCheckId(Graphs.nextCheckId);
    graph->handle = MakeHandleValue(GraphHandle, graph->checkId, slot);
    graph->movie = -1;
    Graphs.slots[slot] = graph;
    ++Graphs.liveCount;
    // Only an appended graph moves the end; a filled hole lies below it already.
    if (slot == Graphs.endIndex) ++Graphs.endIndex;
    return graph->handle;
}

GraphRecord* GetGraphRecord(int handle) {
    return FindHandleRecord(handle, GraphHandle, Graphs.slots, kGraphSlotCount);
}

int IsGraphHandleValid(int handle) {
    return GetGraphRecord(handle) != nullptr ? 1 : 0;
}

// The order of the tests sets the priority: compression, then drawable, then alpha, then colour
// key. A drawable float graph has compression 6 or 7 and so gets a float target slot before
// isDrawable is looked at. In the plain kinds the 32-bit slot follows the 16-bit one, hence the
// added wide.
int SelectTextureFormatIndex(const GraphFormatDesc* desc) {
    const int wide = desc->depth != 16 ? 1 : 0;
    if (desc->compression >= 1 && desc->compression <= 5) return kSlotDxt1 + desc->compression - 1;
    if (desc->compression == 6) return kSlotTargetFloat16;
    if (desc->compression == 7) return kSlotTargetFloat32;
    if (desc->isDrawable) {
        // Drawable graphs with alpha have a single 32-bit slot, so a depth of 16 makes no
        // difference here.
        if (desc->hasAlpha || desc->useAlphaTest) return kSlotTargetAlpha32;
        return kSlotTarget16 + wide;
    }
    if (desc->hasAlpha) return kSlotAlpha16 + wide;
    if (desc->useAlphaTest) return kSlotAlphaTest16 + wide;
    return kSlotColor16 + wide;
}

// The layouts are built on the first call and shared afterwards; callers get a pointer into a
// static array and must not free it. Positions in the array have to agree with the slot numbers
// SelectTextureFormatIndex returns.
const PixelLayout* PickTextureColorFormat(const GraphFormatDesc* desc) {
    static PixelLayout layouts[16];
    static bool built = false;
    if (!built) {
        struct Masks {
            int depth;
            uint32_t red, green, blue, alpha;
        };
        constexpr Masks k565{16, 0xF800, 0x07E0, 0x001F, 0};
        constexpr Masks kX888{32, 0xFF0000, 0xFF00, 0xFF, 0};
        constexpr Masks kA888{32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        constexpr Masks kA444{16, 0x0F00, 0x00F0, 0x000F, 0xF000};
        constexpr Masks kA555{16, 0x7C00, 0x03E0, 0x001F, 0x8000};
        const Masks table[14] = {k565,  kX888, kA444, kA888, kA555, kA888, kA888,
                                 kA888, kA888, kA888, kA888, k565,  kX888, kA888};
        for (int i = 0; i < 14; ++i) {
            InitLayoutFromMasks(&layouts[i], table[i].depth, table[i].red, table[i].green, table[i].blue,
                                table[i].alpha);
        }
        // Entries 6 to 10 were given plain 32-bit masks by the loop above and are turned into DXT
        // layouts here. The depth is the average bits per pixel: 4 for DXT1, 8 for the others.
        // DXT3, for example, lands in entry 8 with depth 8.
        for (int dxt = 1; dxt <= 5; ++dxt) {
            layouts[5 + dxt].depth = dxt == 1 ? 4 : 8;
            layouts[5 + dxt].compression = static_cast<uint32_t>(dxt);
        }
        // Four channels of 16-bit float make 64 bits per pixel, and four of 32-bit float make 128
        // in the next entry.
        layouts[14].depth = 64;
        layouts[14].compression = 6;
        layouts[15].depth = 128;
        layouts[15].compression = 7;
        built = true;
    }
    int index = SelectTextureFormatIndex(desc);
    return index >= 0 && index < 16 ? &layouts[index] : nullptr;
}

// Works on one side at a time; LayOutTiles calls it for the width and the height and crosses the
// two lists. The tiles together may reach past the size, and the excess is padding that usedWidth
// and usedHeight later leave out.
int SplitIntoTextureTiles(int size, const GraphFormatDesc* desc, int* sizes, int capacity) {
    const int maxSize = MaxTextureSize();
    // Exact sizes are used only for drawable graphs, and only where the device takes sizes that
    // are not powers of two, at least conditionally.
    const bool freeSizes = !Device.powerOfTwoRequired || Device.nonPowerOfTwoConditional;
    if (desc->isDrawable && freeSizes && size <= maxSize) {
        sizes[0] = size;
        return 1;
    }
    if (size <= 8) {
        sizes[0] = 8;
        return 1;
    }
    // The largest halving of the maximum that is not above the size, but at least 8. With a
    // maximum of 2048, a size of 300 gives 256; a size above the maximum keeps the maximum.
    int edge = maxSize;
    while (edge > 8 && edge > size) edge /= 2;

    int screenWidth = 0;
    QueryScreenSize(&screenWidth, nullptr);
    // Both sides of a graph are compared with the screen's width here, the height too.
    const bool singleTexture = Device.formats.slots[kSlotSingleTexture] == 1 || desc->isDrawable ||
                               desc->isBlendImage ||
                               (Device.formats.slots[kSlotUserMaxTextureSize] == 0 && size < screenWidth);
    // One texture covers the side if the next step up still fits the device: 300 has edge 256 and
    // takes 512, while 256 takes exactly 256. Larger sizes fall through to the split below even
    // when a single texture is wanted.
    if (2 * edge <= maxSize && singleTexture) {
        sizes[0] = edge < size ? edge * 2 : edge;
        return 1;
    }

    int count = 0;
    int left = size;
    while (left > 0) {
        // Tested before the write, so the list never runs past capacity; 0 tells the caller that
        // the side does not fit.
        if (count == capacity) return 0;
        sizes[count++] = edge;
        left -= edge;
        if (left <= 0) break;
        // A remainder above three quarters of the edge is taken in by doubling the last tile
        // rather than adding small ones. For size 500 and edge 256, 244 is left, more than 192, so
        // one tile of 512 covers it all.
        if (left > edge * 3 / 4 && edge < maxSize) {
            sizes[count - 1] = edge * 2;
            break;
        }
        while (left < edge && edge > 8) edge /= 2;
    }
    // Two equal tiles at the end become one of twice the size. Split this way under a maximum of
    // 2048, 300 first gives 256, 32, 8, 8 and ends as 256, 32, 16, which covers 304.
    if (count >= 2 && sizes[count - 1] == sizes[count - 2] && sizes[count - 1] * 2 <= maxSize) {
        sizes[count - 2] *= 2;
        --count;
    }
    return count;
}

namespace {

// The device backing's tile grid, with non-square tiles cut into squares where the device
// wants square textures. Returns the tile count, 0 when it does not fit.
int LayOutTiles(int width, int height, const GraphFormatDesc* desc, GraphTile* tiles) {
    int columns[kMaxGraphTiles], rows[kMaxGraphTiles];
    const int columnCount = SplitIntoTextureTiles(width, desc, columns, kMaxGraphTiles);
    const int rowCount = SplitIntoTextureTiles(height, desc, rows, kMaxGraphTiles);
    // Checked before any tile is written, because the caller's array has room for kMaxGraphTiles:
    // 16 columns by 16 rows just fit, 17 by 16 do not.
    if (columnCount == 0 || rowCount == 0 || columnCount * rowCount > kMaxGraphTiles) return 0;

    int count = 0;
    for (int row = 0, y = 0; row < rowCount; y += rows[row++]) {
        for (int column = 0, x = 0; column < columnCount; x += columns[column++]) {
            tiles[count++] = GraphTile{nullptr, nullptr, nullptr, nullptr,         nullptr,   x,
                                       y,       0,       0,       columns[column], rows[row], 0};
        }
    }
    if (Device.caps.squareOnly) {
        // The count is fixed before cutting, so the squares appended behind the grid are not
        // visited again. A 256 x 64 tile keeps its first 64 x 64 square in place and appends three
        // more at x + 64, + 128 and + 192.
        const int gridCount = count;
        for (int i = 0; i < gridCount; ++i) {
            GraphTile& tile = tiles[i];
            const int side = tile.textureWidth < tile.textureHeight ? tile.textureWidth : tile.textureHeight;
            const bool tall = tile.textureHeight > tile.textureWidth;
            const int pieces = (tall ? tile.textureHeight : tile.textureWidth) / side;
            for (int piece = 1; piece < pieces; ++piece) {
                if (count == kMaxGraphTiles) return 0;
                GraphTile square = tile;
                square.x += tall ? 0 : piece * side;
                square.y += tall ? piece * side : 0;
                square.textureWidth = square.textureHeight = side;
                tiles[count++] = square;
            }
            tile.textureWidth = tile.textureHeight = side;
        }
    }
    for (int i = 0; i < count; ++i) {
        GraphTile& tile = tiles[i];
        // The picture may end inside a tile: at width 300, a 64-wide tile at x 256 holds 44
        // picture columns.
        tile.usedWidth = width - tile.x < tile.textureWidth ? width - tile.x : tile.textureWidth;
        tile.usedHeight = height - tile.y < tile.textureHeight ? height - tile.y : tile.textureHeight;
        // After cutting into squares a tile can lie wholly in the padding. A picture 300 wide in a
        // 512 x 32 texture has a square at x 320, where 300 - 320 would give -20.
        if (tile.usedWidth < 0) tile.usedWidth = 0;
        if (tile.usedHeight < 0) tile.usedHeight = 0;
    }
    return count;
}

// A software backing: a MEMIMG of the settings' depth, drawable unless a blend image.
void DescribeMemoryBacking(GraphFormatDesc* desc, int palettised) {
    desc->isTexture = 0;
    desc->compression = 0;
    desc->depth = static_cast<uint8_t>(
        Graphics.draw.newGraphColorDepth != 0 ? Graphics.draw.newGraphColorDepth : ScreenDepthForGraphs());
    desc->isPalettised = static_cast<uint8_t>(palettised);
    // Reads isBlendImage, so the caller must have set it before. It and hasAlpha are left as they
    // are, which lets MoveGraphBackingsToMemory pass in the description of a former device
    // backing.
    desc->isDrawable = desc->isBlendImage ? 0 : 1;
    desc->useSystemCopy = 0;
    desc->mipLevels = 0;
    desc->useAlphaTest = 0;
}

// The format description of a new graph from the creation settings.
GraphFormatDesc DescribeNewGraph(int mipLevels, int width, int height, int hasAlpha, int palettised,
                                 int compression) {
    const DrawSettings& settings = Graphics.draw;
    GraphFormatDesc desc{};
    desc.isTexture = Screen.hardwareRendering ? 1 : 0;
    desc.useSystemCopy = static_cast<uint8_t>(settings.systemCopyGraphs);
    desc.compression = static_cast<uint8_t>(compression);

    if (mipLevels == -1) {
        const int setting = Device.newGraphMipLevels;
        // For -1 the setting decides: 0 means one level, a positive value is the level count
        // itself, and a negative one asks for the full chain.
        mipLevels = setting == 0 ? 1 : setting > 0 ? setting : FullMipChainLevels(width, height);
    }
    desc.mipLevels = static_cast<uint8_t>(mipLevels);

    // A drawable graph takes alpha and compression from the settings and has one mip level,
    // whatever the arguments said.
    if (settings.drawableGraphs == 1) {
        desc.isDrawable = 1;
        desc.hasAlpha = static_cast<uint8_t>(settings.drawableWithAlpha);
        const int depth =
            settings.newGraphColorDepth != 0 ? settings.newGraphColorDepth : ScreenDepthForGraphs();
        desc.compression = settings.floatDrawable ? (depth == 16 ? 6 : 7) : 0;
        desc.useAlphaTest = 0;
        desc.useSystemCopy = 1;
        desc.mipLevels = 1;
        desc.multiSampleCount = static_cast<uint8_t>(settings.multisampleCount);
        desc.multiSampleQuality = static_cast<uint8_t>(settings.multisampleQuality);
    } else {
        desc.useAlphaTest = static_cast<uint8_t>(settings.colorKeyEnabled);
        desc.hasAlpha = static_cast<uint8_t>(hasAlpha);
        desc.isBlendImage = static_cast<uint8_t>(settings.blendImageGraphs);
    }

    if (desc.isTexture) {
        desc.depth = static_cast<uint8_t>(settings.newGraphColorDepth != 0 ? settings.newGraphColorDepth
                                          : desc.hasAlpha                  ? 32
                                                                           : ScreenDepthForGraphs());
        // Real alpha takes the place of the one-bit key transparency; the two are not combined.
        if (desc.hasAlpha) desc.useAlphaTest = 0;
        // Comes last so that it overrides the depth, alpha and drawable choices made above.
        if (desc.isBlendImage) {
            desc.depth = 32;
            desc.hasAlpha = 1;
            desc.isDrawable = 0;
            desc.useAlphaTest = 0;
        }
    } else {
        DescribeMemoryBacking(&desc, palettised);
    }
    return desc;
}

// The software backing's format index and MEMIMG; -1 after logging.
int CreateBackingImage(GraphBacking* backing) {
    const GraphFormatDesc& desc = backing->desc;
    // Counts up from 18 by depth and then alpha: 16-bit without alpha is 18, 32-bit with alpha is
    // 18 + 2 + 1 = 21.
    backing->formatIndex = kSoftwareFormat16 + (desc.depth == 16 ? 0 : 2) + (desc.hasAlpha ? 1 : 0);
    if (desc.isBlendImage) {
        if (CreateMemImage(&backing->image, backing->width, backing->height, -1, 0, kMemImageFormatGray8, 0,
                           0, 0, nullptr) != 0) {
            return WriteLogText("ブレンド画像用メモリイメージの作成に失敗しました\n");
        }
    } else {
        const int format = desc.depth == 16 ? kMemImageFormat565 : kMemImageFormatXrgb;
        if (CreateMemImage(&backing->image, backing->width, backing->height, -1, 0xFFFF, format,
                           desc.isPalettised, desc.hasAlpha, 0, nullptr) != 0) {
            return WriteLogText("メモリイメージの作成に失敗しました\n");
        }
        if (!desc.isPalettised) {
            // The key colour as a pixel of the store's own layout, as the stored pixels are.
            const uint32_t key = backing->keyColour;
            // The key comes from the backing, not from the current settings, so a backing moved to
            // memory later keeps the key it was made with. The 0xRRGGBB value is split into bytes:
            // 0xFF8000 gives 255, 128, 0.
            backing->image.store->transparentColor = EncodePixelColor(
                MemImageLayout(&backing->image), key >> 16 & 255, key >> 8 & 255, key & 255, 0);
        }
    }
    // A new graph starts cleared, as the device's textures do, unless its fill follows.
    if (AreGraphClearsDeferred()) {
        backing->unwritten = 1;
        return 0;
    }
    const MemImageStore* store = backing->image.store;
    // Clears whole rows including their padding. The cast comes before the multiplication so that
    // the byte count is worked out in size_t and not in int.
    std::memset(store->pixels, 0, static_cast<size_t>(store->pitch) * store->height);
    return 0;
}

}  // namespace

void DeferGraphClears(bool deferred) {
    graphClearsDeferred = deferred;
}

bool AreGraphClearsDeferred() {
    return graphClearsDeferred;
}

void ClearUnwrittenParts(GraphBacking* backing) {
    if (!backing->desc.isTexture) {
        if (!backing->unwritten) return;
        const MemImageStore* store = backing->image.store;
        std::memset(store->pixels, 0, static_cast<size_t>(store->pitch) * store->height);
        backing->unwritten = 0;
        return;
    }
    // Tiles can be cleared only through the device; without one their marks stay set.
    if (Device.device == nullptr) return;
    for (int i = 0; i < backing->tileCount; ++i) {
        GraphTile& tile = backing->tiles[i];
        if (tile.unwritten && tile.texture != nullptr) ClearGraphTile(backing, tile);
    }
}

// Expects a graph that has no backing yet, because the pointer is set without dropping an earlier
// one. Once the handle has been found valid, each failure releases the graph, so the caller must
// not use or release the handle after -1.
int SetupGraphImage(int mipLevels, int handle, int width, int height, int hasAlpha, int palettised,
                    int compression) {
    GraphRecord* graph = GetGraphRecord(handle);
    if (graph == nullptr) return -1;
    if (width < 1 || height < 1) {
        ReleaseGraph(handle);
        return WriteLogFormat("Graph size %d x %d refused\n", width, height);
    }
    const GraphFormatDesc desc =
        DescribeNewGraph(mipLevels, width, height, hasAlpha, palettised, compression);

    // The tiles are laid out on the stack first, since their count is needed to size the single
    // allocation below.
    GraphTile tiles[kMaxGraphTiles];
    int tileCount = 0;
    if (desc.isTexture) {
        tileCount = LayOutTiles(width, height, &desc, tiles);
        if (tileCount == 0) {
            ReleaseGraph(handle);
            return WriteLogFormat("Graph of %d x %d needs more than %d texture tiles\n", width, height,
                                  kMaxGraphTiles);
        }
    }

    auto* backing =
        static_cast<GraphBacking*>(TV_ALLOC_ZERO(sizeof(GraphBacking) + sizeof(GraphTile) * tileCount));
    if (backing == nullptr) {
        ReleaseGraph(handle);
        return WriteLogText("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    }
    backing->desc = desc;
    backing->keyColour = Graphics.draw.colorKey;
    backing->width = width;
    backing->height = height;
    backing->refCount = 1;
    // Attached with a count of 1 before any device object or image is made, so that ReleaseGraph
    // in the failure paths below also frees a half-made backing.
    graph->backing = backing;
    graph->offsetX = graph->offsetY = 0;
    graph->width = width;
    graph->height = height;

    if (desc.isTexture) {
        backing->formatIndex = SelectTextureFormatIndex(&desc);
        backing->mipLevels = desc.mipLevels;
        backing->tileCount = tileCount;
        // The tile array starts right behind the backing in the same block; a software backing has
        // none.
        backing->tiles = reinterpret_cast<GraphTile*>(backing + 1);
        std::memcpy(backing->tiles, tiles, sizeof(GraphTile) * tileCount);
        if (CreateGraphTextures(backing) != 0) {
            ReleaseGraph(handle);
            return -1;
        }
    } else if (CreateBackingImage(backing) != 0) {
        ReleaseGraph(handle);
        return -1;
    }
    if (BuildGraphDrawInfo(handle) != 0) {
        ReleaseGraph(handle);
        return -1;
    }
    return 0;
}

// Must run again whenever the graph's window or the kind of its backing changes. Repeating it is
// allowed: the old view is released first and the tile records are resized and rewritten.
int BuildGraphDrawInfo(int handle) {
    GraphRecord* graph = GetGraphRecord(handle);
    if (graph == nullptr || graph->backing == nullptr) return -1;
    GraphBacking* backing = graph->backing;
    if (!backing->desc.isTexture) {
        ReleaseMemImage(&graph->view);
        DeriveMemImage(&graph->view, &backing->image, graph->offsetX, graph->offsetY, graph->width,
                       graph->height);
        return IsMemImageValid(&graph->view) ? 0 : -1;
    }

    const int left = graph->offsetX, top = graph->offsetY;
    const int right = left + graph->width, bottom = top + graph->height;
    // Tests against the used part of the tile, so padding gets no record. Edges that merely touch
    // do not meet.
    auto meets = [&](const GraphTile& tile) {
        return tile.x < right && tile.x + tile.usedWidth > left && tile.y < bottom &&
               tile.y + tile.usedHeight > top;
    };
    int used = 0;
    // Counting and filling must use the same test, or the second loop would write past the array
    // sized here.
    for (int i = 0; i < backing->tileCount; ++i) used += meets(backing->tiles[i]) ? 1 : 0;
    if (used == 0) return WriteLogText("テクスチャ描画情報の作成に失敗しました\n");

    auto* records = static_cast<TileDrawRecord*>(TV_REALLOC(graph->tiles, sizeof(TileDrawRecord) * used));
    if (records == nullptr) return WriteLogText("画像描画情報格納用メモリの確保に失敗しました\n");
    graph->tiles = records;
    graph->tileCount = used;

    const double width = graph->width, height = graph->height;
    TileDrawRecord* record = records;
    for (int i = 0; i < backing->tileCount; ++i) {
        GraphTile& tile = backing->tiles[i];
        if (!meets(tile)) continue;
        record->tile = &tile;
        // A graph at left 200 with width 100, over tiles at x 0 and 256 with the first fully used:
        // the first record has dstX 0, srcX 200 and width 256 - 200 = 56; the second has dstX 56,
        // srcX 0 and width 300 - 256 = 44.
        if (tile.x > left) {
            record->dstX = tile.x - left;
            record->srcX = 0;
        } else {
            record->dstX = 0;
            record->srcX = left - tile.x;
        }
        if (tile.y > top) {
            record->dstY = tile.y - top;
            record->srcY = 0;
        } else {
            record->dstY = 0;
            record->srcY = top - tile.y;
        }
        const int tileRight = tile.x + tile.usedWidth, tileBottom = tile.y + tile.usedHeight;
        record->drawWidth = (tileRight < right ? tileRight : right) - (left + record->dstX);
        record->drawHeight = (tileBottom < bottom ? tileBottom : bottom) - (top + record->dstY);
        for (int corner = 0; corner < 4; ++corner) {
            // Bit 0 of the corner number picks the right side and bit 1 the bottom, which yields
            // the corner order TileDrawRecord promises.
            const bool isRight = corner & 1, isBottom = corner & 2;
            const int x = record->dstX + (isRight ? record->drawWidth : 0);
            const int y = record->dstY + (isBottom ? record->drawHeight : 0);
            const int u = record->srcX + (isRight ? record->drawWidth : 0);
            const int v = record->srcY + (isBottom ? record->drawHeight : 0);
            // Texture coordinates are fractions of the whole texture, padding included: column 300
            // of a 512-wide tile is 0.5859375.
            record->corners[corner] =
                GraphCorner{static_cast<float>(x), static_cast<float>(y),
                            static_cast<float>(static_cast<double>(u) / tile.textureWidth),
                            static_cast<float>(static_cast<double>(v) / tile.textureHeight)};
            // The diagonal runs from the bottom-left to the top-right corner. In a 100 x 50 graph,
            // (50, 25) lies on it and counts as upper, since 25 <= 50 - 50 * 0.5; the corner (100,
            // 50) does not.
            record->onUpperTriangle[corner] = y <= height - x * (height / width) ? 1 : 0;
        }
        ++record;
    }
    return 0;
}

int DeriveGraphRecord(int handle, int parent, int x, int y, int width, int height) {
    GraphRecord* graph = GetGraphRecord(handle);
    GraphRecord* parentGraph = GetGraphRecord(parent);
    if (graph == nullptr || parentGraph == nullptr) return -1;
    graph->backing = parentGraph->backing;
    // Each derived graph holds its own reference, so parent and children can be released in any
    // order.
    ++graph->backing->refCount;
    // With no path given, the graph shares the restore source of its parent.
    RecordGraphFileSource(handle, nullptr, 0, parent);
    // Positions add up along the chain, so a graph derived from a derived one still refers to the
    // backing directly: x 16 in a parent at offset 64 becomes 80.
    graph->sourceX = parentGraph->sourceX + x;
    graph->sourceY = parentGraph->sourceY + y;
    graph->offsetX = parentGraph->offsetX + x;
    graph->offsetY = parentGraph->offsetY + y;
    graph->width = width;
    graph->height = height;
    BuildGraphDrawInfo(handle);
    return 0;
}

int ReleaseGraph(int handle) {
    GraphRecord* graph = GetGraphRecord(handle);
    if (graph == nullptr) return -1;
    DeleteMovieHandle(graph->movie);  // nothing happens for -1

    // The view looks into the backing's MEMIMG, so it goes before the backing that may be freed
    // next.
    ReleaseMemImage(&graph->view);
    // The backing is null for a graph released before its setup got that far.
    if (GraphBacking* backing = graph->backing; backing != nullptr && --backing->refCount == 0) {
        FreeBacking(backing);
    }
    DropGraphSource(graph);

    const int slot = HandleSlot(handle);
    --Graphs.liveCount;
    Graphs.slots[slot] = nullptr;
    // Keeps endIndex one past the highest live slot. With slots 0 to 2 in use, releasing 1 leaves
    // the end at 3, and releasing 2 then brings it down to 1, past the hole.
    if (slot == Graphs.endIndex - 1) {
        if (Graphs.liveCount == 0) {
            Graphs.endIndex = 0;
        } else {
            while (Graphs.endIndex > 0 && Graphs.slots[Graphs.endIndex - 1] == nullptr) --Graphs.endIndex;
        }
    }
    // The flag belongs to the caller and must stay valid until the graph is released or another
    // pointer, or null, is set.
    if (graph->deletedFlag != nullptr) *graph->deletedFlag = 1;
    TV_FREE(graph->tiles);
    TV_FREE(graph);
    return 0;
}

int ReleaseAllGraphs() {
    if (!Screen.initialised) return 0;
    // ReleaseGraph may lower endIndex during the loop; the condition reads it afresh, and the
    // slots above the new end are empty.
    for (int slot = 0; slot < Graphs.endIndex; ++slot) {
        if (GraphRecord* graph = Graphs.slots[slot]) ReleaseGraph(graph->handle);
    }
    return 0;
}

int QueryGraphSize(int handle, int* width, int* height) {
    // The screens have no record in the table, so they are answered before the lookup.
    if (handle == BackScreen || handle == FrontScreen) return QueryScreenSize(width, height);
    GraphRecord* graph = GetGraphRecord(handle);
    if (graph == nullptr) return -1;
    if (width != nullptr) *width = graph->width;
    if (height != nullptr) *height = graph->height;
    return 0;
}

int SetGraphDeletedFlagPointer(int handle, int* flag) {
    GraphRecord* graph = GetGraphRecord(handle);
    if (graph == nullptr) return -1;
    graph->deletedFlag = flag;
    // Reset here, so that a 1 seen later can only come from a release after this call, as far as
    // this table writes it.
    if (flag != nullptr) *flag = 0;
    return 0;
}

namespace {

// Visits each device backing once.
template <typename Visit>
void ForEachTextureBacking(Visit visit) {
    // Keyed by backing, so a sheet with 16 cells is visited once and not 16 times. The visitor may
    // change the backing's kind but must not free it, since later slots still point to it.
    std::unordered_set<GraphBacking*> seen;
    for (int slot = 0; slot < Graphs.endIndex; ++slot) {
        GraphRecord* graph = Graphs.slots[slot];
        if (graph == nullptr || graph->backing == nullptr || !graph->backing->desc.isTexture) continue;
        if (seen.insert(graph->backing).second) visit(graph->backing);
    }
}

}  // namespace

int ReleaseAllGraphTextures() {
    ForEachTextureBacking([](GraphBacking* backing) { ReleaseGraphTextures(backing); });
    return 0;
}

int MoveGraphBackingsToMemory() {
    int result = 0;
    // First pass: every device backing is converted, even after one has failed, and a failure
    // stays in result.
    ForEachTextureBacking([&](GraphBacking* backing) {
        ReleaseGraphTextures(backing);
        DescribeMemoryBacking(&backing->desc, 0);
        backing->mipLevels = 0;
        backing->tileCount = 0;
        // Only the pointer is dropped; the array's memory is part of the backing's block and is
        // freed with it.
        backing->tiles = nullptr;
        if (CreateBackingImage(backing) != 0) result = -1;
    });
    // Second pass, run only when all images exist, because each graph's view is derived from its
    // backing's new MEMIMG.
    for (int slot = 0; slot < Graphs.endIndex && result == 0; ++slot) {
        GraphRecord* graph = Graphs.slots[slot];
        if (graph == nullptr) continue;
        // Retires the old tile records; their array stays with the graph until ReleaseGraph frees
        // it.
        graph->tileCount = 0;
        result = BuildGraphDrawInfo(graph->handle);
    }
    return result;
}

int RecreateAllGraphTextures() {
    int result = 0;
    ForEachTextureBacking([&](GraphBacking* backing) {
        // One failure does not stop the others from being remade; it only turns the final result
        // to -1.
        if (CreateGraphTextures(backing) != 0) result = -1;
    });
    return result;
}
