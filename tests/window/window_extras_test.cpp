// The window extras: the menu bar (its items, choices and callbacks, and what it does to the
// window's size and the cursor) and the toolbar (its buttons, commands and height).
#include "engine/window/window_extras.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/window/engine.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_system.h"
#include "platform/window/window_testing.h"
#include "tests/support/test_support.h"

namespace {

using platform::WindowRect;

constexpr platform::DisplayMode kDesktop{1920, 1080, 32, 60};

std::vector<int> Corners(const WindowRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

WindowRect ClientRect() {
    WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
    int x = 0, y = 0;
    platform::ClientToScreen(WindowSystem.mainWindow, &x, &y);
    return {x, y, x + client.right, y + client.bottom};
}

platform::MenuItemInfo TextItem(uint16_t id, const char* text, platform::Menu* submenu = nullptr) {
    platform::MenuItemInfo item;
    item.id = id;
    item.submenu = submenu;
    std::snprintf(item.text, sizeof item.text, "%s", text);
    return item;
}

// A toolbar of the height on the main window, with the buttons, as a caller would set it up.
platform::Toolbar* AddToolbar(int height, const std::vector<ToolbarButton>& buttons) {
    WindowSystem.toolbar = platform::CreateToolbar(WindowSystem.mainWindow, height);
    WindowSystem.toolbarPresent = 1;
    for (const ToolbarButton& button : buttons) {
        ToolbarButtons.buttons[ToolbarButtons.count++] = button;
        platform::AddToolbarButton(WindowSystem.toolbar,
                                   static_cast<uint16_t>(kToolbarCommandBase + button.id),
                                   button.kind == kToolbarButtonSeparator);
    }
    return WindowSystem.toolbar;
}

std::vector<int> chosenByCallback;
std::vector<std::string> namedByCallback;

void RecordChoice(int id) {
    chosenByCallback.push_back(id);
}

void RecordNamedChoice(const char* text, int id) {
    namedByCallback.push_back(std::to_string(id) + " " + text);
}

// A started engine in windowed mode on a 1920 x 1080 desktop, with a menu bar handed over
// before start-up: ファイル (100) holding 開く (101), a separator and 終了 (102); ヘルプ (200).
class MenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        chosenByCallback.clear();
        namedByCallback.clear();
        platform::test_surface::SetDesktopMode(&kDesktop);
        bar = platform::CreateMenu();
        file = platform::CreateMenu();
        platform::AppendMenuItem(file, TextItem(101, "開く"));
        platform::MenuItemInfo separator;
        separator.type = platform::kMenuItemSeparator;
        platform::AppendMenuItem(file, separator);
        platform::AppendMenuItem(file, TextItem(102, "終了"));
        platform::AppendMenuItem(bar, TextItem(100, "ファイル", file));
        platform::AppendMenuItem(bar, TextItem(200, "ヘルプ"));
        WindowSystem.menu = bar;
        WindowSystem.menuCallback = RecordChoice;
        WindowSystem.namedMenuItemCallback = RecordNamedChoice;
        ChangeWindowMode(1);
        SetHardwareRenderingAllowed(hardware ? 1 : 0);
        if (hiddenBeforeStart) SetMenuVisible(0);
        ASSERT_EQ(StartEngine(), 0);
        ASSERT_EQ(Screen.hardwareRendering, hardware ? 1 : 0);
    }
    void TearDown() override {
        EndEngine();
        SetHardwareRenderingAllowed(1);
        WindowSystem.menuCallback = nullptr;
        WindowSystem.namedMenuItemCallback = nullptr;
        platform::test_surface::SetDesktopMode(nullptr);
    }

    test_support::ScopedTempDirectory directory;
    bool hardware = true;
    bool hiddenBeforeStart = false;
    platform::Menu* bar = nullptr;
    platform::Menu* file = nullptr;
};

class SoftwareMenuTest : public MenuTest {
  protected:
    SoftwareMenuTest() { hardware = false; }
};

class HiddenMenuTest : public MenuTest {
  protected:
    HiddenMenuTest() { hiddenBeforeStart = true; }
};

