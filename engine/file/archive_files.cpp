/*
 * Serves file opening, reading and directory searches from archives or from the operating system
 * behind one set of functions. Opening or searching first runs ResolveArchivePath, which turns a
 * path into an archive slot plus a member path and takes a reference on that slot; without a
 * covering archive the native functions take over. ArchiveFiles holds the state shared by all of
 * this: the open-file table, the archive table and the archive found last. Each open member or
 * archive search keeps its reference until its close function runs, and only a sweep closes
 * archives whose count is 0. Nothing here locks that state.
 */
#include "engine/file/archive_files.h"

#include <algorithm>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/strings.h"
#include "engine/core/time.h"
#include "engine/file/file_paths.h"
#include "engine/file/native_file.h"

// Static storage starts zeroed, and the code relies on it: null pointers mark free slots, and a
// cachedPrefixLength of 0 switches the last-archive shortcut off.
ArchiveFileState ArchiveFiles;

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Turns a handle back into its record. The bits above the low 28 must equal the tag exactly, so 0
// and untagged values give null, as do an index of 512 or more and a slot already closed.
OpenFileSlot* SlotOf(StreamHandle handle) {
    if ((handle & ~uintptr_t{0x0FFFFFFF}) != kOpenFileHandleBits) return nullptr;
    const uintptr_t index = handle & 0x0FFFFFFF;
    return index < kOpenFileCapacity ? ArchiveFiles.files[index] : nullptr;
}

// The slot must be occupied; callers pass one on which they have just taken a reference.
Archive* ArchiveAt(int slot) {
    return &ArchiveFiles.archives[slot]->archive;
}

// a-z to A-Z, double-byte aware by the archive's character set.
void UpperArchiveText(char* text, int charset) {
    for (; *text != '\0'; ++text) {
        // The second byte of a double-byte character can fall in the range a-z, so the pair is
        // stepped over whole. A lead byte right before the terminator counts as a single byte,
        // which keeps the loop from running past the end.
        if (IsDoubleByteLead(text, charset) && text[1] != '\0') {
            ++text;
            continue;
        }
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    }
}

void CopyPath(char* out, const char* path) {
    if (out != nullptr) std::strcpy(out, path);
}

// Tries the archive named after the directory prefix[0, length); its slot or -1.
int TryArchiveCandidate(const char* fullPath, size_t length) {
    const char* extension = ArchiveFiles.archiveExtension != nullptr ? ArchiveFiles.archiveExtension : "TVA";
    char candidate[kPathCapacity];
    // The two ones are the dot and the terminator. With the default extension, "/data/x.png" at
    // length 5 gives the candidate "/data.TVA".
    if (length + 1 + std::strlen(extension) + 1 > sizeof candidate) return -1;
    std::memcpy(candidate, fullPath, length);
    candidate[length] = '.';
    std::strcpy(candidate + length + 1, extension);
    const int slot = AcquireArchive(-1, candidate, 0, 0);
    if (slot < 0) return -1;
    // The shortcut is rewritten only after a successful open, so failed candidates leave the
    // previous archive in it. cachedPath is for comparing; cachedOpenPath keeps the letter case
    // for opening again.
    ArchiveFiles.cachedPrefixLength = static_cast<int>(length);
    ArchiveFiles.cachedSlot = slot;
    std::strcpy(ArchiveFiles.cachedOpenPath, candidate);
    std::strcpy(ArchiveFiles.cachedPath, candidate);
    UpperText(ArchiveFiles.cachedPath);
    return slot;
}

// 1 when an archive served the path, 0 when none covers it, -1 when one covers it but
// the member is not in it (then the operating system's file is not tried).
int OpenFromArchive(OpenFileSlot* record, const char* path, int async) {
    int archiveSlot = -1;
    char memberPath[kPathCapacity];
    if (ResolveArchivePath(path, &archiveSlot, nullptr, memberPath) != 0) return 0;
    if (OpenArchiveMember(&record->member, ArchiveAt(archiveSlot), memberPath, async) != 0) {
        // ResolveArchivePath took a reference for this open; without a member to hold it, it has
        // to go back or the archive could never be swept.
        ReleaseArchiveReference(archiveSlot);
        return -1;
    }
    record->isMember = 1;
    record->archiveSlot = archiveSlot;
    return 1;
}

