// platform/net over loopback: the socket events as window messages (accept, write at once,
// read again while data waits, connect with its outcome, close after the last data, write
// once a full socket has room), the poll thread's bounded reading ahead, the error numbering
// and host name look-up.
#include "platform/net/net.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/net_testing.h"
#include "platform/os/os.h"
#include "platform/window/window.h"
#include "tests/support/test_support.h"

namespace {

using namespace platform;

constexpr uint32_t kEventMessage = WM_USER + 0x105;
constexpr uint32_t kWaitMilliseconds = 3000;

struct Event {
    SocketId socket;
    uint32_t event;
    int error;
};
std::vector<Event> events;

intptr_t RecordEvents(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message != kEventMessage) return DefaultWindowProcedure(window, message, wParam, lParam);
    events.push_back(
        {wParam, static_cast<uint32_t>(lParam & 0xFFFF), static_cast<int>((lParam >> 16) & 0xFFFF)});
    return 0;
}

SocketAddress LoopbackPort(int port) {
    SocketAddress address;
    address.bytes[0] = 127;
    address.bytes[3] = 1;
    address.port = static_cast<uint16_t>(port);
    return address;
}

class SocketEventTest : public ::testing::Test {
  protected:
    void SetUp() override {
        events.clear();
        ASSERT_TRUE(StartSockets());
        ASSERT_TRUE(RegisterWindowClass({"NetTestWindow", RecordEvents, 0}));
        window = CreateWindow({"NetTestWindow", "net test", 0, 0, 0, 0, 1, 1});
        ASSERT_NE(window, nullptr);
        listener = OpenStreamSocket(AddressFamily::IPv4);
        ASSERT_TRUE(BindSocket(listener, LoopbackPort(0)));
        ASSERT_TRUE(ListenOnSocket(listener, 8));
        SocketAddress bound;
        ASSERT_TRUE(GetSocketAddress(listener, &bound));
        port = bound.port;
    }
    void TearDown() override {
        DestroyWindow(window);
        UnregisterWindowClass("NetTestWindow");
        StopSockets();
        test_surface::ResetSocketTesting();
    }

    // Dispatches messages until the socket's event came; its error code, or -1 after the wait.
    int WaitForEvent(SocketId socket, uint32_t event) {
        uint32_t start = GetTickMilliseconds();
        for (;;) {
            for (const Event& seen : events) {
                if (seen.socket == socket && seen.event == event) return seen.error;
            }
            if (GetTickMilliseconds() - start > kWaitMilliseconds) return -1;
            Message message;
            if (TakeWindowMessage(&message, true))
                DispatchWindowMessage(message);
            else
                std::this_thread::yield();
        }
    }
    int CountEvents(SocketId socket, uint32_t event) {
        int count = 0;
        for (const Event& seen : events) count += seen.socket == socket && seen.event == event;
        return count;
    }
    // Dispatches what is queued now.
    void DispatchQueued() {
        Message message;
        while (TakeWindowMessage(&message, true)) DispatchWindowMessage(message);
    }

    // A peer connects and the listener takes it: the accepted socket, its events selected.
    SocketId AcceptPeer(SocketId* peer) {
        EXPECT_TRUE(SelectSocketEvents(listener, window, kEventMessage, kSocketEventAccept));
        *peer = OpenStreamSocket(AddressFamily::IPv4);
        EXPECT_TRUE(ConnectSocket(*peer, LoopbackPort(port)));
        EXPECT_EQ(WaitForEvent(listener, kSocketEventAccept), 0);
        SocketAddress peerAddress;
        SocketId accepted = AcceptConnection(listener, &peerAddress);
        EXPECT_NE(accepted, kNoSocket);
        EXPECT_EQ(peerAddress.bytes[0], 127);
        EXPECT_TRUE(SelectSocketEvents(accepted, window, kEventMessage,
                                       kSocketEventRead | kSocketEventWrite | kSocketEventClose));
        return accepted;
    }

    test_support::ScopedTempDirectory directory;
    Window* window = nullptr;
    SocketId listener = kNoSocket;
    int port = 0;
};

