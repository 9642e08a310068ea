// Writes TVA archives in the layout the engine reads (engine/file/archive_format.h), and
// packs blocks with the LZ coder the engine's UnpackBlock reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvapack {

// A file or a directory of the archive's tree.
struct Entry {
    std::string name;  // as stored: code-page text, no separators
    bool directory = false;
    std::string data;             // a file's bytes
    std::vector<Entry> children;  // a directory's entries, in the order they are written
    uint64_t creationTime = 0;    // 100 ns units since 1601, UTC
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    bool pack = true;  // packed when the packed block is smaller (from version 2)
};

struct Options {
    int version = 4;             // 0 to 4; packing needs 2 or later
    uint32_t codePage = 932;     // written by version 4
    unsigned char key[12] = {};  // see MakeArchiveKey
};

// Options with the engine's default key.
Options DefaultOptions();

// The archive bytes of a tree whose root is a directory, scrambled with the key.
std::string WriteArchive(const Entry& root, const Options& options);

// A PackedBlock of the data: unpacked size, packed size with its 9-byte header, the
// escape byte (the data's rarest byte) and the body.
std::string PackBlock(const std::string& data);

// A file time from seconds since 1970.
uint64_t FileTimeFromUnixSeconds(int64_t seconds);

}  // namespace tvapack
