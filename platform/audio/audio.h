// Sound output: a primary format and secondary sound buffers with play and write cursors,
// lock and unlock, duplicates, play, stop, looping, volume, pan and frequency; the list of
// output devices; conversion of compressed and unusual PCM formats to plain PCM; the whole
// decode of an MP3 image; and the MIDI music device commands with their end notice.
//
// The buffers are mixed by our own mixer into 44.1 kHz 16-bit stereo. SDL's audio thread pulls
// the mixer in real use; without an audio device a pacing thread consumes the output in real
// time, so cursors still move; tests switch both off and pull the mixer themselves.
// Every call may be made from any thread; the mixer keeps its own lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct Window;

// ---- Results (the engine logs them as numbers)

using AudioResult = int32_t;
constexpr AudioResult kAudioOk = 0;
constexpr AudioResult kAudioInvalidParameter = static_cast<int32_t>(0x80070057);
constexpr AudioResult kAudioOutOfMemory = static_cast<int32_t>(0x8007000E);
constexpr AudioResult kAudioBadFormat = static_cast<int32_t>(0x88780064);
constexpr AudioResult kAudioControlUnavailable = static_cast<int32_t>(0x8878001E);
constexpr AudioResult kAudioNoDevice = static_cast<int32_t>(0x88780078);
constexpr AudioResult kAudioAlreadyStarted = static_cast<int32_t>(0x887800AA);
constexpr AudioResult kAudioNotStarted = static_cast<int32_t>(0x88780082);

// ---- Wave formats

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatMpegLayer3 = 0x55;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// The 18 leading bytes of a format block, as numbers. In files and format blocks they are
// little-endian and packed: tag, channels, rate, bytes per second, block align, bits, extra size.
struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};
constexpr size_t kWaveFormatBytes = 18;
bool operator==(const WaveFormat& a, const WaveFormat& b);

// Reads the 18 leading bytes of a format block (fewer bytes read as zeros); writes them back.
WaveFormat ReadWaveFormat(const void* block, size_t size);
void WriteWaveFormat(const WaveFormat& format, void* block);

// ---- The output device

// Capability bits of AudioCaps::flags.
constexpr uint32_t kCapsPrimaryMono = 0x1;
constexpr uint32_t kCapsPrimaryStereo = 0x2;
constexpr uint32_t kCapsPrimary8Bit = 0x4;
constexpr uint32_t kCapsPrimary16Bit = 0x8;
constexpr uint32_t kCapsContinuousRate = 0x10;
constexpr uint32_t kCapsSecondaryMono = 0x100;
constexpr uint32_t kCapsSecondaryStereo = 0x200;
constexpr uint32_t kCapsSecondary8Bit = 0x400;
constexpr uint32_t kCapsSecondary16Bit = 0x800;

struct AudioCaps {
    uint32_t flags = 0;
    uint32_t minSecondaryRate = 0;
    uint32_t maxSecondaryRate = 0;
    uint32_t totalHardwareMemory = 0;  // bytes of sound memory on the device (0: none)
    uint32_t freeHardwareMemory = 0;
};

// Opens the output. An unreachable audio device is not a failure (the pacing thread stands in);
// only a forced failure of the test surface or a second start fails.
AudioResult StartAudioOutput();
// Closes the output and releases every buffer still alive.
void StopAudioOutput();
// From now until the next start the output plays silence, whatever the buffers hold. For an
// end that may run from a signal handler: it takes no lock and waits for no thread (the
// device's thread and the streaming threads go on, mixing nothing).
void SilenceAudioOutput();
bool IsAudioOutputStarted();
AudioCaps GetAudioCaps();

// One output device as the device list reports it: a description and the driver's module name.
struct AudioDeviceInfo {
    const char* description;  // code page 932
    const char* module;
};
// Calls the callback for each device until it returns false; works without a started output.
void EnumerateAudioDevices(bool (*callback)(const AudioDeviceInfo& device, void* user), void* user);

// ---- Sound buffers

struct AudioBuffer;

// Buffer description flags.
constexpr uint32_t kBufferPrimary = 0x1;
constexpr uint32_t kBufferStatic = 0x2;
constexpr uint32_t kBufferSoftwareLocation = 0x8;
constexpr uint32_t kBufferControlFrequency = 0x20;
constexpr uint32_t kBufferControlPan = 0x40;
constexpr uint32_t kBufferControlVolume = 0x80;
constexpr uint32_t kBufferGlobalFocus = 0x8000;
constexpr uint32_t kBufferAccurateCursor = 0x10000;

// Status bits.
constexpr uint32_t kBufferStatusPlaying = 0x1;
constexpr uint32_t kBufferStatusLooping = 0x4;

constexpr int32_t kVolumeSilent = -10000;  // hundredths of a decibel
constexpr int32_t kVolumeFull = 0;
constexpr int32_t kPanLeft = -10000;
constexpr int32_t kPanRight = 10000;
constexpr uint32_t kFrequencyOriginal = 0;
constexpr uint32_t kFrequencyMinimum = 100;
constexpr uint32_t kFrequencyMaximum = 200000;
constexpr uint32_t kBufferBytesMinimum = 4;
constexpr uint32_t kBufferBytesMaximum = 0x0FFFFFFF;

struct AudioBufferDesc {
    uint32_t flags = 0;
    uint32_t bytes = 0;                  // 0 for the primary buffer
    const WaveFormat* format = nullptr;  // PCM, 1-2 channels, 8 or 16 bits; none for the primary buffer
};

