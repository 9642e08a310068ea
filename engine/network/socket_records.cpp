// Length-prefixed records on a TCP connection: a 32-bit little-endian length, then that many
// bytes. Received data goes straight from the socket into the receive ring and queued data
// straight from the send ring to the socket, in at most two pieces around the ring's wrap.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/core/log.h"
#include "engine/network/network.h"
#include "engine/network/network_state.h"

namespace {

constexpr int kPrefixBytes = 4;
// The most bytes a connection's turn in the pump reads when no large record is underway.
constexpr int kBytesPerTurn = 512;
// The most bytes a full receive ring takes in before it grows by them.
constexpr int kReceiveRoomStep = 4096;

SocketEntry* GetTcpEntry(int handle) {
    if (!Network.initialised) return nullptr;
    SocketEntry* entry = GetSocketEntry(handle);
    return (entry != nullptr && !entry->isUdp) ? entry : nullptr;
}

// Whether room for more bytes in the entry's receive ring keeps all receive rings within
// their total; room the ring's present capacity has takes no more memory.
bool FitsTotalReceiveLimit(const SocketEntry* entry, int bytes, int64_t* total) {
    const RingBuffer& ring = entry->recvRing;
    int64_t room = static_cast<int64_t>(ring.used) + bytes;
    *total = Network.receiveRingBytes - ring.capacity + room;
    return room <= ring.capacity || *total <= ReceiveRingTotalLimit;
}

// The record's length comes from the peer: a negative one, or one that would make the ring
// hold more than its limit, breaks the connection; it reserves nothing yet.
bool StartIncomingRecord(SocketEntry* entry, int32_t length) {
    RingBuffer& ring = entry->recvRing;
    if (length < 0 || static_cast<int64_t>(ring.used) + length > kReceiveRingLimit) {
        WriteLogFormat(
            "Refused a network record of %d bytes: the receive ring holds %d bytes and takes at most %d",
            length, ring.used, kReceiveRingLimit);
        MarkConnectionFailed(entry);
        return false;
    }
    entry->recvRemaining = length;
    entry->recvRecordLength = length;
    return true;
}

// Gives the ring room for bytes that arrived; room that would take all rings past their
// total breaks the connection instead, while the others go on.
bool MakeReceiveRoom(SocketEntry* entry, int bytes) {
    RingBuffer& ring = entry->recvRing;
    int64_t total = 0;
    if (!FitsTotalReceiveLimit(entry, bytes, &total)) {
        WriteLogFormat(
            "Refused a network record of %d bytes: the receive rings of all connections would take %lld "
            "bytes, more than %lld",
            entry->recvRecordLength, static_cast<long long>(total),
            static_cast<long long>(ReceiveRingTotalLimit));
        MarkConnectionFailed(entry);
        return false;
    }
    int capacityBefore = ring.capacity;
    int reserved = ReserveRingBuffer(&ring, bytes);
    Network.receiveRingBytes += ring.capacity - capacityBefore;  // a failed growth frees the ring
    if (ring.capacity > kReceiveRingFloor) WatchForClose(entry);
    if (reserved != 0) {
        WriteLogFormat("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)",
                       entry->recvRecordLength);
        MarkConnectionFailed(entry);
        return false;
    }
    return true;
}

// Receives into the buffer: the bytes received, or 0 when none came. A peer that closed or
// reset marks the connection lost.
int ReceiveSome(SocketEntry* entry, void* buffer, int size) {
    int received = platform::ReceiveFromSocket(entry->socket, buffer, size, false);
    if (received > 0) return received;
    if (received == 0 || IsLostConnectionError(platform::GetLastSocketError())) MarkConnectionLost(entry);
    return 0;
}

// A record's length as its prefix carries it: 32 bits, little-endian.
int32_t PrefixLength(const uint8_t* prefix) {
    return static_cast<int32_t>(prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) |
                                (static_cast<uint32_t>(prefix[3]) << 24));
}

