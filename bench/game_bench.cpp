// The game's own frames on the real engine, each beside a bare SDL2 program in the same run
// (bench/side_by_side.h: alternating rounds, medians).
//
// The start-up: exec to the first presented frame of the game (bench_first_frame_game) and of
// a bare SDL2 + OpenGL program (bench_first_frame_bare), both started by this program, which
// reads the steady clock just before each start. The game also reports the waits its start
// makes by design: the processor clock's 100 ms busy wait, and the vertical-blank waits (the
// refresh measurement, and the pacing of the start's three presents and of the first frame's);
// "ours_minus_bare_minus_waits_ms" is what the engine adds beyond them and the bare program.
//
// One play-state frame of the heaviest scene (scene 3, its speed loop on layer 0: the
// background, a sprite of 10 x 15 cells and the ten play buttons with their labels),
// presented with the vertical-blank wait off, on each renderer; the "frame_share" counter is
// its time against the 16.7 ms frame period. The software renderer's frame runs beside a bare
// SDL2 program's frame that only shows a 640x480 surface in a window (as cheaply as SDL
// offers: its window surface in memory). The OpenGL renderer's frame runs beside SDL2's
// renderer drawing the same pictures at the same places (SceneThreeOnSdlRenderer says how).
// Every side presents into a window of its own, shown, of the game's size at the game's
// place, which goes on top of the others before the side's frames in each round.
//
// Every side's frames are checked in one round before the timed ones: each whole frame as its
// window shows it after its present, against the frame worked out from the game's state and
// pictures (bench/game_frame.h) or the bare program's picture (bench/shown_window.h); the
// round's frames differ from each other (the scene's layers moved, the bare program's two
// pictures in turn), and each comes right after one or two lead frames of its own, so that a
// present skipped, late or held back after another is seen, and one dropped by the parity of a
// window's count. The timed frames move as the checked ones do, and the last frame of each
// side's frames in a timed round chosen at random and in the last is checked the same way after
// them (bench/shown_rounds.h). The started programs check their own first frames and say so.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/game_frame.h"
#include "bench/sdl_renderer_reference.h"
#include "bench/shown_rounds.h"
#include "bench/shown_window.h"
#include "bench/side_by_side.h"
#include "engine/core/geometry.h"
#include "engine/core/resources.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/window/engine.h"
#include "game/game.h"
#include "platform/window/window.h"

extern char** environ;

