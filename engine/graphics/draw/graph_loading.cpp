// Making graphs: blank graphs, graphs from base images, from image files held in memory
// and from the executable's resources, sub-graphs and sheets cut into cells; and the
// settings new graphs are made with.
#include <algorithm>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/resources.h"
#include "engine/core/window_side.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/device/texture_formats.h"
#include "engine/graphics/draw/draw_internal.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "engine/image/image_loader.h"

// ---- Settings

int SetNewGraphColorDepth(int depth) {
    // This only stores the value for graphs made later; graphs that already exist are not touched.
    Graphics.draw.newGraphColorDepth = depth;
    return 0;
}

int GetNewGraphColorDepth() {
    return Graphics.draw.newGraphColorDepth;
}

int SetNewGraphAlpha(int flag) {
    // CreateBlankGraph reads this flag. Graphs made from an image ignore it and take their alpha
    // from the picture itself.
    Graphics.draw.newGraphAlpha = flag;
    return 0;
}

int GetNewGraphAlpha() {
    return Graphics.draw.newGraphAlpha;
}

int SetColorKeyEnabled(int flag) {
    Graphics.draw.colorKeyEnabled = flag;
    return 0;
}

int IsColorKeyEnabled() {
    return Graphics.draw.colorKeyEnabled;
}

int SetApplyColorKey(int flag) {
    // Stored inverted, so a cleared field means the key is applied. Edge fill tests this field for
    // 0 before it runs.
    Graphics.draw.colorKeyNotApplied = !flag;
    return 0;
}

int SetColorKey(int r, int g, int b) {
    // On an 8-bit screen the call succeeds but leaves the old key in place.
    if (QueryScreenDepth() == 8) return 0;
    // Each component is cut to its low 8 bits and packed as 0xRRGGBB: (255, 0, 128) gives
    // 0xFF0080, and a component of 256 wraps to 0. The top byte stays clear, which lets the edge
    // fill compare the key with a pixel's lower 24 bits directly.
    Graphics.draw.colorKey = static_cast<uint32_t>((r & 255) << 16 | (g & 255) << 8 | (b & 255));
    return 0;
}

// ---- Creation

int CreateBlankGraph(int width, int height) {
    WaitWhileInactive();
    const int handle = NewGraphHandle();
    // No picture follows to fill this graph, so it is set up directly with the alpha setting and
    // without a palette or compression.
    if (SetupGraphImage(-1, handle, width, height, Graphics.draw.newGraphAlpha, 0, 0) != 0) return -1;
    return handle;
}

