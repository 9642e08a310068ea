// The device path of the 2D draws: the vertex batch that gathers consecutive quads into
// one draw call, the draw state prepared before each draw, and the graph draws (unscaled,
// stretched and on four free corners).
#include <cmath>

#include "engine/core/window_state.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/draw/blend_state.h"
#include "engine/graphics/draw/draw_internal.h"

using namespace platform;

// Gathers quads in one shared batch and draws them together until a change of state, texture or
// vertex format, or a full array, forces a flush. A graph draw first prepares the state, which
// flushes older quads if it differs from the pending one, then walks the graph's tiles, switches
// to each tile's texture and places its corners on the target. Upright quads and
// near-parallelograms are appended to the batch, while other shapes are drawn at once as strips
// after a flush, so call order holds. The batch must be set up for a new device before the first
// draw, and reserved vertices must be filled before the next flush.
VertexBatch Batch;

namespace {

// The format is an index, 0 plain, 1 textured, 2 with blend image, and the same index selects the
// entry in the format, stride and capacity tables. It is not the device's own format value.
void* FormatArray(int format) {
    return format == 0   ? static_cast<void*>(Batch.plain)
           : format == 1 ? static_cast<void*>(Batch.textured)
                         : static_cast<void*>(Batch.blended);
}

// Lists use up whole groups, so 6 vertices make 2 triangles. The default serves triangle strips,
// where each vertex after the first two adds a triangle: 4 vertices also make 2.
int PrimitiveCount(int primitive, int vertices) {
    switch (primitive) {
        case kPrimitivePointList:
            return vertices;
        case kPrimitiveLineList:
            return vertices / 2;
        case kPrimitiveLineStrip:
            return vertices - 1;
        case kPrimitiveTriangleList:
            return vertices / 3;
        default:
            return vertices - 2;
    }
}

// Takes the device's format value and skips the call when it was the last one set. Code that sets
// a format directly must keep Batch.deviceVertexFormat in step.
void SetVertexFormat(int format) {
    if (Batch.deviceVertexFormat == format) return;
    SetGpuVertexFormat(Device.device, format);
    Batch.deviceVertexFormat = format;
}

}  // namespace

bool DeviceCanDraw() {
    return Device.device != nullptr && Device.formats.slots[kSlotDrawingSuspended] == 0;
}

int SetupVertexBatch() {
    for (auto& vertex : Batch.plain) vertex = Vertex2D{0, 0, 0, 1.0f, 0};
    for (auto& vertex : Batch.textured) vertex = TexturedVertex2D{0, 0, 0, 1.0f, 0, 0, 0};
    for (auto& vertex : Batch.blended) vertex = BlendVertex2D{0, 0, 0, 1.0f, 0, 0xFFFFFFFFu, 0, 0, 0, 0};
    Batch.kind = 0;
    Batch.pending = 0;
    Batch.format = 0;
    Batch.primitive = kPrimitiveTriangleList;
    Batch.vertexColor = PackVertexColor();
    // Matches no real format, so the first draw on the new device has to set one.
    Batch.deviceVertexFormat = -1;
    Batch.texturedFormat = 1;
    Batch.nothingShows = 0;
    // A new device holds none of the states committed before: the first draw commits all.
    PendingBlend = PendingBlendState{};
    PendingBlend.lastProgramIndex = -1;
    // The reset pending state might happen to equal what the first draw wants. PrepareDrawState
    // would then see no change, and without this flag it would commit nothing.
    DeviceCache.blendDirty = 1;
    return 0;
}

// Without a device the pending vertices stay counted and -1 is returned. With one, the count goes
// back to zero even when the draw is skipped because the program is quitting or nothing would
// show, so such quads are dropped and not drawn later.
int FlushVertexBatch() {
    if (Device.device == nullptr) return -1;
    if (Batch.pending == 0) return 0;
    if (!WindowSystem.quit) {
        BeginDeviceScene();
        if (!Batch.nothingShows) {
            SetVertexFormat(kVertexFormat2D[Batch.format]);
            DrawGpuPrimitives(Device.device, Batch.primitive, PrimitiveCount(Batch.primitive, Batch.pending),
                              FormatArray(Batch.format), kVertexStride2D[Batch.format]);
        }
    }
    Batch.pending = 0;
    return 0;
}

