// The input method (composition of Japanese text) of a window, as the window procedure sees
// it: composition messages (WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION with the parts that
// changed in lParam, WM_IME_ENDCOMPOSITION) and WM_IME_NOTIFY, and a context to read the
// composition from. Backed by SDL2's text-editing and text-input events.
//
// While a window's input method is enabled and open, what the input method composes arrives
// as composition messages and the text it commits as a composition result; otherwise, and for
// text typed without a composition, characters arrive as WM_CHAR.
//
// Texts are code page 932. Game thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window/window.h"

namespace platform {

// Parts of a composition: the bits of WM_IME_COMPOSITION's lParam, and what
// ReadComposition reads.
constexpr uint32_t kCompositionText = 0x0008;
constexpr uint32_t kCompositionAttributes = 0x0010;  // a byte for each byte of the text
constexpr uint32_t kCompositionClauses = 0x0020;     // 32-bit byte offsets: 0, each clause's end
constexpr uint32_t kCompositionCursor = 0x0080;      // the cursor's byte offset in the text
constexpr uint32_t kCompositionResult = 0x0800;      // the text committed

// Composition attributes
constexpr uint8_t kAttributeInput = 0;            // typed, not yet converted
constexpr uint8_t kAttributeTargetConverted = 1;  // the part being converted

// WM_IME_NOTIFY wParam
constexpr uintptr_t kImeNotifyCandidatesChanged = 3;
constexpr uintptr_t kImeNotifyCandidatesClosed = 4;
constexpr uintptr_t kImeNotifyCandidatesOpened = 5;
constexpr uintptr_t kImeNotifyOpenStatusSet = 8;
constexpr uintptr_t kImeNotifyCandidatePositionSet = 9;

// SetInputMethodEnabled (window.h) switches a window's input method on or off; switching it
// off cancels a composition under way (the window gets WM_IME_ENDCOMPOSITION).

struct InputMethodContext;
// The context of a live window, or nullptr. It lives as long as the window.
InputMethodContext* GetInputMethodContext(Window* window);

// Copies a part of the composition (at most capacity bytes, not terminated) and returns the
// bytes copied; with buffer nullptr, the bytes there are. kCompositionCursor returns the
// cursor's offset and copies nothing. Reading the result takes it: committed text is handed
// out once. -1 for a part not listed above.
int ReadComposition(InputMethodContext* context, uint32_t part, void* buffer, size_t capacity);
// Makes the text the composition, as when the window puts back what it saved.
void SetCompositionText(InputMethodContext* context, const char* text);
// Drops the composition under way without committing it.
void CancelComposition(InputMethodContext* context);

// An open input method composes; a closed one lets keys through as typed. A change sends
// the window WM_IME_NOTIFY with kImeNotifyOpenStatusSet (posted).
bool IsInputMethodOpen(const InputMethodContext* context);
void SetInputMethodOpen(InputMethodContext* context, bool open);

// The input method's list of conversion candidates, as a block of bytes: its size with
// buffer nullptr, else the bytes copied (at most capacity). 0 without a list: the input
// methods behind SDL2 draw their own candidate windows and tell nothing of them.
int ReadCandidateList(InputMethodContext* context, void* buffer, size_t capacity);

namespace test_surface {
// The input method shows a composition (UTF-8): cursor and the selected (converting) part
// in characters. An empty text ends the composition. Committed text comes through InjectText.
void InjectComposition(Window* window, const char* utf8, int cursor, int selectionLength);
// Sets the candidate list the window's context hands out (size 0: none).
void SetCandidateList(Window* window, const void* bytes, size_t size);
}  // namespace test_surface

}  // namespace platform