namespace {

constexpr double kFramePeriodSeconds = 1.0 / 60.0;
// The processor clock's measurement at start-up: a busy wait of this long.
constexpr double kProcessorClockWaitSeconds = 0.100;

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string ProgramFolder() {
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string program(path, length > 0 ? static_cast<size_t>(length) : 0);
    return program.substr(0, program.rfind('/') + 1);
}

// A folder of its own for each started program (the game writes its log and takes its
// single-instance lock there), removed afterwards.
class ScratchFolder {
  public:
    ScratchFolder() {
        char name[] = "/tmp/tavrel-bench-XXXXXX";
        if (mkdtemp(name) != nullptr) path_ = name;
    }
    ~ScratchFolder() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// What a started program reports: seconds from just before its start to its first presented
// frame (negative when it reports none), and the seconds it spent in vertical-blank waits;
// and, when its frames as shown were not those it drew, what differed.
struct FirstFrame {
    double seconds = -1.0;
    double waited = 0.0;
    std::string notDrawn;
};

// Starts the program (a file in this program's folder) and reads its report.
FirstFrame StartToFirstFrame(const std::string& program) {
    ScratchFolder folder;
    int channel[2];
    if (folder.path().empty() || pipe(channel) != 0) return {};
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string(*entry).rfind("XDG_RUNTIME_DIR=", 0) != 0) variables.emplace_back(*entry);
    }
    variables.push_back("XDG_RUNTIME_DIR=" + folder.path());
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, channel[0]);
    posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());
    const std::string path = ProgramFolder() + program;
    char* arguments[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    const int64_t start = SteadyNanoseconds();
    const int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    std::string report;
    char buffer[64];
    ssize_t length = 0;
    while (spawned == 0 && (length = read(channel[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, length);
    close(channel[0]);
    int status = 0;
    if (spawned == 0) waitpid(child, &status, 0);
    long long presented = 0, waited = 0;
    // after the times, "drew" or "did not draw: " and what differed
    const size_t notDrawn = report.find("did not draw: ");
    if (spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 3 && notDrawn != std::string::npos) {
        const size_t end = report.find('\n', notDrawn);
        return {.notDrawn = report.substr(notDrawn + 14, end == std::string::npos ? end : end - notDrawn - 14)};
    }
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.find("\ndrew") == std::string::npos ||
        std::sscanf(report.c_str(), "%lld %lld", &presented, &waited) < 1) {
        return {};
    }
    return {static_cast<double>(presented - start) * 1e-9, static_cast<double>(waited) * 1e-6, ""};
}

void BM_StartToFirstPresentedFrame(benchmark::State& state) {
    enum Side : size_t { kOurs, kBare, kWaits };
    // each start is a process of its own, which checks its own frames
    bench::SideBySide sides(state, {"ours", "bare", "waits"});
    std::vector<double> beyond;
    int round = 0;
    if (!sides.Run(
            bench::InTheRound{},
            [&](const bench::Round& now) {
                // The two programs take turns at going first.
                FirstFrame ours, bare;
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn == 0) == (round % 2 == 0)) {
                        ours = StartToFirstFrame("bench_first_frame_game");
                    } else {
                        bare = StartToFirstFrame("bench_first_frame_bare");
                    }
                }
                ++round;
                sides.Check(kOurs, ours.notDrawn);
                sides.Check(kBare, bare.notDrawn);
                if (ours.seconds < 0.0) sides.Check(kOurs, "the game did not start");
                if (bare.seconds < 0.0) sides.Check(kBare, "the bare program did not start");
                if (!sides.Right() || !now.timed) return;
                const double waits = kProcessorClockWaitSeconds + ours.waited;
                sides.Record(kOurs, ours.seconds);
                sides.Record(kBare, bare.seconds);
                sides.Record(kWaits, waits);
                beyond.push_back(ours.seconds - bare.seconds - waits);
            },
            [](const bench::Round&) {}))
        return;
    sides.Report({{kOurs, kBare}});
    state.counters["ours_minus_bare_minus_waits_ms"] = bench::SideBySide::Median(beyond) * 1000.0;
}
BENCHMARK(BM_StartToFirstPresentedFrame)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

int RunFrame() {
    if (PollEngineMessages() != 0) return 1;
    if (game::DrawGameFrame() != 0) return 1;
    return game::PresentGameFrame();
}

// The game in scene 3's play state on the renderer; false when it does not run on it.
bool StartSceneThree(int hardware) {
    SetHardwareRenderingAllowed(hardware);
    SetVSyncWait(0);  // the flip presents at once
    // the menu pictures come first
    if (game::StartGame() != 0 || Screen.hardwareRendering != hardware || RunFrame() != 0) {
        game::EndGame();
        return false;
    }
    game::Game.selection = 3;
    game::StartScene();
    RunFrame();  // the sheet
    return true;
}

// A reference's window at the game's window's place: a screen too small to show them side by
// side would leave a part of one under the other, which a present then does not reach.
void PlaceOverTheGame(SDL_Window* window) {
    int x = 0, y = 0;
    platform::ClientToScreen(WindowSystem.mainWindow, &x, &y);
    SDL_SetWindowPosition(window, x, y);
}

// Puts a side's window on top of the others for its frames, once the window system has done
// so (sdlWindow: any of the program's SDL windows), and has the game redraw what that
// uncovered of its window now rather than in the frames timed next.
void OnTopForItsFrames(const bench::ShownWindow& window, SDL_Window* sdlWindow) {
    window.ShowOnTop();
    bench::WaitForWindowSystem(sdlWindow);
    PollEngineMessages();
}

// The judge of the game's frames (its labels the font's glyphs), and of SDL's renderer drawing
// the same (its labels blocks); it works out the frame from the game's state when called.
bench::Judge ShowsTheGamesFrame(bench::Labels labels = bench::Labels::kFontGlyphs) {
    return [labels](const bench::Picture& shown) {
        return bench::GameFrameDifference(shown, bench::GameFrameTolerance(), game::kOverlayArmour, labels);
    };
}

constexpr int kFramesPerRound = 10;

