// The pictures the window extras show: the inactive picture (drawn over the back screen,
// shown, and the back screen put back) and the layered window's picture (the flip's output
// through the platform's layered-window update), on both renderers at 16 and 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"
#include "engine/window/engine.h"
#include "engine/window/graphics_restarts.h"
#include "engine/window/message_pump.h"
#include "engine/window/window_extras.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_testing.h"
#include "platform/gdi/software_screen_testing.h"
#include "platform/gpu/gpu_testing.h"
#include "platform/window/window_testing.h"
#include "tests/support/test_support.h"

namespace {

using platform::test_surface::LayeredShowing;
using platform::test_surface::LayeredWindowRecord;

// Equals the 58, 5, 5 that the layered tests hand to SetColorKey, so the two must change together.
// Unlike the colours below it loses low bits at 16 bits, where it packs to 0x3820.
constexpr uint32_t kKey = 0x3A0505;  // the game's key colour
// Colours every screen depth holds exactly (5-6-5 keeps them).
constexpr uint32_t kPictureTop = 0x4080C0;
// Red 0xF8 is 31 * 8, green 0xFC is 63 * 4 and blue 0x08 is 1 * 8, so the bits that 5-6-5 drops
// are zero already. A replacement colour needs red and blue in multiples of 8 and green in
// multiples of 4, or the 16-bit runs compare unequal.
constexpr uint32_t kPictureBottom = 0xF8FC08;
constexpr uint32_t kScreenLeft = 0x208010;
constexpr uint32_t kScreenRight = 0xC8A4E0;
// Black tells opaque from see-through in the layered window: the box must come out as 0xFF000000
// with mask 1, a keyed pixel as 0 with mask 0.
constexpr uint32_t kScreenBox = 0x000000;

struct Renderer {
    bool hardware;
    int depth;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Renderer; otherwise a failure prints the parameter as raw bytes.
void PrintTo(const Renderer& renderer, std::ostream* out) {
    *out << (renderer.hardware ? "hardware" : "software") << ", " << renderer.depth << " bits";
}

// GoogleTest accepts only letters, digits and underscores here and wants each name unique, hence
// "Hardware16" and not the text PrintTo writes.
std::string RendererName(const ::testing::TestParamInfo<Renderer>& info) {
    return std::string(info.param.hardware ? "Hardware" : "Software") + std::to_string(info.param.depth);
}

// Splits 0xRRGGBB into its channels, so 0x3A0505 goes on as 58, 5, 5. The draw calls take the
// converted colour, while shown pixels are compared with the plain constant.
uint32_t Native(uint32_t rgb) {
    return ToNativeColor(static_cast<int>(rgb >> 16 & 255), static_cast<int>(rgb >> 8 & 255),
                         static_cast<int>(rgb & 255));
}

// An XRGB8 picture: the top half one colour, the bottom half another.
ImageBuffer TwoBandPicture(int width, int height) {
    ImageBuffer image{};
    // EXPECT, because an ASSERT needs a function that returns void.
    EXPECT_EQ(CreateXrgb8Image(width, height, &image), 0);
    for (int y = 0; y < height; ++y) {
        // The pitch counts bytes and need not be width * 4, so the row is found on the byte
        // pointer before the cast.
        auto* row = reinterpret_cast<uint32_t*>(image.pixels + int64_t{y} * image.pitch);
        // With 480 rows the change falls at row 240, where WrongBandRows looks for it. With 240
        // rows it falls at 120, which stretching to 480 also brings to 240.
        for (int x = 0; x < width; ++x) row[x] = y < height / 2 ? kPictureTop : kPictureBottom;
    }
    // The caller owns the pixels and has to hand them to ReleaseImageBuffer.
    return image;
}

// The engine started windowed on a desktop of the renderer's depth, drawing on the back screen.
class WindowPictureTest : public ::testing::TestWithParam<Renderer> {
  protected:
    // The display profile, screen mode, window mode and renderer choice are what the start works
    // from, so they come before StartEngine. The asserts after it stop the test if the engine
    // settled on another renderer or depth, since the run would then pass or fail for the wrong
    // combination.
    void SetUp() override {
        // the software screen takes the depth asked for; a windowed device the display's
        platform::testing::GpuProfile profile = platform::testing::DefaultGpuProfile();
        profile.displayFormat = GetParam().depth == 16 ? platform::kFormatR5G6B5 : platform::kFormatX8R8G8B8;
        platform::testing::SetGpuProfile(profile);
        SetScreenMode(640, 480, GetParam().depth, 60);
        ChangeWindowMode(1);
        SetHardwareRenderingAllowed(GetParam().hardware ? 1 : 0);
        ASSERT_EQ(StartEngine(), 0);
        ASSERT_EQ(Screen.hardwareRendering, GetParam().hardware ? 1 : 0);
        ASSERT_EQ(QueryScreenDepth(), GetParam().depth);
        SetVSyncWait(0);
        SetDrawTarget(BackScreen);
        // Switched on for both renderers, but read only in the hardware branches of Shown and of
        // the layered window test.
        platform::testing::CapturePresentedFrames(true);
    }
    // Runs after a failed ASSERT as well, and the engine's state is global to the process, so
    // whatever a test may have left changed is put back here for the next one.
    void TearDown() override {
        platform::testing::CapturePresentedFrames(false);
        WindowSystem.backgroundRun = 0;
        EndEngine();
        SetHardwareRenderingAllowed(1);
        platform::testing::ResetGpuProfile();
        window_testing::SetLayeredWindowFlag(0);
        WindowSystem.logFolder[0] = '\0';  // the folder goes with the test
    }