bool OpenFromSystem(OpenFileSlot* record, const char* path, int readAhead, int async) {
    record->native = OpenNativeFile(path, readAhead, 1, async);
    return record->native != 0;
}

// A file-time stamp (100 ns units since 1601, UTC) as a local date.
DateRecord FileTimeToDate(uint64_t fileTime) {
    DateRecord date{};
    // The division drops fractions of a second. A stamp of 116444736000000000 becomes 11644473600
    // seconds, and taking off the offset leaves 0, the start of 1970.
    FileTimeToLocalDate(static_cast<int64_t>(fileTime / 10000000) - kFileTimeEpochOffsetSeconds, &date);
    return date;
}

// Copies a name into FileInfo's 260 bytes without splitting a double-byte character.
void CopyEntryName(char* out, const char* name, int charset) {
    size_t length = 0;
    while (name[length] != '\0') {
        const size_t step = IsDoubleByteLead(name + length, charset) && name[length + 1] != '\0' ? 2 : 1;
        // One byte stays free for the terminator. At length 258 a single byte still fits, giving
        // 259, but a double-byte character would reach 260 and is left out whole.
        if (length + step >= sizeof(FileInfo::name)) break;
        length += step;
    }
    std::memcpy(out, name, length);
    out[length] = '\0';
}

// One search of either kind; its address is the FindHandle given to the caller. isArchive tells
// which fields count: archiveSlot and listing, or nativeFind. An archive search owns one
// reference, which keeps the archive that listing points to from being swept.
struct AnyFileSearch {
    int isArchive;
    int archiveSlot;
    FindHandle nativeFind;
    ArchiveListing listing;
};

}  // namespace

int ResolveArchivePath(const char* path, int* archiveSlot, char* archivePath, char* memberPath) {
    char full[kPathCapacity];
    char upper[kPathCapacity];
    // Both copies are needed: the upper-cased one is compared with the cached path, while the
    // original supplies the candidate names and the member path in their own letter case.
    if (ResolveFullPath(path, full, nullptr) != 0) return -1;
    std::strcpy(upper, full);
    UpperText(upper);

    const int cached = ArchiveFiles.cachedPrefixLength;
    // A prefix must end at a separator to count. With "/DATA.TVA" cached the length is 5, so
    // "/DATA/X.PNG" matches, but "/DATABASE/X.PNG" has a 'B' at index 5 and goes on to the walk.
    if (cached > 0 && std::strncmp(upper, ArchiveFiles.cachedPath, static_cast<size_t>(cached)) == 0 &&
        IsSeparator(upper[cached])) {
        // The cached slot is only a hint: a sweep may have closed the archive since, in which case
        // AcquireArchive looks it up or opens it again by its path.
        const int slot = AcquireArchive(ArchiveFiles.cachedSlot, ArchiveFiles.cachedOpenPath, 0, 0);
        if (slot < 0) return -1;
        *archiveSlot = slot;
        CopyPath(archivePath, ArchiveFiles.cachedOpenPath);
        CopyPath(memberPath, full + cached + 1);
        return 0;
    }

    // Every directory prefix in turn, from the root down: /A.TVA, /A/B.TVA, ...
    size_t position = IsSeparator(full[0]) ? 1 : 0;  // the root has no archive
    // For "/data/img/a.png" this tries "/data.TVA", then "/data/img.TVA", and the first that opens
    // wins. The last component has no separator after it and ends the walk with -1, so a
    // directory's own path is not served by the archive named after it.
    for (;;) {
        const size_t start = position;
        while (full[position] != '\0' && !IsSeparator(full[position]))
            position +=
                IsDoubleByteLead(full + position, WindowSystem.charsetCode) && full[position + 1] ? 2 : 1;
        if (position == start || full[position] == '\0') return -1;
        const int slot = TryArchiveCandidate(full, position);
        if (slot >= 0) {
            *archiveSlot = slot;
            CopyPath(archivePath, ArchiveFiles.cachedOpenPath);
            CopyPath(memberPath, full + position + 1);
            return 0;
        }
        ++position;
    }
}

