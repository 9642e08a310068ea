// Image loading and conversion against their references in the same run:
// a 640x3840 sprite sheet through the loader chain beside a bare libpng decode of the same
// bytes, in alternating rounds (bench/side_by_side.h); the game's own 640x3840 sheet into
// 2400 cell graphs on each renderer against a bare libpng decode of the same resource bytes;
// a small PNG of much image data after its row, alone; and ConvertPixels on a 640x480 picture
// against memcpy of its bytes. Each side's whole picture is checked before the timed rounds
// and again for the last of them: the chain's and libpng's against the rows the sheet was made
// of; the cells as the engine draws them and the timed libpng decode each against the game's
// sheet as libpng's simplified reader gives it; the small PNG's one pixel; each conversion's
// whole target (spoilt before) against the conversion rule worked out bit by bit here, and
// memcpy's copy. The sheets' rounds take two files of one size in turn, the sheet and the
// sheet with its last row of cells all key colour, the last round the second: a loader that
// keeps its picture for a file of that size, or at that place, gives the other's there.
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
#include "bench/png_picture.h"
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

// The sheet's rows (red, green, blue) with its last rows of 32-pixel cells all of the key
// colour.
Bytes WithLastCellRowsKeyed(Bytes rows, int width, int height, int cellRows = 1) {
    for (size_t i = size_t(width) * (height - 32 * cellRows) * 3; i < rows.size(); i += 3)
        rows[i] = 58, rows[i + 1] = 5, rows[i + 2] = 5;
    return rows;
}

// The file padded to the size with a chunk of no meaning before its end chunk; empty when it
// is not at least a chunk's 12 bytes smaller.
Bytes PaddedTo(const Bytes& file, size_t size) {
    constexpr size_t kEndChunk = 12, kChunkFrame = 12;
    if (file.size() + kChunkFrame > size) return {};
    Bytes padded(file.begin(), file.end() - kEndChunk);
    const Bytes filler(size - file.size() - kChunkFrame, 0);
    image_fixtures::AppendPngChunk(&padded, "tvPd", filler.data(), filler.size());
    padded.insert(padded.end(), file.end() - kEndChunk, file.end());
    return padded;
}

// The two files a sheet's rounds take in turn: the sheet's, and the one with its last rows of
// cells keyed, of the same size (empty when it did not come out smaller).
struct SheetFiles {
    const uint8_t* data[2];
    size_t size;
    Bytes other;
};

const SheetFiles& SpriteSheets() {
    static const Bytes sheet = image_fixtures::EncodePng(SpriteSheetSpec());
    static const SheetFiles files = [] {
        image_fixtures::PngSpec keyed = SpriteSheetSpec();
        keyed.rows = WithLastCellRowsKeyed(keyed.rows, keyed.width, keyed.height);
        SheetFiles made{
            {sheet.data(), nullptr}, sheet.size(), PaddedTo(image_fixtures::EncodePng(keyed), sheet.size())};
        made.data[1] = made.other.data();
        return made;
    }();
    return files;
}

// The PNG through the loader chain from a memory stream; its picture is handed to kept
// when asked for, to be read and released after the time is taken. False when it did not load.
bool LoadThroughLoaderChain(const uint8_t* data, size_t size, ImageBuffer* kept = nullptr) {
    MemoryStream* memory = OpenMemoryStream(data, int64_t(size));
    StreamSource stream = MakeMemoryStreamSource(memory);
    ImageBuffer image{};
    const bool loaded = LoadImageFromStream(&stream, &image) == 0;
    benchmark::DoNotOptimize(image.pixels);
    if (kept != nullptr)
        *kept = image;
    else
        ReleaseImageBuffer(&image);
    stream.ops.close(stream.handle);
    return loaded;
}

// The picture of an image handed over, which is released.
bench::Picture TakePicture(ImageBuffer& image) {
    const bench::Picture picture = bench::PictureOf(image);
    ReleaseImageBuffer(&image);
    return picture;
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

// What the bare libpng decode gave: its block of 3-byte pixels (blue, green, red).
struct DecodedRows {
    int width = 0, height = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels;

    bench::Picture Picture() const {
        bench::Picture picture(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* pixel = &pixels[size_t(y) * rowBytes + 3 * size_t(x)];
                picture.At(x, y) = uint32_t(pixel[2]) << 16 | uint32_t(pixel[1]) << 8 | pixel[0];
            }
        }
        return picture;
    }
};

// The reference: libpng alone, reading the bytes from memory into one block (blue, green,
// red, as the engine's reader asks for); the block is copied to kept when asked for. False
// when libpng refused them.
bool DecodeWithBareLibpng(const uint8_t* data, size_t size, DecodedRows* kept = nullptr) {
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
            kept->width = int(png_get_image_width(png, info));
            kept->height = int(height);
            kept->rowBytes = rowBytes;
            kept->pixels.assign(pixels, pixels + rowBytes * height);
        }
    }
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