    // The window loses the focus, and the pump takes the news: it returns with the window
    // inactive, the deactivation handled.
    void Deactivate() {
        platform::test_surface::InjectActivation(WindowSystem.mainWindow, false);
        // An ASSERT in a helper returns from the helper alone; the calling test is marked as
        // failed but goes on.
        ASSERT_EQ(PumpWindowMessages(), 0);
        ASSERT_EQ(WindowSystem.active, 0);
    }
    // Needed between the rounds of the first test: the next Deactivate must start from an active
    // window to be a change at all.
    void Reactivate() {
        platform::test_surface::InjectActivation(WindowSystem.mainWindow, true);
        ASSERT_EQ(PumpWindowMessages(), 0);
        ASSERT_EQ(WindowSystem.active, 1);
    }

    // The back screen: two halves and a box across the middle.
    void DrawScreenPattern() {
        // Right and bottom are exclusive, so the halves meet at x = 320 without a gap or an
        // overlap.
        ASSERT_EQ(FillRectangle(0, 0, 320, 480, Native(kScreenLeft)), 0);
        ASSERT_EQ(FillRectangle(320, 0, 640, 480, Native(kScreenRight)), 0);
        // Covers x 200 to 439 and y 100 to 379, so it crosses the seam and holds the centre pixel
        // 320, 240 that the tests probe.
        ASSERT_EQ(FillRectangle(200, 100, 440, 380, Native(kScreenBox)), 0);
    }

    // What the window shows, as 0x00RRGGBB.
    std::vector<uint32_t> Shown() {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        // The renderers leave their result in different places: the GPU device in the frame
        // captured at its last present, the software renderer in the window's own surface.
        if (GetParam().hardware) {
            EXPECT_TRUE(platform::testing::GetLastPresentedFrame(&width, &height, &pixels));
        } else {
            EXPECT_TRUE(platform::testing::ReadShownSoftwareScreen(WindowSystem.mainWindow, &width, &height,
                                                                   &pixels));
        }
        // The callers index the result as y * 640 + x, which holds only for this size.
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        for (uint32_t& pixel : pixels) pixel = Significant(pixel);
        return pixels;
    }

    // The bits a pixel of the screen's depth holds: however a 16-bit pixel is widened again,
    // its top bits are its own.
    static uint32_t Significant(uint32_t pixel) {
        // Keeps 5, 6 and 5 bits at depth 16, so white widened to 0xFFFFFF or to 0xF8FCF8 reads the
        // same. At depth 32 only the top byte is cleared.
        return pixel & (GetParam().depth == 16 ? 0xF8FCF8u : 0xFFFFFFu);
    }

