/*
 * Drives the window layer with injected input and checks the messages, window state and menus that
 * come of it. RecordingProcedure adds each message it is handed to seen, while TakeAll returns
 * what came off the queue, so comparing the two lists tells a sent message from a queued one.
 * WindowTest makes a window for each of its tests and empties seen once creation is over. The
 * globals sizingWidth and hitAnswer steer the procedure's answers and go back to zero in TearDown.
 * The plain menu tests need no window, and the last test expects SDL's offscreen driver.
 */
#include "platform/window/window.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_testing.h"
#include "tests/support/engine_reset.h"

namespace {

using namespace platform;

std::vector<Message> seen;  // every message the procedure saw, in order
int sizingWidth = 0;        // when set, WM_SIZING makes the proposal this wide
WindowRect sizingProposal;  // the last WM_SIZING's proposal as it came
int hitAnswer = 0;          // when set, WM_NCHITTEST answers it

// A message is recorded before it is handled, so one that is sent from inside another's handling
// stands after it in seen: a close gives WM_CLOSE, then WM_DESTROY.
intptr_t RecordingProcedure(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    seen.push_back({window, message, wParam, lParam});
    switch (message) {
        case WM_DESTROY:
            // Any window with this procedure asks for a quit when it is destroyed, so a test that
            // destroys one and pumps afterwards meets a WM_QUIT with wParam 7.
            PostQuitRequest(7);
            return 0;
        case WM_SIZING: {
            auto* proposal = reinterpret_cast<WindowRect*>(lParam);
            // Copied before the width is changed, so the tests can check the layer's own proposal
            // apart from the procedure's answer to it.
            sizingProposal = *proposal;
            // The answer goes back through the same rectangle: with left at 100 and sizingWidth
            // 400, right becomes 500. Top and bottom stay as proposed.
            if (sizingWidth > 0) proposal->right = proposal->left + sizingWidth;
            return 1;
        }
        case WM_NCHITTEST:
            if (hitAnswer != 0) return hitAnswer;
            return DefaultWindowProcedure(window, message, wParam, lParam);
        default:
            return DefaultWindowProcedure(window, message, wParam, lParam);
    }
}

std::vector<int> Corners(const WindowRect& rect) {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

// The time FakeClock tells. TearDown takes the clock out but leaves this value, so a test that
// installs the clock sets it for itself.
uint32_t fakeNow = 0;
uint32_t FakeClock() {
    return fakeNow;
}

// Holds one visible, captioned popup at 100,50 with a size of 320x240, and the expected numbers in
// the tests follow from that: its far corner is 420,290, and the client point 30,40 is the desktop
// point 130,90. The fixture is built anew for each test, but the globals above are shared by all
// of them.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        className = "テスト窓" + std::to_string(getpid());
        ASSERT_TRUE(RegisterWindowClass({className.c_str(), RecordingProcedure, 0}));
        window = Create(kStylePopup | kStyleCaption | kStyleVisible);
        ASSERT_NE(window, nullptr);
        // Dispatching adds to seen, so the queue is drained first and the record cleared after; a
        // test then starts with both empty.
        TakeAll();
        seen.clear();
    }
    void TearDown() override {
        // Some tests have destroyed the window by now, so this call also meets one that is gone.
        // The order matters: the class cannot be unregistered while a window uses it, and the pump
        // run in between takes the quit request that WM_DESTROY left, which the next test would
        // otherwise find.
        DestroyWindow(window);
        TakeAll();
        UnregisterWindowClass(className.c_str());
        test_surface::SetWindowClock(nullptr);
        sizingWidth = 0;
        hitAnswer = 0;
    }

    Window* Create(uint32_t style) {
        WindowCreateDesc desc;
        desc.className = className.c_str();
        desc.title = "表示テスト";
        desc.style = style;
        desc.x = 100;
        desc.y = 50;
        desc.width = 320;
        desc.height = 240;
        return CreateWindow(desc);
    }

    // The pump's part: take, translate, dispatch until nothing is left; returns what was taken.
    std::vector<Message> TakeAll() {
        std::vector<Message> taken;
        Message message;
        // The limit of 100 ends the loop when dispatching keeps bringing up new messages, for
        // example a WM_PAINT that nobody paints. WM_QUIT does not end it: it is collected like the
        // rest.
        while (taken.size() < 100 && TakeWindowMessage(&message, true)) {
            taken.push_back(message);
            TranslateKeyMessage(message);
            DispatchWindowMessage(message);
        }
        return taken;
    }

    // Takes one message without translating or dispatching it, so the procedure does not see it
    // and no character message follows from a key. The check is an EXPECT because gtest's ASSERT
    // can only be used where a function returns void; with nothing waiting, the test fails but
    // goes on with the message as constructed.
    Message TakeOne() {
        Message message;
        EXPECT_TRUE(TakeWindowMessage(&message, true));
        return message;
    }

    std::string className;
    Window* window = nullptr;
};

// Reduces messages to their numbers, so that one comparison checks kind, order and count together.
std::vector<uint32_t> Numbers(const std::vector<Message>& messages) {
    std::vector<uint32_t> numbers;
    for (const Message& m : messages) numbers.push_back(m.message);
    return numbers;
}

TEST_F(WindowTest, CreationSendsCreateSizeMoveAndActivation) {
    Window* second = Create(kStylePopup | kStyleVisible);
    ASSERT_NE(second, nullptr);
    // The pump has not run since Create, so all five were sent from inside it. The indexes below
    // lean on this order: 1 is the size, 2 the move and 4 the activation.
    EXPECT_EQ(Numbers(seen),
              (std::vector<uint32_t>{WM_CREATE, WM_SIZE, WM_MOVE, WM_ACTIVATEAPP, WM_ACTIVATE}));
    EXPECT_EQ(seen[1].lParam, PackWords(320, 240));
    EXPECT_EQ(seen[2].lParam, PackWords(100, 50));
    EXPECT_EQ(seen[4].wParam, kActivationActive);
    EXPECT_TRUE(IsWindowActive(second));
    // the title goes to the window system in UTF-8
    EXPECT_STREQ(SDL_GetWindowTitle(GetSdlWindow(second)),
                 "\xE8\xA1\xA8\xE7\xA4\xBA\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");
    DestroyWindow(second);
}

TEST_F(WindowTest, HiddenWindowIsInactiveUntilShown) {
    Window* hidden = Create(kStylePopup);
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(IsWindowVisible(hidden));
    EXPECT_FALSE(IsWindowActive(hidden));
    seen.clear();
    // The result is not a sign of success: it is false here although the window is shown and
    // active right after.
    EXPECT_FALSE(ShowWindow(hidden, ShowCommand::Show));
    EXPECT_TRUE(IsWindowActive(hidden));
    // Again nothing was pumped, so showing sends the activation pair directly. No size or move is
    // told, since neither changed.
    EXPECT_EQ(Numbers(seen), (std::vector<uint32_t>{WM_ACTIVATEAPP, WM_ACTIVATE}));
    EXPECT_TRUE(GetWindowStyle(hidden) & kStyleVisible);
    DestroyWindow(hidden);
}

TEST_F(WindowTest, CloseDestroyQuitChain) {
    EXPECT_EQ(FindWindowByClass(className.c_str()), window);
    PostWindowMessage(window, WM_USER, 1, 2);
    test_surface::InjectCloseRequest(window);
    // The pump dispatches WM_USER first, then the close, whose default handling destroys the
    // window; that makes the procedure ask for the quit which the same loop still takes.
    std::vector<Message> taken = TakeAll();
    // the destroy is sent inside the close; the quit comes after everything posted
    EXPECT_EQ(Numbers(taken), (std::vector<uint32_t>{WM_USER, WM_CLOSE, WM_QUIT}));
    // WM_DESTROY is missing from taken because it did not pass through the queue, and WM_QUIT is
    // missing here because it belongs to no window and so reaches no procedure.
    EXPECT_EQ(Numbers(seen), (std::vector<uint32_t>{WM_USER, WM_CLOSE, WM_DESTROY}));
    EXPECT_EQ(taken[2].window, nullptr);
    // The status the procedure gave to PostQuitRequest.
    EXPECT_EQ(taken[2].wParam, 7u);
    EXPECT_FALSE(IsWindowAlive(window));
    EXPECT_EQ(FindWindowByClass(className.c_str()), nullptr);
    EXPECT_FALSE(PostWindowMessage(window, WM_USER, 0, 0));
    // The refused post left nothing behind; taken[0] only lends its storage.
    EXPECT_FALSE(TakeWindowMessage(&taken[0], true));
}

