#include "engine/window/window_mode.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/window/graphics_restarts.h"
#include "engine/window/window_extras.h"
#include "engine/window/window_system.h"

namespace {

constexpr int kFrontScreen = -4;

int ownPlacementDepth = 0;

double RateOrOne(double rate) {
    return rate > 0.0 ? rate : 1.0;
}

// The client size the screen asks for: screen size x extend rates, truncated.
void ScaledScreenSize(int* width, int* height) {
    int screenWidth = 0, screenHeight = 0;
    QueryScreenSize(&screenWidth, &screenHeight);
    *width = static_cast<int>(screenWidth * RateOrOne(WindowSystem.extendRateX));
    *height = static_cast<int>(screenHeight * RateOrOne(WindowSystem.extendRateY));
}

// The rate whose product with the screen's size, truncated as the engine's sizes are, is
// the size: the plain quotient can fall a hair short of it.
double RateGiving(int size, int screenSize) {
    double rate = static_cast<double>(size) / screenSize;
    while (static_cast<int>(screenSize * rate) < size) rate = std::nextafter(rate, 2.0 * rate);
    return rate;
}

bool IsScreen320x240() {
    int width = 0, height = 0;
    QueryScreenSize(&width, &height);
    return width == 320 && height == 240;
}

bool HasMenuBar() {
    return platform::GetWindowMenu(WindowSystem.mainWindow) != nullptr;
}

int Clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// What the sizing rule keeps a person's drag of the frame to (AdjustSizingRect), told to the
// window manager in advance where it sizes the window while the frame is dragged: the screen's
// aspect in scale mode, else the largest client area.
void TellSizingRule() {
    platform::SizingLimits limits;
    limits.topRows = ReadToolbarHeight();
    if (!WindowSystem.sizeMode && !WindowSystem.windowSizeSet) {
        QueryScreenSize(&limits.aspectWidth, &limits.aspectHeight);
    } else {
        ScaledScreenSize(&limits.maxWidth, &limits.maxHeight);
        limits.maxHeight += limits.topRows;
    }
    platform::SetWindowSizingLimits(WindowSystem.mainWindow, limits);
}

}  // namespace

bool CanShowScreenInFullScreen() {
    if (IsScreen320x240() && IsHardwareRenderingAllowed()) return true;
    int width = 0, height = 0;
    QueryScreenSize(&width, &height);
    for (int i = 0, count = platform::CountDisplayModes(); i < count; ++i) {
        platform::DisplayMode mode = platform::GetDisplayModeAt(i);
        // the engine lists no mode below 16 bits
        if (mode.width == width && mode.height == height && mode.bitsPerPixel >= 16) return true;
    }
    return false;
}

void DoubleSmallScreen() {
    if (!IsScreen320x240()) return;
    Screen.width = 640;
    Screen.height = 480;
    Device.doubling320x240 = 1;
}

void NoteClientScreenRect() {
    platform::Window* window = WindowSystem.mainWindow;
    platform::WindowRect client = platform::GetClientRect(window);
    int x = 0, y = 0;
    platform::ClientToScreen(window, &x, &y);
    WindowSystem.clientScreenRect = {x, y, x + client.right - client.left, y + client.bottom - client.top};
    WindowSystem.windowRect = platform::GetWindowRect(window);
    WindowSystem.frameLeftWidth = x - WindowSystem.windowRect.left;
}

int ChangeWindowMode(int windowed) {
    WriteLogText("ChangeWindowMode実行 \n");
    if (windowed == WindowSystem.windowed) return 0;
    bool ownWindow = HasMainWindow() && !WindowSystem.foreignWindowMode;
    if (!windowed && ownWindow) {
        if (!CanShowScreenInFullScreen()) return -1;
        DoubleSmallScreen();
    }
    WindowSystem.visibleStyle = 1;
    SetWindowedFlag(windowed);
    if (!ownWindow) return 0;

    WindowSystem.inModeChange = 1;
    ApplyWindowStyle();
    int result = ChangeScreenMode(-1, -1, -1, 1, -1);
    WindowSystem.inModeChange = 0;
    if (!windowed) WindowSystem.mouseNearTopCount = 0;
    // where the window manager put the window while the graphics restarted: its WM_MOVE of that
    // time went unheeded (the size it has is the engine's, or the one a maximised window had)
    if (windowed && HasMainWindow()) NoteClientScreenRect();
    return result;
}