TEST_F(MenuTest, StartUpListsEveryItemButTheSeparatorsSubmenusIncluded) {
    struct Expected {
        platform::Menu* menu;
        int position, id;
        std::string text;
    };
    const std::vector<Expected> expected = {
        {bar, 0, 100, "ファイル"}, {file, 0, 101, "開く"}, {file, 2, 102, "終了"}, {bar, 1, 200, "ヘルプ"}};
    ASSERT_EQ(MenuItems.count, static_cast<int>(expected.size()));
    for (int i = 0; i < MenuItems.count; ++i) {
        const MenuItemEntry& entry = MenuItems.items[i];
        EXPECT_EQ(entry.menu, expected[i].menu) << i;
        EXPECT_EQ(entry.position, expected[i].position) << i;
        EXPECT_EQ(entry.id, expected[i].id) << i;
        EXPECT_EQ(entry.text, expected[i].text) << i;
    }

    platform::MenuItemInfo info;
    EXPECT_EQ(ReadMenuItemInfo(1, file, &info), 1);  // the separator
    EXPECT_EQ(ReadMenuItemInfo(0, bar, &info), 0);
    EXPECT_EQ(info.submenu, file);
    EXPECT_EQ(ReadMenuItemInfo(3, file, &info), -1);
}

TEST_F(MenuTest, TheItemsTextIsReadAgainFromTheMenu) {
    char text[kMenuItemTextCapacity] = {};
    ASSERT_EQ(FindMenuItemText(102, text), 0);
    EXPECT_STREQ(text, "終了");
    ASSERT_TRUE(platform::SetMenuItem(file, 2, TextItem(102, "閉じる")));
    ASSERT_EQ(FindMenuItemText(102, text), 0);
    EXPECT_STREQ(text, "閉じる");
    EXPECT_EQ(FindMenuItemText(7, text), -1);
    EXPECT_EQ(MenuItems.items[2].text, std::string("終了"));  // the list keeps what it read
}

TEST_F(MenuTest, AChosenItemReachesBothCallbacksAndTheChosenListOnce) {
    ASSERT_TRUE(platform::test_surface::ChooseMenuItem(WindowSystem.mainWindow, 101));
    ASSERT_TRUE(platform::test_surface::ChooseMenuItem(WindowSystem.mainWindow, 200));
    ASSERT_TRUE(platform::test_surface::ChooseMenuItem(WindowSystem.mainWindow, 101));
    ASSERT_EQ(PollEngineMessages(), 0);
    EXPECT_EQ(chosenByCallback, (std::vector<int>{101, 200, 101}));
    EXPECT_EQ(namedByCallback, (std::vector<std::string>{"101 開く", "200 ヘルプ", "101 開く"}));
    EXPECT_EQ(std::vector<int>(MenuItems.chosenIds, MenuItems.chosenIds + MenuItems.chosenCount),
              (std::vector<int>{101, 200}));

    // the list holds 64 ids; later ones are not noted, but still reach the callbacks
    for (int id = 1000; id < 1070; ++id) ChooseMenuItem(id);
    EXPECT_EQ(MenuItems.chosenCount, kMaxChosenMenuItems);
    EXPECT_EQ(MenuItems.chosenIds[kMaxChosenMenuItems - 1], 1061);
    EXPECT_EQ(chosenByCallback.back(), 1069);
}

TEST_F(MenuTest, TheMenuBarCountsInTheWindowsSizeAndTheCursor) {
    // the client area keeps the screen's size; the window rectangle holds the bar above it
    EXPECT_EQ(platform::GetWindowMenu(WindowSystem.mainWindow), bar);
    EXPECT_EQ(Corners(ClientRect()), (std::vector<int>{640, 290, 1280, 770}));
    EXPECT_EQ(Corners(platform::GetWindowRect(WindowSystem.mainWindow)),
              (std::vector<int>{640, 270, 1280, 770}));
    EXPECT_EQ(Corners(WindowSystem.clientScreenRect), Corners(ClientRect()));
    EXPECT_EQ(IsMenuBarShown(), 1);

    // a shown bar keeps the cursor
    SetMouseVisible(0);
    EXPECT_EQ(WindowSystem.cursorShown, 1);

    // hidden, the bar is detached and the window is placed as without one
    SetMenuVisible(0);
    EXPECT_EQ(IsMenuBarShown(), 0);
    EXPECT_EQ(platform::GetWindowMenu(WindowSystem.mainWindow), nullptr);
    EXPECT_EQ(Corners(ClientRect()), (std::vector<int>{640, 300, 1280, 780}));
    SetMouseVisible(0);  // without the bar the setting rules
    EXPECT_EQ(WindowSystem.cursorShown, 0);

    SetMenuVisible(1);
    EXPECT_EQ(platform::GetWindowMenu(WindowSystem.mainWindow), bar);
    EXPECT_EQ(Corners(ClientRect()), (std::vector<int>{640, 290, 1280, 770}));

    // a user resize keeps the aspect of the client area, not of the window rectangle
    WindowRect proposed = platform::GetWindowRect(WindowSystem.mainWindow);
    proposed.right += 160;
    platform::SendWindowMessage(WindowSystem.mainWindow, platform::WM_SIZING, platform::kSizingEdgeRight,
                                reinterpret_cast<intptr_t>(&proposed));
    EXPECT_EQ(proposed.bottom - proposed.top, 600 + platform::kMenuBarHeight);
    EXPECT_DOUBLE_EQ(WindowSystem.extendRateX, 1.25);
}

