#pragma once

#include "json_lines.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varrow {

inline constexpr std::uint64_t default_download_timeout_secs = 1800;

inline constexpr std::string_view usage_text =
    "usage: varrow status <workshopId>... | download <workshopId>... [--timeout-secs N] | "
    "unsubscribe <workshopId>... | whoami";

enum class CommandKind { status, download, unsubscribe, whoami };

struct HelperCommand {
    CommandKind kind = CommandKind::whoami;
    // Command-line order with runs of equal adjacent ids collapsed (5 5 7 5 gives 5 7 5).
    std::vector<std::uint64_t> workshop_ids;
    std::uint64_t timeout_secs = default_download_timeout_secs; // download only
};

// `args` excludes the program path. Fails with the one error line the run must write; no check
// here touches Steam.
[[nodiscard]] std::expected<HelperCommand, ErrorLine>
parse_command_line(std::span<const std::string_view> args);

} // namespace varrow
