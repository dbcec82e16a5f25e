#pragma once

#include "support/tar_builder.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace vextral::desktop::testing {

// A real compression bomb: the programs, then a file of `size` zero bytes, as one gzip stream of
// about a thousandth of `size`. A mebibyte of zeros is compressed once, after a full flush, so its
// deflate blocks stand alone and can be repeated; the gzip trailer is then written for the whole.
inline std::string bomb_package(std::uint64_t size) {
    constexpr std::size_t piece = 1 << 20;
    std::string head = TarBuilder().file("vextral_desktop", "x", 0755).file("varrow", "x", 0755).finish();
    head.resize(head.size() - 1024); // the end blocks follow the zeros
    std::string header = TarBuilder().file("padding", "").finish().substr(0, 512);
    std::snprintf(header.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : header) {
        sum += static_cast<unsigned char>(c);
    }
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    head += header;
    const std::string tail(1024 + (512 - size % 512) % 512, '\0');
    const std::string zeros(piece, '\0');

    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::vector<char> buffer(4 << 20);
    const auto compress = [&](std::string_view bytes, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream.avail_in = static_cast<uInt>(bytes.size());
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        deflate(&stream, flush);
        return std::string(buffer.data(), buffer.size() - stream.avail_out);
    };
    std::string out = compress(head, Z_FULL_FLUSH);
    const std::string repeated = compress(zeros, Z_FULL_FLUSH);
    const auto pieces = size / piece;
    for (std::uint64_t i = 0; i < pieces; ++i) {
        out += repeated;
    }
    out += compress(std::string(size % piece, '\0') + tail, Z_FINISH);
    deflateEnd(&stream);

    // The trailer: CRC-32 and length (mod 2^32) of everything, not of what the stream saw.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    const uLong zeros_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(piece));
    for (std::uint64_t i = 0; i < pieces; ++i) {
        crc = crc32_combine(crc, zeros_crc, static_cast<z_off_t>(piece));
    }
    const std::string rest = std::string(size % piece, '\0') + tail;
    crc = crc32_combine(crc,
                        crc32(0, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(rest.size())),
                        static_cast<z_off_t>(rest.size()));
    const auto length = static_cast<std::uint32_t>(head.size() + size + tail.size());
    for (int i = 0; i < 4; ++i) {
        out[out.size() - 8 + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
        out[out.size() - 4 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
    }
    return out;
}

} // namespace vextral::desktop::testing