// The running scene's layers, moved for the frames of the benchmarks' rounds and put back
// where the scene keeps them afterwards.
class MovedLayers {
  public:
    MovedLayers()
        : scene_(game::Scenes[game::Game.currentScene]),
          kept_(std::begin(scene_.position), std::end(scene_.position)) {}
    ~MovedLayers() { std::copy(kept_.begin(), kept_.end(), std::begin(scene_.position)); }
    MovedLayers(const MovedLayers&) = delete;
    MovedLayers& operator=(const MovedLayers&) = delete;

    // The layers of frame i of a round kStep * i pixels right of their places, those of the lead
    // frame before it in a checked round half a step further: each frame differs from the one
    // before, so that a present that shows an earlier frame is seen, and a frame that skips what
    // did not move has nothing to skip.
    void Place(int i, bool lead = false) {
        for (int layer = 0; layer < game::kMaxLayers; ++layer)
            scene_.position[layer].x = kept_[layer].x + kStep * i + (lead ? kStep / 2 : 0);
    }

  private:
    static constexpr int kStep = 4;
    game::SceneEntry& scene_;
    const std::vector<game::LayerPosition> kept_;
};

// A checked round of play frames of the running scene as the window shows them, each read back
// after its present (frame: the game's, or a reference's drawing what the game's state says),
// the layers moved for each.
std::string CheckPlayFrames(const bench::ShownWindow& window, MovedLayers& layers,
                            const std::function<bool()>& frame,
                            bench::Labels labels = bench::Labels::kFontGlyphs) {
    return bench::CheckEachShownFrame(window, kFramesPerRound, [&](int i, bool lead) -> bench::Judge {
        layers.Place(i, lead);
        if (!frame()) return [](const bench::Picture&) { return std::string("the game stopped"); };
        if (lead) return {};
        return ShowsTheGamesFrame(labels);
    });
}

// The game's frame in a checked round, as the timed rounds run it; false when the game stopped.
bool CheckedGameFrame() {
    const bool ran = RunFrame() == 0;
    if (Screen.hardwareRendering) bench::FinishGlWork();
    return ran;
}

// A bare SDL2 program's frame: a 640x480 picture of the given depth shown in a window of its
// own. It shows two pictures in turn, frame i the picture i % 2, each byte unlike in the two,
// so that each frame differs from the one before; both are made beforehand, so that its frames
// do nothing but show them.
struct BareSurfaceProgram {
    SDL_Window* window = nullptr;
    SDL_Surface* pictures[2] = {};

    bool Open(uint32_t format) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        window = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                  SDL_WINDOW_SHOWN);
        for (int n = 0; n < 2; ++n) {
            pictures[n] = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, SDL_BITSPERPIXEL(format), format);
            if (pictures[n] == nullptr) return false;
            for (int y = 0; y < 480; ++y) {
                auto* row = static_cast<uint8_t*>(pictures[n]->pixels) + y * pictures[n]->pitch;
                for (int x = 0; x < pictures[n]->pitch; ++x)
                    row[x] = static_cast<uint8_t>((x * 7) ^ (y * 3) ^ (n * 37));
            }
        }
        return window != nullptr;
    }

    void Frame(int i) {
        SDL_BlitSurface(pictures[i % 2], nullptr, SDL_GetWindowSurface(window), nullptr);
        SDL_UpdateWindowSurface(window);
    }

    // Frame i's picture as the window must show it: a 16-bit one's channels widened to 8 bits as
    // SDL widens them on the way into the window.
    bench::Picture Shown(int frame) const {
        const SDL_Surface* picture = pictures[frame % 2];
        bench::Picture shown(640, 480);
        std::vector<uint32_t> widened(640 * 480);
        SDL_ConvertPixels(640, 480, picture->format->format, picture->pixels, picture->pitch,
                          SDL_PIXELFORMAT_ARGB8888, widened.data(), 640 * 4);
        for (size_t i = 0; i < widened.size(); ++i) shown.pixels[i] = widened[i] & 0xFFFFFF;
        return shown;
    }

    ~BareSurfaceProgram() {
        for (SDL_Surface* picture : pictures)
            if (picture != nullptr) SDL_FreeSurface(picture);
        if (window != nullptr) SDL_DestroyWindow(window);
    }
};

