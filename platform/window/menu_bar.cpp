// The menu bar drawn on X11: a child window along the top of the window's X window showing
// the bar's items, drop-down and cascading popups as override-redirect windows, the pointer
// and the keyboard (F10 or Alt, arrows, Enter, Escape, the mnemonic after "&") while the menu
// is open, and a choice posted as WM_COMMAND with the item's id. Text goes through Xft with a
// font that has Japanese. The bar and its popups are windows of their own, so the X server
// keeps the presents off them; a bar over a bare window's client area, which a full-screen
// device would cover, shows while no device is on the window or the device lets dialogs show.
// Off X11 (the offscreen driver) nothing is drawn; the menu stays a record (menu.cpp).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_state.h"
#include "platform/window/window_testing.h"

// after our own headers: the window system's headers define macros (None, Status) they use
#include "platform/window/x11_strips.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xutil.h>
#include <X11/keysym.h>
#endif

namespace platform {

#if defined(SDL_VIDEO_DRIVER_X11)

namespace window_detail {

bool FindStripParent(const Window* window, StripParent* parent) {
    return window != nullptr && window->alive && FindXWindow(window->sdl, &parent->display, &parent->xWindow);
}

::Window CreateStripWindow(const StripParent& parent, int x, int y, int width, int height, long events) {
    Display* display = parent.display;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(display, screen);
    attributes.border_pixel = 0;
    attributes.colormap = DefaultColormap(display, screen);
    // its destruction by another program is noticed (StructureNotifyMask)
    attributes.event_mask = events | StructureNotifyMask;
    ::Window strip = XCreateWindow(display, parent.xWindow, x, y, std::max(width, 1), std::max(height, 1), 0,
                                   DefaultDepth(display, screen), InputOutput, DefaultVisual(display, screen),
                                   CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attributes);
    XMapRaised(display, strip);
    XFlush(display);
    NoteStripResource(strip);
    return strip;
}

namespace {

std::vector<StripEventHandler> stripHandlers;

// The strips' windows and what their painting made, the most recent first: a request about one
// of them that the server refuses was sent after another program destroyed the strip's window
// (or the window it was in), before its destruction reached us.
constexpr size_t kKeptStripResources = 256;
std::vector<XID> stripResources;

void HandOnWindowSystemEvent(const SDL_Event& event, void*) {
    if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
        event.syswm.msg->subsystem != SDL_SYSWM_X11)
        return;
    for (StripEventHandler handler : stripHandlers) handler(event.syswm.msg->msg.x11.event);
}

}  // namespace

void NoteStripResource(XID id) {
    if (id == 0) return;
    if (stripResources.size() == kKeptStripResources) stripResources.pop_back();
    stripResources.insert(stripResources.begin(), id);
}

bool ParentStillExists(const StripParent& parent) {
    ExpectedRefusals expected;  // the parent may be gone too: then it is refused
    XWindowAttributes attributes;
    const Status found = XGetWindowAttributes(parent.display, parent.xWindow, &attributes);
    XSync(parent.display, False);
    return found != 0;
}

void WatchStripEvents(StripEventHandler handler) {
    if (std::find(stripHandlers.begin(), stripHandlers.end(), handler) != stripHandlers.end()) return;
    if (stripHandlers.empty()) AddSdlEventObserver(HandOnWindowSystemEvent, nullptr);
    stripHandlers.push_back(handler);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

StripPainter::StripPainter(Display* display, ::Window target, int width, int height)
    : display_(display), target_(target), width_(std::max(width, 1)), height_(std::max(height, 1)) {
    const int screen = DefaultScreen(display);
    pixmap_ = XCreatePixmap(display, target, width_, height_, DefaultDepth(display, screen));
    NoteStripResource(pixmap_);
    draw_ = XftDrawCreate(display, pixmap_, DefaultVisual(display, screen), DefaultColormap(display, screen));
}

StripPainter::~StripPainter() {
    GC gc = XCreateGC(display_, target_, 0, nullptr);
    NoteStripResource(XGContextFromGC(gc));
    NoteStripResource(XftDrawPicture(draw_));
    XCopyArea(display_, pixmap_, target_, gc, 0, 0, width_, height_, 0, 0);
    XFreeGC(display_, gc);
    XftDrawDestroy(draw_);
    XFreePixmap(display_, pixmap_);
    XFlush(display_);
}

namespace {

XftColor AllocColor(Display* display, uint32_t rgb) {
    const int screen = DefaultScreen(display);
    XRenderColor render{static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101),
                        static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101),
                        static_cast<unsigned short>((rgb & 0xFF) * 0x101), 0xFFFF};
    XftColor color{};
    XftColorAllocValue(display, DefaultVisual(display, screen), DefaultColormap(display, screen), &render, &color);
    return color;
}

void FreeColor(Display* display, XftColor* color) {
    const int screen = DefaultScreen(display);
    XftColorFree(display, DefaultVisual(display, screen), DefaultColormap(display, screen), color);
}

}  // namespace

