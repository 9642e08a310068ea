// The game from exec to its first presented frame, for bench_game's start-up comparison: the
// game's own start and first frame, as its main loop runs them. Then it writes the steady-clock
// time (nanoseconds, the clock bench_game read just before starting this program) at which
// that frame was presented, and the microseconds the engine had spent in the waits of the
// vertical-blank clock by then (the refresh measurement and the flips' pacing); and ends the
// game.
#include <chrono>
#include <cstdio>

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
    game::EndGame();
    return 0;
}
