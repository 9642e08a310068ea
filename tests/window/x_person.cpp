/*
 * Sets up the engine with a known menu and toolbar, and answers questions about what it then
 * shows. Setup goes through the engine's global WindowSystem record, and the helpers that look up
 * a native window start from its mainWindow, so StartWithMenu comes before them. State is read
 * back either from the X server or from pixel vectors the caller passes in. Waiting is done by
 * pumping the engine's messages on the calling thread, so a condition can come true between looks.
 */
#include "tests/window/x_person.h"

#include <cstdio>
#include <string>

#include "engine/core/window_state.h"
#include "engine/window/window_extras.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_system.h"
#include "platform/window/window_testing.h"
#include "tests/window/child_process.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/window/window_internal.h"

namespace child_process {

// Choices add up in the order they were made; nothing here empties the list between checks.
std::vector<int> chosen;

void RecordChoice(int id) {
    chosen.push_back(id);
}

namespace {

// Text longer than the item's buffer is cut to fit and still terminated.
platform::MenuItemInfo TextItem(uint16_t id, const char* text, platform::Menu* submenu = nullptr,
                                uint32_t state = 0) {
    platform::MenuItemInfo item;
    item.id = id;
    item.submenu = submenu;
    item.state = state;
    std::snprintf(item.text, sizeof item.text, "%s", text);
    return item;
}

}  // namespace

// Returns the bar, from which the other three menus are reached as submenus.
platform::Menu* MakeMenu() {
    platform::Menu* bar = platform::CreateMenu();
    platform::Menu* file = platform::CreateMenu();
    platform::Menu* recent = platform::CreateMenu();
    platform::Menu* help = platform::CreateMenu();
    platform::AppendMenuItem(recent, TextItem(111, "一つ目(&1)"));
    platform::AppendMenuItem(file, TextItem(101, "開く(&O)\tCtrl+O"));
    platform::MenuItemInfo separator;
    separator.type = platform::kMenuItemSeparator;
    platform::AppendMenuItem(file, separator);
    platform::AppendMenuItem(file, TextItem(103, "無効(&D)", nullptr, platform::kMenuItemDisabled));
    platform::AppendMenuItem(file, TextItem(104, "確認(&C)", nullptr, platform::kMenuItemChecked));
    platform::AppendMenuItem(file, TextItem(110, "最近(&R)", recent));
    platform::AppendMenuItem(help, TextItem(201, "情報(&A)"));
    platform::AppendMenuItem(bar, TextItem(100, "ファイル(&F)", file));
    platform::AppendMenuItem(bar, TextItem(200, "ヘルプ(&H)", help));
    return bar;
}

Display* SdlDisplay() {
    SDL_SysWMinfo info;
    // SDL reads the version the caller was built with from this field, so it must be filled in
    // before the query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(platform::GetSdlWindow(WindowSystem.mainWindow), &info)) return nullptr;
    return info.info.x11.display;
}

::Window SdlXWindow() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(platform::GetSdlWindow(WindowSystem.mainWindow), &info)) return 0;
    return info.info.x11.window;
}

// The totals equal the visible size, with no blanking, so the dot clock is simply pixels times 60
// a second: 800 x 600 gives 28,800,000. The mode is only offered on the output, not switched to,
// and resources must list at least one output.
RRMode AddOutputMode(Display* display, XRRScreenResources* resources, int width, int height) {
    const std::string name = std::to_string(width) + "x" + std::to_string(height);
    XRRModeInfo info{};
    info.width = static_cast<unsigned int>(width);
    info.height = static_cast<unsigned int>(height);
    info.hTotal = info.width;
    info.vTotal = info.height;
    info.dotClock = static_cast<unsigned long>(width) * height * 60;
    // Xlib takes a non-const pointer; the string has to outlive the XRRCreateMode call below.
    info.name = const_cast<char*>(name.c_str());
    info.nameLength = static_cast<unsigned int>(name.size());
    const RRMode mode = XRRCreateMode(display, DefaultRootWindow(display), &info);
    if (mode != None) XRRAddOutputMode(display, resources->outputs[0], mode);
    return mode;
}

void TakeWhatTheServerSent() {
    // False keeps the events that arrive in the queue, where the pump can find them.
    if (Display* display = SdlDisplay()) XSync(display, False);
    // (bounded: a window timer due at each look would keep a message waiting)
    platform::Message message;
    // Stops at the first look that finds no message, or after 100 passes even if one still waits.
    for (int pass = 0; pass < 100 && platform::TakeWindowMessage(&message, false); ++pass)
        PollEngineMessages();
}

bool PumpUntil(const std::function<bool()>& condition) {
    // a look every few milliseconds, still more often than a game's frames pump
    return WaitUntil(
        [&] {
            // Tested before pumping, so a condition that already holds returns without taking any
            // message.
            if (condition()) return true;
            PollEngineMessages();
            return false;
        },
        30, 4000);
}

