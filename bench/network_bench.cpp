// What a record costs over a loopback TCP connection: queued on one connection, sent with
// SendSocket and received with RecvSocket on the other, against the same bytes through the
// plain socket calls (the limit the rings can approach); and what one receive call costs on
// a connection whose peer keeps sending small records (the call takes a bounded share).
// Before each is timed, what it receives is checked against what was sent: every byte, in
// order, of as many records as go round the rings twice; and again for a timed record chosen at
// random and the last (bench/timed_rounds.h). The records' bytes differ from one record to the
// next (two sets of bytes in turn, the round's number in the first of them), so that a record
// that lost a part of its bytes does not find them left in the target by the one before. The
// receive calls on the flood are counted too: each reads a turn of 512 bytes, so the timed
// calls together must have completed the records within 512 bytes a call; the checked calls'
// bytes are the flood's, in turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/picture.h"
#include "bench/timed_rounds.h"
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

// Bytes of a record, each telling its place apart from its neighbours'; the other set's each
// the complement of the first's.
std::string RecordBytes(int size, bool other = false) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) ^ (other ? 0xFF : 0));
    return bytes;
}

// The calls of a check give up after this many rounds without all that was sent.
constexpr long kCheckRounds = 1L << 20;

// "" when what came is what was sent, else what the side did wrong. out is spoilt first.
template <typename Pass>
std::string CheckedPass(const std::string& sent, std::string& out, Pass pass) {
    out.assign(sent.size(), '\xA5');
    if (!pass(kCheckRounds)) return "not all of it came within " + std::to_string(kCheckRounds) + " rounds";
    return bench::SequenceDifference(std::vector<char>(out.begin(), out.end()),
                                     std::vector<char>(sent.begin(), sent.end()), 0, "byte");
}

// One record queued on the sender, then sent and received until it is complete (for at most
// the given rounds; -1 without end), and taken: false when it did not come whole.
bool RecordThroughTheRings(int sender, int receiver, const std::string& data, std::string& out, long rounds) {
    const int size = static_cast<int>(data.size());
    SocketEntry* received = GetSocketEntry(receiver);
    network_testing::QueueSocketBytes(sender, data.data(), size);
    while (received->recvCompleteBytes < size && rounds-- != 0) {
        SendSocket(sender);
        RecvSocket(receiver);
    }
    return received->recvCompleteBytes >= size &&
           network_testing::TakeReceivedBytes(receiver, out.data(), size) == size;
}

// Writes the round's number into a record's first bytes (as many as it has, up to eight).
void StampRecord(std::string& record, uint64_t number) {
    for (size_t i = 0; i < std::min<size_t>(8, record.size()); ++i)
        record[i] = static_cast<char>(number >> (8 * i));
}

// Times records of the benchmark's size passed (pass: the record's bytes, the target, and at
// most how many rounds of calls; false when it did not come whole), the two sets of bytes in
// turn, each with the round's number in its first bytes, written in the round (eight stores):
// checked records first (records() of them, given the first record's pass), and the checked
// rounds' records after them; side names what passes them.
template <typename Pass, typename Records>
void TimeRecords(benchmark::State& state, const char* side, Pass pass, Records records) {
    std::string data[2] = {RecordBytes(static_cast<int>(state.range(0))),
                           RecordBytes(static_cast<int>(state.range(0)), true)};
    std::string out;
    const auto checked = [&](int i) {
        return CheckedPass(data[i % 2], out, [&](long rounds) { return pass(data[i % 2], out, rounds); });
    };
    std::string fault = checked(0);
    for (int i = 1, count = records(); i < count && fault.empty(); ++i) fault = checked(i);
    if (!bench::Passed(state, side, fault)) return;
    bool whole = false;
    int set = 0;
    if (bench::TimeRounds(
            state, side, bench::InTheRound{},
            [&](const bench::Round& round) {
                set = static_cast<int>(round.number % 2);
                StampRecord(data[set], round.number);
                whole = pass(data[set], out, -1);
            },
            [&](const bench::Round&) -> std::string {
                if (!whole) return "the record did not come whole";
                return bench::SequenceDifference(std::vector<char>(out.begin(), out.end()),
                                                 std::vector<char>(data[set].begin(), data[set].end()), 0,
                                                 "byte");
            }))
        state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RecordThroughTheRings(benchmark::State& state) {
    static const int sender = network_testing::AdoptConnection(Pair().sender);
    static const int receiver = network_testing::AdoptConnection(Pair().receiver);
    TimeRecords(
        state, "the rings",
        [&](const std::string& data, std::string& out, long rounds) {
            return RecordThroughTheRings(sender, receiver, data, out, rounds);
        },
        // enough records to go round the larger of the two rings twice, now that they hold one
        [&] {
            const int capacity = std::max(GetSocketEntry(sender)->sendRing.capacity,
                                          GetSocketEntry(receiver)->recvRing.capacity);
            return 2 * capacity / static_cast<int>(state.range(0)) + 2;
        });
}
BENCHMARK(BM_RecordThroughTheRings)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)->MeasureProcessCPUTime();

// The bytes sent and received through the plain socket calls until all came (for at most the
// given rounds; -1 without end): false when they did not.
bool PlainSocketCopy(const LoopbackPair& pair, const std::string& data, std::string& out, long rounds) {
    const int size = static_cast<int>(data.size());
    int sent = 0, received = 0;
    while (received < size && rounds-- != 0) {
        if (sent < size) {
            int now = platform::SendOnSocket(pair.sender, data.data() + sent, size - sent);
            if (now > 0) sent += now;
        }
        int now = platform::ReceiveFromSocket(pair.receiver, out.data() + received, size - received, false);
        if (now > 0) received += now;
    }
    return received == size;
}

