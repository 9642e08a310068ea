// Stream sounds: one looping buffer of one second, refilled ahead of the play cursor from up to
// three files played one after the other, by the streaming thread or by the message pump.
#include <algorithm>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_internal.h"

namespace {

constexpr int kStreamThreadPeriodMilliseconds = 30;
constexpr int kTargetLead = 192;  // in 1/512 s: 0.375 s

// The sizes of a stream, in bytes of its PCM format.
struct StreamSizes {
    int align;      // A
    int perSecond;  // R
    int buffer;     // S: one second in whole blocks
    int prime;      // P: 0.75 s, rounded down to whole blocks
    int guard;      // G: 0.75 s, rounded up
    int step;       // E: 1/8 s, rounded down
};

StreamSizes SizesOf(const WaveFormat& format) {
    StreamSizes sizes;
    uint32_t align = format.blockAlign ? format.blockAlign : 1;
    uint32_t perSecond = format.averageBytesPerSecond;
    uint32_t threeQuarters = perSecond * 192 / 256;
    sizes.align = static_cast<int>(align);
    sizes.perSecond = static_cast<int>(perSecond);
    sizes.buffer = static_cast<int>(align * (((perSecond & 0xFFFFFF) + align - 1) / align));
    sizes.prime = static_cast<int>(align * (threeQuarters / align));
    sizes.guard = static_cast<int>(align * ((threeQuarters + align - 1) / align));
    sizes.step = static_cast<int>(align * ((perSecond / 8) / align));
    return sizes;
}

// A locked range of the stream buffer and how much of it has been written.
struct StreamLock {
    int start;
    unsigned char* part1;
    int part1Size;
    unsigned char* part2;
    int part2Size;
    int written1;
    int written2;
    int free1;
    int free2;
};

int NextBufferPosition(const StreamLock& lock) {
    return lock.free1 > 0 ? lock.start + lock.part1Size - lock.free1 : lock.part2Size - lock.free2;
}

int Written(const StreamLock& lock) {
    return lock.written1 + lock.written2;
}

int LockStream(SoundBuffer* buffer, int start, int bytes, StreamLock* lock) {
    void *part1, *part2;
    uint32_t size1, size2;
    if (bytes <= 0 || SoundBufferLock(buffer, start, bytes, &part1, &size1, &part2, &size2) != 0) return -1;
    *lock = {start,      static_cast<unsigned char*>(part1),
             int(size1), static_cast<unsigned char*>(part2),
             int(size2), 0,
             0,          int(size1),
             int(size2)};
    return 0;
}

void UnlockStream(SoundBuffer* buffer, const StreamLock& lock) {
    SoundBufferUnlock(buffer, lock.part1, lock.written1, lock.part2, lock.written2);
}

// Silence (127 for 8-bit data, 0 otherwise), part 1 before part 2.
void FillStreamSilence(const WaveFormat& format, StreamLock* lock, int bytes) {
    int value = format.bitsPerSample == 8 ? 127 : 0;
    int first = std::min(bytes, lock->free1);
    std::memset(lock->part1 + lock->written1, value, first);
    lock->written1 += first;
    lock->free1 -= first;
    int second = std::min(bytes - first, lock->free2);
    if (second > 0) {
        std::memset(lock->part2 + lock->written2, value, second);
        lock->written2 += second;
        lock->free2 -= second;
    }
}

// Copies up to limit bytes of PCM into the free parts; stops at the first read that gives nothing.
int CopyPcmIntoLock(PcmConverter* converter, StreamLock* lock, int limit) {
    int copied = 0;
    while (copied < limit) {
        bool first = lock->free1 > 0;
        if (!first && lock->free2 <= 0) break;
        unsigned char* at = first ? lock->part1 + lock->written1 : lock->part2 + lock->written2;
        int room = std::min(first ? lock->free1 : lock->free2, limit - copied);
        int got = ReadPcm(converter, at, room);
        if (got <= 0) break;
        (first ? lock->written1 : lock->written2) += got;
        (first ? lock->free1 : lock->free2) -= got;
        copied += got;
    }
    return copied;
}

// The stream buffer of an entry (its own, or its owner's) and the field naming its current user.
SoundBuffer* StreamBufferOf(SoundEntry* entry, int** user) {
    SoundEntry* owner = entry->shareOwner != -1 ? GetSoundEntry(entry->shareOwner) : entry;
    if (!owner) return nullptr;
    *user = &owner->currentUser;
    return &owner->buffers[0];
}

bool IsBufferAvailable(int handle, SoundEntry* entry) {
    int* user;
    return StreamBufferOf(entry, &user) && (*user == -1 || *user == handle);
}

// Takes the stream buffer for a handle: with take, another user's stream is stopped.
SoundBuffer* AcquireStreamBuffer(int handle, SoundEntry* entry, int take) {
    if (entry->kind != kSoundStream) return &entry->buffers[0];
    int* user;
    SoundBuffer* buffer = StreamBufferOf(entry, &user);
    if (!buffer) return nullptr;
    if (*user != -1 && *user != handle) {
        if (!take) return nullptr;
        StopStreamSound(*user);
    }
    *user = handle;
    return buffer;
}

bool IsBufferPlaying(SoundBuffer* buffer) {
    uint32_t status = 0;
    return SoundBufferGetStatus(buffer, &status) == 0 && (status & platform::kBufferStatusPlaying);
}

// Distance going forward from one buffer position to another.
int ForwardDistance(int from, int to, int size) {
    return to >= from ? to - from : to + size - from;
}

void UpdateStreamPlayPosition(int handle, SoundEntry* entry, int cursor) {
    if (!entry->started || !IsBufferAvailable(handle, entry)) return;
    int* user;
    SoundBuffer* buffer = StreamBufferOf(entry, &user);
    if (cursor == -1) cursor = SoundBufferGetPlayCursor(buffer);
    int last = entry->lastCursor;
    if (cursor < 0 || cursor == last) return;
    int size = entry->streamBufferSize;
    int loopAt = entry->loopBufferPosition;
    bool crossed = cursor > last ? (last < loopAt && loopAt <= cursor) : (loopAt > last || loopAt <= cursor);
    if (entry->wrapped && crossed) {
        entry->bytesPlayed = entry->loopPoint + ForwardDistance(loopAt, cursor, size);
        entry->wrapped = 0;
    } else {
        entry->bytesPlayed += ForwardDistance(last, cursor, size);
    }
    entry->lastCursor = cursor;
}

void SeekFile(StreamSoundFile* file, int sample) {
    SeekPcm(&file->converter, sample);
}

// The data has run out: silence follows, and the buffer stops once the cursor has passed it.
void MarkStreamEnd(SoundEntry* entry, StreamLock* lock, int cursor) {
    entry->endedOnce = 1;
    entry->endPending = 1;
    entry->endBufferPosition = NextBufferPosition(*lock);
    entry->endCursor = cursor;
    FillStreamSilence(entry->format, lock, SizesOf(entry->format).step);
}

// Called when the current file gave nothing: loops it, moves to the next file, wraps a loop play
// to the first file, or marks the end (-1).
int AdvanceStreamFile(SoundEntry* entry, StreamLock* lock, int cursor) {
    StreamSoundFile* file = &entry->files[entry->currentFile];
    int align = entry->format.blockAlign;
    ++entry->loopsDone;
    if (file->loopCount == -1) {
        if (!entry->wrapped) {
            entry->filePosition = file->loopStartSample * align;
            entry->loopPoint = entry->filePosition;
            entry->wrapped = 1;
            entry->loopBufferPosition = NextBufferPosition(*lock);
            SeekFile(file, file->loopStartSample);
        }
        return 0;
    }
    if (entry->loopsDone <= file->loopCount) {
        entry->filePosition = 0;
        SeekFile(file, 0);
        return 0;
    }
    bool lastFile = entry->currentFile == entry->fileCount - 1;
    if (lastFile && entry->lastPlayType == kPlayTypeLoop && entry->wrapped) return 0;
    entry->loopsDone = 0;
    if (!lastFile) {
        ++entry->currentFile;
        entry->filePosition = 0;
        SeekFile(&entry->files[entry->currentFile], 0);
        return 0;
    }
    entry->endedOnce = 1;
    if (entry->lastPlayType == kPlayTypeLoop) {
        entry->currentFile = 0;
        entry->loopPoint = 0;
        entry->wrapped = 1;
        entry->loopBufferPosition = NextBufferPosition(*lock);
        entry->filePosition = 0;
        SeekFile(&entry->files[0], 0);
        return 0;
    }
    MarkStreamEnd(entry, lock, cursor);
    return -1;
}

// Writes PCM of the current files into the lock until it is full or the end is marked.
void FillStreamLock(SoundEntry* entry, StreamLock* lock, int cursor) {
    int advancesWithoutData = 0;
    int left = lock->free1 + lock->free2;
    while (left > 0 && !entry->endPending) {
        int before = entry->currentFile;
        StreamSoundFile* file = &entry->files[before];
        int chunk = left;
        if (file->endLimitSample != -1)
            chunk = std::min(chunk, file->endLimitSample * entry->format.blockAlign - entry->filePosition);
        int got = chunk > 0 ? CopyPcmIntoLock(&file->converter, lock, chunk) : 0;
        if (got == 0) {
            AdvanceStreamFile(entry, lock, cursor);
            // files that give nothing at all would otherwise be looped through for ever
            if (++advancesWithoutData > 2 * kMaxStreamFiles && !entry->endPending)
                MarkStreamEnd(entry, lock, cursor);
        } else {
            advancesWithoutData = 0;
            left -= got;
            entry->filePosition += got;
        }
        if (entry->currentFile == before &&
            (file->endLimitSample == -1 ||
             entry->filePosition >= file->endLimitSample * entry->format.blockAlign))
            break;
    }
}

void ResetStreamToStart(SoundEntry* entry) {
    entry->filePosition = 0;
    entry->bytesPlayed = 0;
    entry->wrapped = 0;
    entry->loopsDone = 0;
    entry->currentFile = 0;
    entry->started = 0;
}

// The cursor must lie between the guard and the write position (going forward).
bool IsCursorInZone(const SoundEntry* entry, int cursor) {
    int write = entry->writePosition;
    int guard = entry->guardPosition;
    if (write > guard) return guard <= cursor && cursor <= write;
    if (write < guard) return cursor >= guard || cursor <= write;
    return false;
}

// After writing: the write position moves on and the guard follows it at G behind.
void AdvanceWritePosition(SoundEntry* entry, int written) {
    StreamSizes sizes = SizesOf(entry->format);
    entry->writePosition = (entry->writePosition + written) % entry->streamBufferSize;
    entry->guardPosition = entry->writePosition - sizes.guard;
    if (entry->guardPosition < 0) entry->guardPosition += entry->streamBufferSize;
}

// Reads a whole stream into a tracked block.
int ReadStreamToMemory(const StreamSource* source, unsigned char** block, int* size) {
    source->ops.seek(source->handle, 0, 2);
    int64_t length = source->ops.tell(source->handle);
    source->ops.seek(source->handle, 0, 0);
    *block = length > 0 && length <= INT32_MAX ? static_cast<unsigned char*>(TV_ALLOC(length)) : nullptr;
    if (!*block) return WriteLogText("ストリームの読み込みに必要なメモリの確保に失敗しました");
    *size = static_cast<int>(source->ops.read(*block, 1, size_t(length), source->handle));
    return 0;
}

// A RIFF WAVE image of a format block and PCM in one allocation.
int MakeWavImage(unsigned char** image, int* size, const WaveFormat& format, const unsigned char* pcm,
                 int pcmSize) {
    const int formatSize = static_cast<int>(platform::kWaveFormatBytes);
    int64_t total = int64_t{formatSize} + pcmSize + 28;
    *image = total <= INT32_MAX ? static_cast<unsigned char*>(TV_ALLOC(total)) : nullptr;
    if (!*image) return WriteLogText("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
    unsigned char* at = *image;
    auto put32 = [&](uint32_t value) {
        for (int i = 0; i < 4; ++i) *at++ = static_cast<unsigned char>(value >> (8 * i));
    };
    auto tag = [&](const char* text) {
        std::memcpy(at, text, 4);
        at += 4;
    };
    tag("RIFF");
    put32(static_cast<uint32_t>(total - 8));
    tag("WAVE");
    tag("fmt ");
    put32(formatSize);
    platform::WriteWaveFormat(format, at);
    at += formatSize;
    tag("data");
    put32(pcmSize);
    std::memcpy(at, pcm, pcmSize);
    *size = static_cast<int>(total);
    return 0;
}

// Opens a file's converter on a memory stream over its own image.
int OpenFileOnImage(StreamSoundFile* file) {
    MemoryStream* stream = OpenMemoryStream(file->image, file->imageSize);
    if (!stream) return -1;
    file->imageSource = MakeMemoryStreamSource(stream);
    if (OpenPcmConverter(&file->imageSource, &file->converter) != 0) {
        CloseMemoryStream(file->imageSource.handle);
        file->imageSource = {};
        return -1;
    }
    return 0;
}

// Decodes the whole source and keeps it as a PCM WAVE image.
int DecodeIntoWavImage(const StreamSource* source, StreamSoundFile* file) {
    unsigned char* copy;
    int copySize;
    if (ReadStreamToMemory(source, &copy, &copySize) != 0)
        return WriteLogText("音声データの読み込みに失敗しました");
    MemoryStream* stream = OpenMemoryStream(copy, copySize);
    StreamSource copySource = stream ? MakeMemoryStreamSource(stream) : StreamSource{};
    PcmConverter converter;
    WaveFormat format;
    unsigned char* pcm = nullptr;
    int pcmSize = 0;
    bool decoded = stream && OpenPcmConverter(&copySource, &converter) == 0;
    if (decoded) {
        decoded = ReadWholePcm(&converter, &format, &pcm, &pcmSize) == 0;
        ClosePcmConverter(&converter);
    }
    if (stream) CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
    TV_FREE(copy);
    if (!decoded) return WriteLogText("音声データの変換に失敗しました");
    int made = MakeWavImage(&file->image, &file->imageSize, format, pcm, pcmSize);
    TV_FREE(pcm);
    if (made != 0) return -1;
    return OpenFileOnImage(file);
}

void ReleaseStreamFile(StreamSoundFile* file, bool openedFromImage) {
    ClosePcmConverter(&file->converter);
    if (file->type == 3 && openedFromImage) file->converter.source.ops.close(file->converter.source.handle);
    TV_FREE(file->image);
    file->image = nullptr;
    if (file->imageSource.handle) file->imageSource.ops.close(file->imageSource.handle);
    file->imageSource = {};
}

}  // namespace

void ReleaseStreamFiles(SoundEntry* entry) {
    for (int i = 0; i < entry->fileCount; ++i) ReleaseStreamFile(&entry->files[i], entry->openedFromImage[i]);
    entry->fileCount = 0;
}

int AddSreamSound(const StreamSource* source, int loopCount, int handle, int type, int* ownsStream,
                  int shareHandle) {
    EnterSoundLock();
    SoundEntry* entry = GetSoundEntry(handle);
    auto fail = [](const char* message) {
        if (message) WriteLogText(message);
        LeaveSoundLock();
        return -1;
    };
    if (!entry) return fail(nullptr);
    if (entry->fileCount > 0) {
        if (entry->kind != kSoundStream)
            return fail("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
        int* user;
        SoundBuffer* buffer = StreamBufferOf(entry, &user);
        if (buffer && IsBufferPlaying(buffer))
            return fail("既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
        if (entry->fileCount >= kMaxStreamFiles)
            return fail("ストリーム風サウンドの制御データ領域がいっぱいです\n");
    }
    StreamSoundFile* file = &entry->files[entry->fileCount];
    *file = StreamSoundFile{};
    file->type = type;
    file->endLimitSample = -1;
    source->ops.seek(source->handle, 0, 0);
    switch (type) {
        case 0:
            if (DecodeIntoWavImage(source, file) != 0) {
                ReleaseStreamFile(file, false);
                return fail(nullptr);
            }
            *ownsStream = 1;
            break;
        case 2:
            if (ReadStreamToMemory(source, &file->image, &file->imageSize) != 0)
                return fail("音声データの読み込みに失敗しました");
            if (OpenFileOnImage(file) != 0) {
                TV_FREE(file->image);
                file->image = nullptr;
                return fail("音声データのオープンに失敗しました");
            }
            *ownsStream = 1;
            break;
        case 3:
            if (OpenPcmConverter(source, &file->converter) != 0)
                return fail("音声データのオープンに失敗しました");
            *ownsStream = 0;
            break;
        default:
            return fail(nullptr);
    }

    WaveFormat format;
    GetPcmFormat(&file->converter, &format);
    if (entry->fileCount > 0 && !(format == entry->format)) {
        ReleaseStreamFile(file, false);
        return fail("フォーマットの違う音声データは同時に使うことは出来ません");
    }
    if (entry->fileCount == 0) {
        entry->format = format;
        SoundEntry* owner = shareHandle != -1 ? GetSoundEntry(shareHandle) : nullptr;
        if (owner && owner->kind == kSoundStream && owner->shareOwner == -1 && owner->format == format) {
            entry->kind = kSoundStream;
            entry->bufferCount = 1;
            AddHandleChainNode(&SoundSystem.streamChainHead, &entry->chainNode, handle, entry);
            entry->shareOwner = shareHandle;
            entry->streamBufferSize = owner->streamBufferSize;
            ++owner->sharerCount;
        } else {
            if (AllocateSoundBuffers(-1, &format, 0, kSoundStream, 1, handle) != 0) {
                ReleaseStreamFile(file, false);
                return fail(nullptr);
            }
            entry->shareOwner = -1;
            entry->streamBufferSize = SizesOf(format).buffer;
            entry->frequency = static_cast<int>(format.samplesPerSecond);
        }
        entry->sharerCount = 0;
        entry->currentUser = -1;
        entry->deletePending = 0;
    }
    file->loopCount = static_cast<int8_t>(loopCount);
    ++entry->fileCount;
    int64_t total = 0;
    for (int i = 0; i < entry->fileCount; ++i)
        total += GetPcmSize(&entry->files[i].converter) / entry->format.blockAlign;
    entry->totalSamples = static_cast<int>(std::min<int64_t>(total, INT32_MAX));
    LeaveSoundLock();
    return 0;
}

int AddStreamSoundFromImage(const void* image, int size, int loopCount, int handle, int type,
                            int shareHandle) {
    EnterSoundLock();
    if (!GetSoundEntry(handle)) {
        LeaveSoundLock();
        return -1;
    }
    MemoryStream* stream = OpenMemoryStream(image, size);
    if (!stream) {
        LeaveSoundLock();
        return WriteLogText("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
    }
    StreamSource source = MakeMemoryStreamSource(stream);
    int ownsStream = 0;
    if (AddSreamSound(&source, loopCount, handle, type == 3 ? 2 : type, &ownsStream, shareHandle) != 0) {
        CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
        LeaveSoundLock();
        return WriteLogText("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
    }
    if (ownsStream) CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
    SoundEntry* entry = GetSoundEntry(handle);
    entry->openedFromImage[entry->fileCount - 1] = 1;
    LeaveSoundLock();
    return 0;
}

int PrimeStreamSound(int handle) {
    EnterSoundLock();
    SoundEntry* entry = GetSoundEntry(handle);
    int* user;
    SoundBuffer* buffer = entry && entry->kind == kSoundStream ? StreamBufferOf(entry, &user) : nullptr;
    if (buffer && !entry->started && !IsBufferPlaying(buffer) && AcquireStreamBuffer(handle, entry, 0)) {
        SoundBufferSetPosition(buffer, 0);
        SeekFile(&entry->files[entry->currentFile], entry->filePosition / entry->format.blockAlign);
        entry->writePosition = kStreamNotPrimed;
        entry->guardPosition = -1;
        entry->lastCursor = 0;
        entry->endPending = 0;
        entry->started = 1;
        RefreshStreamSound(handle);
    }
    LeaveSoundLock();
    return entry ? 0 : -1;
}

int PlayStreamSound(int handle, int playType, int topFlag) {
    EnterSoundLock();
    SoundEntry* entry = GetSoundEntry(handle);
    SoundBuffer* buffer = entry ? AcquireStreamBuffer(handle, entry, 1) : nullptr;
    if (!buffer || (!topFlag && IsBufferPlaying(buffer))) {
        LeaveSoundLock();
        return -1;
    }
    StopStreamSound(handle);
    if (entry->totalSamples == 0) {
        // nothing to play: the sound has ended at once
        entry->endedOnce = 1;
        LeaveSoundLock();
        return 0;
    }
    if ((playType & 2) != (entry->lastPlayType & 2) && entry->endedOnce) ResetStreamToStart(entry);
    if (topFlag) {
        entry->endedOnce = 0;
        if (entry->bytesPlayed != 0) ResetStreamToStart(entry);
    }
    entry->lastPlayType = playType;
    PrimeStreamSound(handle);
    ApplyPlaySettings(entry, buffer, false);
    int result = SoundBufferPlay(buffer, 1);
    LeaveSoundLock();
    if (result != 0) return -1;
    if (playType == kPlayTypeWait) WaitForSoundEnd(handle);
    return 0;
}

int StopStreamSound(int handle) {
    EnterSoundLock();
    SoundEntry* entry = GetSoundEntry(handle);
    if (!entry) {
        LeaveSoundLock();
        return -1;
    }
    UpdateStreamPlayPosition(handle, entry, -1);
    int* user;
    SoundBuffer* buffer = StreamBufferOf(entry, &user);
    if (buffer && IsBufferAvailable(handle, entry)) {
        if (entry->shareOwner != -1) *user = -1;
        uint32_t status;
        if (SoundBufferGetStatus(buffer, &status) != 0) {
            LeaveSoundLock();
            return -1;
        }
        if (status & platform::kBufferStatusPlaying) SoundBufferStop(buffer);
    }
    LeaveSoundLock();
    return 0;
}

int IsStreamSoundPlaying(int handle) {
    EnterSoundLock();
    SoundEntry* entry = GetSoundEntry(handle);
    int* user;
    SoundBuffer* buffer = entry ? StreamBufferOf(entry, &user) : nullptr;
    int playing = !entry ? -1 : buffer && IsBufferAvailable(handle, entry) && IsBufferPlaying(buffer) ? 1 : 0;
    LeaveSoundLock();
    return playing;
}

int GetStreamSoundPositionTime(int handle) {
    EnterSoundLock();
    SoundEntry* entry = GetSoundEntry(handle);
    if (!entry) {
        LeaveSoundLock();
        return -1;
    }
    UpdateStreamPlayPosition(handle, entry, -1);
    int samplesPerSecond = static_cast<int>(entry->format.samplesPerSecond);
    int played = SamplesToMilliseconds(entry->bytesPlayed / entry->format.blockAlign, samplesPerSecond);
    int total = SamplesToMilliseconds(entry->totalSamples, samplesPerSecond);
    LeaveSoundLock();
    return std::min(played, total);
}

namespace {

// The body of RefreshStreamSound, under the sound lock.
int RefreshLockedStream(int handle) {
    SoundEntry* entry = GetSoundEntry(handle);
    if (!entry) return -1;
    if (entry->kind != kSoundStream || !IsBufferAvailable(handle, entry) || !entry->started) return 0;
    int* user;
    SoundBuffer* buffer = StreamBufferOf(entry, &user);
    StreamSizes sizes = SizesOf(entry->format);
    int cursor = SoundBufferGetPlayCursor(buffer);
    UpdateStreamPlayPosition(handle, entry, cursor);
    StreamLock lock;

    if (entry->endPending) {
        // passed the end once the cursor has gone by the end position since the end was written
        int size = entry->streamBufferSize;
        if (cursor != entry->endCursor && ForwardDistance(entry->endCursor, entry->endBufferPosition, size) <
                                              ForwardDistance(entry->endCursor, cursor, size)) {
            SoundBufferStop(buffer);
            entry->endPending = 0;
            ResetStreamToStart(entry);
            return 0;
        }
        if (!IsCursorInZone(entry, cursor)) {
            return -1;
        }
        if (LockStream(buffer, entry->writePosition, sizes.step, &lock) == 0) {
            FillStreamSilence(entry->format, &lock, sizes.step);
            UnlockStream(buffer, lock);
            AdvanceWritePosition(entry, Written(lock));
        }
        return 0;
    }

    if (!IsBufferPlaying(buffer)) {
        if (entry->writePosition != kStreamNotPrimed) {
            return 0;
        }
        if (LockStream(buffer, 0, sizes.prime, &lock) == 0) {
            FillStreamLock(entry, &lock, cursor);
            UnlockStream(buffer, lock);
            entry->writePosition = Written(lock);
            entry->guardPosition = 0;
        }
        return 0;
    }

    if (!IsCursorInZone(entry, cursor)) {
        return -1;
    }
    int64_t write = entry->writePosition;
    int64_t at = cursor;
    if (entry->writePosition < entry->guardPosition) {
        if (at < write) at += entry->streamBufferSize;
        write += entry->streamBufferSize;
    }
    int64_t lead = (write - at) * 512 / sizes.perSecond;
    int bytes =
        lead >= kTargetLead
            ? sizes.step
            : static_cast<int>(sizes.align * (((kTargetLead - lead) * sizes.perSecond / 512) / sizes.align));
    if (LockStream(buffer, entry->writePosition, bytes, &lock) == 0) {
        FillStreamLock(entry, &lock, cursor);
        UnlockStream(buffer, lock);
        AdvanceWritePosition(entry, Written(lock));
    }
    return 0;
}

}  // namespace

int RefreshStreamSound(int handle) {
    EnterSoundLock();
    int result = RefreshLockedStream(handle);
    LeaveSoundLock();
    return result;
}

int RefreshAllStreamSounds() {
    if (!SoundSystem.started) return -1;
    EnterSoundLock();
    for (HandleChain* node = SoundSystem.streamChainHead.next; node && node != &SoundSystem.streamChainTail;
         node = node->next)
        if (static_cast<SoundEntry*>(node->record)->started) RefreshStreamSound(node->handle);
    LeaveSoundLock();
    return 0;
}

void SoundStreamThread() {
    while (SoundSystem.streamThreadStop != 1) {
        EnterSoundLock();
        if (SoundSystem.started) {
            RefreshAllStreamSounds();
            RefreshAllSoftSoundPlayers();
        }
        LeaveSoundLock();
        platform::SleepMilliseconds(kStreamThreadPeriodMilliseconds);
    }
    SoundSystem.streamThreadStop = 2;
}
