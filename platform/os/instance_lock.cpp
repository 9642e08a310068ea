#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/os/os.h"

namespace platform {

struct InstanceLock {
    int file = -1;
};

namespace {

// The per-user folder of the lock files: the session's runtime folder, else one under /tmp
// that belongs to this user alone.
std::string LockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == getuid()) {
        return runtime;
    }
    std::string folder = "/tmp/tavrel-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "/tmp";
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) return "/tmp";
    return folder;
}

// The class name, made safe for a file name: UTF-8, with '/' and control characters
// replaced; a long name is cut and told apart by its hash.
std::string LockPath(const char* className) {
    std::string name;
    if (!CodePageToUtf8(932, className, &name)) name = className;
    for (char& c : name) {
        if (c == '/' || (c >= 0 && c < 0x20)) c = '_';
    }
    constexpr size_t kLongest = 160;
    if (name.size() > kLongest) {
        size_t hash = std::hash<std::string>{}(name);
        name.resize(kLongest);
        name += "-" + std::to_string(hash);
    }
    return LockFolder() + "/tavrel-" + name + ".lock";
}

}  // namespace

InstanceLock* AcquireInstanceLock(const char* className) {
    if (className == nullptr) return nullptr;
    // close-on-exec: a child started later must not keep the lock alive
    int file = open(LockPath(className).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) return nullptr;
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
        close(file);
        return nullptr;
    }
    return new InstanceLock{file};
}

void ReleaseInstanceLock(InstanceLock* lock) {
    if (lock == nullptr) return;
    // The file stays: removing it could race with another process that just opened it.
    close(lock->file);
    delete lock;
}

std::string GetInstanceLockFolder() {
    return LockFolder();
}

bool IsInstanceLockHeld(const char* className) {
    if (className == nullptr) return false;
    int file = open(LockPath(className).c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    bool held = flock(file, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(file);
    return held;
}

}  // namespace platform
