// The device-state cache against the GPU layer's call record.
#include "engine/graphics/device/device_cache.h"

#include <gtest/gtest.h>

#include "engine/graphics/device/graphics_state.h"
#include "tests/graphics/graphics_fixture.h"

namespace {

using namespace graphics_test;
using gpu_testing::CountRecordedGpuCalls;
using gpu_testing::GpuCall;
using platform::GpuRenderState;
using platform::GpuSamplerState;
using platform::GpuStageState;

int RenderStateCalls(GpuRenderState state) {
    return CountRecordedGpuCalls(GpuCall::RenderState, static_cast<int>(state));
}

// The draw code's batch, as the cache sees it: counts flushes and what was sent before each.
struct FakeBatch {
    int flushes = 0;
    int callsAtLastFlush = -1;
} batch;

int FlushFakeBatch() {
    ++batch.flushes;
    batch.callsAtLastFlush = RenderStateCalls(GpuRenderState::ZWriteEnable);
    return 0;
}

class DeviceCacheTest : public GraphicsFixture {
  protected:
    void SetUp() override {
        GraphicsFixture::SetUp();
        ASSERT_EQ(StartGraphics(), 0);
        ASSERT_EQ(Screen.hardwareRendering, 1);
        batch = {};
        Device.draw.flushVertexBatch = FlushFakeBatch;
        gpu_testing::StartRecordingGpuCalls();
    }
    void TearDown() override {
        gpu_testing::StopRecordingGpuCalls();
        Device.draw.flushVertexBatch = nullptr;
        GraphicsFixture::TearDown();
    }
};

TEST_F(DeviceCacheTest, UnchangedValueIsNotSentUnlessForced) {
    SetDeviceCullMode(1);
    SetDeviceCullMode(1);
    EXPECT_EQ(RenderStateCalls(GpuRenderState::CullMode), 1);
    DeviceCache.force = 1;
    SetDeviceCullMode(1);
    DeviceCache.force = 0;
    EXPECT_EQ(RenderStateCalls(GpuRenderState::CullMode), 2);
}

TEST_F(DeviceCacheTest, ChangedValueDrawsThePendingBatchBeforeItIsSent) {
    ASSERT_EQ(SetDeviceZWrite(1), 0);
    EXPECT_EQ(batch.flushes, 1);
    EXPECT_EQ(batch.callsAtLastFlush, 0);  // nothing sent yet when the batch was drawn
    EXPECT_EQ(RenderStateCalls(GpuRenderState::ZWriteEnable), 1);
    SetDeviceZWrite(1);
    EXPECT_EQ(batch.flushes, 1);
}

TEST_F(DeviceCacheTest, OutOfRangeIndicesAndUnknownValuesAreRefused) {
    platform::GpuLight light = {};
    light.type = platform::kLightDirectional;
    Matrix4 identity;
    MakeIdentityMatrix(&identity);
    EXPECT_EQ(SetDeviceFilterMode(3), -1);
    EXPECT_EQ(SetDeviceTextureAddress(3, 8), -1);
    EXPECT_EQ(SetDeviceTextureAddressU(3, -2), -1);
    EXPECT_EQ(SetDeviceTextureTransform(8, 1, &identity), -1);
    EXPECT_EQ(SetDeviceLight(kCachedLightCount, &light), -1);
    EXPECT_EQ(EnableDeviceLight(-1, 1), -1);
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::SamplerState), 0);
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::Light), 0);
    EXPECT_EQ(batch.flushes, 0);
}

TEST_F(DeviceCacheTest, FilterModeGoesToTheStagesInUseWhereTheyDiffer) {
    DeviceCache.stageCount = 2;
    ASSERT_EQ(SetDeviceFilterMode(1), 0);
    // point, point, point before: magnification, minification and mip change on both stages
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::SamplerState), 6);
    ASSERT_EQ(SetDeviceFilterMode(0), 0);
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::SamplerState), 10);  // the mip filter stays none
    EXPECT_EQ(DeviceCache.filterMode, 0);
}

TEST_F(DeviceCacheTest, SwitchingTheHighestLightOffLowersTheHighestIndex) {
    for (int index : {1, 4, 6}) EnableDeviceLight(index, 1);
    EXPECT_EQ(DeviceCache.highestLight, 6);
    EnableDeviceLight(6, 0);
    EXPECT_EQ(DeviceCache.highestLight, 4);
    EnableDeviceLight(1, 0);
    EXPECT_EQ(DeviceCache.highestLight, 4);
    EnableDeviceLight(4, 0);
    EXPECT_EQ(DeviceCache.highestLight, 0);
}