int SetWindowedFlag(int flag) {
    WindowSystem.windowed = flag;
    WriteLogText(flag ? "ウインドウモードフラグが立てられました\n"
                      : "ウインドウモードフラグが倒されました\n");
    // a hidden bar stays off the window
    AttachMenu(flag && !WindowSystem.menuHidden ? 1 : 0);
    return 0;
}

OwnPlacement::OwnPlacement() {
    ++ownPlacementDepth;
}

OwnPlacement::~OwnPlacement() {
    --ownPlacementDepth;
}

int ApplyWindowStyle() {
    if (!HasMainWindow() || WindowSystem.foreignWindowMode) return 0;
    OwnPlacement placing;
    platform::Window* window = WindowSystem.mainWindow;
    platform::WindowRect client = platform::GetClientRect(window);
    int screenWidth = 0, screenHeight = 0;
    QueryScreenSize(&screenWidth, &screenHeight);

    if (WindowSystem.windowed) {
        WriteLogText("ウインドウスタイルをウインドウモード用に変更します... ");
        uint32_t style = CurrentWindowStyle(), exStyle = CurrentWindowExStyle();
        platform::SetWindowStyle(window, style, exStyle);
        int width = 0, height = 0;
        if (WindowSystem.windowSizeSet) {
            width = WindowSystem.windowWidth;
            height = WindowSystem.windowHeight;
        } else if (WindowSystem.sizeMode) {
            // the area below the toolbar: the toolbar's height is added once, below
            width = client.right - client.left;
            height = client.bottom - client.top - ReadToolbarHeight();
        } else {
            ScaledScreenSize(&width, &height);
        }
        height += ReadToolbarHeight();
        // An attached menu bar counts: left out, it would take its height from the client area.
        platform::WindowRect frame =
            platform::AdjustWindowRectForStyle({0, 0, width, height}, style, exStyle, HasMenuBar());
        int frameWidth = frame.right - frame.left, frameHeight = frame.bottom - frame.top;
        int x = (WindowSystem.desktopWidth - frameWidth) / 2 + frame.left;
        int y = (WindowSystem.desktopHeight - frameHeight) / 2 + frame.top;
        if (WindowSystem.windowPositionSet) {
            x = WindowSystem.windowX;
            y = WindowSystem.windowY;
        }
        platform::SetWindowPlacement(window, platform::WindowLayer::NotTopmost, x, y, frameWidth, frameHeight,
                                     false, false);
        // keep the client area on the desktop
        NoteClientScreenRect();
        int shiftX = WindowSystem.clientScreenRect.left < 0 ? -WindowSystem.clientScreenRect.left : 0;
        int shiftY = WindowSystem.clientScreenRect.top < 0 ? -WindowSystem.clientScreenRect.top : 0;
        if (shiftX != 0 || shiftY != 0) {
            platform::SetWindowPlacement(window, platform::WindowLayer::Unchanged, x + shiftX, y + shiftY, -1,
                                         -1, false, true);
            NoteClientScreenRect();
        }
        SetMouseVisible(1);
    } else {
        WriteLogText("ウインドウスタイルをフルスクリーンモード用に変更します... ");
        platform::SetWindowStyle(window, CurrentWindowStyle(), CurrentWindowExStyle());
        WindowSystem.clientScreenRect = {0, 0, screenWidth, screenHeight};
        platform::ShowWindow(window, platform::ShowCommand::Show);
        platform::PaintWindowNow(window);
        platform::SetWindowPlacement(window, platform::WindowLayer::Topmost, 0, 0, screenWidth, screenHeight,
                                     false, false);
        SetMouseVisible(0);
    }
    WriteLogText("完了\n");
    TellSizingRule();
    platform::RaiseWindow(window);
    platform::PostWindowMessage(window, platform::WM_SETCURSOR, 0,
                                platform::PackWords(platform::kHitClient, 0));
    return 0;
}

