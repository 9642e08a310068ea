// Textured-quad throughput of the GPU layer: 32x32 sprites under alpha blending, all quads of
// a frame in one draw, one present a frame; against SDL2's own 2D renderer (its OpenGL
// driver on the same GL implementation) drawing the same sprites, in the same run.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/gpu/gpu.h"

namespace {

using namespace platform;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kSpriteSize = 32;

struct Vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
constexpr int kVertexFormat = kVertexPretransformed | kVertexDiffuse | (1 << kVertexTexCountShift);

struct Sprite {
    int x, y;
};

// The same scattered places for both renderers.
std::vector<Sprite> SpritePlaces(int count) {
    std::vector<Sprite> sprites(count);
    uint32_t seed = 12345;
    for (Sprite& sprite : sprites) {
        seed = seed * 1103515245u + 12345u;
        sprite.x = static_cast<int>((seed >> 8) % (kWidth - kSpriteSize));
        seed = seed * 1103515245u + 12345u;
        sprite.y = static_cast<int>((seed >> 8) % (kHeight - kSpriteSize));
    }
    return sprites;
}

// A sprite with a soft alpha edge, so blending has work to do.
std::vector<uint32_t> SpritePixels() {
    std::vector<uint32_t> pixels(kSpriteSize * kSpriteSize);
    for (int y = 0; y < kSpriteSize; ++y) {
        for (int x = 0; x < kSpriteSize; ++x) {
            uint32_t alpha = static_cast<uint32_t>((x + y) * 255 / (2 * kSpriteSize - 2));
            pixels[y * kSpriteSize + x] =
                alpha << 24 | static_cast<uint32_t>(x * 8) << 16 | 0x8000u | (y * 8);
        }
    }
    return pixels;
}

void GpuLayerSprites(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    LoadGpuLibrary();
    GpuAdapter* adapter = CreateGpuAdapter();
    GpuPresentParameters parameters = {};
    parameters.width = kWidth;
    parameters.height = kHeight;
    parameters.format = kFormatX8R8G8B8;
    parameters.windowed = 1;
    parameters.immediate = 1;
    GpuDevice* device = nullptr;
    if (adapter == nullptr || GpuFailed(CreateGpuDevice(adapter, 0, nullptr, kCreateSoftwareVertexProcessing,
                                                        parameters, &device))) {
        state.SkipWithError("no device");
        return;
    }
    GpuTexture* texture = nullptr;
    CreateGpuTexture(device, kSpriteSize, kSpriteSize, 1, 0, kFormatA8R8G8B8, kPoolManaged, &texture);
    GpuLockedRect locked;
    LockGpuTexture(texture, 0, &locked, nullptr, 0);
    std::vector<uint32_t> pixels = SpritePixels();
    for (int y = 0; y < kSpriteSize; ++y) {
        std::memcpy(static_cast<uint8_t*>(locked.bits) + y * locked.pitch, &pixels[y * kSpriteSize],
                    4 * kSpriteSize);
    }
    UnlockGpuTexture(texture, 0);

    // The states of a 2D alpha-blended draw.
    SetGpuRenderState(device, GpuRenderState::Lighting, 0);
    SetGpuRenderState(device, GpuRenderState::CullMode, kCullNone);
    SetGpuRenderState(device, GpuRenderState::ShadeMode, kShadeFlat);
    SetGpuRenderState(device, GpuRenderState::AlphaBlendEnable, 1);
    SetGpuRenderState(device, GpuRenderState::SourceBlend, kBlendSourceAlpha);
    SetGpuRenderState(device, GpuRenderState::DestinationBlend, kBlendInverseSourceAlpha);
    SetGpuStageState(device, 0, GpuStageState::ColorOperation, kStageModulate);
    SetGpuStageState(device, 0, GpuStageState::AlphaOperation, kStageModulate);
    SetGpuSamplerState(device, 0, GpuSamplerState::AddressU, kAddressClamp);
    SetGpuSamplerState(device, 0, GpuSamplerState::AddressV, kAddressClamp);
    SetGpuTexture(device, 0, texture);
    SetGpuVertexFormat(device, kVertexFormat);

    std::vector<Vertex> vertices;
    for (const Sprite& sprite : SpritePlaces(count)) {
        float l = sprite.x - 0.5f, t = sprite.y - 0.5f, r = l + kSpriteSize, b = t + kSpriteSize;
        const uint32_t color = 0xFFFFFFFFu;
        Vertex quad[6] = {{l, t, 0, 1, color, 0, 0}, {r, t, 0, 1, color, 1, 0}, {l, b, 0, 1, color, 0, 1},
                          {r, b, 0, 1, color, 1, 1}, {l, b, 0, 1, color, 0, 1}, {r, t, 0, 1, color, 1, 0}};
        vertices.insert(vertices.end(), quad, quad + 6);
    }
    for (auto _ : state) {
        ClearGpu(device, 0, nullptr, kClearTarget, 0xFF203040u, 1.0f, 0);
        BeginGpuScene(device);
        DrawGpuPrimitives(device, kPrimitiveTriangleList, 2 * count, vertices.data(), sizeof(Vertex));
        EndGpuScene(device);
        PresentGpu(device, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * count);

    SetGpuTexture(device, 0, nullptr);
    ReleaseGpuTexture(texture);
    ReleaseGpuDevice(device);
    ReleaseGpuAdapter(adapter);
}

struct SdlRendererScene {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;

    bool Open() {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
        SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        window = SDL_CreateWindow("", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window == nullptr) return false;
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
        if (renderer == nullptr) return false;
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, kSpriteSize,
                                    kSpriteSize);
        if (texture == nullptr) return false;
        std::vector<uint32_t> pixels = SpritePixels();
        SDL_UpdateTexture(texture, nullptr, pixels.data(), 4 * kSpriteSize);
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        return true;
    }
    ~SdlRendererScene() {
        if (texture != nullptr) SDL_DestroyTexture(texture);
        if (renderer != nullptr) SDL_DestroyRenderer(renderer);
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

// One SDL_RenderCopy a sprite, the way SDL2 programs draw sprites (SDL batches them).
void SdlRendererCopies(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    SdlRendererScene scene;
    if (!scene.Open()) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    std::vector<Sprite> sprites = SpritePlaces(count);
    for (auto _ : state) {
        SDL_SetRenderDrawColor(scene.renderer, 0x20, 0x30, 0x40, 0xFF);
        SDL_RenderClear(scene.renderer);
        for (const Sprite& sprite : sprites) {
            SDL_Rect place = {sprite.x, sprite.y, kSpriteSize, kSpriteSize};
            SDL_RenderCopy(scene.renderer, scene.texture, nullptr, &place);
        }
        SDL_RenderPresent(scene.renderer);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// All sprites of a frame as one geometry call.
void SdlRendererGeometry(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    SdlRendererScene scene;
    if (!scene.Open()) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
    const SDL_Color white = {255, 255, 255, 255};
    for (const Sprite& sprite : SpritePlaces(count)) {
        float l = static_cast<float>(sprite.x), t = static_cast<float>(sprite.y);
        float r = l + kSpriteSize, b = t + kSpriteSize;
        int first = static_cast<int>(vertices.size());
        vertices.push_back({{l, t}, white, {0, 0}});
        vertices.push_back({{r, t}, white, {1, 0}});
        vertices.push_back({{l, b}, white, {0, 1}});
        vertices.push_back({{r, b}, white, {1, 1}});
        for (int index : {0, 1, 2, 3, 2, 1}) indices.push_back(first + index);
    }
    for (auto _ : state) {
        SDL_SetRenderDrawColor(scene.renderer, 0x20, 0x30, 0x40, 0xFF);
        SDL_RenderClear(scene.renderer);
        SDL_RenderGeometry(scene.renderer, scene.texture, vertices.data(), static_cast<int>(vertices.size()),
                           indices.data(), static_cast<int>(indices.size()));
        SDL_RenderPresent(scene.renderer);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(GpuLayerSprites)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SdlRendererCopies)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SdlRendererGeometry)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
