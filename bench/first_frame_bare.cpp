// A bare SDL2 + OpenGL program, bench_game's reference for the start-up: a 640x480 window with
// an OpenGL context as the game asks for one, cleared and swapped once; then it writes the
// steady-clock time (nanoseconds) at which that first swap returned. It exits with 3 when the
// window's buffer, read back after the swap (Mesa's drivers keep it), does not hold the clear
// colour.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>

int main() {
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
    using ReadPixelsFunction = void (*)(int, int, int, int, unsigned, unsigned, void*);
    const auto clearColor = reinterpret_cast<ClearColorFunction>(SDL_GL_GetProcAddress("glClearColor"));
    const auto clear = reinterpret_cast<ClearFunction>(SDL_GL_GetProcAddress("glClear"));
    const auto readPixels = reinterpret_cast<ReadPixelsFunction>(SDL_GL_GetProcAddress("glReadPixels"));
    if (clearColor == nullptr || clear == nullptr || readPixels == nullptr) return 1;
    constexpr unsigned kColorBufferBit = 0x4000, kRgba = 0x1908, kUnsignedByte = 0x1401;
    clearColor(0.0f, 0.0f, 1.0f, 1.0f);
    clear(kColorBufferBit);
    SDL_GL_SwapWindow(window);
    const auto presented = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("%lld\n", static_cast<long long>(std::chrono::nanoseconds(presented).count()));
    std::fflush(stdout);
    unsigned char pixel[4] = {};
    readPixels(0, 0, 1, 1, kRgba, kUnsignedByte, pixel);
    const bool drew = pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 255;
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return drew ? 0 : 3;
}
