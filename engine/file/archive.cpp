/*
 * Reads scrambled archives: the first bytes decide the key, the header locates the head, and the
 * tables in the head lead from names to member data. Opening fills an Archive, lookups move
 * through its directories by currentDir, and an ArchiveMember then delivers bytes from the file,
 * from the image or from a block that was unpacked for it. Members of an archive opened on demand
 * share its one file handle and file position. An asynchronous load or read is completed by a poll
 * or by a later call that waits for it. A member keeps a pointer to its archive, so it has to be
 * closed first.
 */
#include "engine/file/archive.h"

#include <algorithm>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/strings.h"
#include "engine/file/native_file.h"

namespace {

// Callers hand this result on as their own failure code and test it against 0, so it has to be
// non-zero even when the log is off.
int ReportDamage(const char* what) {
    return WriteLogFormat("Damaged archive: %s\n", what);
}

// Looks at a single byte. The second byte of a double-byte character can equal '\', so a scan has
// to step over whole characters before asking.
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The results are the engine's charset codes, which do not follow page order: 950 gives 3 and 936
// gives 4. An unlisted page gives 0.
int CharsetFromCodePage(uint32_t codePage) {
    switch (codePage) {
        case 932:
            return 1;
        case 949:
            return 2;
        case 950:
            return 3;
        case 936:
            return 4;
        default:
            return 0;
    }
}

// Entries before the first packing version are shorter because they carry no packed size. Using
// the wrong size would misplace each entry after the first.
uint32_t FileEntrySize(const Archive* archive) {
    return archive->version < kArchiveFirstPackingVersion ? kArchiveFileEntrySizeV0 : kArchiveFileEntrySize;
}

// The head's bytes at [offset, offset + size), or null when they lie outside it.
const unsigned char* HeadBytes(const Archive* archive, uint64_t offset, uint64_t size) {
    // Subtracting instead of adding keeps the test free of overflow. With headSize 100, offset 90
    // and size 20, 20 exceeds the 10 bytes left and the result is null. Offset 100 with size 0
    // passes and gives the end of the head, which must not be read.
    if (offset > archive->headSize || size > archive->headSize - offset) return nullptr;
    return archive->head + offset;
}

// Waits for a pending whole-file load to finish; every operation starts with it.
void FinishLoad(Archive* archive) {
    if (!archive->loadPending) return;
    // Once the wait returns, the poll finds the file idle and does the closing, length check and
    // unscrambling. A short file closes the archive there, so callers may find it all zero
    // afterwards.
    WaitForNativeFileRead(archive->loadFile);
    PollArchiveLoad(archive);
}

// Takes the header fields from the unscrambled first bytes (header size bytes) and checks
// that the head, the data area and the root directory lie inside the archive.
int TakeHeader(Archive* archive, const unsigned char* header) {
    // The fields are stored before they are checked, so a failure leaves a non-zero signature
    // behind. Callers have to clear the record then.
    archive->signature = LoadLittle16(header);
    archive->version = LoadLittle16(header + 2);
    archive->headSize = LoadLittle32(header + 4);
    archive->dataStart = LoadLittle32(header + 8);
    archive->headStart = LoadLittle32(header + 12);
    archive->fileTableOffset = LoadLittle32(header + 16);
    archive->dirTableOffset = LoadLittle32(header + 20);
    archive->codePage = archive->version == kArchiveNewestVersion ? LoadLittle32(header + 24) : 0;
    archive->charsetCode =
        archive->version == kArchiveNewestVersion ? CharsetFromCodePage(archive->codePage) : 0;
    const uint64_t size = static_cast<uint64_t>(archive->archiveSize);
    // The sum is made in 64 bits. In 32 bits a headStart of 0xFFFFFFF0 plus a headSize of 0x20
    // would wrap to 0x10 and pass.
    if (uint64_t{archive->headStart} + archive->headSize > size)
        return ReportDamage("the head lies past the end");
    if (archive->dataStart > size) return ReportDamage("the data area starts past the end");
    // The root entry sits at the start of the directory table, so at least one whole entry must
    // fit. Other entries are checked when they are read.
    if (archive->fileTableOffset > archive->headSize ||
        uint64_t{archive->dirTableOffset} + kArchiveDirEntrySize > archive->headSize)
        return ReportDamage("the tables lie outside the head");
    return 0;
}

uint32_t HeaderSize(uint16_t version) {
    return version == kArchiveNewestVersion ? kArchiveHeaderSizeV4 : kArchiveHeaderSize;
}

// Unscrambles the first 8 bytes with the key, then with the fallback key; the key that
// shows the signature stays in the archive. False when neither does or the version is
// unknown (not an archive: nothing is logged).
bool ChooseKey(Archive* archive, const unsigned char* firstBytes, const char* keyString) {
    unsigned char keys[2][kArchiveKeySize];
    MakeArchiveKey(keyString, keys[0]);
    MakeFallbackArchiveKey(keys[1]);
    for (const unsigned char* key : keys) {
        unsigned char bytes[kArchiveSignatureBytes];
        // Each key is tried on a fresh copy, because unscrambling works in place and firstBytes
        // must stay scrambled for the second key and for the caller.
        std::memcpy(bytes, firstBytes, sizeof bytes);
        ScrambleBytes(sizeof bytes, bytes, 0, key);
        if (LoadLittle16(bytes) != kArchiveSignature) continue;
        // A matching signature with too high a version ends the search at once, without trying a
        // remaining key.
        if (LoadLittle16(bytes + 2) > kArchiveNewestVersion) return false;
        std::memcpy(archive->key, key, kArchiveKeySize);
        return true;
    }
    return false;
}

// Only wipes the record. Blocks and file handles must be released first, since their pointers are
// lost here.
void ClearArchive(Archive* archive) {
    std::memset(static_cast<void*>(archive), 0, sizeof(Archive));
}

// Opens the file, reads and checks the header and reads the head. The archive stays
// cleared on failure.
int OpenArchiveFile(Archive* archive, const char* path, const char* keyString) {
    // The signature marks a record in use. A new record has to be zeroed before its first open,
    // because the failure path below also tests head for null.
    if (archive->signature != 0) return -1;
    const StreamHandle file = OpenNativeFile(path, 0, 1, 1);
    if (file == 0) return -1;
    archive->file = file;
    archive->archiveSize = reinterpret_cast<NativeFile*>(file)->size;
    // Sized for the longest header; a shorter one leaves the tail zero.
    unsigned char header[kArchiveHeaderSizeV4] = {};
    bool ok = ReadNativeFile(header, 1, kArchiveSignatureBytes, file) == kArchiveSignatureBytes &&
              WaitForNativeFileRead(file) == kArchiveSignatureBytes && ChooseKey(archive, header, keyString);
    if (ok) {
        // ChooseKey worked on a copy, so these bytes are still scrambled. They have to be readable
        // before the next line can take the version from them.
        ScrambleBytes(kArchiveSignatureBytes, header, 0, archive->key);
        const uint32_t headerSize = HeaderSize(LoadLittle16(header + 2));
        // The rest of the header follows the first bytes. Its length depends on the version, so it
        // needs a second read, made only when the file is long enough.
        ok = archive->archiveSize >= headerSize &&
             ReadArchiveBytes(kArchiveSignatureBytes, file, header + kArchiveSignatureBytes,
                              headerSize - kArchiveSignatureBytes, archive->key) == 0 &&
             TakeHeader(archive, header) == 0;
    }
    if (ok) {
        archive->head = static_cast<unsigned char*>(TV_ALLOC(std::max<uint32_t>(archive->headSize, 1)));
        ok = archive->head != nullptr &&
             ReadArchiveBytes(archive->headStart, file, archive->head, archive->headSize, archive->key) == 0;
    }
    // Failures after the file was opened meet here. The head is freed before ClearArchive wipes
    // its pointer, and the zeroed record can be used for another open.
    if (!ok) {
        if (archive->head != nullptr) TV_FREE(archive->head);
        CloseNativeFile(file);
        ClearArchive(archive);
        return -1;
    }
    archive->currentDir = 0;
    return 0;
}

// Whether the stored key of a name entry equals the key.
bool NameMatches(const Archive* archive, const ArchiveFileEntry& entry, const ArchiveNameKey* key) {
    const unsigned char* name = HeadBytes(archive, entry.nameOffset, kArchiveNameEntryHeaderSize);
    // If the entry header does not fit, nameOffset plus the header size lies past the head, so the
    // next check returns null even for a key size of 0. One null test therefore covers both cases.
    const uint64_t keySize = name != nullptr ? uint64_t{LoadLittle16(name)} * 4 : 0;
    const unsigned char* stored =
        HeadBytes(archive, uint64_t{entry.nameOffset} + kArchiveNameEntryHeaderSize, keySize);
    // A damaged name counts as no match, and the search goes on with the next entry.
    if (stored == nullptr) {
        ReportDamage("a name entry lies outside the head");
        return false;
    }
    // Units 0 marks a name too long to look up and matches nothing. Length and byte sum are
    // compared first, so most other names are turned down before the byte comparison.
    return key->units != 0 && LoadLittle16(name) == key->units && LoadLittle16(name + 2) == key->parity &&
           std::memcmp(stored, key->bytes, size_t{key->units} * 4) == 0;
}

// The first entry of the current directory that is (or is not) a directory with the key.
int FindInCurrentDir(Archive* archive, const ArchiveNameKey* key, bool directory, ArchiveFileEntry* out) {
    ArchiveDirEntry dir;
    if (ReadArchiveDirEntry(archive, archive->currentDir, &dir) != 0) return -1;
    for (uint32_t i = 0; i < dir.fileCount; ++i) {
        ArchiveFileEntry entry;
        // An unreadable entry ends the whole search, unlike a damaged name, which only skips its
        // entry.
        if (ReadArchiveFileEntry(archive, &dir, i, &entry) != 0) return -1;
        const bool isDirectory = (entry.attributes & kArchiveDirectoryAttribute) != 0;
        // A file and a directory may share a name, so the kind has to agree as well as the key.
        if (isDirectory == directory && NameMatches(archive, entry, key)) {
            *out = entry;
            return 0;
        }
    }
    return -1;
}

// Enters each component of path in turn from the current directory. 0 after the last;
// -1 when one cannot be entered, with lastFailed telling whether it was the last one.
int WalkArchivePath(Archive* archive, const char* path, ArchiveNameKey* key, bool* lastFailed) {
    const char* text = path;
    for (;;) {
        // Also ends a path with a trailing separator: "A\" enters A and succeeds.
        if (*text == '\0') return 0;
        // This applies in the middle of a path too. In "A\\B" the walk enters A, meets the second
        // separator as an empty component, returns to the root and looks for B there.
        if (IsSeparator(*text)) {  // an empty component: back to the root
            archive->currentDir = 0;
            ++text;
            continue;
        }
        // Points at the separator or terminator that ended the component. The key keeps this
        // component if entering it fails, which FindArchiveFileEntry relies on.
        const char* next = text + NormalizeArchiveName(key, archive, text);
        // currentDir stays at the last directory entered, so putting it back is left to the
        // caller.
        if (EnterArchiveSubdir(archive, key) != 0) {
            *lastFailed = *next == '\0';
            return -1;
        }
        if (*next == '\0') return 0;
        text = next + 1;
    }
}

bool HasSeparator(const Archive* archive, const char* text) {
    for (; *text != '\0'; ++text) {
        if (IsSeparator(*text)) return true;
        // Skips the second byte of a pair. In Shift-JIS it can be 0x5C, the code of '\', and would
        // pass for a separator.
        if (IsDoubleByteLead(text, archive->charsetCode) && text[1] != '\0') ++text;
    }
    return false;
}

// Where a member's bytes lie in the archive, once they are known to lie inside it.
int64_t MemberDataStart(const ArchiveMember* member) {
    // Both fields are 32 bits wide and their sum can pass 4 GiB, so one is widened before the
    // addition.
    return int64_t{member->archive->dataStart} + member->entry.dataOffset;
}

bool IsPacked(const Archive* archive, const ArchiveFileEntry& entry) {
    // For an older version ReadArchiveFileEntry fills in kArchiveStoredUnpacked itself, so both
    // tests agree there.
    return archive->version >= kArchiveFirstPackingVersion && entry.packedSize != kArchiveStoredUnpacked;
}

// Unpacks the member's packed block into its unpacked block.
int UnpackMember(ArchiveMember* member, const unsigned char* packed) {
    // The output capacity is the entry's size, and a block that yields less is refused as well.
    // Reads can therefore count on entry.size bytes in unpacked.
    if (UnpackBlock(packed, member->entry.packedSize, member->unpacked, member->entry.size) !=
        int64_t{member->entry.size})
        return ReportDamage("a packed member does not unpack to its size");
    return 0;
}

// Ends a pending asynchronous read of the member.
void FinishMemberRead(ArchiveMember* member) {
    if (member->asyncState == 0) return;
    // The wait makes the file idle, so the poll that follows completes the read instead of
    // returning 0.
    WaitForNativeFileRead(member->archive->file);
    PollArchiveMemberRead(member);
}

// Clearing the pointers makes a repeated call harmless, as when a damaged member is closed after
// the poll has already freed its blocks.
void FreeMemberBlocks(ArchiveMember* member) {
    if (member->unpacked != nullptr) TV_FREE(member->unpacked);
    if (member->packed != nullptr) TV_FREE(member->packed);
    member->unpacked = nullptr;
    member->packed = nullptr;
}

}  // namespace

