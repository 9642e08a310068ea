// The engine API lock held by the start, per-frame and end calls: re-entrant for its
// owner, and handed over to waiting threads strictly in their order of arrival.
#pragma once

#include <cstdint>

namespace platform {
struct ReentrantLock;
struct ManualResetEvent;
}  // namespace platform

constexpr int kApiLockWaiterSlots = 4096;
constexpr uint32_t kNoOwner = 0xFFFFFFFF;

struct ApiLockWaiter {
    uint32_t threadId;  // 0 when empty
    platform::ManualResetEvent* event;
};

struct ApiLockState {
    int recursionCount;
    int locked;
    uint32_t owner;                              // kNoOwner when free
    ApiLockWaiter waiters[kApiLockWaiterSlots];  // slot 0 gets the lock next
    int waiterCount;
    int initialised;
    platform::ReentrantLock* guard;
};

extern ApiLockState ApiLock;

void AcquireApiLock();
void ReleaseApiLock();
// Closes the events and the guard; the next acquire creates them again.
void RemoveApiLock();
