// The smaller window-side services: dropped files, the mouse position and cursor, and the
// optional menu bar, toolbar and inactive picture (nothing in this program creates a menu or
// toolbar or sets an inactive picture).
#pragma once

#include <cstddef>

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

int SetMenuVisible(int flag);
int AutoShowMenu();
int IsMenuBarShown();
int FindToolbarButton(int id);
int ReadToolbarHeight();
int DeleteAllToolbarButtons();
int DrawInactivePicture();
