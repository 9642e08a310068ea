// Transfers into graphs on devices that lack formats: the format table falls back, and
// each kind of picture still lands in the format its texture really has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/graphics/device/texture_formats.h"
#include "engine/graphics/draw/draw_internal.h"
#include "tests/draw/device_fixture.h"
#include "tests/image/image_fixtures.h"

namespace {

using namespace platform;
namespace gpu_testing = platform::testing;

// Two DXT blocks of 4 x 4 pixels fit along each side, four in the picture.
constexpr int kSide = 8;
constexpr uint32_t kKey = 0x3A0505;  // no picture colour but the key-coloured pixels
constexpr uint32_t kBackground = 0x336699;

// Channels that every format the table can choose holds within a few steps (multiples of
// 0x33 are exact in 4 bits, off by at most 4 in 5 bits).
uint32_t ColourAt(int x, int y) {
    // The remainders 0 to 5 give channels from 0 to 255: pixel (3, 1) is 0x9933CC. The top byte
    // stays 0, so MakePicture can put an alpha there.
    return static_cast<uint32_t>((x % 6) * 0x33) << 16 | static_cast<uint32_t>((y % 6) * 0x33) << 8 |
           static_cast<uint32_t>(((x + y) % 6) * 0x33);
}

// The DXT kinds must stay last and in this order, because MakePicture tests for kind >= Dxt1 and
// derives the compression from the distance to Dxt1.
enum class Kind { Colour32, Colour16, Alpha, KeyColoured, Dxt1, Dxt2, Dxt3, Dxt4, Dxt5 };

struct Picture {
    // For pictures held in bytes, the pixel pointer refers into that vector. Returning or moving a
    // Picture keeps the vector's buffer and so the pointer; a copy would still point into the
    // original.
    ImageBuffer image{};
    std::vector<uint8_t> bytes;  // the pixels of pictures not made by CreateImageBuffer
};

// One DXT block's colour part: every pixel takes the first colour (R5G6B5).
void PutColourBlock(std::vector<uint8_t>* bytes, uint16_t colour) {
    // The first end point is stored low byte first. The second end point and the four bytes of
    // two-bit indices are 0, and index 0 selects the first end point.
    for (uint8_t byte : {static_cast<uint8_t>(colour & 255), static_cast<uint8_t>(colour >> 8), uint8_t{0},
                         uint8_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{0}}) {
        bytes->push_back(byte);
    }
}

// An 8 x 8 picture of the kind: four opaque blocks (red, green, blue, white) for DXT kinds.
Picture MakePicture(Kind kind) {
    Picture picture;
    ImageBuffer& image = picture.image;
    if (kind >= Kind::Dxt1) {
        const uint32_t compression =
            kCompressionDxt1 + static_cast<uint32_t>(kind) - static_cast<uint32_t>(Kind::Dxt1);
        for (uint16_t colour : {uint16_t{0xF800}, uint16_t{0x07E0}, uint16_t{0x001F}, uint16_t{0xFFFF}}) {
            if (compression == kCompressionDxt2 || compression == kCompressionDxt3) {
                picture.bytes.insert(picture.bytes.end(), 8, 0xFF);  // explicit alpha, all opaque
            } else if (compression != kCompressionDxt1) {
                // The six zero bytes are the indices, which select the first end point for all 16
                // pixels.
                const uint8_t opaque[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};  // both end points 255
                picture.bytes.insert(picture.bytes.end(), opaque, opaque + 8);
            }
            PutColourBlock(&picture.bytes, colour);
        }
        InitArgb8Layout(&image.layout);
        image.layout.compression = compression;
        // Bits per pixel: a DXT1 block packs 16 pixels into 8 bytes, which is 4 bits each, and the
        // other kinds use 16 bytes, which is 8.
        image.layout.depth = compression == kCompressionDxt1 ? 4 : 8;
        image.width = image.height = kSide;
        image.pixels = picture.bytes.data();
        return picture;
    }
    if (kind == Kind::Colour16) {
        picture.bytes.assign(kSide * kSide * 2, 0);
        InitLayoutFromMasks(&image.layout, 16, 0xF800, 0x07E0, 0x001F, 0);
        image.width = image.height = kSide;
        image.pitch = kSide * 2;
        image.pixels = picture.bytes.data();
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                // channels of 0 or 255 only, which R5G6B5 holds exactly
                const int index = x + y;
                // The low three bits of the index switch red, green and blue: at (1, 2) the index
                // is 3, so the pixel is red plus green, yellow.
                SetImagePixel(&image, x, y, index & 1 ? 255 : 0, index & 2 ? 255 : 0, index & 4 ? 255 : 0,
                              255);
            }
        }
        return picture;
    }
    EXPECT_EQ(
        kind == Kind::Alpha ? CreateArgb8Image(kSide, kSide, &image) : CreateXrgb8Image(kSide, kSide, &image),
        0);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            uint32_t pixel = ColourAt(x, y);
            // Columns 0 to 2 are clear, 3 to 5 partly covered and 6 and 7 opaque. 0x88 is 8 * 17,
            // so four bits of alpha hold it exactly.
            if (kind == Kind::Alpha) pixel |= static_cast<uint32_t>(x < 3 ? 0x00 : x < 6 ? 0x88 : 0xFF) << 24;
            // Every third diagonal takes the key colour.
            if (kind == Kind::KeyColoured && (x + y) % 3 == 0) pixel = kKey;
            reinterpret_cast<uint32_t*>(image.pixels + y * image.pitch)[x] = pixel;
        }
    }
    return picture;
}

