// Native files in direct and thread mode: the reader thread runs for real, and the tests
// wait on its events with a time limit.
#include "engine/file/native_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "platform/os/os.h"
#include "tests/file/file_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using file_fixtures::Noise;
using file_fixtures::WriteFile;

constexpr uint32_t kPatience = 10000;  // milliseconds a test waits for the reader thread

NativeFile* AsNative(StreamHandle file) {
    return reinterpret_cast<NativeFile*>(file);
}

// Waits, within the patience, until the thread has finished its command.
bool WaitIdle(StreamHandle file) {
    return !AsNative(file)->threadMode || platform::WaitForEvent(AsNative(file)->reader.doneEvent, kPatience);
}

class NativeFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s", directory.path().c_str());
        StartLogFile();
    }
    std::string Log() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }
    std::string PathOf(const char* name) const { return directory.path() + "/" + name; }

    test_support::ScopedTempDirectory directory;
};

struct Mode {
    const char* name;
    int readAhead;
    int async;
};
const Mode kModes[] = {{"direct", 0, 0}, {"read-ahead", 1, 0}, {"async", 0, 1}, {"read-ahead async", 1, 1}};

TEST_F(NativeFileTest, EveryModeReadsWholeElementsAndSeeksAlike) {
    WriteFile(PathOf("data.bin"), "0123456789");
    for (const Mode& mode : kModes) {
        StreamHandle file = OpenNativeFile("data.bin", mode.readAhead, 1, mode.async);
        ASSERT_NE(file, 0u) << mode.name;
        EXPECT_EQ(AsNative(file)->threadMode, mode.readAhead || mode.async ? 1 : 0);
        EXPECT_EQ(AsNative(file)->size, 10);
        char out[16] = {};
        EXPECT_EQ(SeekNativeFile(file, 4, 0), 0);
        EXPECT_EQ(ReadNativeFile(out, 4, 10, file), 1u) << mode.name;  // 6 bytes left: one whole element
        ASSERT_TRUE(WaitIdle(file));
        EXPECT_EQ(CheckNativeFileIdle(file), 1);
        EXPECT_EQ(std::string(out, 4), "4567") << mode.name;
        EXPECT_EQ(TellNativeFile(file), 8);
        EXPECT_EQ(ReadNativeFile(out, 4, 1, file), 0u);  // the last 2 bytes are never delivered
        EXPECT_EQ(CheckNativeFileEof(file), -1);

        EXPECT_EQ(SeekNativeFile(file, -3, 2), 0);
        EXPECT_EQ(CheckNativeFileEof(file), 0);
        EXPECT_EQ(ReadNativeFile(out, 1, 16, file), 3u);
        ASSERT_TRUE(WaitIdle(file));
        EXPECT_EQ(std::string(out, 3), "789") << mode.name;
        // a target before the start is refused in every mode, and the position kept
        EXPECT_EQ(SeekNativeFile(file, -11, 1), -1) << mode.name;
        EXPECT_EQ(TellNativeFile(file), 10);
        EXPECT_EQ(SeekNativeFile(file, 20, 0), 0);  // past the end: reads find the end
        EXPECT_EQ(ReadNativeFile(out, 1, 1, file), 0u);
        EXPECT_EQ(ReadNativeFile(out, 0, 5, file), 0u);
        EXPECT_EQ(CloseNativeFile(file), mode.readAhead || mode.async ? -1 : 0);
    }
}

