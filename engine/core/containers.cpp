/*
 * Keeps bytes in a ring that grows on demand, and links handle records into a list. Reserving
 * makes room and reading takes bytes from start; both turn a position at the capacity into 0
 * before using it. The list runs between two sentinels, which must be initialised before a node is
 * added.
 */
#include "engine/core/containers.h"

#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/log.h"

int ReserveRingBuffer(RingBuffer* ring, int n) {
    if (n < 0) return -1;
    WrapRingBuffer(ring);
    if (static_cast<int64_t>(ring->capacity) >= static_cast<int64_t>(ring->used) + n) return 0;

    // With 1000 bytes held and 500 asked for, this gives 500 + 1500 + 1000 = 3000. A sum above
    // INT32_MAX is treated like a failed allocation.
    int64_t newCapacity = n + static_cast<int64_t>(ring->used) * 3 / 2 + 1000;
    auto* data = newCapacity <= INT32_MAX ? static_cast<unsigned char*>(DebugAlloc(newCapacity, "", __LINE__))
                                          : nullptr;
    if (data == nullptr) {
        FreeRingBuffer(ring);
        WriteLogFormat("リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)",
                       static_cast<long long>(newCapacity));
        return -1;
    }

    if (ring->used > 0) {
        int32_t firstPart = ring->used;
        // Capacity 1200, start 900 and 1000 bytes held copy 300, then 700 from the front, so the
        // new block holds them unwrapped from 0.
        if (ring->start + ring->used > ring->capacity) firstPart = ring->capacity - ring->start;
        std::memcpy(data, ring->data + ring->start, static_cast<size_t>(firstPart));
        std::memcpy(data + firstPart, ring->data, static_cast<size_t>(ring->used - firstPart));
    }
    TV_FREE(ring->data);
    ring->data = data;
    ring->capacity = static_cast<int32_t>(newCapacity);
    ring->start = 0;
    ring->end = ring->used;
    return 0;
}

int ReadRingBuffer(RingBuffer* ring, void* dst, int n, int peek) {
    if (n < 0 || ring->used < n) return -1;
    WrapRingBuffer(ring);
    auto* out = static_cast<unsigned char*>(dst);
    if (ring->start + n > ring->capacity) {
        // Capacity 10, start 7 and n 5 read 3 bytes, then 2, and leave start at 7 + 5 - 10 = 2.
        int32_t firstPart = ring->capacity - ring->start;
        std::memcpy(out, ring->data + ring->start, static_cast<size_t>(firstPart));
        std::memcpy(out + firstPart, ring->data, static_cast<size_t>(n - firstPart));
        if (!peek) ring->start = ring->start + n - ring->capacity;
    } else {
        if (n > 0) std::memcpy(out, ring->data + ring->start, static_cast<size_t>(n));
        if (!peek) ring->start += n;
    }
    if (!peek) ring->used -= n;
    return 0;
}

void WrapRingBuffer(RingBuffer* ring) {
    if (ring->start == ring->capacity) ring->start = 0;
    if (ring->end == ring->capacity) ring->end = 0;
}

int FreeRingBuffer(RingBuffer* ring) {
    TV_FREE(ring->data);
    *ring = RingBuffer{};
    return 0;
}

void InitHandleChain(HandleChain* head, HandleChain* tail) {
    *head = HandleChain{-1, nullptr, nullptr, tail};
    *tail = HandleChain{-1, nullptr, head, nullptr};
}

void AddHandleChainNode(HandleChain* head, HandleChain* node, int handle, void* record) {
    node->handle = handle;
    node->record = record;
    node->previous = head;
    node->next = head->next;
    head->next->previous = node;
    head->next = node;
}

// Needs no null tests, since a linked node has a neighbour on both sides, if only a sentinel.
void RemoveHandleChainNode(HandleChain* node) {
    node->previous->next = node->next;
    node->next->previous = node->previous;
}
