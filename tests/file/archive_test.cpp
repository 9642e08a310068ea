// The TVA reader and the unpacker, over archives made with the packer's writer.
#include "engine/file/archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "tests/file/file_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using namespace file_fixtures;

// Unpacks in two calls: a null output only asks for the size, and the second call fills a buffer
// of exactly that size. The two markers tell a block refused by its header from one refused while
// unpacking.
std::string Unpacked(const std::string& block) {
    const int64_t size = UnpackBlock(block.data(), static_cast<int64_t>(block.size()), nullptr, 0);
    if (size < 0) return "<size refused>";
    std::string out(static_cast<size_t>(size), '\0');
    if (UnpackBlock(block.data(), static_cast<int64_t>(block.size()), out.data(), size) != size)
        return "<refused>";
    return out;
}

// A PackedBlock around a hand-written body.
std::string Block(uint32_t unpackedSize, unsigned char escape, const std::string& body) {
    std::string block(9, '\0');
    // The stored packed size counts the nine header bytes too, so a five-byte body gives 14.
    const uint32_t packedSize = static_cast<uint32_t>(body.size() + 9);
    for (int i = 0; i < 4; ++i) {
        // Both sizes are written low byte first: 264 is 0x0108 and becomes 08 01 00 00.
        block[i] = static_cast<char>(unpackedSize >> (8 * i));
        block[4 + i] = static_cast<char>(packedSize >> (8 * i));
    }
    block[8] = static_cast<char>(escape);
    return block + body;
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Bytes 0, 1, 2, ... (below 200, so never the escape byte 0xF0).
std::string Counting(size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(i % 200));
    return out;
}

// After the escape byte, a code holds the copy length less four in its top five bits. Bit 2
// announces a length byte that adds multiples of 32, and the low two bits choose the width of the
// distance, which is stored one too small. In the overlapping case, code 0x10 gives 2 + 4 = 6
// bytes from 1 + 1 = 2 bytes back, so "ab" grows to eight bytes.
TEST(UnpackBlock, EscapeCodesAndBackReferences) {
    struct Case {
        const char* name;
        std::string block;
        std::string expected;
    } cases[] = {
        {"escape twice is one escape byte", Block(1, 0xF0, "\xF0\xF0"), "\xF0"},
        // 0xF1 after the escape 0xF0 reads as code 0xF0: length 30 + 4, one distance byte
        {"a code above the escape is one less", Block(35, 0xF0, std::string("A\xF0\xF1\x00", 4)),
         std::string(35, 'A')},
        {"distance 0 repeats the last byte", Block(6, 0xF0, std::string("xy\xF0\x00\x00", 5)), "xyyyyy"},
        {"an overlapping copy repeats what it produces", Block(8, 0xF0, std::string("ab\xF0\x10\x01", 5)),
         "abababab"},
        // code 0x04: length bits 0 with the length byte 1 (32 + 4), one distance byte
        {"a length byte supplies the high bits", Block(38, 0xF0, std::string("ab\xF0\x04\x01\x01", 6)),
         Repeat("ab", 19)},
        // code 0x01: length 4, the distance 0x0103 in two bytes
        {"two distance bytes", Block(264, 0xF0, Counting(260) + std::string("\xF0\x01\x03\x01", 4)),
         Counting(260) + Counting(4)},
        {"empty", Block(0, 0x00, ""), ""},
    };
    // In the case with two distance bytes, 0x0103 + 1 = 260 bytes back from output position 260 is
    // the very first byte, so the copy yields 0, 1, 2, 3 and ends at 264.
    for (const Case& c : cases) EXPECT_EQ(Unpacked(c.block), c.expected) << c.name;
}

