// Every handle table refuses forged values alike: a value with bit 15 or bit 31 set, another
// kind, a check id off by one or a slot past the table names nothing, even where its other
// bits name a live object. Each kind runs in an engine of its own, against a live object
// that must come through every refused call untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/font/font.h"
#include "engine/graphics/device/lights.h"
#include "engine/graphics/device/shader_handles.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/graphics/draw/mask_testing.h"
#include "engine/image/image.h"
#include "engine/input/text_input.h"
#include "engine/movie/movie.h"
#include "engine/movie/movie_state.h"
#include "engine/movie/movie_testing.h"
#include "engine/network/network.h"
#include "engine/network/network_state.h"
#include "engine/network/network_testing.h"
#include "engine/scene3d/model_system.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_internal.h"
#include "tests/input/running_engine.h"
#include "tests/sound/sound_fixtures.h"

namespace {

// Nothing in the engine makes records of several kinds; they go in as a create call would
// put them: zero-filled, with a check id, in a slot the table counts.
constexpr int kPlacedSlot = 3;
constexpr int kPlacedCheckId = 5;

template <typename Record, size_t slotCount>
Record* PlaceRecord(Record* (&slots)[slotCount], int& liveCount, int& endIndex) {
    auto* record = static_cast<Record*>(TV_ALLOC_ZERO(sizeof(Record)));
    record->checkId = kPlacedCheckId;
    slots[kPlacedSlot] = record;
    ++liveCount;
    if (endIndex <= kPlacedSlot) endIndex = kPlacedSlot + 1;
    return record;
}

int PlaceBuffer(BufferHandleTable& table, int kind) {
    BufferEntry* record = PlaceRecord(table.slots, table.count, table.endIndex);
    record->elementSize = 4;
    record->elementCount = 8;
    record->systemCopy = static_cast<uint8_t*>(TV_ALLOC_ZERO(32));
    return record->handle = MakeHandleValue(kind, kPlacedCheckId, kPlacedSlot);
}

const uint8_t kBufferBytes[4] = {1, 2, 3, 4};

constexpr int kMaskSlotCount = 512;  // the mask table's size, kept inside its file

// ---- One live object per kind, with the calls that take its handle

int MakeGraph() {
    return CreateBlankGraph(24, 10);
}
int GraphSize(int handle) {
    int width = 0, height = 0;
    return QueryGraphSize(handle, &width, &height) == 0 ? width * 1000 + height : -1;
}

int MakeMask() {
    return mask_testing::AddMaskData(kPlacedCheckId);
}

int MakeSoftImage() {
    SoftImageRecord* record = PlaceRecord(SoftImages.slots, SoftImages.liveCount, SoftImages.endIndex);
    CreateArgb8Image(2, 2, &record->image);
    return MakeHandleValue(SoftImage, kPlacedCheckId, kPlacedSlot);
}

int MakeSound() {
    const sound_fixtures::Bytes wav = sound_fixtures::MakeWav(2, 44100, 16, sound_fixtures::RampPcm(441));
    return LoadSoundFromMemory(wav.data(), static_cast<int>(wav.size()), 1);
}

int MakeFont() {
    return CreateFontToHandle(nullptr, 20, -1, -1);
}

int MakeSocket() {
    int port = 0;
    if (network_testing::StartNetwork(true) != 0) return -1;
    if (network_testing::ListenOnLoopback(platform::AddressFamily::IPv4, &port) < 0) return -1;
    return network_testing::ConnectToLoopback(platform::AddressFamily::IPv4, port);
}

int MakeKeyInput() {
    KeyInputEntry& entry = TextInput.entries[kPlacedSlot];
    entry.used = 1;
    entry.checkId = kPlacedCheckId;
    entry.maxLength = 8;
    entry.text = static_cast<char*>(TV_ALLOC_ZERO(9));
    return MakeHandleValue(KeyInputHandle, kPlacedCheckId, kPlacedSlot);
}
// The editing step checks the active handle the way the other calls check theirs.
int StepWithActiveKeyInput(int handle) {
    TextInput.activeHandle = handle;
    const int result = StepKeyInputEditing();
    TextInput.activeHandle = -1;
    return result;
}

int MakeMovie() {
    return movie_testing::AddMovieEntry();
}
int HaltAndKeepPlaying(int handle) {
    return HaltMovie(handle, 1);
}

// An instance of an empty base; the base outlives it (the shut-down deletes the base).
int MakeModelInstance() {
    ModelTable<ModelBase>& bases = ModelSystem.bases;
    ModelTable<ModelInstance>& instances = ModelSystem.instances;
    if (bases.count != 0 || instances.count != 0) return -1;
    bases.items = static_cast<ModelBase**>(TV_ALLOC_ZERO(sizeof(ModelBase*)));
    instances.items = static_cast<ModelInstance**>(TV_ALLOC_ZERO(sizeof(ModelInstance*)));
    bases.count = bases.capacity = instances.count = instances.capacity = 1;
    auto* base = static_cast<ModelBase*>(TV_ALLOC_ZERO(sizeof(ModelBase)));
    auto* instance = static_cast<ModelInstance*>(TV_ALLOC_ZERO(sizeof(ModelInstance)));
    base->refCount = 2;  // its own and the instance's
    base->instanceCount = 1;
    base->firstInstance = instance;
    bases.items[0] = base;
    instance->checkId = kPlacedCheckId;
    instance->base = base;
    instance->baseHandle = kModelBaseHandleFlag;  // slot 0
    instance->handle = MakeHandleValue(ModelInstanceHandle, kPlacedCheckId, 0);
    instances.items[0] = instance;
    return instance->handle;
}

int MakeShader() {
    ShaderEntry* record = PlaceRecord(Shaders.slots, Shaders.count, Shaders.endIndex);
    return record->handle = MakeHandleValue(ShaderHandle, kPlacedCheckId, kPlacedSlot);
}

int MakeVertexBuffer() {
    return PlaceBuffer(VertexBuffers, VertexBufferHandle);
}
int WriteOneVertex(int handle) {
    return WriteVertexBuffer(1, kBufferBytes, 1, handle);
}

int MakeIndexBuffer() {
    return PlaceBuffer(IndexBuffers, IndexBufferHandle);
}
int WriteOneIndex(int handle) {
    return WriteIndexBuffer(1, kBufferBytes, 1, handle);
}

int MakeMusic() {
    PlaceRecord(Music.slots, Music.liveCount, Music.endIndex);
    return MakeHandleValue(MusicHandle, kPlacedCheckId, kPlacedSlot);
}

int MakeLight() {
    return CreateDirLight({0.0f, 0.0f, 1.0f});
}

int MakeSoftSound() {
    SoftSoundEntry* entry = PlaceRecord(SoftSounds.slots, SoftSounds.liveCount, SoftSounds.endIndex);
    entry->kind = kSoftSoundData;
    entry->pcm = static_cast<unsigned char*>(TV_ALLOC_ZERO(16));
    return MakeHandleValue(SoftSoundHandle, kPlacedCheckId, kPlacedSlot);
}
int DeleteSoftSoundData(int handle) {
    return DeleteSoftSoundHandle(handle, kSoftSoundData);
}

struct HandleKindCase {
    const char* name;
    int kind;
    int slotCount;  // model instances: the table grows, a slot past its count is past the table
    int (*make)();
    int (*isValid)(int handle);  // 1 or 0; null when the kind has no such call
    int (*query)(int handle);    // -1 for a refused handle; null when the kind has no such call
    int (*release)(int handle);
};

const HandleKindCase kKinds[] = {
    {"Graph", GraphHandle, kGraphSlotCount, MakeGraph, IsGraphHandleValid, GraphSize, ReleaseGraph},
    {"Mask", MaskHandle, kMaskSlotCount, MakeMask, nullptr, nullptr, ReleaseMaskData},
    {"SoftImage", SoftImage, kSoftImageSlotCount, MakeSoftImage, nullptr, nullptr, DeleteSoftImage},
    {"Sound", SoundHandle, kSoundSlotCount, MakeSound, nullptr, GetSoundTotalSamples, DeleteSoundHandle},
    {"Font", FontHandle, kFontSlotCount, MakeFont, IsFontHandleValid, QueryFontSize, ReleaseFont},
    {"Socket", SocketHandle, kSocketSlotCount, MakeSocket, nullptr, RecvSocket, CloseTcpHandle},
    {"KeyInput", KeyInputHandle, kMaxKeyInputs, MakeKeyInput, nullptr, StepWithActiveKeyInput,
     DeleteKeyInputHandle},
    {"Movie", MovieHandle, kMovieSlotCount, MakeMovie, nullptr, HaltAndKeepPlaying, DeleteMovieHandle},
    {"ModelInstance", ModelInstanceHandle, 1, MakeModelInstance, nullptr, CreateInstanceVertexBuffers,
     DeleteModelInstance},
    {"Shader", ShaderHandle, kShaderSlotCount, MakeShader, nullptr, nullptr, ReleaseShaderHandle},
    {"VertexBuffer", VertexBufferHandle, kBufferSlotCount, MakeVertexBuffer, nullptr, WriteOneVertex,
     ReleaseVertexBufferHandle},
    {"IndexBuffer", IndexBufferHandle, kBufferSlotCount, MakeIndexBuffer, nullptr, WriteOneIndex,
     ReleaseIndexBufferHandle},
    {"Music", MusicHandle, kMusicSlotCount, MakeMusic, nullptr, GetMusicPlayState, DeleteMusicHandle},
    {"Light", LightHandle, kLightSlotCount, MakeLight, nullptr, nullptr, DeleteLight},
    {"SoftSound", SoftSoundHandle, kSoftSoundSlotCount, MakeSoftSound, nullptr, nullptr, DeleteSoftSoundData},
};

void PrintTo(const HandleKindCase& kind, std::ostream* out) {
    *out << kind.name;
}

struct Forgery {
    const char* what;
    int value;
};

// Values that share every field but one with the live handle, or add a bit outside them.
std::vector<Forgery> ForgeriesOf(int handle, const HandleKindCase& kind) {
    const int slot = HandleSlot(handle);
    const int checkId = HandleCheckId(handle);
    const int otherKind = kind.kind % 15 + 1;
    return {
        {"bit 15 set", handle | 0x8000},
        {"bit 31 set", static_cast<int>(static_cast<uint32_t>(handle) | 0x80000000u)},
        {"bits 15 and 31 set", static_cast<int>(static_cast<uint32_t>(handle) | 0x80008000u)},
        {"another kind", MakeHandleValue(otherKind, checkId, slot)},
        {"check id one above", MakeHandleValue(kind.kind, NextHandleCheckId(checkId), slot)},
        {"check id one below",
         MakeHandleValue(kind.kind, (checkId + kHandleCheckIdMask) & kHandleCheckIdMask, slot)},
        // the slot field holds 15 bits: a table of 32768 slots has no slot past it but bit 15
        {"slot past the table", (handle & ~0xFFFF) | kind.slotCount},
    };
}

class HandleChecks : public RunningEngineTest, public ::testing::WithParamInterface<HandleKindCase> {};

TEST_P(HandleChecks, ForgedValuesAreRefusedAndTheLiveObjectComesThroughUntouched) {
    const HandleKindCase& kind = GetParam();
    ASSERT_EQ(SoundSystem.started, 1);
    ASSERT_EQ(ModelSystem.modelReady, 1);
    const int handle = kind.make();
    ASSERT_GE(handle, 0);
    ASSERT_EQ(HandleKindOf(handle), kind.kind);
    const int answer = kind.query != nullptr ? kind.query(handle) : 0;
    ASSERT_NE(answer, -1);
    if (kind.isValid != nullptr) {
        ASSERT_EQ(kind.isValid(handle), 1);
    }

    for (const Forgery& forgery : ForgeriesOf(handle, kind)) {
        SCOPED_TRACE(std::string(forgery.what) + " " + std::to_string(forgery.value));
        ASSERT_NE(forgery.value, handle);
        if (kind.isValid != nullptr) {
            EXPECT_EQ(kind.isValid(forgery.value), 0);
        }
        if (kind.query != nullptr) {
            EXPECT_EQ(kind.query(forgery.value), -1);
        }
        EXPECT_EQ(kind.release(forgery.value), -1);
        // the live object is still there and answers as before
        if (kind.isValid != nullptr) {
            ASSERT_EQ(kind.isValid(handle), 1);
        }
        if (kind.query != nullptr) {
            ASSERT_EQ(kind.query(handle), answer);
        }
    }

    EXPECT_EQ(kind.release(handle), 0);
    EXPECT_EQ(kind.release(handle), -1);
    if (kind.isValid != nullptr) {
        EXPECT_EQ(kind.isValid(handle), 0);
    }
    if (kind.query != nullptr) {
        EXPECT_EQ(kind.query(handle), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, HandleChecks, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<HandleKindCase>& info) {
                             return info.param.name;
                         });

// The fields reach up to bit 30: their highest values together are a handle, and only the
// two bits outside them make a value refused.
TEST(HandleShape, TheHighestValueOfEveryFieldIsStillAHandle) {
    const int highest = MakeHandleValue(IndexBufferHandle, kHandleCheckIdMask, kHandleSlotMask);
    EXPECT_EQ(highest, 0x7FFF7FFF);
    EXPECT_TRUE(IsHandleOfKind(highest, IndexBufferHandle, kHandleSlotMask + 1));
    EXPECT_FALSE(IsHandleOfKind(-1, IndexBufferHandle, kHandleSlotMask + 1));
}

}  // namespace
