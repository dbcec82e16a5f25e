#pragma once

#include "clock.hpp"
#include "json_lines.hpp"
#include "steam_session.hpp"

#include <chrono>
#include <cstdint>
#include <span>

namespace varrow {

// Each command returns true exactly when it wrote `done` (exit status 0).

inline constexpr std::chrono::milliseconds poll_interval{50};
inline constexpr std::chrono::seconds unsubscribe_time_limit{30};
inline constexpr std::chrono::milliseconds progress_interval{250};

[[nodiscard]] bool run_whoami(Emitter& out);
[[nodiscard]] bool run_status(SteamSession& steam, Emitter& out, std::span<const std::uint64_t> workshop_ids);
[[nodiscard]] bool run_download(SteamSession& steam, Emitter& out, Clock& clock,
                                std::span<const std::uint64_t> workshop_ids, std::uint64_t timeout_secs);
[[nodiscard]] bool run_unsubscribe(SteamSession& steam, Emitter& out, Clock& clock,
                                   std::span<const std::uint64_t> workshop_ids);

// True once `limit_secs` whole seconds or more lie between `start` and `now`; exact for any
// 64-bit limit.
[[nodiscard]] bool time_limit_reached(Clock::TimePoint start, Clock::TimePoint now, std::uint64_t limit_secs);

} // namespace varrow
