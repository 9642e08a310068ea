/*
 * Reads joysticks through SDL along two separate paths and drives virtual ones for tests. A
 * JoystickDevice belongs to its caller and carries a range and dead zone per axis, which
 * ReadJoystickState applies to the raw values. The multimedia call keeps its own handles by id and
 * reports positions without those settings. Both paths start SDL's joystick part when needed and
 * update SDL before reading, so a value set on a virtual joystick shows up in the next read
 * through either one.
 */
#include "platform/input/joystick.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/input/joystick_internal.h"
#include "platform/os/os.h"

namespace platform {

namespace {

constexpr int kAxisCount = 8;
constexpr int kMultimediaJoystickIds = 16;

struct AxisSetting {
    int32_t minimum = 0;
    int32_t maximum = 65535;
    int32_t deadZone = 0;
};

// One-shot: StartJoystickService clears it as it fails, so the start after that goes ahead. The
// multimedia call does not look at it and keeps working meanwhile.
bool failNextServiceStart = false;

// The joystick part of SDL starts once, on first use, and stays up: the multimedia call
// and the test surface work without the service, as their originals do.
bool EnsureJoystickSubsystem() {
    if (SDL_WasInit(SDL_INIT_JOYSTICK)) return true;
    // The engine decides what an inactive window reads; SDL would otherwise drop pad
    // changes whenever no window has the keyboard focus (always so on a virtual display).
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // A failure is not remembered, so the next caller tries the start again.
    return SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
}

// Joysticks opened for the multimedia call, by joystick id.
std::map<uint32_t, SDL_Joystick*>& MultimediaJoysticks() {
    static std::map<uint32_t, SDL_Joystick*> joysticks;
    return joysticks;
}

// The id serves as an SDL index only when the joystick is opened. From then on the cached handle
// answers for that id until it is detached, even if SDL's indices shift. A detached handle is
// closed and dropped, and the same call then tries whatever now sits at that index.
SDL_Joystick* MultimediaJoystick(uint32_t id) {
    if (!EnsureJoystickSubsystem()) return nullptr;
    SDL_JoystickUpdate();
    auto& joysticks = MultimediaJoysticks();
    auto found = joysticks.find(id);
    if (found != joysticks.end()) {
        if (SDL_JoystickGetAttached(found->second)) return found->second;
        SDL_JoystickClose(found->second);
        joysticks.erase(found);
    }
    // Both callers have already limited id to 0..15, so the cast cannot turn negative.
    if (static_cast<int>(id) >= SDL_NumJoysticks()) return nullptr;
    SDL_Joystick* joystick = SDL_JoystickOpen(static_cast<int>(id));
    if (joystick) joysticks[id] = joystick;
    return joystick;
}

// SDL gives a hat as direction bits, with a diagonal having two of them set. The centred hat, and
// a combination without a case here, falls to the default.
uint32_t HatToHundredths(Uint8 hat) {
    switch (hat) {
        case SDL_HAT_UP:
            return 0;
        case SDL_HAT_RIGHTUP:
            return 4500;
        case SDL_HAT_RIGHT:
            return 9000;
        case SDL_HAT_RIGHTDOWN:
            return 13500;
        case SDL_HAT_DOWN:
            return 18000;
        case SDL_HAT_LEFTDOWN:
            return 22500;
        case SDL_HAT_LEFT:
            return 27000;
        case SDL_HAT_LEFTUP:
            return 31500;
        default:
            return kPointOfViewCentred;
    }
}

// Maps the raw value to -1..1, cuts out the dead zone, stretches the rest and lays it over the
// range. With range -1000..1000 and dead zone 2000, raw 16384 is about 0.5, becomes (0.5 - 0.2) /
// 0.8 = 0.375 and reads 375.
int32_t ScaleAxis(Sint16 value, const AxisSetting& setting) {
    double position = (value + 32768) / 65535.0 * 2 - 1;  // -1..1
    const double dead = std::clamp(setting.deadZone, 0, 10000) / 10000.0;
    // The comparison must include equality: with a dead zone of 10000, dead is 1 and every
    // position ends here, which keeps the division by 1 - dead away from zero.
    if (std::fabs(position) <= dead) {
        position = 0;
    } else {
        position = std::copysign((std::fabs(position) - dead) / (1 - dead), position);
    }
    // Taken in double because the difference of two int32_t limits can overflow. The floor of the
    // value plus 0.5 rounds halves upwards for negative results too.
    const double span = static_cast<double>(setting.maximum) - setting.minimum;
    return static_cast<int32_t>(std::floor(setting.minimum + (position + 1) / 2 * span + 0.5));
}

// Leaves an empty string when SDL has no name or the conversion reports a negative result. The
// capacity must be at least 1.
void CopyName(const char* utf8, char* out, size_t capacity) {
    out[0] = '\0';
    if (utf8 && Utf8ToCodePage(932, utf8, out, capacity) < 0) out[0] = '\0';
}

}  // namespace

// Holds one SDL open, given back by CloseJoystick. The axis settings belong to this handle, so two
// devices opened on the same joystick scale independently.
struct JoystickDevice {
    SDL_Joystick* joystick = nullptr;
    AxisSetting axes[kAxisCount];
};

bool StartJoystickService() {
    if (failNextServiceStart) {
        failNextServiceStart = false;
        return false;
    }
    return EnsureJoystickSubsystem();
}

void StopJoystickService() {
    // Devices are closed by their owners; SDL's joystick part stays up for the multimedia call.
}

int CountJoysticks() {
    if (!EnsureJoystickSubsystem()) return 0;
    SDL_JoystickUpdate();
    return SDL_NumJoysticks();
}

// Does not update SDL itself, so index refers to the list as the last update left it;
// CountJoysticks makes such an update. Both names receive the same SDL name, and on failure names
// is left untouched.
JoystickDevice* OpenJoystick(int index, JoystickNames* names) {
    if (!EnsureJoystickSubsystem() || index < 0 || index >= SDL_NumJoysticks()) return nullptr;
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (!joystick) return nullptr;
    if (names) {
        CopyName(SDL_JoystickName(joystick), names->instanceName, sizeof(names->instanceName));
        CopyName(SDL_JoystickName(joystick), names->productName, sizeof(names->productName));
    }
    auto device = new JoystickDevice;
    device->joystick = joystick;
    return device;
}

SDL_Joystick* GetSdlJoystick(const JoystickDevice* device) {
    return device ? device->joystick : nullptr;
}

void CloseJoystick(JoystickDevice* device) {
    if (!device) return;
    // SDL counts opens, so a multimedia or test handle on the same joystick stays usable.
    SDL_JoystickClose(device->joystick);
    delete device;
}

bool SetJoystickAxisRange(JoystickDevice* device, JoystickAxis axis, int32_t minimum, int32_t maximum) {
    const int index = static_cast<int>(axis);
    // The enum value doubles as SDL's axis number: Slider1 is 7 and needs a device with eight
    // axes. An empty or reversed range is refused and the old one stays.
    if (!device || index >= SDL_JoystickNumAxes(device->joystick) || minimum >= maximum) return false;
    device->axes[index].minimum = minimum;
    device->axes[index].maximum = maximum;
    return true;
}

bool SetJoystickAxisDeadZone(JoystickDevice* device, JoystickAxis axis, int32_t deadZone) {
    const int index = static_cast<int>(axis);
    if (!device || index >= SDL_JoystickNumAxes(device->joystick) || deadZone < 0 || deadZone > 10000)
        return false;
    device->axes[index].deadZone = deadZone;
    return true;
}

bool ReadJoystickState(JoystickDevice* device, JoystickState* state) {
    if (!device || !state) return false;
    // The update comes before the attached check so that an unplugging is noticed in this very
    // call, before anything is written to state.
    SDL_JoystickUpdate();
    if (!SDL_JoystickGetAttached(device->joystick)) return false;
    SDL_Joystick* joystick = device->joystick;
    int32_t axes[kAxisCount];
    for (int i = 0; i < kAxisCount; ++i) {
        // Axes the device lacks rest at the centre of their range.
        const Sint16 value = i < SDL_JoystickNumAxes(joystick) ? SDL_JoystickGetAxis(joystick, i) : 0;
        axes[i] = ScaleAxis(value, device->axes[i]);
    }
    // This order must match JoystickAxis, because the settings applied above are indexed by its
    // values.
    state->x = axes[0];
    state->y = axes[1];
    state->z = axes[2];
    state->rotationX = axes[3];
    state->rotationY = axes[4];
    state->rotationZ = axes[5];
    state->sliders[0] = axes[6];
    state->sliders[1] = axes[7];
    for (int i = 0; i < 4; ++i)
        state->pointOfView[i] = i < SDL_JoystickNumHats(joystick)
                                    ? HatToHundredths(SDL_JoystickGetHat(joystick, i))
                                    : kPointOfViewCentred;
    // Buttons past the 32nd are dropped. The count is tested first, so SDL is not asked for a
    // button the device lacks.
    for (int i = 0; i < 32; ++i)
        state->buttons[i] =
            i < SDL_JoystickNumButtons(joystick) && SDL_JoystickGetButton(joystick, i) ? 0x80 : 0;
    return true;
}

// Fills just the fields selected by info->flags and leaves the others as the caller had them.
uint32_t ReadMultimediaJoystick(uint32_t id, MultimediaJoystickInfo* info) {
    if (!info || info->size != sizeof(MultimediaJoystickInfo)) return kMultimediaInvalidParameter;
    if (id >= kMultimediaJoystickIds) return kJoystickErrorParameters;
    SDL_Joystick* joystick = MultimediaJoystick(id);
    if (!joystick) return kJoystickErrorUnplugged;

    const uint32_t flags = info->flags;
    const int axisCount = SDL_JoystickNumAxes(joystick);
    // The order follows the flag bits, so shifting kJoystickReturnX by i selects axis i: 0x08 is i
    // = 3, the r field.
    uint32_t* axes[] = {&info->x, &info->y, &info->z, &info->r, &info->u, &info->v};
    for (int i = 0; i < 6; ++i)
        if (flags & (kJoystickReturnX << i))
            *axes[i] =
                i < axisCount ? static_cast<uint32_t>(SDL_JoystickGetAxis(joystick, i) + 32768) : 32768;
    if (flags & kJoystickReturnButtons) {
        info->buttons = 0;
        info->buttonNumber = 0;
        for (int i = 0; i < std::min(32, SDL_JoystickNumButtons(joystick)); ++i) {
            if (!SDL_JoystickGetButton(joystick, i)) continue;
            // With buttons 0 and 3 down, buttons becomes 9 and buttonNumber 2.
            info->buttons |= 1u << i;
            ++info->buttonNumber;
        }
    }
    if (flags & kJoystickReturnPointOfView) {
        const uint32_t direction = SDL_JoystickNumHats(joystick) > 0
                                       ? HatToHundredths(SDL_JoystickGetHat(joystick, 0))
                                       : kPointOfViewCentred;
        // This record has its own centred value, 0xFFFF, so the 32-bit one must be translated.
        info->pointOfView = direction == kPointOfViewCentred ? kMultimediaPointOfViewCentred : direction;
    }
    return kMultimediaNoError;
}

uint32_t ReadMultimediaJoystickCaps(uint32_t id, MultimediaJoystickCaps* caps) {
    if (!caps) return kMultimediaInvalidParameter;
    if (id >= kMultimediaJoystickIds) return kJoystickErrorParameters;
    SDL_Joystick* joystick = MultimediaJoystick(id);
    if (!joystick) return kJoystickErrorUnplugged;
    *caps = {};
    CopyName(SDL_JoystickName(joystick), caps->productName, sizeof(caps->productName));
    caps->axisCount = static_cast<uint32_t>(std::min(6, SDL_JoystickNumAxes(joystick)));
    caps->buttonCount = static_cast<uint32_t>(std::min(32, SDL_JoystickNumButtons(joystick)));
    caps->pointOfViewCount = static_cast<uint32_t>(SDL_JoystickNumHats(joystick));
    const uint32_t axisFlags[] = {kJoystickCapsHasZ, kJoystickCapsHasR, kJoystickCapsHasU, kJoystickCapsHasV};
    // X and Y have no flag, hence the start at 2. Five axes set Z, R and U, giving 0x07. The cap
    // of six above keeps the index inside axisFlags.
    for (uint32_t i = 2; i < caps->axisCount; ++i) caps->capabilities |= axisFlags[i - 2];
    if (caps->pointOfViewCount > 0) caps->capabilities |= kJoystickCapsHasPointOfView;
    return kMultimediaNoError;
}

namespace testing {

namespace {

// Virtual joysticks by test id: the instance SDL gave it and the handle the test drives it through.
std::map<int, SDL_Joystick*>& VirtualJoysticks() {
    static std::map<int, SDL_Joystick*> joysticks;
    return joysticks;
}

SDL_Joystick* FindVirtual(int id) {
    auto found = VirtualJoysticks().find(id);
    return found == VirtualJoysticks().end() ? nullptr : found->second;
}

Uint8 HundredthsToHat(uint32_t direction) {
    static constexpr Uint8 Hats[8] = {SDL_HAT_UP,   SDL_HAT_RIGHTUP,  SDL_HAT_RIGHT, SDL_HAT_RIGHTDOWN,
                                      SDL_HAT_DOWN, SDL_HAT_LEFTDOWN, SDL_HAT_LEFT,  SDL_HAT_LEFTUP};
    // Rounds to the nearest eighth of a turn, and the modulo wraps the top back to up: 34000 gives
    // 36250 / 4500 = 8, then 0. Values from 36000 up, kPointOfViewCentred among them, are centred
    // before the addition could overflow.
    return direction >= 36000 ? SDL_HAT_CENTERED : Hats[(direction + 2250) / 4500 % 8];
}

}  // namespace

int AttachVirtualJoystick(const char* name, int axes, int buttons, int hats) {
    if (!EnsureJoystickSubsystem()) return -1;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.nhats = static_cast<Uint16>(hats);
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return -1;
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (!joystick) return -1;
    // The instance id stays with this joystick for its lifetime, whereas the index can shift as
    // others come and go.
    const int id = static_cast<int>(SDL_JoystickInstanceID(joystick));
    VirtualJoysticks()[id] = joystick;
    return id;
}

void DetachVirtualJoystick(int id) {
    SDL_Joystick* joystick = FindVirtual(id);
    if (!joystick) return;
    // SDL detaches by index, so the current index is looked up from the instance id. Other handles
    // still open on the joystick then see it as detached, and their reads fail.
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
        if (SDL_JoystickGetDeviceInstanceID(index) == id) SDL_JoystickDetachVirtual(index);
    SDL_JoystickClose(joystick);
    VirtualJoysticks().erase(id);
}

// SDL applies the new value at its next update, which the read functions make themselves. An
// unknown id is ignored, as it is for buttons and hats.
void SetVirtualJoystickAxis(int id, int axis, int16_t value) {
    if (SDL_Joystick* joystick = FindVirtual(id)) SDL_JoystickSetVirtualAxis(joystick, axis, value);
}

void SetVirtualJoystickButton(int id, int button, bool down) {
    if (SDL_Joystick* joystick = FindVirtual(id))
        SDL_JoystickSetVirtualButton(joystick, button, down ? SDL_PRESSED : SDL_RELEASED);
}

void SetVirtualJoystickHat(int id, int hat, uint32_t direction) {
    if (SDL_Joystick* joystick = FindVirtual(id))
        SDL_JoystickSetVirtualHat(joystick, hat, HundredthsToHat(direction));
}

void FailNextJoystickServiceStart() {
    failNextServiceStart = true;
}

}  // namespace testing

}  // namespace platform
