// The 2D drawing calls: graphs at a point, stretched, mirrored, in part and on four
// corners; filled and outlined rectangles; ellipses. Each follows one order of steps and
// then takes the device path or hands MEMIMG records to the software kernels.
#include <cmath>
#include <utility>

#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/graphics/calls_above.h"
#include "engine/graphics/draw/draw_internal.h"
#include "engine/softrender/image_kernels.h"
#include "engine/softrender/shape_kernels.h"

// Every drawing call here first settles whether there is anything to draw, waits while the window
// is inactive, and then runs its pixel work through one bracket that applies the mask hooks and
// the subtract emulation. Graph draws choose the renderer from the graph's own backing, while
// shapes, having no graph, choose it from the screen's rendering flag. Variants are built on
// simpler calls: mirroring is a stretch with swapped corners, and a part is a whole graph drawn
// under a narrowed draw area. The blend mode, parameter, blend image and draw area are shared
// state, so a call that changes them for its own use must put them back before it returns.
MEMIMG* SoftwareDrawTarget() {
    return Device.softwareDrawTarget;
}

namespace {

// Calls that meet this condition report 0, so a suppressed draw or an empty draw area counts as
// success.
bool NothingToDraw() {
    return Graphics.draw.drawSuppressed == 1 || Graphics.draw.drawAreaEmpty == 1;
}

// Only texture-backed draws in mode 3 need this, and only when the device lacks the blend
// operation; memory images go to the software kernels instead.
bool SubtractEmulated(bool textureBacking) {
    return Graphics.draw.blendMode == 3 && !Device.blendOperationUsable && textureBacking;
}

// Runs a draw between the mask hooks and, where needed, the subtract emulation.
template <typename Draw>
int Bracketed(const IntRect& rect, bool emulateSubtract, Draw draw) {
    // Read once, so that the begin and end hooks stay paired even if the draw changes the request.
    // The mask pair is the outer one: both inversions of the subtract emulation then fall inside
    // the masked draw.
    const bool masked = IsMaskScreenRequested() != 0;
    if (masked) BeginMaskedDraw(&rect);
    if (emulateSubtract) BeginSubtractEmulation(&rect);
    const int result = draw();
    if (emulateSubtract) EndSubtractEmulation(&rect);
    if (masked) EndMaskedDraw(&rect);
    return result;
}

// The checks every graph draw makes first; the graph, or null with the call's result.
const GraphRecord* CheckGraphDraw(int handle, int* result) {
    *result = 0;
    // This comes before the handle is looked up, so a bad handle also gives 0 while nothing can be
    // drawn.
    if (NothingToDraw()) return nullptr;
    const GraphRecord* graph = GetGraphRecord(handle);
    // The size check fails when there is no blend image, so it is made only when one is set.
    if (graph == nullptr || (Graphics.draw.blendGraph != -1 && CheckBlendImageSize(graph) != 0)) {
        *result = -1;
        return nullptr;
    }
    WaitWhileInactive();
    // A graph tied to a movie is advanced before its pixels are used; -1 marks a graph without
    // one.
    if (graph->movie != -1) AdvanceMovieFrame(graph->movie);
    return graph;
}

// Sorts each axis on its own: (50, 10, 20, 40) becomes (20, 10, 50, 40).
IntRect OrderedRect(int x1, int y1, int x2, int y2) {
    return IntRect{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
}

// Takes the corners as top-left, top-right, bottom-left, bottom-right and splits the quad along
// the top-right to bottom-left diagonal. Both triangles use the same two vertices there, so their
// edges and source positions agree.
void SoftPutGraphQuad(const GraphRecord* graph, const int x[4], const int y[4], int transparent) {
    const MemImageVertex topLeft{x[0], y[0], 0, 0}, topRight{x[1], y[1], graph->width, 0};
    const MemImageVertex bottomLeft{x[2], y[2], 0, graph->height};
    const MemImageVertex bottomRight{x[3], y[3], graph->width, graph->height};
    const MemImageVertex first[3] = {topLeft, topRight, bottomLeft};
    const MemImageVertex second[3] = {topRight, bottomLeft, bottomRight};
    DrawMemImageTriangle(SoftwareDrawTarget(), &graph->view, first, transparent, SoftwareBlendImage(), 0);
    DrawMemImageTriangle(SoftwareDrawTarget(), &graph->view, second, transparent, SoftwareBlendImage(), 0);
}

}  // namespace

int PutGraph(int x, int y, int handle, int transparent) {
    if (!WindowSystem.started) return -1;
    int result;
    const GraphRecord* graph = CheckGraphDraw(handle, &result);
    if (graph == nullptr) return result;
    // The backing decides, not the screen's rendering flag, because the software kernels need a
    // memory image and the device needs a texture.
    const bool device = graph->backing->desc.isTexture;
    const IntRect rect{x, y, x + graph->width, y + graph->height};
    return Bracketed(rect, SubtractEmulated(device), [&] {
        if (device) {
            return HwPutGraph(graph, x, y, static_cast<float>(x), static_cast<float>(y), transparent, 1);
        }
        BlitMemImage(SoftwareDrawTarget(), &graph->view, x, y, transparent, SoftwareBlendImage());
        return 0;
    });
}

namespace {

int PutGraphStretchedAny(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                         int handle, int transparent, int integer) {
    int result;
    const GraphRecord* graph = CheckGraphDraw(handle, &result);
    if (graph == nullptr) return result;
    const bool device = graph->backing->desc.isTexture;
    // Only the rectangle for the hooks is sorted. The draw itself gets the corners as given,
    // because their order carries the mirroring.
    return Bracketed(OrderedRect(x1, y1, x2, y2), SubtractEmulated(device), [&] {
        if (device)
            return HwPutGraphStretched(graph, x1, y1, x2, y2, x1f, y1f, x2f, y2f, transparent, integer);
        const IntRect rect{x1, y1, x2, y2};
        StretchBlitMemImage(SoftwareDrawTarget(), &graph->view, &rect, transparent, SoftwareBlendImage());
        return 0;
    });
}

}  // namespace

int PutGraphStretched(int x1, int y1, int x2, int y2, int handle, int transparent) {
    return PutGraphStretchedAny(x1, y1, x2, y2, static_cast<float>(x1), static_cast<float>(y1),
                                static_cast<float>(x2), static_cast<float>(y2), handle, transparent, 1);
}

int PutGraphStretchedF(float x1, float y1, float x2, float y2, int handle, int transparent) {
    // The casts drop the fraction towards zero, so 10.9 becomes 10 and -0.5 becomes 0. Software
    // draws and the hook rectangle use these whole numbers; the device path also receives the
    // exact floats.
    return PutGraphStretchedAny(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
                                static_cast<int>(y2), x1, y1, x2, y2, handle, transparent, 0);
}

int PutGraphMirrored(int x, int y, int handle, int transparent) {
    int width = 0, height = 0;
    if (QueryGraphSize(handle, &width, &height) != 0 || handle < 0) return -1;
    // Swapping left and right flips the picture without changing its size: a graph 32 wide at x
    // 100 is stretched from 132 to 100.
    return PutGraphStretched(x + width, y, x, y + height, handle, transparent);
}

int PutGraphPart(int x, int y, int srcX, int srcY, int width, int height, int handle, int transparent,
                 int mirrored) {
    // The draw area is narrowed directly rather than through SetClipArea, so the remembered
    // request and the device viewport stay untouched. All three saved values must be restored
    // together, which is why the function has no early return.
    const IntRect savedArea = Graphics.drawArea;
    float savedAreaF[4];
    std::copy(Graphics.drawAreaF, Graphics.drawAreaF + 4, savedAreaF);
    const int savedEmpty = Graphics.draw.drawAreaEmpty;

    IntRect part{x, y, x + width, y + height};
    ClipRectToRect(&part, &savedArea);
    Graphics.drawArea = part;
    Graphics.drawAreaF[0] = static_cast<float>(part.left);
    Graphics.drawAreaF[1] = static_cast<float>(part.top);
    Graphics.drawAreaF[2] = static_cast<float>(part.right);
    Graphics.drawAreaF[3] = static_cast<float>(part.bottom);
    // A part wholly outside the old area is marked empty so that the draw below is skipped. An
    // area that was already empty stays empty.
    Graphics.draw.drawAreaEmpty = part.left >= part.right || part.top >= part.bottom ? 1 : savedEmpty;

    int result;
    if (!mirrored) {
        // The whole graph is shifted so that the source corner lands on (x, y). With x 100, srcX
        // 32 and width 16 it is drawn at 68, and columns 32 to 47 fall on 100 to 115.
        result = PutGraph(x - srcX, y - srcY, handle, transparent);
    } else {
        int graphWidth = 0;
        // Mirroring counts columns from the right edge, so the graph's width is needed. With x
        // 100, srcX 32, width 16 and a graph 64 wide it is drawn at 84, where column 47 falls on
        // 100 and column 32 on 115.
        result = QueryGraphSize(handle, &graphWidth, nullptr) != 0 || handle < 0
                     ? -1
                     : PutGraphMirrored(x + srcX + width - graphWidth, y - srcY, handle, transparent);
    }
    Graphics.drawArea = savedArea;
    std::copy(savedAreaF, savedAreaF + 4, Graphics.drawAreaF);
    Graphics.draw.drawAreaEmpty = savedEmpty;
    return result;
}

int PutGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                  int transparent) {
    int result;
    const GraphRecord* graph = CheckGraphDraw(handle, &result);
    if (graph == nullptr) return result;
    // Arguments run top-left, top-right, bottom-right, bottom-left; the draws take
    // top-left, top-right, bottom-left, bottom-right.
    const int xs[4] = {static_cast<int>(x1), static_cast<int>(x2), static_cast<int>(x4),
                       static_cast<int>(x3)};
    const int ys[4] = {static_cast<int>(y1), static_cast<int>(y2), static_cast<int>(y4),
                       static_cast<int>(y3)};
    // Grows from the first corner to the box around all four, since a turned quad can have any
    // corner outermost.
    IntRect rect{xs[0], ys[0], xs[0], ys[0]};
    for (int i = 1; i < 4; ++i) {
        rect.left = xs[i] < rect.left ? xs[i] : rect.left;
        rect.top = ys[i] < rect.top ? ys[i] : rect.top;
        rect.right = xs[i] > rect.right ? xs[i] : rect.right;
        rect.bottom = ys[i] > rect.bottom ? ys[i] : rect.bottom;
    }
    // Right and bottom are kept from going negative, while left and top may: a span of -50 to -10
    // becomes -50 to 0.
    if (rect.right < 0) rect.right = 0;
    if (rect.bottom < 0) rect.bottom = 0;
    const bool device = graph->backing->desc.isTexture;
    return Bracketed(rect, SubtractEmulated(device), [&] {
        if (device) return HwPutGraphQuadF(x1, y1, x2, y2, x4, y4, x3, y3, graph, transparent);
        SoftPutGraphQuad(graph, xs, ys, transparent);
        return 0;
    });
}

