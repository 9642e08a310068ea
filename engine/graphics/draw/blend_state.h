// The blend-mode table, the texture-stage programmes and the pending blend state the
// device path commits before it draws.
#pragma once

#include <cstdint>

#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/draw/draw.h"

// Blend factors and operation of a blend mode (device values, -1 leaves the device's).
struct BlendModeRow {
    int destination, source, colourKind, operation;
};
extern const BlendModeRow BlendModeTable[16];

constexpr int kTextureStageProgramCount = 96;

struct TextureStageProgram {
    int stageCount;  // also kept in the texture field of stage 0
    TextureStageRecord stages[platform::kMaxTextureStages];
};
// The 96 programmes, made on first use; indexed by TextureStageProgramIndex.
const TextureStageProgram* GetTextureStagePrograms();

// What PrepareDrawState decided for the next draws; CommitTextureBlendState sends it.
struct PendingBlendState {
    platform::GpuTexture* texture;
    int transparency;  // 0 opaque, 1 alpha blending, 2 alpha test
    int bright;        // colour modulated by the bright colour
    int vertexAlpha;   // the blend parameter used as vertex alpha
    int blendMode;
    int drawTextureFactor;
    int alphaTestFunction, alphaTestReference;
    // A caller's programme (SetUserStageProgram).
    int userProgramSet;
    UserStageProgram userProgram;
    int userProgramValue;
    int committedStageCount;
    int lastProgramIndex;  // the table programme committed last, -1 none
};
extern PendingBlendState PendingBlend;
