/*
 * Checks pixel conversion between layouts by running ConvertPixels on small pictures built in
 * memory and comparing the destination bytes. Most tests go through Convert, which packs a row of
 * pixel values into bytes, converts it and unpacks the result, so expectations can be written as
 * plain pixel values. Refusals, rectangles and pitches call ConvertPixels directly, because the
 * helper handles one tightly packed row at position 0. The last test has no expected values: it
 * runs the same random pictures through ConvertPixels and through the general rule and requires
 * identical buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/geometry.h"
#include "engine/image/image.h"
#include "engine/image/image_internal.h"
#include "tests/image/image_fixtures.h"

namespace {

using image_fixtures::MaskLayout;
using image_fixtures::StandardLayout;

const PixelLayout kArgb8 = StandardLayout(InitArgb8Layout);
const PixelLayout kXrgb8 = StandardLayout(InitXrgb8Layout);
const PixelLayout kRgb24 = StandardLayout(InitRgb24Layout);
const PixelLayout kRgb565 = MaskLayout(16, 0xF800, 0x7E0, 0x1F, 0);
const PixelLayout kXrgb1555 = MaskLayout(16, 0x7C00, 0x3E0, 0x1F, 0);
// The last mask is alpha. This layout differs from kXrgb1555 only there: bit 15 is alpha here and
// a spare bit in the other, which decides whether key to alpha applies.
const PixelLayout kArgb1555 = MaskLayout(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
// The software renderer's single-channel 8-bit layout: every channel 8 bits at shift 0.
PixelLayout SingleChannel8() {
    // Value-initialising leaves the shifts and everything else not set below at zero.
    PixelLayout layout{};
    layout.depth = 8;
    layout.bytesPerPixel = 1;
    layout.redWidth = layout.greenWidth = layout.blueWidth = layout.alphaWidth = 8;
    layout.redMask = layout.greenMask = layout.blueMask = layout.alphaMask = 0xFF;
    return layout;
}

// The defaults ask for a plain conversion, so a test names only what it changes. Designated
// initialisers must follow the order of declaration, so moving a field can break the cases below.
// The key is written 0xRRGGBB whatever the source layout, and alphaLayout is a borrowed pointer
// that must stay valid during the conversion.
struct Options {
    int mirror = 0;
    int keyToAlpha = 0;
    uint32_t key = 0;
    int dither = 0;
    int alphaOnly = 0;
    int alphaFromRed = 0;
    int skipKey = 0;
    int remap = 0;
    const PixelLayout* alphaLayout = nullptr;
    std::vector<uint32_t> alphaPixels = {};
};

// Writes the lowest byte first and drops what does not fit: 0x112233 at three bytes becomes 33 22
// 11, and the fill 0xEEEEEEEE becomes three EE bytes, which read back as 0xEEEEEE.
std::vector<uint8_t> Pack(const std::vector<uint32_t>& values, int bytes) {
    std::vector<uint8_t> out;
    for (uint32_t value : values) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return out;
}
// The inverse of Pack. The bytes are widened to unsigned 32 bits before the shift, so a top byte
// of 0x80 or more does not run into a sign bit. A trailing part of a pixel is ignored.
std::vector<uint32_t> Unpack(const std::vector<uint8_t>& bytes, int size) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i + size <= bytes.size(); i += size) {
        uint32_t value = 0;
        for (int b = 0; b < size; ++b) value |= uint32_t{bytes[i + b]} << (8 * b);
        out.push_back(value);
    }
    return out;
}

// The return value is -1 for a refusal and otherwise 0, except that copying palette indices
// returns the largest index copied.
struct Result {
    int returned;
    std::vector<uint32_t> pixels;
};

// Converts one row of source values into a destination row that starts filled with fill.
Result Convert(const PixelLayout& dest, const PixelLayout& source, const std::vector<uint32_t>& values,
               const Options& options = {}, uint32_t fill = 0xEEEEEEEE) {
    const int width = static_cast<int>(values.size());
    std::vector<uint8_t> in = Pack(values, source.bytesPerPixel);
    std::vector<uint8_t> out = Pack(std::vector<uint32_t>(values.size(), fill), dest.bytesPerPixel);
    // Without an alpha layout this is an empty buffer and a null pointer is passed in its place.
    std::vector<uint8_t> alpha =
        Pack(options.alphaPixels, options.alphaLayout ? options.alphaLayout->bytesPerPixel : 1);
    // Right and bottom are exclusive, so this covers all pixels of the single row. Each buffer is
    // exactly one row long, which is why its size serves as its pitch.
    const IntRect rect{0, 0, width, 1};
    const int returned = ConvertPixels(
        out.data(), static_cast<int>(out.size()), &dest, in.data(), static_cast<int>(in.size()), &source,
        options.alphaLayout ? alpha.data() : nullptr, static_cast<int>(alpha.size()), options.alphaLayout, 0,
        0, &rect, options.mirror, options.keyToAlpha, options.key, options.dither, options.alphaOnly,
        options.alphaFromRed, options.skipKey, options.remap);
    return {returned, Unpack(out, dest.bytesPerPixel)};
}

// The options come last with a default, so plain cases can leave them out.
struct PairCase {
    std::string name;
    PixelLayout dest;
    PixelLayout source;
    std::vector<uint32_t> in;
    std::vector<uint32_t> expected;
    Options options = {};
};

// Narrowing keeps a channel's top bits: 0xFF8040 becomes 31, 32 and 8, packed as 0xFC08. Widening
// maps full to full: 0x8410 holds 16, 32 and 16, which give 0x83, 0x81 and 0x83. Alpha taken from
// red skips the widening, so a red of 31 arrives as 0x1F and not 0xFF.
TEST(ConvertPixels, FormatPairsAndOptions) {
    // The last case keeps this layout's address in its options, so it has to live as long as the
    // table.
    PixelLayout grey = StandardLayout(InitGrayLayout);
    // The key is compared at the source's own precision. 0x3A2D05 becomes 7, 5 and 0 in five-bit
    // channels, or 0x1CA0. 0x9CA0 differs only in the spare bit and matches too, so both get alpha
    // 0, while 0x1CA1 is another colour and gets its alpha bit set. Skipped key pixels show the
    // fill value, since nothing is written there.
    const std::vector<PairCase> cases = {
        {"argb8 to 5-6-5 drops alpha", kRgb565, kArgb8, {0x80FF8040}, {0xFC08}},
        {"5-6-5 to xrgb8 widens and sets X", kXrgb8, kRgb565, {0xF800, 0x8410}, {0xFFFF0000, 0xFF838183}},
        {"x1r5g5b5 to argb8 gives full alpha", kArgb8, kXrgb1555, {0x0421, 0x7FFF}, {0xFF080808, 0xFFFFFFFF}},
        {"argb8 to xrgb8", kXrgb8, kArgb8, {0x12345678}, {0xFF345678}},
        {"argb8 to rgb24", kRgb24, kArgb8, {0x12345678}, {0x345678}},
        {"argb8 to a1r5g5b5 keeps the top alpha bit",
         kArgb1555,
         kArgb8,
         {0x80FFFFFF, 0x7F000000},
         {0xFFFF, 0x0000}},
        {"rgb24 to argb8 with the key to alpha",
         kArgb8,
         kRgb24,
         {0x3A0505, 0x3A0506},
         {0x003A0505, 0xFF3A0506},
         {.keyToAlpha = 1, .key = 0x3A0505}},
        {"key to alpha is off when the source has alpha",
         kArgb8,
         kArgb8,
         {0x403A0505},
         {0x403A0505},
         {.keyToAlpha = 1, .key = 0x3A0505}},
        {"xrgb8 to argb8 key to alpha on the same colour bits",
         kArgb8,
         kXrgb8,
         {0x003A0505, 0x00010203},
         {0x003A0505, 0xFF010203},
         {.keyToAlpha = 1, .key = 0x3A0505}},
        // a 16-bit pixel whose spare bit is 0 still matches the key
        {"x1r5g5b5 to a1r5g5b5 key to alpha",
         kArgb1555,
         kXrgb1555,
         {0x1CA0, 0x9CA0, 0x1CA1},
         {0x1CA0, 0x1CA0, 0x9CA1},
         {.keyToAlpha = 1, .key = 0x3A2D05}},
        {"mirror writes the row right to left", kRgb24, kRgb24, {1, 2, 3}, {3, 2, 1}, {.mirror = 1}},
        {"mirror in the general rule",
         kXrgb8,
         kRgb24,
         {1, 2, 3},
         {0xFF000003, 0xFF000002, 0xFF000001},
         {.mirror = 1}},
        {"skip key leaves key pixels unwritten",
         kRgb24,
         kRgb24,
         {5, 7, 5},
         {0xEEEEEE, 7, 0xEEEEEE},
         {.key = 5, .skipKey = 1}},
        {"skip key in the general rule",
         kArgb8,
         kXrgb8,
         {0xFF000005, 0xFF000007},
         {0xEEEEEEEE, 0xFF000007},
         {.key = 5, .skipKey = 1}},
        {"alpha only with alpha from red",
         SingleChannel8(),
         kRgb24,
         {0x7F1020, 0x00FFFF},
         {0x7F, 0x00},
         {.alphaOnly = 1, .alphaFromRed = 1}},
        {"alpha from red is taken as stored", kArgb8, kRgb565, {0xF800}, {0x1FFF0000}, {.alphaFromRed = 1}},
        {"dither raises narrowed channels by the matrix",
         kRgb565,
         kXrgb8,
         {0x070000, 0x070000, 0x010000, 0xFF0000},
         {0x0800, 0x0800, 0x0000, 0xF800},
         {.dither = 1}},
        {"alpha image supplies alpha through its red channel",
         kArgb8,
         kRgb24,
         {0x112233, 0x445566},
         {0x80112233, 0x00445566},
         {.alphaLayout = &grey, .alphaPixels = {0x80, 0x00}}},
    };
    // All cases share these checks, so the name in the message is what identifies a failing one,
    // and EXPECT lets the remaining cases run.
    for (const PairCase& c : cases) {
        Result result = Convert(c.dest, c.source, c.in, c.options);
        EXPECT_EQ(result.returned, 0) << c.name;
        EXPECT_EQ(result.pixels, c.expected) << c.name;
    }
}

TEST(ConvertPixels, WideningMapsTheMaximumToTheMaximum) {
    // 5 to 8 bits: c * 8 + c * 7 / 31
    Result result = Convert(kXrgb8, kXrgb1555, {31 << 10, 16 << 10, 1 << 10});
    // 31 gives 248 + 7 = 255. 16 gives 128 + 112 / 31 = 131, or 0x83, with the division rounded
    // down. 1 gives 8 + 0.
    EXPECT_EQ(result.pixels, (std::vector<uint32_t>{0xFFFF0000, 0xFF830000, 0xFF080000}));
    // ten-bit channels narrow to 8 and widen back without stray bits
    const PixelLayout a2r10 = MaskLayout(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000);
    result = Convert(kArgb8, a2r10, {0xFFFFFFFF, 0x40000000});
    // The second pixel's two-bit alpha is 1 of 3, which widens to 85 of 255, or 0x55.
    EXPECT_EQ(result.pixels, (std::vector<uint32_t>{0xFFFFFFFF, 0x55000000}));
    result = Convert(a2r10, kArgb8, {0xFFFFFFFF});
    EXPECT_EQ(result.pixels, (std::vector<uint32_t>{0xFFFFFFFF}));
}

// Takes colours as 0xRRGGBB and stores each entry as blue, green, red and a zero byte.
PixelLayout PaletteOf(std::initializer_list<uint32_t> colors) {
    PixelLayout layout = StandardLayout(InitPaletteLayout);
    // Clears the entries that the initialiser set, so every index past the given colours is black.
    std::memset(layout.palette, 0, sizeof layout.palette);
    int i = 0;
    for (uint32_t color : colors)
        layout.palette[i++] = PaletteEntry{uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), 0};
    return layout;
}

TEST(ConvertPixels, PaletteDestinations) {
    const PixelLayout palette = PaletteOf({0x000000, 0xFFFFFF, 0xFF0000});
    // indices are copied and the largest one comes back
    std::vector<uint32_t> indices;
    // The indices run down from 17 to 0, so the largest comes first and must be remembered to the
    // end of the row.
    for (uint32_t i = 0; i <= 17; ++i) indices.push_back(17 - i);
    // Indices 3 to 17 are all black here, and a nearest-colour search would fold them into one.
    // That they come back unchanged shows that equal palettes are copied even with remapping on.
    Result result = Convert(palette, palette, indices, {.remap = 1});
    EXPECT_EQ(result.returned, 17);
    EXPECT_EQ(result.pixels, indices);

    // another palette: each index becomes the nearest entry of the destination
    const PixelLayout other = PaletteOf({0xFF0000, 0xFFFFFF, 0x000000});
    result = Convert(other, palette, {0, 1, 2}, {.remap = 1});
    EXPECT_EQ(result.returned, 0);
    // Black, white and red sit at 2, 1 and 0 in the destination. The unused entries after 2 are
    // black as well, so the lowest of equally near entries must win.
    EXPECT_EQ(result.pixels, (std::vector<uint32_t>{2, 1, 0}));
    result = Convert(other, palette, {0, 1, 2});  // no remapping: a plain copy
    EXPECT_EQ(result.returned, 2);
    EXPECT_EQ(result.pixels, (std::vector<uint32_t>{0, 1, 2}));

    // true-colour sources pick the nearest entry of their decoded colour (5-6-5 white is white)
    result = Convert(palette, kRgb565, {0xFFFF, 0xF800, 0x0000});
    EXPECT_EQ(result.pixels, (std::vector<uint32_t>{1, 2, 0}));
    // 0xF00000 is not in the palette. Red is 15 away in one channel, far closer than black or
    // white, so index 2 is chosen.
    result = Convert(palette, kXrgb8, {0xFFFFFFFF, 0xFFF00000});
    EXPECT_EQ(result.pixels, (std::vector<uint32_t>{1, 2}));

    // a palette source in the general rule reads its palette colours
    result = Convert(kXrgb8, palette, {2, 1});
    EXPECT_EQ(result.pixels, (std::vector<uint32_t>{0xFFFF0000, 0xFFFFFFFF}));
}

TEST(ConvertPixels, RefusesEmptyRectanglesAndDxtData) {
    uint8_t pixels[16] = {};
    // Left equals right, so the width is zero although the height is 4.
    const IntRect empty{2, 0, 2, 4};
    EXPECT_EQ(ConvertPixels(pixels, 16, &kArgb8, pixels, 16, &kArgb8, nullptr, 0, nullptr, 0, 0, &empty, 0, 0,
                            0, 0, 0, 0, 0, 0),
              -1);
    PixelLayout dxt = kArgb8;
    dxt.compression = kCompressionDxt1;
    // A non-empty rectangle, so that emptiness cannot be the reason for this refusal.
    const IntRect rect{0, 0, 1, 1};
    EXPECT_EQ(ConvertPixels(pixels, 16, &kArgb8, pixels, 0, &dxt, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0,
                            0, 0, 0, 0, 0),
              -1);
}

TEST(ConvertPixels, RectanglesAndPositions) {
    // a 2x2 part of a 3x3 source into a 4x3 destination at (1, 1), pitches with padding
    std::vector<uint8_t> source(3 * 12, 0);
    for (int y = 0; y < 3; ++y) {
        // Each pixel's lowest byte holds its row as tens and its column as units, so a value found
        // in the destination tells where it came from: 12 is row 1, column 2.
        for (int x = 0; x < 3; ++x) source[y * 12 + x * 4] = static_cast<uint8_t>(10 * y + x);
    }
    std::vector<uint8_t> dest(3 * 20, 0xAA);
    const IntRect rect{1, 1, 3, 3};
    ASSERT_EQ(ConvertPixels(dest.data(), 20, &kXrgb8, source.data(), 12, &kXrgb8, nullptr, 0, nullptr, 1, 1,
                            &rect, 0, 0, 0, 0, 0, 0, 0, 0),
              0);
    // Destination row 1 starts at byte 20 and column 1 is 4 bytes further on. It must hold source
    // row 1, column 1, which is 11.
    EXPECT_EQ(dest[1 * 20 + 4], 11);
    EXPECT_EQ(dest[1 * 20 + 8], 12);
    EXPECT_EQ(dest[2 * 20 + 4], 21);
    EXPECT_EQ(dest[2 * 20 + 8], 22);
    // The pixels left of, right of and above the rectangle keep their fill.
    EXPECT_EQ(dest[1 * 20 + 0], 0xAA);
    EXPECT_EQ(dest[1 * 20 + 12], 0xAA);
    EXPECT_EQ(dest[0 * 20 + 4], 0xAA);
}

// The key colour 0xRRGGBB as a source pixel: each channel's top bits at its place.
uint32_t KeyPixel(const PixelLayout& layout, uint32_t key) {
    auto place = [](uint32_t value, int width, int shift) {
        // A channel of width 0 adds nothing. Widths above 8 are not allowed, as the first shift
        // would be negative. For 0x3A0505 with five-bit channels, red is 0x3A >> 3 = 7, placed at
        // bit 10 as 0x1C00, while green and blue drop to 0.
        return width == 0 ? 0 : value >> (8 - width) << shift;
    };
    return place(key >> 16 & 255, layout.redWidth, layout.redShift) |
           place(key >> 8 & 255, layout.greenWidth, layout.greenShift) |
           place(key & 255, layout.blueWidth, layout.blueShift);
}

// The faster forms of copy give exactly the general rule's bytes: for each pair of
// layouts, with the key to alpha on and off, with key-coloured pixels in the picture or
// none, over odd widths (the rows' last pixels are done one at a time), a rectangle that
// starts inside its source and ends at its last byte, and destination bytes outside the
// rectangle left alone.
TEST(ConvertPixels, FastFormsMatchTheGeneralRule) {
    // These two differ only in the alpha mask, so converting between them moves no colour bits and
    // only has to supply the alpha.
    const PixelLayout argb4444 = MaskLayout(16, 0xF00, 0xF0, 0xF, 0xF000);
    const PixelLayout x4r4g4b4 = MaskLayout(16, 0xF00, 0xF0, 0xF, 0);
    const PixelLayout bgr24 = MaskLayout(24, 0xFF, 0xFF00, 0xFF0000, 0);
    struct Pair {
        const char* name;
        PixelLayout dest, source;
    };
    const Pair pairs[] = {
        {"rgb24 to argb8", kArgb8, kRgb24},
        {"rgb24 to xrgb8", kXrgb8, kRgb24},
        {"rgb24 to a1r5g5b5", kArgb1555, kRgb24},
        {"rgb24 to a4r4g4b4", argb4444, kRgb24},
        {"rgb24 to 5-6-5", kRgb565, kRgb24},
        {"bgr24 to argb8", kArgb8, bgr24},
        {"xrgb8 to a1r5g5b5", kArgb1555, kXrgb8},
        {"xrgb8 to rgb24", kRgb24, kXrgb8},
        {"x1r5g5b5 to a4r4g4b4", argb4444, kXrgb1555},
        {"x4r4g4b4 to argb4444", argb4444, x4r4g4b4},
        {"argb8 to a1r5g5b5", kArgb1555, kArgb8},
        {"argb8 to rgb24", kRgb24, kArgb8},
    };
    const uint32_t key = 0x3A0505;
    // A fixed seed gives the same pictures in every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so the lowest eight are
        // dropped. The unsigned arithmetic wraps by definition.
        return seed >> 8;
    };
    for (const Pair& pair : pairs) {
        const int sourceBytes = pair.source.bytesPerPixel, destBytes = pair.dest.bytesPerPixel;
        for (int width : {1, 3, 5, 6, 7, 13, 33}) {
            for (int keyed : {0, 1}) {
                for (bool keyPresent : {false, true}) {
                    // the rectangle ends where the last row's bytes end, so a read past it is caught
                    // by the sanitizer build
                    const int height = 3, left = 1, sourceWidth = width + 1;
                    // The odd padding keeps rows from following each other directly. For width 5
                    // from rgb24, a row is 6 pixels or 18 bytes, the pitch is 21, and the buffer
                    // has 2 * 21 + 18 = 60 bytes, with no padding after the last row.
                    const int sourcePitch = sourceWidth * sourceBytes + 3, destPitch = width * destBytes + 5;
                    std::vector<uint8_t> source(size_t(sourcePitch) * (height - 1) +
                                                size_t(sourceWidth) * sourceBytes);
                    // Padding is filled too, so reading it as pixels would change the result.
                    // Without keyed pixels a key colour can still turn up by chance, which does no
                    // harm as both conversions see the same source.
                    for (uint8_t& byte : source) byte = static_cast<uint8_t>(random());
                    if (keyPresent) {
                        // every third pixel the key colour, some with their spare bits set
                        for (int y = 0; y < height; ++y) {
                            // The starting column moves with the row, so keyed pixels fall at
                            // different places in each row. At width 1, where only column 1 is
                            // converted, row 1 supplies the keyed pixel.
                            for (int x = y % 3; x < sourceWidth; x += 3) {
                                uint8_t* pixel = &source[size_t(y) * sourcePitch + size_t(x) * sourceBytes];
                                // Columns 4 to 7, 12 to 15 and so on get every bit outside the
                                // colour masks set, including alpha where the source has it. The
                                // colour is still the key, so the spare bits must not affect the
                                // match.
                                const uint32_t spare = (x & 4) != 0
                                                           ? ~(pair.source.redMask | pair.source.greenMask |
                                                               pair.source.blueMask)
                                                           : 0;
                                const uint32_t value = KeyPixel(pair.source, key) | spare;
                                std::memcpy(pixel, &value, size_t(sourceBytes));
                            }
                        }
                    }
                    // The second buffer is copied from the first before either conversion, so both
                    // start from the same fill. The comparison takes in the padding, where a stray
                    // write by one of them would show.
                    std::vector<uint8_t> fast(size_t(destPitch) * height, 0xC5), general = fast;
                    const IntRect rect{left, 0, left + width, height};
                    ASSERT_EQ(ConvertPixels(fast.data(), destPitch, &pair.dest, source.data(), sourcePitch,
                                            &pair.source, nullptr, 0, nullptr, 0, 0, &rect, 0, keyed, key, 0,
                                            0, 0, 0, 0),
                              0);
                    ASSERT_EQ(image_internal::ConvertPixelsByGeneralRule(
                                  general.data(), destPitch, &pair.dest, source.data(), sourcePitch,
                                  &pair.source, &rect, keyed, key),
                              0);
                    // For sources with alpha, key to alpha has no effect, and both ways must agree
                    // on that as well.
                    EXPECT_EQ(fast, general) << pair.name << ", width " << width << ", key to alpha " << keyed
                                             << (keyPresent ? ", key present" : ", key absent");
                }
            }
        }
    }
    // the test's keyed pixels are the key: the general rule clears their alpha
    const Result keyedRow = Convert(kArgb8, kRgb24, {KeyPixel(kRgb24, key)}, {.keyToAlpha = 1, .key = key});
    // The expected value is the bare key, so its alpha byte is 0. Without this check the
    // comparison above could pass even if neither conversion ever recognised a key pixel.
    EXPECT_EQ(keyedRow.pixels, (std::vector<uint32_t>{key}));
}

}  // namespace
