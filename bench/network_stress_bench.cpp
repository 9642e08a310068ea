// The network pump against hostile peers over real loopback sockets: the engine's side pumps
// at 60 Hz as a game's frame would and answers ping records, while in each scenario peers on
// threads of their own flood it, trickle bytes, chatter on thousands of connections or never
// read. A good peer beside them measures its round trip. Per scenario: the longest pump call,
// the good peer's worst round trip, and the resident memory the process kept once the
// peers left (the pump closes their lost connections). Peers talk to 127.0.0.1 only, and each
// scenario runs a bounded time and ends by itself.
//
// Each scenario checks its whole result, and stops with an error naming what fell short: the
// good peer got every ping answered, as sent; every peer that reads nothing back (all but the
// large no-read ones, which the pump may cut off) had each whole record it sent taken by the
// application, counted by the bytes its sends took; and the pump served what its budget says:
// no call served more records than it, and a call that left sockets waiting before its time
// was up served all of it (a turn of a connection counts as a record too, and one takes at
// least a record of each connection's; so at least the budget less those turns); and once the
// peers left, the pump closed every one of their connections (connections_left is 0).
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
#include <unordered_map>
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
// at most, frames pumped after the peers left, while the pump takes what they sent and closes
// their connections
constexpr auto kLeaveTime = std::chrono::seconds(15);
constexpr auto kPingPeriod = std::chrono::milliseconds(50);
constexpr auto kPingTimeout = std::chrono::seconds(3);
constexpr int kEchoBacklogLimit = 1 << 20;  // the application stops answering a peer that reads nothing
// A flood peer's send buffer: small, so that what it sent is taken soon after it stops (the
// system would let it grow to megabytes, which the pump takes tens of seconds to reach); the
// engine's socket stays full all the same.
constexpr int kFloodSendBuffer = 16 * 1024;

// The pump's budget, as the README gives it: a call serves at most this many records (its
// connections' turns count as a record each), and stops taking more once this time is up.
constexpr int kRecordBudget = 8192;
constexpr double kBudgetMilliseconds = 2;

enum class Kind { Flood, Trickle, Chatter, NoRead };

struct Scenario {
    Kind kind;
    int peers;
};

// The payload of the records each kind of peer sends, and of the good peer's ping.
constexpr int kFloodPayload = 1, kChatterPayload = 20, kLargePayload = 4000, kPingPayload = 5;
constexpr int kPrefixBytes = 4;

int PayloadOf(Kind kind) {
    return kind == Kind::Flood ? kFloodPayload : kind == Kind::NoRead ? kLargePayload : kChatterPayload;
}

