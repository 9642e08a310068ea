/*
 * Drives the allocator through its own calls and through the header in front of a block, and reads
 * its log to see what it reported. The fixture points the log at a temporary folder and starts it
 * before a test allocates, so the lines searched for belong to that test. The totals cover blocks
 * from anywhere in the process, so tests of them compare with figures read at the start instead of
 * zero. Blocks a test obtains are given back before it ends, which keeps those figures steady for
 * the next one.
 */
#include "engine/core/allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "tests/support/test_support.h"

namespace {

class AllocatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s", directory.path().c_str());
        StartLogFile();
    }
    std::string LogBytes() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }
    // Steps back over the header that lies directly before the bytes handed to the caller. The
    // result is meaningful only for a pointer the allocator returned and has not freed yet.
    static AllocHeader* HeaderOf(void* block) {
        return reinterpret_cast<AllocHeader*>(static_cast<char*>(block) - sizeof(AllocHeader));
    }

    test_support::ScopedTempDirectory directory;
};

// The tag has 20 letters, a to t; the first five are dropped, so the kept part begins at f.
TEST_F(AllocatorTest, LongTagKeepsItsLast15Characters) {
    void* block = DebugAlloc(8, "abcdefghijklmnopqrst", 7);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(HeaderOf(block)->tag, "fghijklmnopqrst");
    EXPECT_EQ(HeaderOf(block)->line, 7);
    DebugFree(block);
}

TEST_F(AllocatorTest, TotalsFollowAllocReallocAndFree) {
    int64_t size0 = GetAllocTotalSize();
    int count0 = GetAllocBlockCount();
    char* a = static_cast<char*>(TV_ALLOC(100));
    void* b = TV_ALLOC_ZERO(50);
    // The totals count the bytes asked for, 100 + 50, without the headers. After the reallocation
    // below, 200 replaces 100 and the sum is 250.
    EXPECT_EQ(GetAllocTotalSize(), size0 + 150);
    std::memset(a, 7, 100);
    a = static_cast<char*>(TV_REALLOC(a, 200));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[99], 7);
    EXPECT_EQ(a[199], 0);  // the grown part is zero
    EXPECT_EQ(GetAllocTotalSize(), size0 + 250);
    TV_FREE(a);
    TV_FREE(b);
    TV_FREE(nullptr);
    EXPECT_EQ(GetAllocTotalSize(), size0);
    EXPECT_EQ(GetAllocBlockCount(), count0);
    EXPECT_EQ(CheckAllocations(), 0);
}

TEST_F(AllocatorTest, ZeroSizedBlockIsLoggedWithEmptyData) {
    void* block = DebugAlloc(0, "zero.cpp", 3);
    ASSERT_NE(block, nullptr);
    std::string bytes = LogBytes();
    EXPECT_NE(bytes.find("mem alloc  "), std::string::npos);
    EXPECT_NE(bytes.find("file:zero.cpp                    line:3    "), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("data:<> ]\r\n"), std::string::npos) << bytes;
    DebugFree(block);
}

TEST_F(AllocatorTest, DamagedHeaderIsReportedByTheCheck) {
    void* block = DebugAlloc(16, "damaged", 1);
    EXPECT_EQ(CheckAllocations(), 0);
    // Inverting all bits of one header byte is sure to change it, and the same operation repeated
    // later restores it exactly.
    reinterpret_cast<unsigned char*>(HeaderOf(block))[20] ^= 0xFF;
    EXPECT_EQ(CheckAllocations(), -1);
    EXPECT_NE(LogBytes().find("以下のメモリ確保情報が破損しました"), std::string::npos);
    // a damaged block is refused, not unlinked; repair it so it can go
    reinterpret_cast<unsigned char*>(HeaderOf(block))[20] ^= 0xFF;
    DebugFree(block);
    EXPECT_EQ(CheckAllocations(), 0);
}

TEST_F(AllocatorTest, BadSizesAndForeignOrDoubleFreesAreRefused) {
    int count0 = GetAllocBlockCount();
    EXPECT_EQ(DebugAlloc(-1, "neg", 1), nullptr);
    EXPECT_EQ(DebugAlloc(int64_t{1} << 40, "huge", 1), nullptr);
    void* block = TV_ALLOC(32);
    TV_FREE(block);
    TV_FREE(block);  // refused: already freed
    // Zeroed memory laid out like a header and a 16-byte block, so the allocator can look in front
    // of the pointer without leaving the array. It was never handed out, so freeing and resizing
    // it must both be refused.
    alignas(16) unsigned char foreign[sizeof(AllocHeader) + 16] = {};
    TV_FREE(foreign + sizeof(AllocHeader));
    EXPECT_EQ(DebugRealloc(foreign + sizeof(AllocHeader), 8, "x", 1), nullptr);
    EXPECT_EQ(GetAllocBlockCount(), count0);
    EXPECT_NE(LogBytes().find("is not a live block"), std::string::npos);
}

TEST_F(AllocatorTest, DumpListsLiveBlocksNewestFirst) {
    void* older = DebugAlloc(4, "older.cpp", 10);
    void* newer = DebugAlloc(5, "newer.cpp", 20);
    std::memcpy(newer, "ab\ncd", 5);
    DumpAllocations();
    std::string bytes = LogBytes();
    size_t dump = bytes.find("Alloc memory dump\r\n");
    ASSERT_NE(dump, std::string::npos);
    // The search starts at the dump's heading because each allocation has already logged a line
    // with the same file name.
    size_t newerAt = bytes.find("file:newer.cpp", dump);
    size_t olderAt = bytes.find("file:older.cpp", dump);
    EXPECT_LT(newerAt, olderAt);
    // the whole block line: padded fields, the first bytes as text and in hexadecimal
    std::regex blockLine(
        R"re([0-9]+:\tsize:         5\(     0\.005kb\)  file:newer\.cpp {17}  line:20     ID:[0-9 ]{5}  )re"
        R"re(addr:[0-9a-f]{8}  data:<ab\.cd> \[61 62 0a 63 64\]\r\n)re");
    // 5 / 1024 is 0.0049, printed as 0.005kb. The line feed among the five bytes shows as a dot in
    // the text part and as 0a in hexadecimal.
    EXPECT_TRUE(std::regex_search(bytes.substr(dump), blockLine)) << bytes.substr(dump);
    char totals[128];
    std::snprintf(totals, sizeof totals, "\tTotal size:%lld(%.3fkb)  Alloc num:%d\r\n",
                  static_cast<long long>(GetAllocTotalSize()), GetAllocTotalSize() / 1024.0,
                  GetAllocBlockCount());
    EXPECT_NE(bytes.find(totals, dump), std::string::npos) << totals;
    DebugFree(older);
    DebugFree(newer);
}

}  // namespace
