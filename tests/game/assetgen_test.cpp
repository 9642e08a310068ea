// The generated pictures and sounds: the same bytes on every run, and the properties the
// game relies on (sizes, sheet grids, the key colour, a different pose in every frame).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/animation_table.h"
#include "tests/support/test_support.h"
#include "tools/assetgen/assets.h"

namespace {

// Pixels are packed as three bytes each, top row first, with no padding between rows. A picture
// that could not be decoded has width and height 0.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    // The match is exact on all three channels, so a colour one step away counts as drawn. The
    // coordinates are not checked against the size.
    bool IsKey(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return p[0] == 58 && p[1] == 5 && p[2] == 5;
    }
    // The `width` and `height` here are those of the box and hide the members of the same name;
    // IsKey still steps rows by the picture's own width. The box must lie inside the picture.
    int CountNonKey(int left, int top, int width, int height) const {
        int count = 0;
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x) count += !IsKey(x, y);
        return count;
    }
};

// Whether at least `minimum` pixels differ between a box of one picture and an equal box
// of another (stops counting there: the sheets are large).
bool DifferInAtLeast(int minimum, const Picture& a, int ax, int ay, const Picture& b, int bx, int by,
                     int width, int height) {
    int count = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* rowA = &a.rgb[(static_cast<size_t>(ay + y) * a.width + ax) * 3];
        const uint8_t* rowB = &b.rgb[(static_cast<size_t>(by + y) * b.width + bx) * 3];
        // Equal rows are skipped with one comparison, and only differing rows are walked pixel by
        // pixel. A pixel counts once however many of its channels differ.
        if (std::memcmp(rowA, rowB, static_cast<size_t>(width) * 3) == 0) continue;
        for (int x = 0; x < width * 3; x += 3)
            if (std::memcmp(rowA + x, rowB + x, 3) != 0 && ++count >= minimum) return true;
    }
    return false;
}

std::string AssetPath(const assetgen::Asset& asset) {
    return std::string(TAVREL_ASSET_DIR) + "/" + asset.fileName;
}

// Either failure returns a picture of size 0, which the callers' size assertions then catch.
Picture DecodePng(const std::string& bytes) {
    Picture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return picture;
    // The format has to be set before the buffer is sized, since PNG_IMAGE_SIZE derives the bytes
    // per pixel from it.
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return {};
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    return picture;
}

// Throws when no asset matches, so a missing type or id ends the calling test instead of yielding
// some other asset.
const assetgen::Asset& FindAsset(const char* type, int id) {
    for (const auto& asset : assetgen::AllAssets())
        if (asset.type == type && asset.id == id) return asset;
    throw std::runtime_error("no such asset");
}

