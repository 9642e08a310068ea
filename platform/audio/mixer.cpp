// Sound buffers and the mixer that plays them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/audio_internal.h"
#include "platform/audio/audio_testing.h"

namespace platform {

struct AudioBuffer {
    bool primary = false;
    uint32_t flags = 0;
    WaveFormat format;
    // Sample memory, shared between a buffer and its duplicates.
    std::shared_ptr<std::vector<uint8_t>> data;
    uint32_t bytes = 0;
    uint32_t frames = 0;

    bool playing = false;
    bool looping = false;
    uint64_t position = 0;  // in frames, 32.32 fixed point
    uint32_t frequency = kFrequencyOriginal;
    int32_t volume = kVolumeFull;
    int32_t pan = 0;
    int32_t leftGain = 65536;  // 16.16 fixed point, from volume and pan
    int32_t rightGain = 65536;
};

namespace {

struct MixerState {
    std::mutex lock;
    std::vector<AudioBuffer*> buffers;  // every live buffer, the primary one included
    std::vector<int32_t> accumulator;
    // test surface
    int failCreations = 0;
    int duplicatesLeft = -1;
    int failLocks = 0;
};

MixerState& Mixer() {
    static MixerState state;
    return state;
}

// Hundredths of a decibel as a 16.16 gain; -10000 is silence.
int32_t GainOf(int32_t hundredthsOfDecibel) {
    if (hundredthsOfDecibel <= kVolumeSilent) return 0;
    if (hundredthsOfDecibel >= 0) return 65536;
    return static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, hundredthsOfDecibel / 2000.0)));
}

void UpdateGains(AudioBuffer* buffer) {
    int32_t volume = GainOf(buffer->volume);
    // pan attenuates the other side
    int32_t left = buffer->pan > 0 ? GainOf(-buffer->pan) : 65536;
    int32_t right = buffer->pan < 0 ? GainOf(buffer->pan) : 65536;
    buffer->leftGain = static_cast<int32_t>((int64_t{volume} * left) >> 16);
    buffer->rightGain = static_cast<int32_t>((int64_t{volume} * right) >> 16);
}

bool IsUsablePcmFormat(const WaveFormat& format) {
    return format.formatTag == kWaveFormatPcm && (format.channels == 1 || format.channels == 2) &&
           (format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
           format.blockAlign == format.channels * format.bitsPerSample / 8 &&
           format.samplesPerSecond >= kFrequencyMinimum && format.samplesPerSecond <= kFrequencyMaximum &&
           format.averageBytesPerSecond == format.samplesPerSecond * format.blockAlign;
}

bool IsLive(MixerState& mixer, const AudioBuffer* buffer) {
    return buffer && std::find(mixer.buffers.begin(), mixer.buffers.end(), buffer) != mixer.buffers.end();
}

// One frame of a buffer as left and right 16-bit values.
inline void ReadFrame(const AudioBuffer& buffer, const uint8_t* data, uint32_t frame, int32_t* left,
                      int32_t* right) {
    const uint8_t* at = data + size_t{frame} * buffer.format.blockAlign;
    if (buffer.format.bitsPerSample == 16) {
        int16_t first, second;
        std::memcpy(&first, at, 2);
        second = first;
        if (buffer.format.channels == 2) std::memcpy(&second, at + 2, 2);
        *left = first;
        *right = second;
    } else {
        *left = (at[0] - 128) * 256;
        *right = buffer.format.channels == 2 ? (at[1] - 128) * 256 : *left;
    }
}

void MixBuffer(AudioBuffer* buffer, int32_t* accumulator, int frameCount) {
    const uint8_t* data = buffer->data->data();
    uint32_t rate =
        buffer->frequency == kFrequencyOriginal ? buffer->format.samplesPerSecond : buffer->frequency;
    uint64_t step = (uint64_t{rate} << 32) / kMixRate;
    uint64_t end = uint64_t{buffer->frames} << 32;
    for (int i = 0; i < frameCount; ++i) {
        uint32_t frame = static_cast<uint32_t>(buffer->position >> 32);
        uint32_t fraction = static_cast<uint32_t>(buffer->position);
        int32_t left, right;
        ReadFrame(*buffer, data, frame, &left, &right);
        if (fraction != 0) {
            // linear interpolation toward the next frame (the loop start, or held at the end)
            uint32_t next = frame + 1 < buffer->frames ? frame + 1 : (buffer->looping ? 0 : frame);
            int32_t nextLeft, nextRight;
            ReadFrame(*buffer, data, next, &nextLeft, &nextRight);
            int64_t weight = fraction >> 16;
            left += static_cast<int32_t>(((nextLeft - left) * weight) >> 16);
            right += static_cast<int32_t>(((nextRight - right) * weight) >> 16);
        }
        accumulator[2 * i] += static_cast<int32_t>((int64_t{left} * buffer->leftGain) >> 16);
        accumulator[2 * i + 1] += static_cast<int32_t>((int64_t{right} * buffer->rightGain) >> 16);
        buffer->position += step;
        if (buffer->position >= end) {
            if (buffer->looping) {
                buffer->position %= end;
            } else {
                buffer->playing = false;
                buffer->position = 0;
                return;
            }
        }
    }
}

}  // namespace

