// Handle values shared by every handle-based engine object.
//
// Layout of a 32-bit handle: slot index in bits 0-15 (bit 15 clear), an 11-bit
// check id in bits 16-26 that must equal the one kept in the slot's record, the
// kind in bits 27-30, bit 31 clear. Any negative value is invalid; -1 is "none".
#pragma once

#include <cstdint>

enum HandleKind : int {
    GraphHandle = 1,
    SoundHandle = 2,
    MovieHandle = 3,
    FontHandle = 4,
    MaskHandle = 5,
    SocketHandle = 6,
    KeyInputHandle = 7,
    MusicHandle = 8,
    LightHandle = 9,
    ModelInstanceHandle = 10,
    SoftImage = 11,
    ShaderHandle = 12,
    SoftSoundHandle = 13,
    VertexBufferHandle = 14,
    IndexBufferHandle = 15,
};

constexpr int kHandleSlotMask = 0x7FFF;
constexpr int kHandleCheckIdMask = 0x7FF;
constexpr int kHandleCheckIdShift = 16;
constexpr int kHandleKindShift = 27;
constexpr int kHandleKindMask = 0xF;

constexpr int MakeHandleValue(int kind, int checkId, int slot) {
    return ((kind & kHandleKindMask) << kHandleKindShift) |
           ((checkId & kHandleCheckIdMask) << kHandleCheckIdShift) | (slot & kHandleSlotMask);
}
constexpr int HandleSlot(int handle) {
    return handle & kHandleSlotMask;
}
constexpr int HandleCheckId(int handle) {
    return (handle >> kHandleCheckIdShift) & kHandleCheckIdMask;
}
constexpr int HandleKindOf(int handle) {
    return (handle >> kHandleKindShift) & kHandleKindMask;
}

// Next check id of a table: counts up and wraps from 2047 to 0.
constexpr int NextHandleCheckId(int checkId) {
    return (checkId + 1) & kHandleCheckIdMask;
}

// The common handle test: not negative, right kind, slot in range. The caller then
// checks that the slot is occupied and that its record's check id matches.
constexpr bool IsHandleOfKind(int handle, int kind, int slotCount) {
    return handle >= 0 && HandleKindOf(handle) == kind && HandleSlot(handle) < slotCount;
}
