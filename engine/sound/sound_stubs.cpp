#include "engine/sound/sound.h"

int StartDirectSound() { return -1; }  // not yet built
int StopDirectSound() { return -1; }  // not yet built
int LoadSoundFromMemory(const void*, int, int, int) { return -1; }  // not yet built
int LoadSoundFromResource(const char*, const char*, int) { return -1; }  // not yet built
int LoadSoundFromResource(int, const char*, int) { return -1; }  // not yet built
int PlaySoundHandle(int, int, int) { return -1; }  // not yet built
int StopSoundHandle(int) { return -1; }  // not yet built
int IsSoundPlaying(int) { return -1; }  // not yet built
int GetSoundPositionTime(int) { return -1; }  // not yet built
int GetSoundTotalSamples(int) { return -1; }  // not yet built
int GetSoundTotalTime(int) { return -1; }  // not yet built
int DeleteSoundHandle(int) { return -1; }  // not yet built
int DeleteAllSounds() { return -1; }  // not yet built
int RefreshAllStreamSounds() { return -1; }  // not yet built
int RefreshAllSoftSoundPlayers() { return -1; }  // not yet built
int UpdateMusicPlayState() { return -1; }  // not yet built
int HandleMciNotify() { return 0; }  // not yet built
int EndCurrentMusic() { return 0; }  // not yet built
int GetMusicPlayState(int) { return -1; }  // not yet built
int StopMusicHandle(int) { return -1; }  // not yet built
int DeleteMusicHandle(int) { return -1; }  // not yet built
int DeleteAllMusicHandles() { return 0; }  // not yet built
int DeleteSoftSoundHandle(int, int) { return -1; }  // not yet built
int DeleteAllSoftSoundData() { return 0; }  // not yet built
int DeleteAllSoftSoundPlayers() { return 0; }  // not yet built
int CloseSoundCapture() { return -1; }  // not yet built
