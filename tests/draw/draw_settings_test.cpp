/*
 * Checks how the draw settings in the global Graphics record react to ordinary, extreme and
 * invalid arguments, on a software screen. Each test calls a setter, then reads the stored fields
 * or makes draw calls to see whether they are accepted or refused. Return values carry the
 * verdict: 0 for accepted, -1 for refused. The fixture starts a new screen for each test, and one
 * test restarts it at 16 bits half way through.
 */
#include <gtest/gtest.h>

#include "tests/draw/draw_fixture.h"

namespace {

using DrawSettingsTest = SoftwareDrawTest;

TEST_F(DrawSettingsTest, BlendParameterIsClampedAndModesOutsideTheTableRefused) {
    // The parameter is clamped and the call still succeeds: 300 is stored as 255, -5 as 0.
    ASSERT_EQ(SetBlendModeParam(1, 300), 0);
    EXPECT_EQ(Graphics.draw.blendParam, 255);
    ASSERT_EQ(SetBlendModeParam(1, -5), 0);
    EXPECT_EQ(Graphics.draw.blendParam, 0);
    ASSERT_EQ(SetBlendModeParam(15, 10), 0);
    // A refused mode must change neither field, so mode 15 and parameter 10 of the last good call
    // remain.
    for (int mode : {16, -1, 1000}) {
        EXPECT_EQ(SetBlendModeParam(mode, 50), -1);
        EXPECT_EQ(Graphics.draw.blendMode, 15);
        EXPECT_EQ(Graphics.draw.blendParam, 10);
    }
}

TEST_F(DrawSettingsTest, VertexColourCarriesTheParameterOnlyWhenBlending) {
    // Channels are clamped one by one: 300 becomes FF, 128 is 80, -4 becomes 00.
    SetBrightRgb(300, 128, -4);
    EXPECT_EQ(Graphics.draw.brightColor, 0xFF8000u);
    EXPECT_EQ(PackVertexColor(), 0xFFFF8000u);
    // Mode 1 puts the parameter, 128 or 0x80, in the top byte, which was FF before.
    SetBlendModeParam(1, 128);
    EXPECT_EQ(PackVertexColor(), 0x80FF8000u);
    // Only the low 24 bits are stored; the 0x12 on top is dropped.
    SetBrightPacked(0x12345678);
    EXPECT_EQ(Graphics.draw.brightColor, 0x345678u);
}

TEST_F(DrawSettingsTest, NativeColoursOfBothScreenDepths) {
    EXPECT_EQ(ToNativeColor(255, 255, 255) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(ToNativeColor(58, 5, 5) & 0xFFFFFF, 0x3A0505u);
    int r, g, b;
    FromNativeColor(ToNativeColor(58, 5, 5), &r, &g, &b);
    EXPECT_EQ(r, 58);
    EXPECT_EQ(g, 5);

    StartSoftwareScreen(16);
    EXPECT_EQ(ToNativeColor(255, 255, 255), 0xFFFFu);
    FromNativeColor(31u << 11, &r, &g, &b);
    EXPECT_EQ(r, 255);
    // Five bits are scaled by 255 / 31 and rounded down: 16 * 255 / 31 is 131.6, hence 131, where
    // repeating the high bits would give 132.
    FromNativeColor(16u << 11, &r, &g, &b);
    EXPECT_EQ(r, 131);
    EXPECT_EQ(g, 0);
}

TEST_F(DrawSettingsTest, DrawAreaIsOrderedClampedAndMayBeEmpty) {
    ASSERT_EQ(SetClipArea(100, 100, 50, 50), 0);
    EXPECT_EQ(Graphics.drawArea.left, 50);
    EXPECT_EQ(Graphics.drawArea.bottom, 100);
    ASSERT_EQ(SetClipArea(-20, 10, 900, 700), 0);
    EXPECT_EQ(Graphics.drawArea.left, 0);
    EXPECT_EQ(Graphics.drawArea.right, 640);
    EXPECT_EQ(Graphics.drawArea.bottom, 480);
    EXPECT_EQ(Graphics.drawAreaF[2], 640.0f);

    // Left equals right, so the area has no width. Draws into it count as success and return 0,
    // not as errors.
    ASSERT_EQ(SetClipArea(10, 10, 10, 200), 0);
    EXPECT_EQ(Graphics.draw.drawAreaEmpty, 1);
    const int graph = CreateBlankGraph(8, 8);
    EXPECT_EQ(PutGraph(0, 0, graph, 1), 0);
    EXPECT_EQ(FillRectangle(0, 0, 10, 10, 0), 0);
    EXPECT_EQ(PutEllipse(5, 5, 3, 3, 0, 1), 0);
    ASSERT_EQ(SetClipArea(0, 0, 640, 480), 0);
    EXPECT_EQ(Graphics.draw.drawAreaEmpty, 0);
}

TEST_F(DrawSettingsTest, BlendImageMustBeValidAndLargeEnough) {
    const int small = CreateBlankGraph(8, 8);
    const int large = CreateBlankGraph(64, 64);
    EXPECT_EQ(SetBlendImage(0x0800FFFF, 10, 10), -1);
    EXPECT_EQ(Graphics.draw.blendGraph, -1);
    ASSERT_EQ(SetBlendImage(small, 300, -1), 0);
    EXPECT_EQ(Graphics.draw.blendBorderParam, 255);
    EXPECT_EQ(Graphics.draw.blendBorderRange, 0);
    // Graph calls refuse a graph larger than the blend image; shapes still draw.
    EXPECT_EQ(PutGraph(0, 0, large, 1), -1);
    EXPECT_EQ(PutGraph(0, 0, small, 1), 0);
    EXPECT_EQ(FillRectangle(0, 0, 4, 4, 0), 0);
    // Passing -1 removes the blend image and with it the size limit, so the large graph draws
    // again.
    ASSERT_EQ(SetBlendImage(-1, 0, 0), 0);
    EXPECT_EQ(PutGraph(0, 0, large, 1), 0);
}

TEST_F(DrawSettingsTest, PartDrawsLeaveTheDrawAreaAsItWas) {
    SetClipArea(10, 20, 300, 400);
    // A copy, because the draws below could change the record itself.
    const IntRect before = Graphics.drawArea;
    const int graph = CreateBlankGraph(64, 64);
    EXPECT_EQ(PutGraphPart(50, 50, 8, 8, 16, 16, graph, 1, 0), 0);
    EXPECT_EQ(PutGraphPart(50, 50, 8, 8, 16, 16, graph, 1, 1), 0);
    // The refused draw is included since an early return must not leave a narrowed area behind.
    EXPECT_EQ(PutGraphPart(50, 50, 8, 8, 16, 16, 0x0800FFFF, 1, 0), -1);
    const IntRect& after = Graphics.drawArea;
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);
    EXPECT_EQ(Graphics.drawAreaF[1], 20.0f);
}

TEST_F(DrawSettingsTest, MaskHooksNestAndNothingMakesMaskData) {
    EXPECT_EQ(ReleaseMaskData(0), -1);
    EXPECT_EQ(ReleaseMaskData(MakeHandleValue(MaskHandle, 0, 3)), -1);
    // The call fails, yet the request is remembered, as the next line shows.
    EXPECT_EQ(SetMaskScreenActive(1), -1);
    EXPECT_EQ(IsMaskScreenRequested(), 1);
    const IntRect rect{0, 0, 10, 10};
    BeginMaskedDraw(&rect);
    BeginMaskedDraw(&rect);
    EXPECT_EQ(MaskedDrawNesting(), 2);
    EndMaskedDraw(&rect);
    EndMaskedDraw(&rect);
    EXPECT_EQ(MaskedDrawNesting(), 0);
    PutGraph(0, 0, CreateBlankGraph(4, 4), 1);
    EXPECT_EQ(MaskedDrawNesting(), 0);
}

}  // namespace
