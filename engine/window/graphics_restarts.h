// Restarting graphics together with what is built on it: a change of the screen's mode after
// start-up (graphics ended and started again with fall-backs, the default font made again)
// and the rebuild of a lost device in place (input restarted; graphs, fonts and models made
// again). They drive the font, model and input systems as well as graphics, so they live
// above all of them.
#pragma once

// Before start-up only stores the mode. After it: 0 in force, -2 fell back to 640x480x16,
// -1 otherwise.
int SetScreenMode(int width, int height, int depth, int refresh);
// -1 keeps a value; windowModeChanged is 1 when the window mode changed.
int ChangeScreenMode(int width, int height, int depth, int windowModeChanged, int refresh);

// A lost device made again as it was.
int RecoverLostDevice();
// Mode 0: after device loss (input restarted, graphs refilled from their sources, the
// transforms put back); mode 1: at a new screen size in full screen (graphs reloaded).
int RebuildGraphicsDevice(int mode, int width, int height, int depth, int refresh);
