/*
 * Drives http_get against a FakeHttpServer over real TLS, with the client reaching the server
 * under a production-looking https address. MappedTlsServer makes a certificate for the mapped
 * host and starts the server with it. It then fills an HttpTestTrust with that certificate's PEM
 * and a connect-to mapping to the local port, which quick turns into request options with short
 * timeouts. Responses are scripted per test, and the observer from collect records the head and
 * body the client hands over. Each test can then compare what arrived, what the server saw, and
 * which failure kind ended the exchange.
 */
#include "fakes/http_test_server.hpp"
#include "net/http_client.hpp"

#include <atomic>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>

namespace vextral::desktop {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using Framing = FakeHttpResponse::Framing;

constexpr std::string_view mapped_host = "files.example.invalid";

// A TLS server with a certificate for `mapped_host`, and the trust a client needs to reach it
// under https://files.example.invalid/... exactly as a production address is written.
struct MappedTlsServer {
    testing::TestCertificate certificate;
    std::unique_ptr<FakeHttpServer> server;
    HttpTestTrust trust;

    // If the certificate or the server fails to start, the failure is recorded and server stays
    // null, which is why every test asserts tls.server before going on.
    explicit MappedTlsServer(FakeHttpServer::Handler handler) {
        auto made = testing::make_test_certificate({std::string(mapped_host)});
        if (!made) {
            ADD_FAILURE() << made.error();
            return;
        }
        certificate = std::move(*made);
        server = FakeHttpServer::start_tls(std::move(handler), certificate);
        if (!server) {
            ADD_FAILURE() << "the TLS server did not start";
            return;
        }
        trust.extra_root_pem = certificate.certificate_pem;
        trust.connect_to = {fmt::format("{}:443:127.0.0.1:{}", mapped_host, server->port())};
    }
};

std::string mapped_url(std::string_view path) {
    return fmt::format("https://{}{}", mapped_host, path);
}

struct Collected {
    std::optional<HttpHead> head;
    std::string body;
};

// The handlers hold a reference to into, so the Collected must outlive every request made with
// this observer; both return true so the exchange goes on.
HttpObserver collect(Collected& into) {
    HttpObserver observer;
    observer.on_head = [&into](const HttpHead& head) {
        into.head = head;
        return true;
    };
    observer.on_body = [&into](std::string_view bytes) {
        into.body.append(bytes);
        return true;
    };
    return observer;
}

// The deadline is absolute, taken from the clock when the options are built, so options should be
// made just before the request they serve.
HttpRequestOptions quick(const HttpTestTrust* trust) {
    HttpRequestOptions options;
    options.test_trust = trust;
    options.connect_timeout = 5s;
    options.head_timeout = 5s;
    options.idle_timeout = 5s;
    options.deadline = std::chrono::steady_clock::now() + 10s;
    return options;
}

TEST(HttpClient, ReachesAMappedProductionHostOverTlsWithTheTestRoot) {
    MappedTlsServer tls([](const FakeHttpRequest&) {
        return FakeHttpResponse::with_status(200)
            .with_header("X-Test", " kept ")
            .with_piece(0ms, "first ")
            .with_piece(20ms, "second");
    });
    ASSERT_TRUE(tls.server);
    Collected got;
    auto done = http_get(mapped_url("/a/b.json"), quick(&tls.trust), collect(got));
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->status, 200);
    ASSERT_TRUE(got.head);
    // The length 12 is the two pieces together, 6 bytes each; the header is found by its
    // lower-case name, and its surrounding spaces are gone.
    EXPECT_EQ(got.head->content_length, 12U);
    EXPECT_EQ(got.head->header("x-test"), "kept");
    EXPECT_EQ(got.body, "first second");
    ASSERT_EQ(tls.server->requests().size(), 1U);
    EXPECT_EQ(tls.server->requests()[0].target, "/a/b.json");
    // The server saw the mapped name as Host, so only the connection itself went to the local
    // port.
    EXPECT_EQ(tls.server->requests()[0].header("host"), std::string(mapped_host));
}

TEST(HttpClient, CertificateChecksStayOnWithoutTheTestRootAndForAnotherName) {
    MappedTlsServer tls([](const FakeHttpRequest&) { return FakeHttpResponse::with_status(200); });
    ASSERT_TRUE(tls.server);
    Collected got;
    // The mapping alone: the system store does not know the test root.
    HttpTestTrust mapping_only{"", tls.trust.connect_to};
    auto refused = http_get(mapped_url("/"), quick(&mapping_only), collect(got));
    ASSERT_FALSE(refused);
    // The certificate check fails while connecting, so the kind is connect in both attempts.
    EXPECT_EQ(refused.error().kind, HttpFailureKind::connect);
    // The root, but a host name the certificate does not carry.
    HttpTestTrust other_name{tls.certificate.certificate_pem,
                             {fmt::format("other.example.invalid:443:127.0.0.1:{}", tls.server->port())}};
    auto wrong_name = http_get("https://other.example.invalid/", quick(&other_name), collect(got));
    ASSERT_FALSE(wrong_name);
    EXPECT_EQ(wrong_name.error().kind, HttpFailureKind::connect);
    EXPECT_FALSE(got.head);
    // Neither attempt got past the handshake: no head reached the observer and the server recorded
    // no request.
    EXPECT_TRUE(tls.server->requests().empty());
}

