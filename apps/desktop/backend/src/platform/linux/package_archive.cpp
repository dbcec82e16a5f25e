#include "platform/linux/package_archive.hpp"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace vextral::desktop {
namespace {

constexpr std::size_t block = 512;

std::unexpected<std::string> refuse(std::string text) {
    return std::unexpected(std::move(text));
}

// The whole gzip stream (several members allowed), bounded.
std::expected<std::string, std::string> gunzip(std::span<const unsigned char> data, std::uint64_t limit) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        return refuse("the decompressor could not start");
    }
    std::string out;
    std::vector<char> buffer(1 << 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
    std::size_t fed = stream.avail_in;
    int result = Z_OK;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            inflateEnd(&stream);
            return refuse("the archive is not valid gzip data");
        }
        const std::size_t produced = buffer.size() - stream.avail_out;
        if (out.size() + produced > limit) {
            inflateEnd(&stream);
            return refuse("the archive unpacks to more than the allowed size");
        }
        out.append(buffer.data(), produced);
        if (stream.avail_in == 0 && fed < data.size()) {
            const std::size_t more = std::min<std::size_t>(data.size() - fed, UINT32_MAX);
            stream.next_in = const_cast<Bytef*>(data.data() + fed);
            stream.avail_in = static_cast<uInt>(more);
            fed += more;
        }
        if (result == Z_STREAM_END) {
            if (stream.avail_in == 0 && fed == data.size()) {
                break;
            }
            inflateReset(&stream); // another gzip member follows
        } else if (produced == 0 && stream.avail_in == 0) {
            inflateEnd(&stream);
            return refuse("the archive is truncated");
        }
    }
    inflateEnd(&stream);
    return out;
}

std::string_view field(std::string_view header, std::size_t offset, std::size_t length) {
    auto value = header.substr(offset, length);
    return value.substr(0, value.find('\0'));
}

std::optional<std::uint64_t> octal(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool checksum_ok(std::string_view header) {
    const auto stored = octal(field(header, 148, 8));
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < block; ++i) {
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    }
    return stored && *stored == sum;
}

// A relative name of plain parts: no empty start, no ".." part, no NUL. "." parts are dropped.
std::optional<std::filesystem::path> safe_relative(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::filesystem::path out;
    while (!name.empty()) {
        const auto slash = name.find('/');
        const auto part = name.substr(0, slash);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            out /= std::string(part);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        name.remove_prefix(slash + 1);
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

// Whether a link at `where` (relative to the tree) pointing to `target` stays inside the tree,
// judged on the names alone.
bool link_stays_inside(const std::filesystem::path& where, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    int depth = 0;
    for (const auto& part : where.parent_path()) {
        (void)part;
        ++depth;
    }
    while (!target.empty()) {
        const auto slash = target.find('/');
        const auto part = target.substr(0, slash);
        if (part == "..") {
            if (--depth < 0) {
                return false;
            }
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        target.remove_prefix(slash + 1);
    }
    return true;
}

// PAX "length key=value\n" records: only path and linkpath matter here.
void read_pax(std::string_view records, std::string& path, std::string& link) {
    while (!records.empty()) {
        const auto space = records.find(' ');
        std::size_t length = 0;
        if (space == std::string_view::npos ||
            std::from_chars(records.data(), records.data() + space, length).ec != std::errc{} ||
            length == 0 || length > records.size()) {
            return;
        }
        const auto record = records.substr(space + 1, length - space - 2);
        const auto equals = record.find('=');
        if (equals != std::string_view::npos) {
            const auto key = record.substr(0, equals);
            if (key == "path") {
                path = std::string(record.substr(equals + 1));
            } else if (key == "linkpath") {
                link = std::string(record.substr(equals + 1));
            }
        }
        records.remove_prefix(length);
    }
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes,
                                            std::uint64_t mode) {
    // O_EXCL and O_NOFOLLOW: a name given twice or a link in the way is refused, never followed.
    const mode_t permissions = (mode & 0111) != 0 ? 0755 : 0644;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd < 0) {
        return refuse(fmt::format("could not create {}", path.filename().string()));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            ::close(fd);
            return refuse(fmt::format("could not write {}", path.filename().string()));
        }
        written += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !synced) {
        return refuse(fmt::format("could not write {}", path.filename().string()));
    }
    return {};
}

} // namespace

