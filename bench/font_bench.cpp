// Text per frame: the game's ten play-screen button labels drawn with the default font on a
// 16-bit software screen and on the device, reported against the 16.7 ms frame period
// ("frame_share"); and the glyph cache's worth: measuring a text whose glyphs are cached,
// rendering glyphs into the cache, and, as the reference, the platform's glyph bitmaps
// alone. Each is checked before it is timed, and after a timed round chosen at random and the
// last (bench/timed_rounds.h), against what FreeType makes of the same glyphs straight from the
// font file (bench/freetype_glyphs.h), not through the platform: the labels' whole picture as
// the renderer draws them over a screen filled before every round, the measured width of a
// text whose last characters are the round's own, the cached glyphs' boxes and whole cells (the
// cache's bytes spoilt before every round), the platform glyphs' metrics and whole bitmaps
// (spoilt before every round).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/engine_picture.h"
#include "bench/freetype_glyphs.h"
#include "bench/picture.h"
#include "bench/timed_rounds.h"
#include "engine/core/window_state.h"
#include "engine/font/font.h"
#include "engine/font/font_internal.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/softrender/blend_tables.h"
#include "engine/softrender/mem_image.h"
#include "platform/gdi/glyphs.h"
#include "platform/gpu/gpu_testing.h"
#include "tests/draw/device_setup.h"

