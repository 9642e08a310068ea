// The game's heaviest picture work on the device: a sprite sheet larger than one texture,
// cut into 32 x 32 cells from the linked resources, drawn with key-colour transparency,
// and refilled after the device lost its textures.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "engine/core/resources.h"
#include "engine/image/image_loader.h"
#include "tests/draw/device_fixture.h"

#ifdef TAVREL_GAME_RESOURCES
namespace {

constexpr int kSheet = 403;  // a 20 x 120 grid: 640 x 3840
constexpr int kColumns = 20, kRows = 120, kCells = kColumns * kRows;
constexpr uint32_t kBackground = 0x204060;

int decodes = 0;
int CountDecode(StreamSource*, ImageBuffer*) {
    ++decodes;
    return -1;  // not a format of its own: the built-in loaders go on
}

struct Placement {
    int x, y;
};
// Where the scene puts the sheet's first five cells that show a sprite; the fourth is
// clipped at the draw area's right edge, the fifth at its bottom.
const Placement kPlacements[] = {{10, 10}, {50, 10}, {300, 200}, {620, 100}, {200, 465}};

class SheetSceneTest : public DeviceDrawTest {
  protected:
    void SetUp() override {
        DeviceDrawTest::SetUp();
        SetColorKey(58, 5, 5);
        const void* data = nullptr;
        int size = 0;
        ASSERT_EQ(GetResourceData(kSheet, "ANIME", &data, &size), 0);
        ASSERT_EQ(LoadImageBuffer(nullptr, data, size, 1, &sheet_, 0), 0);
        for (int cell = 0; cell < kCells && shown_.size() < std::size(kPlacements); ++cell) {
            int sprite = 0;
            for (int y = 0; y < 32; ++y) {
                for (int x = 0; x < 32; ++x) {
                    const uint32_t texel =
                        GetPixelArgb(&sheet_, cell % kColumns * 32 + x, cell / kColumns * 32 + y);
                    sprite += (texel & 0xFFFFFF) != 0x3A0505 ? 1 : 0;
                }
            }
            if (sprite > 64 && sprite < 32 * 32) shown_.push_back(cell);
        }
        ASSERT_EQ(shown_.size(), std::size(kPlacements));
        cells_.assign(kCells, 0);
        decodes = 0;
        ImageLoaders.userLoaders[0] = CountDecode;
        ImageLoaders.userLoaderCount = 1;
        ASSERT_EQ(LoadDivGraphFromResource(kSheet, "ANIME", kCells, kColumns, kRows, 32, 32, cells_.data()),
                  0);
        EXPECT_EQ(decodes, 1);
    }
    void TearDown() override {
        ImageLoaders.userLoaderCount = 0;
        ReleaseImageBuffer(&sheet_);
        DeviceDrawTest::TearDown();
    }

    std::vector<uint32_t> DrawScene() {
        ClearTo(kBackground);
        for (size_t i = 0; i < shown_.size(); ++i) {
            EXPECT_EQ(PutGraph(kPlacements[i].x, kPlacements[i].y, cells_[shown_[i]], 1), 0);
        }
        return ReadBackScreen();
    }

    ImageBuffer sheet_{};
    std::vector<int> cells_;
    std::vector<int> shown_;  // cells with a sprite in them
};

TEST_F(SheetSceneTest, CellsShowTheirTexelsAndKeepKeyPixelsClear) {
    // Cells come in row order, each a window into the one shared backing.
    int x = -1, y = -1;
    for (int i : {0, 19, 20, 2399}) {
        EXPECT_EQ(GetGraphRecord(cells_[i])->offsetX, (i % kColumns) * 32);
        EXPECT_EQ(GetGraphRecord(cells_[i])->offsetY, (i / kColumns) * 32);
    }
    EXPECT_EQ(GetGraphRecord(cells_[0])->backing, GetGraphRecord(cells_[2399])->backing);
    QueryGraphSize(cells_[5], &x, &y);
    EXPECT_EQ(x, 32);

    const auto screen = DrawScene();
    int keyPixels = 0, spritePixels = 0;
    for (size_t i = 0; i < shown_.size(); ++i) {
        const Placement& p = kPlacements[i];
        const int cellX = (shown_[i] % kColumns) * 32, cellY = (shown_[i] / kColumns) * 32;
        for (int row = 0; row < 32 && p.y + row < 480; ++row) {
            for (int column = 0; column < 32 && p.x + column < 640; ++column) {
                const uint32_t texel = GetPixelArgb(&sheet_, cellX + column, cellY + row) & 0xFFFFFF;
                const bool key = texel == 0x3A0505;
                keyPixels += key ? 1 : 0;
                spritePixels += key ? 0 : 1;
                ASSERT_EQ(screen[(p.y + row) * 640 + p.x + column], key ? kBackground : texel)
                    << "cell " << shown_[i] << " at " << column << "," << row;
            }
        }
    }
    EXPECT_GT(keyPixels, 0);
    EXPECT_GT(spritePixels, 5 * 64);
}

TEST_F(SheetSceneTest, LostTexturesComeBackPixelIdenticalFromOneDecode) {
    const auto before = DrawScene();
    ReleaseAllGraphTextures();
    ASSERT_EQ(RecreateAllGraphTextures(), 0);
    const auto blank = DrawScene();
    EXPECT_NE(blank, before);  // the new textures start empty
    decodes = 0;
    ASSERT_EQ(RunGraphRestore(), 0);
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(DrawScene(), before);
}

TEST_F(SheetSceneTest, ReleasingEveryCellFreesTheSharedSource) {
    GraphSource* source = GetGraphRecord(cells_[0])->source;
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->refCount, kCells);
    EXPECT_EQ(GetGraphRecord(cells_[kCells - 1])->source, source);
    for (int i = 0; i < kCells - 1; ++i) ReleaseGraph(cells_[i]);
    EXPECT_EQ(source->refCount, 1);
    ReleaseGraph(cells_[kCells - 1]);
    EXPECT_EQ(Graphs.liveCount, 0);
}

TEST_F(SheetSceneTest, MissingResourcesMakeNoHandle) {
    const int live = Graphs.liveCount;
    EXPECT_EQ(LoadGraphFromResource(999, "CG"), -1);
    EXPECT_EQ(LoadDivGraphFromResource(418, "ANIME", 4, 2, 2, 32, 32, cells_.data()), -1);
    EXPECT_EQ(Graphs.liveCount, live);
}

}  // namespace
#endif
