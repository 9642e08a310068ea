// The device path on real GL: tiles, batching, blend programmes and the pixels drawn.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/graphics/draw/blend_state.h"
#include "engine/graphics/draw/draw_internal.h"
#include "engine/image/image_loader.h"
#include "tests/draw/device_fixture.h"
#include "tests/draw/png_cases.h"
#include "tests/support/bmp_file.h"

namespace {

using namespace platform;
namespace gpu_testing = platform::testing;

constexpr uint32_t kKey = 0x3A0505;  // RGB(58, 5, 5)

// Red grows by 4 a column and green by 4 a row, so a shifted or swapped texel shows up. Blue stays
// at 0x80 and the key colour has 5 there, so no pixel of the pattern is taken for the key by
// accident.
uint32_t PatternAt(int x, int y) {
    return static_cast<uint32_t>((0x40 + x * 4) & 255) << 16 |
           static_cast<uint32_t>((0x40 + y * 4) & 255) << 8 | 0x80;
}

// The pattern's pixel with its key-coloured diagonal.
uint32_t RawPatternAt(int x, int y) {
    // What a graph shows when the colour key is not applied to it.
    return x == y ? kKey : PatternAt(x, y);
}

// A picture whose every pixel has its own colour, with a key-coloured diagonal.
ImageBuffer MakePattern(int width, int height) {
    // The caller owns the picture and has to release it with ReleaseImageBuffer.
    ImageBuffer image{};
    EXPECT_EQ(CreateXrgb8Image(width, height, &image), 0);
    for (int y = 0; y < height; ++y) {
        // The pitch counts bytes, so the row is found on the byte pointer before the cast to
        // pixels.
        auto* row = reinterpret_cast<uint32_t*>(image.pixels + static_cast<size_t>(y) * image.pitch);
        for (int x = 0; x < width; ++x) {
            row[x] = x == y ? kKey : PatternAt(x, y);
        }
    }
    return image;
}

// Compares the channels one by one and ignores the top byte. As plain numbers 0x000100 and
// 0x0000FF are one apart, but here green differs by 1 and blue by 255.
bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)) >
            tolerance) {
            return false;
        }
    }
    return true;
}

using DeviceGraphTest = DeviceDrawTest;

TEST_F(DeviceGraphTest, SheetTilesAndTheRecordsOfItsCells) {
    const int sheet = CreateBlankGraph(640, 3840);
    ASSERT_GE(sheet, 0);
    const GraphBacking* backing = GetGraphRecord(sheet)->backing;
    // The 640 columns are cut into 512 and 128, and the height of 3840 is rounded up to a texture
    // of 4096 rows.
    ASSERT_EQ(backing->tileCount, 2);
    EXPECT_EQ(backing->tiles[0].textureWidth, 512);
    EXPECT_EQ(backing->tiles[0].textureHeight, 4096);
    EXPECT_EQ(backing->tiles[1].x, 512);
    EXPECT_EQ(backing->tiles[1].usedWidth, 128);
    EXPECT_EQ(backing->tiles[1].usedHeight, 3840);

    // A cell inside one tile has one record; one across the seam has two.
    const int cell = CreateSubGraph(480, 3808, 32, 32, sheet);
    // The cell covers columns 480 to 511 and ends exactly where the second tile begins, so it must
    // not get an empty second record.
    ASSERT_EQ(GetGraphRecord(cell)->tileCount, 1);
    const TileDrawRecord& only = GetGraphRecord(cell)->tiles[0];
    EXPECT_EQ(only.srcX, 480);
    EXPECT_EQ(only.srcY, 3808);
    EXPECT_FLOAT_EQ(only.corners[3].u, 512.0f / 512.0f);
    // Texture coordinates are fractions of the whole texture, not of its used part: row 3840 of
    // 4096 gives 0.9375.
    EXPECT_FLOAT_EQ(only.corners[3].v, 3840.0f / 4096.0f);
    const int seam = CreateSubGraph(500, 0, 40, 40, sheet);
    const GraphRecord* seamGraph = GetGraphRecord(seam);
    ASSERT_EQ(seamGraph->tileCount, 2);
    // Columns 500 to 539 are split at 512 into 12 and 28. dstX counts from the cell's own left
    // edge, while srcX starts again at 0 in the second tile.
    EXPECT_EQ(seamGraph->tiles[0].drawWidth, 12);
    EXPECT_EQ(seamGraph->tiles[1].dstX, 12);
    EXPECT_EQ(seamGraph->tiles[1].srcX, 0);
    EXPECT_EQ(seamGraph->tiles[1].drawWidth, 28);

    // Graphs of 8 x 8 or less take one 8 x 8 texture.
    const GraphBacking* tiny = GetGraphRecord(CreateBlankGraph(3, 5))->backing;
    ASSERT_EQ(tiny->tileCount, 1);
    EXPECT_EQ(tiny->tiles[0].textureWidth, 8);
    EXPECT_EQ(tiny->tiles[0].textureHeight, 8);
}

TEST_F(DeviceGraphTest, SquareOnlyDevicesCutTilesIntoSquares) {
    // Set before the graph is created, because the tiles are cut at creation. A 64 x 256 graph
    // that would otherwise fit one tall texture becomes four squares stacked downwards.
    Device.caps.squareOnly = 1;
    const GraphBacking* backing = GetGraphRecord(CreateBlankGraph(64, 256))->backing;
    ASSERT_EQ(backing->tileCount, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(backing->tiles[i].textureWidth, 64);
        EXPECT_EQ(backing->tiles[i].textureHeight, 64);
        EXPECT_EQ(backing->tiles[i].x, 0);
        EXPECT_EQ(backing->tiles[i].y, 64 * i);
    }
}

TEST_F(DeviceGraphTest, TwoPutGraphCallsBecomeOneDrawOf12Vertices) {
    ImageBuffer image = MakePattern(32, 32);
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    // The graph has its own copy of the texels by now, so the picture can go before the first
    // draw.
    ReleaseImageBuffer(&image);
    ASSERT_GE(graph, 0);
    PutGraph(0, 0, graph, 1);  // the first draw commits the states
    FlushVertexBatch();
    // Recording starts after the flush, so neither the first draw nor its state changes are
    // counted.
    gpu_testing::StartRecordingGpuCalls();
    EXPECT_EQ(PutGraph(10, 10, graph, 1), 0);
    EXPECT_EQ(PutGraph(60, 10, graph, 1), 0);
    // Quads wait in the batch until a flush, so without this one the recording would hold no draw
    // at all.
    FlushVertexBatch();
    const auto calls = gpu_testing::StopRecordingGpuCalls();
    int draws = 0;
    for (const auto& call : calls) {
        if (call.call != gpu_testing::GpuCall::Draw) continue;
        ++draws;
        EXPECT_EQ(call.value, 4u);  // four triangles: twelve vertices
    }
    EXPECT_EQ(draws, 1);
}

