// The fixed-function pipeline: render, texture-stage and sampler states, transforms, lights
// and material kept as the device interface defines them and turned into GL state when a
// draw needs them; and drawing from user memory.
//
// Conventions bridged here: the device places pixel centres on integer coordinates (GL on
// half-integers), takes the first vertex for flat shading, keeps pictures top row first,
// maps depth to 0..1, and combines texture stages with arguments GL_COMBINE lacks (the
// specular colour), which spare texture units supply.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gpu/gpu_internal.h"

namespace platform {

namespace {

// Units 6 and 7 act as lookup tables for the specular colour and its alpha when a stage names
// specular as an argument. They are free for that only while at most six stages (units 0 to 5) are
// active. Both also index applied.units, so kMaxTextureStages has to be above 7.
constexpr int kSpecularColorUnit = 6;
constexpr int kSpecularAlphaUnit = 7;
// GL promises at least eight lights, so no query is needed; enabled lights beyond the eighth are
// left out by ApplyLighting.
constexpr int kGlLightCount = 8;

// Float-valued states such as fog distances and the depth bias travel as raw bits in the uint32_t
// state array: 1.0f is kept as 0x3F800000. Copying the bytes avoids reading one type through a
// pointer to another, which C++ leaves undefined.
uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Names the groups PrepareDraw must send again after a change. A state that one of the Apply
// functions reads has to be listed under that function's group, or its new value stays in the
// array while GL keeps the old one. An unlisted state gives 0: it is stored and nothing is sent.
uint32_t DirtyGroupOf(GpuRenderState state) {
    switch (state) {
        case GpuRenderState::ZEnable:
        case GpuRenderState::ZWriteEnable:
        case GpuRenderState::ZFunction:
        case GpuRenderState::DepthBias:
            return kDirtyDepth;
        case GpuRenderState::FillMode:
        case GpuRenderState::ShadeMode:
        case GpuRenderState::CullMode:
        case GpuRenderState::DitherEnable:
            return kDirtyRaster;
        case GpuRenderState::AlphaTestEnable:
        case GpuRenderState::AlphaReference:
        case GpuRenderState::AlphaFunction:
            return kDirtyAlphaTest;
        case GpuRenderState::SourceBlend:
        case GpuRenderState::DestinationBlend:
        case GpuRenderState::AlphaBlendEnable:
        case GpuRenderState::BlendOperation:
            return kDirtyBlend;
        case GpuRenderState::FogEnable:
        case GpuRenderState::FogColor:
        case GpuRenderState::FogTableMode:
        case GpuRenderState::FogStart:
        case GpuRenderState::FogEnd:
        case GpuRenderState::FogDensity:
        case GpuRenderState::FogVertexMode:
            return kDirtyFog;
        case GpuRenderState::TextureFactor:
            return kDirtyStages;
        case GpuRenderState::SpecularEnable:
            return kDirtyLighting | kDirtyStages;
        case GpuRenderState::Lighting:
        case GpuRenderState::Ambient:
        case GpuRenderState::ColorVertex:
        case GpuRenderState::NormalizeNormals:
        case GpuRenderState::DiffuseMaterialSource:
        case GpuRenderState::SpecularMaterialSource:
        case GpuRenderState::AmbientMaterialSource:
        case GpuRenderState::EmissiveMaterialSource:
            return kDirtyLighting;
        default:
            return 0;
    }
}

// GL's eight comparison enums are consecutive, and the sum relies on the device's values running
// in the same order: kCompareNever + 3 gives GL_LEQUAL. A value out of range becomes GL_ALWAYS, so
// the test rejects nothing.
GLenum CompareFunction(uint32_t compare) {
    return compare >= kCompareNever && compare <= kCompareAlways ? GL_NEVER + (compare - kCompareNever)
                                                                 : GL_ALWAYS;
}

// Unlisted factors become GL_ONE. Passing an unknown value on would raise a GL error and leave the
// previous blend function in force.
GLenum BlendFactor(uint32_t factor) {
    switch (factor) {
        case kBlendZero:
            return GL_ZERO;
        case kBlendOne:
            return GL_ONE;
        case kBlendSourceColor:
            return GL_SRC_COLOR;
        case kBlendInverseSourceColor:
            return GL_ONE_MINUS_SRC_COLOR;
        case kBlendSourceAlpha:
            return GL_SRC_ALPHA;
        case kBlendInverseSourceAlpha:
            return GL_ONE_MINUS_SRC_ALPHA;
        case kBlendDestinationAlpha:
            return GL_DST_ALPHA;
        case kBlendInverseDestinationAlpha:
            return GL_ONE_MINUS_DST_ALPHA;
        case kBlendDestinationColor:
            return GL_DST_COLOR;
        case kBlendInverseDestinationColor:
            return GL_ONE_MINUS_DST_COLOR;
        case kBlendSourceAlphaSaturate:
            return GL_SRC_ALPHA_SATURATE;
        default:
            return GL_ONE;
    }
}

GLenum BlendEquation(uint32_t operation) {
    switch (operation) {
        case kBlendOpSubtract:
            return GL_FUNC_SUBTRACT;
        case kBlendOpReverseSubtract:
            return GL_FUNC_REVERSE_SUBTRACT;
        case kBlendOpMin:
            return GL_MIN;
        case kBlendOpMax:
            return GL_MAX;
        default:
            return GL_FUNC_ADD;
    }
}

GLint WrapMode(uint32_t address) {
    switch (address) {
        case kAddressMirror:
            return GL_MIRRORED_REPEAT;
        case kAddressClamp:
            return GL_CLAMP_TO_EDGE;
        case kAddressBorder:
            return GL_CLAMP_TO_BORDER;
        case kAddressMirrorOnce:
            // Without the extension, plain mirroring gives the same picture for coordinates from
            // -1 to 1; beyond that it goes on repeating where mirror-once would hold the edge.
            return epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge") ? GL_MIRROR_CLAMP_TO_EDGE
                                                                                 : GL_MIRRORED_REPEAT;
        default:
            return GL_REPEAT;
    }
}

// The layout of one vertex in memory, from its format bits.
struct VertexLayout {
    // Offsets count bytes from the start of a vertex. -1 marks an element the format lacks, and
    // users test for it before adding the offset to a pointer.
    bool pretransformed = false;
    int positionFloats = 3;
    int normalOffset = -1;
    int diffuseOffset = -1;
    int specularOffset = -1;
    int texCount = 0;
    int texOffset[8] = {};
    int texFloats[8] = {};
};

// Elements sit in a fixed order: position, normal, diffuse, specular, texture sets. A plain
// position with diffuse and one two-float set puts the colour at 12 and the coordinates at 16, 24
// bytes in all; pre-transformed with both colours gives 16, 20 and 24, 32 bytes in all. The
// caller's stride is separate and may be larger.
VertexLayout DecodeVertexFormat(int format) {
    VertexLayout layout;
    layout.pretransformed = (format & kVertexPositionMask) == kVertexPretransformed;
    int offset = layout.pretransformed ? 16 : 12;
    if (format & kVertexNormal) {
        layout.normalOffset = offset;
        offset += 12;
    }
    if (format & kVertexDiffuse) {
        layout.diffuseOffset = offset;
        offset += 4;
    }
    if (format & kVertexSpecular) {
        layout.specularOffset = offset;
        offset += 4;
    }
    layout.texCount = std::min((format & kVertexTexCountMask) >> kVertexTexCountShift, 8);
    for (int set = 0; set < layout.texCount; ++set) {
        // Each set has two bits, starting at bit 16, that index this table: 0 means two floats, 1
        // three, 2 four and 3 one. Bits 18 and 19 holding 1 give set 1 three floats, moving the
        // next set on by 12 bytes.
        static const int kFloats[4] = {2, 3, 4, 1};
        layout.texFloats[set] = kFloats[(format >> (16 + 2 * set)) & 3];
        layout.texOffset[set] = offset;
        offset += 4 * layout.texFloats[set];
    }
    return layout;
}

// Also gives the index count of an indexed draw. Ten triangles take 30 vertices as a list and 12
// as a strip or fan. An unknown primitive gives 0, which both draw calls refuse before they reach
// PrimitiveMode.
int VertexCountOf(int primitive, int primitiveCount) {
    switch (primitive) {
        case kPrimitivePointList:
            return primitiveCount;
        case kPrimitiveLineList:
            return primitiveCount * 2;
        case kPrimitiveLineStrip:
            return primitiveCount + 1;
        case kPrimitiveTriangleList:
            return primitiveCount * 3;
        case kPrimitiveTriangleStrip:
        case kPrimitiveTriangleFan:
            return primitiveCount + 2;
        default:
            return 0;
    }
}

GLenum PrimitiveMode(int primitive) {
    switch (primitive) {
        case kPrimitivePointList:
            return GL_POINTS;
        case kPrimitiveLineList:
            return GL_LINES;
        case kPrimitiveLineStrip:
            return GL_LINE_STRIP;
        case kPrimitiveTriangleList:
            return GL_TRIANGLES;
        case kPrimitiveTriangleStrip:
            return GL_TRIANGLE_STRIP;
        // Only fans arrive here from the draw calls, since VertexCountOf has already turned
        // unknown kinds away.
        default:
            return GL_TRIANGLE_FAN;
    }
}

// out = a x b for row-major matrices used with row vectors.
void Multiply(float out[16], const float a[16], const float b[16]) {
    // The product is built aside and copied at the end, so out may be the same array as a or b.
    // Sums run in double to keep rounding down.
    float product[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += static_cast<double>(a[4 * r + k]) * b[4 * k + c];
            product[4 * r + c] = static_cast<float>(sum);
        }
    }
    std::memcpy(out, product, sizeof product);
}

void SetIdentity(float m[16]) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

const float* Transform(const GpuDevice* device, GpuTransform transform) {
    return device->transforms[static_cast<int>(transform)];
}

// The state readers check no range: they expect a real enumerator, and StageState a stage below
// kMaxTextureStages. The setters refuse anything else before it is stored.
uint32_t RenderState(const GpuDevice* device, GpuRenderState state) {
    return device->renderStates[static_cast<int>(state)];
}

uint32_t StageState(const GpuDevice* device, int stage, GpuStageState state) {
    return device->stageStates[stage][static_cast<int>(state)];
}

// Reorders as well as scales: 0x80FF0000 comes out as red 1, green 0, blue 0 and alpha 128/255,
// about 0.502.
void ColorFromArgb(uint32_t argb, float out[4]) {
    out[0] = ((argb >> 16) & 255) / 255.0f;
    out[1] = ((argb >> 8) & 255) / 255.0f;
    out[2] = (argb & 255) / 255.0f;
    out[3] = (argb >> 24) / 255.0f;
}

// ---- State groups

void ApplyDepth(GpuDevice* device) {
    // Without a depth surface the test is off whatever ZEnable says. In GL a disabled depth test
    // also stops depth writes, so the mask set below matters only while the test is on.
    bool test = RenderState(device, GpuRenderState::ZEnable) != 0 && device->depthStencil != nullptr;
    if (test) {
        glEnable(GL_DEPTH_TEST);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    glDepthMask(RenderState(device, GpuRenderState::ZWriteEnable) ? GL_TRUE : GL_FALSE);
    glDepthFunc(CompareFunction(RenderState(device, GpuRenderState::ZFunction)));
    float bias = BitsFloat(RenderState(device, GpuRenderState::DepthBias));
    if (bias != 0.0f && device->depthStencil != nullptr) {
        // The device's bias is a fraction of the depth range, while GL counts in smallest depth
        // steps, so it is scaled by the largest depth value: 0.001 on a 16-bit buffer becomes
        // 65.535 units. Formats other than kFormatD16 are taken as 24-bit.
        int bits = device->depthStencil->format == kFormatD16 ? 16 : 24;
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(0.0f, bias * static_cast<float>((1 << bits) - 1));
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

void ApplyRaster(GpuDevice* device) {
    static const GLenum kFill[] = {GL_FILL, GL_POINT, GL_LINE, GL_FILL};
    // Index 0 and values above 3 both end at GL_FILL, so an unexpected mode draws solid and never
    // reads past the table.
    uint32_t fill = RenderState(device, GpuRenderState::FillMode);
    glPolygonMode(GL_FRONT_AND_BACK, kFill[fill <= 3 ? fill : 3]);
    glShadeModel(RenderState(device, GpuRenderState::ShadeMode) == kShadeFlat ? GL_FLAT : GL_SMOOTH);
    // Pictures are stored top row first, which mirrors every triangle: what the device
    // calls clockwise on screen is counter-clockwise to GL.
    uint32_t cull = RenderState(device, GpuRenderState::CullMode);
    if (cull == kCullClockwise || cull == kCullCounterClockwise) {
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        // With counter-clockwise set as GL's front, triangles the device calls clockwise are front
        // faces. Culling the device's counter-clockwise ones therefore means dropping GL's back
        // faces.
        glCullFace(cull == kCullCounterClockwise ? GL_BACK : GL_FRONT);
    } else {
        glDisable(GL_CULL_FACE);
    }
    // GL starts with dithering on; here it is turned off whatever DitherEnable holds.
    glDisable(GL_DITHER);
}

void ApplyAlphaTest(GpuDevice* device) {
    if (RenderState(device, GpuRenderState::AlphaTestEnable)) {
        glEnable(GL_ALPHA_TEST);
    } else {
        glDisable(GL_ALPHA_TEST);
    }
    // The reference is the low byte scaled to 0..1, so 0x180 counts as 128, about 0.502. The
    // function is sent even while the test is off, so GL already holds it when the test comes on.
    glAlphaFunc(CompareFunction(RenderState(device, GpuRenderState::AlphaFunction)),
                (RenderState(device, GpuRenderState::AlphaReference) & 255) / 255.0f);
}

void ApplyBlend(GpuDevice* device) {
    if (RenderState(device, GpuRenderState::AlphaBlendEnable)) {
        glEnable(GL_BLEND);
    } else {
        glDisable(GL_BLEND);
    }
    glBlendFunc(BlendFactor(RenderState(device, GpuRenderState::SourceBlend)),
                BlendFactor(RenderState(device, GpuRenderState::DestinationBlend)));
    glBlendEquation(BlendEquation(RenderState(device, GpuRenderState::BlendOperation)));
}

void ApplyFog(GpuDevice* device, bool pretransformed) {
    uint32_t mode = RenderState(device, GpuRenderState::FogTableMode);
    // Table fog takes precedence; the vertex mode counts only when the table mode is 0. Either way
    // the mode must be 1 to 3 to index kModes below, and other values turn fog off.
    if (mode == 0) mode = RenderState(device, GpuRenderState::FogVertexMode);
    // Pre-transformed vertices would carry their fog in the specular alpha: drawn unfogged.
    if (pretransformed || !RenderState(device, GpuRenderState::FogEnable) || mode == 0 || mode > 3) {
        glDisable(GL_FOG);
        return;
    }
    static const GLint kModes[] = {0, GL_EXP, GL_EXP2, GL_LINEAR};
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, kModes[mode]);
    // Start, end and density are stored as float bits and must go through BitsFloat: converting
    // the integer 0x3F800000 directly would give about a thousand million instead of 1.
    glFogf(GL_FOG_START, BitsFloat(RenderState(device, GpuRenderState::FogStart)));
    glFogf(GL_FOG_END, BitsFloat(RenderState(device, GpuRenderState::FogEnd)));
    glFogf(GL_FOG_DENSITY, BitsFloat(RenderState(device, GpuRenderState::FogDensity)));
    float color[4];
    ColorFromArgb(RenderState(device, GpuRenderState::FogColor), color);
    glFogfv(GL_FOG_COLOR, color);
}

// GL transforms the position and spot direction by the modelview matrix loaded at the time of the
// call, so the view matrix must be in place first, as ApplyLighting sees to. The colour pointers
// rely on r, g, b and a lying one after another.
void SendLight(int unit, const GpuLight& light) {
    GLenum id = GL_LIGHT0 + unit;
    glEnable(id);
    glLightfv(id, GL_AMBIENT, &light.ambient.r);
    glLightfv(id, GL_DIFFUSE, &light.diffuse.r);
    glLightfv(id, GL_SPECULAR, &light.specular.r);
    if (light.type == kLightDirectional) {
        // GL wants the direction toward the light.
        float toward[4] = {-light.direction.x, -light.direction.y, -light.direction.z, 0.0f};
        glLightfv(id, GL_POSITION, toward);
        // The unit may have served a point light or spot before, so attenuation and cutoff are put
        // back to values that have no effect; a cutoff of 180 means no cone.
        glLightf(id, GL_CONSTANT_ATTENUATION, 1.0f);
        glLightf(id, GL_LINEAR_ATTENUATION, 0.0f);
        glLightf(id, GL_QUADRATIC_ATTENUATION, 0.0f);
        glLightf(id, GL_SPOT_CUTOFF, 180.0f);
        return;
    }
    float position[4] = {light.position.x, light.position.y, light.position.z, 1.0f};
    glLightfv(id, GL_POSITION, position);
    glLightf(id, GL_CONSTANT_ATTENUATION, light.attenuation0);
    glLightf(id, GL_LINEAR_ATTENUATION, light.attenuation1);
    glLightf(id, GL_QUADRATIC_ATTENUATION, light.attenuation2);
    if (light.type == kLightSpot) {
        glLightfv(id, GL_SPOT_DIRECTION, &light.direction.x);
        // phi is the whole cone angle in radians and GL wants half of it in degrees: 1.0472 (60
        // degrees) gives 30. GL accepts only 0 to 90 or exactly 180, hence the clamp.
        float halfAngle = static_cast<float>(light.phi * 0.5 * 180.0 / M_PI);
        glLightf(id, GL_SPOT_CUTOFF, std::clamp(halfAngle, 0.0f, 90.0f));
        // GL rejects an exponent above 128 and would then keep the previous light's value.
        glLightf(id, GL_SPOT_EXPONENT, std::clamp(light.falloff, 0.0f, 128.0f));
    } else {
        glLightf(id, GL_SPOT_CUTOFF, 180.0f);
    }
}

void ApplyLighting(GpuDevice* device, bool pretransformed, const VertexLayout& layout) {
    // Pre-transformed vertices are never lit, even with Lighting on. Colour tracking goes off too,
    // leaving the vertex colour to pass through unlit.
    if (pretransformed || !RenderState(device, GpuRenderState::Lighting)) {
        glDisable(GL_LIGHTING);
        glDisable(GL_COLOR_MATERIAL);
        return;
    }
    glEnable(GL_LIGHTING);
    bool specular = RenderState(device, GpuRenderState::SpecularEnable) != 0;
    float ambient[4];
    ColorFromArgb(RenderState(device, GpuRenderState::Ambient), ambient);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    // With specular on, GL keeps the highlight apart and adds it after texturing, so a dark
    // texture does not dim it.
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, specular ? GL_SEPARATE_SPECULAR_COLOR : GL_SINGLE_COLOR);
    if (RenderState(device, GpuRenderState::NormalizeNormals)) {
        glEnable(GL_NORMALIZE);
    } else {
        glDisable(GL_NORMALIZE);
    }

    const GpuMaterial& material = device->material;
    const float none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, &material.ambient.r);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, &material.diffuse.r);
    // Lighting has no separate switch for highlights; a black specular material removes them when
    // SpecularEnable is off.
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular ? &material.specular.r : none);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, &material.emissive.r);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(material.power, 0.0f, 128.0f));

    // The vertex's diffuse colour can stand in for one material colour (GL tracks one).
    bool vertexColor = layout.diffuseOffset >= 0 && RenderState(device, GpuRenderState::ColorVertex) != 0;
    bool diffuse = vertexColor && RenderState(device, GpuRenderState::DiffuseMaterialSource) == 1;
    bool ambientFromVertex = vertexColor && RenderState(device, GpuRenderState::AmbientMaterialSource) == 1;
    bool emissive = vertexColor && RenderState(device, GpuRenderState::EmissiveMaterialSource) == 1;
    // One glColorMaterial mode has to cover the request. Diffuse and ambient can be tracked
    // together; emission is tracked only if neither of those asks for the vertex colour, otherwise
    // it stays with the material.
    if (diffuse || ambientFromVertex || emissive) {
        glColorMaterial(GL_FRONT_AND_BACK, diffuse && ambientFromVertex ? GL_AMBIENT_AND_DIFFUSE
                                           : diffuse                    ? GL_DIFFUSE
                                           : ambientFromVertex          ? GL_AMBIENT
                                                                        : GL_EMISSION);
        glEnable(GL_COLOR_MATERIAL);
    } else {
        glDisable(GL_COLOR_MATERIAL);
    }

    // Light positions are given in world space: send them under the view matrix.
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(Transform(device, GpuTransform::View));
    // The map is walked in index order and enabled lights are packed into GL units from 0. With
    // lights 3, 12 and 40 enabled they take units 0, 1 and 2, and the loop below turns 3 to 7 off.
    int unit = 0;
    for (const auto& [index, slot] : device->lights) {
        if (unit == kGlLightCount) break;
        if (slot.enabled) SendLight(unit++, slot.light);
    }
    for (; unit < kGlLightCount; ++unit) glDisable(GL_LIGHT0 + unit);
    // The modelview matrix now holds the view alone. Marking the transforms dirty makes
    // PrepareDraw load world times view before the vertices are drawn.
    device->dirty |= kDirtyTransforms;
}

