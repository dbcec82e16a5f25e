/*
 * Runs a UDP responder on a background thread. start binds two sockets to ephemeral ports on a
 * loopback address, queues the first receive on the main socket, and only then starts the thread
 * that runs the io_context. Each received datagram is recorded under the mutex and passed to the
 * responder, whose datagrams go back to the sender from either socket. The destructor stops and
 * joins that thread, and requests() and last_sender() read the recorded state under the same
 * mutex.
 */
#include "fake_a2s_server.hpp"

#include <boost/asio/buffer.hpp>

namespace vextral::a2s::testing {

namespace asio = boost::asio;
using asio::ip::udp;

FakeA2sServer::FakeA2sServer(Responder responder)
    : responder_(std::move(responder)), socket_(context_), other_socket_(context_), buffer_(65536) {}

std::expected<std::unique_ptr<FakeA2sServer>, std::string>
FakeA2sServer::start(const asio::ip::address& address, Responder responder) {
    if (!address.is_loopback()) {
        return std::unexpected("the fake A2S server only binds loopback addresses");
    }
    // Built with new because make_unique cannot reach the private constructor.
    std::unique_ptr<FakeA2sServer> server(new FakeA2sServer(std::move(responder)));
    boost::system::error_code ec;
    // Port 0 lets the system choose a free port, so the two sockets end up on two different ports.
    const udp::endpoint any_port(address, 0);
    for (udp::socket* socket : {&server->socket_, &server->other_socket_}) {
        socket->open(any_port.protocol(), ec);
        if (!ec) {
            socket->bind(any_port, ec);
        }
        if (ec) {
            return std::unexpected(ec.message());
        }
    }
    server->endpoint_ = server->socket_.local_endpoint(ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    // The receive is queued before run() starts, so the context has work; without it run() would
    // return at once and the thread would end.
    server->receive_next();
    server->thread_ = std::thread([raw = server.get()] { raw->context_.run(); });
    return server;
}

FakeA2sServer::~FakeA2sServer() {
    // Stopping and then joining ensures the io thread no longer touches members by the time they
    // are destroyed.
    context_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::vector<Bytes> FakeA2sServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

udp::endpoint FakeA2sServer::last_sender() const {
    const std::lock_guard lock(mutex_);
    return last_sender_;
}

void FakeA2sServer::receive_next() {
    socket_.async_receive_from(
        asio::buffer(buffer_), sender_, [this](boost::system::error_code ec, std::size_t size) {
            if (ec == asio::error::operation_aborted) {
                return;
            }
            if (!ec) {
                const Bytes request(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
                std::size_t index = 0;
                {
                    const std::lock_guard lock(mutex_);
                    index = requests_.size();
                    requests_.push_back(request);
                    last_sender_ = sender_;
                }
                // Replies are sent synchronously, and the next receive is armed only afterwards,
                // so sender_ and buffer_ still belong to this request.
                for (const Outgoing& out : responder_(request, index)) {
                    udp::socket& from = out.from_other_socket ? other_socket_ : socket_;
                    boost::system::error_code send_ec;
                    from.send_to(asio::buffer(out.datagram), sender_, 0, send_ec);
                }
            }
            receive_next();
        });
}

} // namespace vextral::a2s::testing