// Puts bytes that arrived at the ring's end: into its room first, then the ring grows by the
// rest. False when the connection broke.
bool AppendToRing(SocketEntry* entry, const uint8_t* bytes, int size) {
    RingBuffer& ring = entry->recvRing;
    int intoRoom = std::min(size, ring.capacity - ring.used);
    if (intoRoom < size) {
        AppendToRing(entry, bytes, intoRoom);
        if (!MakeReceiveRoom(entry, size - intoRoom)) return false;
        return AppendToRing(entry, bytes + intoRoom, size - intoRoom);
    }
    if (size == 0) return true;
    WrapRingBuffer(&ring);
    int firstPart = std::min(size, ring.capacity - ring.end);
    std::memcpy(ring.data + ring.end, bytes, static_cast<size_t>(firstPart));
    if (firstPart < size) std::memcpy(ring.data, bytes + firstPart, static_cast<size_t>(size - firstPart));
    ring.end = firstPart < size ? size - firstPart : ring.end + size;
    ring.used += size;
    return true;
}

// Receives up to the rest of the incoming record at the ring's end; the bytes received
// (0 when nothing came), or -1 when the connection broke.
int ReceiveIntoRing(SocketEntry* entry) {
    RingBuffer& ring = entry->recvRing;
    if (ring.used == ring.capacity) {
        // a full ring grows by what has arrived, so a declared length alone holds nothing
        unsigned char arrived[kReceiveRoomStep];
        int received = ReceiveSome(entry, arrived, std::min(entry->recvRemaining, kReceiveRoomStep));
        if (received <= 0) return 0;
        return AppendToRing(entry, arrived, received) ? received : -1;
    }
    WrapRingBuffer(&ring);
    int wanted = std::min(entry->recvRemaining, ring.capacity - ring.used);
    int firstPart = std::min(wanted, ring.capacity - ring.end);
    int received = ReceiveSome(entry, ring.data + ring.end, firstPart);
    if (received <= 0) return 0;
    ring.end += received;
    if (received == firstPart && wanted > firstPart) {
        int secondPart = ReceiveSome(entry, ring.data, wanted - firstPart);
        received += secondPart;
        ring.end = secondPart;
    }
    ring.used += received;
    return received;
}

// The incoming record's bytes arrived: false when the connection broke.
bool TakeRecordBytes(SocketEntry* entry, int received, int* records) {
    if (received < 0) return false;
    entry->recvRemaining -= received;
    if (received > 0 && entry->recvRemaining == 0) {
        entry->recvCompleteBytes += entry->recvRecordLength;
        ++*records;
    }
    return true;
}

// Cuts the records out of bytes received in one piece: prefixes into recvPrefix, record
// bytes into the ring. More may wait on the socket when the piece filled its buffer. False
// when the connection broke.
bool CutRecords(SocketEntry* entry, const uint8_t* bytes, int size, bool moreMayWait, int* records) {
    for (int at = 0; at < size;) {
        if (entry->recvRemaining == 0) {
            int taken = std::min(kPrefixBytes - entry->recvPrefixBytes, size - at);
            std::memcpy(entry->recvPrefix + entry->recvPrefixBytes, bytes + at, static_cast<size_t>(taken));
            at += taken;
            entry->recvPrefixBytes += taken;
            if (entry->recvPrefixBytes < kPrefixBytes) break;
            entry->recvPrefixBytes = 0;
            if (!StartIncomingRecord(entry, PrefixLength(entry->recvPrefix))) return false;
            if (entry->recvRecordLength == 0) ++*records;  // an empty record is complete at once
            continue;
        }
        int taken = std::min(entry->recvRemaining, size - at);
        int step = std::min(entry->recvRemaining, kReceiveRoomStep);
        if (moreMayWait && at + taken == size && taken < step) {
            // the piece ends inside the record: its bytes that already arrived come along, so
            // the ring grows once by them, as when the record's bytes are read on their own
            uint8_t piece[kReceiveRoomStep];
            std::memcpy(piece, bytes + at, static_cast<size_t>(taken));
            taken += ReceiveSome(entry, piece + taken, step - taken);
            return AppendToRing(entry, piece, taken) && TakeRecordBytes(entry, taken, records);
        }
        if (!AppendToRing(entry, bytes + at, taken) || !TakeRecordBytes(entry, taken, records)) return false;
        at += taken;
    }
    return true;
}

