// Mixing and decoding speed. Mixing reports its time as a fraction of the real time it
// produces; the decoders run beside a reference on the same data in the same run: a plain copy
// of the PCM for WAV, and vorbisfile's own decode for Ogg Vorbis.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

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
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TenSeconds().size() * 2));
}

void BM_MixThirtyTwoVoicesForOneSecond(benchmark::State& state) {
    platform::testing::SetManualAudioOutput(true);
    platform::StartAudioOutput();
    std::mt19937 random(7);
    std::vector<platform::AudioBuffer*> voices;
    platform::WaveFormat format{platform::kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
    for (int i = 0; i < 32; ++i) {
        platform::AudioBuffer* buffer = nullptr;
        platform::AudioBufferDesc desc{
            platform::kBufferControlFrequency | platform::kBufferControlVolume | platform::kBufferControlPan,
            176400, &format};
        platform::CreateAudioBuffer(desc, &buffer);
        void *part1, *part2;
        uint32_t size1, size2;
        platform::LockAudioBuffer(buffer, 0, 176400, &part1, &size1, &part2, &size2);
        auto* samples = static_cast<int16_t*>(part1);
        for (uint32_t s = 0; s < size1 / 2; ++s) samples[s] = int16_t(random() % 4000 - 2000);
        platform::UnlockAudioBuffer(buffer, part1, size1, part2, size2);
        // half the voices at their own rate, half resampled
        platform::SetAudioBufferFrequency(buffer, i % 2 ? 22050 + 900 * i : 0);
        platform::SetAudioBufferVolume(buffer, -300 * (i % 4));
        platform::SetAudioBufferPan(buffer, 200 * (i - 16));
        platform::PlayAudioBuffer(buffer, true);
        voices.push_back(buffer);
    }
    std::vector<int16_t> out(1024 * 2);
    for (auto _ : state) {
        for (int frames = 0; frames < 44100; frames += 1024) platform::MixAudio(out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["fraction_of_real_time"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    platform::StopAudioOutput();
}
BENCHMARK(BM_MixThirtyTwoVoicesForOneSecond)->Unit(benchmark::kMillisecond);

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
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TenSeconds().size() * 2));
}
BENCHMARK(BM_DecodeOggVorbisfileReference)->Unit(benchmark::kMillisecond);

}  // namespace
