#include "engine/window/window_extras.h"

#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/window/window_mode.h"
#include "platform/window/layered_window.h"

DroppedFileList DroppedFiles;
MenuItemList MenuItems;
ToolbarButtonList ToolbarButtons;
// The graph starts at -1 and is made from the image at the first draw that needs it.
InactivePictureRecord InactivePicture{ImageBuffer{}, -1};
LayeredWindowPicture LayeredPicture;

namespace {

constexpr int kMenuAreaHeight = 60;

bool HasMenu() {
    return WindowSystem.menu != nullptr;
}

// Capacity goes 0, 16, 32, 64 and so on. When memory runs out the old list stays whole and null
// comes back. Growing may move the array, so a returned pointer must not be kept past the next
// call. The caller fills in the new entry, which is already counted.
MenuItemEntry* AddMenuItemEntry() {
    if (MenuItems.count == MenuItems.capacity) {
        int capacity = MenuItems.capacity == 0 ? 16 : MenuItems.capacity * 2;
        auto* grown = static_cast<MenuItemEntry*>(
            TV_REALLOC(MenuItems.items, static_cast<int64_t>(capacity) * sizeof(MenuItemEntry)));
        if (grown == nullptr) return nullptr;
        MenuItems.items = grown;
        MenuItems.capacity = capacity;
    }
    return &MenuItems.items[MenuItems.count++];
}

// An id is listed once however often it is chosen, and a new id is dropped when the list is full.
void NoteChosenMenuItem(int id) {
    for (int i = 0; i < MenuItems.chosenCount; ++i) {
        if (MenuItems.chosenIds[i] == id) return;
    }
    if (MenuItems.chosenCount < kMaxChosenMenuItems) MenuItems.chosenIds[MenuItems.chosenCount++] = id;
}

}  // namespace

// The names belong to DroppedFiles until ClearDroppedFiles frees them. Files past kMaxDroppedFiles
// are ignored, and the drop is released on every path, also when memory runs out halfway.
int StoreDroppedFiles(platform::FileDrop* drop) {
    int count = platform::CountDroppedFiles(drop);
    for (int i = 0; i < count && DroppedFiles.count < kMaxDroppedFiles; ++i) {
        // The first call, without a buffer, only asks for the length; the second gets one byte
        // more for the terminator.
        int length = platform::GetDroppedFileName(drop, i, nullptr, 0);
        if (length < 0) continue;
        auto* name = static_cast<char*>(TV_ALLOC(length + 1));
        if (name == nullptr) break;
        platform::GetDroppedFileName(drop, i, name, static_cast<size_t>(length) + 1);
        DroppedFiles.names[DroppedFiles.count++] = name;
    }
    platform::ReleaseFileDrop(drop);
    return 0;
}

int ClearDroppedFiles() {
    for (int i = 0; i < DroppedFiles.count; ++i) {
        TV_FREE(DroppedFiles.names[i]);
        DroppedFiles.names[i] = nullptr;
    }
    DroppedFiles.count = 0;
    return 0;
}

// Gives the pointer in picture coordinates, and either output may be null. In a window the client
// origin and the toolbar come off first and the stretch is divided out last, because those offsets
// are in screen pixels. With the client area at left 100 and a rate of 2, screen x 300 becomes
// 100.
int ReadMousePosition(int* x, int* y) {
    int screenX = 0, screenY = 0;
    platform::GetCursorScreenPosition(&screenX, &screenY);
    if (WindowSystem.windowed) {
        // A rate that is zero or negative counts as 1, which also keeps the division below from
        // dividing by zero.
        double rateX = WindowSystem.extendRateX > 0.0 ? WindowSystem.extendRateX : 1.0;
        double rateY = WindowSystem.extendRateY > 0.0 ? WindowSystem.extendRateY : 1.0;
        screenX = static_cast<int>((screenX - WindowSystem.clientScreenRect.left) / rateX);
        screenY =
            static_cast<int>((screenY - WindowSystem.clientScreenRect.top - ReadToolbarHeight()) / rateY);
    } else if (HasMainWindow()) {
        // the full-screen picture is where the window is: over the display, or on its way there
        int originX = 0, originY = 0;
        platform::ClientToScreen(WindowSystem.mainWindow, &originX, &originY);
        screenX -= originX;
        screenY -= originY;
    }
    if (x != nullptr) *x = screenX;
    if (y != nullptr) *y = screenY;
    return 0;
}

