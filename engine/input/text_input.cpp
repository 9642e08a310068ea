// The typed-character ring, the input method's state kept from its window messages, and the
// key-input defaults.
#include "engine/input/text_input.h"

#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"
#include "engine/core/strings.h"
#include "engine/core/time.h"
#include "engine/core/window_side.h"
#include "engine/core/window_state.h"
#include "engine/graphics/draw/draw.h"
#include "platform/window/input_method.h"

// Buffers typed bytes in a ring and mirrors what the input method reports, so that editing code
// can read both from the shared TextInput. HandleImeMessage sorts the window's messages:
// composition changes are read back from the input method's context, and finished text goes
// through PushInputChar into the same ring that ReadInputChar empties. Notifications keep or drop
// the candidate list and refresh the open status. InitKeyInputDefaults overwrites all of
// TextInput, so it has to run before anything is stored there.
TextInputState TextInput;

// Scans stop at the entry whose virtualKey is 0, so that entry must stay last and no real entry
// may use key 0.
const ControlCodeKey ControlCodeKeys[] = {
    {0x2E, kCodeDelete}, {0x25, kCodeLeft}, {0x27, kCodeRight}, {0x26, kCodeUp}, {0x28, kCodeDown},
    {0x24, kCodeHome},   {0x23, kCodeEnd},  {0x21, 0x17},       {0x22, 0x15},    {0, 0},
};

