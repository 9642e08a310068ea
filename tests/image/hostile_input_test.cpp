// Damaged and crafted files: every reader refuses them (or cuts them at the image's edge)
// without reading or writing past its blocks, and frees everything it allocated.
// Run under the sanitizer build, these catch overruns as well as wrong results.
#include <gtest/gtest.h>
#include <malloc.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
// clang-format off: jpeglib.h needs size_t and FILE declared before it
#include <jpeglib.h>
// clang-format on

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "engine/image/image.h"
#include "engine/image/image_loader.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/test_support.h"

// Every libpng read structure made in this binary takes its memory from the watch below:
// the link wraps png_create_read_struct (tests/image/CMakeLists.txt).
namespace {
struct PngMemoryWatch {
    size_t largestRequest = 0;
    size_t refusedAbove = 64 << 20;  // what a crafted file asks beyond this fails, as on a full machine
};
PngMemoryWatch pngMemory;

png_voidp WatchedPngAlloc(png_structp, png_alloc_size_t size) {
    pngMemory.largestRequest = std::max(pngMemory.largestRequest, static_cast<size_t>(size));
    return size > pngMemory.refusedAbove ? nullptr : std::malloc(size);
}
void WatchedPngFree(png_structp, png_voidp block) {
    std::free(block);
}
}  // namespace

extern "C" png_structp __wrap_png_create_read_struct(png_const_charp version, png_voidp errorPointer,
                                                     png_error_ptr onError, png_error_ptr onWarning) {
    return png_create_read_struct_2(version, errorPointer, onError, onWarning, nullptr, WatchedPngAlloc,
                                    WatchedPngFree);
}

// The bytes libpng itself is given: the link also wraps png_set_read_fn, so every read
// function the engine installs is counted here first. What libpng is not given it cannot
// inflate.
namespace {
struct PngReadWatch {
    size_t bytes = 0;
    png_rw_ptr engineRead = nullptr;
};
PngReadWatch pngReads;

void CountPngRead(png_structp png, png_bytep data, size_t length) {
    pngReads.engineRead(png, data, length);
    pngReads.bytes += length;  // not reached when the engine's read leaves by a long jump
}
}  // namespace

extern "C" void __real_png_set_read_fn(png_structp png, png_voidp io, png_rw_ptr read);
extern "C" void __wrap_png_set_read_fn(png_structp png, png_voidp io, png_rw_ptr read) {
    pngReads.engineRead = read;
    __real_png_set_read_fn(png, io, read != nullptr ? CountPngRead : nullptr);
}

// The blocks libjpeg walks while it takes a file in, counted from its progress calls (one
// before each row of blocks it takes in, and one before each scan's header): the link
// wraps jpeg_start_decompress, which counts ahead of whatever monitor the reader set.
namespace {
struct JpegWalk {
    int64_t blocks = 0;
    int scan = 0;
    JDIMENSION rows = 0;
    void (*readerMonitor)(j_common_ptr) = nullptr;
    jpeg_progress_mgr own{};
};
JpegWalk jpegWalk;

void CountJpegWalk(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number != jpegWalk.scan) {
        jpegWalk.scan = cinfo->input_scan_number;
        jpegWalk.rows = 0;
    }
    const jpeg_component_info* first = cinfo->cur_comp_info[0];
    const int64_t rowBlocks = cinfo->comps_in_scan == 1
                                  ? int64_t{first->width_in_blocks} * first->v_samp_factor
                                  : int64_t{cinfo->MCUs_per_row} * cinfo->blocks_in_MCU;
    jpegWalk.blocks += (cinfo->input_iMCU_row - jpegWalk.rows) * rowBlocks;
    jpegWalk.rows = cinfo->input_iMCU_row;
    if (jpegWalk.readerMonitor != nullptr) jpegWalk.readerMonitor(common);
}
}  // namespace

extern "C" boolean __real_jpeg_start_decompress(j_decompress_ptr cinfo);
extern "C" boolean __wrap_jpeg_start_decompress(j_decompress_ptr cinfo) {
    jpegWalk = JpegWalk{};
    if (cinfo->progress == nullptr) {
        cinfo->progress = &jpegWalk.own;
    } else {
        jpegWalk.readerMonitor = cinfo->progress->progress_monitor;
    }
    cinfo->progress->progress_monitor = CountJpegWalk;
    return __real_jpeg_start_decompress(cinfo);
}

namespace {

using namespace image_fixtures;

Bytes Gradient(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(i * 37));
    return out;
}

struct Fixture {
    const char* name;
    Bytes file;
    // Prefixes that may still load: -1 any (JPEG scans and RLE codes end early by design),
    // else the bytes at the end that are not needed (a BMP's last row padding, a TGA footer;
    // a PNG needs its end chunk whole).
    int optionalTail;
};

std::vector<Fixture> Fixtures() {
    std::vector<uint32_t> palette16;
    for (uint32_t i = 0; i < 16; ++i) palette16.push_back(i * 0x112233);
    return {
        {"png rgb", EncodePng({.width = 6, .height = 5, .rows = Gradient(90)}), 0},
        {"png palette with transparency",
         EncodePng({.width = 4,
                    .height = 2,
                    .colorType = 3,
                    .bitDepth = 2,
                    .palette = {1, 2, 3, 4},
                    .transparency = {0, 99},
                    .rows = {0x1B, 0xE4}}),
         0},
        {"png interlaced grey 16-bit",
         EncodePng({.width = 9,
                    .height = 9,
                    .colorType = 0,
                    .bitDepth = 16,
                    .interlaced = true,
                    .rows = Gradient(162)}),
         0},
        {"jpeg colour", EncodeJpeg(16, 16, 3, Gradient(16 * 16 * 3)), -1},
        {"bmp 8-bit",
         MakeBmp({.width = 5,
                  .height = 3,
                  .bitCount = 8,
                  .palette = {0x123456, 0x654321},
                  .pixels = Gradient(24)}),
         3},
        {"bmp 4-bit",
         MakeBmp({.width = 9, .height = 2, .bitCount = 4, .palette = palette16, .pixels = Gradient(16)}), 3},
        {"bmp rle8",
         MakeBmp({.width = 6,
                  .height = 3,
                  .bitCount = 8,
                  .compression = 1,
                  .palette = {1, 2, 3},
                  .pixels = {4, 1, 0, 3, 1, 2, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 0, 1}}),
         -1},
        {"bmp rle4",
         MakeBmp({.width = 7,
                  .height = 2,
                  .bitCount = 4,
                  .compression = 2,
                  .palette = palette16,
                  .pixels = {7, 0x12, 0, 0, 0, 5, 0xAB, 0xCD, 0xE0, 0, 0, 1}}),
         -1},
        {"bmp 16-bit bit fields",
         MakeBmp({.width = 3,
                  .height = 2,
                  .bitCount = 16,
                  .compression = 3,
                  .masks = {0xF800, 0x7E0, 0x1F},
                  .pixels = Gradient(16)}),
         2},
        {"bmp 1-bit",
         MakeBmp({.width = 17, .height = 2, .bitCount = 1, .palette = {0, 0xFFFFFF}, .pixels = Gradient(8)}),
         1},
        {"tga rle colour-mapped",
         MakeTga({.imageType = 9,
                  .width = 3,
                  .height = 2,
                  .pixelDepth = 8,
                  .colorMapType = 1,
                  .colorMapLength = 3,
                  .colorMapEntryBits = 24,
                  .colorMap = Gradient(9),
                  .data = {0x82, 1, 0x02, 0, 2, 1}}),
         0},
        {"tga true-colour with footer",
         MakeTga({.width = 2, .height = 2, .pixelDepth = 32, .data = Gradient(16), .footer = true}), 26},
        {"bgra 16-bit", MakeBgra(0x10101010, 2, 2, Gradient(32)), 0},
        {"dds dxt3 with mips",
         MakeDds({.flags = 0x21007,
                  .width = 8,
                  .height = 4,
                  .mipCount = 2,
                  .code = 0x33545844,
                  .caps = 0x401008,
                  .data = Gradient(32 + 16)}),
         0},
        {"dds plain 5-6-5", MakeDds({.width = 3, .height = 2, .code = 23, .data = Gradient(12)}), 0},
    };
}
// Every prefix of every fixture: refused (or cut, where the format allows it), and no
// engine block outlives the attempt.
TEST(HostileInput, EveryTruncatedPrefix) {
    for (const Fixture& fixture : Fixtures()) {
        const int blocks = GetAllocBlockCount();
        ImageBuffer image;
        ASSERT_EQ(LoadFromBytes(fixture.file, &image), 0) << fixture.name;
        ReleaseImageBuffer(&image);
        for (size_t length = 0; length < fixture.file.size(); ++length) {
            const Bytes prefix(fixture.file.begin(), fixture.file.begin() + length);
            const int result = LoadFromBytes(prefix, &image);
            if (result == 0) {
                const bool mayLoad =
                    fixture.optionalTail < 0 || length + fixture.optionalTail >= fixture.file.size();
                EXPECT_TRUE(mayLoad) << fixture.name << " loaded from " << length << " bytes";
                ImageBuffer argb{};
                ASSERT_EQ(CreateArgb8Image(image.width, image.height, &argb), 0);
                EXPECT_EQ(BlitImage(0, 0, image.width, image.height, 0, 0, &image, &argb), 0);
                ReleaseImageBuffer(&argb);
                ReleaseImageBuffer(&image);
            }
            EXPECT_EQ(GetAllocBlockCount(), blocks) << fixture.name << " leaked at " << length << " bytes";
        }
    }
}

