// The typed-character ring, and the input method's state kept from its messages: compositions
// and results injected as the input method delivers them, candidate lists, the open status and
// the reopen after an activation.
#include "engine/input/text_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "platform/window/input_method.h"
#include "platform/window/window_testing.h"
#include "tests/input/running_engine.h"

namespace {

// ---- The ring

TEST(InputCharRing, HoldsAtMost1024BytesAndDropsTheRest) {
    // The ring needs more than 1024 places for this, because equal read and write indexes mean
    // empty and a completely filled array would look the same.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(PushInputChar('a' + i % 26), 0) << i;
    EXPECT_EQ(HasInputCharRoom(), 0);
    EXPECT_EQ(PushInputChar('!'), -1);
    const std::string held = RingContents();
    ASSERT_EQ(held.size(), 1024u);
    // 1023 % 26 is 9, so the last byte held is j; the refused '!' must not have replaced it.
    EXPECT_EQ(held.back(), 'a' + 1023 % 26);
    char out[2];
    EXPECT_EQ(ReadInputChar(out, 1), 1);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(PushInputChar('!'), 0) << "a read makes room for one";
}

TEST(InputCharRing, ADoubleByteCharacterIsReadWholeOrNotAtAll) {
    // the ring's end lies between the two bytes
    TextInput.readIndex = TextInput.writeIndex = kInputCharRingSize - 1;
    // 0x82 is the first byte of あ in code page 932. It takes the last place of the array, and 0xA0
    // below goes to index 0.
    ASSERT_EQ(PushInputChar(0x82), 0);
    // Filled with x so that the zero written by the failed read can be seen.
    char out[2] = {'x', 'x'};
    EXPECT_EQ(ReadInputChar(out, 1), 0) << "the second byte has not arrived";
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(RingContents(), "\x82");

    ASSERT_EQ(PushInputChar(0xA0), 0);
    ASSERT_EQ(PushInputChar('b'), 0);
    // A second argument of 0 looks without taking, so both rounds must find the same character.
    for (int peek = 0; peek < 2; ++peek) {
        EXPECT_EQ(ReadInputChar(out, 0), 2);
        // Built with an explicit length because two character bytes fill the buffer and leave no
        // terminator.
        EXPECT_EQ(std::string(out, 2), "あ");
    }
    EXPECT_EQ(ReadInputChar(out, 1), 2);
    EXPECT_EQ(std::string(out, 2), "あ");
    EXPECT_EQ(ReadInputChar(out, 1), 1);
    EXPECT_EQ(out[0], 'b');
    // A single-byte character clears the second byte, which still held the end of あ from the read
    // before.
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(ReadInputChar(out, 1), 0);
}

TEST(InputCharRing, CharactersAreCountedWholeUpToAByteCount) {
    // Four bytes in all: a, two for あ, and b. Three bytes cover a and あ, which makes 2; a negative
    // count gives 0, and 100 stops at the end of the text with 3.
    const char* text = "aあb";
    const struct {
        int bytes;
        int characters;
    } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {3, 2}, {4, 3}, {100, 3}};
    for (const auto& test : cases)
        EXPECT_EQ(CharCountForBytes(text, test.bytes), test.characters) << test.bytes;
}

// ---- The input method

class InputMethodTest : public RunningEngineTest {
  protected:
    // Posts the notification and runs one frame, so its effect can be checked as soon as this
    // returns.
    void Notify(uintptr_t what) const {
        platform::PostWindowMessage(window, platform::WM_IME_NOTIFY, what, 0);
        RunFrame();
    }
};

