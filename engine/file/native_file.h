// Operating-system files: the native set of the file-function table. A native file's
// handle is its NativeFile record's address.
//
// A file is read in direct mode (every call goes to the file) or in thread mode, asked
// for with the read-ahead or the async flag: a reader thread of its own then owns the
// file and performs the open, read, seek and close commands handed to it through the
// command block and two manual-reset events. With async, reads return at once and the
// caller polls the idle test before using the data; with read-ahead, the thread keeps a
// 128 KiB cache topped up while the caller is idle.
#pragma once

#include <atomic>
#include <cstdio>
#include <thread>

#include "engine/file/file_functions.h"

namespace platform {
struct ManualResetEvent;
}

constexpr int64_t kReadAheadCacheSize = 131072;
constexpr size_t kNativePathCapacity = 4096;  // a file-system path in UTF-8

// How long the reader thread waits for a command before it tops up the read-ahead cache.
// Tests shorten it; nothing else changes it.
extern uint32_t ReadAheadDelayMilliseconds;

enum class ReaderCommand : int {
    Open = 0,
    CloseFile = 1,
    Read = 2,
    Seek = 3,
    CloseAndEnd = 4,
};

// Shared by the caller and the reader thread. The caller writes a command only while the
// done event is set; the thread touches the read destination only while a command is
// pending. The cache and its counters belong to the thread.
struct FileReaderBlock {
    std::thread thread;
    std::FILE* file;                           // the thread's own handle
    platform::ManualResetEvent* commandEvent;  // set: a command waits
    platform::ManualResetEvent* doneEvent;     // set: the last command has finished
    ReaderCommand command;
    int openFailed;
    char path[kNativePathCapacity];
    unsigned char* readDestination;
    int64_t readPosition;
    int64_t readByteCount;  // replaced by the count actually read
    int64_t seekPosition;
    unsigned char* cache;            // kReadAheadCacheSize bytes, only with read-ahead
    int64_t cachePosition;           // file offset of the cache's first byte
    std::atomic<int64_t> cacheFill;  // valid bytes
};

struct NativeFile {
    std::FILE* file;  // direct mode
    int threadMode;   // 1 when read-ahead or asynchronous reading was asked for
    int readAhead;
    int async;
    int endFlag;
    int64_t position;
    int64_t size;  // taken at open
    FileReaderBlock reader;
};

// 0 when the file cannot be opened; only thread-mode failures after the file was found
// are logged.
StreamHandle OpenNativeFile(const char* path, int readAhead, int unused, int async);
int CloseNativeFile(StreamHandle file);  // 0 when a direct handle closed, else -1
int64_t TellNativeFile(StreamHandle file);
// 0, or -1 when the target lies before the start (the position is kept) or a direct
// seek fails. A target past the end is taken; reads there find the end.
int SeekNativeFile(StreamHandle file, int64_t offset, int origin);
// Whole elements: direct and waited thread-mode reads count what was delivered, an
// asynchronous read counts what was asked for. The position moves by the bytes asked.
size_t ReadNativeFile(void* buffer, size_t elementSize, size_t count, StreamHandle file);
int CheckNativeFileEof(StreamHandle file);   // -1 at the end, else 0
int CheckNativeFileIdle(StreamHandle file);  // 1 when no command is pending
// Waits until the reader thread has finished its last command; returns the bytes its last
// read delivered (thread mode only).
int64_t WaitForNativeFileRead(StreamHandle file);

// Paths are code page 932 text, like every engine text; '\' separates as '/' does.
int SetNativeCurrentDir(const char* path);               // 0, or -1 on failure
int GetNativeCurrentDir(char* buffer, size_t capacity);  // 0, or -1 when it does not fit
FindHandle FindFirstNativeFile(const char* pattern, FileInfo* out);
int FindNextNativeFile(FindHandle find, FileInfo* out);
int FindCloseNativeFile(FindHandle find);

// The file at path, or when it is absent, a file in the same directory whose name differs
// only in the case of its ASCII letters (the name a case-blind file system would open).
// 0 with the found path in out (code page 932), -1 when there is none or it does not fit.
int FindNativeFileIgnoringCase(const char* path, char* out, size_t capacity);

inline constexpr FileFunctionTable NativeFileFunctions = {
    OpenNativeFile,      CloseNativeFile,     TellNativeFile,      SeekNativeFile,
    ReadNativeFile,      CheckNativeFileEof,  CheckNativeFileIdle, SetNativeCurrentDir,
    GetNativeCurrentDir, FindFirstNativeFile, FindNextNativeFile,  FindCloseNativeFile,
};
