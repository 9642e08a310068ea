// The network pump against hostile peers over real loopback sockets: the engine's side pumps
// at 60 Hz as a game's frame would and answers ping records, while in each scenario peers on
// threads of their own flood it, trickle bytes, chatter on thousands of connections or never
// read. A good peer beside them measures its round trip. Per scenario: the longest pump call,
// the good peer's worst round trip, and the resident memory the process kept once the
// peers left (the pump closes their lost connections). Peers talk to 127.0.0.1 only, and each
// scenario runs a bounded time and ends by itself.
//
//   SDL_VIDEODRIVER=offscreen build/bench/bench_network_stress
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/time.h"
#include "engine/network/network.h"
#include "engine/network/network_state.h"
#include "engine/network/network_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFrame = std::chrono::microseconds(16667);
constexpr auto kScenarioTime = std::chrono::seconds(4);
constexpr auto kConnectTime = std::chrono::seconds(20);  // at most, for the peers to get in
constexpr auto kLeaveTime = std::chrono::seconds(2);     // frames pumped after the peers left
constexpr auto kPingPeriod = std::chrono::milliseconds(50);
constexpr auto kPingTimeout = std::chrono::seconds(3);
constexpr int kEchoBacklogLimit = 1 << 20;  // the application stops answering a peer that reads nothing

enum class Kind { Flood, Trickle, Chatter, NoRead };

struct Scenario {
    Kind kind;
    int peers;
};