TEST_F(DeviceCacheTest, ViewportComparesPlaceAndSizeOnly) {
    platform::GpuViewport viewport = Device.viewport;
    viewport.minZ = 0.5f;
    EXPECT_EQ(SetDeviceViewport(viewport), 0);
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::Viewport), 0);
    EXPECT_EQ(SetDeviceViewportRect(10, 10, 100, 100), 0);
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::Viewport), 1);
    // A viewport outside the target is refused by the device and logged with its code.
    EXPECT_EQ(SetDeviceViewportRect(600, 0, 700, 100), -1);
    EXPECT_TRUE(LogHas("ビューポートのセットに失敗しました ErrorCode 8876086c"));
}

TEST_F(DeviceCacheTest, DefaultStatesAndRestoreSendEveryStateAgain) {
    ASSERT_EQ(ApplyDefaultDeviceStates(), 0);
    std::vector<gpu_testing::GpuCallRecord> calls = gpu_testing::StopRecordingGpuCalls();
    std::vector<uint32_t> indices;
    for (const gpu_testing::GpuCallRecord& call : calls) {
        if (call.call == GpuCall::StageState &&
            call.state == static_cast<int>(GpuStageState::TexCoordIndex)) {
            indices.push_back(call.value);
        }
    }
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 1, 0}));

    gpu_testing::StartRecordingGpuCalls();
    ASSERT_EQ(RestoreDeviceStates(), 0);
    EXPECT_EQ(DeviceCache.force, 0);
    for (GpuRenderState state :
         {GpuRenderState::ZEnable, GpuRenderState::ZWriteEnable, GpuRenderState::ZFunction,
          GpuRenderState::CullMode, GpuRenderState::FogEnable, GpuRenderState::FogStart,
          GpuRenderState::Lighting, GpuRenderState::SpecularEnable, GpuRenderState::Ambient,
          GpuRenderState::DitherEnable, GpuRenderState::DiffuseMaterialSource}) {
        EXPECT_GE(RenderStateCalls(state), 1) << static_cast<int>(state);
    }
    EXPECT_GE(CountRecordedGpuCalls(GpuCall::SamplerState, static_cast<int>(GpuSamplerState::AddressW)), 8);
    EXPECT_GE(CountRecordedGpuCalls(GpuCall::Transform), 3);
    EXPECT_GE(CountRecordedGpuCalls(GpuCall::Material), 1);
}

TEST_F(DeviceCacheTest, DeviceProjectionUndoesTheTargetViewport) {
    Matrix4 projection, viewport, target;
    MakePerspectiveMatrix(&projection, 1.0f, 1.0f, 100.0f, 0.75f);
    MakeViewportMatrix(&viewport, 100.0f, 80.0f, 200.0f, 160.0f);
    MakeViewportMatrix(&target, 320.0f, 240.0f, 640.0f, 480.0f);
    Matrix4 view;
    Vector3 eye = {1.0f, 2.0f, -5.0f}, at = {0.0f, 0.0f, 0.0f}, up = {0.0f, 1.0f, 0.0f};
    MakeLookAtMatrix(&view, &eye, &at, &up);
    SetViewMatrix(&view);
    Graphics.targetViewport = target;
    InvertMatrix(&Graphics.targetViewportInverse, &target);
    SetViewportMatrix(&viewport);
    SetProjectionMatrix(&projection);
    // The products map through projection and user viewport to screen space.
    Matrix4 expected;
    MultiplyMatrices(&expected, &view, &projection);
    MultiplyMatrices(&expected, &expected, &viewport);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(Graphics.viewportSpaceMatrix.m[i], expected.m[i]);
    EXPECT_EQ(Graphics.productsValid, 1);
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::Transform, static_cast<int>(platform::GpuTransform::Projection)),
              2);
}

TEST_F(DeviceCacheTest, LightsAreSentOnceUntilTheSetChanges) {
    ApplyLights();
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::Light), 1);
    ApplyLights();
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::Light), 1);
    int second = CreateDirLight({0.0f, 1.0f, 0.0f});
    ApplyLights();
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::Light), 2);
    DeleteLight(second);
    ApplyLights();
    // index 1 is switched off
    std::vector<gpu_testing::GpuCallRecord> calls = gpu_testing::StopRecordingGpuCalls();
    EXPECT_EQ(calls.back().call, GpuCall::LightEnable);
    EXPECT_EQ(calls.back().index, 1);
    EXPECT_EQ(calls.back().value, 0u);
}

TEST(DeviceCacheWithoutDeviceTest, SettersGiveTheirTableValues) {
    EXPECT_EQ(SetDeviceZEnable(1), -1);
    EXPECT_EQ(SetDeviceFilterMode(0), -1);
    EXPECT_EQ(SetCachedBlendState(1, 0, 128), -1);
    EXPECT_EQ(SetDeviceViewportRect(0, 0, 10, 10), -1);
    EXPECT_EQ(SetDeviceCullMode(1), 0);
    EXPECT_EQ(SetDeviceLighting(1), 0);
    EXPECT_EQ(SetDeviceFogRange(0.0f, 1.0f), 0);
    EXPECT_EQ(SetDeviceTextureAddress(3, -1), 0);
}

}  // namespace
