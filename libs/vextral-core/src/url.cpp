/*
 * Parses URL strings into Url values by the URL Standard's basic parser, resolving them against an
 * optional base URL, and writes the finished URL into its href. parse_url trims and cleans the
 * input, then UrlParser walks it one byte at a time through a state machine. Its states share one
 * buffer and a signed pointer, and a state moves the pointer back so that the next state reads the
 * same byte again. Host text goes to parse_host, which picks the IPv6, opaque, IPv4 or domain
 * form; a non-ASCII domain goes through ICU's UTS #46 mapping. Components are percent-encoded as
 * they are read, serialize() joins them once the input ends, and describe, default_port and Url's
 * accessors read the result.
 */
#include "vextral/core/url.hpp"

#include "vextral/core/text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <fmt/format.h>
#include <memory>
#include <unicode/uidna.h>
#include <utility>

namespace vextral::core {

namespace {

// Bytes are widened through unsigned char and so are 0 to 255, which means -1 can never collide
// with a real byte.
constexpr int eof = -1;

// The percent-encode sets of the URL Standard. Every set holds the C0 controls and everything
// above U+007E, so a non-ASCII code point is always written as the percent-encoded bytes of its
// UTF-8 form, and the parser can walk bytes instead of code points.
enum class EncodeSet : std::uint8_t { c0_control, fragment, query, special_query, path, userinfo };

// The sets nest: special_query adds the apostrophe to query, path adds five characters to query,
// and userinfo adds more to path. For example, '\'' is kept by query but encoded by special_query.
// The trailing return only runs for a value outside the enumerators.
constexpr bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) {
        return true;
    }
    switch (set) {
    case EncodeSet::c0_control:
        return false;
    case EncodeSet::fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
        return in_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
        return in_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
        return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
               (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

// Writes upper-case hex, so 0xC3 gives "%C3": 0xC3 >> 4 is 12, which picks 'C', and 0xC3 & 0xF is
// 3.
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (in_set(c, set)) {
        constexpr std::string_view hex = "0123456789ABCDEF";
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
    } else {
        out += static_cast<char>(c);
    }
}

// Each byte is encoded on its own, so the UTF-8 form of "é" (C3 A9) becomes "%C3%A9".
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
    for (const char c : bytes) {
        append_encoded(out, static_cast<unsigned char>(c), set);
    }
}

constexpr bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_hex(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Opaque hosts of non-special schemes may not contain these bytes; domains are checked against a
// wider set below.
constexpr bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// A domain also rejects every control byte, '%' and DEL. This check runs after percent-decoding
// and IDNA, so "%25" cannot smuggle a '%' into a domain.
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Only a '%' followed by two hex digits is decoded, so "a%2Fb" becomes "a/b", while "%zz" and a
// trailing "%4" are copied unchanged. The result can hold any byte value, including bytes that are
// not valid UTF-8.
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
            is_ascii_hex(input[i + 2])) {
            out += static_cast<char>(hex_digit_value(input[i + 1]) * 16 + hex_digit_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

// The scheme decides whether '\\' counts as a slash, whether a host is required, which query
// encode set applies and whether the port may be dropped as a default.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// "C:" or "C|"; the normalised form takes only ":".
bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}
// "C:/x", "C|?q" and "C:" all qualify; "C:x" does not, because the third byte must end the
// segment.
bool starts_with_windows_drive_letter(std::string_view text) {
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) {
        return false;
    }
    if (text.size() == 2) {
        return true;
    }
    const char third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// "%2e" is compared without regard to case, so "%2E" also counts as a dot segment. The buffer
// holds already-encoded text, so the literal "." and its encoded forms are the only spellings that
// can reach this check.
bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

// ---- IPv4 -------------------------------------------------------------------------------------

// Any value above 2^32 - 1 fails every range check the same way, so the value saturates here and
// a part of a thousand digits cannot overflow.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t{1} << 40;

// A "0x" or "0X" prefix selects hex, and a leading '0' followed by more characters selects octal.
// So "010" is 8, "09" fails because 9 is not an octal digit, and "0x" alone is 0 because no digits
// remain for the loop. Empty input yields nullopt.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char c : input) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = static_cast<unsigned>(hex_digit_value(c));
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        // The min keeps value at or below 2^40. Multiplying that by 16 and adding a digit still
        // fits in 64 bits, so the next step cannot wrap.
        value = std::min(value * radix + digit, ipv4_number_cap);
    }
    return value;
}

