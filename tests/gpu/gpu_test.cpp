// The GPU layer on its own, headless: pixels drawn through it read back as the fixed-function
// device would have drawn them.
#include "platform/gpu/gpu.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/gpu_testing.h"
#include "platform/window/window.h"
#include "tests/gpu/other_drawable.h"
#include "tests/support/child_process.h"

namespace {

using namespace platform;
namespace gpu_testing = platform::testing;

// Draws small pictures through the platform GPU layer and checks the pixels read back against
// values worked out from the fixed-function rules. GpuTest gives its tests a windowless 32 by 32
// device: a test sets states and stages, draws with DrawQuad or its own vertices, and reads the
// result through ReadSurface. GpuWindowTest leaves making the device to its tests, which deal with
// lost windows, refused contexts and foreign GL contexts. Forced failures, the profile, frame
// capture and the blank clock are set without naming a device, so they can outlast the test that
// set them.
constexpr int kSize = 32;

// Mesa gives a released texture's GL name to a later texture only when asked to (as other
// drivers do anyway); asked before any context is made, so the tests see names come back.
const bool kGlNamesReused = setenv("force_gl_names_reuse", "true", 0) == 0;

// The members must stay in the order and sizes that kVertexFormat announces: four floats of
// position, two packed colours, one pair of coordinates, 32 bytes together. The defaults let
// untextured vertices be written with five values.
struct Vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    uint32_t specular = 0;
    float u = 0, v = 0;
};
// Describes Vertex to the device; the shifted 1 is the number of texture coordinate sets. A change
// to Vertex needs the matching change here.
constexpr int kVertexFormat =
    kVertexPretransformed | kVertexDiffuse | kVertexSpecular | (1 << kVertexTexCountShift);

// Colours are packed as 0xAARRGGBB, so shift 0 gives blue, 8 green, 16 red and 24 alpha.
int Channel(uint32_t color, int shift) {
    return static_cast<int>((color >> shift) & 255);
}

// True when every channel of a and b (alpha ignored) is within tolerance.
bool Near(uint32_t a, uint32_t b, int tolerance) {
    // Each channel is compared by itself, so an error in one cannot carry into its neighbour:
    // 0x0000FF and 0x000100 differ by 1 as numbers but by 255 in blue.
    for (int shift : {0, 8, 16}) {
        if (std::abs(Channel(a, shift) - Channel(b, shift)) > tolerance) return false;
    }
    return true;
}

// A device surface's pixels, read back through a system-memory copy.
std::vector<uint32_t> ReadSurface(GpuDevice* device, GpuSurface* surface) {
    GpuSurfaceDesc desc;
    GetGpuSurfaceDesc(surface, &desc);
    GpuSurface* copy = nullptr;
    // The copy takes its size and format from the surface itself, so the same function serves the
    // back buffer and targets of other sizes.
    EXPECT_EQ(CreateGpuOffscreenSurface(device, desc.width, desc.height, desc.format, kPoolSystemMemory, &copy),
              kGpuOk);
    EXPECT_EQ(ReadGpuRenderTarget(device, surface, copy), kGpuOk);
    GpuLockedRect locked;
    EXPECT_EQ(LockGpuSurface(copy, &locked, nullptr, kLockReadOnly), kGpuOk);
    // One uint32_t stands for one pixel, so the surface must have a format of 32 bits per pixel.
    std::vector<uint32_t> pixels(desc.width * desc.height);
    // Rows are copied one at a time because the locked pitch may be wider than the pixels of a
    // row; the vector has no such gaps, and pixel (x, y) is at y * width + x.
    for (int y = 0; y < desc.height; ++y) {
        std::memcpy(&pixels[y * desc.width], static_cast<uint8_t*>(locked.bits) + y * locked.pitch,
                    4 * desc.width);
    }
    UnlockGpuSurface(copy);
    ReleaseGpuSurface(copy);
    return pixels;
}

// Fixture with a fresh device for each test, so render states, stages and textures set by one test
// do not reach the next. It owns the adapter, the device, the back buffer reference and the
// textures listed in it.
class GpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The profile and the forced failures are not tied to a device, and a test may leave them
        // changed, so both are put back before anything is created.
        gpu_testing::ResetGpuProfile();
        gpu_testing::SetGpuFailures({});
        ASSERT_TRUE(LoadGpuLibrary());
        adapter = CreateGpuAdapter();
        ASSERT_NE(adapter, nullptr);
        GpuPresentParameters parameters = {};
        parameters.width = kSize;
        parameters.height = kSize;
        parameters.format = kFormatX8R8G8B8;
        parameters.windowed = 1;
        parameters.immediate = 1;
        // The null window asks for a device without one, which is why the tests run headless.
        ASSERT_EQ(CreateGpuDevice(adapter, 0, nullptr, kCreateHardwareVertexProcessing, parameters, &device),
                  kGpuOk);
        ASSERT_EQ(GetGpuBackBuffer(device, &backBuffer), kGpuOk);
        // Most tests send finished vertex colours, which lighting would replace, and quads whose
        // winding should not matter, so both features are off unless a test turns them on.
        SetGpuRenderState(device, GpuRenderState::Lighting, 0);
        SetGpuRenderState(device, GpuRenderState::CullMode, kCullNone);
        SetGpuVertexFormat(device, kVertexFormat);
    }
    // Releases in the reverse order of SetUp: what the device made goes before the device, the
    // device before its adapter, and the library last.
    void TearDown() override {
        for (GpuTexture* texture : textures) ReleaseGpuTexture(texture);
        ReleaseGpuSurface(backBuffer);
        ReleaseGpuDevice(device);
        ReleaseGpuAdapter(adapter);
        FreeGpuLibrary();
    }

    // Makes a single-level texture and fills it from texels, row by row to follow the pitch. The
    // format must have 32 bits per texel, and texels must hold width * height values, top row
    // first.
    GpuTexture* MakeTexture(int width, int height, int format, const std::vector<uint32_t>& texels) {
        GpuTexture* texture = nullptr;
        EXPECT_EQ(CreateGpuTexture(device, width, height, 1, 0, format, kPoolManaged, &texture), kGpuOk);
        // TearDown releases what is listed here, so a test that releases such a texture itself
        // must take it off the list first.
        textures.push_back(texture);
        GpuLockedRect locked;
        EXPECT_EQ(LockGpuTexture(texture, 0, &locked, nullptr, 0), kGpuOk);
        for (int y = 0; y < height; ++y) {
            std::memcpy(static_cast<uint8_t*>(locked.bits) + y * locked.pitch, &texels[y * width], 4 * width);
        }
        EXPECT_EQ(UnlockGpuTexture(texture, 0), kGpuOk);
        return texture;
    }

    // A quad over the pixels [left, right) x [top, bottom), placed the way the engine places
    // textured quads (half a pixel up and left), its texture stretched over it.
    void DrawQuad(int left, int top, int right, int bottom, uint32_t diffuse, uint32_t specular = 0) {
        // Pixel centres lie on whole coordinates, so the half-pixel shift puts texel centres on
        // them. With left 10 and right 18 the quad runs from 9.5 to 17.5, and pixel 10 samples u =
        // 0.5 / 8, the middle of the first of eight texels.
        float l = left - 0.5f, t = top - 0.5f, r = right - 0.5f, b = bottom - 0.5f;
        Vertex quad[6] = {{l, t, 0, 1, diffuse, specular, 0, 0}, {r, t, 0, 1, diffuse, specular, 1, 0},
                          {l, b, 0, 1, diffuse, specular, 0, 1}, {r, b, 0, 1, diffuse, specular, 1, 1},
                          {l, b, 0, 1, diffuse, specular, 0, 1}, {r, t, 0, 1, diffuse, specular, 1, 0}};
        // Two triangles that share the diagonal from bottom left to top right. The ASSERT leaves
        // this helper alone when it fails; the calling test is marked failed but runs on.
        ASSERT_EQ(DrawGpuPrimitives(device, kPrimitiveTriangleList, 2, quad, sizeof(Vertex)), kGpuOk);
    }

    // Keeps the alpha byte, for the tests that check it; PixelAt strips it.
    std::vector<uint32_t> ReadPixels(GpuSurface* surface) { return ReadSurface(device, surface); }
    // Reads the whole back buffer back for one pixel, so tests that check many pixels call
    // ReadPixels once instead. The index uses kSize and therefore fits the back buffer, not other
    // surfaces.
    uint32_t PixelAt(int x, int y) { return ReadPixels(backBuffer)[y * kSize + x] & 0xFFFFFF; }

    // Sets both halves of a stage, so nothing of an earlier set-up of that stage's colour or alpha
    // remains. Arguments that the chosen operation does not use still have to be given.
    void SetStage(int stage, int colorOperation, int colorArgument1, int colorArgument2, int alphaOperation,
                  int alphaArgument1, int alphaArgument2) {
        SetGpuStageState(device, stage, GpuStageState::ColorOperation, colorOperation);
        SetGpuStageState(device, stage, GpuStageState::ColorArgument1, colorArgument1);
        SetGpuStageState(device, stage, GpuStageState::ColorArgument2, colorArgument2);
        SetGpuStageState(device, stage, GpuStageState::AlphaOperation, alphaOperation);
        SetGpuStageState(device, stage, GpuStageState::AlphaArgument1, alphaArgument1);
        SetGpuStageState(device, stage, GpuStageState::AlphaArgument2, alphaArgument2);
    }

    // Null until SetUp fills them: gtest runs TearDown even when an ASSERT stopped SetUp part of
    // the way.
    GpuAdapter* adapter = nullptr;
    GpuDevice* device = nullptr;
    GpuSurface* backBuffer = nullptr;
    // Textures to release in TearDown, from MakeTexture or added by a test that created one
    // directly.
    std::vector<GpuTexture*> textures;
};

