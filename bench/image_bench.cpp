// Image loading and conversion against their references in the same run:
// a 640x3840 sprite sheet through the loader chain beside a bare libpng decode of the same
// bytes, in alternating rounds (bench/side_by_side.h); the game's own 640x3840 sheet into
// 2400 cell graphs on each renderer against a bare libpng decode of the same resource bytes;
// a small PNG of much image data after its row, alone; and ConvertPixels on a 640x480 picture
// against memcpy of its bytes. The PNG files' last row (the small PNG's one pixel) is the
// round's own, written before each round (bench/stamped_png.h), and the conversions' targets
// are spoilt before each, so that a loader that keeps a picture for a file, its size or its
// place gives an earlier round's. Each side's whole picture is checked after the first round,
// a timed one chosen at random and the last (bench/timed_rounds.h): the chain's and libpng's
// against the rows the sheet was made of; the cells as the engine draws them and the timed
// libpng decode each against the game's sheet as libpng's simplified reader gives it; the
// small PNG's one pixel; each conversion's whole target against the conversion rule worked out
// bit by bit here, and memcpy's copy.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/engine_picture.h"
#include "bench/png_picture.h"
#include "bench/side_by_side.h"
#include "bench/stamped_png.h"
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

// The sprite sheet's file, its last row stamped by each round (bench/stamped_png.h), and the
// picture the file was made of.
struct SpriteSheet {
    bench::StampedPng file;
    bench::Picture rows;
};

SpriteSheet& SpriteSheetFile() {
    static SpriteSheet sheet = [] {
        const image_fixtures::PngSpec& spec = SpriteSheetSpec();
        const Bytes encoded = image_fixtures::EncodePng(spec);
        bench::Picture rows(spec.width, spec.height);
        for (size_t i = 0; i < rows.pixels.size(); ++i)
            rows.pixels[i] =
                uint32_t(spec.rows[3 * i]) << 16 | uint32_t(spec.rows[3 * i + 1]) << 8 | spec.rows[3 * i + 2];
        return SpriteSheet{*bench::LastRowStamped(encoded.data(), encoded.size(), spec.width, spec.height),
                           rows};
    }();
    return sheet;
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

// The sheet through the loader chain beside libpng alone, in alternating rounds, the sheet's
// last row the round's.
void BM_PngBesideLibpng(benchmark::State& state) {
    SpriteSheet& sheet = SpriteSheetFile();
    enum Side : size_t { kOurs, kLibpng };
    bench::SideBySide sides(state, {"ours", "libpng"});
    ImageBuffer loaded{};
    DecodedRows decoded;
    Bytes stamp;
    if (!sides.Run(
            [&](const bench::Round& round) {
                stamp = bench::StampRow(sheet.rows.width, round.number);
                sheet.file.Stamp(stamp);
            },
            [&](const bench::Round& round) {
                const Bytes& file = sheet.file.File();
                const bool kept = round.checked;
                sides.Time(kOurs, 1, [&] {
                    LoadThroughLoaderChain(file.data(), file.size(), kept ? &loaded : nullptr);
                });
                sides.Time(kLibpng, 1, [&] {
                    DecodeWithBareLibpng(file.data(), file.size(), kept ? &decoded : nullptr);
                });
            },
            // each against the rows the file was made of, so that they agree
            [&](const bench::Round&) {
                const bench::Picture wanted = bench::WithStampRow(sheet.rows, stamp);
                sides.Check(kOurs, bench::PictureDifference(TakePicture(loaded), wanted, 0));
                sides.Check(kLibpng, bench::PictureDifference(decoded.Picture(), wanted, 0));
                decoded = {};
            }))
        return;
    sides.Report({{kOurs, kLibpng}});
}
BENCHMARK(BM_PngBesideLibpng)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A 1 MB PNG whose compressed stream goes on with 1 GB of zeros after its one row, a pixel
// of the round's colour: the row is out after the first chunks, and the rest of the file is
// read to its end chunk, its CRCs checked, without being inflated.
bench::StampedPng& ZerosAfterTheRow() {
    static bench::StampedPng file = [] {
        const Bytes zeros(1 << 20, 0);
        const bench::Deflated megabyte = bench::Deflate(zeros.data(), zeros.size());
        bench::Deflated after;
        for (int i = 0; i < 1000; ++i) {
            after.bytes.insert(after.bytes.end(), megabyte.bytes.begin(), megabyte.bytes.end());
            after.adler = adler32_combine(after.adler, megabyte.adler, static_cast<z_off_t>(megabyte.length));
            after.length += megabyte.length;
        }
        after.bytes.insert(after.bytes.end(), {0x01, 0x00, 0x00, 0xFF, 0xFF});  // an empty last stored block
        return bench::StampedPng(1, 1, {}, 4, after);
    }();
    return file;
}

void BM_PngImageDataAfterTheRow(benchmark::State& state) {
    bench::StampedPng& file = ZerosAfterTheRow();
    ImageBuffer loaded{};
    uint32_t colour = 0;
    bool failed = false;
    if (bench::TimeRounds(
            state, "ours",
            [&](const bench::Round& round) {
                const Bytes stamp = bench::StampRow(1, round.number);
                colour = bench::WithStampRow(bench::Picture(1, 1), stamp).pixels[0];
                file.Stamp(stamp);
            },
            [&](const bench::Round& round) {
                failed = !LoadThroughLoaderChain(file.File().data(), file.File().size(),
                                                 round.checked ? &loaded : nullptr) ||
                         failed;
            },
            [&](const bench::Round&) -> std::string {
                if (failed) return "the file did not load";
                return bench::PictureDifference(TakePicture(loaded), bench::Picture(1, 1, colour), 0);
            }))
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.File().size()));
}
BENCHMARK(BM_PngImageDataAfterTheRow)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// ---- The game's sheet into cells

