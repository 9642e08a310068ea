// The input method: SDL's editing and text events, injected, become composition messages in
// order, and the committed text is handed out once, whole characters at a time.
#include "platform/window/input_method.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/window/window_testing.h"

namespace {

using namespace platform;

// The injected text has to be UTF-8, while plain literals here compile to code page 932, so u8
// literals are used. Their type is char8_t, and the cast changes only the pointer type, not the
// bytes.
const char* Utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

// Gives each test its own visible popup window and that window's input method context. The queue
// is drained on the way in and out, so a test counts only messages it caused itself.
class InputMethodTest : public ::testing::Test {
  protected:
    void SetUp() override {
        className = "入力窓" + std::to_string(getpid());
        ASSERT_TRUE(RegisterWindowClass({className.c_str(), DefaultWindowProcedure, 0}));
        WindowCreateDesc desc;
        desc.className = className.c_str();
        desc.style = kStylePopup | kStyleVisible;
        desc.width = 64;
        desc.height = 64;
        window = CreateWindow(desc);
        ASSERT_NE(window, nullptr);
        // Drops whatever creating the window queued; the exact message counts in the tests depend
        // on starting empty.
        Take();
        context = GetInputMethodContext(window);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        DestroyWindow(window);
        Take();
        UnregisterWindowClass(className.c_str());
    }

    // The messages the pump would take now, without the paint and activation chatter.
    std::vector<Message> Take() {
        std::vector<Message> taken;
        Message message;
        // Stops after 100 kept messages; the ones filtered out below do not count towards that.
        while (taken.size() < 100 && TakeWindowMessage(&message, true)) {
            // Dispatched before the filter, so paint and activation messages are still handled,
            // just not reported.
            DispatchWindowMessage(message);
            if (message.message != WM_PAINT && message.message != WM_ACTIVATE &&
                message.message != WM_ACTIVATEAPP)
                taken.push_back(message);
        }
        return taken;
    }
    // Returns the bytes of one part in code page 932, cut to the count reported. A failed read,
    // -1, gives an empty string just as an empty part does, so tests that must tell them apart
    // call ReadComposition directly.
    std::string Read(uint32_t part, size_t capacity = 256) {
        std::string bytes(capacity, '\0');
        const int count = ReadComposition(context, part, bytes.data(), capacity);
        bytes.resize(count > 0 ? static_cast<size_t>(count) : 0);
        return bytes;
    }

    std::string className;
    Window* window = nullptr;
    InputMethodContext* context = nullptr;
};

// The flags an edit carries in lParam, telling the window which parts it can read again. A commit
// adds kCompositionResult to them.
constexpr intptr_t kEveryPart =
    kCompositionText | kCompositionAttributes | kCompositionClauses | kCompositionCursor;

TEST_F(InputMethodTest, ACompositionComesAsMessagesAndItsResultOnce) {
    test_surface::InjectComposition(window, Utf8(u8"あい"), 1, 1);
    test_surface::InjectComposition(window, Utf8(u8"あいう"), 3, 0);
    std::vector<Message> taken = Take();
    // Two edits give three messages: the start comes once, before the first edit, and the second
    // edit only updates the open composition.
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].message, WM_IME_STARTCOMPOSITION);
    EXPECT_EQ(taken[1].message, WM_IME_COMPOSITION);
    EXPECT_EQ(taken[1].lParam, kEveryPart);
    EXPECT_EQ(taken[2].message, WM_IME_COMPOSITION);
    EXPECT_EQ(Read(kCompositionText), "あいう");
    // Positions and sizes are in code page 932 bytes, not characters: the cursor after three
    // two-byte characters is 6. A null buffer with capacity 0 asks for the size alone.
    EXPECT_EQ(ReadComposition(context, kCompositionCursor, nullptr, 0), 6);
    EXPECT_EQ(ReadComposition(context, kCompositionText, nullptr, 0), 6);
    EXPECT_EQ(ReadComposition(context, 0x1234, nullptr, 0), -1);

    // two commits before the window reads: the result holds both, and is read once
    test_surface::InjectText(window, Utf8(u8"愛"));
    // The first commit closed the composition, so this edit has to open a new one.
    test_surface::InjectComposition(window, Utf8(u8"う"), 1, 0);
    test_surface::InjectText(window, Utf8(u8"宇"));
    taken = Take();
    std::vector<uint32_t> numbers;
    for (const Message& message : taken) numbers.push_back(message.message);
    // Three pairs: the commit of 愛 updates and ends, the edit う starts and updates, the commit of
    // 宇 updates and ends.
    EXPECT_EQ(numbers,
              (std::vector<uint32_t>{WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION, WM_IME_STARTCOMPOSITION,
                                     WM_IME_COMPOSITION, WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION}));
    EXPECT_EQ(taken[0].lParam, kCompositionResult | kEveryPart);
    // A commit empties the composition text; what was committed is found only in the result part.
    EXPECT_EQ(Read(kCompositionText), "");
    EXPECT_EQ(Read(kCompositionResult), "愛宇");
    EXPECT_EQ(Read(kCompositionResult), "");

    // a short buffer takes whole characters; the rest waits for the next read
    test_surface::InjectComposition(window, Utf8(u8"x"), 1, 0);
    test_surface::InjectText(window, Utf8(u8"a日本"));
    Take();
    // The result is 5 bytes, 1 + 2 + 2. Two bytes would split 日, so only "a" is handed out; then
    // three bytes hold 日 but not 本 as well.
    EXPECT_EQ(Read(kCompositionResult, 2), "a");
    EXPECT_EQ(Read(kCompositionResult, 3), "日");
    EXPECT_EQ(Read(kCompositionResult), "本");
}

