// Typed characters, the input-method editor's state and key-input fields. The window
// procedure pushes characters and hands over the input-method messages; the pump runs
// the editing step once per frame.
//
// Nothing in this program makes a key-input field or switches the input method on: typed
// characters fill the ring until it is full, and the editing step returns at once.
#pragma once

#include <cstdint>

#include "platform/window/window.h"

constexpr int kInputCharRingSize = 1025;  // holds at most 1024 bytes
constexpr int kCompositionCapacity = 1025;
constexpr int kCompositionReadLimit = 1024;  // so that a terminator always fits
constexpr int kClauseDataSize = 4096;
constexpr int kAttributeDataSize = 1024;
constexpr int kMaxKeyInputs = 256;
constexpr int kKeyInputColorCount = 15;
constexpr int kCursorBlinkPeriod = 500;  // milliseconds

// Control codes in the ring: typed (copy, backspace, tab, enter, paste, cut, escape) and
// made from keys (ControlCodeKeys).
constexpr int kCodeCopy = 0x03;
constexpr int kCodeBackspace = 0x08;
constexpr int kCodeTab = 0x09;
constexpr int kCodeEnter = 0x0D;
constexpr int kCodeDelete = 0x10;
constexpr int kCodePaste = 0x16;
constexpr int kCodeCut = 0x18;
constexpr int kCodeEnd = 0x19;
constexpr int kCodeHome = 0x1A;
constexpr int kCodeEscape = 0x1B;
constexpr int kCodeRight = 0x1C;
constexpr int kCodeLeft = 0x1D;
constexpr int kCodeUp = 0x1E;
constexpr int kCodeDown = 0x1F;

// One one-line text field (handle kind KeyInputHandle). Positions are in bytes; a double-byte
// character always moves and goes as its two bytes.
struct KeyInputEntry {
    int used;
    int checkId;
    int ended;      // Enter (or Escape where it cancels) ended the input
    int cancelled;  // Escape ended it
    int length;
    int maxLength;
    int selectionStart;  // the selected range, in either order; -1 none
    int selectionEnd;
    int extraPosition;  // kept at or below the length when a selection is deleted
    int cursor;
    char* text;  // tracked block of maxLength + 1 bytes or more, freed on delete
    int escapeCancels;
    int singleByteOnly;  // double-byte characters are refused
    int digitsOnly;      // only digits, a leading minus and one point
};

struct TextInputState {
    // ---- Typed characters: empty when the indices are equal
    unsigned char ring[kInputCharRingSize];
    int readIndex;
    int writeIndex;

    // ---- The input method
    int composing;          // between the start and the end of a composition
    int compositionCursor;  // in characters
    char compositionText[kCompositionCapacity];
    char savedComposition[kCompositionCapacity];  // kept over the reopen steps
    void* candidateList;                          // a tracked copy of the conversion candidates
    int candidateListSize;
    int imeEnabled;              // only SetImeEnabled writes it, and nothing passes 1
    int imeOpen;                 // the open status as last read
    int limitCompositionToRoom;  // 1: cut the composition to the active field's room (never set)
    int maxCompositionLength;    // not 0: cut the composition to this many bytes (never set)
    int reopenStep;              // 0 idle, 1-4 the next reopen step
    int openStatusWaiting;       // 1 while the open-status notification waits for the pump
    unsigned char clauseData[kClauseDataSize];  // 32-bit clause offsets as the input method gives them
    int clauseCount;
    unsigned char attributeData[kAttributeDataSize];
    int attributeLength;

    // ---- Key-input fields
    uint32_t colors[kKeyInputColorCount];  // for drawing fields; nothing draws one
    int blinkStartTime;
    int blinkPeriod;
    int cursorVisible;
    int activeHandle = -1;  // none
    KeyInputEntry entries[kMaxKeyInputs];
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
// Takes (take 1) or peeks (take 0) the next character: 0, 1 or 2 bytes into out. A lead
// byte whose second byte has not arrived yet stays in the ring (0).
int ReadInputChar(char out[2], int take);
// 1 when the byte is one of the control codes of ControlCodeKeys.
int IsControlCodeKey(int byte);
// 1 when the ring can take another byte.
int HasInputCharRoom();
// Characters (a double-byte one counts once) whose bytes lie within the first byteCount bytes.
int CharCountForBytes(const char* text, int byteCount);

// The window procedure's answer to the input-method messages.
intptr_t HandleImeMessage(uint32_t message, uintptr_t wParam, platform::Window* window, intptr_t lParam);
// Switches the main window's input method on (1) or off (0). 0.
int SetImeEnabled(int flag);
// Frees the kept copy of the conversion candidates. 0.
int ReleaseCandidateList();
// The input method's reopen steps that the activation handler requested (reopenStep), run
// by the editing step. 0.
int RunImeReopenSteps();
// Once per frame from the pump: the input method's reopen steps, then the typed characters
// applied to the active field. 0; -1 when the active handle is not a valid key-input handle.
int StepKeyInputEditing();
// Removes the selected text of a field (nothing without a selection). 0.
int DeleteSelectedText(KeyInputEntry* entry);
// Shows the cursor and starts its blink anew. 0.
int ResetCursorBlink();
// 0, or -1 for a bad handle. The input method goes off with the last field.
int DeleteKeyInputHandle(int handle);
int DeleteAllKeyInputs();
// Clears the whole state at start-up and sets the field colours and the blink. 0.
int InitKeyInputDefaults();
