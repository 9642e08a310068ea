// The socket calls over POSIX sockets, the socket table and the error codes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/net/net.h"
#include "platform/net/net_internal.h"
#include "platform/net/net_testing.h"

namespace platform {

using net_detail::SocketRecord;
using net_detail::UpdateWatch;
using test_surface::SocketOperation;

namespace {

thread_local int lastError = 0;
int startCount = 0;
SocketId nextSocketId = 1;
int forcedFailures[static_cast<int>(SocketOperation::Count)] = {};
std::atomic<int> sendCalls{0};
std::atomic<int> receiveSystemCalls{0};

bool FailWithErrno() {
    return net_detail::FailWithError(net_detail::SocketErrorOf(errno));
}

// The failure result of the calls that count bytes.
int FailCount(int error) {
    net_detail::FailWithError(error);
    return -1;
}

// The forced failure of the operation, taken once; true when the call must fail.
bool TakeForcedFailure(SocketOperation operation) {
    int& error = forcedFailures[static_cast<int>(operation)];
    if (error == 0) return false;
    lastError = error;
    error = 0;
    return true;
}

// The descriptor of a live socket, or -1. Descriptors close only on the game's thread,
// so one found here stays valid for the caller's system call.
int FindDescriptor(SocketId socket) {
    std::lock_guard guard(net_detail::TableLock());
    auto found = net_detail::Table().find(socket);
    if (found == net_detail::Table().end()) {
        net_detail::FailWithError(kSocketErrorNotASocket);
        return -1;
    }
    return found->second.descriptor;
}


// Runs a step on a live record under the table lock (after the system call is done).
template <typename Step>
void WithRecord(SocketId socket, Step step) {
    std::lock_guard guard(net_detail::TableLock());
    auto found = net_detail::Table().find(socket);
    if (found != net_detail::Table().end()) step(&found->second);
}

// A small send goes out at once instead of waiting for the peer to acknowledge the one
// before it: a record's length and its data are two sends, and the wait would hold up each.
void SendWithoutDelay(int descriptor) {
    int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

SocketId AddRecord(const SocketRecord& record) {
    std::lock_guard guard(net_detail::TableLock());
    SocketId socket = nextSocketId++;
    net_detail::Table()[socket] = record;
    return socket;
}

SocketId OpenSocket(AddressFamily family, int type) {
    if (!net_detail::CheckStarted() || TakeForcedFailure(SocketOperation::Open)) return kNoSocket;
    int descriptor = ::socket(family == AddressFamily::IPv6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        FailWithErrno();
        return kNoSocket;
    }
    if (type == SOCK_STREAM) SendWithoutDelay(descriptor);
    SocketRecord record;
    record.descriptor = descriptor;
    record.stream = type == SOCK_STREAM;
    return AddRecord(record);
}

socklen_t ToSystemAddress(const SocketAddress& address, sockaddr_storage* out) {
    std::memset(out, 0, sizeof *out);
    if (address.family == AddressFamily::IPv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(address.port);
        std::memcpy(&v6->sin6_addr, address.bytes, 16);
        return sizeof *v6;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(address.port);
    std::memcpy(&v4->sin_addr, address.bytes, 4);
    return sizeof *v4;
}

void FromSystemAddress(const sockaddr_storage& in, SocketAddress* address) {
    *address = SocketAddress{};
    if (in.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(in);
        address->family = AddressFamily::IPv6;
        address->port = ntohs(v6.sin6_port);
        std::memcpy(address->bytes, &v6.sin6_addr, 16);
    } else if (in.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(in);
        address->port = ntohs(v4.sin_port);
        std::memcpy(address->bytes, &v4.sin_addr, 4);
    }
}

}  // namespace

namespace net_detail {

bool FailWithError(int error) {
    lastError = error;
    return false;
}

bool CheckStarted() {
    return startCount > 0 || FailWithError(kSocketErrorNotStarted);
}

TableMutex& TableLock() {
    static TableMutex lock;
    return lock;
}

std::map<SocketId, SocketRecord>& Table() {
    static std::map<SocketId, SocketRecord> table;
    return table;
}

int SocketErrorOf(int errnoValue) {
    switch (errnoValue) {
        case EINTR:
            return kSocketErrorInterrupted;
        case EBADF:
            return kSocketErrorBadSocket;
        case EACCES:
        case EPERM:
            return kSocketErrorAccessDenied;
        case EFAULT:
            return kSocketErrorBadAddress;
        case EINVAL:
            return kSocketErrorInvalidArgument;
        case EMFILE:
        case ENFILE:
            return kSocketErrorTooManySockets;
        case EAGAIN:
        case EINPROGRESS:
            return kSocketErrorWouldBlock;
        case EALREADY:
            return kSocketErrorAlreadyInProgress;
        case ENOTSOCK:
            return kSocketErrorNotASocket;
        case EMSGSIZE:
            return kSocketErrorMessageTooLong;
        case EAFNOSUPPORT:
            return kSocketErrorFamilyNotSupported;
        case EADDRINUSE:
            return kSocketErrorAddressInUse;
        case EADDRNOTAVAIL:
            return kSocketErrorAddressNotAvailable;
        case ENETUNREACH:
            return kSocketErrorNetworkUnreachable;
        case ECONNABORTED:
            return kSocketErrorConnectionAborted;
        case ECONNRESET:
        case EPIPE:
            return kSocketErrorConnectionReset;
        case ENOBUFS:
        case ENOMEM:
            return kSocketErrorNoBufferSpace;
        case EISCONN:
            return kSocketErrorAlreadyConnected;
        case ENOTCONN:
            return kSocketErrorNotConnected;
        case ESHUTDOWN:
            return kSocketErrorShutDown;
        case ETIMEDOUT:
            return kSocketErrorTimedOut;
        case ECONNREFUSED:
            return kSocketErrorConnectionRefused;
        case EHOSTUNREACH:
            return kSocketErrorHostUnreachable;
        default:
            return kSocketErrorNetworkDown;  // anything else: the network failed us
    }
}

void RearmRead(SocketId socket, SocketRecord* record, bool drained, bool ended) {
    if (!(record->events & kSocketEventRead) || record->readEnded || record->broken) return;
    if (record->inbox.Empty() && (record->inboxEnded || record->inboxError != 0)) {
        // everything before the end or the error was taken
        PostClose(socket, record, record->inboxError);
        record->broken = record->inboxError != 0;
        record->readPending = false;
        UpdateWatch(socket, record);
        return;
    }
    // once the peer ended, only what waits now is left to read
    auto dataWaits = [record] {
        int waiting = 0;
        return !record->inbox.Empty() || (ioctl(record->descriptor, FIONREAD, &waiting) == 0 && waiting > 0);
    };
    bool more = !ended && (record->peerEnded ? dataWaits()
                                             : record->readPending || !record->inbox.Empty() || (!drained && dataWaits()));
    if (more) {
        PostSocketEvent(socket, *record, kSocketEventRead, 0);
        record->readArmed = false;
    } else if (ended || record->peerEnded) {
        PostClose(socket, record, 0);  // all the data was taken and no more comes
    } else {
        record->readArmed = true;
    }
    record->readPending = false;
    UpdateWatch(socket, record);
}

// An error after which the connection carries nothing more: the socket is marked broken, so
// it is watched no more and no event comes for it again.
bool IsFatalStreamError(int errnoValue) {
    return errnoValue == ECONNRESET || errnoValue == EPIPE || errnoValue == ECONNABORTED || errnoValue == ETIMEDOUT;
}

}  // namespace net_detail

bool StartSockets() {
    if (startCount == 0 && !net_detail::StartPollThread())
        return net_detail::FailWithError(kSocketErrorNetworkDown);
    ++startCount;
    return true;
}

void StopSockets() {
    if (startCount == 0 || --startCount > 0) return;
    net_detail::StopPollThread();
    std::lock_guard guard(net_detail::TableLock());
    for (auto& [socket, record] : net_detail::Table()) ::close(record.descriptor);  // the watch ended with its thread
    net_detail::Table().clear();
}

int GetLastSocketError() {
    return lastError;
}

SocketId OpenStreamSocket(AddressFamily family) {
    return OpenSocket(family, SOCK_STREAM);
}

SocketId OpenDatagramSocket(AddressFamily family) {
    return OpenSocket(family, SOCK_DGRAM);
}

bool CloseSocket(SocketId socket) {
    if (!net_detail::CheckStarted()) return false;
    int descriptor = -1;
    {
        std::lock_guard guard(net_detail::TableLock());
        auto found = net_detail::Table().find(socket);
        if (found == net_detail::Table().end()) return net_detail::FailWithError(kSocketErrorNotASocket);
        descriptor = found->second.descriptor;
        net_detail::StopWatching(&found->second);
        net_detail::Table().erase(found);
    }
    // a wait in progress may still report the socket; what it reports is matched by id
    ::close(descriptor);
    return true;
}

bool BindSocket(SocketId socket, const SocketAddress& address) {
    if (!net_detail::CheckStarted() || TakeForcedFailure(SocketOperation::Bind)) return false;
    int descriptor = FindDescriptor(socket);
    if (descriptor < 0) return false;
    sockaddr_storage system;
    socklen_t length = ToSystemAddress(address, &system);
    return ::bind(descriptor, reinterpret_cast<sockaddr*>(&system), length) == 0 || FailWithErrno();
}

bool ListenOnSocket(SocketId socket, int backlog) {
    if (!net_detail::CheckStarted() || TakeForcedFailure(SocketOperation::Listen)) return false;
    int descriptor = FindDescriptor(socket);
    if (descriptor < 0) return false;
    if (::listen(descriptor, backlog) != 0) return FailWithErrno();
    WithRecord(socket, [socket](SocketRecord* record) {
        record->listening = true;
        UpdateWatch(socket, record);
    });
    return true;
}

bool GetSocketAddress(SocketId socket, SocketAddress* address) {
    if (!net_detail::CheckStarted()) return false;
    int descriptor = FindDescriptor(socket);
    if (descriptor < 0) return false;
    sockaddr_storage system{};
    socklen_t length = sizeof system;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&system), &length) != 0) return FailWithErrno();
    FromSystemAddress(system, address);
    return true;
}

