// Mixing and decoding speed. Mixing runs beside a plain scalar mixing loop and reports its
// time as a fraction of the real time it produces; the decoders run beside a reference on the same data in
// the same run: a plain copy of the PCM for WAV, and vorbisfile's own decode for Ogg Vorbis.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
#include "engine/core/allocator.h"
#include "engine/sound/sound_internal.h"
#include "platform/audio/audio.h"
#include "platform/audio/audio_testing.h"
#include "tests/sound/ogg_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kSeconds = 10;

void Put32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

std::vector<int16_t> Music(int frames) {
    std::vector<int16_t> samples;
    for (int i = 0; i < frames; ++i) {
        double t = double(i) / 44100;
        samples.push_back(
            int16_t(9000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 1330 * t)));
        samples.push_back(
            int16_t(9000 * std::sin(2 * M_PI * 330 * t) + 2000 * std::sin(2 * M_PI * 2100 * t)));
    }
    return samples;
}

Bytes MakeWav(const std::vector<int16_t>& samples) {
    Bytes out = {'R', 'I', 'F', 'F'};
    uint32_t dataBytes = uint32_t(samples.size() * 2);
    Put32(out, 36 + dataBytes);
    for (char c : std::string("WAVEfmt ")) out.push_back(uint8_t(c));
    Put32(out, 16);
    Put32(out, 1 | 2 << 16);  // PCM, stereo
    Put32(out, 44100);
    Put32(out, 176400);
    Put32(out, 4 | 16 << 16);
    for (char c : std::string("data")) out.push_back(uint8_t(c));
    Put32(out, dataBytes);
    const uint8_t* pcm = reinterpret_cast<const uint8_t*>(samples.data());
    out.insert(out.end(), pcm, pcm + dataBytes);
    return out;
}

const std::vector<int16_t>& TenSeconds() {
    static const std::vector<int16_t> samples = Music(44100 * kSeconds);
    return samples;
}

// A decode that gave less than the ten seconds did not do the work it is timed for: the
// benchmark stops on an error.
bool DecodedEverything(benchmark::State& state, size_t bytes) {
    const size_t expected = TenSeconds().size() * 2;
    if (bytes == expected) return true;
    char message[96];
    std::snprintf(message, sizeof message, "decoded %zu bytes of PCM, not %zu", bytes, expected);
    state.SkipWithError(message);
    return false;
}

// The engine's converter: opens, decodes the whole file, closes.
void DecodeWithConverter(benchmark::State& state, const Bytes& image) {
    for (auto _ : state) {
        MemoryStream* stream = OpenMemoryStream(image.data(), int64_t(image.size()));
        StreamSource source = MakeMemoryStreamSource(stream);
        PcmConverter converter;
        OpenPcmConverter(&source, &converter);
        WaveFormat format;
        unsigned char* pcm = nullptr;
        int size = 0;
        ReadWholePcm(&converter, &format, &pcm, &size);
        benchmark::DoNotOptimize(pcm);
        TV_FREE(pcm);
        ClosePcmConverter(&converter);
        CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
        if (!DecodedEverything(state, size)) break;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TenSeconds().size() * 2));
}

// The reference mixer: the same voices mixed by the plainest loop that does the same work
// (16-bit stereo, a fixed-point position, linear interpolation when resampled, a gain per
// channel, looping, a 32-bit sum clamped to 16 bits), with none of the mixer's checks.
struct PlainVoice {
    std::vector<int16_t> samples;  // stereo frames
    uint32_t frames = 0;
    uint64_t position = 0;  // 32.32 frames
    uint64_t step = 0;
    int32_t leftGain = 0, rightGain = 0;  // 16.16
};

void MixPlainly(std::vector<PlainVoice>& voices, std::vector<int32_t>& sum, int16_t* out, int frameCount) {
    sum.assign(size_t(frameCount) * 2, 0);
    for (PlainVoice& voice : voices) {
        const uint64_t end = uint64_t{voice.frames} << 32;
        for (int i = 0; i < frameCount; ++i) {
            const uint32_t frame = uint32_t(voice.position >> 32);
            const uint32_t next = frame + 1 < voice.frames ? frame + 1 : 0;
            const int64_t weight = uint32_t(voice.position) >> 16;
            int32_t left = voice.samples[2 * frame], right = voice.samples[2 * frame + 1];
            left += int32_t(((voice.samples[2 * next] - left) * weight) >> 16);
            right += int32_t(((voice.samples[2 * next + 1] - right) * weight) >> 16);
            sum[2 * i] += int32_t((int64_t{left} * voice.leftGain) >> 16);
            sum[2 * i + 1] += int32_t((int64_t{right} * voice.rightGain) >> 16);
            voice.position += voice.step;
            if (voice.position >= end) voice.position -= end;
        }
    }
    for (size_t i = 0; i < sum.size(); ++i) out[i] = int16_t(std::clamp(sum[i], -32768, 32767));
}