std::expected<void, std::string> unpack_package(std::span<const unsigned char> archive,
                                                const std::filesystem::path& target,
                                                const ArchiveLimits& limits) {
    auto tar = gunzip(archive, limits.max_unpacked_bytes);
    if (!tar) {
        return refuse(tar.error());
    }
    const std::string_view data = *tar;
    std::error_code error;
    std::filesystem::create_directories(target, error);
    if (error) {
        return refuse("could not create the install folder");
    }
    std::set<std::filesystem::path> seen;
    std::vector<std::pair<std::filesystem::path, std::string>> links;
    std::string long_name;
    std::string long_link;
    std::size_t entries = 0;
    std::size_t offset = 0;
    bool ended = false;
    while (offset + block <= data.size()) {
        const auto header = data.substr(offset, block);
        if (header.find_first_not_of('\0') == std::string_view::npos) {
            ended = true;
            break;
        }
        if (!checksum_ok(header)) {
            return refuse("the archive has a damaged header");
        }
        if (++entries > limits.max_entries) {
            return refuse("the archive has too many entries");
        }
        const auto size = octal(field(header, 124, 12));
        if (!size || *size > data.size() - offset - block) {
            return refuse("the archive is truncated");
        }
        const auto body = data.substr(offset + block, *size);
        offset += block + (*size + block - 1) / block * block;
        const char type = header[156];
        if (type == 'L' || type == 'K') {
            (type == 'L' ? long_name : long_link) = std::string(body.substr(0, body.find('\0')));
            continue;
        }
        if (type == 'x') {
            read_pax(body, long_name, long_link);
            continue;
        }
        if (type == 'g') {
            continue; // global pax defaults carry nothing this reader uses
        }
        std::string name = long_name;
        if (name.empty()) {
            const auto prefix = field(header, 345, 155);
            name = prefix.empty() ? std::string(field(header, 0, 100))
                                  : std::string(prefix) + "/" + std::string(field(header, 0, 100));
        }
        std::string link = long_link.empty() ? std::string(field(header, 157, 100)) : long_link;
        long_name.clear();
        long_link.clear();
        const auto relative = safe_relative(name);
        if (!relative) {
            return refuse(fmt::format("the archive names an entry outside the install folder: {}", name));
        }
        if (!seen.insert(*relative).second && type != '5') {
            return refuse(fmt::format("the archive names {} twice", relative->string()));
        }
        const auto path = target / *relative;
        const auto mode = octal(field(header, 100, 8)).value_or(0644);
        switch (type) {
        case '0':
        case '\0':
        case '7': {
            std::filesystem::create_directories(path.parent_path(), error);
            if (error) {
                return refuse(fmt::format("could not create the folder of {}", relative->string()));
            }
            if (auto written = write_file(path, body, mode); !written) {
                return written;
            }
            break;
        }
        case '5':
            std::filesystem::create_directories(path, error);
            if (error) {
                return refuse(fmt::format("could not create {}", relative->string()));
            }
            break;
        case '2':
            if (!link_stays_inside(*relative, link)) {
                return refuse(
                    fmt::format("the link {} points outside the install folder", relative->string()));
            }
            links.emplace_back(path, link);
            break;
        default:
            return refuse(fmt::format("the archive holds {}, which is neither a file, a folder nor a link",
                                      relative->string()));
        }
    }
    if (!ended) {
        return refuse("the archive is truncated");
    }
    for (const auto& [path, link] : links) {
        std::filesystem::create_directories(path.parent_path(), error);
        if (error || ::symlink(link.c_str(), path.c_str()) != 0) {
            return refuse(fmt::format("could not create the link {}", path.filename().string()));
        }
    }
    return {};
}

} // namespace vextral::desktop
