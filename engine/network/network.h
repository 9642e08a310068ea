// The network: socket handles over TCP with their events delivered as window messages,
// length-prefixed records through a receive ring and a send ring per socket, and the orderly
// close. Every call returns at once while the network is not started.
#pragma once

#include <cstdint>

struct SocketEntry;

// Closes every socket and ends the network system (shut-down).
int StopNetwork();
// Closes sockets that failed or lost their connection (closeFinished 1), then serves the
// sockets' pending events in turn within a budget of about 2 ms; called by the pump.
int PumpNetworkMessages(int closeFinished);
// The window procedure's answer to a socket event message.
intptr_t DispatchSocketEvent(uintptr_t wParam, intptr_t lParam);

// Takes the pending connections of the listening socket into the table, several at a time
// (a full table closes them): 1, 0 when an entry cannot be allocated, -1 otherwise.
int AcceptNetWork(SocketEntry* listening);
// Receives what has arrived of the incoming records into the socket's receive ring.
int RecvSocket(int handle);
// Sends what is queued in the socket's send ring as records.
int SendSocket(int handle);
// While the peer is connected, waits up to a second each for the rest of an incoming record
// and for the queued bytes to go out; then closes the connection.
int CloseTcpHandle(int handle);
int DeleteUdpHandle(int handle);

// The error code of the last failed network call.
int GetLastNetworkError();
// Logs "ネットワークログ。<text>[<last error>]"; returns -1.
int LogNetworkError(const char* format, ...) __attribute__((format(printf, 1, 2)));
