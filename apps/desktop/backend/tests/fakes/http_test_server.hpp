#pragma once

#include "fakes/test_certificate.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vextral::desktop::testing {

// One request as the server read it; header names lower-cased, the first of each name kept.
struct FakeHttpRequest {
    std::string target;
    std::map<std::string, std::string> headers;

    [[nodiscard]] std::optional<std::string> header(const std::string& lower_name) const {
        const auto it = headers.find(lower_name);
        return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

// Bytes of the body written after a pause, so a test can hold a download open between pieces.
struct BodyPiece {
    std::chrono::milliseconds delay{0};
    std::string bytes;
};

// What the server answers. Header lines are written exactly as given (a test may write bytes a
// real server never would); the body framing is chosen separately. Every wait of the server ends
// early when the server stops, so a test never hangs on a client that did not hang up.
struct FakeHttpResponse {
    enum class Framing {
        content_length, // Content-Length: the body's size (or `announced_length`)
        chunked,        // one chunk per repetition of the body, or per piece
        headers_only,   // the headers (a Content-Length among them when the test wants one), then
                        // nothing: the server waits until the client hangs up
        no_answer,      // the request is read and nothing at all is written back; the server
                        // waits until the client hangs up
    };
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Framing framing = Framing::content_length;
    std::size_t repeat = 1;
    // When not empty, the body is these pieces instead of `body` repeated.
    std::vector<BodyPiece> pieces;
    // A Content-Length other than the bytes sent (a lying server). The connection closes after
    // the bytes that are sent, so a shorter body is an early close.
    std::optional<std::uint64_t> announced_length;
    // A pause before the status line.
    std::chrono::milliseconds head_delay{0};

    [[nodiscard]] static FakeHttpResponse with_status(unsigned code) {
        FakeHttpResponse response;
        response.status = code;
        return response;
    }
    [[nodiscard]] FakeHttpResponse with_header(std::string name, std::string value) && {
        headers.emplace_back(std::move(name), std::move(value));
        return std::move(*this);
    }
    [[nodiscard]] FakeHttpResponse with_body(std::string text) && {
        body = std::move(text);
        return std::move(*this);
    }
    [[nodiscard]] FakeHttpResponse with_framing(Framing chosen, std::size_t repetitions = 1) && {
        framing = chosen;
        repeat = repetitions;
        return std::move(*this);
    }
    [[nodiscard]] FakeHttpResponse with_piece(std::chrono::milliseconds delay, std::string bytes) && {
        pieces.push_back(BodyPiece{delay, std::move(bytes)});
        return std::move(*this);
    }
    [[nodiscard]] FakeHttpResponse with_announced_length(std::uint64_t length) && {
        announced_length = length;
        return std::move(*this);
    }
    [[nodiscard]] FakeHttpResponse with_head_delay(std::chrono::milliseconds delay) && {
        head_delay = delay;
        return std::move(*this);
    }
};

// A loopback HTTP/1.1 server (Boost.Beast reads the requests) on an ephemeral port of 127.0.0.1,
// plain or TLS. One thread accepts; each connection gets its own thread, answers one request and
// closes. The handler runs on the connection's thread and may block (to hold a download open); it
// scripts each request on its own, for example by counting them.
class FakeHttpServer {
public:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest&)>;

    // Null when the socket cannot be opened (the test then fails on it).
    [[nodiscard]] static std::unique_ptr<FakeHttpServer> start(Handler handler);
    [[nodiscard]] static std::unique_ptr<FakeHttpServer> start_tls(Handler handler,
                                                                   const TestCertificate& certificate);

    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // "http://127.0.0.1:<port>" + path (https for a TLS server).
    [[nodiscard]] std::string url(const std::string& path) const;
    [[nodiscard]] std::uint16_t port() const;
    // Every request read so far, in arrival order.
    [[nodiscard]] std::vector<FakeHttpRequest> requests() const;

    struct Impl;

private:
    explicit FakeHttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The bytes of `data` compressed in the gzip format.
[[nodiscard]] std::string gzip(const std::string& data);

} // namespace vextral::desktop::testing