TEST_F(MenuTest, InFullScreenTheHardwarePathAttachesTheBarOverThePicture) {
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    ASSERT_EQ(ChangeWindowMode(0), 0);
    EXPECT_EQ(IsMenuBarShown(), 0);  // the mouse is not near the top
    AttachMenu(0);                   // as leaving windowed mode left it

    ASSERT_EQ(PollEngineMessages(), 0);  // the automatic display attaches it once
    EXPECT_EQ(WindowSystem.menuAttached, 1);
    EXPECT_EQ(platform::GetWindowMenu(WindowSystem.mainWindow), bar);
    EXPECT_EQ(Corners(ClientRect()), (std::vector<int>{0, 0, 640, 480}));  // nothing taken

    ASSERT_EQ(ChangeWindowMode(1), 0);
    EXPECT_EQ(platform::GetWindowMenu(WindowSystem.mainWindow), bar);
    EXPECT_EQ(ClientRect().bottom - ClientRect().top, 480);
    platform::test_surface::SetDisplayModes(nullptr, 0);
}

TEST_F(MenuTest, InFullScreenTheCursorShowsOverTheBarAndTheDeviceTurnsToDialogBoxes) {
    auto setCursor = [](int hitTest) {
        return platform::SendWindowMessage(WindowSystem.mainWindow, platform::WM_SETCURSOR, 0,
                                           platform::PackWords(hitTest, platform::WM_MOUSEMOVE));
    };
    // windowed: the bar has a frame of its own; the message goes on as a mouse message
    EXPECT_EQ(setCursor(platform::kHitMenu), 0);
    EXPECT_EQ(WindowSystem.mouseNearTopCount, 0);

    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    ASSERT_EQ(ChangeWindowMode(0), 0);
    ASSERT_EQ(WindowSystem.mouseDisplay, 0);
    EXPECT_EQ(setCursor(platform::kHitClient), 1);  // the default answer for the client area
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);

    // over the bar or the caption the cursor shows: five switches, then it stays as it is
    for (int i = 1; i <= 7; ++i) {
        EXPECT_EQ(setCursor(i % 2 ? platform::kHitMenu : platform::kHitCaption), 1) << i;
        EXPECT_EQ(WindowSystem.mouseNearTopCount, std::min(i, 5)) << i;
        EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE) << i;
    }
    EXPECT_EQ(IsMenuBarShown(), 1);

    // off the bar: back out of dialog-box mode, and the hidden cursor of full screen
    setCursor(platform::kHitClient);
    EXPECT_EQ(WindowSystem.mouseNearTopCount, 0);
    EXPECT_EQ(IsMenuBarShown(), 0);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    setCursor(platform::kHitMenu);
    EXPECT_EQ(WindowSystem.mouseNearTopCount, 1);  // a new visit switches again
}