int FitWindowToClient() {
    if (!HasMainWindow() || WindowSystem.foreignWindowMode) return 0;
    platform::Window* window = WindowSystem.mainWindow;
    int largestWidth = 0, largestHeight = 0;
    ScaledScreenSize(&largestWidth, &largestHeight);

    platform::WindowRect client = platform::GetClientRect(window);
    int clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
    if (clientWidth <= 0 && clientHeight <= 0) return 0;
    NoteClientScreenRect();

    // The screen's part of the client area, below the toolbar: the toolbar's height is added
    // once at the end, or each fit would grow the window by it.
    int width = clientWidth, height = clientHeight - ReadToolbarHeight();
    if (WindowSystem.windowSizeSet) {
        width = Clamp(WindowSystem.windowWidth, 0, largestWidth);
        height = Clamp(WindowSystem.windowHeight, 0, largestHeight);
        if (!WindowSystem.windowCreation) WindowSystem.windowSizeSet = 0;
    } else if (WindowSystem.sizeMode) {
        width = Clamp(width, 0, largestWidth);
        height = Clamp(height, 0, largestHeight);
    }
    height += ReadToolbarHeight();

    // The window keeps the frame it has, not the style's: a switch to full screen takes the menu
    // bar off before it restyles the window, and the style's frame then made each fit shrink the
    // window by the old frame, down to nothing.
    platform::WindowRect outer = platform::GetWindowRect(window);
    int x = outer.left, y = outer.top;
    if (WindowSystem.windowPositionSet) {
        x = WindowSystem.windowX;
        y = WindowSystem.windowY;
        if (WindowSystem.started) WindowSystem.windowPositionSet = 0;
    }
    int frameWidth = width + (outer.right - outer.left) - clientWidth;
    int frameHeight = height + (outer.bottom - outer.top) - clientHeight;
    if (WindowSystem.layeredWindow) {
        int screenWidth = 0, screenHeight = 0;
        QueryScreenSize(&screenWidth, &screenHeight);
        frameWidth = screenWidth;
        frameHeight = screenHeight;
    }
    {
        OwnPlacement placing;
        platform::MoveWindow(window, x, y, frameWidth, frameHeight);
    }
    NoteClientScreenRect();
    TellSizingRule();

    if (WindowSystem.windowed && !WindowSystem.visibleStyle) {
        WindowSystem.visibleStyle = 1;
        ApplyWindowStyle();
    }
    return 0;
}

void FollowClientSize() {
    if (!HasMainWindow() || !WindowSystem.windowed || WindowSystem.inModeChange || ownPlacementDepth > 0 ||
        WindowSystem.sizeMode || WindowSystem.windowSizeSet)
        return;
    platform::WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
    int width = client.right - client.left, height = client.bottom - client.top - ReadToolbarHeight();
    int scaledWidth = 0, scaledHeight = 0;
    ScaledScreenSize(&scaledWidth, &scaledHeight);
    if (width <= 0 || height <= 0 || (width == scaledWidth && height == scaledHeight)) return;
    int screenWidth = 0, screenHeight = 0;
    QueryScreenSize(&screenWidth, &screenHeight);
    WindowSystem.extendRateX = RateGiving(width, screenWidth);
    WindowSystem.extendRateY = RateGiving(height, screenHeight);
}