TEST_F(WindowTest, AQuitRequestNotYetTakenCanBeWithdrawn) {
    PostQuitRequest(3);
    PostWindowMessage(window, WM_USER, 0, 0);
    // The result tells whether a request was waiting: the first call takes it back, the second
    // finds none.
    EXPECT_TRUE(WithdrawQuitRequest());
    EXPECT_FALSE(WithdrawQuitRequest());
    EXPECT_EQ(Numbers(TakeAll()), (std::vector<uint32_t>{WM_USER}));  // the rest of the queue stays
}

// A lost connection ends the process from inside the call that met it, with the program's own
// end and its status; without one, as a failure.
TEST_F(WindowTest, ALostWindowSystemEndsTheProcessWithTheProgramsEnd) {
    // In this style gtest starts the test program again for the child and runs this test from its
    // beginning up to the death statement, so the fixture's window and the loss call are set up in
    // the child too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // What the call returns becomes the exit status, here 3, and what it writes to stderr is
    // matched below.
    SetWindowSystemLossCall([] {
        std::fputs("the program's end\n", stderr);
        return 3;
    });
    // The pattern asks for the layer's own line first and the program's end after it; the group in
    // the middle lets other output, line breaks included, stand between them.
    EXPECT_EXIT(test_surface::InjectWindowSystemLoss(), ::testing::ExitedWithCode(3),
                "the connection to the window system was lost; the run ends\n(.|\n)*the program's end");
    // Without a call the status falls back to 1. Clearing it here also keeps it from the tests
    // that follow in this process.
    SetWindowSystemLossCall(nullptr);
    EXPECT_EXIT(test_surface::InjectWindowSystemLoss(), ::testing::ExitedWithCode(1),
                "the connection to the window system was lost");
}

// Messages are dropped by window, not by place in the queue: the first and third go, the second
// stays because it belongs to the other window. The WM_QUIT comes from the procedure's answer to
// WM_DESTROY.
TEST_F(WindowTest, DestroyDropsTheWindowsWaitingMessages) {
    Window* other = Create(kStylePopup);
    PostWindowMessage(window, WM_USER, 0, 0);
    PostWindowMessage(other, WM_USER + 1, 0, 0);
    PostWindowMessage(window, WM_USER + 2, 0, 0);
    DestroyWindow(window);
    EXPECT_EQ(Numbers(TakeAll()), (std::vector<uint32_t>{WM_USER + 1, WM_QUIT}));
    // This asks for another quit, which the pump run in TearDown takes.
    DestroyWindow(other);
}

TEST_F(WindowTest, PostedMessagesKeepOrderAndPeekLeavesThem) {
    // The cast comes before the minus because i is unsigned: negated as it is, 5 would become
    // 4294967291 and, with a 64-bit intptr_t, arrive as a large positive number. The negative
    // values check that lParam keeps its sign.
    for (uint32_t i = 0; i < 6; ++i) PostWindowMessage(window, WM_USER + i, i, -static_cast<intptr_t>(i));
    // A message may be posted to no window; it keeps its place in the queue and is taken with a
    // null window.
    PostWindowMessage(nullptr, WM_USER + 10, 0, 0);
    Message peeked;
    // With false the message is only looked at. The count of 7 below, six for the window and one
    // for none, shows that it stayed.
    ASSERT_TRUE(TakeWindowMessage(&peeked, false));
    EXPECT_EQ(peeked.message, WM_USER);
    std::vector<Message> taken = TakeAll();
    ASSERT_EQ(taken.size(), 7u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(taken[i].message, WM_USER + i);
        EXPECT_EQ(taken[i].lParam, -static_cast<intptr_t>(i));
    }
    EXPECT_EQ(taken[6].window, nullptr);
}

TEST_F(WindowTest, PostingFromAnotherThread) {
    // The join makes sure the post is done before the take, so the test does not depend on how the
    // threads are scheduled.
    std::thread([this] { PostWindowMessage(window, 0x505, 3, 4); }).join();
    EXPECT_EQ(TakeOne().message, 0x505u);
}

TEST_F(WindowTest, TimersFireFromThePumpByTheirClock) {
    test_surface::SetWindowClock(FakeClock);
    // From here 100 more wraps to 84, a smaller number than the start. Comparing the time with a
    // due time of 84 would fire the timer at once; only the difference between two times gives the
    // right answer.
    fakeNow = 0xFFFFFFF0;  // the interval crosses the clock's wrap
    ASSERT_TRUE(SetWindowTimer(window, 5, 100, nullptr));
    // One short of the interval, and already past the wrap: the clock now reads 83.
    fakeNow += 99;
    EXPECT_TRUE(TakeAll().empty());
    fakeNow += 1;
    std::vector<Message> taken = TakeAll();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].message, WM_TIMER);
    EXPECT_EQ(taken[0].wParam, 5u);
    // Set without a callback, the timer's message goes to the window procedure.
    EXPECT_EQ(seen.back().message, WM_TIMER);
    fakeNow += 50;
    EXPECT_TRUE(TakeAll().empty());  // next due 100 after it fired
    // The two steps of 50 add up to the interval, counted from the last firing.
    fakeNow += 50;
    EXPECT_EQ(TakeAll().size(), 1u);

    // posted messages go first; a timer waits for an empty queue
    fakeNow += 100;
    PostWindowMessage(window, WM_USER, 0, 0);
    EXPECT_EQ(Numbers(TakeAll()), (std::vector<uint32_t>{WM_USER, WM_TIMER}));

    // The first call removes the timer, so the second finds nothing to stop and says so.
    EXPECT_TRUE(KillWindowTimer(window, 5));
    EXPECT_FALSE(KillWindowTimer(window, 5));
    fakeNow += 1000;
    EXPECT_TRUE(TakeAll().empty());
}

// The threads on which TimerProcedure ran, one entry for each call. The test below counts on
// finding it empty.
std::vector<uint32_t> callbackThreads;
// The flag gives the call a place to run while the program's globals are initialised, before gtest
// runs any test.
const bool callbackThreadsRestored = test_support::RestoreBeforeEachTest(callbackThreads);
// Records only the timer the test sets, number 9, so a call with another message or number would
// show as a missing entry.
void TimerProcedure(Window*, uint32_t message, uintptr_t id, uint32_t) {
    if (message == WM_TIMER && id == 9) callbackThreads.push_back(GetCurrentThreadNumber());
}

TEST_F(WindowTest, TimerCallbackRunsOnThePumpingThread) {
    test_surface::SetWindowClock(FakeClock);
    fakeNow = 0;
    SetWindowTimer(window, 9, 10, TimerProcedure);
    // Reaching the due time exactly is enough; the callback then runs when TakeAll dispatches the
    // message.
    fakeNow = 10;
    TakeAll();
    // An ASSERT, since the next line reads the first entry.
    ASSERT_EQ(callbackThreads.size(), 1u);
    EXPECT_EQ(callbackThreads[0], GetCurrentThreadNumber());
    EXPECT_TRUE(seen.empty());  // the callback took it, not the procedure
}

