// Archive trees, files and patches shared by the file tests.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/file/archive_format.h"
#include "tools/tvapack/tva_writer.h"

namespace file_fixtures {

inline tvapack::Entry File(std::string name, std::string data, bool pack = true) {
    tvapack::Entry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.pack = pack;
    entry.lastWriteTime = tvapack::FileTimeFromUnixSeconds(1700000000);
    entry.creationTime = entry.lastWriteTime;
    return entry;
}

inline tvapack::Entry Dir(std::string name, std::vector<tvapack::Entry> children) {
    tvapack::Entry entry;
    entry.name = std::move(name);
    entry.directory = true;
    entry.children = std::move(children);
    return entry;
}

inline tvapack::Entry Root(std::vector<tvapack::Entry> children) {
    return Dir("", std::move(children));
}

inline std::string ArchiveBytes(const tvapack::Entry& root, int version = 4) {
    tvapack::Options options = tvapack::DefaultOptions();
    options.version = version;
    return tvapack::WriteArchive(root, options);
}

// Bytes that pack well: a repeating text with a counter in it.
inline std::string Repetitive(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i % 37) + " of the archive\n";
    text.resize(size);
    return text;
}

// Bytes that do not pack at all.
inline std::string Noise(size_t size, uint32_t seed = 1) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Reads and writes little-endian words of an archive as the reader sees them, under the
// default key's scrambling.
inline uint32_t ReadWord(const std::string& archive, size_t offset) {
    unsigned char key[kArchiveKeySize];
    MakeArchiveKey(nullptr, key);
    unsigned char bytes[4];
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(archive[offset + i]) ^ key[(offset + i) % kArchiveKeySize];
    return LoadLittle32(bytes);
}

inline std::string WithWord(std::string archive, size_t offset, uint32_t value) {
    unsigned char key[kArchiveKeySize];
    MakeArchiveKey(nullptr, key);
    for (size_t i = 0; i < 4; ++i)
        archive[offset + i] = static_cast<char>((value >> (8 * i)) ^ key[(offset + i) % kArchiveKeySize]);
    return archive;
}

// Where the header puts the head and its tables.
struct Layout {
    uint32_t dataStart;
    uint32_t headStart;
    uint32_t fileTable;  // file offsets
    uint32_t dirTable;
};
inline Layout LayoutOf(const std::string& archive) {
    const uint32_t headStart = ReadWord(archive, 12);
    return {ReadWord(archive, 8), headStart, headStart + ReadWord(archive, 16),
            headStart + ReadWord(archive, 20)};
}

}  // namespace file_fixtures