TEST_F(GpuTest, OneToOneTexturedQuadCopiesItsTexelsExactly) {
    // Red rises with i, green falls and blue jumps by 37, so a shifted, mirrored or filtered
    // picture shows up as wrong values. Texel 9, for example, is red 36, green 219, blue 77.
    std::vector<uint32_t> texels(8 * 8);
    for (int i = 0; i < 64; ++i)
        texels[i] = 0xFF000000u | (i * 4) << 16 | (255 - i * 4) << 8 | (i * 37 & 255);
    GpuTexture* texture = MakeTexture(8, 8, kFormatA8R8G8B8, texels);
    ASSERT_EQ(ClearGpu(device, 0, nullptr, kClearTarget, 0xFF102030u, 1.0f, 0), kGpuOk);
    SetGpuTexture(device, 0, texture);
    // Selecting the texture alone for colour and alpha keeps the vertex colour out of the result.
    SetStage(0, kStageSelectArg1, kArgTexture, kArgDiffuse, kStageSelectArg1, kArgTexture, kArgDiffuse);
    DrawQuad(10, 5, 18, 13, 0xFFFFFFFFu);

    std::vector<uint32_t> pixels = ReadPixels(backBuffer);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // The right and bottom edges are outside: columns 10 to 17 and rows 5 to 12 are
            // covered, 8 by 8 pixels for 8 by 8 texels.
            bool inside = x >= 10 && x < 18 && y >= 5 && y < 13;
            // Pixel (11, 6) must show texels[1 * 8 + 1], which is texel 9. Pixels around the quad
            // must still hold the clear colour, so a quad one pixel too wide fails as well.
            uint32_t expected = inside ? texels[(y - 5) * 8 + (x - 10)] & 0xFFFFFF : 0x102030;
            ASSERT_EQ(pixels[y * kSize + x] & 0xFFFFFF, expected) << "at " << x << ", " << y;
        }
    }
}

TEST_F(GpuTest, LockModifyUnlockUploadsTheChangedRectangle) {
    GpuTexture* texture = MakeTexture(4, 4, kFormatX8R8G8B8, std::vector<uint32_t>(16, 0xFF0000FFu));
    // Left, top, right, bottom, the last two outside: the rectangle is texels (1, 2) and (2, 2).
    GpuRect part = {1, 2, 3, 3};
    GpuLockedRect locked;
    // With a rectangle given, locked.bits points at its first texel, (1, 2), and not at the
    // texture's origin; index 1 is therefore one texel further right.
    ASSERT_EQ(LockGpuTexture(texture, 0, &locked, &part, 0), kGpuOk);
    static_cast<uint32_t*>(locked.bits)[1] = 0xFF00FF00u;  // texel (2, 2)
    ASSERT_EQ(UnlockGpuTexture(texture, 0), kGpuOk);

    SetGpuTexture(device, 0, texture);
    SetStage(0, kStageSelectArg1, kArgTexture, kArgDiffuse, kStageSelectArg1, kArgTexture, kArgDiffuse);
    DrawQuad(0, 0, 4, 4, 0xFFFFFFFFu);
    // The written texel arrives in the drawn texture.
    EXPECT_EQ(PixelAt(2, 2), 0x00FF00u);
    // This texel was inside the locked rectangle but not written, so it must keep the blue it had
    // before the lock.
    EXPECT_EQ(PixelAt(1, 2), 0x0000FFu);
}

TEST_F(GpuTest, RenderTargetTextureReadsBackAndDrawsAsATexture) {
    GpuTexture* target = nullptr;
    // A render target has to be in the default pool, unlike the managed textures of MakeTexture,
    // and gets its contents by drawing or clearing rather than by a lock.
    ASSERT_EQ(CreateGpuTexture(device, 16, 16, 1, kUsageRenderTarget, kFormatX8R8G8B8, kPoolDefault, &target),
              kGpuOk);
    textures.push_back(target);
    GpuSurface* surface = nullptr;
    // The surface is a reference of its own to the texture's level 0, released at the end of the
    // test besides the texture.
    ASSERT_EQ(GetGpuTextureSurface(target, 0, &surface), kGpuOk);
    ASSERT_EQ(SetGpuRenderTarget(device, 0, surface), kGpuOk);
    ClearGpu(device, 0, nullptr, kClearTarget, 0xFF112233u, 1.0f, 0);
    GpuRect corner = {0, 0, 4, 4};
    // The rectangle limits this second clear to the top left 4 by 4 pixels, which makes a picture
    // that is not the same upside down.
    ClearGpu(device, 1, &corner, kClearTarget, 0xFFAABBCCu, 1.0f, 0);
    std::vector<uint32_t> pixels = ReadPixels(surface);
    EXPECT_EQ(pixels[0] & 0xFFFFFF, 0xAABBCCu);  // top row first
    EXPECT_EQ(pixels[4] & 0xFFFFFF, 0x112233u);
    // The bottom right pixel. A picture read upside down would already fail at pixels[0], which
    // would then show the background.
    EXPECT_EQ(pixels[15 * 16 + 15] & 0xFFFFFF, 0x112233u);

    // The texture must stop being the render target before a draw samples it, since reading and
    // writing one image in the same draw has no defined result.
    ASSERT_EQ(SetGpuRenderTarget(device, 0, backBuffer), kGpuOk);
    SetGpuTexture(device, 0, target);
    SetStage(0, kStageSelectArg1, kArgTexture, kArgDiffuse, kStageSelectArg1, kArgTexture, kArgDiffuse);
    DrawQuad(0, 0, 16, 16, 0xFFFFFFFFu);
    // Pixels (3, 3) and (4, 4) lie on either side of the corner's edge, so the drawn copy has to
    // have the same orientation and scale as the direct read.
    EXPECT_EQ(PixelAt(3, 3), 0xAABBCCu);
    EXPECT_EQ(PixelAt(4, 4), 0x112233u);
    ReleaseGpuSurface(surface);
}

TEST_F(GpuTest, StretchCopyAndFillWorkOnDeviceSurfaces) {
    GpuSurface* target = nullptr;
    ASSERT_EQ(CreateGpuRenderTarget(device, 8, 8, kFormatX8R8G8B8, 0, 0, 0, &target), kGpuOk);
    // The null rectangle fills the whole surface; the next fill then turns only the left half red.
    ASSERT_EQ(FillGpuSurface(device, target, nullptr, 0xFF0000FFu), kGpuOk);
    GpuRect left = {0, 0, 4, 8};
    ASSERT_EQ(FillGpuSurface(device, target, &left, 0xFFFF0000u), kGpuOk);
    GpuRect destination = {16, 16, 32, 32};
    // Stretches 8 by 8 pixels to 16 by 16, so each source pixel covers 2 by 2. Source columns 0 to
    // 3 land on 16 to 23 and columns 4 to 7 on 24 to 31.
    ASSERT_EQ(StretchGpuSurface(device, target, nullptr, backBuffer, &destination, kStretchPoint), kGpuOk);
    EXPECT_EQ(PixelAt(16, 16), 0xFF0000u);
    // Columns 23 and 24 are the last red and the first blue one; point sampling keeps the border
    // sharp, where a smoothing filter would mix the two.
    EXPECT_EQ(PixelAt(23, 31), 0xFF0000u);
    EXPECT_EQ(PixelAt(24, 16), 0x0000FFu);
    ReleaseGpuSurface(target);
}

// One row of the blend test: the factors for source and destination, how the two products are
// combined, and the resulting colour.
struct BlendCase {
    const char* name;
    // These go unchanged into the SourceBlend, DestinationBlend and BlendOperation states.
    int source, destination, operation;
    uint32_t expected;  // over 0x406080 of a source 0x80 (alpha) 0xC0A020
};

TEST_F(GpuTest, BlendStatesCombineSourceAndDestinationAsTheFactorsSay) {
    // source (r, g, b) = (192, 160, 32), alpha 128; destination (64, 96, 128).
    const BlendCase cases[] = {
        {"alpha", kBlendSourceAlpha, kBlendInverseSourceAlpha, kBlendOpAdd, 0x808050},
        {"additive", kBlendSourceAlpha, kBlendOne, kBlendOpAdd, 0xA0B090},
        {"reverse subtract", kBlendSourceAlpha, kBlendOne, kBlendOpReverseSubtract, 0x001070},
        {"multiply", kBlendZero, kBlendSourceColor, kBlendOpAdd, 0x303C10},
        {"invert", kBlendInverseDestinationColor, kBlendZero, kBlendOpAdd, 0x906410},
    };
    // Passes the vertex colour and its alpha straight through, so the blend unit receives exactly
    // the source named above.
    SetStage(0, kStageSelectArg1, kArgDiffuse, kArgCurrent, kStageSelectArg1, kArgDiffuse, kArgCurrent);
    SetGpuRenderState(device, GpuRenderState::AlphaBlendEnable, 1);
    for (const BlendCase& blend : cases) {
        // Blending reads what is already there, so each case starts again from the same
        // destination colour.
        ClearGpu(device, 0, nullptr, kClearTarget, 0xFF406080u, 1.0f, 0);
        SetGpuRenderState(device, GpuRenderState::SourceBlend, blend.source);
        SetGpuRenderState(device, GpuRenderState::DestinationBlend, blend.destination);
        SetGpuRenderState(device, GpuRenderState::BlendOperation, blend.operation);
        // Red in the alpha case is 192 * 128/255 + 64 * 127/255, about 128 or 0x80. In the reverse
        // subtract case the source product is taken from the destination: red 64 - 96 is held at
        // 0, green is 96 - 80 = 16.
        DrawQuad(0, 0, 4, 4, 0x80C0A020u);
        uint32_t pixel = PixelAt(1, 1);
        // A tolerance of 1 leaves room for rounding, since 128/255 is not exactly a half.
        EXPECT_TRUE(Near(pixel, blend.expected, 1)) << blend.name << ": " << std::hex << pixel;
    }
}