// Scene 3's sheet: 640 x 3840, cut into 20 x 120 cells of 32 x 32, the key colour
// RGB(58, 5, 5) around every figure. The game loads it with LoadDivGraphFromResource.
constexpr int kGameSheet = 403;
constexpr int kSheetColumns = 20, kSheetRows = 120, kCellSide = 32;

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

// The game's sheet (sheet: its picture as libpng's simplified reader gives it) and its file
// again, its last row stamped by each round; no file when the sheet is not the picture of
// 20 x 120 cells in 8-bit RGB it is loaded as.
struct GameSheet {
    bench::Picture sheet;
    std::optional<bench::StampedPng> file;
};

GameSheet ReadGameSheet(const void* data, int size) {
    GameSheet made{bench::PngPicture(data, static_cast<size_t>(size)), std::nullopt};
    if (made.sheet.width == kSheetColumns * kCellSide && made.sheet.height == kSheetRows * kCellSide)
        made.file = bench::LastRowStamped(static_cast<const uint8_t*>(data), static_cast<size_t>(size),
                                          made.sheet.width, made.sheet.height);
    return made;
}

// Each round times the load into cells and the bare libpng decode of the same bytes, in
// alternating order, so that the machine's state weighs on both alike. The benchmark's time is
// the load's processor time, the process's (every thread of it); "vs_libpng" is the summed
// load time over the summed decode time (processor time), "vs_libpng_wall" the same on the wall
// clock. The load is the game's (LoadDivGraphFromResource's) from the file's bytes: the game's
// sheet, its rows compressed again and its last row the round's (bench/stamped_png.h). The
// checked rounds' cells as drawn, and the decode's whole picture, are checked against the
// sheet as libpng's simplified reader gives it with that row.
void LoadSheetAgainstLibpng(benchmark::State& state) {
    const void* data = nullptr;
    int size = 0;
    if (GetResourceData(kGameSheet, "ANIME", &data, &size) != 0) {
        state.SkipWithError("the game's sheet is not linked in");
        return;
    }
    static GameSheet game = ReadGameSheet(data, size);
    if (!game.file) {
        state.SkipWithError("libpng's simplified reader gave no whole picture of the game's sheet");
        return;
    }
    bench::StampedPng& file = *game.file;
    SetColorKey(58, 5, 5);
    std::vector<int> cells(kSheetColumns * kSheetRows, -1);
    const auto releaseCells = [&cells] {
        for (int& cell : cells) {
            if (cell != -1) ReleaseGraph(cell);
            cell = -1;
        }
    };
    const auto load = [&] {
        return CreateDivGraphFromMemoryImage(file.File().data(), static_cast<int>(file.File().size()),
                                             kSheetColumns * kSheetRows, kSheetColumns, kSheetRows, kCellSide,
                                             kCellSide, cells.data(), 0, 0, nullptr, 0) == 0;
    };
    enum Side : size_t { kOurs, kLibpng };
    bench::TimedRounds rounds(state, {"ours", "libpng"});
    DecodedRows decoded;
    Bytes stamp;
    bench::Clocks loadTotal, decodeTotal;
    bool loadFirst = true;
    // a side's call, its clocks added to the total of its timed rounds; false when it failed
    const auto timed = [&](Side side, bench::Clocks& total, const auto& work) {
        bool done = false;
        bench::Clocks spent;
        rounds.Call(side, [&] {
            const bench::Clocks start = bench::Clocks::Start();
            done = work();
            spent = bench::Clocks::End().Since(start);
        });
        if (!done) rounds.Check(side, "the sheet did not load");
        if (rounds.CurrentRound().timed) {
            total.wall += spent.wall;
            total.process += spent.process;
        }
        return spent;
    };
    const bool passed = rounds.Run(
        [&](const bench::Round& round) {
            releaseCells();
            stamp = bench::StampRow(game.sheet.width, round.number);
            file.Stamp(stamp);
        },
        [&](const bench::Round& round) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == loadFirst) {
                    state.SetIterationTime(timed(kOurs, loadTotal, load).process);
                } else {
                    timed(kLibpng, decodeTotal, [&] {
                        return DecodeWithBareLibpng(file.File().data(), file.File().size(),
                                                    round.checked ? &decoded : nullptr);
                    });
                }
            }
            loadFirst = !loadFirst;
        },
        [&](const bench::Round&) {
            const bench::Picture wanted = bench::WithStampRow(game.sheet, stamp);
            rounds.Check(kLibpng, bench::PictureDifference(decoded.Picture(), wanted, 0));
            // a 16-bit screen keeps 5 or 6 bits of a channel
            rounds.Check(kOurs, CellsDifference(cells, wanted, Screen.depth == 16 ? 8 : 0));
            decoded = {};
        });
    releaseCells();
    if (!passed || decodeTotal.process <= 0.0 || decodeTotal.wall <= 0.0) return;
    state.counters["vs_libpng"] = loadTotal.process / decodeTotal.process;
    state.counters["vs_libpng_wall"] = loadTotal.wall / decodeTotal.wall;
    state.counters["libpng_ms"] =
        benchmark::Counter(decodeTotal.process * 1000.0, benchmark::Counter::kAvgIterations);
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
BENCHMARK(BM_GameSheetIntoCellsOnDevice)
    ->Iterations(20)
    ->MeasureProcessCPUTime()
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
    ->MeasureProcessCPUTime()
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

