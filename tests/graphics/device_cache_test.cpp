// The device-state cache against the GPU layer's call record.
#include "engine/graphics/device/device_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/device/shader_handles.h"
#include "engine/graphics/draw/draw_internal.h"
#include "tests/graphics/graphics_fixture.h"

namespace {

using namespace graphics_test;
using gpu_testing::CountRecordedGpuCalls;
using gpu_testing::GpuCall;
using platform::GpuRenderState;
using platform::GpuSamplerState;
using platform::GpuStageState;

// Counts the recorded sends of one render state, whatever value each of them carried.
int RenderStateCalls(GpuRenderState state) {
    return CountRecordedGpuCalls(GpuCall::RenderState, static_cast<int>(state));
}

// The draw code's batch, as the cache sees it: counts flushes and what was sent before each.
struct FakeBatch {
    // The flush hook is a plain function pointer without an argument, so its counters live in this
    // global, and SetUp resets them for each test.
    int flushes = 0;
    // Number of Z-write sends recorded when the last flush ran; -1 means that no flush has
    // happened, which keeps that case apart from a flush before the first send.
    int callsAtLastFlush = -1;
} batch;

// Takes the count of Z-write sends at the moment of the flush, so that a test can tell whether the
// cache drew the batch before or after it sent the new state. Only Z-write is sampled, so
// callsAtLastFlush says nothing about other states.
int FlushFakeBatch() {
    ++batch.flushes;
    batch.callsAtLastFlush = RenderStateCalls(GpuRenderState::ZWriteEnable);
    return 0;
}

// Runs the cache on a started hardware device, with the fake flush in place of the draw code's and
// the GPU calls recorded.
class DeviceCacheTest : public GraphicsFixture {
  protected:
    // The order matters: the counters are reset and the hook installed only after StartGraphics,
    // and recording starts last, so the states sent while the device starts are not in the counts
    // the tests compare.
    void SetUp() override {
        GraphicsFixture::SetUp();
        ASSERT_EQ(StartGraphics(), 0);
        ASSERT_EQ(Screen.hardwareRendering, 1);
        batch = {};
        Device.draw.flushVertexBatch = FlushFakeBatch;
        gpu_testing::StartRecordingGpuCalls();
    }
    // The hook is cleared before the base teardown, so ending the graphics cannot call the fake
    // flush.
    void TearDown() override {
        gpu_testing::StopRecordingGpuCalls();
        Device.draw.flushVertexBatch = nullptr;
        GraphicsFixture::TearDown();
    }
};

// The first set sends the mode, the second finds it cached and sends nothing, and the third is
// sent although equal because force is 1: one call, then two. force is put back to 0 at once,
// since while it is set equal values go out too.
TEST_F(DeviceCacheTest, UnchangedValueIsNotSentUnlessForced) {
    SetDeviceCullMode(1);
    SetDeviceCullMode(1);
    EXPECT_EQ(RenderStateCalls(GpuRenderState::CullMode), 1);
    DeviceCache.force = 1;
    SetDeviceCullMode(1);
    DeviceCache.force = 0;
    EXPECT_EQ(RenderStateCalls(GpuRenderState::CullMode), 2);
}

// A flush after the send would draw vertices queued under the old state with the new one.
// callsAtLastFlush tells the two orders apart: 0 when the flush comes first, 1 when the send does.
// Setting the same value again neither sends nor flushes.
TEST_F(DeviceCacheTest, ChangedValueDrawsThePendingBatchBeforeItIsSent) {
    ASSERT_EQ(SetDeviceZWrite(1), 0);
    EXPECT_EQ(batch.flushes, 1);
    EXPECT_EQ(batch.callsAtLastFlush, 0);  // nothing sent yet when the batch was drawn
    EXPECT_EQ(RenderStateCalls(GpuRenderState::ZWriteEnable), 1);
    SetDeviceZWrite(1);
    EXPECT_EQ(batch.flushes, 1);
}

// The light has a valid type, so its refusal comes from the index alone: kCachedLightCount is one
// past the last slot. The zero counts at the end show that a refused call neither reaches the
// device nor flushes the batch, so the checks have to come before both.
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

// With two stages in use, mode 1 changes three filters on each: 3 x 2 = 6 calls. Going back to
// mode 0 changes only magnification and minification, 2 x 2 = 4 more, which makes 10.
TEST_F(DeviceCacheTest, FilterModeGoesToTheStagesInUseWhereTheyDiffer) {
    DeviceCache.stageCount = 2;
    ASSERT_EQ(SetDeviceFilterMode(1), 0);
    // point, point, point before: magnification, minification and mip change on both stages
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::SamplerState), 6);
    ASSERT_EQ(SetDeviceFilterMode(0), 0);
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::SamplerState), 10);  // the mip filter stays none
    EXPECT_EQ(DeviceCache.filterMode, 0);
}

