// The network's test surface. Nothing in the engine starts the network or makes a socket;
// these calls do it the way a starter would, so that tests and the fuzz target drive the
// layer for real: the network window (its procedure hands socket events to
// DispatchSocketEvent and notes its own end), the listening socket, outgoing connections and
// datagram sockets, and the bytes an application would queue and take.
#pragma once

#include "platform/net/net.h"

namespace network_testing {

// Starts the socket service and marks the network started, with a hidden network window
// when withWindow (without one no event arrives: the caller drives the calls itself).
// 0, or -1 on failure.
int StartNetwork(bool withWindow);

// A listening socket on the loopback address with a port of the system's choosing, taken
// into the listening slot: its handle, or -1. *port receives the port.
int ListenOnLoopback(platform::AddressFamily family, int* port);
// A connection to a loopback port in a free slot: its handle, or -1. Its connect event
// makes it connected.
int ConnectToLoopback(platform::AddressFamily family, int port);
// A datagram socket bound to the loopback address in a free slot: its handle, or -1.
int OpenLoopbackDatagram(int* port);
// A connected stream socket taken into a free slot as a connection: its handle, or -1.
int AdoptConnection(platform::SocketId socket);

// Appends bytes to a connection's send ring (SendSocket sends them): 0, or -1.
int QueueSocketBytes(int handle, const void* data, int size);
// Takes up to capacity bytes of completely received records out of the receive ring:
// the bytes taken, or -1.
int TakeReceivedBytes(int handle, void* buffer, int capacity);

}  // namespace network_testing
