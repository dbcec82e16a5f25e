#include "sponsorship/destination_policy.hpp"

#include <gtest/gtest.h>
#include <string>

namespace vextral::desktop {
namespace {

TEST(SponsorDestination, AcceptsPlainHttpsAddressesInTheirNormalForm) {
    struct Case {
        const char* name;
        std::string text;
        const char* href;
        const char* host;
    } cases[] = {
        {"plain", "https://shop.example.com/", "https://shop.example.com/", "shop.example.com"},
        {"capital scheme and host", "HTTPS://Shop.Example.COM/Deals", "https://shop.example.com/Deals",
         "shop.example.com"},
        {"explicit default port", "https://example.com:443/a", "https://example.com/a", "example.com"},
        {"space in the path", "https://example.com/summer sale", "https://example.com/summer%20sale",
         "example.com"},
        {"no path", "https://example.com", "https://example.com/", "example.com"},
        {"percent-encoded letter in the host", "https://ex%61mple.com/", "https://example.com/",
         "example.com"},
        {"shell characters in the path", "https://example.com/a'b$(x);|&", "https://example.com/a'b$(x);|&",
         "example.com"},
        {"2048 bytes", "https://example.com/" + std::string(2048 - 20, 'a'), nullptr, "example.com"},
        // Special-use names outside the user's own network lead nowhere at worst.
        {".test", "https://shop.test/", "https://shop.test/", "shop.test"},
        {".example", "https://shop.example/", "https://shop.example/", "shop.example"},
        {".invalid", "https://sponsors.skelvane.invalid/", "https://sponsors.skelvane.invalid/",
         "sponsors.skelvane.invalid"},
        {".onion in capitals", "https://abc.ONION/", "https://abc.onion/", "abc.onion"},
        {".alt", "https://node.alt/", "https://node.alt/", "node.alt"},
        // Empty labels are kept by the parser; the host still has a dot and does not end with one.
        {"leading dot", "https://.example.com/", "https://.example.com/", ".example.com"},
        {"empty label", "https://a..b.com/", "https://a..b.com/", "a..b.com"},
        {"a local-network word inside the name", "https://local.internal.example.com/",
         "https://local.internal.example.com/", "local.internal.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = check_sponsor_destination(c.text);
        ASSERT_TRUE(url) << c.text;
        if (c.href != nullptr) {
            EXPECT_EQ(url->href(), c.href);
        }
        EXPECT_EQ(url->host(), c.host);
    }
}

TEST(SponsorDestination, RefusesEveryOtherForm) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"not an address", "shop.example.com"},
        {"empty", ""},
        {"http", "http://example.com/"},
        {"ftp", "ftp://example.com/"},
        {"secure websocket", "wss://example.com/"},
        {"javascript", "javascript:alert(1)"},
        {"mail", "mailto:ads@example.com"},
        {"data", "data:text/html,hi"},
        {"file", "file:///etc/passwd"},
        // Every IPv4 form the parser knows is an address, never a name.
        {"dotted IPv4", "https://93.184.216.34/"},
        {"IPv4 with a trailing dot", "https://93.184.216.34./"},
        {"single number", "https://2130706433/"},
        {"hexadecimal", "https://0x7f.0.0.1/"},
        {"hexadecimal whole", "https://0x7f000001/"},
        {"octal", "https://0177.0.0.1/"},
        {"short form", "https://127.1/"},
        {"percent-encoded", "https://%31%32%37.0.0.1/"},
        {"full-width digits", "https://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/"},
        {"IPv6 loopback", "https://[::1]/"},
        {"IPv6 global", "https://[2001:db8::1]/"},
        {"IPv4-mapped IPv6", "https://[::ffff:127.0.0.1]/"},
        {"single label", "https://intranet/"},
        {"localhost", "https://localhost/"},
        {"trailing dot", "https://example.com./"},
        {"not UTF-8", "https://example.com/\xFF"},
        {".localhost", "https://ads.localhost/"},
        {".local in capitals", "https://printer.LOCAL/"},
        {".internal", "https://svc.Internal/"},
        {".localhost behind an empty label", "https://a..localhost/"},
        {".local with an empty label before it", "https://.local/"},
        {".home.arpa", "https://router.home.arpa/"},
        {".home.arpa in capitals", "https://nas.Home.ARPA/"},
        {"punycode label", "https://xn--bcher-kva.com/"},
        {"punycode label in capitals", "https://shop.XN--bcher-kva.com/"},
        {"non-ASCII letters", "https://b\xC3\xBC"
                              "cher.com/"},
        // Full-width letters that the parser maps to plain "example.com".
        {"full-width letters", "https://\xEF\xBD\x85\xEF\xBD\x98\xEF\xBD\x81mple.com/"},
        {"percent-encoded full-width letter", "https://%EF%BD%85xample.com/"},
        {"user name", "https://user@example.com/"},
        {"user name and password", "https://user:secret@example.com/"},
        {"password only", "https://:secret@example.com/"},
        {"other port", "https://example.com:8443/"},
        {"port 80", "https://example.com:80/"},
        {"bare query", "https://example.com/?"},
        {"query", "https://example.com/?ref=ad"},
        {"bare fragment", "https://example.com/#"},
        {"fragment", "https://example.com/#top"},
        {"2049 bytes", "https://example.com/" + std::string(2049 - 20, 'a')},
        {"tab", "https://exam\tple.com/"},
        {"line break in the path", "https://example.com/a\nb"},
        {"NEL", "https://example.com/a\xC2\x85"
                "b"},
        {"DEL", "https://example.com/a\x7F"},
        {"leading NUL", std::string("\0https://example.com/", 21)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = check_sponsor_destination(c.text);
        ASSERT_FALSE(url) << url->href();
        EXPECT_EQ(url.error(), sponsor_unavailable_error());
    }
}

TEST(SponsorDestination, RefusalIsTheOneUnavailableRecord) {
    EXPECT_EQ(sponsor_unavailable_error(),
              (CommandError{"sponsor_unavailable", "This advertisement is no longer available.", true}));
    EXPECT_EQ(sponsor_open_failed_error(),
              (CommandError{"sponsor_open_failed", "Could not open your browser. Please try again.", true}));
}

TEST(SponsorDestination, PunycodeLabelAnywhereInTheHost) {
    struct Case {
        const char* host;
        bool punycode;
    } cases[] = {
        {"xn--bcher-kva.com", true}, {"shop.xn--p1ai", true}, {"xn--", true},
        {"axn--b.com", false},       {"xn-b.com", false},     {"example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(has_punycode_label(c.host), c.punycode);
    }
}

} // namespace
} // namespace vextral::desktop
