/*
 * Starts and ends the main window, with nearly all state kept in the global WindowSystem record.
 * Start-up saves that record, resets it and copies chosen fields back, then measures the machine,
 * picks a timer and character set, and looks for another running copy. After that it either
 * creates a window of its own, takes over the message procedure of a foreign one, or goes on with
 * none. A failure that stops start-up sets the quit flag and returns -1. Termination closes its
 * own window by posting a message and pumping until it is gone, while a foreign window gets its
 * old procedure back.
 */
#include "engine/window/window_system.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/core/time.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/input/text_input.h"
#include "engine/window/message_pump.h"
#include "engine/window/window_extras.h"
#include "engine/window/window_mode.h"
#include "platform/os/os.h"

namespace {

constexpr char kDefaultClassName[] = "T123987V";
constexpr char kDefaultTitle[] = "Tavrel";
constexpr int kDefaultIconId = 32512;
constexpr int kTimerProbeMilliseconds = 1000;
constexpr int kTimerProbeChanges = 60;

// WindowSystem.windowStyleRow indexes these rows, so their order matters. Each row reads windowed
// style, windowed extended style, full-screen style, full-screen extended style. The last row, 10,
// adds no bits at all, which leaves only those the settings put in.
const WindowStyleRow kWindowStyleTable[] = {
    {0x80CA0000, 0x300, 0x80000000, 0x8}, {0x80080000, 0x300, 0x80000000, 0x8},
    {0x80080000, 0x000, 0x80000000, 0x8}, {0x80CA0000, 0x080, 0x80000000, 0x8},
    {0x80080000, 0x080, 0x80000000, 0x8}, {0x80C80000, 0x100, 0x80000000, 0x8},
    {0x80CA0000, 0x300, 0x80000000, 0x8}, {0x80CB0000, 0x300, 0x80000000, 0x8},
    {0x81CB0000, 0x300, 0x80000000, 0x8}, {0x80CA0000, 0x100, 0x80000000, 0x8},
    {0x00000000, 0x000, 0x00000000, 0x0},
};

const WindowStyleRow& CurrentStyleRow() {
    int row = WindowSystem.windowStyleRow;
    // An index outside the table falls back to row 0: with eleven rows, both -1 and 11 give row 0,
    // while 10 is still valid and gives the all-zero row.
    if (row < 0 || row >= static_cast<int>(sizeof kWindowStyleTable / sizeof kWindowStyleTable[0])) row = 0;
    return kWindowStyleTable[row];
}

// What lives across the reset at window start: the system information, the settings made
// before start-up, the log, the paths and texts, the libraries and the starting flag.
void CarryOverSettings(const WindowSystemState& saved) {
    // A field not copied here starts again from its WindowSystemState default, so a new setting
    // that can be made before start-up needs its own line in this list. The window handle is on it
    // because a foreign window is handed over before start-up and is checked only after the reset.
    WindowSystemState& now = WindowSystem;
    std::memcpy(now.osName, saved.osName, sizeof now.osName);
    now.osCode = saved.osCode;
    std::memcpy(now.processorName, saved.processorName, sizeof now.processorName);
    now.processorTicksPerSecond = saved.processorTicksPerSecond;
    now.processorMegahertz = saved.processorMegahertz;
    now.hasProcessorIdentification = saved.hasProcessorIdentification;
    now.hasTimeStampCounter = saved.hasTimeStampCounter;
    now.hasMmx = saved.hasMmx;
    now.hasSse = saved.hasSse;
    now.hasSse2 = saved.hasSse2;
    now.logicalProcessorCount = saved.logicalProcessorCount;
    now.physicalMemoryTotal = saved.physicalMemoryTotal;
    now.physicalMemoryFree = saved.physicalMemoryFree;
    now.directXVersion = saved.directXVersion;

    now.mainWindow = saved.mainWindow;
    now.oldWindowProcedure = saved.oldWindowProcedure;  // until the end puts it back
    now.windowRegion = saved.windowRegion;
    now.windowStyleRow = saved.windowStyleRow;
    now.foreignWindowMode = saved.foreignWindowMode;
    now.windowless = saved.windowless;
    now.windowed = saved.windowed;
    now.allowWindowModeToggle = saved.allowWindowModeToggle;
    now.modeChangeCallback = saved.modeChangeCallback;
    now.modeChangeUserValue = saved.modeChangeUserValue;
    now.closeSuppressed = saved.closeSuppressed;
    now.noQuitOnDestroy = saved.noQuitOnDestroy;
    now.mouseDisplay = saved.mouseDisplay;
    now.cursorShown = saved.cursorShown;
    now.multiInstance = saved.multiInstance;
    now.backgroundRun = saved.backgroundRun;
    now.iconId = saved.iconId;
    now.acceleratorTable = saved.acceleratorTable;
    now.menu = saved.menu;
    now.menuCallback = saved.menuCallback;
    now.namedMenuItemCallback = saved.namedMenuItemCallback;
    now.menuHidden = saved.menuHidden;
    now.fullScreenMenu = saved.fullScreenMenu;
    now.menuAutoDisplayOff = saved.menuAutoDisplayOff;
    now.backgroundColor = saved.backgroundColor;
    now.userResizable = saved.userResizable;
    now.extendRateX = saved.extendRateX;
    now.extendRateY = saved.extendRateY;
    now.sizeMode = saved.sizeMode;
    now.windowSizeSet = saved.windowSizeSet;
    now.windowWidth = saved.windowWidth;
    now.windowHeight = saved.windowHeight;
    now.windowPositionSet = saved.windowPositionSet;
    now.windowX = saved.windowX;
    now.windowY = saved.windowY;
    now.transparentWindow = saved.transparentWindow;
    now.clipCursor = saved.clipCursor;
    now.layeredWindow = saved.layeredWindow;
    now.messageHook = saved.messageHook;
    now.skipInput = saved.skipInput;
    now.skipSound = saved.skipSound;
    now.skipGraphics = saved.skipGraphics;

    now.logOff = saved.logOff;
    now.datedLogName = saved.datedLogName;
    now.noTimePrefix = saved.noTimePrefix;
    now.logStartTime = saved.logStartTime;
    std::memcpy(now.logFolder, saved.logFolder, sizeof now.logFolder);
    std::memcpy(now.logFileName, saved.logFileName, sizeof now.logFileName);
    std::memcpy(now.startupDirectory, saved.startupDirectory, sizeof now.startupDirectory);
    std::memcpy(now.windowTitle, saved.windowTitle, sizeof now.windowTitle);
    std::memcpy(now.className, saved.className, sizeof now.className);
    now.libraries = saved.libraries;
    now.charsetCode = saved.charsetCode;
    now.codePage = saved.codePage;
    now.starting = saved.starting;
}

// A failed query leaves the carried-over totals as they were and logs nothing. The figures are
// kept in bytes and divided by 1048576 for the log only, so 8589934592 bytes reads as 8192.00MB.
void LogMemoryTotals() {
    platform::MemoryStatus memory;
    if (!platform::QueryMemoryStatus(&memory)) return;
    WindowSystem.physicalMemoryTotal = memory.totalPhysical;
    WindowSystem.physicalMemoryFree = memory.availablePhysical;
    WriteLogFormat("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", memory.totalPhysical / 1048576.0,
                   memory.availablePhysical / 1048576.0);
}

// Chooses the finer of the millisecond clock and the performance counter.
void ChooseTimer() {
    // A frequency of zero means there is no performance counter; the probe is then skipped and the
    // millisecond clock is used.
    WindowSystem.performanceFrequency = platform::GetPerformanceFrequency();
    WindowSystem.hasPerformanceCounter = WindowSystem.performanceFrequency != 0 ? 1 : 0;
    WindowSystem.timerMinimumPeriod = static_cast<int>(platform::GetTimerMinimumPeriod());
    if (!WindowSystem.hasPerformanceCounter) return;

    WriteLogText("タイマーの精度を検査します\n");
    int millisecondChanges = 0, counterChanges = 0;
    int start = GetMillisecondCount();
    int lastMilliseconds = start;
    int64_t lastCounter = platform::GetPerformanceCounter();
    // Spins without sleeping until a second has passed or either clock has changed 60 times, so
    // start-up can stall here for up to a second. The mask keeps the elapsed time positive when
    // the count wraps: from 0x7FFFFFF0 to 0x10 the plain difference is negative, but masked it is
    // 32.
    while (((GetMillisecondCount() - start) & 0x7FFFFFFF) < kTimerProbeMilliseconds &&
           millisecondChanges < kTimerProbeChanges && counterChanges < kTimerProbeChanges) {
        int milliseconds = GetMillisecondCount();
        int64_t counter = platform::GetPerformanceCounter();
        if (milliseconds != lastMilliseconds) ++millisecondChanges;
        if (counter != lastCounter) ++counterChanges;
        lastMilliseconds = milliseconds;
        lastCounter = counter;
    }
    WriteLogFormat("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d",
                   millisecondChanges, counterChanges);
    WriteLogText(" ");
    // The clock seen to change more often is the finer one, and a tie keeps the counter. Counts of
    // 3 and 60 leave hasPerformanceCounter set; 60 and 12 clear it, although performanceFrequency
    // keeps its value.
    if (millisecondChanges > counterChanges) {
        WriteLogFormat("Multi Media Timer を使用します Timer 精度 : %d.00 ms ",
                       WindowSystem.timerMinimumPeriod);
        WindowSystem.hasPerformanceCounter = 0;
    } else {
        WriteLogFormat("パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
                       WindowSystem.performanceFrequency / 1000.0);
    }
    WriteLogText(" ");
}

// The character set from the OEM code page; any other page reads as Shift-JIS with no page.
void ChooseCharacterSet() {
    // A code page set before start-up wins, together with the charsetCode carried over beside it.
    if (WindowSystem.codePage != 0) return;
    struct Charset {
        int codePage, charsetCode;
    };
    static const Charset kCharsets[] = {{932, 1}, {949, 2}, {950, 3}, {936, 4}};
    WindowSystem.charsetCode = 1;
    int oemCodePage = platform::GetOemCodePage();
    // The pages in the table are distinct, so at most one row matches. Page 949 gives charsetCode
    // 2 and codePage 949. Page 1252 matches none and leaves charsetCode 1 with codePage 0, which
    // differs from a real 932 only in the code page.
    for (const Charset& charset : kCharsets) {
        if (charset.codePage != oemCodePage) continue;
        WindowSystem.charsetCode = charset.charsetCode;
        WindowSystem.codePage = charset.codePage;
    }
}

// The lock that says this copy runs, taken at the check and held to the end, so that of two
// copies started at once exactly one gets it.
platform::InstanceLock* instanceLock = nullptr;

// Whether another copy runs. A copy that makes its own window takes the lock in the same
// step, so the probe and the claim cannot be split by another copy; one working in a
// foreign window makes no window of the class, so it only looks.
bool IsAnotherCopyRunning() {
    const char* className = WindowSystem.className;
    // The window search finds a copy whose window already exists; the lock covers one that has
    // started but not yet made its window. When the search succeeds, the lock is not taken, even
    // if this copy is then allowed to continue.
    if (platform::FindWindowByClass(className) != nullptr) return true;
    if (WindowSystem.foreignWindowMode) return platform::IsInstanceLockHeld(className);
    // A lock still held from an earlier start in this process is reused, so the process does not
    // mistake itself for another copy. A null result from the claim counts as another copy
    // running.
    if (instanceLock == nullptr) instanceLock = platform::AcquireInstanceLock(className);
    return instanceLock == nullptr;
}

// 0 when no other copy runs (or a second one is allowed), -1 when this one must end.
int CheckSecondInstance() {
    WriteLogText("ソフトの二重起動検査... ");
    // The probe runs even when several copies are allowed, so the first of them still claims the
    // lock. multiInstance only decides what happens once another copy is found.
    if (!IsAnotherCopyRunning()) {
        WriteLogText("二重起動はされていませんでした\n");
        return 0;
    }
    if (WindowSystem.multiInstance == 0) {
        WriteLogText("二重起動されています、ソフトを終了します\n");
        ReportRefusedSecondCopy();
        WindowSystem.quit = 1;
        return -1;
    }
    WriteLogText("二重起動されていますが続行します\n");
    return 0;
}

int CreateMainWindow() {
    platform::WindowCreateDesc desc;
    desc.className = WindowSystem.className;
    desc.title = WindowSystem.windowTitle;
    desc.style = CurrentWindowStyle();
    // a transparent window is made hidden and shown once it is made, with its log line
    if (WindowSystem.transparentWindow) desc.style &= ~platform::kStyleVisible;
    desc.exStyle = CurrentWindowExStyle();
    int screenWidth = 0, screenHeight = 0;
    QueryScreenSize(&screenWidth, &screenHeight);
    if (WindowSystem.windowed) {
        WriteLogText("ウインドウモード起動用のウインドウを作成します\n");
        int width = WindowSystem.windowWidth, height = WindowSystem.windowHeight;
        // A set size counts only when sizeMode is on as well; otherwise the screen size is scaled
        // by the extend rates. A 640x480 screen with both rates at 1.5 gives a 960x720 client
        // area.
        if (!(WindowSystem.sizeMode && WindowSystem.windowSizeSet)) {
            width = static_cast<int>(screenWidth * WindowSystem.extendRateX);
            height = static_cast<int>(screenHeight * WindowSystem.extendRateY);
        }
        // a bar hidden before start-up is not attached; SetMenuVisible brings it
        desc.menu = WindowSystem.menuHidden ? nullptr : WindowSystem.menu;
        // The width and height so far are those of the client area, and the frame is added around
        // them. The menu has to be settled first, because a bar makes the frame taller. A 640x480
        // client might give left -8, top -31, right 648 and bottom 488, so the whole window is
        // 656x519.
        platform::WindowRect frame = platform::AdjustWindowRectForStyle({0, 0, width, height}, desc.style,
                                                                        desc.exStyle, desc.menu != nullptr);
        desc.width = frame.right - frame.left;
        desc.height = frame.bottom - frame.top;
        // An unset position is centred on the desktop and then shifted by the frame's left and top
        // offsets. With a 1920 wide desktop and the 656 wide window above, x is 632 - 8 = 624.
        desc.x = WindowSystem.windowPositionSet ? WindowSystem.windowX
                                                : (WindowSystem.desktopWidth - desc.width) / 2 + frame.left;
        desc.y = WindowSystem.windowPositionSet ? WindowSystem.windowY
                                                : (WindowSystem.desktopHeight - desc.height) / 2 + frame.top;
        // The mode decides whether the mouse shows, overriding the value carried over.
        // InitializeWindowSystem passes it to SetMouseVisible once the window is up.
        WindowSystem.mouseDisplay = 1;
    } else {
        WriteLogText("フルスクリーンモード用のウインドウを作成します\n");
        desc.width = screenWidth;
        desc.height = screenHeight;
        WindowSystem.mouseDisplay = 0;
    }

    WindowSystem.mainWindow = platform::CreateWindow(desc);
    if (WindowSystem.mainWindow == nullptr) {
        WriteLogText("ウインドウの作成に失敗しました\n");
        WindowSystem.quit = 1;
        return -1;
    }
    // Read back from the window itself, so the flag tells what is really attached and not what was
    // asked for.
    WindowSystem.menuAttached = platform::GetWindowMenu(WindowSystem.mainWindow) != nullptr ? 1 : 0;
    WriteLogText("ウインドウの作成に成功しました\n");
    if (WindowSystem.transparentWindow) WriteLogText("ウインドウを表示します\n");
    platform::ShowWindow(WindowSystem.mainWindow, platform::ShowCommand::Show);
    platform::PaintWindowNow(WindowSystem.mainWindow);
    return 0;
}

int RegisterClassAndCreateWindow() {
    // Stays set after success, because InitializeWindowSystem still has to raise and size the
    // window and clears it at its very end. Only a failed creation clears it here.
    WindowSystem.windowCreation = 1;
    WriteLogText("ウインドウクラスを登録します... ");
    platform::WindowClassDesc windowClass;
    windowClass.name = WindowSystem.className;
    windowClass.procedure = MainWindowProc;
    windowClass.iconId = WindowSystem.iconId != 0 ? WindowSystem.iconId : kDefaultIconId;
    if (platform::RegisterWindowClass(windowClass))
        WriteLogText("登録に成功しました\n");
    else
        WindowSystem.quit = 1;
    platform::SetWindowManagerToggleCall(TakeWindowManagersToggle);

    // The default title is filled in after the class name was resolved. With neither set, the
    // class therefore becomes "T123987V" and the title "Tavrel"; filling the title earlier would
    // turn it into the class name too.
    if (WindowSystem.windowTitle[0] == '\0')
        std::snprintf(WindowSystem.windowTitle, sizeof WindowSystem.windowTitle, "%s", kDefaultTitle);
    if (CreateMainWindow() != 0) {
        WindowSystem.windowCreation = 0;
        return -1;
    }
    return 0;
}

// The end of the window: what the engine set on it undone, then closed (its own) or given
// back to its maker (a foreign one).
void ReleaseWindow() {
    platform::SetInputMethodEnabled(WindowSystem.mainWindow, true);
    // Start-up lowers the show count until it drops below zero, so one step up is its counterpart.
    // The flag keeps a second call from raising the count again.
    if (!WindowSystem.cursorShown) {
        platform::ChangeCursorShowCount(true);
        WindowSystem.cursorShown = 1;
    }
    // The system-key hook library is never loaded here, so there are no hooks to remove.
    platform::DeleteWindowRegion(WindowSystem.windowRegion);
    WindowSystem.windowRegion = nullptr;
    DestroyWindowMenu();
    CloseToolbar();
    // This branch returns before the close message, the waiting loop and the class removal, since
    // neither the window nor its class was made here.
    if (WindowSystem.foreignWindowMode) {
        // the window stays its maker's, with its own procedure
        platform::SetWindowProcedure(WindowSystem.mainWindow, WindowSystem.oldWindowProcedure);
        WindowSystem.oldWindowProcedure = nullptr;
        WindowSystem.quit = 1;
        return;
    }
    // The flag keeps a second WM_CLOSE from being posted when one is already on its way.
    if (!WindowSystem.closePosted) {
        WindowSystem.closePosted = 1;
        platform::PostWindowMessage(WindowSystem.mainWindow, platform::WM_CLOSE, 0, 0);
    }
    // a window gone without its WM_DESTROY reaching us (a message hook answered it) ends
    // the wait too: the pump has nothing more to take then
    while (PumpWindowMessages() == 0 && !WindowSystem.windowDestroyed && HasMainWindow()) {
    }
    // Comes after the wait, as Win32 refuses to unregister a class that still has a window.
    platform::UnregisterWindowClass(WindowSystem.className);
}

}  // namespace

