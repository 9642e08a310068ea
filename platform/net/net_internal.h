// The socket table that the calls (sockets.cpp) and the poll thread (socket_events.cpp)
// share. Private to platform/net.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/net.h"

namespace platform::net_detail {

// The most bytes the poll thread reads ahead for one connection. Once they wait it stops
// reading that socket, so the peer's own flow control holds it back.
constexpr size_t kInboxLimit = 4 * 1024;

// Bytes the poll thread read ahead from a connected stream, oldest first: a receive on the
// game's thread takes them with a copy instead of a system call. A ring that grows as bytes
// come, up to kInboxLimit (the caller keeps within it).
class Inbox {
  public:
    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    void Append(const void* data, size_t size);
    // Copies up to size bytes out; peek leaves them waiting. The count copied.
    size_t Take(void* out, size_t size, bool peek);

  private:
    std::vector<uint8_t> ring_;
    size_t start_ = 0;  // the oldest byte
    size_t size_ = 0;
};

struct SocketRecord {
    int descriptor = -1;
    bool stream = true;
    bool listening = false;
    bool connecting = false;  // a connect that has not finished
    bool connected = false;   // a stream with a peer
    bool readEnded = false;   // the peer closed and the close was posted: nothing more to watch for reading
    bool broken = false;      // an error ended the connection: nothing more is watched

    // selected events and where they go
    Window* window = nullptr;
    uint32_t message = 0;
    uint32_t events = 0;

    // an armed event is posted as soon as its condition holds, then waits to be armed again
    bool readArmed = false;
    bool writeArmed = false;
    bool acceptArmed = false;
    bool closeArmed = false;
    // data came while the read event was not armed: the watch is edge-triggered, so arming
    // it again posts the event at once instead of waiting for more data
    bool readPending = false;
    bool peerEnded = false;  // the peer's end of sending arrived: once the data is taken, the close is told

    // read ahead by the poll thread (connected streams with read events only); what ended
    // the reading, the peer's end or an error code, is told once the last byte was taken
    Inbox inbox;
    bool inboxFull = false;   // reading stopped with the inbox full: more may wait on the socket
    bool inboxEnded = false;  // the peer's end came after the inbox's bytes
    int inboxError = 0;       // the error that broke the connection after the inbox's bytes

    int sendLimit = -1;  // test surface: bytes the sends may still take (-1: no limit)

    uint32_t watched = 0;  // what the poll thread's epoll set holds for it now (0: not in it)
};

// The table's lock. The poll thread takes it once per socket event, tens of thousands of
// times a second under load, and a plain mutex would let it take the lock again and again
// while the game's thread sleeps waiting for it; so the poll thread stands back while any
// other thread waits.
class TableMutex {
  public:
    void lock() {
        waiting_.fetch_add(1, std::memory_order_relaxed);
        mutex_.lock();
        waiting_.fetch_sub(1, std::memory_order_relaxed);
    }
    void unlock() { mutex_.unlock(); }
    // The poll thread calls this before it takes the lock.
    void StandBackForWaiters() {
        while (waiting_.load(std::memory_order_relaxed) > 0) std::this_thread::yield();
    }

  private:
    std::mutex mutex_;
    std::atomic<int> waiting_{0};
};

// Whether a receive finds something read ahead: bytes, or the end or error behind them.
inline bool HoldsReadAhead(const SocketRecord& record) {
    return !record.inbox.Empty() || record.inboxEnded || record.inboxError != 0;
}

// Guards the table and every record in it.
TableMutex& TableLock();
// Live sockets by id.
std::map<SocketId, SocketRecord>& Table();

// Posts an event of a socket to its window (the caller holds the table lock).
void PostSocketEvent(SocketId socket, const SocketRecord& record, uint32_t event, int error);
// Arms the read event again after a receive: posted at once when data still waits, else
// the poll thread watches for it (the caller holds the table lock). A receive that drained
// the socket skips the question of what still waits; one that found the stream's end posts
// the close.
void RearmRead(SocketId socket, SocketRecord* record, bool drained, bool ended);

// Posts the close event (if armed) of a stream whose peer ended it or broke it; nothing more
// is watched for reading (the caller holds the table lock).
void PostClose(SocketId socket, SocketRecord* record, int error);

// Brings the poll thread's watch of the socket in line with its record; call it (holding the
// table lock) whenever an armed event, the connection's state or a send limit changed. True
// when the watch changed (the poll thread then hears of what already holds).
bool UpdateWatch(SocketId socket, SocketRecord* record);
// Takes the socket out of the watch before its descriptor closes (the caller holds the lock).
void StopWatching(SocketRecord* record);

bool StartPollThread();
void StopPollThread();

// The error code of an errno value.
int SocketErrorOf(int errnoValue);
// Records the calling thread's error code; always false.
bool FailWithError(int error);
// false (with kSocketErrorNotStarted) while the service is not started.
bool CheckStarted();

}  // namespace platform::net_detail
