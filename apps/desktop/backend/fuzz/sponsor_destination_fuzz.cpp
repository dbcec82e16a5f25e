// Arbitrary destination texts through the sponsor destination policy.
//
// Properties: an accepted destination is https with a DNS host that holds a dot, does not end
// with one, names no place on the user's own network and has no "xn--" label; its normal form
// parses back to itself, and that normal form (when within the length rule) passes the policy
// again with the same host.

#include "sponsorship/destination_policy.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vextral;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto url = desktop::check_sponsor_destination(text);
    if (!url) {
        check(url.error() == desktop::sponsor_unavailable_error());
        return 0;
    }
    check(url->scheme() == "https");
    check(url->host_kind() == core::HostKind::domain);
    check(!url->port() && !url->query() && !url->fragment());
    check(url->username().empty() && url->password().empty());
    const std::string& host = url->host();
    check(host.find('.') != std::string::npos && !host.ends_with('.'));
    for (const std::string_view local : {".localhost", ".local", ".internal", ".home.arpa"}) {
        check(!host.ends_with(local));
    }
    check(!desktop::has_punycode_label(host));
    const auto again = core::parse_url(url->href());
    check(again.has_value() && again->href() == url->href());
    // Percent-encoding may lengthen the normal form past the length rule; below it, the normal
    // form passes again.
    if (url->href().size() <= desktop::max_sponsor_destination_bytes) {
        const auto checked = desktop::check_sponsor_destination(url->href());
        check(checked.has_value() && checked->host() == url->host());
    }
    return 0;
}