// Primitive counts of the draw calls recorded while draw() runs.
template <typename Draw>
std::vector<uint32_t> RecordDraws(Draw draw) {
    // The caller flushes before this, or quads still waiting would be counted with the new ones.
    // The flush after draw() brings out what it left in the batch.
    gpu_testing::StartRecordingGpuCalls();
    draw();
    FlushVertexBatch();
    std::vector<uint32_t> primitives;
    for (const auto& call : gpu_testing::StopRecordingGpuCalls()) {
        if (call.call == gpu_testing::GpuCall::Draw) primitives.push_back(call.value);
    }
    return primitives;
}

TEST_F(DeviceGraphTest, ConsecutiveCellsOfOneTileOfASheetBecomeOneDraw) {
    const int sheet = CreateBlankGraph(640, 3840);  // tiles: x 0-511 and 512-639
    ASSERT_GE(sheet, 0);
    for (int left : {0, 512, 544}) {
        SCOPED_TRACE(left);
        const int first = CreateSubGraph(left, 64, 32, 32, sheet);
        // The second cell starts at column 32, 544 or 576, so both cells lie in the same tile: the
        // first tile once and the second tile twice.
        const int second = CreateSubGraph(left + 32 < 640 ? left + 32 : left, 96, 32, 32, sheet);
        PutGraph(0, 0, sheet, 0);  // the backing's first tile in use before
        FlushVertexBatch();
        const auto draws = RecordDraws([&] {
            PutGraph(10, 10, first, 0);
            PutGraph(42, 10, second, 0);
        });
        // Two cells of two triangles each. A texture change between them would give two draws of 2
        // instead.
        EXPECT_EQ(draws, std::vector<uint32_t>{4});
    }
}

TEST_F(DeviceGraphTest, AFullBatchIsDrawnBeforeTheQuadThatWouldOverfillIt) {
    const int graph = CreateBlankGraph(8, 8);
    PutGraph(0, 0, graph, 0);
    FlushVertexBatch();
    // 389 quads leave 2334 vertices pending; the 390th reaches the capacity of 2340.
    const auto draws = RecordDraws([&] {
        // The batch is drawn as soon as the next six vertices would reach the capacity, not only
        // when they would pass it. The first draw has 389 x 2 = 778 triangles and the last quad
        // follows alone.
        for (int i = 0; i < 390; ++i) PutGraph(i % 600, i / 600, graph, 0);
    });
    EXPECT_EQ(draws, (std::vector<uint32_t>{778, 2}));
    // A target with equal left and right edges has no width and is refused.
    EXPECT_EQ(PutGraphStretched(10, 10, 10, 50, graph, 0), -1);
}

TEST_F(DeviceGraphTest, QuadrilateralsAreQuadsOrGridsByTheirShape) {
    const int graph = CreateBlankGraph(100, 50);
    PutGraph(0, 0, graph, 0);
    FlushVertexBatch();
    // Arguments run top-left, top-right, bottom-right, bottom-left.
    const auto parallelogram =
        RecordDraws([&] { PutGraphQuadF(0, 0, 100, 0, 100.5f, 50, 0.5f, 50, graph, 0); });
    // Top and bottom edges are both 100 long and shifted by half a pixel, so the shape is still a
    // parallelogram and two triangles map the picture onto it evenly.
    EXPECT_EQ(parallelogram, (std::vector<uint32_t>{2}));
    const auto trapezoid = RecordDraws([&] { PutGraphQuadF(0, 0, 100, 0, 90, 50, 10, 50, graph, 0); });
    ASSERT_EQ(trapezoid.size(), 1u);
    // The lower edge is only 80 long, so two triangles would bend the picture along their diagonal
    // and a grid is drawn instead. 7 x 14 + 6 x 4 gives 122 triangles.
    EXPECT_EQ(trapezoid[0], 7u * 14 + 6 * 4);  // seven strips of 14 triangles and the joins between them
}

TEST_F(DeviceGraphTest, BlendImagesTakeTheirProgrammesAndHideAtFullBorder) {
    const int blend = CreateBlankGraph(64, 64);
    const int graph = CreateBlankGraph(32, 32);
    ASSERT_EQ(SetBlendImage(blend, 128, 255), 0);
    const auto shown = RecordDraws([&] { PutGraph(0, 0, graph, 1); });
    // The index is the one for keyed transparency with the blend image flag, the fourth argument,
    // set. The vertices change format along with it, from 1 to 2.
    EXPECT_EQ(PendingBlend.lastProgramIndex, TextureStageProgramIndex(2, 0, 0, 1, 0));
    EXPECT_EQ(Batch.texturedFormat, 2);
    EXPECT_EQ(shown.size(), 1u);
    ASSERT_EQ(SetBlendImage(blend, 255, 255), 0);
    // With the border at its end value of 255 nothing of the graph would show, so no draw call is
    // made at all.
    EXPECT_TRUE(RecordDraws([&] { PutGraph(0, 0, graph, 1); }).empty());
    // A handle of -1 takes the blend image away, and draws return to the plain vertex format.
    ASSERT_EQ(SetBlendImage(-1, 0, 0), 0);
    EXPECT_EQ(RecordDraws([&] { PutGraph(0, 0, graph, 1); }).size(), 1u);
    EXPECT_EQ(Batch.texturedFormat, 1);
}