TEST_F(SocketEventTest, DataAndTheEndArriveAsEvents) {
    SocketId peer;
    SocketId accepted = AcceptPeer(&peer);
    EXPECT_EQ(WaitForEvent(accepted, kSocketEventWrite), 0);  // room to send, told at once

    ASSERT_EQ(SendOnSocket(peer, "hello", 5), 5);
    EXPECT_EQ(WaitForEvent(accepted, kSocketEventRead), 0);
    char buffer[8];
    EXPECT_EQ(ReceiveFromSocket(accepted, buffer, 2, true), 2);  // a peek leaves the bytes
    EXPECT_EQ(ReceiveFromSocket(accepted, buffer, 2, false), 2);
    // data still waits: the next read event is posted by the receive itself
    DispatchQueued();
    EXPECT_EQ(CountEvents(accepted, kSocketEventRead), 3);
    EXPECT_EQ(ReceiveFromSocket(accepted, buffer, 8, false), 3);
    EXPECT_EQ(std::string(buffer, 3), "llo");

    // nothing waits now: a receive says so, and the peer's close comes as the close event
    EXPECT_EQ(ReceiveFromSocket(accepted, buffer, 8, false), -1);
    EXPECT_EQ(GetLastSocketError(), kSocketErrorWouldBlock);
    ASSERT_TRUE(CloseSocket(peer));
    EXPECT_EQ(WaitForEvent(accepted, kSocketEventClose), 0);
    EXPECT_EQ(ReceiveFromSocket(accepted, buffer, 8, false), 0);
}

TEST_F(SocketEventTest, TheCloseComesAfterTheLastData) {
    SocketId peer;
    SocketId accepted = AcceptPeer(&peer);
    ASSERT_EQ(SendOnSocket(peer, "bye", 3), 3);
    ASSERT_TRUE(CloseSocket(peer));
    EXPECT_EQ(WaitForEvent(accepted, kSocketEventRead), 0);
    DispatchQueued();
    EXPECT_EQ(CountEvents(accepted, kSocketEventClose), 0);  // not while data waits
    char buffer[8];
    EXPECT_EQ(ReceiveFromSocket(accepted, buffer, 8, false), 3);
    EXPECT_EQ(WaitForEvent(accepted, kSocketEventClose), 0);
}

// The poll thread may wake for data that a receive on the game's thread has already
// answered with a read event of its own; that wake is no end of the connection.
TEST_F(SocketEventTest, DataSeenByAReceiveFirstIsNeverTakenForTheEnd) {
    SocketId peer;
    SocketId accepted = AcceptPeer(&peer);
    char byte = 'x';
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(SendOnSocket(peer, &byte, 1), 1);
        uint32_t start = GetTickMilliseconds();
        // racing the poll thread: a peek that finds the byte posts the read event itself
        while (ReceiveFromSocket(accepted, &byte, 1, true) != 1)
            ASSERT_LT(GetTickMilliseconds() - start, kWaitMilliseconds);
        ASSERT_EQ(ReceiveFromSocket(accepted, &byte, 1, false), 1);
        DispatchQueued();
    }
    SleepMilliseconds(10);
    DispatchQueued();
    EXPECT_EQ(CountEvents(accepted, kSocketEventClose), 0);
    ASSERT_TRUE(CloseSocket(peer));
    EXPECT_EQ(WaitForEvent(accepted, kSocketEventClose), 0);
}

// What arrived before the game's thread asks was read ahead by the poll thread: receiving it
// takes no system call. Only a receive that finds nothing read ahead asks the socket.
TEST_F(SocketEventTest, DataThatArrivedFirstIsReceivedWithoutASystemCall) {
    SocketId peer;
    SocketId accepted = AcceptPeer(&peer);
    ASSERT_EQ(SendOnSocket(peer, "hello", 5), 5);
    EXPECT_EQ(WaitForEvent(accepted, kSocketEventRead), 0);
    test_surface::ResetSocketTesting();
    char buffer[8];
    EXPECT_EQ(ReceiveFromSocket(accepted, buffer, 2, true), 2);
    EXPECT_EQ(ReceiveFromSocket(accepted, buffer, 2, false), 2);
    EXPECT_EQ(ReceiveFromSocket(accepted, buffer + 2, 8, false), 3);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(test_surface::CountReceiveSystemCalls(), 0);
    EXPECT_EQ(ReceiveFromSocket(accepted, buffer, 8, false), -1);
    EXPECT_EQ(GetLastSocketError(), kSocketErrorWouldBlock);
    EXPECT_EQ(test_surface::CountReceiveSystemCalls(), 1);
}

// A reset behind data that was read ahead: the data is received first, then the close tells
// the reset, and receives report it from then on.
TEST_F(SocketEventTest, AResetIsToldAfterTheDataReadAhead) {
    SocketId peer;
    SocketId accepted = AcceptPeer(&peer);
    ASSERT_EQ(SendOnSocket(peer, "bye", 3), 3);
    EXPECT_EQ(WaitForEvent(accepted, kSocketEventRead), 0);
    test_surface::CloseWithReset(peer);
    SleepMilliseconds(20);  // the poll thread hears of the reset meanwhile, mostly
    DispatchQueued();
    EXPECT_EQ(CountEvents(accepted, kSocketEventClose), 0);  // not while data waits
    char buffer[8];
    EXPECT_EQ(ReceiveFromSocket(accepted, buffer, 8, false), 3);
    EXPECT_EQ(std::string(buffer, 3), "bye");
    EXPECT_EQ(WaitForEvent(accepted, kSocketEventClose), kSocketErrorConnectionReset);
    EXPECT_EQ(ReceiveFromSocket(accepted, buffer, 8, false), -1);
    EXPECT_EQ(GetLastSocketError(), kSocketErrorConnectionReset);
}

