// The socket table: events from the window, accepting connections, the orderly close, the
// per-frame pump and the shut-down.
#include "engine/network/network.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/network/network_state.h"
#include "platform/os/os.h"

NetworkState Network;
int (*NetworkClock)() = GetMillisecondCount;
int64_t ReceiveRingTotalLimit = kReceiveRingTotalLimit;

namespace {

constexpr int kCloseWaitMilliseconds = 1000;
constexpr uint32_t kConnectionEvents =
    platform::kSocketEventRead | platform::kSocketEventWrite | platform::kSocketEventClose;
// The most connections one accept event takes off the listening socket's backlog.
constexpr int kAcceptsPerEvent = 16;

// The running pump call's budget: the performance-counter reading at which its time ends, and
// the records it may still serve.
int64_t budgetEnd = 0;
int budgetRecords = 0;
bool pumping = false;  // a pump call runs

SocketEntry* FindEntryOfSocket(platform::SocketId socket) {
    auto found = Network.entryOfSocket.find(socket);
    return found == Network.entryOfSocket.end() ? nullptr : found->second;
}

// Milliseconds since a reading of the 31-bit clock, across its wrap.
int MillisecondsSince(int start) {
    return (NetworkClock() - start) & 0x7FFFFFFF;
}

// The port as the address structure holds it: network byte order read as a number.
int NetworkOrderPort(uint16_t port) {
    return ((port & 0xFF) << 8) | (port >> 8);
}

void StartPumpBudget() {
    budgetEnd = platform::GetPerformanceCounter() +
                platform::GetPerformanceFrequency() * kPumpBudgetMicroseconds / 1000000;
    budgetRecords = kPumpBudgetRecords;
}

bool PumpBudgetSpent() {
    return budgetRecords <= 0 || platform::GetPerformanceCounter() >= budgetEnd;
}

void QueueReady(SocketEntry* entry) {
    if (entry->ready) return;
    entry->ready = 1;
    entry->readyNext = nullptr;
    entry->readyPrev = Network.readyLast;
    (Network.readyLast != nullptr ? Network.readyLast->readyNext : Network.readyFirst) = entry;
    Network.readyLast = entry;
}

void UnqueueReady(SocketEntry* entry) {
    if (!entry->ready) return;
    (entry->readyPrev != nullptr ? entry->readyPrev->readyNext : Network.readyFirst) = entry->readyNext;
    (entry->readyNext != nullptr ? entry->readyNext->readyPrev : Network.readyLast) = entry->readyPrev;
    entry->readyNext = entry->readyPrev = nullptr;
    entry->ready = 0;
}

// Serves the queued sockets in turn from the front while the budget lasts. A turn that left
// data waiting posted the read event again, which queues the socket at the back once the
// queue has been gone through.
void ServeReadySockets() {
    while (!PumpBudgetSpent()) {
        if (Network.readyFirst == nullptr && (PumpNetworkWindow() != 0 || Network.readyFirst == nullptr)) return;
        SocketEntry* entry = Network.readyFirst;
        UnqueueReady(entry);
        ChargePumpRecords(1);  // a turn that takes nothing still counts, so the loop ends
        int handle = entry->node.handle;
        if (entry->acceptMissed) {
            entry->acceptMissed = 0;
            AcceptNetWork(entry);
        }
        if (entry->receiveMissed) {
            entry->receiveMissed = 0;
            RecvSocket(handle);
        }
        if (entry->sendMissed) {
            entry->sendMissed = 0;
            SendSocket(handle);
        }
    }
}

// Closes the connections that failed, and the lost ones whose received records were all
// taken (the close does not wait for either); drained receive rings give their memory back.
void CloseFinishedConnections() {
    std::vector<SocketEntry*> watched;
    watched.swap(Network.closeWatch);
    for (SocketEntry* entry : watched) entry->watched = 0;
    // a close frees only its own entry, so the others in the list stay valid
    for (SocketEntry* entry : watched) {
        if (!entry->inUse || entry->isUdp) continue;
        ShrinkDrainedReceiveRing(entry);
        bool lost = !entry->connected && entry->closePending && entry->closeWhenLost;
        bool taken = entry->recvCompleteBytes == 0 && !entry->receiveMissed;
        if ((entry->failed || (lost && taken)) && !PumpBudgetSpent()) {
            CloseTcpHandle(entry->node.handle);
        } else if (entry->failed || lost || entry->recvRing.capacity > kReceiveRingFloor) {
            WatchForClose(entry);
        }
    }
}

// Takes one pending connection: true when the backlog may hold more. A full table takes the
// newcomer and closes it at once, so the listening socket is armed again all the same.
bool AcceptOne(SocketEntry* listening, int* result) {
    platform::SocketAddress peer;
    platform::SocketId socket = platform::AcceptConnection(listening->socket, &peer);
    if (socket == platform::kNoSocket) {
        // nothing more waiting is the end of the backlog, not a failure
        if (platform::GetLastSocketError() != platform::kSocketErrorWouldBlock)
            *result = LogNetworkError("acceptに失敗しました");
        return false;
    }
    int slot = FindFreeConnectionSlot();
    if (slot < 0) {
        platform::CloseSocket(socket);
        *result = WriteLogText("空きソケットデータがなかったので accept を拒否しました \n");
        return true;
    }
    SocketEntry* entry = AddSocketEntry(slot);
    if (entry == nullptr) {
        platform::CloseSocket(socket);
        WriteLogText("ソケット用のメモリの確保に失敗しました\n");
        *result = 0;
        return false;
    }
    entry->ipv6 = listening->ipv6;
    entry->connected = 1;
    SetEntrySocket(entry, socket);
    if (entry->ipv6)
        std::memcpy(entry->addressV6, peer.bytes, sizeof entry->addressV6);
    else
        std::memcpy(entry->addressV4, peer.bytes, sizeof entry->addressV4);
    entry->port = NetworkOrderPort(peer.port);

    if (!platform::SelectSocketEvents(entry->socket, Network.networkWindow, kSocketEventMessage,
                                      kConnectionEvents)) {
        *result = LogNetworkError("WSAAsyncSelectのエラー in AcceptNetWork");
        RemoveSocketEntry(entry);
        return false;
    }
    AdvanceCheckIdCounter();
    *result = 1;
    return true;
}

// Waits while the peer is still connected, for the rest of an incoming record and then for
// the queued bytes to go out, each at most waitLimit milliseconds; then closes the connection.
void CloseConnection(SocketEntry* entry, int waitLimit) {
    int handle = entry->node.handle;
    PumpNetworkWindow();
    // a failed or lost connection takes no receive or send, so there is nothing to wait for
    auto peerConnected = [entry] { return entry->connected && !entry->closePending && !entry->failed; };
    int start = NetworkClock();
    while (entry->recvRemaining != 0 && peerConnected() && MillisecondsSince(start) < waitLimit) {
        if (PumpNetworkWindow() != 0) break;
        RecvSocket(handle);
    }
    start = NetworkClock();
    while (entry->sendRing.used > 0 && peerConnected() && MillisecondsSince(start) < waitLimit) {
        if (PumpNetworkWindow() != 0) break;
        SendSocket(handle);
    }
    RemoveSocketEntry(entry);
}

}  // namespace

