#include "fakes/http_test_server.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <numeric>
#include <sys/socket.h>
#include <thread>
#include <zlib.h>

namespace vextral::desktop::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct FakeHttpServer::Impl {
    Handler handler;
    // Set only by start_tls; when it is present, serve_connection does a TLS handshake first and
    // url answers with https.
    std::optional<asio::ssl::context> tls;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    // The port the system chose, read from the acceptor after listen succeeds; it stays zero if
    // open fails.
    std::uint16_t port = 0;
    // Written under the mutex by stop, so track and pause see it change together with the socket
    // list and the wakeup.
    std::atomic<bool> stopping{false};
    std::thread accept_thread;
    mutable std::mutex mutex;
    std::vector<FakeHttpRequest> requests;
    // Threads of accepted connections; stop swaps them out and joins them only after the accept
    // thread has ended, so none is added meanwhile.
    std::vector<std::thread> connections;
    // Sockets of connections being served, shut down by stop() so no connection thread waits on a
    // client forever.
    std::vector<int> open_sockets;
    // Notified by stop so that a pause in any connection thread returns at once instead of
    // sleeping out its delay.
    std::condition_variable stop_wakeup;

    // Sleeps for `delay`; false when the server stopped meanwhile.
    bool pause(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value, which is true once stopping is set, so the
        // result is false when stop came before or during the wait.
        return !stop_wakeup.wait_for(lock, delay, [this] { return stopping.load(); });
    }

    // Reads and drops one byte at a time until a read fails, which happens when the client closes
    // or stop shuts the socket down.
    template <class Stream> static void wait_for_hangup(Stream& stream) {
        beast::error_code error;
        char byte = 0;
        while (!error) {
            stream.read_some(asio::buffer(&byte, 1), error);
        }
    }

    template <class Stream> void serve(Stream& stream) {
        beast::flat_buffer buffer;
        beast::http::request<beast::http::string_body> request;
        beast::error_code error;
        // A request that cannot be read, or a client that closes first, gets no answer and is not
        // recorded.
        beast::http::read(stream, buffer, request, error);
        if (error) {
            return;
        }
        FakeHttpRequest seen;
        seen.target = std::string(request.target());
        for (const auto& field : request) {
            std::string name(field.name_string());
            // Names are lower-cased; try_emplace keeps the first value of a repeated header and
            // drops any later duplicate.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            seen.headers.try_emplace(std::move(name), std::string(field.value()));
        }
        {
            std::lock_guard lock(mutex);
            // Recorded before the handler runs, so requests() already shows a request whose answer
            // the handler is still holding back.
            requests.push_back(seen);
        }
        const FakeHttpResponse response = handler(seen);
        // A stop during the delay ends the connection without writing a single byte.
        if (response.head_delay.count() > 0 && !pause(response.head_delay)) {
            return;
        }
        if (response.framing == FakeHttpResponse::Framing::no_answer) {
            wait_for_hangup(stream);
            return;
        }
        // Connection: close is sent on every answer because each connection serves only one
        // request.
        std::string head = fmt::format("HTTP/1.1 {} Test\r\nConnection: close\r\n", response.status);
        for (const auto& [name, value] : response.headers) {
            head += name + ": " + value + "\r\n";
        }
        // With no pieces, the size is body times repeat: a 5-byte body repeated 3 times gives 15.
        // Otherwise it is the sum of the piece sizes.
        const std::uint64_t body_size =
            response.pieces.empty()
                ? response.body.size() * response.repeat
                : std::accumulate(
                      response.pieces.begin(), response.pieces.end(), std::uint64_t{0},
                      [](std::uint64_t sum, const BodyPiece& piece) { return sum + piece.bytes.size(); });
        switch (response.framing) {
        case FakeHttpResponse::Framing::content_length:
            // An announced length replaces the real size, so a test can promise more or fewer
            // bytes than it sends.
            head += fmt::format("Content-Length: {}\r\n", response.announced_length.value_or(body_size));
            break;
        case FakeHttpResponse::Framing::chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        case FakeHttpResponse::Framing::headers_only:
            // headers_only sends a Content-Length only when announced_length is set.
            if (response.announced_length) {
                head += fmt::format("Content-Length: {}\r\n", *response.announced_length);
            }
            break;
        case FakeHttpResponse::Framing::no_answer:
            break;
        }
        head += "\r\n";
        asio::write(stream, asio::buffer(head), error);
        if (error) {
            return;
        }
        // The head is written, and then the connection stays open until the client or stop ends
        // it.
        if (response.framing == FakeHttpResponse::Framing::headers_only) {
            wait_for_hangup(stream);
            return;
        }
        const bool chunked = response.framing == FakeHttpResponse::Framing::chunked;
        if (!response.pieces.empty()) {
            for (const auto& piece : response.pieces) {
                if (piece.delay.count() > 0 && !pause(piece.delay)) {
                    return;
                }
                if (chunked) {
                    // Each piece is one chunk: its size in hex (26 bytes gives "1a"), then the
                    // bytes, then CRLF.
                    asio::write(stream, asio::buffer(fmt::format("{:x}\r\n", piece.bytes.size())), error);
                }
                asio::write(stream, asio::buffer(piece.bytes), error);
                if (chunked) {
                    asio::write(stream, asio::buffer(std::string_view("\r\n")), error);
                }
                // A failed write of the piece ends the body here, before the next pause and
                // without the final zero-size chunk.
                if (error) {
                    return;
                }
            }
            if (chunked) {
                asio::write(stream, asio::buffer(std::string_view("0\r\n\r\n")), error);
            }
            return;
        }
        // The chunk header is the same for every repetition, so it is formatted once.
        const std::string chunk_head = fmt::format("{:x}\r\n", response.body.size());
        // No further repetitions are written after a write fails.
        for (std::size_t i = 0; i < response.repeat && !error; ++i) {
            if (response.framing == FakeHttpResponse::Framing::chunked) {
                asio::write(stream, asio::buffer(chunk_head), error);
                asio::write(stream, asio::buffer(response.body), error);
                asio::write(stream, asio::buffer(std::string_view("\r\n")), error);
            } else {
                asio::write(stream, asio::buffer(response.body), error);
            }
        }
        if (response.framing == FakeHttpResponse::Framing::chunked && !error) {
            asio::write(stream, asio::buffer(std::string_view("0\r\n\r\n")), error);
        }
    }