TEST_F(DeviceGraphTest, MirroredQuadsExchangeTheSecondAndThirdVertexOfBothTriangles) {
    const int graph = CreateBlankGraph(100, 50);
    PutGraph(0, 0, graph, 0);
    FlushVertexBatch();
    // Culling depends on which way a triangle turns. One mirroring reverses that, so two vertices
    // are exchanged to turn it back; two mirrorings, as in the half turn, cancel each other.
    struct Case {
        const char* what;
        float corners[4][2];  // top-left, top-right, bottom-left, bottom-right
        bool exchanged;
    } cases[] = {
        {"upright", {{0, 0}, {100, 0}, {0, 50}, {100, 50}}, false},
        {"mirrored left to right", {{100, 0}, {0, 0}, {100, 50}, {0, 50}}, true},
        {"mirrored top to bottom", {{0, 50}, {100, 50}, {0, 0}, {100, 0}}, true},
        {"turned half round", {{100, 50}, {0, 50}, {100, 0}, {0, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto& p = c.corners;
        // The corners go in as top-left, top-right, bottom-left, bottom-right here, unlike
        // PutGraphQuadF, where bottom-right comes third.
        ASSERT_EQ(HwPutGraphQuadF(p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1], p[3][0], p[3][1],
                                  GetGraphRecord(graph), 0),
                  0);
        // The vertices are read from the batch itself, so nothing may flush it before the checks
        // below are done.
        ASSERT_EQ(Batch.pending, 6);
        // (TL, TR, BL) and (BR, BL, TR), or with the second and third exchanged in both.
        const int order[6] = {0, c.exchanged ? 2 : 1, c.exchanged ? 1 : 2,
                              3, c.exchanged ? 1 : 2, c.exchanged ? 2 : 1};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(Batch.textured[i].x, p[order[i]][0]) << i;
            EXPECT_EQ(Batch.textured[i].y, p[order[i]][1]) << i;
        }
        // Either way both triangles turn the same way as an upright quad's.
        for (int triangle = 0; triangle < 2; ++triangle) {
            const TexturedVertex2D* v = &Batch.textured[3 * triangle];
            // The cross product of two edges, positive for a clockwise turn on a screen whose y
            // grows downwards. Upright gives 100 x 50 - 0 = 5000; mirrored left to right without
            // the exchange it would be -5000.
            const float turn = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
            EXPECT_GT(turn, 0) << "triangle " << triangle;
        }
        // Empties the batch, so that the next case again starts at vertex 0 with six pending.
        FlushVertexBatch();
    }
}

TEST_F(DeviceGraphTest, DrawStateRemovesShadersAndTurnsSpecularOffAndShadingFlat) {
    ImageBuffer image{};
    ASSERT_EQ(CreateXrgb8Image(16, 16, &image), 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x)
            reinterpret_cast<uint32_t*>(image.pixels + y * image.pitch)[x] = 0xC01020;
    }
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ReleaseImageBuffer(&image);
    const int blend = CreateBlankGraph(64, 64);
    // What a 3D draw may leave behind: shaders the cache knows as bound (the device of these
    // tests cannot bind one), specular on and smooth shading.
    static platform::GpuShader* const kBoundShader = reinterpret_cast<platform::GpuShader*>(&image);
    // Written directly into the cache, so the next draw finds shaders it has to take off. The
    // pointer serves as a non-null value to compare.
    DeviceCache.vertexShader = kBoundShader;
    DeviceCache.pixelShader = kBoundShader;
    SetDeviceSpecularEnable(1);
    SetDeviceShadeMode(kShadeGouraud);
    // The blend image is needed here because its vertex format carries a specular colour, which
    // the device adds to the picture while specular is on.
    ASSERT_EQ(SetBlendImage(blend, 128, 255), 0);
    gpu_testing::StartRecordingGpuCalls();
    ASSERT_EQ(PutGraph(10, 10, graph, 0), 0);
    FlushVertexBatch();
    // One call removes the vertex shader and one the pixel shader. The count staying at 2 after
    // the second draw shows that the cache suppresses repeats.
    EXPECT_EQ(gpu_testing::CountRecordedGpuCalls(gpu_testing::GpuCall::Shader), 2);
    EXPECT_EQ(DeviceCache.vertexShader, nullptr);
    EXPECT_EQ(DeviceCache.pixelShader, nullptr);
    // Once they are off, later draws leave the shaders alone.
    ASSERT_EQ(PutGraph(40, 10, graph, 0), 0);
    FlushVertexBatch();
    EXPECT_EQ(gpu_testing::CountRecordedGpuCalls(gpu_testing::GpuCall::Shader), 2);
    gpu_testing::StopRecordingGpuCalls();
    EXPECT_EQ(DeviceCache.specularEnable, 0);
    EXPECT_EQ(DeviceCache.shadeMode, kShadeFlat);
    // The blend-image vertices' white specular colour is not added to the picture.
    const auto screen = ReadBackScreen();
    // The first and the last pixel of the 16 x 16 graph at 10,10. White added to 0xC01020 would
    // have saturated to 0xFFFFFF.
    EXPECT_EQ(screen[10 * 640 + 10], 0xC01020u);
    EXPECT_EQ(screen[25 * 640 + 25], 0xC01020u);
    ASSERT_EQ(SetBlendImage(-1, 0, 0), 0);
}

TEST_F(DeviceGraphTest, KeyColourProgrammesAndAlphaTestStates) {
    ImageBuffer image = MakePattern(16, 16);
    // The key is set before the graph is made, since key-coloured pixels are turned transparent
    // while the picture is written into the texture.
    SetColorKey(58, 5, 5);
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ReleaseImageBuffer(&image);
    gpu_testing::StartRecordingGpuCalls();
    PutGraph(5, 5, graph, 1);
    FlushVertexBatch();
    EXPECT_EQ(PendingBlend.lastProgramIndex, 2);
    bool reference16 = false, greater = false;
    for (const auto& call : gpu_testing::StopRecordingGpuCalls()) {
        if (call.call != gpu_testing::GpuCall::RenderState) continue;
        // A state may be recorded more than once, so one matching call is enough for each flag.
        reference16 |= call.state == static_cast<int>(GpuRenderState::AlphaReference) && call.value == 16;
        greater |=
            call.state == static_cast<int>(GpuRenderState::AlphaFunction) && call.value == kCompareGreater;
    }
    EXPECT_TRUE(reference16);
    EXPECT_TRUE(greater);

    SetSamplingMode(1);
    PutGraphStretched(0, 0, 40, 40, graph, 1);
    FlushVertexBatch();
    // Smooth sampling mixes texels and their alpha at the edges, so the picture is blended by
    // alpha (programme 1) instead of only passing or failing the alpha test (programme 2).
    EXPECT_EQ(PendingBlend.lastProgramIndex, 1);
    SetSamplingMode(0);
    SetBlendModeParam(1, 128);
    // A colour other than white needs a programme that multiplies by the vertex colour, which
    // leads from 1 to 10 in mode 1.
    SetBrightRgb(255, 0, 0);
    PutGraph(5, 5, graph, 1);
    FlushVertexBatch();
    EXPECT_EQ(PendingBlend.lastProgramIndex, 10);
}

TEST_F(DeviceGraphTest, GraphTexelsLandOnExactPixelsAndKeyPixelsStayUntouched) {
    // The background has blue 0x30, which the pattern never has, so an untouched pixel cannot be
    // mistaken for a drawn one.
    ClearTo(0x102030);
    SetColorKey(58, 5, 5);
    ImageBuffer image = MakePattern(32, 32);
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ReleaseImageBuffer(&image);
    ASSERT_EQ(PutGraph(100, 50, graph, 1), 0);
    // Clipped at the draw area's edge: only the part inside is drawn, with its own texels.
    ASSERT_EQ(PutGraph(620, 460, graph, 1), 0);
    const auto screen = ReadBackScreen();
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const uint32_t expected = x == y ? 0x102030 : PatternAt(x, y);
            ASSERT_EQ(screen[(50 + y) * 640 + 100 + x], expected) << x << "," << y;
            // The second copy starts at 620,460 and only its first 20 columns and rows are on the
            // screen. Those must show the same texels as the unclipped copy, not a squeezed
            // picture.
            if (620 + x < 640 && 460 + y < 480) {
                ASSERT_EQ(screen[(460 + y) * 640 + 620 + x], expected);
            }
        }
    }
    // The pixels just above and just right of the graph, which a half-pixel error in the positions
    // would touch.
    EXPECT_EQ(screen[49 * 640 + 100], 0x102030u);
    EXPECT_EQ(screen[50 * 640 + 132], 0x102030u);
}

