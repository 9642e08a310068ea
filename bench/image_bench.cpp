// Image loading and conversion against their references in the same run:
// a 640x3840 sprite sheet through the loader chain beside a bare libpng decode of the same
// bytes, in alternating rounds (bench/side_by_side.h); the game's own 640x3840 sheet into
// 2400 cell graphs on each renderer against a bare libpng decode of the same resource bytes;
// a small PNG of much image data after its row, alone; and ConvertPixels on a 640x480 picture
// against memcpy of its bytes. Before timing, each side's whole picture is checked once: the
// chain's and libpng's against the rows the sheet was made of; the cells as the engine draws
// them and the timed libpng decode each against the game's sheet as libpng's simplified
// reader gives it; the small PNG's one pixel; each conversion's whole target against the
// conversion rule worked out bit by bit here, and memcpy's copy.
#include <benchmark/benchmark.h>
#include <png.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/engine_picture.h"
#include "bench/side_by_side.h"

#include "engine/core/geometry.h"
#include "engine/core/resources.h"
#include "engine/file/stream.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "engine/image/image_loader.h"
#include "platform/gpu/gpu_testing.h"
#include "tests/draw/device_setup.h"
#include "tests/image/image_fixtures.h"

namespace {

using image_fixtures::Bytes;

// A sheet of 32-pixel cells like the game's: a key-colour ground with a shaded figure in
// each cell; its rows as the file stores them (red, green, blue).
const image_fixtures::PngSpec& SpriteSheetSpec() {
    static const image_fixtures::PngSpec made = [] {
        const int width = 640, height = 3840;
        image_fixtures::PngSpec spec{.width = width, .height = height};
        spec.rows.resize(size_t(width) * height * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* pixel = &spec.rows[(size_t(y) * width + x) * 3];
                const int cx = x % 32 - 16, cy = y % 32 - 16, cell = (x / 32) * 7 + (y / 32) * 13;
                if (cx * cx + cy * cy < 140 + cell % 60) {
                    pixel[0] = uint8_t(cell * 3 + cy * 4);
                    pixel[1] = uint8_t(cell * 5 + cx * 4);
                    pixel[2] = uint8_t(128 + cx * cy);
                } else {
                    pixel[0] = 58, pixel[1] = 5, pixel[2] = 5;
                }
            }
        }
        return spec;
    }();
    return made;
}

const Bytes& SpriteSheet() {
    static const Bytes file = image_fixtures::EncodePng(SpriteSheetSpec());
    return file;
}

// The PNG through the loader chain from a memory stream; its picture is kept when asked for.
// False when it did not load.
bool LoadThroughLoaderChain(const Bytes& file, bench::Picture* kept = nullptr) {
    MemoryStream* memory = OpenMemoryStream(file.data(), int64_t(file.size()));
    StreamSource stream = MakeMemoryStreamSource(memory);
    ImageBuffer image{};
    const bool loaded = LoadImageFromStream(&stream, &image) == 0;
    benchmark::DoNotOptimize(image.pixels);
    if (kept != nullptr) *kept = bench::PictureOf(image);
    ReleaseImageBuffer(&image);
    stream.ops.close(stream.handle);
    return loaded;
}

struct MemoryReader {
    const uint8_t* data;
    size_t left;
};
void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->left) png_error(png, "short");
    std::memcpy(out, reader->data, length);
    reader->data += length;
    reader->left -= length;
}

// The reference: libpng alone, reading the bytes from memory into one block (blue, green,
// red, as the engine's reader asks for); its picture is kept when asked for. False when
// libpng refused them.
bool DecodeWithBareLibpng(const uint8_t* data, size_t size, bench::Picture* kept = nullptr) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{data, size};
    uint8_t* pixels = nullptr;
    std::vector<png_bytep> rows;
    bool decoded = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, ReadFromMemory);
        png_read_info(png, info);
        png_set_bgr(png);
        png_read_update_info(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        pixels = static_cast<uint8_t*>(std::malloc(rowBytes * height));
        for (png_uint_32 y = 0; y < height; ++y) rows.push_back(pixels + y * rowBytes);
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        decoded = true;
        if (kept != nullptr && png_get_channels(png, info) == 3) {
            *kept = bench::Picture(int(png_get_image_width(png, info)), int(height));
            for (int y = 0; y < kept->height; ++y) {
                for (int x = 0; x < kept->width; ++x) {
                    const uint8_t* pixel = rows[size_t(y)] + 3 * x;
                    kept->At(x, y) = uint32_t(pixel[2]) << 16 | uint32_t(pixel[1]) << 8 | pixel[0];
                }
            }
        }
    }
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

