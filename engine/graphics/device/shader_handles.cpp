/*
 * Looks after vertex buffers, index buffers and shaders known by integer handles, and runs the
 * engine's own shaders and their constants. Both buffer kinds share one set of functions steered
 * by a BufferKind, and a record's system copy is what its device buffer is filled from. Shader
 * code is unpacked in stages: the embedded resource becomes an archive image, its members become
 * packs, and tables point at each entry inside a pack, from which SetupShaders makes device
 * shaders. Constants are written to mirrors in DeviceCache first and sent on only while
 * ShaderSystem.shadersInUse is set, so they can be sent again later.
 */
#include "engine/graphics/device/shader_handles.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/core/log.h"
#include "engine/file/archive.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "platform/os/os.h"

using namespace platform;

// These tables have static storage and so start zeroed: slots are null, counts are 0 and no
// shaders are in use until SetupShaders says so.
BufferHandleTable VertexBuffers;
BufferHandleTable IndexBuffers;
ShaderHandleTable Shaders;
ShaderSystemState ShaderSystem;

namespace {

// The embedded pack archive: a PackedBlock holding a scrambled archive.
constexpr const char* kPackResourceType = "TVDATA";
constexpr const char* kPackResourceName = "SHADERPACKS";
constexpr const char* kMainPackName = "TvShaderPack.bin";
constexpr const char* kMixPackName = "TvRgbaMixShaderPack.bin";
// The main pack's head: records of six 16-bit sizes, vertex shaders first.
constexpr int kMainPackRecordCount = 23296;
constexpr int kMixPackSizesPerRecord = 4;
// The records cover both tables exactly: 23296 x 6 = 139776 sizes, which is kPackVertexShaderCount
// (98304) plus kPackPixelShaderCount (41472). Changing one of these numbers means changing the
// others.
constexpr int kMainPackSizesPerRecord = 6;

// The pack archive stays open from the first load to the graphics end.
Archive packArchive;

// What differs between vertex and index buffers. handleKind goes to FindHandleRecord with the
// matching table, and it also tells CreateBufferObject which device call to make.
struct BufferKind {
    BufferHandleTable* table;
    int handleKind;
    const char* lockFailure;
    const char* createFailure;
};

const BufferKind kVertexBuffers = {&VertexBuffers, VertexBufferHandle, "頂点バッファのロックに失敗しました\n",
                                   "頂点バッファの作成に失敗しました\n"};
const BufferKind kIndexBuffers = {&IndexBuffers, IndexBufferHandle,
                                  "インデックスバッファのロックに失敗しました\n",
                                  "インデックスバッファの作成に失敗しました\n"};

// Empties a slot; the end index drops to one past the highest slot still in use.
template <typename Table>
void EmptySlot(Table& table, int slot) {
    table.slots[slot] = nullptr;
    --table.count;
    // Only releasing the top slot can lower the end. With slots 0, 1 and 2 in use the end is 3;
    // releasing 1 leaves it at 3, and releasing 2 then drops it past both empty slots to 1.
    if (slot == table.endIndex - 1) {
        while (table.endIndex > 0 && table.slots[table.endIndex - 1] == nullptr) --table.endIndex;
    }
}

// Copies count elements into the device buffer at start.
int WriteDeviceBuffer(const BufferKind& kind, BufferEntry* record, int start, const void* data, int count) {
    // A record without a device buffer is no error: returning 0 lets WriteBuffer go on and update
    // the system copy.
    if (record->buffer == nullptr) return 0;
    void* locked = nullptr;
    // The lock takes bytes, not elements: start 10 and count 5 with 2-byte elements lock 10 bytes
    // from offset 20.
    if (GpuFailed(LockGpuBuffer(record->buffer, start * record->elementSize, count * record->elementSize,
                                &locked, 0))) {
        return WriteLogText(kind.lockFailure);
    }
    std::memcpy(locked, data, static_cast<size_t>(count) * record->elementSize);
    UnlockGpuBuffer(record->buffer);
    return 0;
}

int WriteBuffer(const BufferKind& kind, int start, const void* data, int count, int handle) {
    BufferEntry* record = FindHandleRecord(handle, kind.handleKind, kind.table->slots, kBufferSlotCount);
    if (record == nullptr || data == nullptr) return -1;
    // The room left is found by subtraction because start + count could overflow an int. With 100
    // elements and start 90, a count of 10 passes and 11 is refused; start 100 passes only with
    // count 0.
    if (start < 0 || count < 0 || count > record->elementCount - start) return -1;
    // The device buffer is written first, so a failed lock returns before the system copy changes
    // and the two do not drift apart.
    if (WriteDeviceBuffer(kind, record, start, data, count) != 0) return -1;
    std::memcpy(record->systemCopy + static_cast<size_t>(start) * record->elementSize, data,
                static_cast<size_t>(count) * record->elementSize);
    return 0;
}

int ReleaseBuffer(const BufferKind& kind, int handle) {
    BufferEntry* record = FindHandleRecord(handle, kind.handleKind, kind.table->slots, kBufferSlotCount);
    if (record == nullptr) return -1;
    // The record goes last, since both its device buffer and its system copy are reached through
    // it. The slot is emptied in between, so the table no longer points at the record when it is
    // freed.
    ReleaseGpuBuffer(record->buffer);
    EmptySlot(*kind.table, HandleSlot(handle));
    TV_FREE(record->systemCopy);
    TV_FREE(record);
    return 0;
}

int ReleaseAllBuffers(const BufferKind& kind) {
    // Before the screen is initialised there is nothing to release, and the call still counts as a
    // success.
    if (!Screen.initialised) return 0;
    // ReleaseBuffer may lower endIndex while this loop runs. That skips nothing, because the end
    // only moves down over slots that are already empty.
    for (int slot = 0; slot < kind.table->endIndex; ++slot) {
        if (const BufferEntry* record = kind.table->slots[slot]) ReleaseBuffer(kind, record->handle);
    }
    return 0;
}

// A device buffer is made only where programmable drawing is possible; elsewhere the
// record keeps its system copy alone.
int CreateBufferObject(const BufferKind& kind, BufferEntry* record) {
    if (!Device.shadersPossible || Device.device == nullptr) return 0;
    const int length = record->elementCount * record->elementSize;
    // Type 0 vertex buffers get the standard vertex format and other types get 0. For index
    // buffers the element size decides: 4 bytes means 32-bit indices, and other sizes are taken as
    // 16-bit.
    record->buffer =
        kind.handleKind == VertexBufferHandle
            ? CreateDeviceVertexBuffer(length, kUsageWriteOnly, record->type == 0 ? kStandardVertexFormat : 0,
                                       kPoolDefault)
            : CreateDeviceIndexBuffer(length, kUsageWriteOnly,
                                      record->elementSize == 4 ? kFormatIndex32 : kFormatIndex16,
                                      kPoolDefault);
    if (record->buffer == nullptr) return WriteLogText(kind.createFailure);
    // A new device buffer has no contents yet, so the whole system copy is written into it. This
    // is how a buffer gets its data back after a device rebuild.
    return WriteDeviceBuffer(kind, record, 0, record->systemCopy, record->elementCount);
}

// Gives each of count entries, whose 16-bit sizes lie at sizeBytes, its code at the running
// offset (null for an empty entry). The packs are our own data, but an entry whose code
// would run past the block is still refused.
bool TakePackEntries(const uint8_t* pack, int64_t packSize, const uint8_t* sizeBytes, int count,
                     int64_t* offset, const uint8_t** code, uint16_t* sizes) {
    for (int entry = 0; entry < count; ++entry) {
        // The size is put together from two bytes, low byte first, so neither the pack's alignment
        // nor the machine's byte order matters: bytes 0x34 0x12 give 0x1234.
        const uint16_t size = static_cast<uint16_t>(sizeBytes[entry * 2] | sizeBytes[entry * 2 + 1] << 8);
        // Entries lie back to back, so one running offset finds them all. Sizes 100, 0 and 40 from
        // offset 512 give code at 512, null and 612, and leave the offset at 652 for the next
        // call.
        if (size > packSize - *offset) return false;
        sizes[entry] = size;
        code[entry] = size != 0 ? pack + *offset : nullptr;
        *offset += size;
    }
    return true;
}

// Unpacks the archive member name into a new block; null when it is missing or damaged.
uint8_t* UnpackMember(const char* name, int64_t* unpackedSize) {
    int64_t offset = 0, size = 0;
    if (GetArchiveEntryLocation(&packArchive, name, &offset, &size) != 0) return nullptr;
    // The entry must lie inside the archive image. Comparing size with the bytes left after offset
    // avoids adding two 64-bit numbers taken from the archive.
    if (offset < 0 || size > packArchive.archiveSize - offset) return nullptr;
    const uint8_t* packed = packArchive.image + offset;
    // The first call has no output block and only yields the unpacked size; the second one unpacks
    // into a block of that size. A different result from the second call means damaged data.
    const int64_t capacity = UnpackBlock(packed, size, nullptr, 0);
    if (capacity <= 0) return nullptr;
    auto* block = static_cast<uint8_t*>(TV_ALLOC(capacity));
    if (block == nullptr) return nullptr;
    *unpackedSize = UnpackBlock(packed, size, block, capacity);
    if (*unpackedSize != capacity) {
        TV_FREE(block);
        return nullptr;
    }
    // The block now belongs to the caller. LoadPacks keeps it in ShaderSystem, where
    // ReleaseShaderPacks finds and frees it.
    return block;
}

// The code tables point into the pack blocks, so they have to be emptied once those blocks are
// freed; otherwise they would lead to freed memory.
void ClearPackTables() {
    ShaderSystemState& state = ShaderSystem;
    std::memset(state.vertexCode, 0, sizeof state.vertexCode);
    std::memset(state.vertexCodeSize, 0, sizeof state.vertexCodeSize);
    std::memset(state.pixelCode, 0, sizeof state.pixelCode);
    std::memset(state.pixelCodeSize, 0, sizeof state.pixelCodeSize);
    std::memset(state.mixCode, 0, sizeof state.mixCode);
    std::memset(state.mixCodeSize, 0, sizeof state.mixCodeSize);
}

// Unpacks both packs and builds their code tables; a damaged pack is dropped.
void LoadPacks() {
    ShaderSystemState& state = ShaderSystem;
    int64_t size = 0;
    state.mainPack = UnpackMember(kMainPackName, &size);
    // Code begins right after the size table: 23296 x 6 x 2 = 279552 bytes into the pack. The
    // offset then runs on through both calls below, so the first pixel shader's code follows the
    // last vertex shader's.
    int64_t offset = int64_t{kMainPackRecordCount} * kMainPackSizesPerRecord * 2;
    // The order of the tests matters: a pack shorter than its size table is refused before any
    // size is read from it. The pixel sizes start after the 98304 vertex sizes, at byte 196608.
    if (state.mainPack != nullptr &&
        (size < offset ||
         !TakePackEntries(state.mainPack, size, state.mainPack, kPackVertexShaderCount, &offset,
                          state.vertexCode, state.vertexCodeSize) ||
         !TakePackEntries(state.mainPack, size, state.mainPack + kPackVertexShaderCount * 2,
                          kPackPixelShaderCount, &offset, state.pixelCode, state.pixelCodeSize))) {
        WriteLogFormat("The shader pack %s is damaged", kMainPackName);
        TV_FREE(state.mainPack);
        state.mainPack = nullptr;
    }

    // The mix pack is optional: if it is missing, mixPack stays null, while LoadShaderPacks
    // reports on the main pack alone. Its size table takes 256 x 2 = 512 bytes.
    state.mixPack = UnpackMember(kMixPackName, &size);
    offset = int64_t{kPackMixShaderCount} * 2;
    if (state.mixPack != nullptr &&
        (size < offset || !TakePackEntries(state.mixPack, size, state.mixPack, kPackMixShaderCount, &offset,
                                           state.mixCode, state.mixCodeSize))) {
        WriteLogFormat("The shader pack %s is damaged", kMixPackName);
        TV_FREE(state.mixPack);
        state.mixPack = nullptr;
    }
}

template <typename Registers>
int SendConstants(GpuShaderConstants kind, int start, const Registers* data, int count) {
    // Without a device nothing can be sent, which is an error here; the setters below have already
    // stored the values in their mirrors by then.
    if (Device.device == nullptr) return -1;
    return GpuFailed(SetGpuShaderConstants(Device.device, kind, start, data, count)) ? -1 : 0;
}

}  // namespace

