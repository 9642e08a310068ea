// Device loss: the device's objects are released while their records stay, and the device
// is built again in place, so every graph, buffer and shader handle stays valid and only
// the objects behind it are made again.
#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "engine/font/font.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/device/shader_handles.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/input/input.h"
#include "engine/scene3d/camera.h"
#include "engine/scene3d/model_system.h"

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

int RecoverLostDevice() {
    return RebuildGraphicsDevice(0, -1, -1, -1, -1);
}

int RebuildGraphicsDevice(int mode, int width, int height, int depth, int refresh) {
    WriteLogText("Rebuilding the graphics device\n");
    if (!WindowSystem.skipGraphics) ReleaseDevice();
    if (mode == 1) {
        Screen.width = width;
        Screen.height = height;
        Screen.depth = depth;
        Screen.refreshRate = refresh;
    } else {
        // A lost device is rebuilt while the window is being activated, before the
        // activation handler stores the active flag; the input restart pumps messages,
        // and the pump would wait for that flag for ever.
        WindowSystem.active = 1;
        StopDirectInput();
        StartDirectInput();
    }
    if (WindowSystem.skipGraphics) return 0;

    StartGraphicsDevice();
    // A device that cannot be made again leaves the software screen untouched: nothing more
    // to rebuild.
    if (!Screen.hardwareRendering) return 0;

    RecreateDeviceResources();
    RecreateMaskScreen();
    const Matrix4 view = Graphics.viewMatrix;
    const Matrix4 projection = Graphics.projectionMatrix;
    const Matrix4 viewport = Graphics.viewportMatrix;
    SetDrawTarget(Graphics.drawTarget);
    RestoreDeviceStates();
    for (int pass = 0; pass < 2; ++pass) {
        ClearDrawTarget(nullptr);
        PresentFrameRect(nullptr);
    }
    if (mode == 1) {
        ReloadAllGraphs();
        ReloadModelTextures();
    } else {
        RunGraphRestore();
    }
    RecreateAllFonts();
    ReapplyDeviceStates();
    RecreateAllModelBuffers();
    Graphics.kept.lights.forceResend = 1;
    if (mode == 0) {
        RestoreClipArea();
        const Matrix4 world = Graphics.worldMatrix;
        SetWorldMatrix(&world);
        SetViewMatrix(&view);
        SetUserProjection(&projection);
        SetViewportMatrix(&viewport);
    }
    WriteLogText("The graphics device is rebuilt\n");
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
