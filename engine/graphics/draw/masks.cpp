// Masks. Nothing in this program creates mask data or builds the mask screen, so masked
// drawing is never active: the hooks around each draw only keep their nesting count, and
// the release calls find nothing to release.
#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/graphics/draw/draw.h"
#include "engine/graphics/draw/mask_testing.h"

namespace {

constexpr int kMaskSlotCount = 512;

struct MaskRecord {
    int checkId;
    void* data;
    int unused[3];
    int inUse;
    int reserved;
};

struct MaskState {
    MaskRecord records[kMaskSlotCount];
    int requested = 1;  // masked drawing asked for; it needs a mask screen to become active
    int made = 0;
    int active = 0;
    int nesting = 0;
    int pendingEnd = 0;  // nothing leaves a masked draw pending
};

MaskState Masks;

}  // namespace

int ReleaseMaskData(int handle) {
    MaskRecord* record =
        FindHandleRecord(handle, MaskHandle, Masks.records, kMaskSlotCount, &MaskRecord::inUse);
    if (record == nullptr) return -1;
    TV_FREE(record->data);
    *record = MaskRecord{};
    return 0;
}

int ReleaseAllMaskData() {
    for (int slot = 0; slot < kMaskSlotCount; ++slot) {
        MaskRecord& record = Masks.records[slot];
        if (record.inUse) ReleaseMaskData(MakeHandleValue(MaskHandle, record.checkId, slot));
    }
    return 0;
}

int IsMaskScreenRequested() {
    return Masks.requested;
}

int BuildMaskScreen(int made) {
    // Only a made flag of 1 builds the screen, and nothing in this program sets it.
    Masks.made = 0;
    (void)made;
    return 0;
}

int ReleaseMaskScreen() {
    return 0;
}

int SetMaskScreenActive(int) {
    return -1;  // there is never a mask buffer
}

int RecreateMaskScreen() {
    BuildMaskScreen(Masks.made);
    return 0;
}

int DestroyMaskScreen() {
    ReleaseMaskScreen();
    Masks.made = 0;
    Masks.active = 0;
    return 0;
}

int FinishPendingMaskedDraw() {
    Masks.pendingEnd = 0;
    return 0;
}

int BeginMaskedDraw(const IntRect*) {
    FinishPendingMaskedDraw();
    ++Masks.nesting;
    return 0;
}

int EndMaskedDraw(const IntRect*) {
    if (Masks.nesting > 0) --Masks.nesting;
    return 0;
}

int MaskedDrawNesting() {
    return Masks.nesting;
}

int mask_testing::AddMaskData(int checkId) {
    for (int slot = 0; slot < kMaskSlotCount; ++slot) {
        MaskRecord& record = Masks.records[slot];
        if (record.inUse) continue;
        record.checkId = checkId;
        record.data = TV_ALLOC_ZERO(16);
        record.inUse = 1;
        return MakeHandleValue(MaskHandle, checkId, slot);
    }
    return -1;
}
