// The worked examples of the pixel rules, one pixel each, through the kernel they belong to.
#include <gtest/gtest.h>

#include "engine/softrender/blend_tables.h"
#include "tests/softrender/kernel_fixtures.h"

namespace {

using kernel_fixtures::Image;
using kernel_fixtures::Kind;

// Picks the kernel DrawOne calls. Triangle and FlatTriangle both end in softrender::DrawTriangle,
// the first with a source image, the second with a null source and the row's texel as the flat
// colour. The switch there has no default, so a value without a case would return the target as it
// was filled.
enum class Via { Unscaled, Stretched, Triangle, Box, FlatTriangle, FilledEllipse };

// The bright colour that changes nothing. Rows that want the tinted path use a near neighbour such
// as 0xFFFFFE, which lowers blue alone: 31 * 254 / 255 gives 30, so 0x001F becomes 0x001E.
constexpr uint32_t kWhite = 0xFFFFFF;
// Lies outside the weights 0 to 255, so a row can still ask for weight 0.
constexpr int kNoBlend = -1;

// Rows fill this in by position, so moving or inserting a field shifts the meaning of the later
// values in kExamples.
struct Example {
    const char* what;
    Via via;
    // 1 means 32-bit pixels, 0 means 16-bit 565; texel, target and expected are written in that
    // layout.
    int format;
    Kind kind;
    // 0 copies, 1 mixes by param, 2 adds, 3 subtracts, 4 multiplies, 10 mixes toward the inverse
    // and 11 toward the product. The field is unsigned, so a negative mode is written 0xFFFFFFFF.
    uint32_t mode;
    // Strength from 0 to 255. In mode 1, white over black at 77 gives 255 * 77 / 256 = 76, or 0x4C
    // a channel.
    int param;
    // The flat kernels round the tint differently: at 0x80 the box turns 0xFF into 255 * 128 >> 8
    // = 0x7F, while the flat triangle gives 255 * 128 / 255 = 0x80.
    uint32_t bright;
    // Nonzero turns on skipping by key or alpha. It also changes what alpha 255 means: with the
    // flag the texel is opaque, without it 255 is one more weight out of 256, and white over black
    // on a triangle stops at 0xFE.
    int transparent;
    int blendWeight;  // the blend image's weight, or kNoBlend
    uint32_t
        texel;  // the source pixel (16-bit alpha: 565 | alpha << 16), the palette colour, or the flat colour
    uint32_t target;
    // Rows that draw nothing repeat target here.
    uint32_t expected;
};

// Draws one row on fresh images and returns pixel (0, 0). The one thing shared between calls is
// the global BlendImageThresholdTable, whose entry 0 is set again each time, so the order of the
// rows does not matter.
uint32_t DrawOne(const Example& e) {
    // Three by three leaves room for the triangle's legs of length 2; only the corner pixel is
    // read back.
    Image target(3, 3, e.format);
    target.Fill(e.target);
    Image source(1, 1, e.format, e.kind);
    if (e.kind == Kind::Palette) {
        // Palette entry 0 gets the colour. For 16-bit images the copy takes the low two bytes of
        // texel, which relies on a little-endian machine.
        std::memcpy(source->store->paletteBlock, &e.texel, e.format == 1 ? 4 : 2);
        source.Set(0, 0, 0);
        source->store->transparentColor = 0xFF;  // keys no index used here
    } else {
        source.Set(0, 0, e.texel);
        // Matches no texel in the table, so when an alpha row leaves its target alone the cause is
        // the alpha, not the key.
        source->store->transparentColor = 0x5A5A5A5A;
    }
    Image blend(1, 1, 2);
    // The single blend pixel holds 0, so its weight is looked up in entry 0, set on the next line.
    // For kNoBlend the cast stores 255 there, which plays no part because the blend image passed
    // on is null.
    blend.Set(0, 0, 0);
    BlendImageThresholdTable[0] = static_cast<uint8_t>(e.blendWeight);
    const MEMIMG* blendImage = e.blendWeight == kNoBlend ? nullptr : blend.get();
    const KernelSettings settings = kernel_fixtures::Settings(e.mode, e.param, e.bright, {0, 0, 3, 3});
    // Each corner's second pair equals its first, so the texture advances one texel per pixel and
    // pixel (0, 0) samples texel (0, 0).
    const MemImageVertex corner[3] = {{0, 0, 0, 0}, {2, 0, 2, 0}, {0, 2, 0, 2}};
    const IntRect one = {0, 0, 1, 1};
    switch (e.via) {
        case Via::Unscaled:
            softrender::DrawImageUnscaled(settings, target.get(), source.get(), 0, 0, e.transparent,
                                          blendImage);
            break;
        case Via::Stretched:  // mirrored, so the general rules apply
            softrender::DrawImageStretched(settings, target.get(), source.get(), {1, 0, 0, 1}, e.transparent,
                                           blendImage);
            break;
        case Via::Triangle:
            softrender::DrawTriangle(settings, target.get(), source.get(), corner, e.transparent, blendImage,
                                     0);
            break;
        case Via::Box:
            softrender::FillBox(settings, target.get(), &one, e.texel);
            break;
        case Via::FlatTriangle:
            // The flag and the blend image are fixed here, so a row's transparent and blendWeight
            // have no effect on a flat triangle.
            softrender::DrawTriangle(settings, target.get(), nullptr, corner, 0, nullptr, e.texel);
            break;
        case Via::FilledEllipse:
            // The shadow rows count on this ellipse reaching pixel (0, 0). They use mode 1 at 128
            // with colour 0, which halves 0xFF8040 to 0x7F4020.
            softrender::DrawEllipse(settings, target.get(), 1, 0, 1, 1, e.texel, 1);
            break;
    }
    // A 32-bit pixel keeps its fourth byte, since several rows are about that byte, such as the
    // add that ends in 0x01FFFFFF.
    return target.Get(0, 0) & (e.format == 1 ? 0xFFFFFFFF : 0xFFFF);
}

constexpr Via U = Via::Unscaled, S = Via::Stretched, T = Via::Triangle, B = Via::Box, F = Via::FlatTriangle;
constexpr Kind D = Kind::Direct, A = Kind::Alpha, P = Kind::Palette;

// clang-format off
const Example kExamples[] = {
    // 32-bit images
    {"alpha 77, white over black", U, 1, D, 1, 77, kWhite, 0, kNoBlend, 0xFFFFFF, 0, 0x4C4C4C},
    {"halving at 128 drops both odd bits", U, 1, D, 1, 128, kWhite, 0, kNoBlend, 0x010101, 0x010101, 0},
    {"127 keeps them", U, 1, D, 1, 127, kWhite, 0, kNoBlend, 0x010101, 0x010101, 0x010101},
    {"multiply", U, 1, D, 4, 0, kWhite, 0, kNoBlend, 0x808080, 0xFFFFFF, 0x7F7F7F},
    {"multiply by alpha 128", U, 1, A, 4, 0, kWhite, 1, kNoBlend, 0x80808080, 0xFFFFFF, 0x3F3F3F},
    {"multiply skips alpha 0", U, 1, A, 4, 0, kWhite, 1, kNoBlend, 0x00808080, 0xFFFFFF, 0xFFFFFF},
    {"inverse", U, 1, D, 10, 255, kWhite, 0, kNoBlend, 0x00FF00, 0, 0xFE00FE},
    {"multiply and blend", U, 1, D, 11, 255, kWhite, 0, kNoBlend, 0x808080, 0xFFFFFF, 0x7F7F7F},
    {"copy skips alpha 0", U, 1, A, 0, 0, kWhite, 1, kNoBlend, 0x00C86432, 0x00102030, 0x00102030},
    {"copy of alpha 255 is whole", U, 1, A, 0, 0, kWhite, 1, kNoBlend, 0xFF123456, 0x00ABCDEF, 0xFF123456},
    {"copy blends alpha 128", U, 1, A, 0, 0, kWhite, 1, kNoBlend, 0x80C86432, 0x00102030, 0x006C4231},
    {"copy without flag is whole", U, 1, A, 0, 0, kWhite, 0, kNoBlend, 0x80C86432, 0x00102030, 0x80C86432},
    {"copy without flag, tinted, blends", U, 1, A, 0, 0, 0xFFFFFE, 0, kNoBlend, 0x80C86432, 0x00102030, 0x006C4230},
    {"the stretch blends it", S, 1, A, 0, 0, kWhite, 0, kNoBlend, 0x80C86432, 0x00102030, 0x006C4231},
    {"blend image 255 stops short", U, 1, D, 0, 0, kWhite, 0, 255, 0xFFFFFF, 0, 0xFEFEFE},
    {"mode 5 draws nothing", U, 1, D, 5, 128, kWhite, 0, kNoBlend, 0xFFFFFF, 0x123456, 0x123456},
    {"mode 12 draws nothing", U, 1, D, 12, 128, kWhite, 0, kNoBlend, 0xFFFFFF, 0x123456, 0x123456},
    {"negative modes draw nothing", T, 1, D, 0xFFFFFFFF, 128, kWhite, 0, kNoBlend, 0xFFFFFF, 0x123456, 0x123456},
    {"word add carries into green", U, 1, D, 2, 255, kWhite, 0, kNoBlend, 0x0000FF, 0x000001, 0x0001FF},
    {"word subtract keeps low bits", U, 1, D, 3, 255, kWhite, 0, kNoBlend, 0x000010, 0x102030, 0x112120},
    // 16-bit images
    {"alpha through the 6-bit table", U, 0, D, 1, 100, kWhite, 0, kNoBlend, 0xF800, 0, 0x6000},
    {"halving", U, 0, D, 1, 128, kWhite, 0, kNoBlend, 0xFFFF, 0, 0x7BEF},
    {"the stretch mixes by delta", S, 0, D, 1, 100, kWhite, 0, kNoBlend, 0xF800, 0, 0x6000},
    {"multiply", U, 0, D, 4, 0, kWhite, 0, kNoBlend, 0xFFFF, 0x8410, 0x7BEF},
    {"inverse", U, 0, D, 10, 255, kWhite, 0, kNoBlend, 0, 0, 0xFFFF},
    {"lone add at 255", U, 0, D, 2, 255, kWhite, 0, kNoBlend, 0x001F, 0x0001, 0x003F},
    {"palettised subtract at 0", U, 0, P, 3, 0, kWhite, 0, kNoBlend, 0xFFFF, 0x1234, 0x1234},
    // flat colours
    {"add saturates, carry in the fourth byte", B, 1, D, 2, 255, kWhite, 0, kNoBlend, 0x808080, 0x00808080, 0x01FFFFFF},
    {"subtract of nothing sets low bits", B, 1, D, 3, 255, kWhite, 0, kNoBlend, 0, 0x77123456, 0x00133556},
    {"16-bit add: green overflow sets red's low bit", B, 0, D, 2, 255, kWhite, 0, kNoBlend, 0x0420, 0x0420, 0x0FE0},
    {"16-bit add: green stops at 62", B, 0, D, 2, 255, kWhite, 0, kNoBlend, 0x0400, 0x0400, 0x0FC0},
    {"16-bit subtract of nothing from white", B, 0, D, 3, 255, kWhite, 0, kNoBlend, 0, 0xFFFF, 0xFFDF},
    {"alpha 255 copies the fourth byte", B, 1, D, 1, 255, kWhite, 0, kNoBlend, 0xAB123456, 0, 0xAB123456},
    {"alpha 0 draws nothing", B, 1, D, 1, 0, kWhite, 0, kNoBlend, 0xAB123456, 0x42, 0x42},
    {"inverse at 255", B, 1, D, 10, 255, kWhite, 0, kNoBlend, 0, 0x00FF00, 0x00FEFFFE},
    {"black bright keeps the fourth byte", B, 1, D, 0, 0, 0, 0, kNoBlend, 0xAB123456, 0, 0xAB000000},
    {"bright by shift", B, 1, D, 0, 0, 0x808080, 0, kNoBlend, 0xFF8040, 0, 0x7F4020},
    {"bright by table", F, 1, D, 0, 0, 0x808080, 0, kNoBlend, 0xFFFFFF, 0, 0x808080},
    {"bright's top byte is ignored", B, 1, D, 0, 0, 0xFFFFFFFF, 0, kNoBlend, 0xFF8040, 0, 0xFF8040},
    {"shadow", Via::FilledEllipse, 1, D, 1, 128, kWhite, 0, kNoBlend, 0, 0x00FF8040, 0x007F4020},
    {"shadow 2", Via::FilledEllipse, 1, D, 1, 128, kWhite, 0, kNoBlend, 0, 0x00123456, 0x00091A2B},
    {"16-bit shadow", Via::FilledEllipse, 0, D, 1, 128, kWhite, 0, kNoBlend, 0, 0xFFFF, 0x8410},
    {"16-bit shadow keeps ones", Via::FilledEllipse, 0, D, 1, 128, kWhite, 0, kNoBlend, 0, 0x0821, 0x0821},
    // textured triangles, 32-bit
    {"alpha 0 draws nothing", T, 1, D, 1, 0, kWhite, 0, kNoBlend, 0xFFFFFF, 0x42, 0x42},
    {"no halving at 128", T, 1, D, 1, 128, kWhite, 0, kNoBlend, 0xFFFFFF, 0, 0x7F7F7F},
    {"no halving at 128, down", T, 1, D, 1, 128, kWhite, 0, kNoBlend, 0, 0xFFFFFF, 0x7F7F7F},
    {"254 stops two short", T, 1, D, 1, 254, kWhite, 0, kNoBlend, 0xFF, 0, 0xFD},
    {"blend 255 stops short", T, 1, D, 0, 0, kWhite, 0, 255, 0xFFFFFF, 0, 0xFEFEFE},
    {"alpha 255 without flag stops short", T, 1, A, 0, 0, kWhite, 0, kNoBlend, 0xFFFFFFFF, 0, 0xFEFEFE},
    {"three weights", T, 1, A, 1, 254, kWhite, 0, 255, 0xFF000000, 0x00FFFFFF, 0x00030303},
    {"opaque alpha copies all four bytes", T, 1, A, 0, 0, kWhite, 1, kNoBlend, 0xFF123456, 0, 0xFF123456},
    {"tinted copy keeps the fourth byte", T, 1, A, 0, 0, 0xFFFFFE, 1, kNoBlend, 0xFF123456, 0, 0x00123455},
    {"palettised subtract at 0", T, 1, P, 3, 0, kWhite, 0, kNoBlend, 0x123456, 0x4D0A0A0A, 0x000B0B0A},
    {"add into the fourth byte", T, 1, D, 2, 255, kWhite, 0, kNoBlend, 0xFFFFFF, 0x09000000, 0x00FFFFFF},
    {"add saturated", T, 1, D, 2, 255, kWhite, 0, kNoBlend, 0xFFFFFF, 0x05FFFFFF, 0x01FFFFFF},
    {"blue overflow sets green's low bit", T, 1, D, 2, 255, kWhite, 0, kNoBlend, 0x0000C8, 0x4D000064, 0x000001FF},
    {"red overflow sets the fourth byte", T, 1, D, 2, 255, kWhite, 0, kNoBlend, 0xC80000, 0x4D640000, 0x01FF0000},
    {"subtract 5s", T, 1, D, 3, 255, kWhite, 0, kNoBlend, 0x050505, 0x0A0A0A, 0x00070705},
    {"subtract nothing from black", T, 1, D, 3, 255, kWhite, 0, kNoBlend, 0, 0, 0x00010100},
    {"subtract white from white", T, 1, D, 3, 255, kWhite, 0, kNoBlend, 0xFFFFFF, 0xFFFFFF, 0x00010100},
    {"subtract white from black", T, 1, D, 3, 255, kWhite, 0, kNoBlend, 0xFFFFFF, 0, 0},
    {"green pays for blue's borrow", T, 1, D, 3, 255, kWhite, 0, kNoBlend, 0x000014, 0x0A0A0A, 0x000B0A00},
    {"multiply white", T, 1, D, 4, 0, kWhite, 0, kNoBlend, 0xFFFFFF, 0xFFFFFF, 0xFEFEFE},
    {"multiply with blend 255", T, 1, D, 4, 0, kWhite, 0, 255, 0xFFFFFF, 0xFFFFFF, 0xFDFDFD},
    {"multiply with blend and alpha 255", T, 1, A, 4, 0, kWhite, 0, 255, 0xFFFFFFFF, 0xFFFFFF, 0xFCFCFC},
    {"add skips alpha 0", T, 1, A, 2, 255, kWhite, 1, kNoBlend, 0x00FFFFFF, 0x77A1B2C3, 0x77A1B2C3},
    {"multiply draws alpha 0 black", T, 1, A, 4, 0, kWhite, 1, kNoBlend, 0x00FFFFFF, 0x77A1B2C3, 0x77000000},
    {"add of alpha 0 clears the fourth byte", T, 1, A, 2, 255, kWhite, 0, kNoBlend, 0x00FFFFFF, 0x77A1B2C3, 0x00A1B2C3},
    {"subtract of alpha 0 sets low bits", T, 1, A, 3, 255, kWhite, 0, kNoBlend, 0x00FFFFFF, 0x77A1B2C3, 0x00A1B3C3},
    {"opaque add is whole", T, 1, A, 2, 255, kWhite, 1, kNoBlend, 0xFF0000FF, 0, 0xFF},
    {"alpha 255 add without flag", T, 1, A, 2, 255, kWhite, 0, kNoBlend, 0xFF0000FF, 0, 0xFD},
    {"inverse of black", T, 1, D, 10, 255, kWhite, 0, kNoBlend, 0, 0, 0xFEFEFE},
    {"inverse of white", T, 1, D, 10, 255, kWhite, 0, kNoBlend, 0xFFFFFF, 0xFFFFFF, 0},
    {"multiply and blend white", T, 1, D, 11, 255, kWhite, 0, kNoBlend, 0xFFFFFF, 0xFFFFFF, 0xFEFEFE},
    {"inverse, opaque alpha", T, 1, A, 10, 255, kWhite, 1, kNoBlend, 0xFF000000, 0, 0xFEFEFE},
    {"inverse, alpha 255 weighs", T, 1, A, 10, 255, kWhite, 0, kNoBlend, 0xFF000000, 0, 0xFDFDFD},
    // textured triangles, 16-bit
    {"delta at 128", T, 0, D, 1, 128, kWhite, 0, kNoBlend, 0xF800, 0, 0x7800},
    {"delta at 128, down", T, 0, D, 1, 128, kWhite, 0, kNoBlend, 0, 0xF800, 0x8000},
    {"delta at 128, green", T, 0, D, 1, 128, kWhite, 0, kNoBlend, 0x07E0, 0, 0x03E0},
    {"small parameters change nothing", T, 0, D, 1, 4, kWhite, 0, kNoBlend, 0xFFFF, 0, 0},
    {"254 stops one short", T, 0, D, 1, 254, kWhite, 0, kNoBlend, 0xF800, 0, 0xF000},
    {"blend 255 stops short", T, 0, D, 0, 0, kWhite, 0, 255, 0xF800, 0, 0xF000},
    {"blend 255 falls all the way", T, 0, D, 0, 0, kWhite, 0, 255, 0, 0xF800, 0},
    {"blend and alpha 255", T, 0, A, 0, 0, kWhite, 0, 255, 0xFFF800, 0, 0xF000},
    {"alpha 255 without flag", T, 0, A, 0, 0, kWhite, 0, kNoBlend, 0xFFFFFF, 0, 0xF7DE},
    {"bright blue 254", T, 0, D, 0, 0, 0xFFFFFE, 0, kNoBlend, 0x001F, 0, 0x001E},
    {"palettised subtract at 0, black", T, 0, P, 3, 0, kWhite, 0, kNoBlend, 0xFFFF, 0, 0x0800},
    {"palettised subtract at 0, white", T, 0, P, 3, 0, kWhite, 0, kNoBlend, 0xFFFF, 0xFFFF, 0xFFDF},
    {"white at 128", T, 0, D, 2, 128, kWhite, 0, kNoBlend, 0xFFFF, 0, 0x7BEF},
    {"blue carry into green", T, 0, D, 2, 255, kWhite, 0, kNoBlend, 0x0001, 0x001F, 0x003F},
    {"green overflow into red", T, 0, D, 2, 255, kWhite, 0, kNoBlend, 0x0040, 0x07C0, 0x0FC0},
    {"green low bits or", T, 0, D, 2, 255, kWhite, 0, kNoBlend, 0x0020, 0x0020, 0x0020},
    {"red low bits or", T, 0, D, 2, 255, kWhite, 0, kNoBlend, 0x0800, 0x0800, 0x0800},
    {"red saturates", T, 0, D, 2, 255, kWhite, 0, kNoBlend, 0x1000, 0xF000, 0xF800},
    {"subtract itself", T, 0, D, 3, 255, kWhite, 0, kNoBlend, 0x0841, 0x0841, 0x0800},
    {"subtract green 1 from 63", T, 0, D, 3, 255, kWhite, 0, kNoBlend, 0x0020, 0x07E0, 0x0FC0},
    {"subtract from white", T, 0, D, 3, 255, kWhite, 0, kNoBlend, 0x0841, 0xFFFF, 0xFF9E},
    {"multiply white", T, 0, D, 4, 0, kWhite, 0, kNoBlend, 0xFFFF, 0xFFFF, 0xF7DE},
    {"multiply with blend 255", T, 0, D, 4, 0, kWhite, 0, 255, 0xFFFF, 0xFFFF, 0xEFBD},
    {"multiply alpha 0 is black", T, 0, A, 4, 0, kWhite, 1, kNoBlend, 0x00FFFF, 0xFFFF, 0},
    {"multiply opaque", T, 0, A, 4, 0, kWhite, 1, kNoBlend, 0xFFFFFF, 0xFFFF, 0xF7DE},
    {"multiply alpha 255 weighs", T, 0, A, 4, 0, kWhite, 0, kNoBlend, 0xFFFFFF, 0xFFFF, 0xEFBD},
    {"alpha 255 term", T, 0, A, 2, 255, kWhite, 0, kNoBlend, 0xFF1084, 0, 0x0863},
    {"alpha before bright", T, 0, A, 2, 255, 0xFEFFFF, 0, kNoBlend, 0x80A800, 0, 0x4800},
    {"bright red 254", T, 0, D, 2, 255, 0xFEFFFF, 0, kNoBlend, 0xFFFF, 0, 0xF7FF},
    {"inverse of black", T, 0, D, 10, 255, kWhite, 0, kNoBlend, 0, 0x1234, 0xFFFF},
    {"inverse of white", T, 0, D, 10, 255, kWhite, 0, kNoBlend, 0xFFFF, 0x1234, 0},
    {"multiply and blend white", T, 0, D, 11, 255, kWhite, 0, kNoBlend, 0xFFFF, 0xFFFF, 0xF7DE},
    {"inverse with blend 255", T, 0, D, 10, 255, kWhite, 0, 255, 0, 0, 0xF7DE},
    {"multiply and blend with blend 255", T, 0, D, 11, 255, kWhite, 0, 255, 0, 0xFFFF, 0},
    {"inverse, opaque alpha", T, 0, A, 10, 255, kWhite, 1, kNoBlend, 0xFF0000, 0, 0xFFFF},
    {"inverse, alpha 255 weighs", T, 0, A, 10, 255, kWhite, 0, kNoBlend, 0xFF0000, 0, 0xF7DE},
    {"green keeps five more bits", T, 0, A, 11, 255, kWhite, 1, kNoBlend, 0x800020, 0x07E0, 0x0400},
    {"green keeps five more bits, no flag", T, 0, A, 11, 255, kWhite, 0, kNoBlend, 0x800020, 0x07E0, 0x0400},
    {"tinted green does not", T, 0, A, 11, 255, 0xFFFFFE, 0, kNoBlend, 0x800020, 0x07E0, 0x03E0},
    {"the image kernel's green too", U, 0, A, 11, 255, kWhite, 0, kNoBlend, 0x800020, 0x07E0, 0x0400},
};
// clang-format on

TEST(PixelExamples, EachGivesItsValue) {
    // Has to come before the first draw, because some results go through lookup tables: red 31 at
    // param 100 becomes 25 * 31 / 63 = 12, or 0x6000, by the 6-bit one.
    BuildMemImageBlendTables();
    for (const Example& e : kExamples) {
        // The message is evaluated only on failure, so a passing row is drawn once and a failing
        // one a second time to print its value. EXPECT lets the remaining rows run after a
        // failure.
        EXPECT_EQ(DrawOne(e), e.expected) << e.what << std::hex << " (got " << DrawOne(e) << ")";
    }
}

// The 16-bit add at 255 takes two pixels at a time: the right one's lowest blue bit is
// masked off and takes the left one's red carry.
TEST(PixelExamples, PairedAddAndSubtract) {
    BuildMemImageBlendTables();
    struct Case {
        uint32_t mode, leftSource, rightSource, leftTarget, rightTarget, left, right;
    };
    // In the first case the low bits of the right blues 31 and 1 are dropped, leaving 30, where a
    // lone pixel would fill up to 31. In the second, left red 16 + 16 overflows and its carry
    // makes the right blue 1. In the last, left red 1 - 2 borrows, which uses up the guard bit and
    // leaves the right blue 0; the 0x0800 there is red's own guard bit.
    const Case cases[] = {
        {2, 0, 0x001F, 0, 0x0001, 0, 0x001E},
        {2, 0x8000, 0x0000, 0x8000, 0x0000, 0xF800, 0x0001},  // the left red carry
        {2, 0x8000, 0x001E, 0x8000, 0x0000, 0xF800, 0x001F},
        {3, 0x0000, 0x0001, 0x0000, 0x0001, 0x0800, 0x0801},  // the right blue's low bit acts as a guard
        {3, 0x1000, 0x0000, 0x0800, 0x0001, 0x0000, 0x0800},  // the left red borrow
    };
    for (const Case& c : cases) {
        // Two pixels drawn at x 0 form one pair. A width of 1 would fall under the lone pixel's
        // rule instead, as the "lone add at 255" row does.
        Image source(2, 1, 0);
        source.Set(0, 0, c.leftSource);
        source.Set(1, 0, c.rightSource);
        Image target(2, 1, 0);
        target.Set(0, 0, c.leftTarget);
        target.Set(1, 0, c.rightTarget);
        softrender::DrawImageUnscaled(kernel_fixtures::Settings(c.mode, 255, kWhite, {0, 0, 2, 1}),
                                      target.get(), source.get(), 0, 0, 0, nullptr);
        EXPECT_EQ(target.Get(0, 0), c.left)
            << std::hex << c.mode << " " << c.leftSource << " " << c.rightSource;
        EXPECT_EQ(target.Get(1, 0), c.right)
            << std::hex << c.mode << " " << c.leftSource << " " << c.rightSource;
    }
}

// Keys compare indices for palettised sources and all four bytes for 32-bit ones.
TEST(PixelExamples, KeyColourComparesRawValues) {
    BuildMemImageBlendTables();
    // Entries 5 and 6 hold the same colour and only index 5 is the key. If colours were compared,
    // the second pixel would be skipped too.
    Image palette(2, 1, 1, Kind::Palette);
    const uint32_t colour = 0x00336699;
    // A 32-bit palette has four bytes per entry, so index 5 starts at byte 20.
    std::memcpy(palette->store->paletteBlock + 4 * 5, &colour, 4);
    std::memcpy(palette->store->paletteBlock + 4 * 6, &colour, 4);
    palette.Set(0, 0, 5);
    palette.Set(1, 0, 6);
    palette->store->transparentColor = 5;
    Image direct(2, 1, 1);
    direct.Set(0, 0, 0x00336699);
    // Differs from the key in the fourth byte alone, which is enough for it to be drawn.
    direct.Set(1, 0, 0x01336699);
    direct->store->transparentColor = 0x00336699;
    for (Image* source : {&palette, &direct}) {
        for (int kernel = 0; kernel < 2; ++kernel) {
            // A fresh black target for each kernel, so a drawn 0x336699 cannot be left over from
            // the run before.
            Image target(2, 1, 1);
            target.Fill(0);
            const KernelSettings settings = kernel_fixtures::Settings(0, 0, kWhite, {0, 0, 2, 1});
            if (kernel == 0) {
                softrender::DrawImageUnscaled(settings, target.get(), source->get(), 0, 0, 1, nullptr);
            } else {
                // Legs of 3 cover both pixels of the 2 by 1 target; the clip cuts off the rest.
                const MemImageVertex quad[3] = {{0, 0, 0, 0}, {3, 0, 3, 0}, {0, 3, 0, 3}};
                softrender::DrawTriangle(settings, target.get(), source->get(), quad, 1, nullptr, 0);
            }
            EXPECT_EQ(target.Get(0, 0), 0u) << kernel;
            // The fourth byte is masked because the sources differ there: 0 in the palette colour,
            // 1 in the direct texel.
            EXPECT_EQ(target.Get(1, 0) & 0xFFFFFF, 0x336699u) << kernel;
        }
    }
}

}  // namespace
