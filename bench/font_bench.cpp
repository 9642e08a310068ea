// Text per frame: the game's ten play-screen button labels drawn with the default font on a
// 16-bit software screen and on the device, reported against the 16.7 ms frame period
// ("frame_share"); and the glyph cache's worth: measuring a text whose glyphs are cached,
// rendering glyphs into the cache, and, as the reference, the platform's glyph bitmaps
// alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/core/window_state.h"
#include "engine/font/font.h"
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

// The labels as the game centres them in its 80 x 20 buttons.
void DrawLabels() {
    const uint32_t white = ToNativeColor(255, 255, 255);
    int row = 0;
    for (const char* label : kLabels) {
        const int length = static_cast<int>(std::char_traits<char>::length(label));
        PutText(540 + 40 - 4 * length, 20 + 30 * row++ + 2, label, white, 0);
    }
}

void ReportFrames(benchmark::State& state) {
    state.counters["frame_share"] = benchmark::Counter(
        kFramePeriodSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LabelsInSoftware(benchmark::State& state) {
    StartSoftwareScreen();
    for (auto _ : state) DrawLabels();
    ReportFrames(state);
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
    const IntRect pixel{0, 0, 1, 1};
    for (auto _ : state) {
        DrawLabels();
        FlushVertexBatch();
        ImageBuffer locked{};
        if (LockScreenPixels(&pixel, &locked, BackScreen, 1) == 0) UnlockScreenPixels();
    }
    ReportFrames(state);
    EndFontSystem();
    draw_setup::StopTestDevice();
}
BENCHMARK(BM_LabelsOnDevice)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MeasureCachedText(benchmark::State& state) {
    StartSoftwareScreen();
    const int font = GetDefaultFont();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            RenderTextRun(0, 0, 0, 0, 1, 1, kLoadingText, 0, nullptr, nullptr, font, 0, -1, 0, nullptr));
    StopSoftwareScreen();
}
BENCHMARK(BM_MeasureCachedText);

// Three texts of ten characters each through a cache of 20 cells: each text finds its glyphs
// evicted by the other two and renders all ten again.
const char* const kUncachedTexts[] = {"あいうえおかきくけこ", "さしすせそたちつてと", "なにぬねのはひふへほ"};

void BM_RenderGlyphsIntoCache(benchmark::State& state) {
    StartSoftwareScreen();
    Fonts.requestedCellCount = 20;
    const int font = CreateFontToHandle(nullptr, 16, -1, static_cast<int>(state.range(0)));
    Fonts.requestedCellCount = 0;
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
    size_t next = 0;
    for (auto _ : state)
        for (int i = 0; i < 10; ++i, next = (next + 1) % codes.size())
            platform::GetGlyphBitmap(font, codes[next], format, &metrics, buffer.data(), buffer.size());
    state.SetItemsProcessed(state.iterations() * 10);
    platform::DeleteGlyphFont(font);
}
BENCHMARK(BM_PlatformGlyphs)->Arg(0)->Arg(3)->ArgName("type");

}  // namespace