void ApplyTransforms(GpuDevice* device, bool pretransformed) {
    const GpuViewport& viewport = device->viewport;
    float width = static_cast<float>(viewport.width), height = static_cast<float>(viewport.height);
    float projection[16];
    glMatrixMode(GL_MODELVIEW);
    if (pretransformed) {
        // Target pixels to the viewport's clip space, pixel centres moved onto GL's.
        SetIdentity(projection);
        // Maps pixel positions straight to clip space. With a 640-wide viewport at x 0, pixel 0
        // gives 1/640 - 1, which GL places at window x 0.5, the centre of its first pixel. y is
        // not flipped because the top row is stored first. Depth becomes 2z - 1.
        projection[0] = 2.0f / width;
        projection[5] = 2.0f / height;
        projection[10] = 2.0f;
        projection[12] = 2.0f * (0.5f - static_cast<float>(viewport.x)) / width - 1.0f;
        projection[13] = 2.0f * (0.5f - static_cast<float>(viewport.y)) / height - 1.0f;
        projection[14] = -1.0f;
        glLoadIdentity();
        // The vertices bring their final depth, so the viewport's minZ and maxZ are not applied to
        // them.
        glDepthRange(0.0, 1.0);
    } else {
        // After the device's projection: half a pixel toward GL's centres, rows top first,
        // depth from 0..1 to -1..1.
        float adjust[16] = {};
        // Applied to clip coordinates: x gains w/width, which is half a pixel after the divide, y
        // is negated and given the same shift, and z becomes 2z - w. A depth of 0.25 thus enters
        // GL as -0.5, and the depth range set below turns it back into 0.25 of minZ..maxZ.
        adjust[0] = 1.0f;
        adjust[5] = -1.0f;
        adjust[10] = 2.0f;
        adjust[12] = 1.0f / width;
        adjust[13] = 1.0f / height;
        adjust[14] = -1.0f;
        adjust[15] = 1.0f;
        Multiply(projection, Transform(device, GpuTransform::Projection), adjust);
        float worldView[16];
        Multiply(worldView, Transform(device, GpuTransform::World), Transform(device, GpuTransform::View));
        glLoadMatrixf(worldView);
        glDepthRange(viewport.minZ, viewport.maxZ);
    }
    // Row-major matrices for row vectors are GL's column-major matrices for column vectors.
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection);
    // The matrix mode rests on the modelview between steps; ApplyStages puts it back there too
    // after loading texture matrices.
    glMatrixMode(GL_MODELVIEW);
}

