#pragma once

#include "vextral/a2s/packet_reader.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vextral::a2s::testing {

// One datagram the fake answers with. `from_other_socket` sends it from a second socket of the
// fake (another port), which a connected client must never read.
struct Outgoing {
    Bytes datagram;
    bool from_other_socket = false;
};

// Decides the answer to the `index`-th request (counted from 0); an empty list stays silent.
using Responder = std::function<std::vector<Outgoing>(ByteView request, std::size_t index)>;

// A UDP A2S responder on a loopback address with an ephemeral port, served from its own thread
// and io_context so that tests stay in one process. Stops when destroyed.
class FakeA2sServer {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<FakeA2sServer>, std::string>
    start(const boost::asio::ip::address& address, Responder responder);
    ~FakeA2sServer();
    FakeA2sServer(const FakeA2sServer&) = delete;
    FakeA2sServer& operator=(const FakeA2sServer&) = delete;

    [[nodiscard]] boost::asio::ip::udp::endpoint endpoint() const { return endpoint_; }
    // Every request received so far, in arrival order.
    [[nodiscard]] std::vector<Bytes> requests() const;
    // Where the last request came from (the client's socket).
    [[nodiscard]] boost::asio::ip::udp::endpoint last_sender() const;

private:
    explicit FakeA2sServer(Responder responder);
    void receive_next();

    Responder responder_;
    boost::asio::io_context context_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::socket other_socket_;
    boost::asio::ip::udp::endpoint endpoint_;
    boost::asio::ip::udp::endpoint sender_;
    Bytes buffer_;
    mutable std::mutex mutex_;
    std::vector<Bytes> requests_;
    boost::asio::ip::udp::endpoint last_sender_;
    std::thread thread_;
};

} // namespace vextral::a2s::testing