// A picture of the game's resources as an SDL texture, decoded by libpng (not the engine's
// loader) and the key colour turned transparent as the game's loads do; null when it cannot be
// had.
SDL_Texture* TextureOfResource(bench::SdlRendererWindow& sdl, int id, const char* type, uint32_t keyColor) {
    const bench::Picture& picture = bench::GameResourcePicture(id, type);
    if (picture.pixels.empty()) return nullptr;
    std::vector<uint32_t> argb(picture.pixels.size());
    std::transform(picture.pixels.begin(), picture.pixels.end(), argb.begin(),
                   [keyColor](uint32_t pixel) { return pixel == keyColor ? 0u : 0xFF000000u | pixel; });
    return sdl.MakeTexture(picture.width, picture.height, argb.data(), 4 * picture.width);
}

// SDL2's renderer drawing what a play frame of the running scene draws, read from the game's
// own state each frame, so both sides draw the same pictures at the same places: the
// 640x480 background (opaque, as the game puts it), the visible layers' sprite cells (one
// SDL_RenderCopy per 32x32 cell out of the scene's sheet texture, key colour transparent, as
// the game's one PutGraph per cell), the play buttons' boxes half transparent (SDL_RenderFillRect
// at alpha 128, as the game's PutRectangle under blend 128) and each label byte as an 8x16
// textured quad where the game's 16-pixel font puts its half-width cell. The glyphs are a
// plain block, not the font's: the blending work per pixel is the same. Scene 3 has no shadow
// oval and the mouse hovers over no button, so neither side draws those.
struct SceneThreeOnSdlRenderer {
    static constexpr int kSceneThreeSheet = 403;      // ANIME 400 + the selection
    static constexpr uint32_t kKeyColor = 0x3A0505;  // the game's colour key, RGB(58, 5, 5)
    static constexpr int kGlyphWidth = 8, kGlyphHeight = 16;

    bench::SdlRendererWindow sdl;
    SDL_Texture* background = nullptr;
    SDL_Texture* sheet = nullptr;
    SDL_Texture* glyph = nullptr;

    bool Open() {
        if (!sdl.Open(640, 480)) return false;
        background = TextureOfResource(sdl, game::kBackground, "CG", kKeyColor);
        sheet = TextureOfResource(sdl, kSceneThreeSheet, "ANIME", kKeyColor);
        std::vector<uint32_t> block(kGlyphWidth * kGlyphHeight, 0xFFFFFFFFu);
        glyph = sdl.MakeTexture(kGlyphWidth, kGlyphHeight, block.data(), 4 * kGlyphWidth);
        if (background == nullptr || sheet == nullptr || glyph == nullptr) return false;
        SDL_SetTextureBlendMode(background, SDL_BLENDMODE_NONE);
        return true;
    }

    void Frame() {
        SDL_Renderer* renderer = sdl.renderer;
        SDL_RenderCopy(renderer, background, nullptr, nullptr);
        const game::SceneEntry& scene = game::Scenes[game::Game.currentScene];
        for (int i = 0; i < game::kMaxLayers && scene.animation[i] != -1; ++i) {
            if (scene.layerVisible[i] != 1) continue;
            const game::AnimationEntry& animation = game::AnimationTable[scene.animation[i]];
            for (int r = 0; r < animation.rows; ++r) {
                for (int c = 0; c < animation.cols; ++c) {
                    const int cell = animation.firstCell[scene.frame[i]] + game::Game.sheetColumns * r + c;
                    const int side = game::CellSize;
                    SDL_Rect from = {cell % game::Game.sheetColumns * side, cell / game::Game.sheetColumns * side,
                                     side, side};
                    SDL_Rect to = {scene.position[i].x + side * c, scene.position[i].y + side * r, side, side};
                    SDL_RenderCopy(renderer, sheet, &from, &to);
                }
            }
        }
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
        for (int row = 0; row < game::kMaxButtonRows; ++row) {
            const game::ButtonEntry& entry = game::ButtonTables[game::kPlayScreen][row];
            if (entry.x1 == game::kButtonTableEnd) break;
            if (entry.enabled == 1)
                SDL_SetRenderDrawColor(renderer, 0, 0, 255, 128);
            else
                SDL_SetRenderDrawColor(renderer, 128, 128, 255, 128);
            SDL_Rect box = {entry.x1, entry.y1, entry.x2 - entry.x1, entry.y2 - entry.y1};
            SDL_RenderFillRect(renderer, &box);
            const int length = static_cast<int>(std::strlen(entry.label));
            const int left = entry.x1 + (entry.x2 - entry.x1) / 2 - kGlyphWidth / 2 * length;
            for (int i = 0; i < length; ++i) {
                SDL_Rect place = {left + kGlyphWidth * i, entry.y1 + 2, kGlyphWidth, kGlyphHeight};
                SDL_RenderCopy(renderer, glyph, nullptr, &place);
            }
        }
        sdl.Present();
    }