namespace {

bool IsPowerOfTwo(int value) {
    // A power of two has a single bit set, so clearing the lowest set bit leaves 0: 64 & 63 is 0,
    // while 48 & 47 is 32. Zero would pass the bit test, hence the check for a positive value.
    return value > 0 && (value & (value - 1)) == 0;
}

// DXT blocks go into a texture unchanged only when the device has the picture's DXT format
// (the format table holds a pixel format for a kind it lacks) and one texture holds the
// whole picture; anything else is decoded first so the graph is not left blank.
bool CanKeepCompressed(const ImageBuffer* image) {
    // The compression code serves both as a range check and as an index, so the codes from DXT1 to
    // DXT5 must stay consecutive and in the same order as the slots of the format table.
    const uint32_t compression = image->layout.compression;
    if (!Screen.hardwareRendering || compression < kCompressionDxt1 || compression > kCompressionDxt5)
        return false;
    if (Device.formats.slots[kSlotDxt1 + static_cast<int>(compression) - 1] != DxtTextureFormat(compression))
        return false;
    const int userMax = Device.formats.slots[kSlotUserMaxTextureSize];
    // A user limit of 0 means none is set, and the device's own limit then applies.
    const int maxSize = userMax != 0 ? userMax : Device.maxTextureSize;
    // A 256 by 64 picture passes if the limit allows it, but 200 by 64 is decoded because 200 is
    // no power of two. On a square-only device even a square picture is decoded.
    return IsPowerOfTwo(image->width) && IsPowerOfTwo(image->height) && image->width >= 8 &&
           image->height >= 8 && image->width <= maxSize && image->height <= maxSize &&
           !Device.caps.squareOnly;
}

// Edge fill: key-coloured pixels become transparent and take the colour of a neighbour
// that is not key-coloured, so filtering at the picture's cut-outs shows no key colour.
int MakeEdgeFilledCopy(const ImageBuffer* image, ImageBuffer* copy) {
    // On -1 the caller goes on with the unfilled picture, so a failed allocation here costs the
    // edge fill but not the graph.
    if (CreateArgb8Image(image->width, image->height, copy) != 0) return -1;
    const uint32_t key = Graphics.draw.colorKey;
    const int width = image->width, height = image->height;
    auto pixel = [&](int x, int y) -> uint32_t& {
        // Rows are found through the pitch, which need not equal width times 4. The 64-bit product
        // keeps the offset of a very large picture from overflowing an int.
        return reinterpret_cast<uint32_t*>(copy->pixels + static_cast<int64_t>(y) * copy->pitch)[x];
    };
    // The first pass writes the whole copy before colours are spread, because the second pass
    // reads its colours from the copy and would otherwise have its results overwritten.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t argb = GetPixelArgb(image, x, y);
            // A picture without alpha bits must become opaque here, since the copy has an alpha
            // channel and its pixels would otherwise depend on whatever the read put in the top
            // byte.
            if (image->layout.alphaWidth == 0) argb |= 0xFF000000u;
            if ((argb & 0xFFFFFF) == key) argb &= 0xFFFFFF;
            pixel(x, y) = argb;
        }
    }
    // Key pixels are looked up in the source, not in the copy. A pixel that has just been filled
    // therefore still counts as key-coloured and does not pass its colour on, which keeps the fill
    // one pixel deep.
    auto isKey = [&](int x, int y) { return (GetPixelArgb(image, x, y) & 0xFFFFFF) == key; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (isKey(x, y)) continue;
            const uint32_t colour = pixel(x, y) & 0xFFFFFF;
            // Only the left, upper, right and lower neighbours are filled; a key pixel that
            // touches the picture just at a corner keeps the key colour.
            const int neighbours[4][2] = {{x - 1, y}, {x, y - 1}, {x + 1, y}, {x, y + 1}};
            for (const auto& n : neighbours) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= width || n[1] >= height || !isKey(n[0], n[1])) continue;
                // The top byte of the colour is 0, so the pixel stays transparent. When several
                // neighbours border it, the last one scanned wins: between red on the left and
                // blue on the right it ends up blue.
                pixel(n[0], n[1]) = colour;
            }
        }
    }
    return 0;
}

// The key colour of the top-left pixel, while a graph is made from the image.
struct KeyColourFromPixel {
    // Member initialisers run before the constructor's body, so this holds the old key even when
    // the body replaces it.
    uint32_t saved = Graphics.draw.colorKey;
    explicit KeyColourFromPixel(const ImageBuffer* image) {
        if (Graphics.draw.colorKeyFromPixel == 1)
            Graphics.draw.colorKey = GetPixelArgb(image, 0, 0) & 0xFFFFFF;
    }
    // Restoring in the destructor brings the key back on every way out of the scope, and it also
    // runs when the key was not changed.
    ~KeyColourFromPixel() { Graphics.draw.colorKey = saved; }
};

}  // namespace

