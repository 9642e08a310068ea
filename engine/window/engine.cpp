#include "engine/window/engine.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/api_lock.h"
#include "engine/core/log.h"
#include "engine/core/system_info.h"
#include "engine/file/archive_files.h"
#include "engine/file/file_functions.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/image/image.h"
#include "engine/input/input.h"
#include "engine/input/text_input.h"
#include "engine/movie/movie.h"
#include "engine/network/network.h"
#include "engine/scene3d/model_system.h"
#include "engine/sound/sound.h"
#include "engine/window/message_pump.h"
#include "engine/window/screen_log.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_system.h"
#include "platform/os/os.h"

namespace {

constexpr int kBackScreen = -2;
constexpr int kFrontScreen = -4;
constexpr int kFatalExitStatus = 255;  // exit code -1, as a process status reads it

// The libraries are part of the platform layer here, so loading one cannot fail.
void LoadLibraryOnce(int* loaded) {
    if (!*loaded) *loaded = 1;
}

void LoadStartupLibraries() {
    SystemLibraries& libraries = WindowSystem.libraries;
    LoadLibraryOnce(&libraries.network);
    LoadLibraryOnce(&libraries.inputMethod);
    LoadLibraryOnce(&libraries.multimedia);
    LoadLibraryOnce(&libraries.com);
    LoadLibraryOnce(&libraries.commonControls);
}

void FreeLibraries() {
    SystemLibraries& libraries = WindowSystem.libraries;
    for (int* loaded : {&libraries.composition, &libraries.user, &libraries.network, &libraries.inputMethod,
                        &libraries.multimedia, &libraries.com, &libraries.commonControls})
        *loaded = 0;
}

// In full screen a size that no display mode has falls back to windowed mode; a
// 320 x 240 screen is shown through 640 x 480.
void CheckFullScreenSize() {
    if (WindowSystem.windowed) return;
    if (!CanShowScreenInFullScreen()) ChangeWindowMode(1);
    if (!WindowSystem.windowed) DoubleSmallScreen();
}

// The log folder's lock, held from the log's start to the end, so that a second copy started
// in the same folder leaves the running copy's log alone; its name, to see a change of folder.
platform::InstanceLock* logFolderLock = nullptr;
char logFolderLockName[kWindowTextCapacity + kPathCapacity + 8] = {};

const char* LogFolderLockName() {
    static char name[sizeof logFolderLockName];
    std::snprintf(name, sizeof name, "%s log %s", ResolveWindowClassName(), WindowSystem.logFolder);
    return name;
}

// false when another copy holds the lock.
bool HoldLogFolderLock() {
    const char* name = LogFolderLockName();
    if (logFolderLock != nullptr && std::strcmp(name, logFolderLockName) == 0) return true;
    platform::ReleaseInstanceLock(logFolderLock);
    logFolderLock = platform::AcquireInstanceLock(name);
    std::snprintf(logFolderLockName, sizeof logFolderLockName, "%s", name);
    return logFolderLock != nullptr;
}

void ReleaseLocks() {
    platform::ReleaseInstanceLock(logFolderLock);
    logFolderLock = nullptr;
    logFolderLockName[0] = '\0';
    ReleaseDoubleStartLock();
}

// Another copy keeps its log in this copy's log folder: this copy ends before it recreates
// that log. The lock is taken here, before the log starts, so that of two copies started at
// once the refused one leaves no line in the other's log. A copy started in another folder
// goes on and is refused, with its own log, when its window system starts. A windowless copy
// makes no double-start check, so it neither takes the lock nor keeps another copy out.
bool IsRefusedBeforeTheLog() {
    if (WindowSystem.logOff || WindowSystem.windowless || HoldLogFolderLock()) return false;
    if (WindowSystem.multiInstance != 0) return false;
    ReportRefusedSecondCopy();
    return true;
}

void StartFileSystemAndLog() {
    InitYuvToRgbTables();
    CloseUnusedArchives();
    InstallFileFunctions(nullptr);
    FileFunctions.getCurrentDir(WindowSystem.startupDirectory, sizeof WindowSystem.startupDirectory);
    if (WindowSystem.logFolder[0] == '\0')
        std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s",
                      WindowSystem.startupDirectory);
}

bool IsDesktopRefused() {
    if (WindowSystem.windowless) return false;
    int desktopDepth = platform::GetDesktopMode().bitsPerPixel;
    if ((WindowSystem.windowed && desktopDepth == 24) || QueryScreenDepth() == 24) {
        WriteLogText("Tavrelは２４ビットカラーモードに対応していません\n");
        return true;
    }
    return false;
}

void InitialiseCom() {
    if (WindowSystem.comInitialised) return;
    WriteLogText("ＣＯＭの初期化... ");
    // there are no component objects here; the step succeeds whenever its library is there
    if (!WindowSystem.libraries.com) {
        WriteLogText("ＣＯＭの初期化に失敗しました\n");
        return;
    }
    WriteLogText("成功しました\n");
    WindowSystem.comInitialised = 1;
}

int FailStart() {
    RunShutdownSequence();
    ReleaseLocks();
    WindowSystem.starting = 0;
    return -1;
}

bool HasOwnWindow() {
    return !WindowSystem.windowless && !WindowSystem.foreignWindowMode;
}

