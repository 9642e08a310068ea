// Text per frame: the game's ten play-screen button labels drawn with the default font on a
// 16-bit software screen and on the device, reported against the 16.7 ms frame period
// ("frame_share"); and the glyph cache's worth: measuring a text whose glyphs are cached,
// rendering glyphs into the cache, and, as the reference, the platform's glyph bitmaps
// alone. Each is checked once before it is timed against what the platform's glyph bitmaps
// make: the labels' whole picture as the renderer draws them, the measured width, every
// glyph in the cache with its ink, every platform glyph with ink.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/engine_picture.h"
#include "bench/picture.h"
#include "engine/core/strings.h"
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
constexpr const char* kLoadingText = "ＮＯＷ ＬＯＡＤＩＮＧ・・・・";
const char* const kLabels[] = {"ゆっくり",   "ふつう",       "はやく", "ランダム", "とまる",
                               "アクション", "フィニッシュ", "つぎへ", "まえへ",   "メニュー"};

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

// Calls glyph(code, metrics, bits) for each character of the text in the font's platform
// glyphs (1-bit rows, each padded to four bytes), bits null where the glyph has none.
template <typename Glyph>
void ForEachPlatformGlyph(const FontRecord* font, const char* text, Glyph glyph) {
    std::vector<uint8_t> bits(4096);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    for (size_t at = 0; bytes[at] != 0;) {
        const bool pair = IsDoubleByteLead(bytes + at, font->charsetCode) != 0;
        const uint32_t code = pair ? static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1]) : bytes[at];
        at += pair ? 2 : 1;
        platform::GlyphMetrics metrics;
        const bool inked = platform::GetGlyphBitmap(font->fontObject, code, platform::GlyphFormat::Monochrome,
                                                    &metrics, bits.data(), bits.size()) > 0;
        glyph(code, metrics, inked ? bits.data() : nullptr);
    }
}

// The labels in white over black as the default font must draw them, worked out from the
// platform's bitmaps of its glyphs: each glyph's box at the pen, its top the font's ascent
// above the glyph's origin, the pen moved by the glyph's advance. "" when worked out, else why
// not.
std::string WorkOutLabels(bench::Picture* labels) {
    const FontRecord* font = GetFontRecord(GetDefaultFont());
    if (font == nullptr || font->type != 0) return "the default font is not a plain one";
    const int ascent = platform::GetFontTextMetrics(font->fontObject).ascent;
    *labels = bench::Picture(640, 480);
    ForEachLabel([&](int x, int y, const char* label) {
        int pen = 0;
        ForEachPlatformGlyph(font, label, [&](uint32_t, const platform::GlyphMetrics& metrics, const uint8_t* bits) {
            if (bits != nullptr) {
                const int pitch = (metrics.blackBoxWidth + 31) / 32 * 4;
                const int left = x + pen + metrics.originX,
                          top = y - font->leadingExtra / 2 + ascent - metrics.originY;
                for (int row = 0; row < metrics.blackBoxHeight; ++row) {
                    for (int column = 0; column < metrics.blackBoxWidth; ++column) {
                        if ((bits[row * pitch + column / 8] >> (7 - column % 8) & 1) != 0 &&
                            left + column >= 0 && left + column < 640 && top + row >= 0 && top + row < 480)
                            labels->At(left + column, top + row) = 0xFFFFFF;
                    }
                }
            }
            pen += metrics.advanceX + font->spacing;
        });
    });
    for (uint32_t pixel : labels->pixels) {
        if (pixel != 0) return "";
    }
    return "the platform's glyphs of the labels have no pixels";
}

// The labels drawn once over black, and their whole picture against the one worked out: ""
// when alike within tolerance, else what differs.
std::string LabelsDifference(int tolerance) {
    bench::Picture wanted;
    const std::string unknown = WorkOutLabels(&wanted);
    if (!unknown.empty()) return unknown;
    SetBlendModeParam(0, 0);
    FillRectangle(0, 0, 640, 480, ToNativeColor(0, 0, 0));
    DrawLabels();
    const bench::Picture drawn = bench::BackScreenPicture();
    if (drawn.pixels.empty()) return "the back screen could not be read";
    const std::string fault = bench::PictureDifference(drawn, wanted, tolerance);
    return fault.empty() ? "" : "the labels: " + fault;
}