Bytes Patched(Bytes file, size_t offset, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
    return file;
}

class HostileHeaders : public ::testing::Test {
  protected:
    void SetUp() override {
        std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s", directory.path().c_str());
        StartLogFile();
    }
    std::string Log() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }

    test_support::ScopedTempDirectory directory;
};

TEST_F(HostileHeaders, CraftedHeadersAreRefusedWithALogLine) {
    const Bytes bmp = MakeBmp({.width = 2, .height = 2, .pixels = Gradient(16)});
    const Bytes tga = MakeTga({.imageType = 1,
                               .width = 2,
                               .height = 1,
                               .pixelDepth = 8,
                               .colorMapType = 1,
                               .colorMapLength = 2,
                               .colorMapEntryBits = 24,
                               .colorMap = Gradient(6),
                               .data = {0, 1}});
    const Bytes dds = MakeDds({.width = 4, .height = 4, .code = 22, .data = Gradient(64)});
    struct Case {
        const char* name;
        Bytes file;
        const char* logged;  // null: refused as not this format, silently
    } cases[] = {
        {"bmp width 0", Patched(bmp, 18, {0, 0, 0, 0}), "BMP image refused"},
        {"bmp negative width", Patched(bmp, 18, {0xFE, 0xFF, 0xFF, 0xFF}), "BMP image refused"},
        {"bmp height of the lowest integer", Patched(bmp, 22, {0, 0, 0, 0x80}), "BMP image refused"},
        {"bmp side above 16384", Patched(bmp, 18, {0x01, 0x40, 0, 0}), "BMP image refused"},
        {"bmp bit count 0", Patched(bmp, 28, {0, 0}), "BMP image refused"},
        {"bmp bit count 2", Patched(bmp, 28, {2, 0}), "BMP image refused"},
        {"bmp 12-byte header", Patched(bmp, 14, {12}), "BMP image refused"},
        {"bmp jpeg compression", Patched(bmp, 30, {4}), "BMP image refused"},
        {"bmp rle8 at 24 bits", Patched(bmp, 30, {1}), "BMP image refused"},
        {"bmp data offset past the end", Patched(bmp, 10, {0xFF, 0xFF, 0, 0}), "BMP image refused"},
        {"bmp short rows", Bytes(bmp.begin(), bmp.end() - 5), "BMP image refused"},
        {"bmp gaps in a mask",
         MakeBmp({.width = 1,
                  .height = 1,
                  .bitCount = 16,
                  .compression = 3,
                  .masks = {0xF00F, 0x7E0, 0x1F},
                  .pixels = {1, 2, 3, 4}}),
         "BMP image refused"},
        {"bmp empty mask",
         MakeBmp({.width = 1,
                  .height = 1,
                  .bitCount = 32,
                  .compression = 3,
                  .masks = {0, 0xFF00, 0xFF},
                  .pixels = {1, 2, 3, 4}}),
         "BMP image refused"},
        {"tga colour map past entry 255", Patched(tga, 3, {0xFF, 0}), "TGA image refused"},
        {"tga 16-bit indices", Patched(tga, 16, {16}), "TGA image refused"},
        {"tga colour map truncated", Bytes(tga.begin(), tga.begin() + 20), "TGA image refused"},
        {"tga greyscale type", Patched(tga, 2, {3}), nullptr},
        {"tga width 8193", Patched(tga, 12, {0x01, 0x20}), nullptr},
        {"tga y origin", Patched(tga, 10, {1}), nullptr},
        {"tga rle data ending early",
         MakeTga({.imageType = 10, .width = 4, .height = 1, .data = {0x81, 1, 2, 3, 0x00, 4}}),
         "TGA image refused"},
        {"dds width 0", Patched(dds, 16, {0, 0, 0, 0}), "DDS image refused"},
        {"dds width above 16384", Patched(dds, 16, {0x01, 0x40, 0, 0}), "DDS image refused"},
        {"dds unknown code", Patched(dds, 84, {99}), "DDS image refused"},
        {"dds neither code nor rgb", Patched(dds, 80, {0}), "DDS image refused"},
        {"dds rgb bit count 12",
         MakeDds({.width = 1,
                  .height = 1,
                  .formatFlags = 0x40,
                  .bitCount = 12,
                  .masks = {0xF00, 0xF0, 0xF, 0},
                  .data = Gradient(4)}),
         "DDS image refused"},
        {"dds pitch shorter than a row",
         MakeDds({.flags = 0x100F, .width = 4, .height = 1, .pitch = 3, .code = 22, .data = Gradient(16)}),
         "DDS image refused"},
        {"dds dxt data truncated", MakeDds({.width = 8, .height = 8, .data = Gradient(31)}),
         "DDS image refused"},
        {"dds huge mip count with short data",
         MakeDds({.flags = 0x21007,
                  .width = 4,
                  .height = 4,
                  .mipCount = 0xFFFFFFFF,
                  .caps = 0x401008,
                  .data = Gradient(8)}),
         "DDS image refused"},
        {"bgra width 0", MakeBgra(0x08080808, 0, 4, {}), "BGRA image refused"},
        {"bgra pixels past the cap", MakeBgra(0x08080808, 16384, 16384, Gradient(64)), "BGRA image refused"},
        {"bgra truncated", MakeBgra(0x08080808, 2, 2, Gradient(15)), "BGRA image refused"},
        {"bgra other channel format", MakeBgra(0x05060500, 1, 1, Gradient(4)), nullptr},
        {"png wider than 16384", EncodePng({.width = 16385, .height = 1, .colorType = 0}),
         "PNG image refused"},
        {"png damaged data",
         Patched(EncodePng({.width = 4, .height = 4, .rows = Gradient(48)}), 45, {0x55, 0x55}),
         "PNG image refused"},
        {"jpeg wider than 16384", EncodeJpeg(16385, 1, 1, Bytes(16385, 7)), "JPEG image refused"},
        {"jpeg cmyk", EncodeJpeg(2, 2, 4, Gradient(16)), "JPEG image refused"},  // no blue-green-red form
        {"jpeg header only", Bytes{0xFF, 0xD8}, "JPEG image"},
    };
    for (const Case& c : cases) {
        const int blocks = GetAllocBlockCount();
        const size_t logBefore = Log().size();
        ImageBuffer image;
        EXPECT_EQ(LoadFromBytes(c.file, &image), -1) << c.name;
        EXPECT_EQ(GetAllocBlockCount(), blocks) << c.name;
        const std::string added = Log().substr(logBefore);
        if (c.logged != nullptr) {
            EXPECT_NE(added.find(c.logged), std::string::npos) << c.name << ": " << added;
        } else {
            EXPECT_EQ(added, "") << c.name;
        }
    }
}

