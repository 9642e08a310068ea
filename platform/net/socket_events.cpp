// The poll thread: watches the sockets whose events are armed and posts each event to its
// window as a message. It touches nothing of the engine; the game's thread sees the event
// when its pump takes the message.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/net/net_internal.h"
#include "platform/window/window.h"

namespace platform::net_detail {

namespace {

// Never destroyed: a process may end with the service still started.
std::thread* pollThread = nullptr;
int wakeDescriptor = -1;  // an event counter that breaks the poll
bool stopping = false;    // guarded by the table lock

// What to wait for on a socket now; 0 leaves it out of the poll.
short InterestOf(const SocketRecord& record) {
    if (record.events == 0 || record.broken) return 0;
    if (record.listening) return record.acceptArmed ? POLLIN : 0;
    if (record.connecting) return POLLOUT;
    if (record.stream && !record.connected) return 0;  // nothing happens on it before its connect
    short interest = 0;
    if (record.readArmed && !record.readEnded) interest |= POLLIN;
    // without read events the close is seen by the peer's end of sending alone
    if (record.stream && record.closeArmed && !record.readEnded && !(record.events & kSocketEventRead))
        interest |= POLLRDHUP;
    if (record.writeArmed && record.sendLimit != 0) interest |= POLLOUT;
    return interest;
}

int PendingError(int descriptor) {
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
    return error;
}

void PostClose(SocketId socket, SocketRecord* record, int error) {
    if (record->closeArmed) PostSocketEvent(socket, *record, kSocketEventClose, error);
    record->closeArmed = false;
    record->readArmed = false;
    record->readEnded = true;
}

void ServeConnecting(SocketId socket, SocketRecord* record) {
    int error = PendingError(record->descriptor);
    record->connecting = false;
    if (record->events & kSocketEventConnect)
        PostSocketEvent(socket, *record, kSocketEventConnect, error == 0 ? 0 : SocketErrorOf(error));
    if (error != 0) {
        record->broken = true;
        return;
    }
    record->connected = true;
    record->writeArmed = (record->events & kSocketEventWrite) != 0;
}

// A stream said something about reading: data (a read event), its end (a close event) or
// a broken connection (a close event with the error).
void ServeStreamInput(SocketId socket, SocketRecord* record) {
    char byte;
    ssize_t peeked = ::recv(record->descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
        if (record->readArmed) {
            PostSocketEvent(socket, *record, kSocketEventRead, 0);
            record->readArmed = false;
        } else {
            PostClose(socket, record, 0);  // data that nobody reads: only the end counts
        }
    } else if (peeked == 0) {
        PostClose(socket, record, 0);
    } else if (errno != EAGAIN && errno != EINTR) {
        PostClose(socket, record, SocketErrorOf(errno));
        record->broken = true;
    }
}

void Serve(SocketId socket, SocketRecord* record, short happened) {
    if (record->listening) {
        if (record->acceptArmed) PostSocketEvent(socket, *record, kSocketEventAccept, 0);
        record->acceptArmed = false;
        return;
    }
    if (record->connecting) {
        ServeConnecting(socket, record);
        return;
    }
    if (!record->stream) {
        if (happened & POLLERR) PendingError(record->descriptor);  // taken, so it stops reporting
        if ((happened & POLLIN) && record->readArmed) {
            PostSocketEvent(socket, *record, kSocketEventRead, 0);
            record->readArmed = false;
        }
    } else if (happened & POLLERR) {
        PostClose(socket, record, SocketErrorOf(PendingError(record->descriptor)));
        record->broken = true;
        return;
    } else if (happened & (POLLIN | POLLRDHUP | POLLHUP)) {
        ServeStreamInput(socket, record);
    }
    // after a hang-up the send tells what went wrong
    if ((happened & (POLLOUT | POLLHUP)) && record->writeArmed && record->sendLimit != 0) {
        PostSocketEvent(socket, *record, kSocketEventWrite, 0);
        record->writeArmed = false;
    }
}

void PollLoop() {
    std::vector<pollfd> watched;
    std::vector<SocketId> sockets;
    for (;;) {
        watched.assign(1, pollfd{wakeDescriptor, POLLIN, 0});
        sockets.assign(1, kNoSocket);
        {
            std::lock_guard guard(TableLock());
            if (stopping) return;
            for (const auto& [socket, record] : Table()) {
                short interest = InterestOf(record);
                if (interest == 0) continue;
                watched.push_back({record.descriptor, interest, 0});
                sockets.push_back(socket);
            }
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) continue;  // interrupted
        if (watched[0].revents) {
            uint64_t count;
            while (::read(wakeDescriptor, &count, sizeof count) > 0) {
            }
        }
        std::lock_guard guard(TableLock());
        for (size_t i = 1; i < watched.size(); ++i) {
            if (watched[i].revents == 0) continue;
            // closed meanwhile, or its descriptor already reused by another socket
            auto found = Table().find(sockets[i]);
            if (found == Table().end() || found->second.descriptor != watched[i].fd) continue;
            Serve(sockets[i], &found->second, watched[i].revents);
        }
    }
}

}  // namespace

void PostSocketEvent(SocketId socket, const SocketRecord& record, uint32_t event, int error) {
    intptr_t word = static_cast<intptr_t>((static_cast<uint32_t>(error & 0xFFFF) << 16) | event);
    PostWindowMessage(record.window, record.message, socket, word);
}

bool StartPollThread() {
    wakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeDescriptor < 0) return false;
    {
        std::lock_guard guard(TableLock());
        stopping = false;
    }
    pollThread = new std::thread(PollLoop);
    return true;
}

void StopPollThread() {
    {
        std::lock_guard guard(TableLock());
        stopping = true;
    }
    WakePollThread();
    pollThread->join();
    delete pollThread;
    pollThread = nullptr;
    ::close(wakeDescriptor);
    wakeDescriptor = -1;
}

void WakePollThread() {
    if (wakeDescriptor < 0) return;
    uint64_t one = 1;
    ssize_t written = ::write(wakeDescriptor, &one, sizeof one);
    (void)written;  // a full counter wakes the thread all the same
}

}  // namespace platform::net_detail
