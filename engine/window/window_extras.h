// The smaller window-side services: dropped files, the mouse position and cursor, the
// optional menu bar, toolbar and inactive picture, and the layered-window output (nothing in
// this program creates a menu or toolbar, sets an inactive picture or makes the window
// layered).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/image/image.h"
#include "platform/os/os.h"
#include "platform/window/window.h"

constexpr int kMaxDroppedFiles = 1000;

struct DroppedFileList {
    char* names[kMaxDroppedFiles];  // tracked blocks
    int count;
};
extern DroppedFileList DroppedFiles;

// Keeps the names of one drop (up to 1000 in all); called by the window procedure.
int StoreDroppedFiles(platform::FileDrop* drop);
int ClearDroppedFiles();

// The cursor in screen pixels of the draw screen (the window scale taken out).
int ReadMousePosition(int* x, int* y);
// 1 show, 0 hide, -1 only re-evaluate (the menu bar may need the cursor).
int SetMouseVisible(int setting);

// ---- Menu bar (WindowSystem.menu)

constexpr int kMenuItemTextCapacity = platform::kMenuItemTextCapacity;
constexpr int kMaxChosenMenuItems = 64;

// One text item of the menu or its submenus, where it sits, as read at start-up.
struct MenuItemEntry {
    platform::Menu* menu;
    int position;
    int id;
    char text[kMenuItemTextCapacity];
};

struct MenuItemList {
    MenuItemEntry* items;  // tracked block
    int count;
    int capacity;
    int chosenIds[kMaxChosenMenuItems];  // ids chosen on the menu, each once, in order
    int chosenCount;
};
extern MenuItemList MenuItems;

// Appends every item of the menu that is not a separator, then its submenu's items, to the
// list. 0, or -1 when the list could not grow.
int CollectMenuItems(platform::Menu* menu);
// Reads the item at the position: 0, 1 for a separator (info untouched but for its type),
// -1 when there is no item there.
int ReadMenuItemInfo(int position, platform::Menu* menu, platform::MenuItemInfo* info);
// The current text of the first listed item with the id, read again from its menu, into a
// buffer of kMenuItemTextCapacity bytes. -1 without a menu or such an item.
int FindMenuItemText(int id, char* text);
// A choice on the menu: the callbacks, then the id joins the chosen list (64 at most, no
// duplicates). Called by the window procedure on WM_COMMAND.
int ChooseMenuItem(int id);
// Frees the item list and empties the chosen list.
int ClearMenuItems();
// Detaches and destroys the menu (the end of the window system).
int DestroyWindowMenu();
// Attaches the menu to the main window (1) or detaches it (0).
int AttachMenu(int attach);

int SetMenuVisible(int flag);
int AutoShowMenu();
int IsMenuBarShown();

// ---- Toolbar (WindowSystem.toolbar)

constexpr int kMaxToolbarButtons = 64;
// A button's command id is its id plus this.
constexpr int kToolbarCommandBase = 0x500;
// Button kinds: 0 plain (a press marks it clicked), 1 check, 2 check in a group, 3 separator.
constexpr int kToolbarButtonSeparator = 3;

struct ToolbarButton {
    int id;
    int kind;
    int clicked;  // a plain button was pressed since the flag was last cleared
};

struct ToolbarButtonList {
    ToolbarButton buttons[kMaxToolbarButtons];
    int count;
};
extern ToolbarButtonList ToolbarButtons;

// The index of the first button with the id that is not a separator, or -1.
int FindToolbarButton(int id);
// The toolbar's height in pixels; 0 without a toolbar.
int ReadToolbarHeight();
// One delete message per button to the toolbar, then no buttons. -1 without a toolbar.
int DeleteAllToolbarButtons();
// A command from the toolbar (an id of 0x500 or more naming a button): a plain button is
// marked clicked. 1 when the command was the toolbar's, else 0.
int PressToolbarButton(int commandId);
// Deletes the buttons and the toolbar (the end of the window system).
int CloseToolbar();

// ---- Inactive picture and layered window

// The picture shown in the window while it is inactive, and the graph made of it at its first
// draw (-1 until then). The image owns its pixels.
struct InactivePictureRecord {
    ImageBuffer image;
    int graph;
};
extern InactivePictureRecord InactivePicture;

// The layered window's picture: 32-bit pixels, top row first (a tracked block), made again
// when the size changes.
struct LayeredWindowPicture {
    uint32_t* pixels;
    int width;
    int height;
};
extern LayeredWindowPicture LayeredPicture;

int HasInactivePicture();
// Shows the inactive picture in the window, leaving the back screen, the draw target and the
// draw settings as they were. 0 (also while the engine ends), -1 without a picture.
int DrawInactivePicture();
// Frees the picture and its graph (the end of the window system).
int ReleaseInactivePicture();
// Frees the layered window's picture (the end of the window system).
int ReleaseLayeredWindowPicture();
