#pragma once

#include "platform/environment.hpp"

#include <expected>
#include <map>
#include <optional>
#include <spdlog/logger.h>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::desktop {

// The variable that holds the log filter: comma-separated directives in spdlog's level syntax,
// each either a level ("debug") or a logger name and a level ("catalog=trace").
inline constexpr std::string_view log_filter_variable = "SKELVANE_LOG";

struct LogFilter {
    // Level of every logger without a directive of its own. Error when no bare level was given.
    spdlog::level::level_enum global = spdlog::level::err;
    std::map<std::string, spdlog::level::level_enum, std::less<>> per_logger;
    // Directives that did not parse, as written.
    std::vector<std::string> rejected;
};

[[nodiscard]] LogFilter parse_log_filter(std::string_view text);

enum class LogStream { standard_output, standard_error };

struct LoggingSetup {
    LogFilter filter;
    bool colours = true;
};

// Reads SKELVANE_LOG and NO_COLOR from `environment`. A variable that is not valid UTF-8 counts
// as unset; NO_COLOR turns colours off only when set and not empty.
[[nodiscard]] LoggingSetup logging_setup_from(const Environment& environment);

// Installs the process-wide default logger writing to `stream`, reporting each rejected directive
// on the standard error stream. Fails with spdlog's message when the logger cannot be made.
[[nodiscard]] std::expected<void, std::string> install_logging(const LoggingSetup& setup, LogStream stream);

// A named logger sharing the default logger's sinks; its level follows the filter's directive
// for that name.
[[nodiscard]] std::shared_ptr<spdlog::logger> area_logger(const std::string& name);

} // namespace vextral::desktop