int ReadArchiveBytes(int64_t filePosition, StreamHandle file, void* buffer, int64_t count,
                     const unsigned char* key) {
    // A negative position means reading on from the current one. The seek is left out when the
    // file already stands at the wanted place.
    if (filePosition >= 0 && TellNativeFile(file) != filePosition &&
        SeekNativeFile(file, filePosition, 0) != 0)
        return -1;
    // Taken before the read moves the file on, because unscrambling depends on where the first
    // byte lies in the archive.
    const int64_t position = TellNativeFile(file);
    if (count == 0) return 0;
    // This count only shows that the request was accepted; the wait below gives the bytes that
    // arrived. On a short read the buffer keeps what came, still scrambled.
    if (ReadNativeFile(buffer, 1, static_cast<size_t>(count), file) != static_cast<size_t>(count)) return -1;
    if (WaitForNativeFileRead(file) != count) return ReportDamage("the file ends early");
    ScrambleBytes(static_cast<size_t>(count), buffer, position, key);
    return 0;
}

int OpenArchiveOnDemand(Archive* archive, const char* path, const char* keyString) {
    return OpenArchiveFile(archive, path, keyString);
}

int OpenArchiveInMemory(Archive* archive, const char* path, const char* keyString, int async) {
    // The ordinary open checks the header and head first, so memory for the whole file is taken
    // only for an archive that passed.
    if (OpenArchiveFile(archive, path, keyString) != 0) return -1;
    archive->image = static_cast<unsigned char*>(TV_ALLOC(std::max<int64_t>(archive->archiveSize, 1)));
    if (archive->image == nullptr) {
        CloseArchive(archive);
        return -1;
    }
    archive->inMemory = 1;
    // The handle moves to loadFile, and file becomes 0, so that the poll closes it once and
    // CloseArchive does not close it again.
    archive->loadFile = archive->file;
    archive->file = 0;
    SeekNativeFile(archive->loadFile, 0, 0);
    ReadNativeFile(archive->image, 1, static_cast<size_t>(archive->archiveSize), archive->loadFile);
    archive->loadPending = 1;
    if (!async) FinishLoad(archive);
    // A failed load has closed the archive, which shows as signature 0. With async set, 0 only
    // means that the load was started; its outcome is known after PollArchiveLoad returns 1.
    return archive->signature != 0 ? 0 : -1;
}