int ReceiveRecords(SocketEntry* entry) {
    if (!entry->inUse) return WriteLogText("有効なネットワークハンドルではありません in RecvSocket\n");
    if (entry->failed)
        return WriteLogText("このネットワークハンドルにはエラーが発生しています in RecvSocket\n");
    if (!entry->recordMode) return 0;
    // A turn is one receive: a large record's bytes go straight into the ring; else a piece
    // of the stream is read and its records cut out, no more of them than the pump's budget
    // has left (each takes at least its prefix). What is left waits for the read event that
    // the receive posted.
    int records = 0;
    bool intact;
    if (entry->recvRemaining >= kBytesPerTurn) {
        intact = TakeRecordBytes(entry, ReceiveIntoRing(entry), &records);
    } else {
        uint8_t bytes[kBytesPerTurn];
        int wanted = std::min(kBytesPerTurn, kPrefixBytes * std::max(1, PumpRecordsLeft()));
        int received = ReceiveSome(entry, bytes, wanted);
        intact = CutRecords(entry, bytes, received, received == wanted, &records);
    }
    ChargePumpRecords(records);
    return intact ? 0 : -1;
}

// Sends the bytes: how many went, or -1. A peer that reset marks the connection lost, and
// nothing is sent to it again.
int SendSome(SocketEntry* entry, const void* data, int size) {
    int sent = platform::SendOnSocket(entry->socket, data, size);
    if (sent < 0 && IsLostConnectionError(platform::GetLastSocketError())) MarkConnectionLost(entry);
    return sent;
}

// Sends the prefix bytes from the given one on; the bytes sent, or -1.
int SendPrefixFrom(SocketEntry* entry, int first) {
    uint32_t length = static_cast<uint32_t>(entry->sendRemaining);
    uint8_t prefix[kPrefixBytes] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                    static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    return SendSome(entry, prefix + first, kPrefixBytes - first);
}

// Sends up to the rest of the outgoing record from the ring's start; the bytes sent.
int SendFromRing(SocketEntry* entry) {
    RingBuffer& ring = entry->sendRing;
    WrapRingBuffer(&ring);
    int wanted = std::min(entry->sendRemaining, ring.used);
    int firstPart = std::min(wanted, ring.capacity - ring.start);
    int sent = SendSome(entry, ring.data + ring.start, firstPart);
    if (sent < 0) return 0;
    ring.start += sent;
    if (sent == firstPart && wanted > firstPart) {
        int secondPart = SendSome(entry, ring.data, wanted - firstPart);
        if (secondPart > 0) {
            sent += secondPart;
            ring.start = secondPart;
        } else {
            ring.start = 0;
        }
    }
    ring.used -= sent;
    return sent;
}

int SendRecords(SocketEntry* entry) {
    if (!entry->inUse) return WriteLogText("有効なネットワークハンドルではありません in SendSocket\n");
    if (entry->failed)
        return WriteLogText("このネットワークハンドルにはエラーが発生しています in SendSocket\n");
    if (entry->sendRing.used == 0 || !entry->recordMode || entry->closePending) return 0;
    for (;;) {
        if (entry->sendPrefixPending != 0) {
            int sent = SendPrefixFrom(entry, kPrefixBytes - entry->sendPrefixPending);
            if (sent < 0) return 0;
            entry->sendPrefixPending -= sent;
            if (entry->sendPrefixPending != 0) return 0;
        } else if (entry->sendRemaining == 0) {
            // everything queued now goes into this record
            entry->sendRemaining = entry->sendRing.used;
            int sent = SendPrefixFrom(entry, 0);
            if (sent < 0) {
                entry->sendRemaining = 0;
                return 0;
            }
            if (sent < kPrefixBytes) {
                entry->sendPrefixPending = kPrefixBytes - sent;
                return 0;
            }
        }
        int sent = SendFromRing(entry);
        entry->sendRemaining -= sent;
        if (sent == 0 || entry->sendRemaining != 0 || entry->sendRing.used == 0) return 0;
    }
}

}  // namespace

int RecvSocket(int handle) {
    SocketEntry* entry = GetTcpEntry(handle);
    return entry != nullptr ? ReceiveRecords(entry) : -1;
}

int SendSocket(int handle) {
    SocketEntry* entry = GetTcpEntry(handle);
    return entry != nullptr ? SendRecords(entry) : -1;
}

void ShrinkDrainedReceiveRing(SocketEntry* entry) {
    RingBuffer& ring = entry->recvRing;
    if (ring.used != 0 || ring.capacity <= kReceiveRingFloor) return;
    // the next record's bytes get room again as they come
    Network.receiveRingBytes -= ring.capacity;
    FreeRingBuffer(&ring);
}