TEST_F(WindowTest, FocusAndMinimiseArriveThroughTheQueue) {
    test_surface::InjectActivation(window, false);
    test_surface::InjectActivation(window, false);  // told twice, said once
    std::vector<Message> taken = TakeAll();
    // Losing activation tells the window first and the application second; gaining it, further
    // down, goes the other way round. Both pairs come off the queue here, while creating or
    // showing a window sends them.
    ASSERT_EQ(Numbers(taken), (std::vector<uint32_t>{WM_ACTIVATE, WM_ACTIVATEAPP}));
    EXPECT_EQ(taken[0].wParam, kActivationInactive);
    EXPECT_EQ(taken[1].wParam, 0u);
    EXPECT_FALSE(IsWindowActive(window));

    test_surface::InjectActivation(window, true);
    taken = TakeAll();
    ASSERT_EQ(Numbers(taken), (std::vector<uint32_t>{WM_ACTIVATEAPP, WM_ACTIVATE}));
    EXPECT_EQ(taken[0].wParam, 1u);
    EXPECT_TRUE(IsWindowActive(window));

    test_surface::InjectMinimised(window, true);
    taken = TakeAll();
    ASSERT_EQ(Numbers(taken), (std::vector<uint32_t>{WM_ACTIVATE, WM_ACTIVATEAPP, WM_SIZE}));
    // The high word of wParam says that the window is minimised, the low word that it is losing
    // activation: 0 and 1 there give 0x10000 when kActivationInactive is 0.
    EXPECT_EQ(taken[0].wParam, kActivationInactive | (1u << 16));
    EXPECT_EQ(taken[2].wParam, kSizeMinimised);
    EXPECT_TRUE(IsWindowMinimised(window));

    test_surface::InjectMinimised(window, false);
    taken = TakeAll();
    // Restoring tells the size before the activation, so the procedure knows its client area again
    // by the time it becomes active. The repaint comes last.
    ASSERT_EQ(Numbers(taken), (std::vector<uint32_t>{WM_SIZE, WM_ACTIVATEAPP, WM_ACTIVATE, WM_PAINT}));
    EXPECT_EQ(taken[0].wParam, kSizeRestored);
    // The size from before the window was minimised.
    EXPECT_EQ(taken[0].lParam, PackWords(320, 240));
    EXPECT_FALSE(IsWindowMinimised(window));
    EXPECT_TRUE(IsWindowActive(window));
}

// A restyle (the engine's switch to full screen) takes the visible bit away and shows the
// window again right after: meanwhile the window stays shown and active, and nothing tells its
// procedure otherwise. The bit given back to a hidden window shows it.
TEST_F(WindowTest, AStyleWithoutTheVisibleBitLeavesAShownWindowShownAndActive) {
    SetWindowStyle(window, kStylePopup, 0);
    TakeAll();
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(IsWindowActive(window));
    // Other messages may come of the restyle; only the activation pair must not.
    for (const Message& message : seen) {
        EXPECT_NE(message.message, WM_ACTIVATE);
        EXPECT_NE(message.message, WM_ACTIVATEAPP);
    }
    // A real hide, so that giving the bit back has something to show. Without it the checks below
    // would hold even if the bit did nothing.
    ShowWindow(window, ShowCommand::Hide);
    SetWindowStyle(window, kStylePopup | kStyleVisible, 0);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(IsWindowActive(window));
}

// One key as a pair of numbers. The low seven bits of scanCode are the code itself and the top bit
// marks an extended key, so 0xCB stands for 0x4B with the extended flag.
struct KeyCase {
    int virtualKey;
    int scanCode;  // 0x80: extended
};

TEST_F(WindowTest, KeysCarryWindowsNumbersAndFillTheKeyState) {
    const KeyCase cases[] = {
        {'A', 0x1E},
        {'Z', 0x2C},
        {'0', 0x0B},
        {0x0D, 0x1C},
        {0x1B, 0x01},
        {0x20, 0x39},
        {0x70, 0x3B},
        {0x7B, 0x58},
        {0x25, 0xCB},
        {0x28, 0xD0},
        {0x2E, 0xD3},
        {0x60, 0x52},
        // the Japanese layout's keys
        {0xDC, 0x7D},
        {0xE2, 0x73},
        {0xC0, 0x1A},
        {0xDB, 0x1B},
        {0xDD, 0x2B},
        {0xBB, 0x27},
        {0xBA, 0x28},
        {0xDE, 0x0D},
        {0xBD, 0x0C},
        {0x1C, 0x79},
        {0x1D, 0x7B},
        {0xF2, 0x70},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.virtualKey);
        test_surface::InjectKey(window, c.virtualKey, true);
        // Taken without translating, so that keys such as 0x0D leave no WM_CHAR in the queue,
        // which the next TakeOne would pick up in place of the key's release.
        Message down = TakeOne();
        EXPECT_EQ(down.message, WM_KEYDOWN);
        EXPECT_EQ(down.wParam, static_cast<uintptr_t>(c.virtualKey));
        // The code and the extended mark travel apart in lParam: the low byte of its high word has
        // the code, a flag of its own the mark. For 0xCB that means 0x4B here and the flag set in
        // the next check.
        EXPECT_EQ(HighWord(down.lParam) & 0xFF, c.scanCode & 0x7F);
        EXPECT_EQ((down.lParam & kKeyDataExtended) != 0, (c.scanCode & 0x80) != 0);
        // The message was taken but not dispatched, so it is the taking that updates the key
        // state.
        EXPECT_TRUE(IsVirtualKeyDown(c.virtualKey));
        test_surface::InjectKey(window, c.virtualKey, false);
        Message up = TakeOne();
        EXPECT_EQ(up.message, WM_KEYUP);
        EXPECT_TRUE(up.lParam & kKeyDataReleased);
        EXPECT_FALSE(IsVirtualKeyDown(c.virtualKey));
    }
}

TEST_F(WindowTest, ModifierSidesAndToggles) {
    test_surface::InjectKey(window, kVirtualKeyRightShift, true);
    Message shift = TakeOne();
    // The message names the plain Shift key whichever side was pressed. The side can only be read
    // from the key state, where the plain entry and the one for that side are both set.
    EXPECT_EQ(shift.wParam, static_cast<uintptr_t>(kVirtualKeyShift));
    uint8_t state[256];
    ReadKeyState(state);
    // In each byte of the state 0x80 means that the key is down, while the lowest bit, read
    // further down, is its toggle.
    EXPECT_TRUE(state[kVirtualKeyShift] & 0x80);
    EXPECT_TRUE(state[kVirtualKeyRightShift] & 0x80);
    EXPECT_FALSE(state[kVirtualKeyLeftShift] & 0x80);
    test_surface::InjectKey(window, kVirtualKeyRightShift, false);
    TakeAll();
    EXPECT_FALSE(IsVirtualKeyDown(kVirtualKeyShift));

    for (int press = 0; press < 2; ++press) {
        test_surface::InjectKey(window, 0x14, true);  // Caps Lock
        test_surface::InjectKey(window, 0x14, false);
        TakeAll();
        ReadKeyState(state);
        // The toggle turns over once for each press and stays after the release: on after the
        // first round, off after the second.
        EXPECT_EQ(state[0x14] & 1, press == 0 ? 1 : 0);
    }

    // a posted key message counts once the pump takes it
    PostWindowMessage(window, WM_KEYDOWN, 'Q', PackWords(1, 0x10));
    EXPECT_FALSE(IsVirtualKeyDown('Q'));
    TakeAll();
    EXPECT_TRUE(IsVirtualKeyDown('Q'));
}

