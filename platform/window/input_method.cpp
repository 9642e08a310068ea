// The input method: SDL's text-editing events become composition messages, and text
// committed during a composition becomes its result.
#include "platform/window/input_method.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_state.h"

namespace platform {

struct InputMethodContext {
    Window* window = nullptr;
    bool open = true;
    bool composing = false;
    std::string text;  // code page 932
    // in bytes of text: the cursor and the part being converted
    size_t cursor = 0;
    size_t selectionStart = 0;
    size_t selectionEnd = 0;
    std::string result;  // committed and not yet read
    std::vector<uint8_t> candidates;
};

namespace {

using namespace window_detail;

constexpr uint32_t kEveryCompositionPart =
    kCompositionText | kCompositionAttributes | kCompositionClauses | kCompositionCursor;

// Windows keep their records for the process's lifetime, and so do their contexts.
std::map<const Window*, InputMethodContext>& Contexts() {
    static std::map<const Window*, InputMethodContext> contexts;
    return contexts;
}

InputMethodContext* ContextOf(Window* window) {
    if (LiveWindow(window) == nullptr) return nullptr;
    InputMethodContext& context = Contexts()[window];
    context.window = window;
    return &context;
}

bool IsLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The first count characters of UTF-8 text, as bytes of code page 932.
size_t CodePageBytesOfCharacters(const char* utf8, int count) {
    const char* end = utf8;
    for (int i = 0; i < count && *end != '\0'; ++i) {
        ++end;
        while ((static_cast<unsigned char>(*end) & 0xC0) == 0x80) ++end;  // continuation bytes
    }
    std::string converted;
    Utf8ToCodePage(932, std::string_view(utf8, static_cast<size_t>(end - utf8)), &converted);
    return converted.size();
}

int CopyOut(const void* data, size_t size, void* buffer, size_t capacity) {
    if (buffer == nullptr) return static_cast<int>(size);
    size = std::min(size, capacity);
    if (size > 0) std::memcpy(buffer, data, size);  // an empty part may have no storage at all
    return static_cast<int>(size);
}

// Every clause end as a 32-bit offset after a leading 0: the part being converted is a
// clause of its own between what comes before and after it.
std::vector<uint32_t> ClauseOffsets(const InputMethodContext& context) {
    std::vector<uint32_t> offsets;
    if (context.text.empty()) return offsets;
    offsets.push_back(0);
    for (size_t end : {context.selectionStart, context.selectionEnd, context.text.size()}) {
        if (end > offsets.back()) offsets.push_back(static_cast<uint32_t>(end));
    }
    return offsets;
}

void Queue(InputMethodContext* context, uint32_t message, intptr_t lParam = 0) {
    QueueMessage({context->window, message, 0, lParam});
}

void ClearComposition(InputMethodContext* context) {
    context->text.clear();
    context->cursor = context->selectionStart = context->selectionEnd = 0;
}

void EndComposition(InputMethodContext* context) {
    if (!context->composing) return;
    ClearComposition(context);
    context->composing = false;
    Queue(context, WM_IME_ENDCOMPOSITION);
}

void ShowComposition(InputMethodContext* context, std::string text, size_t cursor, size_t selectionEnd) {
    if (!context->composing) {
        context->composing = true;
        Queue(context, WM_IME_STARTCOMPOSITION);
    }
    context->text = std::move(text);
    context->cursor = context->selectionStart = std::min(cursor, context->text.size());
    context->selectionEnd = std::clamp(selectionEnd, context->selectionStart, context->text.size());
    Queue(context, WM_IME_COMPOSITION, kEveryCompositionPart);
}

// The context that composes for the window, or nullptr while its input method is off or closed.
InputMethodContext* ComposingContextOf(Window* window) {
    if (window == nullptr || !window->inputMethodEnabled) return nullptr;
    InputMethodContext* context = ContextOf(window);
    return context != nullptr && context->open ? context : nullptr;
}

}  // namespace

namespace window_detail {

void TranslateComposition(const SDL_Event& event) {
    const bool extended = event.type == SDL_TEXTEDITING_EXT;
    const char* utf8 = extended ? event.editExt.text : event.edit.text;
    const int start = extended ? event.editExt.start : event.edit.start;
    const int length = extended ? event.editExt.length : event.edit.length;
    const uint32_t windowId = extended ? event.editExt.windowID : event.edit.windowID;
    InputMethodContext* context = ComposingContextOf(FindWindowBySdlId(windowId));
    if (context != nullptr && (utf8 == nullptr || utf8[0] == '\0')) {
        EndComposition(context);
    } else if (context != nullptr) {
        std::string text;
        Utf8ToCodePage(932, utf8, &text);
        ShowComposition(context, std::move(text), CodePageBytesOfCharacters(utf8, start),
                        CodePageBytesOfCharacters(utf8, start + std::max(length, 0)));
    }
    if (extended) SDL_free(event.editExt.text);
}

bool TranslateCommittedText(Window* window, const char* utf8) {
    InputMethodContext* context = ComposingContextOf(window);
    if (context == nullptr || !context->composing) return false;
    std::string text;
    Utf8ToCodePage(932, utf8, &text);
    // kept until read: results committed before the window reads them join up
    context->result += text;
    ClearComposition(context);
    Queue(context, WM_IME_COMPOSITION, kCompositionResult | kEveryCompositionPart);
    EndComposition(context);
    return true;
}

}  // namespace window_detail

void SetInputMethodEnabled(Window* window, bool enabled) {
    InputMethodContext* context = ContextOf(window);
    if (context == nullptr) return;
    if (!enabled) CancelComposition(context);
    window->inputMethodEnabled = enabled;
}

InputMethodContext* GetInputMethodContext(Window* window) {
    return ContextOf(window);
}

int ReadComposition(InputMethodContext* context, uint32_t part, void* buffer, size_t capacity) {
    if (context == nullptr) return -1;
    switch (part) {
        case kCompositionText:
            return CopyOut(context->text.data(), context->text.size(), buffer, capacity);
        case kCompositionCursor:
            return static_cast<int>(context->cursor);
        case kCompositionAttributes: {
            std::vector<uint8_t> attributes(context->text.size(), kAttributeInput);
            std::fill(attributes.begin() + static_cast<ptrdiff_t>(context->selectionStart),
                      attributes.begin() + static_cast<ptrdiff_t>(context->selectionEnd),
                      kAttributeTargetConverted);
            return CopyOut(attributes.data(), attributes.size(), buffer, capacity);
        }
        case kCompositionClauses: {
            std::vector<uint32_t> offsets = ClauseOffsets(*context);
            // whole offsets only
            return CopyOut(offsets.data(), offsets.size() * 4, buffer, capacity / 4 * 4);
        }
        case kCompositionResult: {
            std::string& result = context->result;
            if (buffer == nullptr) return static_cast<int>(result.size());
            // whole characters; what does not fit waits for the next read
            size_t size = 0;
            while (size < result.size()) {
                size_t next = size + (IsLeadByte(static_cast<unsigned char>(result[size])) ? 2 : 1);
                if (next > capacity || next > result.size()) break;
                size = next;
            }
            std::memcpy(buffer, result.data(), size);
            result.erase(0, size);
            return static_cast<int>(size);
        }
        default:
            return -1;
    }
}

void SetCompositionText(InputMethodContext* context, const char* text) {
    if (context == nullptr) return;
    if (text == nullptr || text[0] == '\0') {
        CancelComposition(context);
        return;
    }
    // The input methods behind SDL take no text back: the window sees this as its
    // composition until the input method composes anew.
    const size_t end = std::strlen(text);
    ShowComposition(context, text, end, end);
}

void CancelComposition(InputMethodContext* context) {
    if (context == nullptr || !context->composing) return;
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ClearComposition();
    EndComposition(context);
}

bool IsInputMethodOpen(const InputMethodContext* context) {
    return context != nullptr && context->open;
}

void SetInputMethodOpen(InputMethodContext* context, bool open) {
    if (context == nullptr || context->open == open) return;
    if (!open) CancelComposition(context);
    context->open = open;
    QueueMessage({context->window, WM_IME_NOTIFY, kImeNotifyOpenStatusSet, 0});
}

int ReadCandidateList(InputMethodContext* context, void* buffer, size_t capacity) {
    if (context == nullptr) return 0;
    return CopyOut(context->candidates.data(), context->candidates.size(), buffer, capacity);
}

namespace test_surface {

void InjectComposition(Window* window, const char* utf8, int cursor, int selectionLength) {
    SDL_Event event{};
    const uint32_t windowId = LiveWindow(window) ? window->sdlId : 0;
    // as SDL does: texts too long for the event's own array travel in an allocated copy
    if (std::strlen(utf8) < sizeof event.edit.text) {
        event.type = SDL_TEXTEDITING;
        event.edit.windowID = windowId;
        std::strcpy(event.edit.text, utf8);
        event.edit.start = cursor;
        event.edit.length = selectionLength;
    } else {
        event.type = SDL_TEXTEDITING_EXT;
        event.editExt.windowID = windowId;
        event.editExt.text = SDL_strdup(utf8);  // the taker frees it
        event.editExt.start = cursor;
        event.editExt.length = selectionLength;
    }
    SDL_PushEvent(&event);
}

void SetCandidateList(Window* window, const void* bytes, size_t size) {
    InputMethodContext* context = ContextOf(window);
    if (context == nullptr) return;
    const auto* first = static_cast<const uint8_t*>(bytes);
    context->candidates.assign(first, first + (bytes != nullptr ? size : 0));
}

}  // namespace test_surface

}  // namespace platform
