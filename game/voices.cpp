// Voices and sound effects: the cue on the animation's tick, the action and finish voices,
// and stopping them when the play state changes.
#include "engine/sound/sound.h"
#include "game/game.h"

namespace game {

namespace {

void Play(int handle) {
    PlaySoundHandle(handle, kPlayTypeBackground, 1);
}

const int* CurrentVoiceSet() {
    return Game.voices[Game.voiceSet];
}

}  // namespace

int PlayRandomVoice() {
    Game.voiceIndex = DrawRandomNumber() % 5;
    Play(CurrentVoiceSet()[kFirstCueVoice + Game.voiceIndex]);
    Play(Game.effects[0]);
    return 0;
}

int PlayFinishVoice() {
    // The second set has a single finish voice.
    Game.voiceIndex = Game.voiceSet == 0 ? DrawRandomNumber() % 5 : 0;
    Play(CurrentVoiceSet()[kFirstFinishVoice + Game.voiceIndex]);
    Play(Game.effects[1]);
    return 0;
}

int StopAllVoices() {
    // The first twenty slots: all of set 0 and the cue voices of set 1. The finish and idle
    // voices of set 1 play to their end.
    for (int i = 0; i < 20; ++i) StopSoundHandle(Game.voices[i / kVoicesPerSet][i % kVoicesPerSet]);
    StopSoundHandle(Game.effects[0]);
    StopSoundHandle(Game.effects[1]);
    Game.tick = 0;
    return 0;
}

int UpdateVoiceCues() {
    if (Game.tick != Game.voiceTrigger) return 0;
    const int* voices = CurrentVoiceSet();
    switch (Game.playState) {
        case kPlaySlow:
        case kPlayMedium:
        case kPlayFast:
        case kPlayRandom:
            Game.voiceIndex = DrawRandomNumber() % 5;
            Play(voices[kFirstCueVoice + Game.voiceIndex]);
            Play(Game.effects[0]);
            break;
        case kPlayIdle:
            // Only the cue voice is tested: the idle voice starts again on a second frame at
            // the trigger.
            if (IsSoundPlaying(voices[kFirstCueVoice + Game.voiceIndex]) == 0) Play(voices[kIdleVoice]);
            break;
        case kPlayAfterFinish:
            if (IsSoundPlaying(voices[kFirstFinishVoice + Game.voiceIndex]) == 0) Play(voices[kIdleVoice]);
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace game
