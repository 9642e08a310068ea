// Vertex-buffer, index-buffer and shader handles, the engine's shaders from its embedded
// packs, and the shader constants, on the GPU layer with and without shader model 2.0.
#include "engine/graphics/device/shader_handles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "tests/graphics/graphics_fixture.h"

namespace {

using namespace graphics_test;

// Nothing in the engine makes these records; the tests place them as a creator would.
int AddBufferRecord(BufferHandleTable* table, int kind, int slot, int elementSize, int elementCount) {
    // The size product sets the length of the system copy, which starts zeroed: 8 bytes by 4
    // elements gives 32 bytes.
    auto* record = static_cast<BufferEntry*>(TV_ALLOC_ZERO(sizeof(BufferEntry)));
    // The record and its handle must carry the same check id, because a handle whose id differs
    // from the record in its slot is refused. The table's next id moves on at once, so the next
    // record gets its own.
    record->checkId = table->nextCheckId;
    table->nextCheckId = NextHandleCheckId(table->nextCheckId);
    record->handle = MakeHandleValue(kind, record->checkId, slot);
    record->elementSize = elementSize;
    record->elementCount = elementCount;
    record->systemCopy = static_cast<uint8_t*>(TV_ALLOC_ZERO(elementSize * elementCount));
    table->slots[slot] = record;
    ++table->count;
    // The end index is one past the highest slot in use. Slots 0, 1 and 5 filled in turn leave it
    // at 6, while the count is 3.
    if (slot >= table->endIndex) table->endIndex = slot + 1;
    // The device object is made last, from a record that already has its sizes and system copy.
    // Without shader model 2.0 the record's buffer pointer stays null and the record is still
    // usable.
    if (kind == VertexBufferHandle) CreateVertexBufferObject(record);
    if (kind == IndexBufferHandle) CreateIndexBufferObject(record);
    return record->handle;
}

// Reads back what the device holds, not the system copy, by locking the whole buffer read-only and
// copying it out before the unlock ends the pointer's life. The record must have a device buffer.
// The check is an EXPECT because gtest's ASSERT macros only compile in functions that return void.
std::vector<uint8_t> DeviceBufferBytes(const BufferEntry* record) {
    void* bytes = nullptr;
    const int size = record->elementSize * record->elementCount;
    EXPECT_EQ(platform::LockGpuBuffer(record->buffer, 0, size, &bytes, platform::kLockReadOnly),
              platform::kGpuOk);
    std::vector<uint8_t> copy(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    platform::UnlockGpuBuffer(record->buffer);
    return copy;
}

class ShaderHandlesTest : public GraphicsFixture {
  protected:
    // SetUp restores the default profile for each test, so the raised shader versions must be set
    // here, before StartGraphics looks at the device's abilities.
    void StartWithShaderModel2() {
        gpu_testing::GpuProfile profile = gpu_testing::DefaultGpuProfile();
        profile.caps.vertexShaderVersion = platform::GpuVertexShaderVersion(2, 0);
        profile.caps.pixelShaderVersion = platform::GpuPixelShaderVersion(2, 0);
        gpu_testing::SetGpuProfile(profile);
        ASSERT_EQ(StartGraphics(), 0);
        ASSERT_EQ(Device.shadersPossible, 1);
    }
};

TEST_F(ShaderHandlesTest, WritesStayInsideTheBufferAndReleasesLowerTheEndIndex) {
    ASSERT_EQ(StartGraphics(), 0);
    // The gap between slots 1 and 5 matters: releasing slot 5 must bring the end index down past
    // the empty slots to 2, not just to 5.
    const int slots[3] = {0, 1, 5};
    int handles[3];
    for (int i = 0; i < 3; ++i)
        handles[i] = AddBufferRecord(&VertexBuffers, VertexBufferHandle, slots[i], 8, 4);
    // Forty bytes are five elements of 8, so even the refused five-element write has a full source
    // behind it.
    const uint8_t data[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

    struct Case {
        int start, count, result;
    } cases[] = {{0, 4, 0}, {0, 5, -1}, {3, 1, 0}, {3, 2, -1}, {-1, 1, -1}, {4, 0, 0}, {0, -1, -1}};
    // A write passes when start and count are not negative and their sum is at most 4. An empty
    // write at the very end (4+0) is therefore accepted, while -1+1 is refused although its sum is
    // 0.
    for (const Case& c : cases) {
        EXPECT_EQ(WriteVertexBuffer(c.start, data, c.count, handles[0]), c.result)
            << c.start << "+" << c.count;
    }
    // Byte 24 is element 3. The first case wrote data's zero bytes 24 to 31 there, so finding 1 to
    // 8 shows that the later write at start 3 landed in the right place.
    EXPECT_EQ(std::memcmp(VertexBuffers.slots[0]->systemCopy + 24, data, 8), 0);
    // Without shader model 2.0 the record keeps its system copy alone.
    EXPECT_EQ(VertexBuffers.slots[0]->buffer, nullptr);

    // Bad handles: another kind, a released slot, a wrong check id.
    const int wrongCheck = MakeHandleValue(VertexBufferHandle, HandleCheckId(handles[1]) + 1, 1);
    // The wrong check id names slot 1, which is occupied, so the id alone must get it refused. The
    // count of 2 after the next valid release shows that these refusals removed nothing.
    for (int bad : {MakeHandleValue(IndexBufferHandle, 0, 0), wrongCheck, -1}) {
        EXPECT_EQ(WriteVertexBuffer(0, data, 1, bad), -1);
        EXPECT_EQ(ReleaseVertexBufferHandle(bad), -1);
    }

    EXPECT_EQ(ReleaseVertexBufferHandle(handles[2]), 0);
    EXPECT_EQ(VertexBuffers.endIndex, 2);
    EXPECT_EQ(VertexBuffers.count, 2);
    // The same handle a second time finds its slot empty and is refused, leaving the count alone.
    EXPECT_EQ(ReleaseVertexBufferHandle(handles[2]), -1);
    EXPECT_EQ(ReleaseVertexBufferHandle(handles[0]), 0);
    // Slot 0 lies below the end and slot 1 is still in use, so the end index stays.
    EXPECT_EQ(VertexBuffers.endIndex, 2);
    AddBufferRecord(&IndexBuffers, IndexBufferHandle, 7, 2, 6);
    // The graphics end releases the rest.
    TerminateGraphics();
    // TearDown calls TerminateGraphics once more after this, so ending the graphics twice has to
    // work.
    EXPECT_EQ(VertexBuffers.count, 0);
    EXPECT_EQ(VertexBuffers.endIndex, 0);
    EXPECT_EQ(IndexBuffers.count, 0);
    EXPECT_EQ(IndexBuffers.endIndex, 0);
}

TEST_F(ShaderHandlesTest, WithoutShaderModel2NoPackIsLoadedAndConstantsStayInTheMirrors) {
    ASSERT_EQ(StartGraphics(), 0);
    EXPECT_TRUE(LogHas("プログラマブルシェーダーを使用しません"));
    EXPECT_EQ(ShaderSystem.shadersInUse, 0);
    EXPECT_EQ(ShaderSystem.mainPack, nullptr);
    // The starting values of the constants reach the mirror even when no shaders are in use.
    EXPECT_EQ(DeviceCache.pixelConstants[0][1], 0.5f);

    // Recording begins after the start, so the count below covers only the calls made from here
    // on.
    gpu_testing::StartRecordingGpuCalls();
    const float registers[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    // Two registers from 254 fill 254 and 255, the last of 256. From 255 they would need a
    // register 256, and the whole write is refused.
    EXPECT_EQ(SetVertexShaderConstants(2, 254, &registers[0][0]), 0);
    EXPECT_EQ(SetVertexShaderConstants(2, 255, &registers[0][0]), -1);  // past the last register
    EXPECT_EQ(SetPixelShaderConstants(1, 31, &registers[1][0]), 0);
    EXPECT_EQ(SetPixelShaderConstants(1, 32, &registers[1][0]), -1);
    EXPECT_EQ(ReloadShaderConstants(1), 0);
    // The cache's own registers too: the fixed-function device gets none of them.
    SetFogKind(1);
    Matrix4 view;
    MakeIdentityMatrix(&view);
    // Element 12 is row 3, column 0 of the matrix. Transposed it becomes row 0, column 3, which is
    // component 3 of the first view register.
    view.m[12] = 5.0f;
    SetViewMatrix(&view);
    EXPECT_EQ(gpu_testing::CountRecordedGpuCalls(gpu_testing::GpuCall::ShaderConstants), 0);
    gpu_testing::StopRecordingGpuCalls();
    // 8 is the last float of the second source register. Had the refused write at 255 stored even
    // its first register, this would read 4.
    EXPECT_EQ(DeviceCache.vertexConstants[255][3], 8.0f);
    EXPECT_EQ(DeviceCache.pixelConstants[31][0], 5.0f);
    EXPECT_EQ(DeviceCache.vertexBoolConstants[1], 1);                      // exponential fog
    EXPECT_EQ(DeviceCache.vertexConstants[kVertexRegisterView][3], 5.0f);  // transposed
}

TEST_F(ShaderHandlesTest, ShaderModel2LoadsThePacksMakesTheEngineShadersAndSendsConstants) {
    StartWithShaderModel2();
    EXPECT_TRUE(LogHas("プログラマブルシェーダーを使用します"));
    EXPECT_EQ(ShaderSystem.shadersInUse, 1);
    ASSERT_NE(ShaderSystem.mainPack, nullptr);
    ASSERT_NE(ShaderSystem.mixPack, nullptr);

    // Only the entries the engine makes hold code, and the code is GLSL.
    int vertexEntries = 0, pixelEntries = 0, mixEntries = 0;
    // Each comparison adds 0 or 1, so the sums count the filled entries.
    for (const uint8_t* code : ShaderSystem.vertexCode) vertexEntries += code != nullptr;
    for (const uint8_t* code : ShaderSystem.pixelCode) pixelEntries += code != nullptr;
    for (uint16_t size : ShaderSystem.mixCodeSize) mixEntries += size != 0;
    EXPECT_EQ(vertexEntries, 1);
    EXPECT_EQ(pixelEntries, 1);
    EXPECT_EQ(mixEntries, 1);
    ASSERT_NE(ShaderSystem.vertexCode[kEngineVertexShaderEntry], nullptr);
    EXPECT_EQ(std::memcmp(ShaderSystem.vertexCode[kEngineVertexShaderEntry], "#version 120", 12), 0);
    EXPECT_NE(ShaderSystem.vertexShaders[kEngineVertexShaderEntry], nullptr);
    EXPECT_NE(ShaderSystem.pixelShaders[kEnginePixelShaderEntry], nullptr);

    // Register 0 of each kind went to the device with the start.
    float vertexZero[4] = {}, pixelZero[4] = {};
    // These reads ask the device itself, so they show that the values were sent and not merely
    // mirrored.
    ASSERT_TRUE(gpu_testing::ReadGpuShaderConstants(Device.device, platform::GpuShaderConstants::VertexFloat,
                                                    0, 1, vertexZero));
    ASSERT_TRUE(gpu_testing::ReadGpuShaderConstants(Device.device, platform::GpuShaderConstants::PixelFloat,
                                                    0, 1, pixelZero));
    EXPECT_EQ(std::vector<float>(vertexZero, vertexZero + 4), (std::vector<float>{0, 1, 0, 0}));
    EXPECT_EQ(std::vector<float>(pixelZero, pixelZero + 4), (std::vector<float>{0, 0.5f, 1, 2}));

    // Mode 1 sends the caller's non-empty ranges, mode 0 the engine's whole register files.
    ShaderSystem.userVertexInt = {3, 2, {}};
    gpu_testing::StartRecordingGpuCalls();
    EXPECT_EQ(ReloadShaderConstants(1), 0);
    EXPECT_EQ(ReloadShaderConstants(1), 0);  // unchanged mode: nothing
    EXPECT_EQ(ReloadShaderConstants(0), 0);
    const auto reloads = gpu_testing::StopRecordingGpuCalls();
    // One call comes from the first switch to mode 1, none from its repeat and three from mode 0:
    // 256 vertex floats, 16 vertex bools and 32 pixel floats.
    ASSERT_EQ(reloads.size(), 4u);
    EXPECT_EQ(reloads[0].index, static_cast<int>(platform::GpuShaderConstants::VertexInt));
    EXPECT_EQ(reloads[0].state, 3);
    EXPECT_EQ(reloads[0].value, 2u);
    EXPECT_EQ(reloads[1].value, 256u);
    // The engine's flags go back over the caller's bool range.
    EXPECT_EQ(reloads[2].index, static_cast<int>(platform::GpuShaderConstants::VertexBool));
    EXPECT_EQ(reloads[2].value, 16u);
    EXPECT_EQ(reloads[3].value, 32u);

    TerminateGraphics();
    EXPECT_EQ(ShaderSystem.mainPack, nullptr);
    EXPECT_EQ(ShaderSystem.vertexShaders[kEngineVertexShaderEntry], nullptr);
}

TEST_F(ShaderHandlesTest, DeviceObjectsAreReleasedAndMadeAgainFromTheRecords) {
    StartWithShaderModel2();
    const int vertices = AddBufferRecord(&VertexBuffers, VertexBufferHandle, 0, 4, 3);
    const int indices = AddBufferRecord(&IndexBuffers, IndexBufferHandle, 2, 2, 3);
    const uint8_t vertexData[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
    const uint16_t indexData[3] = {2, 1, 0};
    ASSERT_EQ(WriteVertexBuffer(0, vertexData, 3, vertices), 0);
    // Only indices 1 and 2 are written, so index 0 keeps its zero and the later comparison starts
    // at byte 2.
    ASSERT_EQ(WriteIndexBuffer(1, indexData, 2, indices), 0);
    // These pointers are used again after the device objects are gone. That works because the
    // records stay in their slots and lose only their device side.
    BufferEntry* vertexRecord = VertexBuffers.slots[0];
    BufferEntry* indexRecord = IndexBuffers.slots[2];
    ASSERT_NE(vertexRecord->buffer, nullptr);
    EXPECT_EQ(DeviceBufferBytes(vertexRecord), std::vector<uint8_t>(vertexData, vertexData + 12));

    // The record stores this pointer, and the shader is made from it a second time later, so the
    // text must outlive both creations. Its length leaves out the terminating zero.
    static const char kCode[] = "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    auto* shader = static_cast<ShaderEntry*>(TV_ALLOC_ZERO(sizeof(ShaderEntry)));
    *shader = {0, MakeHandleValue(ShaderHandle, 0, 0), kPixelShaderKind, kCode, sizeof kCode - 1, nullptr};
    // With the record placed by hand, the count and end index have to be set along with the slot.
    Shaders.slots[0] = shader;
    Shaders.count = Shaders.endIndex = 1;
    ASSERT_EQ(CreateShaderObject(shader), 0);

    ReleaseAllDeviceObjects();
    EXPECT_EQ(vertexRecord->buffer, nullptr);
    EXPECT_EQ(indexRecord->buffer, nullptr);
    EXPECT_EQ(shader->shader, nullptr);
    ASSERT_EQ(RecreateDeviceResources(), 0);
    ASSERT_NE(vertexRecord->buffer, nullptr);
    // The first device buffer is gone, so these bytes can only have come from the record's system
    // copy.
    EXPECT_EQ(DeviceBufferBytes(vertexRecord), std::vector<uint8_t>(vertexData, vertexData + 12));
    const std::vector<uint8_t> indexBytes = DeviceBufferBytes(indexRecord);
    EXPECT_EQ(std::memcmp(indexBytes.data() + 2, indexData, 4), 0);
    EXPECT_NE(shader->shader, nullptr);

    // The handle is read out of the record before the release, and the record is not touched after
    // it.
    EXPECT_EQ(ReleaseShaderHandle(shader->handle), 0);
    EXPECT_EQ(Shaders.count, 0);
    EXPECT_EQ(Shaders.endIndex, 0);
}

}  // namespace
