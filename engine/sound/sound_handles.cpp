// Sound handles: the table, loading from memory and from resources, play, stop, queries, delete.
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/core/log.h"
#include "engine/core/resources.h"
#include "engine/core/window_side.h"
#include "engine/file/stream.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_internal.h"

// Keeps a table of sound records and turns handles into plays, stops, queries and deletes. Loading
// reserves a slot first, then either decodes the whole image into PCM and copies it into the
// record's buffers, or makes the record a stream sound reading the image. Later calls look the
// record up by handle and branch on its kind: stream sounds go to the stream functions, normal
// sounds work on their own buffers. The sound lock guards changes to the table and is entered
// again by nested calls, so one thread must be able to hold it several times.
SoundTable SoundHandles;

namespace {

constexpr int kStreamThresholdSeconds = 180;

// The highest occupied slot + 1, searching down from an index.
int EndIndexBelow(int index) {
    while (index > 0 && !SoundHandles.slots[index - 1]) --index;
    return index;
}

// Picks the buffer for a play of a normal sound: 0 with the buffer ready, 1 when the buffer
// plays already and topFlag is 0 (nothing to do), -1 on failure.
int PickNextSoundBuffer(int topFlag, SoundEntry* entry, SoundBuffer** chosen) {
    // Read before roundRobin moves on, because a continuing play takes its start from the buffer
    // picked last time.
    int cursor = SoundBufferGetPlayCursor(&entry->buffers[entry->roundRobin]);
    // Buffers are taken in turn, so a new play overlaps the earlier ones. With three buffers,
    // index 2 is followed by (2 + 1) % 3 = 0; with one buffer the same one comes back every time.
    entry->roundRobin = (entry->roundRobin + 1) % entry->bufferCount;
    SoundBuffer* buffer = &entry->buffers[entry->roundRobin];
    if (!buffer->created) return -1;
    uint32_t status;
    if (SoundBufferGetStatus(buffer, &status) != 0) return -1;
    if (status & platform::kBufferStatusPlaying) {
        if (!topFlag) return 1;
        SoundBufferStop(buffer);
    }
    // A continuing play starts the new buffer where the previous one stood; a cursor that could
    // not be read (negative) falls back to the beginning.
    SoundBufferSetPosition(buffer, topFlag ? 0 : static_cast<uint32_t>(cursor < 0 ? 0 : cursor));
    ApplyPlaySettings(entry, buffer, true);
    *chosen = buffer;
    return 0;
}

// The normal sound's buffers get the PCM; duplicates share it.
int TransferPcm(SoundEntry* entry) {
    for (int i = 0; i < entry->bufferCount; ++i) {
        if (entry->duplicated[i]) continue;
        void *part1, *part2;
        uint32_t bytes1, bytes2;
        if (SoundBufferLock(&entry->buffers[i], 0, entry->pcmSize, &part1, &bytes1, &part2, &bytes2) != 0)
            return WriteLogText("サウンドデータの転送に失敗しました_1");
        // A lock may hand out its range in two parts, so the second copy goes on in the PCM where
        // the first ended, at bytes1.
        std::memcpy(part1, entry->pcm, bytes1);
        if (part2) std::memcpy(part2, entry->pcm + bytes1, bytes2);
        if (SoundBufferUnlock(&entry->buffers[i], part1, bytes1, part2, bytes2) != 0)
            return WriteLogText("サウンドデータの転送に失敗しました_2");
    }
    return 0;
}

// Turns a fresh handle into a stream sound reading the image.
int MakeStreamSound(int handle, const void* image, int size, int streamType, int shareHandle) {
    // The setting is shared by all loading, so it is 2 only during this call and then put back, on
    // failure as well. The handle stays with the caller, which deletes it when the result is not
    // 0.
    int saved = SoundSystem.loadAsStream;
    SoundSystem.loadAsStream = 2;
    int result = AddStreamSoundFromImage(image, size, 0, handle, streamType, shareHandle);
    if (result == 0) result = PrimeStreamSound(handle);
    SoundSystem.loadAsStream = saved;
    return result;
}

}  // namespace

// Null covers a stopped sound output as well as a handle the lookup rejects, so callers need only
// one test to return -1.
SoundEntry* GetSoundEntry(int handle) {
    if (!SoundSystem.started) return nullptr;
    return FindHandleRecord(handle, SoundHandle, SoundHandles.slots, kSoundSlotCount);
}

