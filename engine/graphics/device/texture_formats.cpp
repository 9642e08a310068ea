/*
 * Chooses pixel formats for the engine's textures, render targets and depth buffer, and stores
 * them in the slots of Device.formats. ProbeTextureFormats tries ordered candidate lists and takes
 * the first format the device accepts for the current screen format, which must be set beforehand.
 * A missing required kind ends the probe with -1, while a missing render target only leaves 0 in
 * its slot. The order of the probes matters, because the 32-bit colour, DXT and screen-copy slots
 * may be filled from slots chosen earlier. The lookups at the end turn format numbers into pixel
 * layouts and convert between DXT formats and their kinds 1 to 5.
 */
#include "engine/graphics/device/texture_formats.h"

#include <initializer_list>

#include "engine/core/log.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/graph.h"
#include "engine/image/image.h"

namespace {

using platform::GpuFormatUse;

// A candidate and the name the log shows for it. The name also marks success: FirstUsable returns
// a null name when no candidate fits, and callers test that.
struct FormatName {
    int format;
    const char* name;
};

// The answer holds only for the adapter and screen format in Device, so the probe has to be run
// again when either changes.
bool Usable(GpuFormatUse use, int format) {
    return platform::CheckGpuFormat(Device.adapter, Device.adapterIndex, Device.formats.screenFormat, use,
                                    format) == platform::kGpuOk;
}

bool DepthUsable(int format) {
    int screen = Device.formats.screenFormat;
    // The screen format is passed twice, as the display's format and as that of the target the
    // depth buffer is paired with.
    return platform::CheckGpuDepthStencilMatch(Device.adapter, Device.adapterIndex, screen, screen, format) ==
           platform::kGpuOk;
}

// The first usable of the candidates with its log name, or {0, nullptr}.
FormatName FirstUsable(GpuFormatUse use, std::initializer_list<FormatName> candidates) {
    // The order of the list is the order of preference; later candidates are not even asked about
    // once one fits.
    for (const FormatName& candidate : candidates) {
        if (Usable(use, candidate.format)) return candidate;
    }
    return {0, nullptr};
}

// A kind the engine cannot do without: logs the choice, or the failure text.
bool ProbeRequired(int slot, const char* line, const char* failure,
                   std::initializer_list<FormatName> candidates) {
    FormatName chosen = FirstUsable(GpuFormatUse::Texture, candidates);
    if (chosen.name == nullptr) {
        WriteLogText(failure);
        return false;
    }
    // Reached only on success, so after a failure the slot still holds the 0 that
    // ProbeTextureFormats put there.
    Device.formats.slots[slot] = chosen.format;
    WriteLogFormat(line, chosen.name);
    return true;
}

// A render-target kind: 0 when none is usable, which only disables the graphs needing it.
void ProbeRenderTarget(int slot, const char* line, const char* failure,
                       std::initializer_list<FormatName> candidates) {
    FormatName chosen = FirstUsable(GpuFormatUse::RenderTarget, candidates);
    // Stored before the check on purpose: when nothing fits, the chosen format is 0, which marks
    // the target as unavailable.
    Device.formats.slots[slot] = chosen.format;
    if (chosen.name == nullptr) {
        WriteLogText(failure);
    } else {
        WriteLogFormat(line, chosen.name);
    }
}

// Null for a screen format outside these three; ProbeTextureFormats then logs its number and
// carries on.
const char* ScreenFormatName(int format) {
    switch (format) {
        case platform::kFormatX8R8G8B8:
            return "D3DFMT_X8R8G8B8";
        case platform::kFormatR5G6B5:
            return "D3DFMT_R5G6B5";
        case platform::kFormatX1R5G5B5:
            return "D3DFMT_X1R5G5B5";
        default:
            return nullptr;
    }
}

void ProbeDxtFormats() {
    static const char* const kLines[5] = {
        "ＤＸＴ１テクスチャフォーマットは%s", "ＤＸＴ２テクスチャフォーマットは%s",
        "ＤＸＴ３テクスチャフォーマットは%s", "ＤＸＴ４テクスチャフォーマットは%s",
        "ＤＸＴ５テクスチャフォーマットは%s"};
    static const char* const kNames[5] = {" T_D3DFMT_DXT1 です", " T_D3DFMT_DXT2 です", " T_D3DFMT_DXT3 です",
                                          " T_D3DFMT_DXT4 です", " T_D3DFMT_DXT5 です"};
    // The five DXT slots must follow one another from kSlotDxt1, as they are reached by adding i:
    // DXT3 is i = 2 and lands in kSlotDxt1 + 2. The alpha and alpha-test slots must already be
    // filled, because they serve as fallbacks.
    int* slots = Device.formats.slots;
    for (int i = 0; i < 5; ++i) {
        const int format = DxtTextureFormat(static_cast<unsigned>(i + 1));
        bool usable = Usable(GpuFormatUse::Texture, format);
        // Without it, DXT1 falls back to the alpha-test format and the others to the alpha one.
        slots[kSlotDxt1 + i] = usable ? format : slots[i == 0 ? kSlotAlphaTest16 : kSlotAlpha32];
        WriteLogFormat(kLines[i], usable ? kNames[i] : "使えません");
    }
}

void ProbeTarget16() {
    using namespace platform;
    // Only an R5G6B5 screen puts that format first. With any other screen, a 32-bit one included,
    // X1R5G5B5 is tried first.
    bool screen565 = Device.formats.screenFormat == kFormatR5G6B5;
    // The format matching the screen first, then the other 16-bit one, then 32 bits.
    FormatName first = screen565 ? FormatName{kFormatR5G6B5, "D3DFMT_R5G6B5"}
                                 : FormatName{kFormatX1R5G5B5, "T_D3DFMT_R5G5B5"};
    FormatName second = screen565 ? FormatName{kFormatX1R5G5B5, "D3DFMT_R5G5B5"}
                                  : FormatName{kFormatR5G6B5, "T_D3DFMT_R5G6B5"};
    ProbeRenderTarget(kSlotTarget16, "描画用 16bit カラーフォーマットは %s です",
                      "使用できる描画用 16bit カラーフォーマットがありませんでした\n",
                      {first, second, {kFormatX8R8G8B8, "T_D3DFMT_X8R8G8B8"}});
}

}  // namespace

