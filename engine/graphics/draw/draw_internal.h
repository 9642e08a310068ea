// What the draw code's files share among themselves: the device path's vertex batch and
// a few helpers. Not for other subsystems.
#pragma once

#include <cstdint>

#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"

struct Vertex2D {
    float x, y, z, rhw;
    uint32_t diffuse;
};
struct TexturedVertex2D {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
// With a blend image: the first pair addresses the blend image, the second the graph.
struct BlendVertex2D {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float u1, v1, u2, v2;
};

constexpr int kVertexFormat2D[3] = {
    platform::kVertexPretransformed | platform::kVertexDiffuse,
    platform::kVertexPretransformed | platform::kVertexDiffuse | 1 << platform::kVertexTexCountShift,
    platform::kVertexPretransformed | platform::kVertexDiffuse | platform::kVertexSpecular |
        2 << platform::kVertexTexCountShift,
};
constexpr int kVertexStride2D[3] = {sizeof(Vertex2D), sizeof(TexturedVertex2D), sizeof(BlendVertex2D)};
constexpr int kVertexCapacity2D[3] = {3225, 2340, 1638};

struct VertexBatch {
    Vertex2D plain[3225];
    TexturedVertex2D textured[2340];
    BlendVertex2D blended[1638];
    int kind;  // 0 2D, 1 3D
    int pending;
    int format;     // 2D: 0 untextured, 1 one texture, 2 blend image and texture
    int primitive;  // device primitive type
    uint32_t vertexColor;
    int blendTextureWidth, blendTextureHeight;
    float blendTextureInverseWidth, blendTextureInverseHeight;
    int deviceVertexFormat;  // the format last set on the device, -1 unknown
    int nothingShows;        // the blend image's border parameter hides everything
    int texturedFormat;      // the 2D textured format the blend state chose: 1 or 2
};

extern VertexBatch Batch;

// The device is there and drawing is not suspended.
bool DeviceCanDraw();
// Makes room for count more vertices of a 2D triangle list in the given format (flushing
// when the kind, primitive, format or room differ) and returns where they go.
void* ReserveQuadVertices(int format, int count);
// The flat-shaded quad the 2D draws write: triangles (TL, TR, BL) and (BR, BL, TR).
template <typename Vertex>
void WriteQuadOrder(Vertex* out, const Vertex& topLeft, const Vertex& topRight, const Vertex& bottomLeft,
                    const Vertex& bottomRight) {
    out[0] = topLeft;
    out[1] = topRight;
    out[2] = bottomLeft;
    out[3] = bottomRight;
    out[4] = bottomLeft;
    out[5] = topRight;
}
// The colour of an untextured draw: the native colour times the bright colour, with the
// vertex alpha.
uint32_t UntexturedVertexColor(uint32_t nativeColour);

// R5G6B5 (depth 16) or X8R8G8B8: the screen's pixel layout on either renderer.
const PixelLayout* ScreenStyleLayout(int depth);

// A caller's bitmap described as an image: rows padded to 4 bytes, the given layout.
ImageBuffer DescribeBitmap(const PixelLayout* layout, const void* bits, int width, int height);

// A graph just made (with DeferGraphClears) filled band by band, each band as soon as it is
// decoded: its one-level textures stay locked whole from the start to the end. The
// conversion and its key colour are those of TransferImageToWholeGraph.
struct GraphFill {
    int handle;
    const PixelLayout* destLayout;  // the tiles' format; device only
    int keyToAlpha;
    uint8_t* tileBits[kMaxGraphTiles];  // each tile's level 0, from its first texel
    int tilePitch[kMaxGraphTiles];
};
// 0, or -1 when the graph cannot be filled this way (nothing is then locked).
int StartGraphFill(int handle, GraphFill* fill);
// The band's rows go to rows top.. of the graph; 0 or -1.
int FillGraphRows(GraphFill* fill, const ImageBuffer* band, int top);
// Repeats the used edges into the textures and sends them; with filled false the graph is
// left unwritten (to be released or cleared).
void FinishGraphFill(GraphFill* fill, bool filled);

// A picture held in memory straight into a new graph: PNG data decoded a band of rows at
// a time, each band converted into the graph at once, so the picture is never held whole.
// The graph is the one the loader chain and CreateGraphFromBaseImage make; where this way
// could differ (a user loader, data other than plain PNG, palette pictures, the edge fill,
// the key colour taken from the picture, mip levels, damaged data) it gives -2 and makes
// nothing, and the caller takes that way. -1 when the graph could not be made.
constexpr int kPngBandRows = 16;  // a band of a 640-pixel sheet is 30 KB: it stays in the cache
int CreateGraphFromPngRows(const void* data, int size);

// The pixel layout of a MEMIMG's store (the screen-style layout of its format when the
// store names none).
const PixelLayout* MemImageLayout(const MEMIMG* image);

// The software draw target and blend image (null when none).
MEMIMG* SoftwareDrawTarget();
const MEMIMG* SoftwareBlendImage();
// The draw area as integer corners.
inline IntRect CurrentDrawArea() {
    return Graphics.drawArea;
}