// ---- Handles

int WriteVertexBuffer(int start, const void* data, int count, int handle) {
    return WriteBuffer(kVertexBuffers, start, data, count, handle);
}

int WriteIndexBuffer(int start, const void* data, int count, int handle) {
    return WriteBuffer(kIndexBuffers, start, data, count, handle);
}

int ReleaseVertexBufferHandle(int handle) {
    return ReleaseBuffer(kVertexBuffers, handle);
}

int ReleaseIndexBufferHandle(int handle) {
    return ReleaseBuffer(kIndexBuffers, handle);
}

int ReleaseShaderHandle(int handle) {
    // FindHandleRecord returns null for a handle it does not accept, so the table is left alone in
    // that case.
    ShaderEntry* record = FindHandleRecord(handle, ShaderHandle, Shaders.slots, kShaderSlotCount);
    if (record == nullptr) return -1;
    ReleaseGpuShader(record->shader);
    EmptySlot(Shaders, HandleSlot(handle));
    TV_FREE(record);
    return 0;
}

int ReleaseAllVertexBuffers() {
    return ReleaseAllBuffers(kVertexBuffers);
}

int ReleaseAllIndexBuffers() {
    return ReleaseAllBuffers(kIndexBuffers);
}

int ReleaseAllShaderHandles() {
    if (!Screen.initialised) return 0;
    // As with the buffers, endIndex can drop during the loop, but only past empty slots.
    for (int slot = 0; slot < Shaders.endIndex; ++slot) {
        if (const ShaderEntry* record = Shaders.slots[slot]) ReleaseShaderHandle(record->handle);
    }
    return 0;
}

