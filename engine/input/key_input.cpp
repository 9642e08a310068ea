// Key-input fields: their handles, and the editing step that applies the typed characters
// to the active field once per frame.
#include <algorithm>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/core/resources.h"
#include "engine/core/strings.h"
#include "engine/core/window_state.h"
#include "engine/input/input.h"
#include "engine/input/text_input.h"
#include "platform/window/input_method.h"

namespace {

constexpr int kKeyCodeLeftShift = 0x2A;
constexpr int kKeyCodeRightShift = 0x36;
// Larger than any length set below, so that std::min with maxCompositionLength simply yields the
// smaller real limit.
constexpr int kNoCompositionLimit = 65536;

KeyInputEntry* FindKeyInput(int handle) {
    return FindHandleRecord(handle, KeyInputHandle, TextInput.entries, kMaxKeyInputs, &KeyInputEntry::used);
}

// Shift is read when a character is applied, not when it was typed. CheckKeyDown can wait while
// the window is inactive and can start input when it is stopped.
bool IsShiftDown() {
    return CheckKeyDown(kKeyCodeLeftShift) || CheckKeyDown(kKeyCodeRightShift);
}

// An empty range selects nothing.
bool HasSelection(const KeyInputEntry& entry) {
    // The start may lie after the end: it is the anchor, and the end follows the cursor. Code that
    // needs a range sorts the two first.
    return entry.selectionStart != -1 && entry.selectionEnd != -1 &&
           entry.selectionStart != entry.selectionEnd;
}

void ClearSelection(KeyInputEntry* entry) {
    entry->selectionStart = entry->selectionEnd = -1;
}

// The bytes of the character at a position, and of the one before it.
int CharSizeAt(const KeyInputEntry& entry, int position) {
    // A lead byte in the text's last position counts as one byte, so removing or stepping over it
    // cannot pass the terminator.
    return position + 1 < entry.length && IsDoubleByteLead(&entry.text[position], WindowSystem.charsetCode)
               ? 2
               : 1;
}

int CharSizeBefore(const KeyInputEntry& entry, int position) {
    // The position must be above 0, since the byte before it is classified; each caller makes sure
    // of that.
    return ClassifyCharAt(entry.text, position - 1, WindowSystem.charsetCode) == 2 ? 2 : 1;
}

// Closes the gap and carries the terminator along: in "abcde", taking 2 bytes at 1 moves 5 - 1 - 2
// + 1 = 3 bytes and leaves "ade". Cursor and selection are left to the caller.
void RemoveBytes(KeyInputEntry* entry, int position, int count) {
    std::memmove(entry->text + position, entry->text + position + count,
                 static_cast<size_t>(entry->length - position - count + 1));
    entry->length -= count;
}

// The selection has no terminator of its own, hence the temporary copy. A selection from 5 back to
// 2 gives low 2 and count 3, in a 4-byte buffer.
void CopySelectionToClipboard(const KeyInputEntry& entry) {
    const int low = std::min(entry.selectionStart, entry.selectionEnd);
    const int count = std::max(entry.selectionStart, entry.selectionEnd) - low;
    auto* copy = static_cast<char*>(TV_ALLOC(static_cast<size_t>(count) + 1));
    if (copy == nullptr) return;
    std::memcpy(copy, entry.text + low, static_cast<size_t>(count));
    copy[count] = '\0';
    WriteClipboardText(copy);
    TV_FREE(copy);
}

// The clipboard's text goes through the ring and is inserted as if typed. Its control codes
// stay out: a pasted paste code would paste again without end, and a pasted line end or
// Escape would end the input.
void PasteClipboard() {
    // The call without a buffer only asks for the size; zero or less means there is nothing to
    // paste.
    const int size = ReadClipboardText(nullptr, 0);
    if (size <= 0) return;
    auto* text = static_cast<char*>(TV_ALLOC(static_cast<size_t>(size)));
    if (text == nullptr) return;
    if (ReadClipboardText(text, static_cast<size_t>(size)) == 0) {
        // The cast to unsigned matters: bytes from 0x80 up, as in double-byte characters, could be
        // negative as plain char and would be dropped as control codes.
        for (const char* byte = text; *byte != '\0'; ++byte)
            if (static_cast<unsigned char>(*byte) >= 0x20) PushInputChar(static_cast<unsigned char>(*byte));
    }
    TV_FREE(text);
}

// Home, End, Left and Right: without Shift the selection goes; with it, the selection runs
// from where the cursor was when it began to where it goes.
void MoveCursor(KeyInputEntry* entry, int target) {
    if (!IsShiftDown()) {
        ClearSelection(entry);
    } else {
        // Must run before the cursor moves. With the cursor at 3, Shift+Home selects 3 to 0; a
        // following Shift+End keeps the anchor 3 and selects from there to the end.
        if (!HasSelection(*entry)) entry->selectionStart = entry->cursor;
        entry->selectionEnd = target;
    }
    entry->cursor = target;
}

// Allows digits, a minus only at the very start and a single decimal point. It judges the text as
// it stands, so the selection must already be gone.
bool AcceptsDigitCharacter(const KeyInputEntry& entry, const char* character, int size) {
    if (size != 1) return false;
    const char c = character[0];
    if (c >= '0' && c <= '9') return true;
    if (c == '-') return entry.cursor == 0;
    if (c == '.') return std::strchr(entry.text, '.') == nullptr;
    return false;
}

void InsertCharacter(KeyInputEntry* entry, const char* character, int size) {
    // Comes before the checks so that a selected point or leading minus can be typed over. The
    // selection is therefore lost even when the character is then refused.
    DeleteSelectedText(entry);
    if (entry->digitsOnly && !AcceptsDigitCharacter(*entry, character, size)) return;
    if (entry->singleByteOnly && size == 2) return;
    if (size > entry->maxLength) return;  // it could never fit, however much text goes
    // no room: the text's last characters make way
    while (entry->length + size > entry->maxLength) {
        // Whole characters go, so one new byte may push out two. With maxLength 5, "abcde" and the
        // cursor at 2, typing X first leaves "abcd", then gives "abXcd". A cursor at the end moves
        // back with the text.
        const int last = CharSizeBefore(*entry, entry->length);
        if (entry->cursor == entry->length) entry->cursor -= last;
        entry->length -= last;
        entry->text[entry->length] = '\0';
    }
    // Moves the tail together with its terminator; the buffer must therefore hold maxLength + 1
    // bytes.
    std::memmove(entry->text + entry->cursor + size, entry->text + entry->cursor,
                 static_cast<size_t>(entry->length - entry->cursor + 1));
    std::memcpy(entry->text + entry->cursor, character, static_cast<size_t>(size));
    entry->cursor += size;
    entry->length += size;
}

void ApplyCharacter(KeyInputEntry* entry, const char* character, int size) {
    // A double-byte character becomes -1, so its first byte is not mistaken for a control code and
    // it reaches the insertion below.
    const int code = size == 1 ? static_cast<unsigned char>(character[0]) : -1;
    switch (code) {
        case kCodeCopy:
            if (HasSelection(*entry)) CopySelectionToClipboard(*entry);
            break;
        case kCodeBackspace:
            if (HasSelection(*entry)) {
                DeleteSelectedText(entry);
            } else if (entry->cursor > 0) {
                const int before = CharSizeBefore(*entry, entry->cursor);
                // The cursor steps back first, because the removal starts at its new position.
                entry->cursor -= before;
                RemoveBytes(entry, entry->cursor, before);
            }
            break;
        // Swallowed here, so that these codes do not end up in the text.
        case kCodeTab:
        case kCodeUp:
        case kCodeDown:
            break;
        case kCodeEnter:
            entry->ended = 1;
            break;
        case kCodeDelete:
            if (!HasSelection(*entry)) {
                if (entry->cursor < entry->length)
                    RemoveBytes(entry, entry->cursor, CharSizeAt(*entry, entry->cursor));
            } else {
                if (IsShiftDown()) CopySelectionToClipboard(*entry);  // Shift+Delete cuts
                DeleteSelectedText(entry);
            }
            break;
        case kCodePaste:
            // Only queues the text. The loop in StepKeyInputEditing reads it back later, and the
            // first character inserted replaces the selection.
            PasteClipboard();
            break;
        case kCodeCut:
            if (HasSelection(*entry)) {
                CopySelectionToClipboard(*entry);
                DeleteSelectedText(entry);
            }
            break;
        case kCodeEnd:
            MoveCursor(entry, entry->length);
            break;
        case kCodeHome:
            MoveCursor(entry, 0);
            break;
        case kCodeEscape:
            // Cancelling also sets ended, which stops the editing loop; without escapeCancels the
            // key does nothing.
            if (entry->escapeCancels) entry->cancelled = entry->ended = 1;
            break;
        case kCodeRight:
            if (entry->cursor < entry->length)
                MoveCursor(entry, entry->cursor + CharSizeAt(*entry, entry->cursor));
            break;
        case kCodeLeft:
            if (entry->cursor > 0) MoveCursor(entry, entry->cursor - CharSizeBefore(*entry, entry->cursor));
            break;
        default:
            InsertCharacter(entry, character, size);
            break;
    }
}

// The composition may be held to the field's free room or to a set length (neither is set
// in this program): a longer one is cut after its last whole character that fits.
void LimitComposition(const KeyInputEntry& entry) {
    const int compositionLength = static_cast<int>(std::strlen(TextInput.compositionText));
    int limit = kNoCompositionLimit;
    bool limited = false;
    if (TextInput.limitCompositionToRoom == 1 && entry.length + compositionLength > entry.maxLength) {
        limit = entry.maxLength - entry.length;
        limited = true;
    }
    if (TextInput.maxCompositionLength != 0 && compositionLength > TextInput.maxCompositionLength) {
        // When both limits apply the smaller wins: maxLength 20 with 15 bytes used leaves 5, and a
        // maxCompositionLength of 4 lowers that to 4.
        limit = std::min(limit, TextInput.maxCompositionLength);
        limited = true;
    }
    if (!limited || !HasMainWindow()) return;
    platform::InputMethodContext* context = platform::GetInputMethodContext(WindowSystem.mainWindow);
    char composition[kCompositionCapacity] = {};
    platform::ReadComposition(context, platform::kCompositionText, composition, kCompositionReadLimit);
    // The length is checked again on the text just read from the input method, which may differ
    // from the stored copy.
    if (static_cast<int>(std::strlen(composition)) <= limit) return;
    int cut = 0;
    // Ends because the text is longer than the limit and each step advances. With limit 5 and
    // three double-byte characters, cut goes 0, 2, 4 and stops, as 6 would be too long.
    for (;;) {
        const int next = cut + (IsDoubleByteLead(&composition[cut], WindowSystem.charsetCode) ? 2 : 1);
        if (next > limit) break;
        cut = next;
    }
    composition[cut] = '\0';
    platform::CancelComposition(context);
    platform::SetCompositionText(context, composition);
}

}  // namespace