TEST_F(WindowTest, TypedCharactersFromKeysAndText) {
    test_surface::InjectKey(window, kVirtualKeyReturn, true);
    test_surface::InjectKey(window, kVirtualKeyReturn, false);
    test_surface::InjectKey(window, kVirtualKeyControl, true);
    // With Control held the letter gives its control character: C is the third letter, so WM_CHAR
    // carries 3.
    test_surface::InjectKey(window, 'C', true);
    test_surface::InjectKey(window, 'C', false);
    test_surface::InjectKey(window, kVirtualKeyControl, false);
    test_surface::InjectKey(window, kVirtualKeyAlt, true);
    // With Alt held the same key comes as WM_SYSKEYDOWN, and its character as WM_SYSCHAR.
    test_surface::InjectKey(window, kVirtualKeyReturn, true);
    test_surface::InjectKey(window, kVirtualKeyReturn, false);
    test_surface::InjectKey(window, kVirtualKeyAlt, false);
    // The text goes in as UTF-8 and comes out in the double-byte encoding, one WM_CHAR for each
    // byte: the first character gives 0x82 and 0xA0. The literal is in two parts because a hex
    // escape takes in every hex digit that follows, so an a right after \x82 would become part of
    // the number.
    test_surface::InjectText(window,
                             "\xE3\x81\x82"
                             "a");  // あa
    TakeAll();
    std::vector<std::pair<uint32_t, uintptr_t>> characters;
    for (const Message& m : seen) {
        // Keys and their releases are in seen as well; only the characters are compared, in the
        // order they were dispatched.
        if (m.message == WM_CHAR || m.message == WM_SYSCHAR) characters.push_back({m.message, m.wParam});
    }
    const std::vector<std::pair<uint32_t, uintptr_t>> expected = {
        {WM_CHAR, 13}, {WM_CHAR, 3}, {WM_SYSCHAR, 13}, {WM_CHAR, 0x82}, {WM_CHAR, 0xA0}, {WM_CHAR, 'a'}};
    EXPECT_EQ(characters, expected);
    bool sawSystemKey = false;
    for (const Message& m : seen) sawSystemKey |= m.message == WM_SYSKEYDOWN && m.wParam == kVirtualKeyReturn;
    EXPECT_TRUE(sawSystemKey);
}

// A combination of the table becomes WM_COMMAND (id, accelerator flag 1 in the high word),
// sent at once; anything else is left to the pump.
TEST_F(WindowTest, AcceleratorsMatchTheirKeyAndExactlyTheirModifiers) {
    constexpr uint16_t kVirtualKeyF5 = 0x74;
    // The first three entries name keys and match key messages. The last two lack
    // kAcceleratorVirtualKey and match characters instead.
    const AcceleratorEntry entries[] = {
        {kAcceleratorVirtualKey | kAcceleratorControl, 'O', 0x321},
        {kAcceleratorVirtualKey | kAcceleratorControl | kAcceleratorShift, 'S', 0x322},
        {kAcceleratorVirtualKey, kVirtualKeyF5, 0x323},
        {0, 'q', 0x324},
        {kAcceleratorAlt, 'x', 0x325},
    };
    AcceleratorTable* table = CreateAcceleratorTable(entries, 5);
    ASSERT_NE(table, nullptr);
    struct Case {
        std::vector<int> held;  // modifiers down
        uint32_t message;
        uintptr_t key;
        int command;  // -1: not taken
    } cases[] = {
        {{kVirtualKeyControl}, WM_KEYDOWN, 'O', 0x321},
        {{}, WM_KEYDOWN, 'O', -1},
        {{kVirtualKeyControl, kVirtualKeyShift}, WM_KEYDOWN, 'O', -1},  // one modifier too many
        {{kVirtualKeyControl}, WM_KEYUP, 'O', -1},
        {{kVirtualKeyControl, kVirtualKeyShift}, WM_KEYDOWN, 'S', 0x322},
        {{kVirtualKeyControl}, WM_KEYDOWN, 'S', -1},
        {{}, WM_KEYDOWN, kVirtualKeyF5, 0x323},
        {{kVirtualKeyAlt}, WM_SYSKEYDOWN, kVirtualKeyF5, -1},
        {{}, WM_CHAR, 'q', 0x324},
        {{}, WM_KEYDOWN, 'Q', -1},  // a character entry is no key
        {{}, WM_SYSCHAR, 'x', 0x325},
        {{}, WM_CHAR, 'x', -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.message << " " << c.key);
        // The messages tried below say nothing of modifiers, so those have to come from the key
        // state: the keys are pressed and pumped first. The entry with kAcceleratorAlt needs no
        // key held, since WM_SYSCHAR itself stands for Alt, which is why x matches there and not
        // as WM_CHAR.
        for (int key : c.held) test_surface::InjectKey(window, key, true);
        TakeAll();
        // The modifiers' own key messages are in seen by now and are cleared, leaving what the
        // translation sends.
        seen.clear();
        EXPECT_EQ(TranslateAccelerator(window, table, {window, c.message, c.key, 0}), c.command >= 0);
        std::vector<Message> commands;
        for (const Message& m : seen) {
            if (m.message == WM_COMMAND) commands.push_back(m);
        }
        ASSERT_EQ(commands.size(), c.command >= 0 ? 1u : 0u);
        if (c.command >= 0) {
            // The high word 1 marks an accelerator, so command 0x321 arrives as 0x10321.
            EXPECT_EQ(commands[0].wParam, 0x10000u | static_cast<uintptr_t>(c.command));
        }
        // Released and pumped again, since a modifier left down would count as one too many in the
        // next case.
        for (int key : c.held) test_surface::InjectKey(window, key, false);
        TakeAll();
    }
    // This key matched in the loop, so what makes it fail here is the missing table, and two lines
    // on the destroyed window.
    EXPECT_FALSE(TranslateAccelerator(window, nullptr, {window, WM_KEYDOWN, kVirtualKeyF5, 0}));
    DestroyWindow(window);
    EXPECT_FALSE(TranslateAccelerator(window, table, {window, WM_KEYDOWN, kVirtualKeyF5, 0}));
    // With no entries there is no table, so the result has to be checked before use.
    EXPECT_EQ(CreateAcceleratorTable(entries, 0), nullptr);
    DestroyAcceleratorTable(table);
}

TEST_F(WindowTest, MouseMessagesPositionAndButtons) {
    test_surface::InjectMouseMove(window, 30, 40);
    test_surface::InjectMouseButton(window, 1, true);
    test_surface::InjectMouseWheel(window, -1);
    test_surface::InjectMouseButton(window, 3, true);
    std::vector<Message> taken = TakeAll();
    ASSERT_EQ(Numbers(taken),
              (std::vector<uint32_t>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_MOUSEWHEEL, WM_RBUTTONDOWN}));
    // the hit test at the desktop point, then the cursor with its answer, as the move is taken
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, WM_NCHITTEST);
    // The window stands at 100,50, so the client point 30,40 is 130,90 on the desktop.
    EXPECT_EQ(seen[0].lParam, PackWords(130, 90));
    EXPECT_EQ(seen[1].message, WM_SETCURSOR);
    EXPECT_EQ(LowWord(seen[1].lParam), kHitClient);
    EXPECT_EQ(taken[0].lParam, PackWords(30, 40));
    EXPECT_EQ(taken[1].wParam, kMouseKeyLeft);
    EXPECT_EQ(taken[1].lParam, PackWords(30, 40));
    // Turning the wheel back by one gives a negative distance in the high word, so the word has to
    // be read as signed.
    EXPECT_EQ(HighWord(static_cast<intptr_t>(taken[2].wParam)), -kWheelNotch);
    EXPECT_EQ(taken[2].lParam, PackWords(130, 90));  // the wheel tells the desktop position
    // The left button has not been released, so the right one's message reports both.
    EXPECT_EQ(taken[3].wParam, kMouseKeyLeft | kMouseKeyRight);
    int x = 0, y = 0;
    GetCursorScreenPosition(&x, &y);
    EXPECT_EQ(x, 130);
    EXPECT_EQ(y, 90);
    EXPECT_TRUE(IsVirtualKeyDown(kVirtualKeyLeftButton));
    EXPECT_TRUE(IsVirtualKeyDown(kVirtualKeyRightButton));
    test_surface::InjectMouseButton(window, 1, false);
    TakeAll();
    EXPECT_FALSE(IsVirtualKeyDown(kVirtualKeyLeftButton));

    SetCursorScreenPosition(400, 300);
    GetCursorScreenPosition(&x, &y);
    EXPECT_EQ(x, 400);
    EXPECT_EQ(y, 300);

    // where the procedure calls the point its menu area, the cursor is told so and no
    // client-area move follows
    hitAnswer = kHitMenu;
    seen.clear();
    test_surface::InjectMouseMove(window, 30, 2);
    // The move is used up by the hit test: the two messages in seen were sent while the pump
    // looked for input, and nothing came off the queue.
    EXPECT_TRUE(TakeAll().empty());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].message, WM_SETCURSOR);
    EXPECT_EQ(LowWord(seen[1].lParam), kHitMenu);

    // a cursor message posted before the move reaches the window before the move's own, so
    // the window is left with what the pointer is over now
    seen.clear();
    PostWindowMessage(window, WM_SETCURSOR, 0, PackWords(kHitClient, 0));
    test_surface::InjectMouseMove(window, 30, 3);
    // past the millisecond in which the pump leaves the window system unasked while posted
    // messages wait, so the move is read before the posted message is taken
    usleep(2000);
    TakeAll();
    ASSERT_EQ(seen.size(), 3u);
    // The posted message comes first and still says client area; the move adds its hit test and a
    // cursor message that says menu. Two cursor messages thus reach the procedure, and the later
    // one is right.
    EXPECT_EQ(LowWord(seen[0].lParam), kHitClient);
    EXPECT_EQ(seen[1].message, WM_NCHITTEST);
    EXPECT_EQ(LowWord(seen[2].lParam), kHitMenu);
}

