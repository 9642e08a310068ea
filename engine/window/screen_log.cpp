/*
 * Draws a fixed block of text lines down the left edge of the screen in a font of its own. All
 * functions share one global record, whose fontNeedsCreation flag is also handed to the font
 * system, so that a font deleted there is made again before the next draw.
 */
#include "engine/window/screen_log.h"

#include <cstring>

#include "engine/core/window_state.h"
#include "engine/font/font.h"
#include "engine/graphics/device/graphics_state.h"

ScreenLogState ScreenLog = {0, -1, 16, 1, 0, 0, {}};

namespace {
constexpr unsigned kWhite = 0xFFFFFFFF;
constexpr unsigned kBlack = 0;
}  // namespace

int InitScreenLog() {
    if (GetDirectDrawObject() == nullptr || !HasMainWindow()) return -1;
    if (ScreenLog.initialised) return 0;
    // Set before the font is made: CreateScreenLogFont calls back here while this is 0, and the
    // two would call each other without end.
    ScreenLog.initialised = 1;
    ScreenLog.fontSize = 16;
    ScreenLog.font = -1;
    ScreenLog.fontNeedsCreation = 1;
    CreateScreenLogFont();
    ScreenLog.on = 0;
    ScreenLog.lineCount = 0;
    std::memset(ScreenLog.lines, 0, sizeof ScreenLog.lines);
    return 0;
}

int CreateScreenLogFont() {
    if (!ScreenLog.initialised && InitScreenLog() != 0) return 0;
    if (!ScreenLog.fontNeedsCreation) return 0;
    ScreenLog.font = CreateFontToHandle(nullptr, ScreenLog.fontSize, 4, 1);
    ScreenLog.fontNeedsCreation = 0;
    SetFontDeletedFlagPointer(ScreenLog.font, &ScreenLog.fontNeedsCreation);
    return 0;
}

int DrawScreenLog() {
    CreateScreenLogFont();
    int screenWidth = 0, screenHeight = 0;
    QueryScreenSize(&screenWidth, &screenHeight);
    // Only rows that fit whole are drawn: 480 / 16 gives 30 of the 80.
    for (int i = 0; i < kScreenLogLines && i < screenHeight / ScreenLog.fontSize; ++i)
        PutTextWithFont(0, i * ScreenLog.fontSize, ScreenLog.lines[i], kWhite, ScreenLog.font, kBlack, 0);
    return 0;
}

int GetScreenLogFlag() {
    return ScreenLog.on;
}

void EndScreenLog() {
    if (!ScreenLog.initialised) return;
    if (!ScreenLog.fontNeedsCreation) ReleaseFont(ScreenLog.font);
    ScreenLog.fontNeedsCreation = 1;
    ScreenLog.font = -1;
    ScreenLog.initialised = 0;
}