// A result of 1 means that nothing is pending, not that the load worked. After a short file the
// signature is 0.
int PollArchiveLoad(Archive* archive) {
    if (!archive->loadPending) return 1;
    if (!CheckNativeFileIdle(archive->loadFile)) return 0;
    const int64_t delivered = WaitForNativeFileRead(archive->loadFile);
    // The handle and the pending flag are cleared before CloseArchive can be called below, because
    // its FinishLoad would otherwise wait for this load again.
    CloseNativeFile(archive->loadFile);
    archive->loadFile = 0;
    archive->loadPending = 0;
    if (delivered != archive->archiveSize) {
        ReportDamage("the file ends early");
        CloseArchive(archive);
        return 1;
    }
    // The image is unscrambled in one pass from position 0. The head is not affected, being a
    // separate copy made at opening.
    ScrambleBytes(static_cast<size_t>(archive->archiveSize), archive->image, 0, archive->key);
    return 1;
}

int OpenArchiveFromMemory(Archive* archive, void* image, int64_t imageSize, const char* keyString) {
    if (archive->signature != 0 || image == nullptr || imageSize < kArchiveSignatureBytes) return -1;
    auto* bytes = static_cast<unsigned char*>(image);
    // On failure the caller's image is still untouched, since ChooseKey only reads it.
    if (!ChooseKey(archive, bytes, keyString)) {
        ClearArchive(archive);
        return -1;
    }
    ScrambleBytes(static_cast<size_t>(imageSize), bytes, 0, archive->key);
    // TakeHeader checks the header's offsets against archiveSize, so it must be set first.
    archive->archiveSize = imageSize;
    if (imageSize < HeaderSize(LoadLittle16(bytes + 2)) || TakeHeader(archive, bytes) != 0) {
        // Scrambling with the same key from the same position undoes the unscrambling. It must
        // come before ClearArchive, which wipes the key.
        ScrambleBytes(static_cast<size_t>(imageSize), bytes, 0, archive->key);
        ClearArchive(archive);
        return -1;
    }
    archive->image = bytes;
    // The head points into the caller's image and is not owned. The callersImage flag keeps
    // CloseArchive from freeing either of them.
    archive->head = bytes + archive->headStart;
    archive->inMemory = 1;
    archive->callersImage = 1;
    archive->currentDir = 0;
    return 0;
}