    // The textures go before the renderer.
    ~SceneThreeOnSdlRenderer() {
        for (SDL_Texture* texture : {background, sheet, glyph})
            if (texture != nullptr) SDL_DestroyTexture(texture);
    }
};

// The game's OpenGL frame beside SDL2's renderer drawing the same, every frame of both
// ending with glFinish.
void RunHardwareFramesBesideSdlRenderer(benchmark::State& state, const bench::ShownWindow& game) {
    SceneThreeOnSdlRenderer sdl;
    if (!sdl.Open()) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    PlaceOverTheGame(sdl.sdl.window);
    const bench::SdlShownWindow sdlShown = sdl.sdl.Shown();
    enum Side : size_t { kOurs, kSdl };
    bench::SideBySide sides(state,
                            {{"ours", bench::Threads::kOwnToo}, {"sdl_renderer", bench::Threads::kOwnToo}});
    MovedLayers layers;
    bool stopped = false;
    const auto place = [&](int i) { layers.Place(i); };
    // the first round's frames also compile each side's pipeline
    if (!sides.Run(
            bench::InTheRound{},
            [&](const bench::Round& round) {
                if (!round.timed) {
                    return bench::CheckFirstRound(sides, [&](size_t side) {
                        if (side == kOurs) return CheckPlayFrames(game, layers, CheckedGameFrame);
                        return CheckPlayFrames(
                            sdlShown, layers,
                            [&] {
                                sdl.Frame();
                                return true;
                            },
                            bench::Labels::kBlocks);
                    });
                }
                OnTopForItsFrames(game, sdl.sdl.window);
                bench::TimeShownFrames(
                    sides, kOurs, game, kFramesPerRound, place,
                    [&](int) {
                        stopped = stopped || RunFrame() != 0;
                        bench::FinishGlWork();
                    },
                    ShowsTheGamesFrame());
                OnTopForItsFrames(sdlShown, sdl.sdl.window);
                bench::TimeShownFrames(
                    sides, kSdl, sdlShown, kFramesPerRound, place, [&](int) { sdl.Frame(); },
                    ShowsTheGamesFrame(bench::Labels::kBlocks));
                if (stopped) sides.Check(kOurs, "the game stopped");
            },
            [](const bench::Round&) {}))
        return;
    sides.Report({{kOurs, kSdl}});
}

// Scene 3 on the renderer while run times its frames beside a reference of its own. The
// reference's windows may take the focus when shown; an inactive game would wait for it. They
// close before the game ends (when run returns): its end shuts SDL's video down.
void BesideSceneThree(benchmark::State& state, int hardware,
                      void (*run)(benchmark::State&, const bench::ShownWindow& game)) {
    SetBackgroundRunFlag(1);
    if (StartSceneThree(hardware)) {
        run(state, bench::GameWindow());
        game::EndGame();
    } else {
        state.SkipWithError("the game did not run on this renderer");
    }
    SetBackgroundRunFlag(0);
}

