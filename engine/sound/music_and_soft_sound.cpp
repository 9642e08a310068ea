// The upkeep of MIDI music handles, soft sounds and their players, and the end of a capture.
// Nothing in the engine creates music, soft sounds or captures; these calls keep the records
// those facilities would use.
#include <cstdio>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_internal.h"

// Resolves handles to records, releases those records, and keeps a soft sound player's device
// buffer filled ahead of its play cursor. Both handle tables follow one scheme: a delete frees the
// record, clears the slot, lowers liveCount and pulls endIndex back over empty slots, so loops can
// stop at endIndex. Handles resolve only while SoundSystem.started is set, so deletes must run
// before it is cleared. Player records are also linked in a chain that is walked and changed under
// the sound lock. Ending a capture writes the WAVE header once the number of samples is known.
MusicState Music;
SoftSoundTable SoftSounds;
CaptureState Capture;

namespace {

constexpr int kStopPumpPasses = 5;

MusicEntry* GetMusicEntry(int handle) {
    if (!SoundSystem.started) return nullptr;
    return FindHandleRecord(handle, MusicHandle, Music.slots, kMusicSlotCount);
}

SoftSoundEntry* GetSoftSoundEntry(int handle) {
    if (!SoundSystem.started) return nullptr;
    return FindHandleRecord(handle, SoftSoundHandle, SoftSounds.slots, kSoftSoundSlotCount);
}

// One past the highest occupied slot at or below an index.
template <typename Entry>
int EndIndexBelow(Entry* const* slots, int index) {
    while (index > 0 && !slots[index - 1]) --index;
    // With slots 0 and 3 occupied and slot 5 just cleared, index 5 walks down to 4, one past slot
    // 3. An empty table gives 0.
    return index;
}

void DeleteSoftSoundsOfKind(int kind) {
    // endIndex is read again on each pass because a delete may lower it. The handle is rebuilt
    // from the slot and checkId, as the delete function takes handles and not records.
    for (int slot = 0; slot < SoftSounds.endIndex; ++slot) {
        SoftSoundEntry* entry = SoftSounds.slots[slot];
        if (entry && entry->kind == kind)
            DeleteSoftSoundHandle(MakeHandleValue(SoftSoundHandle, entry->checkId, slot), kind);
    }
}

}  // namespace

// ---- Music

void DeleteTemporaryMidiFile() {
    if (!Music.temporaryFile) return;
    std::remove(Music.temporaryPath);
    Music.temporaryFile = 0;
}

// The handle is only checked for validity. The answer comes from Music.playing, one state shared
// by all music handles.
int GetMusicPlayState(int musicHandle) {
    MusicEntry* entry = GetMusicEntry(musicHandle);
    if (!entry) return -1;
    return Music.playing;
}

int UpdateMusicPlayState() {
    // only the DirectMusic path, which is never selected, tracks its segments here
    return SoundSystem.started ? 0 : -1;
}

int HandleMciNotify() {
    // A requested loop restarts from position 0 and asks for another notification, which keeps the
    // repetition going. Without a loop the device is closed, and when nothing is playing the call
    // does nothing.
    if (Music.loopRequested) {
        platform::SendMusicCommand(Music.device, platform::kMusicCommandPlay,
                                   platform::kMusicFlagNotify | platform::kMusicFlagFrom, 0,
                                   WindowSystem.mainWindow);
        Music.playing = 1;
    } else if (Music.playing) {
        platform::SendMusicCommand(Music.device, platform::kMusicCommandClose, 0, 0, nullptr);
        Music.playing = 0;
    }
    return 0;
}

int StopMusicHandle(int musicHandle) {
    MusicEntry* entry = GetMusicEntry(musicHandle);
    if (!entry) return -1;
    // Has to be cleared before HandleMciNotify, which would otherwise start the music again
    // instead of closing the device.
    Music.loopRequested = 0;
    HandleMciNotify();
    for (int i = 0; i < kStopPumpPasses; ++i) PumpWindowMessages();
    // The temporary file goes last, after the device has been told to close and the window
    // messages have been pumped.
    DeleteTemporaryMidiFile();
    entry->playing = 0;
    entry->started = 0;
    return 0;
}