// ---- Small files that declare large pictures

// What one load cost, measured in a child process of its own so that nothing an earlier test
// left in this one counts: the loader chain's result, the picture's size, and how far the
// child's resident memory rose above what it started with.
struct LoadCost {
    int result = -2;  // -2: the child ended without reporting
    int width = 0, height = 0;
    int firstByte = -1, lastByte = -1;  // of the pixels
    int64_t peakGrowth = 0;             // bytes
};

int64_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return int64_t{usage.ru_maxrss} * 1024;
}

// Gives the free memory the test program kept back to the system, so that what the load
// allocates is new to the process, and starts the peak afresh from what the process holds.
bool StartPeakAfresh() {
    malloc_trim(0);
    std::FILE* peak = std::fopen("/proc/self/clear_refs", "w");
    if (peak == nullptr) return false;
    const bool reset = std::fputs("5", peak) >= 0;
    return std::fclose(peak) == 0 && reset;
}

LoadCost LoadInChild(const Bytes& file) {
    int report[2];
    if (pipe(report) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        LoadCost cost;
        if (!StartPeakAfresh()) _exit(1);
        const int64_t before = PeakResidentBytes();
        ImageBuffer image;
        cost.result = LoadFromBytes(file, &image);
        cost.peakGrowth = PeakResidentBytes() - before;
        if (cost.result == 0) {
            cost.width = image.width;
            cost.height = image.height;
            cost.firstByte = image.pixels[0];
            cost.lastByte = image.pixels[int64_t{image.pitch} * image.height - 1];
            ReleaseImageBuffer(&image);
        }
        const bool written = write(report[1], &cost, sizeof cost) == sizeof cost;
        _exit(written ? 0 : 1);  // no test framework or leak check at the exit of a copy
    }
    close(report[1]);
    LoadCost cost;
    if (child < 0 || read(report[0], &cost, sizeof cost) != sizeof cost) cost = LoadCost{};
    close(report[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return cost;
}

constexpr int64_t kMegabyte = int64_t{1} << 20;

// An RLE picture is no larger than its codes can fill, at 255 pixels a run of two bytes (a
// million pixels load whatever their codes): a 1,080-byte file of one end-of-bitmap code
// declaring 16384 x 16384 is refused without its 256 MB block, while codes that fill their
// picture load at any size.
TEST_F(HostileHeaders, RlePicturesAreNoLargerThanTheirCodesCanFill) {
    const std::vector<uint32_t> palette(256, 0x102030);
    const Bytes endOfBitmap = {0, 1};
    // rows of eight full runs and the end of the line, as an encoder writes a flat picture
    Bytes fullRuns;
    for (int row = 0; row < 1024; ++row) {
        for (int run = 0; run < 8; ++run) fullRuns.insert(fullRuns.end(), {255, uint8_t(run + 1)});
        fullRuns.insert(fullRuns.end(), {0, 0});
    }
    fullRuns.insert(fullRuns.end(), endOfBitmap.begin(), endOfBitmap.end());
    const int64_t fillable = 255 * int64_t(fullRuns.size() / 2);
    const int widest = 8 * 255;
    struct Case {
        const char* name;
        int width, height, bitCount;
        const Bytes& codes;
        bool loads;
    } cases[] = {
        {"rle8 end of bitmap, 16384 x 16384", 16384, 16384, 8, endOfBitmap, false},
        {"rle4 end of bitmap, 16384 x 16384", 16384, 16384, 4, endOfBitmap, false},
        {"rle8 end of bitmap, a million pixels", 1024, 1024, 8, endOfBitmap, true},
        {"rle8 end of bitmap, a row more than a million pixels", 1024, 1025, 8, endOfBitmap, false},
        {"rle8 full runs filling their picture", widest, 1024, 8, fullRuns, true},
        {"rle4 full runs filling their picture", widest, 1024, 4, fullRuns, true},
        {"rle8 full runs, as many rows as they could fill", widest, int(fillable / widest), 8, fullRuns,
         true},
        {"rle8 full runs, a row more than they could fill", widest, int(fillable / widest) + 1, 8, fullRuns,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file =
            MakeBmp({.width = c.width,
                     .height = c.height,
                     .bitCount = c.bitCount,
                     .compression = c.bitCount == 8 ? 1u : 2u,
                     .palette = c.bitCount == 8 ? palette : std::vector<uint32_t>(16, 0x102030),
                     .pixels = c.codes});
        const size_t logBefore = Log().size();
        const LoadCost cost = LoadInChild(file);
        EXPECT_EQ(cost.result, c.loads ? 0 : -1);
        if (c.loads) {
            EXPECT_EQ(cost.width, c.width);
            EXPECT_EQ(cost.height, c.height);
        } else {
            EXPECT_NE(Log().substr(logBefore).find("BMP image refused"), std::string::npos);
            EXPECT_LT(cost.peakGrowth, 16 * kMegabyte);
        }
    }
    // what the runs fill is the picture the codes describe, bottom row first
    ImageBuffer image;
    ASSERT_EQ(LoadFromBytes(MakeBmp({.width = widest,
                                     .height = 1024,
                                     .bitCount = 8,
                                     .compression = 1,
                                     .palette = palette,
                                     .pixels = fullRuns}),
                            &image),
              0);
    for (const int y : {0, 1023})
        for (int x = 0; x < widest; ++x) ASSERT_EQ(image.pixels[y * image.pitch + x], x / 255 + 1) << x;
    ReleaseImageBuffer(&image);
}

// A 1-bit file becomes RGB24, three bytes a pixel: a plain 11 MB one whose picture would be
// past the 256 MB limit is refused before anything is allocated for it.
TEST_F(HostileHeaders, OneBitPicturesAreCheckedAtTheirDecodedSize) {
    const int width = 16384;
    const int height = int(((int64_t{256} << 20) / (width * 3)) + 1);
    const size_t logBefore = Log().size();
    const LoadCost cost = LoadInChild(MakeBmp({.width = width,
                                               .height = height,
                                               .bitCount = 1,
                                               .palette = {0, 0xFFFFFF},
                                               .pixels = Bytes(size_t{width} / 8 * height, 0x55)}));
    EXPECT_EQ(cost.result, -1);
    EXPECT_LT(cost.peakGrowth, 16 * kMegabyte);
    EXPECT_NE(Log().substr(logBefore).find("BMP image refused: the image size is not allowed"),
              std::string::npos);
}

TEST(HostileInput, RleCodesAreCutAtTheImageEdge) {
    // a 4x2 RLE8 image whose runs, literals and moves all reach past the image
    const Bytes codes = {255, 7,                        // a run far past the row end
                         0,   0,                        // next row
                         0,   2, 3,   0,                // move 3 right: the last column
                         0,   5, 1,   2,   3, 4, 5, 0,  // five literal pixels from there
                         0,   2, 200, 200,              // a move far past the image
                         9,   9};
    ImageBuffer image;
    ASSERT_EQ(
        LoadFromBytes(
            MakeBmp(
                {.width = 4, .height = 2, .bitCount = 8, .compression = 1, .palette = {0}, .pixels = codes}),
            &image),
        0);
    EXPECT_EQ(PixelBytes(image), (Bytes{0, 0, 0, 1, 7, 7, 7, 7}));
    ReleaseImageBuffer(&image);

    // a literal run that claims more bytes than are left
    ASSERT_EQ(LoadFromBytes(MakeBmp({.width = 4,
                                     .height = 1,
                                     .bitCount = 8,
                                     .compression = 1,
                                     .palette = {0},
                                     .pixels = {0, 4, 1, 2}}),
                            &image),
              0);
    EXPECT_EQ(PixelBytes(image), (Bytes{0, 0, 0, 0}));
    ReleaseImageBuffer(&image);

    // TGA packets that run past the last pixel are cut
    ASSERT_EQ(
        LoadFromBytes(
            MakeTga({.imageType = 10, .width = 2, .height = 1, .descriptor = 0x20, .data = {0xFF, 1, 2, 3}}),
            &image),
        0);
    EXPECT_EQ(PixelBytes(image), (Bytes{1, 2, 3, 1, 2, 3}));
    ReleaseImageBuffer(&image);
}

// A chunk the library would allocate at its declared length: a 1 GB text chunk in a file of
// a few dozen bytes is refused without the library asking for anything near that size.
TEST_F(HostileHeaders, HugeDataChunksAreRefusedWithoutAllocatingForThem) {
    const Bytes png = EncodePng({.rows = {1, 2, 3}});
    const size_t afterHeader = 8 + 25;  // the signature and the IHDR chunk
    for (const char* type : {"tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "sPLT", "eXIf"}) {
        Bytes file(png.begin(), png.begin() + afterHeader);
        const uint8_t chunk[] = {0x3F, 0xFF, 0xFF, 0xFF};
        file.insert(file.end(), chunk, chunk + 4);
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), {'k', 'e', 'y', 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
        const int blocks = GetAllocBlockCount();
        pngMemory.largestRequest = 0;
        ImageBuffer image;
        EXPECT_EQ(LoadFromBytes(file, &image), -1) << type;
        EXPECT_LT(pngMemory.largestRequest, size_t{1} << 20) << type;
        EXPECT_EQ(GetAllocBlockCount(), blocks) << type;
        EXPECT_NE(Log().find("PNG image refused"), std::string::npos) << type;
    }
}

// The same chunks at their ordinary sizes, before and after the image data, change nothing.
TEST(HostileInput, PngWithTextAndOtherDataChunksLoads) {
    const Bytes rows = Gradient(2 * 2 * 3);
    for (const bool interlaced : {false, true}) {
        ImageBuffer plain, withChunks;
        ASSERT_EQ(LoadFromBytes(EncodePng({.width = 2, .height = 2, .interlaced = interlaced, .rows = rows}),
                                &plain),
                  0);
        const Bytes file =
            EncodePng({.width = 2, .height = 2, .interlaced = interlaced, .rows = rows, .dataChunks = true});
        for (const char* type : {"tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "sPLT", "eXIf"})
            ASSERT_NE(std::search(file.begin(), file.end(), type, type + 4), file.end()) << type;
        ASSERT_EQ(LoadFromBytes(file, &withChunks), 0) << interlaced;
        EXPECT_EQ(withChunks.width, 2);
        EXPECT_EQ(withChunks.pitch, 6);
        EXPECT_EQ(PixelBytes(withChunks), PixelBytes(plain));
        ReleaseImageBuffer(&plain);
        ReleaseImageBuffer(&withChunks);
    }
}

// ---- JPEG sizes against their data

// The file with its frame header claiming width x height pixels.
Bytes WithDeclaredSize(Bytes file, int width, int height) {
    for (size_t at = 2; at + 9 < file.size(); ++at) {
        if (file[at] == 0xFF && (file[at + 1] == 0xC0 || file[at + 1] == 0xC2)) {
            return Patched(std::move(file), at + 5,
                           {uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width)});
        }
    }
    ADD_FAILURE() << "no frame header";
    return file;
}

// The blocks libjpeg's encoder makes of a picture: one component in grey; in colour, luma
// and two chroma components at half its size each way.
int64_t DeclaredBlocks(int width, int height, int components) {
    auto along = [](int64_t pixels) { return (pixels + 7) / 8; };
    const int64_t luma = along(width) * along(height);
    return components == 1 ? luma : luma + 2 * along((width + 1) / 2) * along((height + 1) / 2);
}

// A small file claiming a big picture is refused before anything is decoded: what its data
// can hold bounds what it may cost. It may declare eight blocks per byte of file, and any
// file 2^16 blocks.
TEST_F(HostileHeaders, JpegClaimingMoreThanItsDataCanHoldIsRefused) {
    const Bytes samples = Gradient(16 * 16 * 3);
    for (const bool progressive : {false, true}) {
        const Bytes file = EncodeJpeg(16, 16, 3, samples, 95, progressive);
        const int width = 1024;
        int mostRows = 16;
        while (DeclaredBlocks(width, mostRows + 1, 3) <= std::max<int64_t>(8 * int64_t(file.size()), 1 << 16))
            ++mostRows;
        struct Case {
            int width, height;
            bool loads;
        } cases[] = {
            {16384, 5460, false},  // 268 MB from a few hundred bytes
            {width, mostRows + 1, false},
            {width, mostRows, true},  // the missing rest decodes as the library fills it
            {16, 16, true},
        };
        for (const Case& c : cases) {
            const Bytes patched = WithDeclaredSize(file, c.width, c.height);
            const int blocks = GetAllocBlockCount();
            const int64_t allocated = GetAllocTotalSize();
            const size_t logBefore = Log().size();
            ImageBuffer image;
            const int result = LoadFromBytes(patched, &image);
            const std::string added = Log().substr(logBefore);
            const std::string name = std::to_string(c.width) + " x " + std::to_string(c.height) +
                                     (progressive ? " progressive" : " baseline");
            if (c.loads) {
                ASSERT_EQ(result, 0) << name;
                EXPECT_EQ(image.width, c.width) << name;
                EXPECT_EQ(image.height, c.height) << name;
                EXPECT_EQ(GetAllocTotalSize(), allocated + int64_t{c.width} * c.height * 3) << name;
                ReleaseImageBuffer(&image);
                EXPECT_EQ(added.find("refused"), std::string::npos) << name << ": " << added;
            } else {
                EXPECT_EQ(result, -1) << name;
                if (result == 0) ReleaseImageBuffer(&image);
                EXPECT_EQ(GetAllocTotalSize(), allocated) << name;
                EXPECT_NE(added.find("JPEG image refused"), std::string::npos) << name << ": " << added;
            }
            EXPECT_EQ(GetAllocBlockCount(), blocks) << name;
        }
    }
}

// Arithmetic coding spends much less than a bit on a flat block, so a flat picture holds more
// blocks than eight a byte; any file may declare 2^16 blocks, and such pictures load up to that.
TEST_F(HostileHeaders, SmallArithmeticCodedFlatPicturesLoad) {
    struct Case {
        int width, height, components;
        bool loads;
    } cases[] = {
        {320, 240, 3, true},
        {2048, 2048, 1, true},
        {2048, 2056, 1, false},
    };
    for (const Case& c : cases) {
        const Bytes file = EncodeJpegArithmetic(c.width, c.height, c.components,
                                                Bytes(size_t(c.width) * c.height * c.components, 90));
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                     std::to_string(file.size()) + " bytes");
        ASSERT_GT(DeclaredBlocks(c.width, c.height, c.components), 8 * int64_t(file.size()));
        const size_t logBefore = Log().size();
        ImageBuffer image;
        ASSERT_EQ(LoadFromBytes(file, &image), c.loads ? 0 : -1);
        if (c.loads) {
            EXPECT_EQ(PixelBytes(image), Bytes(size_t(c.width) * c.height * c.components, 90));
            ReleaseImageBuffer(&image);
        } else {
            EXPECT_NE(Log().substr(logBefore).find("JPEG image refused"), std::string::npos);
        }
    }
}

// An ordinary photo cut short still loads at its full size, down to a small part of it; the
// pixels its data reaches are the photo's own (here the first block, 16 pixels wide).
TEST(HostileInput, TruncatedPhotoStillLoads) {
    const int width = 256, height = 256;
    Bytes samples(size_t{width} * height * 3);
    uint32_t noise = 12345;
    for (size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1103515245 + 12345;
        samples[i] = static_cast<uint8_t>((i / 3 % width) / 2 + (i / 3 / width) / 3 + (noise >> 27));
    }
    const Bytes photo = EncodeJpeg(width, height, 3, samples, 90);
    ImageBuffer whole;
    ASSERT_EQ(LoadFromBytes(photo, &whole), 0);
    const Bytes firstBlock(whole.pixels, whole.pixels + 16 * 3);
    for (const size_t part : {2, 8, 16}) {
        ImageBuffer image;
        ASSERT_EQ(LoadFromBytes(Bytes(photo.begin(), photo.begin() + photo.size() / part), &image), 0)
            << part;
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        EXPECT_EQ(Bytes(image.pixels, image.pixels + 16 * 3), firstBlock) << part;
        ReleaseImageBuffer(&image);
    }
    ReleaseImageBuffer(&whole);
}

// ---- JPEG work against data

struct JpegScan {
    int first, last;     // the band of coefficients, 0 the DC one
    int high, low;       // successive approximation: the bit before, the bit this scan brings
    int component = -1;  // the one component of the scan; -1 every component (a DC scan)
};

void AppendJpegSegment(Bytes* file, uint8_t marker, const Bytes& body) {
    file->insert(file->end(), {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
    file->insert(file->end(), body.begin(), body.end());
}

// Entropy-coded bits, with a 0 stuffed after every 0xFF byte and the last byte padded with 1s.
struct JpegBits {
    Bytes* out;
    uint32_t pending = 0;
    int count = 0;
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            pending = pending << 1 | (value >> i & 1);
            if (++count == 8) {
                out->push_back(static_cast<uint8_t>(pending));
                if (static_cast<uint8_t>(pending) == 0xFF) out->push_back(0);
                pending = 0;
                count = 0;
            }
        }
    }
    void Flush() {
        while (count != 0) Put(1, 1);
    }
};

// A progressive JPEG of a flat picture (every coefficient 0), grey or of three components at
// full size (taken for YCbCr), in the given scans, as cheaply as its data can say it: a DC
// scan spends one bit on every block of its components, an AC scan is end-of-band runs of
// 32,767 blocks at 15 bits each. Comment segments pad it to at least paddedTo bytes.
Bytes FlatProgressiveJpeg(int width, int height, const std::vector<JpegScan>& scans, int components = 1,
                          size_t paddedTo = 0) {
    Bytes file = {0xFF, 0xD8};
    Bytes table(65, 1);
    table[0] = 0;
    AppendJpegSegment(&file, 0xDB, table);
    Bytes frame = {
        8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), uint8_t(components)};
    for (int c = 0; c < components; ++c) frame.insert(frame.end(), {uint8_t(c + 1), 0x11, 0});
    AppendJpegSegment(&file, 0xC2, frame);
    // one code of one bit in each table: DC difference 0, and the AC end-of-band run of 2^14 + 14 bits
    for (const uint8_t tableClass : {0x00, 0x10}) {
        Bytes codes(17, 0);
        codes[0] = tableClass;
        codes[1] = 1;
        codes.push_back(tableClass == 0 ? 0x00 : 0xE0);
        AppendJpegSegment(&file, 0xC4, codes);
    }
    const int64_t componentBlocks = int64_t{(width + 7) / 8} * ((height + 7) / 8);
    for (const JpegScan& scan : scans) {
        const int first = scan.component < 0 ? 0 : scan.component;
        const int count = scan.component < 0 ? components : 1;
        Bytes header = {uint8_t(count)};
        for (int c = first; c < first + count; ++c) header.insert(header.end(), {uint8_t(c + 1), 0x00});
        header.insert(header.end(),
                      {uint8_t(scan.first), uint8_t(scan.last), uint8_t(scan.high << 4 | scan.low)});
        AppendJpegSegment(&file, 0xDA, header);
        JpegBits bits{&file};
        const int64_t blocks = componentBlocks * count;
        if (scan.first == 0) {
            for (int64_t block = 0; block < blocks; ++block) bits.Put(0, 1);
        } else {
            for (int64_t block = 0; block < blocks; block += 32767) bits.Put(0x3FFF, 15);  // 0, then 16383
        }
        bits.Flush();
    }
    file.insert(file.end(), {0xFF, 0xD9});
    Bytes padding;
    while (file.size() + padding.size() < paddedTo)
        AppendJpegSegment(&padding, 0xFE,
                          Bytes(std::min<size_t>(paddedTo - file.size() - padding.size(), 65533)));
    file.insert(file.begin() + 2, padding.begin(), padding.end());
    return file;
}

// Scans of little data walk the whole picture each: what the decoder walks is bounded by the
// picture's blocks, 24 passes over them, and a few milliseconds of work (2^18 blocks) any file
// may have. A file of more scans is refused with a log line before it walks more; a scan of
// several components walks the blocks of each. Up to 24 scans load.
TEST_F(HostileHeaders, JpegScansWalkNoMoreThanTheirDataCanHold) {
    std::vector<JpegScan> endOfBandRuns(241, JpegScan{1, 63, 0, 0});
    endOfBandRuns[0] = {0, 0, 0, 0};
    std::vector<JpegScan> singleCoefficients = {{0, 0, 0, 0}};
    for (int k = 1; k < 64; ++k) singleCoefficients.push_back({k, k, 0, 0});
    const auto firstScans = [&](size_t count) {
        return std::vector<JpegScan>(singleCoefficients.begin(), singleCoefficients.begin() + count);
    };
    // 2048 x 2048: 65,536 blocks, so 24 passes and 2^18 blocks are 28 scans
    const std::vector<JpegScan> mostScans = firstScans(28), oneScanMore = firstScans(29);
    std::vector<JpegScan> tenScans = firstScans(9);
    tenScans.push_back({9, 63, 0, 0});
    // every bit in a scan of its own, the DC ones of three components together: 28 passes
    std::vector<JpegScan> everyBit = {{0, 0, 0, 13}};
    for (int bit = 12; bit >= 0; --bit) everyBit.push_back({0, 0, bit + 1, bit});
    for (int component = 0; component < 3; ++component) {
        everyBit.push_back({1, 63, 0, 13, component});
        for (int bit = 12; bit >= 0; --bit) everyBit.push_back({1, 63, bit + 1, bit, component});
    }
    struct Case {
        const char* name;
        int side, components;
        std::vector<JpegScan> scans;
        bool loads;
    } cases[] = {
        {"240 scans of end-of-band runs", 8192, 1, endOfBandRuns, false},
        {"a progression of 64 scans", 2048, 1, singleCoefficients, false},
        {"ten scans", 2048, 1, tenScans, true},
        {"as many scans as may walk", 2048, 1, mostScans, true},
        {"a scan more", 2048, 1, oneScanMore, false},
        {"every bit in a scan of its own, in three components", 2048, 3, everyBit, false},
    };
    for (const Case& c : cases) {
        const Bytes file = FlatProgressiveJpeg(c.side, c.side, c.scans, c.components);
        const int64_t componentBlocks = int64_t{c.side / 8} * (c.side / 8);
        const int64_t pictureBlocks = componentBlocks * c.components;
        ASSERT_LE(pictureBlocks, 8 * int64_t(file.size()));
        int64_t scanBlocks = 0;
        for (const JpegScan& scan : c.scans)
            scanBlocks += scan.component < 0 ? pictureBlocks : componentBlocks;
        const int blocks = GetAllocBlockCount();
        const size_t logBefore = Log().size();
        ImageBuffer image;
        const int result = LoadFromBytes(file, &image);
        const std::string added = Log().substr(logBefore);
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(file.size()) + " bytes: " + added);
        EXPECT_LE(jpegWalk.blocks, 24 * pictureBlocks + (1 << 18));
        if (c.loads) {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(jpegWalk.blocks, scanBlocks);
            EXPECT_EQ(PixelBytes(image), Bytes(size_t(c.side) * c.side * c.components, 128));
            ReleaseImageBuffer(&image);
            EXPECT_EQ(added, "");  // not even a warning
        } else {
            EXPECT_EQ(result, -1);
            if (result == 0) ReleaseImageBuffer(&image);
            const size_t line = added.find("JPEG image refused");
            EXPECT_NE(line, std::string::npos);
            EXPECT_EQ(added.find("JPEG image refused", line + 1), std::string::npos);
        }
        EXPECT_EQ(GetAllocBlockCount(), blocks);
    }
}

// Something like a photo: light and colour that change smoothly, edges, and grain.
Bytes Photo(int width, int height, int components, uint32_t seed) {
    Bytes samples(size_t(width) * height * components);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                seed = seed * 1103515245 + 12345;
                const int dx = x - width / 3, dy = y - height / 2;
                const int disc = dx * dx + dy * dy < width * height / 12 ? 60 : 0;
                const int value = (x * (80 + 40 * c)) / width + (y * 100) / height + disc + int(seed >> 28);
                samples[(size_t(y) * width + x) * components + c] = uint8_t(std::min(value, 255));
            }
        }
    }
    return samples;
}

