// The engine's LZ unpacker. A body byte other than the escape byte is itself; the escape
// byte followed by itself is one escape byte; followed by another code it starts a
// back-reference: five length bits (and, with bit 2 set, eight more from the next byte),
// then a distance of one, two or three bytes by the code's low two bits.
#include <cstring>

#include "engine/file/archive.h"

namespace {

// Copies length bytes from distance + 1 back; overlapping copies repeat what they produce.
void CopyBackReference(unsigned char* out, int64_t back, int64_t length) {
    const unsigned char* from = out - back;
    if (back >= length) {
        std::memcpy(out, from, static_cast<size_t>(length));
        return;
    }
    for (int64_t i = 0; i < length; ++i) out[i] = from[i];
}

}  // namespace

int64_t UnpackBlock(const void* packed, int64_t available, void* output, int64_t capacity) {
    const auto* block = static_cast<const unsigned char*>(packed);
    if (block == nullptr || available < kPackedBlockHeaderSize) return -1;
    const int64_t unpackedSize = LoadLittle32(block);
    const int64_t packedSize = LoadLittle32(block + 4);
    if (packedSize < kPackedBlockHeaderSize || packedSize > available) return -1;
    // no body yields more than its longest runs at their shortest encoding
    const int64_t bodySize = packedSize - kPackedBlockHeaderSize;
    if (unpackedSize * kPackedShortestLongReference > bodySize * kPackedLongestRun) return -1;
    if (output == nullptr) return unpackedSize;
    if (capacity < unpackedSize) return -1;

    const unsigned char escape = block[8];
    const unsigned char* in = block + kPackedBlockHeaderSize;
    const unsigned char* const inEnd = block + packedSize;
    auto* const outStart = static_cast<unsigned char*>(output);
    unsigned char* out = outStart;
    unsigned char* const outEnd = outStart + unpackedSize;
    while (in < inEnd) {
        const unsigned char byte = *in++;
        if (byte != escape) {
            if (out == outEnd) return -1;
            *out++ = byte;
            continue;
        }
        if (in == inEnd) return -1;
        unsigned code = *in++;
        if (code == escape) {
            if (out == outEnd) return -1;
            *out++ = escape;
            continue;
        }
        if (code > escape) --code;
        int64_t length = code >> 3;
        if (code & 4) {
            if (in == inEnd) return -1;
            length |= static_cast<int64_t>(*in++) << 5;
        }
        length += 4;
        const unsigned form = code & 3;
        if (form == 3 || inEnd - in < form + 1) return -1;  // form 3 has no distance bytes
        int64_t distance = in[0];
        if (form >= 1) distance |= static_cast<int64_t>(in[1]) << 8;
        if (form == 2) distance |= static_cast<int64_t>(in[2]) << 16;
        in += form + 1;
        const int64_t back = distance + 1;
        if (back > out - outStart || length > outEnd - out) return -1;
        CopyBackReference(out, back, length);
        out += length;
    }
    return out == outEnd ? unpackedSize : -1;
}
