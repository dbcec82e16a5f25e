/*
 * Exercises fetch_snapshot against a loopback FakeHttpServer: the request headers it sends,
 * If-None-Match built from the validator, and how it filters ETags. Each case also checks how the
 * result is reported. Any completed HTTP answer comes back as a value with status, body and etag.
 * Refusals come back as an error string: the size refusals give snapshot_too_large_message, and
 * the others start with "Could not reach server list: " or "Download interrupted: ". FetchOptions
 * carries the timeout, max_body_bytes and an optional test_trust for TLS. Most cases start a fresh
 * server, so requests() holds only that case's traffic.
 */
#include "catalog/snapshot_fetch.hpp"
#include "catalog/snapshot_file.hpp"
#include "config/build_identity.hpp"
#include "fakes/http_test_server.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace vextral::desktop {
namespace {

using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using Framing = FakeHttpResponse::Framing;

// A valid, empty schema-1 list used as the ordinary 200 body.
constexpr std::string_view body_text = R"({"schema":1,"generatedAt":7,"servers":[]})";

FetchOptions quick_options() {
    FetchOptions options;
    // Long enough for a loaded CI machine, short enough that a client waiting for a body it should
    // have refused fails the test in seconds.
    options.timeout = std::chrono::milliseconds(8'000);
    return options;
}

// The fixed seed makes the bytes the same on every run, and random bytes do not compress, so gzip
// makes them longer.
std::string random_bytes(std::size_t count) {
    std::mt19937 generator(42);
    std::string out(count, '\0');
    for (auto& c : out) {
        c = static_cast<char>(generator() & 0xFFU);
    }
    return out;
}

// With no validator no If-None-Match is sent. Accept-Encoding must offer gzip.
TEST(SnapshotFetch, OkAnswerCarriesBodyAndEtagAndTheRequestIdentifiesTheClient) {
    auto server = FakeHttpServer::start([](const FakeHttpRequest&) {
        return FakeHttpResponse::with_status(200)
            .with_header("ETag", "\"v1\"")
            .with_body(std::string(body_text));
    });
    ASSERT_TRUE(server);
    auto fetched = fetch_snapshot(server->url("/v1/snapshot"), std::nullopt, quick_options());
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(fetched->status, 200);
    EXPECT_EQ(fetched->body, body_text);
    EXPECT_EQ(fetched->etag, "\"v1\"");
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].target, "/v1/snapshot");
    // The build's own version, not a copy of it.
    EXPECT_EQ(requests[0].header("user-agent"), "Skelvane/" + std::string(build_identity::version()));
    EXPECT_FALSE(requests[0].header("if-none-match"));
    EXPECT_NE(requests[0].header("accept-encoding").value_or("").find("gzip"), std::string::npos);
}