void ApplySampler(GpuTexture* texture, const uint32_t* states) {
    // Expects the texture to be bound to the active unit. GL keeps these values in the texture
    // object, so the record of what was sent lives with the texture and moves with it between
    // stages.
    AppliedSampler& applied = texture->sampler;
    auto state = [&](GpuSamplerState s) { return static_cast<int>(states[static_cast<int>(s)]); };
    int addressU = state(GpuSamplerState::AddressU), addressV = state(GpuSamplerState::AddressV);
    int mag = state(GpuSamplerState::MagFilter), min = state(GpuSamplerState::MinFilter);
    // A single-level texture is filtered without mipmaps whatever the stage asks, because a
    // mipmapping filter could make GL look for levels that do not exist.
    int mip = texture->levels.size() > 1 ? state(GpuSamplerState::MipFilter) : kFilterNone;
    bool anisotropic = mag == kFilterAnisotropic || min == kFilterAnisotropic;
    // A request for either filter to be anisotropic is enough. GL rejects values below 1, so a
    // stored 0 is raised to 1; with no such request 1 switches the effect off again.
    int anisotropy = anisotropic ? std::max(1, state(GpuSamplerState::MaxAnisotropy)) : 1;
    uint32_t border = states[static_cast<int>(GpuSamplerState::BorderColor)];

    if (applied.addressU != addressU) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, WrapMode(addressU));
    if (applied.addressV != addressV) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, WrapMode(addressV));
    if (applied.magFilter != mag) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag <= kFilterPoint ? GL_NEAREST : GL_LINEAR);
    }
    // GL joins the minifying and mip filters in one enum, so a change of either sends the combined
    // value: linear with point mips gives GL_LINEAR_MIPMAP_NEAREST.
    if (applied.minFilter != min || applied.mipFilter != mip) {
        bool linear = min >= kFilterLinear;
        GLint filter = mip == kFilterNone    ? (linear ? GL_LINEAR : GL_NEAREST)
                       : mip == kFilterPoint ? (linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST)
                                             : (linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    }
    if (applied.maxAnisotropy != anisotropy && epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic")) {
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<float>(anisotropy));
    }
    // Any 32-bit value is a possible colour, so borderKnown tells a border never sent from one
    // that happens to equal the initial record.
    if (!applied.borderKnown || applied.borderColor != border) {
        float color[4];
        ColorFromArgb(border, color);
        glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, color);
    }
    // The initialiser follows the field order of AppliedSampler; a field added or moved there must
    // be matched here.
    applied = {addressU, addressV, mag, min, mip, anisotropy, border, true};
}