// One row of the stage test: a colour operation with its two arguments and the colour stage 0
// should give. Alpha is not part of the row, as the test uses the same alpha set-up for the whole
// table.
struct StageCase {
    const char* name;
    int colorOperation, colorArgument1, colorArgument2;
    uint32_t expected;
};

TEST_F(GpuTest, StageProgrammesCombineTheirArguments) {
    // texture (200, 100, 40), alpha 64; diffuse (128, 255, 64), alpha 255; factor (10, 20, 30),
    // alpha 255; specular (50, 60, 70), alpha 192.
    const StageCase cases[] = {
        {"texture", kStageSelectArg1, kArgTexture, kArgDiffuse, 0xC86428},
        {"diffuse", kStageSelectArg2, kArgTexture, kArgDiffuse, 0x80FF40},
        {"modulate", kStageModulate, kArgTexture, kArgDiffuse, 0x64640A},
        {"modulate 2x", kStageModulate2x, kArgTexture, kArgDiffuse, 0xC9C814},
        {"modulate 4x", kStageModulate4x, kArgTexture, kArgFactor, 0x1F1F13},
        {"add", kStageAdd, kArgTexture, kArgFactor, 0xD27846},
        {"subtract", kStageSubtract, kArgTexture, kArgDiffuse, 0x480000},
        {"complement", kStageSelectArg1, kArgTexture | kArgComplement, kArgDiffuse, 0x379BD7},
        {"alpha replicate", kStageSelectArg1, kArgTexture | kArgAlphaReplicate, kArgDiffuse, 0x404040},
        {"blend current alpha", kStageBlendCurrentAlpha, kArgTexture, kArgFactor, 0xC86428},
        {"blend texture alpha", kStageBlendTextureAlpha, kArgTexture, kArgFactor, 0x3A2821},
        {"specular", kStageSelectArg1, kArgSpecular, kArgDiffuse, 0x323C46},
        {"specular alpha", kStageSelectArg1, kArgSpecular | kArgAlphaReplicate, kArgDiffuse, 0xC0C0C0},
    };
    // A single texel gives the same colour at every coordinate, so the expected values depend on
    // the stage arithmetic alone.
    GpuTexture* texture = MakeTexture(1, 1, kFormatA8R8G8B8, {0x40C86428u});
    SetGpuTexture(device, 0, texture);
    // The factor is a constant colour that belongs to the device and not to a stage; the rows that
    // name kArgFactor read it.
    SetGpuRenderState(device, GpuRenderState::TextureFactor, 0xFF0A141Eu);
    for (const StageCase& stage : cases) {
        // Modulate gives red 200 * 128/255 = 100, and the 2x and 4x forms scale that kind of
        // product. Blending by texture alpha gives red 200 * 64/255 + 10 * 191/255, about 58 or
        // 0x3A. Sums and differences stay within 0 to 255, so green 100 - 255 becomes 0.
        SetStage(0, stage.colorOperation, stage.colorArgument1, stage.colorArgument2, kStageSelectArg1,
                 kArgDiffuse, kArgCurrent);
        // Blending is off, so each draw replaces the pixel and no clear is needed between the
        // cases. In stage 0 the current colour is the diffuse one, whose alpha of 255 makes "blend
        // current alpha" return the texture whole.
        DrawQuad(0, 0, 2, 2, 0xFF80FF40u, 0xC0323C46u);
        uint32_t pixel = PixelAt(0, 0);
        // The tolerance is 2 because the 2x and 4x operations also multiply a rounding error.
        EXPECT_TRUE(Near(pixel, stage.expected, 2)) << stage.name << ": " << std::hex << pixel;
    }
}

TEST_F(GpuTest, SecondStageTakesTheFirstStagesResultAsCurrent) {
    GpuTexture* texture = MakeTexture(1, 1, kFormatA8R8G8B8, {0xFF808080u});
    SetGpuTexture(device, 0, texture);
    // The alpha half picks the diffuse alpha, 64, and not the texture's 255. With 255 the second
    // stage would keep its first argument whole and the factor would not show.
    SetStage(0, kStageModulate, kArgTexture, kArgDiffuse, kStageSelectArg1, kArgDiffuse, kArgCurrent);
    // Blend the result toward the factor by the current alpha (the diffuse alpha, 64).
    SetStage(1, kStageBlendCurrentAlpha, kArgCurrent, kArgFactor, kStageSelectArg1, kArgCurrent, kArgCurrent);
    // The white factor lifts green and blue from 0 to 191, so a second stage that was skipped, or
    // that took the wrong current colour, is easy to tell.
    SetGpuRenderState(device, GpuRenderState::TextureFactor, 0xFFFFFFFFu);
    DrawQuad(0, 0, 2, 2, 0x40FF0000u);
    // current = (128, 0, 0); result = current * 64/255 + 255 * (1 - 64/255)
    EXPECT_TRUE(Near(PixelAt(0, 0), 0xDFBFBF, 2)) << std::hex << PixelAt(0, 0);
}

// The layer sends a draw only the GL state that differs from what the draws before left;
// what other calls change in between must not be taken for unchanged.
TEST_F(GpuTest, EachDrawSamplesItsOwnStageTextureWhateverAnUploadBoundInBetween) {
    SetStage(0, kStageSelectArg1, kArgTexture, kArgDiffuse, kStageSelectArg1, kArgTexture, kArgDiffuse);
    GpuTexture* red = MakeTexture(1, 1, kFormatX8R8G8B8, {0xFFFF0000u});
    GpuTexture* green = MakeTexture(1, 1, kFormatX8R8G8B8, {0xFF00FF00u});
    // Each texture differs from the one before it, and red comes back after green, so each pass
    // needs a new binding. The last draw leaves red.
    for (GpuTexture* texture : {red, green, red}) {
        SetGpuTexture(device, 0, texture);
        DrawQuad(0, 0, 2, 2, 0xFFFFFFFFu);
    }
    ASSERT_EQ(PixelAt(0, 0), 0xFF0000u);
    // The upload binds the new texture; the next draw, its stages unchanged, shows red still.
    MakeTexture(1, 1, kFormatX8R8G8B8, {0xFF0000FFu});
    DrawQuad(0, 0, 2, 2, 0xFFFFFFFFu);
    // Blue here would mean that the upload's binding was mistaken for the stage's own texture.
    EXPECT_EQ(PixelAt(0, 0), 0xFF0000u);
}

TEST_F(GpuTest, ATextureMadeAfterOneWasReleasedIsDrawnOnTheStageThatHeldTheReleasedOne) {
    // The second stage shows its texture.
    SetStage(0, kStageSelectArg1, kArgDiffuse, kArgCurrent, kStageSelectArg1, kArgDiffuse, kArgCurrent);
    // Stage 0 hands on the white vertex colour and stage 1 replaces it, so the pixel shows what is
    // bound to the second stage and nothing else.
    SetStage(1, kStageSelectArg1, kArgTexture, kArgCurrent, kStageSelectArg1, kArgTexture, kArgCurrent);
    GpuTexture* red = MakeTexture(1, 1, kFormatX8R8G8B8, {0xFFFF0000u});
    SetGpuTexture(device, 1, red);
    DrawQuad(0, 0, 2, 2, 0xFFFFFFFFu);
    ASSERT_EQ(PixelAt(0, 0), 0xFF0000u);

    // Released, red's GL name is free for the next texture made.
    SetGpuTexture(device, 1, nullptr);
    // Taken off the list because the test releases red itself; TearDown would otherwise release it
    // a second time.
    textures.erase(std::find(textures.begin(), textures.end(), red));
    ReleaseGpuTexture(red);
    // The new texture may come back with red's GL name. A layer that compared names alone could
    // then take the stage for unchanged and skip work the new texture needs.
    SetGpuTexture(device, 1, MakeTexture(1, 1, kFormatX8R8G8B8, {0xFF0000FFu}));
    // Same quad and same stage states as the first draw, so the texture is the one thing that
    // differs.
    DrawQuad(0, 0, 2, 2, 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(0, 0), 0x0000FFu);
}