void BM_HardwarePlayFrameBesideSdlRenderer(benchmark::State& state) {
    BesideSceneThree(state, 1, RunHardwareFramesBesideSdlRenderer);
}
BENCHMARK(BM_HardwarePlayFrameBesideSdlRenderer)
    ->Iterations(30)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PlayFrameOfScene3(benchmark::State& state) {
    const int hardware = static_cast<int>(state.range(0));
    if (!StartSceneThree(hardware)) {
        state.SkipWithError("the game did not run on this renderer");
        return;
    }
    // A round is a frame, moved from the one before as the first round's frames move. The first
    // round is a checked round of frames as the window shows them; a checked timed frame comes
    // after one or two lead frames (the frames before it), untimed, on a window spoilt before
    // them, and is read as the window shows it after it.
    {
        const bench::PlatformShownWindow window = bench::GameWindow();
        MovedLayers layers;
        bool stopped = false;
        int next = 0;
        const auto frame = [&] {
            layers.Place(next++ % kFramesPerRound);
            stopped = stopped || RunFrame() != 0;
        };
        bench::TimedRounds rounds(state, {{"ours", bench::Threads::kOwnToo}});
        if (rounds.Run(
                bench::InTheRound{},
                [&](const bench::Round& round) {
                    if (!round.timed)
                        return rounds.Call(
                            0, [&] { rounds.Check(0, CheckPlayFrames(window, layers, CheckedGameFrame)); });
                    if (!round.checked) return rounds.Call(0, frame);
                    rounds.Pause();
                    rounds.Check(0, bench::CheckShownFrames(
                                        window,
                                        [&] {
                                            for (int lead = 0; lead <= round.leadFrames; ++lead) frame();
                                            rounds.Resume();
                                            rounds.Call(0, frame);
                                            rounds.Pause();
                                        },
                                        ShowsTheGamesFrame()));
                    rounds.Resume();
                },
                [&](const bench::Round&) {
                    if (stopped) rounds.Check(0, "the game stopped");
                }))
            state.counters["frame_share"] =
                benchmark::Counter(kFramePeriodSeconds, benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    }
    game::EndGame();
}
BENCHMARK(BM_PlayFrameOfScene3)
    ->ArgName("hardware")
    ->Arg(1)
    ->Iterations(300)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Beside two bare programs: one showing a 32-bit picture (a plain copy into the window) and
// one a 16-bit picture, as the game's screen is (converted on the way).
void RunSoftwareFramesBesideBareSurface(benchmark::State& state, const bench::ShownWindow& game) {
    BareSurfaceProgram bare, bare16;
    if (!bare.Open(SDL_PIXELFORMAT_RGB888) || !bare16.Open(SDL_PIXELFORMAT_RGB565)) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    PlaceOverTheGame(bare.window);
    PlaceOverTheGame(bare16.window);
    const bench::SdlShownWindow bareShown(bare.window), bare16Shown(bare16.window);
    enum Side : size_t { kOurs, kBare, kBare16 };
    // the game streams its music on threads of its own
    bench::SideBySide sides(state, {{"ours", bench::Threads::kOwnToo}, "bare", "bare_16bit"});
    MovedLayers layers;
    bool stopped = false;
    struct Bare {
        Side side;
        BareSurfaceProgram& program;
        const bench::SdlShownWindow& window;
    };
    const Bare programs[] = {{kBare, bare, bareShown}, {kBare16, bare16, bare16Shown}};
    const auto showsPicture = [](const BareSurfaceProgram& program, int i) -> bench::Judge {
        return [&program, i](const bench::Picture& shown) {
            return bench::PictureDifference(shown, program.Shown(i), 0);
        };
    };
    // The bare programs' frames differ by their pictures (a lead frame before frame i shows the
    // other picture), in the timed rounds too.
    if (!sides.Run(
            bench::InTheRound{},
            [&](const bench::Round& round) {
                if (!round.timed) {
                    return bench::CheckFirstRound(sides, [&](size_t side) {
                        if (side == kOurs) return CheckPlayFrames(game, layers, CheckedGameFrame);
                        const Bare& each = programs[side - kBare];
                        return bench::CheckEachShownFrame(
                            each.window, kFramesPerRound, [&](int i, bool lead) {
                                each.program.Frame(lead ? i + 1 : i);
                                return lead ? bench::Judge{} : showsPicture(each.program, i);
                            });
                    });
                }
                OnTopForItsFrames(game, bare.window);
                bench::TimeShownFrames(
                    sides, kOurs, game, kFramesPerRound, [&](int i) { layers.Place(i); },
                    [&](int) { stopped = stopped || RunFrame() != 0; }, ShowsTheGamesFrame());
                for (const Bare& each : programs) {
                    OnTopForItsFrames(each.window, bare.window);
                    bench::TimeShownFrames(
                        sides, each.side, each.window, kFramesPerRound, [](int) {},
                        [&](int i) { each.program.Frame(i); },
                        showsPicture(each.program, kFramesPerRound - 1));
                }
                if (stopped) sides.Check(kOurs, "the game stopped");
            },
            [](const bench::Round&) {}))
        return;
    sides.Report({{kOurs, kBare}, {kOurs, kBare16}});
    state.counters["frame_share"] = sides.MedianOf(kOurs) / kFramePeriodSeconds;
}

void BM_SoftwarePlayFrameBesideBareSurface(benchmark::State& state) {
    BesideSceneThree(state, 0, RunSoftwareFramesBesideBareSurface);
}
BENCHMARK(BM_SoftwarePlayFrameBesideBareSurface)
    ->Iterations(60)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
