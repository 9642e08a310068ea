// The test surface of platform/audio: a manual output that only MixAudio drives, forced
// failures, a faked device, and counters to read back what the engine did.
#pragma once

#include <cstdint>

#include "platform/audio/audio.h"

namespace platform::testing {

// When on at StartAudioOutput, no device and no pacing thread pull the mixer: the test calls
// MixAudio itself, so cursors move only when it does.
void SetManualAudioOutput(bool manual);

// The next StartAudioOutput fails with this result.
void FailNextAudioOutputStart(AudioResult result);

// Replaces the device's capabilities (nullptr: back to the built-in ones).
void SetAudioCaps(const AudioCaps* caps);

// The next count buffer creations fail (duplicates not included).
void FailNextAudioBufferCreations(int count);
// After this many more successful duplicates, every duplicate fails (-1: no limit).
void LimitAudioBufferDuplicates(int successes);
// The next count locks fail.
void FailNextAudioBufferLocks(int count);

// Buffers alive now (the primary buffer included).
int GetLiveAudioBufferCount();
// Music commands sent since the start of the process.
int GetMusicCommandCount();

// Back to no forced failures and the built-in device.
void ResetAudioTesting();

}  // namespace platform::testing