TEST_F(GpuTest, EachDrawTakesItsCoordinatesAndColoursFromItsOwnTransformAndVertices) {
    SetStage(0, kStageSelectArg1, kArgTexture, kArgDiffuse, kStageSelectArg1, kArgTexture, kArgDiffuse);
    // Two texels side by side, red then green, drawn over two pixels: untransformed, pixel 0
    // samples u = 0.25 and pixel 1 samples u = 0.75.
    SetGpuTexture(device, 0, MakeTexture(2, 1, kFormatX8R8G8B8, {0xFFFF0000u, 0xFF00FF00u}));
    // Half the texture to the right: the two texels trade places (the address wraps).
    float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1};
    // The 0.5 is in the first column of the third row, where a transform of two coordinates has
    // its translation, so u becomes u + 0.5. Pixel 0 moves from 0.25 to 0.75, green; pixel 1 moves
    // from 0.75 to 1.25, which wraps to 0.25, red.
    SetGpuTransform(device, GpuTextureTransform(0), shift);
    // Setting the matrix alone changes nothing; this state turns the transform on for two
    // coordinates.
    SetGpuStageState(device, 0, GpuStageState::TextureTransformFlags, 2);
    DrawQuad(0, 0, 2, 1, 0xFF0000FFu);
    EXPECT_EQ(PixelAt(0, 0), 0x00FF00u);
    EXPECT_EQ(PixelAt(1, 0), 0xFF0000u);

    // The matrix stays set and only the flag is cleared, so the next draw has to go back to the
    // plain coordinates of its vertices.
    SetGpuStageState(device, 0, GpuStageState::TextureTransformFlags, 0);
    DrawQuad(0, 0, 2, 1, 0xFF0000FFu);
    EXPECT_EQ(PixelAt(0, 0), 0xFF0000u);
    EXPECT_EQ(PixelAt(1, 0), 0x00FF00u);

    // Vertices of positions alone after ones with colours and coordinates: every pixel takes
    // texel (0, 0) times white (the blue of the vertices before would make it black).
    struct Position {
        float x, y, z, rhw;
    };
    const Position quad[6] = {{-0.5f, -0.5f, 0, 1}, {1.5f, -0.5f, 0, 1}, {-0.5f, 0.5f, 0, 1},
                              {1.5f, 0.5f, 0, 1},   {-0.5f, 0.5f, 0, 1}, {1.5f, -0.5f, 0, 1}};
    // Modulate, rather than plain texture, makes the vertex colour count: red times white stays
    // red, while red times a leftover blue would be black.
    SetStage(0, kStageModulate, kArgTexture, kArgDiffuse, kStageSelectArg1, kArgTexture, kArgDiffuse);
    // The format now announces neither colours nor coordinates, so the device has to supply its
    // defaults for both.
    SetGpuVertexFormat(device, kVertexPretransformed);
    // The stride changes with the format: 16 bytes for a Position against 32 for a Vertex.
    ASSERT_EQ(DrawGpuPrimitives(device, kPrimitiveTriangleList, 2, quad, sizeof(Position)), kGpuOk);
    EXPECT_EQ(PixelAt(0, 0), 0xFF0000u);
    // Pixel 1 was green in the draw before; red shows that the old coordinates are not used any
    // more.
    EXPECT_EQ(PixelAt(1, 0), 0xFF0000u);
}

TEST_F(GpuTest, AlphaTestDropsTexelsAtOrBelowTheReference) {
    // The two alphas, 16 and 17, lie on either side of the comparison with the reference.
    GpuTexture* texture = MakeTexture(2, 1, kFormatA8R8G8B8, {0x10FF0000u, 0x11FF0000u});
    // Black marks the dropped texel: a pixel that fails the test keeps what was there.
    ClearGpu(device, 0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0);
    SetGpuTexture(device, 0, texture);
    // The alpha that is tested is the result of the stages, so the texture has to be chosen for
    // alpha too; the diffuse alpha of 255 would pass in both places.
    SetStage(0, kStageSelectArg1, kArgTexture, kArgDiffuse, kStageSelectArg1, kArgTexture, kArgDiffuse);
    SetGpuRenderState(device, GpuRenderState::AlphaTestEnable, 1);
    SetGpuRenderState(device, GpuRenderState::AlphaReference, 16);
    // Greater is strict: 16 > 16 fails and that texel is dropped, 17 > 16 passes.
    SetGpuRenderState(device, GpuRenderState::AlphaFunction, kCompareGreater);
    DrawQuad(0, 0, 2, 1, 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(0, 0), 0x000000u);
    EXPECT_EQ(PixelAt(1, 0), 0xFF0000u);
}

TEST_F(GpuTest, FlatShadingTakesTheFirstVertexOfEachTriangle) {
    // With stage 0 disabled the vertex colour goes to the target without a texture.
    SetStage(0, kStageDisable, kArgTexture, kArgCurrent, kStageDisable, kArgTexture, kArgCurrent);
    SetGpuRenderState(device, GpuRenderState::ShadeMode, kShadeFlat);
    // Three different corner colours, so interpolated shading would give a mixture inside the
    // triangle. Flat shading has to take the red of the first vertex.
    Vertex triangle[3] = {{0, 0, 0, 1, 0xFFFF0000u, 0, 0, 0},
                          {20, 0, 0, 1, 0xFF00FF00u, 0, 0, 0},
                          {0, 20, 0, 1, 0xFF0000FFu, 0, 0, 0}};
    ASSERT_EQ(DrawGpuPrimitives(device, kPrimitiveTriangleList, 1, triangle, sizeof(Vertex)), kGpuOk);
    EXPECT_EQ(PixelAt(2, 2), 0xFF0000u);
    // This point is nearer to the green corner: smooth shading would give it about 60 per cent
    // green and 25 per cent red, and the last vertex's colour would make it blue.
    EXPECT_EQ(PixelAt(12, 3), 0xFF0000u);
}

TEST_F(GpuTest, UntexturedRectangleAndLineCoverExactlyTheirPixels) {
    SetStage(0, kStageDisable, kArgTexture, kArgCurrent, kStageDisable, kArgTexture, kArgCurrent);
    ClearGpu(device, 0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0);
    // Corners on integers without the half-pixel offset, as the engine sends filled boxes.
    Vertex box[6] = {{2, 3, 0, 1, 0xFFFFFFFFu}, {6, 3, 0, 1, 0xFFFFFFFFu}, {2, 7, 0, 1, 0xFFFFFFFFu},
                     {6, 7, 0, 1, 0xFFFFFFFFu}, {2, 7, 0, 1, 0xFFFFFFFFu}, {6, 3, 0, 1, 0xFFFFFFFFu}};
    // The edges run exactly through pixel centres, where the fill rule counts left and top edges
    // as inside and right and bottom ones as outside. Columns 2 to 5 and rows 3 to 6 are filled,
    // without doubling or gaps at the shared diagonal.
    DrawGpuPrimitives(device, kPrimitiveTriangleList, 2, box, sizeof(Vertex));
    // A line from its left end to one past its right end covers the pixels between.
    Vertex line[2] = {{10, 20, 0, 1, 0xFF00FF00u}, {15, 20, 0, 1, 0xFF00FF00u}};
    // The end point at 15 is not drawn, so the line covers pixels 10 to 14 of row 20.
    DrawGpuPrimitives(device, kPrimitiveLineList, 1, line, sizeof(Vertex));

    std::vector<uint32_t> pixels = ReadPixels(backBuffer);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // The whole target is compared, so a missing end pixel and an extra one beside the box
            // or the line both fail.
            uint32_t expected = (x >= 2 && x < 6 && y >= 3 && y < 7) ? 0xFFFFFF
                                : (y == 20 && x >= 10 && x < 15)     ? 0x00FF00
                                                                     : 0;
            ASSERT_EQ(pixels[y * kSize + x] & 0xFFFFFF, expected) << "at " << x << ", " << y;
        }
    }
}

TEST_F(GpuTest, TransformedTrianglesAreLitAndPlacedWithTheTopRowFirst) {
    // Position and normal without rhw or colour: these vertices go through the transforms, and
    // their colour comes from the light and the material.
    struct LitVertex {
        float x, y, z;
        float nx, ny, nz;
    };
    // With all three transforms set to identity, the positions below are already clip coordinates.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (GpuTransform transform : {GpuTransform::World, GpuTransform::View, GpuTransform::Projection}) {
        SetGpuTransform(device, transform, identity);
    }
    SetStage(0, kStageDisable, kArgTexture, kArgCurrent, kStageDisable, kArgTexture, kArgCurrent);
    ClearGpu(device, 0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0);
    GpuLight light = {};
    light.type = kLightDirectional;
    light.diffuse = {0.0f, 1.0f, 0.0f, 1.0f};
    light.direction = {0.0f, 0.0f, 1.0f};  // into the screen, onto a surface facing the viewer
    // The light goes into slot 3, not 0, so the layer also has to handle enabled lights that do
    // not start at the first slot. Setting a light does not switch it on; that is the next call.
    SetGpuLight(device, 3, light);
    EnableGpuLight(device, 3, 1);
    GpuMaterial material = {};
    // White reflects the light unchanged. The normal points straight against the light's
    // direction, so the factor is 1 and the surface comes out in the full green of the light.
    material.diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    SetGpuMaterial(device, material);
    // SetUp turned lighting off; here the colour has to come from it, as the vertices carry none.
    SetGpuRenderState(device, GpuRenderState::Lighting, 1);
    SetGpuVertexFormat(device, kVertexPosition | kVertexNormal);
    // The top-left quarter of clip space (y up) is the top-left quarter of the target.
    LitVertex quad[4] = {
        {-1, 1, 0.5f, 0, 0, -1}, {0, 1, 0.5f, 0, 0, -1}, {-1, 0, 0.5f, 0, 0, -1}, {0, 0, 0.5f, 0, 0, -1}};
    // A strip takes the four vertices as two triangles, the second one sharing an edge with the
    // first.
    ASSERT_EQ(DrawGpuPrimitives(device, kPrimitiveTriangleStrip, 2, quad, sizeof(LitVertex)), kGpuOk);
    // Clip x from -1 to 0 covers columns 0 to 15 of the 32, and clip y from 1 to 0 covers rows 0
    // to 15. An upside-down picture would have its green in the lower half.
    EXPECT_EQ(PixelAt(0, 0), 0x00FF00u);
    EXPECT_EQ(PixelAt(15, 15), 0x00FF00u);
    // The first column and, below, the first row outside the quad, both still black.
    EXPECT_EQ(PixelAt(16, 15), 0x000000u);
    EXPECT_EQ(PixelAt(15, 16), 0x000000u);
}