// What a peer sent: its local port (the engine's entry knows it by that), and the bytes its
// sends took.
struct PeerSent {
    int port = 0;
    int64_t bytes = 0;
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

int LocalPort(int descriptor) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    return ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) == 0 ? ntohs(address.sin_port)
                                                                                           : 0;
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
                     std::atomic<int>* connected, std::vector<PeerSent>* sentByPeer) {
    std::vector<int> sockets;
    Clock::time_point connectEnd = Clock::now() + kConnectTime;
    while (static_cast<int>(sockets.size()) < scenario.peers && Clock::now() < connectEnd && !*stop) {
        int descriptor = ConnectPeer(port, false);
        if (descriptor >= 0 && scenario.kind == Kind::Flood)
            ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &kFloodSendBuffer, sizeof kFloodSendBuffer);
        if (descriptor >= 0) sockets.push_back(descriptor);
        // the listening backlog is short: wait for the engine to take each batch
        if (sockets.size() % 32 == 0)
            while (*accepted < static_cast<int>(sockets.size()) && Clock::now() < connectEnd && !*stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    *connected = static_cast<int>(sockets.size());

    std::string flood;
    for (int i = 0; i < 4096; ++i) flood += Record(std::string(kFloodPayload, 'x'));
    const std::string chatter = Record(std::string(kChatterPayload, 'c'));
    const std::string large = Record("P" + std::string(kLargePayload - 1, 'n'));
    std::vector<size_t> offsets(sockets.size(), 0);  // how far into its stream each peer is
    std::vector<PeerSent>& sent = *sentByPeer;
    sent.assign(sockets.size(), PeerSent{});
    for (size_t i = 0; i < sockets.size(); ++i) sent[i].port = LocalPort(sockets[i]);
    const auto took = [&sent](size_t peer, ssize_t bytes) {
        if (bytes > 0) sent[peer].bytes += bytes;
        return bytes;
    };
    Clock::time_point nextTick = Clock::now();
    int tick = 0;
    while (!*stop) {
        switch (scenario.kind) {
            case Kind::Flood:
            case Kind::NoRead: {
                const std::string& stream = scenario.kind == Kind::Flood ? flood : large;
                for (size_t i = 0; i < sockets.size(); ++i) {
                    ssize_t now = took(i, ::send(sockets[i], stream.data() + offsets[i], stream.size() - offsets[i],
                                                 MSG_NOSIGNAL));
                    if (now > 0) offsets[i] = (offsets[i] + static_cast<size_t>(now)) % stream.size();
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
                    // a chatter record the socket takes only in part goes on from there next time
                    const size_t size = scenario.kind == Kind::Chatter ? chatter.size() - offsets[i] : 1;
                    ssize_t now = took(i, ::send(sockets[i], chatter.data() + offsets[i], size, MSG_NOSIGNAL));
                    if (now > 0) offsets[i] = (offsets[i] + static_cast<size_t>(now)) % chatter.size();
                }
                ++tick;
                break;
            }
        }
    }
    for (int descriptor : sockets) ::close(descriptor);
}

// What the good peer saw: its local port, its worst round trip, the pings answered with
// their own bytes, and those that were not (no answer within the timeout, or other bytes).
struct GoodPeerResult {
    std::atomic<int> port{0};
    std::atomic<int64_t> worstMicroseconds{0};
    std::atomic<int> answered{0};
    std::atomic<int> unanswered{0};
};

// The good peer: a ping record every 50 ms, each waiting for its answer. A ping still waiting
// when the frames end is not counted.
void RunGoodPeer(int port, const std::atomic<bool>* stop, GoodPeerResult* result) {
    int descriptor = ConnectPeer(port, true);
    if (descriptor < 0) return;
    result->port = LocalPort(descriptor);
    const std::string ping = Record("Pping");
    static_assert(sizeof "Pping" - 1 == kPingPayload);
    while (!*stop) {
        Clock::time_point sent = Clock::now();
        if (::send(descriptor, ping.data(), ping.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ping.size())) break;
        size_t received = 0;
        char answer[64];
        while (received < ping.size() && Clock::now() - sent < kPingTimeout && !*stop) {
            pollfd wait{descriptor, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) continue;
            ssize_t now = ::recv(descriptor, answer + received, sizeof answer - received, 0);
            if (now <= 0) break;
            received += static_cast<size_t>(now);
        }
        if (*stop && received < ping.size()) break;  // the frames that would answer have ended
        if (ping.compare(0, std::string::npos, answer, received) == 0)
            ++result->answered;
        else
            ++result->unanswered;
        int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
        result->worstMicroseconds = std::max<int64_t>(result->worstMicroseconds, took);
        std::this_thread::sleep_until(sent + kPingPeriod);
    }
    ::close(descriptor);
}

// What the frames saw: the longest pump call and those over 50 ms; the payload bytes the
// application took, by the peer's port; and the records pump calls served: the most any call
// served, and the fewest served by a call that left sockets waiting before its time was up;
// and, while the scenario's peers all do their part, how many calls left sockets waiting.
struct FrameStats {
    double longestPumpMilliseconds = 0;
    int callsOver50 = 0;
    int hostilePayload = 1;                      // of each record of the hostile peers
    const std::atomic<int>* goodPort = nullptr;  // the good peer's, whose records are pings
    std::unordered_map<int, int64_t> takenByPort;
    int64_t mostRecords = 0;
    int64_t fewestRecordsLeavingWork = -1;
    double fewestRecordsCallMilliseconds = 0;
    bool fullScenario = false;
    int scenarioCalls = 0, scenarioCallsLeavingWork = 0;
};

// The port of the peer of an entry, which keeps it in network order.
int PeerPort(const SocketEntry* entry) {
    return ((entry->port & 0xFF) << 8) | ((entry->port >> 8) & 0xFF);
}

// The application's part of a frame: every ping record is answered as it came, while the
// peer takes what it is sent. The payload bytes taken are added up by the peer's port; the
// records taken.
int64_t AnswerPings(FrameStats* stats) {
    static std::vector<char> bytes;
    int64_t records = 0;
    for (HandleChain* node = Network.socketChainHead.next; node != nullptr && node != &Network.socketChainTail;
         node = node->next) {
        auto* entry = static_cast<SocketEntry*>(node->record);
        if (entry->recvCompleteBytes == 0) continue;
        bytes.resize(static_cast<size_t>(entry->recvCompleteBytes));
        int taken = network_testing::TakeReceivedBytes(node->handle, bytes.data(), static_cast<int>(bytes.size()));
        if (taken > 0) {
            const int port = PeerPort(entry);
            stats->takenByPort[port] += taken;
            records += taken / (port == *stats->goodPort ? kPingPayload : stats->hostilePayload);
        }
        if (taken <= 0 || bytes[0] != 'P' || entry->sendRing.used > kEchoBacklogLimit) continue;
        network_testing::QueueSocketBytes(node->handle, bytes.data(), taken);
        SendSocket(node->handle);
    }
    return records;
}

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
        const bool leftWork = Network.readyFirst != nullptr;
        // the records the pump call completed are taken in its frame
        const int64_t records = AnswerPings(stats);
        stats->mostRecords = std::max(stats->mostRecords, records);
        // the call measured here took at least as long as the pump's own clock says
        if (leftWork && took < kBudgetMilliseconds &&
            (stats->fewestRecordsLeavingWork < 0 || records < stats->fewestRecordsLeavingWork)) {
            stats->fewestRecordsLeavingWork = records;
            stats->fewestRecordsCallMilliseconds = took;
        }
        stats->scenarioCalls += stats->fullScenario;
        stats->scenarioCallsLeavingWork += stats->fullScenario && leftWork;
        nextFrame += kFrame;
        if (nextFrame > Clock::now())
            std::this_thread::sleep_until(nextFrame);
        else
            nextFrame = Clock::now();
    }
}

