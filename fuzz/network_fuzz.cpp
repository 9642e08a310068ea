// Feeds arbitrary bytes, as peers would send them, to connections taken from a listening
// socket. The first byte chooses the pieces the bytes arrive in (1 to 64 bytes), with bit 6 a
// total bound on receive rings small enough for the records to reach (else the real one).
// The rest is a script: each byte's low three bits pick an action (a peer connects, the
// listening socket accepts, a peer sends its next piece, a connection receives, the received
// records are taken out, a peer leaves or resets, the application closes a connection, the
// pump runs) and its high bits pick the connection. After every action each connection's
// ring and record counters and the count of all rings' memory must agree, and closing every
// connection must free every block it took and give back that memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/network/network.h"
#include "engine/network/network_state.h"
#include "engine/network/network_testing.h"
#include "platform/net/net_testing.h"

namespace {

constexpr int kMostPeers = 6;

// The close's waits pass at once. The clock is 31 bits as the engine's own and wraps as it
// does; it starts just short of the wrap, so that every run passes it.
int FastClock() {
    static uint32_t now = 0x7FFFFFFF - 100000;
    now = (now + 1000) & 0x7FFFFFFF;
    return static_cast<int>(now);
}

void CheckRecordState(const SocketEntry* entry) {
    const RingBuffer& ring = entry->recvRing;
    bool consistent = ring.used >= 0 && ring.used <= ring.capacity && entry->recvCompleteBytes >= 0 &&
                      entry->recvCompleteBytes <= ring.used && entry->recvRemaining >= 0 &&
                      entry->recvRemaining <= entry->recvRecordLength && ring.used <= kReceiveRingLimit &&
                      entry->recvPrefixBytes >= 0 && entry->recvPrefixBytes < 4 &&
                      (entry->recvRemaining == 0 || entry->recvPrefixBytes == 0);
    if (!consistent) std::abort();
}

// Every entry's state, and the rings' memory counted once each.
void CheckAllEntries() {
    int64_t capacities = 0;
    for (HandleChain* node = Network.socketChainHead.next; node != &Network.socketChainTail; node = node->next) {
        auto* entry = static_cast<SocketEntry*>(node->record);
        CheckRecordState(entry);
        capacities += entry->recvRing.capacity;
    }
    if (capacities != Network.receiveRingBytes) std::abort();
}

// The connections (not the listening socket), oldest first.
std::vector<int> Connections() {
    std::vector<int> handles;
    for (HandleChain* node = Network.socketChainHead.next; node != &Network.socketChainTail; node = node->next)
        if (HandleSlot(node->handle) != kListeningSlot) handles.insert(handles.begin(), node->handle);
    return handles;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the network and its listening socket stay for every input
    static int port = 0;
    static bool started = setenv("SDL_VIDEODRIVER", "offscreen", 0) == 0 && network_testing::StartNetwork(true) == 0 &&
                          network_testing::ListenOnLoopback(platform::AddressFamily::IPv4, &port) >= 0 &&
                          std::atexit([] { StopNetwork(); }) == 0;  // its window goes before the leak check
    if (!started || size == 0) return 0;
    NetworkClock = FastClock;
    const int blocksBefore = GetAllocBlockCount();
    platform::SocketAddress address;
    platform::ResolveHostName("127.0.0.1", platform::AddressFamily::IPv4, &address);
    address.port = static_cast<uint16_t>(port);

    int pieceSize = 1 + (data[0] & 0x3F);
    ReceiveRingTotalLimit = (data[0] & 0x40) ? 4096 : kReceiveRingTotalLimit;
    std::vector<platform::SocketId> peers;
    size_t offset = 1;
    static unsigned char taken[4096];
    while (offset < size) {
        uint8_t action = data[offset++];
        size_t pick = action >> 3;
        std::vector<int> connections = Connections();
        int connection = connections.empty() ? -1 : connections[pick % connections.size()];
        platform::SocketId peer = peers.empty() ? platform::kNoSocket : peers[pick % peers.size()];
        switch (action & 7) {
            case 0:
                if (peers.size() < kMostPeers) {
                    // Non-blocking before it connects: past the listening socket's backlog a
                    // blocking connect would wait out the handshake's retries.
                    platform::SocketId made = platform::OpenStreamSocket(platform::AddressFamily::IPv4);
                    if (made == platform::kNoSocket || !platform::SelectSocketEvents(made, nullptr, 0, 0))
                        std::abort();
                    if (!platform::ConnectSocket(made, address) &&
                        platform::GetLastSocketError() != platform::kSocketErrorWouldBlock)
                        std::abort();
                    peers.push_back(made);
                }
                break;
            case 1:
                AcceptNetWork(Network.sockets[kListeningSlot]);
                break;
            case 2:
                if (peer != platform::kNoSocket) {
                    int piece = static_cast<int>(std::min<size_t>(static_cast<size_t>(pieceSize), size - offset));
                    platform::SendOnSocket(peer, data + offset, piece);
                    offset += static_cast<size_t>(piece);
                }
                break;
            case 3:
                if (connection >= 0) RecvSocket(connection);
                break;
            case 4:
                if (connection >= 0)
                    while (network_testing::TakeReceivedBytes(connection, taken, sizeof taken) > 0) {
                    }
                break;
            case 5:
                if (peer != platform::kNoSocket) {
                    if (pick & 1)
                        platform::test_surface::CloseWithReset(peer);
                    else
                        platform::CloseSocket(peer);
                    peers.erase(std::find(peers.begin(), peers.end(), peer));
                }
                break;
            case 6:
                if (connection >= 0) CloseTcpHandle(connection);
                break;
            case 7:
                PumpNetworkMessages(1);
                break;
        }
        CheckAllEntries();
    }

    // the peers leave, what waits in the backlog (all of it, so that none is left for the next
    // input) or the queue is taken, and every connection is closed
    for (platform::SocketId peer : peers) platform::CloseSocket(peer);
    for (int round = 0; round < 4; ++round) {
        PumpNetworkMessages(1);
        while (AcceptNetWork(Network.sockets[kListeningSlot]) == 1) {
        }
        for (int connection : Connections()) CloseTcpHandle(connection);
    }
    if (GetAllocBlockCount() != blocksBefore) std::abort();  // a leaked engine block
    if (Network.receiveRingBytes != 0) std::abort();
    return 0;
}
