// The tracking allocator: every engine block carries a header with the caller's
// tag and line, lives in a list with running totals, can be checked for damage
// and is listed in the log at shut-down when it was never freed.
#pragma once

#include <cstddef>
#include <cstdint>

// The header in front of every block. The leading fields are mirrored at its end;
// a difference between the two shows that something wrote over the header.
struct AllocHeader {
    char tag[16];           // the caller's text; its last 15 characters when longer
    uint16_t id;            // allocation number (wraps)
    uint16_t line;          // the caller's line number
    int32_t size;           // the size the caller asked for
    AllocHeader* next;      // the next older block
    AllocHeader* previous;  // the next newer block
    unsigned char mirror[40];
};
static_assert(sizeof(AllocHeader) % 16 == 0, "blocks keep the heap's alignment");
constexpr size_t kAllocMirroredBytes = offsetof(AllocHeader, mirror);
static_assert(kAllocMirroredBytes == sizeof(AllocHeader::mirror), "the mirror covers the leading fields");

void* DebugAlloc(int64_t size, const char* tag, int line);
void* DebugAllocZero(int64_t size, const char* tag, int line);
void* DebugRealloc(void* block, int64_t size, const char* tag, int line);
void DebugFree(void* block);
int CheckAllocations();
void DumpAllocations();
void LogAllocTotals();
void LogAllocBlock(const AllocHeader* header);

// Totals of the live blocks (for tests and the leak check).
int64_t GetAllocTotalSize();
int GetAllocBlockCount();

#define TV_ALLOC(size) DebugAlloc((size), __FILE__, __LINE__)
#define TV_ALLOC_ZERO(size) DebugAllocZero((size), __FILE__, __LINE__)
#define TV_REALLOC(block, size) DebugRealloc((block), (size), __FILE__, __LINE__)
#define TV_FREE(block) DebugFree(block)