// Looks in three places, cheapest first: the hinted slot, the whole table, then the disk. The key
// is the upper-cased path, so spellings that differ only in case share one slot.
int AcquireArchive(int slotHint, const char* archivePath, int inMemory, int async) {
    char key[kPathCapacity];
    if (std::strlen(archivePath) >= sizeof key) return -1;
    std::strcpy(key, archivePath);
    UpperText(key);
    // The slot may have been emptied or given to another archive since the hint was stored, so the
    // path is compared before the hint is believed.
    if (slotHint >= 0 && slotHint < kArchiveCapacity && ArchiveFiles.archives[slotHint] != nullptr &&
        std::strcmp(ArchiveFiles.archives[slotHint]->path, key) == 0) {
        ++ArchiveFiles.archives[slotHint]->referenceCount;
        return slotHint;
    }
    for (int slot = 0; slot < kArchiveCapacity; ++slot) {
        ArchiveSlot* live = ArchiveFiles.archives[slot];
        if (live != nullptr && std::strcmp(live->path, key) == 0) {
            ++live->referenceCount;
            return slot;
        }
    }
    // Unused archives are kept until the table is full, which makes opening them again cheap. If
    // all 512 are still referenced, the sweep frees nothing and the call fails.
    if (ArchiveFiles.archiveCount >= kArchiveCapacity) SweepUnusedArchives();
    if (ArchiveFiles.archiveCount >= kArchiveCapacity) return -1;
    // archiveCount equals the number of occupied slots, so having passed the check above, this
    // search is certain to find a null one.
    const int slot =
        static_cast<int>(std::find(ArchiveFiles.archives, ArchiveFiles.archives + kArchiveCapacity, nullptr) -
                         ArchiveFiles.archives);

    char found[kPathCapacity];
    if (FindNativeFileIgnoringCase(archivePath, found, sizeof found) != 0) return -1;
    auto* record = static_cast<ArchiveSlot*>(TV_ALLOC_ZERO(sizeof(ArchiveSlot)));
    if (record == nullptr) return -1;
    const int opened = inMemory ? OpenArchiveInMemory(&record->archive, found, ArchiveFiles.keyString, async)
                                : OpenArchiveOnDemand(&record->archive, found, ArchiveFiles.keyString);
    if (opened != 0) {
        TV_FREE(record);
        return -1;
    }
    // The record enters the table only once the archive is open, so failures above need to free
    // just the record. The count starts at 1 for the caller.
    record->referenceCount = 1;
    std::strcpy(record->path, key);
    ArchiveFiles.archives[slot] = record;
    ++ArchiveFiles.archiveCount;
    return slot;
}

void ReleaseArchiveReference(int archiveSlot) {
    ArchiveSlot* record = ArchiveFiles.archives[archiveSlot];
    if (record != nullptr && record->referenceCount > 0) --record->referenceCount;
}

void SweepUnusedArchives() {
    // The loop variable refers to the table entry itself, so setting it to null frees the slot for
    // AcquireArchive.
    for (ArchiveSlot*& record : ArchiveFiles.archives) {
        if (record == nullptr || record->referenceCount > 0) continue;
        CloseArchive(&record->archive);
        TV_FREE(record);
        record = nullptr;
        --ArchiveFiles.archiveCount;
    }
}

int CloseUnusedArchives() {
    SweepUnusedArchives();
    return 0;
}

// Fills a record first and puts it in the table only when a source has opened, so a failed open
// leaves the table and openCount unchanged. The third parameter is ignored.
StreamHandle OpenAnyFile(const char* path, int readAhead, int, int async) {
    if (ArchiveFiles.openCount >= kOpenFileCapacity) {
        WriteLogText("同時に開けるファイルの数が限界を超えました\n");
        return 0;
    }
    OpenFileSlot** slot = std::find(ArchiveFiles.files, ArchiveFiles.files + kOpenFileCapacity, nullptr);
    auto* record = static_cast<OpenFileSlot*>(TV_ALLOC_ZERO(sizeof(OpenFileSlot)));
    if (record == nullptr) {
        WriteLogText("ファイルの情報を格納するメモリの確保に失敗しました\n");
        return 0;
    }
    bool opened;
    if (ArchiveFiles.nativeFirst) {
        opened = OpenFromSystem(record, path, readAhead, async) || OpenFromArchive(record, path, async) == 1;
    } else {
        // The three results matter here: 0 falls through to the operating system, while -1 ends
        // the open, so a loose file cannot stand in for a member absent from its archive.
        const int fromArchive = OpenFromArchive(record, path, async);
        opened = fromArchive == 1 || (fromArchive == 0 && OpenFromSystem(record, path, readAhead, async));
    }
    if (!opened) {
        TV_FREE(record);
        return 0;
    }
    *slot = record;
    ++ArchiveFiles.openCount;
    // Slot 3 becomes 0xF0000003. The tag keeps even slot 0 from yielding 0, the failure value.
    return static_cast<StreamHandle>(slot - ArchiveFiles.files) | kOpenFileHandleBits;
}

