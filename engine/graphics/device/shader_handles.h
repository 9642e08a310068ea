// Handles of the programmable pipeline's objects: vertex buffers, index buffers and shaders.
// Nothing in this program creates one; what exists is their upkeep: writing into a buffer,
// releasing handles, and making their device objects again after a device rebuild. Also the
// engine's own shaders, made from its embedded shader packs when the device can run them,
// and the mirrors of the shader constants.
#pragma once

#include <cstdint>

#include "platform/gpu/gpu.h"

constexpr int kBufferSlotCount = 16384;
constexpr int kShaderSlotCount = 4096;

// Type-0 vertex buffers: position, normal, diffuse, specular and two texture-coordinate
// sets. Type-0 index buffers hold 16-bit indices.
constexpr int kStandardVertexFormat = 0x2D2;

// The record of a vertex buffer or an index buffer (both share this layout).
struct BufferEntry {
    int checkId;
    int handle;
    int type;  // 0: the standard layout
    int elementSize;
    int elementCount;
    uint8_t* systemCopy;          // elementCount x elementSize bytes, its own block
    platform::GpuBuffer* buffer;  // the device's copy, or null
};
using VertexBufferEntry = BufferEntry;
using IndexBufferEntry = BufferEntry;

struct BufferHandleTable {
    BufferEntry* slots[kBufferSlotCount];
    int count;
    int endIndex;  // one past the highest slot in use
    int nextCheckId;
};

constexpr int kPixelShaderKind = 0;
constexpr int kVertexShaderKind = 1;

struct ShaderEntry {
    int checkId;
    int handle;
    int kind;  // kVertexShaderKind or kPixelShaderKind
    const void* code;
    int codeSize;
    platform::GpuShader* shader;  // or null
};

struct ShaderHandleTable {
    ShaderEntry* slots[kShaderSlotCount];
    int count;
    int endIndex;
    int nextCheckId;
};

extern BufferHandleTable VertexBuffers;
extern BufferHandleTable IndexBuffers;
extern ShaderHandleTable Shaders;

// The entries of the engine's shader packs.
constexpr int kPackVertexShaderCount = 98304;
constexpr int kPackPixelShaderCount = 41472;
constexpr int kPackMixShaderCount = 256;
// The two shaders the device start makes.
constexpr int kEngineVertexShaderEntry = 32774;
constexpr int kEnginePixelShaderEntry = 2454;

// The constants a caller sets for its own shaders: a register range and its mirror.
template <typename Value, int Registers, int Width>
struct ShaderConstantRange {
    int start;
    int count;  // 0: nothing to send
    Value mirror[Registers][Width];
};

struct ShaderSystemState {
    int shadersInUse;  // 1 after SetupShaders made the engine's shaders
    int constantMode;  // 0 the engine's constants are on the device, 1 the caller's

    ShaderConstantRange<float, 256, 4> userVertexFloat;
    ShaderConstantRange<int, 16, 4> userVertexInt;
    ShaderConstantRange<int, 16, 1> userVertexBool;
    ShaderConstantRange<float, 32, 4> userPixelFloat;
    ShaderConstantRange<int, 16, 4> userPixelInt;
    ShaderConstantRange<int, 16, 1> userPixelBool;

    // The packs, once loaded: the unpacked archive and the two unpacked members, with the
    // code of every entry (null when empty).
    void* packArchiveImage;
    uint8_t* mainPack;
    uint8_t* mixPack;
    const uint8_t* vertexCode[kPackVertexShaderCount];
    uint16_t vertexCodeSize[kPackVertexShaderCount];
    const uint8_t* pixelCode[kPackPixelShaderCount];
    uint16_t pixelCodeSize[kPackPixelShaderCount];
    const uint8_t* mixCode[kPackMixShaderCount];
    uint16_t mixCodeSize[kPackMixShaderCount];

    // The engine's shader objects, indexed like the pack entries.
    platform::GpuShader* vertexShaders[kPackVertexShaderCount];
    platform::GpuShader* pixelShaders[kPackPixelShaderCount];
};

extern ShaderSystemState ShaderSystem;

// ---- Handles (0, or -1 for a bad handle or range)

int WriteVertexBuffer(int start, const void* data, int count, int handle);
int WriteIndexBuffer(int start, const void* data, int count, int handle);
int ReleaseVertexBufferHandle(int handle);
int ReleaseIndexBufferHandle(int handle);
int ReleaseShaderHandle(int handle);
// ReleaseAllVertexBuffers, ReleaseAllIndexBuffers and ReleaseAllShaderHandles are declared
// with the graphics start and end (graphics_state.h).

// The device object of a record, made and filled from its system copy (device rebuild).
int CreateVertexBufferObject(BufferEntry* record);
int CreateIndexBufferObject(BufferEntry* record);
int CreateShaderObject(ShaderEntry* record);

// Raw device buffers; null without a device or when the device refuses.
platform::GpuBuffer* CreateDeviceVertexBuffer(int length, int usage, int vertexFormat, int pool);
platform::GpuBuffer* CreateDeviceIndexBuffer(int length, int usage, int indexFormat, int pool);

// ---- The engine's shaders

// SetupShaders is declared with the graphics start (graphics_state.h).
// 1 when the main pack is loaded, else 0.
int LoadShaderPacks();
// Closes the pack archive and frees the packs (graphics end).
int ReleaseShaderPacks();
int ReleaseEngineShaders();

// ---- Constants

// Copy count registers into the engine's mirror at start and, with shaders in use, send
// them. -1 for a range outside the register file.
int SetVertexShaderConstants(int count, int start, const float* data);
int SetPixelShaderConstants(int count, int start, const float* data);
int SetVertexShaderBoolConstants(int count, int start, const int* data);
// Register 0 of each kind: vertex (0, 1, 0, 0), pixel (0, 0.5, 1, 2).
int SendDefaultShaderConstants();
// Mode 1 sends the caller's ranges, mode 0 the engine's registers.
int ReloadShaderConstants(int mode);
// Sends the engine's registers of a shader kind (kVertexShaderKind, kPixelShaderKind).
int SendEngineShaderConstants(int kind);