// A photo cut short and made to claim a large picture, as the file's data cannot hold it, is
// refused before the decoder makes its buffers (a progressive file's coefficients are twice
// its grey picture), whether progressive or baseline. A cut file that declares as many blocks
// as its bytes could hold loads, and costs what a complete file of its size does: a flat
// picture of as many blocks, each spending a bit of its DC scan.
TEST_F(HostileHeaders, CutJpegsCostNoMoreThanCompleteFilesOfTheirSize) {
    const int side = 1024;
    const Bytes samples = Photo(side, side, 1, 3);
    for (const bool progressive : {false, true}) {
        const Bytes photo = EncodeJpeg(side, side, 1, samples, 75, progressive);
        ASSERT_GT(photo.size(), size_t{64} << 10);
        const auto cut = [&](size_t bytes, int width, int height) {
            return WithDeclaredSize(Bytes(photo.begin(), photo.begin() + std::ptrdiff_t(bytes)), width,
                                    height);
        };
        struct Case {
            const char* name;
            Bytes file;
        } cases[] = {
            {"64 KB declaring 16384 x 16000", cut(64 << 10, 16384, 16000)},
            {"9 KB declaring 6000 x 6000", cut(9 << 10, 6000, 6000)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (progressive ? ", progressive" : ", baseline"));
            const size_t logBefore = Log().size();
            const LoadCost cost = LoadInChild(c.file);
            EXPECT_EQ(cost.result, -1);
            EXPECT_LT(cost.peakGrowth, 16 * kMegabyte);
            EXPECT_NE(Log().substr(logBefore).find("JPEG image refused"), std::string::npos);
        }
    }
    const int flatSide = 4096;
    const Bytes complete = FlatProgressiveJpeg(flatSide, flatSide, {{0, 0, 0, 0}, {1, 63, 0, 0}});
    ASSERT_LE(DeclaredBlocks(flatSide, flatSide, 1), 8 * int64_t(complete.size()));
    const Bytes photo = EncodeJpeg(side, side, 1, samples, 75, true);
    const Bytes cutAtTheBound = WithDeclaredSize(
        Bytes(photo.begin(), photo.begin() + std::ptrdiff_t(complete.size())), flatSide, flatSide);
    const LoadCost completeCost = LoadInChild(complete);
    const LoadCost cutCost = LoadInChild(cutAtTheBound);
    ASSERT_EQ(completeCost.result, 0);
    ASSERT_EQ(cutCost.result, 0);
    EXPECT_EQ(cutCost.width, flatSide);
    EXPECT_EQ(cutCost.height, flatSide);
    // the picture and the coefficients, 48 MB
    EXPECT_GE(completeCost.peakGrowth, int64_t{flatSide} * flatSide * 3);
    EXPECT_LT(cutCost.peakGrowth, completeCost.peakGrowth + 4 * kMegabyte);
}

