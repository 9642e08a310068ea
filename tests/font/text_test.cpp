// Measuring and drawing text: the game's loading text and a button label on 16- and 32-bit
// software screens against stored pictures, edges, the bright colour, the leading shift,
// the draw area, the work image's transparent value, and the device's text read back and
// compared with the software result.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/window/screen_log.h"
#include "tests/font/font_fixture.h"
#include "tests/font/text_images.h"

namespace {

constexpr const char* kLoadingText = "ＮＯＷ ＬＯＡＤＩＮＧ・・・・";
constexpr int kLoadingWidth = 13 * 17 + 9 + 17;  // 14 full-width characters and a space
constexpr const char* kLabel = "つぎへ";

// The game's button: a box and its label centred for 8-pixel half-width cells.
void DrawButtonLabel(const char* label, uint32_t edgeColour) {
    const int x1 = 0, y1 = 0, x2 = 120;
    const int length = static_cast<int>(std::string(label).size());
    PutText(x1 + (x2 - x1) / 2 - 4 * length, y1 + 2, label, ToNativeColor(255, 255, 255), edgeColour);
}

int CountPixels(const TextImage& image, uint32_t value) {
    int count = 0;
    for (uint32_t pixel : image.pixels) count += pixel == value;
    return count;
}

TEST_F(SoftwareFontTest, LoadingTextAndLabelsMatchTheirStoredPicturesOnBothDepths) {
    for (int depth : {16, 32}) {
        SCOPED_TRACE(depth);
        StartSoftwareScreen(depth);
        const std::string suffix = "_" + std::to_string(depth);
        const uint32_t blue = ToNativeColor(0, 0, 255);

        FillScreen(0);
        EXPECT_EQ(PutText(0, 0, kLoadingText, ToNativeColor(255, 255, 255), 0), 0);
        ExpectStoredTextImage("loading_text" + suffix, CaptureMemImage(screen_, 0, 0, kLoadingWidth, 18));

        FillScreen(blue);
        DrawButtonLabel(kLabel, 0);
        ExpectStoredTextImage("label" + suffix, CaptureMemImage(screen_, 0, 0, 120, 20));

        // An edged font: the edge in the edge colour under the glyph in the text colour.
        SetDefaultFontType(1);
        FillScreen(blue);
        DrawButtonLabel("もどる OK", ToNativeColor(255, 128, 0));
        const TextImage edged = CaptureMemImage(screen_, 0, 0, 120, 20);
        ExpectStoredTextImage("edged_label" + suffix, edged);
        const uint32_t orange = depth == 16 ? 0xFF8200 : 0xFF8000;  // 128 has no exact 6-bit green
        EXPECT_GT(CountPixels(edged, orange), CountPixels(edged, 0xFFFFFF));
        SetDefaultFontType(0);
    }
}

TEST_F(SoftwareFontTest, MeasuringAddsAdvancesAndSpacingAndReportsTheCellHeight) {
    const int font = GetDefaultFont();
    const int edged = CreateFontToHandle(nullptr, 16, -1, 1, -1, 2);
    const struct {
        const char* text;
        int length, spacing, vertical, handle;
        int advance;
    } cases[] = {
        {"AB", -1, 0, 0, font, 18},
        {"AB", -1, 2, 0, font, 22},  // spacing after every character
        {"あい", -1, 0, 0, font, 34},
        {"Aあ ｱ", -1, 0, 0, font, 9 + 17 + 9 + 9},  // half-width katakana is single-byte
        {"ABCD", 2, 0, 0, font, 18},
        {"あい", -1, 0, 1, font, 34},
        {"ABC", -1, 0, 0, edged, 3 * (9 + 4)},  // the edge moves the pen 2e further
        {kLoadingText, -1, 0, 0, font, kLoadingWidth},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        SetFontSpacing(test.spacing, test.handle);
        int size[2] = {-1, -1};
        EXPECT_EQ(RenderTextRun(0, 0, 0, 0, 1, 1, test.text, 0, nullptr, nullptr, test.handle, 0, test.length,
                                test.vertical, size),
                  test.advance);
        const int cellHeight = GetFontRecord(test.handle)->cellHeight;
        EXPECT_EQ(size[0], test.vertical ? cellHeight : test.advance);
        EXPECT_EQ(size[1], test.vertical ? test.advance : cellHeight);
        SetFontSpacing(0, test.handle);
    }
    EXPECT_EQ(RenderTextRun(0, 0, 0, 0, 1, 1, "", 0, nullptr, nullptr, font, 0, -1, 0, nullptr), 0);
    EXPECT_EQ(RenderTextRun(0, 0, 0, 0, 1, 1, nullptr, 0, nullptr, nullptr, font, 0, -1, 0, nullptr), 0);
    ReleaseFont(edged);
}

TEST_F(SoftwareFontTest, EmptyTextsAndTextsRightOfTheDrawAreaDrawNothing) {
    FillScreen(0);
    EXPECT_EQ(PutText(0, 0, "", 0xFFFFFF, 0), 0);
    EXPECT_EQ(PutText(0, 0, nullptr, 0xFFFFFF, 0), 0);
    SetClipArea(0, 0, 100, 100);
    EXPECT_EQ(PutText(100, 10, "AAAA", 0xFFFFFF, 0), 0);
    EXPECT_EQ(PutText(-200, 10, "AAAA", 0xFFFFFF, 0), 0);  // wholly left of it
    EXPECT_EQ(CountPixels(CaptureMemImage(screen_, 0, 0, 640, 480), 0), 640 * 480);
    EXPECT_EQ(PutText(96, 10, "AAAA", 0xFFFFFF, 0), 0);  // the first glyph is cut at x = 100
    const TextImage cut = CaptureMemImage(screen_, 0, 0, 640, 480);
    EXPECT_GT(CountPixels(cut, 0xFFFFFF), 0);
    for (int y = 0; y < 480; ++y)
        for (int x = 100; x < 640; ++x) ASSERT_EQ(cut.pixels[y * 640 + x], 0u) << x << ", " << y;
}

TEST_F(SoftwareFontTest, BadFontHandlesAreLoggedAndRefused) {
    StartLog();
    EXPECT_EQ(PutTextWithFont(0, 0, "A", 0xFFFFFF, 12345, 0, 0), -1);
    EXPECT_NE(LogBytes().find("フォントハンドル値が異常です\r\n"), std::string::npos);
}

// 128 / 255 of white is 128 in every channel, for the text and the edge alike.
TEST_F(SoftwareFontTest, TextIsDrawnInItsColourTimesTheBrightColour) {
    for (int depth : {16, 32}) {
        SCOPED_TRACE(depth);
        StartSoftwareScreen(depth);
        SetDefaultFontType(1);
        SetBrightRgb(128, 128, 128);
        FillScreen(0);
        const uint32_t white = ToNativeColor(255, 255, 255);
        PutText(0, 0, "AB", white, white);
        const TextImage image = CaptureMemImage(screen_, 0, 0, 40, 20);
        const uint32_t grey = depth == 16 ? 0x848284 : 0x808080;  // R5G6B5 16, 32, 16 widened
        EXPECT_EQ(CountPixels(image, grey) + CountPixels(image, 0), 40 * 20);
        EXPECT_GT(CountPixels(image, grey), 50);
        EXPECT_EQ(Graphics.draw.brightColor, 0x808080u);
    }
}

// Leading extra 3 shifts the text up by 3 / 2 = 1 pixel.
TEST_F(SoftwareFontTest, TheLeadingExtraMovesTextUpByHalfOfIt) {
    const int font = CreateFontToHandle(nullptr, 48, -1, 0);
    const FontRecord* record = GetFontRecord(font);
    ASSERT_EQ(record->leadingExtra, 3);
    FillScreen(0);
    RenderTextRun(1, 10, 20, 0, 1, 1, "T", 0xFFFFFF, &screen_, &Graphics.drawArea, font, 0, -1, 0, nullptr);
    const GlyphSlot* glyph = record->codeMap['T'].slot;
    ASSERT_NE(glyph, nullptr);
    int firstRow = -1;
    for (int y = 0; y < 480 && firstRow < 0; ++y)
        for (int x = 0; x < 640; ++x)
            if (ScreenPixel(x, y) != 0) {
                firstRow = y;
                break;
            }
    EXPECT_EQ(firstRow, 20 - 1 + glyph->top);
    ReleaseFont(font);
}

// Opaque plain text is written straight into the target; translucent text goes through the
// work image and is blended once, like any picture drawn at that blend.
TEST_F(SoftwareFontTest, TranslucentTextIsBlendedOnceThroughTheWorkImage) {
    for (int depth : {16, 32}) {
        SCOPED_TRACE(depth);
        StartSoftwareScreen(depth);
        const uint32_t white = ToNativeColor(255, 255, 255), grey = ToNativeColor(64, 96, 128);
        ImageBuffer pixel{};
        ASSERT_EQ(CreateXrgb8Image(1, 1, &pixel), 0);
        *reinterpret_cast<uint32_t*>(pixel.pixels) = 0xFFFFFF;
        const int whiteGraph = CreateGraphFromBaseImage(&pixel, nullptr);
        ReleaseImageBuffer(&pixel);

        SetBlendModeParam(1, 128);
        FillScreen(grey);
        PutGraph(100, 100, whiteGraph, 0);
        const uint32_t blended = CaptureMemImage(screen_, 100, 100, 1, 1).pixels[0];
        PutText(0, 0, "AB", white, 0);
        const TextImage text = CaptureMemImage(screen_, 0, 0, 20, 20);
        const uint32_t background = CaptureMemImage(screen_, 200, 200, 1, 1).pixels[0];
        EXPECT_GT(CountPixels(text, blended), 20);
        EXPECT_EQ(CountPixels(text, blended) + CountPixels(text, background), 20 * 20);

        SetBlendModeParam(1, 255);
        PutText(0, 0, "AB", white, 0);
        EXPECT_EQ(CountPixels(CaptureMemImage(screen_, 0, 0, 20, 20), 0xFFFFFF), CountPixels(text, blended));
        ReleaseGraph(whiteGraph);
    }
}

// Anti-aliased text: fully covered pixels are the text colour itself (alpha 255), partly
// covered ones lie between it and the background.
TEST_F(SoftwareFontTest, AntialiasedTextReachesItsColourOnFullyCoveredPixels) {
    for (int depth : {16, 32}) {
        SCOPED_TRACE(depth);
        StartSoftwareScreen(depth);
        SetDefaultFontType(2);
        FillScreen(0);
        PutText(0, 0, "Smooth なめらか", ToNativeColor(255, 255, 255), 0);
        const TextImage text = CaptureMemImage(screen_, 0, 0, 200, 20);
        int partial = 0;
        for (uint32_t pixel : text.pixels) partial += pixel != 0 && pixel != 0xFFFFFF;
        EXPECT_GT(CountPixels(text, 0xFFFFFF), 50);
        EXPECT_GT(partial, 50);
    }
}

// The plain work image's transparent value is moved past the text and edge colours, and
// keeps its value for later texts.
TEST_F(SoftwareFontTest, TheWorkImagesTransparentValueSkipsTheTextColours) {
    SetBlendModeParam(1, 128);
    uint32_t& transparent = work_[0].store->transparentColor;
    transparent = 0;
    const struct {
        uint32_t colour, edgeColour, transparent;
    } steps[] = {{0, 0, 1}, {1, 2, 3}, {5, 5, 3}, {3, 4, 5}};
    for (const auto& step : steps) {
        PutText(0, 0, "A", step.colour, step.edgeColour);
        EXPECT_EQ(transparent, step.transparent) << step.colour << " " << step.edgeColour;
    }
}

// The device draws the same pixels as the software renderer, within a small tolerance:
// plain and edged fonts, a bright colour, translucent and vertical text. Anti-aliased text
// keeps 16 grey levels in software and 4-bit alpha on the device, a step of 16 apart.
TEST_F(SoftwareFontTest, DeviceTextMatchesTheSoftwareResult) {
    auto draw = [] {
        const uint32_t white = ToNativeColor(255, 255, 255), red = ToNativeColor(255, 0, 0);
        PutText(0, 0, kLoadingText, white, 0);
        SetDefaultFontType(1);
        PutText(0, 30, "もどる Back", white, red);
        SetBrightRgb(128, 255, 128);
        PutText(0, 60, "Tavrel", white, red);
        SetBrightRgb(255, 255, 255);
        PutTextWithFont(300, 100, "たてＡ", white, GetDefaultFont(), red, 1);
        // Translucent edged text differs by design: the device draws each edge whole under
        // its glyph, the software cache keeps the edge only around it.
        SetDefaultFontType(0);
        SetBlendModeParam(1, 128);
        PutText(0, 90, "Blend つぎへ", white, red);
        SetBlendModeParam(0, 0);
        SetDefaultFontType(2);
        PutText(0, 200, "Smooth なめらか", white, red);
        SetDefaultFontType(0);
    };
    FillScreen(ToNativeColor(32, 48, 64));
    draw();
    const TextImage software = CaptureMemImage(screen_, 0, 0, 640, 480);
    EXPECT_GT(CountPixels(software, 0xFF0000), 100);
    EXPECT_GT(CountPixels(CaptureMemImage(screen_, 300, 100, 20, 60), 0xFFFFFF), 30);  // the vertical text
    StopScreen();

    ASSERT_TRUE(StartFontTestDevice());
    WindowSystem.backgroundColor = 0x203040;
    ClearDrawTarget(nullptr);
    draw();
    const std::vector<uint32_t> device = test_support::ReadBackScreen();
    EndFontSystem();
    draw_setup::StopTestDevice();

    int differing = 0;
    for (size_t i = 0; i < device.size(); ++i) {
        const uint32_t a = device[i], b = software.pixels[i];
        const int tolerance = i / 640 >= 200 ? 16 : 2;
        for (int shift = 0; shift < 24; shift += 8) {
            if (std::abs(static_cast<int>(a >> shift & 255) - static_cast<int>(b >> shift & 255)) <=
                tolerance)
                continue;
            if (++differing <= 5)
                ADD_FAILURE() << "pixel (" << i % 640 << ", " << i / 640 << "): device " << std::hex << a
                              << ", software " << b;
            break;
        }
    }
    EXPECT_EQ(differing, 0);
}

// The on-screen log draws its lines in white with a black edge in a font of its own, and
// makes that font again when the font system re-created it.
TEST_F(SoftwareFontTest, TheScreenLogDrawsItsLinesWithItsOwnEdgedFont) {
    ScreenLog.initialised = 1;
    ScreenLog.fontNeedsCreation = 1;
    std::snprintf(ScreenLog.lines[1], kScreenLogLineBytes, "%s", "Log 記録");
    const uint32_t grey = ToNativeColor(64, 64, 64);
    FillScreen(grey);
    EXPECT_EQ(DrawScreenLog(), 0);
    const FontRecord* font = GetFontRecord(ScreenLog.font);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->type, 1);
    EXPECT_EQ(font->thickness, 4);
    const TextImage line = CaptureMemImage(screen_, 0, 16, 100, 18);
    EXPECT_GT(CountPixels(line, 0xFFFFFF), 30);
    EXPECT_GT(CountPixels(line, 0x000000), 30);
    EXPECT_EQ(CountPixels(CaptureMemImage(screen_, 0, 0, 640, 14), 0x404040), 640 * 14);

