// SDL2's own 2D renderer as a reference for our GPU drawing: its OpenGL driver on a window of
// its own (hidden until shown), on the same GL implementation as ours, batching on and no
// vertical-blank wait; and glFinish, which both sides call at the end of each frame so neither
// is credited for work it only queued.
#pragma once

#include <SDL2/SDL.h>

#include "bench/shown_window.h"

namespace bench {

// Waits until GL has done everything asked of the current context.
inline void FinishGlWork() {
    using FinishFunction = void (*)();
    static const auto finish = reinterpret_cast<FinishFunction>(SDL_GL_GetProcAddress("glFinish"));
    if (finish != nullptr) finish();
}

struct SdlRendererWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_GLContext context = nullptr;  // the renderer's
    bool videoStarted = false;

    bool Open(int width, int height) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
        SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        videoStarted = true;
        window = SDL_CreateWindow("", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window == nullptr) return false;
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
        // made current by the renderer's creation
        context = SDL_GL_GetCurrentContext();
        return renderer != nullptr && context != nullptr;
    }

    SdlShownWindow Shown() const { return {window, context}; }

    // A texture of the given A8R8G8B8 pixels (rows pitch bytes apart), alpha-blended when
    // drawn; null when SDL refused it.
    SDL_Texture* MakeTexture(int width, int height, const void* pixels, int pitch) {
        SDL_Texture* texture =
            SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, width, height);
        if (texture == nullptr) return nullptr;
        SDL_UpdateTexture(texture, nullptr, pixels, pitch);
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        return texture;
    }

    // Presents the frame drawn and waits for GL to finish it.
    void Present() {
        SDL_RenderPresent(renderer);
        FinishGlWork();
    }

    ~SdlRendererWindow() {
        if (renderer != nullptr) SDL_DestroyRenderer(renderer);
        if (window != nullptr) SDL_DestroyWindow(window);
        if (videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

}  // namespace bench
