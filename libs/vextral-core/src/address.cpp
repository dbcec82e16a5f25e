/*
 * Parses IPv4 dotted quads and IPv6 text (with "::" compression and a dotted IPv4 tail) into
 * IpAddress bytes, and formats addresses back, compressing the longest IPv6 zero run and showing
 * IPv4-mapped addresses in dotted form. The readers share a Cursor, and each one rewinds it on
 * failure, so a caller can try one form and then another from the same position. Parsed addresses
 * feed socket_address_text and server_id, which bracket IPv6 text before the port. The hash and
 * the classifiers look only at the family and the bytes.
 */
#include "vextral/core/address.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vextral::core {

namespace {

// A position in the text; every reader either consumes what it matched or leaves the position
// where it was.
struct Cursor {
    std::string_view text;
    std::size_t pos = 0;

    [[nodiscard]] bool at_end() const { return pos == text.size(); }
    // Consumes c only when it is the next byte; on false the position is untouched, so callers can
    // test for ':' or '.' and back off freely.
    [[nodiscard]] bool eat(char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
};

// Handles decimal and hex digits in one table-free test, then rejects digits at or above radix:
// 'a' gives 10 in radix 16 but -1 in radix 10.
int digit_value(char c, unsigned radix) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value >= 0 && static_cast<unsigned>(value) < radix ? value : -1;
}

// At most `max_digits` digits of `radix`, value at most `max`; a leading zero followed by more
// digits only when `zero_prefix` allows it.
bool read_number(Cursor& cursor, unsigned radix, std::size_t max_digits, std::uint32_t max, bool zero_prefix,
                 std::uint32_t& out) {
    // The start is kept so that any failure, including an overflow midway, rewinds the whole
    // number and not just its last digit.
    const std::size_t start = cursor.pos;
    std::uint32_t value = 0;
    std::size_t count = 0;
    while (cursor.pos < cursor.text.size()) {
        const int digit = digit_value(cursor.text[cursor.pos], radix);
        if (digit < 0) {
            break;
        }
        value = value * radix + static_cast<std::uint32_t>(digit);
        ++count;
        ++cursor.pos;
        // Checked after each digit, so the value stays far inside 32 bits for these callers; "256"
        // as an octet reads 2, 25, then 256 above 255 and fails.
        if (count > max_digits || value > max) {
            cursor.pos = start;
            return false;
        }
    }
    // No digits fails. When zero_prefix is false, "01" is refused while a lone "0" passes; hex
    // groups pass true and accept "0db8".
    if (count == 0 || (!zero_prefix && count > 1 && cursor.text[start] == '0')) {
        cursor.pos = start;
        return false;
    }
    out = value;
    return true;
}

// Exactly four decimal octets joined by '.', each at most three digits with no leading zero; any
// failure puts the cursor back where the address began.
bool read_ipv4(Cursor& cursor, std::array<std::uint8_t, 4>& octets) {
    const std::size_t start = cursor.pos;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t value = 0;
        if ((i > 0 && !cursor.eat('.')) || !read_number(cursor, 10, 3, 255, false, value)) {
            cursor.pos = start;
            return false;
        }
        octets[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

// Reads up to `limit` colon-separated groups; a dotted IPv4 tail counts as two groups and ends
// the run. Gives the number of groups read.
std::size_t read_groups(Cursor& cursor, std::uint16_t* groups, std::size_t limit, bool& ipv4_tail) {
    // While two slots remain, the dotted form is tried first at each group; if it fails, the
    // cursor is restored and the same text is read as a hex group.
    for (std::size_t i = 0; i < limit; ++i) {
        if (i + 1 < limit) {
            const std::size_t start = cursor.pos;
            std::array<std::uint8_t, 4> octets{};
            if ((i == 0 || cursor.eat(':')) && read_ipv4(cursor, octets)) {
                groups[i] = static_cast<std::uint16_t>(octets[0] << 8 | octets[1]);
                groups[i + 1] = static_cast<std::uint16_t>(octets[2] << 8 | octets[3]);
                ipv4_tail = true;
                return i + 2;
            }
            cursor.pos = start;
        }
        const std::size_t start = cursor.pos;
        std::uint32_t group = 0;
        // The first group needs no colon, later ones need ':' and then one to four hex digits. On
        // failure the colon is given back, so "1::2" stops after one group and leaves "::" for
        // parse_ipv6.
        if ((i > 0 && !cursor.eat(':')) || !read_number(cursor, 16, 4, 0xFFFF, true, group)) {
            cursor.pos = start;
            return i;
        }
        groups[i] = static_cast<std::uint16_t>(group);
    }
    return limit;
}

// Each group is split high byte first into two bytes, and the result is marked v6.
IpAddress from_groups(const std::array<std::uint16_t, 8>& groups) {
    IpAddress address;
    address.family = IpAddress::Family::v6;
    for (std::size_t i = 0; i < 8; ++i) {
        address.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        address.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
    }
    return address;
}

std::string format_ipv4(const std::uint8_t* b) {
    return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

} // namespace

// The family goes into the hash first, then every byte in order, each step an xor followed by a
// multiply.
std::size_t IpAddressHash::operator()(const IpAddress& address) const noexcept {
    std::uint64_t hash = 1469598103934665603ull;
    hash = (hash ^ static_cast<std::uint64_t>(address.family)) * 1099511628211ull;
    for (const std::uint8_t byte : address.bytes) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

// The return after the switch covers a value outside the enumerators.
std::string_view describe(AddressError error) {
    switch (error) {
    case AddressError::not_an_address:
        return "not an IP address";
    }
    return "not an IP address";
}

// Only a whole dotted quad passes, so trailing text such as ":port" fails. The octets fill the
// first four bytes, and the family is not set here.
std::expected<IpAddress, AddressError> parse_ipv4(std::string_view text) {
    Cursor cursor{text};
    std::array<std::uint8_t, 4> octets{};
    if (!read_ipv4(cursor, octets) || !cursor.at_end()) {
        return std::unexpected(AddressError::not_an_address);
    }
    IpAddress address;
    std::copy(octets.begin(), octets.end(), address.bytes.begin());
    return address;
}

// Groups before "::" go into head and groups after it go into tail. The tail is then right-aligned
// into head, and the zeros left between them are the compressed run. For "1::2", head_size is 1,
// limit is 6 and tail is {2}, which is copied to head[7].
std::expected<IpAddress, AddressError> parse_ipv6(std::string_view text) {
    Cursor cursor{text};
    std::array<std::uint16_t, 8> head{};
    bool ipv4_tail = false;
    const std::size_t head_size = read_groups(cursor, head.data(), head.size(), ipv4_tail);
    if (head_size == head.size()) {
        if (!cursor.at_end()) {
            return std::unexpected(AddressError::not_an_address);
        }
        return from_groups(head);
    }
    // A dotted tail ends the address, so it cannot come before "::".
    if (ipv4_tail || !cursor.eat(':') || !cursor.eat(':')) {
        return std::unexpected(AddressError::not_an_address);
    }
    // "::" stands for at least one zero group.
    std::array<std::uint16_t, 7> tail{};
    // With seven groups before "::", limit is 0 and nothing may follow it; with none, up to seven
    // groups may.
    const std::size_t limit = head.size() - (head_size + 1);
    bool tail_ipv4 = false;
    const std::size_t tail_size = read_groups(cursor, tail.data(), limit, tail_ipv4);
    if (!cursor.at_end()) {
        return std::unexpected(AddressError::not_an_address);
    }
    std::copy(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(tail_size),
              head.end() - static_cast<std::ptrdiff_t>(tail_size));
    return from_groups(head);
}

// Dotted text becomes a v4 address. Anything else goes to the IPv6 parser, and its error is the
// one returned.
std::expected<IpAddress, AddressError> parse_ip(std::string_view text) {
    if (auto v4 = parse_ipv4(text)) {
        return v4;
    }
    return parse_ipv6(text);
}

std::string format_ip(const IpAddress& address) {
    const auto& b = address.bytes;
    if (address.family == IpAddress::Family::v4) {
        return format_ipv4(b.data());
    }
    // Ten zero bytes followed by two 0xFF bytes is the IPv4-mapped form; its last four bytes print
    // dotted after "::ffff:".
    const bool mapped = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
                        b[10] == 0xFF && b[11] == 0xFF;
    if (mapped) {
        return "::ffff:" + format_ipv4(b.data() + 12);
    }
    std::array<std::uint16_t, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) {
        groups[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    }
    // RFC 5952 section 4.2: the longest run of zero groups, the first of equal runs, and never a
    // single group.
    std::size_t best_start = 0;
    std::size_t best_length = 0;
    // Scans each zero run once. Because the comparison is strict, the first of equal runs wins:
    // 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
    for (std::size_t i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && groups[j] == 0) {
            ++j;
        }
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out;
    const auto append_groups = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (i > from) {
                out.push_back(':');
            }
            // Lowercase hex without leading zeros.
            out += fmt::format("{:x}", groups[i]);
        }
    };
    // A lone zero group is still written out as 0. An all-zero address gives best_start 0 and
    // length 8, which prints as just "::".
    if (best_length > 1) {
        append_groups(0, best_start);
        out += "::";
        append_groups(best_start + best_length, 8);
    } else {
        append_groups(0, 8);
    }
    return out;
}

// IPv6 text goes in brackets so its colons are not taken for the port separator, for example
// "[::1]:port".
std::string socket_address_text(const IpAddress& address, std::uint16_t port) {
    if (address.family == IpAddress::Family::v4) {
        return fmt::format("{}:{}", format_ip(address), port);
    }
    return fmt::format("[{}]:{}", format_ip(address), port);
}

// Text that is not an address, such as a host name, is kept as given. An address is rewritten in
// canonical form, so different spellings of one IPv6 address give one id.
std::string server_id(std::string_view ip, std::uint16_t port) {
    if (const auto address = parse_ip(ip)) {
        return socket_address_text(*address, port);
    }
    return fmt::format("{}:{}", ip, port);
}

bool is_unspecified(const IpAddress& address) {
    // A v4 address is judged by its four bytes alone, whatever the remaining bytes hold.
    const std::size_t length = address.family == IpAddress::Family::v4 ? 4 : 16;
    return std::all_of(address.bytes.begin(), address.bytes.begin() + static_cast<std::ptrdiff_t>(length),
                       [](std::uint8_t x) { return x == 0; });
}

bool is_multicast(const IpAddress& address) {
    if (address.family == IpAddress::Family::v4) {
        // IPv4 multicast has a first octet from 224 to 239; IPv6 multicast has a first byte of
        // 0xFF.
        return address.bytes[0] >= 224 && address.bytes[0] <= 239;
    }
    return address.bytes[0] == 0xFF;
}

} // namespace vextral::core
