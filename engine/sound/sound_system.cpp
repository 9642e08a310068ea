// Start and stop of the sound output, and the sound buffers the handles play through.
#include <cstdlib>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/sound/sound.h"
#include "engine/sound/sound_internal.h"

SoundSystemState SoundSystem;

namespace {

constexpr uint32_t kSilentBufferBytes = 400;
constexpr uint32_t kStreamThreadStopLimitMilliseconds = 5000;
constexpr uint32_t kStreamBufferFlags = platform::kBufferGlobalFocus | platform::kBufferAccurateCursor |
                                        platform::kBufferControlVolume | platform::kBufferControlPan |
                                        platform::kBufferControlFrequency | platform::kBufferStatic;
constexpr uint32_t kNormalBufferFlags = platform::kBufferAccurateCursor | platform::kBufferControlVolume |
                                        platform::kBufferControlPan | platform::kBufferControlFrequency |
                                        platform::kBufferStatic;
constexpr uint32_t kFallbackBufferFlags =
    platform::kBufferControlVolume | platform::kBufferControlPan | platform::kBufferStatic;

const char* YesNo(uint32_t flags, uint32_t bit) {
    return (flags & bit) ? "OK" : "NO";
}

bool LogSoundDevice(const platform::AudioDeviceInfo& device, void*) {
    WriteLogFormat("モジュール名:%15s  ドライバ記述:%s ", device.module, device.description);
    return true;
}

void LogDeviceDetails() {
    IncreaseLogIndent();
    platform::AudioCaps caps = platform::GetAudioCaps();
    WriteLogText("DirectSound デバイスを列挙します\n");
    IncreaseLogIndent();
    platform::EnumerateAudioDevices(LogSoundDevice, nullptr);
    DecreaseLogIndent();
    WriteLogFormat("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
                   caps.maxSecondaryRate / 1000.0, caps.minSecondaryRate / 1000.0);
    WriteLogFormat("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n",
                   caps.totalHardwareMemory / 1024.0, caps.freeHardwareMemory / 1024.0);
    WriteLogText("利用可能サンプリング精度\n");
    WriteLogFormat(" プライマリ １６bit = %s  ８bit = %s ", YesNo(caps.flags, platform::kCapsPrimary16Bit),
                   YesNo(caps.flags, platform::kCapsPrimary8Bit));
    WriteLogFormat(" セカンダリ １６bit = %s  ８bit = %s \n",
                   YesNo(caps.flags, platform::kCapsSecondary16Bit),
                   YesNo(caps.flags, platform::kCapsSecondary8Bit));
    WriteLogText("利用可能チャンネル\n");
    WriteLogFormat(" プライマリ MONO = %s  STEREO = %s ", YesNo(caps.flags, platform::kCapsPrimaryMono),
                   YesNo(caps.flags, platform::kCapsPrimaryStereo));
    WriteLogFormat(" セカンダリ MONO = %s  STEREO = %s \n", YesNo(caps.flags, platform::kCapsSecondaryMono),
                   YesNo(caps.flags, platform::kCapsSecondaryStereo));
    DecreaseLogIndent();
}

WaveFormat PrimaryFormatFor(const platform::AudioCaps& caps) {
    WaveFormat format;
    format.formatTag = platform::kWaveFormatPcm;
    format.samplesPerSecond = caps.maxSecondaryRate >= 44100 ? 44100 : caps.maxSecondaryRate;
    format.channels = (caps.flags & platform::kCapsPrimaryStereo) ? 2 : 1;
    format.bitsPerSample = (caps.flags & platform::kCapsPrimary16Bit) ? 16 : 8;
    format.blockAlign = static_cast<uint16_t>(format.channels * format.bitsPerSample / 8);
    format.averageBytesPerSecond = format.samplesPerSecond * format.blockAlign;
    return format;
}

// A looping buffer of silence keeps the output running for the whole started period.
void StartSilentBuffer() {
    WaveFormat format{platform::kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
    platform::AudioBufferDesc desc{platform::kBufferAccurateCursor | platform::kBufferStatic,
                                   kSilentBufferBytes, &format};
    if (platform::CreateAudioBuffer(desc, &SoundSystem.silentBuffer) != platform::kAudioOk) {
        WriteLogText("無音バッファの作成に失敗しました");
        return;
    }
    void *part1, *part2;
    uint32_t bytes1, bytes2;
    if (platform::LockAudioBuffer(SoundSystem.silentBuffer, 0, kSilentBufferBytes, &part1, &bytes1, &part2,
                                  &bytes2) != platform::kAudioOk) {
        WriteLogText("無音バッファのロックに失敗しました");
        platform::ReleaseAudioBuffer(SoundSystem.silentBuffer);
        SoundSystem.silentBuffer = nullptr;
        return;
    }
    std::memset(part1, 0, bytes1);
    if (part2) std::memset(part2, 0, bytes2);
    platform::UnlockAudioBuffer(SoundSystem.silentBuffer, part1, bytes1, part2, bytes2);
    platform::PlayAudioBuffer(SoundSystem.silentBuffer, true);
}

void ReleaseOutput() {
    if (SoundSystem.primaryBuffer) platform::ReleaseAudioBuffer(SoundSystem.primaryBuffer);
    if (SoundSystem.silentBuffer) {
        platform::StopAudioBuffer(SoundSystem.silentBuffer);
        platform::ReleaseAudioBuffer(SoundSystem.silentBuffer);
    }
    SoundSystem.primaryBuffer = nullptr;
    SoundSystem.silentBuffer = nullptr;
    platform::StopAudioOutput();
    SoundSystem.started = 0;
}

// Asks the streaming thread to end and waits for it, pumping messages meanwhile. A quit request
// does not cut the wait short: the thread must be gone before the sounds and the lock are.
void EndStreamThread() {
    if (!SoundSystem.streamThread.joinable()) return;
    SoundSystem.streamThreadStop = 1;
    uint32_t start = platform::GetTickMilliseconds();
    while (SoundSystem.streamThreadStop != 2 &&
           platform::GetTickMilliseconds() - start < kStreamThreadStopLimitMilliseconds) {
        PumpWindowMessages();
        platform::SleepMilliseconds(2);
    }
    if (SoundSystem.streamThreadStop != 2)
        WriteLogText("The sound streaming thread is late to end; waiting for it\n");
    SoundSystem.streamThread.join();
}

// A process may end with the sound started (main returns without ending the engine, a library
// calls exit): the streaming thread would go on calling the output while the exit handlers
// destroy it, or abort the process as a joinable thread. Registered after the output's own
// stop at exit, this runs before it.
void EndStreamThreadAtExit() {
    if (!SoundSystem.streamThread.joinable()) return;
    SoundSystem.streamThreadStop = 1;
    SoundSystem.streamThread.join();
}

}  // namespace

void EnterSoundLock() {
    if (SoundSystem.soundLock) platform::EnterReentrantLock(SoundSystem.soundLock);
}

void LeaveSoundLock() {
    if (SoundSystem.soundLock) platform::LeaveReentrantLock(SoundSystem.soundLock);
}

int StartDirectSound() {
    if (SoundSystem.started) return -1;
    if (!SoundSystem.soundLock) SoundSystem.soundLock = platform::CreateReentrantLock();

    WriteLogText("DirectSound の初期化を行います\n");
    WriteLogText("DirectSound インターフェースの取得を行います....  ");
    WriteLogText("成功\n");
    WriteLogText("引き続きインターフェースの初期化処理...  ");
    platform::AudioResult result = platform::StartAudioOutput();
    if (result != platform::kAudioOk) {
        WriteLogText("初期化に失敗しました\n");
        WriteLogFormat("エラーコード %x", static_cast<unsigned>(result));
        return -1;
    }
    WriteLogText("成功\n");
    SoundSystem.started = 1;
    static const bool streamThreadEndsAtExit = std::atexit(EndStreamThreadAtExit) == 0;
    (void)streamThreadEndsAtExit;

    platform::AudioBufferDesc primary{platform::kBufferPrimary, 0, nullptr};
    if (platform::CreateAudioBuffer(primary, &SoundSystem.primaryBuffer) != platform::kAudioOk) {
        WriteLogText("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
        ReleaseOutput();
        return -1;
    }
    if (platform::SetAudioBufferFormat(SoundSystem.primaryBuffer,
                                       PrimaryFormatFor(platform::GetAudioCaps())) != platform::kAudioOk)
        WriteLogText("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
    StartSilentBuffer();

    SoundSystem.loadAsStream = 0;
    SoundSystem.oggWordSize = 2;
    InitHandleChain(&SoundSystem.streamChainHead, &SoundSystem.streamChainTail);
    InitHandleChain(&SoundSystem.softPlayerChainHead, &SoundSystem.softPlayerChainTail);

    LogDeviceDetails();

    DeleteAllSounds();
    DeleteAllSoftSoundData();
    DeleteAllSoftSoundPlayers();

    if (WindowSystem.logicalProcessorCount > 1) {
        SoundSystem.streamThreadStop = 0;
        SoundSystem.streamThread = std::thread(SoundStreamThread);
    }
    WriteLogText("DirectSound の初期化は正常に終了しました\n");
    return 0;
}

void SilenceSoundForTheEnd() {
    if (SoundSystem.started) platform::SilenceAudioOutput();
}

int StopDirectSound() {
    if (!SoundSystem.started) return -1;
    EndStreamThread();
    CloseSoundCapture();
    DeleteAllSounds();
    DeleteAllSoftSoundData();
    DeleteAllSoftSoundPlayers();
    DeleteAllMusicHandles();
    DeleteTemporaryMidiFile();
    if (SoundSystem.soundLock) platform::DestroyReentrantLock(SoundSystem.soundLock);
    SoundSystem.soundLock = nullptr;
    ReleaseOutput();
    WriteLogText("DirectSound の終了処理は正常に終了しました\n");
    return 0;
}

// ---- Sound buffers

int SoundBufferCreate(SoundBuffer* buffer, const SoundBufferDesc& desc) {
    if (buffer->created) return -1;
    platform::AudioBufferDesc platformDesc{desc.flags, desc.bytes, desc.format};
    if (platform::CreateAudioBuffer(platformDesc, &buffer->buffer) != platform::kAudioOk) return -1;
    buffer->created = 1;
    return 0;
}

int SoundBufferDuplicate(SoundBuffer* buffer, SoundBuffer* source) {
    if (buffer->created || !source->created) return -1;
    if (platform::DuplicateAudioBuffer(source->buffer, &buffer->buffer) != platform::kAudioOk) return -1;
    buffer->created = 1;
    return 0;
}

int SoundBufferRelease(SoundBuffer* buffer) {
    if (!buffer->created) return -1;
    platform::ReleaseAudioBuffer(buffer->buffer);
    buffer->buffer = nullptr;
    buffer->created = 0;
    return 0;
}

#define PLATFORM_CALL(buffer, call) \
    (!(buffer)->created ? -1 : (platform::call == platform::kAudioOk ? 0 : -1))

int SoundBufferPlay(SoundBuffer* buffer, int loop) {
    return PLATFORM_CALL(buffer, PlayAudioBuffer(buffer->buffer, loop != 0));
}
int SoundBufferStop(SoundBuffer* buffer) {
    return PLATFORM_CALL(buffer, StopAudioBuffer(buffer->buffer));
}
int SoundBufferGetStatus(SoundBuffer* buffer, uint32_t* status) {
    return PLATFORM_CALL(buffer, GetAudioBufferStatus(buffer->buffer, status));
}
int SoundBufferLock(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** part1, uint32_t* part1Bytes,
                    void** part2, uint32_t* part2Bytes) {
    return PLATFORM_CALL(
        buffer, LockAudioBuffer(buffer->buffer, offset, bytes, part1, part1Bytes, part2, part2Bytes));
}
int SoundBufferUnlock(SoundBuffer* buffer, void* part1, uint32_t part1Bytes, void* part2,
                      uint32_t part2Bytes) {
    return PLATFORM_CALL(buffer, UnlockAudioBuffer(buffer->buffer, part1, part1Bytes, part2, part2Bytes));
}
int SoundBufferSetFrequency(SoundBuffer* buffer, uint32_t frequency) {
    return PLATFORM_CALL(buffer, SetAudioBufferFrequency(buffer->buffer, frequency));
}
int SoundBufferSetPan(SoundBuffer* buffer, int32_t pan) {
    return PLATFORM_CALL(buffer, SetAudioBufferPan(buffer->buffer, pan));
}
int SoundBufferSetVolume(SoundBuffer* buffer, int32_t volume) {
    return PLATFORM_CALL(buffer, SetAudioBufferVolume(buffer->buffer, volume));
}
int SoundBufferSetPosition(SoundBuffer* buffer, uint32_t position) {
    return PLATFORM_CALL(buffer, SetAudioBufferPosition(buffer->buffer, position));
}

#undef PLATFORM_CALL

int SoundBufferGetPlayCursor(SoundBuffer* buffer) {
    uint32_t play = 0;
    if (!buffer->created ||
        platform::GetAudioBufferPosition(buffer->buffer, &play, nullptr) != platform::kAudioOk)
        return -1;
    return static_cast<int>(play);
}

int AllocateSoundBuffers(int sourceHandle, const WaveFormat* format, int dataSize, int kind, int bufferCount,
                         int handle) {
    SoundEntry* entry = GetSoundEntry(handle);
    if (!entry) return -1;
    SoundEntry* source = nullptr;
    if (sourceHandle != -1) {
        source = GetSoundEntry(sourceHandle);
        if (!source || kind != kSoundNormal) return -1;
        format = &source->format;
        dataSize = source->pcmSize;
    }

    if (kind == kSoundStream) {
        uint32_t align = format->blockAlign;
        uint32_t perSecond = format->averageBytesPerSecond & 0xFFFFFF;
        uint32_t bytes = align ? align * ((perSecond + align - 1) / align) : 0;
        if (SoundBufferCreate(&entry->buffers[0], {kStreamBufferFlags, bytes, format}) != 0)
            return WriteLogFormat("ストリーム風サウンドバッファの作成に失敗しました");
        entry->bufferCount = 1;
        AddHandleChainNode(&SoundSystem.streamChainHead, &entry->chainNode, handle, entry);
        entry->kind = kind;
        return 0;
    }

    for (int i = 0; i < bufferCount; ++i) {
        bool duplicate = i > 0 || source;
        if (duplicate) {
            SoundBuffer* original = source ? &source->buffers[0] : &entry->buffers[0];
            if (SoundBufferDuplicate(&entry->buffers[i], original) == 0) {
                entry->duplicated[i] = 1;
                continue;
            }
            if (!(i == 0 && source)) {
                bufferCount = i;  // fewer buffers than asked, not an error
                break;
            }
        }
        if (SoundBufferCreate(&entry->buffers[i], {kNormalBufferFlags, uint32_t(dataSize), format}) != 0 &&
            SoundBufferCreate(&entry->buffers[i], {kFallbackBufferFlags, uint32_t(dataSize), format}) != 0) {
            for (int made = 0; made < i; ++made) SoundBufferRelease(&entry->buffers[made]);
            return WriteLogText("DirectSoundBuffer の作成に失敗しました\n");
        }
    }
    entry->bufferCount = bufferCount;
    entry->kind = kind;
    return 0;
}
