// The keyboard and mouse state, kept from the key and mouse messages as the pump takes
// them (so injected and posted input counts like real input), and the key numbering:
// SDL's key positions to the Windows virtual keys of a Japanese keyboard and their
// set-1 scan codes.
#include <SDL.h>

#include <cstring>

#include "platform/window/window.h"
#include "platform/window/window_state.h"
#include "platform/window/window_testing.h"

namespace platform {

namespace {

// One byte for each virtual key, mouse buttons included: bit 0x80 is set while the key is down and
// bit 0x01 flips with each new press. Shift, Control and Alt have three entries each, left, right
// and one for both, and the last is derived from the other two. There is no lock, so the pump and
// the readers have to share a thread.
uint8_t keyState[256] = {};
// Last recorded cursor position in screen coordinates. Reading it asks nothing of SDL, so it is
// only as fresh as the last call that recorded one.
int cursorX = 0;
int cursorY = 0;

// One key position with both of its numbers. Lookups walk the table from the top and take the
// first match, so where rows share a virtual key their order decides the answer: 0x0D leads back
// to Return because that row stands before the keypad's Enter.
struct KeyRow {
    SDL_Scancode sdl;
    int virtualKey;
    int scanCode;  // set 1; 0x80 added for the extended (E0) keys
};

// Keys by their position. The punctuation keys carry the virtual keys of the Japanese
// layout (the engine's key tables are written for it): the key right of 0 is '-', then '^'
// and the yen key; right of P come '@' and '['; right of L ';', ':' and ']'.
constexpr KeyRow kKeyRows[] = {
    {SDL_SCANCODE_A, 'A', 0x1E},
    {SDL_SCANCODE_B, 'B', 0x30},
    {SDL_SCANCODE_C, 'C', 0x2E},
    {SDL_SCANCODE_D, 'D', 0x20},
    {SDL_SCANCODE_E, 'E', 0x12},
    {SDL_SCANCODE_F, 'F', 0x21},
    {SDL_SCANCODE_G, 'G', 0x22},
    {SDL_SCANCODE_H, 'H', 0x23},
    {SDL_SCANCODE_I, 'I', 0x17},
    {SDL_SCANCODE_J, 'J', 0x24},
    {SDL_SCANCODE_K, 'K', 0x25},
    {SDL_SCANCODE_L, 'L', 0x26},
    {SDL_SCANCODE_M, 'M', 0x32},
    {SDL_SCANCODE_N, 'N', 0x31},
    {SDL_SCANCODE_O, 'O', 0x18},
    {SDL_SCANCODE_P, 'P', 0x19},
    {SDL_SCANCODE_Q, 'Q', 0x10},
    {SDL_SCANCODE_R, 'R', 0x13},
    {SDL_SCANCODE_S, 'S', 0x1F},
    {SDL_SCANCODE_T, 'T', 0x14},
    {SDL_SCANCODE_U, 'U', 0x16},
    {SDL_SCANCODE_V, 'V', 0x2F},
    {SDL_SCANCODE_W, 'W', 0x11},
    {SDL_SCANCODE_X, 'X', 0x2D},
    {SDL_SCANCODE_Y, 'Y', 0x15},
    {SDL_SCANCODE_Z, 'Z', 0x2C},
    {SDL_SCANCODE_1, '1', 0x02},
    {SDL_SCANCODE_2, '2', 0x03},
    {SDL_SCANCODE_3, '3', 0x04},
    {SDL_SCANCODE_4, '4', 0x05},
    {SDL_SCANCODE_5, '5', 0x06},
    {SDL_SCANCODE_6, '6', 0x07},
    {SDL_SCANCODE_7, '7', 0x08},
    {SDL_SCANCODE_8, '8', 0x09},
    {SDL_SCANCODE_9, '9', 0x0A},
    {SDL_SCANCODE_0, '0', 0x0B},
    {SDL_SCANCODE_RETURN, 0x0D, 0x1C},
    {SDL_SCANCODE_ESCAPE, 0x1B, 0x01},
    {SDL_SCANCODE_BACKSPACE, 0x08, 0x0E},
    {SDL_SCANCODE_TAB, 0x09, 0x0F},
    {SDL_SCANCODE_SPACE, 0x20, 0x39},
    {SDL_SCANCODE_MINUS, 0xBD, 0x0C},
    {SDL_SCANCODE_EQUALS, 0xDE, 0x0D},
    {SDL_SCANCODE_LEFTBRACKET, 0xC0, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDB, 0x1B},
    {SDL_SCANCODE_BACKSLASH, 0xDD, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0xDD, 0x2B},
    {SDL_SCANCODE_SEMICOLON, 0xBB, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0xBA, 0x28},
    {SDL_SCANCODE_GRAVE, 0xF3, 0x29},  // half-width/full-width
    {SDL_SCANCODE_COMMA, 0xBC, 0x33},
    {SDL_SCANCODE_PERIOD, 0xBE, 0x34},
    {SDL_SCANCODE_SLASH, 0xBF, 0x35},
    {SDL_SCANCODE_CAPSLOCK, 0x14, 0x3A},
    {SDL_SCANCODE_F1, 0x70, 0x3B},
    {SDL_SCANCODE_F2, 0x71, 0x3C},
    {SDL_SCANCODE_F3, 0x72, 0x3D},
    {SDL_SCANCODE_F4, 0x73, 0x3E},
    {SDL_SCANCODE_F5, 0x74, 0x3F},
    {SDL_SCANCODE_F6, 0x75, 0x40},
    {SDL_SCANCODE_F7, 0x76, 0x41},
    {SDL_SCANCODE_F8, 0x77, 0x42},
    {SDL_SCANCODE_F9, 0x78, 0x43},
    {SDL_SCANCODE_F10, 0x79, 0x44},
    {SDL_SCANCODE_F11, 0x7A, 0x57},
    {SDL_SCANCODE_F12, 0x7B, 0x58},
    {SDL_SCANCODE_PRINTSCREEN, 0x2C, 0xB7},
    {SDL_SCANCODE_SCROLLLOCK, 0x91, 0x46},
    {SDL_SCANCODE_PAUSE, 0x13, 0xC5},
    {SDL_SCANCODE_INSERT, 0x2D, 0xD2},
    {SDL_SCANCODE_HOME, 0x24, 0xC7},
    {SDL_SCANCODE_PAGEUP, 0x21, 0xC9},
    {SDL_SCANCODE_DELETE, 0x2E, 0xD3},
    {SDL_SCANCODE_END, 0x23, 0xCF},
    {SDL_SCANCODE_PAGEDOWN, 0x22, 0xD1},
    {SDL_SCANCODE_RIGHT, 0x27, 0xCD},
    {SDL_SCANCODE_LEFT, 0x25, 0xCB},
    {SDL_SCANCODE_DOWN, 0x28, 0xD0},
    {SDL_SCANCODE_UP, 0x26, 0xC8},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0x45},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F, 0xB5},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0x37},
    {SDL_SCANCODE_KP_MINUS, 0x6D, 0x4A},
    {SDL_SCANCODE_KP_PLUS, 0x6B, 0x4E},
    {SDL_SCANCODE_KP_ENTER, 0x0D, 0x9C},
    {SDL_SCANCODE_KP_1, 0x61, 0x4F},
    {SDL_SCANCODE_KP_2, 0x62, 0x50},
    {SDL_SCANCODE_KP_3, 0x63, 0x51},
    {SDL_SCANCODE_KP_4, 0x64, 0x4B},
    {SDL_SCANCODE_KP_5, 0x65, 0x4C},
    {SDL_SCANCODE_KP_6, 0x66, 0x4D},
    {SDL_SCANCODE_KP_7, 0x67, 0x47},
    {SDL_SCANCODE_KP_8, 0x68, 0x48},
    {SDL_SCANCODE_KP_9, 0x69, 0x49},
    {SDL_SCANCODE_KP_0, 0x60, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x6E, 0x53},
    {SDL_SCANCODE_INTERNATIONAL1, 0xE2, 0x73},  // the key left of right Shift ("ro")
    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2, 0x56},
    {SDL_SCANCODE_APPLICATION, 0x5D, 0xDD},
    {SDL_SCANCODE_INTERNATIONAL2, 0xF2, 0x70},  // katakana/hiragana
    {SDL_SCANCODE_INTERNATIONAL3, 0xDC, 0x7D},  // yen
    {SDL_SCANCODE_INTERNATIONAL4, 0x1C, 0x79},  // convert
    {SDL_SCANCODE_INTERNATIONAL5, 0x1D, 0x7B},  // no convert
    {SDL_SCANCODE_LANG1, 0x15, 0x00},
    {SDL_SCANCODE_LANG2, 0x19, 0x00},
    {SDL_SCANCODE_LCTRL, 0x11, 0x1D},
    {SDL_SCANCODE_LSHIFT, 0x10, 0x2A},
    {SDL_SCANCODE_LALT, 0x12, 0x38},
    {SDL_SCANCODE_LGUI, 0x5B, 0xDB},
    {SDL_SCANCODE_RCTRL, 0x11, 0x9D},
    {SDL_SCANCODE_RSHIFT, 0x10, 0x36},
    {SDL_SCANCODE_RALT, 0x12, 0xB8},
    {SDL_SCANCODE_RGUI, 0x5C, 0xDC},
};