int ProbeTextureFormats() {
    using namespace platform;
    TextureFormatTable& table = Device.formats;
    int* slots = table.slots;
    // Clearing stops at kSlotUserMaxTextureSize, so that slot and any after it keep their values
    // through a new probe. The zeros matter below, where 0 means that nothing was found.
    for (int i = 0; i < kSlotUserMaxTextureSize; ++i) slots[i] = 0;

    const char* screenName = ScreenFormatName(table.screenFormat);
    if (screenName != nullptr) {
        WriteLogFormat("画面のフォーマットは %s です", screenName);
    } else {
        WriteLogFormat("バックバッファが対応していないフォーマット %d です", table.screenFormat);
    }

    // The 16-bit depth format comes first, so the deeper ones are used only where the adapter
    // refuses it.
    for (FormatName depth : {FormatName{kFormatD16, "D3DFMT_D16"}, FormatName{kFormatD24X8, "D3DFMT_D24X8"},
                             FormatName{kFormatD32, "D3DFMT_D32"}}) {
        if (!DepthUsable(depth.format)) continue;
        slots[kSlotZBuffer] = depth.format;
        WriteLogFormat("Ｚバッファのフォーマットは %s です", depth.name);
        break;
    }
    // Nothing can go on without a depth buffer: the probe ends here with the colour slots still 0.
    if (slots[kSlotZBuffer] == 0) {
        WriteLogText("使用できる Zバッファフォーマットが見つかりませんでした\n");
        return -1;
    }

    if (!ProbeRequired(kSlotColor16, "16bit カラーフォーマットは %s です",
                       "使用できる 16bit カラーフォーマットが見つかりませんでした\n",
                       {{kFormatR5G6B5, "T_D3DFMT_R5G6B5"}, {kFormatX1R5G5B5, "T_D3DFMT_X1R5G5B5"}})) {
        return -1;
    }
    // A 32-bit colour texture is not required: without one, the slot repeats the 16-bit choice,
    // which must therefore be probed first. The log name is worked out from that slot, which can
    // hold only the two formats offered for it above.
    FormatName color32 = FirstUsable(GpuFormatUse::Texture, {{kFormatX8R8G8B8, "T_D3DFMT_X8R8G8B8"}});
    slots[kSlotColor32] = color32.name != nullptr ? color32.format : slots[kSlotColor16];
    WriteLogFormat("32bit カラーフォーマットは %s です", color32.name != nullptr ? color32.name
                                                         : slots[kSlotColor16] == kFormatR5G6B5
                                                             ? "T_D3DFMT_R5G6B5"
                                                             : "T_D3DFMT_X1R5G5B5");

    const FormatName a4r4g4b4 = {kFormatA4R4G4B4, "T_D3DFMT_A4R4G4B4"};
    const FormatName a8r8g8b8 = {kFormatA8R8G8B8, "T_D3DFMT_A8R8G8B8"};
    const FormatName a1r5g5b5 = {kFormatA1R5G5B5, "T_D3DFMT_A1R5G5B5"};
    // The first failure stops the chain. The lists cross depths, so a slot named for 16 bits may
    // end up with a 32-bit format and the other way round; code that uses a slot has to read its
    // format and not rely on its name.
    if (!ProbeRequired(kSlotAlpha16, "アルファ付き 16bit カラーフォーマットは %s です",
                       "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n",
                       {a4r4g4b4, a8r8g8b8}) ||
        !ProbeRequired(kSlotAlpha32, "アルファ付き 32bit カラーフォーマットは %s です",
                       "使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n",
                       {a8r8g8b8, a4r4g4b4}) ||
        !ProbeRequired(kSlotAlphaTest16, "アルファテスト用 16bit カラーフォーマットは %s です",
                       "使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n",
                       {a1r5g5b5, a8r8g8b8, a4r4g4b4}) ||
        !ProbeRequired(kSlotAlphaTest32, "アルファテスト用 32bit カラーフォーマットは %s です",
                       "使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n",
                       {a8r8g8b8, a1r5g5b5, a4r4g4b4})) {
        return -1;
    }

    // Runs after the alpha slots are filled, since the DXT slots may copy them.
    ProbeDxtFormats();
    ProbeTarget16();
    ProbeRenderTarget(kSlotTarget32, "描画用 32bit カラーフォーマットは %s です",
                      "使用できる描画用 32bit カラーフォーマットがありませんでした\n",
                      {{kFormatX8R8G8B8, "T_D3DFMT_X8R8G8B8"},
                       {kFormatR5G6B5, "D3DFMT_R5G6B5"},
                       {kFormatX1R5G5B5, "D3DFMT_R5G5B5"}});
    ProbeRenderTarget(kSlotTargetAlpha32, "描画用アルファ付き 32bit カラーフォーマットは %s です",
                      "使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n",
                      {{kFormatA8R8G8B8, "T_D3DFMT_A8R8G8B8"}, {kFormatA4R4G4B4, "D3DFMT_A4R4G4B4"}});
    ProbeRenderTarget(kSlotTargetFloat16, "描画用ABGR浮動小数点16ビット型カラーフォーマットは %s です",
                      "使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n",
                      {{kFormatA16B16G16R16F, "T_D3DFMT_A16B16G16R16F"}});
    // The 32-bit float target may fall back to the 16-bit one, but the 16-bit float target above
    // has no substitute.
    ProbeRenderTarget(
        kSlotTargetFloat32, "描画用ABGR浮動小数点32ビット型カラーフォーマットは %s です",
        "使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n",
        {{kFormatA32B32G32R32F, "T_D3DFMT_A32B32G32R32F"}, {kFormatA16B16G16R16F, "T_D3DFMT_A16B16G16R16F"}});

    // Screen copies follow the depth of the screen: 32 bits takes the 32-bit target and alpha-test
    // slots, and other depths take the 16-bit ones. This has to come after the target probes, and
    // a target slot left at 0 is copied as 0.
    bool screen32 = QueryScreenDepth() == 32;
    slots[kSlotScreenCopy] = slots[screen32 ? kSlotTarget32 : kSlotTarget16];
    slots[kSlotScreenCopyAlphaTest] = slots[screen32 ? kSlotAlphaTest32 : kSlotAlphaTest16];
    return 0;
}

