// test_window's main: runs the tests, or, started by a test as a second process, plays one
// part and reports through its exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine/graphics/device/graphics_state.h"
#include "engine/window/engine.h"
#include "engine/window/graphics_restarts.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_system.h"
#include "platform/window/window_testing.h"
#include "tests/support/engine_reset.h"
#include "tests/window/child_process.h"

namespace {
// The game's start: a titled window in windowed mode (or in full screen), in the given folder.
int StartLikeTheGame(const char* folder, bool fullScreen = false) {
    if (chdir(folder) != 0) return 2;
    SetWindowTitleText(child_process::kGameTitle);
    ChangeWindowMode(fullScreen ? 0 : 1);
    return StartEngine();
}

// The part of a child process that the arguments name, as its exit status; none when they name
// no part.
std::optional<int> RunChildPart(int argc, char** argv) {
    // --second-copy FOLDER: start as the game does; its -1 is the process status (255)
    if (argc == 3 && std::strcmp(argv[1], "--second-copy") == 0) return StartLikeTheGame(argv[2]);
    // --start-and-end FOLDER: start as the game does and end; 0 when both went well
    if (argc == 3 && std::strcmp(argv[1], "--start-and-end") == 0) {
        child_process::FailIfNotDoneWithin(60);
        return StartLikeTheGame(argv[2]) == 0 && EndEngine() == 0 ? 0 : 1;
    }
    // --start-and-hold FOLDER [windowless]: waits for a byte on standard input, starts as the
    // game does (its -1 is the status; without a window when asked), says 'S' on standard
    // output once it runs, and ends at the end of its input
    if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "windowless") == 0)) &&
        std::strcmp(argv[1], "--start-and-hold") == 0) {
        WindowSystem.windowless = argc == 4 ? 1 : 0;
        char go = 0;
        if (read(STDIN_FILENO, &go, 1) != 1) return 4;
        // the check and the log are what count: graphics and sound would only slow the round
        WindowSystem.skipGraphics = 1;
        WindowSystem.skipSound = 1;
        if (StartLikeTheGame(argv[2]) != 0) return -1;
        if (write(STDOUT_FILENO, "S", 1) != 1) return 5;
        while (read(STDIN_FILENO, &go, 1) == 1) {
        }
        return EndEngine();
    }
    // --start-and-run FOLDER [full_screen] [software]: start as the game does (in full screen, or
    // on the software renderer, when asked) and draw frames until the run ends; 0 when it started
    // and ended as a close
    if (argc >= 3 && std::strcmp(argv[1], "--start-and-run") == 0) {
        child_process::FailIfNotDoneWithin(60);
        bool fullScreen = false;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "full_screen") == 0) fullScreen = true;
            if (std::strcmp(argv[i], "software") == 0) SetHardwareRenderingAllowed(0);
        }
        if (StartLikeTheGame(argv[2], fullScreen) != 0) return child_process::Fail("the engine did not start");
        while (PollEngineMessages() == 0) child_process::FillAndPresentScreen(0x336699);
        return EndEngine();
    }
    // --run-with-planted-crash FOLDER [without_stack|ignored]: start as the game does, with a
    // crash planted beside the run and the crash signals handled before (without alternate
    // stacks of the child's own, or ignored, when asked), and run until the test's commands end
    // it (ends_on_x.cpp)
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--run-with-planted-crash") == 0) {
        using child_process::HandlingBefore;
        child_process::FailIfNotDoneWithin(60);
        const char* handling = argc == 4 ? argv[3] : "";
        child_process::PlantCrash(std::strcmp(handling, "ignored") == 0         ? HandlingBefore::Ignored
                                  : std::strcmp(handling, "without_stack") == 0 ? HandlingBefore::WithoutAStackOfItsOwn
                                                                                : HandlingBefore::OnItsOwnStack);
        if (StartLikeTheGame(argv[2]) != 0) return child_process::Fail("the engine did not start");
        return child_process::RunWithPlantedCrash();
    }
    // --lose-window-system FOLDER: start as the game does, run a frame, and lose the window
    // system; the process ends there
    if (argc == 3 && std::strcmp(argv[1], "--lose-window-system") == 0) {
        if (StartLikeTheGame(argv[2]) != 0 || PollEngineMessages() != 0) return 3;
        platform::test_surface::InjectWindowSystemLoss();
    }
    // --fail-when-started FOLDER: start as the game does, then fail a check
    if (argc == 3 && std::strcmp(argv[1], "--fail-when-started") == 0)
        return StartLikeTheGame(argv[2]) == 0 ? child_process::Fail("on purpose") : 3;
    // --close-during-rebuild FOLDER: start as the game does, then rebuild the device with a
    // close waiting in the queue; 0 when the close destroyed the window
    if (argc == 3 && std::strcmp(argv[1], "--close-during-rebuild") == 0) {
        if (StartLikeTheGame(argv[2]) != 0) return 3;
        platform::PostWindowMessage(WindowSystem.mainWindow, platform::WM_CLOSE, 0, 0);
        RecoverLostDevice();
        const bool closed = !HasMainWindow();
        EndEngine();
        return closed ? 0 : 4;
    }
    // --fatal-exit FOLDER: start, then end through the fatal exit
    if (argc == 3 && std::strcmp(argv[1], "--fatal-exit") == 0) {
        if (StartLikeTheGame(argv[2]) != 0) return 3;
        FatalExit("致命的なエラーです");
    }
    // --report-not-done PID: what the child that did not finish in time had on the X display
    if (argc == 3 && std::strcmp(argv[1], "--report-not-done") == 0)
        return child_process::ReportNotDone(std::atoi(argv[2]));
    // --window-shape: on the X display, a window region becomes the window's shape
    if (argc == 2 && std::strcmp(argv[1], "--window-shape") == 0) return child_process::RunWindowShapeChild();
    if (argc == 2 && std::strcmp(argv[1], "--frame-not-fitted") == 0) return child_process::RunFrameNotFittedChild();
    if (argc == 2 && std::strcmp(argv[1], "--size-unanswered") == 0) return child_process::RunSizeUnansweredChild();
    // --accelerator: on the X display, an accelerator typed on the keyboard gives its command
    // (none for a grey menu item)
    if (argc == 2 && std::strcmp(argv[1], "--accelerator") == 0) return child_process::RunAcceleratorChild();
    // --transparent-window: on the X display, the icon and the transparent layered window
    if (argc == 2 && std::strcmp(argv[1], "--transparent-window") == 0)
        return child_process::RunTransparentWindowChild();
    // --foreign-window ID: on the X display, the engine works in the native window ID
    if (argc == 3 && std::strcmp(argv[1], "--foreign-window") == 0)
        return child_process::RunForeignWindowChild(std::strtoul(argv[2], nullptr, 10));
    // --focus-unheard [minimise-lost]: on the X display, the focus given back without its notice
    // activates the window (also after a minimise the window manager let go by)
    if ((argc == 2 || (argc == 3 && std::strcmp(argv[2], "minimise-lost") == 0)) &&
        std::strcmp(argv[1], "--focus-unheard") == 0)
        return child_process::RunFocusUnheardChild(argc == 3);
    // --unmapped-not-iconic: on the X display, an unmap is a minimise only when iconified
    if (argc == 2 && std::strcmp(argv[1], "--unmapped-not-iconic") == 0)
        return child_process::RunUnmappedNotIconicChild();
    // --full-screen-hold: on the X display, a window manager that restarts takes no full screen away
    if (argc == 2 && std::strcmp(argv[1], "--full-screen-hold") == 0) return child_process::RunFullScreenHoldChild();
    // --full-screen-dropped: on the X display, a dropped request to hold the full screen is asked again
    if (argc == 2 && std::strcmp(argv[1], "--full-screen-dropped") == 0)
        return child_process::RunFullScreenDroppedChild();
    // --full-screen-focus: on the X display, full screen survives the switch and a focus loss
    if (argc == 2 && std::strcmp(argv[1], "--full-screen-focus") == 0)
        return child_process::RunFullScreenFocusChild();
    // --full-screen-twice [software]: on the X display, the engine's full screen entered twice
    if ((argc == 2 || (argc == 3 && std::strcmp(argv[2], "software") == 0)) &&
        std::strcmp(argv[1], "--full-screen-twice") == 0) {
        if (argc == 3) SetHardwareRenderingAllowed(0);
        return child_process::RunFullScreenTwiceChild();
    }
    // --destroyed-from-outside [software]: on the X display, another program destroys the
    // engine's window
    if ((argc == 2 || (argc == 3 && std::strcmp(argv[2], "software") == 0)) &&
        std::strcmp(argv[1], "--destroyed-from-outside") == 0) {
        if (argc == 3) SetHardwareRenderingAllowed(0);
        return child_process::RunDestroyedFromOutsideChild();
    }
    // --screen-size-change: on the X display, the screen changes its size under the engine
    if (argc == 2 && std::strcmp(argv[1], "--screen-size-change") == 0)
        return child_process::RunScreenSizeChangeChild();
    // --windowless: on the X display, the windowless engine draws and makes no window
    if (argc == 2 && std::strcmp(argv[1], "--windowless") == 0) return child_process::RunWindowlessChild();
    // --window-manager PART [software]: on the X display with a window manager, the window
    // sized, switched and minimised as a person's desktop does
    if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "software") == 0)) &&
        std::strcmp(argv[1], "--window-manager") == 0) {
        if (argc == 4) SetHardwareRenderingAllowed(0);
        return child_process::RunWindowManagerChild(argv[2]);
    }
    // --menu-bar PART: on the X display, the drawn menu bar or toolbar used as a person would
    if (argc == 3 && std::strcmp(argv[1], "--menu-bar") == 0) return child_process::RunMenuBarChild(argv[2]);
    return std::nullopt;
}
}  // namespace

int main(int argc, char** argv) {
    // --leave-started FOLDER return|exit: start as the game does, then leave main (or call
    // exit) with the engine still started; 0 when it started
    if (argc == 4 && std::strcmp(argv[1], "--leave-started") == 0) {
        child_process::FailIfNotDoneWithin(30);
        if (StartLikeTheGame(argv[2]) != 0) return 3;
        if (std::strcmp(argv[3], "exit") == 0) std::exit(0);
        return 0;
    }
    if (const std::optional<int> status = RunChildPart(argc, argv)) {
        // A part whose check failed returns with its engine still started: it ends here as any
        // run ends, so what failed is what the test reads.
        EndEngine();
        return *status;
    }
    // this binary's share of the folder's cases (CMakeLists.txt), unless the command line
    // names others
    GTEST_FLAG_SET(filter, TAVREL_WINDOW_CASES);
    testing::InitGoogleTest(&argc, argv);
    test_support::InstallEngineReset();
    return RUN_ALL_TESTS();
}
