// The sound subsystem's records, shared between its files.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "engine/core/containers.h"
#include "engine/file/stream.h"
#include "platform/audio/audio.h"
#include "platform/os/os.h"

using WaveFormat = platform::WaveFormat;

// ---- Sound buffers

struct SoundBuffer {
    int created;
    platform::AudioBuffer* buffer;
};

struct SoundBufferDesc {
    uint32_t flags;
    uint32_t bytes;
    const WaveFormat* format;
};

int SoundBufferCreate(SoundBuffer* buffer, const SoundBufferDesc& desc);
int SoundBufferDuplicate(SoundBuffer* buffer, SoundBuffer* source);
int SoundBufferRelease(SoundBuffer* buffer);
int SoundBufferPlay(SoundBuffer* buffer, int loop);
int SoundBufferStop(SoundBuffer* buffer);
int SoundBufferGetStatus(SoundBuffer* buffer, uint32_t* status);
int SoundBufferLock(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** part1, uint32_t* part1Bytes,
                    void** part2, uint32_t* part2Bytes);
int SoundBufferUnlock(SoundBuffer* buffer, void* part1, uint32_t part1Bytes, void* part2,
                      uint32_t part2Bytes);
int SoundBufferSetFrequency(SoundBuffer* buffer, uint32_t frequency);
int SoundBufferSetPan(SoundBuffer* buffer, int32_t pan);
int SoundBufferSetVolume(SoundBuffer* buffer, int32_t volume);
int SoundBufferSetPosition(SoundBuffer* buffer, uint32_t position);
// The play cursor in bytes, or -1.
int SoundBufferGetPlayCursor(SoundBuffer* buffer);

// ---- The converter chain

enum PcmConverterKind : int {
    kConverterWavePcm = 0,
    kConverterCompressed = 1,  // compressed WAVE or MP3 through the platform's conversion
    kConverterOggVorbis = 2,
    kConverterDecoded = 3,  // PCM decoded whole into memory
};

struct OggVorbisDecoder;  // vorbisfile's state, kept out of this header

struct PcmConverter {
    int initialised;
    int endFlag;
    int kind;
    StreamSource source;
    int formatChunkPosition;
    int formatChunkSize;
    int dataStart;
    int dataSize;
    WaveFormat outputFormat;

    // kind 1
    unsigned char* sourceFormatBlock;
    int sourceFormatBytes;
    platform::AudioConversion* conversion;
    unsigned char* compressedCopy;  // owned; the data starts compressedOffset bytes in
    int compressedOffset;
    int compressedSize;
    int compressedUsed;
    int totalSamples;  // -1 when unknown

    // kind 2
    int oggOpen;
    OggVorbisDecoder* ogg;
    int oggWordSize = 2;  // bytes per decoded Ogg Vorbis sample

    // kind 3
    unsigned char* decoded;
    int decodedCapacity;
    int decodedSize;
    int decodedRead;

    unsigned char* block;
    int blockSize;
    int waiting;
    int readOffset;
    int outputPosition;
    int preConversionTarget;
    int oldDecoderSelector;
};

int OpenPcmConverter(const StreamSource* source, PcmConverter* converter);
int ReadPcm(PcmConverter* converter, void* buffer, int bytes);
int SeekPcm(PcmConverter* converter, int sample);
int GetPcmFormat(PcmConverter* converter, WaveFormat* format);
int GetPcmSize(PcmConverter* converter);
int ReadWholePcm(PcmConverter* converter, WaveFormat* format, unsigned char** block, int* bytes);
int ClosePcmConverter(PcmConverter* converter);

// MPEG audio frame header: 0 parsed, -1 a reserved or unsupported value, -2 no frame sync.
struct Mp3FrameInfo {
    int mpeg1;
    int layer;
    int bitRate;  // bit/s
    int sampleRate;
    int padding;
    int channels;
    int samples;
    int frameBytes;
};
int ParseMp3FrameHeader(const unsigned char* header, Mp3FrameInfo* info);

// The two readers that hand decoding to other code (Ogg Vorbis, MPEG audio decoded whole).
int OpenOggVorbis(PcmConverter* converter);
int DecodeOggBlock(PcmConverter* converter);
int SeekOggVorbis(PcmConverter* converter, int sample);
int GetOggPcmSize(PcmConverter* converter);
void CloseOggVorbis(PcmConverter* converter);
int OpenMp3Whole(PcmConverter* converter);

// ---- Sound handles and stream sounds

constexpr int kSoundSlotCount = 32768;
constexpr int kMaxSoundBuffers = 10;
constexpr int kMaxStreamFiles = 3;
constexpr int kStreamNotPrimed = -800;

enum SoundKind : int { kSoundNormal = 0, kSoundStream = 1 };

struct StreamSoundFile {
    int8_t loopCount;  // -1 endless, n plays n + 1 times
    int type;  // 0 decoded whole into a WAVE image, 2 copied and decoded while playing, 3 caller's stream
    unsigned char* image;
    int imageSize;
    StreamSource imageSource;
    int loopStartSample;
    int endLimitSample;  // -1 none
    PcmConverter converter;
};

struct SoundEntry {
    int checkId;
    SoundBuffer buffers[kMaxSoundBuffers];
    WaveFormat format;
    int kind;

