// What the pump and the text conversions cost: an empty pump pass (the per-frame floor),
// a posted message's round trip, a burst of posted messages, and code page 932 text to UTF-8
// and back. Each checks its result once, outside the timed loop: every message posted is taken
// and dispatched to the window's procedure once, in the order posted, with what it carried,
// and nothing is left queued; the converted text is the bytes the encodings give it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/picture.h"
#include "platform/os/os.h"
#include "platform/window/window.h"

namespace {

// While a check runs: the wParam of each WM_USER message the procedure got, and its lParam
// where that is not the wParam's complement.
std::vector<long>* dispatched = nullptr;

intptr_t QuietProcedure(platform::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (dispatched != nullptr && message == platform::WM_USER)
        dispatched->push_back(lParam == ~static_cast<intptr_t>(wParam) ? static_cast<long>(wParam) : -1);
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

// A posted message, numbered: its lParam is the complement of its number.
void PostNumbered(platform::Window* window, int number) {
    platform::PostWindowMessage(window, platform::WM_USER, static_cast<uintptr_t>(number),
                                ~static_cast<intptr_t>(number));
}

// "" when the work, given the window and the number of the round, dispatches the rounds'
// messages numbered from 0 up, each once, in order, and leaves the queue empty; else what
// differs (the round numbers start at 0).
template <typename Round>
std::string DispatchedInOrder(platform::Window* window, int rounds, int perRound, Round round) {
    std::vector<long> got;
    dispatched = &got;
    for (int i = 0; i < rounds; ++i) round(window, i);
    dispatched = nullptr;
    std::vector<long> wanted(static_cast<size_t>(rounds) * perRound);
    for (size_t i = 0; i < wanted.size(); ++i) wanted[i] = static_cast<long>(i);
    std::string fault = bench::SequenceDifference(got, wanted, 0, "message");
    platform::Message left;
    if (fault.empty() && platform::TakeWindowMessage(&left, true))
        fault = "message " + std::to_string(left.message) + " is left queued";
    return fault;
}

void PostTakeDispatch(platform::Window* window, int number) {
    platform::Message message;
    PostNumbered(window, number);
    platform::TakeWindowMessage(&message, true);
    platform::DispatchWindowMessage(message);
}

void BM_TakeMessageFromEmptyQueue(benchmark::State& state) {
    platform::Window* window = BenchWindow();
    DrainMessages();
    platform::Message message;
    // the empty queue gives nothing, and then gives a message once one is posted
    const bool emptyGaveOne = platform::TakeWindowMessage(&message, true);
    const std::string fault = emptyGaveOne ? "the empty queue gave message " + std::to_string(message.message)
                                           : DispatchedInOrder(window, 1, 1, PostTakeDispatch);
    if (!fault.empty()) {
        state.SkipWithError(("TakeWindowMessage: " + fault).c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(platform::TakeWindowMessage(&message, true));
}
BENCHMARK(BM_TakeMessageFromEmptyQueue);

void BM_PostTakeDispatch(benchmark::State& state) {
    platform::Window* window = BenchWindow();
    DrainMessages();
    const std::string fault = DispatchedInOrder(window, 1000, 1, PostTakeDispatch);
    if (!fault.empty()) {
        state.SkipWithError(("post, take and dispatch: " + fault).c_str());
        return;
    }
    for (auto _ : state) PostTakeDispatch(window, 1);
}
BENCHMARK(BM_PostTakeDispatch);

constexpr int kBurst = 1000;

// A burst of posted messages taken as a busy network's socket events are: peeked, then taken.
void TakeABurst(platform::Window* window, int round) {
    platform::Message message;
    for (int i = 0; i < kBurst; ++i) PostNumbered(window, round * kBurst + i);
    while (platform::TakeWindowMessage(&message, false)) {
        platform::TakeWindowMessage(&message, true);
        platform::DispatchWindowMessage(message);
    }
}

// (run with SDL_VIDEODRIVER=x11 to see what asking a real window system costs)
void BM_TakeABurstOfPostedMessages(benchmark::State& state) {
    platform::Window* window = BenchWindow();
    DrainMessages();
    const std::string fault = DispatchedInOrder(window, 3, kBurst, TakeABurst);
    if (!fault.empty()) {
        state.SkipWithError(("a burst of posted messages: " + fault).c_str());
        return;
    }
    for (auto _ : state) TakeABurst(window, 0);
    state.SetItemsProcessed(state.iterations() * kBurst);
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

// The same text in UTF-8: 表 is U+8868.
std::string JapaneseTextInUtf8() {
    std::string text;
    for (int i = 0; i < 32; ++i) text += "\xE8\xA1\xA8" "a";
    return text;
}

// "" when the conversion gives the wanted bytes into a string spoilt first, else what differs.
template <typename Convert>
std::string ConvertedDifference(const std::string& wanted, Convert convert) {
    std::string out(wanted.size() + 7, '\xA5');
    if (!convert(&out)) return "it failed";
    return bench::SequenceDifference(std::vector<char>(out.begin(), out.end()),
                                     std::vector<char>(wanted.begin(), wanted.end()), 0, "byte");
}

void BM_CodePageToUtf8(benchmark::State& state) {
    std::string text = JapaneseText();
    std::string utf8;
    const std::string fault = ConvertedDifference(
        JapaneseTextInUtf8(), [&](std::string* out) { return platform::CodePageToUtf8(932, text, out); });
    if (!fault.empty()) {
        state.SkipWithError(("CodePageToUtf8: " + fault).c_str());
        return;
    }
    for (auto _ : state) {
        platform::CodePageToUtf8(932, text, &utf8);
        benchmark::DoNotOptimize(utf8.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_CodePageToUtf8);

void BM_Utf8ToCodePage(benchmark::State& state) {
    const std::string utf8 = JapaneseTextInUtf8();
    std::string text;
    const std::string fault = ConvertedDifference(
        JapaneseText(), [&](std::string* out) { return platform::Utf8ToCodePage(932, utf8, out); });
    if (!fault.empty()) {
        state.SkipWithError(("Utf8ToCodePage: " + fault).c_str());
        return;
    }
    for (auto _ : state) {
        platform::Utf8ToCodePage(932, utf8, &text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(BM_Utf8ToCodePage);

}  // namespace
