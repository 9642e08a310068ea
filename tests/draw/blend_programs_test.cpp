#include <gtest/gtest.h>

#include "engine/graphics/draw/blend_state.h"

namespace {

using namespace platform;

TEST(BlendPrograms, IndicesOfTheDrawsThatMatter) {
    // A key-coloured graph drawn transparently in mode 0 at integer positions.
    EXPECT_EQ(TextureStageProgramIndex(2, 0, 0, 0, 0), 2);
    // The same stretched with bilinear sampling: blended by alpha.
    EXPECT_EQ(TextureStageProgramIndex(1, 0, 0, 0, 0), 1);
    // Mode 1 with a bright colour other than white.
    EXPECT_EQ(TextureStageProgramIndex(1, 1, 1, 0, BlendModeTable[1].colourKind), 10);
    // Mode 12 without a blend image: programmes 72 to 83.
    EXPECT_EQ(TextureStageProgramIndex(0, 0, 0, 0, BlendModeTable[12].colourKind), 72);
    EXPECT_EQ(TextureStageProgramIndex(2, 1, 1, 1, BlendModeTable[12].colourKind), 95);
}

TEST(BlendPrograms, EveryProgrammeEndsAndCountsItsStages) {
    const TextureStageProgram* programs = GetTextureStagePrograms();
    for (int index = 0; index < kTextureStageProgramCount; ++index) {
        const TextureStageProgram& program = programs[index];
        ASSERT_GE(program.stageCount, 2) << index;
        EXPECT_EQ(program.stages[0].texture, program.stageCount);
        EXPECT_EQ(program.stages[program.stageCount - 1].colorOperation, kStageDisable) << index;
        for (int stage = 0; stage + 1 < program.stageCount; ++stage) {
            EXPECT_NE(program.stages[stage].colorOperation, kStageDisable) << index << " stage " << stage;
        }
    }
}

TEST(BlendPrograms, StagesFollowTheRule) {
    const TextureStageProgram* programs = GetTextureStagePrograms();
    // Opaque plain draw: texture colour, vertex alpha.
    const TextureStageProgram& opaque = programs[0];
    EXPECT_EQ(opaque.stages[0].colorOperation, kStageSelectArg1);
    EXPECT_EQ(opaque.stages[0].colorArgument1, kArgTexture);
    EXPECT_EQ(opaque.stages[0].alphaArgument1, kArgDiffuse);
    // Programme 10: texture alpha x vertex alpha, texture colour x vertex colour.
    const TextureStageProgram& tinted = programs[10];
    EXPECT_EQ(tinted.stages[0].alphaOperation, kStageModulate);
    EXPECT_EQ(tinted.stages[0].alphaArgument1, kArgTexture);
    EXPECT_EQ(tinted.stages[0].alphaArgument2, kArgDiffuse);
    EXPECT_EQ(tinted.stages[0].colorOperation, kStageModulate);
    // Colour kind 2 takes the complement; kind 3 multiplies by four; kind 1 adds a stage
    // that blends toward the texture factor.
    EXPECT_EQ(programs[TextureStageProgramIndex(0, 0, 0, 0, 2)].stages[0].colorArgument1,
              kArgTexture | kArgComplement);
    EXPECT_EQ(programs[TextureStageProgramIndex(0, 0, 0, 0, 3)].stages[0].colorOperation, kStageModulate4x);
    const TextureStageProgram& faded = programs[TextureStageProgramIndex(1, 0, 0, 0, 1)];
    EXPECT_EQ(faded.stageCount, 3);
    EXPECT_EQ(faded.stages[1].colorOperation, kStageBlendCurrentAlpha);
    EXPECT_EQ(faded.stages[1].colorArgument2, kArgFactor);
    // With a blend image the graph's texture comes after the blend image's stage, and
    // after the specular stage when transparency is by alpha blending.
    const TextureStageProgram& blended = programs[TextureStageProgramIndex(1, 1, 0, 1, 0)];
    EXPECT_EQ(blended.stages[0].alphaOperation, kStageAdd);
    EXPECT_EQ(blended.stages[1].alphaArgument1, kArgSpecular);
    EXPECT_EQ(blended.stages[2].alphaArgument1, kArgTexture);
    EXPECT_EQ(blended.stages[2].texCoordIndex, 1);
    EXPECT_EQ(blended.stages[3].alphaArgument1, kArgDiffuse);
    EXPECT_EQ(blended.stageCount, 5);
    const TextureStageProgram& keyed = programs[TextureStageProgramIndex(2, 0, 0, 1, 0)];
    EXPECT_EQ(keyed.stages[1].alphaArgument1, kArgTexture);
    EXPECT_EQ(keyed.stageCount, 3);
}

TEST(BlendPrograms, TheTableBlendsEveryModeButNoneAndSix) {
    EXPECT_EQ(BlendModeTable[1].source, kBlendSourceAlpha);
    EXPECT_EQ(BlendModeTable[1].destination, kBlendInverseSourceAlpha);
    EXPECT_EQ(BlendModeTable[15].operation, kBlendOpReverseSubtract);
    EXPECT_EQ(BlendModeTable[3].source, kBlendInverseDestinationColor);
    EXPECT_EQ(BlendModeTable[11].colourKind, 1);
    EXPECT_EQ(BlendModeTable[10].colourKind, 2);
}

}  // namespace