TEST_F(InputMethodTest, ACompositionIsFollowedAndItsResultReachesTheRing) {
    SetImeEnabled(1);
    // converting the last two of four characters
    platform::test_surface::InjectComposition(window, Utf8(u8"にほんご"), 2, 2);
    RunFrame();
    EXPECT_EQ(TextInput.composing, 1);
    EXPECT_STREQ(TextInput.compositionText, "にほんご");
    // The cursor counts characters, unlike the attributes and clauses below, which count bytes.
    EXPECT_EQ(TextInput.compositionCursor, 2);
    // One attribute for each code page 932 byte: four characters give eight, with 0 for the first
    // two characters and 1 for the two being converted.
    ASSERT_EQ(TextInput.attributeLength, 8);
    EXPECT_EQ(std::vector<unsigned char>(TextInput.attributeData, TextInput.attributeData + 8),
              (std::vector<unsigned char>{0, 0, 0, 0, 1, 1, 1, 1}));
    // Clauses are held as boundaries including the end, so two clauses give three values: 0, 4 and
    // 8.
    ASSERT_EQ(TextInput.clauseCount, 3);
    uint32_t clauses[3];
    std::memcpy(clauses, TextInput.clauseData, sizeof clauses);
    EXPECT_EQ(std::vector<uint32_t>(clauses, clauses + 3), (std::vector<uint32_t>{0, 4, 8}));

    // longer than an input-method event holds by itself
    platform::test_surface::InjectComposition(window, Utf8(u8"きょうはいいてんきですね"), 12, 0);
    RunFrame();
    EXPECT_STREQ(TextInput.compositionText, "きょうはいいてんきですね");
    EXPECT_EQ(TextInput.compositionCursor, 12);
    // Nothing is being converted, so the text is one clause with a start and an end.
    EXPECT_EQ(TextInput.clauseCount, 2);
    // An unfinished composition must put nothing in the ring; only its result does.
    EXPECT_EQ(RingContents(), "");

    platform::test_surface::InjectText(window, Utf8(u8"今日は良い天気ですね"));
    RunFrame();
    EXPECT_EQ(RingContents(), "今日は良い天気ですね") << "once, as the result and not again as characters";
    EXPECT_EQ(TextInput.composing, 0);
    EXPECT_STREQ(TextInput.compositionText, "");

    // typed without a composition: plain characters
    platform::test_surface::InjectText(window, "a");
    RunFrame();
    // The earlier result is still there because nothing has read the ring since.
    EXPECT_EQ(RingContents(), "今日は良い天気ですねa");
}

TEST_F(InputMethodTest, WhileTheInputMethodIsOffTextArrivesAsTypedCharacters) {
    ASSERT_EQ(TextInput.imeEnabled, 0) << "the main window starts with it off";
    platform::test_surface::InjectComposition(window, Utf8(u8"にほん"), 3, 0);
    platform::test_surface::InjectText(window, Utf8(u8"日本"));
    RunFrame();
    // The composition is ignored while the input method is off, yet the text injected after it
    // still arrives.
    EXPECT_EQ(TextInput.composing, 0);
    EXPECT_EQ(RingContents(), "日本");

    // switched off in the middle of a composition, which ends there
    SetImeEnabled(1);
    platform::test_surface::InjectComposition(window, Utf8(u8"ご"), 1, 0);
    RunFrame();
    ASSERT_EQ(TextInput.composing, 1);
    SetImeEnabled(0);
    // Checked without a frame in between: switching off ends the composition within the call. Its
    // ご is dropped, as the ring at the end holds only 日本語.
    EXPECT_EQ(TextInput.composing, 0);
    EXPECT_STREQ(TextInput.compositionText, "");
    platform::test_surface::InjectText(window, Utf8(u8"語"));
    RunFrame();
    EXPECT_EQ(TextInput.composing, 0);
    EXPECT_EQ(RingContents(), "日本語");
}