    RecreateAllFonts();
    EXPECT_EQ(ScreenLog.fontNeedsCreation, 1);
    FillScreen(grey);
    DrawScreenLog();
    EXPECT_EQ(ScreenLog.fontNeedsCreation, 0);
    EXPECT_EQ(CaptureMemImage(screen_, 0, 16, 100, 18).pixels, line.pixels);
    EndScreenLog();
}

// Subtractive text leaves the destination less the text, also on a device that has to emulate
// the subtraction by inverting the destination around an additive draw.
TEST_F(DeviceFontTest, SubtractiveTextIsTheDestinationLessTheText) {
    for (int blendOperations : {1, 0}) {
        SCOPED_TRACE(blendOperations);
        Device.blendOperationUsable = blendOperations;
        WindowSystem.backgroundColor = 0xC0C0C0;
        ClearDrawTarget(nullptr);
        SetBlendModeParam(3, 255);
        PutText(10, 10, "AB", ToNativeColor(64, 128, 255), 0);
        SetBlendModeParam(0, 0);
        EXPECT_EQ(Graphics.draw.blendMode, 0);
        const std::vector<uint32_t> screen = test_support::ReadBackScreen();
        const TextImage text = CaptureScreen(screen, 0, 0, 60, 40);
        EXPECT_GT(CountPixels(text, 0x804000), 20);  // C0 - 40, C0 - 80, C0 - FF (0)
        EXPECT_EQ(CountPixels(text, 0x804000) + CountPixels(text, 0xC0C0C0), 60 * 40);
    }
}

}  // namespace
