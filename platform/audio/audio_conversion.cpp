// Conversion to PCM: PCM of other sample sizes to 16 bits, and MPEG audio through libmpg123,
// fed frame by frame for a running conversion or decoded whole for an image.
#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/audio/audio.h"

namespace platform {
namespace {

// The extensible layout adds a 2-byte sample field, a 4-byte channel mask and a 16-byte identifier
// to the 18 leading bytes.
constexpr uint16_t kExtensibleExtraBytes = 22;

// What a format block holds, as far as the conversions need it.
struct SourceFormat {
    // Keeps the tag as read, even for the extensible layout. Code that needs the kind of data
    // tests the two flags below instead.
    WaveFormat format;
    bool pcm = false;  // integer PCM, plain or in the extensible layout
    bool mpeg = false;
};

// On success exactly one of pcm and mpeg is set. On failure the contents of source are not to be
// used.
bool ReadSourceFormat(const void* block, size_t bytes, SourceFormat* source) {
    // A plain PCM block may end after 16 bytes, without the extra size field.
    if (bytes < 16) return false;
    source->format = ReadWaveFormat(block, bytes);
    const WaveFormat& format = source->format;
    // These limits also keep later arithmetic small: 200000 Hz with 4-byte frames gives 800000
    // bytes per second, well within 32 bits.
    if (format.channels < 1 || format.channels > 2 || format.samplesPerSecond < kFrequencyMinimum ||
        format.samplesPerSecond > kFrequencyMaximum)
        return false;
    uint16_t tag = format.formatTag;
    if (tag == kWaveFormatExtensible) {
        // the real tag is the first word of the sub-format identifier
        if (bytes < kWaveFormatBytes + kExtensibleExtraBytes || format.extraSize < kExtensibleExtraBytes)
            return false;
        // The 6 skipped bytes are the sample field and the channel mask, so the identifier starts
        // at byte 24.
        const uint8_t* subFormat = static_cast<const uint8_t*>(block) + kWaveFormatBytes + 6;
        tag = static_cast<uint16_t>(subFormat[0] | subFormat[1] << 8);
    }
    if (tag == kWaveFormatPcm) {
        int bits = format.bitsPerSample;
        // Samples must be tightly packed: 24-bit stereo needs a block of 6 bytes, and 24 bits held
        // in 4-byte containers are refused. This also guarantees a nonzero block size for the
        // divisions in ConvertPcm and GetConvertedSize.
        source->pcm = (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
                      format.blockAlign == format.channels * bits / 8;
        return source->pcm;
    }
    source->mpeg = tag == kWaveFormatMpegLayer3;
    return source->mpeg;
}

// For 24-bit stereo at 48000 Hz this gives 16 bits, 4-byte blocks and 192000 bytes per second.
WaveFormat PcmFormatFor(const SourceFormat& source) {
    WaveFormat pcm;
    pcm.formatTag = kWaveFormatPcm;
    pcm.channels = source.format.channels;
    pcm.samplesPerSecond = source.format.samplesPerSecond;
    pcm.bitsPerSample = source.pcm && source.format.bitsPerSample == 8 ? 8 : 16;
    pcm.blockAlign = static_cast<uint16_t>(pcm.channels * pcm.bitsPerSample / 8);
    pcm.averageBytesPerSecond = pcm.samplesPerSecond * pcm.blockAlign;
    return pcm;
}

bool StartMpg123() {
    // The static initialiser runs once even with several threads, and its result, success or
    // failure, holds for the rest of the run.
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}

// A decoder that writes 16-bit samples of one rate and channel count, without gapless trimming.
mpg123_handle* NewMpegDecoder(long extraFlags) {
    // The caller owns the returned handle and frees it with mpg123_delete; null means that the
    // library or the handle could not be set up.
    if (!StartMpg123()) return nullptr;
    mpg123_handle* decoder = mpg123_new(nullptr, nullptr);
    if (!decoder) return nullptr;
    mpg123_param(decoder, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET | extraFlags, 0);
    return decoder;
}

}  // namespace

// PCM conversions use only the two formats and keep no state between calls. The remaining fields
// serve MPEG, where one call's output may have to wait for the next.
struct AudioConversion {
    SourceFormat source;
    WaveFormat pcm;
    mpg123_handle* decoder = nullptr;
    std::vector<uint8_t> pending;  // decoded PCM not yet handed out
    // Offset of the first waiting byte, so handing out a part does not shift the rest of the
    // vector.
    size_t pendingStart = 0;
    uint32_t fedUnreported = 0;  // source bytes given to the decoder but not yet reported used
};

// The result is the one format OpenAudioConversion accepts for the same block. On failure pcm is
// left as it was.
bool SuggestPcmFormat(const void* formatBlock, size_t formatBytes, WaveFormat* pcm) {
    SourceFormat source;
    if (!formatBlock || !ReadSourceFormat(formatBlock, formatBytes, &source)) return false;
    *pcm = PcmFormatFor(source);
    return true;
}

// The caller closes a successful conversion with CloseAudioConversion; on failure the output
// pointer is null.
AudioResult OpenAudioConversion(const void* formatBlock, size_t formatBytes, const WaveFormat& pcm,
                                AudioConversion** conversion) {
    *conversion = nullptr;
    SourceFormat source;
    if (!formatBlock || !ReadSourceFormat(formatBlock, formatBytes, &source)) return kAudioBadFormat;
    if (!(pcm == PcmFormatFor(source))) return kAudioBadFormat;
    auto* made = new AudioConversion;
    made->source = source;
    made->pcm = pcm;
    if (source.mpeg) {
        // whole frames arrive, so the decoder need not look ahead for the next one
        long channels = pcm.channels == 1 ? MPG123_FORCE_MONO : MPG123_FORCE_STEREO;
        made->decoder = NewMpegDecoder(MPG123_NO_READAHEAD | channels);
        // Clearing the output formats and allowing a single one holds the decoder to the format
        // the caller was promised. The force flag makes it mix down or double channels where a
        // frame's own count differs.
        if (!made->decoder || mpg123_format_none(made->decoder) != MPG123_OK ||
            mpg123_format(made->decoder, pcm.samplesPerSecond,
                          pcm.channels == 1 ? MPG123_MONO : MPG123_STEREO,
                          MPG123_ENC_SIGNED_16) != MPG123_OK ||
            mpg123_open_feed(made->decoder) != MPG123_OK) {
            // Frees the half-built object too, whether or not it already has a decoder.
            CloseAudioConversion(made);
            return kAudioOutOfMemory;
        }
    }
    *conversion = made;
    return kAudioOk;
}

void CloseAudioConversion(AudioConversion* conversion) {
    if (!conversion) return;
    if (conversion->decoder) mpg123_delete(conversion->decoder);
    delete conversion;
}

namespace {

// Whole frames of integer PCM; wider samples keep their top 16 bits.
void ConvertPcm(AudioConversion* conversion, const uint8_t* source, uint32_t sourceBytes,
                uint8_t* destination, uint32_t destinationBytes, uint32_t* sourceUsed,
                uint32_t* destinationUsed) {
    uint32_t inBlock = conversion->source.format.blockAlign;
    uint32_t outBlock = conversion->pcm.blockAlign;
    // Only frames that fit on both sides are converted. For 24-bit stereo, 100 source bytes and 50
    // destination bytes allow min(16, 12) = 12 frames: 72 bytes used and 48 written. The remainder
    // stays with the caller.
    uint32_t frames = std::min(sourceBytes / inBlock, destinationBytes / outBlock);
    uint32_t bytesPerSample = conversion->source.format.bitsPerSample / 8;
    // For 8 and 16 bits the output format equals the input format, so both block sizes agree and a
    // plain copy is enough.
    if (bytesPerSample <= 2) {
        std::memcpy(destination, source, size_t{frames} * inBlock);
    } else {
        uint32_t samples = frames * conversion->pcm.channels;
        for (uint32_t i = 0; i < samples; ++i) {
            // Samples are little-endian, so the top two bytes come last: 32-bit sample 1 is read
            // from offset 4 + 4 - 2 = 6. The lower bytes are dropped without rounding.
            const uint8_t* top = source + size_t{i} * bytesPerSample + bytesPerSample - 2;
            destination[2 * i] = top[0];
            destination[2 * i + 1] = top[1];
        }
    }
    *sourceUsed = frames * inBlock;
    *destinationUsed = frames * outBlock;
}

// Takes every frame the decoder can complete from the data fed so far. The audio pointer refers to
// the decoder's own buffer, so the bytes are copied before the next call reuses it.
void DecodeFedFrames(AudioConversion* conversion) {
    for (;;) {
        off_t frame;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        int result = mpg123_decode_frame(conversion->decoder, &frame, &audio, &bytes);
        // This result announces the output format and brings no audio; the frame follows with a
        // further call.
        if (result == MPG123_NEW_FORMAT) continue;
        if (result != MPG123_OK) return;  // needs more data, or a damaged frame it skips
        conversion->pending.insert(conversion->pending.end(), audio, audio + bytes);
    }
}

uint32_t HandOutPending(AudioConversion* conversion, uint8_t* destination, uint32_t destinationBytes) {
    size_t waiting = conversion->pending.size() - conversion->pendingStart;
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(waiting, destinationBytes));
    if (count == 0) return 0;
    std::memcpy(destination, conversion->pending.data() + conversion->pendingStart, count);
    conversion->pendingStart += count;
    // Clearing here is what makes pending.empty() mean that everything has been handed out, which
    // ConvertMpeg relies on to report source bytes as used.
    if (conversion->pendingStart == conversion->pending.size()) {
        conversion->pending.clear();
        conversion->pendingStart = 0;
    }
    return count;
}

// The caller passes its data again from the first byte not reported used; the bytes already fed
// are skipped. The source counts as used once everything decoded from it is handed out.
void ConvertMpeg(AudioConversion* conversion, const uint8_t* source, uint32_t sourceBytes,
                 uint8_t* destination, uint32_t destinationBytes, uint32_t* sourceUsed,
                 uint32_t* destinationUsed) {
    // Older PCM goes out first to keep the samples in order. New data is fed only when none is
    // left and there is still room, so output does not pile up over repeated calls with a small
    // destination.
    uint32_t written = HandOutPending(conversion, destination, destinationBytes);
    if (conversion->pending.empty() && written < destinationBytes &&
        sourceBytes > conversion->fedUnreported) {
        // Suppose 1000 bytes decode to 4608 bytes of PCM and the destination holds 4000. The call
        // reports 0 used and keeps 608 waiting. The caller passes the same 1000 bytes again, gets
        // the 608, nothing is fed twice, and 1000 are reported used.
        mpg123_feed(conversion->decoder, source + conversion->fedUnreported,
                    sourceBytes - conversion->fedUnreported);
        // Assigned, not added, because sourceBytes counts from the same first unreported byte.
        conversion->fedUnreported = sourceBytes;
        DecodeFedFrames(conversion);
        written += HandOutPending(conversion, destination + written, destinationBytes - written);
    }
    *destinationUsed = written;
    *sourceUsed = 0;
    // This also holds when the data gave no PCM yet: the decoder keeps an incomplete frame itself,
    // so the caller can move on to later bytes.
    if (conversion->pending.empty()) {
        *sourceUsed = std::min(conversion->fedUnreported, sourceBytes);
        conversion->fedUnreported = 0;
    }
}

}  // namespace

AudioResult ConvertAudio(AudioConversion* conversion, const void* source, uint32_t sourceBytes,
                         void* destination, uint32_t destinationBytes, uint32_t* sourceUsed,
                         uint32_t* destinationUsed) {
    *sourceUsed = *destinationUsed = 0;
    // A null pointer is accepted only with a size of 0. The counts are already zero here, so a
    // refused call reports no progress.
    if (!conversion || (!source && sourceBytes) || (!destination && destinationBytes))
        return kAudioInvalidParameter;
    auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(destination);
    if (conversion->source.mpeg)
        ConvertMpeg(conversion, in, sourceBytes, out, destinationBytes, sourceUsed, destinationUsed);
    else
        ConvertPcm(conversion, in, sourceBytes, out, destinationBytes, sourceUsed, destinationUsed);
    // Success does not mean progress: with too little input or room both counts can be 0, and a
    // caller's loop has to look at them.
    return kAudioOk;
}

uint32_t GetConvertedSize(AudioConversion* conversion, uint32_t sourceBytes) {
    if (!conversion) return 0;
    const WaveFormat& in = conversion->source.format;
    const WaveFormat& out = conversion->pcm;
    // Whole blocks only: 100 bytes of 24-bit stereo are 16 blocks of 6 and give 64 bytes.
    if (conversion->source.pcm) return sourceBytes / in.blockAlign * out.blockAlign;
    // MPEG: the stated bit rate gives the length; a rate too low to be real is taken as the
    // lowest real one (8 kbit/s), so a damaged header cannot ask for an unbounded size.
    uint64_t bytesPerSecond = std::max<uint32_t>(in.averageBytesPerSecond, 1000);
    // One second at 128 kbit/s is 16000 bytes; for 44100 Hz stereo that gives (176400 + 1152) * 5
    // / 4 = 221940. The fixed addition leaves room for very short input, the extra quarter for an
    // inexact bit rate. The product needs 64 bits.
    uint64_t estimate = (uint64_t{sourceBytes} * out.averageBytesPerSecond / bytesPerSecond + 1152) * 5 / 4;
    estimate -= estimate % out.blockAlign;
    // The cap is the largest whole number of blocks below 2 GiB, for example 2147483644 with
    // 4-byte blocks.
    return static_cast<uint32_t>(std::min<uint64_t>(estimate, 0x7FFFFFFF - 0x7FFFFFFF % out.blockAlign));
}

namespace {

// Borrows the image, which must outlive the decoder reading from it. Both callbacks keep position
// between 0 and size, so the subtraction in ReadFromMemory cannot wrap.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t position;
};

mpg123_ssize_t ReadFromMemory(void* handle, void* buffer, size_t bytes) {
    auto* reader = static_cast<MemoryReader*>(handle);
    // At the end of the image the count is 0, which mpg123 takes as the end of the file.
    size_t count = std::min(bytes, reader->size - reader->position);
    std::memcpy(buffer, reader->data + reader->position, count);
    reader->position += count;
    return static_cast<mpg123_ssize_t>(count);
}

off_t SeekInMemory(void* handle, off_t offset, int origin) {
    auto* reader = static_cast<MemoryReader*>(handle);
    off_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? off_t(reader->position) : off_t(reader->size);
    off_t target = base + offset;
    // The end itself is a valid target. A refused seek leaves the position unchanged.
    if (target < 0 || target > off_t(reader->size)) return -1;
    reader->position = size_t(target);
    return target;
}

}  // namespace

