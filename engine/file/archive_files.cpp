#include "engine/file/archive_files.h"

#include "engine/file/native_file.h"

// Until archives can be read, every path is an operating-system file.

StreamHandle OpenAnyFile(const char* path, int readAhead, int unused, int async) {
    return OpenNativeFile(path, readAhead, unused, async);  // not yet built
}

int CloseAnyFile(StreamHandle file) {
    return CloseNativeFile(file);  // not yet built
}

int64_t TellAnyFile(StreamHandle file) {
    return TellNativeFile(file);  // not yet built
}

int SeekAnyFile(StreamHandle file, int64_t offset, int origin) {
    return SeekNativeFile(file, offset, origin);  // not yet built
}

size_t ReadAnyFile(void* buffer, size_t elementSize, size_t count, StreamHandle file) {
    return ReadNativeFile(buffer, elementSize, count, file);  // not yet built
}

int CheckAnyFileEof(StreamHandle file) {
    return CheckNativeFileEof(file);  // not yet built
}

int CheckAnyFileIdle(StreamHandle file) {
    return CheckNativeFileIdle(file);  // not yet built
}

int ChangeCurrentDir(const char* path) {
    SetNativeCurrentDir(path);
    return 0;
}

int QueryCurrentDir(char* buffer, size_t capacity) {
    GetNativeCurrentDir(buffer, capacity);
    return 0;
}

FindHandle FindFirstAnyFile(const char* pattern, FileInfo* out) {
    return FindFirstNativeFile(pattern, out);  // not yet built
}

int FindNextAnyFile(FindHandle find, FileInfo* out) {
    return FindNextNativeFile(find, out);  // not yet built
}

int FindCloseAnyFile(FindHandle find) {
    return FindCloseNativeFile(find);  // not yet built
}

int CloseUnusedArchives() {
    return 0;  // not yet built
}