SocketId AcceptConnection(SocketId listener, SocketAddress* peer) {
    if (!net_detail::CheckStarted()) return kNoSocket;
    int descriptor = FindDescriptor(listener);
    if (descriptor < 0) return kNoSocket;
    // each accept call lets the next accept event come
    auto rearm = [listener] {
        WithRecord(listener, [listener](SocketRecord* record) {
            record->acceptArmed = (record->events & kSocketEventAccept) != 0;
            UpdateWatch(listener, record);
        });
    };
    if (TakeForcedFailure(SocketOperation::Accept)) {
        rearm();
        return kNoSocket;
    }
    sockaddr_storage system{};
    socklen_t length = sizeof system;
    int connection;
    do {
        connection = ::accept4(descriptor, reinterpret_cast<sockaddr*>(&system), &length, SOCK_CLOEXEC);
    } while (connection < 0 && errno == EINTR);
    int acceptError = errno;
    rearm();
    if (connection < 0) {
        net_detail::FailWithError(net_detail::SocketErrorOf(acceptError));
        return kNoSocket;
    }
    if (peer != nullptr) FromSystemAddress(system, peer);
    SendWithoutDelay(connection);
    SocketRecord record;
    record.descriptor = connection;
    record.connected = true;
    return AddRecord(record);
}