// Lights 1, 4 and 6 are on. Switching 6 off makes the cache look down to the next one still on, 4;
// switching 1 off leaves the highest alone; and with 4 off as well the index ends at 0.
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

// A viewport that differs from the current one in minZ alone counts as unchanged: the setter
// returns 0 and sends nothing, so a new depth range by itself does not reach the device.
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
    // Keeps the values in the order they were sent, so the comparison below checks the sequence
    // and not just the final state.
    for (const gpu_testing::GpuCallRecord& call : calls) {
        if (call.call == GpuCall::StageState &&
            call.state == static_cast<int>(GpuStageState::TexCoordIndex)) {
            indices.push_back(call.value);
        }
    }
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 1, 0}));

    // Stopping the recording above handed over the first pass's calls; a new one starts so that
    // the counts below belong to the restore.
    gpu_testing::StartRecordingGpuCalls();
    ASSERT_EQ(RestoreDeviceStates(), 0);
    // The restore has to leave force at 0, or each later setter would send its value even when
    // unchanged.
    EXPECT_EQ(DeviceCache.force, 0);
    for (GpuRenderState state :
         {GpuRenderState::ZEnable, GpuRenderState::ZWriteEnable, GpuRenderState::ZFunction,
          GpuRenderState::CullMode, GpuRenderState::FogEnable, GpuRenderState::FogStart,
          GpuRenderState::Lighting, GpuRenderState::SpecularEnable, GpuRenderState::Ambient,
          GpuRenderState::DitherEnable, GpuRenderState::DiffuseMaterialSource}) {
        // These are lower bounds because a pass may send a state more than once: cull mode goes
        // out as off with the default states and then again with its cached value.
        EXPECT_GE(RenderStateCalls(state), 1) << static_cast<int>(state);
    }
    EXPECT_GE(CountRecordedGpuCalls(GpuCall::SamplerState, static_cast<int>(GpuSamplerState::AddressW)), 8);
    EXPECT_GE(CountRecordedGpuCalls(GpuCall::Transform), 3);
    EXPECT_GE(CountRecordedGpuCalls(GpuCall::Material), 1);
}

// The default states switch culling off on the device only: a reapply or a restore ends
// with the cached cull mode sent again, whichever pass runs.
TEST_F(DeviceCacheTest, ReapplyAndRestoreEndWithTheCachedCullMode) {
    // Both passes go through the same steps. The set to mode 0 at the end of each round makes the
    // set to mode 2 at the start of the next a real change.
    for (int (*pass)() : {ReapplyDeviceStates, RestoreDeviceStates}) {
        ASSERT_EQ(SetDeviceCullMode(2), 0);
        gpu_testing::StartRecordingGpuCalls();
        ASSERT_EQ(pass(), 0);
        // No cull mode has this value, so the comparison below also fails when the pass sends no
        // cull mode at all. The loop keeps overwriting it because only the last send decides what
        // the device ends with.
        uint32_t lastSent = 0xFFFFFFFF;
        for (const gpu_testing::GpuCallRecord& call : gpu_testing::StopRecordingGpuCalls()) {
            if (call.call == GpuCall::RenderState && call.state == static_cast<int>(GpuRenderState::CullMode))
                lastSent = call.value;
        }
        // The cache holds the engine's own mode number, 2, while the device receives the platform
        // value it maps to.
        EXPECT_EQ(lastSent, static_cast<uint32_t>(platform::kCullClockwise));
        EXPECT_EQ(DeviceCache.cullMode, 2);
        // and the next set of the same mode sends nothing
        gpu_testing::StartRecordingGpuCalls();
        ASSERT_EQ(SetDeviceCullMode(2), 0);
        EXPECT_EQ(RenderStateCalls(GpuRenderState::CullMode), 0);
        ASSERT_EQ(SetDeviceCullMode(0), 0);
    }
}