TEST_F(InputMethodTest, CandidateListsAreCopiedReplacedAndFreed) {
    SetImeEnabled(1);
    const int blocksBefore = GetAllocBlockCount();
    // The two lists differ in size and content, so a copy that kept the old size or the old bytes
    // would be noticed.
    std::vector<unsigned char> first(40), second(24);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<unsigned char>(i * 7);
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<unsigned char>(255 - i);

    // The first round makes a copy where there was none, the second replaces it. The block count
    // is one above the start both times.
    for (uintptr_t opened : {platform::kImeNotifyCandidatesOpened, platform::kImeNotifyCandidatesChanged}) {
        const std::vector<unsigned char>& list =
            opened == platform::kImeNotifyCandidatesOpened ? first : second;
        platform::test_surface::SetCandidateList(window, list.data(), list.size());
        Notify(opened);
        ASSERT_NE(TextInput.candidateList, nullptr);
        ASSERT_EQ(TextInput.candidateListSize, static_cast<int>(list.size()));
        EXPECT_EQ(std::memcmp(TextInput.candidateList, list.data(), list.size()), 0);
        EXPECT_EQ(GetAllocBlockCount(), blocksBefore + 1) << "the old copy goes";
    }

    // an empty list is logged and leaves the copy as it was
    platform::test_surface::SetCandidateList(window, nullptr, 0);
    Notify(platform::kImeNotifyCandidatePositionSet);
    // Still the 24 bytes of the second list.
    EXPECT_EQ(TextInput.candidateListSize, 24);
    EXPECT_NE(ReadLog().find("漢字変換候補のデータサイズが０でした  DefHWND:"), std::string::npos);

    Notify(platform::kImeNotifyCandidatesClosed);
    EXPECT_EQ(TextInput.candidateList, nullptr);
    EXPECT_EQ(TextInput.candidateListSize, 0);
    EXPECT_EQ(GetAllocBlockCount(), blocksBefore);

    // a list still held when the window goes is freed with it
    platform::test_surface::SetCandidateList(window, first.data(), first.size());
    Notify(platform::kImeNotifyCandidatesOpened);
    ASSERT_NE(TextInput.candidateList, nullptr);
    // TearDown ends the engine once more, so a second call has to work as well.
    EndEngine();
    EXPECT_EQ(TextInput.candidateList, nullptr);
    const std::string log = ReadLog();
    const size_t dump = log.find("Alloc memory dump");
    ASSERT_NE(dump, std::string::npos);
    // A copy still held would be listed under the engine source that allocated it. Searching from
    // the dump's heading keeps earlier log lines out of the check.
    EXPECT_EQ(log.find("text_input.cpp", dump), std::string::npos);
}

TEST_F(InputMethodTest, TheOpenStatusIsReadWhenItsNotificationComes) {
    SetImeEnabled(1);
    platform::InputMethodContext* context = platform::GetInputMethodContext(window);
    ASSERT_NE(context, nullptr);
    for (bool open : {true, false, true}) {
        // Setting the opposite state first makes the next call a real change, whatever the state
        // was before the round.
        platform::SetInputMethodOpen(context, !open);
        RunFrame();
        platform::SetInputMethodOpen(context, open);
        RunFrame();
        EXPECT_EQ(TextInput.imeOpen, open ? 1 : 0);
    }

    // a closed input method composes nothing
    platform::SetInputMethodOpen(context, false);
    RunFrame();
    platform::test_surface::InjectComposition(window, Utf8(u8"あ"), 1, 0);
    platform::test_surface::InjectText(window, Utf8(u8"あ"));
    RunFrame();
    EXPECT_EQ(TextInput.composing, 0);
    // The text comes through once, as typed characters, although the input method is enabled.
    EXPECT_EQ(RingContents(), "あ");
}

TEST_F(InputMethodTest, AnActivationReopensTheInputMethodWithItsComposition) {
    WindowSystem.useInputMethod = 1;
    WindowSystem.backgroundRun = 1;  // the frames go on while the window is inactive
    SetImeEnabled(1);
    // Set directly instead of waiting for a notification, so that the activation below finds the
    // input method marked as open.
    TextInput.imeOpen = 1;
    platform::test_surface::InjectComposition(window, Utf8(u8"かな"), 2, 0);
    RunFrame();
    ASSERT_STREQ(TextInput.compositionText, "かな");

    platform::test_surface::InjectActivation(window, false);
    RunFrame();
    // Losing the activation starts no reopening; only gaining it does.
    EXPECT_EQ(TextInput.reopenStep, 0);
    platform::test_surface::InjectActivation(window, true);
    RunFrame();
    EXPECT_EQ(TextInput.reopenStep, 0) << "all steps ran in the frame of the activation";
    // The text is kept aside here because closing the input method ends the composition; the
    // frames below bring it back.
    EXPECT_STREQ(TextInput.savedComposition, "かな");

    // the input method was closed and opened again, and has its composition back
    RunFrame();
    RunFrame();
    EXPECT_EQ(TextInput.composing, 1);
    EXPECT_STREQ(TextInput.compositionText, "かな");
    EXPECT_EQ(TextInput.imeOpen, 1);
    // The restored composition can be finished as usual, and only its result reaches the ring, not
    // かな.
    platform::test_surface::InjectText(window, Utf8(u8"仮名"));
    RunFrame();
    EXPECT_EQ(RingContents(), "仮名");
}

}  // namespace
