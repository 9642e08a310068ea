// The device path of the shape calls: filled and outlined rectangles through the vertex
// batch, and ellipses sent as row spans (filled, each row once) or points (outlined).
#include <utility>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/window_side.h"
#include "engine/graphics/draw/draw_internal.h"
#include "engine/graphics/draw/ellipse_steps.h"

using namespace platform;

// Turns rectangles and ellipses into untextured vertices, coloured by the native colour scaled by
// the draw brightness and given the alpha byte of Batch.vertexColor. Rectangles become triangles
// in the shared Batch, so neighbouring calls can merge and reach the device at a later flush.
// Ellipses flush that batch first and then send their own primitives, which keeps them in call
// order. The draw state is prepared before any vertex is reserved or sent, because a state change
// flushes what was gathered under the old one.
uint32_t UntexturedVertexColor(uint32_t nativeColour) {
    int r, g, b;
    FromNativeColor(nativeColour, &r, &g, &b);
    const uint32_t bright = Graphics.draw.brightColor;
    // Integer scaling that rounds down: a red of 200 at a brightness of 128 gives 25600 / 255 =
    // 100, and 255 leaves the channel as it is.
    r = r * static_cast<int>(bright >> 16 & 255) / 255;
    g = g * static_cast<int>(bright >> 8 & 255) / 255;
    b = b * static_cast<int>(bright & 255) / 255;
    return (Batch.vertexColor & 0xFF000000u) | static_cast<uint32_t>(r << 16 | g << 8 | b);
}

namespace {

// The untextured draw state: no texture, colour from the vertices.
void PrepareUntextured() {
    BeginDeviceScene();
    PrepareDrawState(nullptr, nullptr, 0x20);
}

// Right and bottom are exclusive edges, and out must have room for six vertices, two triangles.
void AppendBox(Vertex2D* out, int x1, int y1, int x2, int y2, uint32_t color) {
    const float z = Graphics.draw.depth2D;
    const float left = static_cast<float>(x1), top = static_cast<float>(y1);
    const float right = static_cast<float>(x2), bottom = static_cast<float>(y2);
    WriteQuadOrder(out, Vertex2D{left, top, z, 1.0f, color}, Vertex2D{right, top, z, 1.0f, color},
                   Vertex2D{left, bottom, z, 1.0f, color}, Vertex2D{right, bottom, z, 1.0f, color});
}

}  // namespace

int HwFillRectangle(int x1, int y1, int x2, int y2, uint32_t colour) {
    if (!DeviceCanDraw()) return -1;
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    IntRect rect{x1, y1, x2, y2};
    ClipRectToRect(&rect, &Graphics.drawArea);
    // A rectangle that is empty or clips away counts as success and leaves the draw state
    // untouched.
    if (rect.left >= rect.right || rect.top >= rect.bottom) return 0;
    PrepareUntextured();
    const uint32_t color = UntexturedVertexColor(colour);
    AppendBox(static_cast<Vertex2D*>(ReserveQuadVertices(0, 6)), rect.left, rect.top, rect.right, rect.bottom,
              color);
    return 0;
}

int HwOutlineRectangle(int x1, int y1, int x2, int y2, uint32_t colour) {
    if (!DeviceCanDraw()) return -1;
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    if (x1 == x2 || y1 == y2) return 0;
    PrepareUntextured();
    const uint32_t color = UntexturedVertexColor(colour);
    auto* out = static_cast<Vertex2D*>(ReserveQuadVertices(0, 24));
    // Four bars covering each border pixel once, also when the box is one pixel wide or high.
    int bars = 0;
    // Empty bars are skipped without using up a slot, so the written ones stay contiguous from
    // out.
    auto bar = [&](int left, int top, int right, int bottom) {
        if (left < right && top < bottom) AppendBox(out + 6 * bars++, left, top, right, bottom, color);
    };
    // For a box from (0,0) to (4,3) the bars cover 4 + 2 + 2 + 2 = 10 pixels, its whole border.
    // Overlapping corners would be blended twice in a translucent draw.
    bar(x1, y1, x2, y1 + 1);
    bar(x2 - 1, y1 + 1, x2, y2);
    if (x2 - 1 > x1) bar(x1, y1 + 1, x1 + 1, y2);
    if (y2 - 1 > y1) bar(x1 + 1, y2 - 1, x2 - 1, y2);
    // Gives back the unwritten end of the 24 reserved vertices; a 5 by 1 box needs one bar and
    // returns 18. This works only while nothing else has been reserved since.
    Batch.pending -= 6 * (4 - bars);
    return 0;
}

