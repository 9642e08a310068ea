// The file-function table, file streams over it and the native file set.
#include "engine/file/file_functions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "engine/file/archive_files.h"
#include "engine/file/native_file.h"
#include "tests/support/test_support.h"

namespace {

// The tests name their files relatively, so they rely on the temporary directory being the current
// one while the fixture lives.
class FileFunctionsTest : public ::testing::Test {
  protected:
    void WriteFile(const char* name, const std::string& bytes) {
        std::FILE* file = std::fopen((directory.path() + "/" + name).c_str(), "wb");
        // A failed ASSERT leaves just this helper, not the calling test, which then carries on and
        // fails at its own open.
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    test_support::ScopedTempDirectory directory;
};

TEST_F(FileFunctionsTest, TheArchiveAwareSetIsInstalledByDefault) {
    EXPECT_EQ(FileFunctions.open, ArchiveAwareFileFunctions.open);
    UseNativeFileFunctions = 1;
    // A null table picks a built-in set by the flag, so UseNativeFileFunctions has to be set
    // before the call.
    InstallFileFunctions(nullptr);
    EXPECT_EQ(FileFunctions.open, NativeFileFunctions.open);
    UseNativeFileFunctions = 0;
    InstallFileFunctions(nullptr);
    EXPECT_EQ(FileFunctions.read, ArchiveAwareFileFunctions.read);

    // Starting from a copy of the native set keeps every other entry callable. The result 7 cannot
    // be mistaken for the usual idle answer of 1.
    FileFunctionTable custom = NativeFileFunctions;
    custom.idleTest = [](StreamHandle) { return 7; };
    InstallFileFunctions(&custom);
    EXPECT_EQ(CheckFileStreamIdle(0), 7);
    // The table is global, so the built-in set goes back in before later tests open files through
    // it.
    InstallFileFunctions(nullptr);
}

TEST_F(FileFunctionsTest, ReadsCountWholeElementsAndLeaveTheRestUndelivered) {
    WriteFile("data.bin", "0123456789");
    StreamHandle file = OpenFileStream("data.bin", 0, 1, 0);
    ASSERT_NE(file, 0u);
    StreamSource source{*GetFileStreamOps(), file};

    char out[64] = {};
    EXPECT_EQ(source.ops.seek(file, 4, 0), 0);
    // The short count alone does not raise the end flag: the position stops at 8 of 10, on an
    // element boundary. It takes the next read, which finds less than one element, to raise it.
    EXPECT_EQ(source.ops.read(out, 4, 10, file), 1u);  // 6 bytes left: one whole element
    EXPECT_EQ(std::string(out, 4), "4567");
    EXPECT_EQ(source.ops.tell(file), 8);
    EXPECT_EQ(source.ops.endTest(file), 0);
    EXPECT_EQ(source.ops.read(out, 4, 1, file), 0u);  // the last 2 bytes are never delivered
    EXPECT_NE(source.ops.endTest(file), 0);
    EXPECT_EQ(source.ops.idleTest(file), 1);

    struct Case {
        int64_t offset;
        // The rows run in order, since origin 1 counts from where the row before stopped: 2 + 3 =
        // 5. Origin 2 counts from the size, so -1 gives 9. A successful seek clears the end flag,
        // even when it lands on the end itself.
        int origin;
        int64_t position;
    } seeks[] = {{2, 0, 2}, {3, 1, 5}, {-1, 2, 9}, {0, 2, 10}};
    for (const Case& c : seeks) {
        EXPECT_EQ(source.ops.seek(file, c.offset, c.origin), 0);
        EXPECT_EQ(source.ops.tell(file), c.position);
        EXPECT_EQ(source.ops.endTest(file), 0);
    }
    EXPECT_EQ(source.ops.seek(file, -20, 1), -1);  // before the start: refused, position kept
    EXPECT_EQ(source.ops.tell(file), 10);
    // An element size of zero must give a count of zero and not reach a division by it.
    EXPECT_EQ(source.ops.read(out, 0, 5, file), 0u);
    EXPECT_EQ(source.ops.seek(file, 0, 0), 0);
    EXPECT_EQ(source.ops.read(out, 1, 64, file), 10u);
    EXPECT_EQ(source.ops.close(file), 0);
}

TEST_F(FileFunctionsTest, MissingFilesFailWithZero) {
    EXPECT_EQ(OpenFileStream("missing.bin", 0, 1, 0), 0u);
    EXPECT_EQ(OpenNativeFile("", 0, 1, 0), 0u);
}

TEST_F(FileFunctionsTest, ShiftJisPathsReachTheFileSystemAsUtf8) {
    WriteFile("\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt", "abc");  // "テスト.txt" in UTF-8
    const char engineName[] = "\x83\x65\x83\x58\x83\x67.txt";      // the same name in Shift-JIS
    StreamHandle file = OpenFileStream(engineName, 0, 1, 0);
    ASSERT_NE(file, 0u);
    CloseFileStream(file);

    FileInfo info;
    FindHandle find = FileFunctions.findFirst("*.txt", &info);
    ASSERT_NE(find, -1);
    // The search converts the name back, so a found name can be passed straight to an open call.
    EXPECT_STREQ(info.name, engineName);
    EXPECT_EQ(info.sizeLow, 3);
    EXPECT_EQ(info.directory, 0);
    EXPECT_GE(info.lastWrite.year, 2024);
    EXPECT_EQ(FileFunctions.findNext(find, &info), -1);
    EXPECT_EQ(FileFunctions.findClose(find), 0);
}

TEST_F(FileFunctionsTest, FindListsMatchesOfThePatternOnly) {
    WriteFile("a.png", "1");
    WriteFile("b.png", "22");
    WriteFile("c.bmp", "333");
    WriteFile("ab.pngx", "4");
    std::set<std::string> found;
    FileInfo info;
    FindHandle find = FileFunctions.findFirst("?.png", &info);
    ASSERT_NE(find, -1);
    // findFirst has already filled in the first match, so it is stored before findNext is asked.
    // The set makes the order of the directory listing irrelevant.
    do found.insert(info.name);
    while (FileFunctions.findNext(find, &info) == 0);
    FileFunctions.findClose(find);
    EXPECT_EQ(found, (std::set<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(FileFunctions.findFirst("*.jpg", &info), -1);
    EXPECT_EQ(FileFunctions.findFirst("nowhere/*", &info), -1);
}

TEST_F(FileFunctionsTest, CurrentDirectoryRoundTripsThroughTheTable) {
    char start[4096];
    ASSERT_EQ(FileFunctions.getCurrentDir(start, sizeof start), 0);
    EXPECT_EQ(std::string(start), directory.path());
    std::string sub = directory.path() + "/sub";
    ASSERT_EQ(std::system(("mkdir '" + sub + "'").c_str()), 0);
    FileFunctions.setCurrentDir("sub");
    char now[4096];
    FileFunctions.getCurrentDir(now, sizeof now);
    EXPECT_EQ(std::string(now), sub);
    char tiny[4];
    EXPECT_EQ(GetNativeCurrentDir(tiny, sizeof tiny), -1);  // does not fit: refused, not cut
    EXPECT_STREQ(tiny, "");
    // Step back out of the subdirectory before the fixture removes the temporary tree.
    FileFunctions.setCurrentDir(start);
}

}  // namespace