// The user viewport differs from the target's, so the combined matrix depends on it: the expected
// product is view x projection x user viewport, with the target viewport left out.
TEST_F(DeviceCacheTest, DeviceProjectionUndoesTheTargetViewport) {
    Matrix4 projection, viewport, target;
    MakePerspectiveMatrix(&projection, 1.0f, 1.0f, 100.0f, 0.75f);
    MakeViewportMatrix(&viewport, 100.0f, 80.0f, 200.0f, 160.0f);
    MakeViewportMatrix(&target, 320.0f, 240.0f, 640.0f, 480.0f);
    Matrix4 view;
    Vector3 eye = {1.0f, 2.0f, -5.0f}, at = {0.0f, 0.0f, 0.0f}, up = {0.0f, 1.0f, 0.0f};
    MakeLookAtMatrix(&view, &eye, &at, &up);
    SetViewMatrix(&view);
    // The target viewport is written directly, without a setter, so its inverse has to be
    // recomputed here to keep the pair consistent before the setters below use them.
    Graphics.targetViewport = target;
    InvertMatrix(&Graphics.targetViewportInverse, &target);
    SetViewportMatrix(&viewport);
    SetProjectionMatrix(&projection);
    // The products map through projection and user viewport to screen space.
    Matrix4 expected;
    MultiplyMatrices(&expected, &view, &projection);
    // The output is also the left operand here, so MultiplyMatrices has to read its inputs before
    // it overwrites them.
    MultiplyMatrices(&expected, &expected, &viewport);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(Graphics.viewportSpaceMatrix.m[i], expected.m[i]);
    EXPECT_EQ(Graphics.productsValid, 1);
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::Transform, static_cast<int>(platform::GpuTransform::Projection)),
              2);
}

// The second ApplyLights adds nothing because no light changed. After the new light the count is 2
// and not 3, so the light already on the device is not sent again.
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
    // The last recorded call has to be the switch-off of the deleted light's slot; otherwise the
    // device would go on lighting with it.
    EXPECT_EQ(calls.back().call, GpuCall::LightEnable);
    EXPECT_EQ(calls.back().index, 1);
    EXPECT_EQ(calls.back().value, 0u);
}

// No graphics are started here. The results without a device are not uniform: some setters fail
// with -1 and others report success with 0, and callers that run before the start see exactly
// these values.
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

// ---- The shader-constant register table, as a bound shader receives it

using platform::GpuShaderConstants;

// One register as the device should hold it. The kind also chooses the comparison: floats are
// compared in four components, a bool by the first one only.
struct RegisterValue {
    GpuShaderConstants kind;  // VertexFloat, PixelFloat or VertexBool
    int index;
    float value[4];  // bool registers: value[0]
};

// Lights of different types share these values, so cases differ only by type. With the fixture's
// material ambient (0.5, 0.25, 1, 1), the light's ambient (0.5, 0.5, 0.25, 1) gives the product
// (0.25, 0.125, 0.25, 1) that the cases expect.
platform::GpuLight MakeLight(int type) {
    platform::GpuLight light = {};
    light.type = type;
    light.diffuse = {0.9f, 0.8f, 0.7f, 1.0f};
    light.specular = {0.1f, 0.2f, 0.3f, 0.4f};
    light.ambient = {0.5f, 0.5f, 0.25f, 1.0f};
    light.position = {1.0f, 2.0f, 3.0f};
    light.direction = {0.0f, 0.0f, 1.0f};
    light.range = 500.0f;
    light.falloff = 2.0f;
    light.attenuation0 = 1.0f;
    light.attenuation1 = 0.5f;
    light.attenuation2 = 0.25f;
    light.theta = 1.0f;
    light.phi = 2.0f;
    return light;
}

// Under an identity view, view space equals world space, so a light's registers show its own
// position and direction.
void SetIdentityView() {
    Matrix4 identity;
    MakeIdentityMatrix(&identity);
    SetViewMatrix(&identity);
}