void AdjustSizingRect(int edgeCode, platform::WindowRect* proposed) {
    uint32_t edge = static_cast<uint32_t>(edgeCode);
    using namespace platform;
    WindowRect outer = GetWindowRect(WindowSystem.mainWindow);
    WindowRect client = GetClientRect(WindowSystem.mainWindow);
    // the toolbar counts as frame: the screen's part of the client area keeps the aspect
    int frameWidth = (outer.right - outer.left) - (client.right - client.left);
    int frameHeight = (outer.bottom - outer.top) - (client.bottom - client.top) + ReadToolbarHeight();
    int width =
        Clamp(proposed->right - proposed->left - frameWidth, 1, WindowSystem.desktopWidth - frameWidth);
    int height =
        Clamp(proposed->bottom - proposed->top - frameHeight, 1, WindowSystem.desktopHeight - frameHeight);
    int screenWidth = 0, screenHeight = 0;
    QueryScreenSize(&screenWidth, &screenHeight);

    bool leftSide = edge == kSizingEdgeLeft || edge == kSizingEdgeTopLeft || edge == kSizingEdgeBottomLeft;
    bool topSide = edge == kSizingEdgeTop || edge == kSizingEdgeTopLeft || edge == kSizingEdgeTopRight;

    if (!WindowSystem.sizeMode && !WindowSystem.windowSizeSet) {
        bool corner = edge >= kSizingEdgeTopLeft && edge != kSizingEdgeBottom;
        bool widthRules =
            edge == kSizingEdgeLeft || edge == kSizingEdgeRight ||
            (corner && static_cast<double>(width) / screenWidth > static_cast<double>(height) / screenHeight);
        double rate = 0;
        if (widthRules) {
            rate = static_cast<double>(width) / screenWidth;
            height = width * screenHeight / screenWidth;
        } else {
            rate = static_cast<double>(height) / screenHeight;
            width = height * screenWidth / screenHeight;
        }
        WindowSystem.extendRateX = WindowSystem.extendRateY = rate;
    } else {
        // the client may not grow past the screen x extend rates; only the dragged side moves
        int largestWidth = 0, largestHeight = 0;
        ScaledScreenSize(&largestWidth, &largestHeight);
        bool rightSide =
            edge == kSizingEdgeRight || edge == kSizingEdgeTopRight || edge == kSizingEdgeBottomRight;
        bool bottomSide =
            edge == kSizingEdgeBottom || edge == kSizingEdgeBottomLeft || edge == kSizingEdgeBottomRight;
        if (width > largestWidth) {
            if (rightSide)
                proposed->right = proposed->left + largestWidth + frameWidth;
            else
                proposed->left = proposed->right - largestWidth - frameWidth;
        }
        if (height > largestHeight) {
            if (bottomSide)
                proposed->bottom = proposed->top + largestHeight + frameHeight;
            else
                proposed->top = proposed->bottom - largestHeight - frameHeight;
        }
        return;
    }

    // rebuild the rectangle from the side that stays put
    if (leftSide)
        proposed->left = proposed->right - width - frameWidth;
    else
        proposed->right = proposed->left + width + frameWidth;
    if (topSide)
        proposed->top = proposed->bottom - height - frameHeight;
    else
        proposed->bottom = proposed->top + height + frameHeight;
}

int SetWindowSizingFlags(int resizable, int scaleByWindow) {
    int sizeMode = scaleByWindow != 1 ? 1 : 0;
    if (resizable == WindowSystem.userResizable && sizeMode == WindowSystem.sizeMode) return 0;
    WindowSystem.userResizable = resizable;
    WindowSystem.sizeMode = sizeMode;
    if (WindowSystem.windowed) ApplyWindowStyle();
    return 0;
}

int SetWindowScale(double rateX, double rateY) {
    if (rateY <= 0.0) rateY = rateX;
    if (rateX == WindowSystem.extendRateX && rateY == WindowSystem.extendRateY) return 0;
    WindowSystem.extendRateX = RateOrOne(rateX);
    WindowSystem.extendRateY = RateOrOne(rateY);
    WindowSystem.windowSizeSet = 0;
    if (WindowSystem.windowed) ApplyWindowStyle();
    return 0;
}

double GetWindowScale(double* rateX, double* rateY) {
    WindowSystem.extendRateX = RateOrOne(WindowSystem.extendRateX);
    WindowSystem.extendRateY = RateOrOne(WindowSystem.extendRateY);
    double x = WindowSystem.windowed ? WindowSystem.extendRateX : 1.0;
    double y = WindowSystem.windowed ? WindowSystem.extendRateY : 1.0;
    if (rateX != nullptr) *rateX = x;
    if (rateY != nullptr) *rateY = y;
    return x;
}

int OnWindowMoved(intptr_t origin) {
    if (WindowSystem.foreignWindowMode || !HasMainWindow()) return 0;
    platform::WindowRect client = platform::GetClientRect(WindowSystem.mainWindow);
    int x = platform::LowWord(origin), y = platform::HighWord(origin);
    WindowSystem.clientScreenRect = {x, y, x + client.right - client.left, y + client.bottom - client.top};
    if (GetDrawTarget() == kFrontScreen) {
        // masked drawing off and back to what was asked for reselects the draw target (without
        // a mask screen, which nothing here makes, both calls refuse); then the saved area
        int requested = IsMaskScreenRequested();
        SetMaskScreenActive(0);
        SetMaskScreenActive(requested);
        RestoreClipArea();
    }
    return 0;
}

int ForceForeground(platform::Window* window, int topmost) {
    platform::RaiseWindow(window);
    if (topmost == 1)
        platform::SetWindowPlacement(window, platform::WindowLayer::Topmost, 0, 0, -1, -1, true, true);
    return 0;
}

int SetDesktopComposition(int on) {
    int off = on ? 0 : 1;
    if (off == WindowSystem.compositionOff) return 0;
    // the window system here has no composition switch; the state is kept for the callers
    WindowSystem.compositionOff = off;
    return 0;
}