TEST_F(NativeFileTest, AnAsynchronousReadLandsWhenTheThreadIsIdle) {
    const std::string bytes = Noise(3 << 20);
    WriteFile(PathOf("big.bin"), bytes);
    StreamHandle file = OpenNativeFile("big.bin", 0, 1, 1);
    ASSERT_NE(file, 0u);
    std::string out(bytes.size(), '\0');
    EXPECT_EQ(ReadNativeFile(out.data(), 1024, 3072, file), 3072u);  // counted as asked, at once
    EXPECT_EQ(TellNativeFile(file), static_cast<int64_t>(bytes.size()));
    ASSERT_TRUE(WaitIdle(file));
    EXPECT_EQ(CheckNativeFileIdle(file), 1);
    EXPECT_EQ(WaitForNativeFileRead(file), static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(out == bytes);
    CloseNativeFile(file);
}

TEST_F(NativeFileTest, TheReadAheadCacheServesSequentialReadsFromMemory) {
    ReadAheadDelayMilliseconds = 0;  // top the cache up as soon as the thread is idle
    const std::string before = Noise(200000, 1);
    const std::string after = Noise(200000, 2);
    WriteFile(PathOf("cached.bin"), before);
    StreamHandle file = OpenNativeFile("cached.bin", 1, 1, 0);
    ASSERT_NE(file, 0u);
    const uint32_t start = platform::GetTickMilliseconds();
    while (AsNative(file)->reader.cacheFill.load() < kReadAheadCacheSize &&
           platform::GetTickMilliseconds() - start < kPatience)
        std::this_thread::yield();
    ASSERT_EQ(AsNative(file)->reader.cacheFill.load(), kReadAheadCacheSize);

    // Change the file under the cache: what the cache holds still comes from before.
    std::FILE* rewrite = std::fopen(PathOf("cached.bin").c_str(), "r+b");
    ASSERT_NE(rewrite, nullptr);
    std::fwrite(after.data(), 1, after.size(), rewrite);
    std::fclose(rewrite);

    std::string out(1000, '\0');
    ASSERT_EQ(ReadNativeFile(out.data(), 1, 1000, file), 1000u);
    EXPECT_TRUE(out == before.substr(0, 1000));
    out.assign(kReadAheadCacheSize - 1000, '\0');
    ASSERT_EQ(ReadNativeFile(out.data(), 1, out.size(), file), out.size());
    EXPECT_TRUE(out == before.substr(1000, out.size()));
    out.assign(5000, '\0');  // past what was cached before the change
    ASSERT_EQ(ReadNativeFile(out.data(), 1, 5000, file), 5000u);
    EXPECT_TRUE(out == after.substr(kReadAheadCacheSize, 5000));
    // a read elsewhere empties the cache
    SeekNativeFile(file, 10, 0);
    out.assign(100, '\0');
    ASSERT_EQ(ReadNativeFile(out.data(), 1, 100, file), 100u);
    EXPECT_TRUE(out == after.substr(10, 100));
    CloseNativeFile(file);
}

TEST_F(NativeFileTest, AWaitedReadCountsOnlyWhatArrived) {
    ReadAheadDelayMilliseconds = platform::kWaitForever - 1;  // no top-up during the test
    WriteFile(PathOf("shrinks.bin"), std::string(100, 'x'));
    StreamHandle threaded = OpenNativeFile("shrinks.bin", 1, 1, 0);
    ASSERT_NE(threaded, 0u);
    std::filesystem::resize_file(PathOf("shrinks.bin"), 10);  // shorter than at open
    char out[100];
    EXPECT_EQ(ReadNativeFile(out, 4, 25, threaded), 2u);
    EXPECT_EQ(WaitForNativeFileRead(threaded), 10);
    EXPECT_EQ(TellNativeFile(threaded), 100);  // the position moves by what was asked
    CloseNativeFile(threaded);
}

TEST_F(NativeFileTest, MissingFilesAndDirectoriesDoNotOpen) {
    std::filesystem::create_directory(PathOf("folder"));
    for (const Mode& mode : kModes) {
        EXPECT_EQ(OpenNativeFile("missing.bin", mode.readAhead, 1, mode.async), 0u) << mode.name;
        EXPECT_EQ(OpenNativeFile("folder", mode.readAhead, 1, mode.async), 0u) << mode.name;
        EXPECT_EQ(OpenNativeFile("", mode.readAhead, 1, mode.async), 0u) << mode.name;
    }
    // an absent file is not worth a log line: the archive layer tries absent names all the time
    EXPECT_EQ(Log().find("ファイルのオープンに失敗しました"), std::string::npos);
}

TEST_F(NativeFileTest, BackslashesSeparateAndShiftJisNamesStayWhole) {
    // "表" is 0x95 0x5C in Shift-JIS: its second byte is a backslash
    std::filesystem::create_directories(PathOf("\xE8\xA1\xA8/sub"));
    WriteFile(PathOf("\xE8\xA1\xA8/sub/x.txt"), "found");
    for (const char* path : {"\x95\x5C\\sub\\x.txt", "\x95\x5C/sub/x.txt"}) {
        StreamHandle file = OpenNativeFile(path, 0, 1, 0);
        ASSERT_NE(file, 0u) << path;
        char out[8] = {};
        EXPECT_EQ(ReadNativeFile(out, 1, 8, file), 5u);
        EXPECT_STREQ(out, "found");
        CloseNativeFile(file);
    }
}

TEST_F(NativeFileTest, ANameIsFoundWithoutRegardToCaseWhenTheExactOneIsAbsent) {
    WriteFile(PathOf("Data.Tva"), "archive");
    std::filesystem::create_directory(PathOf("DATA2.TVA"));  // a directory is no file
    char found[kPathCapacity];
    ASSERT_EQ(FindNativeFileIgnoringCase("data.TVA", found, sizeof found), 0);
    EXPECT_EQ(std::string(found), "Data.Tva");
    ASSERT_EQ(FindNativeFileIgnoringCase((directory.path() + "/DATA.tva").c_str(), found, sizeof found), 0);
    EXPECT_EQ(std::string(found), directory.path() + "/Data.Tva");
    ASSERT_EQ(FindNativeFileIgnoringCase("Data.Tva", found, sizeof found), 0);
    EXPECT_EQ(std::string(found), "Data.Tva");  // the exact name needs no search
    EXPECT_EQ(FindNativeFileIgnoringCase("data2.tva", found, sizeof found), -1);
    EXPECT_EQ(FindNativeFileIgnoringCase("nowhere/data.tva", found, sizeof found), -1);
    char tiny[4];
    EXPECT_EQ(FindNativeFileIgnoringCase("data.tva", tiny, sizeof tiny), -1);
}

}  // namespace