// Starts the engine on a device profile with version 2.0 shaders and binds the engine's vertex and
// pixel shader, so that changes made through the setters can be read back from the device's
// registers.
class ShaderConstantTest : public GraphicsFixture {
  protected:
    void SetUp() override {
        GraphicsFixture::SetUp();
        gpu_testing::GpuProfile profile = gpu_testing::DefaultGpuProfile();
        profile.caps.vertexShaderVersion = platform::GpuVertexShaderVersion(2, 0);
        profile.caps.pixelShaderVersion = platform::GpuPixelShaderVersion(2, 0);
        profile.shaderBinding = 1;
        // The profile has to be set before StartGraphics, which decides from it whether shaders
        // are used; the assertion on shadersInUse below confirms that it did.
        gpu_testing::SetGpuProfile(profile);
        ASSERT_EQ(StartGraphics(), 0);
        ASSERT_EQ(ShaderSystem.shadersInUse, 1);
        // Material ambient (0.5, 0.25, 1, 1), emissive (0.01, 0.02, 0.03, 0).
        material.diffuse = {0.5f, 0.6f, 0.7f, 1.0f};
        material.ambient = {0.5f, 0.25f, 1.0f, 1.0f};
        material.specular = {0.1f, 0.2f, 0.3f, 0.4f};
        // The emission is added after the ambient product. For the global ambient 0xFF336699, red
        // is 0x33 / 255 = 0.2, so the first component becomes 0.2 x 0.5 + 0.01 = 0.11.
        material.emissive = {0.01f, 0.02f, 0.03f, 0.0f};
        material.power = 8.0f;
        ASSERT_EQ(SetDeviceMaterial(&material), 0);
        ASSERT_EQ(SetDeviceVertexShader(ShaderSystem.vertexShaders[kEngineVertexShaderEntry]), 0);
        ASSERT_EQ(SetDevicePixelShader(ShaderSystem.pixelShaders[kEnginePixelShaderEntry]), 0);
    }

    // Compares what the device holds with the expected registers.
    static void ExpectDeviceRegisters(const std::vector<RegisterValue>& expected) {
        // Reads the registers back from the device rather than from the engine's table, so a value
        // that was stored but never sent fails. A failed ASSERT leaves only this helper, and the
        // calling test goes on with its next case.
        for (const RegisterValue& entry : expected) {
            SCOPED_TRACE(testing::Message()
                         << "kind " << static_cast<int>(entry.kind) << " register " << entry.index);
            if (entry.kind == GpuShaderConstants::VertexBool) {
                // Starts at -1 so that a read that writes nothing cannot pass for a flag of 0 or
                // 1.
                int flag = -1;
                ASSERT_TRUE(
                    gpu_testing::ReadGpuShaderConstants(Device.device, entry.kind, entry.index, 1, &flag));
                EXPECT_EQ(flag, static_cast<int>(entry.value[0]));
                continue;
            }
            float value[4];
            ASSERT_TRUE(
                gpu_testing::ReadGpuShaderConstants(Device.device, entry.kind, entry.index, 1, value));
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(value[i], entry.value[i], 1e-5f) << "component " << i;
        }
    }

    platform::GpuMaterial material = {};
};