const PixelLayout* GetFormatPixelLayout(int format) {
    struct LayoutEntry {
        int format;
        int depth;
        uint32_t red, green, blue, alpha;
        uint32_t floatKind;
    };
    // Each row holds a format number, its bits per pixel, the four channel masks and floatKind. In
    // row 23 the masks 0xF800, 0x7E0 and 0x1F give 5 bits of red, 6 of green and 5 of blue. Rows
    // with a nonzero floatKind have no masks.
    static const LayoutEntry kEntries[] = {
        {20, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0},
        {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0},
        {22, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0},
        {23, 16, 0xF800, 0x7E0, 0x1F, 0, 0},
        {24, 16, 0x7C00, 0x3E0, 0x1F, 0, 0},
        {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0},
        {26, 16, 0xF00, 0xF0, 0xF, 0xF000, 0},
        {27, 8, 0xE0, 0x1C, 0x3, 0, 0},
        {29, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0},
        {30, 16, 0xF00, 0xF0, 0xF, 0, 0},
        {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0},
        {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0},
        {33, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0},
        {113, 64, 0, 0, 0, 0, 6},
        {116, 128, 0, 0, 0, 0, 7},
    };
    constexpr int kCount = sizeof kEntries / sizeof kEntries[0];
    // Built on the first call and shared for the life of the process.
    static PixelLayout layouts[kCount];
    static bool built = false;
    if (!built) {
        for (int i = 0; i < kCount; ++i) {
            const LayoutEntry& entry = kEntries[i];
            InitLayoutFromMasks(&layouts[i], entry.depth, entry.red, entry.green, entry.blue, entry.alpha);
            // Masks cannot describe float pixels, so these layouts carry their kind in compression
            // instead, and xMask is cleared after the general setup.
            if (entry.floatKind != 0) {
                layouts[i].compression = entry.floatKind;
                layouts[i].xMask = 0;
            }
        }
        built = true;
    }
    // layouts is filled in the order of kEntries, so the same index serves both. The returned
    // pointer stays valid and must not be freed; a format not in the table gives null.
    for (int i = 0; i < kCount; ++i) {
        if (kEntries[i].format == format) return &layouts[i];
    }
    return nullptr;
}

