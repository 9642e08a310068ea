// Sound data made in the tests, and a fixture that starts the sound system on a mixer that
// only the test pulls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/window_state.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_internal.h"
#include "platform/audio/audio.h"
#include "platform/audio/audio_testing.h"
#include "tests/support/test_support.h"

namespace sound_fixtures {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}
inline void Put32(Bytes& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}
inline void PutTag(Bytes& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
}

inline Bytes FormatChunkBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes body;
    uint16_t align = uint16_t(channels * bits / 8);
    Put16(body, tag);
    Put16(body, channels);
    Put32(body, rate);
    Put32(body, rate * align);
    Put16(body, align);
    Put16(body, bits);
    return body;
}

// A RIFF WAVE image from chunks given as (tag, body) in order.
inline Bytes MakeRiff(const std::vector<std::pair<std::string, Bytes>>& chunks, uint32_t riffSize = 0) {
    Bytes out;
    PutTag(out, "RIFF");
    Put32(out, 0);
    PutTag(out, "WAVE");
    for (const auto& [tag, body] : chunks) {
        PutTag(out, tag.c_str());
        Put32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() & 1) out.push_back(0);
    }
    uint32_t size = riffSize ? riffSize : uint32_t(out.size() - 8);
    std::memcpy(out.data() + 4, &size, 4);
    return out;
}

inline Bytes MakeWav(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& pcm) {
    return MakeRiff({{"fmt ", FormatChunkBody(1, channels, rate, bits)}, {"data", pcm}});
}

// 16-bit stereo frames whose left sample is the frame index (wrapping at 32768) and whose right
// sample is its negation, so a gap or a repeat shows in the mix.
inline Bytes RampPcm(int frames, int first = 0) {
    Bytes pcm;
    for (int i = 0; i < frames; ++i) {
        int16_t value = int16_t((first + i) % 32768);
        Put16(pcm, uint16_t(value));
        Put16(pcm, uint16_t(int16_t(-value)));
    }
    return pcm;
}

inline int16_t LeftSample(const Bytes& pcm, int frame) {
    int16_t value;
    std::memcpy(&value, pcm.data() + 4 * frame, 2);
    return value;
}

// Pulls frames from the mixer.
inline std::vector<int16_t> Mix(int frames) {
    std::vector<int16_t> out(size_t(frames) * 2);
    platform::MixAudio(out.data(), frames);
    return out;
}

// Starts the sound system with a mixer only the test pulls, and no streaming thread unless
// asked; the log goes to a fresh folder.
class SoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s", directory.path().c_str());
        StartLogFile();
        platform::testing::SetManualAudioOutput(true);
        WindowSystem.logicalProcessorCount = 1;
    }
    void TearDown() override {
        StopDirectSound();
        platform::testing::ResetAudioTesting();
    }
    void Start() { ASSERT_EQ(StartDirectSound(), 0); }
    std::string Log() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }
    bool LogHas(const char* text) const { return Log().find(text) != std::string::npos; }

    test_support::ScopedTempDirectory directory;
};

}  // namespace sound_fixtures
