// Shared between the files of platform/audio.
#pragma once

namespace platform {

// Releases every buffer still alive (the output's stop).
void ReleaseAllAudioBuffers();

namespace testing {
void ResetMixerTesting();
}

}  // namespace platform