namespace {

constexpr int kLinesPerCall = 10;
constexpr int kPointsPerCall = 40;

// Sends vertices in groups of perCall primitives.
class PrimitiveSender {
  public:
    PrimitiveSender(int primitive, int verticesPerPrimitive, int perCall)
        : primitive_(primitive), verticesPer_(verticesPerPrimitive), perCall_(perCall) {}
    // The last, partly filled group goes out when the sender leaves its scope.
    ~PrimitiveSender() { Send(); }
    void Add(float x, float y, uint32_t color) {
        vertices_[count_++] = Vertex2D{x, y, Graphics.draw.depth2D, 1.0f, color};
        if (count_ == perCall_ * verticesPer_) Send();
    }

  private:
    void Send() {
        if (count_ == 0) return;
        // This bypasses the batch's own format check, so the cached format must be updated too, or
        // a later batch draw could skip a change it needs.
        SetGpuVertexFormat(Device.device, kVertexFormat2D[0]);
        Batch.deviceVertexFormat = kVertexFormat2D[0];
        DrawGpuPrimitives(Device.device, primitive_, count_ / verticesPer_, vertices_, sizeof(Vertex2D));
        count_ = 0;
    }
    int primitive_, verticesPer_, perCall_;
    int count_ = 0;
    // perCall times verticesPerPrimitive must not exceed this size: lines use 20 entries, points
    // 40.
    Vertex2D vertices_[kPointsPerCall];
};

}  // namespace

int G_D3D_DrawCircle(int x, int y, int rx, int ry, uint32_t colour, int fill) {
    FlushVertexBatch();
    if (Device.device == nullptr || rx == 0 || ry == 0) return -1;
    if (rx < 0) rx = -rx;
    if (ry < 0) ry = -ry;
    PrepareUntextured();
    const uint32_t color = UntexturedVertexColor(colour);
    const IntRect& area = Graphics.drawArea;

    if (fill) {
        // Flags are indexed by absolute target row, hence the size from row 0 to the area's
        // bottom. The extra byte keeps the allocation above zero.
        const int rowCount = area.bottom > 0 ? area.bottom : 0;
        auto* drawn = static_cast<uint8_t*>(TV_ALLOC_ZERO(rowCount + 1));
        if (drawn == nullptr) FatalExit("メモリの確保に失敗しました in G_D3D_DrawCircle");
        PrimitiveSender lines(kPrimitiveLineList, 2, kLinesPerCall);
        ForEachEllipseSpan(rx, ry, [&](int halfWidth, int rowOffset) {
            const int row = y + rowOffset;
            if (row < area.top || row >= area.bottom || drawn[row]) return;
            int left = x - halfWidth, right = x + halfWidth;
            if (left < area.left) left = area.left;
            if (right > area.right - 1) right = area.right - 1;
            drawn[row] = 1;  // the row is taken even when its span clips away
            if (left > right) return;
            lines.Add(static_cast<float>(left), static_cast<float>(row), color);
            // The end lies one past the last pixel: x = 10 with a half width of 3 covers 7 to 13
            // and is sent as 7 to 14, and a one-pixel span still has length.
            lines.Add(static_cast<float>(right + 1), static_cast<float>(row), color);
        });
        TV_FREE(drawn);
        return 0;
    }
    PrimitiveSender points(kPrimitivePointList, 1, kPointsPerCall);
    ForEachEllipsePoint(rx, ry, [&](int px, int py) {
        const int column = x + px, row = y + py;
        if (column < area.left || column >= area.right || row < area.top || row >= area.bottom) return;
        points.Add(static_cast<float>(column), static_cast<float>(row), color);
    });
    return 0;
}