void StripPainter::Fill(int x, int y, int width, int height, uint32_t rgb) {
    if (width <= 0 || height <= 0) return;
    XftColor color = AllocColor(display_, rgb);
    XftDrawRect(draw_, &color, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    FreeColor(display_, &color);
}

void StripPainter::Text(XftFont* font, int x, int baseline, std::string_view utf8, uint32_t rgb) {
    if (font == nullptr || utf8.empty()) return;
    XftColor color = AllocColor(display_, rgb);
    XftDrawStringUtf8(draw_, &color, font, x, baseline, reinterpret_cast<const FcChar8*>(utf8.data()),
                      static_cast<int>(utf8.size()));
    FreeColor(display_, &color);
}

void StripPainter::Picture(const uint32_t* pixels, int pitch, int width, int height, int x, int y) {
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const uint32_t pixel = pixels[static_cast<size_t>(row) * pitch + column];
            if ((pixel >> 24) != 0) Fill(x + column, y + row, 1, 1, pixel & 0xFFFFFF);
        }
    }
}

int TextWidth(Display* display, XftFont* font, std::string_view utf8) {
    if (font == nullptr || utf8.empty()) return 0;
    XGlyphInfo extents{};
    XftTextExtentsUtf8(display, font, reinterpret_cast<const FcChar8*>(utf8.data()), static_cast<int>(utf8.size()),
                       &extents);
    return extents.xOff;
}

}  // namespace window_detail

namespace {

using namespace window_detail;

// Colours of a plain menu (0xRRGGBB).
constexpr uint32_t kPopupBackground = 0xFAFAFA;
constexpr uint32_t kPopupBorder = 0x808080;
constexpr uint32_t kText = 0x000000;
constexpr uint32_t kDisabledText = 0x8C8C8C;
constexpr uint32_t kHighlight = 0x3064C8;
constexpr uint32_t kHighlightText = 0xFFFFFF;
constexpr uint32_t kDisabledHighlight = 0xD8D8D8;

// Sizes in pixels.
constexpr int kBarItemPadding = 7;
constexpr int kPopupItemHeight = 20;
constexpr int kSeparatorHeight = 7;
constexpr int kPopupGutter = 22;  // the check mark's column left of the text
constexpr int kPopupArrowColumn = 18;
constexpr int kShortcutGap = 24;

constexpr char kFontPattern[] = "IPAPGothic,IPAGothic,sans-serif:pixelsize=13";

// An item's text as shown: "&" marks the next character as the mnemonic ("&&" is one "&"),
// and a tab sets off a shortcut shown at the right.
struct Label {
    std::string text;      // UTF-8, without the marks
    std::string shortcut;  // UTF-8
    size_t mnemonicAt = std::string::npos;  // byte offset of the underlined character in text
    size_t mnemonicLength = 0;
    char mnemonic = 0;  // the character in lower case, when it is one byte
};

Label LabelOf(const char* codePageText) {
    std::string utf8;
    CodePageToUtf8(932, codePageText, &utf8);
    Label label;
    std::string* into = &label.text;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\t' && into == &label.text) {
            into = &label.shortcut;
            continue;
        }
        if (c == '&' && i + 1 < utf8.size()) {
            ++i;
            if (utf8[i] != '&' && into == &label.text && label.mnemonicAt == std::string::npos) {
                label.mnemonicAt = label.text.size();
                size_t length = 1;
                while (i + length < utf8.size() && (static_cast<unsigned char>(utf8[i + length]) & 0xC0) == 0x80)
                    ++length;
                label.mnemonicLength = length;
                if (length == 1) label.mnemonic = static_cast<char>(std::tolower(static_cast<unsigned char>(utf8[i])));
                into->append(utf8, i, length);
                i += length - 1;
                continue;
            }
        }
        into->push_back(c);
    }
    return label;
}

struct Entry {
    MenuItemInfo info;
    Label label;
    int start = 0;  // left on the bar, top in a popup
    int end = 0;
    bool separator() const { return info.type == kMenuItemSeparator; }
    bool enabled() const { return !separator() && (info.state & kMenuItemDisabled) == 0; }
};

std::vector<Entry> EntriesOf(const Menu* menu) {
    std::vector<Entry> entries;
    const int count = CountMenuItems(menu);
    for (int position = 0; position < count; ++position) {
        Entry entry;
        if (!GetMenuItem(menu, position, &entry.info)) continue;
        if (!entry.separator()) entry.label = LabelOf(entry.info.text);
        entries.push_back(std::move(entry));
    }
    return entries;
}

