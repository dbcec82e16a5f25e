#include "vextral/core/url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using vextral::core::parse_url;
using vextral::core::Url;

// A URL's written form is what the program stores, compares and hands to the browser: reading it
// back must give the very same URL, or a checked address could change meaning after the check.
void check_reads_back(const Url& url) {
    // Printable ASCII only; a space may stay inside an opaque path but never ends the text.
    for (const char c : url.href()) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            std::abort();
        }
    }
    if (url.href().back() == ' ') {
        std::abort();
    }
    const auto again = parse_url(url.href());
    if (!again || again->href() != url.href() || again->host_kind() != url.host_kind() ||
        again->host() != url.host() || again->port() != url.port() || again->path() != url.path() ||
        again->query() != url.query() || again->fragment() != url.fragment()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto url = parse_url(text)) {
        check_reads_back(*url);
    }
    // Relative references against each kind of base: special, file and opaque-path.
    static const auto http_base = parse_url("https://user:pw@example.com:8080/a/b/c?q#f");
    static const auto file_base = parse_url("file:///C:/dir/file");
    static const auto opaque_base = parse_url("sc:opaque?q");
    for (const auto* base : {&http_base, &file_base, &opaque_base}) {
        if (!*base) {
            std::abort();
        }
        if (const auto url = parse_url(text, **base)) {
            check_reads_back(*url);
        }
    }
    return 0;
}
