// Graphs: the engine's drawable pictures. A graph handle names a GraphRecord, a window into
// a GraphBacking that several graphs may share (the cells of a sprite sheet share the
// sheet's backing). On the device the backing is a grid of power-of-two texture tiles; in
// software it is one MEMIMG. A GraphSource remembers where the pixels came from so the
// graphs can be refilled after the device was lost.
#pragma once

#include <cstdint>

#include "engine/core/handle.h"
#include "engine/softrender/mem_image.h"
#include "platform/gpu/gpu.h"
#include "platform/os/os.h"

struct ImageBuffer;
struct PixelLayout;

constexpr int kGraphSlotCount = 32768;
constexpr int kMaxGraphTiles = 256;

// How a backing was made (one byte each).
struct GraphFormatDesc {
    uint8_t isTexture;  // device textures (1) or a MEMIMG (0)
    uint8_t hasAlpha;
    uint8_t isDrawable;     // can be a draw target
    uint8_t useSystemCopy;  // default-pool textures, each with a system-memory twin
    uint8_t compression;    // 0 plain, 1-5 DXT1-DXT5, 6 16-bit float, 7 32-bit float
    uint8_t mipLevels;
    uint8_t useAlphaTest;  // the key colour becomes transparent through one-bit alpha
    uint8_t depth;         // 16 or 32
    uint8_t isBlendImage;
    uint8_t isPalettised;  // software only
    uint8_t multiSampleCount;
    uint8_t multiSampleQuality;
};

// One texture of a device backing.
struct GraphTile {
    platform::GpuTexture* texture;
    platform::GpuTexture* systemTexture;  // only with useSystemCopy
    platform::GpuSurface* surface;        // level 0 of texture
    platform::GpuSurface* renderTargetSurface;
    platform::GpuSurface* depthSurface;
    int x, y;                   // place in the backing
    int usedWidth, usedHeight;  // the part that holds picture pixels
    int textureWidth, textureHeight;
    uint8_t unwritten;  // left uncleared for the fill that follows (DeferGraphClears)
};

struct GraphBacking {
    int refCount;
    int formatIndex;  // texture-format slot; software: 18-21
    GraphFormatDesc desc;
    uint32_t keyColour;  // 0xRRGGBB in force when the backing was made
    int width, height;
    int mipLevels;      // device only
    int tileCount;      // device only
    GraphTile* tiles;   // device only: tileCount tiles, in the same allocation
    MEMIMG image;       // software only
    uint8_t unwritten;  // software: the MEMIMG left uncleared for the fill that follows
};

struct GraphCorner {
    float x, y, u, v;
};

// The part of one tile that a graph shows. Corners: top-left, top-right, bottom-left,
// bottom-right.
struct TileDrawRecord {
    int dstX, dstY;  // inside the graph
    int srcX, srcY;  // inside the tile
    int drawWidth, drawHeight;
    GraphCorner corners[4];
    uint8_t onUpperTriangle[4];  // the corner lies on or above the graph's anti-diagonal
    GraphTile* tile;
};

struct GraphSource {
    char* path;
    ImageBuffer* baseImage;
    ImageBuffer* alphaBaseImage;
    void* memoryImage;
    int memorySize;
    void* alphaMemoryImage;
    int alphaMemorySize;
    int mirror;
    int refCount;
};

struct GraphRecord {
    int checkId;
    int handle;
    int* deletedFlag;  // receives 1 when the graph is released
    int movie;         // linked movie handle, -1 none
    GraphSource* source;
    int sourceX, sourceY;  // top-left pixel in the picture the source decodes to
    GraphBacking* backing;
    int offsetX, offsetY;  // top-left pixel in the backing
    int width, height;
    // Draw part: a view of the backing's MEMIMG in software, tile records on the device.
    MEMIMG view;
    int tileCount;
    TileDrawRecord* tiles;
};

struct GraphHandleTable {
    GraphRecord* slots[kGraphSlotCount];
    int liveCount;
    int endIndex;  // one past the highest slot in use
    int nextCheckId;
};

extern GraphHandleTable Graphs;

// ---- Handles and records

int NewGraphHandle();
// The record behind a valid graph handle, else null.
GraphRecord* GetGraphRecord(int handle);
int IsGraphHandleValid(int handle);
// mipLevels -1 lets the settings choose. On failure the graph is released and -1 returned.
int SetupGraphImage(int mipLevels, int handle, int width, int height, int hasAlpha, int palettised,
                    int compression);
