// What file access costs: unpacking a packed block against a plain copy of its bytes,
// reading a member through the archive layer against reading the same bytes from a plain
// file, and opening a file through the archive-aware layer (which first looks for an
// archive at every directory level) against a plain native open.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

void BM_UnpackBlock(benchmark::State& state) {
    const std::string block = tvapack::PackBlock(file_fixtures::Repetitive(kMemberSize));
    std::vector<unsigned char> out(kMemberSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(UnpackBlock(block.data(), static_cast<int64_t>(block.size()), out.data(),
                                             static_cast<int64_t>(out.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMemberSize));
}
BENCHMARK(BM_UnpackBlock);

void BM_CopyBytesReference(benchmark::State& state) {
    const std::string bytes = file_fixtures::Repetitive(kMemberSize);
    std::vector<unsigned char> out(kMemberSize);
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), kMemberSize);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMemberSize));
}
BENCHMARK(BM_CopyBytesReference);

// Opens, reads in 4 KiB pieces and closes: range 0 the plain file natively, 1 the stored
// member, 2 the packed member.
void BM_ReadWholeFile(benchmark::State& state) {
    BenchFolder();
    const char* paths[] = {"plain.bin", "data/stored", "data/packed"};
    const char* path = paths[state.range(0)];
    std::vector<char> chunk(4096);
    for (auto _ : state) {
        StreamHandle file = state.range(0) == 0 ? OpenNativeFile(path, 0, 1, 0) : OpenAnyFile(path, 0, 1, 0);
        if (file == 0) std::abort();
        size_t total = 0;
        for (;;) {
            const size_t got = state.range(0) == 0 ? ReadNativeFile(chunk.data(), 1, chunk.size(), file)
                                                   : ReadAnyFile(chunk.data(), 1, chunk.size(), file);
            if (got == 0) break;
            total += got;
        }
        if (total != kMemberSize) std::abort();
        state.range(0) == 0 ? CloseNativeFile(file) : CloseAnyFile(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMemberSize));
}
BENCHMARK(BM_ReadWholeFile)->Arg(0)->Arg(1)->Arg(2);

// Opens and closes a plain file: range 0 natively, 1 through the archive-aware layer.
void BM_OpenPlainFile(benchmark::State& state) {
    BenchFolder();
    for (auto _ : state) {
        StreamHandle file =
            state.range(0) == 0 ? OpenNativeFile("plain.bin", 0, 1, 0) : OpenAnyFile("plain.bin", 0, 1, 0);
        if (file == 0) std::abort();
        state.range(0) == 0 ? CloseNativeFile(file) : CloseAnyFile(file);
    }
}
BENCHMARK(BM_OpenPlainFile)->Arg(0)->Arg(1);

}  // namespace
