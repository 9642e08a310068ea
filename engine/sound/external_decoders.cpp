// The two readers of the converter chain that hand the decoding to other code: Ogg Vorbis
// through vorbisfile reading the engine stream, and MPEG audio decoded whole into memory.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/sound/sound_internal.h"

// Connects two outside decoders to a PcmConverter, filling outputFormat, blockSize and kind so
// that later reads need not care which one is at work. Ogg data is decoded on demand: vorbisfile
// pulls bytes through the callbacks, and DecodeOggBlock leaves one block of PCM with its length in
// waiting. MPEG audio is decoded completely during the open, with GrowPcmBuffer gathering the
// output in decoded. A failed open gives back what it allocated, because the same converter is
// then handed to another reader. Seeking and sizing Ogg data rely on the format that OpenOggVorbis
// stored.
struct OggVorbisDecoder {
    OggVorbis_File file;
};

namespace {

// Serves both as the size of the converter's output block and as the limit passed to ov_read, so
// the two uses must stay equal or a decode could write past the block.
constexpr int kOggBlockBytes = 4096;
constexpr int kPcmGrowthStep = 1048576;

size_t OggReadCallback(void* buffer, size_t size, size_t count, void* source) {
    if (!source) return size_t(-1);
    auto* stream = static_cast<StreamSource*>(source);
    return stream->ops.read(buffer, size, count, stream->handle);
}

int OggSeekCallback(void* source, ogg_int64_t offset, int origin) {
    if (!source) return -1;
    auto* stream = static_cast<StreamSource*>(source);
    return stream->ops.seek(stream->handle, offset, origin);
}

long OggTellCallback(void* source) {
    auto* stream = static_cast<StreamSource*>(source);
    return static_cast<long>(stream->ops.tell(stream->handle));
}

// ov_clear calls this, and it leaves the stream open on purpose: the handle came with the
// converter's source, and another reader may still have to use it after a refusal here.
int OggCloseCallback(void*) {
    return 0;
}

}  // namespace

int OpenOggVorbis(PcmConverter* converter) {
    converter->oggOpen = 0;
    converter->oggWordSize = SoundSystem.oggWordSize;
    converter->ogg = static_cast<OggVorbisDecoder*>(TV_ALLOC_ZERO(sizeof(OggVorbisDecoder)));
    if (!converter->ogg) return -1;
    ov_callbacks callbacks = {OggReadCallback, OggSeekCallback, OggCloseCallback, OggTellCallback};
    if (ov_open_callbacks(&converter->source, &converter->ogg->file, nullptr, 0, callbacks) != 0) {
        TV_FREE(converter->ogg);
        converter->ogg = nullptr;
        return -1;
    }
    // From here on the vorbisfile state has to be released with ov_clear. Before this point the
    // open had failed and a plain free of the block is enough.
    converter->oggOpen = 1;
    vorbis_info* info = ov_info(&converter->ogg->file, -1);
    // Mono and stereo are the layouts accepted. A refusal goes through CloseOggVorbis because the
    // stream is already open at this point.
    if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0) {
        CloseOggVorbis(converter);
        return -1;
    }
    WaveFormat& format = converter->outputFormat;
    format.formatTag = platform::kWaveFormatPcm;
    format.channels = static_cast<uint16_t>(info->channels);
    format.samplesPerSecond = static_cast<uint32_t>(info->rate);
    // Stereo with a word size of 2 gives 4 bytes per sample frame, and at 44100 Hz that makes
    // 176400 bytes per second below.
    format.blockAlign = static_cast<uint16_t>(info->channels * converter->oggWordSize);
    format.bitsPerSample = static_cast<uint16_t>(converter->oggWordSize * 8);
    format.averageBytesPerSecond = format.blockAlign * format.samplesPerSecond;
    format.extraSize = 0;
    converter->blockSize = kOggBlockBytes;
    // Must come after the format is filled in, since the size is computed from
    // outputFormat.channels.
    converter->dataSize = GetOggPcmSize(converter);
    converter->kind = kConverterOggVorbis;
    return 0;
}

int DecodeOggBlock(PcmConverter* converter) {
    // PCM with one byte per sample is unsigned and wider PCM is signed, and ov_read has to be told
    // which to produce.
    int isSigned = converter->oggWordSize == 1 ? 0 : 1;
    for (;;) {
        int section = 0;
        long bytes = ov_read(&converter->ogg->file, reinterpret_cast<char*>(converter->block), kOggBlockBytes,
                             0, converter->oggWordSize, isSigned, &section);
        if (bytes == OV_HOLE) continue;  // a gap in the data: decoding goes on after it
        if (bytes <= 0) return -1;       // the end, or damage it cannot pass
        // ov_read may return fewer bytes than requested, so the real count is kept rather than the
        // block size.
        converter->waiting = static_cast<int>(bytes);
        return 0;
    }
}

int SeekOggVorbis(PcmConverter* converter, int sample) {
    if (ov_pcm_seek(&converter->ogg->file, sample) != 0) return -1;
    // SeekPcm has already checked that this product fits an int. Emptying the block afterwards
    // makes the next read decode from the new place instead of handing out old samples.
    converter->outputPosition = sample * converter->outputFormat.blockAlign;
    converter->waiting = 0;
    converter->readOffset = 0;
    return 0;
}