// One-shot values win over the lasting ones for a single play and are cleared here, so the next
// play returns to the lasting values. With setFrequency false the buffer keeps its present rate
// unless a one-shot frequency is waiting.
void ApplyPlaySettings(SoundEntry* entry, SoundBuffer* buffer, bool setFrequency) {
    int volume = entry->oneShotVolumeSet ? entry->oneShotVolume : entry->volume;
    int pan = entry->oneShotPanSet ? entry->oneShotPan : entry->pan;
    entry->oneShotVolumeSet = entry->oneShotPanSet = 0;
    SoundBufferSetVolume(buffer, volume);
    SoundBufferSetPan(buffer, pan);
    if (entry->oneShotFrequencySet || setFrequency)
        SoundBufferSetFrequency(
            buffer,
            static_cast<uint32_t>(entry->oneShotFrequencySet ? entry->oneShotFrequency : entry->frequency));
    entry->oneShotFrequencySet = 0;
}

// Multiplies before dividing to keep fractions of a second: 22050 samples at 44100 give 500. The
// 64-bit count matters, since in 32 bits the product would overflow after about 48 seconds at
// 44100. A rate of zero or less gives 0.
int SamplesToMilliseconds(int64_t samples, int samplesPerSecond) {
    if (samplesPerSecond <= 0) return 0;
    return static_cast<int>(samples * 1000 / samplesPerSecond);
}

// With -1 a new handle is made; any other value must name a free slot, whose record is rebuilt so
// that the old handle value works again. The new record is zeroed and has no buffers yet.
int AddSoundData(int handle) {
    EnterSoundLock();
    int slot;
    SoundEntry* entry;
    if (handle == -1) {
        if (SoundHandles.liveCount == kSoundSlotCount) {
            LeaveSoundLock();
            return WriteLogText("サウンドの数が許容量を越えました\n");
        }
        // New records go after the highest occupied slot: with slots 0 and 2 in use, slot 3 is
        // taken, not 1. Only when the end reaches the table size are the gaps searched, and the
        // liveCount test above guarantees that there is one.
        slot = SoundHandles.endIndex;
        if (slot >= kSoundSlotCount)
            for (slot = 0; SoundHandles.slots[slot]; ++slot) {
            }
        entry = static_cast<SoundEntry*>(TV_ALLOC_ZERO(sizeof(SoundEntry)));
        if (!entry) {
            LeaveSoundLock();
            return WriteLogText("メモリ領域の確保に失敗しました in AddSoundData");
        }
        entry->checkId = SoundHandles.checkIdCounter;
        // Moving the counter on gives the next record another check id, which tells an old handle
        // from a newer one in the same slot.
        SoundHandles.checkIdCounter = NextHandleCheckId(SoundHandles.checkIdCounter);
    } else {
        // re-creating the record of a free slot under its old handle
        slot = HandleSlot(handle);
        if (!IsHandleOfKind(handle, SoundHandle, kSoundSlotCount) || SoundHandles.slots[slot]) {
            LeaveSoundLock();
            return -1;
        }
        entry = static_cast<SoundEntry*>(TV_ALLOC_ZERO(sizeof(SoundEntry)));
        if (!entry) {
            LeaveSoundLock();
            return WriteLogText("メモリ領域の確保に失敗しました in AddSoundData");
        }
        entry->checkId = HandleCheckId(handle);
    }
    // No owner and no user are written as -1; the zero from the allocation would not pass for
    // "none" in the tests on these fields.
    entry->shareOwner = -1;
    entry->currentUser = -1;
    SoundHandles.slots[slot] = entry;
    ++SoundHandles.liveCount;
    if (SoundHandles.endIndex <= slot) SoundHandles.endIndex = slot + 1;
    if (SoundHandles.endIndex < SoundHandles.liveCount) SoundHandles.endIndex = SoundHandles.liveCount;
    LeaveSoundLock();
    return MakeHandleValue(SoundHandle, entry->checkId, slot);
}

