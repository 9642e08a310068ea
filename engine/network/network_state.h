// The network's state record and socket entries. Besides the network's own files, only a
// starter of the network reads and fills these: it puts the listening socket into slot
// kListeningSlot, queues outgoing bytes into an entry's sendRing and takes received bytes
// out of its recvRing up to recvCompleteBytes.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/core/containers.h"
#include "platform/net/net.h"
#include "platform/window/window.h"

constexpr int kConnectionSlotCount = 8192;
constexpr int kListeningSlot = kConnectionSlotCount;  // the socket whose accept events AcceptNetWork serves
constexpr int kSocketSlotCount = kConnectionSlotCount + 1;
// The window message that carries a socket event: wParam the socket, lParam the event in the
// low 16 bits and an error code in the high 16 bits.
constexpr uint32_t kSocketEventMessage = 0x505;
// The incoming record plus the received bytes not yet taken out must stay within this; a
// peer that sends more breaks its connection.
constexpr int kReceiveRingLimit = 64 * 1024 * 1024;
// The memory of all connections' receive rings together: a ring grows only as a record's
// bytes arrive (a declared length holds nothing yet), and a growth that would take them past
// this breaks its connection while the others go on. A ring that grows keeps a margin beyond
// the room (half as much again as it holds), so the last growth may pass it by that.
constexpr int64_t kReceiveRingTotalLimit = 256 * 1024 * 1024;
// A drained receive ring larger than this gives its memory back.
constexpr int kReceiveRingFloor = 64 * 1024;
// One pump call does about this much work across all sockets (receive turns count as a
// record each besides the records they take), and leaves the rest queued for the next frame:
// a flood of events cannot hold the frame.
constexpr int64_t kPumpBudgetMicroseconds = 2000;
constexpr int kPumpBudgetRecords = 8192;

struct SocketEntry {
    int isUdp;
    int inUse;      // a valid connection
    int ipv6;       // the address family is IPv6
    int failed;     // an error made the connection unusable
    int connected;  // accepted or connected; 0 after a close event or a reset
    // the connection was lost (a close event, or a reset or broken pipe in a send or receive):
    // together with connected 0 and closeWhenLost 1 it asks the pump to close the socket
    // once no received record is left unread
    int closePending;
    int recordMode;     // length-prefixed records
    int closeWhenLost;  // the pump may close the socket once the connection is lost
    // a read, write or accept event came and waits in the ready queue for the pump's turn
    int receiveMissed;
    int sendMissed;
    int acceptMissed;
    int ready;  // in the ready queue
    SocketEntry* readyNext;
    SocketEntry* readyPrev;
    int watched;  // in the pump's list of connections to close or whose ring to shrink
    int checkId;
    platform::SocketId socket;

    uint8_t recvPrefix[4];  // the next record's length, while its bytes come in pieces
    int recvPrefixBytes;    // bytes of recvPrefix received; the record starts at four
    int recvRemaining;      // bytes still to come of the incoming record
    RingBuffer recvRing;    // received record data
    int recvRecordLength;   // length of the incoming record
    int recvCompleteBytes;  // bytes of fully received records held in recvRing

    RingBuffer sendRing;  // bytes waiting to be sent
    int sendRemaining;  // bytes still to send of the current record; while its prefix goes, the prefix value
    int sendPrefixPending;  // bytes of the 4-byte prefix not yet sent

    uint8_t addressV4[4];  // peer address
    uint16_t addressV6[8];
    int port;  // peer port in network byte order, as the address structure holds it
    int udpReadReady;
    int udpWriteReady;
    HandleChain node;
};

struct NetworkState {
    SocketEntry* sockets[kSocketSlotCount];
    HandleChain socketChainHead;  // every open socket, newest first
    HandleChain socketChainTail;
    int socketCount;
    int checkIdCounter;  // next check id, 0..2047
    int initialised;
    platform::Window* networkWindow;  // receives the socket events
    int recordModeOff;                // new connections send raw bytes (nothing sets it)
    int keepLostSockets;              // the pump leaves lost sockets open (nothing sets it)
    int networkWindowClosed;
    int64_t receiveRingBytes;  // the capacities of all receive rings, against ReceiveRingTotalLimit
    // the sockets whose events wait for the pump, served in turn from the front
    SocketEntry* readyFirst;
    SocketEntry* readyLast;
    std::unordered_map<platform::SocketId, SocketEntry*> entryOfSocket;
    // the connections that failed, were lost or hold a receive ring above its floor: the
    // pump looks at these only, not at every connection
    std::vector<SocketEntry*> closeWatch;
};

extern NetworkState Network;

// The millisecond clock of the orderly close's waits (GetMillisecondCount; tests replace it).
extern int (*NetworkClock)();
// kReceiveRingTotalLimit; tests lower it.
extern int64_t ReceiveRingTotalLimit;

// The network window's pending messages, taken and handled now: -1 when the network window
// is gone, else 0. Read, write and accept events only queue their socket for the pump, which
// serves the queue in turn within its budget, so that a peer that keeps sending cannot hold
// it.
int PumpNetworkWindow();

// Charges records received against the running pump call's budget.
void ChargePumpRecords(int records);
// The records the running pump call may still serve; outside a pump call, a whole budget.
int PumpRecordsLeft();
// Whether a failed call's error code means the peer is gone (reset, aborted, broken pipe,
// timed out).
bool IsLostConnectionError(int error);
// The connection was lost: the pump closes it once its records are taken (closeWhenLost).
void MarkConnectionLost(SocketEntry* entry);
// Puts the connection in the pump's list to close or shrink (when it failed, was lost or its
// receive ring grew).
void WatchForClose(SocketEntry* entry);
// Marks the connection failed: the pump closes it.
void MarkConnectionFailed(SocketEntry* entry);
// A drained receive ring larger than kReceiveRingFloor gives its memory back.
void ShrinkDrainedReceiveRing(SocketEntry* entry);
// Gives the socket to the entry (kNoSocket takes it away), so its events find the entry.
void SetEntrySocket(SocketEntry* entry, platform::SocketId socket);

// The entry of a valid socket handle (not negative, kind, slot, occupied, check id), or null.
SocketEntry* GetSocketEntry(int handle);
// The first empty connection slot, or -1.
int FindFreeConnectionSlot();
// A zeroed entry in the slot, in use, with the record settings of new connections, the
// handle of the next check id, linked into the chain and counted; null when memory runs out.
SocketEntry* AddSocketEntry(int slot);
// Once the entry's socket was taken for good, its check id is used up: the next entry gets
// the next one.
void AdvanceCheckIdCounter();
// Stops the socket's events, closes it, frees the rings and the entry, empties its slot and
// lowers the count.
void RemoveSocketEntry(SocketEntry* entry);
