// Operating-system files: the native set of the file-function table. A native file's
// handle is its NativeFile record's address.
#pragma once

#include <cstdio>

#include "engine/file/file_functions.h"

struct NativeFile {
    std::FILE* file;
    int threadMode;  // 1 when read-ahead or asynchronous reading was asked for
    int readAhead;
    int async;
    int endFlag;
    int64_t position;
    int64_t size;  // taken at open
};

// 0 when the file cannot be opened (nothing is logged).
StreamHandle OpenNativeFile(const char* path, int readAhead, int unused, int async);
int CloseNativeFile(StreamHandle file);
int64_t TellNativeFile(StreamHandle file);
int SeekNativeFile(StreamHandle file, int64_t offset, int origin);
size_t ReadNativeFile(void* buffer, size_t elementSize, size_t count, StreamHandle file);
int CheckNativeFileEof(StreamHandle file);   // -1 at the end, else 0
int CheckNativeFileIdle(StreamHandle file);  // 1 when no read is pending

// Paths are code page 932 text, like every engine text.
int SetNativeCurrentDir(const char* path);               // 0, or -1 on failure
int GetNativeCurrentDir(char* buffer, size_t capacity);  // 0, or -1 when it does not fit
FindHandle FindFirstNativeFile(const char* pattern, FileInfo* out);
int FindNextNativeFile(FindHandle find, FileInfo* out);
int FindCloseNativeFile(FindHandle find);

inline constexpr FileFunctionTable NativeFileFunctions = {
    OpenNativeFile,      CloseNativeFile,     TellNativeFile,      SeekNativeFile,
    ReadNativeFile,      CheckNativeFileEof,  CheckNativeFileIdle, SetNativeCurrentDir,
    GetNativeCurrentDir, FindFirstNativeFile, FindNextNativeFile,  FindCloseNativeFile,
};