bool UsesSpecular(uint32_t argument) {
    return (argument & 0xF) == kArgSpecular;
}

// GL_COMBINE source and operand of a stage argument, for the colour or the alpha channel.
void CombineArgument(uint32_t argument, bool alpha, GLenum* source, GLenum* operand) {
    // The low four bits choose the source and the bits above are modifiers. Specular reads the
    // texture of a spare unit from another stage, which gives the right colour only once
    // ApplyStages has enabled that unit and SetSpecularCoordinates has fed it.
    switch (argument & 0xF) {
        case kArgDiffuse:
            *source = GL_PRIMARY_COLOR;
            break;
        case kArgTexture:
            *source = GL_TEXTURE;
            break;
        case kArgFactor:
            *source = GL_CONSTANT;
            break;
        case kArgSpecular:
            *source = GL_TEXTURE0 +
                      ((alpha || (argument & kArgAlphaReplicate)) ? kSpecularAlphaUnit : kSpecularColorUnit);
            break;
        default:
            *source = GL_PREVIOUS;
            break;  // current (and the temporary register, not offered)
    }
    // Modifiers go into the operand, not the source: a complemented, alpha-replicated texture
    // colour is source GL_TEXTURE with GL_ONE_MINUS_SRC_ALPHA. The alpha channel can take only
    // alpha operands, so it uses that branch regardless.
    bool complement = (argument & kArgComplement) != 0;
    if (alpha || (argument & kArgAlphaReplicate)) {
        *operand = complement ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
    } else {
        *operand = complement ? GL_ONE_MINUS_SRC_COLOR : GL_SRC_COLOR;
    }
}

// One channel (colour or alpha) of a stage as a GL_COMBINE function.
void SetCombine(bool alpha, uint32_t operation, uint32_t argument1, uint32_t argument2) {
    const GLenum combine = alpha ? GL_COMBINE_ALPHA : GL_COMBINE_RGB;
    const GLenum scale = alpha ? GL_ALPHA_SCALE : GL_RGB_SCALE;
    // Sources and operands 0-2 are consecutive enums.
    const GLenum firstSource = alpha ? GL_SRC0_ALPHA : GL_SRC0_RGB;
    const GLenum firstOperand = alpha ? GL_OPERAND0_ALPHA : GL_OPERAND0_RGB;
    auto setArgument = [&](int slot, uint32_t argument) {
        GLenum source, operand;
        CombineArgument(argument, alpha, &source, &operand);
        glTexEnvi(GL_TEXTURE_ENV, firstSource + slot, source);
        glTexEnvi(GL_TEXTURE_ENV, firstOperand + slot, operand);
    };
    // The third argument is the blend weight. Both channels take it from an alpha value, even when
    // the colour is being combined.
    auto setInterpolant = [&](GLenum source) {
        glTexEnvi(GL_TEXTURE_ENV, firstSource + 2, source);
        glTexEnvi(GL_TEXTURE_ENV, firstOperand + 2, GL_SRC_ALPHA);
    };

    GLint function = GL_MODULATE;
    float factor = 1.0f;
    // Modulate with scale 1 is the starting point, and each case changes only what differs.
    // Unknown operations therefore draw as a plain modulate.
    switch (operation) {
        case kStageDisable:  // the alpha of an enabled stage: keep the current value
            function = GL_REPLACE;
            argument1 = kArgCurrent;
            break;
        case kStageSelectArg1:
            function = GL_REPLACE;
            break;
        case kStageSelectArg2:
            function = GL_REPLACE;
            // GL_REPLACE reads slot 0 only, so the second argument is moved into the first place.
            argument1 = argument2;
            break;
        case kStageModulate2x:
            // GL applies the scale after the function and then clamps: 0.4 times 0.8 doubled gives
            // 0.64, and 0.9 times 0.9 doubled is held at 1.
            factor = 2.0f;
            break;
        case kStageModulate4x:
            factor = 4.0f;
            break;
        case kStageAdd:
            function = GL_ADD;
            break;
        case kStageAddSigned:
            function = GL_ADD_SIGNED;
            break;
        case kStageAddSigned2x:
            function = GL_ADD_SIGNED;
            factor = 2.0f;
            break;
        case kStageSubtract:
            function = GL_SUBTRACT;
            break;
        case kStageBlendDiffuseAlpha:
        case kStageBlendTextureAlpha:
        case kStageBlendFactorAlpha:
        case kStageBlendCurrentAlpha:
            // GL computes argument 0 times the weight plus argument 1 times one minus the weight:
            // at a weight of 0.25 the result is a quarter of the first argument and three quarters
            // of the second.
            function = GL_INTERPOLATE;
            break;
        default:
            break;  // modulate, and the operations not offered
    }
    glTexEnvi(GL_TEXTURE_ENV, combine, function);
    // Sent on each call, even as 1, since the unit may still hold the 2 or 4 of an earlier
    // operation.
    glTexEnvf(GL_TEXTURE_ENV, scale, factor);
    setArgument(0, argument1);
    if (function != GL_REPLACE) setArgument(1, argument2);
    switch (operation) {
        case kStageBlendDiffuseAlpha:
            setInterpolant(GL_PRIMARY_COLOR);
            break;
        case kStageBlendTextureAlpha:
            setInterpolant(GL_TEXTURE);
            break;
        case kStageBlendFactorAlpha:
            setInterpolant(GL_CONSTANT);
            break;
        case kStageBlendCurrentAlpha:
            setInterpolant(GL_PREVIOUS);
            break;
        default:
            break;
    }
}

// A unit that only passes the current value on (the spare units feeding specular values).
void SetPassThrough() {
    // GL runs the colour through each enabled unit in turn. The spare units must be enabled so
    // that stages can sample them, so their own step has to hand the finished colour on unchanged.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    for (GLenum combine : {GL_COMBINE_RGB, GL_COMBINE_ALPHA}) glTexEnvi(GL_TEXTURE_ENV, combine, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    // The unit may have been an ordinary stage with a doubling operation; a scale left over from
    // it would brighten the result.
    glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 1.0f);
    glTexEnvf(GL_TEXTURE_ENV, GL_ALPHA_SCALE, 1.0f);
}

// Makes the unit the active one (for its texture state) or the client-active one (for its
// coordinate array), calling GL only on a change.
void SelectUnit(GpuDevice* device, int unit) {
    // activeUnit starts at -1, so the first selection is always sent. Code that calls
    // glActiveTexture directly must leave this record true, or later state lands on the wrong
    // unit.
    if (device->applied.activeUnit == unit) return;
    glActiveTexture(GL_TEXTURE0 + unit);
    device->applied.activeUnit = unit;
}

void SelectClientUnit(GpuDevice* device, int unit) {
    if (device->applied.clientActiveUnit == unit) return;
    glClientActiveTexture(GL_TEXTURE0 + unit);
    device->applied.clientActiveUnit = unit;
}

// Loads the texture matrix of the active unit, leaving GL's matrix mode on the texture.
void LoadUnitMatrix(AppliedUnit& applied, const float* matrix) {
    glMatrixMode(GL_TEXTURE);
    if (matrix != nullptr) {
        glLoadMatrixf(matrix);
    } else {
        glLoadIdentity();
    }
    // True only for the null case. A matrix that happens to equal the identity is not detected,
    // which costs a repeated load and nothing else.
    applied.identityMatrix = matrix == nullptr;
}

