// Shared between the files of platform/audio.
#pragma once

namespace platform {

// Releases every buffer still alive (the output's stop).
void ReleaseAllAudioBuffers();
// Makes the mixer's state now if it is not made yet: a function registered with atexit after
// this call runs before the state is destroyed.
void MakeMixerState();
// Whether SilenceAudioOutput was called since the last start.
bool IsAudioOutputSilenced();

namespace testing {
void ResetMixerTesting();
}

}  // namespace platform