namespace {
constexpr int kDxtFormats[5] = {platform::kFormatDxt1, platform::kFormatDxt2, platform::kFormatDxt3,
                                platform::kFormatDxt4, platform::kFormatDxt5};
}

int DxtTextureFormat(unsigned kind) {
    // Kinds count from 1 and the table from 0, so kind 3 reads kDxtFormats[2]. Kinds outside 1 to
    // 5 give 0, as does a negative number, which becomes a large unsigned one.
    return kind >= 1 && kind <= 5 ? kDxtFormats[kind - 1] : 0;
}

unsigned DxtKindOfFormat(int format) {
    // The reverse of DxtTextureFormat; 0 means the format is not one of the five.
    for (unsigned kind = 1; kind <= 5; ++kind) {
        if (kDxtFormats[kind - 1] == format) return kind;
    }
    return 0;
}

const PixelLayout* GetTexturePixelLayout(int hasAlpha, int useAlphaTest, int is32, int drawable) {
    // Starting from a zeroed description leaves the fields not set here at 0. The int flags are
    // reduced to 0 or 1, and any nonzero is32 asks for 32 bits; PickTextureColorFormat then makes
    // the choice.
    GraphFormatDesc desc = {};
    desc.isTexture = 1;
    desc.hasAlpha = hasAlpha != 0;
    desc.useAlphaTest = useAlphaTest != 0;
    desc.isDrawable = drawable != 0;
    desc.depth = is32 ? 32 : 16;
    return PickTextureColorFormat(&desc);
}
