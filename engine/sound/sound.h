// The sound system: output start and stop, sound handles (normal sounds of up to ten
// buffers and stream sounds refilled while they play), music upkeep, soft sounds and capture.
// Every call returns -1 while the sound output is not started.
#pragma once

#include "platform/os/os.h"

// ---- Start and stop (called by the engine's start-up and shut-down)

// 0, or -1 when already started or the output cannot be set up (not fatal: the engine runs silent).
int StartDirectSound();
// 0, or -1 when not started. Ends the streaming thread and deletes every sound.
int StopDirectSound();
// The process is about to end without the window system (its connection lost): the output
// falls silent. The end may run from a signal handler while the streaming thread is stopped
// anywhere, so it takes no lock and waits for no thread: the threads and the sounds are left
// to the process's end.
void SilenceSoundForTheEnd();

// ---- Sound handles

// Play types of PlaySoundHandle.
constexpr int kPlayTypeWait = 0;        // play once, return when it has ended
constexpr int kPlayTypeBackground = 1;  // play once, return at once
constexpr int kPlayTypeLoop = 3;        // play looping, return at once

// A sound from a whole sound file in memory (RIFF WAVE, Ogg Vorbis, MP3). bufferCount 1..10 is
// how many plays of it may overlap; shareHandle is a stream sound whose buffer a new stream
// sound may share, or -1. Returns the handle or -1. A sound that becomes a stream sound keeps
// reading the image, which must then outlive the handle.
int LoadSoundFromMemory(const void* image, int size, int bufferCount, int shareHandle = -1);
// The same from a resource linked into the program; name and type as texts or integer identifiers.
int LoadSoundFromResource(platform::ResourceKey name, platform::ResourceKey type, int bufferCount);

// topFlag 1 plays from the start, 0 continues from where the sound stands.
int PlaySoundHandle(int handle, int playType, int topFlag);
int StopSoundHandle(int handle);
// 1 playing, 0 not, -1 bad handle.
int IsSoundPlaying(int handle);
int GetSoundPositionTime(int handle);  // milliseconds
int GetSoundTotalSamples(int handle);
int GetSoundTotalTime(int handle);  // milliseconds
int DeleteSoundHandle(int handle);
int DeleteAllSounds();

// ---- Per-frame services (the message pump calls these when no streaming thread runs)

int RefreshAllStreamSounds();
int RefreshAllSoftSoundPlayers();

// ---- Music, soft sounds and capture upkeep

int UpdateMusicPlayState();
// The window procedure's answer to the music device's end notice.
int HandleMciNotify();
int EndCurrentMusic();
int GetMusicPlayState(int musicHandle);
int StopMusicHandle(int musicHandle);
int DeleteMusicHandle(int musicHandle);
int DeleteAllMusicHandles();
int DeleteSoftSoundHandle(int softSoundHandle, int kind);
int DeleteAllSoftSoundData();
int DeleteAllSoftSoundPlayers();
int CloseSoundCapture();
