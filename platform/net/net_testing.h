// The test surface of platform/net: forced failures, a send side that fills up on demand,
// bounded waits on a socket's readiness and an in-process socket pair.
#pragma once

#include <cstdint>

#include "platform/net/net.h"

namespace platform::test_surface {

enum class SocketOperation { Open, Bind, Listen, Accept, Connect, Send, Receive, Select, Count };
// The next call of the operation fails with the error code (0: no longer).
void FailNextSocketOperation(SocketOperation operation, int error);

// The socket's next sends together take at most this many bytes; after that it is full
// (kSocketErrorWouldBlock, no write event) until the limit is lifted with -1.
void LimitSocketSends(SocketId socket, int bytes);

// Waits at most the time for data (or the peer's close) to read on the socket.
bool WaitUntilSocketReadable(SocketId socket, uint32_t milliseconds);

// Two connected stream sockets within this process (they are no TCP sockets: they
// have no address).
bool OpenSocketPair(SocketId* first, SocketId* second);

// The SendOnSocket calls made since the last reset, on any socket and thread.
int CountSendCalls();
// The receive system calls that ReceiveFromSocket made since the last reset (the poll
// thread's reading ahead is not counted).
int CountReceiveSystemCalls();
// The bytes the poll thread read ahead for the socket that no receive took yet.
int CountBytesReadAhead(SocketId socket);
// Closes the socket so that its peer sees the connection reset instead of an orderly end.
void CloseWithReset(SocketId socket);

// No forced failures, no send limits and no send or receive calls counted.
void ResetSocketTesting();

}  // namespace platform::test_surface
