#pragma once

#include "vextral/a2s/error.hpp"
#include "vextral/a2s/info.hpp"
#include "vextral/a2s/packet_reader.hpp"
#include "vextral/a2s/rules.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <vector>

namespace vextral::a2s {

struct A2sConfig {
    // The reply deadline, counted anew after every send; silence never causes a resend.
    std::chrono::nanoseconds reply_timeout = std::chrono::milliseconds(2500);
    // Further sends allowed in answer to S2C_CHALLENGE replies (2 means 3 sends in all).
    std::uint8_t retries = 2;
};

// One request-reply exchange with the challenge step and split reassembly, on a fresh UDP socket
// connected to `target`, so datagrams from any other sender are never read. Returns the reply
// payload without its header. Fails with Timeout after silence or too many challenges, Io for
// socket failures (including a datagram over 2,800 bytes), or the datagram layer's errors.
// Cancelling the awaiting task ends the exchange and closes its socket at once.
[[nodiscard]] boost::asio::awaitable<std::expected<Bytes, A2sError>>
a2s_query(boost::asio::ip::udp::endpoint target, std::uint8_t kind, A2sConfig config);

// a2s_query with A2S_INFO, then parse_info.
[[nodiscard]] boost::asio::awaitable<std::expected<A2sInfo, A2sError>>
query_info(boost::asio::ip::udp::endpoint target, A2sConfig config);

// a2s_query with A2S_RULES, then parse_rules; the rules in reply order.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<Rule>, A2sError>>
query_rules(boost::asio::ip::udp::endpoint target, A2sConfig config);

} // namespace vextral::a2s
