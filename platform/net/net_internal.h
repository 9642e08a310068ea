// The socket table that the calls (sockets.cpp) and the poll thread (socket_events.cpp)
// share. Private to platform/net.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/net/net.h"

namespace platform::net_detail {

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

    int sendLimit = -1;  // test surface: bytes the sends may still take (-1: no limit)
};

// Guards the table and every record in it.
std::mutex& TableLock();
// Live sockets by id.
std::map<SocketId, SocketRecord>& Table();

// Posts an event of a socket to its window (the caller holds the table lock).
void PostSocketEvent(SocketId socket, const SocketRecord& record, uint32_t event, int error);
// Arms the read event again after a receive: posted at once when data still waits, else
// the poll thread watches for it (the caller holds the table lock).
void RearmRead(SocketId socket, SocketRecord* record);

// The poll thread; tell it whenever an armed event or a send limit changed.
bool StartPollThread();
void StopPollThread();
void WakePollThread();

// The error code of an errno value.
int SocketErrorOf(int errnoValue);
// Records the calling thread's error code; always false.
bool FailWithError(int error);
// false (with kSocketErrorNotStarted) while the service is not started.
bool CheckStarted();

}  // namespace platform::net_detail
