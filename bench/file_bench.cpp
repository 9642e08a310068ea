// What file access costs: unpacking a packed block against a plain copy of its bytes,
// reading a member through the archive layer against reading the same bytes from a plain
// file, and opening a file through the archive-aware layer (which first looks for an
// archive at every directory level) against a plain native open. Before the unpacking, the
// copy, the reads and the opens are timed, what each gives is checked against the bytes it
// must give (for an open, what the file it opened reads), and so is what the last timed one
// gave, after the loop (an output spoilt before it).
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

// Times the work on its output, checked: every byte of the output is spoilt before the first
// run and before the last timed one, and after each must be the member's; the benchmark stops
// with the side and the fault when not.
template <typename Work>
void TimeOnOutput(benchmark::State& state, const char* side, Work work) {
    std::vector<char> out(kMemberSize, '\xA5');
    const auto checked = [&](const std::string& said) { return said.empty() ? MemberDifference(out) : said; };
    if (!bench::Passed(state, side, checked(work(out.data())))) return;
    std::string said;
    bench::TimedRoundsSpoilingTheLast(
        state,
        [&](benchmark::IterationCount) {
            said = work(out.data());
            benchmark::DoNotOptimize(out.data());
        },
        [&] { std::fill(out.begin(), out.end(), '\xA5'); });
    if (bench::Passed(state, side, bench::InTheLastRound(checked(said))))
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMemberSize));
}

void BM_UnpackBlock(benchmark::State& state) {
    const std::string block = tvapack::PackBlock(file_fixtures::Repetitive(kMemberSize));
    TimeOnOutput(state, "UnpackBlock", [&block](char* out) -> std::string {
        const int64_t size = UnpackBlock(block.data(), static_cast<int64_t>(block.size()), out,
                                         static_cast<int64_t>(kMemberSize));
        return size == static_cast<int64_t>(kMemberSize)
                   ? ""
                   : "it says it unpacked " + std::to_string(size) + " bytes";
    });
}
BENCHMARK(BM_UnpackBlock);

void BM_CopyBytesReference(benchmark::State& state) {
    const std::string bytes = file_fixtures::Repetitive(kMemberSize);
    TimeOnOutput(state, "memcpy", [&bytes](char* out) -> std::string {
        std::memcpy(out, bytes.data(), kMemberSize);
        return "";
    });
}
BENCHMARK(BM_CopyBytesReference);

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
    const char* sides[] = {"the plain file", "the stored member", "the packed member"};
    const char* path = paths[state.range(0)];
    const bool native = state.range(0) == 0;
    std::vector<char> chunk(4096), read;
    ReadWhole(path, native, chunk, &read);
    if (!bench::Passed(state, sides[state.range(0)], MemberDifference(read))) return;
    // the last timed read keeps what it read
    read.clear();
    bench::TimedRounds(state, [&](benchmark::IterationCount, bool last) {
        if (ReadWhole(path, native, chunk, last ? &read : nullptr) != kMemberSize) std::abort();
    });
    if (bench::Passed(state, sides[state.range(0)], bench::InTheLastRound(MemberDifference(read))))
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMemberSize));
}
BENCHMARK(BM_ReadWholeFile)->Arg(0)->Arg(1)->Arg(2);

// Opens and closes a plain file: range 0 natively, 1 through the archive-aware layer.
void BM_OpenPlainFile(benchmark::State& state) {
    BenchFolder();
    const bool native = state.range(0) == 0;
    const char* side = native ? "the native open" : "the archive-aware open";
    std::vector<char> chunk(4096), read;
    ReadWhole("plain.bin", native, chunk, &read);
    if (!bench::Passed(state, side, MemberDifference(read))) return;
    // what the last timed open opened is read, untimed, before it is closed
    read.clear();
    bench::TimedRounds(state, [&](benchmark::IterationCount, bool last) {
        StreamHandle file = native ? OpenNativeFile("plain.bin", 0, 1, 0) : OpenAnyFile("plain.bin", 0, 1, 0);
        if (file == 0) std::abort();
        if (last) {
            state.PauseTiming();
            for (size_t got = 0; (got = native ? ReadNativeFile(chunk.data(), 1, chunk.size(), file)
                                               : ReadAnyFile(chunk.data(), 1, chunk.size(), file)) > 0;)
                read.insert(read.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got));
            state.ResumeTiming();
        }
        native ? CloseNativeFile(file) : CloseAnyFile(file);
    });
    bench::Passed(state, side, bench::InTheLastRound(MemberDifference(read)));
}
BENCHMARK(BM_OpenPlainFile)->Arg(0)->Arg(1);

}  // namespace
