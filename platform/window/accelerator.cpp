// Accelerator tables: key combinations that stand for commands. The pump offers each message
// to the table first; a combination found there reaches the window as WM_COMMAND in place of
// its key or character message.
#include <vector>

#include "platform/window/window.h"
#include "platform/window/window_state.h"

namespace platform {

struct AcceleratorTable {
    std::vector<AcceleratorEntry> entries;
};

namespace {

constexpr uintptr_t kFromAccelerator = uintptr_t{1} << 16;

// A virtual-key entry wants its modifiers down and the others up.
bool ModifiersMatch(const AcceleratorEntry& entry) {
    struct Modifier {
        uint8_t flag;
        int key;
    };
    static constexpr Modifier kModifiers[] = {
        {kAcceleratorShift, kVirtualKeyShift},
        {kAcceleratorControl, kVirtualKeyControl},
        {kAcceleratorAlt, kVirtualKeyAlt},
    };
    for (const Modifier& modifier : kModifiers) {
        if (((entry.flags & modifier.flag) != 0) != window_detail::KeyStateDown(modifier.key)) return false;
    }
    return true;
}

bool Matches(const AcceleratorEntry& entry, const Message& message) {
    if (message.wParam != entry.key) return false;
    const bool alt = (entry.flags & kAcceleratorAlt) != 0;
    if (entry.flags & kAcceleratorVirtualKey) {
        if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) return false;
        return ModifiersMatch(entry);
    }
    // a character entry: Alt makes it a system character
    return message.message == (alt ? WM_SYSCHAR : WM_CHAR);
}

}  // namespace

AcceleratorTable* CreateAcceleratorTable(const AcceleratorEntry* entries, int count) {
    if (entries == nullptr || count < 1) return nullptr;
    return new AcceleratorTable{{entries, entries + count}};
}

void DestroyAcceleratorTable(AcceleratorTable* table) {
    delete table;
}

bool TranslateAccelerator(Window* window, const AcceleratorTable* table, const Message& message) {
    if (table == nullptr || window_detail::LiveWindow(window) == nullptr) return false;
    for (const AcceleratorEntry& entry : table->entries) {
        if (!Matches(entry, message)) continue;
        // the combination stands for its menu item: a disabled or grey one does nothing
        if (!window_detail::IsMenuCommandDisabled(window->menu, entry.command))
            SendWindowMessage(window, WM_COMMAND, entry.command | kFromAccelerator, 0);
        return true;
    }
    return false;
}

}  // namespace platform