TEST(UnpackBlock, DamagedBlocksAreRefused) {
    // Two literal bytes and a four-byte copy, six bytes in all. Several damaged cases change one
    // part of this block.
    const std::string good = Block(6, 0xF0, std::string("xy\xF0\x00\x00", 5));
    std::string longer = good;
    // Byte 4 is the low byte of the packed size, which was 9 + 5 = 14.
    longer[4] = 40;  // packed size past what is at hand
    struct Case {
        const char* name;
        std::string block;
    } cases[] = {
        {"back-reference before the start", Block(6, 0xF0, std::string("xy\xF0\x00\x05", 5))},
        {"back-reference past the end", Block(5, 0xF0, std::string("xy\xF0\x00\x00", 5))},
        {"escape at the end of the body", Block(2, 0xF0, "x\xF0")},
        {"length byte missing", Block(40, 0xF0, "x\xF0\x04")},
        {"distance bytes missing", Block(10, 0xF0, std::string("xy\xF0\x01\x00", 5))},
        {"distance form 3", Block(6, 0xF0, std::string("xy\xF0\x03\x00\x00\x00\x00", 8))},
        {"body ends before the size is reached", Block(9, 0xF0, "abc")},
        {"body runs past the size", Block(2, 0xF0, "abc")},
        {"packed size past the block", longer},
        {"header cut short", good.substr(0, 8)},
        {"a size no body of this length produces", Block(0xFFFFFFF0, 0xF0, "abcd")},
    };
    for (const Case& c : cases) {
        // Apart from the last case, each declared size fits in 64 bytes, so the refusal comes from
        // the block and not from a lack of room.
        std::vector<char> out(64);
        EXPECT_EQ(UnpackBlock(c.block.data(), static_cast<int64_t>(c.block.size()), out.data(), 64), -1)
            << c.name;
    }
    std::vector<char> small(5);
    // The block itself is good, but it unpacks to six bytes and only five are offered.
    EXPECT_EQ(UnpackBlock(good.data(), static_cast<int64_t>(good.size()), small.data(), 5), -1);  // too small
}

TEST(UnpackBlock, PackerOutputRoundTrips) {
    // The second stretch of noise repeats the first, 70000 bytes back. Two distance bytes reach at
    // most 65536, so copying it needs a wider distance.
    std::string runs = std::string(20000, 'z') + Noise(70000, 7) + Noise(70000, 7) + std::string(300, '\0');
    // The last input is nothing but 0xF0, the byte the tests above use as the escape.
    const std::string inputs[] = {"", "a", Repetitive(100000), Noise(5000), runs, std::string(256, '\xF0')};
    for (const std::string& input : inputs) {
        const std::string block = tvapack::PackBlock(input);
        EXPECT_EQ(Unpacked(block), input) << input.size() << " bytes";
    }
    EXPECT_LT(tvapack::PackBlock(Repetitive(100000)).size(), 20000u);
    // The input is 160300 bytes long, 140000 of them noise, so it only gets below 75000 if the
    // second stretch is stored as copies of the first.
    EXPECT_LT(tvapack::PackBlock(runs).size(), 75000u);  // the far copy and the long run are found
}

// Every test here also checks for leaks: TearDown expects as many engine blocks as SetUp counted.
// A test therefore has to close each member and archive it opens, and a refused open has to free
// what it had taken by then.
class ArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s", directory.path().c_str());
        StartLogFile();
        // Counted after the log has started, so nothing the log allocates at its start looks like
        // a leak.
        blocksBefore = GetAllocBlockCount();
    }
    void TearDown() override { EXPECT_EQ(GetAllocBlockCount(), blocksBefore) << "an engine block leaked"; }
    std::string Log() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }

    // The whole member at path, or "<missing>".
    static std::string ReadMember(Archive* archive, const char* path, int async = 0) {
        ArchiveMember member;
        // Any failure to open gives the marker. A damaged packed member therefore has to be
        // refused at this point and not by a later read, and the damage test relies on that.
        if (OpenArchiveMember(&member, archive, path, async) != 0) return "<missing>";
        std::string out;
        char chunk[7000];
        for (;;) {
            const int64_t got = ReadArchiveMember(&member, chunk, sizeof chunk);
            // The chunk may still be in flight in asynchronous mode, so it is read only once the
            // poll stops returning 0.
            while (PollArchiveMemberRead(&member) == 0) {
            }
            if (got == 0) break;
            out.append(chunk, static_cast<size_t>(got));
        }
        // The read that returned 0 has set the end flag; a short read alone does not.
        EXPECT_EQ(CheckArchiveMemberEof(&member), -1);
        CloseArchiveMember(&member);
        return out;
    }

    test_support::ScopedTempDirectory directory;
    int blocksBefore = 0;
};

// "表" in Shift-JIS: its second byte is '\'.
const std::string kTable = "\x95\x5C";

