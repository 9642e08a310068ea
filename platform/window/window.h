// Windows, their messages and the desktop: a window class with a window procedure, a
// message queue holding the message numbers the engine's procedure and pump know, window
// timers, styles, placement, the cursor, clipboard text, dropped files, display modes and
// the keyboard and mouse state kept from the messages the pump translates.
//
// Everything here runs on the game's thread, except PostWindowMessage, which any thread may call.
// Texts (titles, class names, clipboard text, file names) are code page 932.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// ---- Message numbers

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;      // lParam: client origin, x low 16 bits, y high (signed)
constexpr uint32_t WM_SIZE = 0x0005;      // wParam: kSize...; lParam: client width low, height high
constexpr uint32_t WM_ACTIVATE = 0x0006;  // wParam: kActivation... low, minimised high
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;  // wParam: the exit code
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;    // wParam: 1 active, 0 inactive
constexpr uint32_t WM_SETCURSOR = 0x0020;      // lParam: hit-test code low, mouse message high
constexpr uint32_t WM_DISPLAYCHANGE = 0x007E;  // wParam: bits per pixel; lParam: width low, height high
constexpr uint32_t WM_NCHITTEST = 0x0084;      // lParam: screen x low, y high
constexpr uint32_t WM_KEYDOWN = 0x0100;        // wParam: virtual key; lParam: kKeyData...
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;  // wParam: one byte of code page 932 text
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_IME_STARTCOMPOSITION = 0x010D;
constexpr uint32_t WM_IME_ENDCOMPOSITION = 0x010E;
constexpr uint32_t WM_IME_COMPOSITION = 0x010F;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;  // wParam: kSystemCommand...
constexpr uint32_t WM_TIMER = 0x0113;       // wParam: the timer's id; lParam: its callback or 0
constexpr uint32_t WM_MOUSEMOVE = 0x0200;   // wParam: kMouseKey... flags; lParam: client x low, y high
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MOUSEWHEEL =
    0x020A;  // wParam: flags low, signed delta high (120 a notch); lParam: screen x, y
constexpr uint32_t WM_XBUTTONDOWN = 0x020B;  // wParam: flags low, button 1 or 2 high
constexpr uint32_t WM_XBUTTONUP = 0x020C;
constexpr uint32_t WM_SIZING = 0x0214;     // wParam: kSizingEdge...; lParam: WindowRect* to adjust
constexpr uint32_t WM_DROPFILES = 0x0233;  // wParam: a FileDrop*
constexpr uint32_t WM_IME_SETCONTEXT = 0x0281;
constexpr uint32_t WM_IME_NOTIFY = 0x0282;
constexpr uint32_t MM_MCINOTIFY = 0x03B9;
constexpr uint32_t WM_USER = 0x0400;

// WM_ACTIVATE low word
constexpr uint32_t kActivationInactive = 0;
constexpr uint32_t kActivationActive = 1;
constexpr uint32_t kActivationClickActive = 2;

// WM_SIZE wParam
constexpr uint32_t kSizeRestored = 0;
constexpr uint32_t kSizeMinimised = 1;
constexpr uint32_t kSizeMaximised = 2;

// WM_SIZING wParam: the dragged edge or corner
constexpr uint32_t kSizingEdgeLeft = 1;
constexpr uint32_t kSizingEdgeRight = 2;
constexpr uint32_t kSizingEdgeTop = 3;
constexpr uint32_t kSizingEdgeTopLeft = 4;
constexpr uint32_t kSizingEdgeTopRight = 5;
constexpr uint32_t kSizingEdgeBottom = 6;
constexpr uint32_t kSizingEdgeBottomLeft = 7;
constexpr uint32_t kSizingEdgeBottomRight = 8;

// WM_SYSCOMMAND wParam (the low four bits are the system's own)
constexpr uint32_t SC_CLOSE = 0xF060;
constexpr uint32_t SC_KEYMENU = 0xF100;
constexpr uint32_t SC_SCREENSAVE = 0xF140;
constexpr uint32_t SC_MONITORPOWER = 0xF170;

// Hit-test codes (WM_NCHITTEST result, WM_SETCURSOR lParam low word)
constexpr int kHitClient = 1;
constexpr int kHitCaption = 2;
constexpr int kHitMenu = 5;