    // Registers the socket for stop(); false when the server is already stopping.
    bool track(int fd) {
        std::lock_guard lock(mutex);
        // Checked under the same mutex that stop takes to set stopping and shut sockets down, so
        // each socket is either shut by stop or never served.
        if (stopping) {
            return false;
        }
        open_sockets.push_back(fd);
        return true;
    }
    void untrack(int fd) {
        std::lock_guard lock(mutex);
        std::erase(open_sockets, fd);
    }

    void serve_connection(tcp::socket socket) {
        // The raw descriptor is kept for tracking because the socket itself moves into the TLS
        // stream below.
        const int fd = socket.native_handle();
        if (!track(fd)) {
            return;
        }
        if (!tls) {
            serve(socket);
            beast::error_code ignored;
            // Shutting down both directions before the socket is destroyed gives the client end of
            // stream right after the body.
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            untrack(fd);
            return;
        }
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        beast::error_code error;
        stream.handshake(asio::ssl::stream_base::server, error);
        if (!error) { // else the client refused the certificate
            serve(stream);
            // Sends the TLS close_notify before the stream and its socket are destroyed.
            stream.shutdown(error);
        }
        untrack(fd);
    }

    void accept_loop() {
        for (;;) {
            beast::error_code error;
            tcp::socket socket(io);
            // Blocks until a client connects; stop ends this wait with a connection of its own,
            // which is dropped because stopping is already set.
            acceptor.accept(socket, error);
            if (stopping) {
                return;
            }
            // A failed accept is skipped, and the loop accepts again.
            if (error) {
                continue;
            }
            // Held while appending because stop swaps the list out under the same mutex.
            std::lock_guard lock(mutex);
            connections.emplace_back(
                [this, s = std::move(socket)]() mutable { serve_connection(std::move(s)); });
        }
    }

    bool open() {
        beast::error_code error;
        // Port 0 lets the system pick a free port, and the loopback address limits clients to this
        // machine.
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(endpoint.protocol(), error);
        if (!error) {
            acceptor.bind(endpoint, error);
        }
        if (!error) {
            acceptor.listen(asio::socket_base::max_listen_connections, error);
        }
        // Any failed step leaves the server unstarted, and start then returns null.
        if (error) {
            return false;
        }
        port = acceptor.local_endpoint().port();
        // The thread captures this; stop joins it before Impl is destroyed.
        accept_thread = std::thread([this] { accept_loop(); });
        return true;
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            for (const int fd : open_sockets) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        stop_wakeup.notify_all();
        // Wake the blocking accept with a connection of our own instead of closing the acceptor
        // under it from this thread.
        {
            asio::io_context wake_io;
            tcp::socket wake(wake_io);
            beast::error_code ignored;
            // The socket closes at the end of this block; the woken accept loop sees stopping and
            // returns.
            wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ignored);
        }
        if (accept_thread.joinable()) {
            accept_thread.join();
        }
        // Joined only after the accept thread, so the list can no longer grow.
        std::vector<std::thread> running;
        {
            std::lock_guard lock(mutex);
            running.swap(connections);
        }
        for (auto& thread : running) {
            thread.join();
        }
    }
};

FakeHttpServer::FakeHttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeHttpServer::~FakeHttpServer() {
    // Stops before impl_ is destroyed, because the threads still refer to it.
    impl_->stop();
}

std::unique_ptr<FakeHttpServer> FakeHttpServer::start(Handler handler) {
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    if (!impl->open()) {
        return nullptr;
    }
    return std::unique_ptr<FakeHttpServer>(new FakeHttpServer(std::move(impl)));
}

std::unique_ptr<FakeHttpServer> FakeHttpServer::start_tls(Handler handler,
                                                          const TestCertificate& certificate) {
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    impl->tls.emplace(asio::ssl::context::tls_server);
    beast::error_code error;
    impl->tls->use_certificate_chain(asio::buffer(certificate.certificate_pem), error);
    if (!error) {
        impl->tls->use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem, error);
    }
    // A certificate or key that fails to load gives null, as does a failed open.
    if (error || !impl->open()) {
        return nullptr;
    }
    return std::unique_ptr<FakeHttpServer>(new FakeHttpServer(std::move(impl)));
}

std::string FakeHttpServer::url(const std::string& path) const {
    return fmt::format("{}://127.0.0.1:{}{}", impl_->tls ? "https" : "http", impl_->port, path);
}

std::uint16_t FakeHttpServer::port() const {
    return impl_->port;
}

std::vector<FakeHttpRequest> FakeHttpServer::requests() const {
    // Returns a copy taken under the mutex, because connection threads append to the list
    // concurrently.
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::string gzip(const std::string& data) {
    z_stream stream{};
    // 15 window bits + 16 selects the gzip wrapper.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // Sized from deflateBound so that a single deflate call with Z_FINISH can write the whole
    // output.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Trims the buffer to the bytes deflate actually wrote.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace vextral::desktop::testing