// Returns the place for count vertices and already counts them as pending, so the caller must
// write all of them before anything flushes. With 6 vertices pending, a further quad gets the
// address of vertex 6 and pending becomes 12. The request itself must be smaller than the format's
// capacity, since it is not checked again after the flush.
void* ReserveQuadVertices(int format, int count) {
    if (Batch.kind != 0 || Batch.primitive != kPrimitiveTriangleList || Batch.format != format ||
        Batch.pending + count >= kVertexCapacity2D[format]) {
        // The flush reads the batch's current format and primitive, so it has to come before they
        // are replaced.
        FlushVertexBatch();
        Batch.kind = 0;
        Batch.primitive = kPrimitiveTriangleList;
        Batch.format = format;
    }
    auto* base = static_cast<uint8_t*>(FormatArray(format));
    void* place = base + static_cast<size_t>(Batch.pending) * kVertexStride2D[format];
    Batch.pending += count;
    return place;
}

// Sets the device state for the next draw and commits blend and texture state when something
// differs. Flag 0x2000 leaves the shaders alone, 0x100 keeps the pending transparency, 0x1 asks
// for transparency, 0x2 marks a pixel-aligned draw, and 0x20 and 0x40 force the bright and vertex
// alpha states on. Both desc and texture may be null for untextured draws.
int PrepareDrawState(const GraphFormatDesc* desc, GpuTexture* texture, int flags) {
    if (!(flags & 0x2000)) {
        SetDeviceVertexShader(nullptr);
        SetDevicePixelShader(nullptr);
    }
    SetDeviceLighting(0);
    // The blend-image vertices carry a white specular colour that must not be added.
    SetDeviceSpecularEnable(0);
    const DepthSettings& depth = Graphics.depth2D;
    SetDeviceZEnable(depth.zEnable);
    SetDeviceZWrite(depth.zWrite);
    SetDeviceZFunc(depth.zFunction);
    SetDeviceDepthBias(depth.depthBias);
    SetDeviceFogEnable(0);

    int transparency = PendingBlend.transparency;
    if (!(flags & 0x100)) {
        transparency = 0;
        if (texture != nullptr && desc != nullptr && (flags & 0x1) &&
            (desc->hasAlpha || desc->useAlphaTest)) {
            const int mode = Graphics.draw.blendMode;
            // Value 2 is chosen only for a format with alpha test and no alpha, in blend mode 0 or
            // 8, when the draw is aligned or the sampling mode is not 1. The same graph drawn
            // unaligned in sampling mode 1 gets 1 instead.
            if ((mode == 0 || mode == 8) && ((flags & 0x2) || Graphics.draw.samplingMode != 1)) {
                transparency = desc->hasAlpha ? 1 : desc->useAlphaTest ? 2 : 0;
            } else {
                transparency = 1;
            }
        }
    }
    const int bright = (flags & 0x20) || Graphics.draw.brightColor != 0xFFFFFF ? 1 : 0;
    const int vertexAlpha =
        (flags & 0x40) || Graphics.draw.blendMode != 0 || Graphics.draw.vertexAlphaAlways ? 1 : 0;
    PendingBlendState& pending = PendingBlend;
    const bool changed =
        bright != pending.bright || vertexAlpha != pending.vertexAlpha || texture != pending.texture ||
        Graphics.draw.drawTextureFactor != pending.drawTextureFactor ||
        Graphics.draw.blendMode != pending.blendMode || transparency != pending.transparency ||
        Graphics.draw.alphaTestFunction != pending.alphaTestFunction ||
        Graphics.draw.alphaTestReference != pending.alphaTestReference;
    if (changed) {
        // The gathered quads belong to the old state and must be drawn before the pending values
        // and the device state change. When nothing differs this is skipped, which is what lets
        // consecutive draws merge.
        FlushVertexBatch();
        if (texture != pending.texture) {
            // Going from one texture to another needs just the texture committed. Gaining or
            // losing a texture also changes how colours are combined, so the blend state becomes
            // dirty as well.
            if ((texture == nullptr) != (pending.texture == nullptr)) DeviceCache.blendDirty = 1;
            DeviceCache.textureDirty = 1;
        }
        // This has to be worked out before the pending values are overwritten below, or it would
        // always be true.
        const bool onlyTexture = bright == pending.bright && vertexAlpha == pending.vertexAlpha &&
                                 Graphics.draw.drawTextureFactor == pending.drawTextureFactor &&
                                 Graphics.draw.blendMode == pending.blendMode &&
                                 transparency == pending.transparency &&
                                 Graphics.draw.alphaTestFunction == pending.alphaTestFunction &&
                                 Graphics.draw.alphaTestReference == pending.alphaTestReference;
        if (!onlyTexture) DeviceCache.blendDirty = 1;
        pending.bright = bright;
        pending.vertexAlpha = vertexAlpha;
        pending.texture = texture;
        pending.drawTextureFactor = Graphics.draw.drawTextureFactor;
        pending.blendMode = Graphics.draw.blendMode;
        pending.transparency = transparency;
        pending.alphaTestFunction = Graphics.draw.alphaTestFunction;
        pending.alphaTestReference = Graphics.draw.alphaTestReference;
        DeviceCache.textureInUse = texture;
    }
    if (DeviceCache.blendDirty || DeviceCache.textureDirty) CommitTextureBlendState(0, nullptr, 0);

    // Only the first vertex of each triangle carries the colour.
    SetDeviceShadeMode(kShadeFlat);
    SetDeviceFilterMode(Graphics.draw.samplingMode);
    SetDeviceMaxAnisotropy(Graphics.draw.maxAnisotropy);
    // Clamping keeps filtering at a tile's edge from picking up texels of the opposite edge.
    for (int stage = 0; stage < 4; ++stage) SetDeviceTextureAddress(kAddressClamp, stage);
    return 0;
}

