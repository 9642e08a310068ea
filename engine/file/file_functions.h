// The file-function table through which all engine file access goes, and the file
// streams over it. Two sets of operations exist: the archive-aware set (the default,
// archive_files.h) and the native set (native_file.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/time.h"
#include "engine/file/stream.h"

struct FileInfo {
    char name[260];
    int32_t directory;  // 1 for a directory
    int32_t sizeLow;
    int32_t sizeHigh;
    DateRecord creation;
    DateRecord lastWrite;
};

// A directory search in progress; -1 when nothing matched.
using FindHandle = intptr_t;

// The twelve operations, in their slot order. A file handle is opaque; 0 means failure.
struct FileFunctionTable {
    StreamHandle (*open)(const char* path, int readAhead, int unused, int async);
    int (*close)(StreamHandle file);
    int64_t (*tell)(StreamHandle file);
    int (*seek)(StreamHandle file, int64_t offset, int origin);  // origin 0 start, 1 current, 2 end
    size_t (*read)(void* buffer, size_t elementSize, size_t count, StreamHandle file);
    int (*endTest)(StreamHandle file);
    int (*idleTest)(StreamHandle file);
    int (*setCurrentDir)(const char* path);
    int (*getCurrentDir)(char* buffer, size_t capacity);
    FindHandle (*findFirst)(const char* pattern, FileInfo* out);
    int (*findNext)(FindHandle find, FileInfo* out);
    int (*findClose)(FindHandle find);
};

extern FileFunctionTable FileFunctions;

// 1: InstallFileFunctions(nullptr) installs the native set; nothing sets it.
extern int UseNativeFileFunctions;

// Copies the table's twelve entries in; nullptr installs the native or the archive-aware
// set by the setting above. Returns 0.
int InstallFileFunctions(const FileFunctionTable* table);

StreamHandle OpenFileStream(const char* path, int readAhead, int unused, int async);
int CloseFileStream(StreamHandle file);
int64_t TellFileStream(StreamHandle file);
int SeekFileStream(StreamHandle file, int64_t offset, int origin);
size_t ReadFileStream(void* buffer, size_t elementSize, size_t count, StreamHandle file);
int CheckFileStreamEof(StreamHandle file);
int CheckFileStreamIdle(StreamHandle file);