// Shift, Control and Alt have a key of each side besides the one for both.
int SidedVirtualKey(int virtualKey, int scanCode) {
    // Right Shift has a scan code of its own, 0x36, without the extended bit, so it is told apart
    // by the whole code. Right Control and right Alt repeat the left key's code with 0x80 added
    // (0x1D and 0x9D for Control), so that bit decides. A scan code of 0 therefore counts as the
    // left key.
    switch (virtualKey) {
        case kVirtualKeyShift:
            return scanCode == 0x36 ? kVirtualKeyRightShift : kVirtualKeyLeftShift;
        case kVirtualKeyControl:
            return (scanCode & 0x80) ? kVirtualKeyRightControl : kVirtualKeyLeftControl;
        case kVirtualKeyAlt:
            return (scanCode & 0x80) ? kVirtualKeyRightAlt : kVirtualKeyLeftAlt;
        default:
            return virtualKey;
    }
}

// The index is masked to a byte, so no key number can reach outside the array.
void SetKeyDown(int virtualKey, bool down) {
    uint8_t& entry = keyState[virtualKey & 0xFF];
    // This has to read the old down bit before the next line changes it: an auto-repeated key-down
    // finds 0x80 already set and leaves the toggle alone. From 0x00, a press gives 0x81, a repeat
    // keeps 0x81, the release gives 0x01, the next press 0x80 and its release 0x00.
    if (down && !(entry & 0x80)) entry ^= 0x01;  // each new press flips the toggle
    entry = down ? (entry | 0x80) : (entry & ~0x80);
}