struct Popup {
    ::Window xWindow = 0;
    int x = 0, y = 0, width = 0, height = 0;  // on the desktop
    std::vector<Entry> entries;
    int hot = -1;
};

struct Strip {
    Window* window = nullptr;
    StripParent parent;
    ::Window bar = 0;
    XftFont* font = nullptr;
    int width = 0;
    int height = 0;
    const Menu* menu = nullptr;  // the menu the items were read from
    bool mapped = true;          // the bar shows
    std::vector<Entry> items;
    int hot = -1;         // the highlighted item of the bar
    bool open = false;    // the menu holds the pointer and the keyboard
    int barX = 0, barY = 0;  // the bar's origin on the desktop while open
    std::vector<Popup> popups;  // the open chain, outermost first
};

std::vector<std::unique_ptr<Strip>> strips;

Strip* StripOf(const Window* window) {
    for (auto& strip : strips) {
        if (strip->window == window) return strip.get();
    }
    return nullptr;
}

int Baseline(const Strip& strip, int top, int height) {
    if (strip.font == nullptr) return top + height - 5;
    return top + (height - (strip.font->ascent + strip.font->descent)) / 2 + strip.font->ascent;
}

void DrawLabel(StripPainter& painter, const Strip& strip, const Label& label, int x, int baseline, uint32_t rgb) {
    painter.Text(strip.font, x, baseline, label.text, rgb);
    if (label.mnemonicAt == std::string::npos) return;
    Display* display = strip.parent.display;
    const int before = TextWidth(display, strip.font, std::string_view(label.text).substr(0, label.mnemonicAt));
    const int width =
        TextWidth(display, strip.font, std::string_view(label.text).substr(label.mnemonicAt, label.mnemonicLength));
    painter.Fill(x + before, baseline + 2, width, 1, rgb);
}

void LayOutBar(Strip& strip) {
    strip.menu = strip.window->menu;
    strip.items = EntriesOf(strip.menu);
    int x = 2;
    for (Entry& item : strip.items) {
        item.start = x;
        if (!item.separator()) x += TextWidth(strip.parent.display, strip.font, item.label.text) + 2 * kBarItemPadding;
        item.end = x;
    }
}

void DrawBar(const Strip& strip) {
    if (strip.bar == 0) return;  // destroyed by another program
    StripPainter painter(strip.parent.display, strip.bar, strip.width, strip.height);
    painter.Fill(0, 0, strip.width, strip.height, kStripBackground);
    painter.Fill(0, strip.height - 1, strip.width, 1, kStripSeparator);
    for (size_t i = 0; i < strip.items.size(); ++i) {
        const Entry& item = strip.items[i];
        if (item.separator()) continue;
        const bool hot = strip.open && static_cast<int>(i) == strip.hot;
        uint32_t text = item.enabled() ? kText : kDisabledText;
        if (hot) {
            painter.Fill(item.start, 1, item.end - item.start, strip.height - 2,
                         item.enabled() ? kHighlight : kDisabledHighlight);
            if (item.enabled()) text = kHighlightText;
        }
        DrawLabel(painter, strip, item.label, item.start + kBarItemPadding, Baseline(strip, 0, strip.height), text);
    }
}

void DrawCheckMark(StripPainter& painter, int x, int y, uint32_t rgb) {
    for (int i = 0; i < 3; ++i) painter.Fill(x + i, y + 3 + i, 2, 2, rgb);
    for (int i = 0; i < 5; ++i) painter.Fill(x + 3 + i, y + 4 - i, 2, 2, rgb);
}

void DrawArrow(StripPainter& painter, int x, int y, uint32_t rgb) {
    for (int i = 0; i < 4; ++i) painter.Fill(x + i, y + i, 1, 7 - 2 * i, rgb);
}

void DrawPopup(const Strip& strip, const Popup& popup) {
    StripPainter painter(strip.parent.display, popup.xWindow, popup.width, popup.height);
    painter.Fill(0, 0, popup.width, popup.height, kPopupBorder);
    painter.Fill(1, 1, popup.width - 2, popup.height - 2, kPopupBackground);
    for (size_t i = 0; i < popup.entries.size(); ++i) {
        const Entry& entry = popup.entries[i];
        if (entry.separator()) {
            painter.Fill(4, entry.start + kSeparatorHeight / 2, popup.width - 8, 1, kStripSeparator);
            continue;
        }
        const int height = entry.end - entry.start;
        uint32_t text = entry.enabled() ? kText : kDisabledText;
        if (static_cast<int>(i) == popup.hot) {
            painter.Fill(2, entry.start, popup.width - 4, height, entry.enabled() ? kHighlight : kDisabledHighlight);
            if (entry.enabled()) text = kHighlightText;
        }
        if (entry.info.state & kMenuItemChecked) DrawCheckMark(painter, 7, entry.start + height / 2 - 4, text);
        const int baseline = Baseline(strip, entry.start, height);
        DrawLabel(painter, strip, entry.label, kPopupGutter, baseline, text);
        if (!entry.label.shortcut.empty()) {
            const int width = TextWidth(strip.parent.display, strip.font, entry.label.shortcut);
            painter.Text(strip.font, popup.width - kPopupArrowColumn - width, baseline, entry.label.shortcut, text);
        }
        if (entry.info.submenu != nullptr) DrawArrow(painter, popup.width - 12, entry.start + height / 2 - 3, text);
    }
}