TEST_F(GpuTest, ViewportClipsDrawsAndClears) {
    // Cleared while the viewport is still the whole target; after the next call a clear would no
    // longer reach the outside.
    ClearGpu(device, 0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0);
    // Position (4, 4) and size 8 by 8, then the depth range: pixels 4 to 11 in both directions are
    // inside.
    ASSERT_EQ(SetGpuViewport(device, {4, 4, 8, 8, 0.0f, 1.0f}), kGpuOk);
    SetStage(0, kStageDisable, kArgTexture, kArgCurrent, kStageDisable, kArgTexture, kArgCurrent);
    DrawQuad(0, 0, kSize, kSize, 0xFFFF0000u);
    GpuRect whole = {0, 0, kSize, kSize};
    // The rectangle names the whole target, yet the clear has to stop at the viewport like the
    // draw before it. Its blue then covers the red within.
    ClearGpu(device, 1, &whole, kClearTarget, 0xFF0000FFu, 1.0f, 0);
    // Black here rules out both the red of the draw and the blue of the clear. The pairs (3, 3)
    // and (4, 4), (11, 11) and (12, 12) mark the two corners of the viewport.
    EXPECT_EQ(PixelAt(3, 3), 0x000000u);
    EXPECT_EQ(PixelAt(4, 4), 0x0000FFu);
    EXPECT_EQ(PixelAt(11, 11), 0x0000FFu);
    EXPECT_EQ(PixelAt(12, 12), 0x000000u);
    // From 30, a width of 8 would reach 38 on a target of 32, so the viewport is refused.
    EXPECT_EQ(SetGpuViewport(device, {30, 0, 8, 8, 0.0f, 1.0f}), kGpuInvalidCall);
}

TEST_F(GpuTest, PresentShowsTheBackBufferTopRowFirst) {
    // Capturing must be on before the present, which is when the frame is taken.
    gpu_testing::CapturePresentedFrames(true);
    ClearGpu(device, 0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0);
    // A red top row alone makes the picture lopsided, so a frame shown upside down cannot pass.
    GpuRect top = {0, 0, kSize, 1};
    ClearGpu(device, 1, &top, kClearTarget, 0xFFFF0000u, 1.0f, 0);
    ASSERT_EQ(PresentGpu(device, nullptr, nullptr), kGpuOk);
    int width = 0, height = 0;
    std::vector<uint32_t> frame;
    ASSERT_TRUE(gpu_testing::GetLastPresentedFrame(&width, &height, &frame));
    ASSERT_EQ(width, kSize);
    ASSERT_EQ(height, kSize);
    EXPECT_EQ(frame[0] & 0xFFFFFF, 0xFF0000u);
    // Index kSize is the first pixel of the second row, which must still be black.
    EXPECT_EQ(frame[kSize] & 0xFFFFFF, 0x000000u);
    // The capture switch takes no device, so releasing the device would not turn it off for later
    // tests.
    gpu_testing::CapturePresentedFrames(false);
}

// The back buffer and render targets of formats without alpha: whatever a clear, a fill, a
// draw or a copy brings, their alpha reads as one, in blending and in reading back, while
// surfaces with alpha keep theirs.
TEST_F(GpuTest, SurfacesWithoutAlphaReadAlphaAsOneWhateverIsWrittenIntoThem) {
    // The clear brings alpha 0, and the read still has to give 255.
    ClearGpu(device, 0, nullptr, kClearTarget, 0x00406080u, 1.0f, 0);
    EXPECT_EQ(ReadPixels(backBuffer)[0], 0xFF406080u);

    GpuSurface* translucent = nullptr;
    ASSERT_EQ(CreateGpuRenderTarget(device, 8, 8, kFormatA8R8G8B8, 0, 0, 0, &translucent), kGpuOk);
    // The target with alpha is the counterpart: its 0x40 must come back as written.
    ASSERT_EQ(FillGpuSurface(device, translucent, nullptr, 0x40112233u), kGpuOk);
    EXPECT_EQ(ReadPixels(translucent)[0], 0x40112233u);
    GpuRect corner = {0, 0, 8, 8};
    // The copy carries the colour over, while the alpha of 0x40 must not show in the back buffer.
    ASSERT_EQ(StretchGpuSurface(device, translucent, nullptr, backBuffer, &corner, kStretchPoint), kGpuOk);
    EXPECT_EQ(ReadPixels(backBuffer)[0], 0xFF112233u);

    GpuSurface* opaque = nullptr;
    ASSERT_EQ(CreateGpuRenderTarget(device, 8, 8, kFormatX8R8G8B8, 0, 0, 0, &opaque), kGpuOk);
    // Even a new target without alpha, before this test writes to it, has to read as black with
    // alpha one.
    EXPECT_EQ(ReadPixels(opaque)[0], 0xFF000000u);
    ASSERT_EQ(FillGpuSurface(device, opaque, nullptr, 0x00445566u), kGpuOk);
    EXPECT_EQ(ReadPixels(opaque)[0], 0xFF445566u);
    GpuRect half = {0, 0, 4, 8};
    // Only the left half is copied, so the surface now holds pixels from a copy next to pixels
    // from a fill, and the two reads below check one of each.
    ASSERT_EQ(StretchGpuSurface(device, translucent, &half, opaque, &half, kStretchPoint), kGpuOk);
    EXPECT_EQ(ReadPixels(opaque)[0], 0xFF112233u);
    EXPECT_EQ(ReadPixels(opaque)[4], 0xFF445566u);
    ReleaseGpuSurface(opaque);

    // Destination alpha one: the source comes through whole, its inverse adds nothing.
    SetStage(0, kStageSelectArg1, kArgDiffuse, kArgCurrent, kStageSelectArg1, kArgDiffuse, kArgCurrent);
    SetGpuRenderState(device, GpuRenderState::AlphaBlendEnable, 1);
    SetGpuRenderState(device, GpuRenderState::SourceBlend, kBlendDestinationAlpha);
    SetGpuRenderState(device, GpuRenderState::DestinationBlend, kBlendInverseDestinationAlpha);
    // With destination alpha read as one, the factors are 1 and 0 and the result is the source
    // itself. A stored alpha of 0x40 would keep three quarters of the old colour.
    DrawQuad(0, 0, 16, 16, 0x20C0A020u);
    std::vector<uint32_t> pixels = ReadPixels(backBuffer);
    EXPECT_TRUE(Near(pixels[0], 0xC0A020u, 1)) << std::hex << pixels[0];
    // Pixel (12, 12) is outside the 8 by 8 corner that was copied, so its last write was the clear
    // with alpha 0. Pixel 0 had the copy with 0x40.
    EXPECT_TRUE(Near(pixels[12 * kSize + 12], 0xC0A020u, 1)) << std::hex << pixels[12 * kSize + 12];
    EXPECT_EQ(pixels[0] >> 24, 0xFFu);

    // A draw into the translucent target writes its alpha as given.
    SetGpuRenderState(device, GpuRenderState::AlphaBlendEnable, 0);
    ASSERT_EQ(SetGpuRenderTarget(device, 0, translucent), kGpuOk);
    DrawQuad(0, 0, 8, 8, 0x20C0A020u);
    EXPECT_EQ(ReadPixels(translucent)[0], 0x20C0A020u);
    // The back buffer becomes the target again before the surface that was the target is released.
    ASSERT_EQ(SetGpuRenderTarget(device, 0, backBuffer), kGpuOk);
    ReleaseGpuSurface(translucent);
}

