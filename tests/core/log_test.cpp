/*
 * Checks the exact bytes that reach Log.txt: a number and a colon in front, line feeds turned into
 * carriage return and line feed, tabs for the indent, and Shift-JIS text. The writer carries state
 * from call to call, namely whether the last line is still open and how deep the indent is, so the
 * order of calls in a test decides the expected bytes. The number in front varies, so tests match
 * it with a pattern or cut the text after the first colon.
 */
#include "engine/core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <regex>
#include <string>

#include "engine/core/window_state.h"
#include "tests/support/test_support.h"

namespace {

// Starts a fresh log in a temporary folder; the text is read back raw.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s", directory.path().c_str());
        StartLogFile();
    }
    std::string LogBytes() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }

    test_support::ScopedTempDirectory directory;
};

TEST_F(LogTest, TextWithoutLineFeedIsContinuedByTheNextCall) {
    // The result is -1 although the text is written, as the file shows below. The open line also
    // keeps the second call from adding another number.
    EXPECT_EQ(WriteLogText("abc"), -1);
    WriteLogText("def\n");
    EXPECT_TRUE(std::regex_match(LogBytes(), std::regex("[0-9]+:abcdef\r\n"))) << LogBytes();
}

// Number and tabs are written once per call that begins a line, not once per line: y follows x in
// the same call and gets neither.
TEST_F(LogTest, IndentWritesOneTabPerLevelAfterThePrefix) {
    IncreaseLogIndent();
    IncreaseLogIndent();
    WriteLogText("x\ny\n");
    DecreaseLogIndent();
    DecreaseLogIndent();
    DecreaseLogIndent();  // stays at 0
    WriteLogText("z\n");
    EXPECT_TRUE(std::regex_match(LogBytes(), std::regex("[0-9]+:\t\tx\r\ny\r\n[0-9]+:z\r\n"))) << LogBytes();
}

// Engine paths are Shift-JIS; the file system names the folder in UTF-8.
TEST(LogFolder, ANonAsciiFolderNameGetsItsLogThere) {
    test_support::ScopedTempDirectory directory;
    const std::string utf8Folder = directory.path() + "/\xE3\x83\xAD\xE3\x82\xB0";  // "ログ" in UTF-8
    ASSERT_EQ(mkdir(utf8Folder.c_str(), 0700), 0);
    // The engine gets the folder name as an ordinary literal, while utf8Folder spells the same
    // name in escapes, so its bytes do not depend on the compiler's character set.
    std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s/%s", directory.path().c_str(),
                  "ログ");
    StartLogFile();
    WriteLogText("abc\n");
    EXPECT_TRUE(
        std::regex_match(test_support::ReadFileBytes(utf8Folder + "/Log.txt"), std::regex("[0-9]+:abc\r\n")));
}

TEST_F(LogTest, ManyLineFeedsAreAllConverted) {
    std::string text(300, '\n');
    WriteLogText(text.c_str());
    std::string bytes = LogBytes();
    size_t prefix = bytes.find(':') + 1;
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += "\r\n";
    EXPECT_EQ(bytes.substr(prefix), expected);
}

// Conversion stops at the first carriage return and line feed pair. The line feed after a is
// converted, the one after c lies behind the pair and stays single.
TEST_F(LogTest, TextAlreadyHoldingCrLfIsWrittenUnchangedFromThere) {
    WriteLogText("a\nb\r\nc\n");
    std::string bytes = LogBytes();
    EXPECT_EQ(bytes.substr(bytes.find(':') + 1), "a\r\nb\r\nc\n");
}

TEST_F(LogTest, LineFeedInsideADoubleByteCharacterIsNotConverted) {
    // 0x81 0x0A is not a Shift-JIS character, but the trail byte must still be stepped over
    WriteLogText("\x81\x0A\n");
    std::string bytes = LogBytes();
    EXPECT_EQ(bytes.substr(bytes.find(':') + 1), "\x81\x0A\r\n");
}

// Of the 3000 characters 1022 remain, and the line feed is still added after the cut, so a long
// text cannot run into the next line.
TEST_F(LogTest, FormatAppendsLineFeedAndBoundsLongTexts) {
    WriteLogFormat("value %d", 42);
    std::string longText(3000, 'x');
    WriteLogFormat("%s", longText.c_str());
    std::string bytes = LogBytes();
    EXPECT_NE(bytes.find(":value 42\r\n"), std::string::npos);
    EXPECT_EQ(bytes.find(std::string(1023, 'x')), std::string::npos);
    EXPECT_NE(bytes.find(std::string(1022, 'x') + "\r\n"), std::string::npos);
}

TEST_F(LogTest, JapaneseTextIsWrittenAsShiftJisBytes) {
    WriteLogText("成功しました\n");
    std::string bytes = LogBytes();
    EXPECT_EQ(bytes.substr(bytes.find(':') + 1), "\x90\xac\x8c\xf7\x82\xb5\x82\xdc\x82\xb5\x82\xbd\r\n");
}

}  // namespace
