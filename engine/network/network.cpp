// The socket table: events from the window, accepting connections, the orderly close, the
// per-frame pump and the shut-down.
#include "engine/network/network.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/network/network_state.h"

NetworkState Network;
int (*NetworkClock)() = GetMillisecondCount;
int64_t ReceiveRingTotalLimit = kReceiveRingTotalLimit;

namespace {

constexpr int kCloseWaitMilliseconds = 1000;
constexpr uint32_t kConnectionEvents =
    platform::kSocketEventRead | platform::kSocketEventWrite | platform::kSocketEventClose;

// The outermost PumpNetworkWindow call running now, and how deep the calls are nested.
uint64_t pumpRound = 0;
int pumpDepth = 0;

SocketEntry* FindEntryOfSocket(platform::SocketId socket) {
    for (HandleChain* node = Network.socketChainHead.next;
         node != nullptr && node != &Network.socketChainTail; node = node->next) {
        auto* entry = static_cast<SocketEntry*>(node->record);
        if (entry->socket == socket) return entry;
    }
    return nullptr;
}

// Milliseconds since a reading of the 31-bit clock, across its wrap.
int MillisecondsSince(int start) {
    return (NetworkClock() - start) & 0x7FFFFFFF;
}

// The port as the address structure holds it: network byte order read as a number.
int NetworkOrderPort(uint16_t port) {
    return ((port & 0xFF) << 8) | (port >> 8);
}

// A read event of a socket that this pump round already handed one: the receive that served
// the first saw data still waiting and posted it. It is noted for the next pump instead of
// served, since a peer that keeps sending would make every receive post another.
bool DeferRepeatedReadEvent(const platform::Message& message) {
    if (message.message != kSocketEventMessage ||
        (static_cast<uint32_t>(message.lParam) & 0xFFFF) != platform::kSocketEventRead)
        return false;
    SocketEntry* entry = FindEntryOfSocket(message.wParam);
    if (entry == nullptr || entry->isUdp) return false;
    if (entry->readEventRound != pumpRound) {
        entry->readEventRound = pumpRound;
        return false;
    }
    entry->receiveMissed = 1;
    return true;
}

// Serves the read and write events that came while a receive or send was running.
void ServeMissedEvents(SocketEntry* entry) {
    int handle = entry->node.handle;
    if (entry->receiveMissed) {
        entry->receiveMissed = 0;
        RecvSocket(handle);
    }
    if (entry->sendMissed) {
        entry->sendMissed = 0;
        SendSocket(handle);
    }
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

void RemoveSocketEntry(SocketEntry* entry) {
    RemoveHandleChainNode(&entry->node);
    if (entry->socket != platform::kNoSocket) {
        platform::SelectSocketEvents(entry->socket, nullptr, 0, 0);
        platform::CloseSocket(entry->socket);
    }
    Network.receiveRingBytes -= entry->recvRing.capacity;
    FreeRingBuffer(&entry->recvRing);
    FreeRingBuffer(&entry->sendRing);
    Network.sockets[HandleSlot(entry->node.handle)] = nullptr;
    Network.socketCount -= 1;
    TV_FREE(entry);
}

int PumpNetworkWindow() {
    platform::Window* window = Network.networkWindow;
    if (window == nullptr) return 0;
    // The queue hands out messages from its front only, so the network window's messages
    // are taken while they lead it; those behind another window's message wait for the
    // engine's pump, which dispatches them to the same procedure.
    if (pumpDepth++ == 0) ++pumpRound;
    platform::Message message;
    while (platform::IsWindowAlive(window) && platform::TakeWindowMessage(&message, false) &&
           message.window == window) {
        platform::TakeWindowMessage(&message, true);
        if (DeferRepeatedReadEvent(message)) continue;
        platform::TranslateKeyMessage(message);
        platform::DispatchWindowMessage(message);
    }
    --pumpDepth;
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
    switch (event) {
        case platform::kSocketEventRead:
            RecvSocket(entry->node.handle);
            break;
        case platform::kSocketEventWrite:
            SendSocket(entry->node.handle);
            break;
        case platform::kSocketEventAccept:
            return AcceptNetWork(entry);
        case platform::kSocketEventConnect:
            if (error == 0) entry->connected = 1;
            break;
        case platform::kSocketEventClose:
            entry->connected = 0;
            entry->closePending = 0;
            break;
        default:
            break;
    }
    return 1;
}

int AcceptNetWork(SocketEntry* listening) {
    if (!Network.initialised) return -1;
    PumpNetworkWindow();
    if (listening == nullptr || Network.sockets[kListeningSlot] == nullptr) return -1;

    int slot = FindFreeConnectionSlot();
    if (slot < 0) return WriteLogText("空きソケットデータがなかったので accept を拒否しました \n");
    SocketEntry* entry = AddSocketEntry(slot);
    if (entry == nullptr) {
        WriteLogText("ソケット用のメモリの確保に失敗しました\n");
        return 0;
    }
    entry->ipv6 = listening->ipv6;
    entry->connected = 1;

    platform::SocketAddress peer;
    entry->socket = platform::AcceptConnection(listening->socket, &peer);
    if (entry->socket == platform::kNoSocket) {
        LogNetworkError("acceptに失敗しました");
        RemoveSocketEntry(entry);
        return -1;
    }
    if (entry->ipv6)
        std::memcpy(entry->addressV6, peer.bytes, sizeof entry->addressV6);
    else
        std::memcpy(entry->addressV4, peer.bytes, sizeof entry->addressV4);
    entry->port = NetworkOrderPort(peer.port);

    if (!platform::SelectSocketEvents(entry->socket, Network.networkWindow, kSocketEventMessage,
                                      kConnectionEvents)) {
        LogNetworkError("WSAAsyncSelectのエラー in AcceptNetWork");
        RemoveSocketEntry(entry);
        return -1;
    }
    AdvanceCheckIdCounter();
    return 1;
}

int CloseTcpHandle(int handle) {
    if (!Network.initialised) return -1;
    SocketEntry* entry = GetSocketEntry(handle);
    if (entry == nullptr || entry->isUdp || !entry->inUse) return -1;
    PumpNetworkWindow();

    // A failed socket takes no receive or send, so there is nothing to wait for.
    int start = NetworkClock();
    while (entry->recvRemaining != 0 && !entry->failed && MillisecondsSince(start) < kCloseWaitMilliseconds) {
        if (PumpNetworkWindow() != 0) break;
        RecvSocket(handle);
    }
    start = NetworkClock();
    while (entry->sendRing.used > 0 && !entry->failed && MillisecondsSince(start) < kCloseWaitMilliseconds) {
        if (PumpNetworkWindow() != 0) break;
        SendSocket(handle);
    }

    RemoveSocketEntry(entry);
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
    if (closeFinished == 1) {
        // new connections join at the front, so the walk never meets them
        HandleChain* next = nullptr;
        for (HandleChain* node = Network.socketChainHead.next; node != &Network.socketChainTail;
             node = next) {
            next = node->next;
            auto* entry = static_cast<SocketEntry*>(node->record);
            if (!entry->inUse) continue;
            ServeMissedEvents(entry);
            if (entry->failed || (!entry->connected && entry->closePending && entry->closeWhenLost))
                CloseTcpHandle(node->handle);
        }
    }
    PumpNetworkWindow();
    return 0;
}

int StopNetwork() {
    if (!Network.initialised) return 0;
    WriteLogText("ネットワーク関連の終了処理を行います \n");
    for (int slot = 0; slot < kSocketSlotCount; ++slot) {
        SocketEntry* entry = Network.sockets[slot];
        if (entry == nullptr) continue;
        int handle = MakeHandleValue(SocketHandle, entry->checkId, slot);
        if (entry->isUdp)
            DeleteUdpHandle(handle);
        else
            CloseTcpHandle(handle);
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