// Mouse-message wParam flags
constexpr uint32_t kMouseKeyLeft = 0x01;
constexpr uint32_t kMouseKeyRight = 0x02;
constexpr uint32_t kMouseKeyShift = 0x04;
constexpr uint32_t kMouseKeyControl = 0x08;
constexpr uint32_t kMouseKeyMiddle = 0x10;
constexpr uint32_t kMouseKeyExtra1 = 0x20;
constexpr uint32_t kMouseKeyExtra2 = 0x40;
constexpr int kWheelNotch = 120;

// Key-message lParam: repeat count in bits 0-15, scan code in 16-23, the extended-key bit 24,
// Alt held bit 29, the key was down before bit 30, the key is being released bit 31.
constexpr uint32_t kKeyDataExtended = 1u << 24;
constexpr uint32_t kKeyDataAltDown = 1u << 29;
constexpr uint32_t kKeyDataWasDown = 1u << 30;
constexpr uint32_t kKeyDataReleased = 1u << 31;

// A few virtual-key numbers the engine names; the key state uses the whole Windows numbering
// (the Japanese-keyboard keys included).
constexpr int kVirtualKeyLeftButton = 0x01;
constexpr int kVirtualKeyRightButton = 0x02;
constexpr int kVirtualKeyMiddleButton = 0x04;
constexpr int kVirtualKeyBackspace = 0x08;
constexpr int kVirtualKeyTab = 0x09;
constexpr int kVirtualKeyReturn = 0x0D;
constexpr int kVirtualKeyShift = 0x10;
constexpr int kVirtualKeyControl = 0x11;
constexpr int kVirtualKeyAlt = 0x12;
constexpr int kVirtualKeyEscape = 0x1B;
constexpr int kVirtualKeyLeftShift = 0xA0;
constexpr int kVirtualKeyRightShift = 0xA1;
constexpr int kVirtualKeyLeftControl = 0xA2;
constexpr int kVirtualKeyRightControl = 0xA3;
constexpr int kVirtualKeyLeftAlt = 0xA4;
constexpr int kVirtualKeyRightAlt = 0xA5;

// ---- Window styles (the bits of the engine's style table)

constexpr uint32_t kStylePopup = 0x80000000;
constexpr uint32_t kStyleVisible = 0x10000000;
constexpr uint32_t kStyleMaximised = 0x01000000;
constexpr uint32_t kStyleCaption = 0x00C00000;
constexpr uint32_t kStyleSystemMenu = 0x00080000;
constexpr uint32_t kStyleSizingFrame = 0x00040000;
constexpr uint32_t kStyleMinimiseBox = 0x00020000;
constexpr uint32_t kStyleMaximiseBox = 0x00010000;

constexpr uint32_t kExStyleTopmost = 0x00000008;
constexpr uint32_t kExStyleTransparent = 0x00000020;  // with kExStyleLayered: the mouse passes through
constexpr uint32_t kExStyleToolWindow = 0x00000080;
constexpr uint32_t kExStyleWindowEdge = 0x00000100;
constexpr uint32_t kExStyleClientEdge = 0x00000200;
constexpr uint32_t kExStyleLayered = 0x00080000;

// ---- Records

struct Window;
struct FileDrop;
struct Menu;
struct Toolbar;
struct WindowRegion;