int DeleteMusicHandle(int musicHandle) {
    MusicEntry* entry = GetMusicEntry(musicHandle);
    if (!entry) return -1;
    if (GetMusicPlayState(musicHandle) == 1) StopMusicHandle(musicHandle);
    if (entry->data) {
        std::memset(entry->data, 0, entry->dataSize);
        TV_FREE(entry->data);
    }
    int slot = HandleSlot(musicHandle);
    TV_FREE(entry);
    // The slot number was taken from the handle beforehand, so the table can be updated after the
    // record is gone.
    Music.slots[slot] = nullptr;
    --Music.liveCount;
    if (slot == Music.endIndex - 1) Music.endIndex = EndIndexBelow(Music.slots, slot);
    return 0;
}

int DeleteAllMusicHandles() {
    for (int slot = 0; slot < Music.endIndex; ++slot)
        if (Music.slots[slot])
            DeleteMusicHandle(MakeHandleValue(MusicHandle, Music.slots[slot]->checkId, slot));
    return 0;
}

int EndCurrentMusic() {
    // Both -1 and 0 stand for no current music. The handle is set to -1 at the end, so calling
    // again has no effect.
    if (Music.currentHandle == -1 || Music.currentHandle == 0) return 0;
    if (Music.currentIsSound) {
        StopSoundHandle(Music.currentHandle);
        DeleteSoundHandle(Music.currentHandle);
    } else {
        StopMusicHandle(Music.currentHandle);
        DeleteMusicHandle(Music.currentHandle);
    }
    Music.currentHandle = -1;
    return 0;
}

// ---- Soft sounds

int DeleteSoftSoundHandle(int softSoundHandle, int kind) {
    SoftSoundEntry* entry = GetSoftSoundEntry(softSoundHandle);
    // The kind has to match as well as the handle, so a player can't be deleted through a call
    // meant for sound data, or the reverse.
    if (!entry || entry->kind != kind) return -1;
    if (entry->kind == kSoftSoundPlayer) {
        // RefreshAllSoftSoundPlayers walks the chain under this same lock. The node must be
        // unlinked before the lock is left, because the record holding it is freed just
        // afterwards.
        EnterSoundLock();
        FreeRingBuffer(&entry->queue);
        SoundBufferRelease(&entry->buffer);
        RemoveHandleChainNode(&entry->chainNode);
        LeaveSoundLock();
    } else {
        TV_FREE(entry->pcm);
    }
    int slot = HandleSlot(softSoundHandle);
    TV_FREE(entry);
    SoftSounds.slots[slot] = nullptr;
    --SoftSounds.liveCount;
    if (slot == SoftSounds.endIndex - 1) SoftSounds.endIndex = EndIndexBelow(SoftSounds.slots, slot);
    return 0;
}

int DeleteAllSoftSoundData() {
    DeleteSoftSoundsOfKind(kSoftSoundData);
    return 0;
}

int DeleteAllSoftSoundPlayers() {
    DeleteSoftSoundsOfKind(kSoftSoundPlayer);
    return 0;
}