bool ConnectSocket(SocketId socket, const SocketAddress& address) {
    if (!net_detail::CheckStarted() || TakeForcedFailure(SocketOperation::Connect)) return false;
    int descriptor = FindDescriptor(socket);
    if (descriptor < 0) return false;
    sockaddr_storage system;
    socklen_t length = ToSystemAddress(address, &system);
    int result;
    do {
        result = ::connect(descriptor, reinterpret_cast<sockaddr*>(&system), length);
    } while (result != 0 && errno == EINTR);
    int connectError = result == 0 ? 0 : errno;
    bool inProgress = connectError == EINPROGRESS;
    WithRecord(socket, [&](SocketRecord* record) {
        if (connectError == 0) {
            record->connected = true;
            if (record->events & kSocketEventConnect)
                PostSocketEvent(socket, *record, kSocketEventConnect, 0);
            record->writeArmed = (record->events & kSocketEventWrite) != 0;
        } else if (inProgress) {
            record->connecting = true;
        }
        UpdateWatch(socket, record);
    });
    return connectError == 0 || net_detail::FailWithError(net_detail::SocketErrorOf(connectError));
}

int SendOnSocket(SocketId socket, const void* data, int size) {
    ++sendCalls;
    if (!net_detail::CheckStarted() || TakeForcedFailure(SocketOperation::Send)) return -1;
    if (size < 0) return FailCount(kSocketErrorInvalidArgument);
    int descriptor = FindDescriptor(socket);
    if (descriptor < 0) return -1;
    int allowed = size;
    WithRecord(socket, [&](SocketRecord* record) {
        if (record->sendLimit >= 0) allowed = std::min(allowed, record->sendLimit);
    });
    ssize_t sent = -1;
    int sendError = EAGAIN;
    if (allowed > 0 || size == 0) {
        do {
            sent = ::send(descriptor, data, static_cast<size_t>(allowed), MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        sendError = errno;
    }
    WithRecord(socket, [&](SocketRecord* record) {
        if (sent > 0 && record->sendLimit >= 0) record->sendLimit -= static_cast<int>(sent);
        if (sent < 0 && record->stream && net_detail::IsFatalStreamError(sendError)) {
            record->broken = true;  // a dead peer is not tried again on every write event
        } else if (sent < size && (record->events & kSocketEventWrite)) {
            // a send that could not take everything lets the write event come once there is room
            record->writeArmed = true;
        }
        UpdateWatch(socket, record);
    });
    if (sent < 0) return FailCount(net_detail::SocketErrorOf(sendError));
    return static_cast<int>(sent);
}

namespace {

// The receive system call; errno tells a failure.
ssize_t SystemReceive(int descriptor, void* buffer, int size, bool peek) {
    ++receiveSystemCalls;
    ssize_t received;
    do {
        received = ::recv(descriptor, buffer, static_cast<size_t>(size), peek ? MSG_PEEK : 0);
    } while (received < 0 && errno == EINTR);
    return received;
}

// After a receive system call: a fatal error breaks the stream, and the read event is armed
// again (the caller holds the table lock).
void AfterSystemReceive(SocketId socket, SocketRecord* record, ssize_t received, int receiveError, int size,
                        bool peek) {
    if (received < 0 && record->stream && net_detail::IsFatalStreamError(receiveError)) record->broken = true;
    // a stream receive that did not fill the buffer took all there was: no need to ask what
    // is waiting, as the watch tells of anything that comes meanwhile
    bool drained = record->stream && !peek && received < size;
    bool ended = record->stream && !peek && received == 0 && size > 0;
    if (drained) record->inboxFull = false;  // the poll thread reads ahead again from the next edge
    net_detail::RearmRead(socket, record, drained, ended);
}

// A receive that emptied a full inbox takes the rest it asks for from the socket, with one
// system call, so that a large transfer needs no more calls than without reading ahead. What
// ends the stream there is told as if the poll thread had read it.
void TopUpReceive(SocketRecord* record, void* buffer, int size, int* taken) {
    int wanted = size - *taken;
    ssize_t received = SystemReceive(record->descriptor, static_cast<char*>(buffer) + *taken, wanted, false);
    if (received > 0) {
        *taken += static_cast<int>(received);
    } else if (received == 0) {
        record->inboxEnded = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        record->inboxError = net_detail::SocketErrorOf(errno);
    }
    record->inboxFull = received == wanted;  // less took all there was
}

// A receive on a stream that the poll thread may read ahead for, or whose inbox still holds
// something: the inbox first, with no system call; then what ended the reading; the socket
// itself (which does not block) only when nothing waits in the inbox. The bytes received, or
// -1 with the error code (the caller holds the table lock).
int ReceiveAhead(SocketId socket, SocketRecord* record, void* buffer, int size, bool peek, int* error) {
    if (!record->inbox.Empty()) {
        int taken = static_cast<int>(record->inbox.Take(buffer, static_cast<size_t>(size), peek));
        if (!peek && taken < size && record->inboxFull) TopUpReceive(record, buffer, size, &taken);
        net_detail::RearmRead(socket, record, !record->inboxFull, false);
        return taken;
    }
    if (record->inboxEnded || record->inboxError != 0) {
        net_detail::RearmRead(socket, record, true, false);  // tells the close, once
        *error = record->inboxError;
        return record->inboxError != 0 ? -1 : 0;
    }
    ssize_t received = SystemReceive(record->descriptor, buffer, size, peek);
    int receiveError = errno;
    AfterSystemReceive(socket, record, received, receiveError, size, peek);
    *error = net_detail::SocketErrorOf(receiveError);
    return static_cast<int>(received);
}

}  // namespace

int ReceiveFromSocket(SocketId socket, void* buffer, int size, bool peek) {
    if (!net_detail::CheckStarted() || TakeForcedFailure(SocketOperation::Receive)) return -1;
    if (size < 0) return FailCount(kSocketErrorInvalidArgument);
    int descriptor = -1;
    {
        std::lock_guard guard(net_detail::TableLock());
        auto found = net_detail::Table().find(socket);
        if (found == net_detail::Table().end()) return FailCount(kSocketErrorNotASocket);
        SocketRecord& record = found->second;
        // a stream with read events (so one that does not block) is received from under the
        // lock, so that the poll thread cannot read ahead of this receive meanwhile
        if (net_detail::HoldsReadAhead(record) || (record.stream && (record.events & kSocketEventRead))) {
            int error = 0;
            int received = ReceiveAhead(socket, &record, buffer, size, peek, &error);
            return received >= 0 ? received : FailCount(error);
        }
        descriptor = record.descriptor;
    }
    // a socket that may block is received from outside the lock; descriptors close only on
    // the game's thread, so this one stays valid
    ssize_t received = SystemReceive(descriptor, buffer, size, peek);
    int receiveError = errno;
    WithRecord(socket, [&](SocketRecord* record) {
        AfterSystemReceive(socket, record, received, receiveError, size, peek);
    });
    if (received < 0) return FailCount(net_detail::SocketErrorOf(receiveError));
    return static_cast<int>(received);
}

bool SelectSocketEvents(SocketId socket, Window* window, uint32_t message, uint32_t events) {
    if (!net_detail::CheckStarted() || TakeForcedFailure(SocketOperation::Select)) return false;
    if (window == nullptr && events != 0) return net_detail::FailWithError(kSocketErrorInvalidArgument);
    int descriptor = FindDescriptor(socket);
    if (descriptor < 0) return false;
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) return FailWithErrno();
    WithRecord(socket, [&](SocketRecord* record) {
        record->window = window;
        record->message = message;
        record->events = events;
        record->readArmed = (events & kSocketEventRead) != 0;
        record->acceptArmed = (events & kSocketEventAccept) != 0;
        record->closeArmed = (events & kSocketEventClose) != 0;
        // a socket that can send now tells so at once
        record->writeArmed = (events & kSocketEventWrite) && (record->connected || !record->stream);
        // an unchanged edge-triggered watch tells only of data that comes from now on
        if (!UpdateWatch(socket, record) && record->readArmed) net_detail::RearmRead(socket, record, false, false);
    });
    return true;
}

namespace test_surface {

void FailNextSocketOperation(SocketOperation operation, int error) {
    forcedFailures[static_cast<int>(operation)] = error;
}

void LimitSocketSends(SocketId socket, int bytes) {
    WithRecord(socket, [socket, bytes](SocketRecord* record) {
        record->sendLimit = bytes;
        UpdateWatch(socket, record);
    });
}

int CountSendCalls() {
    return sendCalls;
}

int CountReceiveSystemCalls() {
    return receiveSystemCalls;
}

int CountBytesReadAhead(SocketId socket) {
    std::lock_guard guard(net_detail::TableLock());
    auto found = net_detail::Table().find(socket);
    return found != net_detail::Table().end() ? static_cast<int>(found->second.inbox.Size()) : 0;
}

void CloseWithReset(SocketId socket) {
    int descriptor = FindDescriptor(socket);
    if (descriptor < 0) return;
    linger abortive{1, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    CloseSocket(socket);
}

bool WaitUntilSocketReadable(SocketId socket, uint32_t milliseconds) {
    // the poll thread may take what arrives into the socket's inbox: that counts as well
    constexpr uint32_t kSlice = 5;
    for (uint32_t waited = 0;;) {
        int descriptor = -1;
        {
            std::lock_guard guard(net_detail::TableLock());
            auto found = net_detail::Table().find(socket);
            if (found == net_detail::Table().end()) return false;
            const SocketRecord& record = found->second;
            if (net_detail::HoldsReadAhead(record)) return true;
            descriptor = record.descriptor;
        }
        pollfd entry{descriptor, POLLIN, 0};
        uint32_t slice = std::min(kSlice, milliseconds - waited);
        if (::poll(&entry, 1, static_cast<int>(slice)) > 0) return true;
        waited += slice;
        if (waited >= milliseconds) return false;
    }
}

bool OpenSocketPair(SocketId* first, SocketId* second) {
    if (!net_detail::CheckStarted()) return false;
    int descriptors[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, descriptors) != 0) return FailWithErrno();
    SocketRecord record;
    record.connected = true;
    record.descriptor = descriptors[0];
    *first = AddRecord(record);
    record.descriptor = descriptors[1];
    *second = AddRecord(record);
    return true;
}

void ResetSocketTesting() {
    std::fill(std::begin(forcedFailures), std::end(forcedFailures), 0);
    sendCalls = 0;
    receiveSystemCalls = 0;
    std::lock_guard guard(net_detail::TableLock());
    for (auto& [socket, record] : net_detail::Table()) {
        record.sendLimit = -1;
        UpdateWatch(socket, &record);
    }
}

}  // namespace test_surface

}  // namespace platform