// The reopen steps run even when no field is active. The result is -1 only when the active handle
// no longer finds a field.
int StepKeyInputEditing() {
    RunImeReopenSteps();
    if (TextInput.activeHandle == -1) return 0;
    KeyInputEntry* entry = FindKeyInput(TextInput.activeHandle);
    if (entry == nullptr) return -1;
    if (entry->ended) return 0;
    LimitComposition(*entry);
    char character[2];
    // Enter or a cancelling Escape stops the loop at once; characters behind it are not read in
    // this step.
    while (!entry->ended) {
        const int size = ReadInputChar(character, 1);
        if (size == 0) break;
        ResetCursorBlink();
        ApplyCharacter(entry, character, size);
    }
    return 0;
}

int DeleteSelectedText(KeyInputEntry* entry) {
    if (!HasSelection(*entry)) return 0;
    // Both ends are held inside the text, so a selection reaching past it cannot make RemoveBytes
    // run over the end. A selection from 5 to 2 in "abcdef" leaves "abf" with the cursor at 2.
    const int low = std::clamp(std::min(entry->selectionStart, entry->selectionEnd), 0, entry->length);
    const int high = std::clamp(std::max(entry->selectionStart, entry->selectionEnd), 0, entry->length);
    entry->cursor = low;
    RemoveBytes(entry, low, high - low);
    ClearSelection(entry);
    entry->extraPosition = std::min(entry->extraPosition, entry->length);
    return 0;
}