// Always returns at least one part: "" gives [""], "a." gives ["a", ""], and "a..b" gives ["a",
// "", "b"].
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// A host whose last label is a number is meant as an IPv4 address ("0x7f.1", "1.2.3.4."), so it
// is never taken for a domain.
bool ends_in_a_number(std::string_view host) {
    // One trailing empty label is dropped before the last label is tested. "." splits into ["",
    // ""], becomes [""] after the drop, and is not a number. "example.0x1f" counts as a number
    // because its last label parses as hex.
    std::vector<std::string_view> parts = split_on_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::unexpected(UrlError::invalid_ipv4);
    }
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto number = parse_ipv4_number(parts[i]);
        if (!number) {
            return std::unexpected(UrlError::invalid_ipv4);
        }
        numbers[i] = *number;
    }
    const std::size_t count = parts.size();
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return std::unexpected(UrlError::invalid_ipv4);
        }
    }
    // The last part fills every byte the others left: "1.65536" is 1.1.0.0 but "1.16777216" is out.
    const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= last_limit) {
        return std::unexpected(UrlError::invalid_ipv4);
    }
    std::uint64_t address = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(address);
}

// Writes the four bytes from most to least significant as decimal numbers.
std::string serialize_ipv4(std::uint32_t address) {
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

// ---- IPv6 -------------------------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads up to eight 16-bit pieces, with an optional "::" and an optional dotted IPv4 tail that
// fills the last two pieces. A leading "::" advances piece before setting compress, so the "::"
// always stands for at least one zero piece.
std::expected<Ipv6, UrlError> parse_ipv6(std::string_view input) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Returns eof past the end, so every lookahead below can read one step beyond the input
    // without a bounds check.
    const auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : eof;
    };
    const auto fail = std::unexpected(UrlError::invalid_ipv6);

    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return fail;
        }
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != eof) {
        if (piece == 8) {
            return fail;
        }
        // A colon that follows a piece is consumed at the end of that iteration, so a colon seen
        // here is the second half of "::". Setting compress after ++piece again reserves a zero
        // piece: in "1:2:3:4:5:6:7::8", piece reaches 8 before the "8" is read, and parsing fails.
        if (at(p) == ':') {
            if (compress) {
                return fail;
            }
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits are read. A fifth one, as in "12345::", is then neither ':' nor
        // eof and fails the separator check below.
        while (length < 4 && is_ascii_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
            ++p;
            ++length;
        }
        // The hex digits just read were really the first IPv4 octet, so p moves back to re-read
        // them as decimal. piece must be 6 or less because the tail needs two pieces.
        if (at(p) == '.') {
            if (length == 0) {
                return fail;
            }
            p -= length;
            if (piece > 6) {
                return fail;
            }
            int numbers_seen = 0;
            while (at(p) != eof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail;
                    }
                }
                if (!is_ascii_digit(at(p))) {
                    return fail;
                }
                while (is_ascii_digit(at(p))) {
                    const auto number = static_cast<unsigned>(at(p) - '0');
                    // An octet with a leading zero, such as "01", fails, and so does any octet
                    // above 255.
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return fail;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return fail;
                    }
                    ++p;
                }
                // Two octets make one piece: "1.2" gives 0x0102, and piece advances after the
                // second and fourth octet.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return fail;
            }
            break;
        }
        // A trailing lone colon, as in "1:", fails here.
        if (at(p) == ':') {
            ++p;
            if (at(p) == eof) {
                return fail;
            }
        } else if (at(p) != eof) {
            return fail;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces read after compress to the end of the array, filling the gap with the zeros
    // already there. For "1::2", address[0] is 1, compress is 2 and address[2] is 2; swaps is 1,
    // so address[7] and address[2] trade places, giving 1:0:0:0:0:0:0:2.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail;
    }
    return address;
}