// Starts at the last byte and shifts upwards: 44 AC 00 00 gives 0xAC44 = 44100. The cast to
// uint8_t keeps bytes from 0x80 up from being sign-extended over the higher bits.
uint32_t ReadLittleEndian(const std::string& bytes, size_t offset, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

TEST(AssetGenerator, BuildOutputEqualsAFreshRunForEveryResource) {
    std::set<std::string> ids;
    for (const auto& asset : assetgen::AllAssets()) {
        ids.insert(asset.type + std::to_string(asset.id));
        const std::string built = test_support::ReadFileBytes(AssetPath(asset));
        ASSERT_FALSE(built.empty()) << asset.fileName;
        // Comparing inside EXPECT_TRUE keeps a failure message to the file name instead of
        // printing both byte strings.
        EXPECT_TRUE(built == assetgen::GenerateAsset(asset)) << asset.fileName << " differs between runs";
    }
    // Type and id are joined as the key, so two assets sharing both would shrink the set below 41
    // and fail here.
    EXPECT_EQ(ids.size(), 3u + 18u + 2u + 18u);
}

TEST(AssetGenerator, PicturesAreFullScreenAndOverlaysShowTheBackgroundThroughTheKeyColour) {
    for (int id = 300; id <= 302; ++id) {
        const Picture picture = DecodePng(test_support::ReadFileBytes(AssetPath(FindAsset("CG", id))));
        ASSERT_EQ(picture.width, 640) << id;
        ASSERT_EQ(picture.height, 480) << id;
        const int opaque = picture.CountNonKey(0, 0, 640, 480);
        if (id == 302) {
            EXPECT_EQ(opaque, 640 * 480) << "the background has no transparent pixel";
        } else {
            // An overlay must draw more than 15360 and fewer than 153600 of its 307200 pixels.
            EXPECT_GT(opaque, 640 * 480 / 20) << id;
            EXPECT_LT(opaque, 640 * 480 / 2) << id;
            // The button column stays clear, so the game's buttons sit on the background.
            EXPECT_EQ(picture.CountNonKey(30, 100, 211, 361), 0) << id;
        }
    }
    const Picture clothed = DecodePng(test_support::ReadFileBytes(AssetPath(FindAsset("CG", 300))));
    const Picture armoured = DecodePng(test_support::ReadFileBytes(AssetPath(FindAsset("CG", 301))));
    EXPECT_TRUE(DifferInAtLeast(5000, clothed, 0, 0, armoured, 0, 0, 640, 480))
        << "the two overlays look alike";
}

// Every sheet has its scene's grid; every frame block of every layer holds a figure;
// consecutive frames and any two distinct blocks differ visibly; the cells no frame
// names stay transparent; the two versions of a scene differ.
TEST(AssetGenerator, SpriteSheetsDrawADifferentPoseInEveryFrame) {
    for (int variant = 0; variant < game::VariantCount; ++variant) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        const int scene = variant % game::SceneCount;
        const game::SheetGrid grid = game::SheetGridOfScene(scene);
        const Picture sheet =
            DecodePng(test_support::ReadFileBytes(AssetPath(FindAsset("ANIME", 400 + variant))));
        // These assertions also stop a sheet that failed to decode, before any cell position is
        // used to read its pixels.
        ASSERT_EQ(sheet.width, grid.cols * 32);
        ASSERT_EQ(sheet.height, grid.rows * 32);

        // One flag for each 32 by 32 cell, indexed row by row like the cell numbers in the
        // animation table.
        std::vector<bool> covered(static_cast<size_t>(grid.cols) * grid.rows);
        std::set<int> blocks;
        for (int layer = 0; layer < game::LayersPerScene; ++layer) {
            // The table is flat with four entries to a scene, so scene 2, layer 1 is entry 9.
            const game::AnimationEntry& animation = game::AnimationTable[scene * 4 + layer];
            const int width = animation.cols * 32, height = animation.rows * 32;
            const int frames = game::FrameCountOf(animation);
            for (int frame = 0; frame < frames; ++frame) {
                const int cell = animation.firstCell[frame];
                // A cell number becomes a pixel position: on a grid 10 columns wide, cell 23 is
                // column 3, row 2, at (96, 64).
                const int x = cell % grid.cols * 32, y = cell / grid.cols * 32;
                // Must hold before the block is read: a box past the right edge would run on into
                // the next pixel row, and one past the bottom would leave the buffer.
                ASSERT_LE(x + width, sheet.width);
                ASSERT_LE(y + height, sheet.height);
                // More than a fiftieth of the block must be drawn; for a 64 by 64 block that is
                // more than 81 pixels.
                EXPECT_GT(sheet.CountNonKey(x, y, width, height), width * height / 50)
                    << "empty frame " << frame;
                // The remainder wraps the last frame round to the first, so the loop point is
                // checked too. An animation with a single frame would be compared with itself and
                // fail.
                const int next = animation.firstCell[(frame + 1) % frames];
                const int nextX = next % grid.cols * 32, nextY = next / grid.cols * 32;
                EXPECT_TRUE(
                    DifferInAtLeast(width * height / 100, sheet, x, y, sheet, nextX, nextY, width, height))
                    << "layer " << layer << " frame " << frame << " looks like the next";
                for (int r = 0; r < animation.rows; ++r)
                    for (int c = 0; c < animation.cols; ++c) covered[cell + r * grid.cols + c] = true;
                // Frames and layers may name the same block; the set keeps it once, so the
                // pairwise check below does not compare a block with itself.
                blocks.insert(cell);
            }
        }
        // All blocks of one sheet are the same size within a scene.
        const game::AnimationEntry& shape = game::AnimationTable[scene * 4];
        for (int a : blocks) {
            for (int b : blocks) {
                // Takes each unordered pair once and skips a block paired with itself.
                if (a >= b) continue;
                // At least one pixel in a hundred must differ, which is 40 for a block of 2 by 2
                // cells.
                EXPECT_TRUE(DifferInAtLeast(shape.cols * shape.rows * 32 * 32 / 100, sheet,
                                            a % grid.cols * 32, a / grid.cols * 32, sheet, b % grid.cols * 32,
                                            b / grid.cols * 32, shape.cols * 32, shape.rows * 32))
                    << "blocks " << a << " and " << b;
            }
        }
        for (int cell = 0; cell < grid.cols * grid.rows; ++cell) {
            if (covered[cell]) continue;
            ASSERT_EQ(sheet.CountNonKey(cell % grid.cols * 32, cell / grid.cols * 32, 32, 32), 0)
                << "cell " << cell;
        }
    }
    const Picture first = DecodePng(test_support::ReadFileBytes(AssetPath(FindAsset("ANIME", 400))));
    const Picture second = DecodePng(test_support::ReadFileBytes(AssetPath(FindAsset("ANIME", 409))));
    // Any single differing byte satisfies this, a weaker demand than the pixel counts used within
    // a sheet.
    EXPECT_NE(first.rgb, second.rgb);
}