// Texture coordinates as the device transforms them: two-element coordinates enter as
// (u, v, 1, 0), and the result keeps as many elements as the flags say. Returns whether it
// left GL's matrix mode on the texture.
bool LoadTextureMatrix(GpuDevice* device, int stage) {
    AppliedUnit& applied = device->applied.units[stage];
    uint32_t flags = StageState(device, stage, GpuStageState::TextureTransformFlags);
    // The low byte counts the elements to keep, and 0 means no transform: the identity is loaded
    // once and then skipped. Other matrices are loaded again on each call, since their contents
    // are not remembered.
    uint32_t count = flags & 0xFF;
    if (count == 0) {
        if (applied.identityMatrix) return false;
        LoadUnitMatrix(applied, nullptr);
        return true;
    }
    // GL expands (u, v) to (u, v, 0, 1); multiplying by this swap turns that into (u, v, 1, 0).
    // The device matrix then finds its translation in the third row, so its elements 8 and 9 shift
    // u and v.
    float swap[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    float matrix[16];
    Multiply(matrix, swap, Transform(device, GpuTextureTransform(stage)));
    // GL divides by the fourth element: make it 1, or the last counted one when projected.
    int divisor = (flags & kTextureTransformProjected) && count >= 2 ? static_cast<int>(count) - 1 : -1;
    // The fourth column decides what GL divides by. Projected with count 3, it becomes a copy of
    // the third column, so u and v are divided by the third element. Unprojected, it becomes 0, 0,
    // 0, 1, and the incoming 1 gives a divisor of 1.
    for (int row = 0; row < 4; ++row) matrix[4 * row + 3] = divisor >= 0 ? matrix[4 * row + divisor] : 0.0f;
    if (divisor < 0) matrix[15] = 1.0f;
    LoadUnitMatrix(applied, matrix);
    return true;
}

// Enables the one texture target of the active unit (0: none) and disables the others.
void EnableUnitTarget(AppliedUnit& applied, GLenum target) {
    if (applied.enabledTarget == target) return;
    // When several targets are enabled GL samples the one with the most dimensions, so a leftover
    // 3D target would hide the 2D texture. From the unknown state the other two are both disabled;
    // later only the recorded one is.
    for (GLenum each : {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D}) {
        if (each == target) {
            glEnable(each);
        } else if (applied.enabledTarget == each || applied.enabledTarget == kUnknownGl) {
            glDisable(each);
        }
    }
    applied.enabledTarget = target;
}

int ActiveStageCount(const GpuDevice* device) {
    int count = 0;
    // Stages run up to the first disabled one: modulate, add, disable, modulate counts as 2, and
    // the fourth is ignored. The bounds are tested first so that StageState is not asked for a
    // stage past the array.
    while (count < device->caps.maxTextureStages && count < kMaxTextureStages &&
           StageState(device, count, GpuStageState::ColorOperation) != kStageDisable) {
        ++count;
    }
    return count;
}

bool StagesUseSpecular(const GpuDevice* device, int stages) {
    for (int stage = 0; stage < stages; ++stage) {
        for (GpuStageState state : {GpuStageState::ColorArgument1, GpuStageState::ColorArgument2,
                                    GpuStageState::AlphaArgument1, GpuStageState::AlphaArgument2}) {
            // Looks at all four arguments, including ones the stage's operation does not read. A
            // needless hit only keeps the spare units busy; a miss would make a stage sample an
            // unprepared unit.
            if (UsesSpecular(StageState(device, stage, state))) return true;
        }
    }
    return false;
}

void ApplyStages(GpuDevice* device, int stages, bool specularUnits) {
    const uint32_t factorArgb = RenderState(device, GpuRenderState::TextureFactor);
    bool matrixModeMoved = false;
    // Each unit is in one of three roles: a spare unit with a specular ramp, an unused unit past
    // the last stage, or a stage. Every branch compares with the applied record first, so a
    // repeated set-up sends few GL calls.
    for (int unit = 0; unit < kMaxTextureStages; ++unit) {
        AppliedUnit& applied = device->applied.units[unit];
        if (specularUnits && unit >= kSpecularColorUnit) {
            const GLenum target = unit == kSpecularColorUnit ? GL_TEXTURE_3D : GL_TEXTURE_1D;
            const bool passing = applied.combiner == AppliedUnit::kCombinerPassThrough;
            // The ramps were bound by CreatePipelineObjects and stay bound, so only the target,
            // the matrix and the combiner need checking here.
            if (applied.enabledTarget == target && applied.identityMatrix && passing) continue;
            SelectUnit(device, unit);
            EnableUnitTarget(applied, target);
            if (!applied.identityMatrix) {
                LoadUnitMatrix(applied, nullptr);
                matrixModeMoved = true;
            }
            if (!passing) {
                SetPassThrough();
                applied.combiner = AppliedUnit::kCombinerPassThrough;
            }
            continue;
        }
        if (unit >= stages) {
            // Only the target is switched off. The unit's binding, matrix and combiner stay in GL
            // and in the record, ready for when the stage returns.
            if (applied.enabledTarget == 0) continue;
            SelectUnit(device, unit);
            EnableUnitTarget(applied, 0);
            continue;
        }
        SelectUnit(device, unit);
        EnableUnitTarget(applied, GL_TEXTURE_2D);
        GpuTexture* texture = device->textures[unit];
        // A null texture, or one without a GL object, is replaced by the white one. A GL unit with
        // no usable texture would skip its combiner altogether, and the stage's operation would be
        // lost.
        const bool textured = texture != nullptr && texture->glTexture != 0;
        // stages without a texture still combine
        const GLuint name = textured ? texture->glTexture : device->whiteTexture;
        if (applied.texture2D != name) {
            glBindTexture(GL_TEXTURE_2D, name);
            applied.texture2D = name;
        }
        // Must follow the bind, as it sets values on the bound texture. The white texture is left
        // out because its filters were fixed when it was made.
        if (textured) ApplySampler(texture, device->samplerStates[unit]);
        matrixModeMoved |= LoadTextureMatrix(device, unit);
        // These seven values determine everything sent to the combiner below, so they serve as its
        // key. A further state that influences SetCombine must be added here, or a change to it
        // would be taken for a repeat.
        const uint32_t combine[7] = {StageState(device, unit, GpuStageState::ColorOperation),
                                     StageState(device, unit, GpuStageState::ColorArgument1),
                                     StageState(device, unit, GpuStageState::ColorArgument2),
                                     StageState(device, unit, GpuStageState::AlphaOperation),
                                     StageState(device, unit, GpuStageState::AlphaArgument1),
                                     StageState(device, unit, GpuStageState::AlphaArgument2),
                                     factorArgb};
        if (applied.combiner == AppliedUnit::kCombinerOfStage &&
            std::memcmp(applied.combine, combine, sizeof combine) == 0) {
            continue;
        }
        float factor[4];
        ColorFromArgb(factorArgb, factor);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        // The constant colour belongs to each unit separately, which is why the texture factor is
        // part of each unit's key.
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, factor);
        SetCombine(false, combine[0], combine[1], combine[2]);
        SetCombine(true, combine[3], combine[4], combine[5]);
        std::memcpy(applied.combine, combine, sizeof combine);
        applied.combiner = AppliedUnit::kCombinerOfStage;
    }
    if (matrixModeMoved) glMatrixMode(GL_MODELVIEW);
}

// Switches a client array on or off, calling GL only on a change; true when the array is now
// off and was not already (its constant value is then to be given).
bool SwitchArray(AttributeSource* applied, GLenum array, bool on) {
    const AttributeSource wanted = on ? AttributeSource::Array : AttributeSource::Constant;
    // An Unknown source equals neither wanted value, so the first call always reaches GL in either
    // direction.
    if (*applied == wanted) return false;
    if (on) {
        glEnableClientState(array);
    } else {
        glDisableClientState(array);
    }
    *applied = wanted;
    return !on;
}

void SetColorArrays(GpuDevice* device, const VertexLayout& layout, const uint8_t* vertices, int stride,
                    bool lit) {
    AppliedGl& applied = device->applied;
    // A format without diffuse draws white, which leaves textures unchanged under modulate. The
    // constant is given only when the array goes off, since GL's current colour is undefined after
    // drawing from an array.
    if (SwitchArray(&applied.colors, GL_COLOR_ARRAY, layout.diffuseOffset >= 0)) {
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    }
    if (layout.diffuseOffset >= 0) {
        // GL_BGRA reads the bytes in the order blue, green, red, alpha, which is how a 0xAARRGGBB
        // value lies in little-endian memory. The pointer is given on each draw because the
        // vertices come from the caller's memory.
        glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, stride, vertices + layout.diffuseOffset);
    }
    bool specular = !lit && RenderState(device, GpuRenderState::SpecularEnable) != 0 && layout.specularOffset >= 0;
    // The colour sum and its array change together. The record is compared before SwitchArray,
    // because SwitchArray updates it and the change would no longer show.
    if (applied.specular != (specular ? AttributeSource::Array : AttributeSource::Constant)) {
        if (specular) {
            glEnable(GL_COLOR_SUM);
        } else {
            glDisable(GL_COLOR_SUM);
        }
        SwitchArray(&applied.specular, GL_SECONDARY_COLOR_ARRAY, specular);
    }
    if (specular) glSecondaryColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, stride, vertices + layout.specularOffset);
    // A zero normal gives a zero product with any light direction, so vertices without normals get
    // no diffuse light or highlights from the lights.
    if (SwitchArray(&applied.normals, GL_NORMAL_ARRAY, layout.normalOffset >= 0)) glNormal3f(0.0f, 0.0f, 0.0f);
    if (layout.normalOffset >= 0) glNormalPointer(GL_FLOAT, stride, vertices + layout.normalOffset);
}

