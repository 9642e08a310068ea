/*
 * Forwards each stream call to whichever function table is installed at that moment. Handles do
 * not record the table that opened them, so files should be closed before another table is
 * installed.
 */
#include "engine/file/file_functions.h"

#include "engine/file/archive_files.h"
#include "engine/file/native_file.h"

namespace {
const StreamOps fileStreamOps = {TellFileStream,     SeekFileStream,      ReadFileStream,
                                 CheckFileStreamEof, CheckFileStreamIdle, CloseFileStream};
}  // namespace

// Initialised from a constant, so the table is usable even before any install call.
FileFunctionTable FileFunctions = ArchiveAwareFileFunctions;
int UseNativeFileFunctions = 0;

// Copies by value: changing the caller's table later has no effect until it is installed again.
int InstallFileFunctions(const FileFunctionTable* table) {
    if (table != nullptr)
        FileFunctions = *table;
    else
        FileFunctions = UseNativeFileFunctions == 1 ? NativeFileFunctions : ArchiveAwareFileFunctions;
    return 0;
}

StreamHandle OpenFileStream(const char* path, int readAhead, int unused, int async) {
    return FileFunctions.open(path, readAhead, unused, async);
}

int CloseFileStream(StreamHandle file) {
    return FileFunctions.close(file);
}

int64_t TellFileStream(StreamHandle file) {
    return FileFunctions.tell(file);
}

int SeekFileStream(StreamHandle file, int64_t offset, int origin) {
    return FileFunctions.seek(file, offset, origin);
}

size_t ReadFileStream(void* buffer, size_t elementSize, size_t count, StreamHandle file) {
    return FileFunctions.read(buffer, elementSize, count, file);
}

int CheckFileStreamEof(StreamHandle file) {
    return FileFunctions.endTest(file);
}

int CheckFileStreamIdle(StreamHandle file) {
    return FileFunctions.idleTest(file);
}

// The returned operations go through the forwarding functions, so they follow later installs too.
const StreamOps* GetFileStreamOps() {
    return &fileStreamOps;
}