int PutGraphRectStretchedF(float x1, float y1, float x2, float y2, int srcX, int srcY, int width, int height,
                           int handle, int transparent) {
    // The temporary sub-graph makes the source rectangle a whole graph, so the ordinary stretch
    // can draw it. It belongs to this call and is released after the draw.
    const int part = CreateSubGraph(srcX, srcY, width, height, handle);
    if (part <= 0) return 0;
    PutGraphStretchedF(x1, y1, x2, y2, part, transparent);
    ReleaseGraph(part);
    return 0;
}

namespace {

template <typename Draw>
int ShapeCall(const IntRect& rect, Draw draw) {
    return Bracketed(rect, SubtractEmulated(Screen.hardwareRendering != 0), draw);
}

}  // namespace

int FillRectangle(int x1, int y1, int x2, int y2, uint32_t colour) {
    if (NothingToDraw()) return 0;
    WaitWhileInactive();
    return ShapeCall(IntRect{x1, y1, x2, y2}, [&] {
        if (Screen.hardwareRendering) return HwFillRectangle(x1, y1, x2, y2, colour);
        const IntRect box{x1, y1, x2, y2};
        FillMemImageBox(SoftwareDrawTarget(), &box, colour);
        return 0;
    });
}

int OutlineRectangle(int x1, int y1, int x2, int y2, uint32_t colour) {
    if (NothingToDraw()) return 0;
    WaitWhileInactive();
    return ShapeCall(IntRect{x1, y1, x2, y2}, [&] {
        if (Screen.hardwareRendering) return HwOutlineRectangle(x1, y1, x2, y2, colour);
        const IntRect box = OrderedRect(x1, y1, x2, y2);
        // Right and bottom are exclusive, so a difference of 1 means a single column or row.
        if (box.right - box.left == 1 || box.bottom - box.top == 1) {
            // The four lines would meet along a one-pixel box and blend its pixels twice.
            FillMemImageBox(SoftwareDrawTarget(), &box, colour);
            return 0;
        }
        const int parameter = Graphics.draw.blendParam;
        // The lines run round the box, each starting where the one before ends. The far edges lie
        // one pixel inside the exclusive corner: for (10, 10, 20, 20) they are at 19.
        const MemImageLine lines[4] = {
            {x1, y1, x2 - 1, y1, colour, parameter},
            {x2 - 1, y1, x2 - 1, y2 - 1, colour, parameter},
            {x2 - 1, y2 - 1, x1, y2 - 1, colour, parameter},
            {x1, y2 - 1, x1, y1, colour, parameter},
        };
        DrawMemImageLines(SoftwareDrawTarget(), lines, 4);
        return 0;
    });
}

int PutRectangle(int x1, int y1, int x2, int y2, uint32_t colour, int fill) {
    return fill ? FillRectangle(x1, y1, x2, y2, colour) : OutlineRectangle(x1, y1, x2, y2, colour);
}

int PutEllipse(int x, int y, int rx, int ry, uint32_t colour, int fill) {
    if (NothingToDraw()) return 0;
    WaitWhileInactive();
    // A negative radius draws nothing and still gives 0; a zero radius goes on to the renderer.
    if (rx < 0 || ry < 0) return 0;
    // The hook rectangle has a pixel to spare around the ellipse: centre 50 with radius 10 gives
    // 39 to 61.
    return ShapeCall(IntRect{x - rx - 1, y - ry - 1, x + rx + 1, y + ry + 1}, [&] {
        if (Screen.hardwareRendering) return G_D3D_DrawCircle(x, y, rx, ry, colour, fill);
        DrawMemImageEllipse(SoftwareDrawTarget(), x, y, rx, ry, colour, fill);
        return 0;
    });
}