void CloseArchive(Archive* archive) {
    FinishLoad(archive);
    // Covers an archive that was not open and one that FinishLoad has just closed because its load
    // failed.
    if (archive->signature == 0) return;
    if (archive->file != 0) CloseNativeFile(archive->file);
    if (archive->callersImage) {
        // Gives the caller the image back in its scrambled form. The key is still needed here, so
        // the record is cleared last.
        ScrambleBytes(static_cast<size_t>(archive->archiveSize), archive->image, 0, archive->key);
    } else {
        if (archive->image != nullptr) TV_FREE(archive->image);
        if (archive->head != nullptr) TV_FREE(archive->head);
    }
    ClearArchive(archive);
}

const void* GetArchiveImage(Archive* archive) {
    // Without the wait, a caller could see an image that is partly filled and still scrambled. A
    // load that fails here gives null.
    FinishLoad(archive);
    return archive->inMemory ? archive->image : nullptr;
}

int NormalizeArchiveName(ArchiveNameKey* key, const Archive* archive, const char* text) {
    int length = 0;
    int count = 0;
    uint16_t sum = 0;
    // Counts past the capacity without writing there, so an overlong name is noticed after the
    // loop while the returned length still covers the whole component.
    auto put = [&](unsigned char byte) {
        if (count < kArchiveNameKeyCapacity) key->bytes[count] = byte;
        ++count;
        sum = static_cast<uint16_t>(sum + byte);
    };
    while (text[length] != '\0' && !IsSeparator(text[length])) {
        // Both bytes of a pair are taken unchanged. A second byte can fall in the range a-z or
        // equal '\', and upper-casing it or stopping there would spoil the key.
        if (IsDoubleByteLead(text + length, archive->charsetCode) && text[length + 1] != '\0') {
            put(static_cast<unsigned char>(text[length]));
            put(static_cast<unsigned char>(text[length + 1]));
            length += 2;
            continue;
        }
        unsigned char byte = static_cast<unsigned char>(text[length]);
        if (byte >= 'a' && byte <= 'z') byte = static_cast<unsigned char>(byte - 'a' + 'A');
        put(byte);
        ++length;
    }
    if (count > kArchiveNameKeyCapacity) {  // longer than any name an archive can hold
        key->units = 0;
        key->parity = 0;
        return length;
    }
    // Adding 4 leaves at least one zero byte after the name. "ABC" gives 7 / 4 = 1 unit with one
    // zero, "ABCD" gives 8 / 4 = 2 units with four. A name of 4096 bytes takes 1025 units, which
    // is why the key buffer has 4 bytes more than the capacity.
    key->units = static_cast<uint16_t>((count + 4) / 4);
    std::memset(key->bytes + count, 0, size_t{key->units} * 4 - static_cast<size_t>(count));
    key->parity = sum;
    return length;
}