// A valid progressive picture at the limits loads: a flat grey 16384 x 16384 file of 512 KB,
// whose coefficients alone take 512 MB beside its 256 MB picture.
TEST(HostileInput, ProgressivePictureAtTheLimitsLoads) {
    const int side = 16384;
    const LoadCost cost = LoadInChild(FlatProgressiveJpeg(side, side, {{0, 0, 0, 0}, {1, 63, 0, 0}}));
    EXPECT_EQ(cost.result, 0);
    EXPECT_EQ(cost.width, side);
    EXPECT_EQ(cost.height, side);
    EXPECT_EQ(cost.firstByte, 128);
    EXPECT_EQ(cost.lastByte, 128);
}

// A progression starts with a DC scan. A file whose first scan refines coefficients or brings
// AC ones is refused at its header, before the coefficients of its picture are made: nine
// refinement scans over a 16384 x 15500 picture, padded to the bytes such a picture needs,
// would cost 760 MB and seconds, and load. A first DC scan of one component of three loads.
TEST_F(HostileHeaders, JpegProgressionsStartWithADcScan) {
    const std::vector<JpegScan> nineRefinements(9, JpegScan{1, 63, 1, 0});
    struct Case {
        const char* name;
        int width, height, components;
        std::vector<JpegScan> scans;
        bool loads;
    } cases[] = {
        {"nine AC refinement scans and no DC scan", 16384, 15500, 1, nineRefinements, false},
        {"an AC scan before the DC scan", 2048, 2048, 1, {{1, 63, 0, 0}, {0, 0, 0, 0}}, false},
        {"a DC refinement scan first", 2048, 2048, 1, {{0, 0, 1, 0}, {0, 0, 0, 1}}, false},
        {"the DC scan of one component of three first",
         2048,
         2048,
         3,
         {{0, 0, 0, 0, 0},
          {0, 0, 0, 0, 1},
          {0, 0, 0, 0, 2},
          {1, 63, 0, 0, 0},
          {1, 63, 0, 0, 1},
          {1, 63, 0, 0, 2}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t blocks = DeclaredBlocks(c.width, c.height, 1) * c.components;
        const Bytes file = FlatProgressiveJpeg(c.width, c.height, c.scans, c.components, size_t(blocks / 8));
        const size_t logBefore = Log().size();
        const LoadCost cost = LoadInChild(file);
        const std::string added = Log().substr(logBefore);
        if (c.loads) {
            EXPECT_EQ(cost.result, 0);
            EXPECT_EQ(cost.firstByte, 128);
            EXPECT_EQ(added, "");
        } else {
            EXPECT_EQ(cost.result, -1);
            EXPECT_LT(cost.peakGrowth, 16 * kMegabyte);
            EXPECT_NE(added.find("JPEG image refused: the progression does not start with a DC scan"),
                      std::string::npos)
                << added;
        }
    }
}

// Photos in libjpeg's own progression (ten scans in colour, six in grey) load, at several
// sizes and qualities, in colour and grey, and give what their baseline twins give; so does
// a flat picture, whose scans hold the least data for the blocks they walk.
TEST(HostileInput, ProgressivePhotosLoadAsTheirBaselineTwins) {
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{17, 9}, Size{333, 250}, Size{1280, 960}}) {
        for (const int components : {1, 3}) {
            for (const int quality : {10, 60, 95}) {
                for (const bool flat : {false, true}) {
                    const Bytes samples = flat ? Bytes(size_t(size.width) * size.height * components, 90)
                                               : Photo(size.width, size.height, components, 7u + quality);
                    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", " +
                                 std::to_string(components) + " components, quality " +
                                 std::to_string(quality) + (flat ? ", flat" : ""));
                    ImageBuffer baseline, progressive;
                    ASSERT_EQ(LoadFromBytes(EncodeJpeg(size.width, size.height, components, samples, quality),
                                            &baseline),
                              0);
                    ASSERT_EQ(
                        LoadFromBytes(EncodeJpeg(size.width, size.height, components, samples, quality, true),
                                      &progressive),
                        0);
                    EXPECT_GE(jpegWalk.blocks, 4 * int64_t{(size.width + 7) / 8} * ((size.height + 7) / 8));
                    EXPECT_EQ(PixelBytes(progressive), PixelBytes(baseline));
                    ReleaseImageBuffer(&baseline);
                    ReleaseImageBuffer(&progressive);
                }
            }
        }
    }
}

