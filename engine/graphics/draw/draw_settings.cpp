// The draw settings every 2D draw reads (blend mode and parameter, bright colour, sampling
// mode, blend image, draw area), the colour conversion and the subtract emulation.
#include <utility>

#include "engine/core/window_side.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/matrix_math.h"
#include "engine/graphics/draw/draw_internal.h"
#include "engine/image/image.h"
#include "engine/softrender/blend_tables.h"

namespace {

// Holds the shared settings in Graphics.draw and keeps what is derived from them in step: the
// packed vertex colour, the blend image's sizes, and the device's viewport, scissor and
// projection. The setters do nothing and return 0 while drawing is suppressed, and several also
// return early when the value is unchanged. On the device path a change of blend mode, parameter
// or bright colour must be followed by repacking the vertex colour, because draws read the packed
// copy. The subtract emulation borrows the same settings between its begin and its end. Valid
// blend modes are 0 to 15.
constexpr int kBlendModeCount = 16;

// The draw area asked for last, set again after the window moves.
IntRect requestedDrawArea{0, 0, 0, 0};
// Until the first request is made there is nothing for RestoreClipArea to set again.
bool drawAreaRequested = false;

int ClampChannel(int value) {
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

// Call this after changing the blend mode, its parameter or the bright colour; otherwise later
// device draws keep the old packed value.
void RefreshVertexColor() {
    if (Screen.hardwareRendering) Batch.vertexColor = PackVertexColor();
}

const PixelLayout* ScreenLayout() {
    return ScreenStyleLayout(QueryScreenDepth() == 16 ? 16 : 32);
}

}  // namespace

// The two layouts are built on the first call and live as long as the program, so callers may keep
// the pointer but must not free it. Any depth other than 16 gives the 32-bit layout.
const PixelLayout* ScreenStyleLayout(int depth) {
    static PixelLayout layout16, layout32;
    static bool built = false;
    if (!built) {
        InitLayoutFromMasks(&layout16, 16, 0xF800, 0x07E0, 0x001F, 0);
        InitLayoutFromMasks(&layout32, 32, 0xFF0000, 0xFF00, 0xFF, 0);
        built = true;
    }
    return depth == 16 ? &layout16 : &layout32;
}

const PixelLayout* MemImageLayout(const MEMIMG* image) {
    const MemImageStore* store = image->store;
    if (store->layout != nullptr) return store->layout;
    return ScreenStyleLayout(store->format == kMemImageFormat565 ? 16 : 32);
}

int SetBlendModeParam(int mode, int parameter) {
    if (Graphics.draw.drawSuppressed == 1) return 0;
    WaitWhileInactive();
    // Modes outside the blend table have no device programme to select.
    if (mode < 0 || mode >= kBlendModeCount) return -1;
    // Clamped before the comparison, so asking for 300 when 255 is already set counts as no
    // change.
    parameter = ClampChannel(parameter);
    if (mode == Graphics.draw.blendMode && parameter == Graphics.draw.blendParam) return 0;
    Graphics.draw.blendMode = mode;
    Graphics.draw.blendParam = parameter;
    RefreshVertexColor();
    return 0;
}

// Clamping comes before the shifts so that no channel spills into its neighbour: (300, 128, -5)
// packs to 0xFF8000.
int SetBrightRgb(int r, int g, int b) {
    return SetBrightPacked(
        static_cast<uint32_t>(ClampChannel(r) << 16 | ClampChannel(g) << 8 | ClampChannel(b)));
}

int SetBrightPacked(uint32_t colour) {
    if (Graphics.draw.drawSuppressed == 1) return 0;
    // The top byte is cleared because PackVertexColor ORs the alpha into it.
    colour &= 0xFFFFFF;
    if (colour == Graphics.draw.brightColor) return 0;
    Graphics.draw.brightColor = colour;
    RefreshVertexColor();
    return 0;
}

int SetSamplingMode(int mode) {
    if (Graphics.draw.drawSuppressed == 1) return 0;
    if (mode == Graphics.draw.samplingMode) return 0;
    Graphics.draw.samplingMode = mode;
    if (Screen.hardwareRendering) SetDeviceFilterMode(mode);
    return 0;
}

int SetBlendImage(int handle, int borderParameter, int borderRange) {
    if (Graphics.draw.drawSuppressed == 1) return 0;
    GraphRecord* graph = nullptr;
    if (handle != -1) {
        graph = GetGraphRecord(handle);
        // A bad handle is refused before any setting is touched, so the earlier blend image stays
        // in force.
        if (graph == nullptr) return -1;
    }
    WaitWhileInactive();
    borderParameter = ClampChannel(borderParameter);
    borderRange = ClampChannel(borderRange);

    if (!Screen.hardwareRendering) {
        Graphics.draw.blendGraph = handle;
        Graphics.draw.blendBorderParam = borderParameter;
        Graphics.draw.blendBorderRange = borderRange;
        // The software path works from thresholds derived from both border values, so they are
        // rebuilt whenever the blend image is set.
        BuildBlendImageThresholds(borderParameter, borderRange);
        return 0;
    }
    if (Device.device == nullptr) return -1;
    // The device can use only a texture as the blend image. Like the device check above, this
    // comes before the settings are stored, so a refusal leaves them as they were.
    if (graph != nullptr && !graph->backing->desc.isTexture) return -1;
    Graphics.draw.blendGraph = handle;
    Graphics.draw.blendBorderParam = borderParameter;
    Graphics.draw.blendBorderRange = borderRange;
    // Only the first tile's texture serves as the blend image. A null tile clears the cached one.
    const GraphTile* tile = graph != nullptr ? &graph->backing->tiles[0] : nullptr;
    SetCachedBlendImage(borderRange, tile != nullptr ? tile->texture : nullptr, borderParameter);
    if (tile != nullptr) {
        Batch.blendTextureWidth = tile->textureWidth;
        Batch.blendTextureHeight = tile->textureHeight;
        // The inverses spare a division when pixels become texture coordinates: a width of 256
        // gives 0.00390625.
        Batch.blendTextureInverseWidth = 1.0f / static_cast<float>(tile->textureWidth);
        Batch.blendTextureInverseHeight = 1.0f / static_cast<float>(tile->textureHeight);
    }
    return 0;
}

// A texture-backed blend image also gives null, since the software kernels can read only memory
// images.
const MEMIMG* SoftwareBlendImage() {
    GraphRecord* graph = GetGraphRecord(Graphics.draw.blendGraph);
    return graph != nullptr && !graph->backing->desc.isTexture ? &graph->backing->image : nullptr;
}

int SetClipArea(int x1, int y1, int x2, int y2) {
    if (Graphics.draw.drawSuppressed == 1) return 0;
    // A pending masked draw belongs to the old area, so it is finished before the area changes.
    FinishPendingMaskedDraw();
    // Kept as asked, before sorting and clamping, so that a later restore can fit it to the
    // target's bounds at that time.
    requestedDrawArea = {x1, y1, x2, y2};
    drawAreaRequested = true;

    int boundX = 0, boundY = 0;
    if (QueryGraphSize(Graphics.drawTarget, &boundX, &boundY) != 0) return -1;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    auto clamp = [](int value, int bound) { return value < 0 ? 0 : value > bound ? bound : value; };
    IntRect& area = Graphics.drawArea;
    // Sorted corners are clamped to the target: (700, -20, 100, 500) on a 640 by 480 target
    // becomes (100, 0, 640, 480). An area wholly outside collapses to zero width or height.
    area = {clamp(x1, boundX), clamp(y1, boundY), clamp(x2, boundX), clamp(y2, boundY)};
    Graphics.drawAreaF[0] = static_cast<float>(area.left);
    Graphics.drawAreaF[1] = static_cast<float>(area.top);
    Graphics.drawAreaF[2] = static_cast<float>(area.right);
    Graphics.drawAreaF[3] = static_cast<float>(area.bottom);
    // Returning here also keeps a zero-sized viewport from the matrix step below, where it would
    // have no inverse.
    if (area.left == area.right || area.top == area.bottom) {
        Graphics.draw.drawAreaEmpty = 1;
        return 0;
    }
    Graphics.draw.drawAreaEmpty = 0;
    if (!Screen.hardwareRendering) return 0;
    if (Device.device == nullptr) return -1;

    SetDeviceViewportRect(area.left, area.top, area.right, area.bottom);
    SetDeviceScissorRect(area);
    // Screen coordinates keep their meaning inside the narrowed viewport.
    const float width = static_cast<float>(area.right - area.left);
    const float height = static_cast<float>(area.bottom - area.top);
    Matrix4 areaViewport, areaInverse, projection;
    MakeViewportMatrix(&areaViewport, area.left + width / 2, area.top + height / 2, width, height);
    InvertMatrix(&areaInverse, &areaViewport);
    // The product takes points to target pixels, and the inverse area viewport takes those pixels
    // back to clip space. The narrowed viewport then returns them to the same place: with an area
    // from 100 to 300, pixel 200 maps to the centre, 0, and comes out at 200 again.
    MultiplyMatrices(&projection, &Graphics.projectionMatrix, &Graphics.targetViewport);
    MultiplyMatrices(&projection, &projection, &areaInverse);
    SetDeviceProjectionMatrix(&projection);
    return 0;
}

int RestoreClipArea() {
    if (!drawAreaRequested) return 0;
    return SetClipArea(requestedDrawArea.left, requestedDrawArea.top, requestedDrawArea.right,
                       requestedDrawArea.bottom);
}

// No blend image at all also gives -1, so callers first test whether one is set.
int CheckBlendImageSize(const GraphRecord* graph) {
    const GraphRecord* blend = GetGraphRecord(Graphics.draw.blendGraph);
    if (blend == nullptr || blend->width < graph->width || blend->height < graph->height) return -1;
    return 0;
}

uint32_t PackVertexColor() {
    const DrawSettings& settings = Graphics.draw;
    // In blend mode 0 the parameter is ignored and the draw is opaque, unless vertex alpha is
    // always on. With parameter 128 and white brightness, mode 0 packs 0xFFFFFFFF and mode 1 packs
    // 0x80FFFFFF.
    const uint32_t alpha = settings.blendMode != 0 || settings.vertexAlphaAlways != 0
                               ? static_cast<uint32_t>(settings.blendParam)
                               : 255;
    return alpha << 24 | settings.brightColor;
}

uint32_t ToNativeColor(int r, int g, int b) {
    const PixelLayout* layout = ScreenLayout();
    auto channel = [](int value, int width, int shift) {
        // Keeps the high bits that fit the channel; in 5-6-5, (255, 128, 0) becomes 0xFC00. Values
        // outside 0 to 255 wrap instead of clamping, so 256 counts as 0.
        return width == 0 ? 0u : static_cast<uint32_t>((value & 255) >> (8 - width)) << shift;
    };
    return channel(r, layout->redWidth, layout->redShift) +
           channel(g, layout->greenWidth, layout->greenShift) +
           channel(b, layout->blueWidth, layout->blueShift) + layout->xMask;
}

int FromNativeColor(uint32_t value, int* r, int* g, int* b) {
    const PixelLayout* layout = ScreenLayout();
    auto channel = [value](uint32_t mask, int shift, int width) {
        // Scales so that a full channel gives 255, dropping the fraction. The round trip is not
        // exact: 128 stored in five bits is 16 and comes back as 131.
        return width == 0 ? 0 : static_cast<int>(((value & mask) >> shift) * 255 / ((1u << width) - 1));
    };
    *r = channel(layout->redMask, layout->redShift, layout->redWidth);
    *g = channel(layout->greenMask, layout->greenShift, layout->greenWidth);
    *b = channel(layout->blueMask, layout->blueShift, layout->blueWidth);
    return 0;
}

FloatColor* BuildFloatColor(FloatColor* record, float r, float g, float b, float a) {
    *record = {r, g, b, a};
    return record;
}

namespace {

// Saved by the begin of the subtract emulation for its end.
uint32_t savedBright = 0xFFFFFF;
// There is one saved set, so each begin must be followed by its end before another begin.
int savedParameter = 0;

// Inverts the rectangle of the target: white through mode 3's row computes 1 - destination.
void InvertRectangle(const IntRect* rect) {
    // The settings are overwritten directly and left that way; both callers set them again
    // afterwards. Brightness must be white because it multiplies the fill colour, and a tint would
    // spoil the inversion.
    Graphics.draw.blendMode = 3;
    Graphics.draw.blendParam = 255;
    Graphics.draw.brightColor = 0xFFFFFF;
    Batch.vertexColor = PackVertexColor();
    HwFillRectangle(rect->left, rect->top, rect->right, rect->bottom, ToNativeColor(255, 255, 255));
}

}  // namespace

// Subtracts by adding to an inverted target: 1 - D, plus S, inverted again, gives D - S. With D
// 200 and S 50 the values run 55, 105, 150. With D 30 the sum saturates at 255 and ends at 0, as a
// clamped subtraction would.
int BeginSubtractEmulation(const IntRect* rect) {
    savedBright = Graphics.draw.brightColor;
    savedParameter = Graphics.draw.blendParam;
    InvertRectangle(rect);
    Graphics.draw.brightColor = savedBright;
    Graphics.draw.blendMode = 5;
    Graphics.draw.blendParam = savedParameter;
    Batch.vertexColor = PackVertexColor();
    return 0;
}

int EndSubtractEmulation(const IntRect* rect) {
    // Must cover the same rectangle as the begin, or some pixels would stay inverted. Mode 3 can
    // then be restored as a constant, because the emulation is chosen only in that mode.
    InvertRectangle(rect);
    Graphics.draw.brightColor = savedBright;
    Graphics.draw.blendMode = 3;
    Graphics.draw.blendParam = savedParameter;
    Batch.vertexColor = PackVertexColor();
    return 0;
}
