// The model system's upkeep on the running engine: the sine table, the texture images, the
// default textures, the device buffers across a device rebuild, and the deletion of bases and
// instances with their physics objects. Nothing in the engine makes a model: the tests place
// the records as a loader would.
#include "engine/scene3d/model_system.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "engine/window/engine.h"
#include "engine/window/graphics_restarts.h"
#include "engine/window/window_mode.h"
#include "platform/gpu/gpu_testing.h"
#include "tests/support/bmp_file.h"
#include "tests/support/test_support.h"

namespace {

// Appends to a pointer table and returns the item's slot, which callers build handles from. It
// does not look for emptied slots, so a new record goes behind the last one even after a deletion.
template <typename Item>
int AddToTable(ModelTable<Item>* table, Item* item) {
    if (table->count == table->capacity) {
        // From an empty table the capacity goes 0, 4, 12, 28. The added 4 is what lets a capacity
        // of 0 grow at all.
        table->capacity = table->capacity * 2 + 4;
        table->items = static_cast<Item**>(TV_REALLOC(table->items, sizeof(Item*) * table->capacity));
    }
    table->items[table->count] = item;
    return table->count++;
}

// Gives zeroed storage without running constructors, so it suits plain records in which zero means
// empty or null. The blocks are counted under this file's name by the engine's allocator, which
// the allocation dump in the last test relies on.
template <typename Block>
Block* NewBlocks(int count) {
    return static_cast<Block*>(TV_ALLOC_ZERO(sizeof(Block) * count));
}

// Starts and ends a whole engine around each test, so the global ModelSystem, Screen and Device
// that a test changes do not reach the next one. The helpers fill in the links and counts that
// deletion later depends on.
class ModelSystemTest : public ::testing::Test {
  protected:
    // The GPU profile and failure settings are reset before StartEngine, so the device is made
    // under the defaults and not under what an earlier test left. The window mode is also chosen
    // before the start.
    void SetUp() override {
        platform::testing::ResetGpuProfile();
        platform::testing::SetGpuFailures({});
        ChangeWindowMode(1);
        ASSERT_EQ(StartEngine(), 0);
        // Without hardware rendering the model system stays not ready, and the tests below would
        // have nothing to work on, so the set-up stops here instead.
        ASSERT_EQ(Screen.hardwareRendering, 1);
        ASSERT_EQ(ModelSystem.modelReady, 1);
        // Drawing goes to the back screen because ReadBackScreen takes its pixels from there.
        SetDrawTarget(BackScreen);
    }
    // This also runs after a failed assertion in SetUp and after tests that have already called
    // TerminateModelSystem themselves.
    void TearDown() override { EndEngine(); }

    std::string Log() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }

    std::vector<uint32_t> ReadBackScreen() { return test_support::ReadBackScreen(); }

    // A base of the given meshes (each three vertices of the bucket's stride, one triangle).
    int AddBase(std::vector<ModelMesh> meshes) {
        auto* base = NewBlocks<ModelBase>(1);
        // The base counts as one reference to itself, and AddInstance adds one for each instance:
        // a base with two instances stands at 3.
        base->refCount = 1;
        base->meshCount = static_cast<int>(meshes.size());
        base->meshes = NewBlocks<ModelMesh>(base->meshCount);
        // The mesh records are copied, but their vertex and index pointers still lead to the
        // caller's arrays, which must outlive any building of buffers from them.
        std::copy(meshes.begin(), meshes.end(), base->meshes);
        // A base handle is the slot with a flag bit set. Masking with kModelBaseSlotMask, as
        // AddInstance does, gives the slot back.
        return AddToTable(&ModelSystem.bases, base) | kModelBaseHandleFlag;
    }

    // Builds an instance and puts it at the front of its base's doubly linked list. The base must
    // have its final mesh count by now, because the array of buffer pointers is sized from it.
    int AddInstance(int baseHandle) {
        ModelBase* base = ModelSystem.bases.items[baseHandle & kModelBaseSlotMask];
        auto* instance = NewBlocks<ModelInstance>(1);
        // The counter is raised first and then cut to 11 bits: the ids run up to 2047, and a
        // counter of 2048 gives 0.
        instance->checkId = ++ModelSystem.instanceCounter & 0x7FF;
        instance->base = base;
        instance->baseHandle = baseHandle;
        instance->meshBuffers = NewBlocks<platform::GpuBuffer*>(base->meshCount);
        // The old front instance has to be linked in both directions before firstInstance is
        // overwritten, or the rest of the list would be lost.
        instance->next = base->firstInstance;
        if (base->firstInstance != nullptr) base->firstInstance->previous = instance;
        base->firstInstance = instance;
        ++base->instanceCount;
        ++base->refCount;
        const int slot = AddToTable(&ModelSystem.instances, instance);
        // The handle needs the slot as well as the check id, so it can be made only once the
        // instance is in the table.
        instance->handle = MakeHandleValue(ModelInstanceHandle, instance->checkId, slot);
        return instance->handle;
    }