namespace {

constexpr double kFramePeriodSeconds = 1.0 / 60.0;
const char* const kLabels[] = {"ゆっくり",   "ふつう",       "はやく", "ランダム", "とまる",
                               "アクション", "フィニッシュ", "つぎへ", "まえへ",   "メニュー"};

// The fonts made here: the default font's face and size (bench::kBuiltInFamily) and the
// default thickness 6; edged fonts with the default edge of 1.
using bench::kBuiltInFamily;
constexpr int kFontSize = bench::kDefaultFontSize, kFontWeight = bench::kDefaultFontWeight, kEdge = 1;

MEMIMG screen{};

void StartSoftwareScreen() {
    Screen = ScreenSettings{};
    draw_setup::StartTestSoftwareScreen(&screen, 16);
    ResetFontSystem();
}

void StopSoftwareScreen() {
    EndFontSystem();
    ReleaseAllGraphs();
    ReleaseMemImage(&screen);
    Device = DeviceState{};
}

// Calls put(x, y, label) for each label where the game centres it in its 80 x 20 button.
template <typename Put>
void ForEachLabel(Put put) {
    int row = 0;
    for (const char* label : kLabels) {
        const int length = static_cast<int>(std::char_traits<char>::length(label));
        put(540 + 40 - 4 * length, 20 + 30 * row++ + 2, label);
    }
}

void DrawLabels() {
    const uint32_t white = ToNativeColor(255, 255, 255);
    ForEachLabel([white](int x, int y, const char* label) { PutText(x, y, label, white, 0); });
}

// The labels in white over the ground colour as the default font must draw them, from
// FreeType's glyphs (bench::PutReferenceText). "" when worked out, else why not.
std::string WorkOutLabels(uint32_t ground, bench::Picture* labels) {
    int leadingExtra = 0;
    const auto font = bench::MakeReferenceFontOfSize(kBuiltInFamily, kFontSize, kFontWeight, &leadingExtra);
    if (font == nullptr) return "FreeType could not make the default font's face";
    *labels = bench::Picture(640, 480, ground);
    ForEachLabel([&](int x, int y, const char* label) {
        bench::PutReferenceText(*labels, *font, leadingExtra, x, y, label, 0xFFFFFF);
    });
    for (uint32_t pixel : labels->pixels) {
        if (pixel != ground) return "";
    }
    return "FreeType's glyphs of the labels have no pixels";
}

// What the screen holds under the labels: a colour no label has, filled before every round.
constexpr uint32_t kUnder = 0x4080C0;

void FillScreen(uint32_t colour) {
    SetBlendModeParam(0, 0);
    FillRectangle(0, 0, 640, 480, ToNativeColor(colour >> 16, colour >> 8 & 255, colour & 255));
}

// The labels' whole picture on the back screen against the one worked out over the colour
// under them: "" when alike within tolerance, else what differs.
std::string LabelsDifference(uint32_t under, int tolerance) {
    bench::Picture wanted;
    const std::string unknown = WorkOutLabels(under, &wanted);
    if (!unknown.empty()) return unknown;
    const bench::Picture drawn = bench::BackScreenPicture();
    if (drawn.pixels.empty()) return "the back screen could not be read";
    const std::string fault = bench::PictureDifference(drawn, wanted, tolerance);
    return fault.empty() ? "" : "the labels: " + fault;
}

// Times the labels drawn a round at a time (round) over a screen filled before each round
// (side: the renderer).
template <typename Round>
void TimeLabels(benchmark::State& state, const bench::Side& side, int tolerance, Round round) {
    if (bench::TimeRounds(
            state, side, [](const bench::Round&) { FillScreen(kUnder); },
            [&](const bench::Round&) { round(); },
            [&](const bench::Round&) { return LabelsDifference(kUnder, tolerance); }))
        state.counters["frame_share"] = benchmark::Counter(
            kFramePeriodSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LabelsInSoftware(benchmark::State& state) {
    StartSoftwareScreen();
    // a 16-bit screen keeps 5 or 6 bits of a channel
    TimeLabels(state, "software", 7, DrawLabels);
    StopSoftwareScreen();
}
BENCHMARK(BM_LabelsInSoftware)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseManualTime();

void BM_LabelsOnDevice(benchmark::State& state) {
    if (!draw_setup::StartTestDevice(platform::testing::DefaultGpuProfile().caps)) {
        state.SkipWithError("no device");
        return;
    }
    InstallDrawServices();
    ResetFontSystem();
    // the device's blend may round its own way
    TimeLabels(state, {"device", bench::Threads::kOwnToo}, 2, [] {
        const IntRect pixel{0, 0, 1, 1};
        DrawLabels();
        FlushVertexBatch();
        ImageBuffer locked{};
        if (LockScreenPixels(&pixel, &locked, BackScreen, 1) == 0) UnlockScreenPixels();
    });
    EndFontSystem();
    draw_setup::StopTestDevice();
}
BENCHMARK(BM_LabelsOnDevice)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

int MeasureText(int font, const char* text) {
    return RenderTextRun(0, 0, 0, 0, 1, 1, text, 0, nullptr, nullptr, font, 0, -1, 0, nullptr);
}

// The start of the loading text, and eight bytes of the round's own after it (bench/timed_rounds.h):
// six half-width letters and digits from the half of the round's number, and two half-width
// letters or one full-width dot as the number is even or odd. The font's full-width glyphs are
// narrower than two half-width ones, so that a width kept from the round before for a text of
// the length, or of the first bytes, is a width for another text.
constexpr char kMeasuredStart[] = "ＮＯＷ ＬＯＡＤ";
constexpr char kFullWidthDot[] = "・";
constexpr int kStampBytes = 8;
constexpr char kStampAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Writes the round's stamp over the text's last bytes.
void StampText(char* stamp, uint64_t number) {
    if (number % 2 == 0) {
        stamp[kStampBytes - 2] = stamp[kStampBytes - 1] = 'i';
    } else {
        std::copy(kFullWidthDot, kFullWidthDot + 2, stamp + kStampBytes - 2);
    }
    for (uint64_t rest = number / 2, at = kStampBytes - 2; at-- > 0; rest /= sizeof kStampAlphabet - 1)
        stamp[at] = kStampAlphabet[rest % (sizeof kStampAlphabet - 1)];
}

// The width of the first measure and of the checked rounds' against the advances of
// FreeType's glyphs.
void BM_MeasureCachedText(benchmark::State& state) {
    StartSoftwareScreen();
    const int font = GetDefaultFont();
    constexpr size_t kStart = sizeof kMeasuredStart - 1;
    char text[kStart + kStampBytes + 1] = {};
    std::copy(kMeasuredStart, kMeasuredStart + kStart, text);
    // every stamp character's glyph is in the cache before the rounds, as the start's are
    MeasureText(font, kStampAlphabet);
    MeasureText(font, kFullWidthDot);
    int leadingExtra = 0;
    const auto reference = bench::MakeReferenceFontOfSize(kBuiltInFamily, kFontSize, kFontWeight, &leadingExtra);
    int measured = 0;
    bench::TimeRounds(
        state, "ours", bench::InTheRound{},
        [&](const bench::Round& round) {
            StampText(text + kStart, round.number);
            measured = MeasureText(font, text);
            benchmark::DoNotOptimize(measured);
        },
        [&](const bench::Round&) {
            int wanted = 0;
            if (reference != nullptr)
                bench::ForEachShiftJisCode(
                    text, [&](uint32_t code) { wanted += reference->Glyph(code, false).advance; });
            if (wanted > 0 && measured == wanted) return std::string();
            return "measured " + std::to_string(measured) + " pixels for the round's text, not " +
                   std::to_string(wanted);
        });
    StopSoftwareScreen();
}
BENCHMARK(BM_MeasureCachedText)->MeasureProcessCPUTime();

// Three texts of ten characters each through a cache of 20 cells: each text finds its glyphs
// evicted by the other two and renders all ten again.
const char* const kUncachedTexts[] = {"あいうえおかきくけこ", "さしすせそたちつてと", "なにぬねのはひふへほ"};

// The bytes of a cache cell that holds a glyph, as the cache's rule writes it at the cell's
// corner: type 0 one bit a pixel, most significant first; type 3 a byte a pixel, the glyph's
// level less one in the low nibble at one pixel in from the corner, and in the high nibble the
// highest such level of the four neighbours (its edge of 1). Empty when the glyph does not fit.
std::vector<uint8_t> WantedCell(const bench::ReferenceGlyph& glyph, int type, int cellSize, int pitch) {
    std::vector<uint8_t> cell(static_cast<size_t>(cellSize) * pitch, 0);
    const int edge = type == 0 ? 0 : kEdge;
    if (glyph.height + 2 * edge > cellSize || (type == 0 ? (glyph.width + 7) / 8 : glyph.width + 2 * edge) > pitch)
        return {};
    const auto at = [&](int row, int column) -> uint8_t& { return cell[static_cast<size_t>(row) * pitch + column]; };
    for (int row = 0; row < glyph.height; ++row) {
        for (int column = 0; column < glyph.width; ++column) {
            const int level = glyph.Level(column, row);
            if (level == 0) continue;
            if (type == 0) {
                at(row, column / 8) |= static_cast<uint8_t>(0x80 >> column % 8);
                continue;
            }
            at(edge + row, edge + column) |= static_cast<uint8_t>(level - 1);
            for (const auto& [dy, dx] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{0, 1}, std::pair{1, 0}}) {
                uint8_t& pixel = at(edge + row + dy, edge + column + dx);
                pixel = static_cast<uint8_t>((pixel & 15) | std::max(pixel >> 4, level - 1) << 4);
            }
        }
    }
    return cell;
}

std::string CodeText(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(code));
    return text;
}

// Whether each glyph of the text is in the font's bitmap cache with the box, advance and whole
// cell that FreeType's glyph gives: "" when every one is, else the first that is not.
std::string CachedGlyphsFault(int font, const char* text, const bench::ReferenceFont& reference) {
    const FontRecord* record = GetFontRecord(font);
    if (record == nullptr || record->textureCache || record->bitmapPixels == nullptr) return "no bitmap cache";
    if (record->type != 0 && record->type != (kFontTypeEdge | kFontTypeAntialiased))
        return "a font type this check does not know";
    const int edge = record->type == 0 ? 0 : kEdge;
    std::string fault;
    bench::ForEachShiftJisCode(text, [&](uint32_t code) {
        if (!fault.empty()) return;
        const uint16_t key = static_cast<uint16_t>(code > 0xFF ? (code >> 8 | (code & 255) << 8) : code);
        const CodeMapEntry& entry = record->codeMap[key];
        const GlyphSlot* slot = entry.present ? entry.slot : nullptr;
        if (slot == nullptr) {
            fault = "glyph " + CodeText(code) + " is not in the cache";
            return;
        }
        const bench::ReferenceGlyph glyph = reference.Glyph(code, record->type != 0);
        const int top = glyph.width > 0 ? reference.Ascent() - glyph.top : 0;
        if (slot->originX != glyph.left || slot->top != top || slot->width != glyph.width + 2 * edge ||
            slot->height != glyph.height + 2 * edge || slot->advance != glyph.advance + 2 * edge) {
            char text[160];
            std::snprintf(text, sizeof text, "box %d,%d %dx%d advance %d, not %d,%d %dx%d advance %d",
                          slot->originX, slot->top, slot->width, slot->height, slot->advance, glyph.left, top,
                          glyph.width + 2 * edge, glyph.height + 2 * edge, glyph.advance + 2 * edge);
            fault = "glyph " + CodeText(code) + ": " + text;
            return;
        }
        const std::vector<uint8_t> wanted = WantedCell(glyph, record->type, record->cellSize, record->bitmapPitch);
        if (wanted.empty()) {
            fault = "glyph " + CodeText(code) + " is larger than its cell";
            return;
        }
        int x = 0, y = 0;
        GetGlyphCellCorner(record, slot->cell, &x, &y);
        const uint8_t* cell = record->bitmapPixels + static_cast<size_t>(y) * record->bitmapPitch;
        const auto [got, want] = std::mismatch(cell, cell + wanted.size(), wanted.begin());
        if (got == cell + wanted.size()) return;
        const size_t at = static_cast<size_t>(got - cell);
        char text[120];
        std::snprintf(text, sizeof text, "cell row %zu byte %zu is 0x%02X, not 0x%02X",
                      at / record->bitmapPitch, at % record->bitmapPitch, *got, *want);
        fault = "glyph " + CodeText(code) + ": " + text;
    });
    return fault;
}

void BM_RenderGlyphsIntoCache(benchmark::State& state) {
    StartSoftwareScreen();
    Fonts.requestedCellCount = 20;
    const int type = static_cast<int>(state.range(0));
    const int font = CreateFontToHandle(nullptr, kFontSize, -1, type);
    Fonts.requestedCellCount = 0;
    int leadingExtra = 0;
    const auto reference = bench::MakeReferenceFontOfSize(kBuiltInFamily, kFontSize, kFontWeight, &leadingExtra);
    std::string fault = reference == nullptr ? "FreeType could not make the font's face" : "";
    for (const char* text : kUncachedTexts) {
        PrepareGlyphs(text, -1, font, nullptr, nullptr);
        if (fault.empty()) fault = CachedGlyphsFault(font, text, *reference);
    }
    if (bench::Passed(state, "ours", fault)) {
        // each round's text in a cache whose bytes were all spoilt before it
        const FontRecord* record = GetFontRecord(font);
        int text = 0;
        if (bench::TimeRounds(
                state, "ours",
                [&](const bench::Round&) {
                    std::fill_n(record->bitmapPixels,
                                static_cast<size_t>(record->cacheHeight) * record->bitmapPitch, 0xA5);
                },
                [&](const bench::Round&) {
                    PrepareGlyphs(kUncachedTexts[text++ % 3], -1, font, nullptr, nullptr);
                },
                [&](const bench::Round&) {
                    return CachedGlyphsFault(font, kUncachedTexts[(text - 1) % 3], *reference);
                }))
            state.SetItemsProcessed(state.iterations() * 10);
    }
    ReleaseFont(font);
    StopSoftwareScreen();
}
BENCHMARK(BM_RenderGlyphsIntoCache)
    ->Arg(0)
    ->Arg(3)
    ->ArgName("type")
    ->MeasureProcessCPUTime()
    ->UseManualTime();

// The bytes the platform hands out for a glyph: rows top-down, 1 bit a pixel (most significant
// first) or a byte a pixel, each row padded with zeros to four bytes.
std::vector<uint8_t> PlatformBitmapOf(const bench::ReferenceGlyph& glyph, bool grey) {
    const int pitch = grey ? (glyph.width + 3) / 4 * 4 : (glyph.width + 31) / 32 * 4;
    std::vector<uint8_t> bitmap(static_cast<size_t>(pitch) * glyph.height, 0);
    for (int row = 0; row < glyph.height; ++row) {
        for (int column = 0; column < glyph.width; ++column) {
            const int level = glyph.Level(column, row);
            if (grey)
                bitmap[static_cast<size_t>(row) * pitch + column] = static_cast<uint8_t>(level);
            else if (level != 0)
                bitmap[static_cast<size_t>(row) * pitch + column / 8] |= static_cast<uint8_t>(0x80 >> column % 8);
        }
    }
    return bitmap;
}

// The reference: the platform's bitmaps of the same glyphs, one after another.
void BM_PlatformGlyphs(benchmark::State& state) {
    platform::FontRequest request;
    request.height = 17;
    request.weight = 600;
    const auto format =
        state.range(0) == 0 ? platform::GlyphFormat::Monochrome : platform::GlyphFormat::Gray17;
    platform::GlyphFont* font = platform::CreateGlyphFont(request);
    std::vector<uint32_t> codes;
    for (const char* text : kUncachedTexts) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text);
        for (int i = 0; bytes[i] != 0; i += 2)
            codes.push_back(static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]));
    }
    std::vector<uint8_t> buffer(4096);
    platform::GlyphMetrics metrics;
    const bench::ReferenceFont reference(nullptr, request.height, request.weight);
    const bool grey = format == platform::GlyphFormat::Gray17;
    // a glyph's metrics and whole bitmap (given bytes long) against FreeType's glyph: "" when
    // alike, else what differs
    const auto glyphFault = [&](uint32_t code, long bytes) -> std::string {
        std::string fault;
        const bench::ReferenceGlyph glyph = reference.Glyph(code, grey);
        const std::vector<uint8_t> wanted = PlatformBitmapOf(glyph, grey);
        if (metrics.blackBoxWidth != glyph.width || metrics.blackBoxHeight != glyph.height ||
            metrics.originX != glyph.left || metrics.originY != glyph.top || metrics.advanceX != glyph.advance) {
            char text[160];
            std::snprintf(text, sizeof text, "box %d,%d %dx%d advance %d, not %d,%d %dx%d advance %d",
                          metrics.originX, metrics.originY, metrics.blackBoxWidth, metrics.blackBoxHeight,
                          metrics.advanceX, glyph.left, glyph.top, glyph.width, glyph.height, glyph.advance);
            fault = text;
        } else if (bytes != static_cast<long>(wanted.size())) {
            fault = "a bitmap of " + std::to_string(bytes) + " bytes, not " + std::to_string(wanted.size());
        } else {
            const auto [want, got] = std::mismatch(wanted.begin(), wanted.end(), buffer.begin());
            if (want != wanted.end()) {
                char text[80];
                std::snprintf(text, sizeof text, "bitmap byte %td is 0x%02X, not 0x%02X", want - wanted.begin(),
                              *got, *want);
                fault = text;
            }
        }
        return fault.empty() ? "" : "glyph " + CodeText(code) + ": " + fault;
    };
    const auto spoil = [&] {
        std::fill(buffer.begin(), buffer.end(), 0xA5);
        metrics = {};
    };
    // every glyph once over a spoilt buffer and metrics
    std::string fault = reference.Made() ? "" : "FreeType could not make the face";
    for (size_t i = 0; i < codes.size() && fault.empty(); ++i) {
        spoil();
        fault = glyphFault(codes[i], platform::GetGlyphBitmap(font, codes[i], format, &metrics, buffer.data(),
                                                              buffer.size()));
    }
    if (bench::Passed(state, "platform", fault)) {
        // rounds of ten glyphs, each round's buffer and metrics spoilt before it, its last glyph
        // checked
        size_t next = 0;
        long bytes = 0;
        if (bench::TimeRounds(
                state, "platform", [&](const bench::Round&) { spoil(); },
                [&](const bench::Round&) {
                    for (int i = 0; i < 10; ++i, next = (next + 1) % codes.size())
                        bytes = platform::GetGlyphBitmap(font, codes[next], format, &metrics, buffer.data(),
                                                         buffer.size());
                },
                [&](const bench::Round&) {
                    return glyphFault(codes[(next + codes.size() - 1) % codes.size()], bytes);
                }))
            state.SetItemsProcessed(state.iterations() * 10);
    }
    platform::DeleteGlyphFont(font);
}
BENCHMARK(BM_PlatformGlyphs)->Arg(0)->Arg(3)->ArgName("type")->MeasureProcessCPUTime()->UseManualTime();

}  // namespace
