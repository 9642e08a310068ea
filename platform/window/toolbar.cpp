// Toolbars: a row of buttons along the top of a window's client area, kept as records only
// (SDL has no toolbar to draw), answering the messages the engine sends them.
#include <memory>
#include <vector>

#include "platform/window/window.h"
#include "platform/window/window_state.h"
#include "platform/window/window_testing.h"

namespace platform {

struct Toolbar {
    bool alive = true;
    Window* window = nullptr;
    int width = 0;
    int height = 0;
    struct Button {
        uint16_t commandId;
        bool separator;
    };
    std::vector<Button> buttons;
};

namespace {

Toolbar* LiveToolbar(const Toolbar* toolbar) {
    return window_detail::LiveRecord(toolbar);
}

}  // namespace

Toolbar* CreateToolbar(Window* window, int height) {
    if (!IsWindowAlive(window) || height < 1) return nullptr;
    auto toolbar = std::make_unique<Toolbar>();
    toolbar->window = window;
    toolbar->width = GetClientRect(window).right;
    toolbar->height = height;
    return window_detail::KeepForTheProcess(std::move(toolbar));
}

bool DestroyToolbar(Toolbar* toolbar) {
    if (LiveToolbar(toolbar) == nullptr) return false;
    toolbar->alive = false;
    toolbar->buttons.clear();
    return true;
}

bool AddToolbarButton(Toolbar* toolbar, uint16_t commandId, bool separator) {
    if (LiveToolbar(toolbar) == nullptr) return false;
    toolbar->buttons.push_back({commandId, separator});
    return true;
}

intptr_t SendToolbarMessage(Toolbar* toolbar, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (LiveToolbar(toolbar) == nullptr) return 0;
    switch (message) {
        case WM_SIZE:
            if (wParam != kSizeMinimised) toolbar->width = static_cast<int>(lParam & 0xFFFF);
            return 0;
        case kToolbarDeleteButton:
            if (wParam >= toolbar->buttons.size()) return 0;
            toolbar->buttons.erase(toolbar->buttons.begin() + static_cast<ptrdiff_t>(wParam));
            return 1;
        case kToolbarButtonCount:
            return static_cast<intptr_t>(toolbar->buttons.size());
        default:
            return 0;
    }
}

WindowRect GetToolbarRect(const Toolbar* toolbar) {
    if (LiveToolbar(toolbar) == nullptr) return {};
    return {0, 0, toolbar->width, toolbar->height};
}

namespace test_surface {

bool PressToolbarButton(Toolbar* toolbar, int index) {
    if (LiveToolbar(toolbar) == nullptr || index < 0 || index >= static_cast<int>(toolbar->buttons.size()))
        return false;
    const Toolbar::Button& button = toolbar->buttons[index];
    if (button.separator) return false;
    return PostWindowMessage(toolbar->window, WM_COMMAND, button.commandId, 0);
}

}  // namespace test_surface

}  // namespace platform