namespace {

constexpr uint64_t kOpenStatusWaitMicroseconds = 2000;

// Steps a ring index and wraps it by comparison: 1023 gives 1024, and 1024 gives 0. The index
// passed in must already lie within 0..1024.
int Following(int index) {
    return index == kInputCharRingSize - 1 ? 0 : index + 1;
}

// The field colours, in the order the fields use them.
struct Rgb {
    int r, g, b;
};
// Matched by position to TextInput.colors, so reordering a row changes which field colour it sets.
// InitKeyInputDefaults converts each row with ToNativeColor.
constexpr Rgb kKeyInputColors[kKeyInputColorCount] = {
    {255, 255, 255}, {255, 255, 255}, {255, 255, 0},   {0, 255, 255}, {255, 255, 255},
    {255, 0, 0},     {255, 255, 20},  {0, 0, 0},       {0, 0, 0},     {0, 0, 0},
    {255, 255, 0},   {0, 0, 0},       {255, 255, 255}, {0, 0, 0},     {128, 128, 128},
};

// Cuts a pointer to the width of unsigned because the log prints it with %x; the result serves for
// display and cannot be turned back into a pointer.
unsigned LowBitsOf(const void* pointer) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

// Clearing the 1025-byte buffer first and reading at most 1024 bytes leaves a zero after the text,
// which CharCountForBytes relies on to stop.
void ReadCompositionText(platform::InputMethodContext* context) {
    std::memset(TextInput.compositionText, 0, sizeof TextInput.compositionText);
    platform::ReadComposition(context, platform::kCompositionText, TextInput.compositionText,
                              kCompositionReadLimit);
}

// What a composition message says changed, read back from the window's context.
void ReadCompositionChanges(platform::Window* window, uint32_t parts) {
    platform::InputMethodContext* context = platform::GetInputMethodContext(window);
    if (context == nullptr) return;
    if (parts & platform::kCompositionText) ReadCompositionText(context);
    // The finished text borrows compositionText as its read buffer and is pushed byte by byte into
    // the ring, as if typed. A count of 0 or below pushes nothing.
    if (parts & platform::kCompositionResult) {
        std::memset(TextInput.compositionText, 0, sizeof TextInput.compositionText);
        const int count = platform::ReadComposition(context, platform::kCompositionResult,
                                                    TextInput.compositionText, kCompositionReadLimit);
        for (int i = 0; i < count; ++i)
            PushInputChar(static_cast<unsigned char>(TextInput.compositionText[i]));
        // The result has just overwritten the buffer, so the composition still in progress, if
        // there is one, is read again.
        ReadCompositionText(context);
    }
    if (parts & platform::kCompositionCursor) {
        // The position comes as the return value, hence no buffer, and it counts bytes; the state
        // keeps characters. With two double-byte characters before the cursor, 4 becomes 2.
        const int cursor = platform::ReadComposition(context, platform::kCompositionCursor, nullptr, 0);
        TextInput.compositionCursor = CharCountForBytes(TextInput.compositionText, cursor);
    }
    if (parts & platform::kCompositionClauses) {
        std::memset(TextInput.clauseData, 0, sizeof TextInput.clauseData);
        const int bytes = platform::ReadComposition(context, platform::kCompositionClauses,
                                                    TextInput.clauseData, sizeof TextInput.clauseData);
        // Each clause offset takes 4 bytes, so 12 bytes read give a count of 3; a failed read
        // gives 0.
        TextInput.clauseCount = bytes > 0 ? bytes / 4 : 0;
    }
    if (parts & platform::kCompositionAttributes) {
        std::memset(TextInput.attributeData, 0, sizeof TextInput.attributeData);
        const int bytes = platform::ReadComposition(context, platform::kCompositionAttributes,
                                                    TextInput.attributeData, sizeof TextInput.attributeData);
        TextInput.attributeLength = bytes > 0 ? bytes : 0;
    }
}

// A copy of the candidate list, replacing the one kept before.
void KeepCandidateList(platform::Window* window) {
    platform::InputMethodContext* context = platform::GetInputMethodContext(window);
    const int size = platform::ReadCandidateList(context, nullptr, 0);
    if (size <= 0) {
        WriteLogFormat("漢字変換候補のデータサイズが０でした  DefHWND:%x IMC:%x\n", LowBitsOf(window),
                       LowBitsOf(context));
        return;
    }
    ReleaseCandidateList();
    void* copy = TV_ALLOC(static_cast<size_t>(size));
    if (copy == nullptr)
        FatalExitFormat(
            "漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )", size);
    if (platform::ReadCandidateList(context, copy, static_cast<size_t>(size)) <= 0) {
        TV_FREE(copy);
        WriteLogFormat("漢字変換候補の取得に失敗しました  BufSize:%d\n", size);
        return;
    }
    // Pointer and size are set together, and only after a successful read, so a list that is not
    // null is always a filled one.
    TextInput.candidateList = copy;
    TextInput.candidateListSize = size;
}

// The open status is read once the window system has had a moment to settle it: pump passes
// for up to 2 ms. A notification that arrives during those passes is turned away.
void ReadOpenStatusAfterItSettles(platform::Window* window, uintptr_t wParam, intptr_t lParam) {
    // The pump below can deliver another open-status notification and so re-enter this function;
    // the flag makes the inner call return at once instead of nesting waits.
    if (TextInput.openStatusWaiting) return;
    TextInput.openStatusWaiting = 1;
    platform::DefaultWindowProcedure(window, platform::WM_IME_NOTIFY, wParam, lParam);
    const uint64_t start = GetMicrosecondCount(0);
    // Stops early when the pump returns something other than 0, otherwise after the first pass
    // that ends 2000 microseconds or more from the start.
    while (PumpWindowMessages() == 0 && GetMicrosecondCount(0) - start < kOpenStatusWaitMicroseconds) {
    }
    TextInput.imeOpen = platform::IsInputMethodOpen(platform::GetInputMethodContext(window)) ? 1 : 0;
    TextInput.openStatusWaiting = 0;
}

// The three candidate notifications share one path because each rereads the whole list. Whatever
// is not handled here must still reach the default procedure.
intptr_t HandleImeNotify(platform::Window* window, uintptr_t wParam, intptr_t lParam) {
    switch (wParam) {
        case platform::kImeNotifyCandidatesChanged:
        case platform::kImeNotifyCandidatesOpened:
        case platform::kImeNotifyCandidatePositionSet:
            KeepCandidateList(window);
            return 0;
        case platform::kImeNotifyCandidatesClosed:
            ReleaseCandidateList();
            return 0;
        case platform::kImeNotifyOpenStatusSet:
            ReadOpenStatusAfterItSettles(window, wParam, lParam);
            return 0;
        default:
            return platform::DefaultWindowProcedure(window, platform::WM_IME_NOTIFY, wParam, lParam);
    }
}

}  // namespace