int CreateVertexBufferObject(BufferEntry* record) {
    return CreateBufferObject(kVertexBuffers, record);
}

int CreateIndexBufferObject(BufferEntry* record) {
    return CreateBufferObject(kIndexBuffers, record);
}

int CreateShaderObject(ShaderEntry* record) {
    if (Device.device == nullptr) return -1;
    // The shader is made from the record's code pointer each time, so that code must stay valid
    // for as long as the record may need a device rebuild.
    const GpuResult result =
        record->kind == kVertexShaderKind
            ? CreateGpuVertexShader(Device.device, record->code, record->codeSize, &record->shader)
            : CreateGpuPixelShader(Device.device, record->code, record->codeSize, &record->shader);
    return GpuFailed(result) ? -1 : 0;
}

// The caller owns the returned buffer and gives it back with ReleaseGpuBuffer, as ReleaseBuffer
// does for the buffers kept in records.
GpuBuffer* CreateDeviceVertexBuffer(int length, int usage, int vertexFormat, int pool) {
    GpuBuffer* buffer = nullptr;
    if (Device.device == nullptr ||
        GpuFailed(CreateGpuVertexBuffer(Device.device, length, usage, vertexFormat, pool, &buffer))) {
        return nullptr;
    }
    return buffer;
}

GpuBuffer* CreateDeviceIndexBuffer(int length, int usage, int indexFormat, int pool) {
    GpuBuffer* buffer = nullptr;
    if (Device.device == nullptr ||
        GpuFailed(CreateGpuIndexBuffer(Device.device, length, usage, indexFormat, pool, &buffer))) {
        return nullptr;
    }
    return buffer;
}

