// The device side of blending: the blend-mode table, the 96 texture-stage programmes
// (made by rule from five choices) and the commit that turns the pending blend state into
// device states.
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/draw/blend_state.h"
#include "engine/graphics/draw/draw_internal.h"

using namespace platform;

// A row gives destination factor, source factor, colour kind and operation; its index is the blend
// mode. Row 1 mixes by source alpha: at alpha 64 the target keeps about three quarters of its
// colour. CommitTextureBlendState swaps in row 15 for mode 3 when blend operations are usable,
// subtracting source times alpha from the target. It also names modes 12 and 13 by number, so kind
// 3 cannot move to another row without changing that test.
const BlendModeRow BlendModeTable[16] = {
    {-1, -1, 0, kBlendOpAdd},
    {kBlendInverseSourceAlpha, kBlendSourceAlpha, 0, kBlendOpAdd},
    {kBlendOne, kBlendSourceAlpha, 0, kBlendOpAdd},
    {kBlendZero, kBlendInverseDestinationColor, 0, kBlendOpAdd},
    {kBlendSourceColor, kBlendZero, 0, kBlendOpAdd},
    {kBlendOne, kBlendSourceAlpha, 0, kBlendOpAdd},
    {-1, -1, 0, kBlendOpAdd},
    {-1, -1, 0, kBlendOpAdd},
    {kBlendOne, kBlendZero, 0, kBlendOpAdd},
    {kBlendZero, kBlendInverseDestinationColor, 0, kBlendOpAdd},
    {kBlendInverseSourceAlpha, kBlendSourceAlpha, 2, kBlendOpAdd},
    {kBlendSourceColor, kBlendZero, 1, kBlendOpAdd},
    {kBlendInverseSourceAlpha, kBlendSourceAlpha, 3, kBlendOpAdd},
    {kBlendOne, kBlendSourceAlpha, 3, kBlendOpAdd},
    {kBlendZero, kBlendOne, 0, kBlendOpAdd},
    {kBlendOne, kBlendSourceAlpha, 0, kBlendOpReverseSubtract},
};

// As a global it starts zeroed, so committedStageCount is 0 and the first commit with stages goes
// through the whole of NoteStageCount.
PendingBlendState PendingBlend;