namespace {

// A graph for a base image; with fillFollows its new memory is left for the fill that
// comes at once, which writes it whole (DeferGraphClears).
int MakeGraphForBaseImage(const ImageBuffer* image, const ImageBuffer* alphaImage, bool fillFollows) {
    if (!Screen.initialised) return -1;
    // The alpha picture is matched to the colour picture pixel by pixel, so a different size is
    // refused before a handle is taken.
    if (alphaImage != nullptr && (alphaImage->width != image->width || alphaImage->height != image->height)) {
        return -1;
    }
    WaitWhileInactive();
    const int handle = NewGraphHandle();
    const int hasAlpha = image->layout.alphaWidth != 0 || alphaImage != nullptr ? 1 : 0;
    // One byte per pixel is kept as a palettised graph only without alpha; adding an alpha picture
    // to such an image turns this off.
    const int palettised = image->layout.bytesPerPixel == 1 && !hasAlpha ? 1 : 0;
    const int mipLevels = image->mipCount != 0 ? image->mipCount : -1;
    // The deferral is shared state, so it is switched on just for this one setup and off again
    // before the result is looked at. Left on, it would also affect graphs that nobody fills.
    DeferGraphClears(fillFollows);
    const int result = SetupGraphImage(mipLevels, handle, image->width, image->height, hasAlpha, palettised,
                                       static_cast<int>(image->layout.compression));
    DeferGraphClears(false);
    return result == 0 ? handle : -1;
}

}  // namespace

int NewGraphForBaseImage(const ImageBuffer* image, const ImageBuffer* alphaImage) {
    // The caller may not fill the graph at once, so its memory is not left unwritten.
    return MakeGraphForBaseImage(image, alphaImage, false);
}

int CreateGraphFromBaseImage(const ImageBuffer* image, const ImageBuffer* alphaImage) {
    // A shallow copy: the layout can be changed without touching the caller's record, but the
    // pixels are still the caller's. For that reason only the two buffers made here are released
    // at the end.
    ImageBuffer working = *image;
    ImageBuffer decoded{}, edgeFilled{};
    // Decoding comes before the edge fill, and each step replaces the working record with its own
    // result, so the later steps always see the newest picture.
    if (working.layout.compression != kCompressionNone && !CanKeepCompressed(&working)) {
        if (DecodeDxtImageCopy(image, &decoded) != 0) {
            return WriteLogText("標準イメージ用のメモリ確保に失敗しました\n");
        }
        working = decoded;
    }
    if (Graphics.draw.colorKeyEdgeFill == 1 && Graphics.draw.colorKeyNotApplied == 0 &&
        MakeEdgeFilledCopy(&working, &edgeFilled) == 0) {
        working = edgeFilled;
    }
    UpdateXMask(&working.layout);
    ImageBuffer alphaWorking{};
    if (alphaImage != nullptr) {
        alphaWorking = *alphaImage;
        UpdateXMask(&alphaWorking.layout);
    }

    int handle;
    {
        // The key must stay in force for both the setup and the transfer, and goes back to its old
        // value when this block closes.
        KeyColourFromPixel keyColour(&working);
        handle = MakeGraphForBaseImage(&working, alphaImage != nullptr ? &alphaWorking : nullptr, true);
        if (handle != -1) {
            TransferImageToWholeGraph(nullptr, nullptr, nullptr, 0, &working,
                                      alphaImage != nullptr ? &alphaWorking : nullptr, 0, 0, handle);
            // The setup left the new memory uncleared, so whatever the picture did not cover has
            // to be cleared after the transfer.
            ClearUnwrittenParts(GetGraphRecord(handle)->backing);
        }
    }
    ReleaseImageBuffer(&decoded);
    ReleaseImageBuffer(&edgeFilled);
    return handle;
}

int TransferBaseImageToGraph(const ImageBuffer* image, const ImageBuffer* alphaImage, int handle) {
    GraphRecord* graph = GetGraphRecord(handle);
    // The graph keeps its size, so the new picture must match it exactly; nothing is scaled or
    // cropped here.
    if (graph == nullptr || graph->width != image->width || graph->height != image->height) return -1;
    if (alphaImage != nullptr && (alphaImage->width != image->width || alphaImage->height != image->height)) {
        return -1;
    }
    KeyColourFromPixel keyColour(image);
    TransferImageToWholeGraph(nullptr, nullptr, nullptr, 0, image, alphaImage, 0, 0, handle);
    return 0;
}