TEST_F(DeviceGraphTest, TranslucentShapesBlendEachPixelOnce) {
    ClearTo(0xFFFFFF);
    SetBlendModeParam(1, 128);
    ASSERT_EQ(PutEllipse(320, 340, 140, 90, ToNativeColor(0, 0, 0), 1), 0);
    ASSERT_EQ(FillRectangle(10, 10, 60, 30, ToNativeColor(0, 0, 0)), 0);
    // This outline is one pixel wide, so its left and right sides fall on the same column, and the
    // next one is one pixel high. Drawing both sides would blend those pixels twice.
    ASSERT_EQ(OutlineRectangle(100, 10, 101, 40, ToNativeColor(0, 0, 0)), 0);
    ASSERT_EQ(OutlineRectangle(120, 10, 160, 11, ToNativeColor(0, 0, 0)), 0);
    const auto screen = ReadBackScreen();
    const uint32_t once = screen[340 * 640 + 320];
    // Black at 128 of 255 over white leaves 255 - 128 = 127, or 0x7F. A second layer would bring
    // it down to about 0x3F, far outside the tolerance.
    EXPECT_TRUE(Near(once, 0x7F7F7F, 2)) << std::hex << once;
    // The ellipse includes both extremes: 340 - 90 = 250 to 340 + 90 = 430, which makes 181 rows.
    // The columns run from 180 to 460 in the same way.
    for (int row = 250; row <= 430; ++row) EXPECT_EQ(screen[row * 640 + 320], once) << "row " << row;
    EXPECT_EQ(screen[249 * 640 + 320], 0xFFFFFFu);
    EXPECT_EQ(screen[431 * 640 + 320], 0xFFFFFFu);
    EXPECT_EQ(screen[340 * 640 + 180], once);
    EXPECT_EQ(screen[340 * 640 + 460], once);
    EXPECT_EQ(screen[340 * 640 + 179], 0xFFFFFFu);
    EXPECT_EQ(screen[20 * 640 + 10], once);
    // A rectangle's right and bottom edges are exclusive, so 59,29 is the last pixel filled and
    // row 30 stays white.
    EXPECT_EQ(screen[29 * 640 + 59], once);
    EXPECT_EQ(screen[30 * 640 + 59], 0xFFFFFFu);
    for (int row = 10; row < 40; ++row) EXPECT_EQ(screen[row * 640 + 100], once) << "outline row " << row;
    for (int column = 120; column < 160; ++column) EXPECT_EQ(screen[10 * 640 + column], once);
}

TEST_F(DeviceGraphTest, RectanglesClipAndOutlinesTouchOnlyTheBorder) {
    SetClipArea(0, 0, 30, 40);
    // The corners are given in reverse and have to be put in order first. The area is then x 10 to
    // 49 and y 20 to 59, which the clip area cuts to x 10 to 29 and y 20 to 39.
    ASSERT_EQ(FillRectangle(50, 60, 10, 20, ToNativeColor(255, 0, 0)), 0);
    SetClipArea(0, 0, 640, 480);
    ASSERT_EQ(OutlineRectangle(100, 20, 140, 60, ToNativeColor(0, 255, 0)), 0);
    const auto screen = ReadBackScreen();
    EXPECT_EQ(screen[20 * 640 + 10], 0xFF0000u);
    EXPECT_EQ(screen[39 * 640 + 29], 0xFF0000u);
    EXPECT_EQ(screen[40 * 640 + 29], 0u);
    EXPECT_EQ(screen[20 * 640 + 30], 0u);
    // The outline keeps inside its exclusive edges too: the right side is column 139 and the
    // bottom row 59.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(screen[20 * 640 + 100 + i], 0x00FF00u);
        EXPECT_EQ(screen[59 * 640 + 100 + i], 0x00FF00u);
        EXPECT_EQ(screen[(20 + i) * 640 + 100], 0x00FF00u);
        EXPECT_EQ(screen[(20 + i) * 640 + 139], 0x00FF00u);
    }
    EXPECT_EQ(screen[21 * 640 + 101], 0u);
    EXPECT_EQ(screen[60 * 640 + 100], 0u);
    EXPECT_EQ(screen[20 * 640 + 140], 0u);
}

TEST_F(DeviceGraphTest, ZeroRadiusEllipsesDrawNothingAndFail) {
    // A radius of zero is an error, while a negative one is accepted as an ellipse with nothing to
    // draw. Neither may touch the centre pixel.
    EXPECT_EQ(PutEllipse(100, 100, 0, 10, ToNativeColor(255, 255, 255), 1), -1);
    EXPECT_EQ(PutEllipse(100, 100, -1, 10, ToNativeColor(255, 255, 255), 1), 0);
    const auto screen = ReadBackScreen();
    EXPECT_EQ(screen[100 * 640 + 100], 0u);
}

TEST_F(DeviceGraphTest, SubtractWithoutBlendOperationsIsEmulated) {
    // Tells the drawing code that the device cannot subtract, which leads mode 3 through the
    // substitute made of other blends.
    Device.blendOperationUsable = 0;
    ClearTo(0x808080);
    SetBlendModeParam(3, 255);
    ASSERT_EQ(FillRectangle(10, 10, 20, 20, ToNativeColor(0x30, 0x90, 0x10)), 0);
    // The substitute needs other blend settings on the way, but the caller's mode must be in place
    // again afterwards.
    EXPECT_EQ(Graphics.draw.blendMode, 3);
    const auto screen = ReadBackScreen();
    // Per channel, 0x80 - 0x30 is 0x50, 0x80 - 0x90 stops at 0, and 0x80 - 0x10 is 0x70.
    EXPECT_TRUE(Near(screen[15 * 640 + 15], 0x500070, 2)) << std::hex << screen[15 * 640 + 15];
    EXPECT_EQ(screen[25 * 640 + 25], 0x808080u);
}

// A picture of DXT1 blocks of one colour (R5G6B5 value).
ImageBuffer MakeDxt1(int width, int height, uint16_t colour, std::vector<uint8_t>* blocks) {
    // A DXT1 block covers 4 x 4 pixels in 8 bytes, and a partly used block counts in full: 12 x 12
    // pixels take 9 blocks.
    const int count = ((width + 3) / 4) * ((height + 3) / 4);
    blocks->assign(static_cast<size_t>(count) * 8, 0);
    // The first two bytes are the block's first colour, low byte first. The other six stay zero,
    // and index 0 selects that first colour for all 16 pixels.
    for (int i = 0; i < count; ++i) {
        (*blocks)[i * 8] = static_cast<uint8_t>(colour & 255);
        (*blocks)[i * 8 + 1] = static_cast<uint8_t>(colour >> 8);
    }
    ImageBuffer image{};
    image.layout.depth = 4;
    image.layout.compression = kCompressionDxt1;
    image.width = width;
    image.height = height;
    // The pixels belong to the caller's vector, which must outlive the image; the image must not
    // be released as if it owned them.
    image.pixels = blocks->data();
    return image;
}

TEST_F(DeviceGraphTest, DxtPicturesKeepTheirBlocksOrAreDecodedNeverLeftBlank) {
    std::vector<uint8_t> fitting, odd;
    ImageBuffer whole = MakeDxt1(16, 16, 0xF800, &fitting);
    ImageBuffer uneven = MakeDxt1(12, 12, 0x07E0, &odd);
    const int kept = CreateGraphFromBaseImage(&whole, nullptr);
    const int decoded = CreateGraphFromBaseImage(&uneven, nullptr);
    ASSERT_GE(kept, 0);
    ASSERT_GE(decoded, 0);
    // 16 x 16 matches a texture size, so the blocks go in as they are. 12 x 12 does not, so that
    // picture is decoded to plain pixels first.
    EXPECT_EQ(GetGraphRecord(kept)->backing->desc.compression, 1);
    EXPECT_EQ(GetGraphRecord(decoded)->backing->desc.compression, 0);
    PutGraph(10, 10, kept, 0);
    PutGraph(40, 10, decoded, 0);
    const auto screen = ReadBackScreen();
    // The tolerance allows for the 5 and 6 bit channels being widened to 8 bits.
    EXPECT_TRUE(Near(screen[15 * 640 + 15], 0xFF0000, 8)) << std::hex << screen[15 * 640 + 15];
    // 51,21 is the last pixel of the 12 x 12 picture drawn at 40,10.
    EXPECT_TRUE(Near(screen[21 * 640 + 51], 0x00FF00, 8)) << std::hex << screen[21 * 640 + 51];
}