int FindFreeConnectionSlot() {
    for (int slot = 0; slot < kConnectionSlotCount; ++slot) {
        if (Network.sockets[slot] == nullptr) return slot;
    }
    return -1;
}

SocketEntry* GetSocketEntry(int handle) {
    return FindHandleRecord(handle, SocketHandle, Network.sockets, kSocketSlotCount);
}

SocketEntry* AddSocketEntry(int slot) {
    auto* entry = static_cast<SocketEntry*>(TV_ALLOC_ZERO(sizeof(SocketEntry)));
    if (entry == nullptr) return nullptr;
    entry->inUse = 1;
    entry->recordMode = Network.recordModeOff == 0;
    entry->closeWhenLost = Network.keepLostSockets == 0;
    entry->socket = platform::kNoSocket;
    entry->checkId = Network.checkIdCounter;
    AddHandleChainNode(&Network.socketChainHead, &entry->node,
                       MakeHandleValue(SocketHandle, entry->checkId, slot), entry);
    Network.sockets[slot] = entry;
    Network.socketCount += 1;
    return entry;
}

void AdvanceCheckIdCounter() {
    Network.checkIdCounter = NextHandleCheckId(Network.checkIdCounter);
}

void SetEntrySocket(SocketEntry* entry, platform::SocketId socket) {
    if (entry->socket != platform::kNoSocket) Network.entryOfSocket.erase(entry->socket);
    entry->socket = socket;
    if (socket != platform::kNoSocket) Network.entryOfSocket[socket] = entry;
}

void RemoveSocketEntry(SocketEntry* entry) {
    RemoveHandleChainNode(&entry->node);
    UnqueueReady(entry);
    if (entry->watched)
        Network.closeWatch.erase(std::find(Network.closeWatch.begin(), Network.closeWatch.end(), entry));
    if (entry->socket != platform::kNoSocket) {
        platform::SelectSocketEvents(entry->socket, nullptr, 0, 0);
        platform::CloseSocket(entry->socket);
        SetEntrySocket(entry, platform::kNoSocket);
    }
    Network.receiveRingBytes -= entry->recvRing.capacity;
    FreeRingBuffer(&entry->recvRing);
    FreeRingBuffer(&entry->sendRing);
    Network.sockets[HandleSlot(entry->node.handle)] = nullptr;
    Network.socketCount -= 1;
    TV_FREE(entry);
}

void ChargePumpRecords(int records) {
    budgetRecords -= records;
}

int PumpRecordsLeft() {
    return pumping ? budgetRecords : kPumpBudgetRecords;
}

bool IsLostConnectionError(int error) {
    return error == platform::kSocketErrorConnectionReset || error == platform::kSocketErrorConnectionAborted ||
           error == platform::kSocketErrorTimedOut;
}