// The conversion into a target spoilt before every round, its whole target after the checked
// rounds against the rule's picture.
void ConvertFromArgb8(benchmark::State& state, const PixelLayout& dest, PixelConversion rule) {
    PixelLayout argb{};
    InitArgb8Layout(&argb);
    const std::vector<uint32_t> source = Picture();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * dest.bytesPerPixel);
    std::vector<uint8_t> wanted(out.size());
    for (size_t i = 0; i < source.size(); ++i) rule(source[i], &wanted[i * dest.bytesPerPixel]);
    if (bench::TimeRounds(
            state, "ours",
            [&](const bench::Round&) {
                std::fill(out.begin(), out.end(), 0xA5);
                bench::TouchBytes(source.data(), source.size() * 4);
            },
            [&](const bench::Round&) {
                Convert(dest, argb, source, &out);
                benchmark::DoNotOptimize(out.data());
            },
            [&](const bench::Round&) { return bench::SequenceDifference(out, wanted, 0, "byte"); }))
        state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void BM_ConvertArgb8ToRgb565(benchmark::State& state) {
    PixelLayout dest{};
    InitLayoutFromMasks(&dest, 16, 0xF800, 0x7E0, 0x1F, 0);
    ConvertFromArgb8(state, dest, ToRgb565);
}
BENCHMARK(BM_ConvertArgb8ToRgb565)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseManualTime();

void BM_ConvertArgb8ToXrgb8(benchmark::State& state) {
    PixelLayout dest{};
    InitXrgb8Layout(&dest);
    ConvertFromArgb8(state, dest, ToXrgb8);
}
BENCHMARK(BM_ConvertArgb8ToXrgb8)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseManualTime();

// The limit: copying the same 640x480x4 source bytes, into a target spoilt before every round.
void BM_MemcpyArgb8Picture(benchmark::State& state) {
    const std::vector<uint32_t> source = Picture();
    std::vector<uint32_t> out(source.size());
    if (bench::TimeRounds(
            state, "memcpy",
            [&](const bench::Round&) {
                std::fill(out.begin(), out.end(), 0xA5A5A5A5u);
                bench::TouchBytes(source.data(), source.size() * 4);
            },
            [&](const bench::Round&) {
                std::memcpy(out.data(), source.data(), source.size() * 4);
                benchmark::DoNotOptimize(out.data());
                benchmark::ClobberMemory();
            },
            [&](const bench::Round&) { return bench::SequenceDifference(out, source, 0, "pixel"); }))
        state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_MemcpyArgb8Picture)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseManualTime();

}  // namespace
