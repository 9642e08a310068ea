// The archive-aware file layer: directories replaced by archives, the open-file and archive
// tables, path resolution, wildcard matching and directory search.
#include "engine/file/archive_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "engine/file/file_paths.h"
#include "engine/image/image.h"
#include "engine/image/image_loader.h"
#include "tests/file/file_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using namespace file_fixtures;

// Both separators are accepted and come out as '/', runs of them collapse, and ".." stops at the
// root. A leading separator discards the base, while a null or empty path gives the base itself.
TEST(FilePaths, FullPathsResolveAgainstTheBase) {
    struct Case {
        const char* path;
        const char* base;
        const char* expected;
    } cases[] = {
        {"..\\A", "/X/Y", "/X/A"},
        {"\\A", "/X/Y", "/A"},
        {"//A/B", "/X", "/A/B"},
        {"A/./B/../C", "/X/", "/X/A/C"},
        {"A\\\\B", "/X", "/X/A/B"},
        {"../../..", "/X", "/"},
        {nullptr, "/X/Y", "/X/Y"},
        {"", "/X/Y", "/X/Y"},
        {"\x95\x5C\\C", "/X", "/X/\x95\x5C/C"},  // "表\C": the trail byte '\' separates nothing
        {"\x95\x5C\\..\\B", "/X", "/X/B"},
    };
    char out[kPathCapacity];
    for (const Case& c : cases) {
        ASSERT_EQ(ResolveFullPath(c.path, out, c.base), 0) << (c.path ? c.path : "null");
        EXPECT_STREQ(out, c.expected) << (c.path ? c.path : "null");
    }
    // The name alone fills the buffer, leaving no room for the base or the closing zero, so the
    // result is an error and not a shortened path.
    const std::string longName(kPathCapacity, 'a');
    EXPECT_EQ(ResolveFullPath(longName.c_str(), out, "/X"), -1);

    test_support::ScopedTempDirectory directory;
    // The relative path comes out below the temporary directory, so that directory has to be the
    // current one while the object lives.
    ASSERT_EQ(BuildUpperFullPath(out, "sub/\x83\x61x.png"), 0);  // "チ": its trail byte is 'a'
    std::string upper = directory.path();
    // Only ASCII letters change here, which matches the expected result as long as the directory's
    // own path holds no double-byte characters.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(std::string(out), upper + "/SUB/\x83\x61X.PNG");
}

TEST(FilePaths, SplitAndWildcard) {
    char name[64], directory[64];
    struct Split {
        const char* path;
        const char* name;
        const char* directory;
    } splits[] = {{"A\\B/C.PNG", "C.PNG", "A\\B"},
                  {"C.PNG", "C.PNG", ""},
                  {"D:X", "X", "D"},
                  {"\x95\x5C", "\x95\x5C", ""}};
    // The cut falls at the last separator, which lands in neither part, and a colon counts as one.
    // In the last case the only '\' is a trail byte, so the whole text is the name and the
    // directory is empty.
    for (const Split& s : splits) {
        SplitDirAndName(s.path, nullptr, name, directory);
        EXPECT_STREQ(name, s.name) << s.path;
        EXPECT_STREQ(directory, s.directory) << s.path;
    }

    struct Match {
        const char* name;
        const char* pattern;
        int result;
    } matches[] = {
        {"A.PNG", "*.PNG", 0},
        {"A.B.PNG", "*.PNG", -1},  // the star stops at the first dot
        {"AB", "A?", 0},
        {"A", "A?", -1},  // '?' does not match the end of the name
        {"AB", "A*", 0},
        {"A", "A*", -1},  // a star after the end of the name matches nothing
        {"A", "A**", -1},
        {"ABC", "*", 0},
        {"README", "*.*", -1},
        {"A.PNG", "*.*", 0},
        {"ABC", "AB", -1},
        {"AB", "ABC", -1},
        {"\x83\x41X", "\x83\x41?", 0},
        {"\x83\x42X", "\x83\x41?", -1},
        {"\x83\x41", "*\x41", -1},  // a trail byte is not a character of its own
        {"X\x83\x41Y", "*\x83\x41Y", 0},
    };
    // A result of 0 is a match and -1 is none. A star runs up to the first place where the
    // pattern's next character occurs and does not try later ones, which is why "A.B.PNG" fails
    // against "*.PNG": after the first dot, 'B' meets 'P'.
    for (const Match& m : matches)
        EXPECT_EQ(MatchWildcard(m.name, m.pattern, nullptr), m.result) << m.name << " " << m.pattern;
}

