// Matrix and rectangle maths, the projection rebuild and the light table.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/handle.h"
#include "engine/graphics/device/camera.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/device/lights.h"
#include "engine/graphics/device/matrix_math.h"

namespace {

// The move sits in elements 12 to 14, the fourth row, which is the layout for row vectors
// multiplied from the left.
Matrix4 Translation(float x, float y, float z) {
    Matrix4 m;
    MakeIdentityMatrix(&m);
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

// The angle is pi / 3. Element 5 is 1 / tan(30 degrees) = 1.7320508, and element 0 is that times
// the aspect 0.75. Depth uses 10000 / 9990 = 1.001001, and element 14 is -10 times it. The 1 in
// element 11 passes z on as w.
TEST(MatrixMathTest, PerspectiveOfSixtyDegrees) {
    Matrix4 m;
    ASSERT_EQ(MakePerspectiveMatrix(&m, 1.0471976f, 10.0f, 10000.0f, 0.75f), 0);
    EXPECT_FLOAT_EQ(m.m[5], 1.7320508f);
    EXPECT_FLOAT_EQ(m.m[0], 1.2990381f);
    EXPECT_FLOAT_EQ(m.m[10], 1.001001f);
    EXPECT_FLOAT_EQ(m.m[14], -10.01001f);
    EXPECT_EQ(m.m[11], 1.0f);
    EXPECT_EQ(m.m[15], 0.0f);
}

// Three builds are refused: near equal to far, an angle of zero, and a depth of about 0.00001. The
// byte comparison shows that a refusal does not write part of a matrix first.
TEST(MatrixMathTest, DegenerateProjectionsLeaveTheOutputUntouched) {
    Matrix4 m = Translation(7, 7, 7), before = m;
    EXPECT_EQ(MakePerspectiveMatrix(&m, 1.0f, 10.0f, 10.0f, 1.0f), -1);
    EXPECT_EQ(MakePerspectiveMatrix(&m, 0.0f, 1.0f, 10.0f, 1.0f), -1);
    EXPECT_EQ(MakeOrthoMatrix(&m, 1.0f, 5.0f, 5.00001f, 1.0f), -1);
    EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
    // A negative aspect is the screen's: 480 / 640 before any mode is set.
    ASSERT_EQ(MakePerspectiveMatrix(&m, 1.0471976f, 10.0f, 10000.0f, -1.0f), 0);
    EXPECT_FLOAT_EQ(m.m[0], 1.2990381f);
}

// A size of 2 gives a scale of 2 / 2 = 1, and depth from 0 to 1 needs neither scaling nor moving.
TEST(MatrixMathTest, OrthographicOfSizeTwoIsTheIdentity) {
    Matrix4 m, identity;
    ASSERT_EQ(MakeOrthoMatrix(&m, 2.0f, 0.0f, 1.0f, 1.0f), 0);
    MakeIdentityMatrix(&identity);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m.m[i], identity.m[i]) << i;
}

TEST(MatrixMathTest, InverseRefusesNearSingularMatrices) {
    Matrix4 m = Translation(3, -4, 5), inverse;
    ASSERT_EQ(InvertMatrix(&inverse, &m), 0);
    EXPECT_FLOAT_EQ(inverse.m[12], -3.0f);
    EXPECT_FLOAT_EQ(inverse.m[13], 4.0f);
    EXPECT_FLOAT_EQ(inverse.m[14], -5.0f);
    // The matrix could be inverted in exact arithmetic, but its determinant is under the limit.
    // The output must keep the earlier inverse, so a caller has to check the result.
    Matrix4 tiny = {};
    tiny.m[0] = 5e-8f;
    tiny.m[5] = tiny.m[10] = tiny.m[15] = 1.0f;  // determinant 5e-8
    Matrix4 untouched = inverse;
    EXPECT_EQ(InvertMatrix(&inverse, &tiny), -1);
    EXPECT_EQ(std::memcmp(&inverse, &untouched, sizeof inverse), 0);
}

TEST(MatrixMathTest, ProductMayWriteOverItsInput) {
    Matrix4 a, b = Translation(1, 2, 3);
    MakePerspectiveMatrix(&a, 1.0f, 1.0f, 50.0f, 1.0f);
    a.m[1] = 0.25f;
    Matrix4 separate, copy = a;
    MultiplyMatrices(&separate, &a, &b);
    // The output is also the left input here, so the product has to be as if the input were read
    // in full before being overwritten.
    MultiplyMatrices(&copy, &copy, &b);
    EXPECT_EQ(std::memcmp(&separate, &copy, sizeof copy), 0);
    EXPECT_FLOAT_EQ(separate.m[12], 1.0f * a.m[12] + a.m[15] * 1.0f);
}

TEST(MatrixMathTest, ViewportMatrixMapsClipCornersToTheTarget) {
    Matrix4 viewport;
    MakeViewportMatrix(&viewport, 320.0f, 240.0f, 640.0f, 480.0f);
    // With centre 320 and half width 320, x = -1 lands on -320 + 320 = 0. The y scale is negative,
    // so y = 1 lands on -240 + 240 = 0, the top row.
    Vector3 topLeft = TransformVector({-1.0f, 1.0f, 0.0f}, &viewport);
    Vector3 bottomRight = TransformVector({1.0f, -1.0f, 0.0f}, &viewport);
    EXPECT_FLOAT_EQ(topLeft.x, 0.0f);
    EXPECT_FLOAT_EQ(topLeft.y, 0.0f);
    EXPECT_FLOAT_EQ(bottomRight.x, 640.0f);
    EXPECT_FLOAT_EQ(bottomRight.y, 480.0f);
    // A direction takes the scale but not the move, so x is 320 and not 640.
    Vector3 direction = TransformVectorNoMove({1.0f, 0.0f, 0.0f}, &viewport);
    EXPECT_FLOAT_EQ(direction.x, 320.0f);
}

TEST(MatrixMathTest, LookAtPutsTheTargetOnThePositiveZAxis) {
    Vector3 eye = {320.0f, 240.0f, -415.0f}, target = {320.0f, 240.0f, -414.0f}, up = {0.0f, 1.0f, 0.0f};
    Matrix4 view;
    MakeLookAtMatrix(&view, &eye, &target, &up);
    // The eye is at z = -415 and looks towards larger z, so a point at z = 0 is 415 in front of
    // it. The next point, 10 further along x, must stay at +10, which shows that the view is not
    // mirrored.
    Vector3 seen = TransformVector({320.0f, 240.0f, 0.0f}, &view);
    EXPECT_NEAR(seen.x, 0.0f, 1e-4);
    EXPECT_NEAR(seen.y, 0.0f, 1e-4);
    EXPECT_FLOAT_EQ(seen.z, 415.0f);
    Vector3 right = TransformVector({330.0f, 240.0f, 0.0f}, &view);
    EXPECT_FLOAT_EQ(right.x, 10.0f);
}

TEST(MatrixMathTest, ClipRectToRectCases) {
    const IntRect clip = {0, 0, 640, 480};
    struct Case {
        // A rectangle wholly outside collapses onto the nearest edge: 700 to 800 becomes 640 to
        // 640. A reversed one has its right and bottom raised to its left and top, so 5, 5, 2, 2
        // ends as an empty rectangle at 5, 5.
        IntRect in, out;
    } cases[] = {
        {{-10, -10, 5, 5}, {0, 0, 5, 5}},     {{700, 10, 800, 20}, {640, 10, 640, 20}},
        {{5, 5, 2, 2}, {5, 5, 5, 5}},         {{10, 500, 20, 600}, {10, 480, 20, 480}},
        {{-50, -50, -20, -20}, {0, 0, 0, 0}},
    };
    for (Case& c : cases) {
        IntRect rect = c.in;
        EXPECT_EQ(ClipRectToRect(&rect, &clip), 0);
        EXPECT_EQ(rect.left, c.out.left);
        EXPECT_EQ(rect.top, c.out.top);
        EXPECT_EQ(rect.right, c.out.right);
        EXPECT_EQ(rect.bottom, c.out.bottom);
    }
}

TEST(MatrixMathTest, UnitVectorAndDotProduct) {
    Vector3 unit = MakeUnitVector(1.0f, -1.0f, 1.0f);
    EXPECT_FLOAT_EQ(unit.x, 0.57735026f);
    EXPECT_FLOAT_EQ(unit.y, -0.57735026f);
    EXPECT_FLOAT_EQ(DotVectors(&unit, &unit), 1.0f);
}

TEST(CameraTest, ProjectionRebuildsFromTheDrawAreaAspect) {
    // No engine runs here, so each value that the projection is built from is set by hand. The
    // aspect is 480 / 640 = 0.75.
    Graphics.drawWidth = 640;
    Graphics.drawHeight = 480;
    Graphics.projection.aspectScale = 1.0f;
    Graphics.projection.outputScale = 1.0f;
    Graphics.projection.nearZ = 10.0f;
    Graphics.projection.farZ = 10000.0f;
    ASSERT_EQ(SetPerspectiveFov(1.0471976f), 0);
    EXPECT_FLOAT_EQ(Graphics.projection.projectionMatrix.m[0], 1.2990381f);
    // A successful build also becomes the projection in use, not just the stored one.
    EXPECT_EQ(std::memcmp(&Graphics.projectionMatrix, &Graphics.projection.projectionMatrix, sizeof(Matrix4)),
              0);

    // A refused build keeps the previous projection; a user matrix is taken as it is.
    Matrix4 previous = Graphics.projection.projectionMatrix;
    SetProjectionNearFar(5.0f, 5.0f);
    EXPECT_EQ(std::memcmp(&Graphics.projection.projectionMatrix, &previous, sizeof previous), 0);
    Matrix4 user = Translation(1, 2, 3);
    SetUserProjection(&user);
    EXPECT_EQ(Graphics.projection.projectionMode, 2);
    EXPECT_EQ(Graphics.projectionMatrix.m[13], 2.0f);

    SetViewCentre(100.0f, 50.0f);
    EXPECT_FLOAT_EQ(Graphics.viewportMatrix.m[12], 100.0f);
    // Moving the view centre changes the offset, while the scale stays at half the draw width.
    EXPECT_FLOAT_EQ(Graphics.viewportMatrix.m[0], 320.0f);
}

// The lights live in the global Graphics and no engine clears them between tests, so the fixture
// empties the table. The slot counts that the tests expect need it empty at the start.
class LightTableTest : public ::testing::Test {
  protected:
    void TearDown() override {
        LightTable& table = Graphics.kept.lights;
        // The end index is read again on each turn because DeleteLight can lower it. The null test
        // passes over slots emptied earlier.
        for (int slot = 0; slot < table.endIndex; ++slot) {
            if (table.slots[slot] != nullptr) DeleteLight(table.slots[slot]->handle);
        }
    }
    // The slot is used without a check, so the handle must belong to a light that still exists.
    int DeviceIndexOf(int handle) { return Graphics.kept.lights.slots[HandleSlot(handle)]->deviceIndex; }
};

TEST_F(LightTableTest, LightsTakeDeviceIndicesInSlotOrderByType) {
    int first = CreateDirLight({1.0f, -1.0f, 1.0f});
    int plain = AddLightHandle();  // type 0: takes part in no pass
    int second = CreateDirLight({0.0f, 0.0f, 1.0f});
    int third = CreateDirLight({0.0f, 1.0f, 0.0f});
    EXPECT_EQ(HandleKindOf(first), LightHandle);
    ApplyLights();
    EXPECT_EQ(DeviceIndexOf(first), 0);
    EXPECT_EQ(DeviceIndexOf(second), 1);
    EXPECT_EQ(DeviceIndexOf(third), 2);
    EXPECT_EQ(DeviceIndexOf(plain), -1);
    EXPECT_EQ(Graphics.kept.lights.highestDeviceIndex, 2);

    ASSERT_EQ(DeleteLight(second), 0);
    EXPECT_EQ(DeleteLight(second), -1);
    // Device indices are dealt out by ApplyLights, not by adding or deleting. After the second
    // light goes, the third moves from index 2 to 1 on this call.
    ApplyLights();
    EXPECT_EQ(DeviceIndexOf(third), 1);
    EXPECT_EQ(Graphics.kept.lights.highestDeviceIndex, 1);
}

TEST_F(LightTableTest, DeletingTheLastSlotMovesTheEndIndexDown) {
    int a = AddLightHandle();
    int b = AddLightHandle();
    int c = AddLightHandle();
    DeleteLight(b);
    // Slot 1 is now a hole below the used slot 2, so the end stays at 3. Deleting slot 2 then
    // takes the end back past the hole to 1.
    EXPECT_EQ(Graphics.kept.lights.endIndex, 3);
    DeleteLight(c);
    EXPECT_EQ(Graphics.kept.lights.endIndex, 1);
    DeleteLight(a);
    EXPECT_EQ(Graphics.kept.lights.endIndex, 0);
    EXPECT_EQ(Graphics.kept.lights.count, 0);
}

TEST_F(LightTableTest, CheckIdWrapsAfter2048AndBadHandlesAreRefused) {
    // Each turn frees the slot again, so just the check id moves on. Counted from 0, 2048 lights
    // use the ids 0 to 2047 and bring the counter back to 0.
    for (int i = 0; i < 2048; ++i) DeleteLight(AddLightHandle());
    EXPECT_EQ(Graphics.kept.lights.nextCheckId, 0);
    int handle = AddLightHandle();
    EXPECT_EQ(HandleCheckId(handle), 0);
    EXPECT_EQ(DeleteLight(-1), -1);
    EXPECT_EQ(DeleteLight(MakeHandleValue(GraphHandle, 0, 0)), -1);
    // The kind and the slot are right but the check id is stale. The successful delete after it
    // shows that the refused calls left the light alone.
    EXPECT_EQ(DeleteLight(MakeHandleValue(LightHandle, 5, HandleSlot(handle))), -1);
    EXPECT_EQ(DeleteLight(handle), 0);
}

}  // namespace