// The shut-down is not measured here (the tests bound it): its waits pass at once.
int PassingClock() {
    static int now = 0;
    return now += 1000;
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double ResidentMegabytes() {
    long pages = 0, resident = 0;
    if (FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(file);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string Record(const std::string& data) {
    uint32_t length = static_cast<uint32_t>(data.size());
    char prefix[4] = {static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                      static_cast<char>(length >> 24)};
    return std::string(prefix, 4) + data;
}

// A peer's plain socket to the engine's port; -1 on failure.
int ConnectPeer(int port, bool blocking) {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return -1;
    int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    if (!blocking) ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    return descriptor;
}

// The hostile peers of a scenario, all on one thread: connect (a batch at a time, as the
// engine takes them), do their part until told to stop, then leave.
void RunHostilePeers(Scenario scenario, int port, const std::atomic<int>* accepted, const std::atomic<bool>* stop,
                     std::atomic<int>* connected) {
    std::vector<int> sockets;
    Clock::time_point connectEnd = Clock::now() + kConnectTime;
    while (static_cast<int>(sockets.size()) < scenario.peers && Clock::now() < connectEnd && !*stop) {
        int descriptor = ConnectPeer(port, false);
        if (descriptor >= 0) sockets.push_back(descriptor);
        // the listening backlog is short: wait for the engine to take each batch
        if (sockets.size() % 32 == 0)
            while (*accepted < static_cast<int>(sockets.size()) && Clock::now() < connectEnd && !*stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    *connected = static_cast<int>(sockets.size());

    std::string flood;
    for (int i = 0; i < 4096; ++i) flood += Record("x");
    const std::string chatter = Record(std::string(20, 'c'));
    const std::string large = Record("P" + std::string(3999, 'n'));
    std::vector<size_t> offsets(sockets.size(), 0);  // how far into its stream each peer is
    Clock::time_point nextTick = Clock::now();
    int tick = 0;
    while (!*stop) {
        switch (scenario.kind) {
            case Kind::Flood:
            case Kind::NoRead: {
                const std::string& stream = scenario.kind == Kind::Flood ? flood : large;
                for (size_t i = 0; i < sockets.size(); ++i) {
                    ssize_t sent = ::send(sockets[i], stream.data() + offsets[i], stream.size() - offsets[i],
                                          MSG_NOSIGNAL);
                    if (sent > 0) offsets[i] = (offsets[i] + static_cast<size_t>(sent)) % stream.size();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                break;
            }
            case Kind::Trickle:
            case Kind::Chatter: {
                // a byte a second of a record, or a 20-byte record every 100 ms, spread over the period
                auto period = scenario.kind == Kind::Trickle ? std::chrono::milliseconds(1000)
                                                             : std::chrono::milliseconds(100);
                constexpr int kSlices = 20;
                nextTick += period / kSlices;
                std::this_thread::sleep_until(nextTick);
                for (size_t i = static_cast<size_t>(tick % kSlices); i < sockets.size(); i += kSlices) {
                    if (scenario.kind == Kind::Chatter) {
                        ::send(sockets[i], chatter.data(), chatter.size(), MSG_NOSIGNAL);
                    } else {
                        ::send(sockets[i], chatter.data() + offsets[i], 1, MSG_NOSIGNAL);
                        offsets[i] = (offsets[i] + 1) % chatter.size();
                    }
                }
                ++tick;
                break;
            }
        }
    }
    for (int descriptor : sockets) ::close(descriptor);
}

// The good peer: a ping record every 50 ms, each waiting for its answer; the worst round trip.
void RunGoodPeer(int port, const std::atomic<bool>* stop, std::atomic<int64_t>* worstMicroseconds) {
    int descriptor = ConnectPeer(port, true);
    if (descriptor < 0) return;
    const std::string ping = Record("Pping");
    while (!*stop) {
        Clock::time_point sent = Clock::now();
        if (::send(descriptor, ping.data(), ping.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ping.size())) break;
        size_t received = 0;
        char answer[64];
        while (received < ping.size() && Clock::now() - sent < kPingTimeout && !*stop) {
            pollfd wait{descriptor, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) continue;
            ssize_t now = ::recv(descriptor, answer, sizeof answer, 0);
            if (now <= 0) break;
            received += static_cast<size_t>(now);
        }
        if (*stop) break;  // the frames that would answer have ended
        int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
        *worstMicroseconds = std::max<int64_t>(*worstMicroseconds, took);
        std::this_thread::sleep_until(sent + kPingPeriod);
    }
    ::close(descriptor);
}

// The application's part of a frame: every ping record is answered as it came, while the
// peer takes what it is sent.
void AnswerPings() {
    static std::vector<char> bytes;
    for (HandleChain* node = Network.socketChainHead.next; node != nullptr && node != &Network.socketChainTail;
         node = node->next) {
        auto* entry = static_cast<SocketEntry*>(node->record);
        if (entry->recvCompleteBytes == 0) continue;
        bytes.resize(static_cast<size_t>(entry->recvCompleteBytes));
        int taken = network_testing::TakeReceivedBytes(node->handle, bytes.data(), static_cast<int>(bytes.size()));
        if (taken <= 0 || bytes[0] != 'P' || entry->sendRing.used > kEchoBacklogLimit) continue;
        network_testing::QueueSocketBytes(node->handle, bytes.data(), taken);
        SendSocket(node->handle);
    }
}

struct FrameStats {
    double longestPumpMilliseconds = 0;
    int callsOver50 = 0;
};

// Frames at 60 Hz until the time is up (or the condition holds).
template <typename Done>
void RunFrames(Clock::duration time, FrameStats* stats, Done done) {
    Clock::time_point end = Clock::now() + time;
    Clock::time_point nextFrame = Clock::now();
    while (Clock::now() < end && !done()) {
        Clock::time_point start = Clock::now();
        PumpNetworkMessages(1);
        double took = Milliseconds(Clock::now() - start);
        stats->longestPumpMilliseconds = std::max(stats->longestPumpMilliseconds, took);
        stats->callsOver50 += took > 50;
        AnswerPings();
        nextFrame += kFrame;
        if (nextFrame > Clock::now())
            std::this_thread::sleep_until(nextFrame);
        else
            nextFrame = Clock::now();
    }
}

void BM_HostilePeers(benchmark::State& state, Scenario scenario) {
    RaiseDescriptorLimit();
    for (auto _ : state) {
        if (network_testing::StartNetwork(true) != 0) {
            state.SkipWithError("the network did not start");
            return;
        }
        int port = 0;
        network_testing::ListenOnLoopback(platform::AddressFamily::IPv4, &port);
        double residentBefore = ResidentMegabytes();

        std::atomic<int> accepted{0}, connected{0};
        std::atomic<bool> stopHostile{false}, stopGood{false};
        std::atomic<int64_t> worstRoundTrip{0};
        std::thread hostile(RunHostilePeers, scenario, port, &accepted, &stopHostile, &connected);
        FrameStats stats;
        // the peers come in while the frames run
        RunFrames(kConnectTime, &stats, [&] {
            accepted = Network.socketCount - 1;
            return accepted >= scenario.peers || connected > 0;
        });
        std::thread good(RunGoodPeer, port, &stopGood, &worstRoundTrip);
        RunFrames(kScenarioTime, &stats, [] { return false; });
        stopGood = true;
        good.join();
        double residentPeak = ResidentMegabytes();
        stopHostile = true;
        hostile.join();
        // the peers left: their connections are closed by the pump
        RunFrames(kLeaveTime, &stats, [] { return Network.socketCount == 1; });
        double residentAfter = ResidentMegabytes();
        int left = Network.socketCount - 1;
        NetworkClock = PassingClock;
        StopNetwork();
        NetworkClock = GetMillisecondCount;

        state.counters["peers"] = connected.load();
        state.counters["longest_pump_ms"] = stats.longestPumpMilliseconds;
        state.counters["pumps_over_50ms"] = stats.callsOver50;
        state.counters["good_peer_worst_rtt_ms"] = static_cast<double>(worstRoundTrip) / 1000.0;
        state.counters["rss_peak_growth_mb"] = residentPeak - residentBefore;
        state.counters["rss_growth_after_mb"] = residentAfter - residentBefore;
        state.counters["connections_left"] = left;
    }
}

BENCHMARK_CAPTURE(BM_HostilePeers, flood_5, Scenario{Kind::Flood, 5})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_HostilePeers, flood_20, Scenario{Kind::Flood, 20})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_HostilePeers, flood_50, Scenario{Kind::Flood, 50})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_HostilePeers, trickle_2000, Scenario{Kind::Trickle, 2000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_HostilePeers, chatter_3000, Scenario{Kind::Chatter, 3000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_HostilePeers, large_no_read_10, Scenario{Kind::NoRead, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
