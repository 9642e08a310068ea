// The menu bar and toolbar tests' children, on an X display of their own: the pointer and the
// keyboard are moved and pressed through XTest as a person would, and what the windows show
// is read back from the X server. Kept apart from the tests' files, whose engine headers name
// a record "Screen" as Xlib names a type.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/window_state.h"
#include "engine/window/engine.h"
#include "engine/window/window_extras.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_system.h"
#include "platform/window/window_testing.h"
#include "tests/support/test_support.h"
#include "tests/window/child_process.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "platform/window/window_internal.h"
#include "tests/window/x_person.h"

namespace child_process {

namespace {

constexpr uint32_t kHighlight = 0x3064C8;  // a highlighted menu item's background

int RunMouseChild() {
    test_support::ScopedTempDirectory directory;
    if (int failed = StartWithMenu()) return failed;
    Person person;
    if (!person.ready()) return Fail("no connection for the person");

    // the client area keeps its size; the X window holds the bar above it
    const WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
    if (client.right != 640 || client.bottom != 480) return Fail("the client area lost its size to the bar");
    XSync(SdlDisplay(), False);
    XWindowAttributes attributes;
    XGetWindowAttributes(SdlDisplay(), SdlXWindow(), &attributes);
    if (attributes.width != 640 || attributes.height != 480 + platform::kMenuBarHeight)
        return Fail("the X window did not grow by the bar");
    if (int failed = PresentScreenColour()) return failed;
    int width = 0, height = 0;
    std::vector<uint32_t> shown = person.Read(SdlXWindow(), &width, &height);
    if (shown.size() != static_cast<size_t>(640 * 500)) return Fail("the window could not be read");
    if (shown[(platform::kMenuBarHeight + 1) * 640 + 5] != kScreenColour || shown[499 * 640 + 639] != kScreenColour)
        return Fail("the picture is not in the client area below the bar");
    const std::vector<uint32_t> barRows(shown.begin(), shown.begin() + 640 * (platform::kMenuBarHeight - 1));
    if (CountColour(barRows, kScreenColour) != 0) return Fail("the present covered the bar");
    if (CountDark(barRows) < 40) return Fail("the bar shows no text");

    // the bar answers hit tests as the menu area
    WindowRect file{}, help{};
    if (!platform::test_surface::ReadMenuBarItemRect(WindowSystem.mainWindow, 0, &file) ||
        !platform::test_surface::ReadMenuBarItemRect(WindowSystem.mainWindow, 1, &help))
        return Fail("the bar's items have no place");
    if (platform::SendWindowMessage(WindowSystem.mainWindow, platform::WM_NCHITTEST, 0,
                                    platform::PackWords(file.left + 2, file.top + 2)) != platform::kHitMenu ||
        platform::SendWindowMessage(WindowSystem.mainWindow, platform::WM_NCHITTEST, 0,
                                    platform::PackWords(file.left + 2, file.bottom + 5)) != platform::kHitClient)
        return Fail("the hit test does not tell the bar from the client area");

    // a click on ファイル drops its popup down; it shows its items, and a present leaves it be
    person.ClickInside(file);
    if (!PumpUntil([] { return OpenPopups() == 1; })) return Fail("the popup did not open");
    if (int failed = PresentScreenColour()) return failed;
    const ::Window popup = platform::test_surface::ListOpenMenuPopups(WindowSystem.mainWindow)[0];
    shown = person.Read(popup, &width, &height);
    if (shown.empty() || shown[0] != 0x808080 || CountColour(shown, 0xFAFAFA) < width * height / 3)
        return Fail("the popup does not show a plain menu");
    if (CountDark(shown) < 100 || CountColour(shown, kScreenColour) != 0) return Fail("the popup shows no items");
    // the disabled item is grey: no pixel of its row is black
    WindowRect disabled{};
    if (!platform::test_surface::ReadOpenMenuItemRect(WindowSystem.mainWindow, 103, &disabled))
        return Fail("the disabled item is not shown");
    int popupX = 0, popupY = 0;
    ::Window child = 0;
    XTranslateCoordinates(SdlDisplay(), popup, DefaultRootWindow(SdlDisplay()), 0, 0, &popupX, &popupY, &child);
    for (int y = disabled.top - popupY; y < disabled.bottom - popupY; ++y) {
        for (int x = 0; x < width; ++x) {
            if (shown[static_cast<size_t>(y) * width + x] == 0) return Fail("the disabled item is not grey");
        }
    }

    // a click on the disabled item does nothing: the popup stays and nothing is chosen
    person.ClickInside(disabled);
    if (OpenPopups() != 1 || !chosen.empty()) return Fail("the disabled item was chosen");

    // over 最近 its submenu cascades; a click on 一つ目 chooses it and closes the menu
    WindowRect recent{}, first{};
    platform::test_surface::ReadOpenMenuItemRect(WindowSystem.mainWindow, 110, &recent);
    person.MoveTo((recent.left + recent.right) / 2, (recent.top + recent.bottom) / 2);
    if (!PumpUntil([] { return OpenPopups() == 2; })) return Fail("the submenu did not cascade");
    if (!platform::test_surface::ReadOpenMenuItemRect(WindowSystem.mainWindow, 111, &first))
        return Fail("the submenu's item is not shown");
    // the item under the pointer is the highlighted one
    WindowRect opener{};
    platform::test_surface::ReadOpenMenuItemRect(WindowSystem.mainWindow, 101, &opener);
    shown = person.Read(popup, &width, &height);
    auto highlightedIn = [&](const WindowRect& item) {
        int count = 0;
        for (int y = item.top - popupY; y < item.bottom - popupY; ++y) {
            for (int x = 0; x < width; ++x) count += shown[static_cast<size_t>(y) * width + x] == kHighlight;
        }
        return count;
    };
    if (highlightedIn(recent) < width || highlightedIn(opener) != 0)
        return Fail("the highlight does not follow the pointer");
    person.MoveTo((recent.left + recent.right) / 2 + 40, (recent.top + recent.bottom) / 2);
    person.ClickInside(first);
    if (!PumpUntil([] { return chosen.size() == 1; }) || chosen[0] != 111 || OpenPopups() != 0)
        return Fail("the cascaded item was not chosen");

    // a click on an item of the bar's popup reaches the menu callback with its id
    person.ClickInside(file);
    if (!PumpUntil([] { return OpenPopups() == 1; })) return Fail("the popup did not open again");
    WindowRect open{};
    platform::test_surface::ReadOpenMenuItemRect(WindowSystem.mainWindow, 101, &open);
    person.ClickInside(open);
    if (!PumpUntil([] { return chosen.size() == 2; }) || chosen[1] != 101) return Fail("開く was not chosen");
    if (OpenPopups() != 0) return Fail("the menu stayed open after the choice");
    // the mouse reads where the pointer rests, on the item, not where the menu took it over
    if (int failed = ExpectMouseReads((open.left + open.right) / 2 - WindowSystem.clientScreenRect.left,
                                      (open.top + open.bottom) / 2 - WindowSystem.clientScreenRect.top))
        return failed;

    // a click outside closes the menu and chooses nothing
    person.ClickInside(help);
    if (!PumpUntil([] { return OpenPopups() == 1; })) return Fail("ヘルプ did not open");
    person.ClickAt(file.left + 300, file.bottom + 200);
    if (!PumpUntil([] { return OpenPopups() == 0; }) || chosen.size() != 2)
        return Fail("a click outside did not just close the menu");

    // a bare window (a full-screen one) shows the bar over its client area, and while a device
    // presents there, only while the device lets dialogs show
    platform::Window* window = WindowSystem.mainWindow;
    platform::SetWindowStyle(window, platform::kStylePopup | platform::kStyleVisible, 0);
    int originX = 2, originY = 2;
    platform::ClientToScreen(window, &originX, &originY);
    auto hitTest = [&] {
        return platform::SendWindowMessage(window, platform::WM_NCHITTEST, 0, platform::PackWords(originX, originY));
    };
    if (platform::GetRowsAboveClient(window) != 0 || BarShows() || hitTest() != platform::kHitClient)
        return Fail("the bare window shows its bar without dialogs");
    platform::ShowMenuBarOverClient(window, true);
    if (!BarShows() || hitTest() != platform::kHitMenu) return Fail("the bar does not show with dialogs");
    platform::ShowMenuBarOverClient(window, false);
    if (BarShows()) return Fail("the bar stayed after dialogs");
    EndGraphics();
    if (!BarShows() || hitTest() != platform::kHitMenu)
        return Fail("the bar does not show once the device is gone");

    EndEngine();
    return 0;
}

int RunKeyboardChild() {
    test_support::ScopedTempDirectory directory;
    if (int failed = StartWithMenu()) return failed;
    Person person;
    if (!person.ready()) return Fail("no connection for the person");
    // the keyboard follows the pointer where no window manager gives focus
    const WindowRect client = WindowSystem.clientScreenRect;
    person.MoveTo(client.left + 320, client.top + 240);

    // F10 takes the bar; Down drops ファイル down on 開く, Down skips the separator to the
    // disabled item, Down again to 確認, Enter chooses it
    person.Tap(XK_F10);
    person.Tap(XK_Down);
    if (!PumpUntil([] { return OpenPopups() == 1; })) return Fail("Down did not drop the popup");
    person.Tap(XK_Down);
    person.Tap(XK_Return);
    if (!chosen.empty() || OpenPopups() != 1) return Fail("Enter chose the disabled item");
    person.Tap(XK_Down);
    person.Tap(XK_Return);
    if (!PumpUntil([] { return chosen.size() == 1; }) || chosen[0] != 104) return Fail("確認 was not chosen");
    if (OpenPopups() != 0) return Fail("the menu stayed open");

    // Alt with H drops ヘルプ down; A, its item's mnemonic, chooses it
    person.Key(XK_Alt_L, true);
    person.Tap(XK_h);
    person.Key(XK_Alt_L, false);
    if (!PumpUntil([] { return OpenPopups() == 1; })) return Fail("Alt+H did not drop ヘルプ down");
    person.Tap(XK_a);
    if (!PumpUntil([] { return chosen.size() == 2; }) || chosen[1] != 201) return Fail("情報 was not chosen");
    // the menu had Alt's release: the game does not see Alt held for ever
    if (!PumpUntil([] { return !platform::IsVirtualKeyDown(platform::kVirtualKeyAlt); }))
        return Fail("Alt stayed down after the menu");

    // Alt alone takes the bar, Right moves along it, Escape leaves step by step; keys go to
    // the game again afterwards
    person.Tap(XK_Alt_L);
    person.Tap(XK_Right);
    person.Tap(XK_Down);
    if (!PumpUntil([] { return OpenPopups() == 1; })) return Fail("Right and Down did not drop ヘルプ down");
    person.Tap(XK_Escape);
    person.Tap(XK_Escape);
    if (!PumpUntil([] { return OpenPopups() == 0; }) || chosen.size() != 2)
        return Fail("Escape did not close the menu");
    person.Key(XK_z, true);
    if (!PumpUntil([] { return platform::IsVirtualKeyDown('Z'); })) return Fail("the game lost the keyboard");
    person.Key(XK_z, false);

    EndEngine();
    return 0;
}

int RunToolbarChild() {
    test_support::ScopedTempDirectory directory;
    if (int failed = StartWithMenu()) return failed;
    Person person;
    if (!person.ready()) return Fail("no connection for the person");

    const int toolbarHeight = AddToolbar();

    // the screen's part keeps its size below the bar and the toolbar
    const WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
    if (client.right != 640 || client.bottom != 480 + toolbarHeight)
        return Fail("the toolbar took the screen's room");
    if (int failed = PresentScreenColour()) return failed;
    int width = 0, height = 0;
    std::vector<uint32_t> shown = person.Read(SdlXWindow(), &width, &height);
    if (height != platform::kMenuBarHeight + toolbarHeight + 480)
        return Fail("the X window did not grow by both");
    const int screenTop = platform::kMenuBarHeight + toolbarHeight;
    if (shown[screenTop * 640] != kScreenColour || shown[(screenTop - 1) * 640] == kScreenColour)
        return Fail("the picture is not right below the toolbar");
    // each button shows its own cell
    WindowRect first{}, second{};
    if (!platform::test_surface::ReadToolbarButtonRect(WindowSystem.toolbar, 0, &first) ||
        !platform::test_surface::ReadToolbarButtonRect(WindowSystem.toolbar, 2, &second))
        return Fail("the buttons have no place");
    const WindowRect outer = platform::GetWindowRect(WindowSystem.mainWindow);
    auto at = [&](int x, int y) { return shown[static_cast<size_t>(y - outer.top) * 640 + (x - outer.left)]; };
    const int middle = (first.top + first.bottom) / 2;
    if (at((first.left + first.right) / 2, middle) != 0xE01010 || at((second.left + second.right) / 2, middle) != 0x1010E0)
        return Fail("the buttons do not show their cells");

    // a press holds the button down; the release on it is the click
    person.MoveTo((second.left + second.right) / 2, middle);
    person.Button(true);
    if (!PumpUntil([] { return platform::test_surface::IsToolbarButtonPressed(WindowSystem.toolbar, 2); }))
        return Fail("the button does not show pressed");
    person.Button(false);
    if (!PumpUntil([] { return ToolbarButtons.buttons[2].clicked == 1; })) return Fail("the click did not reach the engine");
    if (ToolbarButtons.buttons[0].clicked != 0 || !chosen.empty()) return Fail("the click went elsewhere");

    // the mouse reads in screen pixels from below the toolbar (on its way there the pointer
    // passes another point: SDL takes the first move back from a child window as a crossing only)
    const WindowRect& area = WindowSystem.clientScreenRect;
    person.MoveTo(area.left + 120, area.top + toolbarHeight + 70);
    person.MoveTo(area.left + 100, area.top + toolbarHeight + 50);
    if (int failed = ExpectMouseReads(100, 50)) return failed;

    EndEngine();
    return 0;
}

// Starts with the menu and switches to full screen, on the GPU device or the software renderer
// as asked; the window covers the desktop from its corner, and with the pointer in the middle
// of the screen the bar does not show.
int StartInFullScreen(Person& person, bool withTheGpu) {
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    if (int failed = StartWithMenu()) return failed;
    if (ChangeWindowMode(0) != 0 || WindowSystem.windowed || DrawsWithTheGpu() != withTheGpu)
        return Fail(withTheGpu ? "no full screen with the GPU device"
                               : "no full screen on the software renderer");
    if (!person.ready()) return Fail("no connection for the person");
    person.MoveTo(300, 200);
    if (!PumpUntil([] { return WindowSystem.active && !WindowSystem.minimised; }) || IsMenuBarShown() ||
        BarShows())
        return Fail("the bar shows with the pointer in the middle of the screen");
    return 0;
}

// A present leaves the shown bar be: it shows its items, none of the screen's colour.
int ExpectPresentLeavesTheBar(Person& person) {
    if (int failed = PresentScreenColour()) return failed;
    int width = 0, height = 0;
    const std::vector<uint32_t> bar =
        person.Read(platform::test_surface::MenuBarNativeWindow(WindowSystem.mainWindow), &width, &height);
    if (bar.empty() || CountColour(bar, kScreenColour) != 0 || CountDark(bar) < 40)
        return Fail("a present covers the bar");
    return 0;
}

// Full screen with the GPU device: the pointer at the top of the screen is over the menu area,
// and the bar shows (dialog-box mode) with the cursor until the pointer leaves it.
int RunFullScreenChild() {
    test_support::ScopedTempDirectory directory;
    Person person;
    if (int failed = StartInFullScreen(person, true)) return failed;

    // one move, as a pointer flung to the screen's edge makes: the cursor message that the
    // pump's pass before it left (pointer still below the area) must not take the bar away
    person.MoveTo(300, 3);
    if (!PumpUntil([] { return IsMenuBarShown() != 0; }) || !BarShows() || SDL_ShowCursor(SDL_QUERY) != SDL_ENABLE)
        return Fail("the pointer at the top does not bring the bar and the cursor");
    if (int failed = ExpectPresentLeavesTheBar(person)) return failed;
    // away again (SDL takes the first move back from the bar, a window of its own, as a
    // crossing only)
    person.MoveTo(300, 220);
    person.MoveTo(300, 200);
    if (!PumpUntil([] { return IsMenuBarShown() == 0; }) || BarShows() || WindowSystem.mouseNearTopCount != 0)
        return Fail("the bar stays after the pointer left it");

    EndEngine();
    platform::test_surface::SetDisplayModes(nullptr, 0);
    return 0;
}

// Full screen on the software renderer (the child runs without an OpenGL driver): the pointer
// in the top rows brings the bar over the picture, where the present leaves it be, and the
// bar is used there by mouse and keyboard.
int RunFullScreenSoftwareChild() {
    test_support::ScopedTempDirectory directory;
    Person person;
    if (int failed = StartInFullScreen(person, false)) return failed;

    // in the top rows, below the bar's own, the bar shows, with the cursor
    person.MoveTo(300, 50);
    if (!PumpUntil([] { return IsMenuBarShown() != 0 && BarShows(); }))
        return Fail("the pointer in the top rows does not bring the bar");
    if (SDL_ShowCursor(SDL_QUERY) != SDL_ENABLE) return Fail("the cursor does not show with the bar");
    if (int failed = ExpectPresentLeavesTheBar(person)) return failed;
    int width = 0, height = 0;
    const std::vector<uint32_t> shown = person.Read(SdlXWindow(), &width, &height);
    if (shown.size() != static_cast<size_t>(640 * 480) ||
        shown[(platform::kMenuBarHeight + 1) * 640] != kScreenColour ||
        shown[479 * 640 + 639] != kScreenColour)
        return Fail("the picture is not shown below the bar");

    // a click on ファイル drops its popup down; the menu stays while the pointer goes down to
    // 確認, out of the top rows, and a click there chooses it
    WindowRect file{}, confirm{};
    if (!platform::test_surface::ReadMenuBarItemRect(WindowSystem.mainWindow, 0, &file))
        return Fail("the bar's items have no place");
    person.ClickInside(file);
    if (!PumpUntil([] { return OpenPopups() == 1; })) return Fail("the popup did not open");
    if (!platform::test_surface::ReadOpenMenuItemRect(WindowSystem.mainWindow, 104, &confirm) ||
        confirm.top < 60)
        return Fail("確認 is not shown below the top rows");
    const int restX = (confirm.left + confirm.right) / 2, restY = (confirm.top + confirm.bottom) / 2;
    person.MoveTo(restX, restY);
    if (OpenPopups() != 1 || !BarShows()) return Fail("the menu closed on the way to its item");
    // the mouse reads where the pointer is (the desktop position in full screen) while the
    // menu holds it, and after the choice
    if (int failed = ExpectMouseReads(restX, restY)) return failed;
    person.Button(true);
    person.Button(false);
    if (!PumpUntil([] { return chosen.size() == 1; }) || chosen[0] != 104) return Fail("確認 was not chosen");
    if (int failed = ExpectMouseReads(restX, restY)) return failed;
    // the bar goes, the pointer being out of the top rows
    if (!PumpUntil([] { return IsMenuBarShown() == 0 && !BarShows(); }))
        return Fail("the bar stays with the pointer out of the top rows");

    // F10, Down and Return with the pointer at the top choose 開く
    person.MoveTo(300, 10);
    if (!PumpUntil([] { return BarShows(); }))
        return Fail("the pointer at the top does not bring the bar again");
    person.Tap(XK_F10);
    person.Tap(XK_Down);
    if (!PumpUntil([] { return OpenPopups() == 1; })) return Fail("F10 and Down did not drop ファイル down");
    person.Tap(XK_Return);
    if (!PumpUntil([] { return chosen.size() == 2; }) || chosen[1] != 101) return Fail("開く was not chosen");

    EndEngine();
    platform::test_surface::SetDisplayModes(nullptr, 0);
    return 0;
}

// A resizable window in scale mode, with a menu bar, a toolbar, both or neither, resized
// through the window system: a size that keeps the screen's aspect stays as it was given, one
// that does not is rebuilt from its width, and the pointer reads where it is over the picture.
int RunResizeChild(bool withMenu, bool withToolbar) {
    test_support::ScopedTempDirectory directory;
    SetWindowSizingFlags(1, 1);
    if (withMenu) WindowSystem.menu = MakeMenu();
    ChangeWindowMode(1);
    if (StartEngine() != 0) return Fail("the engine did not start");
    const int toolbar = withToolbar ? AddToolbar() : 0;
    const int bar = withMenu ? platform::kMenuBarHeight : 0;
    Person person;
    if (!person.ready()) return Fail("no connection for the person");
    Display* own = XOpenDisplay(nullptr);
    if (own == nullptr) return Fail("no connection to the X server");

    constexpr WindowRect kMark{200, 150, 216, 166};  // on the screen
    constexpr uint32_t kMarkColour = 0xE0E020;
    struct Resize {
        int width, pictureHeight;   // what the window system gives, below the bar and the toolbar
        int keptWidth, keptHeight;  // the picture's part the window keeps
    } resizes[] = {
        {656, 420, 656, 492},  // the width rules: 656 x 480 / 640
        {672, 504, 672, 504},  // 1.05 times the screen: kept
    };
    // (both stay on the 800 x 600 desktop: the X server reads back only what it shows)
    for (const Resize& resize : resizes) {
        const std::string given =
            std::to_string(resize.width) + " x " + std::to_string(resize.pictureHeight) + ": ";
        XResizeWindow(own, SdlXWindow(), resize.width, bar + toolbar + resize.pictureHeight);
        XSync(own, False);
        const int clientHeight = toolbar + resize.keptHeight;
        if (!PumpUntil([&] {
                const WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
                return client.right == resize.keptWidth && client.bottom == clientHeight;
            }))
            return Fail((given + "the client area did not take its size").c_str());
        for (int pass = 0; pass < 20; ++pass) PollEngineMessages();
        XSync(SdlDisplay(), False);
        XWindowAttributes attributes{};
        XGetWindowAttributes(own, SdlXWindow(), &attributes);
        const WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
        if (attributes.width != resize.keptWidth || attributes.height != bar + clientHeight ||
            client.right != resize.keptWidth || client.bottom != clientHeight)
            return Fail((given + "the window is " + std::to_string(attributes.width) + " x " +
                         std::to_string(attributes.height) + ", its client area " +
                         std::to_string(client.right) + " x " + std::to_string(client.bottom))
                            .c_str());

        // the pointer over the middle of the mark, as shown, reads inside the mark
        if (!PresentScreenWithMarks(kScreenColour, {{kMark, kMarkColour}}))
            return Fail("the screen was not presented");
        int width = 0, height = 0;
        const std::vector<uint32_t> shown = person.Read(SdlXWindow(), &width, &height);
        const WindowRect mark = FindColour(shown, width, kMarkColour);
        const int scaled = 16 * resize.keptWidth / 640;
        if (mark.right - mark.left < scaled - 1 || mark.bottom - mark.top < scaled - 1)
            return Fail((given + "the mark is not shown whole").c_str());
        int originX = 0, originY = 0;
        ::Window child = 0;
        XTranslateCoordinates(own, SdlXWindow(), DefaultRootWindow(own), 0, 0, &originX, &originY, &child);
        person.ClickAt(originX + (mark.left + mark.right) / 2, originY + (mark.top + mark.bottom) / 2);
        int x = -1, y = -1;
        if (!PumpUntil([&] {
                ReadMousePosition(&x, &y);
                return x >= kMark.left && x < kMark.right && y >= kMark.top && y < kMark.bottom;
            }))
            return Fail((given + "a click on the mark reads " + std::to_string(x) + ", " + std::to_string(y))
                            .c_str());
    }
    XCloseDisplay(own);
    EndEngine();
    return 0;
}

}  // namespace

int RunMenuBarChild(const std::string& part) {
    FailIfNotDoneWithin(120);
    if (part == "mouse") return RunMouseChild();
    if (part == "keyboard") return RunKeyboardChild();
    if (part == "toolbar") return RunToolbarChild();
    if (part == "fullscreen") return RunFullScreenChild();
    if (part == "fullscreen_software") return RunFullScreenSoftwareChild();
    if (part == "resize_menu_toolbar") return RunResizeChild(true, true);
    if (part == "resize_menu") return RunResizeChild(true, false);
    if (part == "resize_toolbar") return RunResizeChild(false, true);
    if (part == "resize_plain") return RunResizeChild(false, false);
    return Fail("no such part");
}

}  // namespace child_process
