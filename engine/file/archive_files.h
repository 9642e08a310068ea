// The archive-aware set of the file-function table (the default): a path under a
// directory D that has a file named D with the extension "TVA" beside it is served from
// that archive, any other path from the operating system. The archive file's name is
// matched without regard to the case of its letters when the exact name is absent, as
// members' names are.
//
// Open files are numbered by slot with the top four bits set (0 means failure); archives
// are shared by reference count and stay open, unused, until a sweep.
#pragma once

#include "engine/core/window_state.h"
#include "engine/file/archive.h"
#include "engine/file/file_functions.h"

constexpr int kOpenFileCapacity = 512;
constexpr int kArchiveCapacity = 512;
constexpr uintptr_t kOpenFileHandleBits = 0xF0000000;

struct OpenFileSlot {
    int isMember;
    StreamHandle native;  // when not a member
    int archiveSlot;
    ArchiveMember member;
};

struct ArchiveSlot {
    int referenceCount;
    Archive archive;
    char path[kPathCapacity];  // the upper-cased full path of the archive file
};

struct ArchiveFileState {
    OpenFileSlot* files[kOpenFileCapacity];
    int openCount;
    ArchiveSlot* archives[kArchiveCapacity];
    int archiveCount;
    // the archive found last: its upper-cased path, the path it was found by, the length
    // of the directory prefix it replaces (0: none) and its slot
    char cachedPath[kPathCapacity];
    char cachedOpenPath[kPathCapacity];
    int cachedPrefixLength;
    int cachedSlot;
    // settings nothing writes: 1 tries operating-system files before archives; the
    // archive extension (null: "TVA"); the archives' key string (null: the default key)
    int nativeFirst;
    const char* archiveExtension;
    const char* keyString;
};
extern ArchiveFileState ArchiveFiles;

StreamHandle OpenAnyFile(const char* path, int readAhead, int unused, int async);
int CloseAnyFile(StreamHandle file);
int64_t TellAnyFile(StreamHandle file);
int SeekAnyFile(StreamHandle file, int64_t offset, int origin);
size_t ReadAnyFile(void* buffer, size_t elementSize, size_t count, StreamHandle file);
int CheckAnyFileEof(StreamHandle file);
int CheckAnyFileIdle(StreamHandle file);
int ChangeCurrentDir(const char* path);              // always 0
int QueryCurrentDir(char* buffer, size_t capacity);  // always 0
FindHandle FindFirstAnyFile(const char* pattern, FileInfo* out);
int FindNextAnyFile(FindHandle find, FileInfo* out);
int FindCloseAnyFile(FindHandle find);

// 0 when an archive covers the path: its slot (one reference taken), and when asked, the
// archive's path and the member path inside it (kPathCapacity bytes each); else -1.
int ResolveArchivePath(const char* path, int* archiveSlot, char* archivePath, char* memberPath);
// The slot of the archive at a full path, opened when no slot holds it yet (one reference
// taken); -1 when it cannot be opened or the table is full.
int AcquireArchive(int slotHint, const char* archivePath, int inMemory, int async);
// Drops one reference, never below 0; the archive stays open until a sweep.
void ReleaseArchiveReference(int archiveSlot);
// Closes every archive that no open file or search uses.
void SweepUnusedArchives();
// The sweep, run at start-up and shut-down; returns 0.
int CloseUnusedArchives();

// A directory search over an archive.
struct ArchiveListing {
    Archive* archive;
    char pattern[kPathCapacity];  // the name pattern, upper-cased
    uint32_t dir;                 // the directory listed
    uint32_t nextIndex;           // 0 ".", 1 "..", then the file entries
};
// List the directory of the pattern (relative to the archive's current directory) and
// deliver the first match; 0, or -1 when the directory is absent or nothing matches.
int FindFirstArchiveEntry(ArchiveListing* listing, Archive* archive, const char* pattern, FileInfo* out);
int FindNextArchiveEntry(ArchiveListing* listing, FileInfo* out);

inline constexpr FileFunctionTable ArchiveAwareFileFunctions = {
    OpenAnyFile,      CloseAnyFile,     TellAnyFile,     SeekAnyFile,      ReadAnyFile,     CheckAnyFileEof,
    CheckAnyFileIdle, ChangeCurrentDir, QueryCurrentDir, FindFirstAnyFile, FindNextAnyFile, FindCloseAnyFile,
};
