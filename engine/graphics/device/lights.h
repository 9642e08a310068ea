// Light handles, kept in a table that survives graphics restarts, and sent to the device in
// a fixed order before a lit draw.
#pragma once

#include "engine/graphics/device/matrix_math.h"
#include "platform/gpu/gpu.h"

constexpr int kLightSlotCount = 4096;

struct LightEntry {
    int checkId;
    int handle;
    platform::GpuLight light;
    int deviceIndex;  // given by the last ApplyLights; -1 none
    int enabled;      // takes part in lighting
    int changed;      // must be sent again
};

struct LightTable {
    LightEntry* slots[kLightSlotCount];
    int count;
    int endIndex;     // one past the highest slot in use
    int nextCheckId;  // 0..2047
    int setChanged;   // the set of lights changed since the last ApplyLights
    int forceResend;  // send every light again (after a device rebuild)
    int nextDeviceIndex;
    int highestDeviceIndex;  // of the last pass; -1 none
    int defaultLight;        // the handle made by the graphics reset; -1 none
};

// A new light with the defaults (type 0, enabled); -1 when the table is full.
int AddLightHandle();
// A new directional light shining along direction (normalised); -1 when the table is full.
int CreateDirLight(Vector3 direction);
int DeleteLight(int handle);  // 0, or -1 for a bad handle
int DeleteAllLights();        // every light but the default light
// Sends the lighting switch and every changed light to the device.
int ApplyLights();