int EnterArchiveSubdir(Archive* archive, const ArchiveNameKey* key) {
    FinishLoad(archive);
    ArchiveFileEntry entry;
    if (FindInCurrentDir(archive, key, true, &entry) != 0) return -1;
    ArchiveDirEntry dir;
    // The directory's entry is read only to check it. currentDir moves after that, so a damaged
    // target leaves it where it was.
    if (ReadArchiveDirEntry(archive, entry.dataOffset, &dir) != 0) return -1;
    archive->currentDir = entry.dataOffset;
    return 0;
}

int ChangeArchiveDir(Archive* archive, const char* path, int restore, ArchiveNameKey* keyOut) {
    FinishLoad(archive);
    if (std::strcmp(path, ".") == 0) return 0;
    if (std::strcmp(path, "\\") == 0 || std::strcmp(path, "/") == 0) {
        archive->currentDir = 0;
        return 0;
    }
    // Works only as the whole path. In "..\A" the dots are looked up as an ordinary directory
    // name. For these special paths keyOut is not written.
    if (std::strcmp(path, "..") == 0) {
        ArchiveDirEntry dir, parent;
        // Fails at the root, which has no parent, and when the parent's entry is damaged;
        // currentDir then stays unchanged.
        if (ReadArchiveDirEntry(archive, archive->currentDir, &dir) != 0 ||
            dir.parentOffset == kArchiveNoParent ||
            ReadArchiveDirEntry(archive, dir.parentOffset, &parent) != 0)
            return -1;
        archive->currentDir = dir.parentOffset;
        return 0;
    }
    ArchiveNameKey local;
    ArchiveNameKey* key = keyOut != nullptr ? keyOut : &local;
    const uint32_t start = archive->currentDir;
    bool lastFailed = false;
    if (WalkArchivePath(archive, path, key, &lastFailed) == 0) return 0;
    // Without restore the archive is left in the last directory that could be entered.
    if (restore) archive->currentDir = start;
    return -1;
}