void ClosePopupsAfter(Strip& strip, size_t keep) {
    while (strip.popups.size() > keep) {
        if (strip.popups.back().xWindow != 0) XDestroyWindow(strip.parent.display, strip.popups.back().xWindow);
        strip.popups.pop_back();
    }
    XFlush(strip.parent.display);
}

int FirstSelectable(const std::vector<Entry>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].separator()) return static_cast<int>(i);
    }
    return -1;
}

// Opens the submenu as a popup with its top-left corner near the desktop point, kept on screen.
void OpenPopup(Strip& strip, const Menu* menu, int x, int y, int flipX, bool selectFirst) {
    Display* display = strip.parent.display;
    Popup popup;
    popup.entries = EntriesOf(menu);
    int textWidth = 0, shortcutWidth = 0, top = 2;
    for (Entry& entry : popup.entries) {
        entry.start = top;
        top += entry.separator() ? kSeparatorHeight : kPopupItemHeight;
        entry.end = top;
        if (entry.separator()) continue;
        textWidth = std::max(textWidth, TextWidth(display, strip.font, entry.label.text));
        shortcutWidth = std::max(shortcutWidth, TextWidth(display, strip.font, entry.label.shortcut));
    }
    popup.width = kPopupGutter + textWidth + (shortcutWidth > 0 ? kShortcutGap + shortcutWidth : 0) + kPopupArrowColumn;
    popup.height = top + 2;
    const int screen = DefaultScreen(display);
    const int screenWidth = DisplayWidth(display, screen), screenHeight = DisplayHeight(display, screen);
    if (x + popup.width > screenWidth) x = std::max(flipX - popup.width, 0);
    if (y + popup.height > screenHeight) y = std::max(screenHeight - popup.height, 0);
    popup.x = x;
    popup.y = y;
    popup.hot = selectFirst ? FirstSelectable(popup.entries) : -1;

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.save_under = True;
    attributes.background_pixel = WhitePixel(display, screen);
    attributes.border_pixel = 0;
    attributes.colormap = DefaultColormap(display, screen);
    // its destruction by another program is noticed (StructureNotifyMask)
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    popup.xWindow = XCreateWindow(display, RootWindow(display, screen), x, y, popup.width, popup.height, 0,
                                  DefaultDepth(display, screen), InputOutput, DefaultVisual(display, screen),
                                  CWOverrideRedirect | CWSaveUnder | CWBackPixel | CWBorderPixel | CWColormap |
                                      CWEventMask,
                                  &attributes);
    // noted as the bar's windows are: what was sent about it after another program destroyed it
    // may be refused once the popup has closed
    NoteStripResource(popup.xWindow);
    XMapRaised(display, popup.xWindow);
    strip.popups.push_back(std::move(popup));
    DrawPopup(strip, strip.popups.back());
}