namespace {

// Makes the tile's texture the one in use, committing the blend state when it changed.
void UseTileTexture(GpuTexture* texture) {
    // Staying on the same texture leaves the batch unflushed, so tiles sharing a texture join one
    // draw call.
    if (PendingBlend.texture == texture) {
        if (DeviceCache.blendDirty) CommitTextureBlendState(0, nullptr, 0);
        return;
    }
    // The queued quads still need the old texture, so they go out before it is replaced.
    FlushVertexBatch();
    PendingBlend.texture = texture;
    DeviceCache.textureInUse = texture;
    DeviceCache.textureDirty = 1;
    CommitTextureBlendState(0, nullptr, 0);
}

// Arrays of four corners run top-left, top-right, bottom-left, bottom-right; ClampQuad and the
// winding tests depend on that order.
struct QuadCorner {
    float x, y;    // target position
    float u, v;    // graph texture
    float bu, bv;  // blend image
};

// Clamps a quad's corners (axis-aligned, ordered or mirrored) to the float draw area,
// moving the texture coordinates with them.
void ClampQuad(QuadCorner corners[4]) {
    const float left = Graphics.drawAreaF[0], top = Graphics.drawAreaF[1];
    const float right = Graphics.drawAreaF[2], bottom = Graphics.drawAreaF[3];
    // Texture steps per target pixel along x and y, from the quad's own extent.
    const QuadCorner& a = corners[0];
    const QuadCorner& b = corners[1];
    const QuadCorner& c = corners[2];
    const float dx = b.x - a.x, dy = c.y - a.y;
    // A mirrored quad has a negative extent, which gives the step the right sign. With no extent
    // the step is zero, which avoids a division by zero.
    const float uPerX = dx != 0 ? (b.u - a.u) / dx : 0, buPerX = dx != 0 ? (b.bu - a.bu) / dx : 0;
    const float vPerY = dy != 0 ? (c.v - a.v) / dy : 0, bvPerY = dy != 0 ? (c.bv - a.bv) / dy : 0;
    for (int i = 0; i < 4; ++i) {
        QuadCorner& corner = corners[i];
        const float x = corner.x < left ? left : corner.x > right ? right : corner.x;
        const float y = corner.y < top ? top : corner.y > bottom ? bottom : corner.y;
        // Uses the corner's old position, so the position is stored last. For a quad from x = -10
        // to 30 with u from 0 to 1 and a left limit of 0, the step is 0.025 and the left u becomes
        // 0.25. A quad wholly outside collapses onto the edge and covers nothing.
        corner.u += (x - corner.x) * uPerX;
        corner.bu += (x - corner.x) * buPerX;
        corner.v += (y - corner.y) * vPerY;
        corner.bv += (y - corner.y) * bvPerY;
        corner.x = x;
        corner.y = y;
    }
}

void WriteGraphQuad(const QuadCorner corners[4]) {
    const float z = Graphics.draw.depth2D;
    const uint32_t color = Batch.vertexColor;
    if (Batch.texturedFormat == 2) {
        BlendVertex2D v[4];
        for (int i = 0; i < 4; ++i) {
            // In this vertex type the blend image's coordinates come before the graph's own.
            v[i] = BlendVertex2D{
                corners[i].x,  corners[i].y, z,           1.0f, color, 0xFFFFFFFFu, corners[i].bu,
                corners[i].bv, corners[i].u, corners[i].v};
        }
        WriteQuadOrder(static_cast<BlendVertex2D*>(ReserveQuadVertices(2, 6)), v[0], v[1], v[2], v[3]);
    } else {
        TexturedVertex2D v[4];
        for (int i = 0; i < 4; ++i) {
            v[i] = TexturedVertex2D{corners[i].x, corners[i].y, z, 1.0f, color, corners[i].u, corners[i].v};
        }
        WriteQuadOrder(static_cast<TexturedVertex2D*>(ReserveQuadVertices(1, 6)), v[0], v[1], v[2], v[3]);
    }
}

// The blend image's coordinates of a point of the graph.
void BlendImageCoordinates(float graphX, float graphY, float* u, float* v) {
    *u = (static_cast<float>(Graphics.draw.blendOffsetX) + graphX) * Batch.blendTextureInverseWidth;
    *v = (static_cast<float>(Graphics.draw.blendOffsetY) + graphY) * Batch.blendTextureInverseHeight;
}

// Draws every tile of the graph scaled by (scaleX, scaleY) from (startX, startY).
int DrawGraphTiles(const GraphRecord* graph, float startX, float startY, float scaleX, float scaleY,
                   bool inside) {
    for (int i = 0; i < graph->tileCount; ++i) {
        const TileDrawRecord& record = graph->tiles[i];
        // Must precede the reservation in WriteGraphQuad: a texture switch flushes, and vertices
        // already reserved would be drawn unwritten and with the old texture.
        UseTileTexture(record.tile->texture);
        QuadCorner corners[4];
        for (int c = 0; c < 4; ++c) {
            const GraphCorner& corner = record.corners[c];
            corners[c].x = startX + corner.x * scaleX;
            corners[c].y = startY + corner.y * scaleY;
            corners[c].u = corner.u;
            corners[c].v = corner.v;
            // Taken from the unscaled point in the graph, so the blend image stretches along with
            // the graph.
            BlendImageCoordinates(corner.x, corner.y, &corners[c].bu, &corners[c].bv);
        }
        if (!inside) ClampQuad(corners);
        WriteGraphQuad(corners);
    }
    return 0;
}

// The texture of the graph's first tile, the first one its draw uses: a graph cut from a
// backing of several tiles need not start in the backing's first, and naming that one would
// switch the texture twice per graph and split consecutive graphs into draws of their own.
GpuTexture* FirstTileTexture(const GraphRecord* graph) {
    // A graph without tiles falls back on its backing, which must then have at least one tile.
    return graph->tileCount > 0 ? graph->tiles[0].tile->texture : graph->backing->tiles[0].texture;
}

// Expects ordered edges, so mirrored callers sort theirs first. Right and bottom are exclusive, so
// a graph 64 wide at x = 576 is still inside an area ending at 640.
bool WhollyInside(float left, float top, float right, float bottom) {
    const IntRect& area = Graphics.drawArea;
    return left >= area.left && top >= area.top && right <= area.right && bottom <= area.bottom;
}

}  // namespace