// A setting of -1 keeps the stored wish and applies it again even when nothing seems to have
// changed. A visible menu bar forces the cursor on whatever the wish is.
int SetMouseVisible(int setting) {
    if (setting != -1) WindowSystem.mouseDisplay = setting;
    int show = (WindowSystem.mouseDisplay == 1 || IsMenuBarShown()) ? 1 : 0;
    if (setting != -1 && show == WindowSystem.cursorShown) return 0;
    if (show) {
        // The platform keeps a show count, and the cursor is visible from 0 upwards. One call may
        // not be enough: from -3 the calls return -2, -1 and 0, and only then does the loop end.
        while (platform::ChangeCursorShowCount(true) < 0) {
        }
    } else {
        while (platform::ChangeCursorShowCount(false) >= 0) {
        }
    }
    if (HasMainWindow())
        platform::PostWindowMessage(WindowSystem.mainWindow, platform::WM_SETCURSOR, 0,
                                    platform::PackWords(platform::kHitClient, 0));
    WindowSystem.cursorShown = show;
    return 0;
}

// ---- Menu bar

int ReadMenuItemInfo(int position, platform::Menu* menu, platform::MenuItemInfo* info) {
    // Three results: -1 for no such item, 1 for a separator, 0 for an item that can be used.
    // Callers treat anything but 0 as nothing to list or read.
    if (!platform::GetMenuItem(menu, position, info)) return -1;
    return info->type == platform::kMenuItemSeparator ? 1 : 0;
}

// Appends to the list depth first, an item before those of its submenu, and does not clear what is
// already there. Separators are left out but still use up a position, so the stored positions
// match the platform's.
int CollectMenuItems(platform::Menu* menu) {
    int count = platform::CountMenuItems(menu);
    for (int position = 0; position < count; ++position) {
        platform::MenuItemInfo info;
        if (ReadMenuItemInfo(position, menu, &info) != 0) continue;
        MenuItemEntry* entry = AddMenuItemEntry();
        if (entry == nullptr) return WriteLogText("The menu's items could not be listed: no memory\n");
        entry->menu = menu;
        entry->position = position;
        entry->id = info.id;
        std::memcpy(entry->text, info.text, sizeof entry->text);
        // the platform keeps the menus a tree, so this ends
        if (info.submenu != nullptr && CollectMenuItems(info.submenu) != 0) return -1;
    }
    return 0;
}

// The text is read from the menu itself, not from the copy made when the list was collected, so a
// stored position must still point at the same item. The buffer must hold kMenuItemTextCapacity
// bytes.
int FindMenuItemText(int id, char* text) {
    if (!HasMenu()) return -1;
    for (int i = 0; i < MenuItems.count; ++i) {
        const MenuItemEntry& entry = MenuItems.items[i];
        if (entry.id != id) continue;
        platform::MenuItemInfo info;
        if (ReadMenuItemInfo(entry.position, entry.menu, &info) != 0) return -1;
        std::memcpy(text, info.text, kMenuItemTextCapacity);
        return 0;
    }
    return -1;
}

int ChooseMenuItem(int id) {
    if (!HasMenu()) return 0;
    // This callback may destroy the menu: FindMenuItemText then finds none and the named callback
    // is skipped. The id is noted in either case.
    if (WindowSystem.menuCallback != nullptr) WindowSystem.menuCallback(id);
    if (WindowSystem.namedMenuItemCallback != nullptr) {
        char text[kMenuItemTextCapacity];
        if (FindMenuItemText(id, text) == 0) WindowSystem.namedMenuItemCallback(text, id);
    }
    NoteChosenMenuItem(id);
    return 0;
}

