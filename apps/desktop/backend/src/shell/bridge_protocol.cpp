#include "shell/bridge_protocol.hpp"

#include "shell/js_string.hpp"

#include <charconv>
#include <fmt/format.h>
#include <random>

namespace vextral::desktop {
namespace {

// The page's JavaScript counts call ids in a double: beyond 2^53 they would stop being exact.
constexpr std::uint64_t max_call_id = (std::uint64_t{1} << 53);

} // namespace

std::string new_bridge_token() {
    std::random_device source;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        token += fmt::format("{:08x}", static_cast<std::uint32_t>(source()));
    }
    return token;
}

std::string_view describe(BridgeMessageError error) {
    switch (error) {
    case BridgeMessageError::malformed:
        return "The bridge message does not have the form token, id, command, arguments.";
    case BridgeMessageError::wrong_token:
        return "The bridge message does not carry this run's token.";
    case BridgeMessageError::bad_id:
        return "The bridge message's call id is not a positive decimal number.";
    case BridgeMessageError::empty_command:
        return "The bridge message names no command.";
    }
    return "Unknown bridge message error.";
}

std::expected<BridgeCall, BridgeMessageError> parse_bridge_message(std::string_view message,
                                                                   std::string_view token) {
    const auto token_end = message.find('\n');
    if (token_end == std::string_view::npos) {
        return std::unexpected(BridgeMessageError::malformed);
    }
    if (token.empty() || message.substr(0, token_end) != token) {
        return std::unexpected(BridgeMessageError::wrong_token);
    }
    message.remove_prefix(token_end + 1);
    const auto first = message.find('\n');
    if (first == std::string_view::npos) {
        return std::unexpected(BridgeMessageError::malformed);
    }
    const auto second = message.find('\n', first + 1);
    if (second == std::string_view::npos) {
        return std::unexpected(BridgeMessageError::malformed);
    }
    const auto id_text = message.substr(0, first);
    BridgeCall call;
    const auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), call.id);
    // The page writes ids as plain decimals; a leading zero means the message was not built by it.
    if (id_text.empty() || id_text.front() == '0' || ec != std::errc{} ||
        end != id_text.data() + id_text.size() || call.id > max_call_id) {
        return std::unexpected(BridgeMessageError::bad_id);
    }
    call.command = std::string(message.substr(first + 1, second - first - 1));
    if (call.command.empty()) {
        return std::unexpected(BridgeMessageError::empty_command);
    }
    call.args_json = std::string(message.substr(second + 1));
    return call;
}

std::string settle_script(std::uint64_t id, bool ok, std::string_view json_text) {
    return fmt::format("window.__skelvane_ipc.settle({},{},{});", id, ok ? "true" : "false",
                       js_string_literal(json_text));
}

std::string event_script(std::string_view event, std::string_view payload_json) {
    // An event may be sent before the page's document (and with it the bridge) exists; there is
    // nobody to tell then, so it is dropped without an error.
    return fmt::format("window.__skelvane_ipc&&window.__skelvane_ipc.emit({},{});", js_string_literal(event),
                       js_string_literal(payload_json));
}

} // namespace vextral::desktop