// A 24-bit BMP file of one row: red, green, blue, white.
std::vector<uint8_t> MakeBmpRow() {
    const uint8_t pixels[12] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};  // blue, green, red order
    // 54 bytes of headers, 14 + 40, then four pixels of three bytes. 12 is a multiple of four, so
    // the row needs no padding.
    std::vector<uint8_t> file(54 + 12, 0);
    // BMP fields are stored with the low byte first, whatever the byte order of the machine.
    auto put32 = [&](int at, uint32_t value) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 4);
    put32(22, 1);
    file[26] = 1;
    file[28] = 24;
    std::copy(pixels, pixels + 12, file.begin() + 54);
    return file;
}

TEST_F(DeviceGraphTest, MirroredMemoryPicturesStayMirroredAfterTheReload) {
    const std::vector<uint8_t> file = MakeBmpRow();
    const int graph =
        CreateGraphFromMemoryImage(file.data(), static_cast<int>(file.size()), nullptr, 0, 0, 1);
    ASSERT_GE(graph, 0);
    // The file's row of red, green, blue and white, read from right to left.
    const uint32_t mirrored[4] = {0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000};
    auto check = [&] {
        ClearTo(0);
        PutGraph(0, 0, graph, 0);
        const auto screen = ReadBackScreen();
        for (int x = 0; x < 4; ++x) EXPECT_EQ(screen[x], mirrored[x]) << x;
    };
    check();
    // Plays through a lost device: the textures are dropped, created again without their picture,
    // and then filled from the kept sources. The restore has to repeat the mirroring, because the
    // source holds the unmirrored file.
    ReleaseAllGraphTextures();
    ASSERT_EQ(RecreateAllGraphTextures(), 0);
    ASSERT_EQ(RunGraphRestore(), 0);
    check();
}

TEST_F(DeviceGraphTest, FileSourcesAreKeptAsFullPathsAndReloadFromAnotherDirectory) {
    test_support::ScopedTempDirectory directory;
    const std::vector<uint8_t> file =
        test_support::MakeBmp24(2, 1, [](int x, int) { return x == 0 ? 0x102030u : 0x405060u; });
    const std::string folder = directory.path() + "/pictures";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    {
        FILE* out = fopen("pair.bmp", "wb");
        ASSERT_NE(out, nullptr);
        fwrite(file.data(), 1, file.size(), out);
        // Closed before the reload reads it, so that buffered bytes have reached the file.
        fclose(out);
    }
    const int graph = CreateBlankGraph(2, 1);
    // Only the source is recorded; the graph itself stays blank. The colours checked at the end
    // can therefore come only from the reload.
    ASSERT_EQ(RecordGraphFileSource(graph, "./pair.bmp", 0, -1), 0);
    EXPECT_EQ(std::string(GetGraphRecord(graph)->source->path), folder + "/pair.bmp");

    // The current directory moves before the device is lost: the reload still finds the file.
    ASSERT_EQ(chdir(directory.path().c_str()), 0);
    ReleaseAllGraphTextures();
    ASSERT_EQ(RecreateAllGraphTextures(), 0);
    ASSERT_EQ(RunGraphRestore(), 0);
    PutGraph(0, 0, graph, 0);
    const auto screen = ReadBackScreen();
    EXPECT_EQ(screen[0], 0x102030u);
    EXPECT_EQ(screen[1], 0x405060u);
}

TEST_F(DeviceGraphTest, TransfersReadOnlyWhatTheSourceHolds) {
    ClearTo(0x000000);
    // Without the key the diagonal is copied as ordinary pixels, so it can be checked like the
    // rest.
    SetApplyColorKey(0);
    ImageBuffer image = MakePattern(16, 16);
    const int graph = CreateBlankGraph(32, 32);
    // The rectangle reaches past the picture: only its 16 x 16 pixels are copied.
    const IntRect beyond{8, 8, 40, 40};
    EXPECT_EQ(TransferImageToGraphAt(nullptr, nullptr, nullptr, 0, &image, nullptr, &beyond, 0, 0, graph), 0);
    const IntRect empty{4, 4, 4, 20};
    // A rectangle without width counts as nothing to copy, not as an error.
    EXPECT_EQ(TransferImageToGraphAt(nullptr, nullptr, nullptr, 0, &image, nullptr, &empty, 0, 0, graph), 0);
    ReleaseImageBuffer(&image);
    PutGraph(0, 0, graph, 0);
    const auto screen = ReadBackScreen();
    // The copy starts at the rectangle's corner, so source 8,8 lands on 0,0. Only 8 x 8 pixels lie
    // inside both the rectangle and the picture.
    EXPECT_EQ(screen[0], RawPatternAt(8, 8));  // the key colour is not applied here
    EXPECT_EQ(screen[7 * 640 + 1], RawPatternAt(9, 15));
    EXPECT_EQ(screen[8 * 640 + 8], 0u);  // past the picture: still blank
}

TEST_F(DeviceGraphTest, PartDrawsShowOnlyTheirPartAndBatchTogether) {
    SetApplyColorKey(0);
    ImageBuffer image = MakePattern(32, 32);
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ReleaseImageBuffer(&image);
    PutGraph(0, 0, graph, 0);
    FlushVertexBatch();
    gpu_testing::StartRecordingGpuCalls();
    ASSERT_EQ(PutGraphPart(100, 100, 8, 4, 4, 6, graph, 0, 0), 0);
    // The last argument mirrors the part. Mirroring only changes texture coordinates, so both
    // quads still share one draw.
    ASSERT_EQ(PutGraphPart(200, 100, 8, 4, 4, 6, graph, 0, 1), 0);
    FlushVertexBatch();
    EXPECT_EQ(gpu_testing::CountRecordedGpuCalls(gpu_testing::GpuCall::Draw), 1);
    gpu_testing::StopRecordingGpuCalls();
    const auto screen = ReadBackScreen();
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 4; ++x) {
            ASSERT_EQ(screen[(100 + y) * 640 + 100 + x], RawPatternAt(8 + x, 4 + y)) << x << "," << y;
            // Mirrored: the same part, its columns reversed.
            ASSERT_EQ(screen[(100 + y) * 640 + 200 + x], RawPatternAt(11 - x, 4 + y)) << x << "," << y;
        }
    }
    // Just outside the part on the left, right and below, where neighbouring texels of the graph
    // would appear if the quad were too large.
    EXPECT_EQ(screen[100 * 640 + 99], 0u);
    EXPECT_EQ(screen[100 * 640 + 104], 0u);
    EXPECT_EQ(screen[106 * 640 + 100], 0u);
    EXPECT_EQ(screen[100 * 640 + 204], 0u);
}