TEST_F(WindowTest, DroppedFilesComeAsOneBatch) {
    const char* paths[] = {"/tmp/a.png", "/tmp/\xE7\x94\xBB\xE5\x83\x8F.png", "/tmp/c"};  // 画像
    test_surface::InjectFileDrop(window, paths, 3);
    std::vector<Message> taken = TakeAll();
    ASSERT_EQ(Numbers(taken), (std::vector<uint32_t>{WM_DROPFILES}));
    // The message carries the whole batch as a pointer in wParam. By now the default procedure has
    // had the message too and left the batch alone: whoever takes it reads the names and then
    // hands it to ReleaseFileDrop.
    auto* drop = reinterpret_cast<FileDrop*>(taken[0].wParam);
    ASSERT_EQ(CountDroppedFiles(drop), 3);
    char name[64];
    // The length is that of the converted name: 5 bytes for the folder, 2 for each of the two
    // characters and 4 for the ending make 13, where the UTF-8 that went in has 15.
    EXPECT_EQ(GetDroppedFileName(drop, 1, name, sizeof name), 13);
    EXPECT_STREQ(name, "/tmp/画像.png");
    // Room for 5 means four characters and the terminator. A result larger than the buffer can
    // hold is how a caller notices the cut.
    EXPECT_EQ(GetDroppedFileName(drop, 0, name, 5), 10);  // cut to the buffer, full length told
    EXPECT_STREQ(name, "/tmp");
    // Without a buffer the call only tells the length, terminator not counted.
    EXPECT_EQ(GetDroppedFileName(drop, 0, nullptr, 0), 10);
    EXPECT_EQ(GetDroppedFileName(drop, 3, name, sizeof name), -1);
    EXPECT_EQ(GetDroppedFileName(drop, -1, name, sizeof name), -1);
    ReleaseFileDrop(drop);
}

TEST_F(WindowTest, ClipboardTextRoundTrip) {
    test_surface::ClearClipboard();
    // -1 means that there is no text, as distinct from 0, which a completed read returns.
    EXPECT_EQ(ReadClipboardText(nullptr, 0), -1);
    const char* text = "表示~\\ソ";  // trail bytes 0x5C and a 0x7E and 0x5C of their own
    ASSERT_TRUE(WriteClipboardText(text));
    int size = ReadClipboardText(nullptr, 0);
    // Unlike the length of a dropped name, this size counts the terminator: 8 bytes of text give
    // 9, ready to be used for the buffer.
    EXPECT_EQ(size, static_cast<int>(std::string(text).size()) + 1);
    std::vector<char> buffer(size);
    EXPECT_EQ(ReadClipboardText(buffer.data(), buffer.size()), 0);
    EXPECT_STREQ(buffer.data(), text);

    char small[4];  // room for one double-byte character, never for half of the next
    EXPECT_EQ(ReadClipboardText(small, sizeof small), 0);
    EXPECT_STREQ(small, "表");

    char* utf8 = SDL_GetClipboardText();
    // SDL holds the clipboard as UTF-8. The last character has 0x5C as its second byte in the
    // double-byte text, so a conversion byte by byte would leave a stray backslash here. The
    // string is a copy that SDL allocated, hence SDL_free.
    EXPECT_STREQ(utf8, "\xE8\xA1\xA8\xE7\xA4\xBA~\\\xE3\x82\xBD");
    SDL_free(utf8);
}

TEST_F(WindowTest, PaintWaitsForAnEmptyQueueAndCoversTheUnion) {
    WindowRect first{10, 10, 20, 20};
    WindowRect second{50, 5, 60, 15};
    InvalidateWindow(window, &first);
    // The two areas are kept as one rectangle around both: 10,10 to 20,20 and 50,5 to 60,15 become
    // 10,5 to 60,20, which also covers the gap between them.
    InvalidateWindow(window, &second);
    PostWindowMessage(window, WM_USER, 0, 0);
    Message message = TakeOne();
    EXPECT_EQ(message.message, WM_USER);
    message = TakeOne();
    ASSERT_EQ(message.message, WM_PAINT);
    // BeginPaint hands out the collected area and also settles it, which is why no further
    // WM_PAINT is found below.
    WindowRect area = BeginPaint(window);
    EndPaint(window);
    EXPECT_EQ(area.left, 10);
    EXPECT_EQ(area.top, 5);
    EXPECT_EQ(area.right, 60);
    EXPECT_EQ(area.bottom, 20);
    EXPECT_FALSE(TakeWindowMessage(&message, true));

    test_surface::InjectExposed(window);
    std::vector<Message> taken = TakeAll();  // the default procedure paints it
    // Exactly one: if dispatching had left the area unpainted, WM_PAINT would come up again until
    // TakeAll reached its limit.
    EXPECT_EQ(Numbers(taken), (std::vector<uint32_t>{WM_PAINT}));
}

TEST_F(WindowTest, PlacementTellsOnlyChanges) {
    MoveWindow(window, 100, 50, 320, 240);
    EXPECT_TRUE(seen.empty());
    MoveWindow(window, 10, 20, 640, 480);
    // These are sent from inside MoveWindow, since nothing has been pumped, and the size comes
    // before the position.
    EXPECT_EQ(Numbers(seen), (std::vector<uint32_t>{WM_SIZE, WM_MOVE}));
    EXPECT_EQ(seen[0].lParam, PackWords(640, 480));
    EXPECT_EQ(seen[1].lParam, PackWords(10, 20));
    WindowRect outer = GetWindowRect(window);
    WindowRect client = GetClientRect(window);
    EXPECT_EQ(outer.left, 10);
    // 20 + 480. Without a menu bar the window rectangle and the client area have the same size and
    // place, even with a caption.
    EXPECT_EQ(outer.bottom, 500);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    int x = 5, y = 6;
    ClientToScreen(window, &x, &y);
    EXPECT_EQ(x, 15);
    EXPECT_EQ(y, 26);
}

TEST_F(WindowTest, UserResizeAsksTheProcedureFirst) {
    sizingWidth = 400;
    test_surface::InjectWindowResized(window, 500, 300);
    std::vector<Message> taken = TakeAll();
    // WM_SIZING is seen but not taken, so it was sent while the pump read the resize; the WM_SIZE
    // that follows comes through the queue with the size the procedure settled on.
    EXPECT_EQ(seen[0].message, WM_SIZING);
    // The injected size is laid from the window's corner: 100 + 500 and 50 + 300. The procedure
    // then pulls the right edge in to 500, which leaves 400x300.
    EXPECT_EQ(Corners(sizingProposal), (std::vector<int>{100, 50, 600, 350}));
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken[0].message, WM_SIZE);
    EXPECT_EQ(taken[0].lParam, PackWords(400, 300));
    EXPECT_EQ(GetClientRect(window).right, 400);
}