void ReleasePicture(Picture* picture) {
    // A filled vector owns the pixels itself, so only images made by the engine's create calls are
    // released here.
    if (picture->bytes.empty()) ReleaseImageBuffer(&picture->image);
}

// What the screen shows of the picture drawn with transparency over the background.
std::vector<uint32_t> ExpectedPixels(const Picture& picture, Kind kind) {
    ImageBuffer decoded{};
    const ImageBuffer* image = &picture.image;
    // DXT pictures are decoded in software first, since GetPixelArgb is to read single pixels
    // below.
    if (image->layout.compression != kCompressionNone) {
        EXPECT_EQ(DecodeDxtImageCopy(image, &decoded), 0);
        image = &decoded;
    }
    std::vector<uint32_t> expected;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const uint32_t argb = GetPixelArgb(image, x, y);
            // Only the alpha picture uses its top byte. Plain 32-bit pixels have 0 there and would
            // otherwise be expected to vanish.
            int alpha = kind == Kind::Alpha ? static_cast<int>(argb >> 24) : 255;
            if (kind == Kind::KeyColoured && (argb & 0xFFFFFF) == kKey) alpha = 0;
            uint32_t shown = 0;
            for (int shift : {0, 8, 16}) {
                const int source = static_cast<int>(argb >> shift & 255);
                const int under = static_cast<int>(kBackground >> shift & 255);
                // Adding 127 rounds to the nearest step. Red in column 3 of the alpha picture is
                // 153 at alpha 136 over 51: (20808 + 6069 + 127) / 255 gives 105.
                shown |= static_cast<uint32_t>((source * alpha + under * (255 - alpha) + 127) / 255) << shift;
            }
            expected.push_back(shown);
        }
    }
    ReleaseImageBuffer(&decoded);
    return expected;
}

// Each channel may differ by up to 8, which leaves room for formats with few bits; the top byte is
// ignored.
bool Near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>(a >> shift & 255) - static_cast<int>(b >> shift & 255)) > 8)
            return false;
    }
    return true;
}

// A card without some texture formats, and the fall-backs its format table must hold.
struct ProfileCase {
    const char* name;
    // Taken out of the test GPU's set of formats; an empty list leaves that set as it is.
    std::vector<int> missing;
    std::vector<std::pair<int, int>> slots;  // slot, format
};

