// PNG files with a row of their picture that each benchmark round rewrites with a stamp of its
// own (bench/timed_rounds.h: input never seen before in the run): the image data compressed
// once around that row, which is stored uncompressed in a chunk of its own, so that a round
// only rewrites the row and works out its chunk's CRC and the stream's Adler-32 again.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/picture.h"
#include "tests/image/image_fixtures.h"

namespace bench {

using image_fixtures::Bytes;

// Raw deflate data (no zlib header or checksum) ended as a full flush ends it: byte-aligned, not
// final, nothing after it reaching back into it; with the Adler-32 and the length of what it
// holds.
struct Deflated {
    Bytes bytes;
    uLong adler = adler32(0, nullptr, 0);
    size_t length = 0;
};

inline Deflated Deflate(const uint8_t* data, size_t size) {
    Deflated out;
    z_stream zlib{};
    deflateInit2(&zlib, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    out.bytes.resize(deflateBound(&zlib, static_cast<uLong>(size)) + 64);
    zlib.next_in = const_cast<uint8_t*>(data);
    zlib.avail_in = static_cast<uInt>(size);
    zlib.next_out = out.bytes.data();
    zlib.avail_out = static_cast<uInt>(out.bytes.size());
    deflate(&zlib, Z_FULL_FLUSH);
    out.bytes.resize(out.bytes.size() - zlib.avail_out);
    deflateEnd(&zlib);
    out.adler = adler32(out.adler, data, static_cast<uInt>(size));
    out.length = size;
    return out;
}

// The image data of a PNG file, inflated: its rows, each with its filter byte; empty when the
// file's chunks or stream are damaged.
inline Bytes InflatedImageData(const uint8_t* file, size_t size) {
    Bytes compressed;
    for (size_t at = 8; at + 12 <= size;) {
        const size_t length =
            size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
        if (at + 12 + length > size) return {};
        if (std::string(reinterpret_cast<const char*>(file + at + 4), 4) == "IDAT")
            compressed.insert(compressed.end(), file + at + 8, file + at + 8 + length);
        at += 12 + length;
    }
    Bytes out;
    z_stream zlib{};
    inflateInit(&zlib);
    zlib.next_in = compressed.data();
    zlib.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    uint8_t piece[1 << 16];
    while (status == Z_OK) {
        zlib.next_out = piece;
        zlib.avail_out = sizeof piece;
        status = inflate(&zlib, Z_NO_FLUSH);
        out.insert(out.end(), piece, piece + (sizeof piece - zlib.avail_out));
    }
    inflateEnd(&zlib);
    return status == Z_STREAM_END ? out : Bytes{};
}

// A PNG file of 8-bit RGB pixels, not interlaced: the image data compressed before the stamped
// row (before), the row stored, and what the image data holds after it compressed (after; none
// for the picture's last row), in chunks of chunkBytes as libpng writes them. Stamp rewrites
// the row.
class StampedPng {
  public:
    StampedPng(int width, int height, const Deflated& before, size_t rowBytes, const Deflated& after,
               size_t chunkBytes = 8192)
        : rowBytes_(rowBytes), chunkBytes_(chunkBytes), before_(before), after_(after) {
        Bytes stream = {0x78, 0xDA};
        stream.insert(stream.end(), before.bytes.begin(), before.bytes.end());
        // the row as a stored block: its header, the final block's when nothing follows
        const bool last = after.bytes.empty();
        stream.insert(stream.end(), {uint8_t(last ? 1 : 0), uint8_t(rowBytes), uint8_t(rowBytes >> 8),
                                     uint8_t(~rowBytes), uint8_t(~rowBytes >> 8)});
        rowAt_ = stream.size();
        stream.resize(stream.size() + rowBytes, 0);
        stream.insert(stream.end(), after.bytes.begin(), after.bytes.end());
        stream.resize(stream.size() + 4, 0);  // the Adler-32
        file_ = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        const uint8_t header[13] = {uint8_t(width >> 24),
                                    uint8_t(width >> 16),
                                    uint8_t(width >> 8),
                                    uint8_t(width),
                                    uint8_t(height >> 24),
                                    uint8_t(height >> 16),
                                    uint8_t(height >> 8),
                                    uint8_t(height),
                                    8,
                                    2,
                                    0,
                                    0,
                                    0};
        image_fixtures::AppendPngChunk(&file_, "IHDR", header, sizeof header);
        firstChunk_ = file_.size();
        for (size_t at = 0; at < stream.size(); at += chunkBytes)
            image_fixtures::AppendPngChunk(&file_, "IDAT", stream.data() + at,
                                           std::min(chunkBytes, stream.size() - at));
        streamBytes_ = stream.size();
        image_fixtures::AppendPngChunk(&file_, "IEND", nullptr, 0);
        Stamp(Bytes(rowBytes, 0));
    }

    // Writes the row (its filter byte and its bytes) into the file.
    void Stamp(const Bytes& row) {
        uLong adler =
            adler32_combine(before_.adler, adler32(adler32(0, nullptr, 0), row.data(), uInt(rowBytes_)),
                            static_cast<z_off_t>(rowBytes_));
        adler = adler32_combine(adler, after_.adler, static_cast<z_off_t>(after_.length));
        const uint8_t checksum[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8),
                                     uint8_t(adler)};
        Write(rowAt_, row.data(), rowBytes_);
        Write(streamBytes_ - 4, checksum, 4);
    }

    const Bytes& File() const { return file_; }

  private:
    // Writes bytes into the image data at its offset, and the CRCs of the chunks written into.
    void Write(size_t offset, const uint8_t* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) file_[FileOffset(offset + i)] = bytes[i];
        for (size_t chunk = offset / chunkBytes_; chunk <= (offset + size - 1) / chunkBytes_; ++chunk) {
            const size_t start = firstChunk_ + chunk * (chunkBytes_ + 12);
            const size_t length = std::min(chunkBytes_, streamBytes_ - chunk * chunkBytes_);
            const uLong crc = crc32(0, file_.data() + start + 4, static_cast<uInt>(length + 4));
            for (int i = 0; i < 4; ++i) file_[start + 8 + length + i] = uint8_t(crc >> (24 - 8 * i));
        }
    }
    size_t FileOffset(size_t offset) const {
        return firstChunk_ + offset / chunkBytes_ * (chunkBytes_ + 12) + 8 + offset % chunkBytes_;
    }