bool operator==(const WaveFormat& a, const WaveFormat& b) {
    return a.formatTag == b.formatTag && a.channels == b.channels &&
           a.samplesPerSecond == b.samplesPerSecond && a.averageBytesPerSecond == b.averageBytesPerSecond &&
           a.blockAlign == b.blockAlign && a.bitsPerSample == b.bitsPerSample && a.extraSize == b.extraSize;
}

WaveFormat ReadWaveFormat(const void* block, size_t size) {
    uint8_t bytes[kWaveFormatBytes] = {};
    std::memcpy(bytes, block, std::min(size, kWaveFormatBytes));
    auto word = [&](int at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
    auto dword = [&](int at) { return static_cast<uint32_t>(word(at) | uint32_t{word(at + 2)} << 16); };
    WaveFormat format;
    format.formatTag = word(0);
    format.channels = word(2);
    format.samplesPerSecond = dword(4);
    format.averageBytesPerSecond = dword(8);
    format.blockAlign = word(12);
    format.bitsPerSample = word(14);
    format.extraSize = word(16);
    return format;
}

void WriteWaveFormat(const WaveFormat& format, void* block) {
    uint8_t* out = static_cast<uint8_t*>(block);
    auto word = [&](int at, uint32_t value) {
        out[at] = static_cast<uint8_t>(value);
        out[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    word(0, format.formatTag);
    word(2, format.channels);
    word(4, format.samplesPerSecond);
    word(6, format.samplesPerSecond >> 16);
    word(8, format.averageBytesPerSecond);
    word(10, format.averageBytesPerSecond >> 16);
    word(12, format.blockAlign);
    word(14, format.bitsPerSample);
    word(16, format.extraSize);
}

AudioResult CreateAudioBuffer(const AudioBufferDesc& desc, AudioBuffer** buffer) {
    MixerState& mixer = Mixer();
    std::lock_guard guard(mixer.lock);
    *buffer = nullptr;
    if (!IsAudioOutputStarted()) return kAudioNotStarted;
    if (mixer.failCreations > 0) {
        --mixer.failCreations;
        return kAudioOutOfMemory;
    }
    auto made = std::make_unique<AudioBuffer>();
    made->flags = desc.flags;
    if (desc.flags & kBufferPrimary) {
        if (desc.bytes != 0 || desc.format) return kAudioInvalidParameter;
        made->primary = true;
    } else {
        if (!desc.format) return kAudioInvalidParameter;
        if (!IsUsablePcmFormat(*desc.format)) return kAudioBadFormat;
        if (desc.bytes < kBufferBytesMinimum || desc.bytes > kBufferBytesMaximum ||
            desc.bytes < desc.format->blockAlign)
            return kAudioInvalidParameter;
        made->format = *desc.format;
        made->bytes = desc.bytes;
        made->frames = desc.bytes / desc.format->blockAlign;
        // new buffers hold silence
        uint8_t silence = desc.format->bitsPerSample == 8 ? 128 : 0;
        made->data = std::make_shared<std::vector<uint8_t>>(desc.bytes, silence);
    }
    *buffer = made.release();
    mixer.buffers.push_back(*buffer);
    return kAudioOk;
}

AudioResult DuplicateAudioBuffer(AudioBuffer* source, AudioBuffer** buffer) {
    MixerState& mixer = Mixer();
    std::lock_guard guard(mixer.lock);
    *buffer = nullptr;
    if (!IsLive(mixer, source) || source->primary) return kAudioInvalidParameter;
    if (mixer.duplicatesLeft == 0) return kAudioOutOfMemory;
    if (mixer.duplicatesLeft > 0) --mixer.duplicatesLeft;
    auto made = std::make_unique<AudioBuffer>();
    made->flags = source->flags;
    made->format = source->format;
    made->data = source->data;
    made->bytes = source->bytes;
    made->frames = source->frames;
    made->frequency = source->frequency;
    made->volume = source->volume;
    made->pan = source->pan;
    UpdateGains(made.get());
    *buffer = made.release();
    mixer.buffers.push_back(*buffer);
    return kAudioOk;
}

void ReleaseAudioBuffer(AudioBuffer* buffer) {
    MixerState& mixer = Mixer();
    std::lock_guard guard(mixer.lock);
    auto found = std::find(mixer.buffers.begin(), mixer.buffers.end(), buffer);
    if (found == mixer.buffers.end()) return;
    mixer.buffers.erase(found);
    delete buffer;
}

void MakeMixerState() {
    Mixer();
}

void ReleaseAllAudioBuffers() {
    MixerState& mixer = Mixer();
    std::lock_guard guard(mixer.lock);
    for (AudioBuffer* buffer : mixer.buffers) delete buffer;
    mixer.buffers.clear();
}

// Every call below checks the buffer under the mixer's lock first.
#define TAKE_BUFFER(buffer)            \
    MixerState& mixer = Mixer();       \
    std::lock_guard guard(mixer.lock); \
    if (!IsLive(mixer, buffer) || buffer->primary) return kAudioInvalidParameter

AudioResult PlayAudioBuffer(AudioBuffer* buffer, bool looping) {
    TAKE_BUFFER(buffer);
    buffer->playing = true;
    buffer->looping = looping;
    return kAudioOk;
}

AudioResult StopAudioBuffer(AudioBuffer* buffer) {
    TAKE_BUFFER(buffer);
    buffer->playing = false;
    return kAudioOk;
}

AudioResult GetAudioBufferStatus(AudioBuffer* buffer, uint32_t* status) {
    TAKE_BUFFER(buffer);
    *status = buffer->playing ? kBufferStatusPlaying | (buffer->looping ? kBufferStatusLooping : 0) : 0;
    return kAudioOk;
}

AudioResult GetAudioBufferPosition(AudioBuffer* buffer, uint32_t* playCursor, uint32_t* writeCursor) {
    TAKE_BUFFER(buffer);
    // The mixer reads a buffer only while it mixes, so everything from the play cursor on may
    // still be written.
    uint32_t cursor = static_cast<uint32_t>(buffer->position >> 32) * buffer->format.blockAlign;
    if (playCursor) *playCursor = cursor;
    if (writeCursor) *writeCursor = cursor;
    return kAudioOk;
}

AudioResult SetAudioBufferPosition(AudioBuffer* buffer, uint32_t position) {
    TAKE_BUFFER(buffer);
    if (position >= buffer->bytes) return kAudioInvalidParameter;
    buffer->position = uint64_t{position / buffer->format.blockAlign} << 32;
    return kAudioOk;
}

AudioResult LockAudioBuffer(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, void** part1,
                            uint32_t* part1Bytes, void** part2, uint32_t* part2Bytes) {
    TAKE_BUFFER(buffer);
    *part1 = *part2 = nullptr;
    *part1Bytes = *part2Bytes = 0;
    if (offset >= buffer->bytes || bytes == 0 || bytes > buffer->bytes) return kAudioInvalidParameter;
    if (mixer.failLocks > 0) {
        --mixer.failLocks;
        return kAudioInvalidParameter;
    }
    uint8_t* data = buffer->data->data();
    *part1 = data + offset;
    *part1Bytes = std::min(bytes, buffer->bytes - offset);
    if (*part1Bytes < bytes) {
        *part2 = data;
        *part2Bytes = bytes - *part1Bytes;
    }
    return kAudioOk;
}

AudioResult UnlockAudioBuffer(AudioBuffer* buffer, void* part1, uint32_t part1Bytes, void* part2,
                              uint32_t part2Bytes) {
    TAKE_BUFFER(buffer);
    const uint8_t* begin = buffer->data->data();
    auto inside = [&](void* part, uint32_t bytes) {
        if (!part) return bytes == 0;
        const uint8_t* at = static_cast<const uint8_t*>(part);
        return at >= begin && at + bytes <= begin + buffer->bytes;
    };
    return inside(part1, part1Bytes) && inside(part2, part2Bytes) ? kAudioOk : kAudioInvalidParameter;
}

AudioResult SetAudioBufferFrequency(AudioBuffer* buffer, uint32_t frequency) {
    TAKE_BUFFER(buffer);
    if (!(buffer->flags & kBufferControlFrequency)) return kAudioControlUnavailable;
    if (frequency != kFrequencyOriginal && (frequency < kFrequencyMinimum || frequency > kFrequencyMaximum))
        return kAudioInvalidParameter;
    buffer->frequency = frequency;
    return kAudioOk;
}

AudioResult SetAudioBufferVolume(AudioBuffer* buffer, int32_t volume) {
    TAKE_BUFFER(buffer);
    if (!(buffer->flags & kBufferControlVolume)) return kAudioControlUnavailable;
    if (volume < kVolumeSilent || volume > kVolumeFull) return kAudioInvalidParameter;
    buffer->volume = volume;
    UpdateGains(buffer);
    return kAudioOk;
}

AudioResult SetAudioBufferPan(AudioBuffer* buffer, int32_t pan) {
    TAKE_BUFFER(buffer);
    if (!(buffer->flags & kBufferControlPan)) return kAudioControlUnavailable;
    if (pan < kPanLeft || pan > kPanRight) return kAudioInvalidParameter;
    buffer->pan = pan;
    UpdateGains(buffer);
    return kAudioOk;
}

AudioResult GetAudioBufferFrequency(AudioBuffer* buffer, uint32_t* frequency) {
    TAKE_BUFFER(buffer);
    *frequency =
        buffer->frequency == kFrequencyOriginal ? buffer->format.samplesPerSecond : buffer->frequency;
    return kAudioOk;
}

AudioResult GetAudioBufferVolume(AudioBuffer* buffer, int32_t* volume) {
    TAKE_BUFFER(buffer);
    *volume = buffer->volume;
    return kAudioOk;
}

AudioResult GetAudioBufferPan(AudioBuffer* buffer, int32_t* pan) {
    TAKE_BUFFER(buffer);
    *pan = buffer->pan;
    return kAudioOk;
}

#undef TAKE_BUFFER

AudioResult SetAudioBufferFormat(AudioBuffer* primary, const WaveFormat& format) {
    MixerState& mixer = Mixer();
    std::lock_guard guard(mixer.lock);
    if (!IsLive(mixer, primary) || !primary->primary) return kAudioInvalidParameter;
    if (!IsUsablePcmFormat(format)) return kAudioBadFormat;
    // The mixer's own output format stays 44.1 kHz 16-bit stereo; SDL converts to the device's.
    primary->format = format;
    return kAudioOk;
}

void MixAudio(int16_t* output, int frameCount) {
    // silenced: the mixer's lock may be held by a thread that will never let it go
    if (IsAudioOutputSilenced()) {
        std::fill_n(output, size_t(frameCount) * kMixChannels, int16_t{0});
        return;
    }
    MixerState& mixer = Mixer();
    std::lock_guard guard(mixer.lock);
    mixer.accumulator.assign(size_t(frameCount) * kMixChannels, 0);
    for (AudioBuffer* buffer : mixer.buffers)
        if (buffer->playing) MixBuffer(buffer, mixer.accumulator.data(), frameCount);
    for (size_t i = 0; i < mixer.accumulator.size(); ++i)
        output[i] = static_cast<int16_t>(std::clamp(mixer.accumulator[i], -32768, 32767));
}

namespace testing {

void FailNextAudioBufferCreations(int count) {
    std::lock_guard guard(Mixer().lock);
    Mixer().failCreations = count;
}

void LimitAudioBufferDuplicates(int successes) {
    std::lock_guard guard(Mixer().lock);
    Mixer().duplicatesLeft = successes;
}

void FailNextAudioBufferLocks(int count) {
    std::lock_guard guard(Mixer().lock);
    Mixer().failLocks = count;
}

int GetLiveAudioBufferCount() {
    std::lock_guard guard(Mixer().lock);
    return static_cast<int>(Mixer().buffers.size());
}

void ResetMixerTesting() {
    std::lock_guard guard(Mixer().lock);
    Mixer().failCreations = 0;
    Mixer().duplicatesLeft = -1;
    Mixer().failLocks = 0;
}

}  // namespace testing
}  // namespace platform
