// The poll thread: watches the sockets whose events are armed and posts each event to its
// window as a message. It touches nothing of the engine; the game's thread sees the event
// when its pump takes the message. The watch is an epoll set that each change of a record
// updates, so a wake costs what happened, not the number of sockets.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/net/net_internal.h"
#include "platform/window/window.h"

namespace platform::net_detail {

namespace {

// Never destroyed: a process may end with the service still started.
std::thread* pollThread = nullptr;
int watchDescriptor = -1;  // the epoll set
int wakeDescriptor = -1;   // an event counter that breaks the wait
bool stopping = false;     // guarded by the table lock
constexpr uint64_t kWakeTag = kNoSocket;  // the wake counter's tag in the set; no socket has it
constexpr int kEventsPerWait = 256;

// What to wait for on a socket now; 0 leaves it out of the set.
uint32_t InterestOf(const SocketRecord& record) {
    // a connection broken behind read-ahead bytes is watched no more either
    if (record.events == 0 || record.broken || record.inboxError != 0) return 0;
    if (record.listening) return record.acceptArmed ? uint32_t{EPOLLIN} : 0;
    if (record.connecting) return EPOLLOUT;
    if (record.stream && !record.connected) return 0;  // nothing happens on it before its connect
    uint32_t interest = 0;
    // Reading is watched edge-triggered for as long as read events are selected, so arming
    // and disarming the read event changes no watch (no system call per receive): an edge
    // that comes while it is not armed is kept as pending.
    if ((record.events & kSocketEventRead) && !record.readEnded && !record.inboxEnded)
        interest |= EPOLLIN | EPOLLET | (record.stream ? uint32_t{EPOLLRDHUP} : 0);
    // without read events the close is seen by the peer's end of sending alone
    if (record.stream && record.closeArmed && !record.readEnded && !(record.events & kSocketEventRead))
        interest |= EPOLLRDHUP;
    if (record.writeArmed && record.sendLimit != 0) interest |= EPOLLOUT;
    return interest;
}

int PendingError(int descriptor) {
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
    return error;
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
void ServeStreamInput(SocketId socket, SocketRecord* record, uint32_t happened) {
    char byte;
    ssize_t peeked = ::recv(record->descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
        if (record->readArmed) {
            PostSocketEvent(socket, *record, kSocketEventRead, 0);
            record->readArmed = false;
        } else if (record->events & kSocketEventRead) {
            record->readPending = true;  // a receive re-arms it and hears of this at once
        } else if (happened & (EPOLLRDHUP | EPOLLHUP)) {
            PostClose(socket, record, 0);  // data that nobody reads: only the end counts
        }
    } else if (peeked == 0) {
        PostClose(socket, record, 0);
    } else if (errno != EAGAIN && errno != EINTR) {
        PostClose(socket, record, SocketErrorOf(errno));
        record->broken = true;
    }
}

// Whether the poll thread reads ahead for the socket: a connected stream with read events
// selected whose reading has not ended.
bool ReadsAhead(const SocketRecord& record) {
    return record.stream && record.connected && (record.events & kSocketEventRead) && !record.readEnded &&
           !record.broken && !record.inboxEnded && record.inboxError == 0;
}

// Reads what waits on a stream that reads ahead into its inbox, until the socket is drained,
// the inbox is full, or the peer's end or an error came.
void FillInbox(SocketRecord* record, uint32_t happened) {
    static uint8_t piece[kInboxLimit];  // the poll thread's alone
    // after new data alone, a read that left room took all there was (more brings a new
    // edge); after an end or an error, reading goes on until it is found
    bool toTheEnd = (happened & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    for (;;) {
        size_t room = kInboxLimit - record->inbox.Size();
        record->inboxFull = room == 0;
        if (record->inboxFull) return;
        ssize_t got = ::recv(record->descriptor, piece, room, MSG_DONTWAIT);
        if (got > 0) {
            record->inbox.Append(piece, static_cast<size_t>(got));
            if (static_cast<size_t>(got) < room && !toTheEnd) return;
        } else if (got == 0) {
            record->inboxEnded = true;
            return;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (happened & EPOLLERR) record->inboxError = SocketErrorOf(PendingError(record->descriptor));
            return;
        } else if (errno != EINTR) {
            record->inboxError = SocketErrorOf(errno);
            return;
        }
    }
}

// A stream that reads ahead: what waits goes into its inbox and is told as a read event; an
// end or error behind it is told once a receive took the inbox's last byte.
void ServeReadAhead(SocketId socket, SocketRecord* record, uint32_t happened) {
    FillInbox(record, happened);
    if (!record->inbox.Empty()) {
        if (record->readArmed) {
            PostSocketEvent(socket, *record, kSocketEventRead, 0);
            record->readArmed = false;
        } else {
            record->readPending = true;  // a receive re-arms it and hears of this at once
        }
    } else if (record->inboxEnded || record->inboxError != 0) {
        PostClose(socket, record, record->inboxError);
        record->broken = record->inboxError != 0;
    }
}

void Serve(SocketId socket, SocketRecord* record, uint32_t happened) {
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
        if (happened & EPOLLERR) PendingError(record->descriptor);  // taken, so it stops reporting
        if ((happened & EPOLLIN) && record->readArmed) {
            PostSocketEvent(socket, *record, kSocketEventRead, 0);
            record->readArmed = false;
        } else if (happened & EPOLLIN) {
            record->readPending = true;
        }
    } else if (ReadsAhead(*record) && (happened & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
        if (happened & (EPOLLRDHUP | EPOLLHUP)) record->peerEnded = true;
        ServeReadAhead(socket, record, happened);
        if (record->inboxError != 0) return;  // nothing more is offered to a broken connection
    } else if (happened & EPOLLERR) {
        PostClose(socket, record, SocketErrorOf(PendingError(record->descriptor)));
        record->broken = true;
        return;
    } else if (happened & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) {
        if (happened & (EPOLLRDHUP | EPOLLHUP)) record->peerEnded = true;
        ServeStreamInput(socket, record, happened);
    }
    // after a hang-up the send tells what went wrong (and a fatal error stops the watch)
    if ((happened & (EPOLLOUT | EPOLLHUP)) && record->writeArmed && record->sendLimit != 0) {
        PostSocketEvent(socket, *record, kSocketEventWrite, 0);
        record->writeArmed = false;
    }
}

void PollLoop() {
    epoll_event happened[kEventsPerWait];
    for (;;) {
        int count = ::epoll_wait(watchDescriptor, happened, kEventsPerWait, -1);
        if (count < 0) continue;  // interrupted
        for (int i = 0; i < count; ++i) {
            // the lock is taken per event, so the game's thread never waits behind a whole batch
            TableLock().StandBackForWaiters();
            std::lock_guard guard(TableLock());
            if (stopping) return;
            SocketId socket = happened[i].data.u64;
            if (socket == kWakeTag) {
                uint64_t counter;
                while (::read(wakeDescriptor, &counter, sizeof counter) > 0) {
                }
                continue;
            }
            // closed meanwhile (ids are never reused, so a found one is the same socket)
            auto found = Table().find(socket);
            if (found == Table().end()) continue;
            Serve(socket, &found->second, happened[i].events);
            UpdateWatch(socket, &found->second);
        }
    }
}

void WakePollThread() {
    uint64_t one = 1;
    ssize_t written = ::write(wakeDescriptor, &one, sizeof one);
    (void)written;  // a full counter wakes the thread all the same
}

}  // namespace

void PostSocketEvent(SocketId socket, const SocketRecord& record, uint32_t event, int error) {
    intptr_t word = static_cast<intptr_t>((static_cast<uint32_t>(error & 0xFFFF) << 16) | event);
    PostWindowMessage(record.window, record.message, socket, word);
}

void PostClose(SocketId socket, SocketRecord* record, int error) {
    if (record->closeArmed) PostSocketEvent(socket, *record, kSocketEventClose, error);
    record->closeArmed = false;
    record->readArmed = false;
    record->readEnded = true;
}

bool UpdateWatch(SocketId socket, SocketRecord* record) {
    uint32_t interest = InterestOf(*record);
    if (watchDescriptor < 0 || interest == record->watched) return false;
    epoll_event event{};
    event.events = interest;
    event.data.u64 = socket;
    int operation = record->watched == 0 ? EPOLL_CTL_ADD : interest == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (::epoll_ctl(watchDescriptor, operation, record->descriptor, &event) != 0) return false;
    record->watched = interest;
    return true;
}

void StopWatching(SocketRecord* record) {
    if (watchDescriptor >= 0 && record->watched != 0)
        ::epoll_ctl(watchDescriptor, EPOLL_CTL_DEL, record->descriptor, nullptr);
    record->watched = 0;
}

bool StartPollThread() {
    watchDescriptor = ::epoll_create1(EPOLL_CLOEXEC);
    wakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeTag;
    if (watchDescriptor < 0 || wakeDescriptor < 0 ||
        ::epoll_ctl(watchDescriptor, EPOLL_CTL_ADD, wakeDescriptor, &wake) != 0) {
        if (watchDescriptor >= 0) ::close(watchDescriptor);
        if (wakeDescriptor >= 0) ::close(wakeDescriptor);
        watchDescriptor = wakeDescriptor = -1;
        return false;
    }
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
    ::close(watchDescriptor);
    wakeDescriptor = watchDescriptor = -1;
}

}  // namespace platform::net_detail
