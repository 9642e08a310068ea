// The on-screen log: lines the screen flip could draw over the picture. Nothing in this
// program switches it on; start-up prepares it and shut-down releases its font.
#pragma once

#include "engine/core/window_side.h"  // DrawScreenLog, GetScreenLogFlag

constexpr int kScreenLogLines = 80;
constexpr int kScreenLogLineBytes = 255;

struct ScreenLogState {
    int initialised;
    int font;               // -1 none
    int fontSize;           // 16
    int fontNeedsCreation;  // also the font system's deleted flag for this font
    int on;
    int lineCount;
    char lines[kScreenLogLines][kScreenLogLineBytes];
};

extern ScreenLogState ScreenLog;

// 0, or -1 without a main window or vertical-blank device.
int InitScreenLog();
int CreateScreenLogFont();
// Releases the font at shut-down and marks the log uninitialised.
void EndScreenLog();