    test_support::ScopedTempDirectory directory;
};

TEST_F(ModelSystemTest, SineTableAndStartOnlyOnceWithADevice) {
    EXPECT_EQ(ModelSystem.sineTable[0], 0.0f);
    // 65536 entries make a full turn, so 16384 is a quarter turn with sine 1 and 49152 is three
    // quarters with sine -1.
    EXPECT_EQ(ModelSystem.sineTable[16384], 1.0f);
    // This is the sine of pi rounded to float, not of pi itself, so it misses zero slightly. The
    // exact comparison holds the table to that value.
    EXPECT_EQ(ModelSystem.sineTable[32768], -8.742278e-08f);
    EXPECT_EQ(ModelSystem.sineTable[49152], -1.0f);
    // A false value serves as a marker: a second initialisation that refilled the table would
    // replace it with a tiny sine.
    ModelSystem.sineTable[1] = 5.0f;
    EXPECT_EQ(InitModelSystem(), 0);
    EXPECT_EQ(ModelSystem.sineTable[1], 5.0f);  // already ready: nothing is done again

    TerminateModelSystem();
    EXPECT_EQ(ModelSystem.modelReady, 0);
    // Having no device is not an error for InitModelSystem: it returns 0 but leaves modelReady at
    // 0, so callers must look at the flag and not at the result.
    Screen.hardwareRendering = 0;
    EXPECT_EQ(InitModelSystem(), 0);
    EXPECT_EQ(ModelSystem.modelReady, 0);
    // Put back before TearDown, because the engine being ended was started with hardware
    // rendering.
    Screen.hardwareRendering = 1;
}