int LoadSoundFromMemory(const void* image, int size, int bufferCount, int shareHandle) {
    if (!SoundSystem.started || !image || size <= 0) return -1;
    if (bufferCount < 1 || bufferCount > kMaxSoundBuffers) return -1;
    // Held through the whole load, so that the half-built record and the loadAsStream setting are
    // not touched by others that take the lock.
    EnterSoundLock();
    int handle = AddSoundData(-1);
    if (handle == -1) {
        LeaveSoundLock();
        return -1;
    }
    SoundEntry* entry = GetSoundEntry(handle);
    if (SoundSystem.loadAsStream) {
        if (MakeStreamSound(handle, image, size, SoundSystem.loadAsStream, shareHandle) != 0) {
            DeleteSoundHandle(handle);
            handle = -1;
        }
        LeaveSoundLock();
        return handle;
    }

    // This stream serves only the decoding below. A stream sound is given the image itself, so
    // both ways of loading can close this one.
    MemoryStream* stream = OpenMemoryStream(image, size);
    StreamSource source = stream ? MakeMemoryStreamSource(stream) : StreamSource{};
    PcmConverter converter;
    if (!stream || OpenPcmConverter(&source, &converter) != 0) {
        if (stream) CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
        WriteLogText("音声ファイルのＰＣＭへの変換に失敗しました");
        DeleteSoundHandle(handle);
        LeaveSoundLock();
        return -1;
    }

    // A long sound streams; the decision comes from the converter's size, before any decode.
    WaveFormat format;
    GetPcmFormat(&converter, &format);
    int64_t expected = GetPcmSize(&converter);
    // A zero byte rate goes straight to streaming, which also avoids the division by zero. The
    // division drops fractions: at 176400 bytes per second, 180.9 seconds count as 180 and are
    // decoded whole, while 181 seconds stream.
    bool stream_it = format.averageBytesPerSecond == 0 ||
                     expected / format.averageBytesPerSecond > kStreamThresholdSeconds;
    unsigned char* pcm = nullptr;
    int pcmSize = 0;
    if (!stream_it && ReadWholePcm(&converter, &format, &pcm, &pcmSize) != 0) {
        ClosePcmConverter(&converter);
        CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
        WriteLogText("音声ファイルを格納するメモリ領域の確保に失敗しました");
        DeleteSoundHandle(handle);
        LeaveSoundLock();
        return -1;
    }
    // The converter reads through the stream, so it is closed first.
    ClosePcmConverter(&converter);
    CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));

    // Streaming is also the fallback when the buffers cannot be allocated; the decoded PCM is then
    // dropped and the image is read again during play.
    if (stream_it || AllocateSoundBuffers(-1, &format, pcmSize, kSoundNormal, bufferCount, handle) != 0) {
        TV_FREE(pcm);
        if (MakeStreamSound(handle, image, size, 2, shareHandle) != 0) {
            DeleteSoundHandle(handle);
            handle = -1;
        }
        LeaveSoundLock();
        return handle;
    }

    // The file's own rate becomes the lasting frequency that ApplyPlaySettings uses when no
    // one-shot value is set.
    entry->frequency = static_cast<int>(format.samplesPerSecond);
    entry->pcmReferences = static_cast<int*>(TV_ALLOC(sizeof(int)));
    if (!entry->pcmReferences) {
        // The record does not own the PCM yet, so deleting the handle would not free it.
        TV_FREE(pcm);
        WriteLogText("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
        DeleteSoundHandle(handle);
        LeaveSoundLock();
        return -1;
    }
    entry->format = format;
    entry->pcmSize = pcmSize;
    // From here the record owns the PCM through the reference count, and a failed transfer needs
    // only DeleteSoundHandle.
    entry->pcm = pcm;
    *entry->pcmReferences = 1;
    if (TransferPcm(entry) != 0) {
        DeleteSoundHandle(handle);
        handle = -1;
    }
    LeaveSoundLock();
    return handle;
}

int LoadSoundFromResource(platform::ResourceKey name, platform::ResourceKey type, int bufferCount) {
    const void* data;
    int size;
    if (GetResourceData(name, type, &data, &size) != 0) return -1;
    return LoadSoundFromMemory(data, size, bufferCount, -1);
}

int PlaySoundHandle(int handle, int playType, int topFlag) {
    SoundEntry* entry = GetSoundEntry(handle);
    if (!entry) return -1;
    if (entry->kind == kSoundStream) return PlayStreamSound(handle, playType, topFlag);
    SoundBuffer* buffer = nullptr;
    int picked = PickNextSoundBuffer(topFlag, entry, &buffer);
    // The sound is already playing and was asked to continue: this counts as success and returns
    // at once, even for kPlayTypeWait.
    if (picked == 1) return 0;
    if (picked != 0) return -1;
    if (SoundBufferPlay(buffer, playType == kPlayTypeLoop) != 0) return -1;
    if (playType == kPlayTypeWait) WaitForSoundEnd(handle);
    return 0;
}

// Messages are pumped while waiting so that the window stays responsive. The handle is looked up
// anew each round, so the wait also ends when the sound is deleted meanwhile (-1) or the pump
// returns non-zero.
void WaitForSoundEnd(int handle) {
    for (;;) {
        if (PumpWindowMessages() != 0 || IsSoundPlaying(handle) != 1) break;
        platform::SleepMilliseconds(1);
    }
}

int StopSoundHandle(int handle) {
    SoundEntry* entry = GetSoundEntry(handle);
    if (!entry) return -1;
    if (entry->kind == kSoundStream) return StopStreamSound(handle);
    // Plays may overlap, so every buffer is checked, not just the one picked last.
    for (int i = 0; i < entry->bufferCount; ++i) {
        uint32_t status;
        if (SoundBufferGetStatus(&entry->buffers[i], &status) == 0 &&
            (status & platform::kBufferStatusPlaying))
            SoundBufferStop(&entry->buffers[i]);
    }
    return 0;
}