TEST_F(DeviceGraphTest, ScreenCapturesCopyTheScreenIntoTheGraph) {
    ClearTo(0x000000);
    FillRectangle(0, 0, 16, 32, ToNativeColor(255, 0, 0));
    FillRectangle(16, 0, 32, 32, ToNativeColor(0, 0, 255));
    const int graph = CreateBlankGraph(32, 32);
    // The rectangle is one column wider than the graph and is refused as a whole, not cut to size.
    EXPECT_EQ(CaptureScreenToGraph(0, 0, 33, 32, graph, 0), -1);
    EXPECT_EQ(CaptureScreenToGraph(0, 0, 32, 32, graph, 0), 0);
    // Wipes the two rectangles, so the red and blue below must come from the graph.
    ClearTo(0x000000);
    PutGraph(100, 100, graph, 0);
    const auto screen = ReadBackScreen();
    EXPECT_EQ(screen[100 * 640 + 100], 0xFF0000u);
    EXPECT_EQ(screen[131 * 640 + 131], 0x0000FFu);
    // Reaching one column past the 640 of the screen is refused, and so is the empty rectangle in
    // the next call, unlike the transfers from a picture, which accept one.
    EXPECT_EQ(CopyScreenRectToGraph(BackScreen, 0, 0, 641, 10, 0, 0, graph), -1);
    EXPECT_EQ(CopyScreenRectToGraph(BackScreen, 10, 0, 10, 10, 0, 0, graph), -1);
}

TEST_F(DeviceGraphTest, FillingAPlainGraphChangesNothing) {
    const int graph = CreateBlankGraph(16, 16);
    // The call reports success even though the graph stays blank, so its result cannot be used to
    // tell whether anything was filled.
    EXPECT_EQ(FillGraphColor(graph, 255, 0, 0, 255), 0);
    PutGraph(0, 0, graph, 0);
    EXPECT_EQ(ReadBackScreen()[0], 0u);
}

TEST_F(DeviceGraphTest, TheLastUsedColumnIsRepeatedIntoTheTexture) {
    SetApplyColorKey(0);
    ImageBuffer image = MakePattern(200, 6);
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ReleaseImageBuffer(&image);
    const GraphTile& tile = GetGraphRecord(graph)->backing->tiles[0];
    ASSERT_EQ(tile.textureWidth, 256);
    GpuLockedRect locked{};
    ASSERT_EQ(LockGpuTexture(tile.texture, 0, &locked, nullptr, kLockReadOnly), kGpuOk);
    const auto* row = static_cast<const uint32_t*>(locked.bits);
    // Sampling between texels at the right edge reaches one column past the picture. The repeated
    // column keeps blank texels from darkening that edge.
    EXPECT_EQ(row[200] & 0xFFFFFF, row[199] & 0xFFFFFF);
    EXPECT_EQ(row[199] & 0xFFFFFF, RawPatternAt(199, 0));
    // The 6 rows sit in an 8-row texture: row 6 repeats row 5, corner included.
    const auto* belowLast =
        reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.bits) + 6 * locked.pitch);
    EXPECT_EQ(belowLast[3] & 0xFFFFFF, RawPatternAt(3, 5));
    // The corner texel 200,6 comes from the last pixel of the last row, 199,5.
    EXPECT_EQ(belowLast[200] & 0xFFFFFF, RawPatternAt(199, 5));
    UnlockGpuTexture(tile.texture, 0);
}

// Every texel of a level, through the device: the level drawn into a render target and
// read back, as a draw would sample it.
std::vector<uint32_t> ReadTextureThroughDevice(GpuSurface* level, int width, int height) {
    GpuSurface* target = nullptr;
    GpuSurface* copy = nullptr;
    std::vector<uint32_t> texels;
    // The steps are chained, so the first failure skips the rest and leaves the result empty,
    // which then differs from the expected texels. The format has alpha, so that transparency is
    // compared too.
    if (CreateGpuRenderTarget(Device.device, width, height, kFormatA8R8G8B8, 0, 0, 0, &target) == kGpuOk &&
        CreateGpuOffscreenSurface(Device.device, width, height, kFormatA8R8G8B8, kPoolSystemMemory, &copy) ==
            kGpuOk &&
        StretchGpuSurface(Device.device, level, nullptr, target, nullptr, kStretchNone) == kGpuOk &&
        ReadGpuRenderTarget(Device.device, target, copy) == kGpuOk) {
        GpuLockedRect locked{};
        if (LockGpuSurface(copy, &locked, nullptr, kLockReadOnly) == kGpuOk) {
            for (int y = 0; y < height; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.bits) +
                                                                    y * locked.pitch);
                texels.insert(texels.end(), row, row + width);
            }
            UnlockGpuSurface(copy);
        }
    }
    // Both surfaces start as null, so whatever was created before a failure is released here.
    if (copy != nullptr) ReleaseGpuSurface(copy);
    if (target != nullptr) ReleaseGpuSurface(target);
    return texels;
}

// The CPU copy of a tile's level 0, row by row.
std::vector<uint32_t> ReadTileCopy(const GraphTile& tile) {
    std::vector<uint32_t> texels;
    GpuLockedRect locked{};
    EXPECT_EQ(LockGpuTexture(tile.texture, 0, &locked, nullptr, kLockReadOnly), kGpuOk);
    // Covers the whole texture, including the part outside the graph's used size.
    for (int y = 0; y < tile.textureHeight; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.bits) + y * locked.pitch);
        texels.insert(texels.end(), row, row + tile.textureWidth);
    }
    UnlockGpuTexture(tile.texture, 0);
    return texels;
}

// A graph made from a picture writes its new texture once: the picture (key-coloured
// pixels transparent), the repeated last column and row, and zeros everywhere else; the
// device holds the same texels as the texture's CPU copy.
TEST_F(DeviceGraphTest, PictureGraphsHoldThePictureItsRepeatedEdgesAndZerosElsewhere) {
    SetColorKey(58, 5, 5);
    // a graph of the same texture size before, so that the new one's memory held texels
    ImageBuffer earlier = MakePattern(256, 8);
    ReleaseGraph(CreateGraphFromBaseImage(&earlier, nullptr));
    ReleaseImageBuffer(&earlier);
    ImageBuffer image = MakePattern(200, 6);
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ReleaseImageBuffer(&image);
    ASSERT_NE(graph, -1);
    const GraphTile& tile = GetGraphRecord(graph)->backing->tiles[0];
    ASSERT_EQ(tile.textureWidth, 256);
    ASSERT_EQ(tile.textureHeight, 8);
    // The mark must be gone once the texture has its contents.
    EXPECT_EQ(tile.unwritten, 0);
    const std::vector<uint32_t> copy = ReadTileCopy(tile);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 256; ++x) {
            // Maps a repeated texel back to the pixel it copies: texel 5,6 comes from 5,5 on the
            // diagonal and is transparent like it. Other texels outside the picture keep a
            // position outside and stay zero.
            const int px = x == 200 ? 199 : x, py = y == 6 ? 5 : y;
            uint32_t expected = 0;
            // Ordinary pixels are opaque with 0xFF on top. Key pixels keep their colour and get
            // alpha 0, so they are stored as 0x003A0505.
            if (px < 200 && py < 6) expected = RawPatternAt(px, py) | (px == py ? 0 : 0xFF000000u);
            ASSERT_EQ(copy[y * 256 + x], expected) << "texel " << x << ", " << y;
        }
    }
    EXPECT_EQ(ReadTextureThroughDevice(tile.surface, 256, 8), copy);
}