TEST_F(WindowTest, ForcedFailures) {
    // The forced failure lasts for one call: the same registration goes through right after it.
    // Window creation below behaves alike.
    test_surface::FailNextWindowClassRegistration();
    EXPECT_FALSE(RegisterWindowClass({"other", RecordingProcedure, 0}));
    EXPECT_TRUE(RegisterWindowClass({"other", RecordingProcedure, 0}));
    EXPECT_FALSE(RegisterWindowClass({"other", RecordingProcedure, 0}));  // taken
    EXPECT_TRUE(UnregisterWindowClass("other"));

    test_surface::FailNextWindowCreation();
    EXPECT_EQ(Create(kStylePopup), nullptr);
    Window* next = Create(kStylePopup);
    EXPECT_NE(next, nullptr);
    DestroyWindow(next);
    // The fixture's own window holds the class, and the refusal leaves it registered for TearDown
    // to remove.
    EXPECT_FALSE(UnregisterWindowClass(className.c_str()));  // still in use
}

TEST_F(WindowTest, DisplayModesAndDesktopCanBeFaked) {
    // the offscreen desktop is 4 bytes a pixel, which X11 would call 24 bits
    EXPECT_EQ(GetDesktopMode().bitsPerPixel, 32);

    const DisplayMode modes[] = {{640, 480, 16, 60}, {800, 600, 32, 0}};
    test_surface::SetDisplayModes(modes, 2);
    EXPECT_EQ(CountDisplayModes(), 2);
    EXPECT_EQ(GetDisplayModeAt(1).width, 800);
    // An index one past the end gives a mode with -1 in all four fields, so a caller can tell it
    // from a real one without asking for the count.
    DisplayMode outside = GetDisplayModeAt(2);
    EXPECT_EQ(outside.width, -1);
    EXPECT_EQ(outside.height, -1);
    EXPECT_EQ(outside.bitsPerPixel, -1);
    EXPECT_EQ(outside.refreshRate, -1);
    EXPECT_EQ(GetDisplayModeAt(-1).width, -1);
    // A refresh rate of 0 in the request leaves the rate open: the listed mode has 60 and still
    // matches.
    DisplayMode wanted{640, 480, 16, 0};
    EXPECT_TRUE(ChangeDisplayMode(&wanted));
    DisplayMode absent{1024, 768, 16, 0};
    EXPECT_FALSE(ChangeDisplayMode(&absent));
    EXPECT_TRUE(ChangeDisplayMode(nullptr));
    // Ends the faked list, after which the count comes from the video driver again.
    test_surface::SetDisplayModes(nullptr, 0);
    EXPECT_GT(CountDisplayModes(), 0);

    DisplayMode deep{1280, 1024, 24, 60};
    test_surface::SetDesktopMode(&deep);
    EXPECT_EQ(GetDesktopMode().bitsPerPixel, 24);
    // The change is told through the queue, with the depth in wParam and the size in lParam.
    std::vector<Message> taken = TakeAll();
    ASSERT_EQ(Numbers(taken), (std::vector<uint32_t>{WM_DISPLAYCHANGE}));
    EXPECT_EQ(taken[0].wParam, 24u);
    EXPECT_EQ(taken[0].lParam, PackWords(1280, 1024));
    // Ends the faked desktop, which would otherwise last into later tests.
    test_surface::SetDesktopMode(nullptr);
}

TEST_F(WindowTest, ScreenSaverIsRestoredToWhatItWas) {
    SDL_EnableScreenSaver();
    SetScreenSaverAllowed(false);
    EXPECT_FALSE(IsScreenSaverAllowed());
    SetScreenSaverAllowed(true);
    EXPECT_TRUE(IsScreenSaverAllowed());

    SDL_DisableScreenSaver();  // someone else had it off
    // The layer has to remember what it found when it switched the saver off. Here it was off
    // already, so allowing it again brings back off, where the first half of the test came back to
    // on.
    SetScreenSaverAllowed(false);
    SetScreenSaverAllowed(true);
    EXPECT_FALSE(IsScreenSaverAllowed());
}

TEST_F(WindowTest, CursorShowCounter) {
    // The counter starts at 0 and the cursor shows while it is not negative, so each hide needs a
    // show of its own.
    EXPECT_EQ(ChangeCursorShowCount(false), -1);
    EXPECT_EQ(ChangeCursorShowCount(false), -2);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    // Still hidden at -1 after two hides and one show; the next call brings the counter to 0 and
    // the cursor back, as the other tests expect it.
    EXPECT_EQ(ChangeCursorShowCount(true), -1);
    EXPECT_EQ(ChangeCursorShowCount(true), 0);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

// The kinds of window event the observer was shown, in order. The test compares the whole list, so
// it has to start empty.
std::vector<uint8_t> observedWindowEvents;
const bool observedWindowEventsRestored = test_support::RestoreBeforeEachTest(observedWindowEvents);
void ObserveWindowEvents(const SDL_Event& event, void*) {
    // SDL_Event is a union: its window part only means something when the type is SDL_WINDOWEVENT,
    // so the type is checked first.
    if (event.type == SDL_WINDOWEVENT) observedWindowEvents.push_back(event.window.event);
}

TEST_F(WindowTest, OtherGroupsObserveTheEventsThePumpTakes) {
    ASSERT_NE(GetSdlWindow(window), nullptr);
    EXPECT_EQ(FindWindowBySdlId(SDL_GetWindowID(GetSdlWindow(window))), window);
    // The number is what takes the observer out again; 0 means that it was not added.
    int id = AddSdlEventObserver(ObserveWindowEvents, nullptr);
    ASSERT_NE(id, 0);
    test_surface::InjectExposed(window);
    TakeAll();
    EXPECT_EQ(observedWindowEvents, (std::vector<uint8_t>{SDL_WINDOWEVENT_EXPOSED}));
    RemoveSdlEventObserver(id);
    test_surface::InjectExposed(window);
    TakeAll();
    // The second event reached the window but no longer the observer, so the count stays at 1.
    EXPECT_EQ(observedWindowEvents.size(), 1u);
}

}  // namespace

// ---- Menus

namespace {

// Builds an item with text. The type keeps its default, and snprintf cuts a text that is too long
// and ends it with a zero.
MenuItemInfo TextItem(uint16_t id, const char* text, Menu* submenu = nullptr, uint32_t state = 0) {
    MenuItemInfo item;
    item.id = id;
    item.state = state;
    item.submenu = submenu;
    std::snprintf(item.text, sizeof item.text, "%s", text);
    return item;
}

MenuItemInfo Separator() {
    MenuItemInfo item;
    item.type = kMenuItemSeparator;
    return item;
}

// Collects the texts by asking for one position after another until GetMenuItem refuses, so it
// needs no count. A separator gives an empty text.
std::vector<std::string> Texts(const Menu* menu) {
    std::vector<std::string> texts;
    MenuItemInfo item;
    for (int i = 0; GetMenuItem(menu, i, &item); ++i) texts.push_back(item.text);
    return texts;
}

}  // namespace

