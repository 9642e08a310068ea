// MainWindowProc: the engine's answer to each window message.
#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/graphics/device/device_cache.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/input/input.h"
#include "engine/input/text_input.h"
#include "engine/movie/movie.h"
#include "engine/network/network.h"
#include "engine/sound/sound.h"
#include "engine/window/message_pump.h"
#include "engine/window/window_extras.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_system.h"

using namespace platform;

namespace {

constexpr uint32_t kSocketEventMessage = 0x505;
// Two messages whose only effect is a flag that the input subsystem keeps.
constexpr uint32_t kInputFlagAMessage = 0x46F;
constexpr uint32_t kInputFlagBMessage = 0x470;
constexpr int kBackScreen = -2;
constexpr int kPartialRedrawMilliseconds = 64;
constexpr int kMenuDialogSwitches = 5;

// An activation goes through the queue while a pump runs, so that the pump handles it
// after its messages, and while another is handled; otherwise (or when the queue is full) it
// is handled at once.
void QueueOrHandleActivation(int word) {
    // While the window is being created nothing is queued, even inside a pump.
    if ((IsInsidePump() || WindowSystem.handlingActivation) && !WindowSystem.windowCreation &&
        WindowSystem.activationCount < kActivationQueueCapacity) {
        // The tail is the next free slot and wraps from the last slot to 0. The count, not the
        // tail, tells a full ring from an empty one, so whoever takes an entry out must lower it.
        WindowSystem.activationQueue[WindowSystem.activationTail] = word;
        WindowSystem.activationTail = (WindowSystem.activationTail + 1) % kActivationQueueCapacity;
        WindowSystem.activationCount += 1;
        return;
    }
    HandleActivation(word);
}

// The flag is set before posting, so several failed display changes leave a single WM_CLOSE in the
// queue. Posting lets the current message finish before the window is destroyed.
void PostCloseOnce(Window* window) {
    if (WindowSystem.closePosted) return;
    WindowSystem.closePosted = 1;
    PostWindowMessage(window, WM_CLOSE, 0, 0);
}

// BeginPaint and EndPaint run even when no branch draws: without them the area stays invalid and
// WM_PAINT keeps coming back.
void Paint(Window* window) {
    WindowSystem.painting = 1;
    WindowRect area = BeginPaint(window);
    if (WindowSystem.windowed) {
        // This branch claims the paint even when minimised, so the screen is then not drawn in
        // place of the picture.
        if (!WindowSystem.active && HasInactivePicture() && !WindowSystem.backgroundRun) {
            if (!WindowSystem.minimised) DrawInactivePicture();
        } else if (!WindowSystem.started) {
            // nothing to show yet: the background colour (black unless set)
            if (WindowSystem.windowRegion == nullptr)
                FillWindowArea(window, area, WindowSystem.backgroundColor);
        } else if (GetDrawTarget() == kBackScreen) {
            WindowRect client = GetClientRect(window);
            // Whole means the area to repaint covers the client area: with a client of 640 x 480,
            // an area of 640 x 200 is partial.
            bool whole = area.left <= client.left && area.top <= client.top && area.right >= client.right &&
                         area.bottom >= client.bottom;
            int now = GetMillisecondCount();
            // The mask keeps the difference positive when the millisecond count wraps: now 100 and
            // last 0x7FFFFFF0 give 116, which redraws. Partial repaints 64 ms apart or less are
            // put off, so a run of small exposures does not copy the whole screen each time.
            if (whole || ((now - WindowSystem.lastRedrawTime) & 0x7FFFFFFF) > kPartialRedrawMilliseconds) {
                RedrawWindowFromScreen();
                WindowSystem.lastRedrawTime = now;
                WindowSystem.redrawPending = 0;
            } else {
                // EndPaint marks the area as painted all the same, so this flag is what records
                // that a redraw is still owed.
                WindowSystem.redrawPending = 1;
            }
        }
    }
    EndPaint(window);
    WindowSystem.painting = 0;
}

// A display change that the screen cannot follow closes the program.
void FollowDisplayChange(Window* window, uintptr_t wParam, intptr_t lParam) {
    int depth = static_cast<int>(wParam), width = LowWord(lParam), height = HighWord(lParam);
    int screenWidth = 0, screenHeight = 0, screenDepth = 0;
    QueryScreenInfo(&screenWidth, &screenHeight, &screenDepth);
    // A message that reports the screen's own size and depth is no change and must not reach the
    // closing path.
    if (depth == screenDepth && width == screenWidth && height == screenHeight) return;
    // Going on needs a restore handler, a display at least as large as the screen, and a usable
    // depth: 24 bits is refused, and 8 is accepted only if the screen is 8 bits too. A 640 x 480
    // screen of 16 bits survives a change to 1024 x 768 at 32 bits, but not one to 800 x 400.
    if (HasGraphRestoreHandler() && depth != 24 && (depth != 8 || depth == screenDepth) &&
        width >= screenWidth && height >= screenHeight) {
        ResumeAllMovies();
        return;
    }
    WriteLogText("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
    WriteLogText("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
    PostCloseOnce(window);
}

void HideCursorForMouse() {
    if (WindowSystem.mouseDisplay != 0) return;
    SetCursorShape(CursorShape::None);
    // The system keeps a show count and displays the cursor while it is 0 or more, so one call may
    // not hide it. From a count of 2 the calls return 1, 0 and -1, and the loop stops.
    while (ChangeCursorShowCount(false) >= 0) {
    }
}

// A full-screen device shows the menu bar in dialog-box mode while the cursor is over it
// (at most five switches until the cursor leaves). true when the cursor is over the bar,
// where it shows.
bool FollowCursorOverFullScreenMenu(int hitTest) {
    if (WindowSystem.windowed || !Screen.hardwareRendering || WindowSystem.menu == nullptr) return false;
    if (hitTest != kHitMenu && hitTest != kHitCaption) {
        // The non-zero count means dialog-box mode was switched on, so it is switched off once and
        // not on every cursor message away from the bar.
        if (WindowSystem.mouseNearTopCount != 0) {
            SetDeviceDialogBoxMode(0);
            WindowSystem.mouseNearTopCount = 0;
        }
        return false;
    }
    // The count rises with each call while the cursor stays over the bar, not once per visit.
    // After five calls the function still returns true, but the device and the menu bar are left
    // alone.
    if (WindowSystem.mouseNearTopCount < kMenuDialogSwitches) {
        WindowSystem.mouseNearTopCount += 1;
        SetDeviceDialogBoxMode(1);
        DrawMenuBar(WindowSystem.mainWindow);
        SetCursorShape(CursorShape::Arrow);
        while (ChangeCursorShowCount(true) < 0) {
        }
        WindowSystem.cursorShown = 1;
    }
    // True makes WM_SETCURSOR answer at once, which skips HideCursorForMouse; otherwise the cursor
    // would be hidden again over the menu.
    return true;
}

// Codes below 32 that WM_CHAR lets through to the input. Code 10 is not needed here, because the
// caller has already turned it into 13.
bool IsTypedControlCode(int code) {
    switch (code) {
        case 1:
        case 3:
        case 8:
        case 9:
        case 13:
        case 16:
        case 22:
        case 24:
        case 27:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Accepts the request only for the main window in full screen with toggling allowed. It just
// raises the flag that a maximise and WM_SYSCHAR also raise; the mode is not switched here.
bool TakeWindowManagersToggle(Window* window) {
    if (window != WindowSystem.mainWindow || WindowSystem.windowed || !WindowSystem.allowWindowModeToggle)
        return false;
    WindowSystem.pendingModeToggle = 1;
    return true;
}

// A case that returns gives the final answer; a case that breaks goes on to the last line, where
// the owner's answer or the default procedure decides. Choosing between the two in a new case
// therefore decides whether default handling still happens.
intptr_t MainWindowProc(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (WindowSystem.messageHook != nullptr) {
        intptr_t result = 0;
        // A hook that returns non-zero answers alone: neither the owner's procedure nor the switch
        // below sees the message.
        if (WindowSystem.messageHook(window, message, wParam, lParam, &result)) return result;
    }
    // In a window given to the engine, the window's own procedure sees every message first,
    // and its answer stands for every message not answered here.
    const bool foreign = WindowSystem.foreignWindowMode && WindowSystem.oldWindowProcedure != nullptr;
    const intptr_t ownerAnswer =
        foreign ? WindowSystem.oldWindowProcedure(window, message, wParam, lParam) : 0;

    switch (message) {
        case WM_CREATE:
            if (WindowSystem.windowRegion != nullptr && !SetWindowShape(window, WindowSystem.windowRegion))
                WriteLogText("This display cannot shape windows: the window region is not applied\n");
            break;

        case WM_DESTROY:
            // The owner of a foreign window decides its lifetime, so its destruction does not end
            // the engine here.
            if (foreign) break;
            WriteLogText("ウインドウが破棄されようとしています\n");
            WindowSystem.windowDestroyed = 1;
            // Only the quit request can be held back; the quit flag is set either way.
            if (!WindowSystem.noQuitOnDestroy) PostQuitRequest(0);
            WindowSystem.quit = 1;
            WriteLogText("ソフトを終了する準備が整いました\n");
            return 0;

        case WM_MOVE:
            WindowSystem.windowRect = GetWindowRect(window);
            // During a mode change the position is not followed; ChangeWindowMode notes the client
            // area itself once the restart is over.
            if (WindowSystem.windowed && !WindowSystem.inModeChange) OnWindowMoved(lParam);
            break;

        case WM_SIZE:
            WindowSystem.windowRect = GetWindowRect(window);
            WindowSystem.minimised = wParam == kSizeMinimised ? 1 : 0;
            // Maximising by the user is taken as a wish for full screen, so the window is not
            // fitted as well. Sizes that arise during creation or a mode change must not count as
            // that wish.
            if (wParam == kSizeMaximised && WindowSystem.allowWindowModeToggle && WindowSystem.windowed &&
                !WindowSystem.inModeChange && !WindowSystem.windowCreation) {
                WindowSystem.pendingModeToggle = 1;
            } else if (wParam != kSizeMinimised) {
                // the picture fills the client area the window has, whoever sized it; a
                // maximised window keeps the window manager's size, a minimised one has none
                FollowClientSize();
                // FitWindowToClient moves the window inside an OwnPlacement, so a WM_SIZE raised
                // by that move does not change the scale rates again.
                if (wParam != kSizeMaximised) FitWindowToClient();
            }
            if (WindowSystem.toolbarPresent)
                SendToolbarMessage(WindowSystem.toolbar, message, wParam, lParam);
            break;

        case WM_ACTIVATE:
            // The high word is kept as well, since Windows puts the minimised state there.
            QueueOrHandleActivation(static_cast<int>(wParam & 0xFFFFFFFF));
            break;

        case WM_ACTIVATEAPP:
            // Only the loss of activation is taken from this message; gaining it is handled
            // through WM_ACTIVATE.
            if (wParam == 0) {
                QueueOrHandleActivation(0);
                return 0;
            }
            break;

        case WM_CLOSE:
            if (foreign) break;
            WriteLogText("ウインドウを閉じようとしています\n");
            // A suppressed close leaves the window open unless the engine is ending. Returning 0
            // in both cases matters, because the default procedure would destroy the window.
            if (!WindowSystem.closeSuppressed || WindowSystem.ending) DestroyWindow(window);
            return 0;

        case WM_PAINT:
            Paint(window);
            return 0;

        case WM_DISPLAYCHANGE:
            // The engine's own mode switches change the display too, and must not be judged as a
            // change that could close the program.
            if (WindowSystem.windowed && !WindowSystem.inModeChange)
                FollowDisplayChange(window, wParam, lParam);
            break;

        case WM_NCHITTEST:
            // The top rows of the screen count as the menu: y 7 does, y 8 does not. The hit code
            // comes back in the low word of WM_SETCURSOR, which is how
            // FollowCursorOverFullScreenMenu learns of it.
            if (!WindowSystem.windowed && Screen.hardwareRendering && HighWord(lParam) < 8) return kHitMenu;
            break;

        case WM_SETCURSOR:
            if (FollowCursorOverFullScreenMenu(LowWord(lParam))) return 1;
            HideCursorForMouse();
            break;

        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            HideCursorForMouse();
            break;

        case WM_KEYDOWN:
            if (HasInputCharRoom()) {
                // The table ends at the entry whose virtual key is 0, and only the first match is
                // pushed.
                for (const ControlCodeKey* key = ControlCodeKeys; key->virtualKey != 0; ++key) {
                    if (key->virtualKey == static_cast<int>(wParam)) {
                        PushInputChar(key->code);
                        break;
                    }
                }
            }
            break;

        case WM_CHAR: {
            int code = static_cast<int>(wParam & 0xFF);
            if (code == 10) code = 13;
            // Code 10 arrives here as 13 and is accepted, 2 is dropped, and everything from 32 up
            // to 255 passes.
            if (code >= 32 || IsTypedControlCode(code)) PushInputChar(code);
            break;
        }

        case WM_SYSCHAR:
            // Enter pressed with Alt. Returning 0 keeps the key from the default procedure, which
            // would beep at an unknown menu key.
            if (wParam == 13 && WindowSystem.allowWindowModeToggle) {
                WindowSystem.pendingModeToggle = 1;
                return 0;
            }
            break;

        case WM_SYSCOMMAND:
            // Windows uses the low four bits of the command internally, so they are masked off
            // before comparing: 0xF102 matches SC_KEYMENU, 0xF100.
            switch (wParam & 0xFFF0) {
                case SC_KEYMENU:
                    if (WindowSystem.systemKeyHook) return 0;
                    break;
                case SC_MONITORPOWER:
                case SC_SCREENSAVE:
                    // Answering without the default procedure keeps the screen saver and monitor
                    // power-down from starting.
                    return 1;
                default:
                    break;
            }
            break;

        case WM_COMMAND: {
            int id = static_cast<int>(wParam & 0xFFFF);
            // The toolbar is asked first and claims only ids that name one of its buttons; any
            // other id is treated as a menu choice.
            if (!PressToolbarButton(id)) ChooseMenuItem(id);
            break;
        }

        case WM_SIZING:
            // lParam points to the proposed outer rectangle, which is changed in place.
            if (WindowSystem.windowed && lParam != 0)
                AdjustSizingRect(static_cast<int>(wParam), reinterpret_cast<WindowRect*>(lParam));
            break;

        case WM_DROPFILES:
            StoreDroppedFiles(reinterpret_cast<FileDrop*>(wParam));
            return 0;

        case WM_IME_STARTCOMPOSITION:
        case WM_IME_ENDCOMPOSITION:
        case WM_IME_COMPOSITION:
        case WM_IME_SETCONTEXT:
        case WM_IME_NOTIFY:
            return HandleImeMessage(message, wParam, window, lParam);

        case MM_MCINOTIFY:
            HandleMciNotify();
            return 0;

        case kSocketEventMessage:
            return DispatchSocketEvent(wParam, lParam);

        case kInputFlagAMessage:
            wParam == 1 ? SetInputFlagA() : ClearInputFlagA();
            break;

        case kInputFlagBMessage:
            wParam == 1 ? SetInputFlagB() : ClearInputFlagB();
            break;

        default:
            break;
    }
    // The default procedure is not run for a foreign window, whose own procedure has already
    // handled the message above.
    return foreign ? ownerAnswer : DefaultWindowProcedure(window, message, wParam, lParam);
}