// A unit's texture coordinates from an array, or without one (null) fixed at (0, 0, 0, 1).
void SetUnitCoordinates(GpuDevice* device, int unit, int floats, int stride, const void* coordinates) {
    AppliedUnit& applied = device->applied.units[unit];
    // Returns before the client unit is selected, so units already on their constant cost no GL
    // call at all.
    if (coordinates == nullptr && applied.coordinates == AttributeSource::Constant) return;
    SelectClientUnit(device, unit);
    if (SwitchArray(&applied.coordinates, GL_TEXTURE_COORD_ARRAY, coordinates != nullptr)) {
        // This call names its unit itself, whereas the array switch above and the pointer below
        // act on the client-active unit.
        glMultiTexCoord4f(GL_TEXTURE0 + unit, 0.0f, 0.0f, 0.0f, 1.0f);
    }
    if (coordinates != nullptr) glTexCoordPointer(floats, GL_FLOAT, stride, coordinates);
}

// Specular colours as coordinates into the spare units' ramps, which give them back
// exactly: texel centres sit at 0.25 and 0.75.
void SetSpecularCoordinates(GpuDevice* device, const VertexLayout& layout, const uint8_t* vertices,
                            int stride, int vertexCount) {
    std::vector<float>& scratch = device->scratch;
    // Appends behind any homogeneous positions already in the buffer. PrepareDraw reserved eight
    // floats a vertex, four for each use, so the resize does not move memory GL has been pointed
    // at: with 100 vertices, positions fill 0 to 399 and these 400 to 799.
    size_t base = scratch.size();
    scratch.resize(base + 4 * static_cast<size_t>(vertexCount));
    for (int i = 0; i < vertexCount; ++i) {
        uint32_t argb = 0;
        // A format without specular reads as zero, so such arguments see black with alpha 0.
        if (layout.specularOffset >= 0) std::memcpy(&argb, vertices + i * stride + layout.specularOffset, 4);
        float color[4];
        ColorFromArgb(argb, color);
        // A channel of 0 lands on 0.25, the centre of the first texel, and 1 on 0.75, the centre
        // of the second; 0.5 falls midway, where linear filtering returns half.
        for (int c = 0; c < 4; ++c) scratch[base + 4 * i + c] = 0.25f + 0.5f * color[c];
    }
    const float* coordinates = scratch.data() + base;
    SetUnitCoordinates(device, kSpecularColorUnit, 3, 4 * sizeof(float), coordinates);
    // The same four floats serve both units: the first three address the colour cube, and the
    // fourth, reached by starting three floats in, addresses the alpha ramp.
    SetUnitCoordinates(device, kSpecularAlphaUnit, 1, 4 * sizeof(float), coordinates + 3);
}

// Positions of pre-transformed vertices whose rhw is not 1, as homogeneous coordinates that
// GL divides back to the same pixels with perspective-correct interpolation.
const float* HomogeneousPositions(GpuDevice* device, const uint8_t* vertices, int stride, int vertexCount) {
    // The scan stops at the first rhw that is not 1. If there is none, null tells PrepareDraw to
    // point GL straight at the caller's x, y and z without a copy.
    bool plain = true;
    for (int i = 0; i < vertexCount && plain; ++i) {
        float rhw;
        std::memcpy(&rhw, vertices + i * stride + 12, sizeof rhw);
        plain = rhw == 1.0f;
    }
    if (plain) return nullptr;
    // Expects the scratch buffer to be empty, since positions are written from its start; it must
    // run before SetSpecularCoordinates appends.
    device->scratch.resize(4 * static_cast<size_t>(vertexCount));
    for (int i = 0; i < vertexCount; ++i) {
        float xyzrhw[4];
        std::memcpy(xyzrhw, vertices + i * stride, sizeof xyzrhw);
        // With x 100 and rhw 0.5, w is 2 and x becomes 200, which GL divides back to 100. An rhw
        // of 0 has no reciprocal and is treated as 1.
        float w = xyzrhw[3] != 0.0f ? 1.0f / xyzrhw[3] : 1.0f;
        for (int c = 0; c < 3; ++c) device->scratch[4 * i + c] = xyzrhw[c] * w;
        device->scratch[4 * i + 3] = w;
    }
    return device->scratch.data();
}

bool BlendReadsTargetAlpha(const GpuDevice* device) {
    if (RenderState(device, GpuRenderState::AlphaBlendEnable) == 0) return false;
    for (GpuRenderState factor : {GpuRenderState::SourceBlend, GpuRenderState::DestinationBlend}) {
        switch (RenderState(device, factor)) {
            case kBlendDestinationAlpha:
            case kBlendInverseDestinationAlpha:
            // The saturate factor counts because it is the smaller of the source alpha and one
            // minus the target's alpha.
            case kBlendSourceAlphaSaturate:
                return true;
            default:
                break;
        }
    }
    return false;
}

// Everything a draw needs: the states, then the vertex arrays. false when the device is lost.
bool PrepareDraw(GpuDevice* device, const void* data, int stride, int vertexCount) {
    // The context comes first, since the calls below go to whichever one is current. A render
    // target must be set: it is used further down without a null check.
    if (!UseDevice(device)) return false;
    const uint8_t* vertices = static_cast<const uint8_t*>(data);
    VertexLayout layout = DecodeVertexFormat(device->vertexFormat);
    bool lit = !layout.pretransformed && RenderState(device, GpuRenderState::Lighting) != 0;
    // Fog, lighting and matrices are set up differently for the two kinds of vertices, so a switch
    // between them sends all three groups again even if no state changed.
    if (layout.pretransformed != device->pretransformedSetup) {
        device->dirty |= kDirtyTransforms | kDirtyFog | kDirtyLighting;
    }

    // A target's alpha held at one: the back buffer's is written freely and made one again
    // before it is read (see alphaStale); other surfaces, and draws that blend with the
    // target's alpha (which must then read one), mask it.
    GpuSurface* target = device->renderTarget;
    const bool alphaMasked = target->alphaHeldOpaque &&
                             (target->kind != SurfaceKind::BackBuffer || BlendReadsTargetAlpha(device));
    // Restoring binds the surface's framebuffer, so it has to come before ApplyRenderTarget. It
    // must also precede the draw, which would otherwise blend with alpha left by earlier unmasked
    // draws.
    if (alphaMasked) RestoreOpaqueAlpha(target);
    ApplyRenderTarget(device);
    // Set on each draw, because the mask depends on the target and the blend factors together and
    // is not tracked by a dirty group.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, alphaMasked ? GL_FALSE : GL_TRUE);
    if (target->alphaHeldOpaque && !alphaMasked) target->alphaStale = true;
    uint32_t dirty = device->dirty;
    if (dirty & kDirtyDepth) ApplyDepth(device);
    if (dirty & kDirtyRaster) ApplyRaster(device);
    if (dirty & kDirtyAlphaTest) ApplyAlphaTest(device);
    if (dirty & kDirtyBlend) ApplyBlend(device);
    if (dirty & kDirtyFog) ApplyFog(device, layout.pretransformed);
    // Lighting depends on the vertex layout too, so lit draws send it every time.
    if ((dirty & kDirtyLighting) || lit) ApplyLighting(device, layout.pretransformed, layout);
    // Reads device->dirty and not the copy taken earlier: ApplyLighting adds kDirtyTransforms
    // after loading the view matrix, and the copy would miss that, leaving the world matrix out of
    // lit draws.
    if (device->dirty & kDirtyTransforms) ApplyTransforms(device, layout.pretransformed);
    int stages = ActiveStageCount(device);
    // The spare units can be lent only while the stages end at unit 5 or below. ApplyStages and
    // the coordinate set-up below must be given the same answer.
    bool specularUnits = stages <= kSpecularColorUnit && StagesUseSpecular(device, stages);
    if (dirty & kDirtyStages) ApplyStages(device, stages, specularUnits);
    // Cleared only after every group has had its turn, so flags raised by the steps above do not
    // linger into the next draw.
    device->dirty = 0;
    device->pretransformedSetup = layout.pretransformed;

    // Converted data lives in the scratch buffer until the draw: no reallocation meanwhile.
    device->scratch.clear();
    // Eight floats a vertex cover the largest case, four for homogeneous positions and four for
    // specular coordinates. GL keeps raw pointers into this buffer until the draw call reads them.
    device->scratch.reserve(8 * static_cast<size_t>(vertexCount));
    const float* homogeneous =
        layout.pretransformed ? HomogeneousPositions(device, vertices, stride, vertexCount) : nullptr;
    if (!device->applied.vertexArray) {
        glEnableClientState(GL_VERTEX_ARRAY);
        device->applied.vertexArray = true;
    }
    if (homogeneous != nullptr) {
        glVertexPointer(4, GL_FLOAT, 0, homogeneous);
    } else {
        // For pre-transformed vertices whose rhw is 1 throughout, this reads x, y and z and steps
        // over the fourth float; GL fills in a w of 1.
        glVertexPointer(3, GL_FLOAT, stride, vertices);
    }
    SetColorArrays(device, layout, vertices, stride, lit);
    for (int unit = 0; unit < kMaxTextureStages; ++unit) {
        if (specularUnits && unit >= kSpecularColorUnit) break;  // SetSpecularCoordinates gives theirs
        // The low 16 bits name the vertex's coordinate set, so two stages can share one set. A set
        // the format lacks, or a unit past the last stage, falls back to the fixed coordinate.
        int set = static_cast<int>(StageState(device, unit, GpuStageState::TexCoordIndex) & 0xFFFF);
        if (unit < stages && set < layout.texCount) {
            SetUnitCoordinates(device, unit, layout.texFloats[set], stride, vertices + layout.texOffset[set]);
        } else {
            SetUnitCoordinates(device, unit, 0, 0, nullptr);
        }
    }
    if (specularUnits) SetSpecularCoordinates(device, layout, vertices, stride, vertexCount);
    return true;
}

}  // namespace

