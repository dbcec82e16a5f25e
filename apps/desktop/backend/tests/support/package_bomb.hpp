#pragma once

#include "support/tar_builder.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace vextral::desktop::testing {

// Writes a gzip stream of literal bytes and long runs of zero bytes quickly: a mebibyte of zeros
// is compressed once after a full flush, so its deflate blocks stand alone and are repeated; the
// gzip trailer is computed for the whole stream rather than for what the compressor saw.
class ZeroRunGzip {
public:
    ZeroRunGzip() {
        deflateInit2(&stream_, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        out_ = compress("", Z_FULL_FLUSH); // the gzip header
        zeros_block_ = compress(std::string(piece, '\0'), Z_FULL_FLUSH);
        zeros_crc_ = crc32(0, reinterpret_cast<const Bytef*>(std::string(piece, '\0').data()), piece);
        // The block above must not count: only what the stream says it holds does.
        crc_ = crc32(0, nullptr, 0);
    }
    ~ZeroRunGzip() { deflateEnd(&stream_); }
    ZeroRunGzip(const ZeroRunGzip&) = delete;
    ZeroRunGzip& operator=(const ZeroRunGzip&) = delete;

    void bytes(std::string_view data) {
        out_ += compress(data, Z_FULL_FLUSH);
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        length_ += data.size();
    }

    void zeros(std::uint64_t count) {
        for (; count >= piece; count -= piece) {
            out_ += zeros_block_;
            crc_ = crc32_combine(crc_, zeros_crc_, static_cast<z_off_t>(piece));
            length_ += piece;
        }
        bytes(std::string(count, '\0'));
    }

    // The whole stream, with its trailer.
    std::string finish() {
        std::string out = out_ + compress("", Z_FINISH);
        for (int i = 0; i < 4; ++i) {
            out[out.size() - 8 + i] = static_cast<char>((crc_ >> (8 * i)) & 0xff);
            out[out.size() - 4 + i] = static_cast<char>((length_ >> (8 * i)) & 0xff);
        }
        return out;
    }

private:
    static constexpr std::size_t piece = 1 << 20;

    std::string compress(std::string_view data, int flush) {
        std::vector<char> buffer(deflateBound(&stream_, data.size()) + 64);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream_.avail_in = static_cast<uInt>(data.size());
        stream_.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream_.avail_out = static_cast<uInt>(buffer.size());
        deflate(&stream_, flush);
        return std::string(buffer.data(), buffer.size() - stream_.avail_out);
    }

    z_stream stream_{};
    std::string out_;
    std::string zeros_block_;
    uLong zeros_crc_ = 0;
    uLong crc_ = 0;
    std::uint64_t length_ = 0;
};

// One ustar header block for a file of `size` bytes (which may be far more than a string holds).
inline std::string tar_file_header(std::string_view name, std::uint64_t size) {
    std::string header = TarBuilder().file(name, "").finish().substr(0, 512);
    std::snprintf(header.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : header) {
        sum += static_cast<unsigned char>(c);
    }
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    return header;
}

// A compression bomb shaped as a release package: the two programs, then files of the given sizes
// of zero bytes, the end marker, and `trailing_zeros` zero bytes after it; about a thousandth of
// the unpacked size.
inline std::string bomb_package(std::initializer_list<std::uint64_t> sizes,
                                std::uint64_t trailing_zeros = 0) {
    ZeroRunGzip gzip;
    std::string head = TarBuilder().file("vextral_desktop", "x", 0755).file("varrow", "x", 0755).finish();
    head.resize(head.size() - 1024); // without its end marker
    gzip.bytes(head);
    int index = 0;
    for (const auto size : sizes) {
        gzip.bytes(tar_file_header("padding-" + std::to_string(index++), size));
        gzip.zeros(size + (512 - size % 512) % 512);
    }
    gzip.zeros(1024 + trailing_zeros);
    return gzip.finish();
}

// The usual bomb: one file of `size` zero bytes.
inline std::string bomb_package(std::uint64_t size) {
    return bomb_package({size});
}

} // namespace vextral::desktop::testing