int HwPutGraph(const GraphRecord* graph, int x, int y, float, float, int transparent, int integer) {
    if (!DeviceCanDraw()) return -1;
    BeginDeviceScene();
    PrepareDrawState(&graph->backing->desc, FirstTileTexture(graph), transparent | (integer ? 0x2 : 0));
    const bool inside =
        WhollyInside(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + graph->width),
                     static_cast<float>(y + graph->height));
    // The half-pixel shift puts texel centres on pixel centres, as Direct3D 9 has pixel centres at
    // whole coordinates. Without it an unscaled graph would be sampled between texels.
    return DrawGraphTiles(graph, static_cast<float>(x) - 0.5f, static_cast<float>(y) - 0.5f, 1.0f, 1.0f,
                          inside);
}

int HwPutGraphStretched(const GraphRecord* graph, int, int, int, int, float x1, float y1, float x2, float y2,
                        int transparent, int integer) {
    if (!DeviceCanDraw()) return -1;
    // A target without width or height is reported as a failure, unlike an empty rectangle fill.
    if (x1 == x2 || y1 == y2) return -1;
    BeginDeviceScene();
    const bool aligned = integer && Graphics.draw.samplingMode != 1;
    PrepareDrawState(&graph->backing->desc, FirstTileTexture(graph), transparent | (aligned ? 0x2 : 0));
    // Reversed edges give a negative scale and so mirror the graph: with a width of 64, x1 = 200
    // and x2 = 72 the scale is -2, and the graph's right edge lands at 200 - 128 = 72.
    const float scaleX = (x2 - x1) / static_cast<float>(graph->width);
    const float scaleY = (y2 - y1) / static_cast<float>(graph->height);
    const bool inside =
        WhollyInside(std::fmin(x1, x2), std::fmin(y1, y2), std::fmax(x1, x2), std::fmax(y1, y2));
    return DrawGraphTiles(graph, x1 - 0.5f, y1 - 0.5f, scaleX, scaleY, inside);
}