// The sheet through the loader chain beside libpng alone, in alternating rounds.
void BM_PngBesideLibpng(benchmark::State& state) {
    const Bytes& file = SpriteSheet();
    const image_fixtures::PngSpec& spec = SpriteSheetSpec();
    bench::Picture rows(spec.width, spec.height);
    for (size_t i = 0; i < rows.pixels.size(); ++i)
        rows.pixels[i] = uint32_t(spec.rows[3 * i]) << 16 | uint32_t(spec.rows[3 * i + 1]) << 8 | spec.rows[3 * i + 2];
    enum Side : size_t { kOurs, kLibpng };
    bench::SideBySide sides({"ours", "libpng"});
    bench::Picture loaded, decoded;
    LoadThroughLoaderChain(file, &loaded);
    DecodeWithBareLibpng(file.data(), file.size(), &decoded);
    // each against the rows the file was made of, so that they agree
    sides.Check(kOurs, bench::PictureDifference(loaded, rows, 0));
    sides.Check(kLibpng, bench::PictureDifference(decoded, rows, 0));
    if (!sides.Checked(state)) return;
    for (auto _ : state) {
        sides.Time(kOurs, 1, [&] { LoadThroughLoaderChain(file); });
        sides.Time(kLibpng, 1, [&] { DecodeWithBareLibpng(file.data(), file.size()); });
    }
    sides.Report(state, {{kOurs, kLibpng}});
}
BENCHMARK(BM_PngBesideLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1 MB PNG whose compressed stream goes on with 1 GB of zeros after its one row: the row
// is out after the first chunk, and the rest of the file is read to its end chunk, its CRCs
// checked, without being inflated.
void BM_PngImageDataAfterTheRow(benchmark::State& state) {
    static const Bytes file = image_fixtures::PngWithZerosAfterTheRow(1000, 8192, false);
    bench::Picture loaded;
    LoadThroughLoaderChain(file, &loaded);
    const std::string fault = bench::PictureDifference(loaded, bench::Picture(1, 1, 0x102030), 0);
    if (!fault.empty()) {
        state.SkipWithError(("ours: " + fault).c_str());
        return;
    }
    for (auto _ : state) {
        if (!LoadThroughLoaderChain(file)) {
            state.SkipWithError("ours: the file did not load");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_PngImageDataAfterTheRow)->Unit(benchmark::kMillisecond);

// ---- The game's sheet into cells

// Scene 3's sheet: 640 x 3840, cut into 20 x 120 cells of 32 x 32, the key colour
// RGB(58, 5, 5) around every figure. The game loads it with LoadDivGraphFromResource.
constexpr int kGameSheet = 403;
constexpr int kSheetColumns = 20, kSheetRows = 120, kCellSide = 32;

// Both clocks at once: the thread's processor time, which a machine busy with other work
// hardly changes (the device here draws on this thread), and the wall clock.
struct Clocks {
    double processor = 0.0, wall = 0.0;
    static Clocks Now() {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        return {double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9,
                std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()};
    }
    Clocks Since(const Clocks& start) const { return {processor - start.processor, wall - start.wall}; }
    void Add(const Clocks& other) {
        processor += other.processor;
        wall += other.wall;
    }
};

// The PNG's picture as libpng's simplified reader gives it, a way through libpng of its own
// beside the timed decode; empty when libpng refused the bytes.
bench::Picture DecodeWithLibpngImageReader(const uint8_t* data, size_t size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, data, size) == 0) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rows(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rows.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    bench::Picture picture(int(image.width), int(image.height));
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = uint32_t(rows[3 * i]) << 16 | uint32_t(rows[3 * i + 1]) << 8 | rows[3 * i + 2];
    return picture;
}

// The cells as the engine draws them, 300 at a time (a screen of 20 x 15 cells) over a screen
// filled with a colour that no cell has, against the sheet as libpng decodes it (the whole
// 640 x 3840), whose key colour must show that colour; within tolerance in each channel. ""
// when they are alike.
std::string CellsDifference(const std::vector<int>& cells, const bench::Picture& sheet, int tolerance) {
    constexpr uint32_t kUnder = 0xFF00FF, kKey = 0x3A0505;
    constexpr int kCellsPerScreen = 20 * 15;
    for (int first = 0; first < kSheetColumns * kSheetRows; first += kCellsPerScreen) {
        SetBlendModeParam(0, 0);
        PutRectangle(0, 0, 640, 480, ToNativeColor(kUnder >> 16, kUnder >> 8 & 255, kUnder & 255), 1);
        for (int i = 0; i < kCellsPerScreen; ++i) PutGraph(i % 20 * kCellSide, i / 20 * kCellSide, cells[first + i], 1);
        const bench::Picture drawn = bench::BackScreenPicture();
        if (drawn.pixels.empty()) return "the screen could not be read";
        bench::Picture wanted(640, 480);
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const uint32_t pixel = sheet.At(x, first / 20 * kCellSide + y);
                wanted.At(x, y) = pixel == kKey ? kUnder : pixel;
            }
        }
        std::string fault = bench::PictureDifference(drawn, wanted, tolerance);
        if (!fault.empty()) {
            char cellsDrawn[64];
            std::snprintf(cellsDrawn, sizeof cellsDrawn, "cells %d-%d as drawn: ", first, first + kCellsPerScreen - 1);
            return cellsDrawn + fault;
        }
    }
    return "";
}