uint32_t CurrentWindowStyle() {
    const WindowStyleRow& row = CurrentStyleRow();
    // Full screen takes the row's value unchanged; the settings below affect windowed mode only.
    // They can add a bit but never remove one the row already has.
    if (!WindowSystem.windowed) return row.fullScreen;
    uint32_t style = row.windowed;
    if (WindowSystem.allowWindowModeToggle) style |= platform::kStyleMaximiseBox;
    if (WindowSystem.visibleStyle) style |= platform::kStyleVisible;
    if (WindowSystem.userResizable) style |= platform::kStyleSizingFrame;
    return style;
}

uint32_t CurrentWindowExStyle() {
    const WindowStyleRow& row = CurrentStyleRow();
    if (!WindowSystem.windowed) return row.fullScreenEx;
    uint32_t exStyle = row.windowedEx;
    if (WindowSystem.transparentWindow) exStyle |= platform::kExStyleTransparent;
    if (WindowSystem.layeredWindow) exStyle |= platform::kExStyleLayered;
    return exStyle;
}

void ReportRefusedSecondCopy() {
    std::string folder = platform::GetInstanceLockFolder();
    std::fprintf(stderr,
                 "another copy of this program is already running (its lock is in %s); this copy ends\n",
                 folder.c_str());
}