int CloseAnyFile(StreamHandle file) {
    OpenFileSlot* record = SlotOf(file);
    if (record == nullptr) return -1;
    if (record->isMember) {
        // This only lowers the count. The archive itself stays open until a sweep, so it still
        // exists while the member is being closed.
        ReleaseArchiveReference(record->archiveSlot);
        CloseArchiveMember(&record->member);
    } else {
        CloseNativeFile(record->native);
    }
    TV_FREE(record);
    // Clearing the slot makes the old handle fail in SlotOf, but only until another open reuses
    // the slot and hands out the same number.
    ArchiveFiles.files[file & 0x0FFFFFFF] = nullptr;
    --ArchiveFiles.openCount;
    return 0;
}

int64_t TellAnyFile(StreamHandle file) {
    OpenFileSlot* record = SlotOf(file);
    if (record == nullptr) return -1;
    return record->isMember ? TellArchiveMember(&record->member) : TellNativeFile(record->native);
}

int SeekAnyFile(StreamHandle file, int64_t offset, int origin) {
    OpenFileSlot* record = SlotOf(file);
    if (record == nullptr) return -1;
    return record->isMember ? SeekArchiveMember(&record->member, offset, origin)
                            : SeekNativeFile(record->native, offset, origin);
}

size_t ReadAnyFile(void* buffer, size_t elementSize, size_t count, StreamHandle file) {
    OpenFileSlot* record = SlotOf(file);
    if (record == nullptr) return 0;
    if (!record->isMember) return ReadNativeFile(buffer, elementSize, count, record->native);
    // Both divisions below need a nonzero element size.
    if (elementSize == 0) return 0;
    // a member is never larger than 4 GiB, so a larger request is only cut to its rest
    const uint64_t bytes = count > UINT32_MAX / elementSize ? UINT32_MAX : uint64_t{count} * elementSize;
    const int64_t read = ReadArchiveMember(&record->member, buffer, static_cast<int64_t>(bytes));
    return static_cast<size_t>(read) / elementSize;
}

int CheckAnyFileEof(StreamHandle file) {
    OpenFileSlot* record = SlotOf(file);
    if (record == nullptr) return -1;
    return record->isMember ? CheckArchiveMemberEof(&record->member) : CheckNativeFileEof(record->native);
}

int CheckAnyFileIdle(StreamHandle file) {
    OpenFileSlot* record = SlotOf(file);
    if (record == nullptr) return -1;
    return record->isMember ? PollArchiveMemberRead(&record->member) : CheckNativeFileIdle(record->native);
}

// Relative paths into archives follow this directory as well, since ResolveFullPath builds on the
// current directory that the installed function table reports.
int ChangeCurrentDir(const char* path) {
    SetNativeCurrentDir(path);
    return 0;
}

int QueryCurrentDir(char* buffer, size_t capacity) {
    GetNativeCurrentDir(buffer, capacity);
    return 0;
}

int FindFirstArchiveEntry(ArchiveListing* listing, Archive* archive, const char* pattern, FileInfo* out) {
    char name[kPathCapacity];
    char directory[kPathCapacity];
    if (std::strlen(pattern) >= sizeof name) return -1;
    SplitDirAndName(pattern, archive, name, directory);
    UpperArchiveText(name, archive->charsetCode);
    UpperArchiveText(directory, archive->charsetCode);
    listing->archive = archive;
    listing->dir = archive->currentDir;
    if (directory[0] != '\0') {
        // ChangeArchiveDir is used only to find the directory: it moves the archive's current
        // directory, which is noted in the listing and then put back, on failure too. Other users
        // of the same shared archive thus see no change.
        const uint32_t start = archive->currentDir;
        const int changed = ChangeArchiveDir(archive, directory, 1, nullptr);
        listing->dir = archive->currentDir;
        archive->currentDir = start;
        if (changed != 0) return -1;
    }
    std::strcpy(listing->pattern, name);
    listing->nextIndex = 0;
    return FindNextArchiveEntry(listing, out);
}