// The first longest run of two or more zero pieces becomes "::"; no dotted IPv4 tail is written.
std::string serialize_ipv6(const Ipv6& address) {
    std::optional<std::size_t> compress;
    // Starting best at 1 means a run must be at least two pieces long to be compressed. The strict
    // comparison keeps the first run when two runs tie.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) {
            ++end;
        }
        if (end - i > best) {
            best = end - i;
            compress = i;
        }
        i = end;
    }
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) {
            continue;
        }
        ignore_zero = false;
        // For [1,0,0,2,0,0,0,3], compress is 4, and the loop writes "1:0:0:2:", then ":", skips
        // the zeros and writes "3", giving "[1:0:0:2::3]". When compress is 0 the output starts
        // with "::", because no earlier piece has written a colon.
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7) {
            out += ':';
        }
    }
    out += ']';
    return out;
}

// ---- Domains ----------------------------------------------------------------------------------

struct IdnaCloser {
    // Deleter so the unique_ptr below releases the ICU object with uidna_close.
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 as the URL Standard configures it: nontransitional, CheckBidi and CheckJoiners on,
// UseSTD3ASCIIRules off. ICU always checks hyphens and DNS lengths, so those error bits are
// ignored below (CheckHyphens and VerifyDnsLength are off). The object is immutable and
// thread-safe once opened.
const UIDNA* uts46() {
    // Initialisation of a function-local static runs once, even with concurrent callers. If
    // opening fails, a null pointer is stored and every later call returns null.
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
        if (U_FAILURE(status)) {
            return std::unique_ptr<UIDNA, IdnaCloser>{};
        }
        return std::unique_ptr<UIDNA, IdnaCloser>{opened};
    }();
    return idna.get();
}

// Errors the URL Standard does not treat as failures with its flag choices; any other error bit
// from ICU rejects the domain.
constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ASCII input is only lower-cased, while non-ASCII input goes through ICU. Both paths then share
// the empty and forbidden-code-point checks.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
    std::string result;
    const bool ascii = std::all_of(domain.begin(), domain.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // An ASCII domain is only lower-cased, also when an "xn--" label is not valid Punycode
        // ("xn--" alone, "xn--pokxncvks"), as the web-platform-tests data expects.
        result = ascii_lowered(domain);
    } else {
        const UIDNA* idna = uts46();
        // ICU takes int32_t lengths, so longer input is rejected instead of being truncated by the
        // casts below.
        if (idna == nullptr || domain.size() > 0x7FFFFFFF) {
            return std::unexpected(UrlError::invalid_domain);
        }
        // The first buffer is four times the input or 64 bytes. On overflow ICU returns the needed
        // length, and the loop retries once with exactly that size.
        result.resize(std::max<std::size_t>(domain.size() * 4, 64));
        while (true) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            const std::int32_t length = uidna_nameToASCII_UTF8(
                idna, domain.data(), static_cast<std::int32_t>(domain.size()), result.data(),
                static_cast<std::int32_t>(result.size()), &info, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                result.resize(static_cast<std::size_t>(length));
                continue;
            }
            if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0) {
                return std::unexpected(UrlError::invalid_domain);
            }
            result.resize(static_cast<std::size_t>(length));
            break;
        }
    }
    // An empty result, such as from ICU mapping every label away, is rejected.
    if (result.empty()) {
        return std::unexpected(UrlError::invalid_domain);
    }
    // Catches bytes such as a space or '/' that survive the mapping, so "exa mple" fails with
    // invalid_domain.
    for (const char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return std::unexpected(UrlError::invalid_domain);
        }
    }
    return result;
}

// A parsed host's kind together with its serialised text, ready to be copied into the Url.
struct Host {
    HostKind kind = HostKind::none;
    std::string text; // serialised
};

