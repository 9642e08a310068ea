// Feeds arbitrary bytes, as a peer would send them, to a connection's record receiver.
// The first byte chooses the pieces the bytes arrive in (1 to 64 bytes), with bit 6 a total
// bound on receive rings small enough for the records to reach (else the real one), and with
// its top bit whether received data is taken out as it completes (so that the ring wraps).
// After every receive the ring, the record counters and the count of all rings' memory must
// agree, and closing the connection must free every block and give back that memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/core/allocator.h"
#include "engine/network/network.h"
#include "engine/network/network_state.h"
#include "engine/network/network_testing.h"
#include "platform/net/net_testing.h"

namespace {

// The close's waits pass at once.
int FastClock() {
    static int now = 0;
    return now += 1000;
}

void CheckRecordState(const SocketEntry* entry) {
    const RingBuffer& ring = entry->recvRing;
    bool consistent =
        ring.used >= 0 && ring.used <= ring.capacity && entry->recvCompleteBytes >= 0 &&
        entry->recvCompleteBytes <= ring.used && entry->recvRemaining >= 0 &&
        entry->recvRemaining <= entry->recvRecordLength && ring.used <= kReceiveRingLimit &&

        entry->recvPrefixBytes >= 0 && entry->recvPrefixBytes < 4 &&
        (entry->recvRemaining == 0 || entry->recvPrefixBytes == 0) &&
        Network.receiveRingBytes == ring.capacity;  // the only connection
    if (!consistent) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = network_testing::StartNetwork(false) == 0;
    if (!started || size == 0) return 0;
    NetworkClock = FastClock;
    const int blocksBefore = GetAllocBlockCount();

    platform::SocketId engineSide, peer;
    if (!platform::test_surface::OpenSocketPair(&engineSide, &peer)) return 0;
    platform::SelectSocketEvents(peer, nullptr, 0, 0);  // never blocks
    int handle = network_testing::AdoptConnection(engineSide);
    SocketEntry* entry = GetSocketEntry(handle);
    if (entry == nullptr) std::abort();

    int pieceSize = 1 + (data[0] & 0x3F);
    ReceiveRingTotalLimit = (data[0] & 0x40) ? 4096 : kReceiveRingTotalLimit;
    bool takeOut = (data[0] & 0x80) != 0;
    static unsigned char taken[4096];
    for (size_t offset = 1; offset < size && !entry->failed; offset += static_cast<size_t>(pieceSize)) {
        int piece = static_cast<int>(std::min<size_t>(static_cast<size_t>(pieceSize), size - offset));
        if (platform::SendOnSocket(peer, data + offset, piece) != piece) break;
        RecvSocket(handle);
        CheckRecordState(entry);
        while (takeOut && network_testing::TakeReceivedBytes(handle, taken, sizeof taken) > 0) {
        }
    }
    RecvSocket(handle);
    CheckRecordState(entry);

    CloseTcpHandle(handle);
    platform::CloseSocket(peer);
    if (GetAllocBlockCount() != blocksBefore) std::abort();  // a leaked engine block
    if (Network.receiveRingBytes != 0) std::abort();
    return 0;
}