// ---- Typed characters

int HasInputCharRoom() {
    // One slot always stays unused, since equal indices already mean empty. With readIndex 0 and
    // writeIndex 1024 the next index would be 0, so the ring counts as full at 1024 bytes.
    return Following(TextInput.writeIndex) != TextInput.readIndex ? 1 : 0;
}

// The byte is stored before writeIndex moves past it. When full, the new byte is refused and the
// stored ones stay untouched.
int PushInputChar(int byte) {
    if (!HasInputCharRoom()) return -1;
    TextInput.ring[TextInput.writeIndex] = static_cast<unsigned char>(byte);
    TextInput.writeIndex = Following(TextInput.writeIndex);
    return 0;
}

// Works on local indices and writes readIndex only at the end, so a peek or an incomplete
// character changes nothing in the ring. out has no room for a terminator after a double-byte
// character; the return value gives the length.
int ReadInputChar(char out[2], int take) {
    out[0] = out[1] = 0;
    if (TextInput.readIndex == TextInput.writeIndex) return 0;
    int start = TextInput.readIndex;
    unsigned char first = TextInput.ring[start];
    int next = Following(start);
    int count = 1;
    out[0] = static_cast<char>(first);
    // Control codes from the key table count as single bytes whatever the character set, so they
    // are tested before the lead-byte check.
    if (!IsControlCodeKey(first) && IsDoubleByteLead(&first, WindowSystem.charsetCode)) {
        if (next == TextInput.writeIndex) {
            out[0] = 0;  // the second byte has not arrived yet
            return 0;
        }
        out[1] = static_cast<char>(TextInput.ring[next]);
        // A pair may straddle the end of the ring: a lead at 1024 has its second byte at 0, and
        // reading goes on at 1.
        next = Following(next);
        count = 2;
    }
    if (take) TextInput.readIndex = next;
    return count;
}

// Knows only the codes made from keys; typed ones such as kCodeEnter or kCodeBackspace are not in
// the table and give 0.
int IsControlCodeKey(int byte) {
    for (const ControlCodeKey* key = ControlCodeKeys; key->virtualKey != 0; ++key)
        if (key->code == byte) return 1;
    return 0;
}

int CharCountForBytes(const char* text, int byteCount) {
    if (byteCount <= 0) return 0;
    int characters = 0;
    // Counts each character that starts before byteCount. For one single-byte character followed
    // by a double-byte one, a byteCount of 2 gives 2, as the second starts at byte 1. A lead byte
    // right before the terminator steps by 1, so the walk never jumps over the end.
    for (int walked = 0; text[walked] != '\0' && walked < byteCount; ++characters)
        walked +=
            IsDoubleByteLead(&text[walked], WindowSystem.charsetCode) && text[walked + 1] != '\0' ? 2 : 1;
    return characters;
}

// ---- The input method

intptr_t HandleImeMessage(uint32_t message, uintptr_t wParam, platform::Window* window, intptr_t lParam) {
    // Any input-method message makes the cursor visible and restarts its blink, so it doesn't
    // vanish while text is being composed.
    ResetCursorBlink();
    switch (message) {
        case platform::WM_IME_STARTCOMPOSITION:
            TextInput.composing = 1;
            TextInput.compositionCursor = 0;
            return 0;
        case platform::WM_IME_ENDCOMPOSITION:
            std::memset(TextInput.compositionText, 0, sizeof TextInput.compositionText);
            TextInput.composing = 0;
            return 0;
        case platform::WM_IME_COMPOSITION:
            // For this message lParam is a set of bits naming the parts that changed.
            ReadCompositionChanges(window, static_cast<uint32_t>(lParam));
            return 0;
        case platform::WM_IME_SETCONTEXT:
            // the input method draws none of its own windows over ours
            return platform::DefaultWindowProcedure(window, message, wParam, 0);
        case platform::WM_IME_NOTIFY:
            return HandleImeNotify(window, wParam, lParam);
        default:
            return platform::DefaultWindowProcedure(window, message, wParam, lParam);
    }
}