// The fresh record drops the chosen ids as well, and with capacity back at 0 the next entry
// allocates anew.
int ClearMenuItems() {
    TV_FREE(MenuItems.items);
    MenuItems = MenuItemList{};
    return 0;
}

// Does nothing without both a menu and a window. The inner block ends the placing object's life
// right after the menu is set, before the flags are written.
int AttachMenu(int attach) {
    if (!HasMenu() || !HasMainWindow()) return 0;
    {
        OwnPlacement placing;
        platform::SetWindowMenu(WindowSystem.mainWindow, attach ? WindowSystem.menu : nullptr);
    }
    WindowSystem.menuAttached = attach;
    // what SetMenuVisible compares with: a bar that a mode change took away is not shown
    WindowSystem.menuShown = attach;
    return 0;
}

int DestroyWindowMenu() {
    if (!HasMenu()) return 0;
    // Taken off the window before it is destroyed, so that the window does not hold a dead menu.
    // Without a window this call returns early, which is why both flags are cleared again below.
    AttachMenu(0);
    platform::DestroyMenu(WindowSystem.menu);
    WindowSystem.menu = nullptr;
    WindowSystem.menuAttached = 0;
    WindowSystem.menuShown = 0;
    ClearMenuItems();
    return 0;
}

// menuHidden overrules everything else. Otherwise a window shows the bar, and full screen shows it
// only with fullScreenMenu set or the pointer near the top.
int IsMenuBarShown() {
    return HasMainWindow() && HasMenu() && !WindowSystem.menuHidden &&
                   (WindowSystem.fullScreenMenu || WindowSystem.windowed ||
                    WindowSystem.mouseNearTopCount != 0)
               ? 1
               : 0;
}

// The flag is a wish, kept even while there is no window; IsMenuBarShown decides what it comes to.
// In full screen without fullScreenMenu, a flag of 1 still gives no bar while the pointer is away
// from the top.
int SetMenuVisible(int flag) {
    if (!HasMenu()) return 0;
    WindowSystem.menuHidden = flag ? 0 : 1;
    if (!HasMainWindow()) return 0;
    int shown = IsMenuBarShown();
    // Ends here when the bar is already as wanted, so that repeated calls, as from AutoShowMenu,
    // do not attach the menu and repaint each time.
    if (shown == WindowSystem.menuShown) return 0;
    if (shown && !WindowSystem.menuAttached)
        AttachMenu(1);
    else if (!shown)
        AttachMenu(0);
    if (WindowSystem.windowed) ApplyWindowStyle();
    platform::PaintWindowNow(WindowSystem.mainWindow);
    WindowSystem.menuShown = shown;
    return 0;
}

int AutoShowMenu() {
    if (WindowSystem.windowed || !HasMenu()) return 0;
    // Where menus run a loop of their own, an open menu holds the frame until it closes; here
    // the frames go on, and the bar stays while the pointer is down in its popups.
    if (platform::IsMenuOpen(WindowSystem.mainWindow)) return 0;
    int x = 0, y = 0;
    ReadMousePosition(&x, &y);
    // With hardware rendering the bar is attached once and stays; the cursor is settled again only
    // while the pointer is below the menu area.
    if (Screen.hardwareRendering) {
        if (!WindowSystem.menuAttached) AttachMenu(1);
        if (y > kMenuAreaHeight) SetMouseVisible(-1);
        return 0;
    }
    // Row 59 counts as near the top, row 60 does not. This must be set before the two calls below,
    // since both ask IsMenuBarShown, which reads it.
    WindowSystem.mouseNearTopCount = y < kMenuAreaHeight ? 1 : 0;
    ResetDeviceDialogMode(0);
    SetMouseVisible(-1);
    SetMenuVisible(!WindowSystem.fullScreenMenu);
    return 0;
}