// Draws write the back buffer's alpha unmasked; whatever reads it sees one all the same.
TEST_F(GpuTest, BackBufferAlphaReadsAsOneAfterDrawsThatWroteOtherValues) {
    GpuSurface* translucent = nullptr;
    ASSERT_EQ(CreateGpuRenderTarget(device, 4, 4, kFormatA8R8G8B8, 0, 0, 0, &translucent), kGpuOk);
    // One way to look at the back buffer's alpha. The function runs inside the loop below, after
    // the draw that stored another alpha.
    struct Reader {
        const char* name;
        std::function<uint32_t()> pixel;  // the back buffer's first pixel as the reader sees it
        uint32_t expected;
    };
    const Reader readers[] = {
        {"read back", [&] { return ReadPixels(backBuffer)[0]; }, 0xFF406080u},
        {"copied into a surface with alpha",
         [&] {
             const GpuRect corner = {0, 0, 4, 4};
             // The destination has an alpha channel of its own, so a raw 0x10 carried over by the
             // copy would be visible there.
             EXPECT_EQ(StretchGpuSurface(device, backBuffer, &corner, translucent, &corner, kStretchPoint),
                       kGpuOk);
             return ReadPixels(translucent)[0];
         },
         0xFF406080u},
        {"blended by its alpha",
         [&] {
             // Destination alpha one: the source comes through whole.
             SetGpuRenderState(device, GpuRenderState::AlphaBlendEnable, 1);
             SetGpuRenderState(device, GpuRenderState::SourceBlend, kBlendDestinationAlpha);
             SetGpuRenderState(device, GpuRenderState::DestinationBlend, kBlendInverseDestinationAlpha);
             DrawQuad(0, 0, 4, 4, 0x20C0A020u);
             // Turned off again so that a reader placed after this one would still start from an
             // unblended draw.
             SetGpuRenderState(device, GpuRenderState::AlphaBlendEnable, 0);
             // The blended draw writes an alpha too; masking it leaves the colour, which tells
             // what destination alpha was used. With the raw 0x10, red would be 192 * 16/255 + 64
             // * 239/255, about 72, and not 192.
             return ReadPixels(backBuffer)[0] & 0xFFFFFFu;
         },
         0xC0A020u},
    };
    SetStage(0, kStageSelectArg1, kArgDiffuse, kArgCurrent, kStageSelectArg1, kArgDiffuse, kArgCurrent);
    for (const Reader& reader : readers) {
        // Repeated for each reader, because a reader may draw over these pixels itself.
        DrawQuad(0, 0, 4, 4, 0x10406080u);  // unblended: its alpha is written
        EXPECT_EQ(reader.pixel(), reader.expected) << reader.name;
    }
    ReleaseGpuSurface(translucent);
}

// A depth buffer larger than the target: a clear of the whole target clears its part of the
// depth buffer and nothing beyond it.
TEST_F(GpuTest, DepthClearOfATargetLeavesTheRestOfALargerDepthBuffer) {
    GpuSurface* depth = nullptr;
    GpuSurface* large = nullptr;
    // Both are 64 by 64, twice the back buffer in each direction, so the one depth buffer can
    // serve the large target and the small one in turn.
    ASSERT_EQ(CreateGpuDepthStencil(device, 2 * kSize, 2 * kSize, kFormatD16, 0, 0, 1, &depth), kGpuOk);
    ASSERT_EQ(CreateGpuRenderTarget(device, 2 * kSize, 2 * kSize, kFormatX8R8G8B8, 0, 0, 0, &large), kGpuOk);
    ASSERT_EQ(SetGpuDepthStencil(device, depth), kGpuOk);
    ASSERT_EQ(SetGpuRenderTarget(device, 0, large), kGpuOk);
    // Gives the whole depth buffer the near value 0.25, through the target that is as large as it
    // is.
    ClearGpu(device, 0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000u, 0.25f, 0);
    ASSERT_EQ(SetGpuRenderTarget(device, 0, backBuffer), kGpuOk);
    // Now the 32 by 32 back buffer is the target, so the far value 1.0 may reach only the top left
    // quarter of the depth buffer.
    ClearGpu(device, 0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000u, 1.0f, 0);

    // Drawn at depth 0.5 where the depth is farther: only over the cleared part.
    ASSERT_EQ(SetGpuRenderTarget(device, 0, large), kGpuOk);
    SetGpuRenderState(device, GpuRenderState::ZEnable, 1);
    // Without depth writes the quad leaves the cleared values as they are and merely tests against
    // them.
    SetGpuRenderState(device, GpuRenderState::ZWriteEnable, 0);
    // Less lets 0.5 pass against 1.0 and fail against 0.25, so the white pixels trace the area of
    // the second clear.
    SetGpuRenderState(device, GpuRenderState::ZFunction, kCompareLess);
    SetStage(0, kStageSelectArg1, kArgDiffuse, kArgCurrent, kStageSelectArg1, kArgDiffuse, kArgCurrent);
    // The quad covers all 64 pixels: from -0.5 to 63.5, the same half-pixel shift as in DrawQuad.
    const float far = 2.0f * kSize - 0.5f;
    Vertex quad[6] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFFu}, {far, -0.5f, 0.5f, 1, 0xFFFFFFFFu},
                      {-0.5f, far, 0.5f, 1, 0xFFFFFFFFu},   {far, far, 0.5f, 1, 0xFFFFFFFFu},
                      {-0.5f, far, 0.5f, 1, 0xFFFFFFFFu},   {far, -0.5f, 0.5f, 1, 0xFFFFFFFFu}};
    ASSERT_EQ(DrawGpuPrimitives(device, kPrimitiveTriangleList, 2, quad, sizeof(Vertex)), kGpuOk);
    const std::vector<uint32_t> pixels = ReadPixels(large);
    const int width = 2 * kSize;
    EXPECT_EQ(pixels[5 * width + 5] & 0xFFFFFF, 0xFFFFFFu);
    // Pixel (31, 31) is the last one inside the cleared quarter.
    EXPECT_EQ(pixels[(kSize - 1) * width + kSize - 1] & 0xFFFFFF, 0xFFFFFFu);
    // Column 32 and, below, row 32 are the first ones outside: the depth there is still 0.25 and
    // the quad is hidden.
    EXPECT_EQ(pixels[5 * width + kSize] & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(pixels[kSize * width + 5] & 0xFFFFFF, 0x000000u);
    SetGpuRenderState(device, GpuRenderState::ZEnable, 0);
    // Both surfaces are detached from the device before they are released below.
    ASSERT_EQ(SetGpuRenderTarget(device, 0, backBuffer), kGpuOk);
    SetGpuDepthStencil(device, nullptr);
    ReleaseGpuSurface(large);
    ReleaseGpuSurface(depth);
}

// A present copies the back buffer: what was drawn is still there after it.
TEST_F(GpuTest, BackBufferKeepsItsPictureAcrossPresents) {
    gpu_testing::CapturePresentedFrames(true);
    ClearGpu(device, 0, nullptr, kClearTarget, 0xFF204060u, 1.0f, 0);
    // A one-pixel band at row 8 makes the picture lopsided, so a shift or a flip would show as
    // well as a loss.
    GpuRect band = {0, 8, kSize, 9};
    ClearGpu(device, 1, &band, kClearTarget, 0xFFFFFF00u, 1.0f, 0);
    // Read before the first present, as the reference for the comparisons in the loop.
    const std::vector<uint32_t> drawn = ReadPixels(backBuffer);
    // Several presents in a row, because a scheme that swaps two or three buffers could bring back
    // an older picture at the second or third.
    for (int present = 0; present < 3; ++present) {
        ASSERT_EQ(PresentGpu(device, nullptr, nullptr), kGpuOk);
        EXPECT_EQ(ReadPixels(backBuffer), drawn) << "after present " << present;
        int width = 0, height = 0;
        std::vector<uint32_t> shown;
        ASSERT_TRUE(gpu_testing::GetLastPresentedFrame(&width, &height, &shown));
        // The captured frame's alpha is not what is tested; setting it to one matches the
        // read-back pixels and leaves the colours to be compared.
        for (uint32_t& pixel : shown) pixel |= 0xFF000000u;
        EXPECT_EQ(shown, drawn) << "present " << present;
    }
    gpu_testing::CapturePresentedFrames(false);
}

TEST_F(GpuTest, ProfileDecidesFormatsAndFailuresAreForced) {
    // The default profile offers this texture format, so the refusals below come from the changed
    // profile.
    EXPECT_EQ(CheckGpuFormat(adapter, 0, kFormatX8R8G8B8, GpuFormatUse::Texture, kFormatDxt3), kGpuOk);
    gpu_testing::GpuProfile profile = gpu_testing::DefaultGpuProfile();
    profile.textureFormats.erase(
        std::find(profile.textureFormats.begin(), profile.textureFormats.end(), kFormatDxt3));
    // Replaces the whole profile, which is why the change started from a copy of the default one.
    // It takes effect on the adapter and the device that already exist.
    gpu_testing::SetGpuProfile(profile);
    EXPECT_EQ(CheckGpuFormat(adapter, 0, kFormatX8R8G8B8, GpuFormatUse::Texture, kFormatDxt3),
              kGpuNotAvailable);
    EXPECT_EQ(CheckGpuFormat(adapter, 0, kFormatX8R8G8B8, GpuFormatUse::DepthStencil, kFormatD32),
              kGpuNotAvailable);
    GpuTexture* refused = nullptr;
    // Creating a texture follows the same profile as the format check, but reports an invalid call
    // and not an unavailable format.
    EXPECT_EQ(CreateGpuTexture(device, 4, 4, 1, 0, kFormatDxt3, kPoolManaged, &refused), kGpuInvalidCall);
    // Power-of-two sides, except single-level textures.
    EXPECT_EQ(CreateGpuTexture(device, 6, 4, 2, 0, kFormatA8R8G8B8, kPoolManaged, &refused), kGpuInvalidCall);

    EXPECT_EQ(TestGpuCooperativeLevel(device), kGpuOk);
    gpu_testing::GpuFailures failures;
    failures.deviceLost = true;
    failures.verticalBlank = true;
    // Still in force when the test ends. SetUp of both fixtures and the vertical blank test start
    // by clearing the forced failures.
    gpu_testing::SetGpuFailures(failures);
    EXPECT_EQ(TestGpuCooperativeLevel(device), kGpuDeviceLost);
    // The failure shows as a null pointer, as this call has no result code.
    EXPECT_EQ(CreateGpuVerticalBlank(), nullptr);
}