int FindArchiveFileEntry(const char* path, Archive* archive, ArchiveFileEntry* out) {
    FinishLoad(archive);
    // Lookup moves currentDir while it walks. It is put back on success and on failure alike, so
    // finding a file does not change the directory.
    const uint32_t start = archive->currentDir;
    ArchiveNameKey key;
    int result = -1;
    if (!HasSeparator(archive, path)) {
        NormalizeArchiveName(&key, archive, path);
        result = FindInCurrentDir(archive, &key, false, out);
    } else {
        // Only the last component may name the file: a path that runs on through a file
        // ("DIR\FILE\JUNK") names nothing.
        bool lastFailed = false;
        // For "DIR\FILE" the walk enters DIR and then fails on FILE, the last component.
        // currentDir is then DIR and key holds FILE, which is what the file search needs. A walk
        // that succeeds has named a directory, and the result stays -1.
        if (WalkArchivePath(archive, path, &key, &lastFailed) != 0 && lastFailed)
            result = FindInCurrentDir(archive, &key, false, out);
    }
    archive->currentDir = start;
    return result;
}

int GetArchiveEntryLocation(Archive* archive, const char* path, int64_t* offset, int64_t* size) {
    ArchiveFileEntry entry;
    // On failure offset and size are left as they were.
    if (FindArchiveFileEntry(path, archive, &entry) != 0) return -1;
    *offset = int64_t{archive->dataStart} + entry.dataOffset;
    *size = entry.size;
    return 0;
}

int ReadArchiveDirEntry(const Archive* archive, uint32_t offset, ArchiveDirEntry* out) {
    const unsigned char* bytes =
        HeadBytes(archive, uint64_t{archive->dirTableOffset} + offset, kArchiveDirEntrySize);
    if (bytes == nullptr) return ReportDamage("a directory entry lies outside the head");
    ArchiveDirEntry dir{LoadLittle32(bytes), LoadLittle32(bytes + 4), LoadLittle32(bytes + 8),
                        LoadLittle32(bytes + 12)};
    // Checks the range of all the directory's file entries at once. This also bounds fileCount by
    // the head's size, so a damaged count cannot make a search run on. The product is made in 64
    // bits to keep a large count from wrapping.
    if (HeadBytes(archive, uint64_t{archive->fileTableOffset} + dir.firstFileOffset,
                  uint64_t{dir.fileCount} * FileEntrySize(archive)) == nullptr)
        return ReportDamage("a directory's file entries lie outside the head");
    *out = dir;
    return 0;
}

int ReadArchiveFileEntry(const Archive* archive, const ArchiveDirEntry* dir, uint32_t index,
                         ArchiveFileEntry* out) {
    // An index past the count is a plain -1 without a log line.
    if (index >= dir->fileCount) return -1;
    const uint32_t entrySize = FileEntrySize(archive);
    // The place is checked again because dir comes from the caller and may not be from
    // ReadArchiveDirEntry.
    const unsigned char* bytes = HeadBytes(
        archive, uint64_t{archive->fileTableOffset} + dir->firstFileOffset + uint64_t{index} * entrySize,
        entrySize);
    if (bytes == nullptr) return ReportDamage("a file entry lies outside the head");
    out->nameOffset = LoadLittle32(bytes);
    out->attributes = LoadLittle32(bytes + 4);
    out->creationTime = LoadLittle64(bytes + 8);
    out->lastAccessTime = LoadLittle64(bytes + 16);
    out->lastWriteTime = LoadLittle64(bytes + 24);
    out->dataOffset = LoadLittle32(bytes + 32);
    out->size = LoadLittle32(bytes + 36);
    // Older entries end before this field. Marking them as stored lets later code treat both
    // layouts alike.
    out->packedSize = entrySize == kArchiveFileEntrySize ? LoadLittle32(bytes + 40) : kArchiveStoredUnpacked;
    return 0;
}

