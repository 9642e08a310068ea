// Sockets for the engine's network layer: stream and datagram sockets over IPv4 and IPv6
// whose events (data to read, room to write, a connection to accept, a connect finished, the
// connection closed) are posted to a window as messages, and host name look-up.
//
// Sockets are used from the game's thread. A poll thread of this layer watches the sockets
// whose events were selected and only ever posts messages, so that the engine sees each event
// on the game's thread when its pump takes the message.
//
// An event is posted once, then again only after the call that serves it: a receive for read
// (at once when data is still waiting after it), an accept for accept, and a send that could
// not take everything for write. Connect and close come once each; close comes after the
// last data was received.
//
// On a connected stream with read events selected, the poll thread reads what arrives ahead
// into the socket's record (at most 4 KiB; past that the peer's flow control holds it back),
// so that a receive on the game's thread mostly takes a copy instead of a system call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct Window;

// Carried in the message's wParam; never reused within a process.
using SocketId = uintptr_t;
constexpr SocketId kNoSocket = 0;

// The low 16 bits of the message's lParam; the high 16 bits hold an error code or 0.
constexpr uint32_t kSocketEventRead = 0x01;
constexpr uint32_t kSocketEventWrite = 0x02;
constexpr uint32_t kSocketEventAccept = 0x08;
constexpr uint32_t kSocketEventConnect = 0x10;
constexpr uint32_t kSocketEventClose = 0x20;

// Error codes, numbered as the engine logs them.
constexpr int kSocketErrorInterrupted = 10004;
constexpr int kSocketErrorBadSocket = 10009;
constexpr int kSocketErrorAccessDenied = 10013;
constexpr int kSocketErrorBadAddress = 10014;
constexpr int kSocketErrorInvalidArgument = 10022;
constexpr int kSocketErrorTooManySockets = 10024;
constexpr int kSocketErrorWouldBlock = 10035;
constexpr int kSocketErrorAlreadyInProgress = 10037;
constexpr int kSocketErrorNotASocket = 10038;
constexpr int kSocketErrorMessageTooLong = 10040;
constexpr int kSocketErrorFamilyNotSupported = 10047;
constexpr int kSocketErrorAddressInUse = 10048;
constexpr int kSocketErrorAddressNotAvailable = 10049;
constexpr int kSocketErrorNetworkDown = 10050;
constexpr int kSocketErrorNetworkUnreachable = 10051;
constexpr int kSocketErrorConnectionAborted = 10053;
constexpr int kSocketErrorConnectionReset = 10054;
constexpr int kSocketErrorNoBufferSpace = 10055;
constexpr int kSocketErrorAlreadyConnected = 10056;
constexpr int kSocketErrorNotConnected = 10057;
constexpr int kSocketErrorShutDown = 10058;
constexpr int kSocketErrorTimedOut = 10060;
constexpr int kSocketErrorConnectionRefused = 10061;
constexpr int kSocketErrorHostUnreachable = 10065;
constexpr int kSocketErrorNotStarted = 10093;
constexpr int kSocketErrorHostNotFound = 11001;
constexpr int kSocketErrorTryAgain = 11002;
constexpr int kSocketErrorNoRecovery = 11003;
constexpr int kSocketErrorNoData = 11004;

enum class AddressFamily { IPv4, IPv6 };

struct SocketAddress {
    AddressFamily family = AddressFamily::IPv4;
    uint8_t bytes[16] = {};  // network order; IPv4 uses the first four
    uint16_t port = 0;       // host order
};

// The socket service is counted: each start needs a stop. The last stop closes every
// socket left open and ends the poll thread. false when the poll thread cannot start.
bool StartSockets();
void StopSockets();

// The error code of the calling thread's last failed call.
int GetLastSocketError();

// New sockets block until their events are selected. kNoSocket on failure.
SocketId OpenStreamSocket(AddressFamily family);
SocketId OpenDatagramSocket(AddressFamily family);
bool CloseSocket(SocketId socket);

bool BindSocket(SocketId socket, const SocketAddress& address);
bool ListenOnSocket(SocketId socket, int backlog);
// The address a socket is bound to (after binding port 0, the port chosen).
bool GetSocketAddress(SocketId socket, SocketAddress* address);
// A pending connection as a new socket (with no events selected), and its peer's address.
SocketId AcceptConnection(SocketId listener, SocketAddress* peer);
// On a socket with selected events this returns false with kSocketErrorWouldBlock while the
// connection is made, and the connect event tells how it went; otherwise it blocks.
bool ConnectSocket(SocketId socket, const SocketAddress& address);

// Bytes taken, at most size; -1 on failure (kSocketErrorWouldBlock: no room now).
int SendOnSocket(SocketId socket, const void* data, int size);
// Bytes received, at most size; 0 once the peer closed and everything was read; -1 on
// failure (kSocketErrorWouldBlock: nothing there now). peek leaves the bytes waiting.
int ReceiveFromSocket(SocketId socket, void* buffer, int size, bool peek);

// Posts the selected events (kSocketEvent... bits) to the window as messages of the given
// number, wParam the socket; events 0 stops them. Selecting makes the socket non-blocking,
// and it stays so.
bool SelectSocketEvents(SocketId socket, Window* window, uint32_t message, uint32_t events);

// The first address of a host name (or a numeric address) in the family.
bool ResolveHostName(const char* name, AddressFamily family, SocketAddress* address);

}  // namespace platform