// A final false stores a member as it is; the others are packed, so both forms are covered. The
// tree also has an empty member, noise that hardly packs, two directory levels and a directory
// whose name ends in the byte '\'. Other tests depend on readme.txt being stored, since they look
// at its bytes inside the image.
tvapack::Entry SampleTree() {
    return Root({
        File("readme.txt", "plain text", false),
        File("Big.BIN", Repetitive(300000)),
        File("noise.bin", Noise(40000)),
        File("empty", ""),
        Dir("Sub", {File("inner.txt", Repetitive(5000)), Dir("deeper", {File("leaf", "leaf bytes")})}),
        Dir(kTable, {File(kTable + ".txt", "table")}),
    });
}

TEST_F(ArchiveTest, EveryVersionAndOpenModeReadsTheSameMembers) {
    const tvapack::Entry tree = SampleTree();
    struct Read {
        const char* path;
        std::string expected;
    } reads[] = {
        {"readme.txt", "plain text"},
        {"README.TXT", "plain text"},  // keys compare upper-cased
        {"big.bin", Repetitive(300000)},
        {"noise.bin", Noise(40000)},
        {"empty", ""},
        {"sub\\inner.txt", Repetitive(5000)},
        {"Sub/deeper/LEAF", "leaf bytes"},
        {"\\sub\\deeper\\leaf", "leaf bytes"},  // a leading separator starts at the root
        {"\x95\x5C/\x95\x5C.txt", "table"},
        {"sub", "<missing>"},  // a directory is no member
        {"sub\\deeper\\", "<missing>"},
        {"readme.txt\\x", "<missing>"},  // a path that runs on through a file names nothing
        {"sub\\missing\\leaf", "<missing>"},
        {"nothing", "<missing>"},
    };
    // Five versions in three open modes, with the same fourteen paths read in each.
    for (int version = 0; version <= 4; ++version) {
        const std::string bytes = ArchiveBytes(tree, version);
        const std::string path = directory.path() + "/v" + std::to_string(version) + ".tva";
        WriteFile(path, bytes);
        for (int mode = 0; mode < 3; ++mode) {
            // A record has to be unused before it can be opened, and the zeroed signature says so.
            // CloseArchive sets it back to 0, as checked at the end of the loop.
            Archive archive{};
            // A copy for each round, because opening from memory unscrambles the caller's bytes in
            // place. It has to outlive the archive.
            std::string image = bytes;
            int opened = -1;
            if (mode == 0) opened = OpenArchiveOnDemand(&archive, path.c_str(), nullptr);
            if (mode == 1) opened = OpenArchiveInMemory(&archive, path.c_str(), nullptr, 1);
            if (mode == 2)
                opened = OpenArchiveFromMemory(&archive, image.data(), static_cast<int64_t>(image.size()),
                                               nullptr);
            ASSERT_EQ(opened, 0) << "version " << version << " mode " << mode;
            // Version 4 archives are the ones here that open with a charset code of 1; the earlier
            // versions give 0.
            EXPECT_EQ(archive.charsetCode, version == 4 ? 1 : 0);
            // An archive opened on demand reads from its file and has no image. The other two
            // modes keep the whole archive in memory.
            EXPECT_EQ(GetArchiveImage(&archive) != nullptr, mode != 0);
            for (const Read& read : reads)
                EXPECT_EQ(ReadMember(&archive, read.path), read.expected)
                    << read.path << " version " << version << " mode " << mode;
            EXPECT_EQ(archive.currentDir, 0u);  // lookups leave the current directory where it was
            CloseArchive(&archive);
            // While the archive was open the image held unscrambled bytes, so it can only equal
            // the input after the close.
            if (mode == 2) {
                EXPECT_EQ(image, bytes) << "the caller's image is scrambled back";
            }
            EXPECT_EQ(archive.signature, 0);
        }
    }
}

