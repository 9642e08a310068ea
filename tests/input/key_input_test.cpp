// Key-input fields: the editing rules applied to typed characters and editing keys, the
// selection with Shift and the clipboard, the composition limits, and the handles' release.
// Nothing in the engine makes a field, so the tests fill a slot of the table themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/core/resources.h"
#include "engine/input/input.h"
#include "platform/window/input_method.h"
#include "platform/window/window_testing.h"
#include "tests/input/running_engine.h"

namespace {

// Drives the key-input editing step over fields that the tests put into the engine's table
// themselves, and checks text, cursor, selection and end flags afterwards. A test makes a field
// active, then feeds it in one of two ways: bytes pushed straight into the ring and one editing
// step, or events injected into the window and carried through by whole frames. Offsets are bytes
// of code page 932, so a double-byte character counts two. Table and ring are shared state, so the
// editing cases delete their field and empty the ring before the next one starts.
struct FieldOptions {
    int maxLength = 64;
    int escapeCancels = 0;
    int singleByteOnly = 0;
    int digitsOnly = 0;
};

class KeyInputTest : public RunningEngineTest {
  protected:
    // A field in the first free slot, as a create call would make it, and made active.
    static int MakeActiveField(const char* text, int cursor, FieldOptions options = {}) {
        // A slot counts as taken while its used flag is set, so fields made one after another sit
        // in different slots until they are deleted.
        for (int slot = 0; slot < kMaxKeyInputs; ++slot) {
            KeyInputEntry& entry = TextInput.entries[slot];
            if (entry.used) continue;
            // Clearing the whole entry drops the ended and cancelled flags and the text pointer
            // that an earlier field may have left in the slot.
            entry = KeyInputEntry{};
            entry.used = 1;
            // The id differs from slot to slot, slot 2 getting 102, and goes into the handle
            // below; a handle whose id does not match the entry is refused.
            entry.checkId = 100 + slot;
            entry.maxLength = options.maxLength;
            // One byte more than the limit leaves room for the terminator. The text passed in must
            // fit maxLength, since the copy below does not check. The block belongs to the entry
            // and goes when its handle is deleted.
            entry.text = static_cast<char*>(TV_ALLOC_ZERO(static_cast<size_t>(options.maxLength) + 1));
            std::strcpy(entry.text, text);
            entry.length = static_cast<int>(std::strlen(text));
            entry.cursor = cursor;
            // -1 at both ends means nothing is selected.
            entry.selectionStart = entry.selectionEnd = -1;
            entry.escapeCancels = options.escapeCancels;
            entry.singleByteOnly = options.singleByteOnly;
            entry.digitsOnly = options.digitsOnly;
            TextInput.activeHandle = MakeHandleValue(KeyInputHandle, entry.checkId, slot);
            return TextInput.activeHandle;
        }
        // Reached only with every slot in use; the active handle is then left as it was.
        return -1;
    }
    // Uses the slot alone and does not compare the check id. The result refers to the live entry,
    // so a test can hold it across several Type calls and see each change, but the text is gone
    // once the handle is deleted.
    static KeyInputEntry& Field(int handle) { return TextInput.entries[HandleSlot(handle)]; }
    // Bytes as the window procedure pushes them, then the frame's editing step.
    static void Type(const std::string& bytes) {
        // unsigned char keeps a byte such as 0x82, the first half of あ, positive; as a signed char
        // it would be passed on as a negative number.
        for (unsigned char byte : bytes) PushInputChar(byte);
        ASSERT_EQ(StepKeyInputEditing(), 0);
    }
    // What is left in the ring, taken out.
    static std::string TakeRing() {
        std::string bytes = RingContents();
        // Moving the read index up to the write index empties the ring without decoding it.
        TextInput.readIndex = TextInput.writeIndex;
        return bytes;
    }
    void HoldShift(bool down) const {
        // The key stays down until the opposite call, so everything typed in between is edited
        // with Shift held.
        platform::test_surface::InjectKey(window, platform::kVirtualKeyLeftShift, down);
        Input.keyboardRefreshTime -= 1;  // read at most once a millisecond: as if one had passed
        RunFrame();
    }
    static std::string Clipboard() {
        char text[256] = {};
        // A failed read gives a text that no test puts on the clipboard, so it cannot pass for an
        // empty one.
        return ReadClipboardText(text, sizeof text) == 0 ? text : "(none)";
    }
};

// With maxLength 4, "abcd" and the cursor at 1, x first pushes out d and then goes in, giving
// "axbc" and cursor 2. With the cursor at 4, the loss of d pulls it to 3 and the insertion puts it
// back to 4. The escape rows split their literal because \x1Bc would be read as one hex number.
TEST_F(KeyInputTest, EditingRules) {
    const struct {
        const char* what;
        FieldOptions options;
        const char* text;
        // A byte offset: the end of "aあb" is 4, not 3.
        int cursor;
        std::string typed;
        const char* expected;
        int expectedCursor;
        int ended, cancelled;
        const char* left;  // what stays in the ring
    } cases[] = {
        {"single- and double-byte characters", {}, "", 0, "aあb", "aあb", 4, 0, 0, ""},
        {"inserted at the cursor", {}, "ac", 1, "b", "abc", 2, 0, 0, ""},
        {"right steps over a double-byte character", {}, "aあb", 0, "\x1C\x1Cx", "aあxb", 4, 0, 0, ""},
        {"left steps over a double-byte character", {}, "aあb", 4, "\x1D\x1Dx", "axあb", 2, 0, 0, ""},
        {"backspace takes the character before", {}, "aあb", 3, "\x08", "ab", 1, 0, 0, ""},
        {"backspace at the start", {}, "ab", 0, "\x08", "ab", 0, 0, 0, ""},
        {"delete takes the character at the cursor", {}, "aあb", 1, "\x10", "ab", 1, 0, 0, ""},
        {"delete at the end", {}, "ab", 2, "\x10", "ab", 2, 0, 0, ""},
        {"home and end", {}, "abc", 1, "\x1Ax\x19y", "xabcy", 5, 0, 0, ""},
        {"tab, up and down are ignored", {}, "ab", 1, "\x09\x1E\x1F", "ab", 1, 0, 0, ""},
        {"a full field loses its last character", {.maxLength = 4}, "abcd", 1, "x", "axbc", 2, 0, 0, ""},
        {"a cursor at the end moves back with it", {.maxLength = 4}, "abcd", 4, "x", "abcx", 4, 0, 0, ""},
        {"a double-byte character makes way whole", {.maxLength = 4}, "abあ", 4, "x", "abx", 3, 0, 0, ""},
        {"a character wider than the field is refused", {.maxLength = 1}, "", 0, "あb", "b", 1, 0, 0, ""},
        {"digits, a leading minus and one point", {.digitsOnly = 1}, "", 0, "-1a.5.-あ", "-1.5", 4, 0, 0, ""},
        {"single bytes only", {.singleByteOnly = 1}, "", 0, "aあb", "ab", 2, 0, 0, ""},
        {"enter ends the input", {}, "", 0, "ab\rcd", "ab", 2, 1, 0, "cd"},
        {"escape cancels where it may",
         {.escapeCancels = 1},
         "ab",
         2,
         "\x1B"
         "c",
         "ab",
         2,
         1,
         1,
         "c"},
        {"escape is ignored elsewhere",
         {},
         "ab",
         2,
         "\x1B"
         "c",
         "abc",
         3,
         0,
         0,
         ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const int handle = MakeActiveField(test.text, test.cursor, test.options);
        Type(test.typed);
        const KeyInputEntry& field = Field(handle);
        EXPECT_STREQ(field.text, test.expected);
        // The length is stored apart from the text, so an edit that changes one and forgets the
        // other shows here.
        EXPECT_EQ(field.length, static_cast<int>(std::strlen(test.expected)));
        EXPECT_EQ(field.cursor, test.expectedCursor);
        EXPECT_EQ(field.ended, test.ended);
        EXPECT_EQ(field.cancelled, test.cancelled);
        // Comparing also empties the ring; the "cd" left behind by Enter would otherwise be typed
        // into the next row's field.
        EXPECT_EQ(TakeRing(), test.left);
        if (test.ended) {
            // The step still returns 0 for an ended field, which Type checks, but the byte has to
            // stay in the ring.
            Type("z");
            EXPECT_STREQ(field.text, test.expected) << "an ended field takes nothing more";
            EXPECT_EQ(TakeRing(), "z");
        }
        ASSERT_EQ(DeleteKeyInputHandle(handle), 0);
    }
}

TEST_F(KeyInputTest, TypedKeysAndTextReachTheActiveFieldThroughTheWindow) {
    using namespace platform::test_surface;
    const int handle = MakeActiveField("", 0);
    // The window takes UTF-8 while the field is compared in code page 932, so the conversion on
    // the way is covered too.
    InjectText(window, Utf8(u8"aあb"));
    // From "aあb" with the cursor at 4, Left goes to 3, Backspace removes both bytes of あ and
    // leaves 1, and Home goes to 0. The x then makes "xab" with the cursor at 1, and Delete takes
    // the a.
    for (int key : {0x25, platform::kVirtualKeyBackspace, 0x24}) {  // Left, Backspace, Home
        InjectKey(window, key, true);
        InjectKey(window, key, false);
    }
    InjectText(window, "x");
    InjectKey(window, 0x2E, true);  // Delete
    InjectKey(window, 0x2E, false);
    for (int frame = 0; frame < 6; ++frame) RunFrame();
    EXPECT_STREQ(Field(handle).text, "xb");
    EXPECT_EQ(Field(handle).cursor, 1);

    InjectKey(window, platform::kVirtualKeyReturn, true);
    InjectKey(window, platform::kVirtualKeyReturn, false);
    // Return comes first in the queue, so the field has ended when the y arrives and must not take
    // it.
    InjectText(window, "y");
    for (int frame = 0; frame < 2; ++frame) RunFrame();
    EXPECT_EQ(Field(handle).ended, 1);
    EXPECT_STREQ(Field(handle).text, "xb");
    EXPECT_EQ(TakeRing(), "y");
}

TEST_F(KeyInputTest, ShiftSelectsAndTheClipboardCopiesCutsAndPastes) {
    const int handle = MakeActiveField("abあc", 0);
    const KeyInputEntry& field = Field(handle);
    HoldShift(true);
    Type("\x1C\x1C\x03");  // select "ab" and copy it
    EXPECT_EQ(Clipboard(), "ab");
    EXPECT_EQ(field.selectionStart, 0);
    EXPECT_EQ(field.selectionEnd, 2);
    // End moves the far end of the same selection from 2 to 5, so the cut takes the whole text and
    // not just the part after "ab".
    Type("\x19\x18");  // on to the end, and cut all
    EXPECT_EQ(Clipboard(), "abあc");
    EXPECT_STREQ(field.text, "");
    EXPECT_EQ(field.cursor, 0);
    EXPECT_EQ(field.selectionStart, -1);

    HoldShift(false);
    Type("\x16");  // paste
    EXPECT_STREQ(field.text, "abあc");
    EXPECT_EQ(field.cursor, 5);
    // From 5 over the one byte of c to 4, then over both bytes of あ to 2.
    Type("\x1D\x1D");
    EXPECT_EQ(field.cursor, 2);

    HoldShift(true);
    Type("\x1D\x10");  // select "b" leftwards, Shift+Delete cuts it
    EXPECT_EQ(Clipboard(), "b");
    EXPECT_STREQ(field.text, "aあc");
    EXPECT_EQ(field.cursor, 1);
    Type("\x1C");  // select the double-byte character whole
    EXPECT_EQ(field.selectionEnd, 3);
    // Letting Shift go does not clear the selection; bytes 1 to 3 are still marked for the z to
    // replace.
    HoldShift(false);
    Type("z");  // typing replaces the selection
    EXPECT_STREQ(field.text, "azc");
    EXPECT_EQ(field.cursor, 2);

    HoldShift(true);
    // Home with Shift selects "az", from the cursor at 2 back to 0.
    Type("\x1A");
    HoldShift(false);
    Type("\x10");  // Delete without Shift takes the selection and leaves the clipboard
    EXPECT_STREQ(field.text, "c");
    EXPECT_EQ(Clipboard(), "b");
    Type("\x1C\x1D");  // a move without Shift ends a selection
    EXPECT_EQ(field.selectionStart, -1);
}

// A pasted paste code would paste again for ever, and pasted line ends would end the input.
TEST_F(KeyInputTest, PastedTextLeavesItsControlCodesOut) {
    const int handle = MakeActiveField("", 0);
    WriteClipboardText(
        "x\x16y\r\n\x1B"
        "あ\x08z");
    // The codes are dropped and the characters around them kept. Had the Backspace in the text
    // worked, あ would be missing from the result.
    Type("\x16");
    EXPECT_STREQ(Field(handle).text, "xyあz");
    EXPECT_EQ(Field(handle).ended, 0);
    EXPECT_EQ(TakeRing(), "");

    platform::test_surface::ClearClipboard();
    // With nothing to paste the step still returns 0 and the field stays as it was.
    Type("\x16");
    EXPECT_STREQ(Field(handle).text, "xyあz");
}

TEST_F(KeyInputTest, ACompositionIsHeldToTheFieldsRoomOrToASetLength) {
    SetImeEnabled(1);
    // Six bytes less the two in use leave four of room.
    MakeActiveField("ab", 2, {.maxLength = 6});
    const struct {
        // 0 turns a limit off; with both at 0 the last row keeps all ten bytes.
        int toRoom, maxLength;
        // Given in UTF-8 but limited in code page 932 bytes: あいう is nine bytes when injected and
        // six when measured. A limit of 3 therefore keeps one character and not half of the next.
        const char8_t* composed;
        const char* kept;
    } cases[] = {
        {1, 0, u8"あいうえ", "あい"},  // four bytes of room
        {1, 0, u8"あいう", "あい"},    // cut after the last whole character
        {0, 3, u8"あいう", "あ"},
        {1, 3, u8"abcdef", "abc"},  // the smaller limit
        {0, 3, u8"abc", "abc"},     // within the limit
        {0, 0, u8"あいうえお", "あいうえお"},
    };
    for (const auto& test : cases) {
        TextInput.limitCompositionToRoom = test.toRoom;
        TextInput.maxCompositionLength = test.maxLength;
        platform::test_surface::InjectComposition(window, Utf8(test.composed), 0, 0);
        RunFrame();  // the composition arrives and is cut by the editing step
        RunFrame();  // the cut composition comes back
        EXPECT_STREQ(TextInput.compositionText, test.kept) << Utf8(test.composed);
        EXPECT_EQ(TextInput.composing, 1);
    }
}

TEST_F(KeyInputTest, HandlesAreCheckedAndTheirTextIsFreed) {
    SetImeEnabled(1);
    const int blocksBefore = GetAllocBlockCount();
    const int first = MakeActiveField("one", 3);
    const int second = MakeActiveField("two", 3);
    EXPECT_EQ(GetAllocBlockCount(), blocksBefore + 2);

    const int slot = HandleSlot(first);
    const int checkId = HandleCheckId(first);
    // Wrong in turn: a negative value, another handle type, an id one too high, the first slot
    // past the table, and a zero id at slot 200.
    for (int bad :
         {-1, MakeHandleValue(GraphHandle, checkId, slot), MakeHandleValue(KeyInputHandle, checkId + 1, slot),
          MakeHandleValue(KeyInputHandle, checkId, kMaxKeyInputs), MakeHandleValue(KeyInputHandle, 0, 200)})
        EXPECT_EQ(DeleteKeyInputHandle(bad), -1) << std::hex << bad;

    ASSERT_EQ(DeleteKeyInputHandle(second), 0);
    EXPECT_EQ(TextInput.activeHandle, -1) << "the active field went";
    EXPECT_EQ(TextInput.imeEnabled, 1) << "a field is left";
    EXPECT_EQ(DeleteKeyInputHandle(second), -1) << "deleted once only";
    EXPECT_EQ(StepKeyInputEditing(), 0);
    // Put back by hand because the deletion cleared it. Having no active field is a normal state
    // and gives 0, while a handle to a deleted field is an error.
    TextInput.activeHandle = second;
    EXPECT_EQ(StepKeyInputEditing(), -1) << "the active handle is stale";

    ASSERT_EQ(DeleteKeyInputHandle(first), 0);
    EXPECT_EQ(TextInput.imeEnabled, 0) << "the input method goes off with the last field";
    EXPECT_EQ(GetAllocBlockCount(), blocksBefore);

    MakeActiveField("three", 0);
    MakeActiveField("four", 0);
    EXPECT_EQ(DeleteAllKeyInputs(), 0);
    EXPECT_EQ(TextInput.activeHandle, -1);
    EXPECT_EQ(GetAllocBlockCount(), blocksBefore);
}

TEST_F(KeyInputTest, FieldsLeftAtTheEndAreFreedWithTheWindow) {
    MakeActiveField("left over", 0);
    EndEngine();
    for (const KeyInputEntry& entry : TextInput.entries) EXPECT_EQ(entry.used, 0);
    const std::string log = ReadLog();
    EXPECT_NE(log.find("文字コードバッファの初期化を行います... 完了しました"), std::string::npos);
    const size_t dump = log.find("Alloc memory dump");
    // A search starting at npos finds nothing, so without this stop the check below would pass
    // with no dump in the log.
    ASSERT_NE(dump, std::string::npos);
    EXPECT_EQ(log.find("_input_test.cpp", dump), std::string::npos);
}

}  // namespace
