#include "vextral/core/url.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vextral::core {
namespace {

namespace fs = std::filesystem;

// ---- The web-platform-tests parser data --------------------------------------------------------

std::string search_of(const Url& url) {
    const auto query = url.query();
    return query && !query->empty() ? "?" + std::string(*query) : "";
}

std::string hash_of(const Url& url) {
    const auto fragment = url.fragment();
    return fragment && !fragment->empty() ? "#" + std::string(*fragment) : "";
}

std::string port_of(const Url& url) {
    return url.port() ? std::to_string(*url.port()) : "";
}

std::string host_and_port_of(const Url& url) {
    return url.port() ? url.host() + ":" + port_of(url) : url.host();
}

TEST(UrlWebPlatformTests, ParsesEveryCaseOfTheSharedData) {
    const fs::path file = VEXTRAL_WPT_URL_DATA;
    std::error_code ec;
    ASSERT_TRUE(fs::is_regular_file(file, ec)) << "web-platform-tests URL data not present at " << file;
    std::ifstream in(file, std::ios::binary);
    const nlohmann::json cases = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(cases.is_array()) << "unreadable " << file;

    int ran = 0;
    int passed = 0;
    int with_base = 0;
    for (const nlohmann::json& test : cases) {
        if (test.is_string()) {
            continue;
        }
        const std::string input = test.at("input").get<std::string>();
        const std::string base_text = test.at("base").is_string() ? test.at("base").get<std::string>() : "";
        SCOPED_TRACE("input: " + input + "  base: " + base_text);
        ++ran;

        std::optional<Url> base;
        if (test.at("base").is_string()) {
            ++with_base;
            const auto parsed_base = parse_url(test.at("base").get<std::string>());
            // A base that does not parse makes the case a failure case.
            if (!parsed_base) {
                EXPECT_TRUE(test.value("failure", false));
                passed += test.value("failure", false) ? 1 : 0;
                continue;
            }
            base = *parsed_base;
        }
        const auto url = base ? parse_url(input, *base) : parse_url(input);
        if (test.value("failure", false)) {
            EXPECT_FALSE(url.has_value()) << "accepted as " << url->href();
            passed += url.has_value() ? 0 : 1;
            continue;
        }
        if (!url) {
            ADD_FAILURE() << "refused: " << describe(url.error());
            continue;
        }
        bool ok = true;
        const auto check = [&](const char* key, const std::string& actual) {
            if (!test.contains(key)) {
                return;
            }
            const std::string expected = test.at(key).get<std::string>();
            EXPECT_EQ(actual, expected) << key;
            ok = ok && actual == expected;
        };
        check("href", url->href());
        check("protocol", url->scheme() + ":");
        check("username", url->username());
        check("password", url->password());
        check("host", host_and_port_of(*url));
        check("hostname", url->host());
        check("port", port_of(*url));
        check("pathname", url->path());
        check("search", search_of(*url));
        check("hash", hash_of(*url));
        check("origin", url->origin());
        passed += ok ? 1 : 0;
    }
    // Every case runs, those with a base URL included; none is skipped.
    std::cout << "[ wpt-url  ] ran " << ran << " cases (" << with_base << " with a base URL), passed "
              << passed << ", skipped 0\n";
    RecordProperty("ran", ran);
    RecordProperty("passed", passed);
    EXPECT_EQ(passed, ran);
}

// ---- What the program's callers rely on ---------------------------------------------------------

// The server-list address check: http(s), a host, no credentials.
bool is_server_list_url(const Url& url) {
    return (url.scheme() == "http" || url.scheme() == "https") && url.has_host() && url.username().empty() &&
           url.password().empty();
}

TEST(Url, ServerListAddressesParseAsCallersExpect) {
    struct Case {
        const char* name;
        const char* input;
        bool parses;
        bool acceptable; // as a server-list address
        const char* href;
    } cases[] = {
        {"upper-case scheme and host", "HTTPS://Example.com/v1/snapshot", true, true,
         "https://example.com/v1/snapshot"},
        {"plain http with a port", "http://127.0.0.1:8080/list.json", true, true,
         "http://127.0.0.1:8080/list.json"},
        {"default port dropped", "https://example.com:443/v1/snapshot", true, true,
         "https://example.com/v1/snapshot"},
        {"ipv6 host", "http://[::1]:8080/x", true, true, "http://[::1]:8080/x"},
        {"user and password", "https://user:pass@example.com/x", true, false,
         "https://user:pass@example.com/x"},
        {"user only", "https://user@example.com/x", true, false, "https://user@example.com/x"},
        {"empty password is no password", "https://:@example.com/x", true, true, "https://example.com/x"},
        {"ftp", "ftp://example.com/list.json", true, false, "ftp://example.com/list.json"},
        {"file", "file:///srv/list.json", true, false, "file:///srv/list.json"},
        {"no host", "mailto:ops@example.com", true, false, "mailto:ops@example.com"},
        {"special scheme without host", "https://", false, false, ""},
        {"relative reference", "/v1/snapshot", false, false, ""},
        {"empty text", "", false, false, ""},
        {"blank text", "   ", false, false, ""},
        {"bad port", "https://example.com:99999/x", false, false, ""},
        {"space in host", "https://exa mple.com/", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto url = parse_url(c.input);
        ASSERT_EQ(url.has_value(), c.parses);
        if (!url) {
            continue;
        }
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(is_server_list_url(*url), c.acceptable);
    }
}

TEST(Url, HostKindsTellDomainsFromAddresses) {
    struct Case {
        const char* input;
        HostKind kind;
        const char* host;
    } cases[] = {
        {"https://Example.COM./a", HostKind::domain, "example.com."},
        {"https://b\xC3\xBC"
         "cher.example/",
         HostKind::domain, "xn--bcher-kva.example"},
        {"https://0x7f.1/", HostKind::ipv4, "127.0.0.1"},
        {"https://2130706433/", HostKind::ipv4, "127.0.0.1"},
        {"https://0300.0250.1/", HostKind::ipv4, "192.168.0.1"},
        {"https://[0:0:0:0:0:ffff:7f00:1]/", HostKind::ipv6, "[::ffff:7f00:1]"},
        {"https://[2001:db8:0:0:1:0:0:1]/", HostKind::ipv6, "[2001:db8::1:0:0:1]"},
        {"sc://Opaque.Host/", HostKind::opaque, "Opaque.Host"},
        {"sc:///path", HostKind::empty, ""},
        {"file://localhost/etc", HostKind::empty, ""},
        {"sc:/path", HostKind::none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parse_url(c.input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->host_kind(), c.kind);
        EXPECT_EQ(url->host(), c.host);
    }
}

// The release and sponsor checks tell "no query" from a bare "?", and read the port that is left.
TEST(Url, KeepsEmptyQueryAndFragmentApartFromNone) {
    const auto bare = parse_url("https://example.com/a?#");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->query(), std::optional<std::string_view>(""));
    EXPECT_EQ(bare->fragment(), std::optional<std::string_view>(""));
    EXPECT_EQ(bare->href(), "https://example.com/a?#");

    const auto none = parse_url("https://example.com/a");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->query().has_value());
    EXPECT_FALSE(none->fragment().has_value());

    const auto ported = parse_url("https://example.com:8443/a");
    ASSERT_TRUE(ported.has_value());
    EXPECT_EQ(ported->port(), std::optional<std::uint16_t>(8443));
    EXPECT_EQ(ported->origin(), "https://example.com:8443");
}

TEST(Url, NormalisesPathsAndEscapes) {
    struct Case {
        const char* input;
        const char* href;
    } cases[] = {
        {"https://Example.com/a b/%2e%2E/c/./d", "https://example.com/c/d"},
        {"https://example.com/downloads/../../x", "https://example.com/x"},
        {"https://example.com\\a\\b", "https://example.com/a/b"},
        {"  https://example.com/\t\na\r\n  ", "https://example.com/a"},
        {"https://example.com/?q=a b'#f g", "https://example.com/?q=a%20b%27#f%20g"},
        {"https://example.com/\xFF", "https://example.com/%EF%BF%BD"},
        {"file:///C|/x/../..", "file:///C:/"},
        {"sc:/.//x", "sc:/.//x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parse_url(c.input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(Url, RefusesBrokenHostsAndPortsWithTheirReason) {
    struct Case {
        const char* input;
        UrlError error;
    } cases[] = {
        {"example.com/x", UrlError::missing_scheme},
        {"http://user@/x", UrlError::missing_host},
        {"sc://a b/", UrlError::invalid_host},
        {"http://a%25b/", UrlError::invalid_domain},
        {"http://\xE2\x80\x8D.example/", UrlError::invalid_domain}, // a lone ZERO WIDTH JOINER
        {"http://\xEF\xBF\xBD/", UrlError::invalid_domain},
        {"http://1.2.3.256/", UrlError::invalid_ipv4},
        {"http://0x100000000/", UrlError::invalid_ipv4},
        {"http://[1::2::3]/", UrlError::invalid_ipv6},
        {"http://[::1/", UrlError::invalid_ipv6},
        {"http://a:65536/", UrlError::invalid_port},
        {"http://a:4294967377/", UrlError::invalid_port},
        {"http://a:8o/", UrlError::invalid_port},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parse_url(c.input);
        ASSERT_FALSE(url.has_value()) << url->href();
        EXPECT_EQ(url.error(), c.error);
        EXPECT_FALSE(describe(url.error()).empty());
    }
}

TEST(Url, ResolvesReferencesAgainstABase) {
    const auto base = parse_url("https://example.com/v1/snapshot?x#y");
    ASSERT_TRUE(base.has_value());
    struct Case {
        const char* input;
        const char* href;
    } cases[] = {
        {"list.json", "https://example.com/v1/list.json"},
        {"../v2/", "https://example.com/v2/"},
        {"?page=2", "https://example.com/v1/snapshot?page=2"},
        {"#top", "https://example.com/v1/snapshot?x#top"},
        {"//mirror.example/s", "https://mirror.example/s"},
        {"http://other.example/", "http://other.example/"},
        {"", "https://example.com/v1/snapshot?x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parse_url(c.input, *base);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->href(), c.href);
    }
}

// Reading a written URL back must give the same URL, or a checked address could change meaning
// between the check and the use.
TEST(Url, SerialisationReadsBackUnchanged) {
    const char* inputs[] = {
        "HTTPS://a:b@Example.com:8443/x/../%7e y?q r#s t",
        "web+demo:/.//not-a-host/",
        "non-special:opaque  ?hi",
        "file://C|/a",
        "http://[::127.0.0.1]/",
        "sc://\xC3\xA9t\xC3\xA9/",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        const auto first = parse_url(input);
        ASSERT_TRUE(first.has_value());
        const auto second = parse_url(first->href());
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->href(), first->href());
    }
}

} // namespace
} // namespace vextral::core