// ---- Toolbar

int FindToolbarButton(int id) {
    // Gives the index in the list, not the id. A separator is never matched, even when its id is
    // the same.
    for (int i = 0; i < ToolbarButtons.count; ++i) {
        const ToolbarButton& button = ToolbarButtons.buttons[i];
        if (button.id == id && button.kind != kToolbarButtonSeparator) return i;
    }
    return -1;
}

// Height 0 without a toolbar lets ReadMousePosition subtract it unconditionally.
int ReadToolbarHeight() {
    if (!WindowSystem.toolbarPresent) return 0;
    platform::WindowRect rect = platform::GetToolbarRect(WindowSystem.toolbar);
    return rect.bottom - rect.top;
}

int DeleteAllToolbarButtons() {
    if (!WindowSystem.toolbarPresent) return -1;
    // Index 0 is deleted each time because the remaining buttons move down; counting the index up
    // would skip every second one.
    for (int i = 0; i < ToolbarButtons.count; ++i)
        platform::SendToolbarMessage(WindowSystem.toolbar, platform::kToolbarDeleteButton, 0, 0);
    ToolbarButtons.count = 0;
    return 0;
}

// Returns 1 when the command belongs to a button here, so 0 means it is someone else's. Commands
// are button ids raised by kToolbarCommandBase. The click is recorded only for kind 0, though
// other kinds also return 1.
int PressToolbarButton(int commandId) {
    if (!WindowSystem.toolbarPresent || commandId < kToolbarCommandBase) return 0;
    int index = FindToolbarButton(commandId - kToolbarCommandBase);
    if (index < 0) return 0;
    ToolbarButton& button = ToolbarButtons.buttons[index];
    if (button.kind == 0) button.clicked = 1;
    return 1;
}

int CloseToolbar() {
    if (!WindowSystem.toolbarPresent) return 0;
    // Must come before toolbarPresent is cleared, as it refuses to work without a toolbar.
    DeleteAllToolbarButtons();
    platform::DestroyToolbar(WindowSystem.toolbar);
    WindowSystem.toolbar = nullptr;
    WindowSystem.toolbarPresent = 0;
    return 0;
}

// ---- Inactive picture

int HasInactivePicture() {
    return InactivePicture.image.pixels != nullptr ? 1 : 0;
}