TEST_F(ArchiveTest, AsynchronousMemberReadsFinishThroughThePoll) {
    const std::string path = directory.path() + "/a.tva";
    WriteFile(path, ArchiveBytes(SampleTree()));
    Archive archive{};
    ASSERT_EQ(OpenArchiveOnDemand(&archive, path.c_str(), nullptr), 0);
    // The chunk is 7000 bytes, so this takes many reads, each finished by the poll before the next
    // one starts.
    EXPECT_EQ(ReadMember(&archive, "big.bin", 1), Repetitive(300000));  // packed: unpacked by the poll
    EXPECT_EQ(ReadMember(&archive, "readme.txt", 1), "plain text");     // stored: unscrambled by the poll

    ArchiveMember member;
    ASSERT_EQ(OpenArchiveMember(&member, &archive, "noise.bin", 1), 0);
    std::string out(40000, '\0');
    // The full count is returned at once, although the bytes may arrive later. Until the read
    // finishes, out must be neither read nor freed.
    EXPECT_EQ(ReadArchiveMember(&member, out.data(), 40000), 40000);
    EXPECT_EQ(TellArchiveMember(&member), 40000);  // waits for the read
    // Already finished because the line above waited, so a single poll is enough.
    EXPECT_EQ(PollArchiveMemberRead(&member), 1);
    EXPECT_EQ(out, Noise(40000));
    CloseArchiveMember(&member);
    CloseArchive(&archive);
}

TEST_F(ArchiveTest, MemberSeekClampsAndTheEndFlagFollowsReads) {
    Archive archive{};
    std::string image = ArchiveBytes(Root({File("ten", "0123456789")}));
    ASSERT_EQ(OpenArchiveFromMemory(&archive, image.data(), static_cast<int64_t>(image.size()), nullptr), 0);
    ArchiveMember member;
    ASSERT_EQ(OpenArchiveMember(&member, &archive, "ten", 0), 0);
    char out[16] = {};
    struct Case {
        int64_t offset;
        int origin;
        int64_t position;
    } seeks[] = {{4, 0, 4}, {-2, 1, 2}, {-3, 2, 7}, {50, 0, 10}, {-50, 1, 0}};
    // Origins 0, 1 and 2 are the start, the current position and the end, and each seek begins
    // where the last one stopped: 4, then 4 - 2 = 2, then 10 - 3 = 7. Offset 50 is held at 10 and
    // 10 - 50 at 0, and both still count as success.
    for (const Case& c : seeks) {
        EXPECT_EQ(SeekArchiveMember(&member, c.offset, c.origin), 0);
        EXPECT_EQ(TellArchiveMember(&member), c.position);
    }
    SeekArchiveMember(&member, 6, 0);
    EXPECT_EQ(ReadArchiveMember(&member, out, 16), 4);
    EXPECT_EQ(std::string(out, 4), "6789");
    // Only four of the sixteen bytes were there, yet the flag stays clear. It takes a read that
    // begins at the end to set it.
    EXPECT_EQ(CheckArchiveMemberEof(&member), 0);
    EXPECT_EQ(ReadArchiveMember(&member, out, 16), 0);
    EXPECT_EQ(CheckArchiveMemberEof(&member), -1);
    // Moves nowhere, but any seek clears the flag.
    SeekArchiveMember(&member, 0, 1);
    EXPECT_EQ(CheckArchiveMemberEof(&member), 0);
    CloseArchiveMember(&member);
    CloseArchive(&archive);
}

TEST_F(ArchiveTest, DirectoriesChangeAndListByKey) {
    Archive archive{};
    std::string image = ArchiveBytes(SampleTree());
    ASSERT_EQ(OpenArchiveFromMemory(&archive, image.data(), static_cast<int64_t>(image.size()), nullptr), 0);
    ArchiveNameKey key;
    EXPECT_EQ(ChangeArchiveDir(&archive, "..", 0, nullptr), -1);  // the root has no parent
    EXPECT_EQ(ChangeArchiveDir(&archive, "sub", 0, nullptr), 0);
    // A path without a leading separator starts from the current directory, which is "sub" here.
    EXPECT_EQ(ReadMember(&archive, "inner.txt"), Repetitive(5000));
    // The first step into "deeper" succeeds before "nowhere" fails, so the directory has already
    // moved and has to be put back. The key reports the upper-cased part that was not found.
    EXPECT_EQ(ChangeArchiveDir(&archive, "deeper\\nowhere", 1, &key), -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key.bytes)), "NOWHERE");
    EXPECT_EQ(ReadMember(&archive, "inner.txt"), Repetitive(5000));  // restored to "sub"
    EXPECT_EQ(ChangeArchiveDir(&archive, "deeper", 0, nullptr), 0);
    EXPECT_EQ(ChangeArchiveDir(&archive, "..", 0, nullptr), 0);
    EXPECT_EQ(ChangeArchiveDir(&archive, ".", 0, nullptr), 0);
    EXPECT_EQ(ReadMember(&archive, "inner.txt"), Repetitive(5000));
    EXPECT_EQ(ChangeArchiveDir(&archive, "/", 0, nullptr), 0);
    EXPECT_EQ(archive.currentDir, 0u);

    // The name ends at the '/', while the '\' before "c" is the trail byte of a double-byte
    // character and belongs to the name.
    NormalizeArchiveName(&key, &archive,
                         "ab\x95\x5C"
                         "c/rest");
    EXPECT_EQ(key.units, 2);  // 5 bytes and a zero: two units
    // The parity is the sum of the upper-cased bytes: 65 + 66 + 149 + 92 + 67 = 439.
    EXPECT_EQ(key.parity, 'A' + 'B' + 0x95 + 0x5C + 'C');
    // Two units are eight bytes: five of name and three zeros. The padding has to be zero for keys
    // to compare unit by unit.
    EXPECT_EQ(std::memcmp(key.bytes,
                          "AB\x95\x5C"
                          "C\0\0\0",
                          8),
              0);

    int64_t offset = 0, size = 0;
    // The offset counts from the start of the image. The text is readable there because the member
    // is stored unpacked and the archive is open; closing it scrambles the bytes again.
    ASSERT_EQ(GetArchiveEntryLocation(&archive, "readme.txt", &offset, &size), 0);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(std::string(static_cast<const char*>(GetArchiveImage(&archive)) + offset, 10), "plain text");
    CloseArchive(&archive);
}

