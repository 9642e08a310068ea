// The network layer over real loopback TCP: accepting, records in and out (whole, in pieces,
// across the rings' wrap), a split length prefix and a flood of records that leave the pump
// free, records read ahead taken without receive system calls, refused lengths, the total
// bound on receive rings, the orderly close, the pump's closes, the events through the
// engine's own pump, datagram sockets and the handle checks.
#include "engine/network/network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/core/window_state.h"
#include "engine/network/network_state.h"
#include "engine/network/network_testing.h"
#include "engine/window/engine.h"
#include "engine/window/window_mode.h"
#include "platform/net/net_testing.h"
#include "platform/os/os.h"
#include "tests/support/test_support.h"

namespace {

using platform::AddressFamily;
namespace surface = platform::test_surface;

constexpr uint32_t kWaitMilliseconds = 3000;

std::string Prefix(uint32_t length) {
    return std::string{static_cast<char>(length), static_cast<char>(length >> 8),
                       static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
}

std::string Record(const std::string& data) {
    return Prefix(static_cast<uint32_t>(data.size())) + data;
}

std::string Pattern(int size, int seed) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

// Pumps the network (as the engine's pump does every frame) until the condition holds; false
// when it still does not after the wait.
template <typename Condition>
bool PumpUntil(Condition condition) {
    uint32_t start = platform::GetTickMilliseconds();
    while (!condition()) {
        if (platform::GetTickMilliseconds() - start > kWaitMilliseconds) return false;
        PumpNetworkMessages(1);
        std::this_thread::yield();
    }
    return true;
}

// The far end of a connection: a plain blocking socket.
platform::SocketId ConnectPeer(AddressFamily family, int port) {
    platform::SocketId peer = platform::OpenStreamSocket(family);
    platform::SocketAddress address;
    EXPECT_TRUE(
        platform::ResolveHostName(family == AddressFamily::IPv6 ? "::1" : "127.0.0.1", family, &address));
    address.port = static_cast<uint16_t>(port);
    EXPECT_TRUE(platform::ConnectSocket(peer, address));
    return peer;
}

void PeerSend(platform::SocketId peer, const std::string& bytes) {
    ASSERT_EQ(platform::SendOnSocket(peer, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
}

// Up to size bytes, as they come within the wait; fewer when the connection ends first.
std::string PeerReceive(platform::SocketId peer, int size) {
    std::string bytes;
    char buffer[4096];
    while (static_cast<int>(bytes.size()) < size &&
           surface::WaitUntilSocketReadable(peer, kWaitMilliseconds)) {
        int wanted = std::min<int>(size - static_cast<int>(bytes.size()), sizeof buffer);
        int received = platform::ReceiveFromSocket(peer, buffer, wanted, false);
        if (received <= 0) break;
        bytes.append(buffer, static_cast<size_t>(received));
    }
    return bytes;
}

// True when the peer sees the connection end (its close or a reset) within the wait.
bool PeerSeesEnd(platform::SocketId peer) {
    char byte;
    return surface::WaitUntilSocketReadable(peer, kWaitMilliseconds) &&
           platform::ReceiveFromSocket(peer, &byte, 1, false) <= 0;
}

// The far end of a connection on a thread of its own, sending its pieces one at a time: the
// first at once, each further one when the test releases it. A pump call that spun until more
// bytes came would never let the test release anything, so after a long wait the peer sends
// the next piece unasked and notes it: the test then fails instead of hanging.
class PacedPeer {
  public:
    PacedPeer(platform::SocketId socket, std::vector<std::string> pieces)
        : socket_(socket), pieces_(std::move(pieces)), thread_([this] { Run(); }) {}
    ~PacedPeer() { Finish(); }

    void Release() { ++released_; }
    // The pieces not released by now are never sent.
    void Finish() {
        finished_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool SentUnasked() const { return sentUnasked_; }

  private:
    void Run() {
        for (size_t piece = 0; piece < pieces_.size(); ++piece) {
            uint32_t start = platform::GetTickMilliseconds();
            while (released_ < piece) {
                if (finished_) return;
                if (platform::GetTickMilliseconds() - start > 2 * kWaitMilliseconds) {
                    sentUnasked_ = true;
                    break;
                }
                platform::SleepMilliseconds(1);
            }
            const std::string& bytes = pieces_[piece];
            platform::SendOnSocket(socket_, bytes.data(), static_cast<int>(bytes.size()));
        }
    }

    platform::SocketId socket_;
    std::vector<std::string> pieces_;
    std::atomic<size_t> released_{0};
    std::atomic<bool> finished_{false};
    std::atomic<bool> sentUnasked_{false};
    std::thread thread_;  // last: it starts once everything above is set
};

// A peer on a thread of its own that sends 1-byte records as fast as the connection takes
// them until it is stopped (or a long while passed).
class FloodingPeer {
  public:
    explicit FloodingPeer(platform::SocketId socket) : socket_(socket), thread_([this] { Run(); }) {}
    ~FloodingPeer() { Stop(); }
    void Stop() {
        stopped_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    void Run() {
        platform::SelectSocketEvents(socket_, nullptr, 0, 0);  // never blocks
        std::string records;
        for (int i = 0; i < 1000; ++i) records += Record("x");
        size_t offset = 0;  // records stay whole across sends that take part of them
        uint32_t start = platform::GetTickMilliseconds();
        while (!stopped_ && platform::GetTickMilliseconds() - start < 10 * kWaitMilliseconds) {
            int sent = platform::SendOnSocket(socket_, records.data() + offset,
                                              static_cast<int>(records.size() - offset));
            if (sent > 0)
                offset = (offset + static_cast<size_t>(sent)) % records.size();
            else
                platform::SleepMilliseconds(1);
        }
    }

    platform::SocketId socket_;
    std::atomic<bool> stopped_{false};
    std::thread thread_;  // last: it starts once everything above is set
};

// Whether a socket event waits at the front of the queue.
bool SocketEventQueued() {
    platform::Message message;
    return platform::TakeWindowMessage(&message, false) && message.message == kSocketEventMessage;
}

SocketEntry* Entry(int handle) {
    return GetSocketEntry(handle);
}

std::string TakeAll(int handle) {
    std::string bytes(static_cast<size_t>(Entry(handle)->recvCompleteBytes), '\0');
    EXPECT_EQ(network_testing::TakeReceivedBytes(handle, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    return bytes;
}

// A fake clock for the close's waits: each reading advances it.
int clockNow = 0;
int clockStep = 0;
int clockReadings = 0;
int FakeClock() {
    ++clockReadings;
    int now = clockNow;
    clockNow = static_cast<int>((static_cast<uint32_t>(clockNow) + clockStep) & 0x7FFFFFFF);
    return now;
}

class NetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::snprintf(WindowSystem.logFolder, sizeof WindowSystem.logFolder, "%s", directory.path().c_str());
        StartLogFile();
        blocksBefore = GetAllocBlockCount();
        ASSERT_EQ(network_testing::StartNetwork(true), 0);
        listener = network_testing::ListenOnLoopback(AddressFamily::IPv4, &port);
        ASSERT_GE(listener, 0);
    }
    void TearDown() override {
        for (platform::SocketId peer : peers) platform::CloseSocket(peer);
        StopNetwork();
        NetworkClock = GetMillisecondCount;
        ReceiveRingTotalLimit = kReceiveRingTotalLimit;
    }

    // A peer connects and the accept event takes it into the table: the connection's handle.
    int Accept(platform::SocketId* peerOut = nullptr) {
        int before = Network.socketCount;
        platform::SocketId peer = ConnectPeer(AddressFamily::IPv4, port);
        peers.push_back(peer);
        if (peerOut) *peerOut = peer;
        EXPECT_TRUE(PumpUntil([&] { return Network.socketCount == before + 1; }));
        return Network.socketChainHead.next->handle;  // the newest
    }

    // Waits until the connection's socket holds the bytes the peer sent.
    void WaitForWaitingBytes(int handle, int waiting) {
        std::string bytes(static_cast<size_t>(waiting), '\0');
        uint32_t start = platform::GetTickMilliseconds();
        while (platform::ReceiveFromSocket(Entry(handle)->socket, bytes.data(), waiting, true) < waiting) {
            ASSERT_LT(platform::GetTickMilliseconds() - start, kWaitMilliseconds);
            std::this_thread::yield();
        }
    }
    // ... then receives them directly.
    void ReceiveWhenReady(int handle, int waiting) {
        WaitForWaitingBytes(handle, waiting);
        EXPECT_EQ(RecvSocket(handle), 0);
    }

    std::string Log() { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }

    test_support::ScopedTempDirectory directory;
    int blocksBefore = 0;
    int listener = -1;
    int port = 0;
    std::vector<platform::SocketId> peers;
};

TEST_F(NetworkTest, AcceptTakesTheConnectionWithItsPeerAddress) {
    platform::SocketId peer;
    int handle = Accept(&peer);
    SocketEntry* entry = Entry(handle);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(HandleKindOf(handle), SocketHandle);
    EXPECT_EQ(HandleSlot(handle), 0);
    EXPECT_EQ(Network.socketCount, 2);  // the listening socket and the connection
    EXPECT_EQ(entry->inUse, 1);
    EXPECT_EQ(entry->connected, 1);
    EXPECT_EQ(entry->isUdp, 0);
    EXPECT_EQ(entry->failed, 0);
    EXPECT_EQ(entry->recordMode, 1);
    EXPECT_EQ(entry->closeWhenLost, 1);
    EXPECT_EQ(entry->ipv6, 0);
    EXPECT_EQ(std::memcmp(entry->addressV4, "\x7F\x00\x00\x01", 4), 0);
    platform::SocketAddress peerAddress;
    ASSERT_TRUE(platform::GetSocketAddress(peer, &peerAddress));
    EXPECT_EQ(entry->port, ((peerAddress.port & 0xFF) << 8) | (peerAddress.port >> 8));

    // a second connection takes the next slot with the next check id
    int second = Accept();
    EXPECT_EQ(HandleSlot(second), 1);
    EXPECT_EQ(HandleCheckId(second), HandleCheckId(handle) + 1);
}

TEST_F(NetworkTest, RecordsArriveThroughTheReadEvents) {
    platform::SocketId peer;
    int handle = Accept(&peer);
    PeerSend(peer, Record("hello") + Record("") + Record("world!!"));
    EXPECT_TRUE(PumpUntil([&] { return Entry(handle)->recvCompleteBytes == 12; }));
    EXPECT_EQ(TakeAll(handle), "helloworld!!");
    EXPECT_EQ(Entry(handle)->recvRemaining, 0);
}

TEST_F(NetworkTest, RecordsArriveInPieces) {
    platform::SocketId peer;
    int handle = Accept(&peer);
    SocketEntry* entry = Entry(handle);
    std::string record = Record("0123456789");

    // half a prefix starts nothing: it is kept until the other half comes
    PeerSend(peer, record.substr(0, 2));
    ReceiveWhenReady(handle, 2);
    EXPECT_EQ(entry->recvRemaining, 0);
    EXPECT_EQ(entry->recvRecordLength, 0);
    EXPECT_EQ(entry->recvPrefixBytes, 2);

    PeerSend(peer, record.substr(2, 5));  // the rest of the prefix and three bytes
    ReceiveWhenReady(handle, 5);
    EXPECT_EQ(entry->recvPrefixBytes, 0);
    EXPECT_EQ(entry->recvRecordLength, 10);
    EXPECT_EQ(entry->recvRemaining, 7);
    EXPECT_EQ(entry->recvCompleteBytes, 0);

    PeerSend(peer, record.substr(7));
    ReceiveWhenReady(handle, 7);
    EXPECT_EQ(entry->recvRemaining, 0);
    EXPECT_EQ(TakeAll(handle), "0123456789");
}

TEST_F(NetworkTest, ASplitPrefixWaitsForItsRestWithoutHoldingThePump) {
    const std::string record = Record("0123456789");
    // where the prefix is cut: the peer sends up to each cut and waits there to be released
    const std::vector<size_t> cases[] = {{1}, {2}, {3}, {1, 2, 3}};
    for (const std::vector<size_t>& cuts : cases) {
        SCOPED_TRACE(::testing::PrintToString(cuts));
        platform::SocketId peer;
        int handle = Accept(&peer);
        SocketEntry* entry = Entry(handle);
        std::vector<std::string> pieces;
        size_t from = 0;
        for (size_t cut : cuts) {
            pieces.push_back(record.substr(from, cut - from));
            from = cut;
        }
        pieces.push_back(record.substr(from));

        PacedPeer paced(peer, pieces);
        for (size_t cut : cuts) {
            // the pump calls return while the piece waits, and the record has not started
            ASSERT_TRUE(PumpUntil([&] { return entry->recvPrefixBytes == static_cast<int>(cut); }));
            EXPECT_EQ(entry->recvRemaining, 0);
            EXPECT_EQ(entry->recvRecordLength, 0);
            // nothing asks to look at the piece again until more bytes come
            PumpNetworkMessages(1);
            EXPECT_EQ(entry->receiveMissed, 0);
            EXPECT_FALSE(SocketEventQueued());
            paced.Release();
        }
        EXPECT_TRUE(PumpUntil([&] { return entry->recvCompleteBytes == 10; }));
        paced.Finish();
        EXPECT_FALSE(paced.SentUnasked());
        EXPECT_EQ(entry->recvPrefixBytes, 0);
        EXPECT_EQ(TakeAll(handle), "0123456789");
    }
}

TEST_F(NetworkTest, APrefixThatNeverEndsLeavesTheOtherConnectionsServed) {
    platform::SocketId stalledPeer, livelyPeer;
    int stalled = Accept(&stalledPeer);
    int lively = Accept(&livelyPeer);
    PacedPeer paced(stalledPeer, {Prefix(10).substr(0, 3), Prefix(10).substr(3) + "0123456789"});
    ASSERT_TRUE(PumpUntil([&] { return Entry(stalled)->recvPrefixBytes == 3; }));

    PeerSend(livelyPeer, Record("served"));
    EXPECT_TRUE(PumpUntil([&] { return Entry(lively)->recvCompleteBytes == 6; }));
    EXPECT_EQ(TakeAll(lively), "served");
    paced.Finish();  // the rest never comes
    EXPECT_FALSE(paced.SentUnasked());
    PumpNetworkMessages(1);
    SocketEntry* entry = Entry(stalled);
    EXPECT_EQ(entry->failed, 0);
    EXPECT_EQ(entry->connected, 1);
    EXPECT_EQ(entry->recvPrefixBytes, 3);
    EXPECT_EQ(entry->recvRemaining, 0);
}

TEST_F(NetworkTest, OnePumpCallTakesABoundedShareOfWhatAPeerSent) {
    // Were a call to take everything that waits, a peer that kept sending would hold it for as
    // long as it sent. Empty records end each receive at once; small ones would go on.
    for (const std::string& record : {Record(""), Record("x")}) {
        SCOPED_TRACE(record.size());
        // a socket pair: what the peer sends waits whole at once, none of it still in flight
        platform::SocketId engineSide, floodPeer;
        ASSERT_TRUE(surface::OpenSocketPair(&engineSide, &floodPeer));
        peers.push_back(floodPeer);
        int flooded = network_testing::AdoptConnection(engineSide);
        ASSERT_TRUE(platform::SelectSocketEvents(engineSide, Network.networkWindow, kSocketEventMessage,
                                                 platform::kSocketEventRead));
        platform::SocketId livelyPeer;
        int lively = Accept(&livelyPeer);
        SocketEntry* entry = Entry(flooded);

        std::string bytes = Record("x");  // shows when the flood is being received
        while (bytes.size() < (4 << 20)) bytes += record;
        platform::SelectSocketEvents(floodPeer, nullptr, 0, 0);  // the send takes what fits
        ASSERT_GE(platform::SendOnSocket(floodPeer, bytes.data(), static_cast<int>(bytes.size())), 1 << 16);
        ASSERT_TRUE(PumpUntil([&] { return entry->recvCompleteBytes > 0; }));
        // the call that took the first records left much of what waited (a call takes at most
        // 8,192 records, the socket held at least 64 KiB of them) ...
        EXPECT_TRUE(surface::WaitUntilSocketReadable(engineSide, 0));
        // ... for the next pump call: noted, or its read event still queued
        EXPECT_TRUE(entry->receiveMissed == 1 || SocketEventQueued());

        // and another peer is served while the flood goes on
        PeerSend(livelyPeer, Record("served"));
        EXPECT_TRUE(PumpUntil([&] { return Entry(lively)->recvCompleteBytes == 6; }));
        EXPECT_EQ(TakeAll(lively), "served");
        EXPECT_EQ(entry->failed, 0);

        // the close does not wait for the rest of a record cut off in the middle
        clockStep = 1000;
        NetworkClock = FakeClock;
        EXPECT_EQ(CloseTcpHandle(flooded), 0);
        NetworkClock = GetMillisecondCount;
    }
}

TEST_F(NetworkTest, FloodingPeersLeaveAQuietOneServedWithinAFewPumpCalls) {
    std::vector<int> flooded;
    std::vector<std::unique_ptr<FloodingPeer>> flooders;
    for (int i = 0; i < 4; ++i) {
        platform::SocketId peer;
        flooded.push_back(Accept(&peer));
        flooders.push_back(std::make_unique<FloodingPeer>(peer));
    }
    auto receivedByFlooders = [&] {
        int records = 0;
        for (int handle : flooded) records += Entry(handle)->recvCompleteBytes;  // a byte a record
        return records;
    };
    // every flooder had turns (on a busy machine one's thread may start late)
    ASSERT_TRUE(PumpUntil([&] {
        return receivedByFlooders() > 4 * kPumpBudgetRecords &&
               std::all_of(flooded.begin(), flooded.end(),
                           [](int handle) { return Entry(handle)->recvCompleteBytes > 0; });
    }));

    platform::SocketId quietPeer;
    int quiet = Accept(&quietPeer);
    PeerSend(quietPeer, Record("quiet"));
    // from the pump call that found its read event on, a few calls serve it (the calls before
    // wait for the poll thread, which a busy machine may hold up for a while)
    int callsSinceNoted = 0;
    uint32_t start = platform::GetTickMilliseconds();
    while (Entry(quiet)->recvCompleteBytes == 0 &&
           platform::GetTickMilliseconds() - start < kWaitMilliseconds) {
        int before = receivedByFlooders();
        PumpNetworkMessages(1);
        EXPECT_LE(receivedByFlooders() - before, kPumpBudgetRecords);  // each call within its budget
        if (Entry(quiet)->ready || Entry(quiet)->recvCompleteBytes != 0) ++callsSinceNoted;
    }
    EXPECT_EQ(TakeAll(quiet), "quiet");
    // round robin: at most the four flooders' turns come first, and a call serves at least one
    // turn unless its time ran out before the first (a thread descheduled on a busy machine);
    // two rounds' worth of calls leave room for that and still catch a starved socket
    EXPECT_GE(callsSinceNoted, 1);
    EXPECT_LE(callsSinceNoted, 2 * (static_cast<int>(flooded.size()) + 1));
    for (auto& flooder : flooders) flooder->Stop();
    for (int handle : flooded) EXPECT_EQ(Entry(handle)->failed, 0);
}

// Records that arrived before the pump asks were read ahead by the poll thread: the pump's
// turns take them without a receive system call each.
TEST_F(NetworkTest, RecordsReadAheadAreServedWithoutReceiveSystemCalls) {
    const std::string record = Record(Pattern(20, 3));
    std::vector<int> handles;
    for (int i = 0; i < 20; ++i) handles.push_back(Accept());
    for (platform::SocketId peer : peers) PeerSend(peer, record);
    for (int handle : handles) {
        uint32_t start = platform::GetTickMilliseconds();
        while (surface::CountBytesReadAhead(Entry(handle)->socket) < static_cast<int>(record.size()))
            ASSERT_LT(platform::GetTickMilliseconds() - start, kWaitMilliseconds);
    }
    surface::ResetSocketTesting();
    EXPECT_TRUE(PumpUntil([&] {
        return std::all_of(handles.begin(), handles.end(),
                           [](int handle) { return Entry(handle)->recvCompleteBytes == 20; });
    }));
    EXPECT_EQ(surface::CountReceiveSystemCalls(), 0);
    for (int handle : handles) EXPECT_EQ(TakeAll(handle), Pattern(20, 3));
}

TEST_F(NetworkTest, DeclaredLengthsHoldNoMemoryAndDrainedRingsGiveItBack) {
    // four peers announce records of the most a ring takes and send nothing more
    std::vector<platform::SocketId> announcers(4);
    std::vector<int> handles;
    for (platform::SocketId& peer : announcers) {
        handles.push_back(Accept(&peer));
        PeerSend(peer, Prefix(kReceiveRingLimit));
    }
    ASSERT_TRUE(PumpUntil([&] {
        for (int handle : handles)
            if (Entry(handle)->recvRemaining != kReceiveRingLimit) return false;
        return true;
    }));
    EXPECT_EQ(Network.receiveRingBytes, 0);

    // a fifth connection's records still come, and a large one's memory goes once it is taken
    platform::SocketId peer;
    int fifth = Accept(&peer);
    PeerSend(peer, Record("fifth"));
    EXPECT_TRUE(PumpUntil([&] { return Entry(fifth)->recvCompleteBytes == 5; }));
    EXPECT_EQ(TakeAll(fifth), "fifth");
    std::string large = Pattern(1 << 20, 9);
    PeerSend(peer, Record(large));
    EXPECT_TRUE(PumpUntil([&] { return Entry(fifth)->recvCompleteBytes == 1 << 20; }));
    EXPECT_GE(Network.receiveRingBytes, 1 << 20);
    EXPECT_EQ(TakeAll(fifth), large);
    PumpNetworkMessages(1);
    EXPECT_EQ(Network.receiveRingBytes, 0);
    EXPECT_EQ(Log().find("Refused"), std::string::npos);

    // the announcers leave: their connections are closed, and nothing is left held
    for (platform::SocketId announcer : announcers) platform::CloseSocket(announcer);
    peers.resize(peers.size() - 5);
    EXPECT_TRUE(PumpUntil([&] { return Network.socketCount == 2; }));
    EXPECT_NE(Entry(fifth), nullptr);
}

TEST_F(NetworkTest, AnEmptyRecordIsCompleteAtOnceAndTheRecordsAfterItAreRead) {
    platform::SocketId peer;
    int handle = Accept(&peer);
    PeerSend(peer, Record("") + Record("abc") + Record(""));
    ReceiveWhenReady(handle, 15);
    EXPECT_EQ(Entry(handle)->recvCompleteBytes, 3);
    EXPECT_EQ(Entry(handle)->recvRemaining, 0);
    EXPECT_EQ(Entry(handle)->connected, 1);  // an empty record is no end of the stream
    EXPECT_EQ(Entry(handle)->closePending, 0);
    EXPECT_EQ(TakeAll(handle), "abc");
}

TEST_F(NetworkTest, RecordsWrapAroundBothRings) {
    // the first record leaves the rings' positions at 600 of 1600, so the next one wraps
    platform::SocketId peer;
    int server = Accept(&peer);
    int client = network_testing::AdoptConnection(peer);  // the peer's side as a connection too
    ASSERT_GE(client, 0);
    peers.clear();  // the table owns the peer now

    for (int size : {600, 1200}) {
        std::string data = Pattern(size, size);
        ASSERT_EQ(network_testing::QueueSocketBytes(client, data.data(), size), 0);
        EXPECT_EQ(SendSocket(client), 0);
        EXPECT_EQ(Entry(client)->sendRing.used, 0);
        EXPECT_TRUE(PumpUntil([&] { return Entry(server)->recvCompleteBytes == size; }));
        EXPECT_EQ(Entry(server)->recvRing.capacity, 1600);
        EXPECT_EQ(TakeAll(server), data);
    }
    EXPECT_EQ(Entry(server)->recvRing.end, 200);
    EXPECT_EQ(Entry(client)->sendRing.start, 200);
}

TEST_F(NetworkTest, QueuedBytesGoOutAsOneRecordEach) {
    platform::SocketId peer;
    int handle = Accept(&peer);
    ASSERT_EQ(network_testing::QueueSocketBytes(handle, "0123456789", 10), 0);
    EXPECT_EQ(SendSocket(handle), 0);
    ASSERT_EQ(network_testing::QueueSocketBytes(handle, "abcde", 5), 0);
    EXPECT_EQ(SendSocket(handle), 0);
    EXPECT_EQ(PeerReceive(peer, 23), Record("0123456789") + Record("abcde"));
    EXPECT_EQ(SendSocket(handle), 0);  // nothing queued: nothing sent
}

TEST_F(NetworkTest, AFullSendResumesOnTheWriteEvent) {
    struct Case {
        int room;  // bytes the socket takes before it is full
        int prefixPending;
        int remaining;
    };
    for (Case c : {Case{2, 2, 10}, Case{7, 0, 7}}) {
        SCOPED_TRACE(c.room);
        platform::SocketId peer;
        int handle = Accept(&peer);
        SocketEntry* entry = Entry(handle);
        surface::LimitSocketSends(entry->socket, c.room);
        ASSERT_EQ(network_testing::QueueSocketBytes(handle, "0123456789", 10), 0);
        EXPECT_EQ(SendSocket(handle), 0);
        EXPECT_EQ(entry->sendPrefixPending, c.prefixPending);
        EXPECT_EQ(entry->sendRemaining, c.remaining);
        EXPECT_EQ(PeerReceive(peer, c.room), Record("0123456789").substr(0, static_cast<size_t>(c.room)));

        surface::LimitSocketSends(entry->socket, -1);  // room again: the write event sends the rest
        EXPECT_TRUE(PumpUntil([&] { return entry->sendRing.used == 0; }));
        EXPECT_EQ(entry->sendPrefixPending, 0);
        EXPECT_EQ(PeerReceive(peer, 14 - c.room), Record("0123456789").substr(static_cast<size_t>(c.room)));
    }
}

TEST_F(NetworkTest, RefusedRecordLengthsBreakTheConnection) {
    for (uint32_t length : {0xFFFFFFFFu, 0x80000000u, static_cast<uint32_t>(kReceiveRingLimit) + 1}) {
        SCOPED_TRACE(length);
        platform::SocketId peer;
        int handle = Accept(&peer);
        ASSERT_EQ(network_testing::QueueSocketBytes(handle, "unsent", 6), 0);
        surface::LimitSocketSends(Entry(handle)->socket, 0);
        EXPECT_EQ(SendSocket(handle), 0);
        int blocks = GetAllocBlockCount();
        PeerSend(peer, Prefix(length) + "data");
        WaitForWaitingBytes(handle, 8);
        EXPECT_EQ(RecvSocket(handle), -1);
        EXPECT_EQ(Entry(handle)->failed, 1);
        EXPECT_EQ(GetAllocBlockCount(), blocks);  // nothing was allocated for it
        EXPECT_EQ(RecvSocket(handle), -1);
        EXPECT_EQ(SendSocket(handle), -1);

        // the pump closes it without waiting for sends that will never be made
        clockReadings = 0;
        clockStep = 100;
        NetworkClock = FakeClock;
        PumpNetworkMessages(1);
        NetworkClock = GetMillisecondCount;
        EXPECT_EQ(Entry(handle), nullptr);
        EXPECT_LE(clockReadings, 2);
        EXPECT_TRUE(PeerSeesEnd(peer));
        char line[160];
        std::snprintf(line, sizeof line, "Refused a network record of %d bytes", static_cast<int>(length));
        EXPECT_NE(Log().find(line), std::string::npos);
    }
    std::string log = Log();
    EXPECT_NE(log.find("このネットワークハンドルにはエラーが発生しています in RecvSocket"),
              std::string::npos);
    EXPECT_NE(log.find("このネットワークハンドルにはエラーが発生しています in SendSocket"),
              std::string::npos);
}

TEST_F(NetworkTest, TheReceiveRingsOfAllConnectionsStayWithinTheirTotal) {
    ReceiveRingTotalLimit = 10000;
    platform::SocketId peerA, peerB, peerC;
    int a = Accept(&peerA);
    int b = Accept(&peerB);
    int c = Accept(&peerC);
    // each ring grows to the record plus 1000 bytes
    PeerSend(peerA, Record(Pattern(4000, 1)));
    ASSERT_TRUE(PumpUntil([&] { return Entry(a)->recvCompleteBytes == 4000; }));
    PeerSend(peerB, Record(Pattern(4000, 2)));
    ASSERT_TRUE(PumpUntil([&] { return Entry(b)->recvCompleteBytes == 4000; }));
    EXPECT_EQ(Network.receiveRingBytes, 10000);

    // a record that would take them past it breaks its own connection only
    int blocks = GetAllocBlockCount();
    PeerSend(peerC, Record("over"));
    ASSERT_TRUE(PumpUntil([&] { return Entry(c) == nullptr; }));  // failed, then closed by the pump
    EXPECT_TRUE(PeerSeesEnd(peerC));
    EXPECT_EQ(GetAllocBlockCount(), blocks - 1);  // its entry
    EXPECT_NE(Log().find("Refused a network record of 4 bytes: the receive rings of all connections would "
                         "take 10004 bytes, more than 10000"),
              std::string::npos);

    // the others go on: records that fit in their rings take no more memory
    PeerSend(peerA, Record(Pattern(1000, 3)));
    EXPECT_TRUE(PumpUntil([&] { return Entry(a)->recvCompleteBytes == 5000; }));
    EXPECT_EQ(TakeAll(a), Pattern(4000, 1) + Pattern(1000, 3));
    EXPECT_EQ(TakeAll(b), Pattern(4000, 2));
    PeerSend(peerB, Record(Pattern(5000, 4)));
    EXPECT_TRUE(PumpUntil([&] { return Entry(b)->recvCompleteBytes == 5000; }));
    EXPECT_EQ(Network.receiveRingBytes, 10000);

    // closing a connection gives its ring's memory back
    EXPECT_EQ(CloseTcpHandle(a), 0);
    EXPECT_EQ(Network.receiveRingBytes, 5000);
    platform::SocketId peerD;
    int d = Accept(&peerD);
    PeerSend(peerD, Record(Pattern(4000, 5)));
    EXPECT_TRUE(PumpUntil([&] { return Entry(d)->recvCompleteBytes == 4000; }));
    EXPECT_EQ(Entry(d)->failed, 0);
}

TEST_F(NetworkTest, TheOrderlyCloseSendsWhatIsQueuedFirst) {
    platform::SocketId peer;
    int handle = Accept(&peer);
    std::string data = Pattern(100000, 3);
    ASSERT_EQ(network_testing::QueueSocketBytes(handle, data.data(), static_cast<int>(data.size())), 0);
    EXPECT_EQ(CloseTcpHandle(handle), 0);
    EXPECT_EQ(Entry(handle), nullptr);
    EXPECT_EQ(Network.socketCount, 1);
    EXPECT_EQ(PeerReceive(peer, 100004), Record(data));
    EXPECT_TRUE(PeerSeesEnd(peer));
    EXPECT_EQ(RecvSocket(handle), -1);
    EXPECT_EQ(CloseTcpHandle(handle), -1);
}

TEST_F(NetworkTest, TheCloseWaitsAtMostASecondForTheRestOfARecord) {
    for (int start : {1000, 0x7FFFFF00}) {  // the second one crosses the clock's wrap
        SCOPED_TRACE(start);
        platform::SocketId peer;
        int handle = Accept(&peer);
        PeerSend(peer, Record("0123456789").substr(0, 11));
        ReceiveWhenReady(handle, 11);
        ASSERT_EQ(Entry(handle)->recvRemaining, 3);

        clockNow = start;
        clockStep = 100;
        clockReadings = 0;
        NetworkClock = FakeClock;
        EXPECT_EQ(CloseTcpHandle(handle), 0);
        NetworkClock = GetMillisecondCount;
        // one reading to start each wait, and ten while the first one waits
        EXPECT_EQ(clockReadings, 12);
        EXPECT_EQ(Entry(handle), nullptr);
    }
}

TEST_F(NetworkTest, ALostConnectionIsClosedByThePumpOnceItsRecordsAreTaken) {
    for (int keepLost : {0, 1}) {
        SCOPED_TRACE(keepLost);
        Network.keepLostSockets = keepLost;
        platform::SocketId peer;
        int handle = Accept(&peer);
        SocketEntry* entry = Entry(handle);
        PeerSend(peer, Record("last words"));
        platform::CloseSocket(peer);
        peers.clear();
        // the close event comes after the data was read
        EXPECT_TRUE(PumpUntil([&] { return entry->connected == 0; }));
        EXPECT_EQ(entry->closePending, 1);
        PumpNetworkMessages(1);
        ASSERT_EQ(Entry(handle), entry);  // its record is not taken yet
        EXPECT_EQ(TakeAll(handle), "last words");
        PumpNetworkMessages(1);
        if (keepLost) {
            EXPECT_EQ(Entry(handle), entry);  // the application closes it itself
            EXPECT_EQ(CloseTcpHandle(handle), 0);
        } else {
            EXPECT_EQ(Entry(handle), nullptr);
        }
        EXPECT_EQ(Network.socketCount, 1);
    }
    Network.keepLostSockets = 0;
}

TEST_F(NetworkTest, AReadEventWaitingBehindAnotherReceiveIsServedByThePump) {
    platform::SocketId peerA, peerB;
    int a = Accept(&peerA);
    int b = Accept(&peerB);

    // wait until the read event of b leads the queue, then receive on a: the event stays
    PeerSend(peerB, Record("for b"));
    uint32_t start = platform::GetTickMilliseconds();
    for (platform::Message message;;) {
        ASSERT_LT(platform::GetTickMilliseconds() - start, kWaitMilliseconds);
        if (!platform::TakeWindowMessage(&message, false)) continue;
        if (message.message == kSocketEventMessage && message.wParam == Entry(b)->socket &&
            message.lParam == platform::kSocketEventRead)
            break;
        platform::TakeWindowMessage(&message, true);  // the connections' first write events
    }
    EXPECT_EQ(RecvSocket(a), 0);
    EXPECT_TRUE(SocketEventQueued());
    EXPECT_EQ(Entry(b)->recvCompleteBytes, 0);

    PumpNetworkMessages(1);
    EXPECT_EQ(TakeAll(b), "for b");
}

TEST_F(NetworkTest, ConnectionsMadeHereExchangeRecords) {
    int client = network_testing::ConnectToLoopback(AddressFamily::IPv4, port);
    ASSERT_GE(client, 0);
    EXPECT_EQ(Entry(client)->connected, 0);
    EXPECT_TRUE(PumpUntil([&] { return Entry(client)->connected == 1 && Network.socketCount == 3; }));
    int server = Network.socketChainHead.next->handle;
    ASSERT_NE(server, client);

    ASSERT_EQ(network_testing::QueueSocketBytes(client, "ping", 4), 0);
    EXPECT_EQ(SendSocket(client), 0);
    EXPECT_TRUE(PumpUntil([&] { return Entry(server)->recvCompleteBytes == 4; }));
    ASSERT_EQ(network_testing::QueueSocketBytes(server, "pong!", 5), 0);
    EXPECT_EQ(SendSocket(server), 0);
    EXPECT_TRUE(PumpUntil([&] { return Entry(client)->recvCompleteBytes == 5; }));
    EXPECT_EQ(TakeAll(server), "ping");
    EXPECT_EQ(TakeAll(client), "pong!");
}

TEST_F(NetworkTest, AcceptFailuresAreLoggedAndUndone) {
    struct Case {
        surface::SocketOperation operation;
        int error;
        const char* line;
    };
    const Case cases[] = {
        {surface::SocketOperation::Accept, platform::kSocketErrorConnectionAborted,
         "ネットワークログ。acceptに失敗しました[10053]"},
        {surface::SocketOperation::Select, platform::kSocketErrorNoBufferSpace,
         "ネットワークログ。WSAAsyncSelectのエラー in AcceptNetWork[10055]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int blocks = GetAllocBlockCount();
        int checkId = Network.checkIdCounter;
        surface::FailNextSocketOperation(c.operation, c.error);
        platform::SocketId peer = ConnectPeer(AddressFamily::IPv4, port);
        peers.push_back(peer);
        EXPECT_TRUE(PumpUntil([&] { return Log().find(c.line) != std::string::npos; }));
        if (c.operation == surface::SocketOperation::Select) {
            // taken, then closed, and nothing kept: not even its check id
            EXPECT_EQ(Network.checkIdCounter, checkId);
            EXPECT_TRUE(PeerSeesEnd(peer));
            EXPECT_EQ(Network.sockets[0], nullptr);
            EXPECT_EQ(Network.socketCount, 1);
            EXPECT_EQ(GetAllocBlockCount(), blocks);
        } else {
            // still pending: the accept is offered again and now succeeds, with one entry
            EXPECT_TRUE(PumpUntil([] { return Network.socketCount == 2; }));
            EXPECT_EQ(GetAllocBlockCount(), blocks + 1);
            int handle = Network.socketChainHead.next->handle;
            EXPECT_EQ(HandleCheckId(handle), checkId);  // the failure did not use it up
            EXPECT_EQ(Network.checkIdCounter, checkId + 1);
            CloseTcpHandle(handle);
        }
    }
}

TEST_F(NetworkTest, AFullTableTurnsNewcomersAwayAndAcceptsAgainOnceSlotsFree) {
    SocketEntry placeholder{};
    for (int slot = 0; slot < kConnectionSlotCount; ++slot) Network.sockets[slot] = &placeholder;
    // each newcomer is taken and closed at once, and the listening socket goes on
    for (int newcomer = 0; newcomer < 3; ++newcomer) {
        platform::SocketId peer = ConnectPeer(AddressFamily::IPv4, port);
        peers.push_back(peer);
        EXPECT_TRUE(PumpUntil([&] { return surface::WaitUntilSocketReadable(peer, 0); }));
        EXPECT_TRUE(PeerSeesEnd(peer));
    }
    EXPECT_NE(Log().find("空きソケットデータがなかったので accept を拒否しました"), std::string::npos);
    EXPECT_EQ(Network.socketCount, 1);

    // the application closed its connections: the next peer is accepted
    for (int slot = 0; slot < kConnectionSlotCount; ++slot) Network.sockets[slot] = nullptr;
    Accept();
    EXPECT_EQ(Network.socketCount, 2);
}

TEST_F(NetworkTest, AcceptTakesTheBacklogSeveralAtATime) {
    for (int i = 0; i < 10; ++i) peers.push_back(ConnectPeer(AddressFamily::IPv4, port));
    // the connects are done, so the backlog holds all of them for the first accept event
    int calls = 0;
    ASSERT_TRUE(PumpUntil([&] {
        calls += Network.sockets[kListeningSlot]->acceptMissed || Network.socketCount > 1;
        return Network.socketCount == 11;
    }));
    EXPECT_LE(calls, 2);
}

TEST_F(NetworkTest, AResetPeerIsClosedWithoutSendsRepeated) {
    platform::SocketId peer;
    int handle = Accept(&peer);
    SocketEntry* entry = Entry(handle);
    // more than the socket takes: the rest waits in the send ring
    std::string data = Pattern(16 << 20, 4);
    ASSERT_EQ(network_testing::QueueSocketBytes(handle, data.data(), static_cast<int>(data.size())), 0);
    EXPECT_EQ(SendSocket(handle), 0);
    ASSERT_GT(entry->sendRing.used, 0);
    surface::CloseWithReset(peer);
    peers.clear();
    surface::ResetSocketTesting();  // counts the sends from here on

    EXPECT_TRUE(PumpUntil([&] { return Entry(handle) == nullptr; }));
    int sends = surface::CountSendCalls();
    EXPECT_LE(sends, 2);  // at most the write event's send that found the reset
    for (int call = 0; call < 20; ++call) PumpNetworkMessages(1);
    EXPECT_EQ(surface::CountSendCalls(), sends);
}

TEST_F(NetworkTest, StopWaitsAboutASecondInAllAndFreesEverything) {
    // connections whose peers reset with output still queued, one whose peer never reads, and
    // one that waits in the backlog, not yet accepted
    std::vector<platform::SocketId> resetting(20);
    for (size_t i = 0; i < resetting.size(); ++i) {
        int handle = Accept(&resetting[i]);
        std::string data = Pattern(4 << 20, static_cast<int>(i));
        ASSERT_EQ(network_testing::QueueSocketBytes(handle, data.data(), static_cast<int>(data.size())), 0);
        EXPECT_EQ(SendSocket(handle), 0);
    }
    int idle = Accept();
    std::string data = Pattern(16 << 20, 1);
    ASSERT_EQ(network_testing::QueueSocketBytes(idle, data.data(), static_cast<int>(data.size())), 0);
    EXPECT_EQ(SendSocket(idle), 0);
    for (platform::SocketId peer : resetting) surface::CloseWithReset(peer);
    peers.erase(peers.begin(), peers.begin() + static_cast<std::ptrdiff_t>(resetting.size()));
    peers.push_back(ConnectPeer(AddressFamily::IPv4, port));

    uint32_t start = platform::GetTickMilliseconds();
    EXPECT_EQ(StopNetwork(), 0);
    EXPECT_LT(platform::GetTickMilliseconds() - start, 10000u);  // only a wait per connection passes this
    EXPECT_EQ(GetAllocBlockCount(), blocksBefore);
    EXPECT_EQ(Network.socketCount, 0);
}

TEST_F(NetworkTest, DatagramSocketsNoteTheirEvents) {
    int datagramPort = 0;
    int handle = network_testing::OpenLoopbackDatagram(&datagramPort);
    ASSERT_GE(handle, 0);
    SocketEntry* entry = Entry(handle);
    EXPECT_EQ(entry->isUdp, 1);
    EXPECT_TRUE(PumpUntil([&] { return entry->udpWriteReady == 1; }));
    EXPECT_EQ(entry->udpReadReady, 0);

    platform::SocketId sender = platform::OpenDatagramSocket(AddressFamily::IPv4);
    peers.push_back(sender);
    platform::SocketAddress address;
    ASSERT_TRUE(platform::ResolveHostName("127.0.0.1", AddressFamily::IPv4, &address));
    address.port = static_cast<uint16_t>(datagramPort);
    ASSERT_TRUE(platform::ConnectSocket(sender, address));
    PeerSend(sender, "datagram");
    EXPECT_TRUE(PumpUntil([&] { return entry->udpReadReady == 1; }));

    // datagram handles are not connections, and connections are not datagram handles
    EXPECT_EQ(RecvSocket(handle), -1);
    EXPECT_EQ(SendSocket(handle), -1);
    EXPECT_EQ(CloseTcpHandle(handle), -1);
    EXPECT_EQ(DeleteUdpHandle(listener), -1);
    EXPECT_EQ(DeleteUdpHandle(handle), 0);
    EXPECT_EQ(Entry(handle), nullptr);
    EXPECT_EQ(Network.socketCount, 1);
}

TEST_F(NetworkTest, BadHandlesAreRefused) {
    int handle = Accept();
    int slot = HandleSlot(handle);
    const int badHandles[] = {
        -1,
        MakeHandleValue(GraphHandle, HandleCheckId(handle), slot),
        MakeHandleValue(SocketHandle, HandleCheckId(handle) + 1, slot),
        MakeHandleValue(SocketHandle, 0, slot + 5),
        MakeHandleValue(SocketHandle, 0, kSocketSlotCount),
    };
    for (int bad : badHandles) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(RecvSocket(bad), -1);
        EXPECT_EQ(SendSocket(bad), -1);
        EXPECT_EQ(CloseTcpHandle(bad), -1);
        EXPECT_EQ(DeleteUdpHandle(bad), -1);
    }
    // the dispatch of an unknown socket is logged and answered 0
    EXPECT_EQ(DispatchSocketEvent(987654, platform::kSocketEventRead), 0);
    EXPECT_NE(Log().find("通信エラー No.1"), std::string::npos);
}

TEST_F(NetworkTest, StopClosesEverythingAndTheWindow) {
    platform::SocketId peer;
    int handle = Accept(&peer);
    ASSERT_EQ(network_testing::QueueSocketBytes(handle, "bye", 3), 0);
    platform::Window* window = Network.networkWindow;
    ASSERT_TRUE(platform::StartSockets());  // the peer's use of the service outlives the network's
    EXPECT_EQ(StopNetwork(), 0);

    EXPECT_EQ(Network.initialised, 0);
    EXPECT_FALSE(platform::IsWindowAlive(window));
    EXPECT_EQ(GetAllocBlockCount(), blocksBefore);
    std::string log = Log();
    size_t begin = log.find("ネットワーク関連の終了処理を行います \r\n");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(log.find("ネットワーク関連の終了処理は完了しました\r\n", begin), std::string::npos);
    // the connection was closed in order, after its queued record
    EXPECT_EQ(PeerReceive(peer, 7), Record("bye"));
    EXPECT_TRUE(PeerSeesEnd(peer));
    platform::StopSockets();
    EXPECT_EQ(platform::SendOnSocket(peer, "x", 1), -1);  // the last stop closed the peer too
    EXPECT_EQ(platform::GetLastSocketError(), platform::kSocketErrorNotStarted);
    peers.clear();

    // stopped, every call returns at once
    EXPECT_EQ(RecvSocket(handle), -1);
    EXPECT_EQ(SendSocket(handle), -1);
    EXPECT_EQ(CloseTcpHandle(handle), -1);
    EXPECT_EQ(DeleteUdpHandle(handle), -1);
    EXPECT_EQ(AcceptNetWork(nullptr), -1);
    EXPECT_EQ(PumpNetworkMessages(1), 0);
    EXPECT_EQ(DispatchSocketEvent(1, platform::kSocketEventRead), 0);
    EXPECT_EQ(StopNetwork(), 0);
}

TEST_F(NetworkTest, IPv6ConnectionsKeepTheirAddress) {
    int port6 = 0;
    CloseTcpHandle(listener);
    listener = network_testing::ListenOnLoopback(AddressFamily::IPv6, &port6);
    if (listener < 0) GTEST_SKIP() << "no IPv6 loopback here";
    peers.push_back(ConnectPeer(AddressFamily::IPv6, port6));
    ASSERT_TRUE(PumpUntil([] { return Network.socketCount == 2; }));
    SocketEntry* entry = static_cast<SocketEntry*>(Network.socketChainHead.next->record);
    EXPECT_EQ(entry->ipv6, 1);
    const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(entry->addressV6, loopback, 16), 0);
}

// The engine's own pump: the socket events reach DispatchSocketEvent through the frame's
// message pump and through the main window's procedure.
class NetworkThroughTheEngineTest : public NetworkTest {
  protected:
    void SetUp() override {
        ChangeWindowMode(1);
        ASSERT_EQ(StartEngine(), 0);
        NetworkTest::SetUp();
    }
    void TearDown() override {
        NetworkTest::TearDown();
        EndEngine();
    }
    template <typename Condition>
    bool PollUntil(Condition condition) {
        uint32_t start = platform::GetTickMilliseconds();
        while (!condition()) {
            if (platform::GetTickMilliseconds() - start > kWaitMilliseconds) return false;
            if (PollEngineMessages() != 0) return false;
        }
        return true;
    }
};

TEST_F(NetworkThroughTheEngineTest, TheFramePumpCarriesTheEvents) {
    platform::SocketId peer = ConnectPeer(AddressFamily::IPv4, port);
    peers.push_back(peer);
    ASSERT_TRUE(PollUntil([] { return Network.socketCount == 2; }));
    int handle = Network.socketChainHead.next->handle;
    PeerSend(peer, Record("through the frame"));
    EXPECT_TRUE(PollUntil([&] { return Entry(handle)->recvCompleteBytes == 17; }));
    EXPECT_EQ(TakeAll(handle), "through the frame");
}

TEST_F(NetworkThroughTheEngineTest, TheMainWindowHandsSocketEventsOn) {
    // a connection whose events nobody selected: only the posted message makes it receive
    platform::SocketId engineSide, peer;
    ASSERT_TRUE(surface::OpenSocketPair(&engineSide, &peer));
    peers.push_back(peer);
    int handle = network_testing::AdoptConnection(engineSide);
    PeerSend(peer, Record("posted"));
    ASSERT_TRUE(surface::WaitUntilSocketReadable(engineSide, kWaitMilliseconds));
    platform::PostWindowMessage(WindowSystem.mainWindow, kSocketEventMessage, engineSide,
                                platform::kSocketEventRead);
    EXPECT_TRUE(PollUntil([&] { return Entry(handle)->recvCompleteBytes == 6; }));
    EXPECT_EQ(TakeAll(handle), "posted");
}

}  // namespace