// The sheet through the loader chain beside libpng alone, in alternating rounds.
void BM_PngBesideLibpng(benchmark::State& state) {
    const SheetFiles& files = SpriteSheets();
    const image_fixtures::PngSpec& spec = SpriteSheetSpec();
    if (files.other.empty()) {
        state.SkipWithError("the sheet with its last cells keyed did not come out smaller");
        return;
    }
    // the rows the files were made of
    bench::Picture rows[2];
    const Bytes keyedRows = WithLastCellRowsKeyed(spec.rows, spec.width, spec.height);
    for (int file = 0; file < 2; ++file) {
        const Bytes& from = file == 0 ? spec.rows : keyedRows;
        rows[file] = bench::Picture(spec.width, spec.height);
        for (size_t i = 0; i < rows[file].pixels.size(); ++i)
            rows[file].pixels[i] =
                uint32_t(from[3 * i]) << 16 | uint32_t(from[3 * i + 1]) << 8 | from[3 * i + 2];
    }
    enum Side : size_t { kOurs, kLibpng };
    bench::SideBySide sides({"ours", "libpng"});
    ImageBuffer loaded{};
    DecodedRows decoded;
    // each against the rows the file was made of, so that they agree
    const auto check = [&](int file, bool last) {
        sides.Check(kOurs, bench::PictureDifference(TakePicture(loaded), rows[file], 0), last);
        sides.Check(kLibpng, bench::PictureDifference(decoded.Picture(), rows[file], 0), last);
    };
    LoadThroughLoaderChain(files.data[0], files.size, &loaded);
    DecodeWithBareLibpng(files.data[0], files.size, &decoded);
    check(0, false);
    if (!sides.Checked(state)) return;
    decoded = {};
    bench::TimedRounds(state, [&](benchmark::IterationCount round, bool last) {
        const uint8_t* data = files.data[bench::OtherInputIn(state, round)];
        sides.Time(kOurs, 1, [&] { LoadThroughLoaderChain(data, files.size, last ? &loaded : nullptr); });
        sides.Time(kLibpng, 1, [&] { DecodeWithBareLibpng(data, files.size, last ? &decoded : nullptr); });
    });
    check(1, true);
    if (sides.Checked(state)) sides.Report(state, {{kOurs, kLibpng}});
}
BENCHMARK(BM_PngBesideLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1 MB PNG whose compressed stream goes on with 1 GB of zeros after its one row: the row
// is out after the first chunk, and the rest of the file is read to its end chunk, its CRCs
// checked, without being inflated.
void BM_PngImageDataAfterTheRow(benchmark::State& state) {
    static const Bytes file = image_fixtures::PngWithZerosAfterTheRow(1000, 8192, false);
    ImageBuffer loaded{};
    const auto fault = [&] {
        return bench::PictureDifference(TakePicture(loaded), bench::Picture(1, 1, 0x102030), 0);
    };
    LoadThroughLoaderChain(file.data(), file.size(), &loaded);
    if (!bench::Passed(state, "ours", fault())) return;
    bool failed = false;
    bench::TimedRounds(state, [&](benchmark::IterationCount, bool last) {
        failed = !LoadThroughLoaderChain(file.data(), file.size(), last ? &loaded : nullptr) || failed;
    });
    if (!bench::Passed(state, "ours", failed ? "the file did not load" : bench::InTheLastRound(fault())))
        return;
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

// The game's sheet and the same with its last rows of cells keyed, as few as make its file
// smaller (the game's file is packed tighter than the fixtures' encoder packs), padded to one
// size; other empty when libpng's simplified reader gave no whole picture of the sheet, or no
// keyed one came out smaller. sheets: each one's picture as that reader gives it.
struct GameSheetFiles {
    SheetFiles files{};
    bench::Picture sheets[2];
};

GameSheetFiles ReadGameSheets(const void* data, int size) {
    GameSheetFiles made;
    made.files.data[0] = static_cast<const uint8_t*>(data);
    made.files.size = static_cast<size_t>(size);
    made.sheets[0] = bench::PngPicture(data, made.files.size);
    const bench::Picture& sheet = made.sheets[0];
    if (sheet.width != kSheetColumns * kCellSide || sheet.height != kSheetRows * kCellSide) return made;
    Bytes rows;
    for (uint32_t pixel : sheet.pixels)
        rows.insert(rows.end(), {uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel)});
    for (int cellRows = 1; cellRows <= kSheetRows / 2 && made.files.other.empty(); cellRows *= 2) {
        const image_fixtures::PngSpec keyed{
            .width = sheet.width,
            .height = sheet.height,
            .rows = WithLastCellRowsKeyed(rows, sheet.width, sheet.height, cellRows)};
        made.files.other = PaddedTo(image_fixtures::EncodePng(keyed), made.files.size);
    }
    made.files.data[1] = made.files.other.data();
    if (!made.files.other.empty()) made.sheets[1] = bench::PngPicture(made.files.data[1], made.files.size);
    return made;
}

// Each iteration times the load into cells and the bare libpng decode of the same bytes,
// in alternating order, so that the machine's state weighs on both alike. The benchmark's
// time is the load's processor time; "vs_libpng" is the summed load time over the summed
// decode time (processor time), "vs_libpng_wall" the same on the wall clock. The load is the
// game's (LoadDivGraphFromResource's) from the file's bytes. The first load and decode are
// untimed and checked, and so are the last timed ones after the loop: every cell as drawn,
// and the decode's whole picture, against the file as libpng's simplified reader gives it.
void LoadSheetAgainstLibpng(benchmark::State& state) {
    const void* data = nullptr;
    int size = 0;
    if (GetResourceData(kGameSheet, "ANIME", &data, &size) != 0) {
        state.SkipWithError("the game's sheet is not linked in");
        return;
    }
    static const GameSheetFiles game = ReadGameSheets(data, size);
    if (game.files.other.empty() || game.sheets[1].pixels.empty()) {
        state.SkipWithError(
            "libpng's simplified reader gave no whole picture of the game's sheet, or of it keyed");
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
    const auto load = [&](int file) {
        return CreateDivGraphFromMemoryImage(game.files.data[file], static_cast<int>(game.files.size),
                                             kSheetColumns * kSheetRows, kSheetColumns, kSheetRows, kCellSide,
                                             kCellSide, cells.data(), 0, 0, nullptr, 0) == 0;
    };
    const auto decode = [&](int file, DecodedRows* kept) {
        return DecodeWithBareLibpng(game.files.data[file], game.files.size, kept);
    };
    enum Side : size_t { kOurs, kLibpng };
    bench::SideBySide sides({"ours", "libpng"});
    DecodedRows decoded;
    const auto check = [&](int file, bool last) {
        sides.Check(kLibpng, bench::PictureDifference(decoded.Picture(), game.sheets[file], 0), last);
        // a 16-bit screen keeps 5 or 6 bits of a channel
        sides.Check(kOurs, CellsDifference(cells, game.sheets[file], Screen.depth == 16 ? 8 : 0), last);
        releaseCells();
        decoded = {};
    };
    load(0);
    decode(0, &decoded);
    check(0, false);
    if (!sides.Checked(state)) return;
    Clocks loadTotal, decodeTotal;
    bool loadFirst = false, failed = false;
    bench::TimedRounds(state, [&](benchmark::IterationCount round, bool last) {
        const int file = bench::OtherInputIn(state, round);
        Clocks loading, decoding;
        bool loaded = false, decodedWhole = false;
        for (int turn = 0; turn < 2; ++turn) {
            const Clocks start = Clocks::Now();
            if ((turn == 0) == loadFirst) {
                loaded = load(file);
                loading = Clocks::Now().Since(start);
            } else {
                decodedWhole = decode(file, last ? &decoded : nullptr);
                decoding = Clocks::Now().Since(start);
            }
        }
        loadFirst = !loadFirst;
        // the last round's cells are checked after the loop
        if (!last) releaseCells();
        if (!loaded || !decodedWhole) {
            sides.Check(loaded ? kLibpng : kOurs, "the sheet did not load");
            failed = true;
        }
        state.SetIterationTime(loading.processor);
        loadTotal.Add(loading);
        decodeTotal.Add(decoding);
    });
    if (!failed) check(1, true);
    releaseCells();
    if (!sides.Checked(state) || decodeTotal.processor <= 0.0 || decodeTotal.wall <= 0.0) return;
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
    // the first and the last timed conversion, each over a spoilt target, against the rule's
    // whole picture
    std::vector<uint8_t> wanted(out.size());
    for (size_t i = 0; i < source.size(); ++i) rule(source[i], &wanted[i * dest.bytesPerPixel]);
    Convert(dest, argb, source, &out);
    if (!bench::Passed(state, "ours", bench::SequenceDifference(out, wanted, 0, "byte"))) return;
    bench::TimedRoundsSpoilingTheLast(
        state,
        [&](benchmark::IterationCount) {
            Convert(dest, argb, source, &out);
            benchmark::DoNotOptimize(out.data());
        },
        [&] { std::fill(out.begin(), out.end(), 0xA5); });
    if (bench::Passed(state, "ours",
                      bench::InTheLastRound(bench::SequenceDifference(out, wanted, 0, "byte"))))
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
    if (!bench::Passed(state, "memcpy", bench::SequenceDifference(out, source, 0, "pixel"))) return;
    bench::TimedRoundsSpoilingTheLast(
        state,
        [&](benchmark::IterationCount) {
            copy();
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        },
        [&] { std::fill(out.begin(), out.end(), 0xA5A5A5A5u); });
    if (bench::Passed(state, "memcpy",
                      bench::InTheLastRound(bench::SequenceDifference(out, source, 0, "pixel"))))
        state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_MemcpyArgb8Picture)->Unit(benchmark::kMicrosecond);

}  // namespace