int CreateSubGraph(int x, int y, int width, int height, int source) {
    // While drawing is suppressed the call does nothing and reports 0, not the -1 of a failure.
    if (Graphics.draw.drawSuppressed == 1) return 0;
    GraphRecord* parent = GetGraphRecord(source);
    // The top-left corner must lie inside the parent. With that settled, the clamping below leaves
    // a width and height of at least 1.
    if (parent == nullptr || x < 0 || y < 0 || x >= parent->width || y >= parent->height) return -1;
    if (width < 1 || height < 1) return -1;
    // The part that sticks out is cut off: in a parent 100 wide, a cell at x 80 with width 32
    // becomes 20 wide.
    if (width > parent->width - x) width = parent->width - x;
    if (height > parent->height - y) height = parent->height - y;
    const int handle = NewGraphHandle();
    DeriveGraphRecord(handle, source, x, y, width, height);
    GraphRecord* graph = GetGraphRecord(handle);
    // A texture-backed part needs at least one tile and a memory-backed one a valid view.
    // Otherwise the new handle is given back instead of returning a graph that cannot be drawn.
    const bool drawable =
        graph->backing->desc.isTexture ? graph->tileCount > 0 : IsMemImageValid(&graph->view);
    if (!drawable) {
        ReleaseGraph(handle);
        return -1;
    }
    return handle;
}