// A photo losslessly transcoded into a script of 21 scans of successive approximation, which
// send the DC in six scans of a bit and each component's AC band in five: each block is walked
// eleven times, and the photo loads as its baseline twin.
TEST(HostileInput, PhotoInTwentyOneScansLoadsAsItsBaselineTwin) {
    const int side = 4096;
    const Bytes samples = Photo(side, side, 3, 21);
    std::vector<JpegScriptScan> script = {{{0, 1, 2}, 0, 0, 0, 5}};
    for (int component = 0; component < 3; ++component) script.push_back({{component}, 1, 63, 0, 4});
    for (int bit = 4; bit >= 0; --bit) script.push_back({{0, 1, 2}, 0, 0, bit + 1, bit});
    for (int bit = 3; bit >= 0; --bit)
        for (int component = 0; component < 3; ++component)
            script.push_back({{component}, 1, 63, bit + 1, bit});
    ASSERT_EQ(script.size(), 21u);
    ImageBuffer baseline, scans;
    ASSERT_EQ(LoadFromBytes(EncodeJpeg(side, side, 3, samples, 85), &baseline), 0);
    ASSERT_EQ(LoadFromBytes(EncodeJpegInScans(side, side, 3, samples, 85, script), &scans), 0);
    const int64_t pictureBlocks = DeclaredBlocks(side, side, 3);
    EXPECT_EQ(jpegWalk.blocks, 11 * pictureBlocks);
    EXPECT_EQ(PixelBytes(scans), PixelBytes(baseline));
    ReleaseImageBuffer(&baseline);
    ReleaseImageBuffer(&scans);
}

