/*
 * Serialises threads through one lock that its owner may take repeatedly. A thread that cannot
 * take it queues in a slot and sleeps on that slot's event; the outermost release frees the lock
 * and signals slot 0, whose thread takes it on its next pass through the loop. A briefly held
 * guard protects the shared state, and the waiting happens outside it.
 */
#include "engine/core/api_lock.h"

#include "platform/os/os.h"

ApiLockState ApiLock = {0, 0, kNoOwner, {}, 0, 0, nullptr};

namespace {

void InitialiseApiLock() {
    ApiLock.initialised = 1;
    for (ApiLockWaiter& waiter : ApiLock.waiters) waiter = {0, platform::CreateManualResetEvent(false)};
    ApiLock.guard = platform::CreateReentrantLock();
}

// Slot 0 leaves the queue; its event moves to the end so every slot keeps one.
void LeaveQueue() {
    platform::ManualResetEvent* event = ApiLock.waiters[0].event;
    // A queue of A, B, C with events 1, 2, 3 becomes B, C, empty with events 2, 3, 1. The caller
    // holds the guard.
    for (int i = 1; i < ApiLock.waiterCount; ++i) ApiLock.waiters[i - 1] = ApiLock.waiters[i];
    ApiLock.waiters[ApiLock.waiterCount - 1] = {0, event};
    ApiLock.waiterCount -= 1;
}

}  // namespace

void AcquireApiLock() {
    if (!ApiLock.initialised) InitialiseApiLock();
    uint32_t me = platform::GetCurrentThreadNumber();
    for (;;) {
        platform::EnterReentrantLock(ApiLock.guard);
        bool take = false;
        if (ApiLock.locked) {
            take = ApiLock.owner == me;
        } else if (ApiLock.waiterCount == 0 || ApiLock.owner == me) {
            // A newcomer gets a free lock only when nobody queues; otherwise it lines up behind
            // the waiters.
            take = true;
        } else if (ApiLock.waiters[0].threadId == me) {
            LeaveQueue();
            take = true;
        }
        if (take) {
            ApiLock.recursionCount += 1;
            ApiLock.locked = 1;
            ApiLock.owner = me;
            platform::LeaveReentrantLock(ApiLock.guard);
            return;
        }

        if (ApiLock.waiterCount == kApiLockWaiterSlots) {
            platform::LeaveReentrantLock(ApiLock.guard);
            platform::SleepMilliseconds(1);
            continue;
        }
        ApiLockWaiter& slot = ApiLock.waiters[ApiLock.waiterCount];
        slot.threadId = me;
        // Copied while the guard is held: when earlier waiters leave, the slots shift and this
        // index can belong to another thread.
        platform::ManualResetEvent* event = slot.event;
        ApiLock.waiterCount += 1;
        platform::LeaveReentrantLock(ApiLock.guard);
        // A manual-reset event stays signalled, so a release that signals before this wait begins
        // is not missed.
        platform::WaitForEvent(event, platform::kWaitForever);
        platform::ResetEvent(event);
    }
}

void ReleaseApiLock() {
    platform::EnterReentrantLock(ApiLock.guard);
    bool someoneWaits = false;
    if (ApiLock.recursionCount == 1) {
        ApiLock.locked = 0;
        ApiLock.owner = kNoOwner;
        someoneWaits = ApiLock.waiterCount > 0;
    }
    ApiLock.recursionCount -= 1;
    platform::ManualResetEvent* next = someoneWaits ? ApiLock.waiters[0].event : nullptr;
    platform::LeaveReentrantLock(ApiLock.guard);
    if (next != nullptr) {
        platform::SignalEvent(next);
        platform::SleepMilliseconds(0);
    }
}

void RemoveApiLock() {
    if (!ApiLock.initialised) return;
    ApiLock.initialised = 0;
    for (ApiLockWaiter& waiter : ApiLock.waiters) {
        platform::DestroyManualResetEvent(waiter.event);
        waiter = {0, nullptr};
    }
    platform::DestroyReentrantLock(ApiLock.guard);
    ApiLock.guard = nullptr;
}
