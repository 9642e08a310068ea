// The growable byte ring used by sound and the network, and the doubly linked list of
// handles that subsystems keep inside their own records.
#pragma once

#include <cstdint>

// Held bytes run from start, wrapping at the capacity; a position equal to the
// capacity means 0. The writers append at end and advance it themselves.
struct RingBuffer {
    unsigned char* data;  // a tracked block; null while empty
    int32_t start;        // read position
    int32_t end;          // write position
    int32_t used;         // bytes held
    int32_t capacity;
};

// Makes room for n more bytes: 0, or -1 when n is negative or memory runs out (the ring
// then holds nothing).
int ReserveRingBuffer(RingBuffer* ring, int n);
// Copies n bytes out, consuming them unless peeking: 0, or -1 when fewer are held.
int ReadRingBuffer(RingBuffer* ring, void* dst, int n, int peek);
// Start and end equal to the capacity become 0.
void WrapRingBuffer(RingBuffer* ring);
int FreeRingBuffer(RingBuffer* ring);

// A node lives inside its owner's record; the owner keeps the head and tail sentinels.
struct HandleChain {
    int handle;  // -1 for the sentinels
    void* record;
    HandleChain* previous;
    HandleChain* next;
};

void InitHandleChain(HandleChain* head, HandleChain* tail);
// Inserts the node right after the head.
void AddHandleChainNode(HandleChain* head, HandleChain* node, int handle, void* record);
// Links the node's neighbours to each other; the node's own links stay as they were.
void RemoveHandleChainNode(HandleChain* node);