void ReleaseDoubleStartLock() {
    // TerminateWindowSystem does not call this, so the caller must. Clearing the pointer makes the
    // next double-start check claim the lock afresh instead of reusing a stale handle.
    platform::ReleaseInstanceLock(instanceLock);
    instanceLock = nullptr;
}

const char* ResolveWindowClassName() {
    // The first name resolved sticks: a later title change does not alter it. The same string
    // serves the window search, the instance lock, and registering and unregistering the class, so
    // it must stay the same between them. A long title is cut to the buffer's size.
    if (WindowSystem.className[0] == '\0') {
        const char* name = WindowSystem.windowTitle[0] != '\0' ? WindowSystem.windowTitle : kDefaultClassName;
        std::snprintf(WindowSystem.className, sizeof WindowSystem.className, "%s", name);
    }
    return WindowSystem.className;
}

int InitializeWindowSystem() {
    static WindowSystemState saved;  // too large for the stack
    // The order is fixed: copy, reset, then carry back. The static buffer means this function must
    // not be entered twice at the same time.
    saved = WindowSystem;
    WindowSystem = WindowSystemState{};
    CarryOverSettings(saved);

    // Needed before the double-start check, which uses the class name both for the window search
    // and for the lock.
    ResolveWindowClassName();
    WindowSystem.mainThreadId = platform::GetCurrentThreadNumber();
    LogMemoryTotals();

    // Noted before any window exists; CreateMainWindow centres on these numbers and GetDesktopMode
    // returns them later.
    platform::DisplayMode desktop = platform::GetDesktopMode();
    WindowSystem.desktopWidth = desktop.width;
    WindowSystem.desktopHeight = desktop.height;
    WindowSystem.desktopDepth = desktop.bitsPerPixel;

    ChooseTimer();
    SeedRandom(static_cast<uint32_t>(GetMillisecondCount()));
    platform::SetScreenSaverAllowed(false);
    ChooseCharacterSet();

    if (!WindowSystem.windowless && CheckSecondInstance() != 0) return -1;
    // Emptied before collecting, so a second start does not list the same menu's items twice.
    ClearMenuItems();
    ToolbarButtons.count = 0;
    if (WindowSystem.menu != nullptr && !WindowSystem.windowless) CollectMenuItems(WindowSystem.menu);

    if (WindowSystem.foreignWindowMode) {
        // Without the comparison further down, a repeated start would store MainWindowProc as its
        // own fallback, and the maker's procedure would be lost for ReleaseWindow.
        if (!HasMainWindow()) {
            WriteLogText("The window given to work in does not exist\n");
            WindowSystem.quit = 1;
            return -1;
        }
        // the window's own procedure answers what ours does not; a start that failed after
        // this point left ours in place, with the window's own kept behind it
        if (platform::GetWindowProcedure(WindowSystem.mainWindow) != MainWindowProc)
            WindowSystem.oldWindowProcedure =
                platform::SetWindowProcedure(WindowSystem.mainWindow, MainWindowProc);
    } else if (!WindowSystem.windowless && RegisterClassAndCreateWindow() != 0) {
        return -1;
    }

    WindowSystem.closePosted = 0;
    WindowSystem.windowDestroyed = 0;
    WindowSystem.active = 1;
    if (!WindowSystem.windowed) {
        WriteLogText("カーソルを不可視にしました\n");
        // The show count is a counter, not a switch, so one call may not be enough: from 2 it
        // takes three calls, through 1 and 0 to -1.
        while (platform::ChangeCursorShowCount(false) >= 0) {
        }
        WindowSystem.cursorShown = 0;
    }
    WriteLogText("ＩＭＥを無効にしました\n");
    if (!WindowSystem.useInputMethod) platform::SetInputMethodEnabled(WindowSystem.mainWindow, false);
    if (WindowSystem.windowed && HasMainWindow()) NoteClientScreenRect();
    WindowSystem.menuShown = IsMenuBarShown();
    // For a window made here the value was set by CreateMainWindow; a foreign window or a
    // windowless run uses the one carried over from before start-up.
    SetMouseVisible(WindowSystem.mouseDisplay);
    WindowSystem.ending = 0;

    // A foreign window is neither raised nor resized, as its place and size belong to its maker.
    if (!WindowSystem.foreignWindowMode && !WindowSystem.windowless) {
        platform::RaiseWindow(WindowSystem.mainWindow);
        FitWindowToClient();
    }
    WindowSystem.windowCreation = 0;
    return 0;
}