int GetOggPcmSize(PcmConverter* converter) {
    ogg_int64_t samples = ov_pcm_total(&converter->ogg->file, -1);
    // vorbisfile returns a negative code when the total can't be known, for example on a stream
    // without seeking; that becomes a size of 0.
    if (samples <= 0) return 0;
    int64_t bytes = samples * converter->outputFormat.channels * converter->oggWordSize;
    // The cap is 2147483644, the largest int divisible by 4, so a clipped size still ends on a
    // whole frame for frames of 1, 2 or 4 bytes.
    return static_cast<int>(std::min<int64_t>(bytes, INT32_MAX - INT32_MAX % 4));
}

void CloseOggVorbis(PcmConverter* converter) {
    if (converter->oggOpen) ov_clear(&converter->ogg->file);
    converter->oggOpen = 0;
    TV_FREE(converter->ogg);
    converter->ogg = nullptr;
}

namespace {

// Appends decoded PCM to the converter's block, growing it in steps of 1 MiB. A failed growth
// frees the block, which the open then reports.
bool GrowPcmBuffer(const void* pcm, size_t bytes, void* user) {
    auto* converter = static_cast<PcmConverter*>(user);
    if (!converter->decoded) return false;
    // Keeping one growth step below INT32_MAX means the capacity loop, which ends less than one
    // step above the needed size, can't overflow an int.
    if (int64_t{converter->decodedSize} + int64_t(bytes) > INT32_MAX - kPcmGrowthStep) {
        TV_FREE(converter->decoded);
        converter->decoded = nullptr;
        return false;
    }
    int needed = converter->decodedSize + static_cast<int>(bytes);
    // With a capacity of 10000000, 9999000 bytes stored and 4608 arriving, 10003608 are needed and
    // one step raises the capacity to 11048576.
    if (needed > converter->decodedCapacity) {
        int capacity = converter->decodedCapacity;
        while (capacity < needed) capacity += kPcmGrowthStep;
        auto* grown = static_cast<unsigned char*>(TV_ALLOC(capacity));
        if (grown) std::memcpy(grown, converter->decoded, converter->decodedSize);
        TV_FREE(converter->decoded);
        converter->decoded = grown;
        converter->decodedCapacity = capacity;
        if (!grown) return false;
    }
    std::memcpy(converter->decoded + converter->decodedSize, pcm, bytes);
    converter->decodedSize = needed;
    return true;
}

}  // namespace

int OpenMp3Whole(PcmConverter* converter) {
    converter->decoded = nullptr;
    converter->decodedSize = converter->decodedCapacity = converter->decodedRead = 0;
    int size = 0;
    int64_t length = converter->source.ops.seek(converter->source.handle, 0, 2) == 0
                         ? converter->source.ops.tell(converter->source.handle)
                         : -1;
    converter->source.ops.seek(converter->source.handle, 0, 0);
    // The tenfold first capacity computed below has to fit an int, which limits the source to
    // 214748364 bytes.
    if (length <= 0 || length > INT32_MAX / 10) return -1;
    auto* copy = static_cast<unsigned char*>(TV_ALLOC(length));
    if (!copy) return -1;
    size = static_cast<int>(converter->source.ops.read(copy, 1, size_t(length), converter->source.handle));

    // Starts with room for ten times the compressed size, so a 3 MB source reserves 30 MB and
    // GrowPcmBuffer reallocates only beyond that.
    converter->decodedCapacity = size * 10;
    converter->decoded = static_cast<unsigned char*>(TV_ALLOC(std::max(converter->decodedCapacity, 1)));
    if (!converter->decoded) {
        TV_FREE(copy);
        return WriteLogText("PCMデータを格納するメモリ領域の確保に失敗しました");
    }
    WaveFormat format;
    int result = platform::DecodeMpegAudioImage(copy, size_t(size), &format, GrowPcmBuffer, converter);
    TV_FREE(copy);
    // The lost buffer is tested before the general error, so running out of memory gets its own
    // message even if the decoder also returned a failure code.
    const char* failure = nullptr;
    if (result == 1)
        failure = "音声が含まれていないか、オーディオフォーマットの取得に失敗しました。";
    else if (!converter->decoded)
        failure = "PCMデータを格納するメモリ領域の再確保に失敗しました";
    else if (result != 0)
        failure = "MP3変換の途中でエラーが発生しました";
    else if (converter->decodedSize == 0)
        failure = "音声が含まれていないか、オーディオフォーマットの取得に失敗しました。";
    if (failure) {
        // ClosePcmConverter frees this block only for kConverterDecoded, a kind not yet set here,
        // so the failed open has to free it itself.
        TV_FREE(converter->decoded);
        converter->decoded = nullptr;
        return WriteLogText(failure);
    }
    converter->outputFormat = format;
    converter->kind = kConverterDecoded;
    converter->blockSize = static_cast<int>(format.averageBytesPerSecond);
    return 0;
}
