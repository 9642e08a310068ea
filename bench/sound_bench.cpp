// Mixing and decoding speed, each beside a reference doing the same work in alternating rounds
// of the same run (bench/side_by_side.h). Mixing runs beside a plain scalar mixing loop and
// reports its time as a fraction of the real time it produces; the decoders run beside a plain
// copy of the PCM for WAV, and vorbisfile's own decode for Ogg Vorbis. Each side's whole result
// is checked after the first round, a timed one chosen at random and the last
// (bench/timed_rounds.h): the mixed seconds against the plain loop's, sample for sample; the
// decoded PCM against the music (WAV) or vorbisfile's (Ogg Vorbis). The decoded files end in
// a stamp of each round's own (the WAV file's last frames; a stream chained after the Ogg
// Vorbis music), so that a decoder that keeps what it gave for a file, its size or its place,
// or for its first samples, gives an earlier round's.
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

// Ten seconds of the music.
const std::vector<int16_t>& TenSeconds() {
    static const std::vector<int16_t> samples = Music(44100 * kSeconds);
    return samples;
}

// The round's stamp on a sound: stereo frames of a tone whose pitch and loudness come from the
// round's number, so that no two rounds' sounds end alike.
std::vector<int16_t> StampSound(uint64_t number, int frames) {
    const double pitch = 150.0 + static_cast<double>(number % 997) * 11.0;
    const double loudness = 4000.0 + static_cast<double>(number / 997 % 61) * 64.0;
    std::vector<int16_t> samples;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / 44100;
        samples.push_back(int16_t(loudness * std::sin(2 * M_PI * pitch * t)));
        samples.push_back(int16_t(loudness * std::cos(2 * M_PI * pitch * 1.5 * t)));
    }
    return samples;
}