TEST(HttpClient, ScriptedServerFaultsEndWithTheirOwnKind) {
    struct Case {
        const char* name;
        FakeHttpResponse response;
        HttpFailureKind kind;
    } cases[] = {
        {"no answer at all", FakeHttpResponse::with_status(200).with_framing(Framing::no_answer),
         HttpFailureKind::head_timeout},
        {"head too late", FakeHttpResponse::with_status(200).with_head_delay(2s),
         HttpFailureKind::head_timeout},
        {"silent after the head",
         FakeHttpResponse::with_status(200).with_announced_length(10).with_framing(Framing::headers_only),
         HttpFailureKind::idle_timeout},
        {"stalls between pieces",
         FakeHttpResponse::with_status(200).with_piece(0ms, "ab").with_piece(2s, "cd"),
         HttpFailureKind::idle_timeout},
        {"closes before the announced length",
         FakeHttpResponse::with_status(200).with_announced_length(10).with_body("abc"),
         HttpFailureKind::short_body},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case, answering every request with that case's scripted
        // response.
        MappedTlsServer tls([&](const FakeHttpRequest&) { return c.response; });
        ASSERT_TRUE(tls.server);
        auto options = quick(&tls.trust);
        // The head and idle limits drop to 300ms so the 2s delays exceed them, while the 10s
        // deadline from quick stays far off and cannot be the limit that fires.
        options.head_timeout = 300ms;
        options.idle_timeout = 300ms;
        Collected got;
        auto done = http_get(mapped_url("/"), options, collect(got));
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind, c.kind) << done.error().text;
    }
}

TEST(HttpClient, DeadlineAndStopRequestEndAWaitingExchange) {
    MappedTlsServer tls([](const FakeHttpRequest&) {
        return FakeHttpResponse::with_status(200).with_framing(Framing::no_answer);
    });
    ASSERT_TRUE(tls.server);
    Collected got;
    auto options = quick(&tls.trust);
    // 200ms is well under the 5s head timeout against a server that never answers, so the deadline
    // is what ends the wait.
    options.deadline = std::chrono::steady_clock::now() + 200ms;
    auto late = http_get(mapped_url("/"), options, collect(got));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, HttpFailureKind::deadline);

    std::atomic<int> polls{0};
    // The options are rebuilt so the second request gets a fresh deadline instead of the one that
    // has already expired.
    options = quick(&tls.trust);
    // Returns true from the fourth poll on; with no answer coming, only this can end the exchange
    // before the 5s head timeout.
    options.stop_requested = [&polls] { return ++polls > 3; };
    auto stopped = http_get(mapped_url("/"), options, collect(got));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, HttpFailureKind::stopped);
}

TEST(HttpClient, RedirectIsTheFinalAnswerWhenNoneMayBeFollowed) {
    MappedTlsServer tls([](const FakeHttpRequest& request) {
        if (request.target == "/moved") {
            return FakeHttpResponse::with_status(302).with_header("Location", "/elsewhere");
        }
        return FakeHttpResponse::with_status(200).with_body("elsewhere");
    });
    ASSERT_TRUE(tls.server);
    Collected got;
    auto done = http_get(mapped_url("/moved"), quick(&tls.trust), collect(got));
    ASSERT_TRUE(done) << done.error().text;
    // The 302 comes back as a successful result, and the single recorded request shows /elsewhere
    // was never asked for.
    EXPECT_EQ(done->status, 302);
    EXPECT_EQ(tls.server->requests().size(), 1U);
}

TEST(HttpClient, ObserverStopsBeforeTheBody) {
    MappedTlsServer tls([](const FakeHttpRequest&) {
        return FakeHttpResponse::with_status(200).with_announced_length(1'000'000).with_framing(
            Framing::headers_only);
    });
    ASSERT_TRUE(tls.server);
    HttpObserver observer;
    // Refuses any head announcing 1000 bytes or more; the 1,000,000 announced here makes it return
    // false, which ends the exchange as stopped with head_seen set.
    observer.on_head = [](const HttpHead& head) { return head.content_length < 1'000U; };
    auto done = http_get(mapped_url("/"), quick(&tls.trust), observer);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, HttpFailureKind::stopped);
    EXPECT_TRUE(done.error().head_seen);
}

// An exception in an observer (an allocation that fails while a large body is held, say) may not
// unwind through libcurl; the exchange ends as a failure after the head.
TEST(HttpClient, ObserverExceptionEndsTheExchangeAsAFailure) {
    MappedTlsServer tls(
        [](const FakeHttpRequest&) { return FakeHttpResponse::with_status(200).with_body("body"); });
    ASSERT_TRUE(tls.server);
    struct Case {
        const char* name;
        bool throw_at_head;
    } cases[] = {{"at the head", true}, {"in the body", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpObserver observer;
        // In the head case the throw comes before any body; in the other, the head passes and the
        // body handler throws bad_alloc, and both end with kind body.
        observer.on_head = [&c](const HttpHead&) -> bool {
            if (c.throw_at_head) {
                throw std::runtime_error("head");
            }
            return true;
        };
        observer.on_body = [](std::string_view) -> bool { throw std::bad_alloc(); };
        auto done = http_get(mapped_url("/"), quick(&tls.trust), observer);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind, HttpFailureKind::body);
    }
}

} // namespace
} // namespace vextral::desktop
