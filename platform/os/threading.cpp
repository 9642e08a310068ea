/*
 * Gives each thread its number, a lock that its holder may take again, and an event that stays
 * signalled until it is reset. Locks and events belong to the caller, who destroys them once no
 * thread holds or waits on them. After creation an event's flag is read and changed only under its
 * mutex.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/os/os.h"

namespace platform {

struct ReentrantLock {
    std::recursive_mutex mutex;
};

struct ManualResetEvent {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
};

uint32_t GetCurrentThreadNumber() {
    // The kernel's thread id: unique among live threads, never 0, far below 0xFFFFFFFF.
    thread_local const uint32_t number = static_cast<uint32_t>(syscall(SYS_gettid));
    return number;
}

ReentrantLock* CreateReentrantLock() {
    return new ReentrantLock;
}

void DestroyReentrantLock(ReentrantLock* lock) {
    delete lock;
}

void EnterReentrantLock(ReentrantLock* lock) {
    lock->mutex.lock();
}

bool TryEnterReentrantLock(ReentrantLock* lock) {
    return lock->mutex.try_lock();
}

// Needs one call for each successful enter, from the thread that holds the lock.
void LeaveReentrantLock(ReentrantLock* lock) {
    lock->mutex.unlock();
}

ManualResetEvent* CreateManualResetEvent(bool signalled) {
    auto* event = new ManualResetEvent;
    event->signalled = signalled;
    return event;
}

void DestroyManualResetEvent(ManualResetEvent* event) {
    delete event;
}

void SignalEvent(ManualResetEvent* event) {
    {
        std::lock_guard guard(event->mutex);
        event->signalled = true;
    }
    // Notified after the mutex is released, so that woken waiters need not block on it at once.
    event->changed.notify_all();
}

void ResetEvent(ManualResetEvent* event) {
    std::lock_guard guard(event->mutex);
    event->signalled = false;
}

bool WaitForEvent(ManualResetEvent* event, uint32_t milliseconds) {
    std::unique_lock guard(event->mutex);
    auto isSignalled = [event] { return event->signalled; };
    if (milliseconds == kWaitForever) {
        event->changed.wait(guard, isSignalled);
        return true;
    }
    // The flag is checked before sleeping and after each wake-up, so an earlier signal or a
    // spurious wake-up is handled. False means the time ran out unsignalled; 0 milliseconds only
    // polls.
    return event->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), isSignalled);
}

}  // namespace platform
