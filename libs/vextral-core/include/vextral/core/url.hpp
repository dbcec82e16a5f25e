#pragma once

// URLs as the WHATWG URL Standard parses and writes them ("basic URL parser" and "URL
// serializer"): what a browser makes of the same text, so that a link, a configured server-list
// address or a release address means to the program what it means everywhere else.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::core {

enum class UrlError : std::uint8_t {
    missing_scheme,
    missing_host,
    invalid_host,
    invalid_domain,
    invalid_ipv4,
    invalid_ipv6,
    invalid_port,
};

[[nodiscard]] std::string_view describe(UrlError error);

enum class HostKind : std::uint8_t {
    none,   // no host at all ("mailto:a@b", "sc:/path")
    empty,  // an empty host ("file:///etc", "sc:///path")
    domain, // an ASCII domain after IDNA processing (special schemes)
    ipv4,
    ipv6,
    opaque, // the percent-encoded host of a non-special scheme
};

class UrlParser;

class Url {
public:
    // The serialisation; parsing it again gives the same URL.
    [[nodiscard]] const std::string& href() const { return href_; }
    // Lower case, without the ":".
    [[nodiscard]] const std::string& scheme() const { return scheme_; }
    // http, https, ws, wss, ftp and file.
    [[nodiscard]] bool is_special() const;
    [[nodiscard]] const std::string& username() const { return username_; }
    // Empty when there is none; the standard does not tell an empty password from none.
    [[nodiscard]] const std::string& password() const { return password_; }
    [[nodiscard]] HostKind host_kind() const { return host_kind_; }
    [[nodiscard]] bool has_host() const { return host_kind_ != HostKind::none; }
    // The serialised host ("example.com", "10.0.0.1", "[::1]"); empty when there is none.
    [[nodiscard]] const std::string& host() const { return host_; }
    // None when absent or equal to the scheme's default port.
    [[nodiscard]] std::optional<std::uint16_t> port() const { return port_; }
    // The serialised path ("/a/b", or the opaque path of "mailto:x" as "x").
    [[nodiscard]] const std::string& path() const { return path_; }
    // Without the "?" / "#"; an empty value is a bare "?" / "#", none is no such part.
    [[nodiscard]] std::optional<std::string_view> query() const;
    [[nodiscard]] std::optional<std::string_view> fragment() const;
    // The serialised origin: "scheme://host[:port]" for http, https, ws, wss and ftp (and for a
    // blob: URL wrapping an http(s) URL), "null" for every other URL.
    [[nodiscard]] std::string origin() const;

    bool operator==(const Url& other) const { return href_ == other.href_; }

private:
    friend class UrlParser;

    std::string href_;
    std::string scheme_;
    std::string username_;
    std::string password_;
    HostKind host_kind_ = HostKind::none;
    std::string host_;
    std::optional<std::uint16_t> port_;
    bool opaque_path_ = false;
    std::vector<std::string> segments_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Parses an absolute URL. Input bytes that are not UTF-8 count as U+FFFD. Fails when the text
// has no scheme, or a host, port or address that the standard refuses.
[[nodiscard]] std::expected<Url, UrlError> parse_url(std::string_view input);
// Parses `input` against `base`, so relative references ("../a", "?q", "//host/x") resolve.
[[nodiscard]] std::expected<Url, UrlError> parse_url(std::string_view input, const Url& base);

// The default port of a special scheme; none for file and non-special schemes.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

} // namespace vextral::core
