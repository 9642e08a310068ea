// Force feedback of the pads: a constant force and a sine vibration made for each pad that
// can play them, and the per-pad vibration state that decides which of them play.
#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/input/input.h"
#include "platform/input/haptics.h"
#include "platform/window/window.h"

namespace {

constexpr int kFullVibrationPower = 10000;
constexpr int kSineThresholdPower = 5000;  // the sine joins in above this strength

using platform::ForceDirectionKind;
using platform::ForceEffectKind;

// Without end until stopped; the envelope swells in over half a second and would fade over
// one, and one wave takes a second and a half.
constexpr platform::ForceEffectDesc kSineEffect = {
    .kind = ForceEffectKind::Sine,
    .directionKind = ForceDirectionKind::Polar,
    .direction = {0, 0},
    .duration = platform::kForceInfinite,
    .gain = 10000,
    .triggerButton = platform::kForceNoTriggerButton,
    .triggerRepeatInterval = 0,
    .startDelay = 0,
    .hasEnvelope = true,
    .envelope = {.attackLevel = 0, .attackTime = 500000, .fadeLevel = 0, .fadeTime = 1000000},
    .magnitude = 10000,
    .offset = 0,
    .phase = 0,
    .period = 1500000,
};

constexpr platform::ForceEffectDesc kConstantForceEffect = {
    .kind = ForceEffectKind::ConstantForce,
    .directionKind = ForceDirectionKind::Cartesian,
    .direction = {0, 0},
    .duration = platform::kForceInfinite,
    .gain = 10000,
    .triggerButton = platform::kForceNoTriggerButton,
    .triggerRepeatInterval = 0,
    .startDelay = 0,
    .hasEnvelope = false,
    .envelope = {},
    .magnitude = 10000,
    .offset = 0,
    .phase = 0,
    .period = 0,
};

// The window system's own word on the main window. The engine's active flag is stored only
// after the activation handler, which calls in here, has done its work.
bool IsMainWindowActive() {
    return HasMainWindow() ? platform::IsWindowActive(WindowSystem.mainWindow) : WindowSystem.active != 0;
}

// Starts or stops an effect when its playing flag differs from what is wanted.
void PlayEffectAsWanted(platform::ForceEffect* effect, int* playing, int wanted) {
    if (effect == nullptr || *playing == wanted) return;
    if (wanted)
        platform::StartForceEffect(effect, 1);
    else
        platform::StopForceEffect(effect);
    *playing = wanted;
}

void StopPlayingEffect(platform::ForceEffect* effect, int* playing) {
    if (effect != nullptr && *playing) platform::StopForceEffect(effect);
    *playing = 0;
}

}  // namespace

int CreatePadEffects(JoypadEntry* pad) {
    pad->constantForceEffect = nullptr;
    pad->sineEffect = nullptr;
    if (!Input.noForceFeedback) {
        // a pad that cannot vibrate is simply left without the sine
        pad->sineEffect = platform::CreateForceEffect(pad->device, kSineEffect);
        pad->constantForceEffect = platform::CreateForceEffect(pad->device, kConstantForceEffect);
        if (pad->constantForceEffect == nullptr) WriteLogText("周期的エフェクトの作成に失敗しました。\n");
    }
    pad->vibrationOn = 0;
    pad->vibrationPower = kFullVibrationPower;
    pad->constantForcePlaying = 0;
    pad->sinePlaying = 0;
    return 0;
}

int ReleasePadEffects(JoypadEntry* pad) {
    for (platform::ForceEffect** effect : {&pad->constantForceEffect, &pad->sineEffect}) {
        if (*effect == nullptr) continue;
        platform::StopForceEffect(*effect);
        platform::ReleaseForceEffect(*effect);
        *effect = nullptr;
    }
    pad->constantForcePlaying = 0;
    pad->sinePlaying = 0;
    return 0;
}

int ReapplyPadEffects() {
    if (Input.service != InputService::Devices) return 0;
    const bool active = IsMainWindowActive();
    for (int i = 0; i < Input.padCount; ++i) {
        JoypadEntry& pad = Input.pads[i];
        if (pad.device == nullptr) continue;
        if (!active) {
            StopPlayingEffect(pad.constantForceEffect, &pad.constantForcePlaying);
            StopPlayingEffect(pad.sineEffect, &pad.sinePlaying);
            continue;
        }
        PlayEffectAsWanted(pad.constantForceEffect, &pad.constantForcePlaying, pad.vibrationOn);
        const int sineWanted = pad.vibrationOn == 1 && pad.vibrationPower > kSineThresholdPower ? 1 : 0;
        PlayEffectAsWanted(pad.sineEffect, &pad.sinePlaying, sineWanted);
    }
    return 0;
}

int StopPadVibration(int padNumber) {
    WaitWhileInactive();
    if (Input.service == InputService::Stopped && !WindowSystem.closePosted) return StartDirectInput();
    const int index = (padNumber & ~kPadWithKeyboard) - 1;
    if (index < 0 || index >= Input.padCount) return 0;
    JoypadEntry& pad = Input.pads[index];
    if (pad.device == nullptr || pad.constantForceEffect == nullptr || !pad.vibrationOn) return 0;
    pad.vibrationOn = 0;
    pad.vibrationPower = kFullVibrationPower;
    ReapplyPadEffects();
    return 0;
}

int UpdateJoypadEffects() {
    if (Input.service != InputService::Devices) return 0;
    const auto now = static_cast<uint32_t>(GetMillisecondCount());
    for (int i = 0; i < Input.padCount; ++i) {
        JoypadEntry& pad = Input.pads[i];
        if (!pad.vibrationOn || pad.device == nullptr || pad.vibrationTimeLimit < 0) continue;
        if (now == pad.vibrationLastTime) continue;
        if (now < pad.vibrationLastTime) pad.vibrationLastTime = now;  // the counter wrapped
        pad.vibrationElapsed += static_cast<int>(now - pad.vibrationLastTime);
        pad.vibrationLastTime = now;
        if (pad.vibrationElapsed >= pad.vibrationTimeLimit) StopPadVibration(i + 1);
    }
    ReapplyPadEffects();
    return 0;
}