// Each iteration times the load into cells and the bare libpng decode of the same bytes,
// in alternating order, so that the machine's state weighs on both alike. The benchmark's
// time is the load's processor time; "vs_libpng" is the summed load time over the summed
// decode time (processor time), "vs_libpng_wall" the same on the wall clock. The first load
// and decode are untimed and checked: every cell as drawn, and the decode's whole picture,
// against the sheet as libpng's simplified reader gives it.
void LoadSheetAgainstLibpng(benchmark::State& state) {
    const void* data = nullptr;
    int size = 0;
    if (GetResourceData(kGameSheet, "ANIME", &data, &size) != 0) {
        state.SkipWithError("the game's sheet is not linked in");
        return;
    }
    SetColorKey(58, 5, 5);
    std::vector<int> cells(kSheetColumns * kSheetRows, -1);
    const auto releaseCells = [&cells] {
        for (int& cell : cells) {
            if (cell != -1) ReleaseGraph(cell);
            cell = -1;
        }
    };
    {
        enum Side : size_t { kOurs, kLibpng };
        bench::SideBySide sides({"ours", "libpng"});
        const bench::Picture sheet =
            DecodeWithLibpngImageReader(static_cast<const uint8_t*>(data), static_cast<size_t>(size));
        if (sheet.width != kSheetColumns * kCellSide || sheet.height != kSheetRows * kCellSide) {
            state.SkipWithError("libpng's simplified reader gave no whole picture of the game's sheet");
            return;
        }
        bench::Picture decoded;
        LoadDivGraphFromResource(kGameSheet, "ANIME", kSheetColumns * kSheetRows, kSheetColumns, kSheetRows,
                                 kCellSide, kCellSide, cells.data());
        DecodeWithBareLibpng(static_cast<const uint8_t*>(data), static_cast<size_t>(size), &decoded);
        sides.Check(kLibpng, bench::PictureDifference(decoded, sheet, 0));
        // a 16-bit screen keeps 5 or 6 bits of a channel
        sides.Check(kOurs, CellsDifference(cells, sheet, Screen.depth == 16 ? 8 : 0));
        releaseCells();
        if (!sides.Checked(state)) return;
    }
    Clocks loadTotal, decodeTotal;
    bool loadFirst = false;
    for (auto _ : state) {
        Clocks load, decode;
        bool loaded = false, decoded = false;
        for (int turn = 0; turn < 2; ++turn) {
            const Clocks start = Clocks::Now();
            if ((turn == 0) == loadFirst) {
                loaded =
                    LoadDivGraphFromResource(kGameSheet, "ANIME", kSheetColumns * kSheetRows, kSheetColumns,
                                             kSheetRows, kCellSide, kCellSide, cells.data()) == 0;
                load = Clocks::Now().Since(start);
            } else {
                decoded = DecodeWithBareLibpng(static_cast<const uint8_t*>(data), static_cast<size_t>(size));
                decode = Clocks::Now().Since(start);
            }
        }
        loadFirst = !loadFirst;
        releaseCells();
        if (!loaded || !decoded) {
            state.SkipWithError(loaded ? "libpng: the sheet did not decode" : "ours: the sheet did not load");
            break;
        }
        state.SetIterationTime(load.processor);
        loadTotal.Add(load);
        decodeTotal.Add(decode);
    }
    if (decodeTotal.processor <= 0.0 || decodeTotal.wall <= 0.0) return;
    state.counters["vs_libpng"] = loadTotal.processor / decodeTotal.processor;
    state.counters["vs_libpng_wall"] = loadTotal.wall / decodeTotal.wall;
    state.counters["libpng_ms"] =
        benchmark::Counter(decodeTotal.processor * 1000.0, benchmark::Counter::kAvgIterations);
}

