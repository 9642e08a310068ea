/*
 * Writes bytes to a file or to the error output with plain system calls, taking no lock and
 * allocating nothing, so that a signal handler can use it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/os.h"

namespace platform {

namespace {

bool WriteWhole(int file, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = write(file, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        // A write may take only a part: of 10 bytes with 4 taken, the next pass starts at byte 4
        // with 6 left.
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

bool AppendToFileSignalSafe(const char* systemPath, const char* bytes, size_t length) {
    if (systemPath == nullptr || systemPath[0] == '\0') return false;
    const int file = open(systemPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) return false;
    const bool whole = WriteWhole(file, bytes, length);
    // The file is closed even after a failed write, because close stands left of the &&.
    return close(file) == 0 && whole;
}

void WriteErrorOutputSignalSafe(const char* text) {
    if (text != nullptr) WriteWhole(STDERR_FILENO, text, std::strlen(text));
}

}  // namespace platform
