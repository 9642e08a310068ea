// The LZ packer: greedy matching over hash chains, written in the engine's escape-byte form.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/file/archive_format.h"
#include "tools/tvapack/tva_writer.h"

namespace tvapack {
namespace {

// Must match the four bytes HashAt reads; it is also subtracted from each stored length.
constexpr int kShortestRun = 4;
constexpr int kLongestRun = static_cast<int>(kPackedLongestRun);
constexpr int kFarthestBack = 1 << 24;  // three distance bytes
// Bounds the search at each position: a larger value may find longer runs but takes more time on
// repetitive data.
constexpr int kChainDepth = 96;
constexpr int kHashBits = 16;

void PutLittle32(std::string* out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<char>(value >> (8 * i));
}

// An escape byte in the data costs two bytes, so the rarest value is cheapest. Ties go to the
// lowest value, and empty data gives 0.
unsigned char RarestByte(const std::string& data) {
    std::array<size_t, 256> counts{};
    for (unsigned char byte : data) ++counts[byte];
    return static_cast<unsigned char>(std::min_element(counts.begin(), counts.end()) - counts.begin());
}

// Needs four readable bytes. Collisions do no harm, since the match loop compares the bytes
// themselves.
uint32_t HashAt(const unsigned char* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return (word * 2654435761u) >> (32 - kHashBits);
}

int DistanceForm(int distance) {
    return distance < (1 << 8) ? 0 : distance < (1 << 16) ? 1 : 2;
}

// Bytes a back-reference takes: escape, code, the length's high byte, the distance.
int ReferenceCost(int length, int distance) {
    return 2 + (length - kShortestRun > 31 ? 1 : 0) + DistanceForm(distance) + 1;
}

// Length 40 at stored distance 300: stored is 36, the code is 4 << 3 | 1 | 4 = 37 (before any
// shift past the escape), then come the high length byte 1 and the distance bytes 44 and 1.
void PutReference(std::string* out, unsigned char escape, int length, int distance) {
    const int stored = length - kShortestRun;  // 13 bits
    const int form = DistanceForm(distance);
    unsigned code = static_cast<unsigned>((stored & 31) << 3 | form);
    if (stored > 31) code |= 4;
    // The largest code is 254, so the shifted one still fits a byte.
    if (code >= escape) ++code;  // the escape byte itself is never a code
    out->push_back(static_cast<char>(escape));
    out->push_back(static_cast<char>(code));
    if (stored > 31) out->push_back(static_cast<char>(stored >> 5));
    for (int i = 0; i <= form; ++i) out->push_back(static_cast<char>(distance >> (8 * i)));
}

}  // namespace

std::string PackBlock(const std::string& data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const int size = static_cast<int>(data.size());
    const unsigned char escape = RarestByte(data);
    std::string out(kPackedBlockHeaderSize, '\0');
    out[8] = static_cast<char>(escape);

    // head holds the newest position for each hash and previous links to older ones; -1 ends a
    // chain.
    std::vector<int> head(size_t{1} << kHashBits, -1);
    std::vector<int> previous(data.size(), -1);
    auto insert = [&](int position) {
        if (position + kShortestRun > size) return;
        const uint32_t hash = HashAt(bytes + position);
        previous[position] = head[hash];
        head[hash] = position;
    };

    for (int position = 0; position < size;) {
        int bestLength = 0;
        int bestBack = 0;
        if (position + kShortestRun <= size) {
            // A run may overlap the current position: in eight equal bytes, position 1 matches
            // position 0 for 7 bytes.
            const int limit = std::min(kLongestRun, size - position);
            int candidate = head[HashAt(bytes + position)];
            for (int depth = 0; candidate >= 0 && depth < kChainDepth;
                 ++depth, candidate = previous[candidate]) {
                const int back = position - candidate;
                // Chains run from newest to oldest, so the remaining candidates are farther still.
                if (back > kFarthestBack) break;
                int length = 0;
                while (length < limit && bytes[candidate + length] == bytes[position + length]) ++length;
                // On equal lengths the nearer candidate stays, as its distance never needs more
                // bytes.
                if (length > bestLength) {
                    bestLength = length;
                    bestBack = back;
                    if (length == limit) break;
                }
            }
        }
        // A reference must save space: a run of 4 costs at least 4 bytes and stays literal, while
        // a run of 5 within 256 bytes costs 4.
        if (bestLength >= kShortestRun && ReferenceCost(bestLength, bestBack - 1) < bestLength) {
            PutReference(&out, escape, bestLength, bestBack - 1);
            // Covered positions are indexed too, so later runs can start inside this one.
            for (int i = 0; i < bestLength; ++i) insert(position + i);
            position += bestLength;
            continue;
        }
        out.push_back(static_cast<char>(bytes[position]));
        if (bytes[position] == escape) out.push_back(static_cast<char>(escape));
        insert(position);
        ++position;
    }
    // Filled in last because the packed size, header included, is known only now.
    PutLittle32(&out, 0, static_cast<uint32_t>(data.size()));
    PutLittle32(&out, 4, static_cast<uint32_t>(out.size()));
    return out;
}

}  // namespace tvapack
