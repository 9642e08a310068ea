// Toolbars: a row of buttons along the top of a window's client area, answering the messages
// the engine sends them. On X11 the row is drawn in a child window over the client area's top,
// each button showing its cell of the toolbar's bitmap; a click on a button posts WM_COMMAND
// with its command id. Elsewhere the toolbar is a record only.
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/os/os.h"
#include "platform/window/window.h"
#include "platform/window/window_state.h"
#include "platform/window/window_testing.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include "platform/window/x11_strips.h"

namespace platform {

// Keeps toolbars as records that outlive their destruction and, on X11, shows each in a strip
// window. The functions taking a caller's pointer check it through LiveToolbar first, so a
// destroyed toolbar answers with false, zero or an empty rectangle. Adding, deleting and setting
// the bitmap change the record, lay the row out anew and then draw it, since drawing and hit
// testing both read the left and right stored by the layout. Pointer events come back through
// HandleToolbarEvent, which finds the toolbar by its native window in drawnToolbars. Where no
// strip could be opened, native stays 0 and the record works without drawing.
struct Toolbar {
    bool alive = true;
    Window* window = nullptr;
    int width = 0;
    int height = 0;
    struct Button {
        uint16_t commandId;
        bool separator;
        int cell;       // the bitmap's cell it shows; -1 for a separator
        int left = 0;   // its place in the row
        int right = 0;
    };
    std::vector<Button> buttons;
    std::vector<uint32_t> bitmap;
    int bitmapWidth = 0;
    int bitmapHeight = 0;
    int cellWidth = 0;
    int pressed = -1;     // the button the pointer holds down
    unsigned long native = 0;  // the X window it is drawn in, or 0
};

namespace {

using namespace window_detail;

// Sizes in pixels.
constexpr int kRowMargin = 3;
constexpr int kSeparatorWidth = 8;
constexpr int kButtonPadding = 7;
// The picture width assumed for buttons whose bitmap is not set or has narrower cells.
constexpr int kPlainButtonWidth = 16;

Toolbar* LiveToolbar(const Toolbar* toolbar) {
    return window_detail::LiveRecord(toolbar);
}

// Separators take no cell: adding button, separator, button to an empty toolbar gives the cells 0,
// -1 and 1.
int CountCells(const Toolbar& toolbar) {
    int cells = 0;
    for (const Toolbar::Button& button : toolbar.buttons) cells += button.separator ? 0 : 1;
    return cells;
}

// Places the row from left to right, each item starting where the last one ended. Without a bitmap
// a button is 16 + 2 * 7 = 30 wide, so button, separator, button lie at 3 to 33, 33 to 41 and 41
// to 71. Must run after any change of the buttons or the cell width.
void LayOutButtons(Toolbar& toolbar) {
    const int buttonWidth = std::max(toolbar.cellWidth, kPlainButtonWidth) + 2 * kButtonPadding;
    int x = kRowMargin;
    for (Toolbar::Button& button : toolbar.buttons) {
        button.left = x;
        x += button.separator ? kSeparatorWidth : buttonWidth;
        button.right = x;
    }
}

#if defined(SDL_VIDEO_DRIVER_X11)

constexpr uint32_t kLight = 0xFFFFFF;
constexpr uint32_t kShadow = 0x909090;

// The toolbars with an open strip, by raw pointer: opening adds one, closing or losing the strip
// takes it out.
std::vector<Toolbar*> drawnToolbars;

Display* DisplayOf(const Toolbar& toolbar) {
    StripParent parent;
    return FindStripParent(toolbar.window, &parent) ? parent.display : nullptr;
}

// Paints the whole row from the record, background first, so callers need not say what changed.
void DrawToolbar(const Toolbar& toolbar) {
    Display* display = DisplayOf(toolbar);
    if (display == nullptr || toolbar.native == 0) return;
    StripPainter painter(display, toolbar.native, toolbar.width, toolbar.height);
    painter.Fill(0, 0, toolbar.width, toolbar.height, kStripBackground);
    const int top = 2, bottom = toolbar.height - 2;
    for (size_t i = 0; i < toolbar.buttons.size(); ++i) {
        const Toolbar::Button& button = toolbar.buttons[i];
        if (button.separator) {
            painter.Fill((button.left + button.right) / 2, top + 1, 1, bottom - top - 2, kStripSeparator);
            continue;
        }
        const bool pressed = static_cast<int>(i) == toolbar.pressed;
        // Light from the upper left makes a button look raised; swapping the two colours makes it
        // look sunk.
        const uint32_t upperLeft = pressed ? kShadow : kLight, lowerRight = pressed ? kLight : kShadow;
        // One column stays free on each side: a button from 3 to 33 has edges from 4 up to and
        // including 31.
        const int width = button.right - button.left - 2, height = bottom - top;
        painter.Fill(button.left + 1, top, width, 1, upperLeft);
        painter.Fill(button.left + 1, top, 1, height, upperLeft);
        painter.Fill(button.left + 1, bottom - 1, width, 1, lowerRight);
        painter.Fill(button.left + width, top, 1, height, lowerRight);
        // A button without a whole cell in the bitmap keeps its bare frame: a bitmap 64 wide with
        // cells of 16 serves cells 0 to 3, and cell 4 would need 80.
        if (toolbar.cellWidth == 0 || button.cell < 0 || (button.cell + 1) * toolbar.cellWidth > toolbar.bitmapWidth)
            continue;
        // A pressed button's picture moves one pixel right and down with it.
        const int shift = pressed ? 1 : 0;
        // A picture taller than the space inside the edges is cut off, not scaled.
        const int cellHeight = std::min(toolbar.bitmapHeight, height - 2);
        const int x = button.left + 1 + (width - toolbar.cellWidth) / 2 + shift;
        const int y = top + (height - cellHeight) / 2 + shift;
        // Starts at the cell's first pixel in the top row: cell 2 of 16-pixel cells begins at
        // pixel 32.
        painter.Picture(toolbar.bitmap.data() + button.cell * toolbar.cellWidth, toolbar.bitmapWidth,
                        toolbar.cellWidth, cellHeight, x, y);
    }
}

// The index of the button at a point of the strip, or -1 over the margin, a separator or outside
// the row. The right edge is exclusive, so neighbours never both match.
int ButtonAt(const Toolbar& toolbar, int x, int y) {
    if (y < 0 || y >= toolbar.height) return -1;
    for (size_t i = 0; i < toolbar.buttons.size(); ++i) {
        const Toolbar::Button& button = toolbar.buttons[i];
        if (!button.separator && x >= button.left && x < button.right) return static_cast<int>(i);
    }
    return -1;
}

// Declared ahead because opening registers the event handler, which remakes a destroyed strip by
// opening it again.
void OpenToolbarStrip(Toolbar& toolbar);

// Another program destroyed the toolbar's window: it is made again while its window is there.
void RemakeDestroyedToolbar(Toolbar& toolbar) {
    // The native window is gone already, so the record just forgets it; there is nothing left to
    // destroy on the server.
    toolbar.native = 0;
    toolbar.pressed = -1;
    std::erase(drawnToolbars, &toolbar);
    WriteDebugOutput("platform: another program destroyed the toolbar's window; it is made again\n");
    StripParent parent;
    // The parent may have gone too, taking the strip with it; then the toolbar stays a record with
    // native 0.
    if (FindStripParent(toolbar.window, &parent) && ParentStillExists(parent)) OpenToolbarStrip(toolbar);
}

// A strip closed by CloseToolbarStrip has left the list, so a late event for it matches no toolbar
// and is not taken for another program's doing.
void HandleToolbarEvent(const XEvent& event) {
    for (Toolbar* toolbar : drawnToolbars) {
        if (toolbar->native != event.xany.window) continue;
        switch (event.type) {
            case DestroyNotify:
                RemakeDestroyedToolbar(*toolbar);
                // Remaking erases from and may add to drawnToolbars, which invalidates this loop's
                // iterators: the loop must not go on.
                return;
            case Expose:
                // Expose events come in runs that count down to 0; drawing at the last one paints
                // the row once.
                if (event.xexpose.count == 0) DrawToolbar(*toolbar);
                break;
            case ButtonPress:
                if (event.xbutton.button != Button1) break;
                // A press beside the buttons stores -1, which makes the release that follows do
                // nothing.
                toolbar->pressed = ButtonAt(*toolbar, event.xbutton.x, event.xbutton.y);
                DrawToolbar(*toolbar);
                break;
            case ButtonRelease: {
                if (event.xbutton.button != Button1 || toolbar->pressed < 0) break;
                // a press let go off its button is no click
                const int pressed = toolbar->pressed;
                // Cleared before drawing, so that the button is painted raised again.
                toolbar->pressed = -1;
                DrawToolbar(*toolbar);
                if (ButtonAt(*toolbar, event.xbutton.x, event.xbutton.y) == pressed)
                    PostWindowMessage(toolbar->window, WM_COMMAND, toolbar->buttons[pressed].commandId, 0);
                break;
            }
            default:
                break;
        }
        return;
    }
}

// Must find native at 0, as a strip already open would be lost from the record. The strip starts
// below the rows of a drawn menu bar, at the clientTop of this moment; PlaceToolbarStrips moves it
// later.
void OpenToolbarStrip(Toolbar& toolbar) {
    StripParent parent;
    if (!DrawsMenuStrips() || !FindStripParent(toolbar.window, &parent)) return;
    toolbar.native = CreateStripWindow(parent, 0, toolbar.window->clientTop, toolbar.width, toolbar.height,
                                       ExposureMask | ButtonPressMask | ButtonReleaseMask);
    WatchStripEvents(HandleToolbarEvent);
    drawnToolbars.push_back(&toolbar);
    DrawToolbar(toolbar);
}

void CloseToolbarStrip(Toolbar& toolbar) {
    if (toolbar.native == 0) return;
    // a window that is gone took its child windows with it
    if (Display* display = DisplayOf(toolbar)) {
        XDestroyWindow(display, toolbar.native);
        // Xlib buffers requests; the flush sends the destruction at once.
        XFlush(display);
    }
    toolbar.native = 0;
    std::erase(drawnToolbars, &toolbar);
}

void ResizeToolbarStrip(Toolbar& toolbar) {
    Display* display = DisplayOf(toolbar);
    if (display == nullptr || toolbar.native == 0) return;
    // X refuses a window of zero width, which a client area can briefly report.
    XResizeWindow(display, toolbar.native, std::max(toolbar.width, 1), toolbar.height);
    DrawToolbar(toolbar);
}

#else

// Without X11 native stays 0, and these empty versions let the shared code below call them
// unconditionally.
void DrawToolbar(const Toolbar&) {}
void OpenToolbarStrip(Toolbar&) {}
void CloseToolbarStrip(Toolbar&) {}
void ResizeToolbarStrip(Toolbar&) {}

#endif

}  // namespace

namespace window_detail {

#if defined(SDL_VIDEO_DRIVER_X11)
bool IsToolbarWindow(XID id) {
    return std::any_of(drawnToolbars.begin(), drawnToolbars.end(),
                       [id](const Toolbar* toolbar) { return toolbar->native == id; });
}
#endif

// Needed whenever clientTop changes, since a strip keeps the place it was given; its size is left
// alone.
void PlaceToolbarStrips(Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    for (Toolbar* toolbar : drawnToolbars) {
        if (toolbar->window != window) continue;
        if (Display* display = DisplayOf(*toolbar)) XMoveWindow(display, toolbar->native, 0, window->clientTop);
    }
#else
    (void)window;
#endif
}

}  // namespace window_detail

// The width is the client area's at this moment and later follows WM_SIZE messages alone; the
// height stays as given.
Toolbar* CreateToolbar(Window* window, int height) {
    if (!IsWindowAlive(window) || height < 1) return nullptr;
    auto toolbar = std::make_unique<Toolbar>();
    toolbar->window = window;
    toolbar->width = GetClientRect(window).right;
    toolbar->height = height;
    Toolbar* kept = window_detail::KeepForTheProcess(std::move(toolbar));
    OpenToolbarStrip(*kept);
    return kept;
}

bool DestroyToolbar(Toolbar* toolbar) {
    if (LiveToolbar(toolbar) == nullptr) return false;
    // Closed while native is still known; the record itself is kept, so a second call finds it
    // dead and returns false.
    CloseToolbarStrip(*toolbar);
    toolbar->alive = false;
    toolbar->buttons.clear();
    return true;
}

bool AddToolbarButton(Toolbar* toolbar, uint16_t commandId, bool separator) {
    if (LiveToolbar(toolbar) == nullptr) return false;
    // Counted before the button joins the list, so the first one gets cell 0.
    const int cell = separator ? -1 : CountCells(*toolbar);
    toolbar->buttons.push_back({commandId, separator, cell});
    LayOutButtons(*toolbar);
    DrawToolbar(*toolbar);
    return true;
}

// Copies width * height pixels, rows without gaps, so the caller's array may go afterwards.
// Refused arguments leave the former bitmap in place.
bool SetToolbarBitmap(Toolbar* toolbar, const uint32_t* pixels, int width, int height, int cellWidth) {
    if (LiveToolbar(toolbar) == nullptr || pixels == nullptr || width <= 0 || height <= 0 || cellWidth <= 0 ||
        cellWidth > width)
        return false;
    toolbar->bitmap.assign(pixels, pixels + static_cast<size_t>(width) * height);
    toolbar->bitmapWidth = width;
    toolbar->bitmapHeight = height;
    toolbar->cellWidth = cellWidth;
    // Wider cells widen the buttons: cells of 24 make them 24 + 14 = 38 wide.
    LayOutButtons(*toolbar);
    DrawToolbar(*toolbar);
    return true;
}

intptr_t SendToolbarMessage(Toolbar* toolbar, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (LiveToolbar(toolbar) == nullptr) return 0;
    switch (message) {
        case WM_SIZE:
            if (wParam != kSizeMinimised) {
                // The low word is the width: 0x001C0280 gives 640. The high word is ignored, and
                // the buttons, placed from the left, need no new layout.
                toolbar->width = static_cast<int>(lParam & 0xFFFF);
                ResizeToolbarStrip(*toolbar);
            }
            return 0;
        case kToolbarDeleteButton:
            // The index counts separators too, as the button count below does.
            if (wParam >= toolbar->buttons.size()) return 0;
            toolbar->buttons.erase(toolbar->buttons.begin() + static_cast<ptrdiff_t>(wParam));
            // Later buttons move down one index, so a held index could mean another button, or
            // none.
            toolbar->pressed = -1;
            LayOutButtons(*toolbar);
            DrawToolbar(*toolbar);
            return 1;
        case kToolbarButtonCount:
            return static_cast<intptr_t>(toolbar->buttons.size());
        default:
            return 0;
    }
}

// Relative to the toolbar's own corner, not to the screen.
WindowRect GetToolbarRect(const Toolbar* toolbar) {
    if (LiveToolbar(toolbar) == nullptr) return {};
    return {0, 0, toolbar->width, toolbar->height};
}

namespace test_surface {

// Posts the command directly, so it works without a strip and never shows the button as pressed.
bool PressToolbarButton(Toolbar* toolbar, int index) {
    if (LiveToolbar(toolbar) == nullptr || index < 0 || index >= static_cast<int>(toolbar->buttons.size()))
        return false;
    const Toolbar::Button& button = toolbar->buttons[index];
    if (button.separator) return false;
    return PostWindowMessage(toolbar->window, WM_COMMAND, button.commandId, 0);
}

bool ReadToolbarButtonRect(Toolbar* toolbar, int index, WindowRect* rect) {
    if (LiveToolbar(toolbar) == nullptr || toolbar->native == 0 || index < 0 ||
        index >= static_cast<int>(toolbar->buttons.size()))
        return false;
    // The row's left edge and the client area's coincide, so a button's left is a client
    // coordinate already.
    int x = toolbar->buttons[index].left, y = 0;
    ClientToScreen(toolbar->window, &x, &y);
    *rect = {x, y, x + toolbar->buttons[index].right - toolbar->buttons[index].left, y + toolbar->height};
    return true;
}

bool IsToolbarButtonPressed(Toolbar* toolbar, int index) {
    // At rest pressed is -1, which an index of -1 would otherwise match.
    return LiveToolbar(toolbar) != nullptr && index >= 0 && toolbar->pressed == index;
}

unsigned long ToolbarNativeWindow(Toolbar* toolbar) {
    return LiveToolbar(toolbar) != nullptr ? toolbar->native : 0;
}

}  // namespace test_surface

}  // namespace platform
