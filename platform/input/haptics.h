// Force-feedback effects of joysticks that can play them: a constant force or a sine
// vibration, described in the engine's units, created on an open joystick, started, stopped
// and released. Backed by SDL2's haptic API.
//
// Test machines have no force-feedback device: the test surface gives a virtual joystick
// force feedback and records what is done with its effects instead of playing them.
//
// Game thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/input/joystick.h"

namespace platform {

enum class ForceEffectKind { ConstantForce, Sine };

// How the direction is given: polar (hundredths of a degree clockwise from up, in the first
// word) or cartesian (x and y).
enum class ForceDirectionKind { Polar, Cartesian };

constexpr uint32_t kForceInfinite = 0xFFFFFFFF;  // a duration without end
constexpr int kForceNoTriggerButton = -1;

// Levels run 0..10000, times are in microseconds.
struct ForceEnvelope {
    uint32_t attackLevel;
    uint32_t attackTime;
    uint32_t fadeLevel;
    uint32_t fadeTime;
};

struct ForceEffectDesc {
    ForceEffectKind kind;
    ForceDirectionKind directionKind;
    int32_t direction[2];  // on the X and Y axes
    uint32_t duration;     // microseconds, or kForceInfinite
    uint32_t gain;         // 0..10000, scales the magnitude
    int triggerButton;     // a button index, or kForceNoTriggerButton
    uint32_t triggerRepeatInterval;
    uint32_t startDelay;
    bool hasEnvelope;
    ForceEnvelope envelope;
    int32_t magnitude;  // -10000..10000
    // sine only
    int32_t offset;  // -10000..10000
    uint32_t phase;  // hundredths of a degree
    uint32_t period;
};

struct ForceEffect;

// nullptr when the joystick has no force feedback or cannot play this kind of effect.
ForceEffect* CreateForceEffect(JoystickDevice* device, const ForceEffectDesc& desc);
// Plays the effect this many times over (kForceInfinite: until stopped). false when the
// device refused, as when it was unplugged.
bool StartForceEffect(ForceEffect* effect, uint32_t iterations);
bool StopForceEffect(ForceEffect* effect);
// Stops and frees the effect. Effects go before their joystick is closed.
void ReleaseForceEffect(ForceEffect* effect);

namespace testing {

// Gives a virtual joystick (an id of AttachVirtualJoystick) force feedback of the kinds
// marked; from then on its effects are recorded, not played.
void GiveVirtualJoystickForceFeedback(int id, bool constantForce, bool sine);
// The next effect creation fails, as when the device has no room for another effect.
void FailNextForceEffectCreation();

enum class ForceAction { Created, Started, Stopped, Released };

struct ForceRecord {
    ForceAction action;
    int joystickId;
    int effectNumber;  // 1 for the first effect created in the process, and so on
    ForceEffectKind kind;
    uint32_t iterations;  // Started only
    // Created only: the effect as the device takes it, in milliseconds and in device levels
    // (0..32767 for 0..10000 of the description).
    uint32_t lengthMilliseconds;
    int32_t level;  // the magnitude with the gain applied
    uint32_t periodMilliseconds;
    uint32_t attackMilliseconds;
    uint32_t fadeMilliseconds;
    bool polar;
};

// The records made since the last call, oldest first.
std::vector<ForceRecord> TakeForceRecords();

}  // namespace testing

}  // namespace platform