namespace {

// What DrawInactivePicture changes and puts back.
struct SavedDrawState {
    int target;
    IntRect area;
    int blendMode, blendParam;
    uint32_t bright;
    int blendGraph, blendBorderParam, blendBorderRange;
};

SavedDrawState SaveDrawState() {
    const DrawSettings& draw = Graphics.draw;
    // The values are matched to the fields by position, so this order must follow the one in
    // SavedDrawState.
    return {GetDrawTarget(),  Graphics.drawArea, draw.blendMode,        draw.blendParam,
            draw.brightColor, draw.blendGraph,   draw.blendBorderParam, draw.blendBorderRange};
}

void RestoreDrawState(const SavedDrawState& saved) {
    SetDrawTarget(saved.target);
    SetClipArea(saved.area.left, saved.area.top, saved.area.right, saved.area.bottom);
    SetBlendModeParam(saved.blendMode, saved.blendParam);
    SetBrightPacked(saved.bright);
    SetBlendImage(saved.blendGraph, saved.blendBorderParam, saved.blendBorderRange);
}

// Plain drawing on the whole back screen: what is drawn lands as it is, so the saved content
// goes back unchanged.
void UsePlainDrawingOnBackScreen(int width, int height) {
    SetDrawTarget(BackScreen);
    SetClipArea(0, 0, width, height);
    SetBlendModeParam(0, 0);
    SetBrightPacked(0xFFFFFF);
    SetBlendImage(-1, 0, 0);
}

// Both graphs are drawn opaque: made with the key colour in use, a 16-bit screen's graph
// would take a one-bit-alpha format and lose a bit of green, and the back screen would not
// come back as it was.
template <typename Make>
int MakeOpaqueGraph(Make make) {
    // These settings hold for graphs made elsewhere too, so both are put back even when make
    // fails; its -1 is passed on.
    const int keyed = IsColorKeyEnabled(), alpha = GetNewGraphAlpha();
    SetColorKeyEnabled(0);
    SetNewGraphAlpha(0);
    const int graph = make();
    SetColorKeyEnabled(keyed);
    SetNewGraphAlpha(alpha);
    return graph;
}

// The back screen is copied to a temporary graph, covered by the picture, shown in the window and
// then restored from the copy. If either graph cannot be made or the copy fails, nothing is drawn
// and the back screen stays as it was.
void ShowPictureOverBackScreen(int width, int height) {
    // The graph is kept between calls and made again from the image once its handle is no longer
    // valid.
    if (!IsGraphHandleValid(InactivePicture.graph))
        InactivePicture.graph =
            MakeOpaqueGraph([] { return CreateGraphFromBaseImage(&InactivePicture.image, nullptr); });
    if (InactivePicture.graph == -1) return;
    const int saved = MakeOpaqueGraph([width, height] { return CreateBlankGraph(width, height); });
    if (saved == -1) return;
    if (CaptureScreenToGraph(0, 0, width, height, saved, 0) == 0) {
        // A picture of another size is stretched over the whole screen without keeping its
        // proportions.
        if (InactivePicture.image.width == width && InactivePicture.image.height == height)
            PutGraph(0, 0, InactivePicture.graph, 0);
        else
            PutGraphStretched(0, 0, width, height, InactivePicture.graph, 0);
        RedrawWindowFromScreen();
        PutGraph(0, 0, saved, 0);
    }
    ReleaseGraph(saved);
}

}  // namespace

// Returns -1 when there is no picture or no screen. A failure inside ShowPictureOverBackScreen is
// not reported, but the draw state and backgroundRun are put back after it all the same.
int DrawInactivePicture() {
    if (WindowSystem.ending) return 0;
    if (!HasInactivePicture()) return -1;
    // before the graphics start there is no screen to show it on
    if (!Screen.initialised) return -1;
    // the draws below would otherwise wait for the activation that this picture stands in for
    const int backgroundRun = WindowSystem.backgroundRun;
    WindowSystem.backgroundRun = 1;
    const SavedDrawState saved = SaveDrawState();
    int width = 0, height = 0;
    QueryScreenSize(&width, &height);
    UsePlainDrawingOnBackScreen(width, height);
    ShowPictureOverBackScreen(width, height);
    RestoreDrawState(saved);
    WindowSystem.backgroundRun = backgroundRun;
    return 0;
}

int ReleaseInactivePicture() {
    if (IsGraphHandleValid(InactivePicture.graph)) ReleaseGraph(InactivePicture.graph);
    // With -1 here, a later picture gets a graph of its own instead of reusing this handle.
    InactivePicture.graph = -1;
    ReleaseImageBuffer(&InactivePicture.image);
    return 0;
}

// ---- Layered window

