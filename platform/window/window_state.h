// The records platform/window's sources share: windows, the message queue's helpers and
// the keyboard and mouse state. Private to platform/window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/window/size_watch.h"
#include "platform/window/window.h"

struct SDL_Window;
union SDL_Event;

namespace platform {

// The SDL window's origin the platform asked for, while it is awaited (wanted): the window
// manager may put the window elsewhere on its way (before it knows its frame or the screen's new
// size), and what it passes meanwhile is not the window's place.
struct PlaceWatch {
    bool wanted = false;
    int x = 0;
    int y = 0;
    // What the window system was last asked for (the frame's origin), the number of that request,
    // when it was asked (0: not yet, it waits for an awaited size), whether a notice made after it
    // has come, and how many times it was asked again.
    int requestedX = 0;
    int requestedY = 0;
    unsigned long askedFrom = 0;
    uint32_t askedAt = 0;
    bool answered = false;
    int askedAgain = 0;
};

// How far a window manager's frame reaches out from the window it holds, on each side.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};

struct Window {
    std::atomic<bool> alive{true};
    SDL_Window* sdl = nullptr;
    uint32_t sdlId = 0;
    std::string className;
    WindowProcedure procedure = nullptr;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    // client origin on the desktop and client size: ours, not read back from SDL
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool visible = false;
    bool minimised = false;
    bool maximised = false;
    bool active = false;
    // The window manager was asked to minimise the window (when) and has not been heard of since:
    // asked again (a program deactivated twice), it could minimise a window a person has just given
    // back.
    bool minimiseAsked = false;
    uint32_t minimiseAskedAt = 0;
    // When the window system said the focus left, while that is not yet told (0: none): it is told
    // as the window's deactivation once it lasted (TellLastingFocusLosses), after the window asked
    // for it back once where the window manager let go of it and took it again.
    uint32_t focusLostAt = 0;
    bool focusAskedBack = false;
    // When the window was asked to show (mapped) while the X server has not said it is (0: nothing
    // awaited): a window manager that is stopped, still starting or took over from another may
    // never answer that request, which is then asked again now and then (AskUnansweredShowsAgain).
    uint32_t showAskedAt = 0;
    // When the X server last unmapped the window for someone else (a window manager taking it into
    // a new frame, or letting go of it); 0 for never.
    uint32_t unmappedAt = 0;
    // The window manager's window that holds this one (its frame), whose moves move the window
    // without a notice of the window's own; 0 for none.
    unsigned long frameWindow = 0;
    bool fullScreen = false;
    // A change of the display's mode or of the window came while it was minimised: the full
    // screen follows once it is back (UpdateFullScreen).
    bool fullScreenUpdateMissed = false;
    bool inputMethodEnabled = true;
    Menu* menu = nullptr;  // the attached menu bar
    // Rows of the SDL window above the client area: the drawn menu bar (X11), 0 elsewhere.
    int clientTop = 0;
    // The frame the window manager gave the window while it had a caption and was neither
    // maximised nor full screen, once it gave one (frameKnown): what its window rectangle holds.
    FrameExtents frame;
    bool frameKnown = false;
    // A bar drawn over the client area's top (a bare window's) shows: off while a device
    // covers it (ShowMenuBarOverClient).
    bool menuBarOverClientShown = true;
    bool adopted = false;  // made outside the platform (AdoptNativeWindow)
    // The window's size: what it has, what the platform asked for and awaits, what a person's
    // drag is doing (size_watch.h); and the place the platform asked for.
    window_detail::SizeWatch sizes;
    PlaceWatch place;
    // The sizing limits the program gave (SetWindowSizingLimits), told to the window manager as
    // the window's size hints while a person may drag its frame.
    SizingLimits sizingLimits;
    // The engine's full screen covers the display (KeepCoveringTheDisplay): since when that is awaited
    // (0: it does, or nothing is awaited), and how the window manager holds it once it covers: held
    // (a let-go is then its toggle taking the full screen away), or asked once more to hold it.
    uint32_t coverAwaitedSince = 0;
    enum class FullScreenHold { None, AskedAgain, Held } fullScreenHold = FullScreenHold::None;
    // A window the window manager held maximised when it went full screen comes back maximised,
    // at the place it had then (the SDL window's).
    bool maximisedBeforeFullScreen = false;
    WindowRect maximisedPlace;
    // Back from full screen (FollowFullScreenReturn): when the window manager was last asked on the
    // way (to let go of the full screen, or to maximise the window again; 0: not on the way back),
    // the number of the leave's first request until a notice of the window manager's state answers
    // it (then 0), how often it was asked again, and what it is to give back.
    uint32_t returnAskedAt = 0;
    unsigned long leaveFrom = 0;
    int returnAskedAgain = 0;
    enum class ReturnMaximise { No, Wanted, Asked } maximiseOnReturn = ReturnMaximise::No;
    // the area still to paint, and whether BeginPaint has it
    bool paintPending = false;
    WindowRect paintArea;
};

namespace window_detail {

// Windows, menus and toolbars keep their records for the process's life once made, so that
// a stale pointer is only ever "not alive", never a new object or freed memory.
template <typename Record>
Record* KeepForTheProcess(std::unique_ptr<Record> record) {
    static std::vector<std::unique_ptr<Record>> records;
    records.push_back(std::move(record));
    return records.back().get();
}

// The record while it is alive, else nullptr.
template <typename Record>
Record* LiveRecord(const Record* record) {
    return (record != nullptr && record->alive) ? const_cast<Record*>(record) : nullptr;
}

// Live and destroyed windows; records stay, so a stale pointer is only ever "not alive".
std::vector<Window*>& AllWindows();
Window* LiveWindow(Window* window);

// Sent and posted messages that windows make when their state changes.
// Records the window's activation and tells its procedure (sent, or posted); a deactivation
// closes its open menu.
void NoteActivation(Window* window, bool active, bool send);
// The SDL side of the style bits: border, frame, stacking. SDL leaves them alone while the
// window is full screen.
void ApplyStyleToSdl(Window* window);
// Records a new client origin or size and tells the window's procedure (sent).
void NoteWindowMoved(Window* window, int x, int y, bool send);
void NoteWindowResized(Window* window, int width, int height, bool send);
// What the attached menu bar takes from the top of the window rectangle (0 without one, or
// for a bare popup window).
int MenuBarHeightOf(const Window* window);
// What the window rectangle holds around the client area, as positive widths: the menu bar at
// the top, and the window manager's frame around a window with a caption (a bare window is
// placed as its own client area, whatever a window manager hangs around it).
WindowRect SurroundOf(const Window* window);
// The window manager told the window's frame anew (it framed the window again, or changed it);
// a window it now reaches beyond the screen's top or left edge with is moved in.
void NoteWindowFrame(Window* window);
// Where a window manager frames a framed window, its frame stays on the screen: a title bar
// beyond the screen's top or left edge could not be taken to move the window. The client
// origin moves in as far as that needs.
void KeepFrameOnTheScreen(const Window* window, int* x, int* y);
// Menus (menu.cpp): whether a menu may become a window's bar (alive, no other window's bar),
// and the link between the two, without any change of the window's placement.
bool CanBeMenuBar(const Menu* menu);
// Whether the menu's item of that command (the first text item with the id, submenus
// searched) is disabled or grey; false when no item has the id.
bool IsMenuCommandDisabled(const Menu* menu, uint16_t id);
void AttachMenuRecord(Window* window, Menu* menu);
// Menu strips (menu_bar.cpp): the attached menu drawn as a bar in a child window at the top
// of the window's X window, with its popups and keyboard use. Without X11 (the offscreen
// driver) nothing is drawn and the menu stays a record.
// Whether bars are drawn at all (SDL's X11 driver).
bool DrawsMenuStrips();
// Makes, moves or removes the window's bar to match its menu, style and size; when the rows
// above the client area change, the SDL window is re-placed so the client area stays.
void UpdateMenuStrip(Window* window);
// Closes the window's open menu (its popups go, the pointer and keyboard are let go), as when
// the window is deactivated, minimised or hidden.
void CloseWindowMenu(Window* window);
// Whether a refused request was about a menu bar's or toolbar's window, or what its painting
// made, sent before the news that another program destroyed that window arrived.
bool IsStripResource(unsigned long id);
// kHitMenu over the window's drawn bar (desktop coordinates), else 0.
int HitTestMenuStrip(const Window* window, int screenX, int screenY);
// The system menu key (F10, Alt alone, or Alt with a mnemonic character; 0 for none):
// the bar takes the keyboard. false when the window has no drawn bar.
bool EnterMenuFromKeyboard(Window* window, int character);
// Toolbar strips (toolbar.cpp): the toolbars of the window follow its client area's top.
void PlaceToolbarStrips(Window* window);
// Moves and sizes the client area (desktop coordinates), telling the procedure.
void PlaceClientArea(Window* window, int x, int y, int width, int height, bool keepPosition, bool keepSize);

// Hands an SDL event to the other platform groups' observers (window.cpp).
void NotifySdlEventObservers(const SDL_Event& event);

// Turns one SDL event into messages (window_events.cpp).
void TranslateSdlEvent(const SDL_Event& event);
// The window system gave the window this size (of the SDL window, the rows above the client
// area included): the window follows it as it is, one the window manager holds (maximised,
// full screen) as a maximised one (WM_SIZE). When it may be a drag of the frame (mayBeDragged,
// and no window manager state holds it) the procedure sees the proposal first (WM_SIZING) and
// may ask for another (ApplySizingRule). false where the window had that size already.
bool FollowGivenSize(Window* window, int width, int sdlHeight, bool mayBeDragged);
// The window keeps its size: the procedure hears of it again (WM_SIZE), as a request that was
// refused may have changed what it made of the size.
void TellWindowSize(Window* window);
// The window was dragged to this client size (or the window manager gave it and is done): the
// procedure may change the proposal (WM_SIZING), and the window is asked for the size it keeps.
void ApplySizingRule(Window* window, int width, int clientHeight);

// The number the X server gives the window's connection's next request (0 off X11): a notice made
// once the server had taken it carries this number or a later one.
unsigned long NextRequestNumber(const Window* window);
// The sizes and places the platform asks the X server for, told from the ones the window
// manager or a person gives (size_requests.cpp). Each request says what it waits for; whatever
// the notices say on the way there is the window manager's on its way, however it orders its
// answers, and is not followed until the wait ends. A size given while nothing is awaited is
// followed as it comes and goes to the sizing rule once the window manager is done with it.
// Asks for a new size of the SDL window and waits for it. A size the window has already is
// waited for only when a window manager answers it although the size stays (evenIfKept: it
// may have another on the way, as after full screen).
void AskWindowSize(Window* window, int width, int sdlHeight, AwaitedAnswer answer = AwaitedAnswer::Request,
                   bool evenIfKept = false);
// SDL moves a window as it sizes one of a fixed size, or makes it one or not, by the frame it last
// heard of: the move is made again by the frame the window has or gets (SetSdlWindowSize sizes so).
void MoveAgainAfterSdl(Window* window);
void SetSdlWindowSize(Window* window, int width, int sdlHeight);
// Waits for a size that another request asks for (a change of the window manager's state that
// it answers with a size, as full screen; SDL asking again for the size it last heard of).
void AwaitWindowSize(Window* window, int width, int sdlHeight, AwaitedAnswer answer = AwaitedAnswer::Request,
                     bool evenIfKept = false);
// Asks for a new origin of the SDL window (the client origin less the rows above it), once an
// awaited size has come and the window shows (a window manager places a window it takes in by its
// own rules); once the window manager's answers settle, a window it put elsewhere is asked once more.
void AskWindowPlace(Window* window, int x, int sdlY);
// The same for a place asked for otherwise (where the window is made, for its first showing).
void WantWindowPlace(Window* window, int x, int sdlY);
// Moves the SDL window's origin there, asked of the X server by the frame the window has or gets.
void MoveSdlWindow(Window* window, int x, int sdlY);
// Around the first showing of a window: the window manager frames it around where it was made
// (exact), instead of putting the frame there; once it shows, a window's place is its frame's again.
void SetFirstPlacement(Window* window, bool exact);
// The X server's notice of the window's size, made once it had taken the connection's requests
// before this number.
void FollowNoticedSize(Window* window, unsigned long request, int width, int sdlHeight);
// The X server's notice of the window's place (or its frame's), made once it had taken the
// connection's requests before this number: where the window shows is read from the server.
void FollowNoticedPlace(Window* window, unsigned long request);
// The SDL window's origin on the screen as the X server has it, once the window shows; false
// before, or when it cannot be read.
bool ReadShownOrigin(const Window* window, int* x, int* y);
// Marks the notices of a size that the platform puts in front of the connection's queue for SDL's
// record alone (in the field of the window it is above, which names no window).
constexpr unsigned long kSdlSizeRecord = ~0ul;
// The X server's notice that the window manager changed the window's state (_NET_WM_STATE), made once
// the server had taken the connection's requests before this number.
void NoteWindowManagerState(Window* window, unsigned long request);
// At each pump: an awaited size the window manager answered with another and nothing more for a
// while is given up (the window keeps the size it gave), an ended drag goes to the sizing rule,
// a place not reached is asked again, the engine's full screen is held over the display and the
// way back from it followed.
void SettleWindowSizes();
// The size hints of the window that tell the window manager what the sizing rule keeps to.
void ApplySizingHints(Window* window);
// A focus loss that the window manager takes back at once is none: some let go of a window and
// take it again (jwm after every change of the screen's size, jwm and metacity when the frame
// changes), and the focus is with nobody or with the window manager meanwhile. Such a loss is
// told (WM_ACTIVATE) once it lasted a moment (a loss to another program's window at once); this
// tells the ones that did.
void TellLastingFocusLosses();
// A window the X server gave the focus without the window hearing of it is activated.
void FollowFocusGivenUnheard();
// The pointer's place on the screen once the events of a pass are translated: read from the X
// server after a pointer event of an X11 window (FollowsServerPointer), as the server tells it
// (SDL tells no move that leaves the pointer where it was in the window, which a move of the
// window with it does).
void NotePointerEvent(Window* window);
void ReadPointerAfterItsEvents();
// The X server unmapped the window (not at the platform's asking): noted for the focus losses and
// the window manager's full-screen hold.
void NoteWindowUnmapped(Window* window);
// The window manager iconified the window (minimised by a person, or as asked): the window is
// minimised and inactive.
void NoteWindowIconified(Window* window);
// Forgets the buttons and keys the translated events left down.
void ForgetTranslatedInput();
// The pointer moved to this place of the SDL window (a drawn menu bar's rows included), or came
// into it there: SDL tells no move of a pointer that came into the window where it moved to.
void TranslatePointerMoved(Window* window, int x, int sdlY);
// A pointer move waits in the queue as this record (the window, the mouse flags, the client
// position) until its turn, so the window hears of it after what was posted before it.
constexpr uint32_t kPointerMoved = 0x10000;
// At its turn: the window's hit test and cursor message; true, with the record turned into
// WM_MOUSEMOVE, when the pointer is over the client area.
bool TakePointerMove(Message* move);
// A button press tells the window's cursor as the pump takes it, in the same order.
void TellCursorOfPress(const Message& message);
// Queues WM_CLOSE to every live window, as when the session ends.
void AskEveryWindowToClose();
// SIGHUP (the terminal closed) and SIGQUIT end the program as SDL makes SIGINT and SIGTERM
// end it: noted here, every window is asked to close at the next look at the window system
// (TakeSessionEndSignal). SIGPIPE is ignored: a connection closed by the X server is a lost
// connection, not the process's end. Where the program handles or ignores one itself, it
// stays so.
void CatchSessionEndSignals();
// true once for each such signal.
bool TakeSessionEndSignal();
// Removes the queued messages of a destroyed window.
void DiscardMessagesOf(Window* window);
// The queue's lock-protected append.
void QueueMessage(const Message& message);

// Keyboard and mouse state (input_state.cpp).
// The virtual key and the set-1 scan code (0x80 added for the extended keys) of an SDL scan code.
struct KeyCodes {
    int virtualKey;
    int scanCode;
};
KeyCodes KeyCodesOfSdlScancode(int sdlScancode);
int SdlScancodeOfVirtualKey(int virtualKey);
// Applies a key or mouse message to the key state as the pump takes it.
void ApplyMessageToKeyState(const Message& message);
bool KeyStateDown(int virtualKey);
void SetCursorScreenPositionRecord(int x, int y);

// The window's clock (window_messages.cpp), in milliseconds: the timers' and every rule's that waits
// on the window system (test_surface::SetWindowClock moves it). A moment read from it is never 0,
// which stands for none.
uint32_t ClockNow();
uint32_t MomentNow();

// The input method (input_method.cpp).
// SDL_TEXTEDITING and SDL_TEXTEDITING_EXT into composition messages.
void TranslateComposition(const SDL_Event& event);
// Text typed into a window: true when it ended the window's composition and became its
// result, false when it is plain typed text.
bool TranslateCommittedText(Window* window, const char* utf8);

// The window system's connection (display_connection.cpp).
// A refused request is reported and the program goes on; a lost connection ends the run
// (SetWindowSystemLossCall). Called before the video start, which already talks to the window
// system.
void WatchWindowSystemErrors();
// Notes SDL's connection once its video has started: the one whose loss ends the run.
void NoteVideoConnection();
// Notes the window's connection, for a new one once it is lost, and asks for its events.
void WatchDisplayConnection(SDL_Window* window);
// Asks the window system for the events of an adopted window that SDL's own windows get.
void SelectAdoptedWindowEvents(SDL_Window* window);
// Whether the window's size changes are taken from the X server's own events (its X11
// windows); SDL's are followed elsewhere.
bool FollowsServerSizes(const Window* window);
// Whether the pointer's place on the screen is read from the X server (for its X11 windows)
// rather than made of SDL's place of it in the window, which is relative to where the window was
// when the event was made: the engine may have placed it elsewhere since.
bool FollowsServerPointer(const Window* window);
// Where the pointer is on the screen of the window's X server; false off X11.
bool ReadPointerOnScreen(const Window* window, int* x, int* y);
// The window system's own events that SDL leaves alone (SDL_SYSWMEVENT): a window of ours
// destroyed by another program is destroyed here too (WM_DESTROY), the size the server gives
// a window of ours is followed (FollowGivenSize), and a new size of the screen is the
// desktop's (WM_DISPLAYCHANGE).
void TranslateNativeEvent(const SDL_Event& event);
// Layered windows (layered_window.cpp). Around the making of a window of these extended
// styles: a layered one asks for a 32-bit visual while a compositor runs, so that its alpha
// can show; the second call drops the request.
void PrepareLayeredVisual(uint32_t exStyle);
void EndLayeredVisualRequest();

// Window shapes (window_shape.cpp): a window both transparent and layered lets the mouse
// through to what lies below (an empty input shape); any other has its whole input area.
void ApplyMousePassThrough(Window* window);

// Window managers (window_manager.cpp): whether one runs on the window's display (true off
// X11). Without one a request to minimise the window would be left undone, and nothing answers
// a change of the window manager's state.
bool HasWindowManager(const Window* window);
// Whether a window manager answers the window's requests and tells what it did with the window
// (an X11 window with one running): a request is then awaited, not taken for done (without one
// the server grants every request).
bool HearsFromTheWindowManager(const Window* window);
// The window manager's frame around the window as it tells it (_NET_FRAME_EXTENTS) or, where it
// tells none, as the window's place in the frame it was put into shows it (twm); all 0 for a
// window no frame holds. false when it cannot be read (not an X11 window, or a frame not fitted to
// the window yet).
bool ReadWindowFrame(const Window* window, FrameExtents* frame);
// The frame a window manager puts around a framed window before any of ours has one: asked of
// it once (_NET_REQUEST_FRAME_EXTENTS, on a window made for the question and never shown), or
// where it does not answer but tells the frames of the windows it holds, read off that window
// taken in minimised; all 0 where it tells none, or runs nowhere.
FrameExtents AskFrameOfAFramedWindow();
// The same asked of the window manager for a window of ours not yet shown; false where it does not
// answer.
bool AskFrameBeforeShowing(SDL_Window* window, FrameExtents* frame);
// Whether the window manager holds the window maximised or full screen: its size is then the
// window manager's, not one a drag of the frame proposes. (None where it takes no such state.)
struct WindowManagerPlacement {
    bool maximisedHorizontally = false;
    bool maximisedVertically = false;
    bool fullScreen = false;
};
WindowManagerPlacement ReadWindowManagerPlacement(const Window* window);
// Whether what the window manager holds counts as the window maximised: full screen, or maximised
// both ways. A full screen it has not let go of on the way back from the engine's is the way
// back's: told as maximised, the program would take it for its toggle to full screen.
bool HeldAsMaximised(const Window* window, const WindowManagerPlacement& placement);
// Whether a window manager runs that holds windows full screen when asked (_NET_WM_STATE_FULLSCREEN;
// not twm, and none without one).
bool AnswersFullScreenState(const Window* window);
// Whether the keyboard focus is with no window of a program: nowhere, the root window, or
// wherever the pointer is (what X falls back to when the focused window goes).
bool FocusIsWithNobody(const Window* window);
// Whether the X server has the input focus on the window itself.
bool FocusIsOnTheWindow(const Window* window);
// Whether the keyboard focus is with another program's window (one its window manager keeps a
// state of), not with nobody, the window manager's own windows or ours.
bool FocusIsWithAnotherProgram(const Window* window);
// Whether the window manager has the window iconified (WM_STATE).
bool IsIconic(const Window* window);
// Asks the window manager to fit a full-screen window to the display's new mode. Some keep a
// full-screen window's size when the display changes its mode under it (icewm when the screen
// shrinks), or refuse it another; taken out of full screen and back it takes the display's size.
void RefitFullScreen(const Window* window);
// Asks the window manager to hold the window full screen, or to let go of it.
void AskFullScreenState(const Window* window, bool fullScreen);
// Asks the window manager to hold the window maximised.
void AskMaximised(const Window* window);
// Shows the SDL window as SDL_ShowWindow does (or SDL_RestoreWindow, restore), without SDL's wait
// for the X server's word that it is mapped, which a window manager that does not answer (stopped,
// still starting, or gone without another taking its requests) never gives: the window manager has
// a moment to map it, and is asked again once; then the program goes on, and the pump learns of
// the map when it comes (NoteWindowMapped) and asks again meanwhile. Returns whether the window is
// mapped now (or SDL mapped nothing).
bool ShowSdlWindow(Window* window, bool restore);
// The X server says the window is mapped: a show is no longer awaited, and a first show that kept
// the window's place exactly (SetFirstPlacement) is over.
void NoteWindowMapped(Window* window);
// At each pump: a show the window manager left unanswered for a while is asked again.
void AskUnansweredShowsAgain();
// Tells the window manager whether to frame the window and what the style offers: without a
// maximise box it offers no maximising (the style's other boxes follow SDL's own hints).
void OfferStyleActions(const Window* window, bool framed);
// Whether the window manager is asked to frame the window here (an X11 window of ours), and, where
// it is, whether it was asked to (framed); false where SDL asks it.
bool ReadFrameAsked(const Window* window, bool* framed);
// A framed window the window manager held, shown straight on the root: it let go of it (jwm, as it
// restarts) and never took it in again. Handed to it again, withdrawn and mapped anew, it is taken
// in as a new window, asked to go where it is.
bool LeftOutByTheWindowManager(const Window* window);
void HandToTheWindowManager(Window* window);
// After a new frame the window asks for the size it had, as the window manager may have kept its
// frame's size instead.
void KeepSizeThroughNewFrame(const Window* window, int width, int sdlHeight);

// Display and full-screen state (desktop.cpp).
DisplayMode CurrentDisplayMode();
// The window system changed the screen's size: the desktop has it from now on (unless a
// full-screen window's own mode is in force), and every window is told (WM_DISPLAYCHANGE)
// when it differs from what the display showed.
void FollowDesktopSize(int width, int height);
// After a change of the window's style or size, or of the display's mode: a frameless window of
// the display's size becomes full screen; a full-screen window leaves it when it takes a frame or
// another size, and is held full screen in the display's new mode.
enum class FullScreenChange { Restyled, Placed, Resized, DisplayMode };
void UpdateFullScreen(Window* window, FullScreenChange change);
// A window on its way to full screen that the window manager holds maximised (not full screen)
// comes back maximised where it is now.
void RememberMaximisedPlace(Window* window);
// The engine's full screen covers the display while it is active, whatever the window manager
// does: one that holds the window full screen is given a moment to make it cover the display, one
// that takes no such state (twm) none, and where none did the window is placed over the display;
// one that lets go of it (its own toggle, a person's) takes it away as the program's window-mode
// toggle would, where the program takes one (SetWindowManagerToggleCall), or has it taken back.
// At each notice of the window's place or state, once a place of its own over the display has
// settled, and at each pump while a moment runs.
void KeepCoveringTheDisplay(Window* window, uint32_t now);
// Whether the window is shown over the whole display, at the display's size.
bool CoversTheDisplay(const Window* window);
// The window manager put the window into a frame (or took it out): its frame's moves are
// followed as the window's own.
void WatchWindowFrame(Window* window);

}  // namespace window_detail

}  // namespace platform
