/*
 * Keeps light records in a fixed table of slots, hands out handles to them, and packs the enabled
 * ones into consecutive device light indices. Adding or deleting a light touches just the table
 * and raises setChanged; the device hears of it when ApplyLights next runs. That pass renumbers
 * the lights by type, sends those whose index or content changed, and switches off indices left
 * over from the pass before.
 */
#include "engine/graphics/device/lights.h"

#include <initializer_list>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/core/window_side.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"

namespace {

LightTable& Lights() {
    return Graphics.kept.lights;
}

LightEntry* FindLight(int handle) {
    return FindHandleRecord(handle, LightHandle, Lights().slots, kLightSlotCount);
}

void SetDefaultLight(platform::GpuLight* light) {
    light->diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    light->specular = {1.0f, 1.0f, 1.0f, 1.0f};
    light->ambient = {0.33f, 0.33f, 0.33f, 0.33f};
    light->range = 2000.0f;
    light->falloff = 1.0f;
    light->attenuation0 = 0.1f;
    light->theta = 2.0f;
    light->phi = 2.0f;
}

// Gives the enabled lights of one type the next device indices, sending those whose index
// changed or that changed themselves.
void ApplyLightsOfType(int type) {
    LightTable& table = Lights();
    // The early stop relies on count being the exact number of non-null slots.
    for (int slot = 0, seen = 0; slot < kLightSlotCount && seen < table.count; ++slot) {
        LightEntry* entry = table.slots[slot];
        if (entry == nullptr) continue;
        ++seen;
        if (!entry->enabled || entry->light.type != type) continue;
        // With directional lights at indices 0 and 1, deleting the first moves the second to 0, so
        // it is sent again although its own data is unchanged.
        if (entry->deviceIndex != table.nextDeviceIndex || entry->changed || table.forceResend) {
            entry->deviceIndex = table.nextDeviceIndex;
            entry->changed = 0;
            ApplyDeviceLight(entry->deviceIndex, 1, &entry->light);
        }
        table.highestDeviceIndex = table.nextDeviceIndex++;
    }
}

}  // namespace

int AddLightHandle() {
    LightTable& table = Lights();
    int slot = table.endIndex;
    // Lights are appended until endIndex reaches the table's end; then the first hole left by a
    // deletion is reused.
    if (slot >= kLightSlotCount) {
        for (slot = 0; slot < kLightSlotCount && table.slots[slot] != nullptr; ++slot) {
        }
        if (slot == kLightSlotCount) return -1;
    }

    auto* entry = static_cast<LightEntry*>(TV_ALLOC_ZERO(sizeof(LightEntry)));
    if (entry == nullptr) FatalExit("ライト用のメモリの確保に失敗しました");

    SetDefaultLight(&entry->light);
    entry->deviceIndex = -1;
    entry->checkId = table.nextCheckId;
    table.nextCheckId = NextHandleCheckId(table.nextCheckId);
    entry->handle = MakeHandleValue(LightHandle, entry->checkId, slot);
    table.slots[slot] = entry;
    ++table.count;
    if (slot == table.endIndex) ++table.endIndex;

    entry->enabled = 1;
    entry->changed = 1;
    table.setChanged = 1;
    return entry->handle;
}

int CreateDirLight(Vector3 direction) {
    int handle = AddLightHandle();
    if (handle < 0) return -1;
    LightEntry* entry = FindLight(handle);
    // AddLightHandle has already marked the light changed, so the type and direction set here go
    // out with the next ApplyLights.
    entry->light.type = platform::kLightDirectional;
    Vector3 unit = MakeUnitVector(direction.x, direction.y, direction.z);
    entry->light.direction = {unit.x, unit.y, unit.z};
    return handle;
}

int DeleteLight(int handle) {
    LightEntry* entry = FindLight(handle);
    if (entry == nullptr) return -1;
    LightTable& table = Lights();
    int slot = HandleSlot(handle);

    TV_FREE(entry);
    table.slots[slot] = nullptr;
    --table.count;
    // With slots 0, 1 and 4 in use, deleting slot 4 lowers endIndex from 5 to 2, past the holes.
    if (slot == table.endIndex - 1) {
        while (table.endIndex > 0 && table.slots[table.endIndex - 1] == nullptr) --table.endIndex;
    }
    table.setChanged = 1;
    return 0;
}

int DeleteAllLights() {
    LightTable& table = Lights();
    // DeleteLight may lower endIndex while this loop runs; the slots it drops are empty, so no
    // light is skipped.
    for (int slot = 0; slot < table.endIndex; ++slot) {
        LightEntry* entry = table.slots[slot];
        if (entry != nullptr && entry->handle != table.defaultLight) DeleteLight(entry->handle);
    }
    return 0;
}

int ApplyLights() {
    LightTable& table = Lights();
    SetDeviceLighting(Graphics.kept.lightingOff == 0 ? 1 : 0);
    // A light's own changed flag does not get past this test; setChanged must be raised as well.
    if (!table.setChanged && !table.forceResend) return 0;

    // Kept before the passes overwrite it: if 4 was the highest index and the new highest is 1,
    // indices 2 to 4 are switched off.
    int previousHighest = table.highestDeviceIndex;
    table.nextDeviceIndex = 0;
    table.highestDeviceIndex = -1;
    for (int type : {platform::kLightDirectional, platform::kLightSpot, platform::kLightPoint}) {
        ApplyLightsOfType(type);
    }
    // Lights that held higher indices before are gone: switch those indices off.
    for (int index = table.highestDeviceIndex + 1; index <= previousHighest; ++index) {
        ApplyDeviceLight(index, 0, nullptr);
    }
    table.setChanged = 0;
    table.forceResend = 0;
    return 0;
}