// The cases run in order on one device and keep each other's state, so a case has to set whatever
// its expected registers depend on. Light n starts at vertex register 14 + 7n and bool register 4
// + 3n: light 2 has 28 to 34 and 10 to 12. The change functions are plain pointers, so their
// lambdas cannot capture anything.
TEST_F(ShaderConstantTest, BoundShaderReceivesTheRegistersOfEachChange) {
    constexpr auto kFloat = GpuShaderConstants::VertexFloat;
    constexpr auto kPixel = GpuShaderConstants::PixelFloat;
    constexpr auto kBool = GpuShaderConstants::VertexBool;
    const float cosHalfTheta = std::cos(0.5f), cosHalfPhi = std::cos(1.0f);
    struct Case {
        const char* name;
        void (*change)();
        std::vector<RegisterValue> expected;
    } cases[] = {
        {"a new view moves the lights' position and direction into view space",
         [] {
             // The light is set first, so the later view change has to transform it again.
             // Position (1, 2, 3) turns to (3, 2, -1) and moves to (13, 22, 29); direction (0, 0,
             // 1) turns to (1, 0, 0) and is not moved.
             SetIdentityView();
             const platform::GpuLight light = MakeLight(platform::kLightPoint);
             SetDeviceLight(1, &light);
             // A quarter turn about y, then a move by (10, 20, 30).
             Matrix4 view = {{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 10, 20, 30, 1}};
             SetViewMatrix(&view);
         },
         {{kFloat, 6, {0, 0, 1, 10}},
          {kFloat, 7, {0, 1, 0, 20}},
          {kFloat, 8, {-1, 0, 0, 30}},
          {kFloat, 9, {0, 0, 0, 1}},
          {kFloat, 21, {13, 22, 29, 1}},
          {kFloat, 22, {1, 0, 0, 0}}}},
        {"a spot light fills its seven vertex and three pixel registers and its flags",
         [] {
             // Replaces the view left by the previous case, which would otherwise move the light.
             // The angles go in as cosines of their halves: theta 1 gives cos 0.5 and phi 2 gives
             // cos 1, followed by the falloff 2.
             SetIdentityView();
             const platform::GpuLight light = MakeLight(platform::kLightSpot);
             SetDeviceLight(2, &light);
             EnableDeviceLight(2, 1);
         },
         {{kFloat, 28, {1, 2, 3, 1}},
          {kFloat, 29, {0, 0, 1, 0}},
          {kFloat, 30, {0.9f, 0.8f, 0.7f, 1}},
          {kFloat, 31, {0.1f, 0.2f, 0.3f, 0.4f}},
          {kFloat, 32, {0.25f, 0.125f, 0.25f, 1}},
          {kFloat, 33, {500, 1, 0.5f, 0.25f}},
          {kFloat, 34, {cosHalfTheta, cosHalfPhi, 2, 0}},
          {kPixel, 15, {0.9f, 0.8f, 0.7f, 1}},
          {kPixel, 16, {0.1f, 0.2f, 0.3f, 0.4f}},
          {kPixel, 17, {0.25f, 0.125f, 0.25f, 1}},
          {kBool, 10, {1}},
          {kBool, 11, {1}},
          {kBool, 12, {1}}}},
        {"a light switched off loses its flag and its ambient share",
         [] {
             // The ambient registers hold the product of light and material, so they have to
             // become zero when the light goes off. The type flag in bool register 12 stays set;
             // only the on flag in 10 is cleared.
             const platform::GpuLight light = MakeLight(platform::kLightSpot);
             SetDeviceLight(2, &light);
             EnableDeviceLight(2, 1);
             EnableDeviceLight(2, 0);
         },
         {{kFloat, 32, {0, 0, 0, 0}}, {kPixel, 17, {0, 0, 0, 0}}, {kBool, 10, {0}}, {kBool, 12, {1}}}},
        {"a directional light is neither point nor spot",
         [] {
             // Light 0 has its ambient at 14 + 4 = 18. Its on flag is 4, and the flags 5 and 6
             // stay 0, whereas a spot light sets both of its own.
             const platform::GpuLight light = MakeLight(platform::kLightDirectional);
             SetDeviceLight(0, &light);
             EnableDeviceLight(0, 1);
         },
         {{kBool, 4, {1}}, {kBool, 5, {0}}, {kBool, 6, {0}}, {kFloat, 18, {0.25f, 0.125f, 0.25f, 1}}}},
        {"exponential fog with its range and density",
         [] {
             // The first two fog values are end / (end - start) = 300 / 200 = 1.5 and -1 / 200 =
             // -0.005, so 1.5 - 0.005 x distance is 1 at 100 and 0 at 300. Density and e follow.
             // Bool registers 0 to 2 select linear, exponential or squared, and 3 says that there
             // is fog.
             SetDeviceFogMode(1);
             SetDeviceFogRange(100.0f, 300.0f);
             SetDeviceFogDensity(0.25f);
         },
         {{kBool, 0, {0}},
          {kBool, 1, {1}},
          {kBool, 2, {0}},
          {kBool, 3, {1}},
          {kFloat, 10, {1.5f, -0.005f, 0.25f, 2.7182817f}}}},
        {"squared exponential fog",
         [] { SetDeviceFogMode(2); },
         {{kBool, 0, {0}}, {kBool, 1, {0}}, {kBool, 2, {1}}, {kBool, 3, {1}}}},
        {"linear fog from the graphics settings",
         [] { SetFogKind(3); },
         {{kBool, 0, {1}}, {kBool, 1, {0}}, {kBool, 2, {0}}, {kBool, 3, {1}}}},
        {"no fog",
         [] { SetDeviceFogMode(0); },
         {{kBool, 0, {0}}, {kBool, 1, {0}}, {kBool, 2, {0}}, {kBool, 3, {0}}}},
        {"the global ambient colour scales the material's ambient, plus its emission",
         [] { SetDeviceAmbient(0xFF336699); },
         {{kFloat, 1, {0.2f * 0.5f + 0.01f, 0.4f * 0.25f + 0.02f, 0.6f + 0.03f, 1}},
          {kPixel, 1, {0.2f * 0.5f + 0.01f, 0.4f * 0.25f + 0.02f, 0.6f + 0.03f, 1}},
          {kFloat, 11, {0.5f, 0.6f, 0.7f, 1}},
          {kFloat, 12, {0.1f, 0.2f, 0.3f, 0.4f}},
          {kFloat, 13, {8, 0, 0, 0}},
          {kPixel, 2, {0.5f, 0.6f, 0.7f, 1}},
          {kPixel, 3, {0.1f, 0.2f, 0.3f, 0.4f}},
          {kPixel, 4, {8, 0, 0, 0}}}},
        {"the projection goes in transposed",
         [] {
             // Numbering the elements 1 to 16 shows the layout: register 2 receives the first
             // column (1, 5, 9, 13) and register 5 the last (4, 8, 12, 16).
             Matrix4 projection = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
             SetDeviceProjectionMatrix(&projection);
         },
         {{kFloat, 2, {1, 5, 9, 13}}, {kFloat, 5, {4, 8, 12, 16}}}},
        {"the default states put register 0 of each kind back",
         [] {
             // Overwrites register 0 of both kinds so that the expected values can only come from
             // the default states. Those also unbind both shaders, so a case added after this one
             // would have to bind them again.
             const float noise[4] = {7, 7, 7, 7};
             SetVertexShaderConstants(1, 0, noise);
             SetPixelShaderConstants(1, 0, noise);
             ApplyDefaultDeviceStates();
         },
         {{kFloat, 0, {0, 1, 0, 0}}, {kPixel, 0, {0, 0.5f, 1, 2}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        ExpectDeviceRegisters(c.expected);
    }
}

TEST_F(ShaderConstantTest, BindingSendsTheWholeTableAndTheDefaultStatesUnbind) {
    // Unbinding first makes the later bind of the same shader a real change, not one the cache
    // skips as equal.
    ASSERT_EQ(SetDeviceVertexShader(nullptr), 0);
    // Changes made while no constants go out (the engine's own shaders not in use)...
    ShaderSystem.shadersInUse = 0;
    // With shadersInUse at 0 the setters still record their values but send no constants. The
    // range 25 to 50 gives 50 / 25 = 2 and -1 / 25 = -0.04.
    SetDeviceFogMode(1);
    SetDeviceFogRange(25.0f, 50.0f);
    SetDeviceFogDensity(0.5f);
    ShaderSystem.shadersInUse = 1;
    float fog[4] = {};
    ASSERT_TRUE(gpu_testing::ReadGpuShaderConstants(Device.device, GpuShaderConstants::VertexFloat,
                                                    kVertexRegisterFog, 1, fog));
    // The device must still hold older fog values here; otherwise the check after binding would
    // not prove that the bind sent them.
    EXPECT_NE(fog[0], 2.0f);
    EXPECT_NE(fog[2], 0.5f);
    // ...reach a shader bound afterwards.
    ASSERT_EQ(SetDeviceVertexShader(ShaderSystem.vertexShaders[kEngineVertexShaderEntry]), 0);
    ExpectDeviceRegisters(
        {{GpuShaderConstants::VertexFloat, kVertexRegisterFog, {2.0f, -0.04f, 0.5f, 2.7182817f}},
         {GpuShaderConstants::VertexBool, 1, {1}}});

    gpu_testing::StartRecordingGpuCalls();
    // Any format other than -1 will do: it lets the check below see that the default states reset
    // it.
    Batch.deviceVertexFormat = kVertexFormat2D[1];
    ASSERT_EQ(ApplyDefaultDeviceStates(), 0);
    EXPECT_EQ(Batch.deviceVertexFormat, -1);  // the next draw sets its format again
    EXPECT_EQ(gpu_testing::GetBoundGpuShader(Device.device, 0), nullptr);
    EXPECT_EQ(gpu_testing::GetBoundGpuShader(Device.device, 1), nullptr);
    // Device and cache have to agree that nothing is bound, or a later set of the same shader
    // would be skipped as unchanged.
    EXPECT_EQ(DeviceCache.vertexShader, nullptr);
    EXPECT_EQ(DeviceCache.pixelShader, nullptr);
    // One call unbinds the vertex shader and one the pixel shader.
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::Shader), 2);
    ASSERT_EQ(ApplyDefaultDeviceStates(), 0);
    EXPECT_EQ(CountRecordedGpuCalls(GpuCall::Shader), 2);  // nothing bound: nothing to unset
}

}  // namespace
