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
    if (device == nullptr || shader != nullptr) return kGpuInvalidCall;
    RecordGpuCall(testing::GpuCall::Shader, kind, 0, 0);
    return kGpuOk;
}

// Copies count registers of registerSize bytes into the register file at start.
GpuResult StoreConstants(void* registers, int capacity, size_t registerSize, int start, const void* data,
                         int count) {
    if (data == nullptr || start < 0 || count < 0 || start > capacity || count > capacity - start)
        return kGpuInvalidCall;
    std::memcpy(static_cast<uint8_t*>(registers) + registerSize * start, data, registerSize * count);
    return kGpuOk;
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
    const int pixel = kind >= GpuShaderConstants::PixelFloat ? 1 : 0;
    GpuResult result = kGpuInvalidCall;
    switch (kind) {
        case GpuShaderConstants::VertexFloat:
            result = StoreConstants(device->vertexFloatConstants, kVertexShaderConstantCount,
                                    sizeof(float[4]), start, data, count);
            break;
        case GpuShaderConstants::PixelFloat:
            result = StoreConstants(device->pixelFloatConstants, kPixelShaderConstantCount, sizeof(float[4]),
                                    start, data, count);
            break;
        case GpuShaderConstants::VertexInt:
        case GpuShaderConstants::PixelInt:
            result = StoreConstants(device->intConstants[pixel], kShaderIntConstantCount, sizeof(int[4]),
                                    start, data, count);
            break;
        case GpuShaderConstants::VertexBool:
        case GpuShaderConstants::PixelBool:
            result = StoreConstants(device->boolConstants[pixel], kShaderBoolConstantCount, sizeof(int),
                                    start, data, count);
            break;
    }
    if (!GpuFailed(result))
        RecordGpuCall(testing::GpuCall::ShaderConstants, static_cast<int>(kind), start,
                      static_cast<uint32_t>(count));
    return result;
}

}  // namespace platform
