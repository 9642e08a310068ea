// The game from exec to its first presented frame, for bench_game's start-up comparison: the
// game's own start and first frame, as its main loop runs them. Then it writes the steady-clock
// time (nanoseconds, the clock bench_game read just before starting this program) at which
// that frame was presented, and the microseconds the engine had spent in the waits of the
// vertical-blank clock by then (the refresh measurement and the flips' pacing). The first
// frame only loads the menu's pictures and shows the screen the start drew (black, the
// loading text at the top left); the game then draws its next frame, the menu. Both are read
// as the window shows them (bench/shown_window.h) and checked; it writes "drew", or "did not
// draw: " and what differed, and exits with 3; and ends the game.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/game_frame.h"
#include "engine/window/engine.h"
#include "game/game.h"
#include "platform/gpu/gpu_testing.h"

namespace {

// The loading text's cells: fifteen full-width characters of the 16-pixel font.
const bench::Area kLoadingText = {0, 0, 15 * 16, 16};

// The first frame: black but for the loading text, which holds white.
std::string LoadingFrameDifference(const bench::Picture& shown) {
    std::string fault = bench::PictureDifference(shown, bench::Picture(640, 480, 0), 0, {kLoadingText});
    if (!fault.empty()) return fault;
    for (int y = kLoadingText.top; y < kLoadingText.bottom; ++y) {
        for (int x = kLoadingText.left; x < kLoadingText.right; ++x) {
            if (shown.At(x, y) == 0xFFFFFF) return "";
        }
    }
    return "no white loading text";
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
