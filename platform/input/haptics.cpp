#include "platform/input/haptics.h"

#include <SDL.h>

#include <algorithm>
#include <map>

#include "platform/input/joystick_internal.h"

namespace platform {

struct ForceEffect {
    SDL_Haptic* haptic;  // nullptr: an effect of a virtual joystick, recorded only
    int id;              // SDL's effect id
    int joystickId;
    int number;
    ForceEffectKind kind;
};

namespace {

// Virtual joysticks given force feedback, by instance id: the kinds they can play.
struct VirtualForceFeedback {
    bool constantForce;
    bool sine;
};
std::map<int, VirtualForceFeedback> virtualForceFeedback;
std::vector<testing::ForceRecord> records;
bool failNextCreation = false;
int effectsCreated = 0;

bool EnsureHapticSubsystem() {
    return SDL_WasInit(SDL_INIT_HAPTIC) || SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
}

// 0..10000 of the description in the device's 0..32767.
int32_t ToDeviceLevel(int64_t level) {
    return static_cast<int32_t>(std::clamp<int64_t>(level, -10000, 10000) * 32767 / 10000);
}

Uint16 ToMilliseconds(uint32_t microseconds) {
    return static_cast<Uint16>(std::min<uint32_t>(microseconds / 1000, 0xFFFF));
}

// The header, replay and trigger words are alike in both kinds of SDL effect.
template <typename Effect>
void FillCommonFields(const ForceEffectDesc& desc, Effect* effect) {
    effect->direction.type =
        desc.directionKind == ForceDirectionKind::Polar ? SDL_HAPTIC_POLAR : SDL_HAPTIC_CARTESIAN;
    effect->direction.dir[0] = desc.direction[0];
    effect->direction.dir[1] = desc.direction[1];
    effect->length = desc.duration == kForceInfinite ? SDL_HAPTIC_INFINITY : desc.duration / 1000;
    effect->delay = ToMilliseconds(desc.startDelay);
    // SDL counts buttons from 1, 0 being none
    effect->button = desc.triggerButton < 0 ? 0 : static_cast<Uint16>(desc.triggerButton + 1);
    effect->interval = ToMilliseconds(desc.triggerRepeatInterval);
    if (desc.hasEnvelope) {
        effect->attack_length = ToMilliseconds(desc.envelope.attackTime);
        effect->attack_level = static_cast<Uint16>(ToDeviceLevel(desc.envelope.attackLevel));
        effect->fade_length = ToMilliseconds(desc.envelope.fadeTime);
        effect->fade_level = static_cast<Uint16>(ToDeviceLevel(desc.envelope.fadeLevel));
    }
}

SDL_HapticEffect ToSdlEffect(const ForceEffectDesc& desc) {
    SDL_HapticEffect effect{};
    const int64_t level = static_cast<int64_t>(desc.magnitude) * std::min<uint32_t>(desc.gain, 10000) / 10000;
    if (desc.kind == ForceEffectKind::ConstantForce) {
        effect.type = SDL_HAPTIC_CONSTANT;
        effect.constant.type = SDL_HAPTIC_CONSTANT;
        FillCommonFields(desc, &effect.constant);
        effect.constant.level = static_cast<Sint16>(ToDeviceLevel(level));
    } else {
        effect.type = SDL_HAPTIC_SINE;
        effect.periodic.type = SDL_HAPTIC_SINE;
        FillCommonFields(desc, &effect.periodic);
        effect.periodic.period = ToMilliseconds(desc.period);
        effect.periodic.magnitude = static_cast<Sint16>(ToDeviceLevel(level));
        effect.periodic.offset = static_cast<Sint16>(ToDeviceLevel(desc.offset));
        effect.periodic.phase = static_cast<Uint16>(desc.phase % 36000);
    }
    return effect;
}

void Record(testing::ForceAction action, const ForceEffect& effect, uint32_t iterations = 0,
            const SDL_HapticEffect* created = nullptr) {
    testing::ForceRecord record{};
    record.action = action;
    record.joystickId = effect.joystickId;
    record.effectNumber = effect.number;
    record.kind = effect.kind;
    record.iterations = iterations;
    if (created != nullptr && created->type == SDL_HAPTIC_CONSTANT) {
        const SDL_HapticConstant& constant = created->constant;
        record.lengthMilliseconds = constant.length;
        record.level = constant.level;
        record.attackMilliseconds = constant.attack_length;
        record.fadeMilliseconds = constant.fade_length;
        record.polar = constant.direction.type == SDL_HAPTIC_POLAR;
    } else if (created != nullptr) {
        const SDL_HapticPeriodic& periodic = created->periodic;
        record.lengthMilliseconds = periodic.length;
        record.level = periodic.magnitude;
        record.periodMilliseconds = periodic.period;
        record.attackMilliseconds = periodic.attack_length;
        record.fadeMilliseconds = periodic.fade_length;
        record.polar = periodic.direction.type == SDL_HAPTIC_POLAR;
    }
    records.push_back(record);
}

// A virtual joystick with force feedback plays nothing: its effects are only recorded.
ForceEffect* CreateRecordedEffect(const VirtualForceFeedback& kinds, int joystickId,
                                  const ForceEffectDesc& desc) {
    const bool canPlay = desc.kind == ForceEffectKind::ConstantForce ? kinds.constantForce : kinds.sine;
    if (!canPlay) return nullptr;
    auto* effect = new ForceEffect{nullptr, 0, joystickId, ++effectsCreated, desc.kind};
    const SDL_HapticEffect created = ToSdlEffect(desc);
    Record(testing::ForceAction::Created, *effect, 0, &created);
    return effect;
}

ForceEffect* CreateDeviceEffect(SDL_Joystick* joystick, int joystickId, const ForceEffectDesc& desc) {
    if (!EnsureHapticSubsystem() || SDL_JoystickIsHaptic(joystick) != SDL_TRUE) return nullptr;
    // SDL counts the openings of one joystick's haptic device: each effect holds one
    SDL_Haptic* haptic = SDL_HapticOpenFromJoystick(joystick);
    if (haptic == nullptr) return nullptr;
    SDL_HapticEffect sdlEffect = ToSdlEffect(desc);
    const int id = (SDL_HapticQuery(haptic) & sdlEffect.type) ? SDL_HapticNewEffect(haptic, &sdlEffect) : -1;
    if (id < 0) {
        SDL_HapticClose(haptic);
        return nullptr;
    }
    return new ForceEffect{haptic, id, joystickId, ++effectsCreated, desc.kind};
}

}  // namespace

ForceEffect* CreateForceEffect(JoystickDevice* device, const ForceEffectDesc& desc) {
    SDL_Joystick* joystick = GetSdlJoystick(device);
    if (joystick == nullptr) return nullptr;
    if (failNextCreation) {
        failNextCreation = false;
        return nullptr;
    }
    const int joystickId = static_cast<int>(SDL_JoystickInstanceID(joystick));
    auto found = virtualForceFeedback.find(joystickId);
    if (found != virtualForceFeedback.end()) return CreateRecordedEffect(found->second, joystickId, desc);
    return CreateDeviceEffect(joystick, joystickId, desc);
}

bool StartForceEffect(ForceEffect* effect, uint32_t iterations) {
    if (effect == nullptr) return false;
    if (effect->haptic == nullptr) {
        Record(testing::ForceAction::Started, *effect, iterations);
        return true;
    }
    const Uint32 sdlIterations = iterations == kForceInfinite ? SDL_HAPTIC_INFINITY : iterations;
    return SDL_HapticRunEffect(effect->haptic, effect->id, sdlIterations) == 0;
}

bool StopForceEffect(ForceEffect* effect) {
    if (effect == nullptr) return false;
    if (effect->haptic == nullptr) {
        Record(testing::ForceAction::Stopped, *effect);
        return true;
    }
    return SDL_HapticStopEffect(effect->haptic, effect->id) == 0;
}

void ReleaseForceEffect(ForceEffect* effect) {
    if (effect == nullptr) return;
    if (effect->haptic == nullptr) {
        Record(testing::ForceAction::Released, *effect);
    } else {
        // destroying an effect stops it first
        SDL_HapticDestroyEffect(effect->haptic, effect->id);
        SDL_HapticClose(effect->haptic);
    }
    delete effect;
}

namespace testing {

void GiveVirtualJoystickForceFeedback(int id, bool constantForce, bool sine) {
    virtualForceFeedback[id] = {constantForce, sine};
}

void FailNextForceEffectCreation() {
    failNextCreation = true;
}

std::vector<ForceRecord> TakeForceRecords() {
    std::vector<ForceRecord> taken;
    taken.swap(records);
    return taken;
}

}  // namespace testing

}  // namespace platform