TEST_F(ArchiveTest, TheFallbackKeyAndForeignFilesAreTold) {
    tvapack::Options options = tvapack::DefaultOptions();
    // The archive is written with the fallback key but opened without a key string, so the reader
    // has to try that key as well as the default one.
    MakeFallbackArchiveKey(options.key);
    std::string image = tvapack::WriteArchive(Root({File("a", "fallback")}), options);
    Archive archive{};
    ASSERT_EQ(OpenArchiveFromMemory(&archive, image.data(), static_cast<int64_t>(image.size()), nullptr), 0);
    EXPECT_EQ(ReadMember(&archive, "a"), "fallback");
    EXPECT_EQ(OpenArchiveFromMemory(&archive, image.data(), static_cast<int64_t>(image.size()), nullptr), -1)
        << "a record in use is refused";
    CloseArchive(&archive);

    // a key string of its own: the default key does not open it
    options = tvapack::DefaultOptions();
    MakeArchiveKey("secret", options.key);
    image = tvapack::WriteArchive(Root({File("a", "keyed")}), options);
    // Trying a key means unscrambling in place, so a failed open has to undo its changes.
    // Otherwise the second attempt, with the right key string, would start from spoiled bytes.
    const std::string copy = image;
    EXPECT_EQ(OpenArchiveFromMemory(&archive, image.data(), static_cast<int64_t>(image.size()), nullptr), -1);
    EXPECT_EQ(image, copy) << "a refused image is left as it was given";
    // The refused open also left the record unused, or this one would fail.
    ASSERT_EQ(OpenArchiveFromMemory(&archive, image.data(), static_cast<int64_t>(image.size()), "secret"), 0);
    EXPECT_EQ(ReadMember(&archive, "a"), "keyed");
    CloseArchive(&archive);

    std::string notAnArchive = "just some text, long enough to hold a header";
    EXPECT_EQ(OpenArchiveFromMemory(&archive, notAnArchive.data(), static_cast<int64_t>(notAnArchive.size()),
                                    nullptr),
              -1);
    // The version sits in the upper half of the first word. 5 is one above the newest version the
    // tests write.
    std::string newer = WithWord(ArchiveBytes(Root({})), 0, 0x00055654);  // version 5
    EXPECT_EQ(OpenArchiveFromMemory(&archive, newer.data(), static_cast<int64_t>(newer.size()), nullptr), -1);
    WriteFile(directory.path() + "/text.tva", notAnArchive);
    EXPECT_EQ(OpenArchiveOnDemand(&archive, (directory.path() + "/text.tva").c_str(), nullptr), -1);
    // A wrong key or a file of another kind is an ordinary refusal, and only an archive that is
    // recognised and then found broken is logged.
    EXPECT_EQ(Log().find("Damaged archive"), std::string::npos) << "foreign files are refused quietly";
}