TEST(Menu, ItemsAreInsertedReplacedAndRemovedByPosition) {
    Menu* menu = CreateMenu();
    ASSERT_TRUE(AppendMenuItem(menu, TextItem(1, "開く")));
    ASSERT_TRUE(AppendMenuItem(menu, Separator()));
    // Inserting at 0 moves the earlier items up by one, so the separator added at position 1 is at
    // 2 from here on.
    ASSERT_TRUE(InsertMenuItem(menu, 0, TextItem(2, "新規", nullptr, kMenuItemChecked)));
    ASSERT_TRUE(InsertMenuItem(menu, 99, TextItem(3, "終了")));  // past the end: appended
    EXPECT_EQ(Texts(menu), (std::vector<std::string>{"新規", "開く", "", "終了"}));

    MenuItemInfo item;
    ASSERT_TRUE(GetMenuItem(menu, 0, &item));
    EXPECT_EQ(item.id, 2);
    EXPECT_EQ(item.state, kMenuItemChecked);
    ASSERT_TRUE(GetMenuItem(menu, 2, &item));
    EXPECT_EQ(item.type, kMenuItemSeparator);
    // With four items, 3 is the last position.
    EXPECT_FALSE(GetMenuItem(menu, 4, &item));
    EXPECT_FALSE(GetMenuItem(menu, -1, &item));

    ASSERT_TRUE(SetMenuItem(menu, 1, TextItem(0xFFFF, "閉じる", nullptr, kMenuItemDisabled)));
    ASSERT_TRUE(GetMenuItem(menu, 1, &item));
    EXPECT_EQ(item.id, 0xFFFF);  // the whole 16 bits
    EXPECT_STREQ(item.text, "閉じる");
    EXPECT_EQ(item.state, kMenuItemDisabled);
    // Setting needs an item to replace. A position past the end is refused here, where inserting
    // would append.
    EXPECT_FALSE(SetMenuItem(menu, 4, item));

    ASSERT_TRUE(RemoveMenuItem(menu, 2));
    // The removal left three items, at 0 to 2.
    EXPECT_FALSE(RemoveMenuItem(menu, 3));
    EXPECT_EQ(Texts(menu), (std::vector<std::string>{"新規", "閉じる", "終了"}));

    EXPECT_TRUE(DestroyMenu(menu));
    // The pointer of a destroyed menu can still be handed to these calls: they find that it is no
    // longer alive and refuse, or answer -1 for a count.
    EXPECT_FALSE(IsMenuAlive(menu));
    EXPECT_FALSE(DestroyMenu(menu));
    EXPECT_EQ(CountMenuItems(menu), -1);
    EXPECT_FALSE(AppendMenuItem(menu, TextItem(4, "x")));
}

TEST(Menu, ALongTextIsCutWithoutSplittingACharacter) {
    Menu* menu = CreateMenu();
    MenuItemInfo item;
    // 127 bytes fit: 63 double-byte characters and one more would leave its trail byte out
    std::string text;
    for (int i = 0; i < 64; ++i) text += "漢";
    // The 64 characters of two bytes each fill the array to its last byte, so the layer has to
    // find the end of the text without a terminator.
    std::memcpy(item.text, text.data(), sizeof item.text);  // no terminator
    ASSERT_TRUE(AppendMenuItem(menu, item));
    MenuItemInfo read;
    ASSERT_TRUE(GetMenuItem(menu, 0, &read));
    // 126 bytes are 63 whole characters; the one byte left before the terminator stays unused.
    EXPECT_EQ(std::string(read.text), text.substr(0, 126));
    DestroyMenu(menu);
}

TEST(Menu, SubmenusFormATreeThatIsDestroyedWhole) {
    Menu* bar = CreateMenu();
    Menu* file = CreateMenu();
    Menu* recent = CreateMenu();
    ASSERT_TRUE(AppendMenuItem(recent, TextItem(11, "a.txt")));
    ASSERT_TRUE(AppendMenuItem(file, TextItem(10, "最近", recent)));
    ASSERT_TRUE(AppendMenuItem(bar, TextItem(1, "ファイル", file)));

    // one holder at a time, and never a menu under itself or its own items
    Menu* other = CreateMenu();
    // Refused because the item in file already holds recent.
    EXPECT_FALSE(AppendMenuItem(other, TextItem(2, "again", recent)));
    // The bar is above recent by way of file, so hanging it here would close a ring, and
    // destroying or walking the tree would not end.
    EXPECT_FALSE(AppendMenuItem(recent, TextItem(3, "loop", bar)));
    EXPECT_FALSE(AppendMenuItem(bar, TextItem(4, "self", bar)));
    // Replacing an item follows the same rules as adding one.
    EXPECT_FALSE(SetMenuItem(recent, 0, TextItem(3, "loop", file)));

    // a removed item lets its submenu go, free to hang elsewhere
    ASSERT_TRUE(RemoveMenuItem(file, 0));
    EXPECT_TRUE(AppendMenuItem(other, TextItem(2, "again", recent)));
    EXPECT_TRUE(IsMenuAlive(recent));
    ASSERT_TRUE(SetMenuItem(other, 0, TextItem(2, "plain")));  // replaced: let go again
    EXPECT_TRUE(AppendMenuItem(file, TextItem(10, "最近", recent)));

    // By now recent hangs under file again, so destroying the bar reaches both. The other menu
    // holds only a plain item and is not part of that tree.
    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenuAlive(file));
    EXPECT_FALSE(IsMenuAlive(recent));
    EXPECT_TRUE(IsMenuAlive(other));

    // destroying a submenu takes it out of the item that held it
    Menu* sub = CreateMenu();
    ASSERT_TRUE(AppendMenuItem(other, TextItem(5, "sub", sub)));
    DestroyMenu(sub);
    MenuItemInfo item;
    // Position 0 has the plain item from before. The item that held the submenu remains, only
    // without it, so no pointer to a destroyed menu is left in the tree.
    ASSERT_TRUE(GetMenuItem(other, 1, &item));
    EXPECT_EQ(item.submenu, nullptr);
    DestroyMenu(other);
}

TEST_F(WindowTest, AnAttachedMenuBarTakesItsHeightFromTheClientArea) {
    Menu* menu = CreateMenu();
    ASSERT_TRUE(AppendMenuItem(menu, TextItem(1, "ファイル")));
    ASSERT_TRUE(SetWindowMenu(window, menu));
    EXPECT_EQ(GetWindowMenu(window), menu);
    // the window rectangle stays; the client area moves down and shrinks
    EXPECT_EQ(Numbers(seen), (std::vector<uint32_t>{WM_SIZE, WM_MOVE}));
    // Attaching sends the size and the move at once, and both speak of the client area: the bar's
    // height comes off the height and is added to the top.
    EXPECT_EQ(seen[0].lParam, PackWords(320, 240 - kMenuBarHeight));
    EXPECT_EQ(seen[1].lParam, PackWords(100, 50 + kMenuBarHeight));
    WindowRect outer = GetWindowRect(window);
    EXPECT_EQ(outer.top, 50);
    EXPECT_EQ(outer.bottom, 290);
    EXPECT_EQ(GetClientRect(window).bottom, 240 - kMenuBarHeight);

    // placement takes the window rectangle, bar included
    MoveWindow(window, 10, 20, 640, 500);
    // 500 less the bar's 20. In the same way the client area's top, checked below, is 20 + 20 =
    // 40.
    EXPECT_EQ(GetClientRect(window).bottom, 480);
    int x = 0, y = 0;
    ClientToScreen(window, &x, &y);
    EXPECT_EQ(y, 40);
    WindowRect wanted = AdjustWindowRectForStyle({0, 0, 640, 480}, kStyleCaption, 0, true);
    // The adjustment goes from the client area to the window around it: with a bar the top moves
    // up by its height, without one it stays at 0.
    EXPECT_EQ(wanted.top, -kMenuBarHeight);
    EXPECT_EQ(AdjustWindowRectForStyle({0, 0, 640, 480}, kStyleCaption, 0).top, 0);

    // a bar belongs to one window
    Window* second = Create(kStylePopup);
    EXPECT_FALSE(SetWindowMenu(second, menu));
    DestroyWindow(second);

    seen.clear();
    ASSERT_TRUE(SetWindowMenu(window, nullptr));
    // Taking the bar off gives its 20 back to the client area while the window rectangle stays.
    // The menu itself lives on and is attached again below.
    EXPECT_EQ(GetClientRect(window).bottom, 500);
    EXPECT_EQ(GetWindowRect(window).top, 20);
    EXPECT_EQ(Numbers(seen), (std::vector<uint32_t>{WM_SIZE, WM_MOVE}));

    // a window made with a menu has the bar from the start, and destroys it with itself
    WindowCreateDesc desc;
    desc.className = className.c_str();
    desc.style = kStylePopup | kStyleCaption;
    desc.width = 320;
    desc.height = 240;
    desc.menu = menu;
    Window* withMenu = CreateWindow(desc);
    ASSERT_NE(withMenu, nullptr);
    EXPECT_EQ(GetClientRect(withMenu).bottom, 240 - kMenuBarHeight);
    // The position given at creation is that of the window rectangle, so the bar lies inside it
    // and does not push the window up.
    EXPECT_EQ(GetWindowRect(withMenu).top, 0);
    DestroyWindow(withMenu);
    // The window owned its bar, so the test does not destroy the menu itself.
    EXPECT_FALSE(IsMenuAlive(menu));
}

