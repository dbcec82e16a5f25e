#pragma once

#include "fakes/test_certificate.hpp"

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

// What the server answers. Header lines are written exactly as given (a test may write bytes a
// real server never would); the body framing is chosen separately.
struct FakeHttpResponse {
    enum class Framing {
        content_length, // Content-Length: body.size() * repeat
        chunked,        // one chunk per repetition of the body
        headers_only,   // the headers (a Content-Length among them when the test wants one), then
                        // nothing: the server waits until the client hangs up
    };
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Framing framing = Framing::content_length;
    std::size_t repeat = 1;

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
};

// A loopback HTTP/1.1 server (Boost.Beast reads the requests) on an ephemeral port of 127.0.0.1,
// plain or TLS. One thread accepts; each connection gets its own thread, answers one request and
// closes. The handler runs on the connection's thread and may block (to hold a download open).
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