int RefreshSoftSoundPlayer(SoftSoundEntry* player) {
    if (!player->active) return 0;
    // RefreshAllSoftSoundPlayers already holds the lock when it calls this, so the lock has to
    // allow nested entry by one thread.
    EnterSoundLock();
    int size = player->bufferSize;
    int align = player->format.blockAlign;
    int cursor = SoundBufferGetPlayCursor(&player->buffer);
    if (cursor < 0 || size <= 0 || align <= 0) {
        LeaveSoundLock();
        return 0;
    }
    // runOutPosition marks where queued data ended in the ring, or is -1. The test asks whether
    // the cursor crossed it since lastCursor, including a wrap: moving from 900 to 100 in a ring
    // of 1000 crosses a mark at 50 but not one at 500.
    if (player->runOutPosition != -1 && !player->stoppedByUnderrun) {
        int last = player->lastCursor;
        bool passed = cursor >= last ? (last < player->runOutPosition && player->runOutPosition <= cursor)
                                     : (player->runOutPosition > last || player->runOutPosition <= cursor);
        if (passed)
            player->stoppedByUnderrun = 1;
        else
            player->lastCursor = cursor;
    }
    // write only once the cursor has come within the lead of the write position
    int from = ((player->writePosition - player->lead) % size + size) % size;
    // Distances are measured from the start of the lead window so that wrapping doesn't matter.
    // With size 1000, write position 600 and lead 200 the window starts at 400: a cursor at 450 is
    // 50 in and causes a write, while one at 300 is 900 away and doesn't.
    int toCursor = (cursor - from + size) % size;
    int toWrite = (player->writePosition - from + size) % size;
    if (toCursor > toWrite) {
        LeaveSoundLock();
        return 0;
    }
    // Writing the lead plus the distance into the window puts the write position two leads ahead
    // of the cursor. In the example above, 250 bytes move it from 600 to 850, 400 past the cursor,
    // if 250 is a whole number of frames.
    int samples = (player->lead + toCursor) / align;
    int available = player->samplesQueued < samples ? player->samplesQueued : samples;
    int bytes = samples * align;
    void *part1, *part2;
    uint32_t bytes1, bytes2;
    if (bytes <= 0 || SoundBufferLock(&player->buffer, player->writePosition, bytes, &part1, &bytes1, &part2,
                                      &bytes2) != 0) {
        // The write position hasn't moved yet, so a later refresh tries again from the same place.
        LeaveSoundLock();
        return 0;
    }
    int dataBytes = available * align;
    if (available < samples && player->runOutPosition == -1) {
        // Marks the end of the real data, after which this write holds only silence: 100 data
        // bytes written at 600 put the mark at 700.
        player->runOutPosition = (player->writePosition + dataBytes) % size;
        player->lastCursor = cursor;
        player->stoppedByUnderrun = 0;
    }
    // New data after a stop clears the mark too, so that the next shortage can record its own
    // position.
    if (available > 0 && player->stoppedByUnderrun) {
        player->stoppedByUnderrun = 0;
        player->runOutPosition = -1;
    }
    // queued data first, then silence, across the two parts
    unsigned char* parts[2] = {static_cast<unsigned char*>(part1), static_cast<unsigned char*>(part2)};
    int partBytes[2] = {int(bytes1), int(bytes2)};
    // 8-bit PCM is unsigned and rests near the middle of its range, where a zero byte would be the
    // lowest level and not silence.
    int silence = player->format.bitsPerSample == 8 ? 127 : 0;
    int dataLeft = dataBytes;
    for (int i = 0; i < 2; ++i) {
        if (!parts[i]) continue;
        // The data may end inside either part. With 300 bytes of data and parts of 200 and 300,
        // the first part is all data and the second gets 100 bytes of data and 200 of silence.
        int data = dataLeft < partBytes[i] ? dataLeft : partBytes[i];
        if (data > 0) ReadRingBuffer(&player->queue, parts[i], data, 0);
        std::memset(parts[i] + data, silence, partBytes[i] - data);
        dataLeft -= data;
    }
    player->samplesQueued -= available;
    SoundBufferUnlock(&player->buffer, part1, bytes1, part2, bytes2);
    player->writePosition = (player->writePosition + bytes) % size;
    LeaveSoundLock();
    return 0;
}

int RefreshAllSoftSoundPlayers() {
    if (!SoundSystem.started) return -1;
    EnterSoundLock();
    for (HandleChain* node = SoundSystem.softPlayerChainHead.next;
         node && node != &SoundSystem.softPlayerChainTail; node = node->next)
        RefreshSoftSoundPlayer(static_cast<SoftSoundEntry*>(node->record));
    LeaveSoundLock();
    return 0;
}

// ---- Capture

int CloseSoundCapture() {
    if (!Capture.capturing) return -1;
    uint32_t samples = Capture.samplesWritten;
    // 12 bytes of RIFF start, 8 of chunk header, 18 of format and 8 of data header make 46, so the
    // samples have to begin at byte 46 of the file.
    unsigned char header[46];
    unsigned char* at = header;
    auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) *at++ = static_cast<unsigned char>(value >> (8 * i));
    };
    auto tag = [&](const char* text) {
        std::memcpy(at, text, 4);
        at += 4;
    };
    tag("RIFF");
    // The RIFF size leaves out its own first 8 bytes, hence 46 - 8 = 38 plus the data. At 4 bytes
    // per stereo frame, 44100 samples give 176400 data bytes and a RIFF size of 176438.
    put(4 * samples + 38, 4);
    tag("WAVE");
    tag("fmt ");
    put(18, 4);
    platform::WaveFormat format{platform::kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
    platform::WriteWaveFormat(format, at);
    at += platform::kWaveFormatBytes;
    tag("data");
    put(4 * samples, 4);
    if (Capture.file) {
        // The sizes are known only now, so the header is written over the start of the file after
        // the samples.
        std::fseek(Capture.file, 0, SEEK_SET);
        std::fwrite(header, 1, sizeof header, Capture.file);
        std::fclose(Capture.file);
    }
    Capture.file = nullptr;
    Capture.capturing = 0;
    return 0;
}
