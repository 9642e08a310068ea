// What file access costs: unpacking a packed block against a plain copy of its bytes,
// reading a member through the archive layer against reading the same bytes from a plain
// file, and opening a file through the archive-aware layer (which first looks for an
// archive at every directory level) against a plain native open. What the unpacking, the copy,
// the reads and the opens give is checked against the bytes they must give (for an open, what
// the file it opened reads) after the first round, a timed one chosen at random and the last
// (bench/timed_rounds.h), the outputs spoilt before every round.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/picture.h"
#include "bench/timed_rounds.h"
#include "engine/file/archive.h"
#include "engine/file/archive_files.h"
#include "engine/file/native_file.h"
#include "tests/file/file_fixtures.h"

namespace {

constexpr size_t kMemberSize = 1 << 20;

// A folder of its own, made the current directory, with a plain file and an archive of
// the same bytes (data.tva: "stored" and "packed"); removed at exit.
const std::string& BenchFolder() {
    static const std::string* folder = [] {
        char pattern[] = "/tmp/tavrel-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        auto* made = new std::string(pattern);
        std::atexit([] { std::filesystem::remove_all(BenchFolder()); });
        std::filesystem::current_path(*made);
        const std::string bytes = file_fixtures::Repetitive(kMemberSize);
        file_fixtures::WriteFile("plain.bin", bytes);
        file_fixtures::WriteFile(
            "data.tva",
            file_fixtures::ArchiveBytes(file_fixtures::Root(
                {file_fixtures::File("stored", bytes, false), file_fixtures::File("packed", bytes, true)})));
        return made;
    }();
    return *folder;
}

// "" when the bytes are the member's, else what differs.
std::string MemberDifference(const std::vector<char>& bytes) {
    const std::string member = file_fixtures::Repetitive(kMemberSize);
    return bench::SequenceDifference(bytes, std::vector<char>(member.begin(), member.end()), 0, "byte");
}

// Times the work on its output (work: "" or what it said was wrong), checked: every byte of the
// output is spoilt before every round (the input read again after), and after the checked
// rounds must be the member's; the benchmark stops with the side and the fault when not.
template <typename Work>
void TimeOnOutput(benchmark::State& state, const char* side, const std::string& input, Work work) {
    std::vector<char> out(kMemberSize);
    std::string said;
    if (bench::TimeRounds(
            state, side,
            [&](const bench::Round&) {
                std::fill(out.begin(), out.end(), '\xA5');
                bench::TouchBytes(input.data(), input.size());
            },
            [&](const bench::Round&) {
                said = work(out.data());
                benchmark::DoNotOptimize(out.data());
            },
            [&](const bench::Round&) { return said.empty() ? MemberDifference(out) : said; }))
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMemberSize));
}

void BM_UnpackBlock(benchmark::State& state) {
    const std::string block = tvapack::PackBlock(file_fixtures::Repetitive(kMemberSize));
    TimeOnOutput(state, "UnpackBlock", block, [&block](char* out) -> std::string {
        const int64_t size = UnpackBlock(block.data(), static_cast<int64_t>(block.size()), out,
                                         static_cast<int64_t>(kMemberSize));
        return size == static_cast<int64_t>(kMemberSize)
                   ? ""
                   : "it says it unpacked " + std::to_string(size) + " bytes";
    });
}
BENCHMARK(BM_UnpackBlock)->MeasureProcessCPUTime()->UseManualTime();

void BM_CopyBytesReference(benchmark::State& state) {
    const std::string bytes = file_fixtures::Repetitive(kMemberSize);
    TimeOnOutput(state, "memcpy", bytes, [&bytes](char* out) -> std::string {
        std::memcpy(out, bytes.data(), kMemberSize);
        return "";
    });
}
BENCHMARK(BM_CopyBytesReference)->MeasureProcessCPUTime()->UseManualTime();

// Opens, reads in 4 KiB pieces and closes, natively or through the archive layer: the bytes
// read (0 when it did not open), kept when asked for.
size_t ReadWhole(const char* path, bool native, std::vector<char>& chunk, std::vector<char>* kept = nullptr) {
    StreamHandle file = native ? OpenNativeFile(path, 0, 1, 0) : OpenAnyFile(path, 0, 1, 0);
    if (file == 0) return 0;
    size_t total = 0;
    for (;;) {
        const size_t got = native ? ReadNativeFile(chunk.data(), 1, chunk.size(), file)
                                  : ReadAnyFile(chunk.data(), 1, chunk.size(), file);
        if (got == 0) break;
        if (kept != nullptr) kept->insert(kept->end(), chunk.begin(), chunk.begin() + got);
        total += got;
    }
    native ? CloseNativeFile(file) : CloseAnyFile(file);
    return total;
}

// Range 0 the plain file natively, 1 the stored member, 2 the packed member.
void BM_ReadWholeFile(benchmark::State& state) {
    BenchFolder();
    const char* paths[] = {"plain.bin", "data/stored", "data/packed"};
    // the engine reads an archive on a file thread of its own
    const bench::Side sides[] = {"the plain file",
                                 {"the stored member", bench::Threads::kOwnToo},
                                 {"the packed member", bench::Threads::kOwnToo}};
    const char* path = paths[state.range(0)];
    const bool native = state.range(0) == 0;
    std::vector<char> chunk(4096), read;
    // the checked rounds keep what they read
    if (bench::TimeRounds(
            state, sides[state.range(0)], [&](const bench::Round&) { read.clear(); },
            [&](const bench::Round& round) {
                if (ReadWhole(path, native, chunk, round.checked ? &read : nullptr) != kMemberSize)
                    std::abort();
            },
            [&](const bench::Round&) { return MemberDifference(read); }))
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMemberSize));
}
BENCHMARK(BM_ReadWholeFile)->Arg(0)->Arg(1)->Arg(2)->MeasureProcessCPUTime();

// Opens and closes a plain file: range 0 natively, 1 through the archive-aware layer.
void BM_OpenPlainFile(benchmark::State& state) {
    BenchFolder();
    const bool native = state.range(0) == 0;
    const char* side = native ? "the native open" : "the archive-aware open";
    std::vector<char> chunk(4096), read;
    // what the checked rounds' open opened is read, untimed, before it is closed
    bench::TimedRounds rounds(state, {side});
    rounds.Run(
        bench::InTheRound{},
        [&](const bench::Round& round) {
            rounds.Call(0, [&] {
                StreamHandle file =
                    native ? OpenNativeFile("plain.bin", 0, 1, 0) : OpenAnyFile("plain.bin", 0, 1, 0);
                if (file == 0) std::abort();
                if (round.checked) {
                    rounds.Pause();
                    read.clear();
                    for (size_t got = 0;
                         (got = native ? ReadNativeFile(chunk.data(), 1, chunk.size(), file)
                                       : ReadAnyFile(chunk.data(), 1, chunk.size(), file)) > 0;)
                        read.insert(read.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got));
                    rounds.Resume();
                }
                native ? CloseNativeFile(file) : CloseAnyFile(file);
            });
        },
        [&](const bench::Round&) { rounds.Check(0, MemberDifference(read)); });
}
BENCHMARK(BM_OpenPlainFile)->Arg(0)->Arg(1)->MeasureProcessCPUTime();

}  // namespace