// The engine's converter: opens, decodes the whole file, closes. The PCM it gave is kept when
// asked for.
void DecodeWithConverter(const Bytes& image, std::vector<int16_t>* kept = nullptr) {
    MemoryStream* stream = OpenMemoryStream(image.data(), int64_t(image.size()));
    StreamSource source = MakeMemoryStreamSource(stream);
    PcmConverter converter;
    OpenPcmConverter(&source, &converter);
    WaveFormat format;
    unsigned char* pcm = nullptr;
    int size = 0;
    ReadWholePcm(&converter, &format, &pcm, &size);
    benchmark::DoNotOptimize(pcm);
    if (kept != nullptr) {
        kept->resize(size_t(std::max(size, 0)) / 2);
        if (pcm != nullptr) std::memcpy(kept->data(), pcm, kept->size() * 2);
    }
    TV_FREE(pcm);
    ClosePcmConverter(&converter);
    CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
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
    // for WorkedOutMix: the voice's rate, and its gains as the decibels of its volume and pan give them
    uint32_t rate = 0;
    double leftLevel = 0, rightLevel = 0;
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

// The voices' first frames mixed in floating point, each voice linearly interpolated at its
// exact place: what both sides' fixed-point mixing, which truncates a little per voice, must
// come near.
std::vector<int16_t> WorkedOutMix(const std::vector<PlainVoice>& voices, int mixRate, int frameCount) {
    std::vector<double> sum(size_t(frameCount) * 2, 0.0);
    for (const PlainVoice& voice : voices) {
        for (int i = 0; i < frameCount; ++i) {
            const double place = double(i) * voice.rate / mixRate;
            const uint32_t frame = uint32_t(std::fmod(std::floor(place), voice.frames));
            const uint32_t next = frame + 1 < voice.frames ? frame + 1 : 0;
            const double weight = place - std::floor(place);
            for (int channel = 0; channel < 2; ++channel) {
                const double sample = voice.samples[2 * frame + channel] +
                                      (voice.samples[2 * next + channel] - voice.samples[2 * frame + channel]) * weight;
                sum[2 * i + channel] += sample * (channel == 0 ? voice.leftLevel : voice.rightLevel);
            }
        }
    }
    std::vector<int16_t> mixed(sum.size());
    for (size_t i = 0; i < sum.size(); ++i) mixed[i] = int16_t(std::clamp(std::lround(sum[i]), -32768L, 32767L));
    return mixed;
}

// A volume or pan attenuation in hundredths of a decibel as a 16.16 gain, as a sound
// buffer's volume and pan set it.
int32_t GainOf(int32_t hundredthsOfDecibel) {
    if (hundredthsOfDecibel >= 0) return 65536;
    return int32_t(std::lround(65536.0 * std::pow(10.0, hundredthsOfDecibel / 2000.0)));
}

// Thirty-two looping voices mixed for one second, 1024 frames a call, beside the plain loop
// mixing the same samples at the same rates and gains; "ours_per_plain" is the ratio of the
// medians. The first second is untimed and checked: each side's samples near the mix worked
// out in floating point, and ours equal to the plain loop's, sample for sample; so is ours in
// the checked timed seconds (bench/timed_rounds.h), whose chunk is spoilt before them.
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
        const int32_t volume = -300 * (i % 4), pan = 200 * (i - 16);
        platform::SetAudioBufferFrequency(buffer, rate);
        platform::SetAudioBufferVolume(buffer, volume);
        platform::SetAudioBufferPan(buffer, pan);
        platform::PlayAudioBuffer(buffer, true);
        buffers.push_back(buffer);
        voice.step = (uint64_t{rate != 0 ? rate : 44100} << 32) / kMixRate;
        // the pan attenuates the other side
        voice.leftGain = int32_t((int64_t{GainOf(volume)} * GainOf(-pan)) >> 16);
        voice.rightGain = int32_t((int64_t{GainOf(volume)} * GainOf(pan)) >> 16);
        voice.rate = rate != 0 ? rate : 44100;
        voice.leftLevel = std::pow(10.0, (volume + std::min(-pan, 0)) / 2000.0);
        voice.rightLevel = std::pow(10.0, (volume + std::min(pan, 0)) / 2000.0);
    }
    std::vector<int16_t> out(kChunk * 2);
    std::vector<int32_t> sum;
    enum Side : size_t { kOurs, kPlain };
    bench::SideBySide sides(state, {"ours", "plain"});
    const auto oursSecond = [&](std::vector<int16_t>* kept) {
        for (int frames = 0; frames < kMixRate; frames += kChunk) {
            platform::MixAudio(out.data(), kChunk);
            if (kept != nullptr) kept->insert(kept->end(), out.begin(), out.end());
        }
        benchmark::DoNotOptimize(out.data());
    };
    const auto plainSecond = [&](std::vector<int16_t>* kept) {
        for (int frames = 0; frames < kMixRate; frames += kChunk) {
            MixPlainly(plain, sum, out.data(), kChunk);
            if (kept != nullptr) kept->insert(kept->end(), out.begin(), out.end());
        }
        benchmark::DoNotOptimize(out.data());
    };
    const std::vector<int16_t> workedOut =
        WorkedOutMix(plain, kMixRate, (kMixRate + kChunk - 1) / kChunk * kChunk);
    // each voice's truncations stay within a step or two of a sample
    constexpr long kTruncations = 2 * kVoices;
    std::vector<int16_t> oursMixed, plainMixed;
    // the checked seconds are kept, ours sample for sample the plain loop's: more than 50 calls in
    // the timed rounds, so that a mixer that lets one call in so many go silent is seen
    if (sides.Run(
            [&](const bench::Round&) {
                std::fill(out.begin(), out.end(), int16_t(0x5A5A));
                oursMixed.clear();
                plainMixed.clear();
            },
            [&](const bench::Round& round) {
                sides.Time(kOurs, 1, [&] { oursSecond(round.checked ? &oursMixed : nullptr); });
                sides.Time(kPlain, 1, [&] { plainSecond(round.checked ? &plainMixed : nullptr); });
            },
            [&](const bench::Round& round) {
                // the first second against the mix worked out in floating point too
                if (!round.timed) {
                    sides.Check(kPlain,
                                bench::SequenceDifference(plainMixed, workedOut, kTruncations, "sample"));
                    sides.Check(kOurs,
                                bench::SequenceDifference(oursMixed, workedOut, kTruncations, "sample"));
                }
                if (sides.Right(kPlain))
                    sides.Check(kOurs, bench::SequenceDifference(oursMixed, plainMixed, 0, "sample"));
            })) {
        sides.Report({{kOurs, kPlain}});
        state.counters["fraction_of_real_time"] = sides.MedianOf(kOurs);
    }
    for (platform::AudioBuffer* buffer : buffers) platform::ReleaseAudioBuffer(buffer);
    platform::StopAudioOutput();
}
BENCHMARK(BM_MixThirtyTwoVoicesForOneSecond)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The converter decoding a WAV file beside a plain copy of its PCM: the music, its last frames
// the round's stamp, written into the file before each round.
void BM_DecodeWavBesideCopy(benchmark::State& state) {
    constexpr int kStampFrames = 64;
    static Bytes wav = MakeWav(TenSeconds());
    std::vector<int16_t> copy(TenSeconds().size());
    std::vector<int16_t> wanted = TenSeconds();
    enum Side : size_t { kOurs, kCopy };
    bench::SideBySide sides(state, {"ours", "copy"});
    std::vector<int16_t> decoded;
    if (!sides.Run(
            [&](const bench::Round& round) {
                const std::vector<int16_t> stamp = StampSound(round.number, kStampFrames);
                std::copy(stamp.begin(), stamp.end(), wanted.end() - ptrdiff_t(stamp.size()));
                std::memcpy(wav.data() + wav.size() - stamp.size() * 2, stamp.data(), stamp.size() * 2);
                std::fill(copy.begin(), copy.end(), int16_t(0x5A5A));
                decoded.clear();
            },
            [&](const bench::Round& round) {
                const auto readWav = [&] { bench::TouchBytes(wav.data(), wav.size()); };
                sides.Time(
                    kOurs, 1, [&] { DecodeWithConverter(wav, round.checked ? &decoded : nullptr); }, readWav);
                sides.Time(
                    kCopy, 1,
                    [&] {
                        std::memcpy(copy.data(), wav.data() + 44, copy.size() * 2);
                        benchmark::DoNotOptimize(copy.data());
                    },
                    [&] {
                        readWav();
                        bench::TouchBytes(copy.data(), copy.size() * 2);
                    });
            },
            [&](const bench::Round&) {
                sides.Check(kOurs, bench::SequenceDifference(decoded, wanted, 0, "sample"));
                sides.Check(kCopy, bench::SequenceDifference(copy, wanted, 0, "sample"));
            }))
        return;
    sides.Report({{kOurs, kCopy}});
}
BENCHMARK(BM_DecodeWavBesideCopy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseManualTime();

// The music's Ogg Vorbis file, made once, with a link chained after it (a stream of its own,
// as a file joined onto another is) for each round's stamp.
class ChainedOgg {
  public:
    static constexpr int kStampFrames = 4096;

    ChainedOgg() : file_(sound_fixtures::EncodeOgg(2, 44100, TenSeconds())), music_(file_.size()) {}

    // The file with the round's stamp chained after the music; stamp: its sound.
    const Bytes& Stamped(uint64_t number, std::vector<int16_t>* stamp) {
        *stamp = StampSound(number, kStampFrames);
        Bytes link = sound_fixtures::EncodeOgg(2, 44100, *stamp);
        RenumberStream(link, 2);
        file_.resize(music_);
        file_.insert(file_.end(), link.begin(), link.end());
        return file_;
    }

  private:
    // Gives every page of an Ogg stream the serial number, its checksums worked out again (the
    // encoder numbers every stream 1; chained streams must differ).
    static void RenumberStream(Bytes& stream, uint32_t serial) {
        for (size_t at = 0; at + 27 <= stream.size();) {
            const size_t headerBytes = 27 + size_t{stream[at + 26]};
            size_t bodyBytes = 0;
            for (size_t segment = 0; segment < stream[at + 26]; ++segment)
                bodyBytes += stream[at + 27 + segment];
            for (int i = 0; i < 4; ++i) stream[at + 14 + i] = uint8_t(serial >> (8 * i));
            ogg_page page{stream.data() + at, long(headerBytes), stream.data() + at + headerBytes,
                          long(bodyBytes)};
            ogg_page_checksum_set(&page);
            at += headerBytes + bodyBytes;
        }
    }

    Bytes file_;
    size_t music_;
};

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

// vorbisfile decoding the file straight from memory into one block; the samples it gave.
size_t DecodeWithVorbisfile(const Bytes& image, std::vector<int16_t>& pcm) {
    MemoryReader reader{&image, 0};
    OggVorbis_File file;
    ov_open_callbacks(&reader, &file, nullptr, 0, {ReadMemory, SeekMemory, nullptr, TellMemory});
    char* bytes = reinterpret_cast<char*>(pcm.data());
    const size_t capacity = pcm.size() * 2;
    size_t at = 0;
    int section;
    long got;
    while ((got = ov_read(&file, bytes + at, int(std::min<size_t>(4096, capacity - at)), 0, 2, 1, &section)) > 0)
        at += size_t(got);
    benchmark::DoNotOptimize(bytes);
    ov_clear(&file);
    return at / 2;
}

// Whether decoded is the sound wanted within what a lossy encoding loses: the root mean square
// of the difference below a tenth of the sound's own; "" when it is, else what was wrong (what:
// which sound).
std::string NearTheSound(const int16_t* decoded, const std::vector<int16_t>& sound, const char* what) {
    double difference = 0, power = 0;
    for (size_t i = 0; i < sound.size(); ++i) {
        difference += (double(decoded[i]) - sound[i]) * (double(decoded[i]) - sound[i]);
        power += double(sound[i]) * sound[i];
    }
    if (difference < power / 100) return "";
    char text[96];
    std::snprintf(text, sizeof text, "the decoded samples are not %s: %.0f%% of its power differs", what,
                  100 * difference / power);
    return text;
}

// The converter decoding the Ogg Vorbis file beside vorbisfile's own decode: the music, and the
// round's stamp chained after it.
void BM_DecodeOggBesideVorbisfile(benchmark::State& state) {
    static ChainedOgg ogg;
    const Bytes* file = nullptr;
    std::vector<int16_t> stamp;
    std::vector<int16_t> pcm(TenSeconds().size() + 4 * ChainedOgg::kStampFrames);
    enum Side : size_t { kOurs, kVorbisfile };
    bench::SideBySide sides(state, {"ours", "vorbisfile"});
    std::vector<int16_t> decoded;
    size_t referenceSamples = 0;
    if (!sides.Run(
            [&](const bench::Round& round) {
                file = &ogg.Stamped(round.number, &stamp);
                decoded.clear();
                std::fill(pcm.begin(), pcm.end(), int16_t(0x5A5A));
            },
            [&](const bench::Round& round) {
                const auto readFile = [&] { bench::TouchBytes(file->data(), file->size()); };
                sides.Time(
                    kOurs, 1, [&] { DecodeWithConverter(*file, round.checked ? &decoded : nullptr); }, readFile);
                sides.Time(
                    kVorbisfile, 1, [&] { referenceSamples = DecodeWithVorbisfile(*file, pcm); }, readFile);
            },
            [&](const bench::Round&) {
                const std::vector<int16_t>& music = TenSeconds();
                const std::vector<int16_t> reference(pcm.begin(), pcm.begin() + ptrdiff_t(referenceSamples));
                std::string referenceFault;
                if (reference.size() != music.size() + stamp.size())
                    referenceFault = std::to_string(reference.size()) + " samples, not " +
                                     std::to_string(music.size() + stamp.size());
                if (referenceFault.empty())
                    referenceFault = NearTheSound(reference.data(), music, "the music");
                if (referenceFault.empty())
                    referenceFault =
                        NearTheSound(reference.data() + music.size(), stamp, "the round's stamp");
                sides.Check(kVorbisfile, referenceFault);
                // the same decoder on the same file: the same samples
                if (sides.Right(kVorbisfile))
                    sides.Check(kOurs, bench::SequenceDifference(decoded, reference, 0, "sample"));
            }))
        return;
    sides.Report({{kOurs, kVorbisfile}});
}
BENCHMARK(BM_DecodeOggBesideVorbisfile)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
