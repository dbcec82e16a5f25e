#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vextral::desktop {

// Name of the script message channel the page's bridge posts to.
inline constexpr std::string_view bridge_channel = "skelvane";

// A fresh random token (32 hex digits) for one run of the shell.
[[nodiscard]] std::string new_bridge_token();

// The script the shell injects at document start of the top frame of its own pages. It defines
// window.__SKELVANE__ = { invoke(cmd, args), listen(event, cb), pickFolder(options?) } before any script
// of the page runs; answers and events come back through window.__skelvane_ipc. Every message it
// posts carries `token`: the channel itself is open to any document in the view, the token only
// to the documents the script was injected into.
[[nodiscard]] std::string bridge_script(std::string_view token);

// One call of the page: "<token>\n<id>\n<command>\n<argument JSON text>".
struct BridgeCall {
    std::uint64_t id = 0;
    std::string command;
    std::string args_json;
};

enum class BridgeMessageError {
    malformed,
    wrong_token,
    bad_id,
    empty_command,
};

[[nodiscard]] std::string_view describe(BridgeMessageError error);

[[nodiscard]] std::expected<BridgeCall, BridgeMessageError> parse_bridge_message(std::string_view message,
                                                                                 std::string_view token);

// Script that settles the page's pending call `id`: resolved with, or rejected with, the value of
// the JSON text. The text travels as a string literal and is parsed with JSON.parse in the page,
// which is far quicker for large answers than an object literal of the same size.
[[nodiscard]] std::string settle_script(std::uint64_t id, bool ok, std::string_view json_text);

// Script that hands every listener of `event` the payload parsed from the JSON text.
[[nodiscard]] std::string event_script(std::string_view event, std::string_view payload_json);

} // namespace vextral::desktop