namespace {

// The parameters put each operation before its arguments, while the record is filled by position
// with the arguments first. A change in the field order of TextureStageRecord must be followed
// here. The texture word stays 0.
TextureStageRecord Stage(int texCoord, int alphaOp, int alpha1, int alpha2, int colorOp, int color1,
                         int color2) {
    return TextureStageRecord{0,
                              texCoord,
                              0,
                              static_cast<int16_t>(alpha1),
                              static_cast<int16_t>(alpha2),
                              static_cast<int16_t>(alphaOp),
                              static_cast<int16_t>(color1),
                              static_cast<int16_t>(color2),
                              static_cast<int16_t>(colorOp)};
}

// Closes a programme: the device stops its stage cascade at a disabled colour operation, so
// settings left in later stages by a longer programme have no effect.
const TextureStageRecord kEndStage =
    Stage(0, kStageDisable, kArgCurrent, kArgCurrent, kStageDisable, kArgCurrent, kArgCurrent);

// The colour part of the stage that samples the graph.
void SetTextureColour(TextureStageRecord& stage, int bright, int colourKind) {
    const int texture = colourKind == 2 ? kArgTexture | kArgComplement : kArgTexture;
    // Kind 3 comes first and so ignores bright: a vertex colour of 64 times four is about 255,
    // which shows the texture at its own brightness, and higher values brighten it.
    if (colourKind == 3) {
        stage.colorOperation = kStageModulate4x;
        stage.colorArgument1 = kArgTexture;
        stage.colorArgument2 = kArgDiffuse;
    } else if (bright) {
        stage.colorOperation = kStageModulate;
        stage.colorArgument1 = static_cast<int16_t>(texture);
        stage.colorArgument2 = kArgDiffuse;
    } else {
        // The first argument passes through alone; the second is not read by this operation.
        stage.colorOperation = kStageSelectArg1;
        stage.colorArgument1 = static_cast<int16_t>(texture);
        stage.colorArgument2 = kArgDiffuse;
    }
}

// Builds one programme by appending stages and closing it with kEndStage. Without a blend image
// the graph is sampled in stage 0. With one, stage 0 samples the blend image and the graph follows
// in stage 1, or in stage 2 for transparency 1. The longest case, a blend image with transparency
// 1 and vertex alpha, has blend image, specular, graph, vertex alpha and end stages: a count of 5.
TextureStageProgram BuildProgram(int transparency, int vertexAlpha, int bright, int blendImage,
                                 int colourKind) {
    TextureStageProgram program{};
    int count = 0;
    auto add = [&](const TextureStageRecord& stage) { program.stages[count++] = stage; };
    if (!blendImage) {
        TextureStageRecord texture =
            Stage(0, kStageSelectArg1, kArgDiffuse, kArgDiffuse, kStageSelectArg1, kArgTexture, kArgDiffuse);
        // An opaque draw keeps the vertex alpha from the initial record; the others take the
        // texture's alpha, multiplied by the vertex alpha on request.
        if (transparency > 0) {
            texture.alphaOperation = vertexAlpha ? kStageModulate : kStageSelectArg1;
            texture.alphaArgument1 = kArgTexture;
        }
        SetTextureColour(texture, bright, colourKind);
        add(texture);
        // Fades the colour towards the factor as alpha falls. With the white factor and the
        // multiplying factors of mode 11, a pixel of alpha 0 becomes white and leaves the target
        // unchanged.
        if (colourKind == 1) {
            add(Stage(0, kStageSelectArg1, kArgCurrent, kArgCurrent, kStageBlendCurrentAlpha, kArgCurrent,
                      kArgFactor));
        }
    } else {
        // The blend image supplies only alpha here. ApplyBlendImageBorder later replaces this
        // addition and the modulation in stage 1, so both stages must stay in these places.
        add(Stage(0, kStageAdd, kArgTexture, kArgFactor, kStageSelectArg1, kArgDiffuse, kArgDiffuse));
        TextureStageRecord texture =
            Stage(1, kStageModulate, kArgTexture, kArgCurrent, kStageSelectArg1, kArgCurrent, kArgCurrent);
        SetTextureColour(texture, bright, colourKind);
        const TextureStageRecord vertexAlphaStage =
            Stage(1, kStageModulate, kArgDiffuse, kArgCurrent, kStageSelectArg1, kArgCurrent, kArgCurrent);
        if (transparency == 0) {
            texture.alphaArgument1 = kArgDiffuse;  // current x vertex alpha
            add(texture);
        } else {
            // This extra stage brings in the specular alpha and pushes the graph to stage 2;
            // GraphTextureStage must agree with it.
            if (transparency == 1) {
                add(Stage(1, kStageModulate, kArgSpecular, kArgCurrent, kStageSelectArg1, kArgCurrent,
                          kArgCurrent));
            }
            add(texture);
            if (vertexAlpha) add(vertexAlphaStage);
        }
    }
    add(kEndStage);
    // The count includes the end stage, so the last working stage is at count - 2.
    program.stages[0].texture = count;
    program.stageCount = count;
    return program;
}

}  // namespace

// A mixed-radix number with digits of 3, 2, 2, 2 and 4 values. Transparency 1, vertex alpha,
// bright, no blend image and kind 2 give 1 + 3 + 6 + 0 + 48 = 58; the largest digits give 95, the
// last entry.
int TextureStageProgramIndex(int transparency, int vertexAlpha, int bright, int blendImage, int colourKind) {
    return transparency + 3 * vertexAlpha + 6 * bright + 12 * blendImage + 24 * colourKind;
}

