/*
 * Reads operating-system files, either directly or through a reader thread per file, and searches
 * directories. Opening measures the size first; the size and the position kept in the record then
 * decide ends and seek targets without asking the file. In thread mode each operation waits for
 * the done event, fills in the command block and signals the command event, so at most one command
 * is in flight. Closing lets the pending command finish, ends the thread and joins it before the
 * shared memory goes. A directory search is a separate heap record that keeps its place between
 * calls.
 */
#include "engine/file/native_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/time.h"
#include "platform/os/os.h"

uint32_t ReadAheadDelayMilliseconds = 100;

namespace {

NativeFile* AsNativeFile(StreamHandle file) {
    return reinterpret_cast<NativeFile*>(file);
}

// A name from the file system as engine text; false when it does not fit.
bool FromSystemName(const std::string& name, char* buffer, size_t capacity) {
    // A name that code page 932 cannot express is passed on unconverted. The added byte in the
    // size test is for the terminator.
    std::string text;
    if (!platform::Utf8ToCodePage(932, name, &text)) text = name;
    if (text.size() + 1 > capacity) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// Opens an existing file (never a directory) for reading and takes its size.
std::FILE* OpenForReading(const std::string& systemPath, int64_t* size) {
    std::error_code error;
    // On some systems fopen succeeds on a directory, so directories are turned away beforehand.
    if (std::filesystem::is_directory(systemPath, error)) return nullptr;
    std::FILE* file = std::fopen(systemPath.c_str(), "rb");
    if (file == nullptr) return nullptr;
    if (fseeko(file, 0, SEEK_END) != 0 || (*size = ftello(file)) < 0 || fseeko(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// ---- The reader thread

void TopUpCache(FileReaderBlock* block) {
    // Runs on the reader thread when no command came in time, and appends behind the bytes already
    // held. With the cache at offset 1000 and 300 bytes valid, it reads up to 130772 bytes from
    // offset 1300. At the end of the file nothing arrives and the fill stays as it was.
    const int64_t fill = block->cacheFill.load(std::memory_order_relaxed);
    if (block->file == nullptr || fill >= kReadAheadCacheSize) return;
    if (fseeko(block->file, block->cachePosition + fill, SEEK_SET) != 0) return;
    size_t got =
        std::fread(block->cache + fill, 1, static_cast<size_t>(kReadAheadCacheSize - fill), block->file);
    block->cacheFill.store(fill + static_cast<int64_t>(got), std::memory_order_release);
}

// Serves a read from the cache first and the file second. The cache helps only when the read
// starts exactly at its first byte. With the cache at 1000 holding 300 bytes, a read of 500 at
// 1000 takes those 300, reads 200 from the file at 1300, and leaves an empty cache at 1500.
void PerformRead(FileReaderBlock* block) {
    unsigned char* destination = block->readDestination;
    int64_t position = block->readPosition;
    int64_t wanted = block->readByteCount;
    int64_t delivered = 0;
    const int64_t fill = block->cacheFill.load(std::memory_order_relaxed);
    if (block->cache != nullptr && position == block->cachePosition && fill > 0) {
        const int64_t taken = std::min(wanted, fill);
        std::memcpy(destination, block->cache, static_cast<size_t>(taken));
        // The unread rest moves to the front, so that the first cache byte again belongs to
        // cachePosition. Source and destination can overlap, which rules out memcpy.
        std::memmove(block->cache, block->cache + taken, static_cast<size_t>(fill - taken));
        block->cacheFill.store(fill - taken, std::memory_order_relaxed);
        block->cachePosition += taken;
        destination += taken;
        position += taken;
        wanted -= taken;
        delivered += taken;
    }
    if (wanted > 0) {
        size_t got = 0;
        if (block->file != nullptr && fseeko(block->file, position, SEEK_SET) == 0)
            got = std::fread(destination, 1, static_cast<size_t>(wanted), block->file);
        delivered += static_cast<int64_t>(got);
        if (block->cache != nullptr) {
            // The empty cache is placed right behind the bytes just read, so the next top-up
            // fetches what a sequential reader wants next.
            block->cachePosition = position + static_cast<int64_t>(got);
            block->cacheFill.store(0, std::memory_order_relaxed);
        }
    }
    block->readByteCount = delivered;
}

void CloseReaderFile(FileReaderBlock* block) {
    if (block->file != nullptr) std::fclose(block->file);
    block->file = nullptr;
}

// The thread's loop: wait for a command, carry it out, signal done. It ends after a failed open or
// CloseAndEnd, and signals done in both cases, since the caller is waiting for that before it
// joins.
void FileReaderThread(FileReaderBlock* block) {
    for (;;) {
        // Without a cache there is nothing to do between commands, so the wait has no limit. With
        // one, each wait that times out leads to a top-up, and a command issued meanwhile is
        // picked up once the top-up returns.
        if (block->cache == nullptr) {
            platform::WaitForEvent(block->commandEvent, platform::kWaitForever);
        } else if (!platform::WaitForEvent(block->commandEvent, ReadAheadDelayMilliseconds)) {
            TopUpCache(block);
            continue;
        }
        // The event is manual-reset and would otherwise start the same command again. It must be
        // cleared before done is signalled, because after that the caller may already be
        // signalling the next command.
        platform::ResetEvent(block->commandEvent);
        platform::ResetEvent(block->doneEvent);
        switch (block->command) {
            case ReaderCommand::Open:
                block->file = std::fopen(block->path, "rb");
                if (block->file == nullptr) {
                    block->openFailed = 1;
                    platform::SignalEvent(block->doneEvent);
                    return;
                }
                break;
            case ReaderCommand::CloseFile:
                CloseReaderFile(block);
                break;
            case ReaderCommand::Read:
                PerformRead(block);
                break;
            case ReaderCommand::Seek:
                if (block->file != nullptr) fseeko(block->file, block->seekPosition, SEEK_SET);
                if (block->cache != nullptr) {
                    // A seek drops the cached bytes even when the target lies among them; the next
                    // top-up starts at the target.
                    block->cachePosition = block->seekPosition;
                    block->cacheFill.store(0, std::memory_order_relaxed);
                }
                break;
            case ReaderCommand::CloseAndEnd:
                CloseReaderFile(block);
                platform::SignalEvent(block->doneEvent);
                return;
        }
        platform::SignalEvent(block->doneEvent);
    }
}

// The command block may be written once the previous command has finished.
void WaitUntilIdle(FileReaderBlock* block) {
    platform::WaitForEvent(block->doneEvent, platform::kWaitForever);
}

// Hands the thread a command whose arguments were written after WaitUntilIdle.
void IssueCommand(FileReaderBlock* block, ReaderCommand command) {
    block->command = command;
    // Done must be cleared before the command is signalled. The other way round, a wait could
    // still see the previous command's signal and return early, or a quick command's own signal
    // could be wiped and the wait would never end.
    platform::ResetEvent(block->doneEvent);
    platform::SignalEvent(block->commandEvent);
}

// Releases whatever was set up, so it also serves an open that failed halfway. A running thread
// must already have been told to end, or the join blocks forever. The join comes first because the
// thread uses the cache and the events. A direct-mode file must be closed by the caller
// beforehand.
void DestroyNativeFile(NativeFile* native) {
    FileReaderBlock& reader = native->reader;
    if (reader.thread.joinable()) reader.thread.join();
    if (reader.cache != nullptr) TV_FREE(reader.cache);
    if (reader.commandEvent != nullptr) platform::DestroyManualResetEvent(reader.commandEvent);
    if (reader.doneEvent != nullptr) platform::DestroyManualResetEvent(reader.doneEvent);
    native->~NativeFile();
    TV_FREE(native);
}

// Starts the reader thread and has it open the file; false (logged) when that fails.
bool StartReaderThread(NativeFile* native, const std::string& systemPath) {
    FileReaderBlock& reader = native->reader;
    if (native->readAhead) {
        reader.cache = static_cast<unsigned char*>(TV_ALLOC(kReadAheadCacheSize));
        if (reader.cache == nullptr) {
            WriteLogText("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            return false;
        }
    }
    reader.commandEvent = platform::CreateManualResetEvent(false);
    // Done starts out set, as no command is pending yet.
    reader.doneEvent = platform::CreateManualResetEvent(true);
    try {
        reader.thread = std::thread(FileReaderThread, &reader);
    } catch (const std::system_error&) {
        WriteLogText("ファイルアクセス専用スレッドの作成に失敗しました\n");
        return false;
    }
    // The thread is already running, but it reads the path only after the Open command is
    // signalled. The caller has checked that the path fits with its terminator.
    std::memcpy(reader.path, systemPath.c_str(), systemPath.size() + 1);
    IssueCommand(&reader, ReaderCommand::Open);
    WaitUntilIdle(&reader);
    if (reader.openFailed) {
        WriteLogText("ファイルのオープンに失敗しました\n");
        return false;
    }
    return true;
}

// ---- Directory search

// '*' any run of bytes, '?' any one byte; the file system's own matching rules.
bool MatchesPattern(const char* name, const char* pattern) {
    // On a mismatch the latest '*' takes one more byte and matching resumes behind it. For
    // "A.B.PNG" and "*.PNG", the first '.' matches but 'B' is not 'P', so the star grows until the
    // second '.' and the rest matches. Letter case counts.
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

// The record behind a FindHandle. Between calls the iterator stands on the first entry not yet
// examined.
struct NativeSearch {
    std::filesystem::directory_iterator entries;
    std::string pattern;  // the last component of the search path, in UTF-8
};

void FillFileInfo(const std::filesystem::directory_entry& entry, const std::string& name, FileInfo* out) {
    std::error_code error;
    // Starts from zeros, so a name that does not fit stays empty and an unreadable time leaves
    // both dates zero.
    FileInfo info{};
    FromSystemName(name, info.name, sizeof info.name);
    info.directory = entry.is_directory(error) ? 1 : 0;
    uint64_t size = info.directory ? 0 : entry.file_size(error);
    if (error) size = 0;
    // The size is split into two signed halves: 5 GiB gives low 1073741824 and high 1. A low half
    // of 2 GiB or more turns negative, so it must be read back as unsigned.
    info.sizeLow = static_cast<int32_t>(size & 0xFFFFFFFF);
    info.sizeHigh = static_cast<int32_t>(size >> 32);
    auto written = entry.last_write_time(error);
    if (!error) {
        // The file clock's epoch depends on the library, so the time is converted to the system
        // clock before seconds are counted.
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
        // Steps past the delivered entry so that the next call does not return it again. The entry
        // reference is dead from here on, which is why the info is filled first.
        search->entries.increment(error);
        return 0;
    }
    return -1;
}

// Folding keeps the byte count, so names of different length can be told apart at once.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // UTF-8 bytes of other characters are never ASCII, so only letters fold
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// The file is opened here in either mode, to prove that it exists and to take its size. Thread
// mode then waits for the thread's own open, so even with async a returned handle is ready for
// use.
StreamHandle OpenNativeFile(const char* path, int readAhead, int, int async) {
    const std::string systemPath = platform::SystemPathOf(path);
    if (systemPath.empty() || systemPath.size() >= kNativePathCapacity) return 0;
    // Zeroed memory and value initialization leave each pointer null, which DestroyNativeFile
    // relies on to tell what was created.
    void* memory = TV_ALLOC_ZERO(sizeof(NativeFile));
    if (memory == nullptr) return 0;
    auto* native = new (memory) NativeFile{};
    native->readAhead = readAhead;
    native->async = async;
    native->threadMode = (readAhead || async) ? 1 : 0;

    std::FILE* file = OpenForReading(systemPath, &native->size);
    if (file == nullptr) {
        DestroyNativeFile(native);
        return 0;
    }
    if (!native->threadMode) {
        native->file = file;
        return reinterpret_cast<StreamHandle>(native);
    }
    std::fclose(file);  // opened only for its size: the reader thread opens its own
    if (!StartReaderThread(native, systemPath)) {
        DestroyNativeFile(native);
        return 0;
    }
    return reinterpret_cast<StreamHandle>(native);
}

int CloseNativeFile(StreamHandle file) {
    NativeFile* native = AsNativeFile(file);
    int result = -1;
    if (native->threadMode) {
        // A pending asynchronous read is finished first, so its buffer must stay valid until the
        // close returns.
        WaitUntilIdle(&native->reader);
        IssueCommand(&native->reader, ReaderCommand::CloseAndEnd);
        WaitUntilIdle(&native->reader);
    } else {
        result = std::fclose(native->file) == 0 ? 0 : -1;
    }
    DestroyNativeFile(native);
    return result;
}

int64_t TellNativeFile(StreamHandle file) {
    return AsNativeFile(file)->position;
}

// The position is kept on the caller's side. In thread mode the seek returns without waiting, and
// later reads carry their own offset, so the command mainly realigns the cache. With a size of
// 1000, offset -100 from the end gives 900, while -1001 fails and changes nothing.
int SeekNativeFile(StreamHandle file, int64_t offset, int origin) {
    NativeFile* native = AsNativeFile(file);
    int64_t target = offset;
    if (origin == 1) target = native->position + offset;
    if (origin == 2) target = native->size + offset;
    if (target < 0) return -1;
    if (native->threadMode) {
        WaitUntilIdle(&native->reader);
        native->reader.seekPosition = target;
        IssueCommand(&native->reader, ReaderCommand::Seek);
    } else if (fseeko(native->file, target, SEEK_SET) != 0) {
        return -1;
    }
    native->position = target;
    native->endFlag = 0;
    return 0;
}

size_t ReadNativeFile(void* buffer, size_t elementSize, size_t count, StreamHandle file) {
    NativeFile* native = AsNativeFile(file);
    if (elementSize == 0) return 0;
    const int64_t remaining = native->size - native->position;
    // Less than one whole element counts as the end, and the leftover bytes are not delivered.
    // With 10 bytes and 4-byte elements, a request for 3 gives 2; the next one finds 2 bytes left,
    // sets the flag and returns 0.
    if (remaining <= 0 || static_cast<uint64_t>(remaining) < elementSize) {
        native->endFlag = 1;
        return 0;
    }
    count = std::min(count, static_cast<size_t>(remaining) / elementSize);
    const size_t bytes = count * elementSize;
    size_t delivered = bytes;
    if (native->threadMode) {
        FileReaderBlock& reader = native->reader;
        WaitUntilIdle(&reader);
        reader.readDestination = static_cast<unsigned char*>(buffer);
        reader.readPosition = native->position;
        reader.readByteCount = static_cast<int64_t>(bytes);
        IssueCommand(&reader, ReaderCommand::Read);
        // An asynchronous read skips this wait and reports the full request. The buffer must then
        // be left alone until the idle test gives 1 or WaitForNativeFileRead returns.
        if (!native->async) delivered = static_cast<size_t>(WaitForNativeFileRead(file));
    } else {
        delivered = std::fread(buffer, 1, bytes, native->file);
        // After a short read the file is moved to where the tracked position will be, since direct
        // reads go on from the file's own offset.
        if (delivered != bytes)
            fseeko(native->file, native->position + static_cast<int64_t>(bytes), SEEK_SET);
    }
    native->position += static_cast<int64_t>(bytes);
    return delivered / elementSize;
}

int CheckNativeFileEof(StreamHandle file) {
    return AsNativeFile(file)->endFlag ? -1 : 0;
}

int CheckNativeFileIdle(StreamHandle file) {
    NativeFile* native = AsNativeFile(file);
    if (!native->threadMode) return 1;
    // A zero timeout only polls the event. Direct reads are finished when they return, hence the
    // constant 1 above.
    return platform::WaitForEvent(native->reader.doneEvent, 0) ? 1 : 0;
}

int64_t WaitForNativeFileRead(StreamHandle file) {
    FileReaderBlock& reader = AsNativeFile(file)->reader;
    WaitUntilIdle(&reader);
    // Stable only after the wait, as the thread replaces the requested count with the delivered
    // one. Seeks leave it untouched, so it still describes the last read.
    return reader.readByteCount;
}

int SetNativeCurrentDir(const char* path) {
    std::error_code error;
    // The current directory belongs to the whole process, so relative paths used by other threads
    // change with it.
    std::filesystem::current_path(platform::SystemPathOf(path), error);
    return error ? -1 : 0;
}

int GetNativeCurrentDir(char* buffer, size_t capacity) {
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    if (error || !FromSystemName(current.string(), buffer, capacity)) {
        // On failure the caller still gets an empty string, provided there is room for the
        // terminator.
        if (capacity > 0) buffer[0] = '\0';
        return -1;
    }
    return 0;
}

FindHandle FindFirstNativeFile(const char* pattern, FileInfo* out) {
    std::filesystem::path full = platform::SystemPathOf(pattern);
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
    // The record was built by placement new, so its destructor is called by hand to release the
    // iterator before the memory goes.
    search->~NativeSearch();
    TV_FREE(search);
    return 0;
}

// The exact name wins without a scan. Otherwise the first matching regular file is taken, and if
// several names differ only in case, the directory's listing order decides.
int FindNativeFileIgnoringCase(const char* path, char* out, size_t capacity) {
    const std::filesystem::path wanted = platform::SystemPathOf(path);
    std::error_code error;
    std::string found;
    if (std::filesystem::is_regular_file(wanted, error)) {
        found = wanted.string();
    } else {
        const std::string name = wanted.filename().string();
        const std::filesystem::path directory = wanted.has_parent_path() ? wanted.parent_path() : ".";
        std::filesystem::directory_iterator entries(directory, error);
        for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
            const std::string entryName = entries->path().filename().string();
            if (EqualIgnoringAsciiCase(entryName, name) && entries->is_regular_file(error)) {
                // The result keeps the caller's directory part, so a bare name comes back bare,
                // without a leading "./".
                found = wanted.has_parent_path() ? (wanted.parent_path() / entryName).string() : entryName;
                break;
            }
        }
    }
    if (found.empty() || !FromSystemName(found, out, capacity)) return -1;
    return 0;
}
