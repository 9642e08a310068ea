// Screen modes: the desktop's display mode for full screen and the list of display modes.
// Changing the screen's mode after start-up restarts graphics with what is built on it, so
// that lives on the window side (engine/window/graphics_restarts.cpp).
#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"

namespace {

// built is kept apart from count so that a desktop with no usable mode still counts as listed;
// testing count alone would ask the platform again on each query.
struct DisplayModeList {
    DisplayModeEntry* entries = nullptr;
    int count = 0;
    bool built = false;
} displayModes;

bool ChangeDisplayTo(int width, int height, int depth, int refresh) {
    platform::DisplayMode mode = {width, height, depth, refresh};
    return platform::ChangeDisplayMode(&mode);
}

}  // namespace

int ChangeDisplayResolution() {
    WriteLogFormat("画面モードの変更処理を開始します %u x %u  %u bit ", static_cast<unsigned>(Screen.width),
                   static_cast<unsigned>(Screen.height), static_cast<unsigned>(Screen.depth));
    IncreaseLogIndent();
    // Only 16 and 32 bits go further. The indent raised above is lowered again on this way out,
    // which keeps the log's nesting balanced.
    if (Screen.depth != 16 && Screen.depth != 32) {
        DecreaseLogIndent();
        return -1;
    }
    WriteLogText("画面解像度を変更します... ");
    bool changed = ChangeDisplayTo(Screen.width, Screen.height, Screen.depth, Screen.refreshRate);
    // A refused refresh rate gets a second try with 0. The 0 is stored in Screen as well, so the
    // dropped rate does not come back on the next change.
    if (!changed) {
        Screen.refreshRate = 0;
        changed = ChangeDisplayTo(Screen.width, Screen.height, Screen.depth, 0);
    }
    // When the display refuses 320x240, the screen becomes 640x480 with the small size emulated.
    if (!changed && Screen.width == 320 && Screen.height == 240) {
        Screen.width = 640;
        Screen.height = 480;
        SetEmulated320x240(1);
        changed = ChangeDisplayTo(640, 480, Screen.depth, 0);
        if (changed) ApplyWindowStyle();
    }
    DecreaseLogIndent();
    if (!changed) return WriteLogText("画面モードの変更に失敗しました\n");
    WriteLogText("成功しました\n");
    return 0;
}

int BuildDisplayModeList() {
    ReleaseDisplayModeList();
    int listed = platform::CountDisplayModes();
    int count = 0;
    for (int i = 0; i < listed; ++i) {
        if (platform::GetDisplayModeAt(i).bitsPerPixel >= 16) ++count;
    }
    // Set before the early returns: an empty result or a failed allocation also counts as built,
    // until ReleaseDisplayModeList resets it.
    displayModes.built = true;
    if (count == 0) return 0;
    displayModes.entries = static_cast<DisplayModeEntry*>(TV_ALLOC(sizeof(DisplayModeEntry) * count));
    if (displayModes.entries == nullptr) return 0;
    // The platform is asked a second time here, so the bound on count keeps the writes inside the
    // block even if more modes match now than in the counting pass.
    for (int i = 0; i < listed && displayModes.count < count; ++i) {
        platform::DisplayMode mode = platform::GetDisplayModeAt(i);
        if (mode.bitsPerPixel < 16) continue;
        displayModes.entries[displayModes.count++] = {mode.width, mode.height, mode.bitsPerPixel,
                                                      mode.refreshRate};
    }
    return 0;
}

void ReleaseDisplayModeList() {
    if (displayModes.entries != nullptr) TV_FREE(displayModes.entries);
    displayModes = {};
}

int CountDisplayModes() {
    if (!displayModes.built) BuildDisplayModeList();
    return displayModes.count;
}

DisplayModeEntry GetDisplayModeAt(int index) {
    // CountDisplayModes builds the list on first use, so this range check also makes entries ready
    // for the read below.
    if (index < 0 || index >= CountDisplayModes()) return {-1, -1, -1, -1};
    return displayModes.entries[index];
}

int HasDisplayMode(int width, int height, int depth) {
    // The refresh rate is not compared: a size and depth listed at several rates matches at its
    // first entry.
    for (int i = 0; i < CountDisplayModes(); ++i) {
        const DisplayModeEntry& entry = displayModes.entries[i];
        if (entry.width == width && entry.height == height && entry.bitsPerPixel == depth) return 1;
    }
    return 0;
}