// ---- The end of a PNG file

// Once the rows are out, libpng is given one more block of image data to finish their stream,
// so the image data after them is not inflated past that, and the end of the file is still
// read: the 1 MB file here, which inflates to 1 GB of zeros after its row, loads through both
// PNG readers and is read to its end chunk. Cut after the chunk that holds the row and given
// its end chunk there, its stream never ends: refused, as libpng refuses it.
TEST(HostileInput, ImageDataAfterTheLastRowIsCheckedNotInflated) {
    const size_t chunkBytes = 1024;
    const size_t firstChunkEnd = 8 + 25 + 12 + chunkBytes;
    // a chunk of image data past the row's, and the length and type of the next
    const size_t givenPastTheRow = 12 + chunkBytes + 8;
    const Bytes pixel = {0x30, 0x20, 0x10};
    for (const bool interlaced : {false, true}) {
        const Bytes file = PngWithZerosAfterTheRow(1000, chunkBytes, interlaced);
        ASSERT_GT(file.size(), size_t{1} << 20);
        const Bytes cut = [&] {
            Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(firstChunkEnd));
            AppendPngChunk(&out, "IEND", nullptr, 0);
            return out;
        }();
        for (const Bytes* bytes : {&file, &cut}) {
            const bool loads = bytes == &file;
            const int size = static_cast<int>(bytes->size());
            SCOPED_TRACE(std::string(interlaced ? "interlaced, " : "") + std::to_string(size) + " bytes");
            MemoryStream* memory = OpenMemoryStream(bytes->data(), size);
            StreamSource stream = MakeMemoryStreamSource(memory);
            const int blocks = GetAllocBlockCount();
            const int64_t allocated = GetAllocTotalSize();
            pngMemory.largestRequest = 0;
            pngReads.bytes = 0;
            ImageBuffer image;
            ASSERT_EQ(LoadImageFromStream(&stream, &image), loads ? 0 : -1);
            EXPECT_LE(pngReads.bytes, firstChunkEnd + givenPastTheRow);
            EXPECT_LT(pngMemory.largestRequest, size_t{64} << 10);
            if (loads) {
                EXPECT_EQ(stream.ops.tell(stream.handle), size);  // its end chunk was read
                EXPECT_EQ(PixelBytes(image), pixel);
                EXPECT_EQ(GetAllocBlockCount(), blocks + 1);  // the pixels alone
                EXPECT_EQ(GetAllocTotalSize(), allocated + 3);
                ReleaseImageBuffer(&image);
            }
            EXPECT_EQ(GetAllocBlockCount(), blocks);
            stream.ops.close(stream.handle);

            ImageBuffer header;
            pngReads.bytes = 0;
            PngRowReader* reader = OpenPngRowReader(bytes->data(), size, &header);
            if (interlaced) {
                EXPECT_EQ(reader, nullptr);
                continue;
            }
            ASSERT_NE(reader, nullptr);
            uint8_t rows[6] = {};
            EXPECT_EQ(ReadPngRows(reader, rows, 3, 2), -1);  // more rows than the picture has
            EXPECT_EQ(FinishPngRows(reader), -1);
            EXPECT_EQ(ReadPngRows(reader, rows, 3, 1) == 0 && FinishPngRows(reader) == 0, loads);
            EXPECT_LE(pngReads.bytes, firstChunkEnd + givenPastTheRow);
            ClosePngRowReader(reader);
            EXPECT_EQ(Bytes(rows, rows + 3), pixel);
        }
    }
}

struct PngChunk {
    std::string type;
    size_t start;  // where its length field is
    uint32_t length;
    size_t crc() const { return start + 8 + length; }
};

std::vector<PngChunk> PngChunks(const Bytes& file) {
    std::vector<PngChunk> chunks;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = png_get_uint_32(&file[at]);
        chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8), at, length});
        at += 12 + length;
    }
    return chunks;
}

const PngChunk& LastChunk(const std::vector<PngChunk>& chunks, const std::string& type) {
    const auto found =
        std::find_if(chunks.rbegin(), chunks.rend(), [&](const PngChunk& c) { return c.type == type; });
    return *found;
}

// The file with a chunk put in before its end chunk.
Bytes WithChunkBeforeEnd(const Bytes& file, const char* type, const Bytes& data) {
    Bytes chunk;
    AppendPngChunk(&chunk, type, data.data(), data.size());
    Bytes out(file.begin(), file.end() - 12);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), file.end() - 12, file.end());
    return out;
}

Bytes WithBadCrc(Bytes file, size_t crcOffset) {
    file[crcOffset + 3] ^= 0x01;
    return file;
}

