// Feeds arbitrary bytes to the archive reader and the unpacker: as a packed block, as an
// archive image opened in memory and as an archive file read through its reader thread.
// Each archive that opens is walked: every directory listed, every member opened, read,
// sought and read again. The caller's image must come back as it was given, and every
// block the engine allocates must be freed again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/file/archive.h"
#include "engine/file/archive_files.h"

namespace {

constexpr int kDepthLimit = 6;
constexpr int kEntryBudget = 256;

void ReadMember(Archive* archive, const char* name) {
    ArchiveMember member;
    if (OpenArchiveMember(&member, archive, name, 0) != 0) return;
    unsigned char chunk[4096];
    while (ReadArchiveMember(&member, chunk, sizeof chunk) > 0) {
    }
    SeekArchiveMember(&member, -7, 2);
    ReadArchiveMember(&member, chunk, sizeof chunk);
    CheckArchiveMemberEof(&member);
    CloseArchiveMember(&member);
}

void Walk(Archive* archive, uint32_t dirOffset, int depth, int* budget) {
    ArchiveDirEntry dir;
    if (ReadArchiveDirEntry(archive, dirOffset, &dir) != 0) return;
    for (uint32_t i = 0; i < dir.fileCount && --*budget > 0; ++i) {
        ArchiveFileEntry entry;
        const char* storedName = nullptr;
        const char* keyText = nullptr;
        if (ReadArchiveFileEntry(archive, &dir, i, &entry) != 0) return;
        if (GetArchiveEntryNames(archive, &entry, &storedName, &keyText) != 0) continue;
        if (entry.attributes & kArchiveDirectoryAttribute) {
            if (depth < kDepthLimit) Walk(archive, entry.dataOffset, depth + 1, budget);
            continue;
        }
        archive->currentDir = dirOffset;
        ReadMember(archive, storedName);
        archive->currentDir = 0;
    }
}

void Exercise(Archive* archive) {
    int budget = kEntryBudget;
    Walk(archive, 0, 0, &budget);
    ArchiveListing listing;
    FileInfo info;
    if (FindFirstArchiveEntry(&listing, archive, "*", &info) == 0)
        for (int i = 0; i < kEntryBudget && FindNextArchiveEntry(&listing, &info) == 0; ++i) {
        }
    if (ChangeArchiveDir(archive, "a/b\\..", 1, nullptr) == 0) ChangeArchiveDir(archive, "..", 0, nullptr);
    archive->currentDir = 0;
    ReadMember(archive, "x/y");
}

// A file of this process's own, removed at exit.
const std::string& ScratchPath() {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        std::atexit([] { std::remove(ScratchPath().c_str()); });
        return std::string(folder != nullptr ? folder : "/tmp") + "/archive_fuzz_" +
               std::to_string(getpid()) + ".tva";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int blocksBefore = GetAllocBlockCount();

    const int64_t unpackedSize = UnpackBlock(data, static_cast<int64_t>(size), nullptr, 0);
    if (unpackedSize >= 0 && unpackedSize <= (int64_t{1} << 24)) {
        std::vector<unsigned char> out(static_cast<size_t>(unpackedSize) + 1);
        UnpackBlock(data, static_cast<int64_t>(size), out.data(), unpackedSize);
    }

    // The file path shares the header checks with the memory path: only what opens in memory
    // is worth a reader thread.
    std::vector<unsigned char> image(data, data + size);
    Archive archive{};
    const bool opened =
        OpenArchiveFromMemory(&archive, image.data(), static_cast<int64_t>(image.size()), nullptr) == 0;
    if (opened) {
        Exercise(&archive);
        CloseArchive(&archive);
    }
    if (size > 0 && std::memcmp(image.data(), data, size) != 0) std::abort();  // the image was not given back

    std::FILE* file = opened ? std::fopen(ScratchPath().c_str(), "wb") : nullptr;
    if (file != nullptr) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
        if (OpenArchiveOnDemand(&archive, ScratchPath().c_str(), nullptr) == 0) {
            Exercise(&archive);
            CloseArchive(&archive);
        }
    }

    if (GetAllocBlockCount() != blocksBefore) std::abort();  // a leaked engine block
    return 0;
}
