/*
 * Hands out heap blocks with a header in front and keeps the live ones in a list from newest to
 * oldest, with totals and a set of header addresses. Reallocation and freeing look the address up
 * in the set, then compare the header with its mirror, and only then touch the list. The links lie
 * inside the mirrored bytes, so relinking a block calls for a mirror refresh of its neighbours
 * too. One recursive lock guards this state, and the list walks and totals take it as well.
 */
#include "engine/core/allocator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "engine/core/log.h"

namespace {

struct AllocatorState {
    std::recursive_mutex lock;  // the failure paths log, and the log allocates
    AllocHeader sentinel{};     // ends the list; never freed or reported
    AllocHeader* head = nullptr;
    uint16_t nextId = 0;
    // Sum of the requested sizes; headers are not counted.
    int64_t totalSize = 0;
    int blockCount = 0;
    // The live headers, so that a foreign or already freed pointer is refused
    // before anything reads or unlinks it.
    std::unordered_set<const AllocHeader*> live;

    // Logging switches; nothing in the program changes them.
    bool logEveryOperation = false;
    bool logTotalsAfterEachOperation = false;
    bool checkAfterEachOperation = false;
    int64_t sizeFilter = 0;  // an operation on a block of exactly this size is logged; negative logs all
};

AllocatorState& State() {
    static AllocatorState* state = new AllocatorState;  // outlives every static destructor that frees
    return *state;
}

// Header and block together must fit in an int32_t: with an 80-byte header the limit is 2147483647
// - 80 = 2147483567 bytes.
constexpr int64_t kLargestBlock =
    std::numeric_limits<int32_t>::max() - static_cast<int64_t>(sizeof(AllocHeader));

AllocHeader* HeaderOf(void* block) {
    return reinterpret_cast<AllocHeader*>(static_cast<char*>(block) - sizeof(AllocHeader));
}
void* BlockOf(AllocHeader* header) {
    return reinterpret_cast<char*>(header) + sizeof(AllocHeader);
}

// Call this after the last change to a leading field; with a stale mirror the block counts as
// damaged, and DebugFree and DebugRealloc refuse it. Null is accepted because the newest block has
// no newer neighbour.
void RefreshMirror(AllocHeader* header) {
    if (header != nullptr) std::memcpy(header->mirror, header, kAllocMirroredBytes);
}

void FillTag(AllocHeader* header, const char* tag, int line) {
    std::memset(header->tag, 0, sizeof header->tag);
    if (tag != nullptr) {
        size_t length = std::strlen(tag);
        // The end of a path holds the file name: a 26-character path is kept from offset 26 - 15 =
        // 11. The memset above supplies the terminator, since strncpy adds none when it copies all
        // 15 characters.
        const char* kept = length >= sizeof header->tag ? tag + length - (sizeof header->tag - 1) : tag;
        std::strncpy(header->tag, kept, sizeof header->tag - 1);
    }
    header->line = static_cast<uint16_t>(line);
}

bool ShouldLog(const AllocatorState& state, int64_t size) {
    return state.logEveryOperation || state.sizeFilter < 0 || state.sizeFilter == size;
}

void LogOperation(AllocatorState& state, const char* what, AllocHeader* header) {
    if (ShouldLog(state, header->size)) {
        WriteLogText(what);
        LogAllocBlock(header);
    }
    if (state.logTotalsAfterEachOperation) LogAllocTotals();
    if (state.checkAfterEachOperation) CheckAllocations();
}

bool IsSizeAllowed(int64_t size, const char* caller) {
    if (size >= 0 && size <= kLargestBlock) return true;
    WriteLogFormat("%s: refused a block of %lld bytes", caller, static_cast<long long>(size));
    return false;
}

// A block handed back must be one we gave out, alive, with an undamaged header.
bool IsLiveBlock(AllocatorState& state, AllocHeader* header, const char* caller) {
    if (state.live.count(header) == 0) {
        WriteLogFormat("%s: %08x is not a live block (freed twice or never allocated)", caller,
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(BlockOf(header))));
        return false;
    }
    // A block refused here stays in the list and in the totals, because its links can no longer be
    // relied on for unlinking.
    if (std::memcmp(header->mirror, header, kAllocMirroredBytes) != 0) {
        WriteLogText("以下のメモリ確保情報が破損しました");
        LogAllocBlock(header);
        return false;
    }
    return true;
}

}  // namespace