// The menu takes the pointer and the keyboard until it closes; false, with neither taken, when
// the server gives either to no one but another program (or the bar is not viewable).
bool OpenMenu(Strip& strip) {
    if (strip.open) return true;
    Display* display = strip.parent.display;
    ::Window child = 0;
    XTranslateCoordinates(display, strip.bar, DefaultRootWindow(display), 0, 0, &strip.barX, &strip.barY, &child);
    const int pointer =
        XGrabPointer(display, strip.bar, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
    const int keyboard = pointer == GrabSuccess ? XGrabKeyboard(display, strip.bar, False, GrabModeAsync,
                                                                GrabModeAsync, CurrentTime)
                                                : GrabNotViewable;
    if (pointer != GrabSuccess || keyboard != GrabSuccess) {
        if (pointer == GrabSuccess) XUngrabPointer(display, CurrentTime);
        XFlush(display);
        WriteDebugOutput(
            "platform: the menu was not opened: another program holds the pointer or the keyboard\n");
        return false;
    }
    strip.open = true;
    return true;
}

void CloseMenu(Strip& strip) {
    ClosePopupsAfter(strip, 0);
    if (strip.open) {
        XUngrabPointer(strip.parent.display, CurrentTime);
        XUngrabKeyboard(strip.parent.display, CurrentTime);
        // keys held when the menu took the keyboard (Alt of Alt+letter) were let go unseen
        SDL_ResetKeyboard();
    }
    strip.open = false;
    strip.hot = -1;
    DrawBar(strip);
}

void Choose(Strip& strip, uint16_t id) {
    CloseMenu(strip);
    PostWindowMessage(strip.window, WM_COMMAND, id, 0);
}

// Highlights the bar's item and drops its popup down (an item without one is chosen on release).
void SelectBarItem(Strip& strip, int index, bool selectFirst) {
    ClosePopupsAfter(strip, 0);
    strip.hot = index;
    const Entry& item = strip.items[index];
    if (item.enabled() && item.info.submenu != nullptr)
        OpenPopup(strip, item.info.submenu, strip.barX + item.start, strip.barY + strip.height, strip.barX + item.end,
                  selectFirst);
    DrawBar(strip);
}

// Enter on an item, or a click on it: a submenu opens beside it, a command is chosen.
void Activate(Strip& strip, size_t level, int index, bool fromKeyboard) {
    Popup& popup = strip.popups[level];
    const Entry& entry = popup.entries[index];
    if (!entry.enabled()) return;
    if (entry.info.submenu == nullptr) {
        Choose(strip, entry.info.id);
        return;
    }
    ClosePopupsAfter(strip, level + 1);
    const Popup& holder = strip.popups[level];
    OpenPopup(strip, entry.info.submenu, holder.x + holder.width - 3, holder.y + entry.start - 2, holder.x + 3,
              fromKeyboard);
}

int NextSelectable(const std::vector<Entry>& entries, int from, int step) {
    const int count = static_cast<int>(entries.size());
    if (count == 0) return -1;
    int index = from;
    for (int tries = 0; tries < count; ++tries) {
        index = ((index + step) % count + count) % count;
        if (!entries[index].separator()) return index;
    }
    return from;
}

int FindMnemonic(const std::vector<Entry>& entries, char character) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].separator() && entries[i].label.mnemonic == character) return static_cast<int>(i);
    }
    return -1;
}

// Where a desktop point falls: the bar's item (level -1), a popup's entry, or nothing.
struct Place {
    int level = -2;  // -2 nowhere of ours, -1 the bar, else the popup's index
    int index = -1;
};

Place Locate(const Strip& strip, int x, int y) {
    for (int level = static_cast<int>(strip.popups.size()) - 1; level >= 0; --level) {
        const Popup& popup = strip.popups[level];
        if (x < popup.x || x >= popup.x + popup.width || y < popup.y || y >= popup.y + popup.height) continue;
        Place place{level, -1};
        for (size_t i = 0; i < popup.entries.size(); ++i) {
            const int top = popup.y + popup.entries[i].start, bottom = popup.y + popup.entries[i].end;
            if (y >= top && y < bottom && !popup.entries[i].separator()) place.index = static_cast<int>(i);
        }
        return place;
    }
    if (y < strip.barY || y >= strip.barY + strip.height || x < strip.barX || x >= strip.barX + strip.width) return {};
    Place place{-1, -1};
    for (size_t i = 0; i < strip.items.size(); ++i) {
        const int left = strip.barX + strip.items[i].start, right = strip.barX + strip.items[i].end;
        if (x >= left && x < right && !strip.items[i].separator()) place.index = static_cast<int>(i);
    }
    return place;
}

void FollowPointer(Strip& strip, int x, int y) {
    const Place place = Locate(strip, x, y);
    if (place.level == -1) {
        // another item of the bar takes over while a popup is down
        if (place.index >= 0 && place.index != strip.hot && !strip.popups.empty()) SelectBarItem(strip, place.index, false);
        return;
    }
    if (place.level < 0 || place.index < 0) return;
    Popup& popup = strip.popups[place.level];
    if (popup.hot == place.index) return;
    popup.hot = place.index;
    ClosePopupsAfter(strip, place.level + 1);
    DrawPopup(strip, popup);
    const Entry& entry = popup.entries[place.index];
    if (entry.enabled() && entry.info.submenu != nullptr) Activate(strip, place.level, place.index, false);
}

void PressPointer(Strip& strip, const XButtonEvent& event) {
    if (event.button != Button1) {
        if (strip.open && Locate(strip, event.x_root, event.y_root).level == -2) CloseMenu(strip);
        return;
    }
    if (!strip.open) {
        // a press on the bar itself, in its own coordinates
        for (size_t i = 0; i < strip.items.size(); ++i) {
            const Entry& item = strip.items[i];
            if (item.separator() || event.x < item.start || event.x >= item.end) continue;
            if (OpenMenu(strip)) SelectBarItem(strip, static_cast<int>(i), false);
            return;
        }
        return;
    }
    const Place place = Locate(strip, event.x_root, event.y_root);
    if (place.level == -2) {
        CloseMenu(strip);  // a press elsewhere closes the menu and goes nowhere
    } else if (place.level == -1 && place.index >= 0) {
        if (place.index == strip.hot && !strip.popups.empty()) {
            CloseMenu(strip);
        } else {
            SelectBarItem(strip, place.index, false);
        }
    }
}