struct WindowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct Message {
    Window* window = nullptr;  // nullptr: a message for the thread (WM_QUIT)
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

using WindowProcedure = intptr_t (*)(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
using TimerCallback = void (*)(Window* window, uint32_t message, uintptr_t timerId,
                               uint32_t tickMilliseconds);

// lParam of a position or size: two signed 16-bit halves
constexpr intptr_t PackWords(int low, int high) {
    return static_cast<intptr_t>(static_cast<uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
constexpr int LowWord(intptr_t value) {
    return static_cast<int16_t>(value & 0xFFFF);
}
constexpr int HighWord(intptr_t value) {
    return static_cast<int16_t>((value >> 16) & 0xFFFF);
}

// ---- Window class and window

struct WindowClassDesc {
    const char* name = nullptr;
    WindowProcedure procedure = nullptr;
    int iconId = 0;  // the program's "ICON" resource (a BMP picture) its windows show, if any
};
// false when the name is taken or empty (or when a test forces failure).
bool RegisterWindowClass(const WindowClassDesc& desc);
bool UnregisterWindowClass(const char* name);

struct WindowCreateDesc {
    const char* className = nullptr;
    const char* title = nullptr;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    // outer rectangle: the client area with the menu bar's height at the top of a framed window
    // given a menu, and around a window with a caption the frame its window manager gives it
    // (AdjustWindowRectForStyle)
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    Menu* menu = nullptr;  // the menu bar, or nullptr
};
// Creates a window of a registered class: WM_CREATE is sent to its procedure during the
// call, and kStyleVisible shows it at once.
// nullptr on failure (unknown class, the window system refused, or a forced failure).
Window* CreateWindow(const WindowCreateDesc& desc);
// Sends WM_DESTROY, then removes the window and its timers and messages. false for a window
// that is already gone. An adopted window's native window stays.
bool DestroyWindow(Window* window);
bool IsWindowAlive(const Window* window);
// What the program does when its connection to the window system is lost, with what it needs
// no window system for (its log, its sound): called once, from inside the call that met the
// loss, once the desktop's display mode is given back. That may be a fault's signal handler,
// while other threads are stopped anywhere: the call allocates nothing, takes no lock and waits
// for no thread. The process then ends with the status it returns, without going back into the
// libraries on the dead connection (a crash or a sanitizer's report under way on another
// thread ends it instead); an end that has not finished within three seconds ends it with
// status 124, and says so on the error output and through writeLogLine (a line of its own in
// the program's log, as signal-safe as the call). Without a call the process ends with status 1.
using WindowSystemLossCall = int (*)();
using WindowSystemLossLogWriter = void (*)(const char* line);
void SetWindowSystemLossCall(WindowSystemLossCall call, WindowSystemLossLogWriter writeLogLine = nullptr);
// The window manager's own full-screen toggle (a person's, as a tiling desktop's key for it) took a
// full-screen window's full screen away: the call answers whether the program leaves full screen for
// it as at its own window-mode toggle. Where it does not (or no call is set), the window's full
// screen is taken back. Nothing else tells the program of it: no key was typed.
using WindowManagerToggleCall = bool (*)(Window* window);
void SetWindowManagerToggleCall(WindowManagerToggleCall call);
// A live window of this process with the class name, or nullptr.
Window* FindWindowByClass(const char* className);

// A window made outside the platform (an X11 window id), taken in: its window system's events
// become messages like those of our windows, and OpenGL can draw in it. It has no class, its
// procedure is DefaultWindowProcedure until replaced, and it is not shown, moved or sized
// here unless asked. nullptr when the window system cannot take it (the offscreen driver
// cannot). DestroyWindow lets it go again; the native window stays its maker's.
Window* AdoptNativeWindow(uintptr_t nativeWindowId);
// Replaces the window's procedure and returns the one it had (nullptr for a window that is
// gone, which keeps none).
WindowProcedure SetWindowProcedure(Window* window, WindowProcedure procedure);
WindowProcedure GetWindowProcedure(const Window* window);

// The frame a style adds around a client area: the menu bar's height (kMenuBarHeight) at the top
// of a framed window when withMenu is set, and around a style with a caption the frame the
// window manager gives a framed window (learned from one of ours once one has it, asked of the
// window manager before; none without one). A bare style keeps its client area: a window
// manager that frames it all the same (twm) gets it placed so that its client area is there.
WindowRect AdjustWindowRectForStyle(WindowRect client, uint32_t style, uint32_t exStyle,
                                    bool withMenu = false);

void SetWindowTitle(Window* window, const char* title);
void SetWindowStyle(Window* window, uint32_t style, uint32_t exStyle);
uint32_t GetWindowStyle(const Window* window);
uint32_t GetWindowExStyle(const Window* window);

// Rectangles in desktop coordinates; the client rectangle starts at 0, 0. The window
// rectangle holds the client area and, above it, the attached menu bar.
WindowRect GetWindowRect(const Window* window);
WindowRect GetClientRect(const Window* window);
void ClientToScreen(const Window* window, int* x, int* y);

// Placement takes the window rectangle, and sends WM_MOVE and WM_SIZE to the procedure
// when the client area's position or size changes.
void MoveWindow(Window* window, int x, int y, int width, int height);
enum class WindowLayer { Unchanged, Topmost, NotTopmost };
// A negative width or height keeps the size; keepPosition ignores x and y.
void SetWindowPlacement(Window* window, WindowLayer layer, int x, int y, int width, int height,
                        bool keepPosition, bool keepSize);

// What the sizing rule keeps a person's drag of a resizable window's frame to, for window
// systems whose window manager sizes the window while the drag goes on without asking the
// program (X11), told to it in advance; WM_SIZING still comes once the drag has settled. The
// client area below its top rows keeps the aspect aspectWidth : aspectHeight (0 for any), and
// grows to maxWidth x maxHeight (the top rows included) at the most (0 for no limit).
struct SizingLimits {
    int aspectWidth = 0;
    int aspectHeight = 0;
    int topRows = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    bool operator==(const SizingLimits&) const = default;
};
void SetWindowSizingLimits(Window* window, const SizingLimits& limits);

enum class ShowCommand { Hide, Show, ShowNormal, Minimise, Maximise, Restore };
// true when the window was visible before.
bool ShowWindow(Window* window, ShowCommand command);
bool IsWindowVisible(const Window* window);
bool IsWindowMinimised(const Window* window);
void RaiseWindow(Window* window);

// A window is active from being shown until the window system reports that it lost focus
// (a virtual display may never report focus at all).
bool IsWindowActive(const Window* window);
Window* GetActiveWindow();

// The input method (composition of Japanese text) for a window, on by default; see
// input_method.h. While it is off, everything typed arrives as WM_CHAR.
void SetInputMethodEnabled(Window* window, bool enabled);

// ---- Painting

// Marks an area (nullptr: the whole client area) to be painted; the pump hands out WM_PAINT
// when no other message waits.
void InvalidateWindow(Window* window, const WindowRect* area);
// Sends WM_PAINT now when something is to be painted.
void PaintWindowNow(Window* window);
// Inside WM_PAINT: the area to paint; EndPaint marks it painted.
WindowRect BeginPaint(Window* window);
void EndPaint(Window* window);
// Fills part of the client area with a colour (0xRRGGBB), as a paint with a brush does.
// false when the window has no surface to paint on.
bool FillWindowArea(Window* window, const WindowRect& area, uint32_t rgb);

// ---- Messages

// Queues a message; window nullptr makes it a thread message. Safe from any thread.
bool PostWindowMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Calls the window's procedure now and returns its result.
intptr_t SendWindowMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Queues WM_QUIT with the exit code.
void PostQuitRequest(int exitCode);
// Withdraws a WM_QUIT not yet taken; true when one was waiting.
bool WithdrawQuitRequest();

// Takes the next message: first the window system's events are translated into messages,
// then posted messages in order; when none waits, a due timer gives WM_TIMER, then a window
// with an area to paint gives WM_PAINT. remove false leaves the message queued.
bool TakeWindowMessage(Message* out, bool remove);
// Makes the typed-character messages a key message implies (Enter, Backspace, Tab, Escape,
// Control with a letter; Alt+Enter as WM_SYSCHAR); they are taken next.
void TranslateKeyMessage(const Message& message);
// Calls the window's procedure (or a WM_TIMER's callback) and returns its result.
intptr_t DispatchWindowMessage(const Message& message);
// What the window system does with a message the procedure leaves: WM_CLOSE destroys the
// window, WM_SETCURSOR in the client area shows the arrow, and the rest answers 0.
intptr_t DefaultWindowProcedure(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// ---- Accelerators

// AcceleratorEntry::flags
constexpr uint8_t kAcceleratorVirtualKey = 0x01;  // key is a virtual key, else a character
constexpr uint8_t kAcceleratorShift = 0x04;
constexpr uint8_t kAcceleratorControl = 0x08;
constexpr uint8_t kAcceleratorAlt = 0x10;

struct AcceleratorEntry {
    uint8_t flags = 0;
    uint16_t key = 0;  // a virtual key, or a character byte (code page 932)
    uint16_t command = 0;
};
struct AcceleratorTable;

// nullptr for no entries. The table belongs to its maker, who destroys it.
AcceleratorTable* CreateAcceleratorTable(const AcceleratorEntry* entries, int count);
void DestroyAcceleratorTable(AcceleratorTable* table);
// When the message is a combination of the table (a virtual key pressed, WM_KEYDOWN or
// WM_SYSKEYDOWN, with exactly the entry's Shift, Control and Alt down; or a character,
// WM_CHAR, or WM_SYSCHAR for an Alt entry), sends WM_COMMAND to the window with the command
// in wParam's low word and 1 (from an accelerator) in its high word, and returns true: the
// message is then neither translated nor dispatched. A command whose item on the window's menu
// bar is disabled or grey sends nothing, and the message is taken all the same. false for no
// table or a window gone.
bool TranslateAccelerator(Window* window, const AcceleratorTable* table, const Message& message);

// ---- Window timers (fired from TakeWindowMessage on the game's thread)

// Starts or restarts the timer window + id; callback nullptr delivers WM_TIMER to the procedure.
bool SetWindowTimer(Window* window, uintptr_t timerId, uint32_t milliseconds, TimerCallback callback);
bool KillWindowTimer(Window* window, uintptr_t timerId);

// ---- Cursor

// The show counter: the cursor shows while it is 0 or more. Returns the new count.
int ChangeCursorShowCount(bool show);
enum class CursorShape { None, Arrow };
void SetCursorShape(CursorShape shape);
// The cursor on the desktop, as the translated mouse messages left it.
void GetCursorScreenPosition(int* x, int* y);
// Moves the cursor to a desktop position.
void SetCursorScreenPosition(int x, int y);
// Keeps the cursor inside a desktop rectangle (nullptr: free again).
void ClipCursor(const WindowRect* area);

// ---- Keyboard and mouse state

// 256 bytes by virtual key: bit 7 down, bit 0 toggled (Caps Lock and the like).
// Kept from the key and mouse messages the pump translated, injected ones included.
void ReadKeyState(uint8_t state[256]);
bool IsVirtualKeyDown(int virtualKey);

// ---- Clipboard (text in code page 932)

// With a buffer: copies at most capacity - 1 bytes and a terminator (never half a character)
// and returns 0. Without one (nullptr): the text's length + 1. -1 when there is no text.
int ReadClipboardText(char* buffer, size_t capacity);
bool WriteClipboardText(const char* text);

// ---- Dropped files (WM_DROPFILES: the files of one drag, in order)

int CountDroppedFiles(const FileDrop* drop);
// Copies the name into the buffer (at most capacity - 1 bytes and a terminator; nullptr
// asks for the length). Returns the full name's length, or -1 for a bad index.
int GetDroppedFileName(const FileDrop* drop, int index, char* buffer, size_t capacity);
void ReleaseFileDrop(FileDrop* drop);

// ---- Desktop and display modes

struct DisplayMode {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int refreshRate = 0;
};
// The desktop's mode; 24-bit desktops of 4 bytes a pixel report 32.
DisplayMode GetDesktopMode();
int CountDisplayModes();
// All four -1 out of range.
DisplayMode GetDisplayModeAt(int index);
// Switches the display for full-screen windows (nullptr: back to the desktop mode).
// false when no listed mode matches.
bool ChangeDisplayMode(const DisplayMode* mode);

// ---- Menus

// A menu bar or a submenu: items with a type, a 16-bit id, a text, a state and perhaps a
// submenu. On X11 an attached menu is drawn as a bar in the window's rows above the client
// area (over the client area's top in a bare popup window), with drop-down popups; the
// pointer or the keyboard (F10 or Alt, arrows, Enter, Escape, the character after "&")
// chooses an item. A choice (also test_surface::ChooseMenuItem) arrives as WM_COMMAND with the
// item's id in the low 16 bits of wParam. Elsewhere (the offscreen driver) nothing is drawn.

// MenuItemInfo::type
constexpr uint32_t kMenuItemText = 0x000;
constexpr uint32_t kMenuItemSeparator = 0x800;
// MenuItemInfo::state bits
constexpr uint32_t kMenuItemDisabled = 0x003;
constexpr uint32_t kMenuItemChecked = 0x008;
// Bytes of an item's text with its terminator; longer texts are cut, never inside a character.
constexpr int kMenuItemTextCapacity = 128;
// What an attached menu bar takes from the top of a framed window (one with a caption or a
// system menu); a bare popup window, as a full-screen one is, shows it over its client area.
constexpr int kMenuBarHeight = 20;

struct MenuItemInfo {
    uint32_t type = kMenuItemText;
    uint32_t state = 0;
    uint16_t id = 0;
    Menu* submenu = nullptr;
    char text[kMenuItemTextCapacity] = {};  // code page 932
};

Menu* CreateMenu();
// Destroys the menu and its submenus; detaches it from its window and from the item that
// holds it. false for a menu already destroyed.
bool DestroyMenu(Menu* menu);
bool IsMenuAlive(const Menu* menu);
// Inserts before the position (at or past the end: appends). false for a destroyed menu, or
// a submenu that is destroyed, already held by an item, or would hold its own menu.
bool InsertMenuItem(Menu* menu, int position, const MenuItemInfo& item);
bool AppendMenuItem(Menu* menu, const MenuItemInfo& item);
// Replaces the item at the position, with the same checks for its submenu.
bool SetMenuItem(Menu* menu, int position, const MenuItemInfo& item);
// Removes the item; its submenu is not destroyed and may be used again.
bool RemoveMenuItem(Menu* menu, int position);
// -1 for a destroyed menu.
int CountMenuItems(const Menu* menu);
// false when there is no item at the position.
bool GetMenuItem(const Menu* menu, int position, MenuItemInfo* item);

// Attaches a menu bar to a window (nullptr detaches it); a menu is the bar of one window at
// a time. The window rectangle stays: the client area of a framed window gives the bar's
// height to it, and WM_SIZE and WM_MOVE tell the change.
bool SetWindowMenu(Window* window, Menu* menu);
Menu* GetWindowMenu(const Window* window);
// Reads the bar's items again and draws it (after its items changed; an open menu keeps what
// it shows until it closes).
void DrawMenuBar(Window* window);
// true while the window's menu is open: it holds the pointer and the keyboard until an item
// is chosen or the menu is left.
bool IsMenuOpen(const Window* window);

// ---- Toolbars

// A strip of buttons along the top of a window's client area, each showing its cell of the
// toolbar's bitmap. It has a height, follows its window's width when it is handed the
// window's WM_SIZE, and a click on a button (also test_surface::PressToolbarButton) arrives
// at the window as WM_COMMAND with the button's command id. On X11 it is drawn in a child
// window over the client area's top; elsewhere it is a record only.

// Messages of SendToolbarMessage beside WM_SIZE
constexpr uint32_t kToolbarDeleteButton = 0x416;  // wParam: the button's index; answers 1 or 0
constexpr uint32_t kToolbarButtonCount = 0x418;   // answers the number of buttons

// nullptr for a window that is gone or a height below 1.
Toolbar* CreateToolbar(Window* window, int height);
bool DestroyToolbar(Toolbar* toolbar);
// A separator has no command and cannot be pressed; the n-th other button shows cell n of
// the bitmap.
bool AddToolbarButton(Toolbar* toolbar, uint16_t commandId, bool separator);
// The buttons' pictures: 0xAARRGGBB pixels (alpha 0 see-through), top row first, cells of
// cellWidth side by side. The pixels are copied. false for a toolbar that is gone or a
// picture that does not hold one whole cell.
bool SetToolbarBitmap(Toolbar* toolbar, const uint32_t* pixels, int width, int height, int cellWidth);
intptr_t SendToolbarMessage(Toolbar* toolbar, uint32_t message, uintptr_t wParam, intptr_t lParam);
// In its window's client coordinates: along the top, as wide as the window was at its last WM_SIZE.
WindowRect GetToolbarRect(const Toolbar* toolbar);

// ---- Window shapes

// A region: the union of rectangles in a window's client coordinates. nullptr for no
// rectangles.
WindowRegion* CreateWindowRegion(const WindowRect* rects, int count);
void DeleteWindowRegion(WindowRegion* region);
// Gives the window the region's shape: only the region shows and takes the mouse (nullptr:
// the whole window again). On X11 through the X Shape extension; false where the display
// cannot shape windows (the offscreen driver), and the window keeps its whole area.
bool SetWindowShape(Window* window, const WindowRegion* region);

// ---- Screen saver

// Switching it off remembers what was there; switching it on again restores that.
void SetScreenSaverAllowed(bool allowed);
bool IsScreenSaverAllowed();

}  // namespace platform
