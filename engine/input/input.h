// Keyboard, mouse and joypads, and their force-feedback effects: the entry points the
// engine's start-up, shut-down, message pump and activation handler call.
#pragma once

// 0, or -1 when input cannot be started (the engine start then fails).
int StartDirectInput();
int StopDirectInput();
// Once per frame from the pump: 1 when the key state was refreshed, else 0.
int RefreshKeyState();
// On activation changes: takes the devices again with the right cooperation.
int ReacquireInputDevices();
// Once per frame from the pump: stops effects whose time ran out.
int UpdateJoypadEffects();
// On activation changes: plays or pauses the pads' effects again.
int ReapplyPadEffects();