void ReleasePointer(Strip& strip, const XButtonEvent& event) {
    if (!strip.open || event.button != Button1) return;
    const Place place = Locate(strip, event.x_root, event.y_root);
    if (place.index < 0) return;
    if (place.level == -1) {
        const Entry& item = strip.items[place.index];
        if (place.index == strip.hot && item.enabled() && item.info.submenu == nullptr) Choose(strip, item.info.id);
        return;
    }
    const Entry& entry = strip.popups[place.level].entries[place.index];
    if (entry.info.submenu == nullptr) Activate(strip, place.level, place.index, false);
}

void MoveAlongBar(Strip& strip, int step) {
    const bool dropped = !strip.popups.empty();
    const int next = NextSelectable(strip.items, strip.hot < 0 ? 0 : strip.hot, step);
    if (next < 0) return;
    if (dropped) {
        SelectBarItem(strip, next, true);
    } else {
        strip.hot = next;
        DrawBar(strip);
    }
}

void PressKey(Strip& strip, XKeyEvent& event) {
    char typed[8] = {};
    KeySym key = 0;
    const int length = XLookupString(&event, typed, sizeof typed - 1, &key, nullptr);
    Popup* last = strip.popups.empty() ? nullptr : &strip.popups.back();
    switch (key) {
        case XK_Escape:
            if (strip.popups.size() > 1 || (last != nullptr && strip.hot >= 0)) {
                ClosePopupsAfter(strip, strip.popups.size() - 1);
                DrawBar(strip);
            } else {
                CloseMenu(strip);
            }
            return;
        case XK_F10:
        case XK_Alt_L:
        case XK_Alt_R:
            CloseMenu(strip);
            return;
        case XK_Left:
            if (strip.popups.size() > 1) {
                ClosePopupsAfter(strip, strip.popups.size() - 1);
            } else {
                MoveAlongBar(strip, -1);
            }
            return;
        case XK_Right:
            if (last != nullptr && last->hot >= 0 && last->entries[last->hot].info.submenu != nullptr &&
                last->entries[last->hot].enabled()) {
                Activate(strip, strip.popups.size() - 1, last->hot, true);
            } else {
                MoveAlongBar(strip, 1);
            }
            return;
        case XK_Up:
        case XK_Down:
            if (last == nullptr) {
                if (strip.hot >= 0) SelectBarItem(strip, strip.hot, true);
                return;
            }
            last->hot = NextSelectable(last->entries, last->hot < 0 ? (key == XK_Down ? -1 : 0) : last->hot,
                                       key == XK_Down ? 1 : -1);
            DrawPopup(strip, *last);
            return;
        case XK_Return:
        case XK_KP_Enter:
            if (last != nullptr) {
                if (last->hot >= 0) Activate(strip, strip.popups.size() - 1, last->hot, true);
            } else if (strip.hot >= 0) {
                const Entry& item = strip.items[strip.hot];
                if (item.info.submenu != nullptr) {
                    SelectBarItem(strip, strip.hot, true);
                } else if (item.enabled()) {
                    Choose(strip, item.info.id);
                }
            }
            return;
        default:
            break;
    }
    if (length != 1) return;
    const char character = static_cast<char>(std::tolower(static_cast<unsigned char>(typed[0])));
    if (last != nullptr) {
        const int index = FindMnemonic(last->entries, character);
        if (index >= 0) {
            last->hot = index;
            DrawPopup(strip, *last);
            Activate(strip, strip.popups.size() - 1, index, true);
        }
        return;
    }
    const int index = FindMnemonic(strip.items, character);
    if (index >= 0) SelectBarItem(strip, index, true);
}

void CloseStrip(Window* window);

// Another program destroyed the bar's window: the strip goes without a request about the gone
// window, and is made again while its window is there.
void RemakeDestroyedBar(Strip& strip) {
    Window* window = strip.window;
    const StripParent parent = strip.parent;
    strip.bar = 0;
    CloseStrip(window);
    WriteDebugOutput("platform: another program destroyed the menu bar's window; it is made again\n");
    if (ParentStillExists(parent)) UpdateMenuStrip(window);
}

