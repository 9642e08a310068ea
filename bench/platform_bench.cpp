// What the pump and the text conversions cost: an empty pump pass (the per-frame floor),
// a posted message's round trip, a burst of posted messages, and code page 932 text to UTF-8 and back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/os/os.h"
#include "platform/window/window.h"

namespace {

intptr_t QuietProcedure(platform::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return platform::DefaultWindowProcedure(window, message, wParam, lParam);
}

platform::Window* BenchWindow() {
    static platform::Window* window = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        platform::RegisterWindowClass({"bench", QuietProcedure, 0});
        platform::WindowCreateDesc desc;
        desc.className = "bench";
        desc.title = "bench";
        desc.style = platform::kStylePopup | platform::kStyleVisible;
        desc.width = 640;
        desc.height = 480;
        return platform::CreateWindow(desc);
    }();
    return window;
}

void DrainMessages() {
    platform::Message message;
    while (platform::TakeWindowMessage(&message, true)) platform::DispatchWindowMessage(message);
}

void BM_TakeMessageFromEmptyQueue(benchmark::State& state) {
    BenchWindow();
    DrainMessages();
    platform::Message message;
    for (auto _ : state) benchmark::DoNotOptimize(platform::TakeWindowMessage(&message, true));
}
BENCHMARK(BM_TakeMessageFromEmptyQueue);

void BM_PostTakeDispatch(benchmark::State& state) {
    platform::Window* window = BenchWindow();
    DrainMessages();
    platform::Message message;
    for (auto _ : state) {
        platform::PostWindowMessage(window, platform::WM_USER, 1, 2);
        platform::TakeWindowMessage(&message, true);
        platform::DispatchWindowMessage(message);
    }
}
BENCHMARK(BM_PostTakeDispatch);

// A burst of posted messages taken as a busy network's socket events are: peeked, then taken
// (run with SDL_VIDEODRIVER=x11 to see what asking a real window system costs).
void BM_TakeABurstOfPostedMessages(benchmark::State& state) {
    platform::Window* window = BenchWindow();
    DrainMessages();
    platform::Message message;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) platform::PostWindowMessage(window, platform::WM_USER, 1, 2);
        while (platform::TakeWindowMessage(&message, false)) {
            platform::TakeWindowMessage(&message, true);
            platform::DispatchWindowMessage(message);
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TakeABurstOfPostedMessages);

// 64 characters of mixed Japanese and ASCII in code page 932 (128 - 32 bytes of each)
std::string JapaneseText() {
    std::string text;
    for (int i = 0; i < 32; ++i)
        text +=
            "\x95\x5C"
            "a";  // 表a
    return text;
}

void BM_CodePageToUtf8(benchmark::State& state) {
    std::string text = JapaneseText();
    std::string utf8;
    for (auto _ : state) {
        platform::CodePageToUtf8(932, text, &utf8);
        benchmark::DoNotOptimize(utf8.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_CodePageToUtf8);

void BM_Utf8ToCodePage(benchmark::State& state) {
    std::string utf8;
    platform::CodePageToUtf8(932, JapaneseText(), &utf8);
    std::string text;
    for (auto _ : state) {
        platform::Utf8ToCodePage(932, utf8, &text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(BM_Utf8ToCodePage);

}  // namespace