// Each test gets a temporary directory that is also the current one, so files written through
// PathOf can be opened by relative path. The archive and open-file tables are global and outlive a
// test, so TearDown sweeps the archives while the directory still exists. A handle left open would
// keep its archive in the table for the next test.
class ArchiveFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder has to be set before the log starts, since Log() reads Log.txt from there.
        std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s", directory.path().c_str());
        StartLogFile();
    }
    void TearDown() override { CloseUnusedArchives(); }
    std::string Log() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }
    std::string PathOf(const std::string& name) const { return directory.path() + "/" + name; }

    // The whole file through the file streams, or "<fails>".
    static std::string ReadThroughStream(const char* path, int async = 0) {
        StreamHandle file = OpenFileStream(path, 0, 1, async);
        if (file == 0) return "<fails>";
        const StreamOps* ops = GetFileStreamOps();
        std::string out;
        char chunk[3000];
        for (;;) {
            // With an element size of 1 the returned count is a number of bytes. A 9000-byte file
            // takes three full chunks and a fourth read that returns 0.
            const size_t got = ops->read(chunk, 1, sizeof chunk, file);
            // An asynchronous read may still be filling the chunk, so it must not be used until
            // the idle test stops returning 0.
            while (ops->idleTest(file) == 0) {
            }
            if (got == 0) break;
            out.append(chunk, got);
        }
        EXPECT_NE(ops->endTest(file), 0);
        EXPECT_EQ(ops->close(file), 0);
        return out;
    }

    // Gives -1 when no slot holds the path, which tells a closed archive from one that is open
    // with no references. Slots keep upper-cased full paths and the comparison is exact, so the
    // caller has to pass one.
    static int ReferencesOf(const char* upperPath) {
        for (ArchiveSlot* slot : ArchiveFiles.archives)
            if (slot != nullptr && std::strcmp(slot->path, upperPath) == 0) return slot->referenceCount;
        return -1;
    }

    test_support::ScopedTempDirectory directory;
};

