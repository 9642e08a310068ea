// What a record costs over a loopback TCP connection: queued on one connection, sent with
// SendSocket and received with RecvSocket on the other, against the same bytes through the
// plain socket calls (the limit the rings can approach); and what one receive call costs on
// a connection whose peer keeps sending small records (the call takes a bounded share).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/network/network.h"
#include "engine/network/network_state.h"
#include "engine/network/network_testing.h"
#include "platform/net/net.h"
#include "platform/net/net_testing.h"

namespace {

struct LoopbackPair {
    platform::SocketId sender = platform::kNoSocket;
    platform::SocketId receiver = platform::kNoSocket;
};

// A connected pair of TCP sockets on the loopback address, made once.
const LoopbackPair& Pair() {
    static LoopbackPair pair = [] {
        LoopbackPair made;
        network_testing::StartNetwork(false);
        platform::SocketAddress address;
        platform::ResolveHostName("127.0.0.1", platform::AddressFamily::IPv4, &address);
        platform::SocketId listener = platform::OpenStreamSocket(platform::AddressFamily::IPv4);
        platform::BindSocket(listener, address);
        platform::ListenOnSocket(listener, 1);
        platform::GetSocketAddress(listener, &address);
        made.sender = platform::OpenStreamSocket(platform::AddressFamily::IPv4);
        platform::ConnectSocket(made.sender, address);
        made.receiver = platform::AcceptConnection(listener, nullptr);
        platform::CloseSocket(listener);
        return made;
    }();
    return pair;
}

void BM_RecordThroughTheRings(benchmark::State& state) {
    static const int sender = network_testing::AdoptConnection(Pair().sender);
    static const int receiver = network_testing::AdoptConnection(Pair().receiver);
    int size = static_cast<int>(state.range(0));
    std::string data(static_cast<size_t>(size), 'r');
    std::string out(static_cast<size_t>(size), '\0');
    SocketEntry* received = GetSocketEntry(receiver);
    for (auto _ : state) {
        network_testing::QueueSocketBytes(sender, data.data(), size);
        while (received->recvCompleteBytes < size) {
            SendSocket(sender);
            RecvSocket(receiver);
        }
        network_testing::TakeReceivedBytes(receiver, out.data(), size);
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_RecordThroughTheRings)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);

void BM_PlainSocketCopy(benchmark::State& state) {
    const LoopbackPair& pair = Pair();
    platform::SelectSocketEvents(pair.sender, nullptr, 0, 0);  // non-blocking, as the rings' sockets
    platform::SelectSocketEvents(pair.receiver, nullptr, 0, 0);
    int size = static_cast<int>(state.range(0));
    std::string data(static_cast<size_t>(size), 'p');
    std::string out(static_cast<size_t>(size), '\0');
    for (auto _ : state) {
        int sent = 0, received = 0;
        while (received < size) {
            if (sent < size) {
                int now = platform::SendOnSocket(pair.sender, data.data() + sent, size - sent);
                if (now > 0) sent += now;
            }
            int now =
                platform::ReceiveFromSocket(pair.receiver, out.data() + received, size - received, false);
            if (now > 0) received += now;
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_PlainSocketCopy)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);

void BM_ReceiveCallOnAFloodOfSmallRecords(benchmark::State& state) {
    static int engineSide = -1;
    static platform::SocketId peer = platform::kNoSocket;
    if (engineSide < 0) {
        Pair();  // starts the network
        platform::SocketId socket;
        platform::test_surface::OpenSocketPair(&socket, &peer);
        platform::SelectSocketEvents(peer, nullptr, 0, 0);
        engineSide = network_testing::AdoptConnection(socket);
    }
    std::string records;
    for (int i = 0; i < 4096; ++i) records += std::string("\x01\0\0\0", 4) + "r";
    std::string out(records.size(), '\0');
    SocketEntry* entry = GetSocketEntry(engineSide);
    int64_t received = 0;
    size_t offset = 0;  // the records stay whole across sends that take part of them
    for (auto _ : state) {
        state.PauseTiming();
        int sent =
            platform::SendOnSocket(peer, records.data() + offset, static_cast<int>(records.size() - offset));
        if (sent > 0) offset = (offset + static_cast<size_t>(sent)) % records.size();
        state.ResumeTiming();
        RecvSocket(engineSide);
        received += entry->recvCompleteBytes;
        network_testing::TakeReceivedBytes(engineSide, out.data(), static_cast<int>(out.size()));
    }
    state.counters["records_per_call"] =
        benchmark::Counter(static_cast<double>(received), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReceiveCallOnAFloodOfSmallRecords);

}  // namespace
