// The archive layout: header, then the member data, then the head (name table, file table,
// directory table). Directories are laid out breadth first, the root's entry first.
#include "tools/tvapack/tva_writer.h"

#include <deque>
#include <stdexcept>

#include "engine/file/archive_format.h"

namespace tvapack {
namespace {

// Low byte first, and higher bits are dropped, so a caller must mask or limit the value.
void Put16(std::string* out, uint32_t value) {
    out->push_back(static_cast<char>(value));
    out->push_back(static_cast<char>(value >> 8));
}

void Put32(std::string* out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void Put64(std::string* out, uint64_t value) {
    Put32(out, static_cast<uint32_t>(value));
    Put32(out, static_cast<uint32_t>(value >> 32));
}

// Sizes and offsets are stored in 32 bits; this throws where a plain cast would silently wrap.
uint32_t SizeOf(const std::string& bytes) {
    if (bytes.size() > UINT32_MAX) throw std::length_error("archive larger than 4 GiB");
    return static_cast<uint32_t>(bytes.size());
}

bool IsLeadByte(unsigned char byte, uint32_t codePage) {
    if (codePage == 949 || codePage == 950 || codePage == 936) return byte >= 0x80;
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The name entry: key length in units, key sum, key (a-z upper-cased, zero-padded, at
// least one zero byte), the name as stored with its terminator, padded to 4 bytes.
void PutNameEntry(std::string* names, const std::string& name, uint32_t codePage) {
    std::string key;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(name[i]);
        // Both bytes of a pair are copied untouched, because the second may fall in a-z and
        // upper-casing it would change the character. A lead byte at the very end counts as a
        // single byte.
        if (IsLeadByte(byte, codePage) && i + 1 < name.size()) {
            key += name.substr(i, 2);
            ++i;
            continue;
        }
        if (byte >= 'a' && byte <= 'z') byte = static_cast<unsigned char>(byte - 'a' + 'A');
        key.push_back(static_cast<char>(byte));
    }
    // Adding 4 rather than 3 reserves the zero byte: a 3-byte key takes 1 unit, a 4-byte key takes
    // 2.
    const uint32_t units = static_cast<uint32_t>((key.size() + 4) / 4);
    uint32_t sum = 0;
    // Summed over the upper-cased key, so names differing only in ASCII case get the same sum.
    for (unsigned char byte : key) sum += byte;
    key.resize(units * 4, '\0');
    Put16(names, units);
    Put16(names, sum & 0xFFFF);
    *names += key;
    *names += name;
    names->push_back('\0');
    while (names->size() % 4 != 0) names->push_back('\0');
}

}  // namespace

Options DefaultOptions() {
    Options options;
    MakeArchiveKey(nullptr, options.key);
    return options;
}

uint64_t FileTimeFromUnixSeconds(int64_t seconds) {
    // A file time counts 100 ns steps from 1601, hence ten million a second. The offset is added
    // while signed, so times before 1970 work too.
    return static_cast<uint64_t>(seconds + kFileTimeEpochOffsetSeconds) * 10000000u;
}

std::string WriteArchive(const Entry& root, const Options& options) {
    if (options.version < 0 || options.version > kArchiveNewestVersion)
        throw std::invalid_argument("unknown archive version");
    // Only the newest version has a header field for the code page; the others use 932.
    const uint32_t codePage = options.version == kArchiveNewestVersion ? options.codePage : 932;
    const bool canPack = options.version >= static_cast<int>(kArchiveFirstPackingVersion);
    const uint32_t headerSize =
        options.version == kArchiveNewestVersion ? kArchiveHeaderSizeV4 : kArchiveHeaderSize;

    std::string data, names, files, dirs;
    // A directory waiting to be written, with the place in the directory table already promised to
    // it. The pointer refers into the caller's tree.
    struct Pending {
        const Entry* directory;
        uint32_t offset;
        uint32_t parentOffset;
    };
    std::deque<Pending> queue{{&root, 0, kArchiveNoParent}};
    // The root takes offset 0. Offsets are handed out in queue order and entries written in that
    // same order, so each lands at its promised place and needs no patching.
    uint32_t nextDirOffset = kArchiveDirEntrySize;
    while (!queue.empty()) {
        const Pending current = queue.front();
        queue.pop_front();
        Put32(&dirs, current.offset);
        Put32(&dirs, current.parentOffset);
        Put32(&dirs, static_cast<uint32_t>(current.directory->children.size()));
        // The children's file entries follow in one unbroken stretch, so this start and the count
        // above are enough to find them.
        Put32(&dirs, SizeOf(files));
        for (const Entry& child : current.directory->children) {
            uint32_t dataOffset = 0;
            uint32_t packedSize = kArchiveStoredUnpacked;
            if (child.directory) {
                // For a directory, the data offset field holds the offset of its own entry in the
                // directory table.
                dataOffset = nextDirOffset;
                queue.push_back({&child, nextDirOffset, current.offset});
                nextDirOffset += kArchiveDirEntrySize;
            } else {
                dataOffset = SizeOf(data);
                std::string packed = canPack && child.pack ? PackBlock(child.data) : std::string();
                // Packing is kept only when strictly smaller; otherwise the raw bytes go in and
                // packedSize keeps its unpacked marker.
                if (!packed.empty() && packed.size() < child.data.size()) {
                    packedSize = SizeOf(packed);
                    data += packed;
                } else {
                    data += child.data;
                }
            }
            // Must come before PutNameEntry, which moves the end of the name table.
            Put32(&files, SizeOf(names));
            PutNameEntry(&names, child.name, codePage);
            Put32(&files, child.directory ? kArchiveDirectoryAttribute : 0x20);
            Put64(&files, child.creationTime);
            Put64(&files, child.lastAccessTime);
            Put64(&files, child.lastWriteTime);
            Put32(&files, dataOffset);
            // The original size, even when the member is stored packed.
            Put32(&files, child.directory ? 0 : SizeOf(child.data));
            if (options.version >= static_cast<int>(kArchiveFirstPackingVersion)) Put32(&files, packedSize);
        }
    }

    // This order must match the table offsets in the header, which count from the head's start.
    const std::string head = names + files + dirs;
    std::string archive;
    Put16(&archive, kArchiveSignature);
    Put16(&archive, static_cast<uint32_t>(options.version));
    Put32(&archive, SizeOf(head));
    Put32(&archive, headerSize);                     // data start
    Put32(&archive, headerSize + SizeOf(data));      // head start
    Put32(&archive, SizeOf(names));                  // file table
    Put32(&archive, SizeOf(names) + SizeOf(files));  // directory table
    if (options.version == kArchiveNewestVersion) Put32(&archive, codePage);
    archive += data;
    archive += head;
    // Called only for its check: the parts may each fit in 32 bits while the whole doesn't.
    SizeOf(archive);
    // Covers the header as well, so it must follow the last change to the bytes.
    ScrambleBytes(archive.size(), archive.data(), 0, options.key);
    return archive;
}

}  // namespace tvapack