namespace {

// Above this OS code the window takes per-pixel alpha even where the image has none, the key
// colour being cut out through it; below it the key colour is the window's colour key.
constexpr int kLastOsCodeWithColourKey = 263;

bool HasChannelMasks(const PixelLayout& layout, int depth, uint32_t red, uint32_t green, uint32_t blue) {
    return layout.depth == depth && layout.compression == kCompressionNone && layout.redMask == red &&
           layout.greenMask == green && layout.blueMask == blue;
}

bool IsArgb8(const PixelLayout& layout) {
    return HasChannelMasks(layout, 32, 0xFF0000, 0xFF00, 0xFF) && layout.alphaMask == 0xFF000000;
}

bool IsRgb8(const PixelLayout& layout) {
    // Alpha is not compared, so a layout with alpha passes as well. That suits its one use, where
    // Keyed overwrites the top byte.
    return HasChannelMasks(layout, 32, 0xFF0000, 0xFF00, 0xFF);
}

bool IsR5G6B5(const PixelLayout& layout) {
    return HasChannelMasks(layout, 16, 0xF800, 0x07E0, 0x001F);
}

// The key colour or alpha 0 gives 0; other alphas scale the colours (alpha 255 keeps them).
uint32_t Premultiplied(uint32_t argb, uint32_t key) {
    // The key is compared with the colour before scaling, so the pixel must not be premultiplied
    // yet. At alpha 128 a channel of 200 becomes 200 * 128 >> 8 = 100. Alpha 255 needs its own
    // case, because the shift would turn 255 into 254.
    const uint32_t alpha = argb >> 24;
    if (alpha == 0 || (argb & 0xFFFFFF) == key) return 0;
    if (alpha == 255) return argb;
    auto scaled = [alpha](uint32_t colour) { return (colour & 0xFF) * alpha >> 8; };
    return alpha << 24 | scaled(argb >> 16) << 16 | scaled(argb >> 8) << 8 | scaled(argb);
}

// Opaque, but for the key colour, which gives 0.
uint32_t Keyed(uint32_t rgb, uint32_t key) {
    rgb &= 0xFFFFFF;
    return rgb == key ? 0 : 0xFF000000 | rgb;
}

// The key must already be in 16-bit form, as ToR5G6B5 gives it. The freed low bits stay 0, so
// white 0xFFFF becomes 0xFFF8FCF8 and not full white.
uint32_t WidenedR5G6B5(uint16_t value, uint16_t key) {
    if (value == key) return 0;
    const uint32_t red = (value >> 11) << 3, green = (value >> 5 & 0x3F) << 2, blue = (value & 0x1F) << 3;
    return 0xFF000000 | red << 16 | green << 8 | blue;
}

// Keeps the top 5, 6 and 5 bits of the channels: 0xFF00FF gives 0xF81F. Near colours fall
// together, 0xF800F8 giving the same value, so on a 16-bit image the key matches all of them.
uint16_t ToR5G6B5(uint32_t rgb) {
    return static_cast<uint16_t>((rgb >> 19 & 0x1F) << 11 | (rgb >> 10 & 0x3F) << 5 | (rgb >> 3 & 0x1F));
}

// The buffer is reused while the size stays the same. Otherwise the old one is freed first, so a
// failed allocation leaves an empty record, not a stale one. The new pixels are not cleared;
// FillLayeredPicture has to write them all.
int PrepareLayeredPicture(int width, int height) {
    if (LayeredPicture.pixels != nullptr && LayeredPicture.width == width && LayeredPicture.height == height)
        return 0;
    ReleaseLayeredWindowPicture();
    auto* pixels = static_cast<uint32_t*>(TV_ALLOC(int64_t{width} * height * 4));
    if (pixels == nullptr) return WriteLogText("The layered window's picture could not be made: no memory\n");
    LayeredPicture = {pixels, width, height};
    return 0;
}

// Each pixel of the image through the rule into the picture.
template <typename Pixel, typename Rule>
void CopyIntoLayeredPicture(const ImageBuffer& image, Rule rule) {
    for (int y = 0; y < image.height; ++y) {
        // The image's rows are pitch bytes apart and may be padded, while the picture's rows are
        // packed. The picture must already have the image's size, since the loops run over the
        // image's.
        const auto* from = reinterpret_cast<const Pixel*>(image.pixels + int64_t{y} * image.pitch);
        uint32_t* to = LayeredPicture.pixels + int64_t{y} * LayeredPicture.width;
        for (int x = 0; x < image.width; ++x) to[x] = rule(from[x]);
    }
}

// Any other format: converted to A8R8G8B8 in the picture (full alpha where the image has none).
int ConvertIntoLayeredPicture(const ImageBuffer& image) {
    PixelLayout argb{};
    InitArgb8Layout(&argb);
    const IntRect whole{0, 0, image.width, image.height};
    return ConvertPixels(LayeredPicture.pixels, LayeredPicture.width * 4, &argb, image.pixels, image.pitch,
                         &image.layout, nullptr, 0, nullptr, 0, 0, &whole, 0, 0, 0, 0, 0, 0, 0, 0) < 0
               ? -1
               : 0;
}

// Works in place on pixels already converted to A8R8G8B8. A premultiplying rule may run only once
// per fill, or the colours would be scaled twice.
template <typename Rule>
void ApplyToLayeredPicture(Rule rule) {
    const int64_t count = int64_t{LayeredPicture.width} * LayeredPicture.height;
    for (int64_t i = 0; i < count; ++i) LayeredPicture.pixels[i] = rule(LayeredPicture.pixels[i]);
}

// Image alpha goes first: the pixels are premultiplied and the key is cut out with them. Without
// it, keyThroughAlpha makes each pixel opaque or 0. With neither, the colours are only converted
// and the platform cuts out the key. Formats known here are copied in one pass; others are
// converted first and then run through the rule.
int FillLayeredPicture(const ImageBuffer& image, bool useAlpha, bool keyThroughAlpha, uint32_t key) {
    const PixelLayout& layout = image.layout;
    if (useAlpha) {
        auto premultiply = [key](uint32_t argb) { return Premultiplied(argb, key); };
        if (IsArgb8(layout)) {
            CopyIntoLayeredPicture<uint32_t>(image, premultiply);
            return 0;
        }
        if (ConvertIntoLayeredPicture(image) != 0) return -1;
        ApplyToLayeredPicture(premultiply);
        return 0;
    }
    if (!keyThroughAlpha) return ConvertIntoLayeredPicture(image);
    auto keyed = [key](uint32_t rgb) { return Keyed(rgb, key); };
    if (IsRgb8(layout)) {
        CopyIntoLayeredPicture<uint32_t>(image, keyed);
    } else if (IsR5G6B5(layout)) {
        const uint16_t key16 = ToR5G6B5(key);
        CopyIntoLayeredPicture<uint16_t>(image,
                                         [key16](uint16_t value) { return WidenedR5G6B5(value, key16); });
    } else {
        if (ConvertIntoLayeredPicture(image) != 0) return -1;
        ApplyToLayeredPicture(keyed);
    }
    return 0;
}

}  // namespace

