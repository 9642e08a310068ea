// The byte layout of TVA archives and the key that scrambles them. Header-only and free of
// engine dependencies, so that the archive packer (tools/tvapack) writes exactly what the
// reader reads.
//
// File layout, little-endian:
//   header   signature "TV" (0x5654), version 0-4, head size, data start, head start,
//            file-table offset and directory-table offset in the head, and (version 4) the
//            code page of the names
//   data     member bytes at data start + a file entry's data offset, stored or packed
//   head     name table (at head offset 0), file table, directory table
// Every byte of the file is XORed with key[file offset mod 12].
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t kArchiveSignature = 0x5654;  // the letters T, V
constexpr uint16_t kArchiveNewestVersion = 4;
constexpr uint32_t kArchiveHeaderSize = 24;    // versions 0 to 3
constexpr uint32_t kArchiveHeaderSizeV4 = 28;  // version 4 adds the code page
constexpr uint32_t kArchiveSignatureBytes = 8;

// ArchiveFileEntry: name offset, attributes, creation, last-access and last-write times
// (100 ns units since 1601), data offset (a directory's: its ArchiveDirEntry), size,
// and from version 2 the packed size.
constexpr uint32_t kArchiveFileEntrySizeV0 = 40;  // versions 0 and 1
constexpr uint32_t kArchiveFileEntrySize = 44;
constexpr uint32_t kArchiveFirstPackingVersion = 2;
constexpr uint32_t kArchiveDirectoryAttribute = 0x10;
constexpr uint32_t kArchiveStoredUnpacked = 0xFFFFFFFF;  // the packed size of a stored member

// ArchiveDirEntry: its own offset, the parent's offset (kArchiveNoParent for the root),
// the number of file entries and the offset of the first in the file table.
constexpr uint32_t kArchiveDirEntrySize = 16;
constexpr uint32_t kArchiveNoParent = 0xFFFFFFFF;

// ArchiveNameEntry: key length in 4-byte units, the 16-bit sum of the key's bytes, the
// key (the name with a-z upper-cased, zero-padded, at least one zero byte), the stored name.
constexpr uint32_t kArchiveNameEntryHeaderSize = 4;

// PackedBlock: unpacked size, packed size including this header, escape byte, body.
constexpr uint32_t kPackedBlockHeaderSize = 9;
// The longest run one back-reference produces and the fewest bytes it takes (escape,
// code, length byte, one distance byte): the most a packed body can grow by.
constexpr uint32_t kPackedLongestRun = 8195;
constexpr uint32_t kPackedShortestLongReference = 4;

// Seconds between the file-time epoch (1601) and 1970.
constexpr int64_t kFileTimeEpochOffsetSeconds = 11644473600;

constexpr size_t kArchiveKeySize = 12;
// Archives made with the fallback key scramble every byte with this one value.
constexpr unsigned char kArchiveFallbackKeyByte = 0x4E;

namespace archive_format_detail {
constexpr unsigned char kKeyFiller = 0x6D;

constexpr unsigned char RotateLeft(unsigned char value, int bits) {
    return static_cast<unsigned char>((value << bits) | (value >> (8 - bits)));
}

// The fixed transform each key position applies to its raw byte.
constexpr unsigned char TransformKeyByte(size_t position, unsigned char value) {
    switch (position) {
        case 0:
            return static_cast<unsigned char>(~value);
        case 1:
            return RotateLeft(value, 4);
        case 2:
            return static_cast<unsigned char>(value ^ 0x3C);
        case 3:
            return RotateLeft(value, 1);
        case 4:
            return static_cast<unsigned char>(~RotateLeft(value, 4));
        case 5:
            return static_cast<unsigned char>(value ^ 0xA5);
        case 6:
            return RotateLeft(value, 3);
        case 7:
            return static_cast<unsigned char>(~value ^ 0x5A);
        case 8:
            return static_cast<unsigned char>(RotateLeft(value, 4) ^ 0x96);
        case 9:
            return RotateLeft(value, 5);
        case 10:
            return static_cast<unsigned char>(~RotateLeft(value, 2));
        default:
            return static_cast<unsigned char>(value ^ 0xC3);
    }
}
}  // namespace archive_format_detail

// The 12-byte key from a key string: its first 12 bytes, or the string repeated until 12
// bytes are filled; without a string (or with an empty one) a fixed filler byte. Each byte
// then goes through the transform of its position.
inline void MakeArchiveKey(const char* keyString, unsigned char* key) {
    size_t length = 0;
    if (keyString != nullptr)
        while (keyString[length] != '\0') ++length;
    for (size_t i = 0; i < kArchiveKeySize; ++i) {
        unsigned char raw = length == 0 ? archive_format_detail::kKeyFiller
                                        : static_cast<unsigned char>(keyString[i % length]);
        key[i] = archive_format_detail::TransformKeyByte(i, raw);
    }
}

inline void MakeFallbackArchiveKey(unsigned char* key) {
    for (size_t i = 0; i < kArchiveKeySize; ++i) key[i] = kArchiveFallbackKeyByte;
}

// XORs count bytes that sit at a file position with the key; its own inverse.
inline void ScrambleBytes(size_t count, void* bytes, int64_t filePosition, const unsigned char* key) {
    auto* data = static_cast<unsigned char*>(bytes);
    size_t keyIndex = static_cast<size_t>(filePosition % static_cast<int64_t>(kArchiveKeySize));
    for (size_t i = 0; i < count; ++i) {
        data[i] ^= key[keyIndex];
        if (++keyIndex == kArchiveKeySize) keyIndex = 0;
    }
}

inline uint16_t LoadLittle16(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t LoadLittle32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline uint64_t LoadLittle64(const unsigned char* bytes) {
    return LoadLittle32(bytes) | static_cast<uint64_t>(LoadLittle32(bytes + 4)) << 32;
}
