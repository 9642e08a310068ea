// Shader objects and the shaders' constant registers. Shaders are compiled from GLSL text
// so that broken code fails as it would on a real device; nothing draws through them.
#include <cstring>

#include "platform/gpu/gpu_internal.h"

namespace platform {

struct GpuShader {
    GpuDevice* device = nullptr;
    GLuint glShader = 0;
};

namespace {

constexpr uint32_t kShaderModel2 = 0x200;

GpuResult CreateShader(GpuDevice* device, GLenum stage, uint32_t version, const void* code, int size,
                       GpuShader** shader) {
    *shader = nullptr;
    if (device == nullptr || code == nullptr || size <= 0) return kGpuInvalidCall;
    if ((version & 0xFFFF) < kShaderModel2) return kGpuInvalidCall;
    if (!UseDevice(device)) return kGpuDeviceLost;
    const GLuint made = glCreateShader(stage);
    if (made == 0) return kGpuOutOfMemory;
    const auto* text = static_cast<const GLchar*>(code);
    const GLint length = size;
    glShaderSource(made, 1, &text, &length);
    glCompileShader(made);
    GLint compiled = GL_FALSE;
    glGetShaderiv(made, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        glDeleteShader(made);
        return kGpuInvalidCall;
    }
    *shader = new GpuShader{device, made};
    ++device->references;
    return kGpuOk;
}

GpuResult SetShader(GpuDevice* device, int kind, GpuShader* shader) {
    if (device == nullptr) return kGpuInvalidCall;
    if (shader != nullptr && (!CurrentGpuProfile().shaderBinding || shader->device != device))
        return kGpuInvalidCall;
    device->boundShaders[kind] = shader;
    RecordGpuCall(testing::GpuCall::Shader, kind, 0, shader != nullptr ? 1 : 0);
    return kGpuOk;
}

bool InsideRegisters(int capacity, int start, int count) {
    return start >= 0 && count >= 0 && start <= capacity && count <= capacity - start;
}

// Copies count registers of registerSize bytes into the register file at start.
GpuResult StoreConstants(void* registers, int capacity, size_t registerSize, int start, const void* data,
                         int count) {
    if (data == nullptr || !InsideRegisters(capacity, start, count)) return kGpuInvalidCall;
    std::memcpy(static_cast<uint8_t*>(registers) + registerSize * start, data, registerSize * count);
    return kGpuOk;
}

// The register file of a kind: its first register, the number of registers and their size.
struct RegisterFile {
    void* registers;
    int capacity;
    size_t registerSize;
};

RegisterFile FindRegisterFile(GpuDevice* device, GpuShaderConstants kind) {
    const int pixel = kind >= GpuShaderConstants::PixelFloat ? 1 : 0;
    switch (kind) {
        case GpuShaderConstants::VertexFloat:
            return {device->vertexFloatConstants, kVertexShaderConstantCount, sizeof(float[4])};
        case GpuShaderConstants::PixelFloat:
            return {device->pixelFloatConstants, kPixelShaderConstantCount, sizeof(float[4])};
        case GpuShaderConstants::VertexInt:
        case GpuShaderConstants::PixelInt:
            return {device->intConstants[pixel], kShaderIntConstantCount, sizeof(int[4])};
        case GpuShaderConstants::VertexBool:
        case GpuShaderConstants::PixelBool:
            return {device->boolConstants[pixel], kShaderBoolConstantCount, sizeof(int)};
    }
    return {nullptr, 0, 0};
}

}  // namespace

GpuResult CreateGpuVertexShader(GpuDevice* device, const void* code, int size, GpuShader** shader) {
    if (device == nullptr) return kGpuInvalidCall;
    return CreateShader(device, GL_VERTEX_SHADER, device->caps.vertexShaderVersion, code, size, shader);
}

GpuResult CreateGpuPixelShader(GpuDevice* device, const void* code, int size, GpuShader** shader) {
    if (device == nullptr) return kGpuInvalidCall;
    return CreateShader(device, GL_FRAGMENT_SHADER, device->caps.pixelShaderVersion, code, size, shader);
}

void ReleaseGpuShader(GpuShader* shader) {
    if (shader == nullptr) return;
    GpuDevice* device = shader->device;
    for (GpuShader*& bound : device->boundShaders) {
        if (bound == shader) bound = nullptr;
    }
    if (UseDevice(device)) glDeleteShader(shader->glShader);
    delete shader;
    ReleaseDeviceReference(device);
}

GpuResult SetGpuVertexShader(GpuDevice* device, GpuShader* shader) {
    return SetShader(device, 0, shader);
}

GpuResult SetGpuPixelShader(GpuDevice* device, GpuShader* shader) {
    return SetShader(device, 1, shader);
}

GpuResult SetGpuShaderConstants(GpuDevice* device, GpuShaderConstants kind, int start, const void* data,
                                int count) {
    if (device == nullptr) return kGpuInvalidCall;
    const RegisterFile file = FindRegisterFile(device, kind);
    if (file.registers == nullptr) return kGpuInvalidCall;
    const GpuResult result =
        StoreConstants(file.registers, file.capacity, file.registerSize, start, data, count);
    if (!GpuFailed(result))
        RecordGpuCall(testing::GpuCall::ShaderConstants, static_cast<int>(kind), start,
                      static_cast<uint32_t>(count));
    return result;
}

namespace testing {

GpuShader* GetBoundGpuShader(GpuDevice* device, int kind) {
    if (device == nullptr || kind < 0 || kind > 1) return nullptr;
    return device->boundShaders[kind];
}

bool ReadGpuShaderConstants(GpuDevice* device, GpuShaderConstants kind, int start, int count, void* out) {
    if (device == nullptr || out == nullptr) return false;
    const RegisterFile file = FindRegisterFile(device, kind);
    if (file.registers == nullptr || !InsideRegisters(file.capacity, start, count)) return false;
    std::memcpy(out, static_cast<const uint8_t*>(file.registers) + file.registerSize * start,
                file.registerSize * count);
    return true;
}

}  // namespace testing

}  // namespace platform