void* DebugAlloc(int64_t size, const char* tag, int line) {
    AllocatorState& state = State();
    std::lock_guard guard(state.lock);
    if (!IsSizeAllowed(size, "DebugAlloc")) return nullptr;

    // A size of 0 still allocates the header, so the caller gets a non-null pointer that has to be
    // freed.
    auto* header = static_cast<AllocHeader*>(std::malloc(sizeof(AllocHeader) + static_cast<size_t>(size)));
    if (header == nullptr) {
        DumpAllocations();
        CheckAllocations();
        return nullptr;
    }
    header->size = static_cast<int32_t>(size);
    FillTag(header, tag, line);
    header->id = state.nextId++;

    // With an empty list the sentinel plays the older neighbour, so a live block's next is never
    // null and the unlinking code needs no test for it.
    AllocHeader* older = state.head != nullptr ? state.head : &state.sentinel;
    older->previous = header;
    header->next = older;
    header->previous = nullptr;
    state.head = header;
    RefreshMirror(header);
    RefreshMirror(older);
    state.live.insert(header);

    state.totalSize += size;
    state.blockCount += 1;
    LogOperation(state, "mem alloc  ", header);
    return BlockOf(header);
}

void* DebugAllocZero(int64_t size, const char* tag, int line) {
    void* block = DebugAlloc(size, tag, line);
    if (block != nullptr && size != 0) std::memset(block, 0, static_cast<size_t>(size));
    return block;
}

void* DebugRealloc(void* block, int64_t size, const char* tag, int line) {
    // The block from this path is left uninitialised, unlike the bytes added by growth below,
    // which are zeroed.
    if (block == nullptr) return DebugAlloc(size, tag, line);

    AllocatorState& state = State();
    std::lock_guard guard(state.lock);
    AllocHeader* header = HeaderOf(block);
    if (!IsLiveBlock(state, header, "DebugRealloc") || !IsSizeAllowed(size, "DebugRealloc")) return nullptr;

    int32_t oldSize = header->size;
    // realloc carries the header along with the data, so the moved header still has its old links,
    // size and id. On failure the old block stays valid, listed and owned by the caller.
    auto* moved =
        static_cast<AllocHeader*>(std::realloc(header, sizeof(AllocHeader) + static_cast<size_t>(size)));
    if (moved == nullptr) {
        DumpAllocations();
        return nullptr;
    }
    // Only the added bytes are cleared: growing from 100 to 160 zeroes bytes 100 to 159.
    if (size > oldSize)
        std::memset(reinterpret_cast<char*>(BlockOf(moved)) + oldSize, 0,
                    static_cast<size_t>(size - oldSize));

    state.live.erase(header);
    state.live.insert(moved);
    FillTag(moved, tag, line);
    moved->id = state.nextId++;
    // The neighbours may still point at the old address, so both are redirected, as is the head if
    // this was the newest block.
    moved->next->previous = moved;
    if (moved->previous != nullptr) moved->previous->next = moved;
    if (state.head == header) state.head = moved;
    state.totalSize += size - oldSize;
    moved->size = static_cast<int32_t>(size);
    RefreshMirror(moved);
    RefreshMirror(moved->next);
    RefreshMirror(moved->previous);

    LogOperation(state, "mem realloc  ", moved);
    return BlockOf(moved);
}

