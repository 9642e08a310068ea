// The MIDI music device. It accepts the commands and answers a play with its end notice at
// once: no synthesiser plays the notes.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/audio/audio.h"
#include "platform/audio/audio_testing.h"
#include "platform/window/window.h"

namespace platform {
namespace {

struct MusicState {
    std::mutex lock;
    std::set<uint32_t> openDevices;
    uint32_t nextDevice = 1;
    std::atomic<int> commandCount{0};
};

MusicState& Music() {
    static MusicState state;
    return state;
}

}  // namespace

uint32_t OpenMusicDevice(const char* path) {
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) return 0;
    std::fclose(file);
    MusicState& music = Music();
    std::lock_guard guard(music.lock);
    uint32_t device = music.nextDevice++;
    music.openDevices.insert(device);
    return device;
}

uint32_t SendMusicCommand(uint32_t device, uint32_t command, uint32_t flags, uint32_t, Window* notifyWindow) {
    MusicState& music = Music();
    ++music.commandCount;
    std::lock_guard guard(music.lock);
    if (!music.openDevices.count(device)) return kMusicErrorInvalidDevice;
    if (command == kMusicCommandClose) {
        music.openDevices.erase(device);
    } else if (command == kMusicCommandPlay && (flags & kMusicFlagNotify) && notifyWindow) {
        constexpr uintptr_t kNotifySuccessful = 1;
        PostWindowMessage(notifyWindow, MM_MCINOTIFY, kNotifySuccessful, static_cast<intptr_t>(device));
    }
    return 0;
}

namespace testing {

int GetMusicCommandCount() {
    return Music().commandCount.load();
}

}  // namespace testing
}  // namespace platform