int DeleteKeyInputHandle(int handle) {
    KeyInputEntry* entry = FindKeyInput(handle);
    if (entry == nullptr) return -1;
    // The text belongs to the entry and is freed before the record is cleared, which would lose
    // the pointer.
    if (entry->text != nullptr) TV_FREE(entry->text);
    *entry = KeyInputEntry{};
    if (TextInput.activeHandle == handle) TextInput.activeHandle = -1;
    const bool anyLeft = std::any_of(std::begin(TextInput.entries), std::end(TextInput.entries),
                                     [](const KeyInputEntry& other) { return other.used != 0; });
    // The input method is switched off once the last field is gone.
    if (!anyLeft) SetImeEnabled(0);
    return 0;
}

int DeleteAllKeyInputs() {
    for (int slot = 0; slot < kMaxKeyInputs; ++slot) {
        const KeyInputEntry& entry = TextInput.entries[slot];
        // The handle is rebuilt from the slot and its checkId, so each field goes through the same
        // release as a single deletion.
        if (entry.used) DeleteKeyInputHandle(MakeHandleValue(KeyInputHandle, entry.checkId, slot));
    }
    // the window is gone, and with it the input method's candidates
    ReleaseCandidateList();
    TextInput.activeHandle = -1;
    return 0;
}