// Clears the pointer after freeing, so repeated calls do no harm; notifications, a new list and
// switching off all come through here.
int ReleaseCandidateList() {
    if (TextInput.candidateList != nullptr) TV_FREE(TextInput.candidateList);
    TextInput.candidateList = nullptr;
    TextInput.candidateListSize = 0;
    return 0;
}

int SetImeEnabled(int flag) {
    // Compares the raw values, so callers should keep to 0 and 1. Without a main window the flag
    // is still recorded, though nothing is switched.
    if (flag == TextInput.imeEnabled) return 0;
    if (HasMainWindow()) platform::SetInputMethodEnabled(WindowSystem.mainWindow, flag != 0);
    TextInput.imeEnabled = flag;
    // Switching off drops the candidates and the unfinished composition, so no stale text remains
    // to be shown.
    if (flag == 0) {
        ReleaseCandidateList();
        std::memset(TextInput.compositionText, 0, sizeof TextInput.compositionText);
        TextInput.composing = 0;
    }
    return 0;
}

// After an activation the input method is closed and opened again, with the composition it
// had put back. The steps run from the one requested to the last in one call.
int RunImeReopenSteps() {
    platform::InputMethodContext* context =
        HasMainWindow() ? platform::GetInputMethodContext(WindowSystem.mainWindow) : nullptr;
    switch (TextInput.reopenStep) {
        // The composition is saved before it is cancelled, because step 4 puts it back from
        // savedComposition. Starting at a later step uses whatever was saved earlier.
        case 1:
            if (context != nullptr) {
                std::memset(TextInput.compositionText, 0, sizeof TextInput.compositionText);
                std::memset(TextInput.savedComposition, 0, sizeof TextInput.savedComposition);
                platform::ReadComposition(context, platform::kCompositionText, TextInput.savedComposition,
                                          kCompositionReadLimit);
                platform::CancelComposition(context);
            }
            [[fallthrough]];
        case 2:
            platform::SetInputMethodOpen(context, false);
            [[fallthrough]];
        case 3:
            platform::SetInputMethodOpen(context, true);
            [[fallthrough]];
        case 4:
            if (context != nullptr) {
                platform::SetInputMethodOpen(context, true);
                platform::SetCompositionText(context, TextInput.savedComposition);
            }
            break;
        default:
            return 0;
    }
    // Back to idle, so the sequence runs once per request; later calls leave through the default
    // case.
    TextInput.reopenStep = 0;
    return 0;
}

// ---- Defaults

int ResetCursorBlink() {
    TextInput.blinkStartTime = GetMillisecondCount();
    TextInput.cursorVisible = 1;
    return 0;
}

int InitKeyInputDefaults() {
    WriteLogText("文字コードバッファの初期化を行います... ");
    // Replaces the state without freeing a candidate list it might hold, which is why this belongs
    // at start-up. Colours and blink values must be set after it, or they would be wiped.
    TextInput = TextInputState{};  // no active field, the blink not started
    for (int i = 0; i < kKeyInputColorCount; ++i)
        TextInput.colors[i] = ToNativeColor(kKeyInputColors[i].r, kKeyInputColors[i].g, kKeyInputColors[i].b);
    TextInput.blinkPeriod = kCursorBlinkPeriod;
    TextInput.cursorVisible = 1;
    WriteLogText("完了しました\n");
    return 0;
}
