#pragma once

// IP address text: strict parsing, RFC 5952 canonical writing and the server id.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vextral::core {

struct IpAddress {
    enum class Family : std::uint8_t { v4, v6 };

    Family family = Family::v4;
    // Network byte order; an IPv4 address uses the first four bytes and leaves the rest zero.
    std::array<std::uint8_t, 16> bytes{};

    bool operator==(const IpAddress&) const = default;
};

struct IpAddressHash {
    std::size_t operator()(const IpAddress& address) const noexcept;
};

enum class AddressError : std::uint8_t {
    not_an_address,
};

[[nodiscard]] std::string_view describe(AddressError error);

// Exactly four decimal numbers 0-255 separated by dots, no leading zeros ("010" is refused, as
// some readers take it for octal), nothing around them.
[[nodiscard]] std::expected<IpAddress, AddressError> parse_ipv4(std::string_view text);
// The text form of RFC 4291 section 2.2: one to four hex digits per group, one "::" for one or
// more zero groups, an optional dotted IPv4 tail in the last 32 bits. No brackets, no zone index
// ("%eth0"), no blanks.
[[nodiscard]] std::expected<IpAddress, AddressError> parse_ipv6(std::string_view text);
// IPv4 first, then IPv6. An IPv4-mapped IPv6 text stays an IPv6 address.
[[nodiscard]] std::expected<IpAddress, AddressError> parse_ip(std::string_view text);

// Dotted decimal for IPv4; for IPv6 the RFC 5952 form: lower-case hex without leading zeros, the
// first longest run of two or more zero groups as "::", and an IPv4-mapped address (::ffff:0:0/96)
// as "::ffff:" and the dotted IPv4 address. Other addresses never get a dotted tail, so ::1:2
// stays ::1:2.
[[nodiscard]] std::string format_ip(const IpAddress& address);

// "a.b.c.d:port" or "[v6]:port".
[[nodiscard]] std::string socket_address_text(const IpAddress& address, std::uint16_t port);

// The server id: the socket-address text of the parsed `ip` and the game port, so that two text
// forms of one address give one id; a text that parses as neither form is kept as given.
[[nodiscard]] std::string server_id(std::string_view ip, std::uint16_t port);

// 0.0.0.0 or ::.
[[nodiscard]] bool is_unspecified(const IpAddress& address);
// 224.0.0.0/4 or ff00::/8.
[[nodiscard]] bool is_multicast(const IpAddress& address);

} // namespace vextral::core