    // Rows of the shown picture that are not the expected band colour.
    static int WrongBandRows(const std::vector<uint32_t>& shown) {
        int wrong = 0;
        for (int y = 0; y < 480; ++y) {
            const uint32_t expected = y < 240 ? kPictureTop : kPictureBottom;
            for (int x = 0; x < 640; ++x) {
                if (shown[static_cast<size_t>(y) * 640 + x] != expected) {
                    ++wrong;
                    // One wrong pixel settles the row, so the result counts rows, from 0 to 480; a
                    // picture shown upside down would give 480.
                    break;
                }
            }
        }
        return wrong;
    }

    // As a member it is made before SetUp and destroyed after TearDown, so it is there for the
    // engine's whole run and for reading Log.txt after the end.
    test_support::ScopedTempDirectory directory;
};

TEST_P(WindowPictureTest, DeactivationShowsThePictureAndLeavesTheBackScreenAndSettingsAsTheyWere) {
    for (const int pictureWidth : {640, 320}) {  // as large as the screen, then stretched to it
        SCOPED_TRACE(pictureWidth);
        DrawScreenPattern();
        const std::vector<uint32_t> before = test_support::ReadBackScreen();
        ASSERT_EQ(Significant(before[0]), kScreenLeft);
        ASSERT_EQ(Significant(before[240 * 640 + 320]), kScreenBox);

        // settings the picture's draws must not use, and must not lose
        const int graphsBefore = Graphs.liveCount;
        const int target = CreateBlankGraph(64, 64);
        ASSERT_NE(target, -1);
        SetBlendModeParam(1, 100);
        SetBrightRgb(200, 100, 50);
        // The picture has to cover the screen in spite of these settings: under this clip area
        // rows 0 to 19 would keep the old screen, and the blend and brightness would change the
        // band colours.
        SetClipArea(10, 20, 300, 400);

        ImageBuffer picture = TwoBandPicture(pictureWidth, pictureWidth * 3 / 4);
        ASSERT_EQ(window_testing::SetInactivePicture(&picture), 0);
        // The buffer goes before the picture is first drawn, so what is shown cannot depend on the
        // caller's pixels.
        ReleaseImageBuffer(&picture);
        Deactivate();
        EXPECT_EQ(WindowSystem.active, 0);
        EXPECT_EQ(WindowSystem.backgroundRun, 0) << "the forced background run ends with the draw";

        EXPECT_EQ(WrongBandRows(Shown()), 0);
        EXPECT_TRUE(test_support::ReadBackScreen() == before) << "the back screen is put back";
        EXPECT_EQ(GetDrawTarget(), BackScreen);
        EXPECT_EQ(Graphics.drawArea.left, 10);
        EXPECT_EQ(Graphics.drawArea.top, 20);
        EXPECT_EQ(Graphics.drawArea.right, 300);
        EXPECT_EQ(Graphics.drawArea.bottom, 400);
        EXPECT_EQ(Graphics.draw.blendMode, 1);
        EXPECT_EQ(Graphics.draw.blendParam, 100);
        // 200, 100, 50 packed as 0xRRGGBB: 0xC8, 0x64, 0x32.
        EXPECT_EQ(Graphics.draw.brightColor, 0xC86432u);
        EXPECT_EQ(Graphics.draw.blendGraph, -1);
        EXPECT_TRUE(IsGraphHandleValid(InactivePicture.graph))
            << "the picture's graph is kept for the next draw";
        // The two are the 64 x 64 graph made above and the picture's own. A graph still held from
        // saving the back screen would make it three.
        EXPECT_EQ(Graphs.liveCount, graphsBefore + 2) << "only the picture's graph is left";

        Reactivate();
        ASSERT_EQ(window_testing::SetInactivePicture(nullptr), 0);
        // The next round draws its pattern with these settings. With the old clip area pixel 0, 0
        // would not be painted, and with the old brightness the colours would be off.
        SetBlendModeParam(0, 0);
        SetBrightRgb(255, 255, 255);
        SetClipArea(0, 0, 640, 480);
        ReleaseGraph(target);
    }
}

TEST_P(WindowPictureTest, WhileInactiveAPaintShowsThePictureAndThePumpDoesNotRedrawOverIt) {
    DrawScreenPattern();
    ImageBuffer picture = TwoBandPicture(320, 240);
    ASSERT_EQ(window_testing::SetInactivePicture(&picture), 0);
    ReleaseImageBuffer(&picture);
    Deactivate();

    // the frame behind the picture is shown while the game runs in the background...
    WindowSystem.backgroundRun = 1;
    ASSERT_EQ(PresentFrame(), 0);
    // One pixel is enough to tell them apart: the picture has kPictureTop here, the screen
    // kScreenLeft.
    EXPECT_EQ(Shown()[0], kScreenLeft);
    platform::InvalidateWindow(WindowSystem.mainWindow, nullptr);
    platform::PaintWindowNow(WindowSystem.mainWindow);
    EXPECT_EQ(Shown()[0], kScreenLeft) << "with background run a paint shows the screen";

    // ...and the picture again at the next paint once it waits
    WindowSystem.backgroundRun = 0;
    platform::InvalidateWindow(WindowSystem.mainWindow, nullptr);
    platform::PaintWindowNow(WindowSystem.mainWindow);
    EXPECT_EQ(WrongBandRows(Shown()), 0);

    // a redraw is due, but the waiting pump leaves the picture; it returns at the activation
    WindowSystem.redrawPending = 1;
    // Moves the last redraw into the past, so the redraw is due at once and the test need not
    // wait.
    WindowSystem.lastRedrawTime -= 1000;
    Reactivate();
    EXPECT_EQ(WindowSystem.redrawPending, 0);
    // A redraw of the frame would put kScreenLeft at the start of each row, and the count would be
    // 480.
    EXPECT_EQ(WrongBandRows(Shown()), 0);
}

TEST_P(WindowPictureTest, WithoutAPictureNothingIsDrawnAndTheEndReleasesIt) {
    EXPECT_EQ(DrawInactivePicture(), -1);
    const int graphsBefore = Graphs.liveCount;
    ImageBuffer picture = TwoBandPicture(8, 8);
    ASSERT_EQ(window_testing::SetInactivePicture(&picture), 0);
    ReleaseImageBuffer(&picture);
    // Set by hand to reach the state of an engine that is ending while it still runs. The call
    // then returns 0 without making a graph, unlike the -1 for having no picture.
    WindowSystem.ending = 1;
    EXPECT_EQ(DrawInactivePicture(), 0);
    EXPECT_EQ(Graphs.liveCount, graphsBefore) << "nothing is made while the engine ends";
    WindowSystem.ending = 0;
    EXPECT_EQ(DrawInactivePicture(), 0);
    EXPECT_EQ(Graphs.liveCount, graphsBefore + 1);

    // Ends the engine early so that the log can be read; TearDown calls EndEngine a second time,
    // which must do no harm.
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_EQ(HasInactivePicture(), 0);
    const std::string log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    const size_t dump = log.rfind("Alloc memory dump");
    // The failure text is the last 600 bytes of the log. The size is tested first because the
    // subtraction is unsigned and would wrap on a shorter log.
    ASSERT_NE(dump, std::string::npos) << log.substr(log.size() > 600 ? log.size() - 600 : 0);
    // The dump gives a "\tsize:" entry for a block still allocated, so finding none after its
    // heading shows that the picture's memory was released too.
    EXPECT_EQ(log.find("\tsize:", dump), std::string::npos) << log.substr(dump, 400);
}

// The flip of a layered window: the back screen becomes the window's picture, the key colour
// see-through, nothing presented the ordinary way.
TEST_P(WindowPictureTest, ALayeredWindowShowsTheBackScreenWithTheKeyColourSeeThrough) {
    SetColorKey(58, 5, 5);
    ASSERT_EQ(window_testing::SetLayeredWindowFlag(1), 0);
    EXPECT_NE(platform::GetWindowExStyle(WindowSystem.mainWindow) & platform::kExStyleLayered, 0u);
    DrawScreenPattern();
    ASSERT_EQ(FillRectangle(0, 0, 100, 50, Native(kKey)), 0);
    // A target other than the back screen, so the check after the flip can tell a target put back
    // from one left on the back screen.
    SetDrawTarget(FrontScreen);
    ASSERT_EQ(PresentFrame(), 0);
    EXPECT_EQ(GetDrawTarget(), FrontScreen) << "the draw target is put back";

    const LayeredWindowRecord shown = platform::test_surface::ReadLayeredWindow(WindowSystem.mainWindow);
    EXPECT_EQ(shown.showing, LayeredShowing::Kept) << "the offscreen display can only keep it";
    ASSERT_EQ(shown.width, 640);
    ASSERT_EQ(shown.height, 480);
    const platform::WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
    EXPECT_EQ(client.right - client.left, 640);
    EXPECT_EQ(client.bottom - client.top, 480);
    struct Probe {
        int x, y;
        uint32_t pixel;
        uint8_t mask;
    };
    // The keyed rectangle covers x 0 to 99 and y 0 to 49. The probes take its first and last
    // pixel, the first pixel beyond it to the right and below, the far corner and the black box.
    // The colours survive 5-6-5 exactly, so the same values hold at both depths.
    for (const Probe& probe :
         {Probe{0, 0, 0, 0}, Probe{99, 49, 0, 0}, Probe{100, 0, 0xFF000000 | kScreenLeft, 1},
          Probe{0, 50, 0xFF000000 | kScreenLeft, 1}, Probe{639, 479, 0xFF000000 | kScreenRight, 1},
          Probe{320, 240, 0xFF000000 | kScreenBox, 1}}) {
        const size_t at = static_cast<size_t>(probe.y) * 640 + probe.x;
        EXPECT_EQ(shown.pixels[at], probe.pixel) << probe.x << "," << probe.y;
        EXPECT_EQ(shown.mask[at], probe.mask) << probe.x << "," << probe.y;
    }
    EXPECT_EQ(LayeredPicture.width, 640);
    EXPECT_EQ(LayeredPicture.height, 480);
    if (GetParam().hardware) {
        int width = 0, height = 0;
        std::vector<uint32_t> presented;
        // Capturing began after the start, and the one flip since then went to the layered window,
        // so no frame may have been recorded.
        EXPECT_FALSE(platform::testing::GetLastPresentedFrame(&width, &height, &presented))
            << "the device presents nothing of its own";
    }

    // switched off, the flip presents the ordinary way again
    ASSERT_EQ(window_testing::SetLayeredWindowFlag(0), 0);
    EXPECT_EQ(platform::test_surface::ReadLayeredWindow(WindowSystem.mainWindow).showing,
              LayeredShowing::NotLayered);
    ASSERT_EQ(PresentFrame(), 0);
    // The pixel at x 600, y 320: in the right half and clear of the box, which ends at x 439.
    EXPECT_EQ(Shown()[320 * 640 + 600], kScreenRight);
}

INSTANTIATE_TEST_SUITE_P(Renderers, WindowPictureTest,
                         ::testing::Values(Renderer{false, 32}, Renderer{false, 16}, Renderer{true, 32},
                                           Renderer{true, 16}),
                         RendererName);

// ---- The layered window's picture from images of each kind

enum class Kind { Argb8, Xrgb8, R5G6B5, Rgb24 };

// One image pixel and what the window must hold for it. The expected value is 0xAARRGGBB with the
// colour already multiplied by alpha; the mask is 0 where the window is see-through.
struct LayeredCase {
    const char* name;
    Kind kind;
    int useAlpha;
    int osCode;
    uint32_t pixel;  // raw value in the image's layout (Rgb24: 0xRRGGBB)
    uint32_t expected;
    uint8_t mask;
};

// The alpha rows fix the rounding as channel * alpha / 256, cut down: 200 at alpha 128 gives 100
// (0x64), 255 at alpha 254 gives 253 (0xFD), and 255 at alpha 1 gives 0. Alpha 255 leaves the
// colour unchanged, where the same division would turn 0x12 into 0x11. A 16-bit pixel is widened
// with zero low bits, so 0x3821 becomes 0x380408, and the key is matched in its packed form
// 0x3820.
const LayeredCase kLayeredCases[] = {
    // with alpha: premultiplied, alpha 0 and the key colour see-through
    {"alpha 0", Kind::Argb8, 1, 265, 0x00C08040, 0x00000000, 0},
    {"alpha 128", Kind::Argb8, 1, 265, 0x80C86432, 0x80643219, 1},
    {"alpha 1", Kind::Argb8, 1, 265, 0x01FFFFFF, 0x01000000, 1},
    {"alpha 254", Kind::Argb8, 1, 265, 0xFEFFFFFF, 0xFEFDFDFD, 1},
    {"alpha 255", Kind::Argb8, 1, 265, 0xFF123456, 0xFF123456, 1},
    {"key colour at alpha 255", Kind::Argb8, 1, 265, 0xFF3A0505, 0x00000000, 0},
    {"key colour at alpha 128", Kind::Argb8, 1, 265, 0x803A0505, 0x00000000, 0},
    {"no alpha channel: converted, opaque", Kind::Xrgb8, 1, 265, 0x00C08040, 0xFFC08040, 1},
    {"no alpha channel: key colour", Kind::Xrgb8, 1, 265, 0x003A0505, 0x00000000, 0},
    {"24-bit: converted, opaque", Kind::Rgb24, 1, 265, 0x123456, 0xFF123456, 1},
    // without alpha: opaque but for the key colour
    {"32-bit", Kind::Xrgb8, 0, 265, 0x00123456, 0xFF123456, 1},
    {"32-bit, spare bits ignored", Kind::Xrgb8, 0, 265, 0x7F123456, 0xFF123456, 1},
    {"32-bit key colour", Kind::Xrgb8, 0, 265, 0x003A0505, 0x00000000, 0},
    {"32-bit with alpha 0 is opaque", Kind::Argb8, 0, 265, 0x00C08040, 0xFFC08040, 1},
    {"16-bit white widened", Kind::R5G6B5, 0, 265, 0xFFFF, 0xFFF8FCF8, 1},
    {"16-bit black", Kind::R5G6B5, 0, 265, 0x0000, 0xFF000000, 1},
    {"16-bit key colour", Kind::R5G6B5, 0, 265, 0x3820, 0x00000000, 0},
    {"16-bit next to the key colour", Kind::R5G6B5, 0, 265, 0x3821, 0xFF380408, 1},
    {"24-bit key colour", Kind::Rgb24, 0, 265, 0x3A0505, 0x00000000, 0},
    // an older system: converted as it is, the key colour is the window's colour key
    {"colour key: 32-bit", Kind::Xrgb8, 0, 262, 0x00123456, 0xFF123456, 1},
    {"colour key: key colour kept", Kind::Xrgb8, 0, 262, 0x003A0505, 0xFF3A0505, 0},
};

ImageBuffer OnePixelImage(Kind kind, uint32_t pixel) {
    PixelLayout layout{};
    switch (kind) {
        case Kind::Argb8:
            InitArgb8Layout(&layout);
            break;
        case Kind::Xrgb8:
            InitXrgb8Layout(&layout);
            break;
        case Kind::R5G6B5:
            InitLayoutFromMasks(&layout, 16, 0xF800, 0x07E0, 0x001F, 0);
            break;
        case Kind::Rgb24:
            InitRgb24Layout(&layout);
            break;
    }
    ImageBuffer image{};
    EXPECT_EQ(CreateImageBuffer(1, 1, &layout, &image), 0);
    // Stores the value low byte first, as many bytes as the layout has: 0x123456 in 24 bits
    // becomes 0x56, 0x34, 0x12, so blue comes first in memory.
    for (int byte = 0; byte < layout.bytesPerPixel; ++byte)
        image.pixels[byte] = static_cast<uint8_t>(pixel >> (8 * byte));
    return image;
}

// Calls PresentLayeredWindow directly, without the layered flag or a flip, so the conversion is
// tested apart from the back screen and with the software renderer alone.
class LayeredPictureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ChangeWindowMode(1);
        SetHardwareRenderingAllowed(0);
        ASSERT_EQ(StartEngine(), 0);
        SetColorKey(58, 5, 5);
    }
    void TearDown() override {
        EndEngine();
        SetHardwareRenderingAllowed(1);
    }
    test_support::ScopedTempDirectory directory;
};

