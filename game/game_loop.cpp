// The game's start, its frame loop with the quit conditions, the per-frame input reading
// and the action key, and the clean-up.
#include <cstring>

#include "engine/core/time.h"
#include "engine/font/font.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/graph.h"
#include "engine/input/input.h"
#include "engine/sound/sound.h"
#include "engine/window/engine.h"
#include "engine/window/graphics_restarts.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_system.h"
#include "game/game.h"
#include "platform/input/joystick.h"
#include "platform/os/os.h"

namespace game {

GameState Game;

// The first two buttons report one press each time they go down, the last two report on every
// frame they are held.
const uint8_t ActionButtonModes[kActionButtonCount] = {1, 1, 0, 0};

namespace {

constexpr int kKeyCodeEscape = 1;
constexpr int kPadOneWithKeyboard = kPadWithKeyboard | 1;
constexpr int kActionBits[kActionButtonCount] = {0x10, 0x20, 0x40, 0x80};
constexpr uint32_t kJoystickButtonBits[kActionButtonCount] = {1, 2, 4, 8};

// Set by DrawGameFrame and read by PresentGameFrame, so the two halves of a frame must run in that
// order.
int frameStartTime;

// One action button by its mode: level sets the flag while down; edge only on the frame
// the button goes down; any other mode never sets it.
void ApplyActionButton(int button, bool down, uint8_t* held) {
    switch (ActionButtonModes[button]) {
        case 0:
            // Nothing here clears the flag when the button is up; PresentGameFrame wipes all flags
            // at the end of the frame, and a button still down sets its flag again.
            if (down) Game.actionPressed[button] = 1;
            break;
        case 1:
            if (!down) {
                held[button] = 0;
            } else if (!held[button]) {
                // Remembers the press across frames, so the flag is not raised again until a frame
                // has seen the button up.
                held[button] = 1;
                Game.actionPressed[button] = 1;
            }
            break;
        default:
            Game.actionPressed[button] = 0;
            held[button] = 1;
            break;
    }
}

int LoadSound(int id, const char* type) {
    return LoadSoundFromResource(id, type, 1);
}

}  // namespace

int DrawRandomNumber() {
    // Unsigned arithmetic wraps, which the generator relies on. From state 1 the new state is
    // 2745024, and its upper bits give 41 as the first number of every run.
    Game.randomState = Game.randomState * 214013u + 2531011u;
    return static_cast<int>((Game.randomState >> 16) & 0x7FFF);
}

int StartGame() {
    SetWindowTitleText("Corvane -Brightfell- 体験版 Ver1.00");
    ChangeWindowMode(1);
    SetScreenMode(640, 480, 16, 60);
    if (StartEngine() == -1) return -1;
    SetWindowSizingFlags(1, 1);
    SetMultiInstanceFlag(0);
    SetDrawTarget(BackScreen);
    Game.black = ToNativeColor(0, 0, 0);
    Game.white = ToNativeColor(255, 255, 255);
    Game.red = ToNativeColor(255, 0, 0);
    Game.blue = ToNativeColor(0, 0, 255);
    SetDefaultFontType(0);
    SetDefaultFontSize(16);
    SetColorKey(58, 5, 5);
    // Shown by the first flip, after the sounds and the menu pictures have loaded.
    PutText(0, 0, "ＮＯＷ ＬＯＡＤＩＮＧ・・・・", Game.white, 0);
    LoadGameSounds();
    return 0;
}

int DrawGameFrame() {
    // Leaving here skips PresentGameFrame too, so no flip follows.
    if (CheckKeyDown(kKeyCodeEscape)) return 1;
    frameStartTime = GetMillisecondCount();
    ReadGameInput();
    StepScene();
    return 0;
}

int PresentGameFrame() {
    PresentFrame();
    std::memset(Game.actionPressed, 0, sizeof Game.actionPressed);
    // Stops at exactly 30 because play-screen clicks test for equality with it. A click on frame N
    // resets the count to 0, this line makes it 1, and frame N+30 is the first to accept another.
    if (Game.clickCooldown < kClickCooldownFrames) ++Game.clickCooldown;
    const int elapsed = GetMillisecondCount() - frameStartTime;
    // Sleeps only for what is left of the frame after the flip: a minimum of 16 with 10 ms spent
    // waits 6.
    if (Game.frameTimeMinimum > elapsed) platform::SleepMilliseconds(Game.frameTimeMinimum - elapsed);
    return Game.quitRequest == 1 ? 1 : 0;
}

void EndGame() {
    ReleaseAllGraphs();
    DeleteAllSounds();
    EndEngine();
}

int RunGame() {
    if (StartGame() == -1) return -1;
    while (PollEngineMessages() == 0) {
        // The second half runs only if the first returned 0; whichever condition ends the loop,
        // EndGame still follows.
        if (DrawGameFrame() != 0 || PresentGameFrame() != 0) break;
    }
    EndGame();
    return 0;
}

int LoadGameSounds() {
    Game.sceneState = kSceneLoadMenu;
    Game.hover = 0;
    Game.clickCooldown = kClickCooldownFrames;
    for (int i = 0; i < 5; ++i) Game.voices[0][kFirstCueVoice + i] = LoadSound(600 + i, "VOICE");
    for (int i = 0; i < 5; ++i) Game.voices[0][kFirstFinishVoice + i] = LoadSound(610 + i, "VOICE");
    Game.voices[0][kIdleVoice] = LoadSound(620, "VOICE");
    for (int i = 0; i < 5; ++i) Game.voices[1][kFirstCueVoice + i] = LoadSound(630 + i, "VOICE");
    // This set has a single finish voice, so slots 6 to 9 keep the zero of static storage.
    Game.voices[1][kFirstFinishVoice] = LoadSound(640, "VOICE");
    Game.voices[1][kIdleVoice] = LoadSound(650, "VOICE");
    Game.effects[0] = LoadSound(500, "SE");
    Game.effects[1] = LoadSound(501, "SE");
    return 0;
}

int ReadGameInput() {
    const int pad = ReadPadState(kPadOneWithKeyboard);
    for (int i = 0; i < kActionButtonCount; ++i)
        ApplyActionButton(i, (pad & kActionBits[i]) != 0, Game.keyboardHeld);

    platform::MultimediaJoystickInfo joystick{};
    joystick.size = sizeof joystick;
    joystick.flags =
        platform::kJoystickReturnX | platform::kJoystickReturnY | platform::kJoystickReturnButtons;
    // Keyboard presses already recorded stand. The joystick's held marks stay as they were until a
    // later read succeeds.
    if (platform::ReadMultimediaJoystick(0, &joystick) != platform::kMultimediaNoError) return 0;
    for (int i = 0; i < kActionButtonCount; ++i)
        ApplyActionButton(i, (joystick.buttons & kJoystickButtonBits[i]) != 0, Game.joystickHeld);
    return 0;
}

int HandleActionKey() {
    if (!Game.actionPressed[0]) return 0;
    // Written on every press, even when the layers are left alone below.
    Game.playState = kPlayAction;
    // Unlike the action button on the screen, the key keeps the layer counters and the
    // click cooldown: the action continues from the frame layer 0 last stood on.
    if (Game.lastPlayButton == kPlayAction) return 0;
    Game.lastPlayButton = kPlayAction;
    SceneEntry& scene = Scenes[Game.currentScene];
    for (int i = 0; i < LayersPerScene; ++i) scene.layerVisible[i] = i == 0 ? 1 : 0;
    Game.speedMultiplier = 1;
    // Must come before the new voice starts, or it would be silenced as well.
    StopAllVoices();
    PlayRandomVoice();
    return 0;
}

}  // namespace game
