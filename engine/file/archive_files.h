// The archive-aware set of the file-function table (the default): a path under a
// directory that has an archive of its name beside it is served from the archive,
// any other path from the operating system.
#pragma once

#include "engine/file/file_functions.h"

StreamHandle OpenAnyFile(const char* path, int readAhead, int unused, int async);
int CloseAnyFile(StreamHandle file);
int64_t TellAnyFile(StreamHandle file);
int SeekAnyFile(StreamHandle file, int64_t offset, int origin);
size_t ReadAnyFile(void* buffer, size_t elementSize, size_t count, StreamHandle file);
int CheckAnyFileEof(StreamHandle file);
int CheckAnyFileIdle(StreamHandle file);
int ChangeCurrentDir(const char* path);
int QueryCurrentDir(char* buffer, size_t capacity);
FindHandle FindFirstAnyFile(const char* pattern, FileInfo* out);
int FindNextAnyFile(FindHandle find, FileInfo* out);
int FindCloseAnyFile(FindHandle find);

// Closes every archive that no open file uses any more; run at start-up and shut-down.
int CloseUnusedArchives();

inline constexpr FileFunctionTable ArchiveAwareFileFunctions = {
    OpenAnyFile,      CloseAnyFile,     TellAnyFile,     SeekAnyFile,      ReadAnyFile,     CheckAnyFileEof,
    CheckAnyFileIdle, ChangeCurrentDir, QueryCurrentDir, FindFirstAnyFile, FindNextAnyFile, FindCloseAnyFile,
};