// A line of the end after a loss in the log, on a line of its own; also the platform's word
// that the end did not finish in time. As signal-safe as the end.
void WriteEndLineToLog(const char* line) {
    if (WindowSystem.logLineOpen) WriteLogTextSignalSafe("\n");
    WriteLogTextSignalSafe(line);
}

// The window system went away under the engine: its libraries would go on with a dead
// connection, so the platform ends the process from inside the call that met the loss, and
// this is what the end does that needs no window system: the log says so and the sound falls
// silent; the locks are the kernel's to let go as the process ends (the next copy starts). A
// start under way fails, and says so on the error output too: the log may not have begun. An
// engine that has ended has nothing left to do. The call may come from a signal handler while
// other threads are stopped anywhere: it allocates nothing and takes no lock.
int EndAfterWindowSystemLoss() {
    const bool starting = WindowSystem.starting != 0;
    if (!starting && !WindowSystem.started) return 0;
    constexpr char kStartFails[] = "The connection to the window system was lost while starting: the start fails\n";
    if (starting) platform::WriteErrorOutputSignalSafe(kStartFails);
    WriteEndLineToLog(starting ? kStartFails : "The connection to the window system was lost: the run ends\n");
    SilenceSoundForTheEnd();
    WriteLogTextSignalSafe("Ended without the window system\n");
    return starting ? 1 : 0;
}

}  // namespace

int RunStartupSequence() {
    if (WindowSystem.started) return 0;
    WindowSystem.starting = 1;
    // before the first connection to the window system, which the display-mode check may make
    platform::SetWindowSystemLossCall(EndAfterWindowSystemLoss, WriteEndLineToLog);
    LoadStartupLibraries();
    CheckFullScreenSize();
    StartFileSystemAndLog();
    if (IsRefusedBeforeTheLog()) return FailStart();
    StartLogFile();
    if (IsDesktopRefused()) return -1;  // nothing is undone; the starting flag stays

    WindowSystem.performanceFrequency = platform::GetPerformanceFrequency();
    WindowSystem.hasPerformanceCounter = WindowSystem.performanceFrequency != 0 ? 1 : 0;
    LogSystemInformation();
    // the file and memory stream operation records are filled when the program loads
    LoadLibraryOnce(&WindowSystem.libraries.composition);
    LoadLibraryOnce(&WindowSystem.libraries.user);
    SetGraphRestoreHandler(nullptr);
    InitialiseCom();

    if (InitializeWindowSystem() == -1) return FailStart();
    if (!WindowSystem.skipInput && StartDirectInput() == -1) return FailStart();
    if (!WindowSystem.skipSound) StartDirectSound();  // a machine without sound runs silent
    if (!WindowSystem.skipGraphics && StartGraphics() < 0) return FailStart();

    InitKeyInputDefaults();
    WindowSystem.started = 1;
    if (!WindowSystem.windowed && HasOwnWindow()) ForceForeground(WindowSystem.mainWindow, 1);
    InitScreenLog();
    SetDrawTarget(kBackScreen);
    SetDrawTarget(kFrontScreen);
    if (!WindowSystem.skipGraphics) InitModelSystem();
    WindowSystem.starting = 0;
    return 0;
}

int RunShutdownSequence() {
    if (!WindowSystem.started) return 0;
    WindowSystem.ending = 1;
    EndScreenLog();

    StopNetwork();
    EndCurrentMusic();
    TerminateModelSystem();
    TerminateGraphics();
    StopDirectInput();
    StopDirectSound();
    TerminateWindowSystem();
    if (WindowSystem.comInitialised) {
        WriteLogText("ＣＯＭを終了... 完了\n");
        WindowSystem.comInitialised = 0;
    }
    TerminateSoftImages();
    WindowSystem.started = 0;

    if (HasOwnWindow()) {
        while (PumpWindowMessages() == 0 && !WindowSystem.quit && !WindowSystem.windowDestroyed &&
               HasMainWindow()) {
        }
    }
    platform::UnregisterWindowClass(WindowSystem.className);
    if (HasOwnWindow()) {
        while (WindowSystem.mainWindow != nullptr &&
               platform::FindWindowByClass(WindowSystem.className) == WindowSystem.mainWindow) {
            platform::DestroyWindow(WindowSystem.mainWindow);
            platform::SleepMilliseconds(100);
        }
    }
    // The window's destruction asked the thread to quit, and the pump stops at the quit flag
    // before it takes that request: left waiting, it would end the next start at its first poll.
    platform::WithdrawQuitRequest();

    FileFunctions.setCurrentDir(WindowSystem.startupDirectory);
    CloseUnusedArchives();
    DumpAllocations();
    ReleaseLocks();
    FreeLibraries();
    return 0;
}

int StartEngine() {
    if (WindowSystem.started) return 0;
    AcquireApiLock();
    int result = RunStartupSequence();
    ReleaseApiLock();
    return result;
}

int PollEngineMessages() {
    AcquireApiLock();
    int result = PumpWindowMessages();
    ReleaseApiLock();
    return result;
}

int EndEngine() {
    if (!WindowSystem.started) return 0;
    AcquireApiLock();
    RunShutdownSequence();
    ReleaseApiLock();
    RemoveApiLock();
    return 0;
}

void FatalExit(const char* text) {
    WriteLogText(text);
    WriteLogText("\n");
    RunShutdownSequence();
    RemoveApiLock();
    std::exit(kFatalExitStatus);
}

void FatalExitFormat(const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    FatalExit(text);
}
