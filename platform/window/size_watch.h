// What the platform knows of a window's size where a window manager answers its requests in its
// own time and way: the size the window has, the size the platform asked for and awaits, and
// what a person's drag is doing. Pure rules over the window system's notices and a clock in
// milliseconds, so that the time rules are tested on their own; size_requests.cpp brings the
// window system's side. Private to platform/window (and its tests).
#pragma once

#include <cstdint>

namespace platform::window_detail {

// A size of the SDL window: the rows above the client area (a drawn menu bar) included.
struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// How the window manager answers what is awaited.
enum class AwaitedAnswer {
    // A plain request: it grants it, or keeps (or adjusts) the size, at once.
    Request,
    // With a change of its state (full screen, a frame): it may pass other sizes on the way, and is
    // given longer to come to the one asked.
    StateChange,
};

// How long the rules wait (milliseconds).
// A size given from outside goes to the sizing rule once nothing was noticed for this long: after
// a person's drag of the frame (once it is let go), and after anything else.
constexpr uint32_t kDragSettleWait = 150;
constexpr uint32_t kGivenSettleWait = 1000;
// An awaited size answered with another, and nothing more for this long, is refused: the window
// keeps what the window manager gave.
constexpr uint32_t kRefusalSettleWait = 150;
constexpr uint32_t kStateChangeSettleWait = 1000;
// No wait for an answer outlasts this, answered or not (a stalled window manager answers later,
// and its answer is then a size given from outside).
constexpr uint32_t kAnswerWait = 3000;

struct SizeWatch {
    WindowSize has;          // as the last notice said (at first, as the window was made)
    uint32_t noticedAt = 0;  // when that notice came; 0 for none yet
    // The size asked for and awaited, the number of the connection's first request that asks for
    // it (a notice made before carries a smaller one), how the answer comes, when it was asked, and
    // when another size answered it (0 for not yet).
    bool awaiting = false;
    WindowSize awaited;
    unsigned long awaitedFrom = 0;
    AwaitedAnswer answer = AwaitedAnswer::Request;
    uint32_t askedAt = 0;
    uint32_t answeredAt = 0;
    // How many times more it is asked when the window manager keeps another size (AwaitSize): asked
    // as the display left the full-screen mode, the answer may be for the display's old size (a
    // window manager may fit its windows to each mode it restarts in). Unanswered, such a size is
    // awaited once more (awaitedAgain) before it is given up: a window manager that stalled
    // meanwhile answers late, from the display's old size. Asking the awaited size again keeps both.
    int askAgainIfRefused = 0;
    bool awaitedAgain = false;
    // A size was given from outside, which waits for the sizing rule; a person dragged the frame
    // to it (a button was held while it was given).
    bool given = false;
    bool dragged = false;
};

// What comes of a notice, or of the time that passed.
enum class SizeStep {
    Nothing,
    // The window has this size: the program hears of it where its record has another.
    Follow,
    // The awaited size did not come, the window manager answered with another: the window keeps
    // that size, and the program hears of it again (the asking may have changed what the program
    // made of its size).
    TellKept,
    // Nothing answered the awaited size for seconds (a stalled window manager; one whose answer
    // is to be asked again, for twice as long): it is awaited no longer, the window keeps the size
    // it has (the program hears of it where its record has another), and what comes later is a
    // size given from outside.
    GiveUp,
    // A size given from outside, which the window manager is done with: the sizing rule's turn.
    ApplyRule,
    // The awaited size is to be asked for again (askAgainIfRefused).
    AskAgain,
};
struct SizeAction {
    SizeStep step = SizeStep::Nothing;
    WindowSize size;
};

// From now on the size is awaited: asked by the request of this number at this time, and asked as
// many times more as askAgain says where the window manager keeps another (asked again, the count
// goes on).
void AwaitSize(SizeWatch& watch, WindowSize size, unsigned long from, uint32_t now, AwaitedAnswer answer,
               int askAgain = 0);
// Whether that size would be awaited: not where it is awaited already, or, while nothing is
// awaited, where the window has it (unless the window manager answers that too, evenIfKept).
bool WouldAwait(const SizeWatch& watch, WindowSize size, bool evenIfKept);
// The window system's notice of the size, made once the server had taken the connection's requests
// before that number; buttonHeld: a pointer button is down (a person may hold the frame).
SizeAction NoticeSize(SizeWatch& watch, WindowSize size, unsigned long request, uint32_t now, bool buttonHeld);
// What the time that passed decides: an awaited size given up (the window keeps what it has), or
// asked again; a given size's turn for the sizing rule.
SizeAction SettleSizes(SizeWatch& watch, uint32_t now, bool buttonHeld);
// Whether SettleSizes has anything to decide: the pump reads no clock otherwise.
bool HasSizesToSettle(const SizeWatch& watch);

}  // namespace platform::window_detail
