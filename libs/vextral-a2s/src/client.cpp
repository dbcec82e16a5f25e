/*
 * Runs A2S request-reply exchanges as Boost.Asio coroutines. a2s_query opens a UDP socket, binds
 * it and connects it, then sends build_request's datagram. Each receive races a steady_timer, and
 * every datagram goes to a SplitAssembler until it yields a payload. A payload that challenge_of
 * recognises becomes the challenge of the next send; any other payload is returned. query_info and
 * query_rules wrap a2s_query, hand its payload to parse_info or parse_rules, and pass every error
 * through unchanged.
 */
#include "vextral/a2s/client.hpp"

#include "vextral/a2s/datagram.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <system_error>
#include <variant>

namespace vextral::a2s {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

// Makes each async operation resume with an (error_code, value) tuple instead of throwing, so
// every failure is turned into an A2sError here.
constexpr auto as_values = asio::as_tuple(asio::use_awaitable);

A2sError io_from(const boost::system::error_code& ec) {
    return io_error(ec.message());
}

// Linux and Windows both cut an oversize datagram to the buffer; receiving into one byte more
// than the limit shows the cut without platform calls. Reported as the platform's EMSGSIZE.
A2sError oversize_datagram() {
    return io_error(std::make_error_code(std::errc::message_size).message());
}

} // namespace

asio::awaitable<std::expected<Bytes, A2sError>> a2s_query(udp::endpoint target, std::uint8_t kind,
                                                          A2sConfig config) {
    const auto executor = co_await asio::this_coro::executor;
    udp::socket socket(executor);
    boost::system::error_code ec;
    socket.open(target.protocol(), ec);
    if (ec) {
        co_return std::unexpected(io_from(ec));
    }
    // Port 0 lets the system pick a local port; using the target's protocol lets IPv4 and IPv6
    // targets both work.
    socket.bind(udp::endpoint(target.protocol(), 0), ec);
    if (ec) {
        co_return std::unexpected(io_from(ec));
    }
    // A connected UDP socket only delivers datagrams from the target, so a third party cannot
    // inject a reply by racing the server.
    socket.connect(target, ec);
    if (ec) {
        co_return std::unexpected(io_from(ec));
    }
    asio::steady_timer deadline(executor);

    // With retries 2, sends one and two raise attempts to 2 and send three sets last_send, so a
    // fourth challenge ends in Timeout; with retries 0 there is one send.
    unsigned attempts = 0;
    bool last_send = false;
    // Empty until a challenge reply arrives, so the first request goes out without one.
    std::optional<Challenge> challenge;
    for (;;) {
        if (last_send || attempts > config.retries) {
            co_return std::unexpected(timeout());
        }
        if (attempts < config.retries) {
            ++attempts;
        } else {
            last_send = true;
        }

        const Bytes request = build_request(kind, challenge);
        const auto [send_ec, sent] = co_await socket.async_send(asio::buffer(request), as_values);
        (void)sent;
        if (send_ec) {
            co_return std::unexpected(io_from(send_ec));
        }

        // Restarted for each send and shared by all datagrams of that reply, not counted per
        // datagram.
        deadline.expires_after(config.reply_timeout);
        Bytes buffer(max_datagram_bytes + 1, 0);
        // A fresh assembler per send, so fragments answering an earlier request are never joined
        // with later ones.
        SplitAssembler assembler;
        std::optional<Bytes> reply;
        while (!reply) {
            // The || operator waits for whichever completes first and cancels the other; variant
            // index 0 is the receive, 1 the timer.
            auto outcome = co_await (socket.async_receive(asio::buffer(buffer), as_values) ||
                                     deadline.async_wait(as_values));
            if (outcome.index() == 1) {
                const auto [timer_ec] = std::get<1>(outcome);
                // A timer that completes with an error code is reported as Io, not as Timeout.
                if (timer_ec) {
                    co_return std::unexpected(io_from(timer_ec));
                }
                co_return std::unexpected(timeout());
            }
            const auto [receive_ec, received] = std::get<0>(outcome);
            if (receive_ec) {
                co_return std::unexpected(io_from(receive_ec));
            }
            if (received > max_datagram_bytes) {
                co_return std::unexpected(oversize_datagram());
            }
            // An empty optional means a fragment was stored, so the loop waits for the next
            // datagram under the same deadline.
            auto step = assembler.accept(ByteView(buffer.data(), received));
            if (!step) {
                co_return std::unexpected(step.error());
            }
            reply = std::move(*step);
        }

        // A challenge reply restarts the send loop with a request carrying it, replacing any
        // earlier challenge.
        if (const auto next = challenge_of(*reply)) {
            challenge = next;
            continue;
        }
        co_return std::move(*reply);
    }
}

asio::awaitable<std::expected<A2sInfo, A2sError>> query_info(udp::endpoint target, A2sConfig config) {
    const auto payload = co_await a2s_query(target, info_request_kind, config);
    if (!payload) {
        co_return std::unexpected(payload.error());
    }
    // Parse errors become the result as they are.
    co_return parse_info(*payload);
}

asio::awaitable<std::expected<std::vector<Rule>, A2sError>> query_rules(udp::endpoint target,
                                                                        A2sConfig config) {
    const auto payload = co_await a2s_query(target, rules_request_kind, config);
    if (!payload) {
        co_return std::unexpected(payload.error());
    }
    co_return parse_rules(*payload);
}

} // namespace vextral::a2s