TEST_F(InputMethodTest, AttributesAndClausesMarkThePartBeingConverted) {
    test_surface::InjectComposition(window, Utf8(u8"aかなb"), 1, 2);
    Take();
    // One attribute per byte, not per character: "a" gives one 0, かな four 1s and "b" one 0. The
    // length is passed explicitly because the first byte is a zero and would end the string.
    EXPECT_EQ(Read(kCompositionAttributes), std::string("\0\1\1\1\1\0", 6));
    std::string clauses = Read(kCompositionClauses);
    ASSERT_EQ(clauses.size(), 16u);
    uint32_t offsets[4];
    // Copied out because the string's bytes need not be aligned for uint32_t.
    std::memcpy(offsets, clauses.data(), sizeof offsets);
    // Each clause starts at a byte offset and the last offset is the total length: "a" is 0 to 1,
    // かな 1 to 5, "b" 5 to 6.
    EXPECT_EQ(std::vector<uint32_t>(offsets, offsets + 4), (std::vector<uint32_t>{0, 1, 5, 6}));
    // Six bytes have room for one four-byte offset and half of another, and the half is left out.
    EXPECT_EQ(Read(kCompositionClauses, 6).size(), 4u) << "whole offsets only";
}

TEST_F(InputMethodTest, OffOrClosedTheInputMethodLetsTextThroughAsCharacters) {
    test_surface::InjectComposition(window, Utf8(u8"か"), 1, 0);
    Take();
    SetInputMethodEnabled(window, false);
    std::vector<Message> taken = Take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].message, WM_IME_ENDCOMPOSITION) << "switching off ends the composition";

    // While switched off, the edit produces no message at all; only the committed text arrives.
    test_surface::InjectComposition(window, Utf8(u8"か"), 1, 0);
    test_surface::InjectText(window, Utf8(u8"か"));
    taken = Take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].message, WM_CHAR);
    // One WM_CHAR per code page 932 byte, lead byte first: か is 0x82 0xA9.
    EXPECT_EQ(taken[0].wParam, 0x82u);
    EXPECT_EQ(taken[1].wParam, 0xA9u);

    SetInputMethodEnabled(window, true);
    SetInputMethodOpen(context, false);
    // Closing it again changes nothing, so it must not queue a second notification.
    SetInputMethodOpen(context, false);
    EXPECT_FALSE(IsInputMethodOpen(context));
    test_surface::InjectComposition(window, Utf8(u8"か"), 1, 0);
    test_surface::InjectText(window, "k");
    taken = Take();
    // Also shows that switching the input method back on queues nothing by itself, and that the
    // edit made while closed is dropped.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].message, WM_IME_NOTIFY) << "told once of the change";
    EXPECT_EQ(taken[0].wParam, kImeNotifyOpenStatusSet);
    EXPECT_EQ(taken[1].message, WM_CHAR);

    DestroyWindow(window);
    // Looking up the context through the destroyed window's pointer gives null, not the old
    // context.
    EXPECT_EQ(GetInputMethodContext(window), nullptr);
}

}  // namespace
