// The build turns narrow literals into Shift-JIS; the engine's log texts depend on it.
#include <gtest/gtest.h>

#include <string>

TEST(Charset, NarrowLiteralsAreShiftJis) {
    const std::string text = "ＣＯＭの初期化ソ";
    const std::string expected = "\x82\x62\x82\x6e\x82\x6c\x82\xcc\x8f\x89\x8a\xfa\x89\xbb\x83\x5c";
    EXPECT_EQ(text, expected);
}
