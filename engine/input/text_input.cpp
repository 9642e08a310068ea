#include "engine/input/text_input.h"

#include "engine/core/strings.h"
#include "engine/core/window_system.h"

TextInputState TextInput = {{}, 0, 0, 0, 0, 0, -1};

const ControlCodeKey ControlCodeKeys[] = {
    {0x2E, 0x10}, {0x25, 0x1D}, {0x27, 0x1C}, {0x26, 0x1E}, {0x28, 0x1F},
    {0x24, 0x1A}, {0x23, 0x19}, {0x21, 0x17}, {0x22, 0x15}, {0, 0},
};

namespace {
int Following(int index) {
    return index == kInputCharRingSize - 1 ? 0 : index + 1;
}
}  // namespace

int HasInputCharRoom() {
    return Following(TextInput.writeIndex) != TextInput.readIndex ? 1 : 0;
}

int PushInputChar(int byte) {
    if (!HasInputCharRoom()) return -1;
    TextInput.ring[TextInput.writeIndex] = static_cast<unsigned char>(byte);
    TextInput.writeIndex = Following(TextInput.writeIndex);
    return 0;
}

int ReadInputChar(char out[2], int take) {
    out[0] = out[1] = 0;
    if (TextInput.readIndex == TextInput.writeIndex) return 0;
    int start = TextInput.readIndex;
    unsigned char first = TextInput.ring[start];
    int next = Following(start);
    int count = 1;
    out[0] = static_cast<char>(first);
    if (!IsControlCodeKey(first) && IsDoubleByteLead(&first, WindowSystem.charsetCode)) {
        if (next == TextInput.writeIndex) {
            out[0] = 0;  // the second byte has not arrived yet
            return 0;
        }
        out[1] = static_cast<char>(TextInput.ring[next]);
        next = Following(next);
        count = 2;
    }
    if (take) TextInput.readIndex = next;
    return count;
}

int IsControlCodeKey(int byte) {
    for (const ControlCodeKey* key = ControlCodeKeys; key->virtualKey != 0; ++key)
        if (key->code == byte) return 1;
    return 0;
}

intptr_t HandleImeMessage(uint32_t message, uintptr_t wParam, platform::Window* window, intptr_t lParam) {
    return platform::DefaultWindowProcedure(window, message, wParam, lParam);  // not yet built
}

int SetImeEnabled(int flag) {
    TextInput.imeEnabled = flag;  // not yet built
    return 0;
}

int StepKeyInputEditing() {
    // nothing makes a key-input field active, so the step ends at once
    return 0;  // not yet built
}

int DeleteAllKeyInputs() {
    return 0;  // not yet built
}

int InitKeyInputDefaults() {
    TextInput = TextInputState{};
    TextInput.activeHandle = -1;
    return 0;  // not yet built
}