TEST_F(SoftwareMenuTest, InFullScreenTheBarShowsWhileTheMouseIsNearTheTop) {
    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    ASSERT_EQ(ChangeWindowMode(0), 0);
    struct Case {
        int y;
        int shown;
    } cases[] = {{10, 1}, {59, 1}, {60, 0}, {300, 0}, {0, 1}};
    for (const Case& c : cases) {
        platform::SetCursorScreenPosition(100, c.y);
        ASSERT_EQ(PollEngineMessages(), 0);
        EXPECT_EQ(IsMenuBarShown(), c.shown) << c.y;
        EXPECT_EQ(platform::GetWindowMenu(WindowSystem.mainWindow), c.shown ? bar : nullptr) << c.y;
        EXPECT_EQ(WindowSystem.cursorShown, c.shown) << c.y;  // the bar brings the cursor
    }
    platform::test_surface::SetDisplayModes(nullptr, 0);
}

TEST_F(MenuTest, TheEndDestroysTheMenuAndFreesTheList) {
    ASSERT_GT(MenuItems.count, 0);
    EndEngine();
    EXPECT_FALSE(platform::IsMenuAlive(bar));
    EXPECT_FALSE(platform::IsMenuAlive(file));
    EXPECT_EQ(WindowSystem.menu, nullptr);
    EXPECT_EQ(MenuItems.count, 0);
    EXPECT_EQ(MenuItems.items, nullptr);
    std::string log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    size_t dump = log.rfind("Alloc memory dump");
    ASSERT_NE(dump, std::string::npos);
    EXPECT_EQ(log.find("\tsize:", dump), std::string::npos) << log.substr(dump, 400);
}

}  // namespace

namespace {

// Buttons: 1 plain, 2 a check button, 3 a separator, 4 plain.
const std::vector<ToolbarButton> kButtons = {
    {1, 0, 0}, {2, 1, 0}, {3, kToolbarButtonSeparator, 0}, {4, 0, 0}};

class ToolbarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::test_surface::SetDesktopMode(&kDesktop);
        ChangeWindowMode(1);
        ASSERT_EQ(StartEngine(), 0);
    }
    void TearDown() override {
        EndEngine();
        platform::test_surface::SetDesktopMode(nullptr);
    }
    test_support::ScopedTempDirectory directory;
};

TEST_F(ToolbarTest, TheToolbarAddsItsHeightAboveTheScreenAndTheMouseSkipsIt) {
    EXPECT_EQ(ReadToolbarHeight(), 0);
    AddToolbar(30, kButtons);
    EXPECT_EQ(ReadToolbarHeight(), 30);
    ApplyWindowStyle();
    EXPECT_EQ(Corners(ClientRect()), (std::vector<int>{640, 285, 1280, 795}));
    WindowRect screenArea{};
    GetClientScreenRect(&screenArea);
    EXPECT_EQ(Corners(screenArea), (std::vector<int>{640, 315, 1280, 825}));

    // scaled by 1.5: the toolbar keeps its height, the screen below it grows
    SetWindowScale(1.5, 1.5);
    EXPECT_EQ(Corners(ClientRect()), (std::vector<int>{480, 165, 1440, 915}));
    EXPECT_EQ(platform::GetToolbarRect(WindowSystem.toolbar).right, 960);  // it follows WM_SIZE
    const WindowRect& client = WindowSystem.clientScreenRect;
    platform::SetCursorScreenPosition(client.left + 300, client.top + 30 + 150);
    int x = 0, y = 0;
    ReadMousePosition(&x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 100);

    FitWindowToClient();  // the fit keeps the toolbar too
    EXPECT_EQ(Corners(ClientRect()), (std::vector<int>{480, 165, 1440, 915}));

    // a user resize keeps the aspect of the screen's part, below the toolbar
    SetWindowScale(1.0, 1.0);
    WindowRect proposed = platform::GetWindowRect(WindowSystem.mainWindow);
    proposed.right += 160;
    platform::SendWindowMessage(WindowSystem.mainWindow, platform::WM_SIZING, platform::kSizingEdgeRight,
                                reinterpret_cast<intptr_t>(&proposed));
    EXPECT_EQ(proposed.bottom - proposed.top, 600 + 30);
    EXPECT_DOUBLE_EQ(WindowSystem.extendRateY, 1.25);
}