// The primary buffer stands for the device's output format; it holds no data and is not mixed.
AudioResult CreateAudioBuffer(const AudioBufferDesc& desc, AudioBuffer** buffer);
// A new buffer over the same sample memory, with its own cursor and state; the source's volume,
// pan and frequency are copied.
AudioResult DuplicateAudioBuffer(AudioBuffer* source, AudioBuffer** buffer);
void ReleaseAudioBuffer(AudioBuffer* buffer);

// Plays from the current position. A one-shot buffer that reaches its end stops and rewinds to 0.
AudioResult PlayAudioBuffer(AudioBuffer* buffer, bool looping);
// Stops and keeps the position.
AudioResult StopAudioBuffer(AudioBuffer* buffer);
AudioResult GetAudioBufferStatus(AudioBuffer* buffer, uint32_t* status);
// Byte positions. Bytes before the play cursor have been mixed; writing from the write cursor on
// is safe.
AudioResult GetAudioBufferPosition(AudioBuffer* buffer, uint32_t* playCursor, uint32_t* writeCursor);
AudioResult SetAudioBufferPosition(AudioBuffer* buffer, uint32_t position);

// Hands out bytes of the buffer's memory from an offset: part 1 up to the end of the buffer,
// the rest from its start as part 2. Fails for an offset outside the buffer, no bytes, or more
// bytes than the buffer holds.
AudioResult LockAudioBuffer(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, void** part1,
                            uint32_t* part1Bytes, void** part2, uint32_t* part2Bytes);
AudioResult UnlockAudioBuffer(AudioBuffer* buffer, void* part1, uint32_t part1Bytes, void* part2,
                              uint32_t part2Bytes);

// Hertz, kFrequencyOriginal for the format's own rate; each needs its control flag.
AudioResult SetAudioBufferFrequency(AudioBuffer* buffer, uint32_t frequency);
AudioResult SetAudioBufferVolume(AudioBuffer* buffer, int32_t volume);
AudioResult SetAudioBufferPan(AudioBuffer* buffer, int32_t pan);
AudioResult GetAudioBufferFrequency(AudioBuffer* buffer, uint32_t* frequency);
AudioResult GetAudioBufferVolume(AudioBuffer* buffer, int32_t* volume);
AudioResult GetAudioBufferPan(AudioBuffer* buffer, int32_t* pan);

// The primary buffer's format: PCM, 1-2 channels, 8 or 16 bits, 100-200000 Hz.
AudioResult SetAudioBufferFormat(AudioBuffer* primary, const WaveFormat& format);

// ---- The mixer

constexpr uint32_t kMixRate = 44100;
constexpr int kMixChannels = 2;

// Mixes every playing buffer into frameCount interleaved 16-bit stereo frames at kMixRate and
// moves their cursors on. SDL's audio callback calls it; tests call it directly.
void MixAudio(int16_t* output, int frameCount);

// ---- Conversion to PCM

// The largest format block a conversion takes, in bytes.
constexpr size_t kLargestAudioFormatBytes = 30;

// The PCM format a format block (a WAVE file's "fmt " chunk, or an MPEG Layer-3 format) converts
// to: the same channels and rate, 16 bits (8-bit PCM stays 8 bits). False when it cannot convert.
bool SuggestPcmFormat(const void* formatBlock, size_t formatBytes, WaveFormat* pcm);

struct AudioConversion;
AudioResult OpenAudioConversion(const void* formatBlock, size_t formatBytes, const WaveFormat& pcm,
                                AudioConversion** conversion);
void CloseAudioConversion(AudioConversion* conversion);
// Converts from the source bytes into the destination. Source bytes count as used only once the
// PCM made from them has been handed out, so a caller that passes its data on from the first
// unused byte loses nothing; PCM that did not fit waits for the next call.
AudioResult ConvertAudio(AudioConversion* conversion, const void* source, uint32_t sourceBytes,
                         void* destination, uint32_t destinationBytes, uint32_t* sourceUsed,
                         uint32_t* destinationUsed);
// The PCM bytes that converting sourceBytes gives at most (an estimate for compressed data).
uint32_t GetConvertedSize(AudioConversion* conversion, uint32_t sourceBytes);

// Decodes a whole MPEG audio image (layers I-III, tags and junk skipped) into 16-bit PCM, handing
// each decoded piece to the sink; the sink returns false to stop. Results: 0 done, 1 no audio in
// the data, 2 a decoding error or a stop by the sink.
int DecodeMpegAudioImage(const void* data, size_t size, WaveFormat* format,
                         bool (*sink)(const void* pcm, size_t bytes, void* user), void* user);

// ---- MIDI music device

// Commands of SendMusicCommand.
constexpr uint32_t kMusicCommandClose = 0x804;
constexpr uint32_t kMusicCommandPlay = 0x806;
constexpr uint32_t kMusicFlagNotify = 0x1;
constexpr uint32_t kMusicFlagFrom = 0x4;
constexpr uint32_t kMusicErrorInvalidDevice = 0x101;

// Opens a MIDI file; 0 when it cannot. Our device plays no notes: a play with the notify flag
// posts the end notice (MM_MCINOTIFY, wParam 1, lParam the device) to the window at once.
uint32_t OpenMusicDevice(const char* path);
// 0, or kMusicErrorInvalidDevice for a device that is not open.
uint32_t SendMusicCommand(uint32_t device, uint32_t command, uint32_t flags, uint32_t from,
                          Window* notifyWindow);

}  // namespace platform
