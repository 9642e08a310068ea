// What the pump and the text conversions cost: an empty pump pass (the per-frame floor),
// a posted message's round trip, a burst of posted messages, and code page 932 text to UTF-8
// and back. Each checks its result outside the timed calls, after the first round, a timed one
// chosen at random and the last (bench/timed_rounds.h): every message posted is taken and
// dispatched to the window's procedure once, in the order posted, with what it carried, and
// nothing is left queued (the rounds post messages numbered by the round; a checked take from
// the empty queue finds a key the window system delivered before it); the converted text is the
// bytes the encodings give it (the round's number written into the text).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/picture.h"
#include "bench/timed_rounds.h"
#include "platform/os/os.h"
#include "platform/window/window.h"
#include "platform/window/window_testing.h"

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

// Times rounds of posted messages (round: given the window and the number its messages are
// numbered from), each round's numbered by the round (bench/timed_rounds.h), checked after the
// first round (checked rounds of its own), a timed one chosen at random and the last: each
// message dispatched once, in order, and nothing left queued (DispatchedInOrder); side names the
// work.
template <typename Round>
void TimeDispatchedRounds(benchmark::State& state, const char* side, platform::Window* window, int checked,
                          int perRound, Round round) {
    if (!bench::Passed(state, side, DispatchedInOrder(window, checked, perRound, round))) return;
    std::string fault;
    bench::TimedRounds rounds(state, {side});
    rounds.Run(
        bench::InTheRound{},
        [&](const bench::Round& now) {
            // the numbers come round again long before they overflow
            const int number = static_cast<int>(now.number % (1 << 20));
            if (!now.checked) return rounds.Call(0, [&] { round(window, number); });
            rounds.Pause();
            fault = DispatchedInOrder(
                window, 1, perRound,
                [&](platform::Window* target, int n) {
                    rounds.Resume();
                    rounds.Call(0, [&] { round(target, n); });
                    rounds.Pause();
                },
                number);
            rounds.Resume();
        },
        [&](const bench::Round&) { rounds.Check(0, fault); });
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
    // a checked take finds a key the window system delivered right before it
    constexpr int kKey = 'Z';
    bool took = false;
    bench::TimeRounds(
        state, "TakeWindowMessage", bench::BeforeTheChecked{[&](const bench::Round&) {
            message = {};
            platform::test_surface::InjectKey(window, kKey, true);
        }},
        [&](const bench::Round&) {
            took = platform::TakeWindowMessage(&message, true);
            benchmark::DoNotOptimize(took);
        },
        [&](const bench::Round&) {
            const bool right = took && message.message == platform::WM_KEYDOWN && message.wParam == kKey;
            platform::test_surface::InjectKey(window, kKey, false);
            DrainMessages();
            return right ? "" : "it did not take the key the window system delivered before it";
        });
}
BENCHMARK(BM_TakeMessageFromEmptyQueue)->MeasureProcessCPUTime();

void BM_PostTakeDispatch(benchmark::State& state) {
    platform::Window* window = BenchWindow();
    DrainMessages();
    TimeDispatchedRounds(state, "post, take and dispatch", window, 1000, 1, PostTakeDispatch);
}
BENCHMARK(BM_PostTakeDispatch)->MeasureProcessCPUTime();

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
BENCHMARK(BM_TakeABurstOfPostedMessages)->MeasureProcessCPUTime();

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

// Writes the round's number, in letters and digits, over the text's last eight 'a's (every: how
// many bytes apart they are, the last the text's last byte).
void StampText(std::string& text, size_t every, uint64_t number) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (size_t at = text.size() - 1, left = 8; left-- > 0; at -= every, number /= 36)
        text[at] = kDigits[number % 36];
}

// Times a conversion of the text into out, which must give the wanted bytes, the round's number
// written into the text first, in the round (eight stores): checked after the checked rounds
// (out spoilt before the first). textEvery, wantedEvery: how far apart the texts' 'a's are.
template <typename Convert>
void TimeConversion(benchmark::State& state, const char* side, std::string text, size_t textEvery,
                    std::string wanted, size_t wantedEvery, Convert convert) {
    std::string out(wanted.size() + 7, '\xA5');
    bool converted = false;
    if (bench::TimeRounds(
            state, side, bench::InTheRound{},
            [&](const bench::Round& round) {
                StampText(text, textEvery, round.number);
                converted = convert(text, &out);
                benchmark::DoNotOptimize(out.data());
            },
            [&](const bench::Round& round) -> std::string {
                if (!converted) return "it failed";
                StampText(wanted, wantedEvery, round.number);
                return bench::SequenceDifference(std::vector<char>(out.begin(), out.end()),
                                                 std::vector<char>(wanted.begin(), wanted.end()), 0, "byte");
            }))
        state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_CodePageToUtf8(benchmark::State& state) {
    TimeConversion(
        state, "CodePageToUtf8", JapaneseText(), 3, JapaneseTextInUtf8(), 4,
        [](const std::string& text, std::string* out) { return platform::CodePageToUtf8(932, text, out); });
}
BENCHMARK(BM_CodePageToUtf8)->MeasureProcessCPUTime();

void BM_Utf8ToCodePage(benchmark::State& state) {
    TimeConversion(
        state, "Utf8ToCodePage", JapaneseTextInUtf8(), 4, JapaneseText(), 3,
        [](const std::string& text, std::string* out) { return platform::Utf8ToCodePage(932, text, out); });
}
BENCHMARK(BM_Utf8ToCodePage)->MeasureProcessCPUTime();

}  // namespace