int DecodeMpegAudioImage(const void* data, size_t size, WaveFormat* format,
                         bool (*sink)(const void* pcm, size_t bytes, void* user), void* user) {
    // Unlike the running conversion, this decoder keeps its read-ahead, since it has the whole
    // image to search for frames.
    mpg123_handle* decoder = NewMpegDecoder(0);
    if (!decoder) return 2;
    MemoryReader reader{static_cast<const uint8_t*>(data), size, 0};
    long rate = 0;
    int channels = 0, encoding = 0;
    // Stays 1 until a first format is found, so a failure to set up or open the stream is also
    // reported as no audio.
    int result = 1;
    if (mpg123_format_none(decoder) == MPG123_OK && mpg123_format_all(decoder) == MPG123_OK &&
        mpg123_replace_reader_handle(decoder, ReadFromMemory, SeekInMemory, nullptr) == MPG123_OK &&
        mpg123_open_handle(decoder, &reader) == MPG123_OK) {
        // keep the stream's own rate and channels, always as 16-bit samples
        mpg123_format_none(decoder);
        for (long candidate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
            mpg123_format(decoder, candidate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        // Reads as far as the first usable frame to learn the format. The format is filled in
        // before the first sink call, so the sink may rely on it.
        if (mpg123_getformat(decoder, &rate, &channels, &encoding) == MPG123_OK) {
            format->formatTag = kWaveFormatPcm;
            format->channels = static_cast<uint16_t>(channels);
            format->samplesPerSecond = static_cast<uint32_t>(rate);
            format->blockAlign = static_cast<uint16_t>(channels * 2);
            format->bitsPerSample = 16;
            format->averageBytesPerSecond = format->samplesPerSecond * format->blockAlign;
            format->extraSize = 0;
            result = 0;
            for (;;) {
                off_t frame;
                unsigned char* audio = nullptr;
                size_t bytes = 0;
                int step = mpg123_decode_frame(decoder, &frame, &audio, &bytes);
                if (step == MPG123_DONE) break;
                if (step == MPG123_NEW_FORMAT) {
                    long newRate;
                    int newChannels, newEncoding;
                    mpg123_getformat(decoder, &newRate, &newChannels, &newEncoding);
                    // The notice can also come with unchanged values, which is no error. A real
                    // change has to end the decode because the caller gets one format for all
                    // pieces.
                    if (newRate != rate || newChannels != channels) {
                        result = 2;  // a change of format inside the stream
                        break;
                    }
                    continue;
                }
                if (step != MPG123_OK) {
                    result = 2;
                    break;
                }
                // The piece lies in the decoder's buffer and is valid only during the call, so the
                // sink must copy what it keeps. Pieces delivered before a result of 2 are not
                // taken back.
                if (bytes && !sink(audio, bytes, user)) {
                    result = 2;
                    break;
                }
            }
        }
    }
    // The failures above leave the loop by break rather than return, so each path after the
    // decoder's creation reaches this release while the reader still exists.
    mpg123_delete(decoder);
    return result;
}

}  // namespace platform