void ReportFrames(benchmark::State& state) {
    state.counters["frame_share"] = benchmark::Counter(
        kFramePeriodSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LabelsInSoftware(benchmark::State& state) {
    StartSoftwareScreen();
    // a 16-bit screen keeps 5 or 6 bits of a channel
    const std::string fault = LabelsDifference(7);
    if (!fault.empty()) {
        state.SkipWithError(("software: " + fault).c_str());
    } else {
        for (auto _ : state) DrawLabels();
        ReportFrames(state);
    }
    StopSoftwareScreen();
}
BENCHMARK(BM_LabelsInSoftware)->Unit(benchmark::kMicrosecond);

void BM_LabelsOnDevice(benchmark::State& state) {
    if (!draw_setup::StartTestDevice(platform::testing::DefaultGpuProfile().caps)) {
        state.SkipWithError("no device");
        return;
    }
    InstallDrawServices();
    ResetFontSystem();
    // the device's blend may round its own way
    const std::string fault = LabelsDifference(2);
    if (!fault.empty()) {
        state.SkipWithError(("device: " + fault).c_str());
    } else {
        const IntRect pixel{0, 0, 1, 1};
        for (auto _ : state) {
            DrawLabels();
            FlushVertexBatch();
            ImageBuffer locked{};
            if (LockScreenPixels(&pixel, &locked, BackScreen, 1) == 0) UnlockScreenPixels();
        }
        ReportFrames(state);
    }
    EndFontSystem();
    draw_setup::StopTestDevice();
}
BENCHMARK(BM_LabelsOnDevice)->Unit(benchmark::kMicrosecond)->UseRealTime();

int MeasureLoadingText(int font) {
    return RenderTextRun(0, 0, 0, 0, 1, 1, kLoadingText, 0, nullptr, nullptr, font, 0, -1, 0, nullptr);
}

void BM_MeasureCachedText(benchmark::State& state) {
    StartSoftwareScreen();
    const int font = GetDefaultFont();
    // the width once against the platform glyphs' advances
    int wanted = 0;
    const FontRecord* record = GetFontRecord(font);
    if (record != nullptr)
        ForEachPlatformGlyph(record, kLoadingText, [&](uint32_t, const platform::GlyphMetrics& metrics,
                                                       const uint8_t*) { wanted += metrics.advanceX + record->spacing; });
    const int measured = MeasureLoadingText(font);
    if (wanted <= 0 || measured != wanted) {
        state.SkipWithError(("ours: measured " + std::to_string(measured) + " pixels, not " +
                             std::to_string(wanted)).c_str());
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(MeasureLoadingText(font));
    }
    StopSoftwareScreen();
}
BENCHMARK(BM_MeasureCachedText);

// Three texts of ten characters each through a cache of 20 cells: each text finds its glyphs
// evicted by the other two and renders all ten again.
const char* const kUncachedTexts[] = {"あいうえおかきくけこ", "さしすせそたちつてと", "なにぬねのはひふへほ"};

// Whether each glyph of the text is in the font's bitmap cache with a box and ink in its cell:
// "" when every one is, else which is not.
std::string CachedGlyphsFault(int font, const char* text) {
    const FontRecord* record = GetFontRecord(font);
    if (record == nullptr || record->textureCache || record->bitmapPixels == nullptr) return "no bitmap cache";
    std::string fault;
    ForEachPlatformGlyph(record, text, [&](uint32_t code, const platform::GlyphMetrics&, const uint8_t*) {
        const CodeMapEntry& entry = record->codeMap[(code >> 8) | (code & 255) << 8];
        const GlyphSlot* slot = entry.present ? entry.slot : nullptr;
        bool inked = false;
        if (slot != nullptr && slot->width > 0 && slot->height > 0) {
            int x = 0, y = 0;
            GetGlyphCellCorner(record, slot->cell, &x, &y);
            const uint8_t* cell = record->bitmapPixels + static_cast<size_t>(y) * record->bitmapPitch;
            inked = std::any_of(cell, cell + static_cast<size_t>(record->cellSize) * record->bitmapPitch,
                                [](uint8_t byte) { return byte != 0; });
        }
        if (!inked && fault.empty()) fault = "glyph " + std::to_string(code) + " is not in the cache with its ink";
    });
    return fault;
}

void BM_RenderGlyphsIntoCache(benchmark::State& state) {
    StartSoftwareScreen();
    Fonts.requestedCellCount = 20;
    const int font = CreateFontToHandle(nullptr, 16, -1, static_cast<int>(state.range(0)));
    Fonts.requestedCellCount = 0;
    std::string fault;
    for (const char* text : kUncachedTexts) {
        PrepareGlyphs(text, -1, font, nullptr, nullptr);
        if (fault.empty()) fault = CachedGlyphsFault(font, text);
    }
    if (!fault.empty()) state.SkipWithError(("ours: " + fault).c_str());
    int text = 0;
    for (auto _ : state) PrepareGlyphs(kUncachedTexts[text++ % 3], -1, font, nullptr, nullptr);
    state.SetItemsProcessed(state.iterations() * 10);
    ReleaseFont(font);
    StopSoftwareScreen();
}
BENCHMARK(BM_RenderGlyphsIntoCache)->Arg(0)->Arg(3)->ArgName("type");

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
    // once: every glyph comes with ink
    for (uint32_t code : codes) {
        std::fill(buffer.begin(), buffer.end(), 0);
        const int bytes = platform::GetGlyphBitmap(font, code, format, &metrics, buffer.data(), buffer.size());
        if (bytes <= 0 || std::all_of(buffer.begin(), buffer.begin() + bytes, [](uint8_t b) { return b == 0; })) {
            state.SkipWithError(("platform: no ink for glyph " + std::to_string(code)).c_str());
            break;
        }
    }
    size_t next = 0;
    for (auto _ : state)
        for (int i = 0; i < 10; ++i, next = (next + 1) % codes.size())
            platform::GetGlyphBitmap(font, codes[next], format, &metrics, buffer.data(), buffer.size());
    state.SetItemsProcessed(state.iterations() * 10);
    platform::DeleteGlyphFont(font);
}
BENCHMARK(BM_PlatformGlyphs)->Arg(0)->Arg(3)->ArgName("type");

}  // namespace
