// The keyboard and mouse: the window system's key state by virtual key, copied into the
// engine's key state by key code once per frame, and the questions the game asks of it.
#include <cstring>
#include <iterator>

#include "engine/core/api_lock.h"
#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/input/input.h"
#include "platform/os/os.h"
#include "platform/window/window.h"

namespace {

struct VirtualKeyToKeyCode {
    int virtualKey;
    int keyCode;
};

// Enter gives both Enter codes: the window system does not tell the numeric pad's apart.
constexpr VirtualKeyToKeyCode kVirtualKeyToKeyCode[] = {
    // letters
    {0x41, 0x1E},
    {0x42, 0x30},
    {0x43, 0x2E},
    {0x44, 0x20},
    {0x45, 0x12},
    {0x46, 0x21},
    {0x47, 0x22},
    {0x48, 0x23},
    {0x49, 0x17},
    {0x4A, 0x24},
    {0x4B, 0x25},
    {0x4C, 0x26},
    {0x4D, 0x32},
    {0x4E, 0x31},
    {0x4F, 0x18},
    {0x50, 0x19},
    {0x51, 0x10},
    {0x52, 0x13},
    {0x53, 0x1F},
    {0x54, 0x14},
    {0x55, 0x16},
    {0x56, 0x2F},
    {0x57, 0x11},
    {0x58, 0x2D},
    {0x59, 0x15},
    {0x5A, 0x2C},
    // digits
    {0x30, 0x0B},
    {0x31, 0x02},
    {0x32, 0x03},
    {0x33, 0x04},
    {0x34, 0x05},
    {0x35, 0x06},
    {0x36, 0x07},
    {0x37, 0x08},
    {0x38, 0x09},
    {0x39, 0x0A},
    // arrows
    {0x25, 0xCB},
    {0x26, 0xC8},
    {0x27, 0xCD},
    {0x28, 0xD0},
    // punctuation of the Japanese layout
    {0xBB, 0x27},
    {0xBA, 0x92},
    {0xDB, 0x1A},
    {0xDD, 0x1B},
    {0xC0, 0x91},
    {0xE2, 0x2B},
    {0xBC, 0x33},
    {0xDE, 0x90},
    {0xBD, 0x0C},
    {0xDC, 0x7D},
    {0xBE, 0x34},
    {0xBF, 0x35},
    // Delete, Escape, Space, Backspace, Tab, Enter
    {0x2E, 0xD3},
    {0x1B, 0x01},
    {0x20, 0x39},
    {0x08, 0x0E},
    {0x09, 0x0F},
    {0x0D, 0x1C},
    // numeric pad
    {0x60, 0x52},
    {0x61, 0x4F},
    {0x62, 0x50},
    {0x63, 0x51},
    {0x64, 0x4B},
    {0x65, 0x4C},
    {0x66, 0x4D},
    {0x67, 0x47},
    {0x68, 0x48},
    {0x69, 0x49},
    {0x6A, 0x37},
    {0x6B, 0x4E},
    {0x6D, 0x4A},
    {0x6E, 0x53},
    {0x6F, 0xB5},
    {0x0D, 0x9C},
    // left and right Shift, Control, Alt
    {0xA0, 0x2A},
    {0xA1, 0x36},
    {0xA2, 0x1D},
    {0xA3, 0x9D},
    {0xA4, 0x38},
    {0xA5, 0xB8},
    // Page Up, Page Down, End, Home, Insert
    {0x21, 0xC9},
    {0x22, 0xD1},
    {0x23, 0xCF},
    {0x24, 0xC7},
    {0x2D, 0xD2},
    // Scroll Lock, Caps Lock, Pause
    {0x91, 0x46},
    {0x14, 0x3A},
    {0x13, 0xC5},
    // F1-F12
    {0x70, 0x3B},
    {0x71, 0x3C},
    {0x72, 0x3D},
    {0x73, 0x3E},
    {0x74, 0x3F},
    {0x75, 0x40},
    {0x76, 0x41},
    {0x77, 0x42},
    {0x78, 0x43},
    {0x79, 0x44},
    {0x7A, 0x57},
    {0x7B, 0x58},
};
static_assert(std::size(kVirtualKeyToKeyCode) == 100);

constexpr int kMouseButtonVirtualKeys[3] = {platform::kVirtualKeyLeftButton, platform::kVirtualKeyRightButton,
                                            platform::kVirtualKeyMiddleButton};

bool HoldsApiLock() {
    return ApiLock.locked && ApiLock.owner == platform::GetCurrentThreadNumber();
}

int Refresh() {
    // Only inside the engine's start, per-frame and end calls: the game's own calls between
    // frames read what the last frame saw.
    if (!HoldsApiLock()) return 0;
    uint32_t now = platform::GetTickMilliseconds();
    if (now == Input.keyboardRefreshTime) return 0;
    Input.keyboardRefreshTime = now;
    // The key state follows the messages as the pump takes them: outside the pump, take them
    // first. Inside it they were just taken, and a pass of its own would stay there for as
    // long as the window is inactive.
    if (!IsInsidePump() && PumpWindowMessages() != 0) return 0;

    uint8_t windowKeys[256];
    platform::ReadKeyState(windowKeys);
    std::memset(Input.keyState, 0, sizeof Input.keyState);
    for (const VirtualKeyToKeyCode& pair : kVirtualKeyToKeyCode)
        Input.keyState[pair.keyCode] = windowKeys[pair.virtualKey];
    for (int i = 0; i < 3; ++i)
        Input.keyStateMouseButtons[i] = (windowKeys[kMouseButtonVirtualKeys[i]] & 0x80) ? 1 : 0;
    Input.keyStateMouseValid = 1;
    return 1;
}

}  // namespace

int RefreshKeyState() {
    if (Input.refreshBusy) return 0;  // the pump this runs calls it again
    Input.refreshBusy = 1;
    int refreshed = Refresh();
    Input.refreshBusy = 0;
    return refreshed;
}

int IsKeyCodeDown(int keyCode) {
    if (keyCode < 0 || keyCode >= kKeyCodeCount) return 0;
    return (Input.keyState[keyCode] & 0x80) ? 1 : 0;
}

int CheckKeyDown(int keyCode) {
    WaitWhileInactive();
    if (Input.service == InputService::Stopped) return WindowSystem.closePosted ? 0 : StartDirectInput();
    RefreshKeyState();
    return IsKeyCodeDown(keyCode);
}

int ReadMouseButtons() {
    RefreshKeyState();
    int buttons = 0;
    if (Input.keyStateMouseValid) {
        for (int i = 0; i < 3; ++i)
            if (Input.keyStateMouseButtons[i]) buttons |= 1 << i;
    } else {
        for (int i = 0; i < 3; ++i)
            if (platform::IsVirtualKeyDown(kMouseButtonVirtualKeys[i])) buttons |= 1 << i;
    }
    return buttons;
}