// Derives the down bit of the entries for both sides from the sided ones. With both Shift keys
// held, releasing the left one leaves the common entry down until the right one goes up too.
void RefreshBothSideKeys() {
    // The mask lets only the down bit through, so a side's toggle bit does not leak into the
    // common entry.
    auto both = [](int left, int right) {
        return static_cast<uint8_t>((keyState[left] | keyState[right]) & 0x80);
    };
    keyState[kVirtualKeyShift] =
        (keyState[kVirtualKeyShift] & 0x01) | both(kVirtualKeyLeftShift, kVirtualKeyRightShift);
    keyState[kVirtualKeyControl] =
        (keyState[kVirtualKeyControl] & 0x01) | both(kVirtualKeyLeftControl, kVirtualKeyRightControl);
    keyState[kVirtualKeyAlt] =
        (keyState[kVirtualKeyAlt] & 0x01) | both(kVirtualKeyLeftAlt, kVirtualKeyRightAlt);
}

}  // namespace

namespace window_detail {

// A position missing from the table gives {0, 0}. Test the virtual key to detect that, not the
// scan code: the LANG1 and LANG2 rows have a virtual key but scan code 0.
KeyCodes KeyCodesOfSdlScancode(int sdlScancode) {
    for (const KeyRow& row : kKeyRows) {
        if (row.sdl == sdlScancode) return {row.virtualKey, row.scanCode};
    }
    return {0, 0};
}

// The reverse lookup. Where several positions share a virtual key the first row wins, so the
// common Shift, Control and Alt keys give the left-hand position.
int SdlScancodeOfVirtualKey(int virtualKey) {
    for (const KeyRow& row : kKeyRows) {
        if (row.virtualKey == virtualKey) return row.sdl;
    }
    // The table lists the modifiers only under their common virtual keys, so the sided ones are
    // resolved here.
    switch (virtualKey) {
        case kVirtualKeyRightShift:
            return SDL_SCANCODE_RSHIFT;
        case kVirtualKeyRightControl:
            return SDL_SCANCODE_RCTRL;
        case kVirtualKeyRightAlt:
            return SDL_SCANCODE_RALT;
        case kVirtualKeyLeftShift:
            return SDL_SCANCODE_LSHIFT;
        case kVirtualKeyLeftControl:
            return SDL_SCANCODE_LCTRL;
        case kVirtualKeyLeftAlt:
            return SDL_SCANCODE_LALT;
        default:
            return SDL_SCANCODE_UNKNOWN;
    }
}

// Folds one message into the key state; messages not listed here leave it as it was.
void ApplyMessageToKeyState(const Message& message) {
    switch (message.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP: {
            bool down = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
            // Rebuilds the table's form of the scan code from lParam, which holds the code in bits
            // 16-23 and the extended flag apart from it. For right Control the code 0x1D with the
            // flag set becomes 0x9D, which SidedVirtualKey reads as the right-hand key.
            int scanCode =
                (HighWord(message.lParam) & 0xFF) | ((message.lParam & kKeyDataExtended) ? 0x80 : 0);
            int virtualKey = static_cast<int>(message.wParam & 0xFF);
            SetKeyDown(SidedVirtualKey(virtualKey, scanCode), down);
            // Has to follow SetKeyDown, because the common entry is computed from the sided entry
            // just changed.
            if (virtualKey == kVirtualKeyShift || virtualKey == kVirtualKeyControl ||
                virtualKey == kVirtualKeyAlt) {
                RefreshBothSideKeys();
            }
            break;
        }
        // Mouse buttons share the array with the keys, so IsVirtualKeyDown and ReadKeyState report
        // them as well.
        case WM_LBUTTONDOWN:
            SetKeyDown(kVirtualKeyLeftButton, true);
            break;
        case WM_LBUTTONUP:
            SetKeyDown(kVirtualKeyLeftButton, false);
            break;
        case WM_RBUTTONDOWN:
            SetKeyDown(kVirtualKeyRightButton, true);
            break;
        case WM_RBUTTONUP:
            SetKeyDown(kVirtualKeyRightButton, false);
            break;
        case WM_MBUTTONDOWN:
            SetKeyDown(kVirtualKeyMiddleButton, true);
            break;
        case WM_MBUTTONUP:
            SetKeyDown(kVirtualKeyMiddleButton, false);
            break;
        // The high word of wParam names the button; a value other than 2 counts as the first extra
        // button.
        case WM_XBUTTONDOWN:
        case WM_XBUTTONUP:
            // extra buttons 1 and 2 are virtual keys 5 and 6
            SetKeyDown(HighWord(static_cast<intptr_t>(message.wParam)) == 2 ? 6 : 5,
                       message.message == WM_XBUTTONDOWN);
            break;
        default:
            break;
    }
}

// Looks at the down bit alone: a released key whose toggle is on (0x01) is not down.
bool KeyStateDown(int virtualKey) {
    return (keyState[virtualKey & 0xFF] & 0x80) != 0;
}

// Only stores the numbers; it does not move the pointer.
void SetCursorScreenPositionRecord(int x, int y) {
    cursorX = x;
    cursorY = y;
}

}  // namespace window_detail

// Copies a snapshot with down and toggle bits alike; the caller's buffer must hold 256 bytes.
void ReadKeyState(uint8_t state[256]) {
    // The size is taken from keyState because the parameter is really a pointer, whose sizeof
    // would be that of a pointer.
    std::memcpy(state, keyState, sizeof keyState);
}

bool IsVirtualKeyDown(int virtualKey) {
    return window_detail::KeyStateDown(virtualKey);
}

// Either pointer may be null when the caller wants just one coordinate.
void GetCursorScreenPosition(int* x, int* y) {
    if (x != nullptr) *x = cursorX;
    if (y != nullptr) *y = cursorY;
}

namespace test_surface {

// Clears the toggle bits along with the down bits, so the next press of a key turns its toggle on
// whatever came before.
void ReleaseAllInput() {
    std::memset(keyState, 0, sizeof keyState);
    window_detail::ForgetTranslatedInput();
    cursorX = 0;
    cursorY = 0;
}

}  // namespace test_surface

}  // namespace platform