int TerminateWindowSystem() {
    // the handle, not the window: one the user closed still leaves the rest to undo; without
    // a window of its own the engine still switched the screen saver off
    if (WindowSystem.mainWindow == nullptr && !WindowSystem.windowless) return 0;
    platform::SetScreenSaverAllowed(true);
    if (WindowSystem.windowless) {
        WindowSystem.quit = 1;
    } else {
        ReleaseWindow();
    }

    // These come after ReleaseWindow because it still pumps messages, so the window procedure can
    // run until it returns.
    DeleteAllKeyInputs();
    ReleaseInactivePicture();
    ClearDroppedFiles();
    ReleaseLayeredWindowPicture();
    return 0;
}

// Null is stored as an empty title and a long text is cut to the buffer. The text must not point
// into WindowSystem.windowTitle, as snprintf does not allow overlapping buffers. Before a window
// exists the title is only stored, for creation to use and for the class name if none is set.
int SetWindowTitleText(const char* text) {
    std::snprintf(WindowSystem.windowTitle, sizeof WindowSystem.windowTitle, "%s",
                  text != nullptr ? text : "");
    if (HasMainWindow()) platform::SetWindowTitle(WindowSystem.mainWindow, WindowSystem.windowTitle);
    return 0;
}

int GetDesktopMode(int* width, int* height, int* depth) {
    platform::DisplayMode mode{WindowSystem.desktopWidth, WindowSystem.desktopHeight,
                               WindowSystem.desktopDepth, 0};
    // Until start-up is complete the noted values may still be zero, so the system is asked
    // instead. Afterwards a change of display mode does not show in the result.
    if (!WindowSystem.started) mode = platform::GetDesktopMode();
    if (width != nullptr) *width = mode.width;
    if (height != nullptr) *height = mode.height;
    if (depth != nullptr) *depth = mode.bitsPerPixel;
    return 0;
}

int GetClientScreenRect(platform::WindowRect* rect) {
    *rect = WindowSystem.clientScreenRect;
    // Both edges move by the same amount, so the height is unchanged: 100 to 580 with a toolbar of
    // 28 becomes 128 to 608.
    rect->top += ReadToolbarHeight();
    rect->bottom += ReadToolbarHeight();
    return 0;
}