void SetDefaultDeviceStates(GpuDevice* device) {
    auto set = [&](GpuRenderState state, uint32_t value) {
        device->renderStates[static_cast<int>(state)] = value;
    };
    // Zero is the starting value of every render state; the calls below list just those that begin
    // otherwise.
    std::memset(device->renderStates, 0, sizeof device->renderStates);
    set(GpuRenderState::FillMode, kFillSolid);
    set(GpuRenderState::ShadeMode, kShadeGouraud);
    set(GpuRenderState::ZWriteEnable, 1);
    set(GpuRenderState::SourceBlend, kBlendOne);
    set(GpuRenderState::DestinationBlend, kBlendZero);
    set(GpuRenderState::CullMode, kCullCounterClockwise);
    set(GpuRenderState::ZFunction, kCompareLessEqual);
    set(GpuRenderState::AlphaFunction, kCompareAlways);
    set(GpuRenderState::FogEnd, FloatBits(1.0f));
    set(GpuRenderState::FogDensity, FloatBits(1.0f));
    set(GpuRenderState::TextureFactor, 0xFFFFFFFFu);
    set(GpuRenderState::Lighting, 1);
    set(GpuRenderState::ColorVertex, 1);
    set(GpuRenderState::DiffuseMaterialSource, 1);
    set(GpuRenderState::SpecularMaterialSource, 2);
    set(GpuRenderState::BlendOperation, kBlendOpAdd);
    // Only stage 0 starts enabled: it modulates the texture with the current colour and takes its
    // alpha from the texture. The other stages are off, and each starts with the coordinate set of
    // its own number.
    for (int stage = 0; stage < kMaxTextureStages; ++stage) {
        uint32_t* states = device->stageStates[stage];
        auto stageSet = [&](GpuStageState state, uint32_t value) { states[static_cast<int>(state)] = value; };
        stageSet(GpuStageState::ColorOperation, stage == 0 ? kStageModulate : kStageDisable);
        stageSet(GpuStageState::ColorArgument1, kArgTexture);
        stageSet(GpuStageState::ColorArgument2, kArgCurrent);
        stageSet(GpuStageState::AlphaOperation, stage == 0 ? kStageSelectArg1 : kStageDisable);
        stageSet(GpuStageState::AlphaArgument1, kArgTexture);
        stageSet(GpuStageState::AlphaArgument2, kArgCurrent);
        stageSet(GpuStageState::TexCoordIndex, stage);
        stageSet(GpuStageState::ResultArgument, kArgCurrent);
        uint32_t* sampler = device->samplerStates[stage];
        auto samplerSet = [&](GpuSamplerState state, uint32_t value) {
            sampler[static_cast<int>(state)] = value;
        };
        samplerSet(GpuSamplerState::AddressU, kAddressWrap);
        samplerSet(GpuSamplerState::AddressV, kAddressWrap);
        samplerSet(GpuSamplerState::AddressW, kAddressWrap);
        samplerSet(GpuSamplerState::MagFilter, kFilterPoint);
        samplerSet(GpuSamplerState::MinFilter, kFilterPoint);
        samplerSet(GpuSamplerState::MipFilter, kFilterNone);
        samplerSet(GpuSamplerState::MaxAnisotropy, 1);
    }
    for (float* matrix : device->transforms) SetIdentity(matrix);
    // The arrays were written directly, past the setters that mark groups, so everything is
    // flagged for the next draw.
    device->dirty = kDirtyAll;
}

// Needs the device's context current. It binds textures and selects units without noting it in
// device->applied, so it belongs before the first draw, while those records are still unknown.
void CreatePipelineObjects(GpuDevice* device) {
    const uint32_t white = 0xFFFFFFFFu;
    glGenTextures(1, &device->whiteTexture);
    glBindTexture(GL_TEXTURE_2D, device->whiteTexture);
    // GL's default minifying filter expects a full mip chain. Limiting the texture to level 0 and
    // choosing a plain filter makes the single texel usable.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &white);

    // Texel (r, g, b) of the 2x2x2 cube is that colour; linear filtering between the texel
    // centres gives every colour in between.
    uint8_t cube[2][2][2][4];
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) {
                // GL reads 3D images with s varying fastest, so red runs along s, green along t
                // and blue along r, matching the order in which SetSpecularCoordinates writes
                // them.
                uint8_t* texel = cube[b][g][r];
                texel[0] = static_cast<uint8_t>(255 * r);
                texel[1] = static_cast<uint8_t>(255 * g);
                texel[2] = static_cast<uint8_t>(255 * b);
                texel[3] = 255;
            }
    const uint8_t ramp[2][4] = {{0, 0, 0, 0}, {255, 255, 255, 255}};
    glGenTextures(1, &device->specularColorTexture);
    glBindTexture(GL_TEXTURE_3D, device->specularColorTexture);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, cube);
    glGenTextures(1, &device->specularAlphaTexture);
    glBindTexture(GL_TEXTURE_1D, device->specularAlphaTexture);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA8, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, ramp);
    // Linear filtering provides the values between the texel centres. Clamping keeps a coordinate
    // at either end from blending with the opposite texel.
    for (GLenum target : {GL_TEXTURE_3D, GL_TEXTURE_1D}) {
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    }
    // Bound once and left there: ApplyStages only enables these targets and BindTextureToEdit
    // touches GL_TEXTURE_2D alone, so nothing in the pipeline displaces them.
    glActiveTexture(GL_TEXTURE0 + kSpecularColorUnit);
    glBindTexture(GL_TEXTURE_3D, device->specularColorTexture);
    glActiveTexture(GL_TEXTURE0 + kSpecularAlphaUnit);
    glBindTexture(GL_TEXTURE_1D, device->specularAlphaTexture);
    glActiveTexture(GL_TEXTURE0);
}

void BindTextureToEdit(GpuDevice* device, GLuint texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    AppliedGl& applied = device->applied;
    // The bind went to the active unit, so its record is updated. If that unit is not known, any
    // record might now be false, and all are forgotten.
    if (applied.activeUnit >= 0) {
        applied.units[applied.activeUnit].texture2D = texture;
    } else {
        for (AppliedUnit& unit : applied.units) unit.texture2D = kUnknownGl;
    }
    device->dirty |= kDirtyStages;  // the stages' bindings must be made again
}

void DeleteGlTexture(GpuDevice* device, GLuint* texture) {
    glDeleteTextures(1, texture);
    // GL binds 0 where it was bound, and may give the name to a new texture.
    for (AppliedUnit& unit : device->applied.units) {
        if (unit.texture2D == *texture) unit.texture2D = 0;
    }
    *texture = 0;
    device->dirty |= kDirtyStages;
}