TEST_F(ToolbarTest, APressMarksAPlainButtonClicked) {
    platform::Toolbar* toolbar = AddToolbar(24, kButtons);
    EXPECT_EQ(FindToolbarButton(1), 0);
    EXPECT_EQ(FindToolbarButton(3), -1);  // a separator is no button
    EXPECT_EQ(FindToolbarButton(9), -1);
    ASSERT_TRUE(platform::test_surface::PressToolbarButton(toolbar, 0));
    ASSERT_TRUE(platform::test_surface::PressToolbarButton(toolbar, 1));
    EXPECT_FALSE(platform::test_surface::PressToolbarButton(toolbar, 2));
    ASSERT_EQ(PollEngineMessages(), 0);
    EXPECT_EQ(ToolbarButtons.buttons[0].clicked, 1);
    EXPECT_EQ(ToolbarButtons.buttons[1].clicked, 0);  // a check button keeps its own state
    EXPECT_EQ(ToolbarButtons.buttons[3].clicked, 0);
}

TEST_F(ToolbarTest, DeletingAllButtonsSendsOneDeletePerButton) {
    EXPECT_EQ(DeleteAllToolbarButtons(), -1);  // no toolbar
    platform::Toolbar* toolbar = AddToolbar(24, kButtons);
    ASSERT_EQ(platform::SendToolbarMessage(toolbar, platform::kToolbarButtonCount, 0, 0), 4);
    EXPECT_EQ(DeleteAllToolbarButtons(), 0);
    EXPECT_EQ(platform::SendToolbarMessage(toolbar, platform::kToolbarButtonCount, 0, 0), 0);
    EXPECT_EQ(ToolbarButtons.count, 0);
    EXPECT_EQ(FindToolbarButton(1), -1);

    EndEngine();  // the end closes the toolbar
    EXPECT_EQ(WindowSystem.toolbarPresent, 0);
    EXPECT_FALSE(platform::DestroyToolbar(toolbar));
}

// With a menu too: the window holds both, and commands that are not the toolbar's go to the menu.
TEST_F(MenuTest, WithAToolbarTheWindowHoldsBothAndOtherCommandsGoToTheMenu) {
    platform::Toolbar* toolbar = AddToolbar(30, kButtons);
    ApplyWindowStyle();
    EXPECT_EQ(Corners(ClientRect()), (std::vector<int>{640, 275, 1280, 785}));
    EXPECT_EQ(Corners(platform::GetWindowRect(WindowSystem.mainWindow)),
              (std::vector<int>{640, 255, 1280, 785}));

    ASSERT_TRUE(platform::test_surface::PressToolbarButton(toolbar, 0));
    ASSERT_TRUE(platform::test_surface::PressToolbarButton(toolbar, 1));  // the toolbar's: nothing more
    platform::PostWindowMessage(WindowSystem.mainWindow, platform::WM_COMMAND, kToolbarCommandBase + 3, 0);
    ASSERT_TRUE(platform::test_surface::ChooseMenuItem(WindowSystem.mainWindow, 200));
    ASSERT_EQ(PollEngineMessages(), 0);
    EXPECT_EQ(ToolbarButtons.buttons[0].clicked, 1);
    EXPECT_EQ(chosenByCallback, (std::vector<int>{kToolbarCommandBase + 3, 200}));
}

}  // namespace

namespace {

// A menu hidden before start-up stays hidden: the window is made without its bar, and a mode
// change back to windowed mode does not bring it back.
TEST_F(HiddenMenuTest, AMenuHiddenBeforeStartUpIsNotShown) {
    EXPECT_EQ(IsMenuBarShown(), 0);
    EXPECT_EQ(platform::GetWindowMenu(WindowSystem.mainWindow), nullptr);
    EXPECT_EQ(Corners(ClientRect()), (std::vector<int>{640, 300, 1280, 780}));

    const platform::DisplayMode modes[] = {{640, 480, 32, 60}};
    platform::test_surface::SetDisplayModes(modes, 1);
    ASSERT_EQ(ChangeWindowMode(0), 0);
    ASSERT_EQ(ChangeWindowMode(1), 0);
    EXPECT_EQ(platform::GetWindowMenu(WindowSystem.mainWindow), nullptr);
    platform::test_surface::SetDisplayModes(nullptr, 0);

    // shown on request, and hidden again
    SetMenuVisible(1);
    EXPECT_EQ(platform::GetWindowMenu(WindowSystem.mainWindow), bar);
    SetMenuVisible(0);
    EXPECT_EQ(platform::GetWindowMenu(WindowSystem.mainWindow), nullptr);
}

}  // namespace
