/*
 * Checks the operating system layer against the running system: text conversion between code pages
 * and UTF-8, locks and events between threads, facts about the machine, and the lock that marks a
 * running instance. The conversion tests compare exact bytes, with the basic mappings held in a
 * table that is run in both directions. The thread tests start real threads and join them before
 * looking at results. The instance lock test also starts this same program again with a special
 * option, which main answers through the exit status before any test runs.
 */
#include "platform/os/os.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the second
// process gets the same environment.
extern char** environ;

namespace {

// One text in both encodings, with a label that names the row in a failure. The UTF-8 column is
// spelled out in hex escapes because a plain literal would come out in code page 932. Several rows
// have 0x5C or 0x7E as the second byte of a character, as in 表 (0x95 0x5C), which a bytewise
// search would take for a backslash or tilde.
struct CodePageCase {
    const char* label;
    std::string cp932;
    std::string utf8;
};

// Literals here are compiled to code page 932, so the first column is the engine's form.
const CodePageCase kCodePageCases[] = {
    {"ascii", "abc XYZ 123", "abc XYZ 123"},
    {"backslash stays a backslash", "C:\\dir\\file", "C:\\dir\\file"},
    {"tilde stays a tilde", "~/x~y", "~/x~y"},
    {"trail byte 0x5C", "表示", "\xE8\xA1\xA8\xE7\xA4\xBA"},
    {"trail byte 0x5C after katakana", "ソース", "\xE3\x82\xBD\xE3\x83\xBC\xE3\x82\xB9"},
    {"trail byte 0x7E", "\x83\x7E", "\xE3\x83\x9F"},  // ミ
    {"half-width katakana", "\xB1\xB2", "\xEF\xBD\xB1\xEF\xBD\xB2"},
    {"circled digit", "\x87\x40", "\xE2\x91\xA0"},  // ①
    {"full-width", "ウインドウ", "\xE3\x82\xA6\xE3\x82\xA4\xE3\x83\xB3\xE3\x83\x89\xE3\x82\xA6"},
};

TEST(CodePage, ConvertsBothWaysWithCp932Mapping) {
    for (const auto& c : kCodePageCases) {
        std::string utf8, back;
        ASSERT_TRUE(platform::CodePageToUtf8(932, c.cp932, &utf8)) << c.label;
        EXPECT_EQ(utf8, c.utf8) << c.label;
        // Converts the UTF-8 just produced, so each row has to survive the round trip unchanged.
        ASSERT_TRUE(platform::Utf8ToCodePage(932, utf8, &back)) << c.label;
        EXPECT_EQ(back, c.cp932) << c.label;
    }
}

TEST(CodePage, FixedBufferKeepsWholeCharacters) {
    char buffer[8];
    // "あい" is 2 + 2 bytes in code page 932 and 3 + 3 in UTF-8
    EXPECT_EQ(platform::Utf8ToCodePage(932, "\xE3\x81\x82\xE3\x81\x84", buffer, 4), 2);
    // The capacity counts the terminating null: one character needs 2 + 1 bytes and both need 5,
    // so 4 leaves room only for the first. The returned count leaves the null out.
    EXPECT_STREQ(buffer, "あ");
    EXPECT_EQ(platform::CodePageToUtf8(932, "あい", buffer, 6), 3);
    EXPECT_STREQ(buffer, "\xE3\x81\x82");
    // Six bytes of text plus the null fit exactly; with 6 above, the second character had to go.
    EXPECT_EQ(platform::CodePageToUtf8(932, "あい", buffer, 7), 6);
    // With capacity 0 not even the null fits, which is an error and not an empty result.
    EXPECT_EQ(platform::CodePageToUtf8(932, "x", buffer, 0), -1);
}

TEST(CodePage, BadBytesAndUnknownCodePages) {
    std::string out;
    // a lead byte cut off at the end, and a byte that is no character
    ASSERT_TRUE(platform::CodePageToUtf8(932, std::string("a\x82", 2), &out));
    // The lone lead byte becomes one question mark and the conversion still succeeds.
    EXPECT_EQ(out, "a?");
    // The literal is split because a hex escape takes every hex digit after it, and "b" is one.
    ASSERT_TRUE(platform::Utf8ToCodePage(932,
                                         "\xFF"
                                         "b",
                                         &out));
    EXPECT_EQ(out, "?b");
    EXPECT_FALSE(platform::CodePageToUtf8(12345, "abc", &out));
    // The output still held "?b" from the call before, so a failed conversion must clear it.
    EXPECT_TRUE(out.empty());
}

TEST(CodePage, CodePointsAndOtherCodePages) {
    std::u32string points;
    ASSERT_TRUE(platform::CodePageToCodePoints(932, "A表\x82", &points));
    // Four bytes give three code points: 表 takes two bytes, and the cut-off lead byte at the end
    // becomes a question mark.
    EXPECT_EQ(points, (std::u32string{U'A', U'\x8868', U'?'}));

    std::string korean;
    ASSERT_TRUE(platform::Utf8ToCodePage(949, "\xED\x95\x9C", &korean));  // 한
    EXPECT_EQ(korean, "\xC7\xD1");
    EXPECT_EQ(platform::GetOemCodePage(), 932);
}

TEST(Threading, ReentrantLockExcludesOtherThreadsUntilFullyLeft) {
    platform::ReentrantLock* lock = platform::CreateReentrantLock();
    platform::EnterReentrantLock(lock);
    platform::EnterReentrantLock(lock);
    // Tries the lock from a fresh thread, since the owning thread would simply be let in again. It
    // only tries, so it cannot hang, and it leaves at once if it got in. The join comes before the
    // return, so the result is written by then.
    auto otherThreadGetsIt = [lock] {
        bool got = false;
        std::thread([&] {
            got = platform::TryEnterReentrantLock(lock);
            if (got) platform::LeaveReentrantLock(lock);
        }).join();
        return got;
    };
    EXPECT_FALSE(otherThreadGetsIt());
    platform::LeaveReentrantLock(lock);
    // Entered twice and left once, so it is still owned; each enter needs its own leave.
    EXPECT_FALSE(otherThreadGetsIt());
    platform::LeaveReentrantLock(lock);
    EXPECT_TRUE(otherThreadGetsIt());
    platform::DestroyReentrantLock(lock);
}

TEST(Threading, ManualResetEventWakesAllWaitersAndStaysSignalled) {
    platform::ManualResetEvent* event = platform::CreateManualResetEvent(false);
    EXPECT_FALSE(platform::WaitForEvent(event, 0));
    std::atomic<int> woken{0};
    // Each successful wait adds 1. A thread may reach its wait before or after the signal and
    // returns either way, because the event stays set until it is reset.
    std::thread first([&] { woken += platform::WaitForEvent(event, platform::kWaitForever); });
    std::thread second([&] { woken += platform::WaitForEvent(event, platform::kWaitForever); });
    platform::SignalEvent(event);
    first.join();
    second.join();
    EXPECT_EQ(woken, 2);
    // Two waits have already succeeded and the event is still set; a wait does not use up the
    // signal.
    EXPECT_TRUE(platform::WaitForEvent(event, 0));
    platform::ResetEvent(event);
    EXPECT_FALSE(platform::WaitForEvent(event, 1));
    platform::DestroyManualResetEvent(event);

    platform::ManualResetEvent* initiallySet = platform::CreateManualResetEvent(true);
    EXPECT_TRUE(platform::WaitForEvent(initiallySet, 0));
    platform::DestroyManualResetEvent(initiallySet);
}

TEST(Threading, ThreadNumbersAreDistinct) {
    uint32_t mine = platform::GetCurrentThreadNumber();
    uint32_t other = 0;
    std::thread([&] { other = platform::GetCurrentThreadNumber(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(mine, 0xFFFFFFFFu);
    EXPECT_NE(mine, other);
    // The number stays the same for the life of the thread, also after another thread has asked
    // for its own.
    EXPECT_EQ(mine, platform::GetCurrentThreadNumber());
}

TEST(SystemInfo, ProcessorMemoryAndVersion) {
    platform::ProcessorInfo cpu = platform::QueryProcessorInfo();
#if defined(__x86_64__)
    ASSERT_TRUE(cpu.hasIdentification);
    // The processor's vendor string has twelve characters; the count here also shows that it is
    // terminated properly.
    EXPECT_EQ(std::string(cpu.vendor).size(), 12u);
    // every 64-bit x86 processor has these
    EXPECT_TRUE(cpu.hasTimeStampCounter && cpu.hasMmx && cpu.hasSse && cpu.hasSse2);
    EXPECT_EQ((cpu.featureFlags >> 26) & 1, 1u);
    uint64_t before = platform::ReadTimeStampCounter();
    EXPECT_GT(platform::ReadTimeStampCounter(), before);
#endif
    EXPECT_GE(platform::GetLogicalProcessorCount(), 1);

    platform::MemoryStatus memory;
    ASSERT_TRUE(platform::QueryMemoryStatus(&memory));
    EXPECT_GT(memory.totalPhysical, 0u);
    EXPECT_LE(memory.availablePhysical, memory.totalPhysical);

    platform::OsVersion version = platform::QueryOsVersion();
    EXPECT_EQ(version.code, 265);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(version.name).rfind("Linux", 0), 0u);
}

// Runs this test program again as a second process and asks whether it sees the lock.
bool SecondProcessSeesLock(const std::string& className) {
    // Writable arrays, because posix_spawn takes its arguments as pointers to non-const char; the
    // class name is copied for the same reason.
    char self[] = "/proc/self/exe";
    char option[] = "--instance-lock-held";
    std::string name = className;
    char* arguments[] = {self, option, name.data(), nullptr};
    pid_t child = 0;
    // EXPECT and not ASSERT in this function: a failed ASSERT returns without a value, which a
    // function returning bool cannot do.
    EXPECT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environ), 0);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    // Exit status 1 means held and 0 means free, as main defines it.
    return WEXITSTATUS(status) == 1;
}

TEST(InstanceLock, HeldWhileOwnedAndSeenByAnotherProcess) {
    // a Japanese name, made unique so that parallel runs do not meet
    std::string className = "二重起動テスト/" + std::to_string(getpid());
    EXPECT_FALSE(platform::IsInstanceLockHeld(className.c_str()));

    platform::InstanceLock* lock = platform::AcquireInstanceLock(className.c_str());
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(platform::IsInstanceLockHeld(className.c_str()));
    // The lock is not reentrant: a second attempt fails even in the process that owns it.
    EXPECT_EQ(platform::AcquireInstanceLock(className.c_str()), nullptr);
    EXPECT_TRUE(SecondProcessSeesLock(className));
    // The whole name counts, so a longer name with the same beginning is a different lock.
    EXPECT_FALSE(platform::IsInstanceLockHeld((className + "x").c_str()));

    platform::ReleaseInstanceLock(lock);
    EXPECT_FALSE(platform::IsInstanceLockHeld(className.c_str()));
    EXPECT_FALSE(SecondProcessSeesLock(className));
    // A released name can be taken again by the same process.
    platform::InstanceLock* again = platform::AcquireInstanceLock(className.c_str());
    EXPECT_NE(again, nullptr);
    platform::ReleaseInstanceLock(again);
}

}  // namespace