// The file with its image data compressed again into one chunk, in a stream that ends early:
// without its checksum, or flushed but never finished.
Bytes WithImageDataEndingEarly(const Bytes& file, bool finished) {
    Bytes stream, raw(size_t{4} << 20);
    size_t first = 0, last = 0;
    for (const PngChunk& chunk : PngChunks(file)) {
        if (chunk.type != "IDAT") continue;
        if (first == 0) first = chunk.start;
        last = chunk.crc() + 4;
        stream.insert(stream.end(), file.begin() + std::ptrdiff_t(chunk.start + 8),
                      file.begin() + std::ptrdiff_t(chunk.crc()));
    }
    uLongf rawSize = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &rawSize, stream.data(), stream.size()), Z_OK);
    z_stream zlib{};
    deflateInit(&zlib, Z_DEFAULT_COMPRESSION);
    Bytes compressed(deflateBound(&zlib, rawSize) + 64);
    zlib.next_in = raw.data();
    zlib.avail_in = static_cast<uInt>(rawSize);
    zlib.next_out = compressed.data();
    zlib.avail_out = static_cast<uInt>(compressed.size());
    deflate(&zlib, finished ? Z_FINISH : Z_SYNC_FLUSH);
    compressed.resize(compressed.size() - zlib.avail_out - (finished ? 4 : 0));
    deflateEnd(&zlib);
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(first));
    AppendPngChunk(&out, "IDAT", compressed.data(), compressed.size());
    out.insert(out.end(), file.begin() + std::ptrdiff_t(last), file.end());
    return out;
}

// libpng alone reading the whole file, its end included (png_read_end): what the readers
// must agree with.
bool LibpngReadsWholeFile(const Bytes& file) {
    struct Reader {
        const Bytes* file;
        size_t at;
    } reader{&file, 0};
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp png, png_const_charp) { png_longjmp(png, 1); },
        [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    bool read = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, [](png_structp png, png_bytep out, size_t length) {
            auto* from = static_cast<Reader*>(png_get_io_ptr(png));
            if (from->file->size() - from->at < length) png_error(png, "short");
            std::memcpy(out, from->file->data() + from->at, length);
            from->at += length;
        });
        png_read_info(png, info);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        pixels.resize(rowBytes * png_get_image_height(png, info));
        for (size_t y = 0; y < png_get_image_height(png, info); ++y)
            rows.push_back(pixels.data() + y * rowBytes);
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        read = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return read;
}

// A file whose end is missing, cut short or damaged is refused, through memory, a file and
// the band reader alike, with a log line; each colour type whose end is sound loads. The
// readers refuse just what libpng refuses when it reads the end itself: a damaged CRC in
// image data or the end chunk, image data whose compressed stream ends early ("Not enough
// image data"), but not a damaged CRC in an ancillary chunk, which libpng drops.
TEST_F(HostileHeaders, DamagedPngEndsAreRefused) {
    std::vector<std::pair<std::string, Bytes>> pictures = {
        {"grey", EncodePng({.width = 40, .height = 30, .colorType = 0, .rows = Gradient(1200)})},
        {"rgb", EncodePng({.width = 40, .height = 30, .rows = Gradient(3600)})},
        {"palette",
         EncodePng(
             {.width = 40, .height = 30, .colorType = 3, .palette = {1, 2, 3, 4}, .rows = Bytes(1200, 2)})},
        {"grey with alpha", EncodePng({.width = 40, .height = 30, .colorType = 4, .rows = Gradient(2400)})},
        {"rgba", EncodePng({.width = 40, .height = 30, .colorType = 6, .rows = Gradient(4800)})},
        {"interlaced rgb",
         EncodePng({.width = 40, .height = 30, .interlaced = true, .rows = Gradient(3600)})},
        {"image data in many chunks, the row in the first", PngWithZerosAfterTheRow(1, 256, false)},
    };
    for (const auto& [picture, file] : pictures) {
        const std::vector<PngChunk> chunks = PngChunks(file);
        const Bytes emptyImageData = WithChunkBeforeEnd(file, "IDAT", {});
        const Bytes text = WithChunkBeforeEnd(file, "tEXt", {'k', 0, 'v'});
        Bytes longChunk = WithChunkBeforeEnd(file, "tEXt", {'k', 0, 'v'});
        longChunk[file.size() - 12] = 0x7F;  // its length: 2 GB, far past the end of the file
        struct Case {
            std::string name;
            Bytes file;
            bool loads;
        } cases[] = {
            {"sound", file, true},
            {"no end chunk", Bytes(file.begin(), file.end() - 12), false},
            {"end chunk without its CRC", Bytes(file.begin(), file.end() - 4), false},
            {"end chunk cut in its CRC", Bytes(file.begin(), file.end() - 1), false},
            {"bad CRC in the last image data chunk", WithBadCrc(file, LastChunk(chunks, "IDAT").crc()),
             false},
            {"bad CRC in the end chunk", WithBadCrc(file, LastChunk(chunks, "IEND").crc()), false},
            {"empty image data chunk after the rows", emptyImageData, true},
            {"bad CRC in an empty image data chunk after the rows",
             WithBadCrc(emptyImageData, emptyImageData.size() - 16), false},
            {"text chunk after the rows", text, true},
            {"bad CRC in a text chunk after the rows", WithBadCrc(text, text.size() - 16), true},
            {"chunk after the rows longer than the file", longChunk, false},
            {"image data whose stream lacks its checksum", WithImageDataEndingEarly(file, true), false},
            {"image data whose stream is never finished", WithImageDataEndingEarly(file, false), false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(picture + ": " + c.name);
            ASSERT_EQ(LibpngReadsWholeFile(c.file), c.loads);
            const int blocks = GetAllocBlockCount();
            const size_t logBefore = Log().size();
            ImageBuffer fromMemory, fromFile;
            EXPECT_EQ(
                LoadImageBuffer(nullptr, c.file.data(), static_cast<int>(c.file.size()), 1, &fromMemory, 0),
                c.loads ? 0 : -1);
            {
                std::FILE* out = std::fopen("picture.png", "wb");
                ASSERT_NE(out, nullptr);
                std::fwrite(c.file.data(), 1, c.file.size(), out);
                std::fclose(out);
            }
            EXPECT_EQ(LoadImageBuffer("picture.png", nullptr, 0, 0, &fromFile, 0), c.loads ? 0 : -1);
            if (c.loads) {
                EXPECT_EQ(PixelBytes(fromFile), PixelBytes(fromMemory));
                ReleaseImageBuffer(&fromMemory);
                ReleaseImageBuffer(&fromFile);
            } else {
                const std::string added = Log().substr(logBefore);
                const size_t line = added.find("PNG image refused");
                EXPECT_NE(line, std::string::npos) << added;
                EXPECT_NE(added.find("PNG image refused", line + 1), std::string::npos)
                    << added;  // both loads
            }

            ImageBuffer header;
            PngRowReader* reader = OpenPngRowReader(c.file.data(), static_cast<int>(c.file.size()), &header);
            if (reader != nullptr) {
                Bytes rows(static_cast<size_t>(header.pitch) * header.height);
                EXPECT_EQ(ReadPngRows(reader, rows.data(), header.pitch, header.height) == 0 &&
                              FinishPngRows(reader) == 0,
                          c.loads);
                ClosePngRowReader(reader);
            } else {
                EXPECT_EQ(picture, "interlaced rgb");  // left to the loader chain
            }
            EXPECT_EQ(GetAllocBlockCount(), blocks);
        }
    }
}

// A band reader whose data turned out damaged stays failed: it never reports the picture done.
TEST(HostileInput, BandReaderThatFailedNeverFinishes) {
    const Bytes file = Patched(EncodePng({.width = 4, .height = 4, .rows = Gradient(48)}), 45, {0x55, 0x55});
    const int blocks = GetAllocBlockCount();
    ImageBuffer header;
    PngRowReader* reader = OpenPngRowReader(file.data(), static_cast<int>(file.size()), &header);
    ASSERT_NE(reader, nullptr);
    Bytes rows(size_t{12} * 4);
    EXPECT_EQ(ReadPngRows(reader, rows.data(), 12, 4), -1);
    EXPECT_EQ(FinishPngRows(reader), -1);
    ClosePngRowReader(reader);
    EXPECT_EQ(GetAllocBlockCount(), blocks);
}

}  // namespace