void DestroyPipelineObjects(GpuDevice* device) {
    GLuint textures[] = {device->whiteTexture, device->specularColorTexture, device->specularAlphaTexture};
    // The device keeps the old names, so no draw may follow until CreatePipelineObjects has made
    // new ones.
    glDeleteTextures(3, textures);
}

// Stores the value and marks its group; GL sees it at the next draw, so several changes between
// draws cost one update. The call is recorded before the range check, so a test also sees refused
// calls.
GpuResult SetGpuRenderState(GpuDevice* device, GpuRenderState state, uint32_t value) {
    int index = static_cast<int>(state);
    RecordGpuCall(testing::GpuCall::RenderState, 0, index, value);
    if (index < 0 || index >= static_cast<int>(GpuRenderState::Count)) return kGpuInvalidCall;
    device->renderStates[index] = value;
    device->dirty |= DirtyGroupOf(state);
    return kGpuOk;
}

GpuResult GetGpuRenderState(GpuDevice* device, GpuRenderState state, uint32_t* value) {
    int index = static_cast<int>(state);
    // Answers from the stored array without asking GL. When the state is out of range, value is
    // left unwritten.
    if (index < 0 || index >= static_cast<int>(GpuRenderState::Count)) return kGpuInvalidCall;
    *value = device->renderStates[index];
    return kGpuOk;
}

GpuResult SetGpuStageState(GpuDevice* device, int stage, GpuStageState state, uint32_t value) {
    int index = static_cast<int>(state);
    RecordGpuCall(testing::GpuCall::StageState, stage, index, value);
    if (stage < 0 || stage >= kMaxTextureStages || index < 0 ||
        index >= static_cast<int>(GpuStageState::Count)) {
        return kGpuInvalidCall;
    }
    // Any stage change marks the whole group, and ApplyStages then finds what really differs for
    // each unit.
    device->stageStates[stage][index] = value;
    device->dirty |= kDirtyStages;
    return kGpuOk;
}

GpuResult SetGpuSamplerState(GpuDevice* device, int stage, GpuSamplerState state, uint32_t value) {
    int index = static_cast<int>(state);
    RecordGpuCall(testing::GpuCall::SamplerState, stage, index, value);
    if (stage < 0 || stage >= kMaxTextureStages || index < 0 ||
        index >= static_cast<int>(GpuSamplerState::Count)) {
        return kGpuInvalidCall;
    }
    device->samplerStates[stage][index] = value;
    device->dirty |= kDirtyStages;
    return kGpuOk;
}

GpuResult SetGpuTexture(GpuDevice* device, int stage, GpuTexture* texture) {
    RecordGpuCall(testing::GpuCall::Texture, stage, 0, 0);
    if (stage < 0 || stage >= kMaxTextureStages) return kGpuInvalidCall;
    if (texture != nullptr && texture->glTexture == 0) return kGpuInvalidCall;  // system memory
    // The stage holds its own reference. It is taken before the old texture is released, because
    // setting the same texture again could otherwise drop its last reference and destroy it.
    if (texture != nullptr) ++texture->references;
    ReleaseGpuTexture(device->textures[stage]);
    device->textures[stage] = texture;
    device->dirty |= kDirtyStages;
    return kGpuOk;
}

GpuResult SetGpuTransform(GpuDevice* device, GpuTransform transform, const float matrix[16]) {
    int index = static_cast<int>(transform);
    RecordGpuCall(testing::GpuCall::Transform, 0, index, 0);
    if (index < 0 || index > static_cast<int>(GpuTransform::Texture7)) return kGpuInvalidCall;
    std::memcpy(device->transforms[index], matrix, 16 * sizeof(float));
    // Texture matrices are loaded per unit by ApplyStages, so they belong to the stage group. The
    // comparison relies on the texture transforms coming last in the enum.
    device->dirty |= transform >= GpuTransform::Texture0 ? kDirtyStages : kDirtyTransforms;
    // GL fixed the light positions under the old view matrix, so the lights must be sent again
    // when the view moves.
    if (transform == GpuTransform::View) device->dirty |= kDirtyLighting;
    return kGpuOk;
}

GpuResult SetGpuLight(GpuDevice* device, int index, const GpuLight& light) {
    RecordGpuCall(testing::GpuCall::Light, index, 0, 0);
    if (index < 0 || light.type < kLightPoint || light.type > kLightDirectional) return kGpuInvalidCall;
    // Creates the slot if the index is new. The enabled flag is left alone: a new light stays off
    // until EnableGpuLight, and an enabled one stays on with its new values.
    LightSlot& slot = device->lights[index];
    slot.light = light;
    slot.defined = true;
    device->dirty |= kDirtyLighting;
    return kGpuOk;
}

GpuResult EnableGpuLight(GpuDevice* device, int index, int enable) {
    RecordGpuCall(testing::GpuCall::LightEnable, index, 0, static_cast<uint32_t>(enable));
    if (index < 0) return kGpuInvalidCall;
    LightSlot& slot = device->lights[index];
    // The test is on defined and not on enable, so switching an unset light off also fills in the
    // default.
    if (!slot.defined) {
        // Enabling an unset light gives it the default: a white light shining along +z.
        slot.light = {};
        slot.light.type = kLightDirectional;
        slot.light.diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
        slot.light.direction = {0.0f, 0.0f, 1.0f};
        slot.defined = true;
    }
    slot.enabled = enable != 0;
    device->dirty |= kDirtyLighting;
    return kGpuOk;
}

GpuResult SetGpuMaterial(GpuDevice* device, const GpuMaterial& material) {
    RecordGpuCall(testing::GpuCall::Material, 0, 0, 0);
    device->material = material;
    device->dirty |= kDirtyLighting;
    return kGpuOk;
}

GpuResult GetGpuMaterial(GpuDevice* device, GpuMaterial* material) {
    *material = device->material;
    return kGpuOk;
}

GpuResult SetGpuVertexFormat(GpuDevice* device, int vertexFormat) {
    RecordGpuCall(testing::GpuCall::VertexFormat, 0, 0, static_cast<uint32_t>(vertexFormat));
    int position = vertexFormat & kVertexPositionMask;
    // A refused format leaves the previous one in place. No dirty flag is needed for an accepted
    // one, since PrepareDraw decodes the format on each draw.
    if (position != kVertexPosition && position != kVertexPretransformed) return kGpuInvalidCall;
    device->vertexFormat = vertexFormat;
    return kGpuOk;
}

GpuResult DrawGpuPrimitives(GpuDevice* device, int primitive, int primitiveCount, const void* vertices,
                            int stride) {
    RecordGpuCall(testing::GpuCall::Draw, primitive, 0, static_cast<uint32_t>(primitiveCount));
    int vertexCount = VertexCountOf(primitive, primitiveCount);
    // A vertexFormat of 0 means none has been set yet. An unknown primitive is caught by its
    // vertex count of 0.
    if (vertexCount <= 0 || vertices == nullptr || stride <= 0 || device->vertexFormat == 0)
        return kGpuInvalidCall;
    if (!PrepareDraw(device, vertices, stride, vertexCount)) return kGpuDeviceLost;
    // GL reads the arrays during this call, so the caller's vertices need to last only until it
    // returns.
    glDrawArrays(PrimitiveMode(primitive), 0, vertexCount);
    return kGpuOk;
}

GpuResult DrawGpuIndexedPrimitives(GpuDevice* device, int primitive, int minIndex, int vertexCount,
                                   int primitiveCount, const void* indices, int indexFormat,
                                   const void* vertices, int stride) {
    // Recorded with state 1, where the plain draw records 0, so a test can tell the two apart.
    RecordGpuCall(testing::GpuCall::Draw, primitive, 1, static_cast<uint32_t>(primitiveCount));
    int indexCount = VertexCountOf(primitive, primitiveCount);
    if (indexCount <= 0 || indices == nullptr || vertices == nullptr || stride <= 0 || minIndex < 0 ||
        vertexCount <= 0 || device->vertexFormat == 0 ||
        (indexFormat != kFormatIndex16 && indexFormat != kFormatIndex32)) {
        return kGpuInvalidCall;
    }
    // Indices count from the start of vertices, not from minIndex, so converted data must cover
    // the vertices before it too: minIndex 100 with 50 vertices prepares 150. The index values
    // themselves are not checked against that range.
    if (!PrepareDraw(device, vertices, stride, minIndex + vertexCount)) return kGpuDeviceLost;
    glDrawElements(PrimitiveMode(primitive), indexCount,
                   indexFormat == kFormatIndex16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, indices);
    return kGpuOk;
}

}  // namespace platform
