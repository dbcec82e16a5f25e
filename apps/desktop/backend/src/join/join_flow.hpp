#pragma once

#include "base/host.hpp"
#include "bridge/command_error.hpp"
#include "bridge/events.hpp"
#include "runtime/runtime.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

class AppState;

// Downloads go to the helper in runs of at most this many Workshop ids.
inline constexpr std::size_t join_download_batch = 128;

// The answer of a join that started the game.
struct JoinResult {
    bool launched = false;
    std::string message;

    bool operator==(const JoinResult&) const = default;
};

inline constexpr std::string_view join_result_message =
    "DayZ is running; the game handles the server connection.";
inline constexpr std::string_view join_finished_message =
    "DayZ is running. Connection to the server is handled by the game.";

// The whole join of the server with this id, as one operation of kind join: live check, Steam's
// state of the required mods, downloads and a second check, links, the game start through the
// host's launcher and the wait for the host's game probe (for the host's join timings), then the session.
// Answers {launched: true, join_result_message} or the error the operation finished with; the operation is
// finished and published before it answers. The password is never logged.
[[nodiscard]] Task<std::expected<JoinResult, CommandError>> join_flow(AppState& state, Runtime& runtime,
                                                                      const EventSender& sender,
                                                                      const Host& host, std::string server_id,
                                                                      std::optional<std::string> password);

} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::JoinResult> {
    using T = vextral::desktop::JoinResult;
    static constexpr std::string_view name = "JoinResult";
    static constexpr auto fields =
        std::make_tuple(json_required<&T::launched>("launched"), json_required<&T::message>("message"));
};