// Slot kSlotDxt1 + n belongs to DXT(n + 1). Several cases together show a chain of fall-backs: the
// DXT1 slot takes A1R5G5B5 when the DXT formats are missing, A8R8G8B8 when A1R5G5B5 is missing
// too, and A4R4G4B4 when all of these are.
const ProfileCase kProfiles[] = {
    {"no DXT2 or DXT4 (the GL profile)",
     {},
     {{kSlotDxt1 + 1, kFormatA8R8G8B8}, {kSlotDxt1 + 3, kFormatA8R8G8B8}}},
    {"no A8R8G8B8",
     {kFormatA8R8G8B8},
     {{kSlotAlpha32, kFormatA4R4G4B4},
      {kSlotAlphaTest32, kFormatA1R5G5B5},
      {kSlotDxt1 + 1, kFormatA4R4G4B4}}},
    {"no A4R4G4B4", {kFormatA4R4G4B4}, {{kSlotAlpha16, kFormatA8R8G8B8}}},
    {"no A1R5G5B5 or DXT1",
     {kFormatA1R5G5B5, kFormatDxt1},
     {{kSlotAlphaTest16, kFormatA8R8G8B8}, {kSlotDxt1, kFormatA8R8G8B8}}},
    {"no A8R8G8B8, A1R5G5B5 or DXT format",
     {kFormatA8R8G8B8, kFormatA1R5G5B5, kFormatDxt1, kFormatDxt3, kFormatDxt5},
     {{kSlotAlphaTest16, kFormatA4R4G4B4},
      {kSlotAlphaTest32, kFormatA4R4G4B4},
      {kSlotDxt1, kFormatA4R4G4B4}}},
    {"no X8R8G8B8", {kFormatX8R8G8B8}, {{kSlotColor32, kFormatR5G6B5}}},
    {"no R5G6B5", {kFormatR5G6B5}, {{kSlotColor16, kFormatX1R5G5B5}}},
    {"no DXT format",
     {kFormatDxt1, kFormatDxt3, kFormatDxt5},
     {{kSlotDxt1, kFormatA1R5G5B5}, {kSlotDxt1 + 2, kFormatA8R8G8B8}, {kSlotDxt1 + 4, kFormatA8R8G8B8}}},
    {"no DXT format, no A8R8G8B8",
     {kFormatDxt1, kFormatDxt3, kFormatDxt5, kFormatA8R8G8B8},
     {{kSlotDxt1 + 2, kFormatA4R4G4B4}, {kSlotDxt1 + 4, kFormatA4R4G4B4}}},
};

const Kind kKinds[] = {Kind::Colour32, Kind::Colour16, Kind::Alpha, Kind::KeyColoured, Kind::Dxt1,
                       Kind::Dxt2,     Kind::Dxt3,     Kind::Dxt4,  Kind::Dxt5};
// Matched to kKinds by position, so both lists must be changed together.
const char* const kKindNames[] = {"32-bit", "16-bit", "alpha", "key-coloured", "DXT1",
                                  "DXT2",   "DXT3",   "DXT4",  "DXT5"};

// The ways a picture becomes a graph: the loader's (which decides whether DXT blocks are
// kept), a graph of the picture's own kind written by a transfer, and a PNG file of it
// decoded band by band straight into the graph's textures.
enum class Way { Loaded, Transferred, PngBands };
const Way kWays[] = {Way::Loaded, Way::Transferred, Way::PngBands};
// Indexed by the value of Way, so the order has to follow the enum.
const char* const kWayNames[] = {", loaded", ", transferred", ", from PNG bands"};

// Only pictures of 32-bit pixels are made into PNG files.
bool HasWay(Kind kind, Way way) {
    return way != Way::PngBands || kind == Kind::Colour32 || kind == Kind::Alpha || kind == Kind::KeyColoured;
}

image_fixtures::Bytes EncodeAsPng(const ImageBuffer& image, bool withAlpha) {
    // In PNG, colour type 6 is RGB with alpha and 2 is RGB alone, so the alpha byte below is added
    // for type 6 only.
    image_fixtures::PngSpec spec{
        .width = image.width, .height = image.height, .colorType = withAlpha ? 6 : 2};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint32_t argb = GetPixelArgb(&image, x, y);
            // PNG stores red first, hence the shifts from high to low.
            for (int shift : {16, 8, 0}) spec.rows.push_back(static_cast<uint8_t>(argb >> shift));
            if (withAlpha) spec.rows.push_back(static_cast<uint8_t>(argb >> 24));
        }
    }
    return image_fixtures::EncodePng(spec);
}

int MakeGraph(const Picture& picture, Kind kind, Way way) {
    if (way == Way::Loaded) return CreateGraphFromBaseImage(&picture.image, nullptr);
    if (way == Way::PngBands) {
        const image_fixtures::Bytes file = EncodeAsPng(picture.image, kind == Kind::Alpha);
        return CreateGraphFromPngRows(file.data(), static_cast<int>(file.size()));  // -2: not by bands
    }
    // This only makes a graph fit for the picture; the transfer below writes the pixels. If that
    // fails the graph is released here, so a caller that gets -1 has nothing to free.
    const int graph = NewGraphForBaseImage(&picture.image, nullptr);
    if (graph >= 0 &&
        TransferImageToWholeGraph(nullptr, nullptr, nullptr, 0, &picture.image, nullptr, 0, 0, graph) != 0) {
        ReleaseGraph(graph);
        return -1;
    }
    return graph;
}

class GraphTransferTest : public DeviceDrawTest {
  protected:
    // The device is stopped while its reduced profile still applies; only then is the default
    // profile restored for later tests.
    void TearDown() override {
        DeviceDrawTest::TearDown();
        gpu_testing::ResetGpuProfile();
    }
};