int GetArchiveEntryNames(const Archive* archive, const ArchiveFileEntry* entry, const char** storedName,
                         const char** keyText) {
    const unsigned char* name = HeadBytes(archive, entry->nameOffset, kArchiveNameEntryHeaderSize);
    const uint64_t keySize = name != nullptr ? uint64_t{LoadLittle16(name)} * 4 : 0;
    const unsigned char* key =
        HeadBytes(archive, uint64_t{entry->nameOffset} + kArchiveNameEntryHeaderSize, keySize);
    // The key text must end within its own units, or a caller reading it as a string would run
    // into the stored name.
    if (key == nullptr || keySize == 0 || std::memchr(key, 0, keySize) == nullptr)
        return ReportDamage("a name entry lies outside the head");
    const unsigned char* stored = key + keySize;
    const unsigned char* headEnd = archive->head + archive->headSize;
    // The stored name follows the key and has no length of its own, so its terminator is searched
    // for up to the end of the head. Both results point into the head and last until the archive
    // closes.
    if (std::memchr(stored, 0, static_cast<size_t>(headEnd - stored)) == nullptr)
        return ReportDamage("a stored name runs past the head");
    *storedName = reinterpret_cast<const char*>(stored);
    *keyText = reinterpret_cast<const char*>(key);
    return 0;
}

int OpenArchiveMember(ArchiveMember* member, Archive* archive, const char* path, int async) {
    FinishLoad(archive);
    // Wipes the record without freeing anything, so a member that is still open has to be closed
    // before its record is used again.
    std::memset(static_cast<void*>(member), 0, sizeof(ArchiveMember));
    if (archive->signature == 0 || FindArchiveFileEntry(path, archive, &member->entry) != 0) return -1;
    member->archive = archive;
    member->async = async;
    const ArchiveFileEntry& entry = member->entry;
    const uint64_t start = uint64_t{archive->dataStart} + entry.dataOffset;
    const uint64_t archiveSize = static_cast<uint64_t>(archive->archiveSize);
    // A stored member needs no block of its own. Nothing is read until ReadArchiveMember, so its
    // range is settled here.
    if (!IsPacked(archive, entry)) {
        if (start > archiveSize || entry.size > archiveSize - start)
            return ReportDamage("a member's data lies past the end");
        return 0;
    }
    // The last test bounds the unpacked size before memory is taken for it: a body of n bytes
    // holds at most n / kPackedShortestLongReference long references, each giving up to
    // kPackedLongestRun bytes. The header-size test must come first, or the subtraction would
    // wrap.
    if (start > archiveSize || entry.packedSize > archiveSize - start ||
        entry.packedSize < kPackedBlockHeaderSize ||
        uint64_t{entry.size} * kPackedShortestLongReference >
            uint64_t{entry.packedSize - kPackedBlockHeaderSize} * kPackedLongestRun)
        return ReportDamage("a packed member's sizes do not fit the archive");

    member->unpacked = static_cast<unsigned char*>(TV_ALLOC(std::max<uint32_t>(entry.size, 1)));
    if (member->unpacked == nullptr) return -1;
    // The image is already unscrambled, so the block is unpacked straight from it without a packed
    // copy.
    if (archive->inMemory) {
        if (UnpackMember(member, archive->image + start) == 0) return 0;
        FreeMemberBlocks(member);
        return -1;
    }
    member->packed = static_cast<unsigned char*>(TV_ALLOC(entry.packedSize));
    if (member->packed == nullptr) {
        FreeMemberBlocks(member);
        return -1;
    }
    if (async) {
        if (SeekNativeFile(archive->file, static_cast<int64_t>(start), 0) == 0 &&
            ReadNativeFile(member->packed, 1, entry.packedSize, archive->file) == entry.packedSize) {
            // The packed block has to stay until the read is done. The poll unscrambles it with
            // the saved position, unpacks it and frees it.
            member->asyncState = 1;
            member->pendingFilePosition = static_cast<int64_t>(start);
            return 0;
        }
    } else if (ReadArchiveBytes(static_cast<int64_t>(start), archive->file, member->packed, entry.packedSize,
                                archive->key) == 0 &&
               UnpackMember(member, member->packed) == 0) {
        TV_FREE(member->packed);
        member->packed = nullptr;
        return 0;
    }
    // Reached when the read could not be started, came up short or did not unpack.
    FreeMemberBlocks(member);
    return -1;
}