void MarkConnectionLost(SocketEntry* entry) {
    entry->connected = 0;
    entry->closePending = 1;
    WatchForClose(entry);
}

void MarkConnectionFailed(SocketEntry* entry) {
    entry->failed = 1;
    WatchForClose(entry);
}

void WatchForClose(SocketEntry* entry) {
    if (entry->watched) return;
    entry->watched = 1;
    Network.closeWatch.push_back(entry);
}

int PumpNetworkWindow() {
    platform::Window* window = Network.networkWindow;
    if (window == nullptr) return 0;
    // The queue hands out messages from its front only, so the network window's messages
    // are taken while they lead it; those behind another window's message wait for the
    // engine's pump, which dispatches them to the same procedure.
    // Within a pump call, taking them counts against its budget too; those left wait in the queue.
    platform::Message message;
    while (platform::IsWindowAlive(window) && !(pumping && PumpBudgetSpent()) &&
           platform::TakeWindowMessage(&message, false) && message.window == window) {
        platform::TakeWindowMessage(&message, true);
        platform::TranslateKeyMessage(message);
        platform::DispatchWindowMessage(message);
    }
    return platform::IsWindowAlive(window) ? 0 : -1;
}

intptr_t DispatchSocketEvent(uintptr_t wParam, intptr_t lParam) {
    if (!Network.initialised) return 0;
    SocketEntry* entry = FindEntryOfSocket(wParam);
    if (entry == nullptr) {
        WriteLogText("通信エラー No.1\n");
        return 0;
    }
    uint32_t event = static_cast<uint32_t>(lParam) & 0xFFFF;
    uint32_t error = (static_cast<uint32_t>(lParam) >> 16) & 0xFFFF;
    if (entry->isUdp) {
        if (event == platform::kSocketEventRead) entry->udpReadReady = 1;
        if (event == platform::kSocketEventWrite) entry->udpWriteReady = 1;
        return 1;
    }
    // the work an event asks for waits for the pump's turn, within its budget
    switch (event) {
        case platform::kSocketEventRead:
            entry->receiveMissed = 1;
            QueueReady(entry);
            break;
        case platform::kSocketEventWrite:
            entry->sendMissed = 1;
            QueueReady(entry);
            break;
        case platform::kSocketEventAccept:
            entry->acceptMissed = 1;
            QueueReady(entry);
            break;
        case platform::kSocketEventConnect:
            if (error == 0) entry->connected = 1;
            break;
        case platform::kSocketEventClose:
            MarkConnectionLost(entry);
            break;
        default:
            break;
    }
    return 1;
}

int AcceptNetWork(SocketEntry* listening) {
    if (!Network.initialised) return -1;
    if (listening == nullptr || Network.sockets[kListeningSlot] == nullptr) return -1;
    // a connect flood is taken several at a time, not one per trip through the poll thread
    int result = -1;
    for (int taken = 0; taken < kAcceptsPerEvent && AcceptOne(listening, &result); ++taken) {
    }
    return result;
}

int CloseTcpHandle(int handle) {
    if (!Network.initialised) return -1;
    SocketEntry* entry = GetSocketEntry(handle);
    if (entry == nullptr || entry->isUdp || !entry->inUse) return -1;
    CloseConnection(entry, kCloseWaitMilliseconds);
    return 0;
}

int DeleteUdpHandle(int handle) {
    if (!Network.initialised) return -1;
    SocketEntry* entry = GetSocketEntry(handle);
    if (entry == nullptr || !entry->isUdp) return -1;
    RemoveSocketEntry(entry);
    return 0;
}

int PumpNetworkMessages(int closeFinished) {
    if (!Network.initialised || Network.networkWindow == nullptr) return 0;
    StartPumpBudget();
    pumping = true;
    if (closeFinished == 1) CloseFinishedConnections();
    if (PumpNetworkWindow() == 0) ServeReadySockets();
    pumping = false;
    return 0;
}

int StopNetwork() {
    if (!Network.initialised) return 0;
    WriteLogText("ネットワーク関連の終了処理を行います \n");
    // The closes' waits only note events (no pump call serves them now), so no connection is
    // accepted meanwhile; and all the waits together last at most as long as one.
    int start = NetworkClock();
    while (Network.socketChainHead.next != &Network.socketChainTail) {
        auto* entry = static_cast<SocketEntry*>(Network.socketChainHead.next->record);
        if (entry->isUdp)
            RemoveSocketEntry(entry);
        else
            CloseConnection(entry, std::max(0, kCloseWaitMilliseconds - MillisecondsSince(start)));
    }
    if (Network.networkWindow != nullptr) {
        platform::PostWindowMessage(Network.networkWindow, platform::WM_CLOSE, 0, 0);
        if (!Network.networkWindowClosed) PumpNetworkWindow();
    }
    Network = NetworkState{};
    platform::StopSockets();
    WriteLogText("ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

int GetLastNetworkError() {
    return platform::GetLastSocketError();
}

int LogNetworkError(const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return WriteLogFormat("ネットワークログ。%s[%d]", text, GetLastNetworkError());
}