namespace {

// Cuts a whole graph into cells row by row (mirrored rows from the right) and releases it;
// the cells keep its backing. 0, or -1 when a cell failed (every cell made is released).
int CutGraphIntoCells(int whole, int count, int columns, int rows, int cellWidth, int cellHeight,
                      int* handles, int mirror) {
    int made = 0;
    // Both loops also stop at count: with 4 columns, 2 rows and a count of 5, the first row gives
    // four cells and the second gives one. Entries past columns times rows are not written.
    for (int row = 0; row < rows && made < count; ++row) {
        for (int column = 0; column < columns && made < count; ++column) {
            // The loader has already mirrored the whole sheet, so its first cell now stands at the
            // right. With 4 columns of 32 pixels, mirrored column 0 starts at x 96.
            const int x = (mirror == 1 ? columns - 1 - column : column) * cellWidth;
            const int cell = CreateSubGraph(x, row * cellHeight, cellWidth, cellHeight, whole);
            handles[made] = cell;
            if (cell == -1) {
                WriteLogText("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
                // The failed cell was stored but not counted in made, so this loop releases just
                // the cells that exist.
                for (int i = 0; i < made; ++i) ReleaseGraph(handles[i]);
                ReleaseGraph(whole);
                return -1;
            }
            ++made;
        }
    }
    ReleaseGraph(whole);
    return 0;
}

}  // namespace

int CreateDivGraphFromGraphImage(const ImageBuffer* image, const ImageBuffer* alphaImage, int count,
                                 int columns, int rows, int cellWidth, int cellHeight, int* handles, int,
                                 int mirror) {
    const int whole = CreateGraphFromBaseImage(image, alphaImage);
    // The sheet is loaded once as a single graph and the cells are views into it, so cutting
    // copies no pixels.
    return CutGraphIntoCells(whole, count, columns, rows, cellWidth, cellHeight, handles, mirror);
}

namespace {

// Decodes an image file held in memory; the loader mirrors it when asked (the one place
// mirroring happens, at load and at reload alike). 0 or -1.
int DecodeMemoryImage(const void* data, int size, const void* alphaData, int alphaSize, int mirror,
                      ImageBuffer* image, ImageBuffer* alphaImage) {
    const int result = LoadImageWithAlpha(nullptr, data, size, 1, alphaData, alphaSize,
                                          alphaData != nullptr ? 1 : 2, image, alphaImage, mirror);
    if (result == -1) return -1;
    // Result 1 means there is no usable alpha picture; its buffer is released so that AlphaOrNull
    // hands on null afterwards.
    if (result == 1) ReleaseImageBuffer(alphaImage);
    return 0;
}

const ImageBuffer* AlphaOrNull(const ImageBuffer* alphaImage) {
    return alphaImage->pixels != nullptr ? alphaImage : nullptr;
}

int RecordMemorySource(int handle, const void* data, int size, const void* alphaData, int alphaSize,
                       int mirror) {
    // Passing -1 as the graph to share from makes the recorder store its own copy of the file's
    // bytes.
    return RecordGraphSource(handle, nullptr, nullptr, nullptr, nullptr, data, size, alphaData, alphaSize,
                             nullptr, nullptr, mirror, -1);
}

}  // namespace

int CreateGraphFromPngRows(const void* data, int size) {
    // These cases need the ordinary path: a user loader gets the first say, and the edge fill and
    // the top-left key work on a decoded picture rather than on bands. The result -2 means "not
    // handled, decode it the usual way", while -1 is a final failure.
    if (ImageLoaders.userLoaderCount > 0 || Graphics.draw.colorKeyFromPixel == 1 ||
        (Graphics.draw.colorKeyEdgeFill == 1 && Graphics.draw.colorKeyNotApplied == 0) || !Screen.initialised)
        return -2;
    ImageBuffer header{};
    PngRowReader* reader = OpenPngRowReader(data, size, &header);
    if (reader == nullptr) return -2;
    // One-byte pictures are left to the ordinary path, which can make a palettised graph of them.
    if (header.layout.bytesPerPixel < 2) {
        ClosePngRowReader(reader);
        return -2;
    }
    UpdateXMask(&header.layout);
    const int handle = MakeGraphForBaseImage(&header, nullptr, true);
    GraphFill fill;
    if (handle == -1 || StartGraphFill(handle, &fill) != 0) {
        ClosePngRowReader(reader);
        if (handle == -1) return -1;  // as CreateGraphFromBaseImage, which logged why
        ReleaseGraph(handle);
        return -2;
    }
    ImageBuffer band = header;
    // One band buffer is reused for the whole picture, so the memory needed depends on the row
    // length and not on the height.
    band.pixels = static_cast<uint8_t*>(TV_ALLOC(int64_t{header.pitch} * kPngBandRows));
    bool filled = band.pixels != nullptr;
    for (int top = 0; filled && top < header.height; top += kPngBandRows) {
        // The last band holds just the remaining rows. If a band were 64 rows, a picture of 150
        // would be filled as 64, 64 and 22.
        band.height = std::min(kPngBandRows, header.height - top);
        filled = ReadPngRows(reader, band.pixels, band.pitch, band.height) == 0 &&
                 FillGraphRows(&fill, &band, top) == 0;
    }
    // A picture whose end cannot be read counts as failed even though all its rows arrived.
    filled = filled && FinishPngRows(reader) == 0;
    // The fill is closed on failure too, with the outcome passed along, and before the graph is
    // released.
    FinishGraphFill(&fill, filled);
    TV_FREE(band.pixels);
    ClosePngRowReader(reader);
    if (!filled) {
        ReleaseGraph(handle);
        return -2;
    }
    return handle;
}

int CreateGraphFromMemoryImage(const void* data, int size, const void* alphaData, int alphaSize, int,
                               int mirror) {
    // The row reader neither mirrors nor takes a separate alpha picture, so only a plain request
    // may try it.
    if (alphaData == nullptr && mirror == 0) {
        const int handle = CreateGraphFromPngRows(data, size);
        if (handle != -1 && handle != -2) RecordMemorySource(handle, data, size, nullptr, 0, 0);
        // Only -2 goes on to the full decode; a handle or a -1 is the final answer.
        if (handle != -2) return handle;
    }
    ImageBuffer image{}, alphaImage{};
    if (DecodeMemoryImage(data, size, alphaData, alphaSize, mirror, &image, &alphaImage) != 0) return -1;
    const int handle = CreateGraphFromBaseImage(&image, AlphaOrNull(&alphaImage));
    // The source keeps the file's bytes with the mirror flag, not the decoded pixels, so a reload
    // repeats the same decoding.
    if (handle != -1) RecordMemorySource(handle, data, size, alphaData, alphaSize, mirror);
    ReleaseImageBuffer(&image);
    ReleaseImageBuffer(&alphaImage);
    return handle;
}

int CreateDivGraphFromMemoryImage(const void* data, int size, int count, int columns, int rows, int cellWidth,
                                  int cellHeight, int* handles, int flag, int mirror, const void* alphaData,
                                  int alphaSize) {
    ImageBuffer image{}, alphaImage{};
    // A request that does not qualify for the row reader gets the same -2 as a picture the reader
    // declines, so both take the decoding branch.
    const int whole = alphaData == nullptr && mirror == 0 ? CreateGraphFromPngRows(data, size) : -2;
    int result;
    if (whole != -2) {
        result = CutGraphIntoCells(whole, count, columns, rows, cellWidth, cellHeight, handles, mirror);
    } else {
        if (DecodeMemoryImage(data, size, alphaData, alphaSize, mirror, &image, &alphaImage) != 0) return -1;
        result = CreateDivGraphFromGraphImage(&image, AlphaOrNull(&alphaImage), count, columns, rows,
                                              cellWidth, cellHeight, handles, flag, mirror);
    }
    // The first cell stores the file's bytes and the others share that source, so the sheet is
    // kept in memory once.
    if (result == 0 && count > 0) {
        RecordMemorySource(handles[0], data, size, alphaData, alphaSize, mirror);
        // Only cells that were really made are linked: a count of 10 on a 3 by 3 sheet gives 9.
        const int cells = count < columns * rows ? count : columns * rows;
        for (int i = 1; i < cells; ++i) RecordGraphFileSource(handles[i], nullptr, 0, handles[0]);
    }
    ReleaseImageBuffer(&image);
    ReleaseImageBuffer(&alphaImage);
    return result;
}

int RecreateGraphFromMemoryImage(const void* data, int size, int handle, const void* alphaData, int alphaSize,
                                 int, int mirror) {
    ImageBuffer image{}, alphaImage{};
    if (DecodeMemoryImage(data, size, alphaData, alphaSize, mirror, &image, &alphaImage) != 0) return -1;
    const int result = TransferBaseImageToGraph(&image, AlphaOrNull(&alphaImage), handle);
    // The old restore source is replaced only after the transfer succeeded, so a refused picture
    // leaves the graph's previous source in place.
    if (result == 0) RecordMemorySource(handle, data, size, alphaData, alphaSize, mirror);
    ReleaseImageBuffer(&image);
    ReleaseImageBuffer(&alphaImage);
    return result;
}

int RecreateGraphFromBaseImage(const ImageBuffer* image, int handle) {
    const int result = TransferBaseImageToGraph(image, nullptr, handle);
    if (result == 0) {
        // The image itself is recorded as the source, since there is no file or memory block to
        // decode again.
        RecordGraphSource(handle, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, image, nullptr,
                          0, -1);
    }
    return result;
}

int LoadGraphFromResource(platform::ResourceKey name, platform::ResourceKey type) {
    const void* data = nullptr;
    int size = 0;
    if (GetResourceData(name, type, &data, &size) != 0) return -1;
    // Resource data is an image file in memory, so it takes the same route, with no alpha picture
    // and no mirroring.
    return CreateGraphFromMemoryImage(data, size, nullptr, 0, 0, 0);
}

int LoadDivGraphFromResource(platform::ResourceKey name, platform::ResourceKey type, int count, int columns,
                             int rows, int cellWidth, int cellHeight, int* handles) {
    const void* data = nullptr;
    int size = 0;
    if (GetResourceData(name, type, &data, &size) != 0) return -1;
    return CreateDivGraphFromMemoryImage(data, size, count, columns, rows, cellWidth, cellHeight, handles, 0,
                                         0, nullptr, 0);
}