TEST_F(ArchiveTest, TheKeyAndLayoutStayAsArchivesAlreadyWrittenHaveThem) {
    // An archive of one stored member "A" holding "xy", version 4, written once and kept:
    // a change to the key or the layout breaks it.
    const unsigned char bytes[] = {
        0xC6, 0x80, 0x55, 0xDA, 0x61, 0xC8, 0x6B, 0xC8, 0x5C, 0xAD, 0x4A, 0xAE, 0x8C, 0xD6, 0x51, 0xDA, 0x25,
        0xC8, 0x6B, 0xC8, 0x78, 0xAD, 0x4A, 0xAE, 0x36, 0xD5, 0x51, 0xDA, 0x51, 0xB1, 0x6A, 0xC8, 0x01, 0xAD,
        0x0B, 0xAE, 0x92, 0xD6, 0x10, 0xDA, 0x29, 0xC8, 0x6B, 0xC8, 0x40, 0xAD, 0x6A, 0xAE, 0x92, 0xD6, 0x51,
        0xDA, 0x44, 0x0E, 0x2C, 0xDF, 0x9A, 0xAC, 0x4A, 0xAE, 0x92, 0xD6, 0x51, 0xDA, 0x29, 0xC8, 0x6B, 0xC8,
        0x2D, 0x6B, 0x0D, 0xB9, 0x48, 0xD7, 0x51, 0xDA, 0x29, 0xC8, 0x69, 0xC8, 0x40, 0xAD, 0xB5, 0x51, 0x6D,
        0x29, 0x51, 0xDA, 0x29, 0xC8, 0x94, 0x37, 0xBF, 0x52, 0x4B, 0xAE, 0x92, 0xD6, 0x51, 0xDA, 0x29, 0xC8,
    };
    // Opening changes the image in place, so the constant array is copied into a string that can
    // be written to.
    std::string image(reinterpret_cast<const char*>(bytes), sizeof bytes);
    Archive archive{};
    ASSERT_EQ(OpenArchiveFromMemory(&archive, image.data(), static_cast<int64_t>(image.size()), nullptr), 0);
    EXPECT_EQ(ReadMember(&archive, "a"), "xy");
    CloseArchive(&archive);
    // This has to come after the close, which scrambles the image back into the bytes above.
    EXPECT_EQ(ArchiveBytes(Root({File("A", "xy", false)})), image) << "the writer still writes it";
}

TEST_F(ArchiveTest, ThePackersArchivesReadBack) {
    // written by tools/tvapack from a tree with a Shift-JIS name ("表.txt") and a subdirectory
    for (const char* seed : {"tree_v0.tva", "tree_v2.tva", "tree_v4.tva"}) {
        Archive archive{};
        ASSERT_EQ(
            OpenArchiveOnDemand(&archive, (std::string(TAVREL_ARCHIVE_SEEDS) + "/" + seed).c_str(), nullptr),
            0)
            << seed;
        EXPECT_EQ(ReadMember(&archive, "readme.txt"), "plain text member\n") << seed;
        EXPECT_EQ(ReadMember(&archive, "\x95\x5C.TXT"), "table") << seed;
        EXPECT_EQ(ReadMember(&archive, "SUB\\DEEPER\\leaf"), "leaf") << seed;
        EXPECT_EQ(ReadMember(&archive, "sub/binary.bin").size(), 700u) << seed;
        // The compared text is 26 characters and a newline, hence 27.
        EXPECT_EQ(ReadMember(&archive, "lines.txt").substr(0, 27), "line 0 of the archive seed\n") << seed;
        CloseArchive(&archive);
    }
}