int IsSoundPlaying(int handle) {
    SoundEntry* entry = GetSoundEntry(handle);
    if (!entry) return -1;
    if (entry->kind == kSoundStream) return IsStreamSoundPlaying(handle);
    for (int i = 0; i < entry->bufferCount; ++i) {
        uint32_t status;
        if (SoundBufferGetStatus(&entry->buffers[i], &status) == 0 &&
            (status & platform::kBufferStatusPlaying))
            return 1;
    }
    return 0;
}

int GetSoundPositionTime(int handle) {
    SoundEntry* entry = GetSoundEntry(handle);
    if (!entry) return -1;
    if (entry->kind == kSoundStream) return GetStreamSoundPositionTime(handle);
    // With overlapping plays, the position is that of the buffer picked last. The cursor is in
    // bytes: 88200 with a blockAlign of 4 is sample 22050, or 500 ms at 44100. The file's rate is
    // used, so a changed play frequency does not alter the scale.
    int cursor = SoundBufferGetPlayCursor(&entry->buffers[entry->roundRobin]);
    if (cursor < 0 || entry->format.blockAlign == 0) return -1;
    return SamplesToMilliseconds(cursor / entry->format.blockAlign, entry->format.samplesPerSecond);
}

int GetSoundTotalSamples(int handle) {
    SoundEntry* entry = GetSoundEntry(handle);
    if (!entry) return -1;
    if (entry->kind == kSoundStream) return entry->totalSamples;
    return entry->format.blockAlign ? entry->pcmSize / entry->format.blockAlign : 0;
}

int GetSoundTotalTime(int handle) {
    int samples = GetSoundTotalSamples(handle);
    // A bad handle already ends here, which is why the record is used below without a null test.
    if (samples < 0) return -1;
    return SamplesToMilliseconds(samples, GetSoundEntry(handle)->format.samplesPerSecond);
}

int DeleteSoundHandle(int handle) {
    SoundEntry* entry = GetSoundEntry(handle);
    if (!entry) return -1;
    EnterSoundLock();
    if (entry->kind == kSoundStream) {
        // Stopped first, because a shared buffer may be released together with its owner just
        // below.
        StopStreamSound(handle);
        if (entry->shareOwner != -1) {
            SoundEntry* owner = GetSoundEntry(entry->shareOwner);
            if (owner) {
                --owner->sharerCount;
                if (owner->currentUser == handle) owner->currentUser = -1;
                // An owner deleted earlier was kept alive for its sharers; the last one to go
                // finishes that deletion.
                if (owner->deletePending && owner->sharerCount == 0) DeleteSoundHandle(entry->shareOwner);
            }
        }
        // Other streams still use this record's buffer, so it is only marked. It keeps its slot
        // and stays in liveCount until the last sharer is deleted.
        if (entry->sharerCount > 0) {
            entry->deletePending = 1;
            LeaveSoundLock();
            return 0;
        }
        RemoveHandleChainNode(&entry->chainNode);
        ReleaseStreamFiles(entry);
        // A sharer leaves the buffer alone, since it belongs to the owner.
        if (entry->shareOwner == -1) SoundBufferRelease(&entry->buffers[0]);
    } else {
        StopSoundHandle(handle);
        // Goes by the created flags over the full array rather than by bufferCount, so a partly
        // built record is also released.
        for (int i = 0; i < kMaxSoundBuffers; ++i)
            if (entry->buffers[i].created) SoundBufferRelease(&entry->buffers[i]);
        // PCM may be shared between records; only the one that brings the count to zero frees the
        // data and the counter.
        if (entry->pcmReferences && --*entry->pcmReferences == 0) {
            TV_FREE(entry->pcm);
            TV_FREE(entry->pcmReferences);
        } else if (!entry->pcmReferences) {
            TV_FREE(entry->pcm);
        }
    }
    int slot = HandleSlot(handle);
    TV_FREE(entry);
    SoundHandles.slots[slot] = nullptr;
    --SoundHandles.liveCount;
    // Keeps endIndex just above the highest occupied slot. With slots 0, 1 and 4 in use, deleting
    // 4 searches down past the empty 3 and 2 and leaves 2.
    if (SoundHandles.liveCount == 0)
        SoundHandles.endIndex = 0;
    else if (slot == SoundHandles.endIndex - 1)
        SoundHandles.endIndex = EndIndexBelow(slot);
    LeaveSoundLock();
    return 0;
}

int DeleteAllSounds() {
    if (!SoundSystem.started) return -1;
    EnterSoundLock();
    // The bound is read anew each round because deletions lower it. An owner met before its
    // sharers is only marked here and goes with the last of them, so one pass upwards is enough.
    for (int slot = 0; slot < SoundHandles.endIndex; ++slot) {
        SoundEntry* entry = SoundHandles.slots[slot];
        if (entry) DeleteSoundHandle(MakeHandleValue(SoundHandle, entry->checkId, slot));
    }
    LeaveSoundLock();
    return 0;
}