namespace {

// With y pointing down, the result is positive when b lies clockwise from a: (1,0) and (0,1) give
// 1. Zero means the two are parallel or one has no length.
float Cross(float ax, float ay, float bx, float by) {
    return ax * by - ay * bx;
}

}  // namespace

int HwPutGraphQuad(const GraphRecord* graph, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                   int transparent) {
    // Corners: top-left (1), top-right (2), bottom-left (3), bottom-right (4).
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4) {
        return HwPutGraphStretched(graph, x1, y1, x4, y4, static_cast<float>(x1), static_cast<float>(y1),
                                   static_cast<float>(x4), static_cast<float>(y4), transparent, 1);
    }
    // HwPutGraphQuadF hands draws with a blend graph back to this function. Passing on only those
    // without one keeps the two from calling each other endlessly.
    if (Graphics.draw.blendGraph == -1 && Device.formats.slots[kSlotQuadFlag] == 0) {
        return HwPutGraphQuadF(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                               static_cast<float>(y2), static_cast<float>(x3), static_cast<float>(y3),
                               static_cast<float>(x4), static_cast<float>(y4), graph, transparent);
    }
    if (!DeviceCanDraw()) return -1;
    // The strips below skip the batch, so earlier quads must be drawn first even when the state
    // does not change.
    FlushVertexBatch();
    BeginDeviceScene();
    PrepareDrawState(&graph->backing->desc, FirstTileTexture(graph), transparent | 0x2);
    const double width = graph->width, height = graph->height;
    for (int i = 0; i < graph->tileCount; ++i) {
        const TileDrawRecord& record = graph->tiles[i];
        UseTileTexture(record.tile->texture);
        QuadCorner corners[4];
        for (int c = 0; c < 4; ++c) {
            const double x = record.corners[c].x, y = record.corners[c].y;
            double px, py;
            // The graph is split along the diagonal from corner 2 to corner 3, and each half is
            // mapped from its own outer corner, 1 or 4. Both formulas agree on the diagonal, so
            // the halves meet. With a 100 by 100 graph and x2 = 100, x3 = 0, x4 = 200, the point
            // (100,50) belongs to the lower half and gets 200 - 50 * 100 / 100 = 150, midway down
            // the right edge.
            if (record.onUpperTriangle[c]) {
                px = x1 + x * (x2 - x1) / width + y * (x3 - x1) / height;
                py = y1 + x * (y2 - y1) / width + y * (y3 - y1) / height;
            } else {
                px = x4 + (x - width) * (x4 - x3) / width + (y - height) * (x4 - x2) / height;
                py = y4 + (x - width) * (y4 - y3) / width + (y - height) * (y4 - y2) / height;
            }
            corners[c] = QuadCorner{static_cast<float>(px - 0.5),
                                    static_cast<float>(py - 0.5),
                                    record.corners[c].u,
                                    record.corners[c].v,
                                    0,
                                    0};
            BlendImageCoordinates(record.corners[c].x, record.corners[c].y, &corners[c].bu, &corners[c].bv);
        }
        const float c1 = Cross(corners[1].x - corners[0].x, corners[1].y - corners[0].y,
                               corners[2].x - corners[0].x, corners[2].y - corners[0].y);
        const float c2 = Cross(corners[2].x - corners[3].x, corners[2].y - corners[3].y,
                               corners[1].x - corners[3].x, corners[1].y - corners[3].y);
        // The first triangle's direction decides, and the second counts only when the first has no
        // area. Exchanging the middle corners reverses both strip triangles but keeps their shared
        // diagonal, so a mirrored quad gets the usual winding.
        if ((c1 <= 0 && c2 <= 0) || (c1 < 0 && c2 > 0)) std::swap(corners[1], corners[2]);
        const float z = Graphics.draw.depth2D;
        const uint32_t color = Batch.vertexColor;
        if (Batch.texturedFormat == 2) {
            BlendVertex2D strip[4];
            for (int c = 0; c < 4; ++c) {
                strip[c] = BlendVertex2D{
                    corners[c].x,  corners[c].y, z,           1.0f, color, 0xFFFFFFFFu, corners[c].bu,
                    corners[c].bv, corners[c].u, corners[c].v};
            }
            SetVertexFormat(kVertexFormat2D[2]);
            DrawGpuPrimitives(Device.device, kPrimitiveTriangleStrip, 2, strip, sizeof(BlendVertex2D));
        } else {
            TexturedVertex2D strip[4];
            for (int c = 0; c < 4; ++c) {
                strip[c] =
                    TexturedVertex2D{corners[c].x, corners[c].y, z, 1.0f, color, corners[c].u, corners[c].v};
            }
            SetVertexFormat(kVertexFormat2D[1]);
            DrawGpuPrimitives(Device.device, kPrimitiveTriangleStrip, 2, strip, sizeof(TexturedVertex2D));
        }
    }
    return 0;
}

int HwPutGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                    const GraphRecord* graph, int transparent) {
    if (!DeviceCanDraw()) return -1;
    // The integer version handles blend graphs. The casts drop fractions toward zero, so 10.9
    // becomes 10.
    if (Graphics.draw.blendGraph != -1) {
        return HwPutGraphQuad(graph, static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
                              static_cast<int>(y2), static_cast<int>(x3), static_cast<int>(y3),
                              static_cast<int>(x4), static_cast<int>(y4), transparent);
    }
    BeginDeviceScene();
    PrepareDrawState(&graph->backing->desc, FirstTileTexture(graph), transparent);
    // A lone tile is taken to cover the whole graph, so the target corners serve for it directly.
    if (graph->tileCount == 1) return HwPutGraphQuadGrid(x1, y1, x2, y2, x3, y3, x4, y4, &graph->tiles[0]);
    const double width = graph->width, height = graph->height;
    for (int i = 0; i < graph->tileCount; ++i) {
        const TileDrawRecord& record = graph->tiles[i];
        float placed[4][2];
        for (int c = 0; c < 4; ++c) {
            // Finds the points at height v on the left and right edges, then goes the share u
            // between them. Tiles that share a graph corner compute the same target point, so no
            // gaps open between them.
            const double v = record.corners[c].y / height, u = record.corners[c].x / width;
            const double leftX = x1 + (x3 - x1) * v, leftY = y1 + (y3 - y1) * v;
            const double rightX = x2 + (x4 - x2) * v, rightY = y2 + (y4 - y2) * v;
            placed[c][0] = static_cast<float>(leftX + (rightX - leftX) * u);
            placed[c][1] = static_cast<float>(leftY + (rightY - leftY) * u);
        }
        HwPutGraphQuadGrid(placed[0][0], placed[0][1], placed[1][0], placed[1][1], placed[2][0], placed[2][1],
                           placed[3][0], placed[3][1], &record);
    }
    return 0;
}

