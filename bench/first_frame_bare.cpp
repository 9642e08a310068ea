// A bare SDL2 + OpenGL program, bench_game's reference for the start-up: a 640x480 window with
// an OpenGL context as the game asks for one, cleared and swapped once; then it writes the
// steady-clock time (nanoseconds) at which that first swap returned. Then it reads the frame
// as the window shows it (bench/shown_window.h) and writes "drew", or "did not draw: " and
// what differed from the cleared frame, and exits with 3.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/shown_window.h"

int main() {
    // SIGTERM ends it, as it does the benchmark programs
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (window == nullptr) return 1;
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) return 1;
    using ClearColorFunction = void (*)(float, float, float, float);
    using ClearFunction = void (*)(unsigned);
    const auto clearColor = reinterpret_cast<ClearColorFunction>(SDL_GL_GetProcAddress("glClearColor"));
    const auto clear = reinterpret_cast<ClearFunction>(SDL_GL_GetProcAddress("glClear"));
    if (clearColor == nullptr || clear == nullptr) return 1;
    constexpr unsigned kColorBufferBit = 0x4000;
    clearColor(0.0f, 0.0f, 1.0f, 1.0f);
    clear(kColorBufferBit);
    SDL_GL_SwapWindow(window);
    const auto presented = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("%lld\n", static_cast<long long>(std::chrono::nanoseconds(presented).count()));
    std::fflush(stdout);
    bench::Picture shown;
    std::string fault = bench::SdlShownWindow(window, context).Read(&shown);
    if (fault.empty()) fault = bench::PictureDifference(shown, bench::Picture(640, 480, 0x0000FF), 0);
    std::printf(fault.empty() ? "drew\n" : "did not draw: the frame as shown: %s\n", fault.c_str());
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return fault.empty() ? 0 : 3;
}