// A peer that sends far more than is read ahead: the poll thread stops at its limit, so the
// peer's sends fill up instead of the process's memory; receiving takes the bytes in order
// across what was read ahead and what waited in the socket, and the close comes after them.
TEST_F(SocketEventTest, ReadingAheadStopsAtItsLimitAndTheBytesKeepTheirOrder) {
    SocketId peer;
    SocketId accepted = AcceptPeer(&peer);
    ASSERT_TRUE(SelectSocketEvents(peer, window, kEventMessage, kSocketEventWrite));  // sends do not block
    auto patternByte = [](int64_t at) { return static_cast<char>(at * 7 % 251); };
    constexpr int64_t kSendCeiling = int64_t{256} << 20;  // only an unbounded reader takes this much
    std::vector<char> chunk(16384);
    int64_t sent = 0;
    for (;;) {
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = patternByte(sent + static_cast<int64_t>(i));
        int taken = SendOnSocket(peer, chunk.data(), static_cast<int>(chunk.size()));
        if (taken < 0) {
            ASSERT_EQ(GetLastSocketError(), kSocketErrorWouldBlock);
            break;
        }
        sent += taken;
        ASSERT_LT(sent, kSendCeiling);
    }
    constexpr int kReadAheadLimit = 4 * 1024;
    ASSERT_GT(sent, kReadAheadLimit);
    uint32_t filling = GetTickMilliseconds();
    while (test_surface::CountBytesReadAhead(accepted) < kReadAheadLimit)
        ASSERT_LT(GetTickMilliseconds() - filling, kWaitMilliseconds);
    SleepMilliseconds(10);
    EXPECT_EQ(test_surface::CountBytesReadAhead(accepted), kReadAheadLimit);  // and no more
    ASSERT_TRUE(CloseSocket(peer));  // the rest still goes out, then the end

    int64_t received = 0;
    uint32_t start = GetTickMilliseconds();
    for (;;) {
        // receives of another size than the inbox's, so that some empty it and ask the socket
        // for their rest
        int got = ReceiveFromSocket(accepted, chunk.data(), 6000, false);
        if (got == 0) break;
        if (got < 0) {
            ASSERT_EQ(GetLastSocketError(), kSocketErrorWouldBlock);
            ASSERT_LT(GetTickMilliseconds() - start, kWaitMilliseconds);
            DispatchQueued();
            ASSERT_EQ(CountEvents(accepted, kSocketEventClose), 0) << "after " << received << " bytes";
            std::this_thread::yield();
            continue;
        }
        for (int i = 0; i < got; ++i) ASSERT_EQ(chunk[i], patternByte(received + i)) << "at byte " << received + i;
        received += got;
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(WaitForEvent(accepted, kSocketEventClose), 0);
}

TEST_F(SocketEventTest, AFullSocketTellsWhenItHasRoom) {
    SocketId peer;
    SocketId accepted = AcceptPeer(&peer);
    EXPECT_EQ(WaitForEvent(accepted, kSocketEventWrite), 0);
    test_surface::LimitSocketSends(accepted, 3);
    EXPECT_EQ(SendOnSocket(accepted, "abcdef", 6), 3);
    EXPECT_EQ(SendOnSocket(accepted, "def", 3), -1);
    EXPECT_EQ(GetLastSocketError(), kSocketErrorWouldBlock);
    DispatchQueued();
    EXPECT_EQ(CountEvents(accepted, kSocketEventWrite), 1);

    test_surface::LimitSocketSends(accepted, -1);
    uint32_t start = GetTickMilliseconds();
    while (CountEvents(accepted, kSocketEventWrite) < 2 && GetTickMilliseconds() - start < kWaitMilliseconds)
        DispatchQueued();
    EXPECT_EQ(CountEvents(accepted, kSocketEventWrite), 2);
    EXPECT_EQ(SendOnSocket(accepted, "def", 3), 3);
}

TEST_F(SocketEventTest, ASendToAResetPeerFailsOnceAndIsNotOfferedAgain) {
    SocketId peer;
    SocketId accepted = AcceptPeer(&peer);
    EXPECT_EQ(WaitForEvent(accepted, kSocketEventWrite), 0);
    test_surface::CloseWithReset(peer);
    EXPECT_EQ(WaitForEvent(accepted, kSocketEventClose), kSocketErrorConnectionReset);
    char byte = 'x';
    EXPECT_EQ(SendOnSocket(accepted, &byte, 1), -1);
    EXPECT_EQ(GetLastSocketError(), kSocketErrorConnectionReset);
    // the dead socket is watched no more: no write event invites another try
    int writes = CountEvents(accepted, kSocketEventWrite);
    for (int round = 0; round < 20; ++round) {
        SleepMilliseconds(1);
        DispatchQueued();
    }
    EXPECT_EQ(CountEvents(accepted, kSocketEventWrite), writes);
    EXPECT_EQ(CountEvents(accepted, kSocketEventRead), 0);
}

TEST_F(SocketEventTest, ConnectTellsItsOutcome) {
    SocketId client = OpenStreamSocket(AddressFamily::IPv4);
    ASSERT_TRUE(SelectSocketEvents(client, window, kEventMessage, kSocketEventConnect | kSocketEventWrite));
    if (!ConnectSocket(client, LoopbackPort(port))) {
        EXPECT_EQ(GetLastSocketError(), kSocketErrorWouldBlock);
    }
    EXPECT_EQ(WaitForEvent(client, kSocketEventConnect), 0);
    EXPECT_EQ(WaitForEvent(client, kSocketEventWrite), 0);

    // a port where nobody listens: one that was bound a moment ago
    SocketId gone = OpenStreamSocket(AddressFamily::IPv4);
    SocketAddress goneAddress;
    ASSERT_TRUE(BindSocket(gone, LoopbackPort(0)));
    ASSERT_TRUE(GetSocketAddress(gone, &goneAddress));
    ASSERT_TRUE(CloseSocket(gone));
    SocketId refused = OpenStreamSocket(AddressFamily::IPv4);
    ASSERT_TRUE(SelectSocketEvents(refused, window, kEventMessage, kSocketEventConnect));
    if (!ConnectSocket(refused, LoopbackPort(goneAddress.port))) {
        EXPECT_EQ(GetLastSocketError(), kSocketErrorWouldBlock);
        EXPECT_EQ(WaitForEvent(refused, kSocketEventConnect), kSocketErrorConnectionRefused);
    } else {
        ADD_FAILURE() << "connected to a port nobody listens on";
    }
}

TEST(SocketCallTest, ErrorsKeepTheirNumbers) {
    char buffer[4];
    EXPECT_EQ(OpenStreamSocket(AddressFamily::IPv4), kNoSocket);
    EXPECT_EQ(GetLastSocketError(), kSocketErrorNotStarted);

    ASSERT_TRUE(StartSockets());
    SocketId first = OpenStreamSocket(AddressFamily::IPv4);
    SocketId second = OpenStreamSocket(AddressFamily::IPv4);
    SocketAddress address;
    ASSERT_TRUE(ResolveHostName("127.0.0.1", AddressFamily::IPv4, &address));
    ASSERT_TRUE(BindSocket(first, address));
    ASSERT_TRUE(GetSocketAddress(first, &address));
    EXPECT_FALSE(BindSocket(second, address));
    EXPECT_EQ(GetLastSocketError(), kSocketErrorAddressInUse);
    EXPECT_EQ(ReceiveFromSocket(12345, buffer, 4, false), -1);
    EXPECT_EQ(GetLastSocketError(), kSocketErrorNotASocket);

    test_surface::FailNextSocketOperation(test_surface::SocketOperation::Open, kSocketErrorTooManySockets);
    EXPECT_EQ(OpenDatagramSocket(AddressFamily::IPv4), kNoSocket);
    EXPECT_EQ(GetLastSocketError(), kSocketErrorTooManySockets);
    EXPECT_NE(OpenDatagramSocket(AddressFamily::IPv4), kNoSocket);  // once only
    StopSockets();
    EXPECT_FALSE(CloseSocket(first));  // the last stop closed everything
}

TEST(SocketCallTest, HostNamesResolve) {
    ASSERT_TRUE(StartSockets());
    const uint8_t loopback4[16] = {127, 0, 0, 1};
    const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        const char* name;
        AddressFamily family;
        const uint8_t* bytes;
    };
    for (Case c :
         {Case{"localhost", AddressFamily::IPv4, loopback4},
          Case{"127.0.0.1", AddressFamily::IPv4, loopback4}, Case{"::1", AddressFamily::IPv6, loopback6}}) {
        SCOPED_TRACE(c.name);
        SocketAddress address;
        ASSERT_TRUE(ResolveHostName(c.name, c.family, &address));
        EXPECT_EQ(address.family, c.family);
        EXPECT_EQ(std::memcmp(address.bytes, c.bytes, 16), 0);
    }
    SocketAddress address;
    EXPECT_FALSE(ResolveHostName("", AddressFamily::IPv4, &address));
    EXPECT_EQ(GetLastSocketError(), kSocketErrorHostNotFound);
    StopSockets();
}

}  // namespace