void HandleStripEvent(const XEvent& event) {
    for (auto& owned : strips) {
        Strip& strip = *owned;
        if (event.xany.display != strip.parent.display) continue;
        if (event.xany.window == strip.bar) {
            switch (event.type) {
                case DestroyNotify:
                    RemakeDestroyedBar(strip);  // strip is gone
                    return;
                case Expose:
                    if (event.xexpose.count == 0) DrawBar(strip);
                    break;
                case ButtonPress:
                    PressPointer(strip, event.xbutton);
                    break;
                case ButtonRelease:
                    ReleasePointer(strip, event.xbutton);
                    break;
                case MotionNotify:
                    if (!strip.open) break;
                    // while the menu holds the pointer, its moves come here only
                    SetCursorScreenPositionRecord(event.xmotion.x_root, event.xmotion.y_root);
                    FollowPointer(strip, event.xmotion.x_root, event.xmotion.y_root);
                    break;
                case KeyPress:
                    if (strip.open) {
                        XKeyEvent key = event.xkey;
                        PressKey(strip, key);
                    }
                    break;
                default:
                    break;
            }
            return;
        }
        for (Popup& popup : strip.popups) {
            if (event.xany.window != popup.xWindow) continue;
            if (event.type == DestroyNotify) {
                // Another program destroyed the popup: the menu closes and lets the pointer go,
                // or the next press anywhere would only close it.
                popup.xWindow = 0;
                CloseMenu(strip);
            } else if (event.type == Expose && event.xexpose.count == 0) {
                DrawPopup(strip, popup);
            }
            return;
        }
    }
}

// A framed window's bar has rows of its own and always shows; one over the client area shows
// unless a device covers it (ShowMenuBarOverClient).
void ApplyBarShown(Strip& strip) {
    const bool shown = strip.window->clientTop > 0 || strip.window->menuBarOverClientShown;
    if (shown == strip.mapped) return;
    strip.mapped = shown;
    if (shown) {
        XMapRaised(strip.parent.display, strip.bar);
    } else {
        CloseMenu(strip);
        XUnmapWindow(strip.parent.display, strip.bar);
    }
    XFlush(strip.parent.display);
}

void CloseStrip(Window* window) {
    auto found = std::find_if(strips.begin(), strips.end(), [window](const auto& strip) { return strip->window == window; });
    if (found == strips.end()) return;
    Strip& strip = **found;
    CloseMenu(strip);
    if (strip.font != nullptr) XftFontClose(strip.parent.display, strip.font);
    if (strip.bar != 0) XDestroyWindow(strip.parent.display, strip.bar);
    XFlush(strip.parent.display);
    strips.erase(found);
}

Strip* OpenStrip(Window* window) {
    auto strip = std::make_unique<Strip>();
    if (!FindStripParent(window, &strip->parent)) return nullptr;
    strip->window = window;
    strip->width = window->width;
    strip->height = kMenuBarHeight;
    strip->font = XftFontOpenName(strip->parent.display, DefaultScreen(strip->parent.display), kFontPattern);
    strip->bar = CreateStripWindow(strip->parent, 0, 0, strip->width, strip->height,
                                   ExposureMask | ButtonPressMask | ButtonReleaseMask);
    WatchStripEvents(HandleStripEvent);
    LayOutBar(*strip);
    DrawBar(*strip);
    strips.push_back(std::move(strip));
    return strips.back().get();
}

}  // namespace

namespace window_detail {

bool DrawsMenuStrips() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::string_view(driver) == "x11";
}

void UpdateMenuStrip(Window* window) {
    if (window == nullptr || window->adopted) return;
    const bool wanted = window->alive && window->menu != nullptr && DrawsMenuStrips();
    Strip* strip = StripOf(window);
    if (!wanted) {
        CloseStrip(window);
        strip = nullptr;
    } else if (strip == nullptr) {
        strip = OpenStrip(window);
    } else if (strip->menu != window->menu) {
        CloseMenu(*strip);
        LayOutBar(*strip);
        DrawBar(*strip);
    } else if (strip->width != window->width) {
        strip->width = window->width;
        XResizeWindow(strip->parent.display, strip->bar, std::max(strip->width, 1), strip->height);
        DrawBar(*strip);
    }
    // a framed window holds the bar in rows of its own above the client area; a bare one
    // shows it over the client area's top
    const int top = strip != nullptr ? MenuBarHeightOf(window) : 0;
    if (top != window->clientTop && window->alive) {
        const int given = window->clientTop - top;  // rows the bar gives up (or takes, below 0)
        window->clientTop = top;
        if (window->maximised && !window->fullScreen) {
            // the window manager holds the SDL window's place and size: the client area grows
            NoteWindowMoved(window, window->x, window->y - given, false);
            NoteWindowResized(window, window->width, window->height + given, false);
        } else if (!window->fullScreen) {
            // (a full-screen window's bar changes on its way out of full screen, which places it)
            AskWindowSize(window, window->width, window->height + top);
            AskWindowPlace(window, window->x, window->y - top);
        }
        PlaceToolbarStrips(window);
        ApplySizingHints(window);  // the rows above the picture changed
    }
    if (strip != nullptr) ApplyBarShown(*strip);
}