int DrawVertexGridStrips(int columns, const TexturedVertex2D* vertices, int rows);

// Draws one tile onto four free corners. The caller must have run PrepareDrawState, as only the
// texture is switched here.
int HwPutGraphQuadGrid(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                       const TileDrawRecord* record) {
    UseTileTexture(record->tile->texture);
    // Opposite edges that match to within one pixel let two triangles carry the texture without a
    // visible bend at the diagonal. A top edge of 100 and a bottom edge of 100.5 pass, while 100
    // and 104 go to the grid.
    const bool parallelogram =
        std::fabs((x2 - x1) - (x4 - x3)) < 1.0f && std::fabs((y2 - y1) - (y4 - y3)) < 1.0f &&
        std::fabs((x3 - x1) - (x4 - x2)) < 1.0f && std::fabs((y3 - y1) - (y4 - y2)) < 1.0f;
    const GraphCorner* corners = record->corners;
    const float z = Graphics.draw.depth2D;
    const uint32_t color = Batch.vertexColor;
    if (parallelogram) {
        if (DeviceCache.blendDirty) CommitTextureBlendState(0, nullptr, 0);
        TexturedVertex2D tl{x1, y1, z, 1.0f, color, corners[0].u, corners[0].v};
        TexturedVertex2D tr{x2, y2, z, 1.0f, color, corners[1].u, corners[0].v};
        TexturedVertex2D bl{x3, y3, z, 1.0f, color, corners[0].u, corners[2].v};
        TexturedVertex2D br{x4, y4, z, 1.0f, color, corners[1].u, corners[2].v};
        auto* out = static_cast<TexturedVertex2D*>(ReserveQuadVertices(1, 6));
        const float c1 = Cross(x2 - x1, y2 - y1, x3 - x1, y3 - y1);
        const float c2 = Cross(x3 - x4, y3 - y4, x2 - x4, y2 - y4);
        if (c1 <= 0 && c2 <= 0) {
            // Mirrored: the second and third vertices of each triangle exchange places,
            // (TL, BL, TR) and (BR, TR, BL), so both keep the unmirrored winding.
            WriteQuadOrder(out, tl, bl, tr, br);
        } else {
            WriteQuadOrder(out, tl, tr, bl, br);
        }
        return 0;
    }

    // 8 by 8 points make 49 cells of two triangles each, small enough to follow the uneven stretch
    // that two large triangles would show as a kink.
    constexpr int kGrid = 8;
    TexturedVertex2D grid[kGrid * kGrid];
    auto inset = [](float start, float end, float texelSpan, float pixelSpan, float* outStart,
                    float* outEnd) {
        // One thousandth of a graph pixel, in texture units: u from 0.25 to 0.75 over 128 pixels
        // is pulled in by about 0.0000039 at each end. This keeps sampling within the tile's part
        // of the texture. Ends on the texture's own border stay put.
        const float pull = pixelSpan != 0 ? 0.001f * texelSpan / pixelSpan : 0;
        *outStart = start < 0.000001f ? start : start + pull;
        *outEnd = end > 0.99999f ? end : end - pull;
    };
    float u0, u1, v0, v1;
    inset(corners[0].u, corners[3].u, corners[3].u - corners[0].u, corners[3].x - corners[0].x, &u0, &u1);
    inset(corners[0].v, corners[3].v, corners[3].v - corners[0].v, corners[3].y - corners[0].y, &v0, &v1);
    for (int row = 0; row < kGrid; ++row) {
        // The divisor is kGrid - 1, so the last row reaches 1 and lies on the bottom edge. It must
        // change together with kGrid, as must the one for columns.
        const float t = static_cast<float>(row) / 7.0f;
        const float lx = x1 + t * (x3 - x1), ly = y1 + t * (y3 - y1);
        const float rx = x2 + t * (x4 - x2), ry = y2 + t * (y4 - y2);
        for (int column = 0; column < kGrid; ++column) {
            const float s = static_cast<float>(column) / 7.0f;
            grid[row * kGrid + column] =
                TexturedVertex2D{lx + s * (rx - lx), ly + s * (ry - ly), z, 1.0f, color,
                                 u0 + s * (u1 - u0), v0 + t * (v1 - v0)};
        }
    }
    return DrawVertexGridStrips(kGrid, grid, kGrid);
}