void DebugFree(void* block) {
    if (block == nullptr) return;

    AllocatorState& state = State();
    std::lock_guard guard(state.lock);
    AllocHeader* header = HeaderOf(block);
    if (!IsLiveBlock(state, header, "DebugFree")) return;

    state.totalSize -= header->size;
    state.blockCount -= 1;
    if (state.checkAfterEachOperation) CheckAllocations();

    AllocHeader* older = header->next;
    AllocHeader* newer = header->previous;
    older->previous = newer;
    if (newer != nullptr) newer->next = older;
    // The sentinel never becomes the head: freeing the only block leaves null, the same state as
    // before the first allocation.
    if (state.head == header) state.head = older == &state.sentinel ? nullptr : older;
    RefreshMirror(older);
    RefreshMirror(newer);
    state.live.erase(header);

    // The header and the first data bytes are printed from the block itself, so this has to come
    // before std::free.
    if (ShouldLog(state, header->size)) {
        WriteLogText("mem free  ");
        LogAllocBlock(header);
    }
    if (state.logTotalsAfterEachOperation) LogAllocTotals();
    std::free(header);
}

// Compares headers only; damage within a block's data goes unnoticed. Returns 0 when all match, or
// -1 at the first mismatch, where the walk stops because a damaged next link may lead anywhere.
int CheckAllocations() {
    AllocatorState& state = State();
    std::lock_guard guard(state.lock);
    for (AllocHeader* header = state.head; header != nullptr && header != &state.sentinel;
         header = header->next) {
        if (std::memcmp(header->mirror, header, kAllocMirroredBytes) != 0) {
            WriteLogText("以下のメモリ確保情報が破損しました");
            LogAllocBlock(header);
            return -1;
        }
    }
    return 0;
}

void LogAllocTotals() {
    AllocatorState& state = State();
    std::lock_guard guard(state.lock);
    WriteLogFormat("\tTotal size:%lld(%.3fkb)  Alloc num:%d", static_cast<long long>(state.totalSize),
                   static_cast<double>(state.totalSize) / 1024.0, state.blockCount);
}

void LogAllocBlock(const AllocHeader* header) {
    char tag[sizeof header->tag + 1] = {};
    std::memcpy(tag, header->tag, sizeof header->tag);  // a damaged tag may lack its terminator

    // The text stays below the 256 characters at which WriteLogText allocates, so printing a block
    // creates no further block.
    char line[512];
    int length = std::snprintf(
        line, sizeof line, "\tsize:%10d(%10.3fkb)  file:%-26s  line:%-5d  ID:%-5d  addr:%08x  data:<",
        header->size, header->size / 1024.0, tag, header->line, header->id,
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(header) + sizeof(AllocHeader)));
    const auto* data = reinterpret_cast<const unsigned char*>(header) + sizeof(AllocHeader);
    int shown = header->size < 16 ? header->size : 16;
    if (shown < 0) shown = 0;
    // Control bytes print as a dot, so a line feed or a zero in the data cannot break or end the
    // log line.
    for (int i = 0; i < shown; ++i) line[length++] = data[i] < 32 ? '.' : static_cast<char>(data[i]);
    length += std::snprintf(line + length, sizeof line - length, "> [");
    for (int i = 0; i < shown; ++i)
        length += std::snprintf(line + length, sizeof line - length, "%02x ", data[i]);
    std::snprintf(line + length - 1, sizeof line - (length - 1), "]\n");
    WriteLogText(line);
}

void DumpAllocations() {
    AllocatorState& state = State();
    std::lock_guard guard(state.lock);
    WriteLogText("\n");
    WriteLogText("Alloc memory dump\n");
    for (AllocHeader* header = state.head; header != nullptr && header != &state.sentinel;
         header = header->next)
        LogAllocBlock(header);
    LogAllocTotals();
    WriteLogText("\n");
}

int64_t GetAllocTotalSize() {
    AllocatorState& state = State();
    std::lock_guard guard(state.lock);
    return state.totalSize;
}

int GetAllocBlockCount() {
    AllocatorState& state = State();
    std::lock_guard guard(state.lock);
    return state.blockCount;
}
