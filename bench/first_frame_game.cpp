// The game from exec to its first presented frame, for bench_game's start-up comparison: the
// game's own start and first frame, as its main loop runs them. Then it writes the steady-clock
// time (nanoseconds, the clock bench_game read just before starting this program) at which
// that frame was presented, and the microseconds the engine had spent in the waits of the
// vertical-blank clock by then (the refresh measurement and the flips' pacing). The first
// frame only loads the menu's pictures and shows the screen the start drew (black, the
// loading text at the top left); the game then draws its next frame, the menu. Both are read
// as the window shows them (bench/shown_window.h) and checked whole, the texts included; it
// writes "drew", or "did not draw: " and what differed, and exits with 3; and ends the game.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/game_frame.h"
#include "engine/window/engine.h"
#include "game/game.h"
#include "platform/gpu/gpu_testing.h"

namespace {

// The loading text the game puts at the top left, "ＮＯＷ ＬＯＡＤＩＮＧ・・・・" in Shift-JIS.
constexpr char kLoadingText[] =
    "\x82\x6d\x82\x6e\x82\x76\x20\x82\x6b\x82\x6e\x82\x60\x82\x63\x82\x68\x82\x6d\x82\x66"
    "\x81\x45\x81\x45\x81\x45\x81\x45";

// The first frame: black but for the loading text in white, in the default font's glyphs as
// FreeType renders them.
std::string LoadingFrameDifference(const bench::Picture& shown) {
    int leadingExtra = 0;
    const bench::ReferenceFont* font = bench::DefaultReferenceFont(&leadingExtra);
    if (font == nullptr) return "FreeType could not make the default font's face";
    bench::Picture wanted(640, 480, 0);
    bench::PutReferenceText(wanted, *font, leadingExtra, 0, 0, kLoadingText, 0xFFFFFF);
    return bench::PictureDifference(shown, wanted, bench::GameFrameTolerance());
}

}  // namespace

int main() {
    // SIGTERM ends it, as it does the benchmark programs
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (game::StartGame() != 0) return 1;
    if (PollEngineMessages() != 0 || game::DrawGameFrame() != 0) return 1;
    game::PresentGameFrame();
    const auto presented = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("%lld %lld\n", static_cast<long long>(std::chrono::nanoseconds(presented).count()),
                static_cast<long long>(platform::testing::GetVerticalBlankWaitedTime()));
    std::fflush(stdout);
    const bench::PlatformShownWindow window = bench::GameWindow();
    bench::Picture shown;
    std::string fault = window.Read(&shown);
    if (fault.empty()) fault = LoadingFrameDifference(shown);
    if (!fault.empty()) {
        fault = "the first frame as shown: " + fault;
    } else if (PollEngineMessages() != 0 || game::DrawGameFrame() != 0 || game::PresentGameFrame() != 0) {
        fault = "the menu's frame ended the game";
    } else {
        fault = window.Read(&shown);
        if (fault.empty()) fault = bench::GameFrameDifference(shown, bench::GameFrameTolerance());
        if (!fault.empty()) fault = "the menu as shown: " + fault;
    }
    std::printf(fault.empty() ? "drew\n" : "did not draw: %s\n", fault.c_str());
    game::EndGame();
    return fault.empty() ? 0 : 3;
}