// ---- The engine's shaders

int SetupShaders() {
    ShaderSystemState& state = ShaderSystem;
    // The old shader objects go first, so setup can be run again after a device rebuild without
    // losing track of them.
    ReleaseEngineShaders();
    state.shadersInUse = 0;
    // Both stages are needed: a device that can run only vertex or only pixel shaders is treated
    // as having neither.
    if (Device.vertexShadersUsable && Device.pixelShadersUsable) {
        state.shadersInUse = 1;
        // LoadShaderPacks returns 1 for success and 0 for failure, unlike most functions here. It
        // is called only while no main pack is loaded, so a repeated setup uses the code already
        // unpacked.
        if (state.mainPack == nullptr && LoadShaderPacks() == 0) {
            WriteLogText("シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
            state.shadersInUse = 0;
        } else {
            GpuShader** vertex = &state.vertexShaders[kEngineVertexShaderEntry];
            GpuShader** pixel = &state.pixelShaders[kEnginePixelShaderEntry];
            // The pixel shader is tried only after the vertex shader succeeds. If the pixel shader
            // fails, the vertex shader stays in its slot until the next ReleaseEngineShaders, and
            // shadersInUse goes back to 0.
            const bool made =
                !GpuFailed(CreateGpuVertexShader(Device.device, state.vertexCode[kEngineVertexShaderEntry],
                                                 state.vertexCodeSize[kEngineVertexShaderEntry], vertex)) &&
                !GpuFailed(CreateGpuPixelShader(Device.device, state.pixelCode[kEnginePixelShaderEntry],
                                                state.pixelCodeSize[kEnginePixelShaderEntry], pixel));
            if (!made) state.shadersInUse = 0;
        }
    }
    WriteLogText(state.shadersInUse ? "プログラマブルシェーダーを使用します\n"
                                    : "プログラマブルシェーダーを使用しません\n");
    // This comes after shadersInUse is settled, since that flag decides whether the defaults reach
    // the device or only the mirrors.
    SendDefaultShaderConstants();
    return 0;
}

int LoadShaderPacks() {
    ShaderSystemState& state = ShaderSystem;
    if (state.mainPack != nullptr) return 1;
    // An earlier attempt may have left the archive open without a usable main pack; this clears it
    // away before a new block is allocated.
    ReleaseShaderPacks();

    const ResourceEntry* resource = FindResourceEntry(kPackResourceName, kPackResourceType);
    const void* packed = LockResourceData(LoadResourceData(resource));
    const int64_t packedSize = static_cast<int64_t>(GetResourceSize(resource));
    // A missing resource takes the same way out as one whose size cannot be read: -1 fails the
    // test below.
    const int64_t imageSize = packed != nullptr ? UnpackBlock(packed, packedSize, nullptr, 0) : -1;
    if (imageSize <= 0) return 0;
    // The image is stored in ShaderSystem at once, so ReleaseShaderPacks can free it on the
    // failure path. The archive is opened on this very block, which must therefore outlive it.
    state.packArchiveImage = TV_ALLOC(imageSize);
    if (state.packArchiveImage == nullptr) return 0;
    // The archive is opened only when the image unpacked to exactly the expected size.
    if (UnpackBlock(packed, packedSize, state.packArchiveImage, imageSize) != imageSize ||
        OpenArchiveFromMemory(&packArchive, state.packArchiveImage, imageSize, nullptr) != 0) {
        ReleaseShaderPacks();
        return 0;
    }

    LoadPacks();
    return state.mainPack != nullptr ? 1 : 0;
}

int ReleaseShaderPacks() {
    ShaderSystemState& state = ShaderSystem;
    // The archive lies in our own block: closing it scrambles the block again, then it goes.
    CloseArchive(&packArchive);
    for (void* block :
         {state.packArchiveImage, static_cast<void*>(state.mainPack), static_cast<void*>(state.mixPack)}) {
        if (block != nullptr) TV_FREE(block);
    }
    // With the pointers cleared, a second release has nothing to free, and a null mainPack tells
    // LoadShaderPacks and SetupShaders that the packs must be loaded again.
    state.packArchiveImage = nullptr;
    state.mainPack = state.mixPack = nullptr;
    ClearPackTables();
    return 0;
}

int ReleaseEngineShaders() {
    ShaderSystemState& state = ShaderSystem;
    // The shaders are unbound before they are released, so the device is not left with one of them
    // set. The cache is cleared next to agree with the device.
    if (Device.device != nullptr) {
        SetGpuVertexShader(Device.device, nullptr);
        SetGpuPixelShader(Device.device, nullptr);
    }
    DeviceCache.vertexShader = DeviceCache.pixelShader = nullptr;
    // The loop variable is a reference to the pointer, so setting it to null clears the table's
    // slot and not a copy.
    for (GpuShader*& shader : state.vertexShaders) {
        ReleaseGpuShader(shader);
        shader = nullptr;
    }
    for (GpuShader*& shader : state.pixelShaders) {
        ReleaseGpuShader(shader);
        shader = nullptr;
    }
    return 0;
}

// ---- Constants

int SetVertexShaderConstants(int count, int start, const float* data) {
    if (data == nullptr || start < 0 || count < 0 || count > kVertexConstantCount - start) return -1;
    // A register is four floats, so count 2 at start 5 copies 32 bytes into registers 5 and 6. The
    // mirror is written even when shaders are not in use, so the value is there for a later
    // SendEngineShaderConstants.
    std::memcpy(DeviceCache.vertexConstants[start], data, sizeof(float[4]) * count);
    if (ShaderSystem.shadersInUse) return SendConstants(GpuShaderConstants::VertexFloat, start, data, count);
    return 0;
}

int SetPixelShaderConstants(int count, int start, const float* data) {
    if (data == nullptr || start < 0 || count < 0 || count > kPixelConstantCount - start) return -1;
    // The mirror comes first here too, so it holds the new values even when sending them fails.
    std::memcpy(DeviceCache.pixelConstants[start], data, sizeof(float[4]) * count);
    if (ShaderSystem.shadersInUse) return SendConstants(GpuShaderConstants::PixelFloat, start, data, count);
    return 0;
}

int SendDefaultShaderConstants() {
    static const float kVertexDefaults[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    static const float kPixelDefaults[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    // The results are ignored: if nothing can be sent now, the mirrors still hold the defaults.
    SetVertexShaderConstants(1, kRegisterDefaults, kVertexDefaults);
    SetPixelShaderConstants(1, kRegisterDefaults, kPixelDefaults);
    return 0;
}

int SetVertexShaderBoolConstants(int count, int start, const int* data) {
    if (data == nullptr || start < 0 || count < 0 || count > kVertexBoolConstantCount - start) return -1;
    // A bool register is a single int, not a group of four: start 3 and count 2 copy 8 bytes into
    // registers 3 and 4.
    std::memcpy(&DeviceCache.vertexBoolConstants[start], data, sizeof(int) * count);
    if (ShaderSystem.shadersInUse) return SendConstants(GpuShaderConstants::VertexBool, start, data, count);
    return 0;
}

int SendEngineShaderConstants(int kind) {
    if (kind == kPixelShaderKind)
        return SendConstants(GpuShaderConstants::PixelFloat, 0, DeviceCache.pixelConstants,
                             kPixelConstantCount);
    // A kind other than kPixelShaderKind is handled as vertex. The bool registers are sent even
    // when the floats fail, and either failure gives -1.
    const int floats =
        SendConstants(GpuShaderConstants::VertexFloat, 0, DeviceCache.vertexConstants, kVertexConstantCount);
    const int bools = SendConstants(GpuShaderConstants::VertexBool, 0, DeviceCache.vertexBoolConstants,
                                    kVertexBoolConstantCount);
    return floats < 0 || bools < 0 ? -1 : 0;
}

int ReloadShaderConstants(int mode) {
    ShaderSystemState& state = ShaderSystem;
    // constantMode remembers whose constants the device holds, so asking for the same mode again
    // costs nothing. With shaders off the mode is not recorded, so the switch is still made when
    // it is asked for later.
    if (!state.shadersInUse || mode == state.constantMode) return 0;
    if (mode == 1) {
        // The six ranges are different template types, hence the generic lambda. The register
        // count comes from the mirror itself: for 256 registers, start 250 with count 10 exceeds
        // the 6 left, and that range is skipped.
        auto send = [](GpuShaderConstants kind, const auto& range) {
            const int registers = static_cast<int>(std::size(range.mirror));
            if (range.count > 0 && range.start >= 0 && range.count <= registers - range.start)
                SendConstants(kind, range.start, range.mirror[range.start], range.count);
        };
        send(GpuShaderConstants::VertexFloat, state.userVertexFloat);
        send(GpuShaderConstants::VertexInt, state.userVertexInt);
        send(GpuShaderConstants::VertexBool, state.userVertexBool);
        send(GpuShaderConstants::PixelFloat, state.userPixelFloat);
        send(GpuShaderConstants::PixelInt, state.userPixelInt);
        send(GpuShaderConstants::PixelBool, state.userPixelBool);
    } else {
        // The engine's flags go back too: a caller's bool range may have covered them.
        SendEngineShaderConstants(kVertexShaderKind);
        SendEngineShaderConstants(kPixelShaderKind);
    }
    state.constantMode = mode;
    return 0;
}