// Resumes at nextIndex, which the previous match left one past itself. The directory entry is read
// anew on each call; a failed read ends the call with -1, just as running out of matches does.
int FindNextArchiveEntry(ArchiveListing* listing, FileInfo* out) {
    Archive* archive = listing->archive;
    ArchiveDirEntry dir;
    if (ReadArchiveDirEntry(archive, listing->dir, &dir) != 0) return -1;
    // Two positions for the dot entries precede the files: 3 files give indexes 0 to 4, and index
    // 2 is file 0. The 64-bit sum cannot wrap for a large file count.
    for (uint64_t index = listing->nextIndex; index < uint64_t{dir.fileCount} + 2; ++index) {
        FileInfo info{};
        if (index < 2) {
            // The root has no parent, so it lists no "..".
            if (index == 1 && dir.parentOffset == kArchiveNoParent) continue;
            const char* dots = index == 0 ? "." : "..";
            if (MatchWildcard(dots, listing->pattern, archive) != 0) continue;
            std::strcpy(info.name, dots);
            info.directory = 1;
        } else {
            ArchiveFileEntry entry;
            const char* storedName = nullptr;
            const char* keyText = nullptr;
            if (ReadArchiveFileEntry(archive, &dir, static_cast<uint32_t>(index - 2), &entry) != 0 ||
                GetArchiveEntryNames(archive, &entry, &storedName, &keyText) != 0)
                return -1;
            // the pattern is upper-cased, so it meets the upper-cased key, not the stored name
            if (MatchWildcard(keyText, listing->pattern, archive) != 0) continue;
            CopyEntryName(info.name, storedName, archive->charsetCode);
            info.directory = (entry.attributes & kArchiveDirectoryAttribute) ? 1 : 0;
            // sizeHigh stays 0 from the initialiser, as the size of an entry has only 32 bits.
            info.sizeLow = static_cast<int32_t>(entry.size);
            info.creation = FileTimeToDate(entry.creationTime);
            info.lastWrite = FileTimeToDate(entry.lastWriteTime);
        }
        listing->nextIndex = static_cast<uint32_t>(index + 1);
        if (out != nullptr) *out = info;
        return 0;
    }
    listing->nextIndex = dir.fileCount + 2;
    return -1;
}

FindHandle FindFirstAnyFile(const char* pattern, FileInfo* out) {
    auto* search = static_cast<AnyFileSearch*>(TV_ALLOC_ZERO(sizeof(AnyFileSearch)));
    if (search == nullptr) return -1;
    int archiveSlot = -1;
    char memberPattern[kPathCapacity];
    if (ResolveArchivePath(pattern, &archiveSlot, nullptr, memberPattern) == 0) {
        search->isArchive = 1;
        search->archiveSlot = archiveSlot;
        if (FindFirstArchiveEntry(&search->listing, ArchiveAt(archiveSlot), memberPattern, out) != 0) {
            // No handle reaches the caller on this path, so FindCloseAnyFile will not run, and the
            // reference and the record must be given up here.
            ReleaseArchiveReference(archiveSlot);
            TV_FREE(search);
            return -1;
        }
    } else {
        search->nativeFind = FindFirstNativeFile(pattern, out);
        if (search->nativeFind == -1) {
            TV_FREE(search);
            return -1;
        }
    }
    return reinterpret_cast<FindHandle>(search);
}

int FindNextAnyFile(FindHandle find, FileInfo* out) {
    // Both -1, the result of a failed search, and 0 are refused before the value is used as a
    // pointer.
    if (find == -1 || find == 0) return -1;
    auto* search = reinterpret_cast<AnyFileSearch*>(find);
    return search->isArchive ? FindNextArchiveEntry(&search->listing, out)
                             : FindNextNativeFile(search->nativeFind, out);
}

// Must run once for each successful FindFirstAnyFile, even after the listing is exhausted; until
// then the reference keeps the archive open. The handle is dead afterwards.
int FindCloseAnyFile(FindHandle find) {
    if (find == -1 || find == 0) return -1;
    auto* search = reinterpret_cast<AnyFileSearch*>(find);
    if (search->isArchive)
        ReleaseArchiveReference(search->archiveSlot);
    else
        FindCloseNativeFile(search->nativeFind);
    TV_FREE(search);
    return 0;
}