// Joins the rows of a row-major vertex grid into one indexed strip and draws it at once. Indices
// are 16 bits wide, so the grid may hold at most 65536 vertices. An 8 by 8 grid takes 124 indices,
// or 122 triangles, of which 98 have an area.
int DrawVertexGridStrips(int columns, const TexturedVertex2D* vertices, int rows) {
    if (Device.device == nullptr) return 0;
    if (columns < 2 || rows < 2) return -1;
    FlushVertexBatch();
    constexpr int kMaxIndices = 1000;
    uint16_t indices[kMaxIndices + 4];
    int count = 0;
    auto draw = [&] {
        if (count < 3) return;
        SetVertexFormat(kVertexFormat2D[1]);
        DrawGpuIndexedPrimitives(Device.device, kPrimitiveTriangleStrip, 0, columns * rows, count - 2,
                                 indices, kFormatIndex16, vertices, sizeof(TexturedVertex2D));
        count = 0;
    };
    for (int row = 0; row + 1 < rows; ++row) {
        // Two indices per column plus a repeat at either end. A single row has to fit within
        // kMaxIndices, which holds for up to 499 columns.
        const int needed = 2 * columns + 2;
        if (count + needed > kMaxIndices) draw();
        const bool joining = count > 0;
        // Together with the repeat at the end of the previous row, this adds two indices and four
        // triangles without area. An even number keeps the winding of the next row unchanged. A
        // strip just started after a draw needs no such link.
        if (joining) indices[count++] = static_cast<uint16_t>((row + 1) * columns);
        for (int column = 0; column < columns; ++column) {
            // The lower vertex comes first, which gives the same clockwise winding as an
            // unmirrored quad.
            indices[count++] = static_cast<uint16_t>((row + 1) * columns + column);
            indices[count++] = static_cast<uint16_t>(row * columns + column);
        }
        if (row + 2 < rows) indices[count++] = static_cast<uint16_t>(row * columns + columns - 1);
    }
    draw();
    return 0;
}

// ---- Services for the device layer

namespace {

// Selects the state without texture or transparency; brightness and vertex alpha still follow the
// current draw settings.
int PrepareDefaultDrawState() {
    PrepareDrawState(nullptr, nullptr, 0);
    if (DeviceCache.blendDirty) CommitTextureBlendState(0, nullptr, 0);
    return 0;
}

}  // namespace

// The device layer reaches the batch through these pointers, so this must run before its first
// call through them.
int InstallDrawServices() {
    Device.draw.flushVertexBatch = FlushVertexBatch;
    Device.draw.setupVertexBatch = SetupVertexBatch;
    Device.draw.prepareDefaultDrawState = PrepareDefaultDrawState;
    Device.draw.commitTextureBlendState = CommitTextureBlendState;
    return 0;
}