TEST_F(ArchiveFilesTest, ADirectoryIsReplacedByTheArchiveOfItsName) {
    WriteFile(
        PathOf("data.tva"),
        ArchiveBytes(Root({File("Image.bin", Repetitive(9000)), Dir("sub", {File("deep.txt", "deep")})})));
    // A real directory beside the archive of the same name shows which of the two wins.
    std::filesystem::create_directories(PathOf("data"));
    WriteFile(PathOf("data/real.txt"), "on disk");
    WriteFile(PathOf("plain.txt"), "plain");
    std::filesystem::create_directories(PathOf("game"));
    // The upper-case file name is reached through "game\\pack", so the archive is found whatever
    // the case of its name.
    WriteFile(PathOf("game/PACK.TVA"), ArchiveBytes(Root({File("x", "in game/pack")})));

    struct Case {
        const char* path;
        std::string expected;
    } cases[] = {
        {"data\\image.bin", Repetitive(9000)},
        {"DATA/IMAGE.BIN", Repetitive(9000)},
        {"./data/sub/../Image.bin", Repetitive(9000)},
        {"data/sub/deep.txt", "deep"},
        {"data\\real.txt", "<fails>"},  // covered by the archive, which lacks it
        {"plain.txt", "plain"},
        {"game\\pack\\x", "in game/pack"},
        {"game/pack/y", "<fails>"},
        {"nothing.txt", "<fails>"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadThroughStream(c.path), c.expected) << c.path;
    // The second pass runs over archives the first one left open, so it covers asynchronous reads
    // and reuse of the table together.
    for (const Case& c : cases) EXPECT_EQ(ReadThroughStream(c.path, 1), c.expected) << c.path << " async";
    EXPECT_EQ(ArchiveFiles.openCount, 0);
    // One slot each for data.tva and game/PACK.TVA. The failed lookups of real.txt and y add none.
    EXPECT_EQ(ArchiveFiles.archiveCount, 2);  // archives stay open, unused, until a sweep
    EXPECT_EQ(CloseUnusedArchives(), 0);
    EXPECT_EQ(ArchiveFiles.archiveCount, 0);

    ArchiveFiles.nativeFirst = 1;  // the operating system's file first, then the archive
    // The same path failed above while the archive covered the directory. deep.txt is not on disk,
    // so it still comes from the archive.
    EXPECT_EQ(ReadThroughStream("data/real.txt"), "on disk");
    EXPECT_EQ(ReadThroughStream("data/sub/deep.txt"), "deep");
}

// Both archives can supply top/inner/f. The path is tried from its outermost directory inwards, so
// top.tva answers before top/inner.tva is considered.
TEST_F(ArchiveFilesTest, AShallowerArchiveCoversDeeperOnes) {
    WriteFile(PathOf("top.tva"), ArchiveBytes(Root({Dir("inner", {File("f", "from top")})})));
    std::filesystem::create_directories(PathOf("top"));
    WriteFile(PathOf("top/inner.tva"), ArchiveBytes(Root({File("f", "from inner")})));
    EXPECT_EQ(ReadThroughStream("top/inner/f"), "from top");
}

TEST_F(ArchiveFilesTest, ArchivesAreSharedByReferenceAndSweptWhenUnused) {
    WriteFile(PathOf("Pics.TVA"), ArchiveBytes(Root({File("a", "A"), File("b", "B")})));
    // Built the way the table stores paths, because ReferencesOf compares them exactly.
    const std::string upper = [&] {
        std::string text = PathOf("PICS.TVA");
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return text;
    }();
    const StreamHandle first = OpenFileStream("pics/a", 0, 1, 0);
    const StreamHandle second = OpenFileStream("pics/b", 0, 1, 0);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    // The top four bits mark a table handle and the low bits hold the slot number, so even slot 0
    // gives a handle other than 0.
    EXPECT_EQ(first & 0xF0000000, 0xF0000000u);
    EXPECT_EQ(ReferencesOf(upper.c_str()), 2);
    EXPECT_EQ(ArchiveFiles.archiveCount, 1);
    EXPECT_EQ(OpenFileStream("pics/c", 0, 1, 0), 0u);  // a missing member takes no reference
    EXPECT_EQ(ReferencesOf(upper.c_str()), 2);
    CloseFileStream(first);
    CloseFileStream(second);
    // Closing the last file lowers the count but leaves the slot in place. Only the sweep removes
    // it, after which the lookup gives -1.
    EXPECT_EQ(ReferencesOf(upper.c_str()), 0);
    EXPECT_EQ(ArchiveFiles.archiveCount, 1);
    CloseUnusedArchives();
    EXPECT_EQ(ReferencesOf(upper.c_str()), -1);
    EXPECT_EQ(ReadThroughStream("pics/b"), "B");  // opened again on demand
}

TEST_F(ArchiveFilesTest, The513thOpenFileFails) {
    WriteFile(PathOf("many.tva"), ArchiveBytes(Root({File("m", "member")})));
    std::vector<StreamHandle> files;
    // All the handles share one archive, so the open-file table is what runs out and not the
    // archive table.
    for (int i = 0; i < kOpenFileCapacity; ++i) {
        files.push_back(OpenFileStream("many/m", 0, 1, 0));
        ASSERT_NE(files.back(), 0u) << i;
    }
    EXPECT_EQ(OpenFileStream("many/m", 0, 1, 0), 0u);
    EXPECT_NE(Log().find("同時に開けるファイルの数が限界を超えました"), std::string::npos);
    CloseFileStream(files[7]);
    const StreamHandle again = OpenFileStream("many/m", 0, 1, 0);
    EXPECT_EQ(again, 7u | 0xF0000000u);  // the first empty slot
    // The new handle replaces the closed one, so the loop below closes each open file exactly
    // once.
    files[7] = again;
    for (StreamHandle file : files) CloseFileStream(file);
    EXPECT_EQ(ArchiveFiles.openCount, 0);
}

TEST_F(ArchiveFilesTest, HandlesOutsideTheTableAreRefused) {
    WriteFile(PathOf("one.tva"), ArchiveBytes(Root({File("m", "0123456789")})));
    const StreamHandle file = OpenFileStream("one/m", 0, 1, 0);
    ASSERT_NE(file, 0u);
    char out[16];
    // In order: zero, a marked but empty slot, a slot number past the table, the live handle
    // without its mark, and the live handle with a bit set above the low 32. The last one would
    // pass if handles were cut to 32 bits before the check.
    for (StreamHandle bad : {StreamHandle{0}, StreamHandle{5 | 0xF0000000u}, StreamHandle{600 | 0xF0000000u},
                             file & 0x0FFFFFFF, file | (uintptr_t{1} << 40)}) {
        EXPECT_EQ(TellAnyFile(bad), -1);
        EXPECT_EQ(SeekAnyFile(bad, 0, 0), -1);
        EXPECT_EQ(ReadAnyFile(out, 1, 4, bad), 0u);
        EXPECT_EQ(CheckAnyFileEof(bad), -1);
        EXPECT_EQ(CheckAnyFileIdle(bad), -1);
        EXPECT_EQ(CloseAnyFile(bad), -1);
    }
    EXPECT_EQ(ReadAnyFile(out, 0, 4, file), 0u);  // no element size: nothing read, no division by it
    EXPECT_EQ(SeekAnyFile(file, 4, 0), 0);
    // Twelve bytes are asked for from position 4 of 10. The count is 6 / 4 = 1, yet all six bytes
    // are copied and the position moves to 10.
    EXPECT_EQ(ReadAnyFile(out, 4, 3, file), 1u);  // 6 bytes left: one whole element and the rest
    EXPECT_EQ(std::string(out, 6), "456789");
    EXPECT_EQ(TellAnyFile(file), 10);
    EXPECT_EQ(CloseAnyFile(file), 0);
}

TEST_F(ArchiveFilesTest, DirectorySearchListsArchivesAndFolders) {
    WriteFile(PathOf("list.tva"),
              ArchiveBytes(Root({File("one.png", "1"), File("Two.PNG", "22"), File("three.bmp", "333"),
                                 Dir("sub", {File("inner.png", "4444")})})));
    WriteFile(PathOf("disk.png"), "disk");
    // Each entry becomes "name:size", with a slash after a directory's name, and the set makes the
    // order of the listing irrelevant.
    auto list = [](const char* pattern) {
        std::set<std::string> names;
        FileInfo info;
        const FindHandle find = FindFirstAnyFile(pattern, &info);
        // A search that finds nothing has no handle to close.
        if (find == -1) return names;
        do
            names.insert(std::string(info.name) + (info.directory ? "/" : "") + ":" +
                         std::to_string(info.sizeLow));
        while (FindNextAnyFile(find, &info) == 0);
        EXPECT_EQ(FindCloseAnyFile(find), 0);
        return names;
    };
    // Patterns ignore case, but names come back as the archive holds them. The sizes are those of
    // the unpacked contents.
    EXPECT_EQ(list("list/*.png"), (std::set<std::string>{"one.png:1", "Two.PNG:2"}));
    // An archive's root lists "." but no "..", while a subdirectory lists both.
    EXPECT_EQ(list("list/*"),
              (std::set<std::string>{"./:0", "one.png:1", "Two.PNG:2", "three.bmp:3", "sub/:0"}));
    EXPECT_EQ(list("list/sub/*"), (std::set<std::string>{"./:0", "../:0", "inner.png:4"}));
    EXPECT_EQ(list("list/sub/inner.*"), (std::set<std::string>{"inner.png:4"}));
    EXPECT_EQ(list("list/nowhere/*"), (std::set<std::string>{}));
    EXPECT_EQ(list("list/*.jpg"), (std::set<std::string>{}));
    // Without a directory part the search runs over the disk, where list.tva does not match.
    EXPECT_EQ(list("*.png"), (std::set<std::string>{"disk.png:4"}));

    FileInfo info;
    const FindHandle find = FindFirstAnyFile("list/one.png", &info);
    ASSERT_NE(find, -1);
    EXPECT_EQ(info.lastWrite.year, 2023);  // the fixture's stamp: November 2023
    EXPECT_EQ(info.directory, 0);
    FindCloseAnyFile(find);
    // The sweep can only empty the table if each search above released its archive when it was
    // closed.
    CloseUnusedArchives();
    EXPECT_EQ(ArchiveFiles.archiveCount, 0) << "searches give their references back";
}

TEST_F(ArchiveFilesTest, ImagesLoadFromAnArchive) {
    // a 2 x 1 24-bit BMP: blue, then red
    const unsigned char bmp[] = {'B', 'M', 62, 0, 0, 0, 0, 0,  0, 0, 54, 0, 0,   0, 40, 0, 0, 0,   2, 0, 0,
                                 0,   1,   0,  0, 0, 1, 0, 24, 0, 0, 0,  0, 0,   8, 0,  0, 0, 0,   0, 0, 0,
                                 0,   0,   0,  0, 0, 0, 0, 0,  0, 0, 0,  0, 255, 0, 0,  0, 0, 255, 0, 0};
    // The 62 bytes are 54 of headers and one row of 8: two pixels of 3 bytes each, padded to a
    // multiple of four.
    WriteFile(
        PathOf("pics.tva"),
        ArchiveBytes(Root({File("pixel.bmp", std::string(reinterpret_cast<const char*>(bmp), sizeof bmp))})));
    // Taken before the archive opens, so the final comparison covers the archive's blocks as well
    // as the image's.
    const int blocks = GetAllocBlockCount();
    ImageBuffer image{};
    ASSERT_EQ(LoadImageBuffer("pics\\pixel.bmp", nullptr, 0, 0, &image, 0), 0);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 1);
    ReleaseImageBuffer(&image);
    // The archive stays open after the load and would still hold its blocks when they are counted.
    CloseUnusedArchives();
    EXPECT_EQ(GetAllocBlockCount(), blocks);
}

}  // namespace
