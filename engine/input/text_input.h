// Typed characters, the input-method editor's state and key-input fields. The window
// procedure pushes characters and hands over the input-method messages; the pump runs
// the editing step once per frame.
#pragma once

#include <cstdint>

#include "platform/window/window.h"

constexpr int kInputCharRingSize = 1025;  // holds at most 1024 bytes

struct TextInputState {
    unsigned char ring[kInputCharRingSize];
    int readIndex;
    int writeIndex;
    int imeEnabled;  // only SetImeEnabled writes it, and nothing passes 1
    int imeOpen;
    int reopenStep;  // 0 idle, 1-4 the next input-method reopen step
    int activeHandle;
};

extern TextInputState TextInput;

// The virtual keys that become control codes on a key press, ended by a zero key.
struct ControlCodeKey {
    int virtualKey;
    int code;
};
extern const ControlCodeKey ControlCodeKeys[];

// 0, or -1 when the ring is full (the byte is dropped).
int PushInputChar(int byte);
// Takes (take 1) or peeks (take 0) the next character: 0, 1 or 2 bytes into out.
int ReadInputChar(char out[2], int take);
// 1 when the byte is one of the control codes of ControlCodeKeys.
int IsControlCodeKey(int byte);
// 1 when the ring can take another byte.
int HasInputCharRoom();

intptr_t HandleImeMessage(uint32_t message, uintptr_t wParam, platform::Window* window, intptr_t lParam);
int SetImeEnabled(int flag);
int StepKeyInputEditing();
int DeleteAllKeyInputs();
int InitKeyInputDefaults();