// Every fall-back of the format table, for graphs of 32 and 16 bits, made every way: the
// pixels drawn are the picture's.
TEST_F(GraphTransferTest, EveryFallBackFormatShowsThePicture) {
    SetColorKey(kKey >> 16, kKey >> 8 & 255, kKey & 255);
    for (const ProfileCase& profile : kProfiles) {
        // The profile has to be in place before the probe, which refills the format slots that
        // StartTestDevice had set by hand.
        gpu_testing::SetGpuProfile(gpu_testing::GpuProfileWithoutTextureFormats(profile.missing));
        ASSERT_EQ(ProbeTextureFormats(), 0) << profile.name;
        for (const auto& [slot, format] : profile.slots)
            EXPECT_EQ(Device.formats.slots[slot], format) << profile.name << ", slot " << slot;
        for (int depth : {0, 16}) {
            for (Way way : kWays) {
                const std::string where = std::string(profile.name) + (depth == 16 ? ", 16-bit graphs" : "") +
                                          kWayNames[static_cast<int>(way)];
                Graphics.draw.newGraphColorDepth = depth;
                // Cleared for each round, or the pictures of the last one would show through the
                // transparent pixels.
                ClearTo(kBackground);
                // -1 marks a kind that this way cannot make, and the drawing loop passes over it.
                std::vector<int> graphs(std::size(kKinds), -1);
                std::vector<std::vector<uint32_t>> expected(std::size(kKinds));
                for (size_t i = 0; i < graphs.size(); ++i) {
                    const Kind kind = kKinds[i];
                    if (!HasWay(kind, way)) continue;
                    // Set before the graph is made, and on for the key-coloured picture alone, as
                    // in ExpectedPixels.
                    Graphics.draw.colorKeyEnabled = kind == Kind::KeyColoured ? 1 : 0;
                    Picture picture = MakePicture(kind);
                    graphs[i] = MakeGraph(picture, kind, way);
                    EXPECT_GE(graphs[i], 0) << where << ", " << kKindNames[i];
                    if (way == Way::Loaded && graphs[i] >= 0) {
                        // DXT blocks are kept only where the device has the picture's own format.
                        const uint32_t compression = picture.image.layout.compression;
                        // Compression 3, for example, looks in slot kSlotDxt1 + 2. When that slot
                        // holds a fall-back, such as A8R8G8B8 for DXT2, the loader must have
                        // decoded the blocks, and the graph reports no compression.
                        const bool deviceHasIt = compression != kCompressionNone &&
                                                 Device.formats.slots[kSlotDxt1 + compression - 1] ==
                                                     DxtTextureFormat(compression);
                        EXPECT_EQ(GetGraphRecord(graphs[i])->backing->desc.compression,
                                  deviceHasIt ? compression : kCompressionNone)
                            << where << ", " << kKindNames[i];
                    }
                    // Worked out before the release below, which can free the pixels it reads.
                    expected[i] = ExpectedPixels(picture, kind);
                    ReleasePicture(&picture);
                }
                for (size_t i = 0; i < graphs.size(); ++i) {
                    // A step of 20 leaves 12 columns of background between pictures 8 wide; the
                    // ninth starts at column 170. All are drawn before the single read-back.
                    if (graphs[i] >= 0) PutGraph(10 + 20 * static_cast<int>(i), 10, graphs[i], 1);
                }
                const std::vector<uint32_t> screen = ReadBackScreen();
                for (size_t i = 0; i < graphs.size(); ++i) {
                    // Skipped kinds have an empty expected list, which must not be indexed.
                    if (!HasWay(kKinds[i], way)) continue;
                    int wrong = 0;
                    uint32_t firstShown = 0, firstExpected = 0;
                    for (int y = 0; y < kSide; ++y) {
                        for (int x = 0; x < kSide; ++x) {
                            const uint32_t shown = screen[(10 + y) * 640 + 10 + 20 * i + x];
                            const uint32_t want = expected[i][y * kSide + x];
                            if (Near(shown, want)) continue;
                            // Counts every wrong pixel but keeps only the first pair, so a bad
                            // picture gives one message and not up to 64.
                            if (wrong++ == 0) firstShown = shown, firstExpected = want;
                        }
                    }
                    EXPECT_EQ(wrong, 0) << where << ", " << kKindNames[i] << std::hex << ": shows "
                                        << firstShown << " for " << firstExpected;
                    ReleaseGraph(graphs[i]);
                }
            }
        }
    }
}

}  // namespace