TEST_F(GpuTest, DxtTextureUploadsItsBlocks) {
    GpuTexture* texture = nullptr;
    ASSERT_EQ(CreateGpuTexture(device, 4, 4, 1, 0, kFormatDxt1, kPoolManaged, &texture), kGpuOk);
    textures.push_back(texture);
    GpuLockedRect locked;
    ASSERT_EQ(LockGpuTexture(texture, 0, &locked, nullptr, 0), kGpuOk);
    // For a block format the pitch is the size of a row of blocks: one block of 8 bytes for 4
    // texels in width.
    EXPECT_EQ(locked.pitch, 8);
    // One block: both end colours pure green (565), every index 0.
    const uint8_t block[8] = {0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0};
    // The texture is a single block, so these 8 bytes fill the whole level without a loop over
    // rows.
    std::memcpy(locked.bits, block, sizeof block);
    ASSERT_EQ(UnlockGpuTexture(texture, 0), kGpuOk);
    SetGpuTexture(device, 0, texture);
    SetStage(0, kStageSelectArg1, kArgTexture, kArgDiffuse, kStageSelectArg1, kArgTexture, kArgDiffuse);
    DrawQuad(0, 0, 4, 4, 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(1, 1), 0x00FF00u);
}

// A device on a window of the window system (not its own hidden one).
class GpuWindowTest : public ::testing::Test {
  protected:
    // Registers the class before creating the window that names it, and fills in the parameters.
    // The device is left to the tests, since some of them expect it to be refused.
    void SetUp() override {
        gpu_testing::SetGpuFailures({});
        ASSERT_TRUE(LoadGpuLibrary());
        ASSERT_TRUE(RegisterWindowClass({"GpuTestWindow", DefaultWindowProcedure, 0}));
        WindowCreateDesc desc;
        desc.className = "GpuTestWindow";
        desc.title = "";
        desc.width = desc.height = 64;
        window = CreateWindow(desc);
        ASSERT_NE(window, nullptr);
        adapter = CreateGpuAdapter();
        parameters.width = parameters.height = 64;
        parameters.format = kFormatX8R8G8B8;
        parameters.windowed = 1;
        parameters.immediate = 1;
    }
    // Forced failures are cleared first, so none is left over from a test that stopped early. The
    // window goes before the class it was made from.
    void TearDown() override {
        gpu_testing::SetGpuFailures({});
        ReleaseGpuAdapter(adapter);
        DestroyWindow(window);
        UnregisterWindowClass("GpuTestWindow");
    }
    // Returns the result instead of asserting on it, because a refusal is the expected outcome in
    // some cases.
    GpuResult CreateDevice(GpuDevice** device) {
        return CreateGpuDevice(adapter, 0, window, kCreateHardwareVertexProcessing, parameters, device);
    }

    Window* window = nullptr;
    GpuAdapter* adapter = nullptr;
    GpuPresentParameters parameters = {};
};

TEST_F(GpuWindowTest, DeviceOnAWindowThatIsGoneIsLostAndStillReleases) {
    GpuDevice* device = nullptr;
    ASSERT_EQ(CreateDevice(&device), kGpuOk);
    GpuTexture* texture = nullptr;
    ASSERT_EQ(CreateGpuTexture(device, 4, 4, 1, 0, kFormatA8R8G8B8, kPoolManaged, &texture), kGpuOk);
    // Shows that the device worked on this window before the window goes away.
    EXPECT_EQ(PresentGpu(device, nullptr, nullptr), kGpuOk);

    // The device still exists and is not told; the calls that follow have to find out for
    // themselves.
    DestroyWindow(window);
    EXPECT_EQ(TestGpuCooperativeLevel(device), kGpuDeviceLost);
    // A call that fails on the lost device has to return the lost result, not crash or report
    // success.
    EXPECT_EQ(ClearGpu(device, 0, nullptr, kClearTarget, 0, 1.0f, 0), kGpuDeviceLost);
    EXPECT_EQ(PresentGpu(device, nullptr, nullptr), kGpuDeviceLost);
    // Releasing still has to work in the usual order, the texture and then its device, though the
    // window is gone.
    ReleaseGpuTexture(texture);
    ReleaseGpuDevice(device);
}

// A GL context that cannot be made, or that lacks what the device is written against, refuses
// the device the way a missing device does, and leaves the window to the next attempt.
TEST_F(GpuWindowTest, ContextWithoutWhatTheDeviceNeedsRefusesTheDevice) {
    struct Case {
        const char* name;
        // Designated initialisers set one failure per row and leave the other fields at their
        // defaults.
        gpu_testing::GpuFailures failures;
        GpuResult expected;
    };
    const Case cases[] = {
        {"no context", {.context = true}, kGpuNotAvailable},
        {"version 1.4", {.contextVersion = 14}, kGpuNotAvailable},
        {"version 2.0", {.contextVersion = 20}, kGpuNotAvailable},
        {"no framebuffer objects", {.noFramebufferObjects = true}, kGpuNotAvailable},
        {"version 2.1 is enough", {.contextVersion = 21}, kGpuOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_testing::SetGpuFailures(c.failures);
        GpuDevice* device = nullptr;
        EXPECT_EQ(CreateDevice(&device), c.expected);
        // The pointer must agree with the result: null after a refusal, a device after success.
        EXPECT_EQ(device != nullptr, c.expected == kGpuOk);
        ReleaseGpuDevice(device);

        // the refusal left nothing on the window: the next device draws there
        gpu_testing::SetGpuFailures({});
        // The second attempt uses the same window with the failures cleared, so anything the
        // refused attempt left behind there would show in this device.
        ASSERT_EQ(CreateDevice(&device), kGpuOk);
        gpu_testing::CapturePresentedFrames(true);
        EXPECT_EQ(ClearGpu(device, 0, nullptr, kClearTarget, 0xFF00FF00u, 1.0f, 0), kGpuOk);
        EXPECT_EQ(PresentGpu(device, nullptr, nullptr), kGpuOk);
        int width = 0, height = 0;
        std::vector<uint32_t> shown;
        ASSERT_TRUE(gpu_testing::GetLastPresentedFrame(&width, &height, &shown));
        // A success code alone would not prove that the device reaches the window; the presented
        // frame must hold its clear colour.
        EXPECT_EQ(shown[0] & 0xFFFFFF, 0x00FF00u);
        gpu_testing::CapturePresentedFrames(false);
        // Released before the next row, which makes another device on the same window.
        ReleaseGpuDevice(device);
    }
}

// A GL context of another library's (SDL's own, on a hidden window of its own), as a program
// that also draws with something else has: making it current is nothing the layer is told of.
class OtherGlContext {
  public:
    // Each step depends on the one before, and a failure leaves the later members null, so Made()
    // tells whether the whole chain worked.
    OtherGlContext() {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        videoStarted_ = true;
        window_ = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window_ != nullptr) context_ = SDL_GL_CreateContext(window_);  // current from here
    }
    // Undoes the constructor backwards and only as far as it got: the context, its window, then
    // SDL's video.
    ~OtherGlContext() {
        if (context_ != nullptr) SDL_GL_DeleteContext(context_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    bool Made() const { return context_ != nullptr; }
    // Makes the context current and draws in it.
    void Draw() {
        using ClearColorFunction = void (*)(float, float, float, float);
        using ClearFunction = void (*)(unsigned);
        // Left current on purpose when Draw returns, so that the next call into the layer starts
        // with the wrong context.
        ASSERT_EQ(SDL_GL_MakeCurrent(window_, context_), 0);
        // Clears to magenta. If the layer went on in this context, its own picture would lack that
        // step's work. The functions are looked up by name once the context is current.
        reinterpret_cast<ClearColorFunction>(SDL_GL_GetProcAddress("glClearColor"))(1.0f, 0.0f, 1.0f, 1.0f);
        reinterpret_cast<ClearFunction>(SDL_GL_GetProcAddress("glClear"))(0x4000);  // colour buffer
    }

  private:
    // Remembers that the subsystem was started, since it has to be stopped even if no window could
    // be made.
    bool videoStarted_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
};

// A device made without a window draws what one on a window draws, read back, whatever other
// GL context the thread made before it or made current between its calls.
TEST_F(GpuWindowTest, WindowlessDeviceDrawsWhatAWindowedOneDrawsBesideAnotherGlContext) {
    // MadeBefore and MadeAfter differ in which context exists first when the device makes its own.
    enum class Other { None, MadeBefore, MadeAfter };
    const struct {
        const char* name;
        Other other;
    } cases[] = {
        {"alone", Other::None},
        {"made after another context, used between its calls", Other::MadeBefore},
        {"made before another context, used between its calls", Other::MadeAfter},
    };
    std::vector<uint32_t> texels(16 * 16);
    // The largest product, 255 * 997 = 254235, fits in 24 bits, so all 256 texels differ and a
    // misplaced one is found.
    for (int i = 0; i < 256; ++i) texels[i] = 0xFF000000u | (i * 997 & 0xFFFFFF);
    constexpr uint32_t kBackground = 0xFF203040u, kBand = 0xFFFFFF00u;
    for (const auto& c : cases) {
        // The windowed and the windowless device are held to the same expected pixels, which is
        // how the two are shown to draw alike.
        for (Window* on : {window, static_cast<Window*>(nullptr)}) {
            SCOPED_TRACE(std::string(c.name) + (on == nullptr ? ", windowless" : ", on a window"));
            std::unique_ptr<OtherGlContext> other;
            if (c.other == Other::MadeBefore) other = std::make_unique<OtherGlContext>();
            GpuDevice* device = nullptr;
            ASSERT_EQ(CreateGpuDevice(adapter, 0, on, kCreateHardwareVertexProcessing, parameters, &device), kGpuOk);
            if (c.other == Other::MadeAfter) other = std::make_unique<OtherGlContext>();
            if (other != nullptr) {
                ASSERT_TRUE(other->Made());
            }
            // Called between the steps below, it takes the thread's current context away from the
            // device. In the case "alone" it does nothing, which gives the plain run to compare
            // with.
            auto otherDraws = [&] {
                if (other != nullptr) other->Draw();
            };

            GpuTexture* texture = nullptr;
            ASSERT_EQ(CreateGpuTexture(device, 16, 16, 1, 0, kFormatA8R8G8B8, kPoolManaged, &texture), kGpuOk);
            otherDraws();
            GpuLockedRect locked;
            ASSERT_EQ(LockGpuTexture(texture, 0, &locked, nullptr, 0), kGpuOk);
            for (int y = 0; y < 16; ++y)
                std::memcpy(static_cast<uint8_t*>(locked.bits) + y * locked.pitch, &texels[y * 16], 64);
            // The other context was current when the lock began, so the upload has to go to the
            // device's own context.
            ASSERT_EQ(UnlockGpuTexture(texture, 0), kGpuOk);
            SetGpuRenderState(device, GpuRenderState::Lighting, 0);
            SetGpuRenderState(device, GpuRenderState::CullMode, kCullNone);
            SetGpuVertexFormat(device, kVertexFormat);
            SetGpuTexture(device, 0, texture);
            otherDraws();
            ASSERT_EQ(ClearGpu(device, 0, nullptr, kClearTarget, kBackground, 1.0f, 0), kGpuOk);
            otherDraws();
            // The same half-pixel placing as in DrawQuad, which belongs to the other fixture:
            // pixels 8 to 23 take 16 texels one to one.
            const float l = 7.5f, t = 7.5f, r = 23.5f, b = 23.5f;
            const uint32_t white = 0xFFFFFFFFu;
            Vertex quad[6] = {{l, t, 0, 1, white, 0, 0, 0}, {r, t, 0, 1, white, 0, 1, 0}, {l, b, 0, 1, white, 0, 0, 1},
                              {r, b, 0, 1, white, 0, 1, 1}, {l, b, 0, 1, white, 0, 0, 1}, {r, t, 0, 1, white, 0, 1, 0}};
            ASSERT_EQ(DrawGpuPrimitives(device, kPrimitiveTriangleList, 2, quad, sizeof(Vertex)), kGpuOk);
            otherDraws();
            // Rows 40 and 41 across the full width, clear of the quad, so the second clear can be
            // told from the first.
            const GpuRect band = {0, 40, 64, 42};
            ASSERT_EQ(ClearGpu(device, 1, &band, kClearTarget, kBand, 1.0f, 0), kGpuOk);
            otherDraws();
            ASSERT_EQ(PresentGpu(device, nullptr, nullptr), kGpuOk);
            otherDraws();

            GpuSurface* backBuffer = nullptr;
            ASSERT_EQ(GetGpuBackBuffer(device, &backBuffer), kGpuOk);
            // Read after the present, with the other context current once more, so reading back
            // has to find the device's context too.
            const std::vector<uint32_t> pixels = ReadSurface(device, backBuffer);
            ASSERT_EQ(pixels.size(), 64u * 64u);
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    uint32_t expected = kBackground;
                    if (y >= 40 && y < 42) {
                        expected = kBand;
                    } else if (x >= 8 && x < 24 && y >= 8 && y < 24) {
                        expected = texels[(y - 8) * 16 + (x - 8)];
                    }
                    // Alpha is compared as well: the background, the band and the texels all have
                    // 0xFF there, and the back buffer reads its alpha as one.
                    ASSERT_EQ(pixels[y * 64 + x], expected) << "at " << x << "," << y;
                }
            }
            ReleaseGpuSurface(backBuffer);
            // The stage lets go of the texture before the texture is released.
            SetGpuTexture(device, 0, nullptr);
            ReleaseGpuTexture(texture);
            ReleaseGpuDevice(device);
        }
    }
}

