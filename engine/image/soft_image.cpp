// The soft-image table (handle kind 11). Nothing in the engine creates soft images;
// deletion and the shut-down sweep work on whatever the table holds.
#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/image/image.h"

SoftImageTable SoftImages;

int DeleteSoftImage(int handle) {
    SoftImageRecord* record = FindHandleRecord(handle, SoftImage, SoftImages.slots, kSoftImageSlotCount);
    if (record == nullptr) return -1;
    const int slot = HandleSlot(handle);

    ReleaseImageBuffer(&record->image);
    SoftImages.liveCount -= 1;
    if (slot == SoftImages.endIndex - 1) {
        int end = slot;
        while (end > 0 && SoftImages.slots[end - 1] == nullptr) --end;
        SoftImages.endIndex = SoftImages.liveCount == 0 ? 0 : end;
    }
    TV_FREE(record);
    SoftImages.slots[slot] = nullptr;
    return 0;
}

int DeleteAllSoftImages() {
    for (int slot = 0; slot < SoftImages.endIndex; ++slot) {
        const SoftImageRecord* record = SoftImages.slots[slot];
        if (record != nullptr) DeleteSoftImage(MakeHandleValue(SoftImage, record->checkId, slot));
    }
    return 0;
}

int TerminateSoftImages() {
    return DeleteAllSoftImages();
}