TEST_F(LayeredPictureTest, EachKindOfImageGivesThePixelsOfItsRule) {
    // The cases overwrite this global to choose between the newer and the older system's rule, so
    // the real value is kept for the engine's end.
    const int osCode = WindowSystem.osCode;
    for (const LayeredCase& test : kLayeredCases) {
        SCOPED_TRACE(test.name);
        WindowSystem.osCode = test.osCode;
        ImageBuffer image = OnePixelImage(test.kind, test.pixel);
        ASSERT_EQ(PresentLayeredWindow(&image, test.useAlpha), 0);
        ReleaseImageBuffer(&image);
        const LayeredWindowRecord shown = platform::test_surface::ReadLayeredWindow(WindowSystem.mainWindow);
        // The size must be one pixel before the first element is read; it also shows that the
        // picture took the image's size and not the screen's.
        ASSERT_EQ(shown.pixels.size(), 1u);
        EXPECT_EQ(shown.pixels[0], test.expected);
        EXPECT_EQ(shown.mask[0], test.mask);
    }
    WindowSystem.osCode = osCode;
}

TEST_F(LayeredPictureTest, ThePictureIsTopDownAndMadeAgainWhenTheSizeChanges) {
    // The second 3 presents an unchanged size, while the other steps change it, so both keeping
    // and making the picture again are covered.
    for (const int height : {2, 3, 3, 5}) {
        SCOPED_TRACE(height);
        ImageBuffer image{};
        ASSERT_EQ(CreateXrgb8Image(4, height, &image), 0);
        for (int y = 0; y < height; ++y) {
            // Red holds the row and blue the column: row 1, column 2 is 0x010002. A picture stored
            // bottom up would show its rows in reverse, and no value here reaches the key colour.
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<uint32_t*>(image.pixels + int64_t{y} * image.pitch)[x] = 0x010000u * y + x;
        }
        ASSERT_EQ(PresentLayeredWindow(&image, 0), 0);
        ReleaseImageBuffer(&image);
        EXPECT_EQ(LayeredPicture.width, 4);
        EXPECT_EQ(LayeredPicture.height, height);
        const LayeredWindowRecord shown = platform::test_surface::ReadLayeredWindow(WindowSystem.mainWindow);
        ASSERT_EQ(shown.pixels.size(), static_cast<size_t>(4 * height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(shown.pixels[static_cast<size_t>(y) * 4 + x], 0xFF000000 | (0x010000u * y + x));
        }
        const platform::WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
        EXPECT_EQ(client.bottom - client.top, height) << "the window takes the picture's size";
    }
}

TEST_F(LayeredPictureTest, ImagesThatCannotBeShownAreRefused) {
    ImageBuffer empty{};
    EXPECT_EQ(PresentLayeredWindow(&empty, 0), -1);
    EXPECT_EQ(PresentLayeredWindow(nullptr, 0), -1);
    // compressed blocks are not converted here
    ImageBuffer blocks = OnePixelImage(Kind::Argb8, 0);
    // Only the tag changes; the buffer still holds one ordinary pixel, so the refusal has to come
    // from the layout and not from the data.
    blocks.layout.compression = kCompressionDxt1;
    EXPECT_EQ(PresentLayeredWindow(&blocks, 1), -1);
    // None of the three refused calls may have turned the window into a layered one on the way.
    EXPECT_EQ(platform::test_surface::ReadLayeredWindow(WindowSystem.mainWindow).showing,
              LayeredShowing::NotLayered);
    // Put back before the release, so the buffer is freed under the layout it was made with.
    blocks.layout.compression = kCompressionNone;
    ReleaseImageBuffer(&blocks);
}

}  // namespace