int CountColour(const std::vector<uint32_t>& pixels, uint32_t rgb) {
    int count = 0;
    // All 32 bits are compared, so the pixels need their top byte cleared, as Person::Read does.
    for (uint32_t pixel : pixels) count += pixel == rgb ? 1 : 0;
    return count;
}

bool Near(uint32_t pixel, uint32_t rgb) {
    for (int shift : {0, 8, 16}) {
        // Channels are compared one by one and the top byte is ignored: against 0x2080C0, 0x2088C0
        // passes (8 apart) and 0x2089C0 does not.
        const int a = static_cast<int>(pixel >> shift & 255), b = static_cast<int>(rgb >> shift & 255);
        if (a - b > 8 || b - a > 8) return false;
    }
    return true;
}

int CountDark(const std::vector<uint32_t>& pixels) {
    int count = 0;
    // The three channels are summed: 0x404040 gives 192 and counts, 0x434343 gives 201 and does
    // not. kScreenColour gives 352, so the filled screen is not taken for text.
    for (uint32_t pixel : pixels)
        count += ((pixel >> 16 & 255) + (pixel >> 8 & 255) + (pixel & 255)) < 200 ? 1 : 0;
    return count;
}

bool BarShows() {
    const ::Window bar = platform::test_surface::MenuBarNativeWindow(WindowSystem.mainWindow);
    if (bar == 0) return false;
    XSync(SdlDisplay(), False);
    XWindowAttributes attributes;
    XGetWindowAttributes(SdlDisplay(), bar, &attributes);
    // IsViewable also requires the window's ancestors to be mapped, which IsUnmapped's absence
    // alone would not show.
    return attributes.map_state == IsViewable;
}

size_t OpenPopups() {
    return platform::test_surface::ListOpenMenuPopups(WindowSystem.mainWindow).size();
}

int StartWithMenu() {
    // Menu, callback and windowed mode are set before the start, so the check below can expect a
    // bar as soon as StartEngine returns.
    WindowSystem.menu = MakeMenu();
    WindowSystem.menuCallback = RecordChoice;
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    if (platform::test_surface::MenuBarNativeWindow(WindowSystem.mainWindow) == 0)
        return Fail("no bar is drawn");
    return 0;
}

int PresentScreenColour() {
    if (!FillAndPresentScreen(kScreenColour)) return Fail("the screen was not presented");
    return 0;
}

int ExpectMouseReads(int x, int y) {
    // Captured by reference, so after a timeout they hold the last position read, for the failure
    // message.
    int readX = -1, readY = -1;
    if (PumpUntil([&] {
            ReadMousePosition(&readX, &readY);
            return readX == x && readY == y;
        }))
        return 0;
    const std::string what = "the mouse reads " + std::to_string(readX) + ", " + std::to_string(readY) +
                             " where the pointer rests at " + std::to_string(x) + ", " + std::to_string(y);
    return Fail(what.c_str());
}

int AddToolbar() {
    constexpr int kHeight = 26;
    std::vector<uint32_t> bitmap(32 * 16);
    for (int y = 0; y < 16; ++y) {
        // Each row is 32 pixels: x from 0 to 15 belongs to the first cell, 16 to 31 to the second.
        for (int x = 0; x < 32; ++x) bitmap[y * 32 + x] = x < 16 ? 0xFFE01010 : 0xFF1010E0;
    }
    WindowSystem.toolbar = platform::CreateToolbar(WindowSystem.mainWindow, kHeight);
    WindowSystem.toolbarPresent = 1;
    platform::SetToolbarBitmap(WindowSystem.toolbar, bitmap.data(), 32, 16, 16);
    const ToolbarButton buttons[] = {{1, 0, 0}, {0, kToolbarButtonSeparator, 0}, {2, 0, 0}};
    for (const ToolbarButton& button : buttons) {
        // Each button goes both into the engine's table and onto the platform's toolbar, in the
        // same order. The table is appended to, so a second call would add the three again.
        ToolbarButtons.buttons[ToolbarButtons.count++] = button;
        platform::AddToolbarButton(WindowSystem.toolbar,
                                   static_cast<uint16_t>(kToolbarCommandBase + button.id),
                                   button.kind == kToolbarButtonSeparator);
    }
    // Comes after the toolbar is recorded in WindowSystem and has its buttons, so the window is
    // fitted with it in place.
    ApplyWindowStyle();
    return kHeight;
}

WindowRect FindColour(const std::vector<uint32_t>& pixels, int width, uint32_t rgb) {
    // Starts inside out so that the first match sets all four sides. Right and bottom are
    // exclusive: a lone match at index 37 in a picture 32 wide is x 5, y 1, giving {5, 1, 6, 2}.
    WindowRect box{width, 1 << 20, -1, -1};
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] != rgb) continue;
        const int x = static_cast<int>(i) % width, y = static_cast<int>(i) / width;
        box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
               std::max(box.bottom, y + 1)};
    }
    // A match makes right at least 1, so a negative value means the colour was not found.
    return box.right < 0 ? WindowRect{} : box;
}

}  // namespace child_process
