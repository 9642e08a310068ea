#include "engine/file/native_file.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "engine/core/allocator.h"
#include "engine/core/strings.h"
#include "engine/core/time.h"
#include "platform/os/os.h"

namespace {

NativeFile* AsNativeFile(StreamHandle file) {
    return reinterpret_cast<NativeFile*>(file);
}

// Engine paths are code page 932; the file system speaks UTF-8.
std::filesystem::path ToSystemPath(const char* path) {
    std::string utf8;
    if (!platform::CodePageToUtf8(932, path, &utf8)) utf8 = path;
    return std::filesystem::path(utf8);
}

// A name from the file system as engine text; false when it does not fit.
bool FromSystemName(const std::string& name, char* buffer, size_t capacity) {
    std::string text;
    if (!platform::Utf8ToCodePage(932, name, &text)) text = name;
    if (text.size() + 1 > capacity) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// '*' any run of bytes, '?' any one byte; the file system's own matching rules.
bool MatchesPattern(const char* name, const char* pattern) {
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

struct NativeSearch {
    std::filesystem::directory_iterator entries;
    std::string pattern;  // the last component of the search path, in UTF-8
};

void FillFileInfo(const std::filesystem::directory_entry& entry, const std::string& name, FileInfo* out) {
    std::error_code error;
    FileInfo info{};
    FromSystemName(name, info.name, sizeof info.name);
    info.directory = entry.is_directory(error) ? 1 : 0;
    uint64_t size = info.directory ? 0 : entry.file_size(error);
    if (error) size = 0;
    info.sizeLow = static_cast<int32_t>(size & 0xFFFFFFFF);
    info.sizeHigh = static_cast<int32_t>(size >> 32);
    auto written = entry.last_write_time(error);
    if (!error) {
        auto system = std::chrono::file_clock::to_sys(written);
        int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
        // the file system keeps no creation time; the last write stands in for it
        FileTimeToLocalDate(seconds, &info.lastWrite);
        info.creation = info.lastWrite;
    }
    if (out != nullptr) *out = info;
}

// Delivers the next entry that matches.
int NextMatch(NativeSearch* search, FileInfo* out) {
    std::error_code error;
    for (; search->entries != std::filesystem::directory_iterator(); search->entries.increment(error)) {
        if (error) return -1;
        const std::filesystem::directory_entry& entry = *search->entries;
        std::string name = entry.path().filename().string();
        if (!MatchesPattern(name.c_str(), search->pattern.c_str())) continue;
        FillFileInfo(entry, name, out);
        search->entries.increment(error);
        return 0;
    }
    return -1;
}

}  // namespace

StreamHandle OpenNativeFile(const char* path, int readAhead, int, int async) {
    auto* native = static_cast<NativeFile*>(TV_ALLOC_ZERO(sizeof(NativeFile)));
    if (native == nullptr) return 0;
    native->readAhead = readAhead;
    native->async = async;
    // the reader thread and its read-ahead cache: reads are made directly meanwhile
    native->threadMode = (readAhead || async) ? 1 : 0;  // not yet built

    native->file = std::fopen(ToSystemPath(path).c_str(), "rb");
    if (native->file == nullptr || std::fseek(native->file, 0, SEEK_END) != 0) {
        if (native->file != nullptr) std::fclose(native->file);
        TV_FREE(native);
        return 0;
    }
    native->size = ftello(native->file);
    std::fseek(native->file, 0, SEEK_SET);
    return reinterpret_cast<StreamHandle>(native);
}

int CloseNativeFile(StreamHandle file) {
    NativeFile* native = AsNativeFile(file);
    int result = std::fclose(native->file) == 0 ? 0 : -1;
    TV_FREE(native);
    return result;
}

int64_t TellNativeFile(StreamHandle file) {
    return AsNativeFile(file)->position;
}

int SeekNativeFile(StreamHandle file, int64_t offset, int origin) {
    NativeFile* native = AsNativeFile(file);
    int64_t target = offset;
    if (origin == 1) target = native->position + offset;
    if (origin == 2) target = native->size + offset;
    if (target < 0 || fseeko(native->file, target, SEEK_SET) != 0) return -1;
    native->position = target;
    native->endFlag = 0;
    return 0;
}

size_t ReadNativeFile(void* buffer, size_t elementSize, size_t count, StreamHandle file) {
    NativeFile* native = AsNativeFile(file);
    if (elementSize == 0) return 0;
    int64_t remaining = native->size - native->position;
    if (remaining <= 0 || static_cast<uint64_t>(remaining) < elementSize) {
        native->endFlag = 1;
        return 0;
    }
    size_t whole = static_cast<size_t>(remaining) / elementSize;
    if (count > whole) count = whole;
    size_t bytes = count * elementSize;
    size_t read = std::fread(buffer, 1, bytes, native->file);
    // the position moves by what was asked for, as the reader thread reports it
    native->position += static_cast<int64_t>(bytes);
    if (read != bytes) fseeko(native->file, native->position, SEEK_SET);
    return read / elementSize;
}

int CheckNativeFileEof(StreamHandle file) {
    return AsNativeFile(file)->endFlag ? -1 : 0;
}

int CheckNativeFileIdle(StreamHandle) {
    return 1;
}

int SetNativeCurrentDir(const char* path) {
    std::error_code error;
    std::filesystem::current_path(ToSystemPath(path), error);
    return error ? -1 : 0;
}

int GetNativeCurrentDir(char* buffer, size_t capacity) {
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    if (error || !FromSystemName(current.string(), buffer, capacity)) {
        if (capacity > 0) buffer[0] = '\0';
        return -1;
    }
    return 0;
}

FindHandle FindFirstNativeFile(const char* pattern, FileInfo* out) {
    std::filesystem::path full = ToSystemPath(pattern);
    std::filesystem::path directory = full.has_parent_path() ? full.parent_path() : ".";
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) return -1;

    void* block = TV_ALLOC(sizeof(NativeSearch));
    if (block == nullptr) return -1;
    auto* search = new (block) NativeSearch{std::move(entries), full.filename().string()};
    if (NextMatch(search, out) != 0) {
        FindCloseNativeFile(reinterpret_cast<FindHandle>(search));
        return -1;
    }
    return reinterpret_cast<FindHandle>(search);
}

int FindNextNativeFile(FindHandle find, FileInfo* out) {
    return NextMatch(reinterpret_cast<NativeSearch*>(find), out);
}

int FindCloseNativeFile(FindHandle find) {
    auto* search = reinterpret_cast<NativeSearch*>(find);
    search->~NativeSearch();
    TV_FREE(search);
    return 0;
}
