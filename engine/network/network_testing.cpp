/*
 * Brings the network up on the loopback address and plays the application above it. A call that
 * makes or adopts a socket hands it to TakeIntoSlot, which files it in the slot table, points its
 * events at the network window and returns the handle that the byte calls take. StartNetwork has
 * to run first, because entries are linked into the handle chain it sets up. Outgoing bytes are
 * copied into an entry's send ring; received ones come out of its receive ring only as far as
 * completed records reach.
 */
#include "engine/network/network_testing.h"

#include <algorithm>
#include <cstring>

#include "engine/core/containers.h"
#include "engine/network/network.h"
#include "engine/network/network_state.h"

namespace network_testing {

namespace {

constexpr char kNetworkWindowClass[] = "TavrelNetworkWindow";
constexpr uint32_t kAllEvents = platform::kSocketEventRead | platform::kSocketEventWrite |
                                platform::kSocketEventAccept | platform::kSocketEventConnect |
                                platform::kSocketEventClose;

intptr_t NetworkWindowProcedure(platform::Window* window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam) {
    if (message == kSocketEventMessage) return DispatchSocketEvent(wParam, lParam);
    if (message == platform::WM_DESTROY) Network.networkWindowClosed = 1;
    return platform::DefaultWindowProcedure(window, message, wParam, lParam);
}

platform::SocketAddress Loopback(platform::AddressFamily family, int port) {
    platform::SocketAddress address;
    address.family = family;
    if (family == platform::AddressFamily::IPv6) {
        address.bytes[15] = 1;  // ::1
    } else {
        address.bytes[0] = 127;  // 127.0.0.1
        address.bytes[3] = 1;
    }
    // ListenOnLoopback hands out the port in the form this field holds, so it comes back here
    // unchanged; 0 asks the system to choose one at bind time.
    address.port = static_cast<uint16_t>(port);
    return address;
}

// Takes a socket into a slot with its events going to the network window; the handle, or
// -1 (the socket is closed then).
int TakeIntoSlot(int slot, platform::SocketId socket, bool ipv6, bool udp, uint32_t events) {
    // A full table arrives here as slot -1. Until an entry holds the socket nothing else would
    // close it, so it is closed by hand.
    SocketEntry* entry = slot >= 0 ? AddSocketEntry(slot) : nullptr;
    if (entry == nullptr) {
        platform::CloseSocket(socket);
        return -1;
    }
    // The entry must know its socket before events are selected, so that the first event already
    // finds it.
    SetEntrySocket(entry, socket);
    entry->ipv6 = ipv6;
    entry->isUdp = udp;
    // selecting (even nothing) also makes the socket non-blocking, as the calls need it
    if (!platform::SelectSocketEvents(socket, Network.networkWindow, kSocketEventMessage, events)) {
        // Removing the entry closes the socket too, so a CloseSocket here would close it twice.
        RemoveSocketEntry(entry);
        return -1;
    }
    AdvanceCheckIdCounter();
    return entry->node.handle;
}

}  // namespace

int StartNetwork(bool withWindow) {
    if (!platform::StartSockets()) return -1;
    InitHandleChain(&Network.socketChainHead, &Network.socketChainTail);
    if (withWindow) {
        platform::RegisterWindowClass({kNetworkWindowClass, NetworkWindowProcedure, 0});
        platform::WindowCreateDesc desc;
        desc.className = kNetworkWindowClass;
        desc.title = kNetworkWindowClass;
        desc.width = desc.height = 1;
        Network.networkWindow = platform::CreateWindow(desc);
        if (Network.networkWindow == nullptr) {
            platform::StopSockets();
            return -1;
        }
    }
    Network.initialised = 1;
    return 0;
}

int ListenOnLoopback(platform::AddressFamily family, int* port) {
    if (Network.sockets[kListeningSlot] != nullptr) return -1;
    platform::SocketId socket = platform::OpenStreamSocket(family);
    platform::SocketAddress bound;
    if (socket == platform::kNoSocket || !platform::BindSocket(socket, Loopback(family, 0)) ||
        !platform::ListenOnSocket(socket, 64) || !platform::GetSocketAddress(socket, &bound)) {
        if (socket != platform::kNoSocket) platform::CloseSocket(socket);
        return -1;
    }
    *port = bound.port;
    return TakeIntoSlot(kListeningSlot, socket, family == platform::AddressFamily::IPv6, false,
                        platform::kSocketEventAccept | platform::kSocketEventClose);
}

int ConnectToLoopback(platform::AddressFamily family, int port) {
    platform::SocketId socket = platform::OpenStreamSocket(family);
    if (socket == platform::kNoSocket) return -1;
    int handle = TakeIntoSlot(FindFreeConnectionSlot(), socket, family == platform::AddressFamily::IPv6,
                              false, kAllEvents & ~platform::kSocketEventAccept);
    // TakeIntoSlot has already closed the socket.
    if (handle < 0) return -1;
    // The socket is non-blocking by now, so a connect still underway reports would-block; only
    // another error ends the attempt.
    if (!platform::ConnectSocket(socket, Loopback(family, port)) &&
        platform::GetLastSocketError() != platform::kSocketErrorWouldBlock) {
        RemoveSocketEntry(GetSocketEntry(handle));
        return -1;
    }
    return handle;
}

int OpenLoopbackDatagram(int* port) {
    platform::SocketId socket = platform::OpenDatagramSocket(platform::AddressFamily::IPv4);
    platform::SocketAddress bound;
    if (socket == platform::kNoSocket ||
        !platform::BindSocket(socket, Loopback(platform::AddressFamily::IPv4, 0)) ||
        !platform::GetSocketAddress(socket, &bound)) {
        if (socket != platform::kNoSocket) platform::CloseSocket(socket);
        return -1;
    }
    *port = bound.port;
    return TakeIntoSlot(FindFreeConnectionSlot(), socket, false, true,
                        platform::kSocketEventRead | platform::kSocketEventWrite);
}

int AdoptConnection(platform::SocketId socket) {
    // No events are selected, so connected is set by hand instead of by a connect event.
    int handle = TakeIntoSlot(FindFreeConnectionSlot(), socket, false, false, 0);
    if (handle >= 0) GetSocketEntry(handle)->connected = 1;
    return handle;
}

int QueueSocketBytes(int handle, const void* data, int size) {
    SocketEntry* entry = GetSocketEntry(handle);
    if (entry == nullptr || size < 0 || ReserveRingBuffer(&entry->sendRing, size) != 0) return -1;
    if (size == 0) return 0;
    RingBuffer& ring = entry->sendRing;
    WrapRingBuffer(&ring);
    auto* bytes = static_cast<const unsigned char*>(data);
    // Bytes fill the memory up to its end first and then its front: with capacity 16, end 12 and
    // size 6, four land at 12 to 15, two at 0 and 1, and end becomes 2. With size 4, end is left
    // at 16.
    int firstPart = std::min(size, ring.capacity - ring.end);
    std::memcpy(ring.data + ring.end, bytes, static_cast<size_t>(firstPart));
    std::memcpy(ring.data, bytes + firstPart, static_cast<size_t>(size - firstPart));
    ring.end = firstPart < size ? size - firstPart : ring.end + size;
    ring.used += size;
    return 0;
}

int TakeReceivedBytes(int handle, void* buffer, int capacity) {
    SocketEntry* entry = GetSocketEntry(handle);
    if (entry == nullptr || capacity < 0) return -1;
    // The ring may also hold the start of an unfinished record, which must stay: with 100
    // completed bytes, 30 of the next record and a capacity of 200, the caller gets 100. One call
    // may join several records.
    int count = std::min(capacity, entry->recvCompleteBytes);
    if (ReadRingBuffer(&entry->recvRing, buffer, count, 0) != 0) return -1;
    entry->recvCompleteBytes -= count;
    return count;
}

}  // namespace network_testing
