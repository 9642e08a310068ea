// Device loss: the device's objects are released while their records stay, and the device
// is built again in place, so every graph, buffer and shader handle stays valid and only
// the objects behind it are made again.
#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/device/shader_handles.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"

namespace {

template <typename Table, typename Visit>
void ForEachRecord(Table& table, Visit visit) {
    for (int slot = 0; slot < table.endIndex; ++slot) {
        if (auto* record = table.slots[slot]) visit(record);
    }
}

// The device objects go, then the device itself.
void ReleaseDevice() {
    if (Screen.hardwareRendering) {
        ReleaseMaskScreen();
        ReleaseAllDeviceObjects();
    }
    ReleaseDirect3D();
}

}  // namespace

int ReleaseGraphicsForDeactivation() {
    if (WindowSystem.skipGraphics) return 0;
    ReleaseDevice();
    return 0;
}

int ReleaseAllDeviceObjects() {
    ReleaseAllGraphTextures();
    for (BufferHandleTable* table : {&VertexBuffers, &IndexBuffers}) {
        ForEachRecord(*table, [](BufferEntry* record) {
            platform::ReleaseGpuBuffer(record->buffer);
            record->buffer = nullptr;
        });
    }
    ForEachRecord(Shaders, [](ShaderEntry* record) {
        platform::ReleaseGpuShader(record->shader);
        record->shader = nullptr;
    });
    return 0;
}

int RecreateDeviceResources() {
    RecreateAllGraphTextures();
    ForEachRecord(VertexBuffers, [](BufferEntry* record) { CreateVertexBufferObject(record); });
    ForEachRecord(IndexBuffers, [](BufferEntry* record) { CreateIndexBufferObject(record); });
    ForEachRecord(Shaders, [](ShaderEntry* record) { CreateShaderObject(record); });
    return 0;
}