void CloseWindowMenu(Window* window) {
    Strip* strip = StripOf(window);
    if (strip != nullptr && strip->open) CloseMenu(*strip);
}

bool IsStripResource(unsigned long id) {
    if (id == 0) return false;
    for (const auto& strip : strips) {
        if (strip->bar == id) return true;
        for (const Popup& popup : strip->popups) {
            if (popup.xWindow == id) return true;
        }
    }
    return IsToolbarWindow(id) ||
           std::find(stripResources.begin(), stripResources.end(), id) != stripResources.end();
}

int HitTestMenuStrip(const Window* window, int screenX, int screenY) {
    const Strip* strip = StripOf(window);
    if (strip == nullptr || !strip->mapped) return 0;
    const int left = window->x, top = window->y - window->clientTop;
    const bool over = screenX >= left && screenX < left + strip->width && screenY >= top && screenY < top + strip->height;
    return over ? kHitMenu : 0;
}

bool EnterMenuFromKeyboard(Window* window, int character) {
    Strip* strip = StripOf(window);
    if (strip == nullptr || !strip->mapped || strip->items.empty()) return false;
    if (strip->open) {
        CloseMenu(*strip);
        return true;
    }
    int index = character == 0 ? FirstSelectable(strip->items) : FindMnemonic(strip->items, static_cast<char>(character));
    if (index < 0 || !OpenMenu(*strip)) return false;
    if (character == 0) {
        strip->hot = index;
        DrawBar(*strip);
    } else {
        SelectBarItem(*strip, index, true);
    }
    return true;
}

}  // namespace window_detail

void ShowMenuBarOverClient(Window* window, bool shown) {
    if (LiveWindow(window) == nullptr) return;
    window->menuBarOverClientShown = shown;
    if (Strip* strip = StripOf(window)) ApplyBarShown(*strip);
}

bool IsMenuOpen(const Window* window) {
    const Strip* strip = StripOf(window);
    return strip != nullptr && strip->open;
}

void DrawMenuBar(Window* window) {
    Strip* strip = StripOf(window);
    if (strip == nullptr) return;
    // an open menu keeps the items it shows until it closes
    if (!strip->open) LayOutBar(*strip);
    DrawBar(*strip);
}

namespace test_surface {

bool ReadMenuBarItemRect(Window* window, int position, WindowRect* rect) {
    Strip* strip = StripOf(window);
    if (strip == nullptr || position < 0 || position >= static_cast<int>(strip->items.size())) return false;
    const int top = window->y - window->clientTop;
    *rect = {window->x + strip->items[position].start, top, window->x + strip->items[position].end,
             top + strip->height};
    return true;
}

bool ReadOpenMenuItemRect(Window* window, uint16_t id, WindowRect* rect) {
    Strip* strip = StripOf(window);
    if (strip == nullptr) return false;
    for (const Popup& popup : strip->popups) {
        for (const Entry& entry : popup.entries) {
            if (entry.separator() || entry.info.id != id) continue;
            *rect = {popup.x + 2, popup.y + entry.start, popup.x + popup.width - 2, popup.y + entry.end};
            return true;
        }
    }
    return false;
}

std::vector<unsigned long> ListOpenMenuPopups(Window* window) {
    std::vector<unsigned long> ids;
    if (Strip* strip = StripOf(window)) {
        for (const Popup& popup : strip->popups) ids.push_back(popup.xWindow);
    }
    return ids;
}

unsigned long MenuBarNativeWindow(Window* window) {
    Strip* strip = StripOf(window);
    return strip != nullptr ? strip->bar : 0;
}

}  // namespace test_surface

#else  // no X11: menus stay records

namespace window_detail {

bool DrawsMenuStrips() {
    return false;
}

void UpdateMenuStrip(Window*) {}

void CloseWindowMenu(Window*) {}

bool IsStripResource(unsigned long) {
    return false;
}

int HitTestMenuStrip(const Window*, int, int) {
    return 0;
}

bool EnterMenuFromKeyboard(Window*, int) {
    return false;
}

}  // namespace window_detail

void ShowMenuBarOverClient(Window*, bool) {}

bool IsMenuOpen(const Window*) {
    return false;
}

void DrawMenuBar(Window*) {}

namespace test_surface {

bool ReadMenuBarItemRect(Window*, int, WindowRect*) {
    return false;
}

bool ReadOpenMenuItemRect(Window*, uint16_t, WindowRect*) {
    return false;
}

std::vector<unsigned long> ListOpenMenuPopups(Window*) {
    return {};
}

unsigned long MenuBarNativeWindow(Window*) {
    return 0;
}

}  // namespace test_surface

#endif

}  // namespace platform
