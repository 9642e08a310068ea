// What the pump and the text conversions cost: an empty pump pass (the per-frame floor),
// a posted message's round trip, a burst of posted messages, and code page 932 text to UTF-8
// and back. Each checks its result outside the timed loop, before it and for its last round
// after it: every message posted is taken and dispatched to the window's procedure once, in
// the order posted, with what it carried, and nothing is left queued (the timed rounds post
// messages numbered by the round; the empty queue's last take finds one posted before it); the
// converted text is the bytes the encodings give it (the last conversion's over a spoilt text).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/picture.h"
#include "bench/timed_rounds.h"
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
// messages numbered from first * perRound up, each once, in order, and leaves the queue empty;
// else what differs (the rounds are numbered from first).
template <typename Round>
std::string DispatchedInOrder(platform::Window* window, int rounds, int perRound, Round round,
                              int first = 0) {
    std::vector<long> got;
    dispatched = &got;
    for (int i = first; i < first + rounds; ++i) round(window, i);
    dispatched = nullptr;
    std::vector<long> wanted(static_cast<size_t>(rounds) * perRound);
    for (size_t i = 0; i < wanted.size(); ++i)
        wanted[i] = static_cast<long>(first) * perRound + static_cast<long>(i);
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

// Times rounds of posted messages (round: given the window and the round's number), checked
// before the timed rounds (checked rounds, numbered from 0) and in the last timed round:
// each message dispatched once, in order, and nothing left queued (DispatchedInOrder); side
// names the work.
template <typename Round>
void TimeDispatchedRounds(benchmark::State& state, const char* side, platform::Window* window, int checked,
                          int perRound, Round round) {
    if (!bench::Passed(state, side, DispatchedInOrder(window, checked, perRound, round))) return;
    std::string fault;
    bench::TimedRounds(state, [&](benchmark::IterationCount i, bool last) {
        // the numbers go on from the checked rounds' and come round again long before they overflow
        const int number = checked + static_cast<int>(i % (1 << 20));
        if (last) {
            state.PauseTiming();
            fault = DispatchedInOrder(
                window, 1, perRound,
                [&](platform::Window* target, int n) {
                    state.ResumeTiming();
                    round(target, n);
                    state.PauseTiming();
                },
                number);
            state.ResumeTiming();
        } else {
            round(window, number);
        }
    });
    bench::Passed(state, side, bench::InTheLastRound(fault));
}

void BM_TakeMessageFromEmptyQueue(benchmark::State& state) {
    platform::Window* window = BenchWindow();
    DrainMessages();
    platform::Message message;
    // the empty queue gives nothing, and then gives a message once one is posted
    const bool emptyGaveOne = platform::TakeWindowMessage(&message, true);
    const std::string fault = emptyGaveOne ? "the empty queue gave message " + std::to_string(message.message)
                                           : DispatchedInOrder(window, 1, 1, PostTakeDispatch);
    if (!bench::Passed(state, "TakeWindowMessage", fault)) return;
    // the last timed take finds a message posted before it
    constexpr int kPostedLast = 77;
    bool took = false;
    bench::TimedRoundsSpoilingTheLast(
        state,
        [&](benchmark::IterationCount) {
            took = platform::TakeWindowMessage(&message, true);
            benchmark::DoNotOptimize(took);
        },
        [&] {
            message = {};
            PostNumbered(window, kPostedLast);
        });
    const bool right = took && message.message == platform::WM_USER && message.wParam == kPostedLast &&
                       message.lParam == ~static_cast<intptr_t>(kPostedLast);
    bench::Passed(state, "TakeWindowMessage",
                  bench::InTheLastRound(right ? "" : "it did not take the message posted before it"));
}
BENCHMARK(BM_TakeMessageFromEmptyQueue);

void BM_PostTakeDispatch(benchmark::State& state) {
    platform::Window* window = BenchWindow();
    DrainMessages();
    TimeDispatchedRounds(state, "post, take and dispatch", window, 1000, 1, PostTakeDispatch);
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
    TimeDispatchedRounds(state, "a burst of posted messages", window, 3, kBurst, TakeABurst);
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

// Times a conversion of the text into out, which must give the wanted bytes: checked first into
// a spoilt string, and the last timed conversion's string, spoilt before it, after the loop.
template <typename Convert>
void TimeConversion(benchmark::State& state, const char* side, const std::string& text,
                    const std::string& wanted, Convert convert) {
    std::string out;
    bool converted = false;
    const auto spoil = [&] { out.assign(wanted.size() + 7, '\xA5'); };
    const auto difference = [&]() -> std::string {
        if (!converted) return "it failed";
        return bench::SequenceDifference(std::vector<char>(out.begin(), out.end()),
                                         std::vector<char>(wanted.begin(), wanted.end()), 0, "byte");
    };
    spoil();
    converted = convert(text, &out);
    if (!bench::Passed(state, side, difference())) return;
    bench::TimedRoundsSpoilingTheLast(
        state,
        [&](benchmark::IterationCount) {
            converted = convert(text, &out);
            benchmark::DoNotOptimize(out.data());
        },
        spoil);
    if (bench::Passed(state, side, bench::InTheLastRound(difference())))
        state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_CodePageToUtf8(benchmark::State& state) {
    TimeConversion(
        state, "CodePageToUtf8", JapaneseText(), JapaneseTextInUtf8(),
        [](const std::string& text, std::string* out) { return platform::CodePageToUtf8(932, text, out); });
}
BENCHMARK(BM_CodePageToUtf8);

void BM_Utf8ToCodePage(benchmark::State& state) {
    TimeConversion(
        state, "Utf8ToCodePage", JapaneseTextInUtf8(), JapaneseText(),
        [](const std::string& text, std::string* out) { return platform::Utf8ToCodePage(932, text, out); });
}
BENCHMARK(BM_Utf8ToCodePage);

}  // namespace