int PresentLayeredWindow(const ImageBuffer* image, int useAlpha) {
    if (image == nullptr || image->pixels == nullptr || image->width <= 0 || image->height <= 0) return -1;
    if (!HasMainWindow()) return -1;
    if (PrepareLayeredPicture(image->width, image->height) != 0) return -1;
    const bool keyThroughAlpha = WindowSystem.osCode > kLastOsCodeWithColourKey;
    // Cut to 24 bits because the rules compare it with pixels whose top byte is masked off.
    const uint32_t key = Graphics.draw.colorKey & 0xFFFFFF;
    if (FillLayeredPicture(*image, useAlpha != 0, keyThroughAlpha, key) != 0) return -1;
    const platform::LayeredPicture picture{LayeredPicture.pixels, LayeredPicture.width, LayeredPicture.height,
                                           LayeredPicture.width * 4};
    // Must agree with the path FillLayeredPicture took: per-pixel alpha expects premultiplied
    // pixels, the colour key plain ones. Without image alpha, OS code 263 still gives the colour
    // key and 264 per-pixel alpha.
    const auto blend = useAlpha || keyThroughAlpha ? platform::LayeredBlend::PerPixelAlpha
                                                   : platform::LayeredBlend::ColourKey;
    return platform::UpdateLayeredWindow(WindowSystem.mainWindow, picture, blend, key) ? 0 : -1;
}

// The emptied record makes the next PrepareLayeredPicture allocate again, whatever the size.
int ReleaseLayeredWindowPicture() {
    TV_FREE(LayeredPicture.pixels);
    LayeredPicture = {};
    return 0;
}