// The first call fills the table and later calls return the same array. It is shared, so
// CommitTextureBlendState copies an entry before altering its arguments or border operations.
const TextureStageProgram* GetTextureStagePrograms() {
    static TextureStageProgram programs[kTextureStageProgramCount];
    static bool built = false;
    if (!built) {
        for (int k = 0; k < 4; ++k)
            for (int blend = 0; blend < 2; ++blend)
                for (int bright = 0; bright < 2; ++bright)
                    for (int alpha = 0; alpha < 2; ++alpha)
                        for (int p = 0; p < 3; ++p)
                            programs[TextureStageProgramIndex(p, alpha, bright, blend, k)] =
                                BuildProgram(p, alpha, bright, blend, k);
        built = true;
    }
    return programs;
}

namespace {

// Skips -1, which means leave the device's value. A white texture factor has the same bits as -1,
// so factors are sent directly and not through here.
void SendRenderState(GpuRenderState state, int value) {
    if (value != -1) SetGpuRenderState(Device.device, state, static_cast<uint32_t>(value));
}

// Sends the stages in order, leaving out settings of -1. With value 0 it stops after a disabled
// stage, but not before stage 1 is sent: if stage 1 of an eight-stage programme is disabled,
// stages 0 and 1 go out and the loop ends at stage 2. A nonzero value sends the whole count.
void SendStages(const TextureStageRecord* stages, int count, int value) {
    for (int stage = 0; stage < count; ++stage) {
        const TextureStageRecord& record = stages[stage];
        if (stage >= 2 && stages[stage - 1].alphaOperation == kStageDisable && value == 0) break;
        auto send = [&](GpuStageState state, int setting) {
            if (setting != -1) SetGpuStageState(Device.device, stage, state, static_cast<uint32_t>(setting));
        };
        send(GpuStageState::TexCoordIndex, record.texCoordIndex);
        send(GpuStageState::ResultArgument, record.resultToTemp ? kArgTemp : kArgCurrent);
        send(GpuStageState::ColorOperation, record.colorOperation);
        send(GpuStageState::ColorArgument1, record.colorArgument1);
        send(GpuStageState::ColorArgument2, record.colorArgument2);
        send(GpuStageState::AlphaOperation, record.alphaOperation);
        send(GpuStageState::AlphaArgument1, record.alphaArgument1);
        send(GpuStageState::AlphaArgument2, record.alphaArgument2);
    }
}

// Renews the sampler settings when the number of stages changes. Setting the mirror to 3 makes
// SetDeviceFilterMode see a difference and send the old mode again.
void NoteStageCount(int count) {
    if (count == PendingBlend.committedStageCount) return;
    PendingBlend.committedStageCount = count;
    for (int stage = 0; stage < count && stage < kMaxTextureStages; ++stage) {
        SetGpuSamplerState(Device.device, stage, GpuSamplerState::MaxAnisotropy,
                           static_cast<uint32_t>(Graphics.draw.maxAnisotropy));
    }
    const int mode = DeviceCache.filterMode;
    DeviceCache.filterMode = 3;  // unknown: the next set goes out for every stage
    // A mirror that already held 3 has no mode to restore, so the current sampling mode is taken.
    SetDeviceFilterMode(mode == 3 ? Graphics.draw.samplingMode : mode);
}

// Sends a caller's programme in place of a table one, then binds a texture for each of its stages.
// The texture words are graph handles or texture pointers, as the first argument says.
int ApplyCallerProgram(int stageTexturesAreGraphs, const UserStageProgram& program, int value) {
    SendRenderState(GpuRenderState::AlphaFunction, program.alphaTestFunction);
    SendRenderState(GpuRenderState::AlphaReference, program.alphaTestReference);
    SendRenderState(GpuRenderState::AlphaTestEnable, program.alphaTestEnable);
    SendRenderState(GpuRenderState::AlphaBlendEnable, program.alphaBlendEnable);
    // All ones means that the caller leaves the factor alone, so white cannot be requested this
    // way.
    if (program.textureFactor != 0xFFFFFFFFu) {
        SetGpuRenderState(Device.device, GpuRenderState::TextureFactor, program.textureFactor);
    }
    SendRenderState(GpuRenderState::SourceBlend, program.sourceBlend);
    SendRenderState(GpuRenderState::DestinationBlend, program.destinationBlend);
    SendRenderState(GpuRenderState::BlendOperation, program.blendOperation);
    const int count = program.stageCount < kMaxTextureStages ? program.stageCount : kMaxTextureStages;
    SendStages(program.stages, count, value);
    NoteStageCount(count);
    for (int stage = 0; stage < count; ++stage) {
        GpuTexture* texture = nullptr;
        const int word = program.stages[stage].texture;
        if (stageTexturesAreGraphs) {
            // A graph that is missing or is not a texture leaves the pointer null, which unbinds
            // the stage. Only the graph's first tile is used.
            if (const GraphRecord* graph = GetGraphRecord(word);
                graph != nullptr && graph->backing->desc.isTexture) {
                texture = graph->backing->tiles[0].texture;
            }
        } else {
            texture = reinterpret_cast<GpuTexture*>(static_cast<intptr_t>(word));
        }
        SetGpuTexture(Device.device, stage, texture);
    }
    PendingBlend.lastProgramIndex = -1;
    return 0;
}

// The stage that samples the graph: 0, or after the blend image's stage(s).
int GraphTextureStage(bool blendImage) {
    if (!blendImage) return 0;
    return PendingBlend.transparency == 1 ? 2 : 1;
}

// The border of a blend image turned into the factor alpha and the two stages' alpha
// operations.
void ApplyBlendImageBorder(TextureStageProgram& program, int* alphaTestEnable, int* alphaReference,
                           int* alphaFunction, uint32_t* factor) {
    const int range = Graphics.draw.blendBorderRange, parameter = Graphics.draw.blendBorderParam;
    TextureStageRecord& blendStage = program.stages[0];
    TextureStageRecord& nextStage = program.stages[1];
    // A narrow border becomes a hard edge made by the alpha test. The zero factor alpha leaves the
    // blend image unchanged, and reference 1 instead of 0 drops fully transparent pixels when the
    // draw is not opaque.
    if (range <= 1) {
        *alphaTestEnable = 1;
        *alphaReference = parameter == 0 && PendingBlend.transparency != 0 ? 1 : parameter;
        *alphaFunction = kCompareGreaterEqual;
        *factor = 0x00FFFFFF;
        return;
    }
    // The offset in the factor shifts the blend image's alpha and stage 1 multiplies it by scale,
    // so a larger scale gives a steeper edge. For range 64 and parameter 153, t is 1280 - 768 =
    // 512, below 1024, and subtracted is 255 - 127 = 128. An image alpha of 160 then gives (160 -
    // 128) * 4 = 128.
    int scale, t, threshold, added, subtracted;
    if (range > 128) {
        scale = 1;
        t = 512 - parameter * 512 / 255;
        threshold = 256;
        added = (t - 256) * 255 / 256;
        subtracted = 255 - t * 255 / 256;
    } else if (range > 64) {
        scale = 2;
        t = 768 - parameter * 768 / 255;
        threshold = 512;
        added = (t - 512) / 2;
        subtracted = 255 - t * 255 / 512;
    } else {
        scale = 4;
        t = 1280 - parameter * 1280 / 255;
        threshold = 1024;
        added = (t - 1024) / 4;
        subtracted = 255 - t * 255 / 1024;
    }
    // The factor's alpha byte has no sign, so the direction goes into the operation. Parameters of
    // 0 to 255 keep both offsets within a byte: at scale 1, parameter 0 adds 255 and parameter 255
    // subtracts 255.
    const bool add = t >= threshold;
    blendStage.alphaOperation = add ? kStageAdd : kStageSubtract;
    nextStage.alphaOperation = scale == 1 ? kStageModulate : scale == 2 ? kStageModulate2x : kStageModulate4x;
    *factor = static_cast<uint32_t>(add ? added : subtracted) << 24 | 0xFFFFFF;
}

}  // namespace