void BM_PlainSocketCopy(benchmark::State& state) {
    const LoopbackPair& pair = Pair();
    platform::SelectSocketEvents(pair.sender, nullptr, 0, 0);  // non-blocking, as the rings' sockets
    platform::SelectSocketEvents(pair.receiver, nullptr, 0, 0);
    // what the rings left on the connection when their check failed is not this side's
    char pending[4096];
    while (platform::ReceiveFromSocket(pair.receiver, pending, sizeof pending, false) > 0) {
    }
    TimeRecords(
        state, "plain sockets",
        [&](const std::string& data, std::string& out, long rounds) {
            return PlainSocketCopy(pair, data, out, rounds);
        },
        [] { return 2; });
}
BENCHMARK(BM_PlainSocketCopy)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)->MeasureProcessCPUTime();

// A connection whose peer sends records of one byte each, the bytes in turn those of
// RecordBytes, made once: the stream stays whole across the benchmark's runs.
struct Flood {
    static constexpr int kRecords = 4096;
    static constexpr int kRecordBytes = 5;  // the length prefix and one byte
    // A receive turn reads this much when that much waits and no large record is underway.
    static constexpr int kTurnBytes = 512;
    int engineSide = -1;
    platform::SocketId peer = platform::kNoSocket;
    std::string records;
    size_t offset = 0;  // into records, where the next send starts
    size_t taken = 0;   // into the payloads, where the next byte taken is
    std::string fault;  // what the check found wrong

    Flood() {
        Pair();  // starts the network
        platform::SocketId socket;
        platform::test_surface::OpenSocketPair(&socket, &peer);
        platform::SelectSocketEvents(peer, nullptr, 0, 0);
        engineSide = network_testing::AdoptConnection(socket);
        const std::string payloads = RecordBytes(kRecords);
        for (char payload : payloads) records += std::string("\x01\0\0\0", 4) + payload;
        // all the records sent come out of receive calls, each byte in turn
        std::string taken;
        fault = CheckedPass(payloads, taken, [&](long rounds) {
            int got = 0;
            while (got < kRecords && rounds-- != 0) {
                if (offset < records.size()) Send();
                RecvSocket(engineSide);
                const int take =
                    network_testing::TakeReceivedBytes(engineSide, taken.data() + got, kRecords - got);
                if (take > 0) got += take;
            }
            return got == kRecords;
        });
        offset %= records.size();
    }

    // Sends what the peer's socket takes from offset on; the records stay whole across sends
    // that take part of them.
    void Send() {
        const int sent =
            platform::SendOnSocket(peer, records.data() + offset, static_cast<int>(records.size() - offset));
        if (sent > 0) offset += static_cast<size_t>(sent);
    }
};

void BM_ReceiveCallOnAFloodOfSmallRecords(benchmark::State& state) {
    static Flood flood;
    if (!flood.fault.empty()) {
        state.SkipWithError(("RecvSocket: " + flood.fault).c_str());
        return;
    }
    std::string out(flood.records.size(), '\0');
    SocketEntry* entry = GetSocketEntry(flood.engineSide);
    int64_t received = 0;
    // before every round the peer sends what its socket takes, untimed; each call's records are
    // counted, and the checked rounds' taken bytes must be the flood's, in turn
    int taken = 0;
    size_t first = 0;  // into the payloads, where the bytes taken start
    const std::string payloads = RecordBytes(Flood::kRecords);
    if (!bench::TimeRounds(
            state, "RecvSocket",
            [&](const bench::Round&) {
                flood.Send();
                flood.offset %= flood.records.size();
            },
            [&](const bench::Round& round) {
                RecvSocket(flood.engineSide);
                if (round.timed) received += entry->recvCompleteBytes;
                taken = network_testing::TakeReceivedBytes(flood.engineSide, out.data(),
                                                           static_cast<int>(out.size()));
                first = flood.taken;
                flood.taken = (flood.taken + static_cast<size_t>(std::max(taken, 0))) % payloads.size();
            },
            [&](const bench::Round&) -> std::string {
                for (int i = 0; i < taken; ++i) {
                    if (out[static_cast<size_t>(i)] !=
                        payloads[(first + static_cast<size_t>(i)) % payloads.size()])
                        return "byte " + std::to_string(i) + " of the " + std::to_string(taken) +
                               " a checked call took is not the flood's next";
                }
                return "";
            }))
        return;
    // the socket always held more than a turn: every call read one, and completed the records
    // ending in it; where the first turn starts in a record decides the one at the edge
    const int64_t read = state.iterations() * Flood::kTurnBytes;
    const int64_t fewest = read / Flood::kRecordBytes;
    if (received < fewest || received > fewest + 1) {
        state.SkipWithError(("RecvSocket: " + std::to_string(state.iterations()) + " calls completed " +
                             std::to_string(received) + " one-byte records, not the " + std::to_string(fewest) +
                             " (or one more) of " + std::to_string(Flood::kTurnBytes) + " bytes a call")
                                .c_str());
        return;
    }
    state.counters["records_per_call"] =
        benchmark::Counter(static_cast<double>(received), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReceiveCallOnAFloodOfSmallRecords)->MeasureProcessCPUTime()->UseManualTime();

}  // namespace