int PollArchiveMemberRead(ArchiveMember* member) {
    if (!member->async || member->asyncState == 0) return 1;
    StreamHandle file = member->archive->file;
    if (!CheckNativeFileIdle(file)) return 0;
    const int64_t delivered = WaitForNativeFileRead(file);
    // State 1 is the packed block requested at opening, and state 2 a plain read into the caller's
    // buffer.
    if (member->asyncState == 1) {
        const bool complete = delivered == int64_t{member->entry.packedSize};
        if (complete)
            ScrambleBytes(member->entry.packedSize, member->packed, member->pendingFilePosition,
                          member->archive->key);
        else
            ReportDamage("the file ends early");
        if (complete && UnpackMember(member, member->packed) == 0) {
            TV_FREE(member->packed);
            member->packed = nullptr;
        } else {
            // The open has already returned 0, so the failure is kept here and shows later as
            // reads that deliver 0 bytes.
            member->damaged = 1;
            FreeMemberBlocks(member);
        }
    } else {
        if (delivered != member->pendingSize) {
            // the file shrank under the archive: no stale bytes reach the caller
            ReportDamage("the file ends early");
            // A negative count is taken as 0. With 100 bytes asked for and 60 delivered, the last
            // 40 are overwritten.
            const int64_t kept = std::clamp<int64_t>(delivered, 0, member->pendingSize);
            std::memset(member->pendingDestination + kept, 0,
                        static_cast<size_t>(member->pendingSize - kept));
        }
        // Works directly in the caller's buffer, so the buffer must stay valid until the read has
        // been completed.
        ScrambleBytes(static_cast<size_t>(member->pendingSize), member->pendingDestination,
                      member->pendingFilePosition, member->archive->key);
    }
    member->asyncState = 0;
    return 1;
}

int64_t ReadArchiveMember(ArchiveMember* member, void* buffer, int64_t byteCount) {
    // The record has room for one pending request, so the earlier one is completed before a new
    // one overwrites its fields.
    FinishMemberRead(member);
    if (member->endFlag || member->damaged) return 0;
    const int64_t left = int64_t{member->entry.size} - member->position;
    // The end is noted only by a read that starts there. For a member of 10 bytes, a read of 20
    // returns 10 with the flag still 0, and the next returns 0 and sets it.
    if (left <= 0) {
        member->endFlag = 1;
        return 0;
    }
    // A negative count reads nothing, and a large one is cut to what is left.
    const int64_t n = std::clamp<int64_t>(byteCount, 0, left);
    Archive* archive = member->archive;
    // Tested before inMemory, because for a packed member the image holds only the packed bytes.
    if (member->unpacked != nullptr) {
        std::memcpy(buffer, member->unpacked + member->position, static_cast<size_t>(n));
    } else if (archive->inMemory) {
        std::memcpy(buffer, archive->image + MemberDataStart(member) + member->position,
                    static_cast<size_t>(n));
    } else {
        const int64_t filePosition = MemberDataStart(member) + member->position;
        // The call returns n before the data is there. The buffer may be used only after
        // PollArchiveMemberRead returns 1 or another call on this member has waited.
        if (member->async) {
            if (TellNativeFile(archive->file) != filePosition) SeekNativeFile(archive->file, filePosition, 0);
            ReadNativeFile(buffer, 1, static_cast<size_t>(n), archive->file);
            member->asyncState = 2;
            member->pendingFilePosition = filePosition;
            member->pendingDestination = static_cast<unsigned char*>(buffer);
            member->pendingSize = n;
        } else if (ReadArchiveBytes(filePosition, archive->file, buffer, n, archive->key) != 0) {
            return 0;
        }
    }
    // An asynchronous read moves the position as soon as it is requested. A synchronous one that
    // fails has returned above and leaves it unchanged.
    member->position += n;
    member->endFlag = 0;
    return n;
}

int SeekArchiveMember(ArchiveMember* member, int64_t offset, int origin) {
    FinishMemberRead(member);
    // Origin 1 counts from the position, 2 from the end, and other values from the start. With
    // size 100 and origin 2, offset -30 gives 70 and offset 5 is cut to 100.
    int64_t target = offset;
    if (origin == 1) target = member->position + offset;
    if (origin == 2) target = int64_t{member->entry.size} + offset;
    member->position = std::clamp<int64_t>(target, 0, member->entry.size);
    // Cleared even when the target is the end, so the next read sets it again.
    member->endFlag = 0;
    return 0;
}

int64_t TellArchiveMember(ArchiveMember* member) {
    FinishMemberRead(member);
    return member->position;
}

int CheckArchiveMemberEof(ArchiveMember* member) {
    FinishMemberRead(member);
    // Reports what the last read found, not the position: seeking to the end still gives 0.
    return member->endFlag ? -1 : 0;
}

void CloseArchiveMember(ArchiveMember* member) {
    // A pending read may still be writing into the packed block, so it has to finish before that
    // block is freed. The archive and its file stay open.
    FinishMemberRead(member);
    FreeMemberBlocks(member);
}
