// The reader of TVA archives (layout in archive_format.h): an Archive opened from a file on
// demand (tables in memory, member data read through the file's reader thread), read whole
// into memory, or opened over a caller's memory image; an ArchiveMember reads one member
// like a file; UnpackBlock unpacks the engine's LZ-packed blocks.
//
// Archives are outside data: every table entry, offset and size is checked before use, and
// a damaged archive or member is refused with a log line.
#pragma once

#include <cstdint>

#include "engine/file/archive_format.h"
#include "engine/file/stream.h"

struct ArchiveDirEntry {
    uint32_t ownOffset;
    uint32_t parentOffset;  // kArchiveNoParent for the root
    uint32_t fileCount;
    uint32_t firstFileOffset;  // in the file table
};

// A file entry as decoded from the file table.
struct ArchiveFileEntry {
    uint32_t nameOffset;
    uint32_t attributes;    // kArchiveDirectoryAttribute for a directory
    uint64_t creationTime;  // 100 ns units since 1601, UTC
    uint64_t lastAccessTime;
    uint64_t lastWriteTime;
    uint32_t dataOffset;  // a directory's: its ArchiveDirEntry's offset
    uint32_t size;
    uint32_t packedSize;  // kArchiveStoredUnpacked when stored
};

// The key a name is looked up by: the name with a-z upper-cased, zero-padded to whole
// 4-byte units, and the 16-bit sum of its bytes.
constexpr int kArchiveNameKeyCapacity = 4096;
struct ArchiveNameKey {
    uint16_t units;  // 0 for a name too long to be in any archive
    uint16_t parity;
    unsigned char bytes[kArchiveNameKeyCapacity + 4];
};

// The state of one open archive; all zero when closed.
struct Archive {
    uint16_t signature;  // non-zero while open
    uint16_t version;
    uint32_t headSize;
    uint32_t dataStart;
    uint32_t headStart;
    uint32_t fileTableOffset;
    uint32_t dirTableOffset;
    uint32_t codePage;
    int charsetCode;       // of the names: 1 Shift-JIS, 2 Korean, 3 and 4 Chinese, 0 other
    StreamHandle file;     // the archive file, when opened on demand
    unsigned char* image;  // the unscrambled archive, when in memory
    int64_t archiveSize;   // bytes in the file or image
    unsigned char* head;   // owned unless it lies in the caller's image
    uint32_t currentDir;   // offset in the directory table; 0 is the root
    unsigned char key[kArchiveKeySize];
    int inMemory;
    int callersImage;
    int loadPending;
    StreamHandle loadFile;  // the file of a pending whole-file load
};

// One open member.
struct ArchiveMember {
    Archive* archive;
    ArchiveFileEntry entry;
    unsigned char* unpacked;  // owned; packed members only
    unsigned char* packed;    // owned while an asynchronous read of it is pending
    int endFlag;
    int64_t position;
    int async;
    int asyncState;  // 0 none, 1 packed read pending, 2 plain read pending
    int64_t pendingFilePosition;
    unsigned char* pendingDestination;
    int64_t pendingSize;
    int damaged;  // its data could not be read or unpacked: reads deliver nothing
};

// Reads count bytes at a file position (-1: the current one) from an archive file opened
// in thread mode, waits for them and unscrambles them. 0, or -1 when fewer arrived.
int ReadArchiveBytes(int64_t filePosition, StreamHandle file, void* buffer, int64_t count,
                     const unsigned char* key);

// The opens return 0 or -1 (an archive record in use, no archive, an unknown version,
// a damaged header, no memory).
int OpenArchiveOnDemand(Archive* archive, const char* path, const char* keyString);
int OpenArchiveInMemory(Archive* archive, const char* path, const char* keyString, int async);
int PollArchiveLoad(Archive* archive);  // 1 when no load is pending, 0 while it runs
// Unscrambles the caller's image in place; it is scrambled back when the open fails and
// when the archive closes.
int OpenArchiveFromMemory(Archive* archive, void* image, int64_t imageSize, const char* keyString);
void CloseArchive(Archive* archive);
const void* GetArchiveImage(Archive* archive);  // null when opened on demand

// The key of the name at text, which ends at the terminator, '\' or '/'; returns the
// number of bytes of text it took.
int NormalizeArchiveName(ArchiveNameKey* key, const Archive* archive, const char* text);
int EnterArchiveSubdir(Archive* archive, const ArchiveNameKey* key);  // 0 or -1
// "." stays, "\" or "/" goes to the root, ".." to the parent; otherwise each component
// is entered in turn. When one cannot be entered the walk stops with -1 (restore 1 returns
// to where it started). keyOut, when given, receives the key of the last component handled.
int ChangeArchiveDir(Archive* archive, const char* path, int restore, ArchiveNameKey* keyOut);
// The member file at path (from the current directory); 0, or -1 when there is none.
int FindArchiveFileEntry(const char* path, Archive* archive, ArchiveFileEntry* out);
// Where the member lies in the archive image and its size; 0 or -1.
int GetArchiveEntryLocation(Archive* archive, const char* path, int64_t* offset, int64_t* size);

// Checked access to the tables; -1 (logged) for an entry outside the head.
int ReadArchiveDirEntry(const Archive* archive, uint32_t offset, ArchiveDirEntry* out);
int ReadArchiveFileEntry(const Archive* archive, const ArchiveDirEntry* dir, uint32_t index,
                         ArchiveFileEntry* out);
// The stored name and the upper-cased key text of an entry; -1 (logged) when damaged.
int GetArchiveEntryNames(const Archive* archive, const ArchiveFileEntry* entry, const char** storedName,
                         const char** keyText);

int OpenArchiveMember(ArchiveMember* member, Archive* archive, const char* path, int async);
int64_t ReadArchiveMember(ArchiveMember* member, void* buffer, int64_t byteCount);
int SeekArchiveMember(ArchiveMember* member, int64_t offset, int origin);  // clamps; 0
int64_t TellArchiveMember(ArchiveMember* member);
int CheckArchiveMemberEof(ArchiveMember* member);  // -1 at the end, else 0
int PollArchiveMemberRead(ArchiveMember* member);  // 1 when no read is pending, 0 while one runs
void CloseArchiveMember(ArchiveMember* member);

// Unpacks a PackedBlock of which available bytes are at hand into output (capacity
// bytes). Returns the unpacked size; with a null output only the size from the header.
// -1 when the block is damaged: a header that does not fit, a size the body cannot
// produce, a back-reference before the start or past the end, a body that ends early.
int64_t UnpackBlock(const void* packed, int64_t available, void* output, int64_t capacity);
