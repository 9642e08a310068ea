// Handle values shared by every handle-based engine object.
//
// Layout of a 32-bit handle: slot index in bits 0-15 (bit 15 clear), an 11-bit
// check id in bits 16-26 that must equal the one kept in the slot's record, the
// kind in bits 27-30, bit 31 clear. Any negative value is invalid; -1 is "none".
// Every table checks its handles through FindHandleRecord, so all tables refuse alike.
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

// Bits that belong to no field: bit 15 (slots stop below 0x8000) and bit 31 (a handle is
// never negative). A value with either set names no object, whatever its other fields say.
constexpr int kHandleOutsideFieldBits = static_cast<int>(0x80008000u);

// The shape of a handle of one table: no bit outside the fields, the table's kind, the slot
// below the table's slot count. Says nothing of the slot's record.
constexpr bool IsHandleOfKind(int handle, int kind, int slotCount) {
    return (handle & kHandleOutsideFieldBits) == 0 && HandleKindOf(handle) == kind &&
           HandleSlot(handle) < slotCount;
}

// The check every call that takes a handle makes: the shape above, the slot occupied (a
// non-null pointer) and its record's check id equal to the handle's. The record, or null.
template <typename Record>
Record* FindHandleRecord(int handle, int kind, Record* const* slots, int slotCount) {
    if (!IsHandleOfKind(handle, kind, slotCount)) return nullptr;
    Record* record = slots[HandleSlot(handle)];
    return record != nullptr && record->checkId == HandleCheckId(handle) ? record : nullptr;
}

// The same for a table that keeps its records in place and marks the occupied ones with a
// flag member.
template <typename Record, typename Flag>
Record* FindHandleRecord(int handle, int kind, Record* records, int slotCount, Flag Record::*occupied) {
    if (!IsHandleOfKind(handle, kind, slotCount)) return nullptr;
    Record& record = records[HandleSlot(handle)];
    return record.*occupied && record.checkId == HandleCheckId(handle) ? &record : nullptr;
}