// Bracketed input is parsed as IPv6 whether or not the scheme is special. Opaque hosts are only
// checked and percent-encoded. All other hosts are decoded, mapped to ASCII and, if they end in a
// number, parsed as IPv4.
std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // "[" alone also lands here, because its last byte is '[' rather than ']'.
        if (input.back() != ']' || input.size() < 2) {
            return std::unexpected(UrlError::invalid_ipv6);
        }
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return std::unexpected(address.error());
        }
        return Host{HostKind::ipv6, serialize_ipv6(*address)};
    }
    if (is_opaque) {
        Host host{HostKind::opaque, {}};
        for (const char c : input) {
            if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
                return std::unexpected(UrlError::invalid_host);
            }
            append_encoded(host.text, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        if (host.text.empty()) {
            host.kind = HostKind::empty;
        }
        return host;
    }
    // Decoding comes before the domain mapping, so "EX%41MPLE.com" is read as "EXAMPLE.com" and
    // stored as "example.com".
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) {
        return std::unexpected(ascii.error());
    }
    // A host such as "example.1" counts as a number and so fails as invalid_ipv4; it is not kept
    // as a domain.
    if (ends_in_a_number(*ascii)) {
        const auto address = parse_ipv4(*ascii);
        if (!address) {
            return std::unexpected(address.error());
        }
        return Host{HostKind::ipv4, serialize_ipv4(*address)};
    }
    return Host{HostKind::domain, std::move(*ascii)};
}

// One value per state of the basic URL parser; UrlParser::run_state dispatches on it.
enum class State : std::uint8_t {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

} // namespace

// Returns a fixed sentence per error; the text after the switch covers values outside the
// enumerators.
std::string_view describe(UrlError error) {
    switch (error) {
    case UrlError::missing_scheme:
        return "The address has no scheme and no base address to resolve it against.";
    case UrlError::missing_host:
        return "The address needs a host and has none.";
    case UrlError::invalid_host:
        return "The address's host holds a character that hosts may not contain.";
    case UrlError::invalid_domain:
        return "The address's host is not a valid domain name.";
    case UrlError::invalid_ipv4:
        return "The address's host is not a valid IPv4 address.";
    case UrlError::invalid_ipv6:
        return "The address's host is not a valid IPv6 address.";
    case UrlError::invalid_port:
        return "The address's port is not a number from 0 to 65535.";
    }
    return "The address is not valid.";
}

// Only these five schemes have a default port; file and every non-special scheme get nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

bool Url::is_special() const {
    return is_special_scheme(scheme_);
}

// The view points into this Url, so it stays valid only while the Url lives and its query is
// unchanged.
std::optional<std::string_view> Url::query() const {
    if (!query_) {
        return std::nullopt;
    }
    return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
    if (!fragment_) {
        return std::nullopt;
    }
    return std::string_view(*fragment_);
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL carries the origin of the http(s) URL that created it.
        const auto inner = parse_url(path_);
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
        std::string out = scheme_ + "://" + host_;
        if (port_) {
            out += fmt::format(":{}", *port_);
        }
        return out;
    }
    return "null";
}

// The state machine of the basic URL parser, one method per step it shares between states.
class UrlParser {
public:
    // input_ is only a view, so the caller must keep the text alive while run() executes. base may
    // be null.
    UrlParser(std::string_view input, const Url* base) : input_(input), base_(base) {}