// Brings the device up to the pending state. A programme passed in wins over the stored one, and
// either wins over the table. Otherwise a changed texture alone is just rebound, while a changed
// blend state rebuilds factors, alpha test and stages. Returns 0 when something was sent, and -1
// without a device or when nothing was dirty.
int CommitTextureBlendState(int stageTexturesAreGraphs, const void* program, int value) {
    if (Device.device == nullptr) return -1;
    FlushVertexBatch();  // what is pending was drawn under the states in force
    if (program != nullptr || PendingBlend.userProgramSet) {
        const auto* caller =
            program != nullptr ? static_cast<const UserStageProgram*>(program) : &PendingBlend.userProgram;
        ApplyCallerProgram(stageTexturesAreGraphs, *caller, value);
        DeviceCache.blendDirty = DeviceCache.textureDirty = 0;
        return 0;
    }
    const bool blendImage = Graphics.draw.blendGraph != -1 && DeviceCache.blendImageTexture != nullptr;
    if (!DeviceCache.blendDirty) {
        if (!DeviceCache.textureDirty) return -1;
        SetGpuTexture(Device.device, GraphTextureStage(blendImage), PendingBlend.texture);
        DeviceCache.textureDirty = 0;
        return 0;
    }

    const int mode = PendingBlend.blendMode;
    const BlendModeRow& row = BlendModeTable[mode == 3 && Device.blendOperationUsable ? 15 : mode];
    // Modes 0 and 6 draw without blending, unless transparency 1 turns it on below.
    int alphaBlend = mode != 0 && mode != 6 ? 1 : 0;
    int sourceBlend = row.source, destinationBlend = row.destination;
    int alphaTestEnable = 0, alphaReference = -1, alphaFunction = -1;
    uint32_t factor = 0xFFFFFFFFu;
    TextureStageProgram chosen{};
    const int colourKind = mode == 3 ? 0 : row.colourKind;

    if (PendingBlend.texture == nullptr) {
        TextureStageRecord stage =
            Stage(0, kStageSelectArg1, kArgDiffuse, kArgDiffuse, kStageSelectArg1, kArgDiffuse, kArgDiffuse);
        // Without a texture the vertex colour takes its place, so each colour kind is rebuilt here
        // in a single stage.
        if (colourKind == 1) {
            stage.colorOperation = kStageBlendDiffuseAlpha;
            stage.colorArgument2 = kArgFactor;
        } else if (colourKind == 2) {
            stage.colorArgument1 = kArgDiffuse | kArgComplement;
        } else if (colourKind == 3) {
            // The vertex colour times white times four: the factor stands in for a white texture.
            stage.colorOperation = kStageModulate4x;
            stage.colorArgument2 = kArgFactor;
        }
        if (colourKind == 1 || colourKind == 3) factor = 0xFFFFFFFFu;
        chosen.stages[0] = stage;
        chosen.stages[1] = kEndStage;
        chosen.stageCount = 2;
        if (PendingBlend.alphaTestFunction != -1) {
            alphaFunction = PendingBlend.alphaTestFunction;
            alphaReference = PendingBlend.alphaTestReference;
            alphaTestEnable = 1;
        }
        PendingBlend.lastProgramIndex = -1;
    } else {
        // With a blend image only kinds 0 and 3 are used; kind 1 would need its extra stage, which
        // BuildProgram adds only without a blend image.
        const int kind = blendImage ? (mode == 12 || mode == 13 ? 3 : 0) : colourKind;
        const int index = TextureStageProgramIndex(PendingBlend.transparency, PendingBlend.vertexAlpha,
                                                   PendingBlend.bright, blendImage ? 1 : 0, kind);
        chosen = GetTextureStagePrograms()[index];
        PendingBlend.lastProgramIndex = index;
        // The first match wins: the fixed cut-off at 16 comes before the depth case, and both come
        // before the caller's test. A narrow blend border replaces the result afterwards.
        if (PendingBlend.transparency == 2) {
            alphaTestEnable = 1;
            alphaReference = 16;
            alphaFunction = kCompareGreater;
        } else if (Graphics.depth2D.zEnable && blendImage) {
            // Pixels the blend image hides completely are rejected, so they do not write depth
            // either.
            alphaTestEnable = 1;
            alphaReference = 0;
            alphaFunction = kCompareGreater;
        } else if (PendingBlend.alphaTestFunction != -1) {
            alphaTestEnable = 1;
            alphaReference = PendingBlend.alphaTestReference;
            alphaFunction = PendingBlend.alphaTestFunction;
        }
        // These modes carry no factors of their own, so the usual alpha mix is filled in.
        if (PendingBlend.transparency == 1 && (mode == 0 || mode == 6)) {
            destinationBlend = kBlendInverseSourceAlpha;
            sourceBlend = kBlendSourceAlpha;
            alphaBlend = 1;
        }
        if (kind == 1) factor = 0xFFFFFFFFu;
        if (PendingBlend.drawTextureFactor) {
            TextureStageRecord& last = chosen.stages[chosen.stageCount - 2];
            // Only the low four bits name the source; the rest, such as the complement flag,
            // survive the change from texture to factor.
            auto swapTexture = [](int16_t& argument) {
                if ((argument & 0xF) == kArgTexture)
                    argument = static_cast<int16_t>((argument & ~0xF) | kArgFactor);
            };
            swapTexture(last.colorArgument1);
            swapTexture(last.colorArgument2);
        }
        if (blendImage)
            ApplyBlendImageBorder(chosen, &alphaTestEnable, &alphaReference, &alphaFunction, &factor);
    }

    SendRenderState(GpuRenderState::AlphaFunction, alphaFunction);
    SendRenderState(GpuRenderState::AlphaReference, alphaReference);
    SetGpuRenderState(Device.device, GpuRenderState::AlphaTestEnable, static_cast<uint32_t>(alphaTestEnable));
    SetGpuRenderState(Device.device, GpuRenderState::AlphaBlendEnable, static_cast<uint32_t>(alphaBlend));
    SetGpuRenderState(Device.device, GpuRenderState::TextureFactor, factor);
    SendRenderState(GpuRenderState::SourceBlend, sourceBlend);
    SendRenderState(GpuRenderState::DestinationBlend, destinationBlend);
    SendRenderState(GpuRenderState::BlendOperation, row.operation);
    SendStages(chosen.stages, chosen.stageCount, value);
    NoteStageCount(chosen.stageCount);
    if (blendImage) SetGpuTexture(Device.device, 0, DeviceCache.blendImageTexture);
    // The stage depends on transparency, so this binding must match the programme just sent.
    SetGpuTexture(Device.device, GraphTextureStage(blendImage), PendingBlend.texture);
    Batch.texturedFormat = blendImage ? 2 : 1;
    // A blend image at border parameter 255 lets nothing through: the batch skips its draws.
    Batch.nothingShows = blendImage && Graphics.draw.blendBorderParam == 255 ? 1 : 0;
    DeviceCache.blendDirty = DeviceCache.textureDirty = 0;
    return 0;
}

// Draws the pending vertices before the stored programme changes. The programme is copied, so the
// caller's object need not outlive the call, and its texture words are committed as pointers, not
// graph handles.
int SetUserStageProgram(const UserStageProgram* program, int value) {
    FlushVertexBatch();
    PendingBlend.userProgramSet = program != nullptr ? 1 : 0;
    if (program != nullptr) {
        PendingBlend.userProgram = *program;
        PendingBlend.userProgramValue = value;
        DeviceCache.blendDirty = DeviceCache.textureDirty = 1;
        CommitTextureBlendState(0, nullptr, value);
    }
    return 0;
}