TEST_F(WindowTest, UserResizeProposesTheWindowRectangleWithTheMenuBar) {
    Menu* menu = CreateMenu();
    ASSERT_TRUE(AppendMenuItem(menu, TextItem(1, "ファイル")));
    ASSERT_TRUE(SetWindowMenu(window, menu));
    TakeAll();
    seen.clear();
    test_surface::InjectWindowResized(window, 500, 300);
    TakeAll();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].message, WM_SIZING);
    // A resize from the window system gives the client area, while the proposal is the whole
    // window, so the bar's height is added: 50 + 20 + 300 = 370.
    EXPECT_EQ(Corners(sizingProposal), (std::vector<int>{100, 50, 600, 50 + kMenuBarHeight + 300}));
    EXPECT_EQ(GetClientRect(window).bottom, 300);  // the proposal kept: the client area as given

    sizingWidth = 400;
    test_surface::InjectWindowResized(window, 500, 280);
    TakeAll();
    // The bar is taken off the procedure's answer again: only the width changes to 400, and the
    // height stays at the 280 that came in.
    EXPECT_EQ(Corners(GetClientRect(window)), (std::vector<int>{0, 0, 400, 280}));
    EXPECT_EQ(Corners(GetWindowRect(window)), (std::vector<int>{100, 50, 500, 50 + kMenuBarHeight + 280}));
}

TEST_F(WindowTest, AChoiceOnTheMenuArrivesAsACommandThroughTheQueue) {
    Menu* bar = CreateMenu();
    Menu* file = CreateMenu();
    ASSERT_TRUE(AppendMenuItem(file, TextItem(101, "開く")));
    ASSERT_TRUE(AppendMenuItem(file, TextItem(102, "保存", nullptr, kMenuItemDisabled)));
    ASSERT_TRUE(AppendMenuItem(file, Separator()));
    ASSERT_TRUE(AppendMenuItem(bar, TextItem(100, "ファイル", file)));
    // The menu exists, but a choice is looked up in the window's own bar.
    EXPECT_FALSE(test_surface::ChooseMenuItem(window, 101));  // no bar attached yet
    ASSERT_TRUE(SetWindowMenu(window, bar));
    TakeAll();
    seen.clear();

    EXPECT_TRUE(test_surface::ChooseMenuItem(window, 101));
    EXPECT_FALSE(test_surface::ChooseMenuItem(window, 102));  // disabled
    EXPECT_FALSE(test_surface::ChooseMenuItem(window, 100));  // opens its submenu only
    EXPECT_FALSE(test_surface::ChooseMenuItem(window, 0));    // the separator
    EXPECT_FALSE(test_surface::ChooseMenuItem(window, 7));
    EXPECT_TRUE(seen.empty());  // queued, not sent
    std::vector<Message> taken = TakeAll();
    ASSERT_EQ(Numbers(taken), (std::vector<uint32_t>{WM_COMMAND}));
    // The high word is 0, which tells a choice on the menu from an accelerator, whose command has
    // 1 there.
    EXPECT_EQ(taken[0].wParam, 101u);
    EXPECT_EQ(seen.size(), 1u);
}

// A combination whose command is an item of the window's menu bar stands for that item: a
// disabled or grey one sends nothing (the key is taken all the same); an enabled one, or a
// command on no item, is sent.
TEST_F(WindowTest, AnAcceleratorOfADisabledOrGreyMenuItemSendsNothing) {
    // The two state bits are tried one at a time, then the named constant, because any of them has
    // to stop the command.
    constexpr uint32_t kGrey = 0x001, kDisabled = 0x002;
    Menu* bar = CreateMenu();
    Menu* file = CreateMenu();
    ASSERT_TRUE(AppendMenuItem(file, TextItem(101, "開く")));
    ASSERT_TRUE(AppendMenuItem(file, TextItem(102, "灰色", nullptr, kGrey)));
    ASSERT_TRUE(AppendMenuItem(file, TextItem(103, "無効", nullptr, kDisabled)));
    ASSERT_TRUE(AppendMenuItem(file, TextItem(104, "両方", nullptr, kMenuItemDisabled)));
    ASSERT_TRUE(AppendMenuItem(bar, TextItem(100, "ファイル", file)));
    // An item that stands on the bar itself counts like one inside a submenu.
    ASSERT_TRUE(AppendMenuItem(bar, TextItem(105, "実行", nullptr, kMenuItemDisabled)));
    ASSERT_TRUE(SetWindowMenu(window, bar));
    const AcceleratorEntry entries[] = {{0, 'a', 101}, {0, 'b', 102}, {0, 'c', 103},
                                        {0, 'd', 104}, {0, 'e', 105}, {0, 'f', 106}};
    AcceleratorTable* table = CreateAcceleratorTable(entries, 6);
    ASSERT_NE(table, nullptr);
    TakeAll();
    const struct {
        uintptr_t character;
        // Number 106 is on no item, so nothing can disable it and its command is sent.
        int command;  // -1: none sent
    } cases[] = {{'a', 101}, {'b', -1}, {'c', -1}, {'d', -1}, {'e', -1}, {'f', 106}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<char>(c.character));
        seen.clear();
        // True in every case, also when no command is sent: the pump must not pass the character
        // on to the window just because its item is disabled.
        EXPECT_TRUE(TranslateAccelerator(window, table, {window, WM_CHAR, c.character, 0}));
        const std::vector<uint32_t> expected =
            c.command >= 0 ? std::vector<uint32_t>{WM_COMMAND} : std::vector<uint32_t>{};
        ASSERT_EQ(Numbers(seen), expected);
        if (c.command >= 0) {
            EXPECT_EQ(seen[0].wParam, 0x10000u | static_cast<uintptr_t>(c.command));
        }
    }
    DestroyAcceleratorTable(table);
}

// ---- Windows made elsewhere

intptr_t AnsweringProcedure(Window*, uint32_t message, uintptr_t, intptr_t) {
    // It records nothing, so 77 together with an empty seen shows that this procedure answered and
    // the recording one was left out.
    return message == WM_USER ? 77 : 0;
}

TEST_F(WindowTest, AProcedureCanBeReplacedAndPutBack) {
    EXPECT_EQ(GetWindowProcedure(window), RecordingProcedure);
    EXPECT_EQ(SetWindowProcedure(window, AnsweringProcedure), RecordingProcedure);
    EXPECT_EQ(SendWindowMessage(window, WM_USER, 0, 0), 77);
    EXPECT_TRUE(seen.empty());
    // Each exchange returns the procedure it replaced, which is what a caller keeps in order to
    // put it back.
    EXPECT_EQ(SetWindowProcedure(window, RecordingProcedure), AnsweringProcedure);
    SendWindowMessage(window, WM_USER, 0, 0);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(AdoptedWindow, TheOffscreenDriverCannotTakeInAWindowMadeElsewhere) {
    EXPECT_EQ(AdoptNativeWindow(0x400001), nullptr);
    // SDL returns null here while its video part is not started, and that would fail the check as
    // well.
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "offscreen");
    EXPECT_EQ(AdoptNativeWindow(0), nullptr);
    // Without a window there is no earlier procedure to return.
    EXPECT_EQ(SetWindowProcedure(nullptr, AnsweringProcedure), nullptr);
}