    size_t rowBytes_, chunkBytes_;
    Deflated before_, after_;
    Bytes file_;
    size_t firstChunk_ = 0, rowAt_ = 0, streamBytes_ = 0;
};

// A picture's last row of RGB pixels, unfiltered, as a round's stamp: every byte from the
// round's number, so that no two rounds' rows are alike; red at least 128, so that no pixel
// comes near a dark key colour, even with its low bits dropped.
inline Bytes StampRow(int width, uint64_t number) {
    Bytes row(1 + 3 * static_cast<size_t>(width), 0);
    uint64_t state = number * 0x9E3779B97F4A7C15u;
    for (size_t i = 1; i < row.size(); ++i) {
        state ^= state >> 29;
        state *= 0xBF58476D1CE4E5B9u;
        state ^= state >> 32;
        row[i] = static_cast<uint8_t>(state) | (i % 3 == 1 ? 0x80 : 0);
        state += number + i;
    }
    return row;
}

// A picture of the file's size with its last row the stamp's.
inline Picture WithStampRow(Picture picture, const Bytes& row) {
    for (int x = 0; x < picture.width; ++x)
        picture.At(x, picture.height - 1) =
            uint32_t{row[1 + 3 * x]} << 16 | uint32_t{row[2 + 3 * x]} << 8 | row[3 + 3 * x];
    return picture;
}

// The PNG file's picture again, its last row stamped in each round: the rows before it
// compressed again as they are filtered in the file. None when the file is not an 8-bit RGB
// picture of the size.
inline std::optional<StampedPng> LastRowStamped(const uint8_t* file, size_t size, int width, int height) {
    const Bytes rows = InflatedImageData(file, size);
    const size_t rowBytes = 1 + 3 * static_cast<size_t>(width);
    if (rows.size() != rowBytes * height) return std::nullopt;
    return StampedPng(width, height, Deflate(rows.data(), rows.size() - rowBytes), rowBytes, {});
}

}  // namespace bench
