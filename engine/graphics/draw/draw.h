// Graph restore, masks and the draw area: the entry points the engine core calls.
#pragma once

// Restores graph pixels after device loss; null installs the default reload.
using GraphRestoreHandler = void (*)();
int SetGraphRestoreHandler(GraphRestoreHandler handler);
// Masked drawing on or off: -1 while there is no mask screen.
int SetMaskScreenActive(int on);
// The draw area, right and bottom exclusive.
int SetClipArea(int x1, int y1, int x2, int y2);
// Sets the saved draw area again (after the window moved).
int RestoreClipArea();