TEST(AssetGenerator, SoundsAreDistinctStereoPcmAt44100) {
    std::set<std::string> sampleData;
    for (const auto& asset : assetgen::AllAssets()) {
        if (asset.type != "SE" && asset.type != "VOICE") continue;
        SCOPED_TRACE(asset.fileName);
        const std::string bytes = test_support::ReadFileBytes(AssetPath(asset));
        // The fixed offsets read below all lie within these first 44 bytes, so a shorter file has
        // to stop here.
        ASSERT_GE(bytes.size(), 44u);
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        // The RIFF size leaves out the tag and the size field itself, 8 bytes together.
        EXPECT_EQ(ReadLittleEndian(bytes, 4, 4), bytes.size() - 8);
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(ReadLittleEndian(bytes, 20, 2), 1u);      // PCM
        EXPECT_EQ(ReadLittleEndian(bytes, 22, 2), 2u);      // stereo
        EXPECT_EQ(ReadLittleEndian(bytes, 24, 4), 44100u);  // rate
        // Two channels of two bytes make 4 bytes per sample frame, hence 176400 bytes a second.
        EXPECT_EQ(ReadLittleEndian(bytes, 28, 4), 44100u * 4);
        EXPECT_EQ(ReadLittleEndian(bytes, 32, 2), 4u);
        EXPECT_EQ(ReadLittleEndian(bytes, 34, 2), 16u);
        EXPECT_EQ(bytes.substr(36, 4), "data");
        const uint32_t dataBytes = ReadLittleEndian(bytes, 40, 4);
        EXPECT_EQ(dataBytes, bytes.size() - 44);
        // Between a tenth of a second and two seconds, and audible.
        EXPECT_GT(dataBytes, 44100u * 4 / 10);
        EXPECT_LT(dataBytes, 44100u * 4 * 2);
        int peak = 0;
        // Walks the samples of both channels alike. The int16_t cast restores the sign, so FF FF
        // reads as -1 and not 65535, and the negative half of the wave counts towards the peak.
        for (size_t i = 44; i + 1 < bytes.size(); i += 2)
            peak = std::max(peak, std::abs(static_cast<int16_t>(ReadLittleEndian(bytes, i, 2))));
        EXPECT_GT(peak, 8000);
        // Only the bytes after the header are stored, and insert reports false when an earlier
        // clip had the same ones.
        EXPECT_TRUE(sampleData.insert(bytes.substr(44)).second) << "two clips are the same";
    }
    // Guards against the loop passing with too few sounds, as the type filter would silently skip
    // a renamed one.
    EXPECT_EQ(sampleData.size(), 20u);
}

}  // namespace
