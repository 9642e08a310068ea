// The game from exec to its first presented frame, for bench_game's start-up comparison: the
// game's own start and first frame, as its main loop runs them. Then it writes the steady-clock
// time (nanoseconds, the clock bench_game read just before starting this program) at which
// that frame was presented, and the microseconds the engine had spent in the waits of the
// vertical-blank clock by then (the refresh measurement and the flips' pacing); and ends the
// game. The first frame only loads the menu's pictures and shows the cleared screen, so after
// the report the game draws its next frame, the menu, and the program exits with 3 when that
// frame did not draw the first button's box (blue at half alpha over the background), read
// back from the screen.
#include <chrono>
#include <cstdio>

#include "bench/screen_pixel.h"
#include "engine/window/engine.h"
#include "game/game.h"
#include "platform/gpu/gpu_testing.h"

int main() {
    if (game::StartGame() != 0) return 1;
    if (PollEngineMessages() != 0 || game::DrawGameFrame() != 0) return 1;
    game::PresentGameFrame();
    const auto presented = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("%lld %lld\n", static_cast<long long>(std::chrono::nanoseconds(presented).count()),
                static_cast<long long>(platform::testing::GetVerticalBlankWaitedTime()));
    std::fflush(stdout);
    // inside the first menu button's box, left of its label
    const bool drew = PollEngineMessages() == 0 && game::DrawGameFrame() == 0 && game::PresentGameFrame() == 0 &&
                      (bench::ReadScreenPixel(32, 118, 0) & 255) >= 128;
    game::EndGame();
    return drew ? 0 : 3;
}
