#include "engine/window/window_extras.h"

#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/window/window_mode.h"

DroppedFileList DroppedFiles;
MenuItemList MenuItems;
ToolbarButtonList ToolbarButtons;

namespace {

constexpr int kMenuAreaHeight = 60;

bool HasMenu() {
    return WindowSystem.menu != nullptr;
}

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

void NoteChosenMenuItem(int id) {
    for (int i = 0; i < MenuItems.chosenCount; ++i) {
        if (MenuItems.chosenIds[i] == id) return;
    }
    if (MenuItems.chosenCount < kMaxChosenMenuItems) MenuItems.chosenIds[MenuItems.chosenCount++] = id;
}

}  // namespace

int StoreDroppedFiles(platform::FileDrop* drop) {
    int count = platform::CountDroppedFiles(drop);
    for (int i = 0; i < count && DroppedFiles.count < kMaxDroppedFiles; ++i) {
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

int ReadMousePosition(int* x, int* y) {
    int screenX = 0, screenY = 0;
    platform::GetCursorScreenPosition(&screenX, &screenY);
    if (WindowSystem.windowed) {
        double rateX = WindowSystem.extendRateX > 0.0 ? WindowSystem.extendRateX : 1.0;
        double rateY = WindowSystem.extendRateY > 0.0 ? WindowSystem.extendRateY : 1.0;
        screenX = static_cast<int>((screenX - WindowSystem.clientScreenRect.left) / rateX);
        screenY =
            static_cast<int>((screenY - WindowSystem.clientScreenRect.top - ReadToolbarHeight()) / rateY);
    }
    if (x != nullptr) *x = screenX;
    if (y != nullptr) *y = screenY;
    return 0;
}

int SetMouseVisible(int setting) {
    if (setting != -1) WindowSystem.mouseDisplay = setting;
    int show = (WindowSystem.mouseDisplay == 1 || IsMenuBarShown()) ? 1 : 0;
    if (setting != -1 && show == WindowSystem.cursorShown) return 0;
    if (show) {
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
    if (!platform::GetMenuItem(menu, position, info)) return -1;
    return info->type == platform::kMenuItemSeparator ? 1 : 0;
}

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
    if (WindowSystem.menuCallback != nullptr) WindowSystem.menuCallback(id);
    if (WindowSystem.namedMenuItemCallback != nullptr) {
        char text[kMenuItemTextCapacity];
        if (FindMenuItemText(id, text) == 0) WindowSystem.namedMenuItemCallback(text, id);
    }
    NoteChosenMenuItem(id);
    return 0;
}

int ClearMenuItems() {
    TV_FREE(MenuItems.items);
    MenuItems = MenuItemList{};
    return 0;
}

int AttachMenu(int attach) {
    if (!HasMenu() || !HasMainWindow()) return 0;
    platform::SetWindowMenu(WindowSystem.mainWindow, attach ? WindowSystem.menu : nullptr);
    WindowSystem.menuAttached = attach;
    // what SetMenuVisible compares with: a bar that a mode change took away is not shown
    WindowSystem.menuShown = attach;
    return 0;
}

int DestroyWindowMenu() {
    if (!HasMenu()) return 0;
    AttachMenu(0);
    platform::DestroyMenu(WindowSystem.menu);
    WindowSystem.menu = nullptr;
    WindowSystem.menuAttached = 0;
    WindowSystem.menuShown = 0;
    ClearMenuItems();
    return 0;
}

int IsMenuBarShown() {
    return HasMainWindow() && HasMenu() && !WindowSystem.menuHidden &&
                   (WindowSystem.fullScreenMenu || WindowSystem.windowed ||
                    WindowSystem.mouseNearTopCount != 0)
               ? 1
               : 0;
}

int SetMenuVisible(int flag) {
    if (!HasMenu()) return 0;
    WindowSystem.menuHidden = flag ? 0 : 1;
    if (!HasMainWindow()) return 0;
    int shown = IsMenuBarShown();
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
    int x = 0, y = 0;
    ReadMousePosition(&x, &y);
    if (Screen.hardwareRendering) {
        if (!WindowSystem.menuAttached) AttachMenu(1);
        if (y > kMenuAreaHeight) SetMouseVisible(-1);
        return 0;
    }
    WindowSystem.mouseNearTopCount = y < kMenuAreaHeight ? 1 : 0;
    ResetDeviceDialogMode(0);
    SetMouseVisible(-1);
    SetMenuVisible(!WindowSystem.fullScreenMenu);
    return 0;
}

// ---- Toolbar

int FindToolbarButton(int id) {
    for (int i = 0; i < ToolbarButtons.count; ++i) {
        const ToolbarButton& button = ToolbarButtons.buttons[i];
        if (button.id == id && button.kind != kToolbarButtonSeparator) return i;
    }
    return -1;
}

int ReadToolbarHeight() {
    if (!WindowSystem.toolbarPresent) return 0;
    platform::WindowRect rect = platform::GetToolbarRect(WindowSystem.toolbar);
    return rect.bottom - rect.top;
}

int DeleteAllToolbarButtons() {
    if (!WindowSystem.toolbarPresent) return -1;
    for (int i = 0; i < ToolbarButtons.count; ++i)
        platform::SendToolbarMessage(WindowSystem.toolbar, platform::kToolbarDeleteButton, 0, 0);
    ToolbarButtons.count = 0;
    return 0;
}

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
    DeleteAllToolbarButtons();
    platform::DestroyToolbar(WindowSystem.toolbar);
    WindowSystem.toolbar = nullptr;
    WindowSystem.toolbarPresent = 0;
    return 0;
}

int DrawInactivePicture() {
    if (WindowSystem.ending) return 0;
    return WindowSystem.inactivePicturePresent ? 0 : -1;
}