// In a flood a turn reads 512 bytes, 102 records, and charges one more for itself: a call
// that spent its record budget served about 99 % of it in records. Shorter turns (an
// inbox the poll thread has not filled again yet) charge more; less than this is no flood.
constexpr double kFloodShareOfBudget = 0.9;

// "" when the scenario's whole result is what it must be, else what fell short, naming the side
// (left: the connections still open once the peers left).
std::string ScenarioFault(Scenario scenario, const FrameStats& stats, const GoodPeerResult& good,
                          const std::vector<PeerSent>& sent, int left) {
    char text[256];
    if (left != 0) {
        std::snprintf(
            text, sizeof text, "the pump: %d connections of peers that left were still open %lld s after",
            left,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kLeaveTime).count()));
        return text;
    }
    if (good.unanswered > 0 || good.answered == 0) {
        std::snprintf(text, sizeof text, "the good peer: %d of %d pings were not answered with their own bytes",
                      good.unanswered.load(), good.unanswered + good.answered);
        return text;
    }
    if (stats.mostRecords > kRecordBudget) {
        std::snprintf(text, sizeof text, "the pump: a call served %lld records, more than its budget of %d",
                      static_cast<long long>(stats.mostRecords), kRecordBudget);
        return text;
    }
    if (scenario.kind == Kind::Flood && stats.fewestRecordsLeavingWork >= 0 &&
        stats.fewestRecordsLeavingWork < kFloodShareOfBudget * kRecordBudget) {
        std::snprintf(text, sizeof text,
                      "the pump: a call of %.2f ms left sockets waiting with %lld records served, not its budget"
                      " of %d less its turns",
                      stats.fewestRecordsCallMilliseconds, static_cast<long long>(stats.fewestRecordsLeavingWork),
                      kRecordBudget);
        return text;
    }
    if (scenario.kind == Kind::Flood && stats.scenarioCallsLeavingWork * 2 < stats.scenarioCalls) {
        std::snprintf(text, sizeof text,
                      "the flood peers: only %d of %d pump calls left sockets waiting: they did not flood it",
                      stats.scenarioCallsLeavingWork, stats.scenarioCalls);
        return text;
    }
    if (scenario.kind == Kind::NoRead) return "";  // they close on answers they never read: the rest is cut off
    int64_t allRecords = 0;
    for (const PeerSent& peer : sent) allRecords += peer.bytes / (stats.hostilePayload + kPrefixBytes);
    for (size_t i = 0; i < sent.size(); ++i) {
        const int64_t records = sent[i].bytes / (stats.hostilePayload + kPrefixBytes);
        auto found = stats.takenByPort.find(sent[i].port);
        const int64_t taken = found == stats.takenByPort.end() ? 0 : found->second / stats.hostilePayload;
        if (taken != records) {
            std::snprintf(text, sizeof text, "peer %zu of %zu: %lld of the %lld whole records it sent were taken", i,
                          sent.size(), static_cast<long long>(taken), static_cast<long long>(records));
            return text;
        }
        // the pump takes its turns round robin: a flood peer that sent much less than an equal share did not flood
        if (scenario.kind == Kind::Flood && records * 2 * static_cast<int64_t>(sent.size()) < allRecords) {
            std::snprintf(text, sizeof text,
                          "flood peer %zu of %zu: it sent %lld records, not near an equal share of all %lld",
                          i, sent.size(), static_cast<long long>(records), static_cast<long long>(allRecords));
            return text;
        }
    }
    return "";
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
        std::vector<PeerSent> sent;
        std::thread hostile(RunHostilePeers, scenario, port, &accepted, &stopHostile, &connected, &sent);
        GoodPeerResult good;
        FrameStats stats;
        stats.hostilePayload = PayloadOf(scenario.kind);
        stats.goodPort = &good.port;
        // the peers come in while the frames run
        RunFrames(kConnectTime, &stats, [&] {
            accepted = Network.socketCount - 1;
            return accepted >= scenario.peers || connected > 0;
        });
        std::thread goodPeer(RunGoodPeer, port, &stopGood, &good);
        stats.fullScenario = scenario.kind == Kind::Flood;
        RunFrames(kScenarioTime, &stats, [] { return false; });
        stats.fullScenario = false;
        stopGood = true;
        goodPeer.join();
        double residentPeak = ResidentMegabytes();
        stopHostile = true;
        hostile.join();
        // the peers left: their connections are closed by the pump once what they sent was taken
        RunFrames(kLeaveTime, &stats, [] { return Network.socketCount == 1; });
        double residentAfter = ResidentMegabytes();
        int left = Network.socketCount - 1;
        NetworkClock = PassingClock;
        StopNetwork();
        NetworkClock = GetMillisecondCount;

        state.counters["peers"] = connected.load();
        state.counters["longest_pump_ms"] = stats.longestPumpMilliseconds;
        state.counters["pumps_over_50ms"] = stats.callsOver50;
        state.counters["good_peer_worst_rtt_ms"] = static_cast<double>(good.worstMicroseconds) / 1000.0;
        state.counters["rss_peak_growth_mb"] = residentPeak - residentBefore;
        state.counters["rss_growth_after_mb"] = residentAfter - residentBefore;
        state.counters["connections_left"] = left;
        const std::string fault = ScenarioFault(scenario, stats, good, sent, left);
        if (!fault.empty()) {
            state.SkipWithError(fault.c_str());
            break;
        }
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
