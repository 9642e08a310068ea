// WindowSystemState: the engine's window and system record that most subsystems read, with
// its plain accessors. The window side (engine/window/) fills it: start-up clears it and
// carries over the settings made before start-up.
#pragma once

#include <cstdint>

#include "platform/window/window.h"

// Paths on Linux can be far longer than 260 bytes.
constexpr int kPathCapacity = 4096;
constexpr int kWindowTextCapacity = 256;
constexpr int kActivationQueueCapacity = 512;

using ActivationCallback = int (*)(int active, void* userValue);
using ModeChangeCallback = void (*)(void* userValue);
// A choice on the menu bar: its item's id, and for the named-item callback its text too.
using MenuCallback = void (*)(int id);
using NamedMenuItemCallback = void (*)(const char* text, int id);
// Sees every message first; a non-zero result answers the message with *result.
using MessageHookCallback = int (*)(platform::Window* window, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam, intptr_t* result);

// The optional system libraries the engine loads by name at start-up. Here they are parts
// of the platform layer and always present; the flags keep the load and free steps visible.
struct SystemLibraries {
    int network;         // sockets
    int inputMethod;     // input-method editor
    int multimedia;      // timers, joystick fall-back, music commands
    int com;             // component objects
    int commonControls;  // loaded, never used
    int composition;     // desktop composition switch
    int user;            // input-method enable switch
};

struct WindowSystemState {
    // ---- Window
    platform::Window* mainWindow = nullptr;
    uint32_t mainThreadId = 0;
    char className[kWindowTextCapacity] = {};
    char windowTitle[kWindowTextCapacity] = {};
    platform::WindowRect windowRect{};
    platform::WindowRect clientScreenRect{};  // the client area in desktop coordinates
    int frameLeftWidth = 0;
    platform::WindowRegion* windowRegion =
        nullptr;             // the window's shape, none by default; deleted at the end
    int windowCreation = 0;  // 1 while InitializeWindowSystem creates the window

    // ---- Modes and settings
    int windowed = 0;           // 1 windowed, 0 full screen
    int foreignWindowMode = 0;  // the engine works in mainWindow, given to it before start-up
    platform::WindowProcedure oldWindowProcedure = nullptr;  // that window's own procedure
    int windowless = 0;      // the engine creates no window (nothing in the game sets it)
    int backgroundRun = 0;   // 1: keep running while inactive
    int multiInstance = 0;   // 0: a second running copy is refused
    int windowStyleRow = 0;  // row of the style table
    int iconId = 0;          // 0: the default icon
    int windowPositionSet = 0;
    int windowX = 0;
    int windowY = 0;
    int userResizable = 0;
    int sizeMode = 0;  // 1: the client size is kept in pixels; 0: it follows screen x extend rates
    int windowSizeSet = 0;
    int windowWidth = 0;  // client size that was set
    int windowHeight = 0;
    double extendRateX = 1.0;
    double extendRateY = 1.0;
    int visibleStyle = 0;
    int transparentWindow = 0;
    int layeredWindow = 0;
    int clipCursor = 0;
    int allowWindowModeToggle = 0;
    ModeChangeCallback modeChangeCallback = nullptr;
    void* modeChangeUserValue = nullptr;
    int closeSuppressed = 0;  // WM_CLOSE does not destroy the window
    int noQuitOnDestroy = 0;  // WM_DESTROY posts no quit
    int mouseDisplay = 1;     // the mouse display setting: mouse messages hide the cursor while 0
    int cursorShown = 1;      // the cursor's current state
    int systemKeyHook = 0;
    int useInputMethod = 0;
    uint32_t backgroundColor = 0;  // painted before start-up; 0 is black
    MessageHookCallback messageHook = nullptr;
    ActivationCallback activationCallback = nullptr;
    void* activationUserValue = nullptr;
    int skipInput = 0;
    int skipSound = 0;
    int skipGraphics = 0;

    // Menu and toolbar: nothing in this program creates either. The menu is handed to the
    // engine before start-up, which lists its items and destroys it at the end.
    platform::Menu* menu = nullptr;
    MenuCallback menuCallback = nullptr;
    NamedMenuItemCallback namedMenuItemCallback = nullptr;
    int menuHidden = 0;
    int menuAttached = 0;
    int menuShown = 0;
    int fullScreenMenu = 0;
    int menuAutoDisplayOff = 0;
    int mouseNearTopCount = 0;
    int toolbarPresent = 0;
    platform::Toolbar* toolbar = nullptr;  // its buttons: ToolbarButtons (engine/window)
    // The key combinations the pump turns into WM_COMMAND; its maker's, set before start-up.
    platform::AcceleratorTable* acceleratorTable = nullptr;

    // ---- States
    int active = 0;
    int minimised = 0;
    int quit = 0;
    int closePosted = 0;
    int windowDestroyed = 0;
    int ending = 0;
    int started = 0;
    int starting = 0;
    int painting = 0;
    int pumpDepth = 0;     // pumps running, nested ones included
    int editingGuard = 0;  // 1 while the key-input editing step runs
    int redrawPending = 0;
    int lastRedrawTime = 0;
    int activationQueue[kActivationQueueCapacity] = {};
    int activationHead = 0;
    int activationTail = 0;
    int activationCount = 0;
    int handlingActivation = 0;  // 1 while HandleActivation runs: later ones wait in the queue
    int pendingModeToggle = 0;
    int inModeChange = 0;
    int cursorClipped = 0;
    int comInitialised = 0;
    int compositionOff = 0;

    // ---- System information
    char osName[256] = {};
    int osCode = 0;
    int logicalProcessorCount = 1;
    int directXVersion = 0;
    int hasProcessorIdentification = 0;
    int hasTimeStampCounter = 0;
    uint64_t processorTicksPerSecond = 0;
    int processorMegahertz = 0;
    char processorName[49] = {};
    int hasMmx = 0;
    int hasSse = 0;
    int hasSse2 = 0;
    int desktopWidth = 0;
    int desktopHeight = 0;
    int desktopDepth = 0;
    uint64_t physicalMemoryTotal = 0;
    uint64_t physicalMemoryFree = 0;
    int charsetCode = 1;  // 1 Shift-JIS, 2 Korean, 3 traditional Chinese, 4 simplified Chinese
    int codePage = 0;
    int64_t performanceFrequency = 0;
    int hasPerformanceCounter = 0;
    int timerMinimumPeriod = 1;

    SystemLibraries libraries{};

    // ---- Paths and log settings
    char startupDirectory[kPathCapacity] = {};
    int logOff = 0;        // 1: nothing is written
    int datedLogName = 0;  // 1: "Log<date>.txt" instead of "Log.txt"
    int noTimePrefix = 0;  // 1: lines carry no millisecond prefix
    char logFolder[kPathCapacity] = {};
    char logFileName[kPathCapacity] = {};
    int logIndent = 0;
    int logLineOpen = 0;  // the last text did not end with a line feed
    uint32_t logStartTime = 0;
};

extern WindowSystemState WindowSystem;

// 1 while the engine's main window exists.
int HasMainWindow();

// Setters that work before start-up.
int SetMultiInstanceFlag(int flag);
int SetBackgroundRunFlag(int flag);

int GetQuitRequested();
platform::Window* GetMainWindowHandle();
int GetWindowedFlag();
int GetWindowActiveFlag();
int GetBackgroundRunFlag();
int GetClosePostedFlag();