TEST_F(ArchiveTest, DamagedArchivesAreRefusedWithALogLine) {
    // One packed member, one stored member and one directory, so each kind of entry can be damaged
    // separately.
    const std::string good =
        ArchiveBytes(Root({File("packed", Repetitive(20000)), File("stored", "stored bytes", false),
                           Dir("dir", {File("x", "x")})}));
    const Layout layout = LayoutOf(good);
    // the root's entries are written in the order given: packed, stored, dir
    const size_t packed = layout.fileTable, stored = layout.fileTable + 44, dir = layout.fileTable + 88;
    // The data offset in an entry counts from the start of the data area and not from the start of
    // the file.
    const uint32_t packedData = layout.dataStart + ReadWord(good, packed + 32);
    // the packed body starts with a back-reference 65536 bytes back (code 1: length 4,
    // two distance bytes; a code at or above the escape byte is stored one higher)
    const uint32_t escape = ReadWord(good, packedData + 8) & 0xFF;
    // The word is written low byte first. With an escape of 0xF0 it is 0xFFFF01F0, so the body
    // starts F0 01 FF FF: escape, code 1 and distance 0xFFFF + 1 = 65536. With an escape of 0 the
    // code byte becomes 2, giving 0xFFFF0200. Nothing has been unpacked at that point, so any
    // distance reaches before the start.
    const uint32_t reference = escape | (1u + (escape <= 1 ? 1 : 0)) << 8 | 0xFFFF0000u;
    // A bad header or a file cut short is found when the archive opens. Damage in a directory
    // record, an entry or a packed body is only found when a member is looked up, so those
    // archives open and the named member fails.
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;          // the archive itself opens
        const char* member;  // then this member fails
    } cases[] = {
        {"head size past the end", WithWord(good, 4, 0x7FFFFFF0), false, nullptr},
        {"head start past the end", WithWord(good, 12, static_cast<uint32_t>(good.size())), false, nullptr},
        {"data start past the end", WithWord(good, 8, 0xFFFFFFFF), false, nullptr},
        {"directory table outside the head", WithWord(good, 20, 0xFFFFFFF8), false, nullptr},
        {"file table outside the head", WithWord(good, 16, 0x7FFFFFFF), false, nullptr},
        {"cut inside the head", good.substr(0, good.size() - 8), false, nullptr},
        {"cut inside the header", good.substr(0, 20), false, nullptr},
        {"root lists more entries than the head holds", WithWord(good, layout.dirTable + 8, 0x10000000), true,
         "stored"},
        {"name offset outside the head", WithWord(good, stored, 0xFFFFFFF0), true, "stored"},
        {"stored data past the end", WithWord(good, stored + 32, 0x7FFFFFFF), true, "stored"},
        {"stored size past the end", WithWord(good, stored + 36, 0xFFFFFFFF), true, "stored"},
        {"packed size past the end", WithWord(good, packed + 40, 0x7FFFFFFF), true, "packed"},
        {"packed size below its header", WithWord(good, packed + 40, 3), true, "packed"},
        {"unpacked size no block of this size produces", WithWord(good, packed + 36, 0xFFFFFFF0), true,
         "packed"},
        {"unpacked size other than the block's", WithWord(good, packed + 36, 20001), true, "packed"},
        {"back-reference before the start", WithWord(good, packedData + 9, reference), true, "packed"},
        {"subdirectory entry outside the table", WithWord(good, dir + 32, 0x7FFFFFF0), true, "dir/x"},
    };
    for (const Case& c : cases) {
        // Both ways of opening have to give the same verdict: reading parts from a file, and
        // working on an image in memory.
        for (int mode = 0; mode < 2; ++mode) {
            Archive archive{};
            std::string image = c.bytes;
            int opened;
            if (mode == 0) {
                const std::string path = directory.path() + "/damaged.tva";
                WriteFile(path, c.bytes);
                opened = OpenArchiveOnDemand(&archive, path.c_str(), nullptr);
            } else {
                opened = OpenArchiveFromMemory(&archive, image.data(), static_cast<int64_t>(image.size()),
                                               nullptr);
            }
            EXPECT_EQ(opened, c.opens ? 0 : -1) << c.name << " mode " << mode;
            if (opened == 0) {
                EXPECT_EQ(ReadMember(&archive, c.member), "<missing>") << c.name << " mode " << mode;
                // Closing also restores the image, so it has to happen before the comparison
                // below.
                CloseArchive(&archive);
            }
            if (mode == 1) {
                // Holds for refused archives as well as for those that opened and were closed.
                EXPECT_EQ(image, c.bytes) << c.name << ": the image is given back";
            }
        }
    }
    // The log has gathered the lines of every case by now. The three looked for come from the
    // header checks, the unpacking and the entry lookup.
    const std::string log = Log();
    EXPECT_NE(log.find("Damaged archive: the head lies past the end"), std::string::npos);
    EXPECT_NE(log.find("Damaged archive: a packed member does not unpack to its size"), std::string::npos);
    EXPECT_NE(log.find("Damaged archive: a name entry lies outside the head"), std::string::npos);
}

}  // namespace