    // Each pass feeds the byte at pointer_, or eof once past the end, to the current state. A
    // state that moves pointer_ back one step makes the next pass re-read that byte in its new
    // state. For example, host at eof moves pointer_ back to size() - 1, the increment restores it
    // to size(), and path_start then sees eof. The loop stops only after a state leaves pointer_
    // at or past the end.
    std::expected<Url, UrlError> run() {
        for (;;) {
            const int c = at(pointer_);
            const auto step = run_state(c);
            if (!step) {
                return std::unexpected(step.error());
            }
            if (pointer_ >= size()) {
                break;
            }
            ++pointer_;
        }
        serialize();
        return std::move(url_);
    }

private:
    [[nodiscard]] std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
    [[nodiscard]] int at(std::ptrdiff_t i) const {
        return i >= 0 && i < size() ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]) : eof;
    }
    // The text after the current code point.
    [[nodiscard]] std::string_view remaining() const {
        // pointer_ can be -1 after a state moves it back from the start, so the offset is clamped
        // before the conversion to size_t.
        const auto next = static_cast<std::size_t>(std::max<std::ptrdiff_t>(pointer_ + 1, 0));
        return next < input_.size() ? input_.substr(next) : std::string_view{};
    }
    [[nodiscard]] std::string_view from_pointer() const {
        const auto here = static_cast<std::size_t>(std::max<std::ptrdiff_t>(pointer_, 0));
        return here < input_.size() ? input_.substr(here) : std::string_view{};
    }
    // Reads the scheme parsed so far; it is empty until the scheme, relative or file state sets
    // it, so special() is false before then.
    [[nodiscard]] bool special() const { return is_special_scheme(url_.scheme_); }
    [[nodiscard]] bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }

    void set_host(Host host) {
        url_.host_kind_ = host.kind;
        url_.host_ = std::move(host.text);
    }
    // Needs a non-null base_. The states that call it are reached only through no_scheme or
    // special_relative_or_authority, and both require a base.
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_kind_ = base_->host_kind_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    // `?` starts an empty query and `#` an empty fragment; false for any other character.
    bool start_query_or_fragment(int c) {
        if (c == '?') {
            url_.query_ = std::string{};
            state_ = State::query;
            return true;
        }
        if (c == '#') {
            url_.fragment_ = std::string{};
            state_ = State::fragment;
            return true;
        }
        return false;
    }

    void shorten_path() {
        auto& path = url_.segments_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
            return;
        }
        if (!path.empty()) {
            path.pop_back();
        }
    }

    // Returns an error only from a state that rejects the input; the error ends the parse in
    // run().
    std::expected<void, UrlError> run_state(int c) {
        switch (state_) {
        case State::scheme_start:
            if (is_ascii_alpha(c)) {
                buffer_ += ascii_lower(static_cast<char>(c));
                state_ = State::scheme;
            } else {
                state_ = State::no_scheme;
                --pointer_;
            }
            return {};

        case State::scheme:
            if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer_ += ascii_lower(static_cast<char>(c));
            } else if (c == ':') {
                // Moving from buffer_ leaves it in a valid but unspecified state, so clear() makes
                // it empty for later states.
                url_.scheme_ = std::move(buffer_);
                buffer_.clear();
                if (url_.scheme_ == "file") {
                    state_ = State::file;
                } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                    state_ = State::special_relative_or_authority;
                } else if (special()) {
                    state_ = State::special_authority_slashes;
                } else if (remaining().starts_with('/')) {
                    state_ = State::path_or_authority;
                    ++pointer_;
                } else {
                    // Anything else, such as "mailto:x", gets an opaque path that is kept as text
                    // instead of segments.
                    url_.opaque_path_ = true;
                    state_ = State::opaque_path;
                }
            } else {
                // No ':' ended the scheme, so the whole input is read again from the start as a
                // relative reference; the increment in run() turns -1 into 0.
                buffer_.clear();
                state_ = State::no_scheme;
                pointer_ = -1;
            }
            return {};

        case State::no_scheme:
            // Against a base with an opaque path, only a reference that starts with '#' can
            // resolve, and it keeps the base's path and query.
            if (base_ == nullptr || (base_->opaque_path_ && c != '#')) {
                return std::unexpected(UrlError::missing_scheme);
            }
            if (base_->opaque_path_ && c == '#') {
                url_.scheme_ = base_->scheme_;
                url_.opaque_path_ = true;
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                url_.fragment_ = std::string{};
                state_ = State::fragment;
            } else if (base_->scheme_ != "file") {
                state_ = State::relative;
                --pointer_;
            } else {
                state_ = State::file;
                --pointer_;
            }
            return {};

        // Two slashes start a new authority; anything else resolves as a path against the base.
        case State::special_relative_or_authority:
            if (c == '/' && remaining().starts_with('/')) {
                state_ = State::special_authority_ignore_slashes;
                ++pointer_;
            } else {
                state_ = State::relative;
                --pointer_;
            }
            return {};

        case State::path_or_authority:
            if (c == '/') {
                state_ = State::authority;
            } else {
                state_ = State::path;
                --pointer_;
            }
            return {};

        // Empty input reaches here at eof and copies the base's authority, segments and query but
        // not its fragment.
        case State::relative:
            url_.scheme_ = base_->scheme_;
            if (is_slash(c)) {
                state_ = State::relative_slash;
            } else {
                copy_authority_from_base();
                url_.segments_ = base_->segments_;
                url_.query_ = base_->query_;
                // A path-relative reference drops the base's query and last segment: "c" against
                // "/a/b?q" gives "/a/c".
                if (!start_query_or_fragment(c) && c != eof) {
                    url_.query_.reset();
                    shorten_path();
                    state_ = State::path;
                    --pointer_;
                }
            }
            return {};

        case State::relative_slash:
            // For special schemes, one or more further slashes or backslashes all lead to the
            // authority.
            if (special() && (c == '/' || c == '\\')) {
                state_ = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                state_ = State::authority;
            } else {
                copy_authority_from_base();
                state_ = State::path;
                --pointer_;
            }
            return {};

        // Missing slashes are tolerated: "http:example.com" moves back a byte and still reaches
        // the authority state.
        case State::special_authority_slashes:
            if (c == '/' && remaining().starts_with('/')) {
                ++pointer_;
            } else {
                --pointer_;
            }
            state_ = State::special_authority_ignore_slashes;
            return {};

        // Any number of '/' and '\\' is skipped before the authority begins.
        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state_ = State::authority;
                --pointer_;
            }
            return {};

        case State::authority:
            return authority(c);

        case State::host:
            return host(c);

        case State::port:
            return port(c);

        // The host is reset to empty first, so a file URL never keeps an authority unless a file
        // base or a "//" host supplies one.
        case State::file:
            url_.scheme_ = "file";
            url_.host_kind_ = HostKind::empty;
            url_.host_.clear();
            if (c == '/' || c == '\\') {
                state_ = State::file_slash;
            } else if (base_ != nullptr && base_->scheme_ == "file") {
                url_.host_kind_ = base_->host_kind_;
                url_.host_ = base_->host_;
                url_.segments_ = base_->segments_;
                url_.query_ = base_->query_;
                if (!start_query_or_fragment(c) && c != eof) {
                    url_.query_.reset();
                    if (!starts_with_windows_drive_letter(from_pointer())) {
                        shorten_path();
                    } else {
                        url_.segments_.clear();
                    }
                    state_ = State::path;
                    --pointer_;
                }
            } else {
                state_ = State::path;
                --pointer_;
            }
            return {};

        case State::file_slash:
            if (c == '/' || c == '\\') {
                state_ = State::file_host;
            } else {
                if (base_ != nullptr && base_->scheme_ == "file") {
                    url_.host_kind_ = base_->host_kind_;
                    url_.host_ = base_->host_;
                    if (!starts_with_windows_drive_letter(from_pointer()) && !base_->segments_.empty() &&
                        is_normalized_windows_drive_letter(base_->segments_[0])) {
                        url_.segments_.push_back(base_->segments_[0]);
                    }
                }
                state_ = State::path;
                --pointer_;
            }
            return {};

        case State::file_host:
            return file_host(c);

        // In a special scheme one leading slash or backslash is consumed here before the path
        // state. For a non-special scheme at eof no state is entered, so the path gets no segment.
        case State::path_start:
            if (special()) {
                state_ = State::path;
                if (c != '/' && c != '\\') {
                    --pointer_;
                }
            } else if (!start_query_or_fragment(c) && c != eof) {
                state_ = State::path;
                if (c != '/') {
                    --pointer_;
                }
            }
            return {};

        case State::path:
            path(c);
            return {};

        case State::opaque_path:
            // Query and fragment start as empty strings, so a '?' or '#' is kept even when nothing
            // follows it.
            if (c == '?') {
                url_.query_ = std::string{};
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment_ = std::string{};
                state_ = State::fragment;
            } else if (c == ' ') {
                // A space right before the query or fragment is escaped, or writing the URL and reading
                // it back could lose it once those parts are gone.
                const std::string_view rest = remaining();
                url_.path_ += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
            } else if (c != eof) {
                append_encoded(url_.path_, static_cast<unsigned char>(c), EncodeSet::c0_control);
            }
            return {};

        case State::query:
            // The query is buffered raw and encoded once at '#' or eof; the apostrophe is escaped
            // only for special schemes.
            if (c == '#' || c == eof) {
                append_encoded(*url_.query_, buffer_,
                               special() ? EncodeSet::special_query : EncodeSet::query);
                buffer_.clear();
                if (c == '#') {
                    url_.fragment_ = std::string{};
                    state_ = State::fragment;
                }
            } else {
                buffer_ += static_cast<char>(c);
            }
            return {};

        case State::fragment:
            // The fragment runs to the end of input, and each byte is encoded as it arrives.
            if (c != eof) {
                append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::fragment);
            }
            return {};
        }
        return {};
    }

    // Collects the authority in buffer_ and flushes it into the username and password at each '@'.
    // The first ':' of the flushed text splits the username from the password; later colons are
    // encoded as "%3A".
    std::expected<void, UrlError> authority(int c) {
        if (c == '@') {
            if (at_sign_seen_) {
                // An earlier '@' belongs to the userinfo: in "a@b@host", "a" is flushed first,
                // then "%40b" is appended, so the username becomes "a%40b". '%' is not in the
                // userinfo set, so "%40" stays as written.
                buffer_.insert(0, "%40");
            }
            at_sign_seen_ = true;
            for (const char b : buffer_) {
                if (b == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                append_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                               static_cast<unsigned char>(b), EncodeSet::userinfo);
            }
            buffer_.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (at_sign_seen_ && buffer_.empty()) {
                return std::unexpected(UrlError::missing_host);
            }
            pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            buffer_ += static_cast<char>(c);
        }
        return {};
    }

    std::expected<void, UrlError> host(int c) {
        // A ':' inside brackets belongs to an IPv6 address, not to the port.
        if (c == ':' && !inside_brackets_) {
            if (buffer_.empty()) {
                return std::unexpected(UrlError::missing_host);
            }
            auto parsed = parse_host(buffer_, !special());
            if (!parsed) {
                return std::unexpected(parsed.error());
            }
            set_host(std::move(*parsed));
            buffer_.clear();
            state_ = State::port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            --pointer_;
            if (special() && buffer_.empty()) {
                return std::unexpected(UrlError::missing_host);
            }
            auto parsed = parse_host(buffer_, !special());
            if (!parsed) {
                return std::unexpected(parsed.error());
            }
            set_host(std::move(*parsed));
            buffer_.clear();
            state_ = State::path_start;
        } else {
            if (c == '[') {
                inside_brackets_ = true;
            } else if (c == ']') {
                inside_brackets_ = false;
            }
            buffer_ += static_cast<char>(c);
        }
        return {};
    }

    std::expected<void, UrlError> port(int c) {
        // Digits are checked against 65535 as they accumulate, so an overlong digit string fails
        // as soon as it passes that value.
        if (is_ascii_digit(c)) {
            buffer_ += static_cast<char>(c);
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (!buffer_.empty()) {
                std::uint32_t value = 0;
                for (const char digit : buffer_) {
                    value = value * 10 + static_cast<std::uint32_t>(digit - '0');
                    if (value > 65535) {
                        return std::unexpected(UrlError::invalid_port);
                    }
                }
                const auto port_value = static_cast<std::uint16_t>(value);
                if (default_port(url_.scheme_) == port_value) {
                    url_.port_.reset();
                } else {
                    url_.port_ = port_value;
                }
                buffer_.clear();
            }
            state_ = State::path_start;
            --pointer_;
        } else {
            return std::unexpected(UrlError::invalid_port);
        }
        return {};
    }

    std::expected<void, UrlError> file_host(int c) {
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --pointer_;
            // The drive letter is not parsed as a host and stays in buffer_. The path state then
            // ends it at the next delimiter and normalises it to the "C:" form.
            if (is_windows_drive_letter(buffer_)) {
                // "file://C:/x" names a drive, not a host: the letter stays in the buffer as the first
                // path segment.
                state_ = State::path;
            } else if (buffer_.empty()) {
                url_.host_kind_ = HostKind::empty;
                url_.host_.clear();
                state_ = State::path_start;
            } else {
                auto parsed = parse_host(buffer_, false);
                if (!parsed) {
                    return std::unexpected(parsed.error());
                }
                // "localhost" is compared after lower-casing, so "LOCALHOST" also becomes an empty
                // host.
                if (parsed->text == "localhost") {
                    parsed->kind = HostKind::empty;
                    parsed->text.clear();
                }
                set_host(std::move(*parsed));
                buffer_.clear();
                state_ = State::path_start;
            }
        } else {
            buffer_ += static_cast<char>(c);
        }
        return {};
    }

    // Bytes are encoded into buffer_ as they arrive, and the segment is decided at the delimiter.
    // When a ".." or "." segment ends the path, an empty segment is pushed so the trailing slash
    // survives: "/a/.." gives "/" and "/a/." gives "/a/".
    void path(int c) {
        const bool ends_segment = c == eof || c == '/' || (special() && c == '\\');
        if (ends_segment || c == '?' || c == '#') {
            const bool slash = c == '/' || (special() && c == '\\');
            if (is_double_dot_segment(buffer_)) {
                shorten_path();
                if (!slash) {
                    url_.segments_.emplace_back();
                }
            } else if (is_single_dot_segment(buffer_)) {
                if (!slash) {
                    url_.segments_.emplace_back();
                }
            } else {
                // Only the first segment of a file URL is treated as a drive, so "C|" becomes "C:"
                // there and nowhere else.
                if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(buffer_)) {
                    buffer_[1] = ':';
                }
                url_.segments_.push_back(std::move(buffer_));
            }
            buffer_.clear();
            // At eof or a slash this call changes nothing and returns false, so path stays the
            // state for the next segment.
            start_query_or_fragment(c);
        } else {
            append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
        }
    }

    // Builds path_ from the segments unless the path is opaque, then writes every present
    // component into href_ in order.
    void serialize() {
        if (!url_.opaque_path_) {
            url_.path_.clear();
            for (const std::string& segment : url_.segments_) {
                url_.path_ += '/';
                url_.path_ += segment;
            }
        }
        std::string& out = url_.href_;
        out = url_.scheme_;
        out += ':';
        if (url_.host_kind_ != HostKind::none) {
            out += "//";
            if (!url_.username_.empty() || !url_.password_.empty()) {
                out += url_.username_;
                if (!url_.password_.empty()) {
                    out += ':';
                    out += url_.password_;
                }
                out += '@';
            }
            out += url_.host_;
            if (url_.port_) {
                out += fmt::format(":{}", *url_.port_);
            }
        } else if (!url_.opaque_path_ && url_.segments_.size() > 1 && url_.segments_[0].empty()) {
            // Without "/." the path "//x" would read back as the host "x".
            out += "/.";
        }
        out += url_.path_;
        if (url_.query_) {
            out += '?';
            out += *url_.query_;
        }
        if (url_.fragment_) {
            out += '#';
            out += *url_.fragment_;
        }
    }

    // input_ is a view of the cleaned string; base_ may be null; and buffer_ is shared by every
    // state that collects text before deciding what it is.
    std::string_view input_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    std::string buffer_;
    // Signed, so that states can move it back to -1 before the first byte.
    std::ptrdiff_t pointer_ = 0;
    // These flags are never reset, so a parser handles a single authority and is used for one run.
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

namespace {

// The cast keeps bytes of 0x80 and above, which start non-ASCII characters, from counting as
// controls.
bool is_c0_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

std::expected<Url, UrlError> parse_with_base(std::string_view input, const Url* base) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere are dropped, so
    // a URL wrapped across lines still reads as one.
    while (!input.empty() && is_c0_or_space(input.front())) {
        input.remove_prefix(1);
    }
    while (!input.empty() && is_c0_or_space(input.back())) {
        input.remove_suffix(1);
    }
    // cleaned is built before the parser and lives until run() returns, which the parser's
    // string_view requires.
    std::string cleaned = to_valid_utf8(input);
    std::erase_if(cleaned, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    return UrlParser(cleaned, base).run();
}

} // namespace

// Without a base, any input that lacks a scheme fails with missing_scheme.
std::expected<Url, UrlError> parse_url(std::string_view input) {
    return parse_with_base(input, nullptr);
}

// base is borrowed only for the duration of the call.
std::expected<Url, UrlError> parse_url(std::string_view input, const Url& base) {
    return parse_with_base(input, &base);
}

} // namespace vextral::core
