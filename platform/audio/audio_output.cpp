// The output device: SDL's audio thread pulls the mixer; without a device a pacing thread
// consumes the mix in real time, so cursors move and waits for a sound's end still end.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/audio_internal.h"
#include "platform/audio/audio_testing.h"
#include "platform/os/os.h"

namespace platform {
namespace {

// What a sound card of the kind the engine expects reports.
constexpr AudioCaps kBuiltInCaps = {kCapsPrimaryMono | kCapsPrimaryStereo | kCapsPrimary8Bit |
                                        kCapsPrimary16Bit | kCapsContinuousRate | kCapsSecondaryMono |
                                        kCapsSecondaryStereo | kCapsSecondary8Bit | kCapsSecondary16Bit,
                                    kFrequencyMinimum, kFrequencyMaximum, 0, 0};

constexpr int kDeviceFrames = 1024;
constexpr int kPacingPeriodMilliseconds = 10;

struct OutputState {
    std::mutex lock;  // start and stop
    std::atomic<bool> started{false};
    SDL_AudioDeviceID device = 0;
    bool audioSubsystem = false;
    std::thread pacer;
    std::atomic<bool> pacerStop{false};
    // test surface
    bool manual = false;
    AudioResult failNextStart = kAudioOk;
    AudioCaps caps = kBuiltInCaps;
};

OutputState& Output() {
    static OutputState state;
    return state;
}

std::atomic<bool> silenced{false};  // lock-free: set from an end that may run in a signal handler
static_assert(std::atomic<bool>::is_always_lock_free);

void PullFromDevice(void*, Uint8* stream, int length) {
    MixAudio(reinterpret_cast<int16_t*>(stream), length / (kMixChannels * 2));
}

// Mixes as many frames as real time has played since the last pass, and throws them away.
void PaceWithoutDevice(OutputState* output) {
    using Clock = std::chrono::steady_clock;
    std::vector<int16_t> scratch;
    auto start = Clock::now();
    uint64_t framesMixed = 0;
    while (!output->pacerStop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPacingPeriodMilliseconds));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        uint64_t due = static_cast<uint64_t>(seconds * kMixRate);
        if (due <= framesMixed) continue;
        int frames = static_cast<int>(std::min<uint64_t>(due - framesMixed, kMixRate));
        scratch.resize(size_t(frames) * kMixChannels);
        MixAudio(scratch.data(), frames);
        framesMixed += frames;
    }
}

bool OpenDevice(OutputState* output) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    output->audioSubsystem = true;
    SDL_AudioSpec wanted = {};
    wanted.freq = kMixRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kMixChannels;
    wanted.samples = kDeviceFrames;
    wanted.callback = PullFromDevice;
    SDL_AudioSpec obtained;
    output->device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (output->device == 0) return false;
    SDL_PauseAudioDevice(output->device, 0);
    return true;
}

void CloseDevice(OutputState* output) {
    if (output->device != 0) SDL_CloseAudioDevice(output->device);
    output->device = 0;
    if (output->audioSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    output->audioSubsystem = false;
}

}  // namespace

AudioResult StartAudioOutput() {
    OutputState& output = Output();
    // A process may end (main returns, exit is called) with the output still started: the
    // device's thread or the pacer would go on mixing while the exit handlers destroy the
    // mixer's state and this one. Registered once both are made, the stop runs before either goes.
    static const bool stopsAtExit = (MakeMixerState(), std::atexit(StopAudioOutput) == 0);
    (void)stopsAtExit;
    std::lock_guard guard(output.lock);
    if (output.started) return kAudioAlreadyStarted;
    if (output.failNextStart != kAudioOk) {
        AudioResult result = output.failNextStart;
        output.failNextStart = kAudioOk;
        return result;
    }
    output.started = true;
    silenced = false;
    if (output.manual) return kAudioOk;
    if (!OpenDevice(&output)) {
        std::string reason =
            std::string("no audio device (") + SDL_GetError() + "); sound is mixed and discarded\n";
        WriteDebugOutput(reason.c_str());
        CloseDevice(&output);
        output.pacerStop = false;
        output.pacer = std::thread(PaceWithoutDevice, &output);
    }
    return kAudioOk;
}

void StopAudioOutput() {
    OutputState& output = Output();
    std::lock_guard guard(output.lock);
    if (!output.started) return;
    CloseDevice(&output);
    if (output.pacer.joinable()) {
        output.pacerStop = true;
        output.pacer.join();
    }
    ReleaseAllAudioBuffers();
    output.started = false;
}

void SilenceAudioOutput() {
    silenced = true;
}

bool IsAudioOutputSilenced() {
    return silenced.load();
}

bool IsAudioOutputStarted() {
    return Output().started.load();
}

AudioCaps GetAudioCaps() {
    OutputState& output = Output();
    std::lock_guard guard(output.lock);
    return output.caps;
}

void EnumerateAudioDevices(bool (*callback)(const AudioDeviceInfo& device, void* user), void* user) {
    // The default output first, then each device SDL knows by name.
    bool initialised = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    const char* driver = initialised ? SDL_GetCurrentAudioDriver() : nullptr;
    std::string module = driver ? driver : "";
    std::vector<std::string> names = {"Default output"};
    int count = initialised ? SDL_GetNumAudioDevices(0) : 0;
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        std::string converted;
        if (name && Utf8ToCodePage(932, name, &converted)) names.push_back(converted);
    }
    if (initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    for (const std::string& name : names)
        if (!callback(AudioDeviceInfo{name.c_str(), module.c_str()}, user)) break;
}

namespace testing {

void SetManualAudioOutput(bool manual) {
    std::lock_guard guard(Output().lock);
    Output().manual = manual;
}

void FailNextAudioOutputStart(AudioResult result) {
    std::lock_guard guard(Output().lock);
    Output().failNextStart = result;
}

void SetAudioCaps(const AudioCaps* caps) {
    std::lock_guard guard(Output().lock);
    Output().caps = caps ? *caps : kBuiltInCaps;
}

void ResetAudioTesting() {
    {
        std::lock_guard guard(Output().lock);
        Output().failNextStart = kAudioOk;
        Output().caps = kBuiltInCaps;
    }
    ResetMixerTesting();
}

}  // namespace testing
}  // namespace platform
