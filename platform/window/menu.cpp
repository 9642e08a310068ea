// Menus: menu bars and submenus as records of items, attached to windows. On X11 the bar is
// drawn (menu_bar.cpp); a bar takes its height above a framed window's client area, and the
// test surface also chooses items the way a click on them would.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/window/window.h"
#include "platform/window/window_state.h"
#include "platform/window/window_testing.h"

namespace platform {

struct MenuItem {
    uint32_t type = kMenuItemText;
    uint32_t state = 0;
    uint16_t id = 0;
    Menu* submenu = nullptr;
    std::string text;  // code page 932, at most kMenuItemTextCapacity - 1 bytes
};

struct Menu {
    bool alive = true;
    std::vector<MenuItem> items;
    Menu* holder = nullptr;    // the menu whose item holds this one as its submenu
    Window* window = nullptr;  // the window this menu is the bar of
};

namespace {

Menu* LiveMenu(const Menu* menu) {
    return window_detail::LiveRecord(menu);
}

bool HoldsOrIs(const Menu* menu, const Menu* candidate) {
    for (const Menu* up = candidate; up != nullptr; up = up->holder) {
        if (up == menu) return true;
    }
    return false;
}

// A submenu may hang under one item at a time, and never under itself or its own items:
// the menus stay a tree, which every walk over them relies on.
bool CanHoldSubmenu(const Menu* menu, const Menu* submenu, const Menu* current) {
    if (submenu == nullptr || submenu == current) return true;
    return LiveMenu(submenu) != nullptr && submenu->holder == nullptr && submenu->window == nullptr &&
           !HoldsOrIs(submenu, menu);
}

// The text cut to the capacity without splitting a double-byte character (a round trip
// through UTF-8 into the fixed buffer keeps whole characters); it may lack its terminator.
std::string CutText(const char (&text)[kMenuItemTextCapacity]) {
    std::string whole(text, strnlen(text, kMenuItemTextCapacity));
    if (whole.size() < static_cast<size_t>(kMenuItemTextCapacity)) return whole;
    std::string utf8;
    char cut[kMenuItemTextCapacity] = {};
    if (!CodePageToUtf8(932, whole, &utf8) || Utf8ToCodePage(932, utf8, cut, sizeof cut) < 0) {
        whole.resize(kMenuItemTextCapacity - 1);
        return whole;
    }
    return cut;
}

MenuItem ItemOf(const MenuItemInfo& info) {
    MenuItem item;
    item.type = info.type;
    item.state = info.state;
    item.id = info.id;
    item.submenu = info.submenu;
    item.text = CutText(info.text);
    return item;
}

bool IsEnabled(const MenuItem& item) {
    return (item.state & kMenuItemDisabled) == 0;
}

// The first text item with the id (the first enabled one, when asked), in the menu or its
// submenus.
const MenuItem* FindCommandItem(const Menu* menu, uint16_t id, bool enabledOnly) {
    for (const MenuItem& item : menu->items) {
        if (item.submenu != nullptr) {
            if (const MenuItem* found = FindCommandItem(item.submenu, id, enabledOnly)) return found;
            continue;
        }
        if (item.type == kMenuItemText && item.id == id && (!enabledOnly || IsEnabled(item))) return &item;
    }
    return nullptr;
}

void LoosenSubmenu(MenuItem& item) {
    if (item.submenu != nullptr) item.submenu->holder = nullptr;
    item.submenu = nullptr;
}

}  // namespace

namespace window_detail {

bool IsMenuCommandDisabled(const Menu* menu, uint16_t id) {
    if (LiveMenu(menu) == nullptr) return false;
    const MenuItem* item = FindCommandItem(menu, id, false);
    return item != nullptr && !IsEnabled(*item);
}

bool CanBeMenuBar(const Menu* menu) {
    return LiveMenu(menu) != nullptr && menu->window == nullptr && menu->holder == nullptr;
}

void AttachMenuRecord(Window* window, Menu* menu) {
    if (window->menu != nullptr) window->menu->window = nullptr;
    window->menu = menu;
    if (menu != nullptr) menu->window = window;
    UpdateMenuStrip(window);
}

}  // namespace window_detail

Menu* CreateMenu() {
    return window_detail::KeepForTheProcess(std::make_unique<Menu>());
}

bool DestroyMenu(Menu* menu) {
    if (LiveMenu(menu) == nullptr) return false;
    if (menu->window != nullptr) SetWindowMenu(menu->window, nullptr);
    if (menu->holder != nullptr) {
        for (MenuItem& item : menu->holder->items) {
            if (item.submenu == menu) item.submenu = nullptr;
        }
        menu->holder = nullptr;
    }
    menu->alive = false;
    for (MenuItem& item : menu->items) {
        Menu* submenu = item.submenu;
        LoosenSubmenu(item);
        DestroyMenu(submenu);
    }
    menu->items.clear();
    return true;
}

bool IsMenuAlive(const Menu* menu) {
    return LiveMenu(menu) != nullptr;
}

bool InsertMenuItem(Menu* menu, int position, const MenuItemInfo& info) {
    if (LiveMenu(menu) == nullptr || !CanHoldSubmenu(menu, info.submenu, nullptr)) return false;
    size_t at =
        position < 0 ? menu->items.size() : std::min(static_cast<size_t>(position), menu->items.size());
    menu->items.insert(menu->items.begin() + static_cast<ptrdiff_t>(at), ItemOf(info));
    if (info.submenu != nullptr) info.submenu->holder = menu;
    return true;
}

bool AppendMenuItem(Menu* menu, const MenuItemInfo& info) {
    return InsertMenuItem(menu, -1, info);
}

bool SetMenuItem(Menu* menu, int position, const MenuItemInfo& info) {
    if (LiveMenu(menu) == nullptr || position < 0 || position >= CountMenuItems(menu)) return false;
    MenuItem& item = menu->items[position];
    if (!CanHoldSubmenu(menu, info.submenu, item.submenu)) return false;
    if (item.submenu != info.submenu) LoosenSubmenu(item);
    item = ItemOf(info);
    if (info.submenu != nullptr) info.submenu->holder = menu;
    return true;
}

bool RemoveMenuItem(Menu* menu, int position) {
    if (LiveMenu(menu) == nullptr || position < 0 || position >= CountMenuItems(menu)) return false;
    LoosenSubmenu(menu->items[position]);
    menu->items.erase(menu->items.begin() + position);
    return true;
}

int CountMenuItems(const Menu* menu) {
    return LiveMenu(menu) != nullptr ? static_cast<int>(menu->items.size()) : -1;
}

bool GetMenuItem(const Menu* menu, int position, MenuItemInfo* info) {
    if (info == nullptr || position < 0 || position >= CountMenuItems(menu)) return false;
    const MenuItem& item = menu->items[position];
    *info = MenuItemInfo{};
    info->type = item.type;
    info->state = item.state;
    info->id = item.id;
    info->submenu = item.submenu;
    item.text.copy(info->text, sizeof info->text - 1);
    return true;
}

bool SetWindowMenu(Window* window, Menu* menu) {
    if (window_detail::LiveWindow(window) == nullptr) return false;
    if (menu == window->menu) return true;
    if (menu != nullptr && !window_detail::CanBeMenuBar(menu)) return false;
    // the window rectangle stays; the client area below the bar changes
    WindowRect outer = GetWindowRect(window);
    window_detail::AttachMenuRecord(window, menu);
    const WindowRect surround = window_detail::SurroundOf(window);
    window_detail::PlaceClientArea(window, outer.left + surround.left, outer.top + surround.top,
                                   outer.right - outer.left - surround.left - surround.right,
                                   outer.bottom - outer.top - surround.top - surround.bottom, false, false);
    return true;
}

Menu* GetWindowMenu(const Window* window) {
    return IsWindowAlive(window) ? window->menu : nullptr;
}

namespace test_surface {

bool ChooseMenuItem(Window* window, uint16_t id) {
    Menu* menu = GetWindowMenu(window);
    if (menu == nullptr || FindCommandItem(menu, id, true) == nullptr) return false;
    return PostWindowMessage(window, WM_COMMAND, id, 0);
}

}  // namespace test_surface

}  // namespace platform