int SelectTextureFormatIndex(const GraphFormatDesc* desc);
// The pixel layout of a texture kind; null for an index above 15.
const PixelLayout* PickTextureColorFormat(const GraphFormatDesc* desc);
// Tile sizes of one side of a backing; returns the count (0 when more than capacity).
int SplitIntoTextureTiles(int size, const GraphFormatDesc* desc, int* sizes, int capacity);
// The device format a texture backing's tiles are made in: the format table's choice for
// its kind, which may be a fall-back (A8R8G8B8 for DXT2 on a device without DXT2); 0 for none.
int GetBackingTextureFormat(const GraphBacking* backing);
// Makes every tile's missing device objects; 0 at once for a software backing.
int CreateGraphTextures(GraphBacking* backing);
// Clears a plain tile's texture levels (through the system twin with useSystemCopy).
int ClearGraphTile(const GraphBacking* backing, GraphTile& tile);
// Releases every tile's device objects (device loss keeps the records).
void ReleaseGraphTextures(GraphBacking* backing);
int BuildGraphDrawInfo(int handle);
// For a graph about to be filled whole: while on, SetupGraphImage does not clear the new
// backing's memory (its MEMIMG, or the texture of each plain one-level tile) but marks it
// unwritten, and the fill writes every pixel of it once, zeros where no picture goes.
// ClearUnwrittenParts then clears whatever the fill left unwritten.
void DeferGraphClears(bool deferred);
bool AreGraphClearsDeferred();
void ClearUnwrittenParts(GraphBacking* backing);
int DeriveGraphRecord(int handle, int parent, int x, int y, int width, int height);
int ReleaseGraph(int handle);
int ReleaseAllGraphs();
// BackScreen and FrontScreen give the screen size. Either pointer may be null.
int QueryGraphSize(int handle, int* width, int* height);
int SetGraphDeletedFlagPointer(int handle, int* flag);
// Releases the device objects of every graph, or makes them again (device loss).
int ReleaseAllGraphTextures();
int RecreateAllGraphTextures();
// For a renderer that fell back to software: every device backing (its device objects
// already released) becomes a cleared MEMIMG of its size, and every graph draws from it;
// the pixels come back with the reload from the graphs' sources. -1 when an image cannot
// be made.
int MoveGraphBackingsToMemory();

// ---- Creation settings

int SetNewGraphColorDepth(int depth);
int GetNewGraphColorDepth();
int SetNewGraphAlpha(int flag);
int GetNewGraphAlpha();
int SetColorKeyEnabled(int flag);
int IsColorKeyEnabled();
int SetApplyColorKey(int flag);
int SetColorKey(int r, int g, int b);

// ---- Creation and loading (handles, or -1)

int CreateBlankGraph(int width, int height);
int NewGraphForBaseImage(const ImageBuffer* image, const ImageBuffer* alphaImage);
int CreateGraphFromBaseImage(const ImageBuffer* image, const ImageBuffer* alphaImage);
int TransferBaseImageToGraph(const ImageBuffer* image, const ImageBuffer* alphaImage, int handle);
int CreateSubGraph(int x, int y, int width, int height, int source);
int CreateDivGraphFromGraphImage(const ImageBuffer* image, const ImageBuffer* alphaImage, int count,
                                 int columns, int rows, int cellWidth, int cellHeight, int* handles, int flag,
                                 int mirror);
int CreateGraphFromMemoryImage(const void* data, int size, const void* alphaData, int alphaSize, int flag,
                               int mirror);
int CreateDivGraphFromMemoryImage(const void* data, int size, int count, int columns, int rows, int cellWidth,
                                  int cellHeight, int* handles, int flag, int mirror, const void* alphaData,
                                  int alphaSize);
int RecreateGraphFromMemoryImage(const void* data, int size, int handle, const void* alphaData, int alphaSize,
                                 int flag, int mirror);
int RecreateGraphFromBaseImage(const ImageBuffer* image, int handle);
int LoadGraphFromResource(platform::ResourceKey name, platform::ResourceKey type);
int LoadDivGraphFromResource(platform::ResourceKey name, platform::ResourceKey type, int count, int columns,
                             int rows, int cellWidth, int cellHeight, int* handles);

// ---- Restore sources

int RecordGraphSource(int handle, const char* path, const PixelLayout* bitmapLayout, const void* bitmap,
                      const void* alphaBitmap, const void* memoryImage, int memorySize,
                      const void* alphaMemoryImage, int alphaMemorySize, const ImageBuffer* baseImage,
                      const ImageBuffer* alphaBaseImage, int mirror, int shareFromHandle);
int RecordGraphFileSource(int handle, const char* path, int mirror, int shareFromHandle);
// Drops the graph's reference to its source.
void DropGraphSource(GraphRecord* graph);
int ReloadAllGraphs();

// ---- Transfer of pixels into graphs

int TransferImageToGraph(int handle, const PixelLayout* bitmapLayout, const void* bitmap,
                         const void* alphaBitmap, const struct IntRect* sourceRect, int destX, int destY,
                         int useBitmap, const ImageBuffer* image, const ImageBuffer* alphaImage,
                         int blendImageKind, int applyKeyColour, int wholeBacking);
int TransferImageToWholeGraph(const PixelLayout* bitmapLayout, const void* bitmap, const void* alphaBitmap,
                              int useBitmap, const ImageBuffer* image, const ImageBuffer* alphaImage,
                              int sourceX, int sourceY, int handle);
int TransferImageToGraphAt(const PixelLayout* bitmapLayout, const void* bitmap, const void* alphaBitmap,
                           int useBitmap, const ImageBuffer* image, const ImageBuffer* alphaImage,
                           const struct IntRect* sourceRect, int destX, int destY, int handle);
int FillGraphColor(int handle, int r, int g, int b, int a);
int CopyScreenRectToGraph(int source, int x1, int y1, int x2, int y2, int destX, int destY, int handle);
int CaptureScreenToGraph(int x1, int y1, int x2, int y2, int handle, int flag);