// A fill that writes nothing (a picture without pixels) leaves the new texture cleared.
TEST_F(DeviceGraphTest, NewTexturesTheFillDidNotWriteAreCleared) {
    // The picture has a size and a layout but no pixels, so the graph is created while the fill
    // has nothing to write.
    ImageBuffer empty{};
    InitXrgb8Layout(&empty.layout);
    empty.width = 40;
    empty.height = 10;
    const int graph = CreateGraphFromBaseImage(&empty, nullptr);
    ASSERT_NE(graph, -1);
    const GraphTile& tile = GetGraphRecord(graph)->backing->tiles[0];
    EXPECT_EQ(tile.unwritten, 0);
    // The full texture is expected to be zero, not only the 40 x 10 pixels in use.
    const std::vector<uint32_t> zeros(size_t(tile.textureWidth) * tile.textureHeight, 0);
    EXPECT_EQ(ReadTileCopy(tile), zeros);
    EXPECT_EQ(ReadTextureThroughDevice(tile.surface, tile.textureWidth, tile.textureHeight), zeros);
}

// PNG data held in memory goes into its graph a band of rows at a time: the textures hold
// exactly what decoding the whole picture and making a graph of it gives, over colour
// types, heights that end inside a band and pictures wider than one tile.
TEST_F(DeviceGraphTest, PicturesDecodedByBandsMatchWholePictures) {
    SetColorKey(58, 5, 5);
    for (const png_cases::PngCase& c : png_cases::BandCases()) {
        const auto [banded, reference] = png_cases::MakeGraphs(c);
        ASSERT_GE(banded, 0) << c.name;
        ASSERT_GE(reference, 0) << c.name;
        const GraphBacking* got = GetGraphRecord(banded)->backing;
        const GraphBacking* expected = GetGraphRecord(reference)->backing;
        // The tile counts must agree before the loop, which indexes the tiles of both graphs.
        ASSERT_EQ(got->tileCount, expected->tileCount) << c.name;
        for (int i = 0; i < got->tileCount; ++i) {
            EXPECT_EQ(got->tiles[i].unwritten, 0) << c.name;
            const std::vector<uint32_t> texels = ReadTileCopy(got->tiles[i]);
            EXPECT_EQ(texels, ReadTileCopy(expected->tiles[i])) << c.name << ", tile " << i;
            EXPECT_EQ(ReadTextureThroughDevice(got->tiles[i].surface, got->tiles[i].textureWidth,
                                               got->tiles[i].textureHeight),
                      texels)
                << c.name << ", tile " << i;
        }
        ReleaseGraph(banded);
        ReleaseGraph(reference);
    }
}

// What the band-by-band way cannot give as the loader chain does is left to the chain:
// palette pictures, interlaced files, damaged data and data that is not PNG make no graph
// and log nothing there; the memory picture calls then give the chain's result.
TEST_F(DeviceGraphTest, PicturesTheBandsCannotTakeAreLeftToTheLoaderChain) {
    test_support::ScopedTempDirectory directory;
    std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s", directory.path().c_str());
    StartLogFile();
    const std::string logPath = directory.path() + "/Log.txt";
    for (const png_cases::PngCase& c : png_cases::ChainCases()) {
        const image_fixtures::Bytes file = image_fixtures::EncodePng(c.spec);
        // Live graphs and log size are noted first, so that a refusal can be shown to leave
        // neither a half-made graph nor a line behind.
        const int live = Graphs.liveCount;
        const size_t logged = test_support::ReadFileBytes(logPath).size();
        // -2 means the picture is left to the loader chain, unlike the -1 of a load that failed
        // for good.
        EXPECT_EQ(CreateGraphFromPngRows(file.data(), static_cast<int>(file.size())), -2) << c.name;
        EXPECT_EQ(Graphs.liveCount, live) << c.name;
        EXPECT_EQ(test_support::ReadFileBytes(logPath).size(), logged) << c.name;
        const int graph =
            CreateGraphFromMemoryImage(file.data(), static_cast<int>(file.size()), nullptr, 0, 0, 0);
        EXPECT_NE(graph, -1) << c.name;
        ReleaseGraph(graph);
    }
    // a file cut inside its pixel data: refused once, with the PNG reader's line
    image_fixtures::Bytes cut = image_fixtures::EncodePng(png_cases::BandCases()[0].spec);
    // Half of the file keeps its beginning intact, so the damage is met only after reading has
    // started.
    cut.resize(cut.size() / 2);
    const size_t logged = test_support::ReadFileBytes(logPath).size();
    EXPECT_EQ(CreateGraphFromPngRows(cut.data(), static_cast<int>(cut.size())), -2);
    EXPECT_EQ(test_support::ReadFileBytes(logPath).size(), logged);
    const int live = Graphs.liveCount;
    EXPECT_EQ(CreateGraphFromMemoryImage(cut.data(), static_cast<int>(cut.size()), nullptr, 0, 0, 0), -1);
    EXPECT_EQ(Graphs.liveCount, live);
    const std::string added = test_support::ReadFileBytes(logPath).substr(logged);
    const size_t first = added.find("PNG image refused");
    EXPECT_NE(first, std::string::npos) << added;
    // A second line would mean that both ways had reported the same damaged file.
    EXPECT_EQ(added.find("PNG image refused", first + 1), std::string::npos) << added;
}

// A compressed picture as the DDS reader leaves one, its blocks (and levels) given.
ImageBuffer MakeDxtPicture(uint32_t compression, int side, int mipCount, const std::vector<uint8_t>& data) {
    ImageBuffer image{};
    InitArgb8Layout(&image.layout);
    image.layout.compression = compression;
    // DXT1 takes 4 bits a pixel, the other compressed format used here 8.
    image.layout.depth = compression == kCompressionDxt1 ? 4 : 8;
    image.width = image.height = side;
    image.mipCount = mipCount;
    // Taken from the engine's allocator, because ReleaseImageBuffer gives the pixels back later.
    image.pixels = static_cast<uint8_t*>(TV_ALLOC(static_cast<int64_t>(data.size())));
    std::copy(data.begin(), data.end(), image.pixels);
    return image;
}