void BM_GameSheetIntoCellsOnDevice(benchmark::State& state) {
    if (!draw_setup::StartTestDevice(platform::testing::DefaultGpuProfile().caps)) {
        state.SkipWithError("no device");
        return;
    }
    LoadSheetAgainstLibpng(state);
    draw_setup::StopTestDevice();
}
// A fixed number of rounds: a load whose manual time came to nothing would otherwise have the
// rounds go on for ever.
BENCHMARK(BM_GameSheetIntoCellsOnDevice)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// On a software screen of the argument's depth (the game's is 16-bit).
void BM_GameSheetIntoCellsInSoftware(benchmark::State& state) {
    static MEMIMG screen{};
    Screen = ScreenSettings{};
    if (!draw_setup::StartTestSoftwareScreen(&screen, static_cast<int>(state.range(0)))) {
        state.SkipWithError("no software screen");
        return;
    }
    LoadSheetAgainstLibpng(state);
    ReleaseAllGraphs();
    ReleaseMemImage(&screen);
    Device = DeviceState{};
}
BENCHMARK(BM_GameSheetIntoCellsInSoftware)
    ->ArgName("depth")
    ->Arg(32)
    ->Arg(16)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- Conversion

constexpr int kWidth = 640, kHeight = 480;

std::vector<uint32_t> Picture() {
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i * 2654435761u);
    return pixels;
}

// The picture converted into the layout, as timed.
void Convert(const PixelLayout& dest, const PixelLayout& argb, const std::vector<uint32_t>& source,
             std::vector<uint8_t>* out) {
    const IntRect rect{0, 0, kWidth, kHeight};
    ConvertPixels(out->data(), kWidth * dest.bytesPerPixel, &dest, source.data(), kWidth * 4, &argb, nullptr, 0,
                  nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
}

// What the conversion writes for one ARGB8 pixel: the bytes of the destination pixel.
using PixelConversion = void (*)(uint32_t argb, uint8_t* out);

// R5G6B5, bit by bit: blue's bits 3-7 into bits 0-4, green's 2-7 into 5-10, red's 3-7 into
// 11-15 (the low bits dropped, alpha too); little-endian.
void ToRgb565(uint32_t argb, uint8_t* out) {
    uint32_t pixel = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const int from = bit < 5 ? bit + 3 : bit < 11 ? bit - 5 + 8 + 2 : bit - 11 + 16 + 3;
        pixel |= (argb >> from & 1) << bit;
    }
    out[0] = uint8_t(pixel);
    out[1] = uint8_t(pixel >> 8);
}

// X8R8G8B8: blue, green and red as they are, and the X byte's bits set in place of alpha.
void ToXrgb8(uint32_t argb, uint8_t* out) {
    out[0] = uint8_t(argb);
    out[1] = uint8_t(argb >> 8);
    out[2] = uint8_t(argb >> 16);
    out[3] = 0xFF;
}

void ConvertFromArgb8(benchmark::State& state, const PixelLayout& dest, PixelConversion rule) {
    PixelLayout argb{};
    InitArgb8Layout(&argb);
    const std::vector<uint32_t> source = Picture();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * dest.bytesPerPixel, 0xA5);
    // once over a spoilt target, against the rule's whole picture
    std::vector<uint8_t> wanted(out.size());
    for (size_t i = 0; i < source.size(); ++i) rule(source[i], &wanted[i * dest.bytesPerPixel]);
    Convert(dest, argb, source, &out);
    const std::string fault = bench::SequenceDifference(out, wanted, 0, "byte");
    if (!fault.empty()) {
        state.SkipWithError(("ours: " + fault).c_str());
        return;
    }
    for (auto _ : state) {
        Convert(dest, argb, source, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void BM_ConvertArgb8ToRgb565(benchmark::State& state) {
    PixelLayout dest{};
    InitLayoutFromMasks(&dest, 16, 0xF800, 0x7E0, 0x1F, 0);
    ConvertFromArgb8(state, dest, ToRgb565);
}
BENCHMARK(BM_ConvertArgb8ToRgb565)->Unit(benchmark::kMicrosecond);

void BM_ConvertArgb8ToXrgb8(benchmark::State& state) {
    PixelLayout dest{};
    InitXrgb8Layout(&dest);
    ConvertFromArgb8(state, dest, ToXrgb8);
}
BENCHMARK(BM_ConvertArgb8ToXrgb8)->Unit(benchmark::kMicrosecond);

// The limit: copying the same 640x480x4 source bytes.
void BM_MemcpyArgb8Picture(benchmark::State& state) {
    const std::vector<uint32_t> source = Picture();
    std::vector<uint32_t> out(source.size());
    const auto copy = [&] { std::memcpy(out.data(), source.data(), source.size() * 4); };
    copy();
    const std::string fault = bench::SequenceDifference(out, source, 0, "pixel");
    if (!fault.empty()) {
        state.SkipWithError(("memcpy: " + fault).c_str());
        return;
    }
    for (auto _ : state) {
        copy();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_MemcpyArgb8Picture)->Unit(benchmark::kMicrosecond);

}  // namespace