// An empty validator is still sent as an empty If-None-Match, and only nullopt omits the header. A
// weak validator is passed unchanged.
TEST(SnapshotFetch, SendsTheValidatorAsIfNoneMatchAnEmptyOneIncluded) {
    struct Case {
        const char* name;
        std::optional<std::string> validator;
        std::optional<std::string> header;
    } cases[] = {
        {"quoted", "\"v1\"", "\"v1\""},
        {"weak", "W/\"abc\"", "W/\"abc\""},
        {"empty", "", ""},
        {"none", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server =
            FakeHttpServer::start([](const FakeHttpRequest&) { return FakeHttpResponse::with_status(304); });
        ASSERT_TRUE(server);
        auto fetched = fetch_snapshot(server->url("/"), c.validator, quick_options());
        ASSERT_TRUE(fetched) << fetched.error();
        EXPECT_EQ(fetched->status, 304);
        ASSERT_EQ(server->requests().size(), 1U);
        EXPECT_EQ(server->requests()[0].header("if-none-match"), c.header);
    }
}

// Any non-200 status returns an empty body, even when the server sent one ("gone").
TEST(SnapshotFetch, StatusesOtherThanOkComeBackAsValues) {
    struct Case {
        const char* name;
        FakeHttpResponse response;
        long status;
    } cases[] = {
        {"not found", FakeHttpResponse::with_status(404).with_body("gone"), 404},
        {"server error", FakeHttpResponse::with_status(503), 503},
        // The status decides before the size: an error page announced as huge is still a 404.
        {"huge error page",
         FakeHttpResponse::with_status(404)
             .with_header("Content-Length", "67108865")
             .with_framing(Framing::headers_only),
         404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing by reference is enough here because the server is destroyed within the same
        // loop pass.
        auto server = FakeHttpServer::start([&](const FakeHttpRequest&) { return c.response; });
        ASSERT_TRUE(server);
        auto fetched = fetch_snapshot(server->url("/"), std::nullopt, quick_options());
        ASSERT_TRUE(fetched) << fetched.error();
        EXPECT_EQ(fetched->status, c.status);
        EXPECT_TRUE(fetched->body.empty());
    }
}

// The "plain" case shows a space is kept as well. Only the first ETag header is looked at: if it
// is bad, the result is nullopt and not the second header. The headers are replaced after the
// builder runs, so each case controls the full header list.
TEST(SnapshotFetch, EtagIsKeptOnlyWhenEveryByteIsVisibleAsciiOrTab) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> etag;
    } cases[] = {
        {"plain", {{"ETag", "\"a b\""}}, "\"a b\""},
        {"byte above 0x7E", {{"ETag", "\"caf\xC3\xA9\""}}, std::nullopt},
        {"missing", {}, std::nullopt},
        {"first of two", {{"ETag", "\"one\""}, {"ETag", "\"two\""}}, "\"one\""},
        {"first of two is bad", {{"ETag", "\"\x7F\""}, {"ETag", "\"two\""}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = FakeHttpServer::start([&](const FakeHttpRequest&) {
            auto response = FakeHttpResponse::with_status(200).with_body(std::string(body_text));
            response.headers = c.headers;
            return response;
        });
        ASSERT_TRUE(server);
        auto fetched = fetch_snapshot(server->url("/"), std::nullopt, quick_options());
        ASSERT_TRUE(fetched) << fetched.error();
        EXPECT_EQ(fetched->etag, c.etag);
    }
}

// CR LF, a lone LF and a NUL byte are each refused before any connection is made. The single
// shared server seeing no request at the end proves that none of the three was sent.
TEST(SnapshotFetch, ValidatorWithControlBytesIsRefusedBeforeAnyRequest) {
    auto server =
        FakeHttpServer::start([](const FakeHttpRequest&) { return FakeHttpResponse::with_status(304); });
    ASSERT_TRUE(server);
    for (const std::string& validator :
         std::vector<std::string>{"\"v\"\r\nX-Injected: 1", "\"v\"\n", std::string("a\0b", 3)}) {
        SCOPED_TRACE(validator);
        auto fetched = fetch_snapshot(server->url("/"), validator, quick_options());
        ASSERT_FALSE(fetched);
        EXPECT_TRUE(fetched.error().starts_with("Could not reach server list: ")) << fetched.error();
    }
    EXPECT_TRUE(server->requests().empty());
}

// The check has to act on the announced Content-Length itself, because a timeout would give a
// different message.
TEST(SnapshotFetch, AnnouncedLengthOverTheLimitIsRefusedBeforeTheBody) {
    // The server sends headers and then nothing: a client that waited for the body would time out
    // with another message.
    auto server = FakeHttpServer::start([](const FakeHttpRequest&) {
        return FakeHttpResponse::with_status(200)
            .with_header("Content-Length", "67108865")
            .with_framing(Framing::headers_only);
    });
    ASSERT_TRUE(server);
    auto fetched = fetch_snapshot(server->url("/"), std::nullopt, quick_options());
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), snapshot_too_large_message);
}

// The chunked reply announces no length, so the limit can only be applied to the bytes as they
// arrive.
TEST(SnapshotFetch, ChunkedBodyGrowingPastTheLimitIsRefusedWhileReading) {
    auto server = FakeHttpServer::start([](const FakeHttpRequest&) {
        return FakeHttpResponse::with_status(200)
            .with_body(std::string(1U << 20U, ' '))
            .with_framing(Framing::chunked, 65);
    });
    ASSERT_TRUE(server);
    // 65 MiB through TLS on loopback: on a loaded two-core machine that alone can take longer than
    // the quick limit, which would end the exchange before the size check is reached.
    auto options = quick_options();
    options.timeout = std::chrono::seconds(60);
    auto fetched = fetch_snapshot(server->url("/"), std::nullopt, options);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), snapshot_too_large_message);
}