    // stream sounds
    int lastPlayType;
    int shareOwner;  // handle whose buffer this one plays through, -1 its own
    int sharerCount;
    int currentUser;  // handle playing through this buffer, -1 none
    int deletePending;
    int streamBufferSize;
    int writePosition;
    int guardPosition;
    StreamSoundFile files[kMaxStreamFiles];
    uint8_t openedFromImage[kMaxStreamFiles];
    int fileCount;
    int currentFile;
    int loopsDone;
    int filePosition;
    int totalSamples;
    int bytesPlayed;
    int lastCursor;
    uint8_t started;
    uint8_t endPending;
    uint8_t wrapped;
    uint8_t endedOnce;
    int loopPoint;
    int endBufferPosition;
    int endCursor;
    int loopBufferPosition;
    HandleChain chainNode;

    // normal sounds
    int pcmSize;
    unsigned char* pcm;
    int* pcmReferences;
    int duplicated[kMaxSoundBuffers];
    int bufferCount;
    int roundRobin;
    int volume;
    int pan;
    int frequency;
    uint8_t oneShotVolumeSet;
    uint8_t oneShotPanSet;
    uint8_t oneShotFrequencySet;
    int oneShotVolume;
    int oneShotPan;
    int oneShotFrequency;
};

struct SoundTable {
    SoundEntry* slots[kSoundSlotCount];
    int liveCount;
    int endIndex;
    int checkIdCounter;
};

// ---- The sound system

struct SoundSystemState {
    int started;  // the output is open: every call works
    platform::AudioBuffer* primaryBuffer;
    platform::AudioBuffer* silentBuffer;
    platform::ReentrantLock* soundLock;

    std::thread streamThread;
    std::atomic<int> streamThreadStop;  // 1 asked to stop, 2 stopped

    HandleChain streamChainHead, streamChainTail;
    HandleChain softPlayerChainHead, softPlayerChainTail;

    // settings nothing changes
    int loadAsStream;
    int converterDisableBits;
    int oldDecoderSelector;
    int oggWordSize = 2;  // bytes per decoded Ogg Vorbis sample
};

extern SoundSystemState SoundSystem;
extern SoundTable SoundHandles;

// The sound lock, held by loads, deletes, every stream call and each pass of the streaming thread.
void EnterSoundLock();
void LeaveSoundLock();

// The entry of a valid sound handle, or null.
SoundEntry* GetSoundEntry(int handle);
int AddSoundData(int handle);
int AllocateSoundBuffers(int sourceHandle, const WaveFormat* format, int dataSize, int kind, int bufferCount,
                         int handle);

int AddSreamSound(const StreamSource* source, int loopCount, int handle, int type, int* ownsStream,
                  int shareHandle);
int AddStreamSoundFromImage(const void* image, int size, int loopCount, int handle, int type,
                            int shareHandle);
int PrimeStreamSound(int handle);
int PlayStreamSound(int handle, int playType, int topFlag);
int StopStreamSound(int handle);
int IsStreamSoundPlaying(int handle);
int GetStreamSoundPositionTime(int handle);
int RefreshStreamSound(int handle);
// Releases what the stream files of an entry hold (converters, images, streams).
void ReleaseStreamFiles(SoundEntry* entry);
void SoundStreamThread();

// Volume and pan before a play, each the one-shot value once when set; the frequency too when
// asked or when a one-shot frequency is set.
void ApplyPlaySettings(SoundEntry* entry, SoundBuffer* buffer, bool setFrequency);

// Waits out a play of type 0: pumps messages until a quit or the end of the sound.
void WaitForSoundEnd(int handle);

// Samples as milliseconds, truncated.
int SamplesToMilliseconds(int64_t samples, int samplesPerSecond);

// ---- Music, soft sounds and capture (kept, never created)

constexpr int kMusicSlotCount = 256;
constexpr int kSoftSoundSlotCount = 8192;

struct MusicEntry {
    int checkId;
    int playing;
    int started;
    unsigned char* data;  // the MIDI data
    int dataSize;
};

struct MusicState {
    MusicEntry* slots[kMusicSlotCount];
    int liveCount;
    int endIndex;
    uint32_t device;  // the music device, 0 when none is open
    int loopRequested;
    int playing;  // 1 while the device plays
    int temporaryFile;
    char temporaryPath[4096];
    int currentHandle;  // -1 or 0: none
    int currentIsSound;
};

enum SoftSoundKind : int { kSoftSoundData = 0, kSoftSoundPlayer = 1 };

struct SoftSoundEntry {
    int checkId;
    int kind;
    WaveFormat format;
    HandleChain chainNode;  // players only
    unsigned char* pcm;     // data only
    // players
    RingBuffer queue;
    int samplesQueued;
    SoundBuffer buffer;
    int bufferSize;
    int writePosition;
    int runOutPosition;  // -1 none
    int lastCursor;
    int stoppedByUnderrun;
    int lead;
    int active;
};

struct SoftSoundTable {
    SoftSoundEntry* slots[kSoftSoundSlotCount];
    int liveCount;
    int endIndex;
    int checkIdCounter;
};

struct CaptureState {
    int capturing;
    std::FILE* file;
    uint32_t samplesWritten;
};

extern MusicState Music;
extern SoftSoundTable SoftSounds;
extern CaptureState Capture;

int RefreshSoftSoundPlayer(SoftSoundEntry* player);
// Removes the MIDI file the music device played from, when one was written.
void DeleteTemporaryMidiFile();