TEST_F(ModelSystemTest, TextureImagesAreNormalMapsScaledToPowersOfTwo) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bmp;
        int bump;
        int flip;
        int width, height;
        std::vector<std::pair<int, uint32_t>> pixels;  // x + width * y, expected XRGB
    };
    // Red, green and blue hold the normal's x, y and z, with 0 stored as 0x80 and 1 as 0xFF. A
    // slope of 1 gives components of about 0.707, stored roughly 90 steps from the middle: 0x25 is
    // 37 and 0xDA is 218.
    const std::vector<Case> cases = {
        {"a flat height map points straight out",
         test_support::MakeBmp24(4, 4, [](int, int) { return 0x646464u; }),
         1,
         0,
         4,
         4,
         {{0, 0x8080FF}, {15, 0x8080FF}}},
        // Heights 0 and 255 side by side, wrapping: slopes of +1 and -1 along x.
        {"slopes tilt the normal",
         test_support::MakeBmp24(2, 1, [](int x, int) { return x == 0 ? 0u : 0xFFFFFFu; }),
         1,
         0,
         2,
         1,
         {{0, 0x2580DA}, {1, 0xDA80DA}}},
        // (the filtering blit's rounding is its own: only the size is checked)
        {"300 x 200 scales to 512 x 256",
         test_support::MakeBmp24(300, 200, [](int, int) { return 0x102030u; }),
         0,
         0,
         512,
         256,
         {}},
        {"flipped top to bottom",
         test_support::MakeBmp24(1, 2, [](int, int y) { return y == 0 ? 0xFF0000u : 0x0000FFu; }),
         0,
         1,
         1,
         2,
         {{0, 0x0000FF}, {1, 0xFF0000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuffer colour{}, alpha{};
        // The first member is null and the picture is given by address and size, so it is read
        // from memory.
        const ModelImageSource source{nullptr, c.bmp.data(), static_cast<int>(c.bmp.size())};
        ASSERT_EQ(MakeNormalMapFromBump(&colour, &alpha, source, {}, c.bump, 1.0f, c.flip), 0);
        EXPECT_EQ(colour.width, c.width);
        EXPECT_EQ(colour.height, c.height);
        // No alpha source was given, so the alpha image must stay unloaded, and the colour image
        // is the one thing to release.
        EXPECT_EQ(alpha.pixels, nullptr);
        // The index is split back into x and y: at width 4, index 15 is pixel (3, 3). The mask
        // drops the alpha byte.
        for (const auto& [at, expected] : c.pixels)
            EXPECT_EQ(GetPixelArgb(&colour, at % c.width, at / c.width) & 0xFFFFFF, expected) << at;
        ReleaseImageBuffer(&colour);
    }

    // Only sides that are not powers of two are scaled, each at most half the device's largest
    // texture: with 16 x 16 textures a 16 x 4 picture stays, a 12 x 3 one becomes 8 x 4.
    const platform::GpuCaps caps = Device.caps;
    // Lowering the limit in place lets small pictures reach it. A scaled side may be at most 16 /
    // 2 = 8, so 12 becomes 8 instead of 16 and 3 becomes 4. The side of 16 is already a power of
    // two and keeps its size.
    Device.caps.maxTextureWidth = Device.caps.maxTextureHeight = 16;
    for (auto [width, height, scaledWidth, scaledHeight] :
         {std::array{16, 4, 16, 4}, std::array{12, 3, 8, 4}}) {
        const std::vector<uint8_t> bmp =
            test_support::MakeBmp24(width, height, [](int x, int) { return 0x10u * x; });
        ImageBuffer colour{}, alpha{};
        ASSERT_EQ(MakeNormalMapFromBump(&colour, &alpha, {nullptr, bmp.data(), static_cast<int>(bmp.size())},
                                        {}, 0, 1.0f, 0),
                  0);
        EXPECT_EQ(colour.width, scaledWidth) << width << " x " << height;
        EXPECT_EQ(colour.height, scaledHeight) << width << " x " << height;
        ReleaseImageBuffer(&colour);
    }
    // The real limits come back before the device is used further and before the engine ends.
    Device.caps = caps;

    // Without a colour source the colour is opaque white of the alpha image's size; a source
    // that is no image fails with nothing left loaded.
    const std::vector<uint8_t> alphaBmp = test_support::MakeBmp24(3, 5, [](int, int) { return 0x808080u; });
    ImageBuffer colour{}, alpha{};
    const ModelImageSource alphaSource{nullptr, alphaBmp.data(), static_cast<int>(alphaBmp.size())};
    ASSERT_EQ(MakeNormalMapFromBump(&colour, &alpha, {}, alphaSource, 0, 1.0f, 0), 0);
    // Neither 3 nor 5 is a power of two, yet both sizes stay: with an alpha source alone the
    // images are not scaled.
    EXPECT_EQ(colour.width, 3);
    EXPECT_EQ(alpha.height, 5);
    EXPECT_EQ(GetPixelArgb(&colour, 2, 4) & 0xFFFFFF, 0xFFFFFFu);
    ReleaseImageBuffer(&colour);
    ReleaseImageBuffer(&alpha);
    const uint8_t junk[16] = {1, 2, 3};
    // The alpha source is valid here and the colour source is not. Both buffers must come back
    // empty, so a caller has nothing to release after -1.
    EXPECT_EQ(MakeNormalMapFromBump(&colour, &alpha, {nullptr, junk, 16}, alphaSource, 0, 1.0f, 0), -1);
    EXPECT_EQ(colour.pixels, nullptr);
    EXPECT_EQ(alpha.pixels, nullptr);
}

TEST_F(ModelSystemTest, DefaultTexturesAreRebuiltIntoTheirGraphs) {
    // The engine makes no graphs for them: the reload is refused quietly.
    EXPECT_EQ(ReloadModelTextures(), 0);

    const int sizes[3][2] = {{8, 8}, {256, 8}, {256, 8}};
    for (int i = 0; i < 3; ++i) {
        ModelSystem.defaultTextures[i] = CreateBlankGraph(sizes[i][0], sizes[i][1]);
        ASSERT_GE(ModelSystem.defaultTextures[i], 0);
    }
    // The reload has to work with colour keying switched on and must leave the setting as it found
    // it. Keying during the transfers could drop texels that match the key.
    SetApplyColorKey(1);
    ASSERT_EQ(ReloadModelTextures(), 0);
    EXPECT_EQ(Graphics.draw.colorKeyNotApplied, 0);  // restored after the transfers

    ClearDrawTarget(nullptr);
    // The graphs are 8 rows high and stand 10 rows apart, so screen rows 7, 17 and 27 are the last
    // rows of the first, second and third.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(PutGraph(0, 10 * i, ModelSystem.defaultTextures[i], 0), 0);
    const std::vector<uint32_t> screen = ReadBackScreen();
    EXPECT_EQ(screen[7 * 640 + 7], 0xFFFFFFu);
    for (int x = 0; x < 256; ++x) {
        // The second texture has four flat bands of 64 columns: 0, 0x555555, 0xAAAAAA and
        // 0xFFFFFF. Column 200 lies in band 3 and is white. The third is a smooth ramp, with
        // column 128 at 0x808080.
        EXPECT_EQ(screen[17 * 640 + x], 0x555555u * (x / 64)) << x;
        EXPECT_EQ(screen[27 * 640 + x], 0x010101u * x) << x;
    }
}

TEST_F(ModelSystemTest, DeviceBuffersAreSharedPerBucketAndSurviveADeviceRebuild) {
    const int stride = 52 + 16 + 12;  // rigid, one texture-coordinate set
    std::vector<uint8_t> vertices(3 * stride);
    for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<uint8_t>(i);
    static const uint16_t kTriangle[3] = {0, 2, 1};
    // The mesh points at the vertex vector and the index array, and both stay alive until the test
    // ends, past the device rebuild.
    ModelMesh rigid{0, 0, 1, 3, {3, 0}, vertices.data(), kTriangle, 1, nullptr, 0, 0};
    ModelMesh skinned = rigid;
    skinned.vertexKind = 1;  // drawn only through shaders
    // The two equal rigid meshes must share one buffer, while the skinned one must get none.
    const int baseHandle = AddBase({rigid, rigid, skinned});
    const int instanceHandle = AddInstance(baseHandle);
    ModelBase* base = ModelSystem.bases.items[0];
    ModelInstance* instance = ModelSystem.instances.items[0];

    // Run after the first build and again after the rebuild. It fetches the record from the base
    // each time, since the rebuild may have put another one there.
    auto check = [&] {
        ASSERT_EQ(base->buffersReady, 1);
        const int bucket = 1;  // rigid, variant 0, one set
        ASSERT_EQ(base->bucketCounts[bucket], 1);
        ModelVertexBuffer* record = base->buckets[bucket];
        EXPECT_EQ(base->meshes[0].buffer, record);
        EXPECT_EQ(base->meshes[1].buffer, record);
        // The first mesh puts 3 vertices into the shared buffer, so the second starts at vertex 3.
        EXPECT_EQ(base->meshes[1].firstVertex, 3);
        EXPECT_EQ(base->meshes[2].buffer, nullptr);
        EXPECT_EQ(record->stride, stride);
        EXPECT_EQ(record->vertexFormat, 0xD2 | 0x20100);
        void* indices = nullptr;
        ASSERT_EQ(platform::LockGpuBuffer(record->indexBuffer, 0, 12, &indices, 0), platform::kGpuOk);
        // The second mesh's indices are moved by its first vertex: 0, 2, 1 become 3, 5, 4. The six
        // 16-bit indices are the 12 bytes locked above.
        const std::vector<uint16_t> expected = {0, 2, 1, 3, 5, 4};
        EXPECT_EQ(std::vector<uint16_t>(static_cast<uint16_t*>(indices), static_cast<uint16_t*>(indices) + 6),
                  expected);
        platform::UnlockGpuBuffer(record->indexBuffer);
        // The one set-up call on the base also fills in the buffers of its instances, again
        // leaving out the skinned mesh.
        EXPECT_NE(instance->meshBuffers[0], nullptr);
        EXPECT_EQ(instance->meshBuffers[2], nullptr);
    };
    ASSERT_EQ(SetupModelVertexBuffers(baseHandle, 0), 0);
    check();
    EXPECT_EQ(SetupModelVertexBuffers(baseHandle, 0), 0);  // ready: left alone
    EXPECT_EQ(SetupModelVertexBuffers(0, 0), -1);

    ASSERT_EQ(RecoverLostDevice(), 0);
    check();

    // This drops the device buffers and clears each pointer to them, while the base and instance
    // records stay, which is why they can still be read below.
    ReleaseAllModelBuffers();
    EXPECT_EQ(base->buffersReady, 0);
    EXPECT_EQ(base->buckets[1], nullptr);
    EXPECT_EQ(base->meshes[0].buffer, nullptr);
    EXPECT_EQ(instance->meshBuffers[0], nullptr);
    EXPECT_EQ(CreateInstanceVertexBuffers(instanceHandle + 1), -1);
}

TEST_F(ModelSystemTest, DeletingAnInstanceDeletesItsPhysicsAndTheEndDeletesTheRest) {
    const int baseHandle = AddBase({});
    ModelBase* base = ModelSystem.bases.items[0];
    base->shapeCount = 1;
    base->shapes = NewBlocks<btCollisionShape*>(1);
    // The shape belongs to the base, and the instance's bodies merely use it. Deleting the
    // instance must leave it for the base to delete.
    base->shapes[0] = new btSphereShape(1.0f);
    base->textureCount = 1;
    base->textures = NewBlocks<ModelTexture>(1);
    base->textures[0].graph = CreateBlankGraph(4, 4);
    base->frameCount = 2;
    // Just the second of the two frame caches is filled, so the release also meets an empty entry.
    base->frameCaches = NewBlocks<void*>(2);
    base->frameCaches[1] = TV_ALLOC(16);

    const int first = AddInstance(baseHandle);
    // The newer instance goes to the front of the list, so deleting the first one later takes away
    // the tail and leaves the front in place.
    const int second = AddInstance(baseHandle);
    ModelInstance* instance = ModelSystem.instances.items[0];
    ModelPhysicsWorld& physics = instance->physics;
    // The dispatcher uses the configuration, and the world uses all four objects made before it.
    // Bullet takes ownership of none of them, so the instance has to delete the world first and
    // then its parts.
    physics.configuration = new btDefaultCollisionConfiguration();
    physics.dispatcher = new btCollisionDispatcher(physics.configuration);
    physics.broadphase = new btDbvtBroadphase();
    physics.solver = new btSequentialImpulseConstraintSolver();
    physics.world = new btDiscreteDynamicsWorld(physics.dispatcher, physics.broadphase, physics.solver,
                                                physics.configuration);
    physics.groundShape = new btStaticPlaneShape(btVector3(0, 1, 0), 0);
    instance->bodyCount = 2;
    instance->bodies = NewBlocks<ModelRigidBody>(2);
    btRigidBody* bodies[2];
    for (int i = 0; i < 2; ++i) {
        // A Bullet body does not own its motion state, so the deletion must free that separately.
        // The body must also leave the world before it is freed.
        auto* motion = new btDefaultMotionState();
        bodies[i] = new btRigidBody(1.0f, motion, base->shapes[0]);
        physics.world->addRigidBody(bodies[i]);
        instance->bodies[i] = {bodies[i], base->shapes[0], i};
    }
    instance->jointCount = 1;
    instance->joints = NewBlocks<ModelJoint>(1);
    // The constraint keeps references to both bodies, so it has to leave the world and be deleted
    // before they are.
    instance->joints[0].constraint =
        new btPoint2PointConstraint(*bodies[0], *bodies[1], btVector3(0, 0, 0), btVector3(0, 1, 0));
    physics.world->addConstraint(instance->joints[0].constraint);
    instance->overrides = NewBlocks<ModelTextureOverride>(1);
    instance->overrides[0].inUse = 1;
    instance->overrides[0].texture.graph = CreateBlankGraph(4, 4);
    // The handle is saved now because the instance that holds it is gone when it is checked.
    const int overrideGraph = instance->overrides[0].texture.graph;

    EXPECT_EQ(DeleteModelInstance(second + 1), -1);
    EXPECT_EQ(DeleteModelInstance(first), 0);
    // The slot is emptied and the table is not closed up, so the second instance keeps slot 1 and
    // its handle stays good.
    EXPECT_EQ(ModelSystem.instances.items[0], nullptr);
    EXPECT_EQ(IsGraphHandleValid(overrideGraph), 0);
    EXPECT_EQ(base->refCount, 2);  // itself and the second instance
    EXPECT_EQ(base->firstInstance, ModelSystem.instances.items[1]);
    EXPECT_EQ(DeleteModelInstance(first), -1);

    // The end deletes the second instance and the base; no block of the model system is
    // left (the sanitizer build also finds no physics object left behind).
    const int baseGraph = base->textures[0].graph;
    EXPECT_EQ(TerminateModelSystem(), 0);
    EXPECT_EQ(IsGraphHandleValid(baseGraph), 0);
    EXPECT_EQ(ModelSystem.bases.items, nullptr);
    // The dump is added to the log, so the length before it marks where the text to be searched
    // begins.
    const size_t logSize = Log().size();
    DumpAllocations();
    const std::string dump = Log().substr(logSize);
    // (tags keep a file name's last 15 characters)
    EXPECT_EQ(dump.find("odel_system.cpp"), std::string::npos) << dump;
    // Blocks made by the helpers above carry this file's tag, not the model system's, so both tags
    // have to be searched for.
    EXPECT_EQ(dump.find("system_test.cpp"), std::string::npos) << dump;
}

}  // namespace