// The limit applies to the decoded body and is inclusive: 100 bytes pass a limit of 100, and 101
// fail with either framing. The first gzip case has 80 random bytes that encode to more than 90,
// and they are accepted because 80 fit. 10,000 'x' bytes are refused under a limit of 5,000 and
// accepted under a limit of exactly 10,000.
TEST(SnapshotFetch, LimitCountsDecodedBytesAndAcceptsExactlyTheLimit) {
    const std::string small_random = random_bytes(80); // gzip makes this longer, not shorter
    const std::string compressible(10'000, 'x');
    struct Case {
        const char* name;
        std::size_t limit;
        std::string body; // as decoded
        bool gzipped;
        Framing framing;
        bool accepted;
    } cases[] = {
        {"plain at the limit", 100, std::string(100, 'a'), false, Framing::content_length, true},
        {"plain one over", 100, std::string(101, 'a'), false, Framing::content_length, false},
        {"chunked at the limit", 100, std::string(100, 'a'), false, Framing::chunked, true},
        {"chunked one over", 100, std::string(101, 'a'), false, Framing::chunked, false},
        // Content-Length is the encoded length: over the limit here, yet the decoded body fits.
        {"gzip longer than its content", 90, small_random, true, Framing::content_length, true},
        // A small download that decodes into more than the limit.
        {"gzip decoding past the limit", 5'000, compressible, true, Framing::content_length, false},
        {"gzip decoded within the limit", 10'000, compressible, true, Framing::content_length, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wire_body = c.gzipped ? testing::gzip(c.body) : c.body;
        // Guards that case's premise, that the encoded body really does exceed the limit.
        if (std::string_view(c.name) == "gzip longer than its content") {
            ASSERT_GT(wire_body.size(), c.limit);
        }
        auto server = FakeHttpServer::start([&](const FakeHttpRequest&) {
            auto response = FakeHttpResponse::with_status(200).with_body(wire_body).with_framing(c.framing);
            if (c.gzipped) {
                response.headers.emplace_back("Content-Encoding", "gzip");
            }
            return response;
        });
        ASSERT_TRUE(server);
        auto options = quick_options();
        options.max_body_bytes = c.limit;
        auto fetched = fetch_snapshot(server->url("/"), std::nullopt, options);
        if (c.accepted) {
            ASSERT_TRUE(fetched) << fetched.error();
            EXPECT_EQ(fetched->body, c.body);
        } else {
            ASSERT_FALSE(fetched);
            EXPECT_EQ(fetched.error(), snapshot_too_large_message);
        }
    }
}

// Default options apply the real max_snapshot_bytes. The compressed body stays under 1 MiB, yet it
// decodes to one byte past the limit.
TEST(SnapshotFetch, GzipBombPastTheRealLimitIsRefused) {
    const std::string bomb = testing::gzip(std::string(max_snapshot_bytes + 1, '0'));
    ASSERT_LT(bomb.size(), 1U << 20U);
    auto server = FakeHttpServer::start([&](const FakeHttpRequest&) {
        return FakeHttpResponse::with_status(200).with_header("Content-Encoding", "gzip").with_body(bomb);
    });
    ASSERT_TRUE(server);
    auto fetched = fetch_snapshot(server->url("/"), std::nullopt, quick_options());
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), snapshot_too_large_message);
}

TEST(SnapshotFetch, FollowsRedirectsOverHttpOnlyAndAtMostTen) {
    struct Case {
        const char* name;
        std::size_t hops;        // redirects before the list; SIZE_MAX: for ever
        std::string last_target; // where the last hop points
        bool reached;
    } cases[] = {
        {"three hops", 3, "/list", true},
        {"ten hops", 10, "/list", true},
        {"for ever", SIZE_MAX, "", false},
        {"to a local file", 1, "file:///etc/passwd", false},
        {"to another scheme", 1, "ftp://127.0.0.1/list", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Atomic because the handler runs on the server's thread.
        std::atomic<std::size_t> served{0};
        auto server = FakeHttpServer::start([&](const FakeHttpRequest& request) {
            const std::size_t hop = served++;
            if (request.target == "/list") {
                return FakeHttpResponse::with_status(200).with_body(std::string(body_text));
            }
            const bool last = c.hops != SIZE_MAX && hop + 1 == c.hops;
            return FakeHttpResponse::with_status(302).with_header(
                "Location", last ? c.last_target : "/hop" + std::to_string(hop + 1));
        });
        ASSERT_TRUE(server);
        auto fetched = fetch_snapshot(server->url("/hop0"), std::nullopt, quick_options());
        if (c.reached) {
            ASSERT_TRUE(fetched) << fetched.error();
            EXPECT_EQ(fetched->status, 200);
            EXPECT_EQ(fetched->body, body_text);
        } else {
            ASSERT_FALSE(fetched);
            EXPECT_TRUE(fetched.error().starts_with("Could not reach server list: ")) << fetched.error();
        }
    }
}

// The timeout is 300 ms. Headers followed by silence give "Download interrupted"; a server that
// sleeps a full second before answering gives the unreachable prefix. Status 0 marks the sleeping
// case in the handler.
TEST(SnapshotFetch, StalledExchangeFailsAsUnreachableBeforeTheAnswerAndInterruptedAfterIt) {
    struct Case {
        const char* name;
        FakeHttpResponse response;
        std::string_view prefix;
    } cases[] = {
        {"stalls in the body",
         FakeHttpResponse::with_status(200)
             .with_header("Content-Length", "100")
             .with_framing(Framing::headers_only),
         "Download interrupted: "},
        {"no answer within the time limit", FakeHttpResponse::with_status(0),
         "Could not reach server list: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = FakeHttpServer::start([&](const FakeHttpRequest&) {
            if (c.response.status == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1'000));
                return FakeHttpResponse::with_status(200).with_body(std::string(body_text));
            }
            return c.response;
        });
        ASSERT_TRUE(server);
        auto options = quick_options();
        options.timeout = std::chrono::milliseconds(300);
        auto fetched = fetch_snapshot(server->url("/"), std::nullopt, options);
        ASSERT_FALSE(fetched);
        EXPECT_TRUE(fetched.error().starts_with(c.prefix)) << fetched.error();
    }
}

// A response whose headers are huge is reported as such, whether one line is too long for the
// HTTP client or many lines add up past the bound.
TEST(SnapshotFetch, HugeResponseHeadersAreReportedAsSuch) {
    struct Case {
        const char* name;
        std::size_t lines;
        std::size_t line_bytes;
    };
    const Case cases[] = {
        {"one line of 200 KiB", 1, 200 * 1024},
        {"many lines adding up past the bound", max_response_header_bytes / 1024 + 8, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = FakeHttpServer::start([&c](const FakeHttpRequest&) {
            auto response = FakeHttpResponse::with_status(200).with_body(std::string(body_text));
            for (std::size_t i = 0; i < c.lines; ++i) {
                response = std::move(response).with_header("X-Padding-" + std::to_string(i),
                                                           std::string(c.line_bytes, 'p'));
            }
            return response;
        });
        ASSERT_TRUE(server);
        auto fetched = fetch_snapshot(server->url("/v1/snapshot"), std::nullopt, quick_options());
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error(),
                  "Could not reach server list: the server's response headers are too large");
    }
}

// The server is destroyed when the inner block ends, so the request goes to its former port with
// nothing listening.
TEST(SnapshotFetch, NothingListeningIsUnreachable) {
    std::uint16_t port = 0;
    {
        auto server = FakeHttpServer::start([](const FakeHttpRequest&) { return FakeHttpResponse{}; });
        ASSERT_TRUE(server);
        port = server->port();
    }
    auto fetched =
        fetch_snapshot("http://127.0.0.1:" + std::to_string(port) + "/", std::nullopt, quick_options());
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().starts_with("Could not reach server list: ")) << fetched.error();
}

// Without test_trust the self-signed certificate is refused as unreachable. Pointing test_trust at
// that certificate's PEM lets the same server be read. The trust object is only pointed to, so it
// must outlive the call.
TEST(SnapshotFetch, SelfSignedServerIsTrustedOnlyThroughTheTestTrust) {
    const auto certificate = testing::make_test_certificate();
    ASSERT_TRUE(certificate) << certificate.error();
    auto server = FakeHttpServer::start_tls(
        [](const FakeHttpRequest&) {
            return FakeHttpResponse::with_status(200).with_body(std::string(body_text));
        },
        *certificate);
    ASSERT_TRUE(server);

    auto refused = fetch_snapshot(server->url("/"), std::nullopt, quick_options());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Could not reach server list: ")) << refused.error();

    auto options = quick_options();
    const HttpTestTrust trust{certificate->certificate_pem, {}};
    options.test_trust = &trust;
    auto trusted = fetch_snapshot(server->url("/"), std::nullopt, options);
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(trusted->body, body_text);
}

} // namespace
} // namespace vextral::desktop