// Thirty-two looping voices mixed for one second, 1024 frames a call, beside the plain loop
// mixing the same samples at the same rates; "ours_per_plain" is the ratio of the medians.
void BM_MixThirtyTwoVoicesForOneSecond(benchmark::State& state) {
    constexpr int kVoices = 32, kMixRate = 44100, kChunk = 1024;
    platform::testing::SetManualAudioOutput(true);
    platform::StartAudioOutput();
    std::mt19937 random(7);
    std::vector<platform::AudioBuffer*> buffers;
    std::vector<PlainVoice> plain(kVoices);
    platform::WaveFormat format{platform::kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
    for (int i = 0; i < kVoices; ++i) {
        PlainVoice& voice = plain[i];
        voice.frames = 44100;
        voice.samples.resize(size_t(voice.frames) * 2);
        for (int16_t& sample : voice.samples) sample = int16_t(random() % 4000 - 2000);
        platform::AudioBuffer* buffer = nullptr;
        platform::AudioBufferDesc desc{
            platform::kBufferControlFrequency | platform::kBufferControlVolume | platform::kBufferControlPan,
            176400, &format};
        platform::CreateAudioBuffer(desc, &buffer);
        void *part1, *part2;
        uint32_t size1, size2;
        platform::LockAudioBuffer(buffer, 0, 176400, &part1, &size1, &part2, &size2);
        std::memcpy(part1, voice.samples.data(), size1);
        platform::UnlockAudioBuffer(buffer, part1, size1, part2, size2);
        // half the voices at their own rate, half resampled
        const uint32_t rate = i % 2 ? 22050 + 900 * i : 0;
        platform::SetAudioBufferFrequency(buffer, rate);
        platform::SetAudioBufferVolume(buffer, -300 * (i % 4));
        platform::SetAudioBufferPan(buffer, 200 * (i - 16));
        platform::PlayAudioBuffer(buffer, true);
        buffers.push_back(buffer);
        voice.step = (uint64_t{rate != 0 ? rate : 44100} << 32) / kMixRate;
        voice.leftGain = 0xC000 - 0x800 * (i % 4);
        voice.rightGain = 0x8000 + 0x400 * (i % 8);
    }
    std::vector<int16_t> out(kChunk * 2);
    std::vector<int32_t> sum;
    enum Side : size_t { kOurs, kPlain };
    bench::SideBySide sides({"ours", "plain"});
    // A side whose last chunk is silence mixed nothing (the output did not start, say).
    const auto mixedSound = [&](const char* side) {
        if (std::any_of(out.begin(), out.end(), [](int16_t sample) { return sample != 0; })) return true;
        state.SkipWithError((std::string(side) + " mixed silence").c_str());
        return false;
    };
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), int16_t{0});
        sides.Time(kOurs, 1, [&] {
            for (int frames = 0; frames < kMixRate; frames += kChunk) platform::MixAudio(out.data(), kChunk);
            benchmark::DoNotOptimize(out.data());
        });
        if (!mixedSound("ours")) break;
        std::fill(out.begin(), out.end(), int16_t{0});
        sides.Time(kPlain, 1, [&] {
            for (int frames = 0; frames < kMixRate; frames += kChunk)
                MixPlainly(plain, sum, out.data(), kChunk);
            benchmark::DoNotOptimize(out.data());
        });
        if (!mixedSound("plain")) break;
    }
    sides.Report(state, {{kOurs, kPlain}});
    state.counters["fraction_of_real_time"] = sides.MedianOf(kOurs);
    for (platform::AudioBuffer* buffer : buffers) platform::ReleaseAudioBuffer(buffer);
    platform::StopAudioOutput();
}
BENCHMARK(BM_MixThirtyTwoVoicesForOneSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeWav(benchmark::State& state) {
    static const Bytes image = MakeWav(TenSeconds());
    DecodeWithConverter(state, image);
}
BENCHMARK(BM_DecodeWav)->Unit(benchmark::kMillisecond);

void BM_CopyPcmReference(benchmark::State& state) {
    static const Bytes image = MakeWav(TenSeconds());
    std::vector<uint8_t> copy(image.size() - 44);
    for (auto _ : state) {
        std::memcpy(copy.data(), image.data() + 44, copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(copy.size()));
}
BENCHMARK(BM_CopyPcmReference)->Unit(benchmark::kMillisecond);

const Bytes& OggImage() {
    static const Bytes image = sound_fixtures::EncodeOgg(2, 44100, TenSeconds());
    return image;
}

void BM_DecodeOgg(benchmark::State& state) {
    DecodeWithConverter(state, OggImage());
}
BENCHMARK(BM_DecodeOgg)->Unit(benchmark::kMillisecond);

struct MemoryReader {
    const Bytes* data;
    size_t position;
};

size_t ReadMemory(void* buffer, size_t size, size_t count, void* source) {
    auto* reader = static_cast<MemoryReader*>(source);
    size_t bytes = std::min(size * count, reader->data->size() - reader->position);
    std::memcpy(buffer, reader->data->data() + reader->position, bytes);
    reader->position += bytes;
    return bytes / size;
}

int SeekMemory(void* source, ogg_int64_t offset, int origin) {
    auto* reader = static_cast<MemoryReader*>(source);
    ogg_int64_t base = origin == SEEK_SET   ? 0
                       : origin == SEEK_CUR ? ogg_int64_t(reader->position)
                                            : ogg_int64_t(reader->data->size());
    reader->position = size_t(base + offset);
    return 0;
}

long TellMemory(void* source) {
    return long(static_cast<MemoryReader*>(source)->position);
}

// vorbisfile decoding the same file straight from memory into one block.
void BM_DecodeOggVorbisfileReference(benchmark::State& state) {
    std::vector<char> pcm(TenSeconds().size() * 2 + 8192);
    for (auto _ : state) {
        MemoryReader reader{&OggImage(), 0};
        OggVorbis_File file;
        ov_open_callbacks(&reader, &file, nullptr, 0, {ReadMemory, SeekMemory, nullptr, TellMemory});
        size_t at = 0;
        int section;
        long got;
        while ((got = ov_read(&file, pcm.data() + at, int(std::min<size_t>(4096, pcm.size() - at)), 0, 2, 1,
                              &section)) > 0)
            at += size_t(got);
        benchmark::DoNotOptimize(pcm.data());
        ov_clear(&file);
        if (!DecodedEverything(state, at)) break;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TenSeconds().size() * 2));
}
BENCHMARK(BM_DecodeOggVorbisfileReference)->Unit(benchmark::kMillisecond);

}  // namespace