// A device made without a window takes its own pbuffer back when another library bound the
// device's context to a drawable of its own between its calls: what it presents (copied into
// its pbuffer for the test) is its whole frame, not what fits in the other drawable.
TEST_F(GpuWindowTest, WindowlessDeviceTakesItsPbufferBackFromAnotherDrawableOfItsContext) {
    const struct {
        const char* name;
        bool beforeTheClear;
    } cases[] = {{"bound before the clear", true}, {"bound between the clear and the present", false}};
    constexpr uint32_t kBackground = 0x203040u;
    GpuDevice* device = nullptr;
    // One device serves both cases, so the second also checks that it still works after the first
    // drawable has been taken away again.
    ASSERT_EQ(CreateGpuDevice(adapter, 0, nullptr, kCreateHardwareVertexProcessing, parameters, &device), kGpuOk);
    gpu_testing::CapturePresentedFrames(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Destroyed at the end of each pass, while the device is still alive.
        std::unique_ptr<OtherDrawable> other;
        // the device's context is current after each of its calls
        if (c.beforeTheClear) other = std::make_unique<OtherDrawable>();
        ASSERT_EQ(ClearGpu(device, 0, nullptr, kClearTarget, 0xFF000000u | kBackground, 1.0f, 0), kGpuOk);
        if (!c.beforeTheClear) other = std::make_unique<OtherDrawable>();
        // Without this check a drawable that failed to bind would let the test pass without
        // testing anything.
        ASSERT_TRUE(other->Bound());
        ASSERT_EQ(PresentGpu(device, nullptr, nullptr), kGpuOk);
        int width = 0, height = 0;
        std::vector<uint32_t> shown;
        ASSERT_TRUE(gpu_testing::GetLastPresentedFrame(&width, &height, &shown));
        ASSERT_EQ(width, 64);
        ASSERT_EQ(height, 64);
        // Counts the wrong pixels over the whole frame, so a frame cut to a smaller drawable fails
        // with one message and not thousands.
        const auto wrong = std::count_if(shown.begin(), shown.end(), [](uint32_t pixel) { return (pixel & 0xFFFFFF) != kBackground; });
        EXPECT_EQ(wrong, 0) << "of " << shown.size() << " pixels";
    }
    gpu_testing::CapturePresentedFrames(false);
    ReleaseGpuDevice(device);
}

// The same on an X display of its own (in a child process: this one's video may already run
// on another driver), where the windowless device's context is GLX's rather than EGL's.
TEST(GpuOnXServer, WindowlessDeviceDrawsWhatAWindowedOneDrawsBesideAnotherGlContext) {
    // A local object, so the server object outlives the child run below, which uses it.
    child_process::XServer server;
    // A machine without the virtual server skips the test and does not fail it.
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) could be started";
    // Runs two of the window tests by their exact names, so renaming either one needs the same
    // change in this filter. The environment sends the child to the server's display.
    const child_process::Result child = child_process::Run(
        "--gtest_filter=GpuWindowTest.WindowlessDeviceDrawsWhatAWindowedOneDrawsBesideAnotherGlContext:"
        "GpuWindowTest.WindowlessDeviceTakesItsPbufferBackFromAnotherDrawableOfItsContext",
        server.Environment());
    EXPECT_EQ(child.status, 0) << "the run on the X server failed\n" << child.errors;
}

// The blank clock driven by hand: sleeping moves it on at once.
int64_t fakeNow = 0;
int64_t FakeNow() {
    return fakeNow;
}
// Taking the larger value keeps the clock from going back when the time asked for has already
// passed.
void FakeSleepUntil(int64_t time) {
    fakeNow = std::max(fakeNow, time);
}

TEST(GpuVerticalBlankTest, WaitReturnsAtTheNextBlankOfTheRefreshPeriod) {
    // A plain TEST has no fixture to clear the failures, and a forced blank failure would make the
    // creation below return null.
    gpu_testing::SetGpuFailures({});
    gpu_testing::VerticalBlankClock clock = {FakeNow, FakeSleepUntil, nullptr};
    // The layer is given the address of a local variable, so the clock must be taken out again
    // before the test returns.
    gpu_testing::SetVerticalBlankClock(&clock);
    gpu_testing::SetVerticalBlankRefreshRate(50);  // 20000 microseconds
    GpuVerticalBlank* blank = CreateGpuVerticalBlank();
    ASSERT_NE(blank, nullptr);
    // Starts a quarter of the way into the first period, so the wait has to run to the blank at
    // 20000 and not for a full period to 25000.
    fakeNow = 5000;
    ASSERT_EQ(WaitForGpuVerticalBlank(blank), kGpuOk);
    EXPECT_EQ(fakeNow, 20000);
    ASSERT_EQ(WaitForGpuVerticalBlank(blank), kGpuOk);
    // This wait began exactly on a blank and still has to go on to the next one, 20000 later.
    EXPECT_EQ(fakeNow, 40000);
    // The sleep takes milliseconds and the clock counts microseconds: 40000 + 3 * 1000 = 43000. It
    // ends there and does not round up to a blank.
    SleepOnVerticalBlankClock(3);
    EXPECT_EQ(GetVerticalBlankClock(), 43000);
    ReleaseGpuVerticalBlank(blank);
    gpu_testing::SetVerticalBlankClock(nullptr);
    gpu_testing::SetVerticalBlankRefreshRate(0);
}

}  // namespace