TEST_F(DeviceGraphTest, DxtLevelsAreCopiedBlockForBlockAsTheImageHoldsThem) {
    // 8 x 8 DXT5 with four levels: 4 blocks, then one whole 16-byte block for 4x4, 2x2 and 1x1.
    std::vector<uint8_t> data(64 + 16 + 16 + 16);
    // 7 is odd, so i x 7 + 1 gives a different byte for each of the 112 positions, and a level
    // copied from the wrong offset cannot match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    ImageBuffer image = MakeDxtPicture(kCompressionDxt5, 8, 4, data);
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ASSERT_GE(graph, 0);
    const GraphBacking* backing = GetGraphRecord(graph)->backing;
    ASSERT_EQ(backing->desc.compression, kCompressionDxt5);
    ASSERT_EQ(backing->mipLevels, 4);
    GpuTexture* texture = backing->tiles[0].texture;
    for (int level = 0; level < 4; ++level) {
        ImageBuffer stored;
        ASSERT_EQ(GetImageMipLevel(&image, level, &stored), 0);
        // A level smaller than a block still takes a whole one: 64 bytes for level 0, then 16 for
        // each of the others.
        const size_t bytes = static_cast<size_t>(GetMipLevelDataSize(&image, level));
        GpuLockedRect locked{};
        ASSERT_EQ(LockGpuTexture(texture, level, &locked, nullptr, kLockReadOnly), kGpuOk);
        const auto* bits = static_cast<const uint8_t*>(locked.bits);
        // Compared as one run, which relies on the locked block rows following each other without
        // gaps; level 0 has two rows of 32 bytes.
        EXPECT_TRUE(std::equal(bits, bits + bytes, stored.pixels)) << "level " << level;
        UnlockGpuTexture(texture, level);
    }
    // Kept until here because the stored levels are read from it in the loop.
    ReleaseImageBuffer(&image);
}

TEST_F(DeviceGraphTest, GeneratedLevelsHalveThePowerOfTwoWorkPicture) {
    // 6 x 6 in an 8 x 8 texture of four levels: the sides turn odd at level 1 (3 x 3).
    auto colourAt = [](int x, int y) {
        // At most 170 in red and 210 in green, so no channel spills into the next.
        return static_cast<uint32_t>(20 + 30 * x) << 16 | static_cast<uint32_t>(10 + 40 * y) << 8 |
               static_cast<uint32_t>((x * y * 7 + 3) & 255);
    };
    ImageBuffer image{};
    ASSERT_EQ(CreateXrgb8Image(6, 6, &image), 0);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x)
            reinterpret_cast<uint32_t*>(image.pixels + y * image.pitch)[x] = colourAt(x, y);
    }
    const int graph = NewGraphHandle();
    ASSERT_EQ(SetupGraphImage(4, graph, 6, 6, 0, 0, 0), 0);
    ASSERT_EQ(TransferImageToWholeGraph(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, graph), 0);
    ReleaseImageBuffer(&image);

    // The model: the picture in an 8 x 8 picture of zeros, each level the 2 x 2 averages of the last.
    std::vector<uint32_t> work(64, 0);
    // Rows in the model are 8 apart at every level, however small the level is.
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) work[y * 8 + x] = colourAt(x, y);
    }
    const GraphTile& tile = GetGraphRecord(graph)->backing->tiles[0];
    ASSERT_EQ(tile.textureWidth, 8);
    for (int level = 0, side = 8; level < 4; ++level, side /= 2) {
        if (level > 0) {
            std::vector<uint32_t> halved(64, 0);
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    uint32_t pixel = 0;
                    for (int shift : {0, 8, 16}) {
                        uint32_t sum = 0;
                        // i / 2 picks the row and i % 2 the column of the 2 x 2 block. The zeros
                        // outside the picture take part in the average, so edge pixels get darker
                        // from level to level.
                        for (int i = 0; i < 4; ++i)
                            sum += work[(2 * y + i / 2) * 8 + 2 * x + i % 2] >> shift & 255;
                        // The channel's sum is divided by four and rounded down.
                        pixel |= (sum >> 2) << shift;
                    }
                    halved[y * 8 + x] = pixel;
                }
            }
            work = halved;
        }
        // The picture's own part of the level: 6, 3, 1 and 1 pixels a side, as 6 >> 3 would be 0.
        // Texels beyond it are not compared.
        const int written = std::max(6 >> level, 1);
        GpuLockedRect locked{};
        ASSERT_EQ(LockGpuTexture(tile.texture, level, &locked, nullptr, kLockReadOnly), kGpuOk);
        for (int y = 0; y < written; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.bits) +
                                                                y * locked.pitch);
            for (int x = 0; x < written; ++x)
                EXPECT_EQ(row[x] & 0xFFFFFF, work[y * 8 + x]) << "level " << level << " at " << x << "," << y;
        }
        UnlockGpuTexture(tile.texture, level);
    }
}

TEST_F(DeviceGraphTest, LevelsThePictureHoldsAreCopiedNotRegenerated) {
    // 8 x 8 X8R8G8B8 with four stored levels, each one colour that no halving would give.
    const uint32_t colours[4] = {0x204060, 0xC00000, 0x00A000, 0x0000E0};
    ImageBuffer image{};
    InitXrgb8Layout(&image.layout);
    image.width = image.height = 8;
    image.pitch = 32;
    image.mipCount = 4;
    // The levels of 8, 4, 2 and 1 pixels a side lie one after another, at four bytes a pixel.
    image.pixels = static_cast<uint8_t*>(TV_ALLOC(256 + 64 + 16 + 4));
    for (int level = 0; level < 4; ++level) {
        ImageBuffer stored;
        ASSERT_EQ(GetImageMipLevel(&image, level, &stored), 0);
        for (int y = 0; y < stored.height; ++y) {
            for (int x = 0; x < stored.width; ++x)
                reinterpret_cast<uint32_t*>(stored.pixels + y * stored.pitch)[x] =
                    0xFF000000u | colours[level];
        }
    }
    SetApplyColorKey(0);
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ReleaseImageBuffer(&image);
    ASSERT_GE(graph, 0);
    const GraphBacking* backing = GetGraphRecord(graph)->backing;
    ASSERT_EQ(backing->mipLevels, 4);
    GpuTexture* texture = backing->tiles[0].texture;
    for (int level = 0, side = 8; level < 4; ++level, side /= 2) {
        GpuLockedRect locked{};
        ASSERT_EQ(LockGpuTexture(texture, level, &locked, nullptr, kLockReadOnly), kGpuOk);
        for (int y = 0; y < side; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.bits) +
                                                                y * locked.pitch);
            // Levels generated from level 0 would all be 0x204060, so a level that was not copied
            // fails here.
            for (int x = 0; x < side; ++x) EXPECT_EQ(row[x] & 0xFFFFFF, colours[level]) << level;
        }
        UnlockGpuTexture(texture, level);
    }
}

TEST_F(DeviceGraphTest, DxtPicturesWithPartialBlocksKeepTheirEdgePixels) {
    // 6 x 6 DXT1, four blocks of one colour each: red, green / blue, white.
    ImageBuffer image = MakeDxtPicture(
        kCompressionDxt1, 6, 0, {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0,
                                 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    // Six pixels need two blocks in each direction, and the second one is used only for its first
    // two columns or rows.
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ReleaseImageBuffer(&image);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(PutGraph(10, 20, graph, 0), 0);
    const auto screen = ReadBackScreen();
    // y / 4 and x / 4 choose the block, so pixels 4 and 5 must still show the second block's
    // colour.
    const uint32_t expected[2][2] = {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFFFF}};
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(screen[(20 + y) * 640 + 10 + x], expected[y / 4][x / 4]) << x << "," << y;
    }
}

}  // namespace
