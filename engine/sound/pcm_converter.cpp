// The converter chain: turns a sound file read through a stream into plain PCM, trying the
// RIFF WAVE PCM reader, the compressed WAVE reader, Ogg Vorbis, MP3 frame by frame and MP3
// decoded whole, in that order.
#include <algorithm>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/sound/sound_internal.h"

namespace {

// Offers a source to each enabled reader in turn and gives callers one way to read, seek and
// measure the PCM. The reader that accepts it sets outputFormat, blockSize and kind, and the later
// calls branch on kind. ReadPcm hands out the waiting bytes of block from readOffset and calls
// FillBlock when none are left, while outputPosition counts PCM bytes from the start and is what
// SeekPcm compares with. Compressed input is kept in memory and passed to the platform conversion
// in small windows. OpenPcmConverter must succeed before reading or seeking, and ClosePcmConverter
// releases what the chosen reader holds.
constexpr int kChunkHeaderBytes = 8;
// A format chunk of exactly this size ends before the extra-size field, a case OpenWavePcm handles
// separately.
constexpr int kFormatChunkMinimum = 16;
constexpr int kFormatChunkMaximum = 65536;
// The most compressed bytes offered to one conversion call.
constexpr int kCompressedWindow = 2048;
// Measured in output bytes: with 4-byte frames, a target up to 3 frames away counts as already
// reached.
constexpr int kSeekTolerance = 16;

uint32_t ReadLittle32(const unsigned char* bytes) {
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more would
    // otherwise move into the sign bit of an int. The bytes 12 00 00 00 in hex give 18.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24;
}

// ---- Stream helpers

int64_t SourceTell(PcmConverter* converter) {
    return converter->source.ops.tell(converter->source.handle);
}

int SourceSeek(PcmConverter* converter, int64_t position) {
    return converter->source.ops.seek(converter->source.handle, position, 0);
}

size_t SourceRead(PcmConverter* converter, void* buffer, size_t bytes) {
    return converter->source.ops.read(buffer, 1, bytes, converter->source.handle);
}

// Leaves the stream at its start, not where it was, so a caller in the middle of the source has to
// seek again.
int64_t SourceLength(PcmConverter* converter) {
    converter->source.ops.seek(converter->source.handle, 0, 2);
    int64_t length = SourceTell(converter);
    SourceSeek(converter, 0);
    return length;
}

// Reads the whole source into a tracked block; null when it is empty, too large or memory runs out.
unsigned char* ReadWholeSource(PcmConverter* converter, int* size) {
    int64_t length = SourceLength(converter);
    if (length <= 0 || length > INT32_MAX) return nullptr;
    auto* copy = static_cast<unsigned char*>(TV_ALLOC(length));
    if (!copy) return nullptr;
    *size = static_cast<int>(SourceRead(converter, copy, size_t(length)));
    return copy;
}

// ---- RIFF WAVE

// Walks the chunks up to "data", keeping the format chunk. The format chunk's size is checked;
// the data chunk is cut to what the stream holds. Returns the format block (owned) or null.
unsigned char* WalkWaveChunks(PcmConverter* converter) {
    unsigned char header[12];
    if (SourceRead(converter, header, 12) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return nullptr;
    if (SourceRead(converter, header, kChunkHeaderBytes) != kChunkHeaderBytes) return nullptr;
    // One bext chunk may stand before the format chunk. Another kind of chunk in that place ends
    // the walk with null.
    if (std::memcmp(header, "bext", 4) == 0) {
        SourceSeek(converter, SourceTell(converter) + ReadLittle32(header + 4));
        if (SourceRead(converter, header, kChunkHeaderBytes) != kChunkHeaderBytes) return nullptr;
    }
    if (std::memcmp(header, "fmt ", 4) != 0) return nullptr;
    uint32_t formatSize = ReadLittle32(header + 4);
    if (formatSize < kFormatChunkMinimum || formatSize > kFormatChunkMaximum) return nullptr;
    converter->formatChunkPosition = static_cast<int>(SourceTell(converter));
    converter->formatChunkSize = static_cast<int>(formatSize);
    auto* format = static_cast<unsigned char*>(TV_ALLOC(formatSize));
    if (!format) return nullptr;
    if (SourceRead(converter, format, formatSize) != formatSize) {
        TV_FREE(format);
        return nullptr;
    }
    int64_t length = SourceLength(converter);
    // Chunks are padded to an even length. A format chunk at 20 with 18 bytes leads to 38, and so
    // does one with 17 bytes and its padding byte. The loop seeks to absolute positions because
    // SourceLength has just rewound the stream.
    int64_t position = converter->formatChunkPosition + int64_t{formatSize} + (formatSize & 1);
    for (;;) {
        if (SourceSeek(converter, position) != 0 ||
            SourceRead(converter, header, kChunkHeaderBytes) != kChunkHeaderBytes) {
            // A source that ends before a data chunk comes out here, and the format block must be
            // freed because no caller will receive it.
            TV_FREE(format);
            return nullptr;
        }
        uint32_t size = ReadLittle32(header + 4);
        position += kChunkHeaderBytes;
        if (std::memcmp(header, "data", 4) == 0) {
            converter->dataStart = static_cast<int>(position);
            // A header that claims 1000000 bytes when the stream holds 5000 more yields 5000,
            // which lets later code trust dataSize for allocations and reads.
            converter->dataSize = static_cast<int>(std::min<int64_t>(size, length - position));
            return format;
        }
        position += int64_t{size} + (size & 1);
    }
}

// Checks that the derived fields agree with each other, for example 2 channels of 16 bits need a
// blockAlign of 4. The byte rate is multiplied in 64 bits so that a huge rate can't wrap around
// into a match.
bool IsConsistentPcmFormat(const WaveFormat& format) {
    return format.channels >= 1 && (format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
           format.samplesPerSecond > 0 && format.blockAlign == format.channels * format.bitsPerSample / 8 &&
           format.averageBytesPerSecond == uint64_t{format.samplesPerSecond} * format.blockAlign;
}

// The read block of a PCM wave holds one second, but no more than this: a damaged header's
// rate must not size it (every rate the mixer plays fits).
constexpr uint32_t kWaveBlockLimit = 1 << 20;

int OpenWavePcm(PcmConverter* converter) {
    unsigned char* block = WalkWaveChunks(converter);
    if (!block) return -1;
    WaveFormat format = platform::ReadWaveFormat(block, converter->formatChunkSize);
    TV_FREE(block);
    // The short format chunk gets its sample width from the frame size: a blockAlign of 4 over 2
    // channels gives 2 bytes, so 16 bits. The division is skipped for zero channels, which the
    // consistency check then refuses.
    if (format.formatTag == platform::kWaveFormatPcm && converter->formatChunkSize == kFormatChunkMinimum) {
        format.extraSize = 0;
        if (format.channels)
            format.bitsPerSample = static_cast<uint16_t>(format.blockAlign / format.channels * 8);
    }
    if (format.formatTag != platform::kWaveFormatPcm || !IsConsistentPcmFormat(format)) return -1;
    converter->outputFormat = format;
    converter->outputFormat.extraSize = 0;
    // a trailing part of a sample frame is not sound
    converter->dataSize -= converter->dataSize % format.blockAlign;
    // FillBlock works out the remaining data from the stream position, so the stream has to stand
    // at the first sample before reading starts.
    SourceSeek(converter, converter->dataStart);
    converter->kind = kConverterWavePcm;
    converter->blockSize = static_cast<int>(std::min(format.averageBytesPerSecond, kWaveBlockLimit));
    return 0;
}

// Also the failure exit of both compressed readers. The pointers are cleared because the next
// reader receives the same converter and must not find freed blocks in it.
void CloseConversion(PcmConverter* converter) {
    platform::CloseAudioConversion(converter->conversion);
    converter->conversion = nullptr;
    TV_FREE(converter->sourceFormatBlock);
    converter->sourceFormatBlock = nullptr;
    TV_FREE(converter->compressedCopy);
    converter->compressedCopy = nullptr;
}

// Suggests the output format for the source format block and opens the conversion.
int StartConversion(PcmConverter* converter) {
    // Needs sourceFormatBlock and sourceFormatBytes to be set already. The suggested outputFormat
    // is what the conversion is then opened with, and kind changes only once both steps have
    // succeeded.
    if (!platform::SuggestPcmFormat(converter->sourceFormatBlock, converter->sourceFormatBytes,
                                    &converter->outputFormat) ||
        platform::OpenAudioConversion(converter->sourceFormatBlock, converter->sourceFormatBytes,
                                      converter->outputFormat, &converter->conversion) != platform::kAudioOk)
        return -1;
    converter->compressedUsed = 0;
    converter->kind = kConverterCompressed;
    return 0;
}

int OpenWaveCompressed(PcmConverter* converter) {
    unsigned char* block = WalkWaveChunks(converter);
    if (!block) return -1;
    // Ownership of the format block passes to the converter here, so each failure below goes
    // through CloseConversion. The block is kept because a backward seek reopens the conversion
    // from it.
    converter->sourceFormatBlock = block;
    converter->sourceFormatBytes = converter->formatChunkSize;
    WaveFormat format = platform::ReadWaveFormat(block, converter->formatChunkSize);
    if (format.channels < 1 || format.samplesPerSecond == 0 || format.blockAlign == 0) {
        CloseConversion(converter);
        return -1;
    }
    converter->compressedSize = converter->dataSize;
    converter->compressedOffset = 0;
    converter->compressedCopy = static_cast<unsigned char*>(TV_ALLOC(std::max(converter->dataSize, 1)));
    // The order matters: the copy must be allocated and completely read before the conversion is
    // started, and a short read counts as failure.
    if (!converter->compressedCopy || SourceSeek(converter, converter->dataStart) != 0 ||
        SourceRead(converter, converter->compressedCopy, converter->dataSize) !=
            size_t(converter->dataSize) ||
        StartConversion(converter) != 0) {
        CloseConversion(converter);
        return -1;
    }
    SourceSeek(converter, converter->dataStart);
    // -1 means that the number of samples is unknown, which makes GetPcmSize ask the platform for
    // a converted size instead.
    converter->totalSamples = -1;
    converter->blockSize = static_cast<int>(converter->outputFormat.averageBytesPerSecond);
    return 0;
}

// ---- MP3 through the conversion, frame by frame

constexpr int kBitRates[2][3][16] = {
    // MPEG-2: Layer I, II, III
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    // MPEG-1
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};
// Indexed by the MPEG-1 flag and the two rate bits of the header. Bit value 3 has no column and is
// refused by ParseMp3FrameHeader before the lookup.
constexpr int kSampleRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

// Finds the next frame sync from a position: a 0xFF byte followed by one of 0xF0 or more.
int FindFrameSync(const unsigned char* data, int from, int end) {
    // Two matching bytes can also occur inside other data, so a hit is only a candidate until
    // ParseMp3FrameHeader accepts it.
    for (int at = from; at + 1 < end; ++at)
        if (data[at] == 0xFF && data[at + 1] >= 0xF0) return at;
    return -1;
}

int OpenMp3Compressed(PcmConverter* converter) {
    int size = 0;
    unsigned char* data = ReadWholeSource(converter, &size);
    if (!data) return -1;
    int framesStart = 0;
    if (size >= 10 && std::memcmp(data, "ID3", 3) == 0) {
        // The tag length is stored as four groups of 7 bits and doesn't count the 10-byte tag
        // header. Length bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the frames start at 267.
        framesStart = 10 + (data[6] << 21) + (data[7] << 14) + (data[8] << 7) + data[9];
        // Version 4 of the tag can carry a 10-byte footer, announced by this flag and not included
        // in the length.
        if (data[3] == 4 && (data[5] & 0x10)) framesStart += 10;
    }
    int dataEnd = size;
    // An ID3v1 tag fills the last 128 bytes and isn't audio, so the frame walk stops before it.
    if (size > 128 && std::memcmp(data + size - 128, "TAG", 3) == 0) dataEnd = size - 128;

    Mp3FrameInfo first = {};
    int dataStart = -1;
    int walkEnd = -1;
    int64_t totalSamples = 0;
    for (int at = framesStart; at >= 0 && at < dataEnd;) {
        at = FindFrameSync(data, at, dataEnd);
        if (at < 0 || at + 4 > dataEnd) break;
        Mp3FrameInfo frame;
        if (ParseMp3FrameHeader(data + at, &frame) != 0 || frame.frameBytes <= 0) {
            if (dataStart < 0) break;  // the first frame must be whole and plain
            ++at;                      // junk between frames that only looked like a sync
            continue;
        }
        if (dataStart < 0) {
            // The first accepted frame fixes the start of the data and describes the channels,
            // rates and frame size given to the conversion.
            dataStart = at;
            first = frame;
        }
        // Frames are counted one by one, so the total also holds when the bit rate changes from
        // frame to frame.
        totalSamples += frame.samples;
        // The last frame may be cut off by the end of the data, and the walk must not claim bytes
        // beyond it.
        walkEnd = std::min(at + frame.frameBytes, dataEnd);
        at += frame.frameBytes;
    }
    if (dataStart < 0) {
        TV_FREE(data);
        return -1;
    }

    // At least 30 bytes are needed: 18 for the wave format and the 12 extra bytes written below at
    // offsets 18 to 29.
    int formatBytes = static_cast<int>(std::max(platform::kLargestAudioFormatBytes, size_t{30}));
    converter->sourceFormatBlock = static_cast<unsigned char*>(TV_ALLOC_ZERO(formatBytes));
    converter->sourceFormatBytes = formatBytes;
    // Handing over the file copy before the allocation is checked lets CloseConversion free it on
    // failure.
    converter->compressedCopy = data;
    if (!converter->sourceFormatBlock) {
        CloseConversion(converter);
        return -1;
    }
    WaveFormat format;
    format.formatTag = platform::kWaveFormatMpegLayer3;
    format.channels = static_cast<uint16_t>(first.channels);
    format.samplesPerSecond = static_cast<uint32_t>(first.sampleRate);
    format.averageBytesPerSecond = static_cast<uint32_t>(first.bitRate / 8);
    format.blockAlign = 1;
    format.bitsPerSample = 0;
    format.extraSize = 12;
    unsigned char* block = converter->sourceFormatBlock;
    platform::WriteWaveFormat(format, block);
    auto put = [&](int at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) block[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    put(18, 1, 2);                 // identifier: MPEG
    put(20, first.padding, 4);     // flags
    put(24, first.frameBytes, 2);  // block size
    put(26, 1, 2);                 // frames per block
    put(28, 700, 2);               // codec delay
    converter->dataStart = dataStart;
    // Covers everything from the first frame to the end of the last accepted one, including junk
    // in between, but not the tags around them.
    converter->dataSize = walkEnd - dataStart;
    converter->compressedOffset = dataStart;
    converter->compressedSize = converter->dataSize;
    if (StartConversion(converter) != 0) {
        CloseConversion(converter);
        return -1;
    }
    converter->totalSamples = static_cast<int>(std::min<int64_t>(totalSamples, INT32_MAX));
    // Room for one and a third seconds of output: 176400 bytes per second give a block of 235200.
    converter->blockSize = static_cast<int>(converter->outputFormat.averageBytesPerSecond * 4 / 3);
    return 0;
}

// One block of the conversion; -1 at the end.
int ConvertCompressedBlock(PcmConverter* converter) {
    if (converter->compressedUsed >= converter->compressedSize) return -1;
    uint32_t sourceUsed = 0, outputUsed = 0;
    int window = std::min(kCompressedWindow, converter->compressedSize - converter->compressedUsed);
    const unsigned char* source =
        converter->compressedCopy + converter->compressedOffset + converter->compressedUsed;
    if (platform::ConvertAudio(converter->conversion, source, window, converter->block, converter->blockSize,
                               &sourceUsed, &outputUsed) != platform::kAudioOk ||
        outputUsed == 0) {
        // A failed call, or one without output, marks all input as used. Further calls then stop
        // at the first test and don't retry the same bytes.
        converter->compressedUsed = converter->compressedSize;
        return -1;
    }
    // The conversion may take less than the window it was offered. Only what it used is counted,
    // so the rest is offered again next time.
    converter->compressedUsed += static_cast<int>(sourceUsed);
    converter->waiting = static_cast<int>(outputUsed);
    return 0;
}

// Fills the output block by kind; -1 at the end.
int FillBlock(PcmConverter* converter) {
    // Called when the block has been used up. Both fields are reset first so that a failed fill
    // leaves nothing to hand out.
    converter->readOffset = 0;
    converter->waiting = 0;
    switch (converter->kind) {
        case kConverterWavePcm: {
            // The stream position is the only record of progress for this kind. A seek past the
            // data makes the remainder zero or negative and reads as the end.
            int64_t left = converter->dataStart + int64_t{converter->dataSize} - SourceTell(converter);
            if (left <= 0) return -1;
            int count = static_cast<int>(std::min<int64_t>(left, converter->blockSize));
            converter->waiting = static_cast<int>(SourceRead(converter, converter->block, count));
            return converter->waiting > 0 ? 0 : -1;
        }
        case kConverterCompressed:
            return ConvertCompressedBlock(converter);
        case kConverterOggVorbis:
            return DecodeOggBlock(converter);
        case kConverterDecoded: {
            int count = std::min(converter->blockSize, converter->decodedSize - converter->decodedRead);
            if (count <= 0) return -1;
            std::memcpy(converter->block, converter->decoded + converter->decodedRead, count);
            converter->decodedRead += count;
            converter->waiting = count;
            return 0;
        }
    }
    return -1;
}

int OpenReader(PcmConverter* converter, int reader) {
    switch (reader) {
        case 0:
            return OpenWavePcm(converter);
        case 1:
            return OpenWaveCompressed(converter);
        case 2:
            return OpenOggVorbis(converter);
        case 3:
            return OpenMp3Compressed(converter);
        default:
            return OpenMp3Whole(converter);
    }
}

}  // namespace

int ParseMp3FrameHeader(const unsigned char* header, Mp3FrameInfo* info) {
    // -2 means there is no sync and -1 a header that can't be used. In both cases info is left
    // untouched.
    if (header[0] != 0xFF || (header[1] & 0xF0) != 0xF0) return -2;
    int mpeg1 = (header[1] >> 3) & 1;
    int layerBits = (header[1] >> 1) & 3;
    int bitRateIndex = header[2] >> 4;
    int sampleRateIndex = (header[2] >> 2) & 3;
    // free-format frames (index 0) carry no bit rate to size them by
    if (layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || sampleRateIndex == 3) return -1;
    info->mpeg1 = mpeg1;
    // The layer bits count downwards: 3 is Layer I, 2 is Layer II and 1 is Layer III.
    info->layer = 4 - layerBits;
    // The table holds kilobits per second. Header bytes FF FB 90 in hex select MPEG-1 Layer III
    // with bit rate index 9, so 128000 bits per second, and sample rate index 0, so 44100 Hz.
    info->bitRate = kBitRates[mpeg1][info->layer - 1][bitRateIndex] * 1000;
    info->sampleRate = kSampleRates[mpeg1][sampleRateIndex];
    info->padding = (header[2] >> 1) & 1;
    info->channels = (header[3] >> 6) == 3 ? 1 : 2;
    if (info->layer == 1) {
        info->samples = 384;
        info->frameBytes = (12 * info->bitRate / info->sampleRate + info->padding) * 4;
    } else if (info->layer == 3 && !mpeg1) {
        info->samples = 576;
        // MPEG-2 Layer III frames carry half as many samples, so the factor is halved too: 64000
        // bits per second at 22050 Hz gives 208 bytes.
        info->frameBytes = 72 * info->bitRate / info->sampleRate + info->padding;
    } else {
        info->samples = 1152;
        // The division drops the fraction: 144 * 128000 / 44100 gives 417 bytes, or 418 with
        // padding.
        info->frameBytes = 144 * info->bitRate / info->sampleRate + info->padding;
    }
    return 0;
}

int OpenPcmConverter(const StreamSource* source, PcmConverter* converter) {
    *converter = PcmConverter{};
    converter->oldDecoderSelector = SoundSystem.oldDecoderSelector;
    // Only the stream record is copied. The handle behind it stays open when the converter is
    // closed, so it remains the caller's to close.
    converter->source = *source;
    converter->preConversionTarget = 0;
    SourceSeek(converter, 0);
    int reader = 0;
    for (; reader < 5; ++reader) {
        // Bit n switches off reader n as numbered in OpenReader, so a value of 4 skips Ogg Vorbis.
        if (SoundSystem.converterDisableBits & (1 << reader)) continue;
        if (OpenReader(converter, reader) == 0) break;
        // A reader that refused has moved the stream, and the next one expects to start at the
        // first byte.
        SourceSeek(converter, 0);
    }
    if (reader == 5) return -1;
    converter->block = static_cast<unsigned char*>(TV_ALLOC(std::max(converter->blockSize, 1)));
    // Set before the block is checked because ClosePcmConverter ignores a converter that isn't
    // initialised, and the reader's own memory would then stay allocated.
    converter->initialised = 1;
    if (!converter->block) {
        ClosePcmConverter(converter);
        return -1;
    }
    converter->endFlag = 0;
    converter->waiting = 0;
    converter->readOffset = 0;
    converter->outputPosition = 0;
    return 0;
}

int ReadPcm(PcmConverter* converter, void* buffer, int bytes) {
    if (!converter->initialised) return -1;
    if (converter->endFlag || bytes <= 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    int delivered = 0;
    while (delivered < bytes) {
        // When no more can be produced, the bytes gathered so far are still returned. Later calls
        // give 0 until SeekPcm clears endFlag.
        if (converter->waiting == 0 && FillBlock(converter) != 0) {
            converter->endFlag = 1;
            break;
        }
        // A request for 10000 bytes from full blocks of 4096 copies 4096, 4096 and 1808 bytes,
        // leaving 2288 waiting for the next call.
        int count = std::min(converter->waiting, bytes - delivered);
        std::memcpy(out + delivered, converter->block + converter->readOffset, count);
        converter->readOffset += count;
        converter->waiting -= count;
        converter->outputPosition += count;
        delivered += count;
    }
    return delivered;
}

int SeekPcm(PcmConverter* converter, int sample) {
    if (!converter->initialised) return -1;
    // Cleared first so that reading can continue after the end was reached, even if the target is
    // close enough to need no move.
    converter->endFlag = 0;
    int64_t target = int64_t{sample} * converter->outputFormat.blockAlign;
    if (target < 0 || target > INT32_MAX) return -1;
    if (std::abs(target - converter->outputPosition) < kSeekTolerance) return 0;
    switch (converter->kind) {
        case kConverterWavePcm:
            SourceSeek(converter, converter->dataStart + target);
            converter->waiting = 0;
            converter->readOffset = 0;
            converter->outputPosition = static_cast<int>(target);
            return 0;
        case kConverterCompressed: {
            // The conversion runs only forward and keeps state between calls, so a smaller target
            // means starting again from the first compressed byte.
            if (target < converter->outputPosition) {
                // back to the start with a fresh conversion
                platform::CloseAudioConversion(converter->conversion);
                converter->conversion = nullptr;
                if (platform::OpenAudioConversion(converter->sourceFormatBlock, converter->sourceFormatBytes,
                                                  converter->outputFormat,
                                                  &converter->conversion) != platform::kAudioOk)
                    return -1;
                converter->compressedUsed = 0;
                converter->waiting = 0;
                converter->readOffset = 0;
                converter->outputPosition = 0;
            }
            // forward: skip within the waiting block, then convert and discard whole blocks
            while (target >= converter->outputPosition + converter->waiting) {
                // From position 1000 with 4000 waiting, a target of 12000 passes 5000, then 11000
                // after a block of 6000, and stops inside the next block, where 1000 bytes are
                // skipped.
                converter->outputPosition += converter->waiting;
                if (ConvertCompressedBlock(converter) != 0) {
                    // A failed conversion leaves waiting as it was, so it is cleared here to keep
                    // the passed block from being delivered after a later seek.
                    converter->waiting = 0;
                    converter->endFlag = 1;
                    return 0;
                }
                converter->readOffset = 0;
            }
            int skip = static_cast<int>(target - converter->outputPosition);
            converter->readOffset += skip;
            converter->waiting -= skip;
            converter->outputPosition = static_cast<int>(target);
            return 0;
        }
        case kConverterOggVorbis:
            // vorbisfile seeks by sample, so the sample number is passed on and not the byte
            // target.
            return SeekOggVorbis(converter, sample);
        case kConverterDecoded:
            converter->outputPosition = static_cast<int>(target);
            // The read index is held to the end of the decoded data, so a target beyond it makes
            // the next fill report the end.
            converter->decodedRead = static_cast<int>(std::min<int64_t>(target, converter->decodedSize));
            converter->waiting = 0;
            converter->readOffset = 0;
            return 0;
    }
    return -1;
}

int GetPcmFormat(PcmConverter* converter, WaveFormat* format) {
    *format = converter->outputFormat;
    return 0;
}

int GetPcmSize(PcmConverter* converter) {
    switch (converter->kind) {
        case kConverterWavePcm:
            return converter->dataSize;
        case kConverterCompressed:
            // MP3 sources have a sample total from the frame walk. Compressed waves have none, and
            // their size comes from the platform's figure for the compressed length.
            if (converter->totalSamples >= 0)
                return static_cast<int>(std::min<int64_t>(
                    int64_t{converter->totalSamples} * converter->outputFormat.blockAlign, INT32_MAX));
            return static_cast<int>(
                platform::GetConvertedSize(converter->conversion, converter->compressedSize));
        case kConverterOggVorbis:
            return GetOggPcmSize(converter);
        case kConverterDecoded:
            return converter->decodedSize;
    }
    return 0;
}

int ReadWholePcm(PcmConverter* converter, WaveFormat* format, unsigned char** block, int* bytes) {
    int size = GetPcmSize(converter);
    auto* pcm = static_cast<unsigned char*>(TV_ALLOC(std::max(size, 1)));
    if (!pcm) return -1;
    SeekPcm(converter, 0);
    int delivered;
    if (converter->kind == kConverterWavePcm) {
        // the data size was cut to what the stream holds, so one read fills it
        SourceSeek(converter, converter->dataStart);
        delivered = static_cast<int>(SourceRead(converter, pcm, size));
        converter->outputPosition = delivered;
        converter->waiting = 0;
    } else {
        // The size may be a calculated figure, so the number of bytes delivered is what the caller
        // gets as the length. The block itself passes to the caller, who has to free it.
        delivered = ReadPcm(converter, pcm, size);
    }
    *format = converter->outputFormat;
    *block = pcm;
    *bytes = std::max(delivered, 0);
    return 0;
}

int ClosePcmConverter(PcmConverter* converter) {
    if (!converter->initialised) return -1;
    TV_FREE(converter->block);
    converter->block = nullptr;
    // A PCM wave needs no case here, since the output block freed above is the only memory it
    // holds.
    switch (converter->kind) {
        case kConverterCompressed:
            CloseConversion(converter);
            break;
        case kConverterOggVorbis:
            CloseOggVorbis(converter);
            break;
        case kConverterDecoded:
            TV_FREE(converter->decoded);
            converter->decoded = nullptr;
            break;
    }
    // A second close then returns -1 without freeing again.
    converter->initialised = 0;
    return 0;
}
