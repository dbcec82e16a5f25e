/*
 * Turns the argument list into a HelperCommand, or into the single ErrorLine the run must report.
 * The first argument names the command, and each later argument is one of three things: the
 * timeout option (accepted only for download, as "--timeout-secs N" or "--timeout-secs=N"), an
 * unknown "--" option that fails at once, or a workshop id parsed as a positive decimal. All
 * operands are checked before the command name, so a bad id or option is reported even when the
 * command itself is unknown. Usage errors carry code unknown and end with usage_text. A malformed
 * id instead carries item_invalid and echoes the typed text.
 */
#include "command_line.hpp"

#include <fmt/format.h>
#include <limits>
#include <optional>

namespace varrow {

namespace {

constexpr std::string_view timeout_option = "--timeout-secs";
constexpr std::string_view timeout_option_eq = "--timeout-secs=";

// One or more ASCII digits whose value fits in 64 bits unsigned; leading zeros allowed.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Guards against overflow: value * 10 + digit fits only when value <= (max - digit) / 10.
        // For example, after 1844674407370955161 the digit 5 passes and gives the 64-bit maximum,
        // while the digit 6 fails.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Allows one leading plus sign, so "+30" gives 30. A lone "+" leaves empty text and fails, and so
// do "0", "++5" and "-5".
std::optional<std::uint64_t> parse_timeout_value(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    const auto value = parse_decimal(text);
    if (!value || *value == 0) {
        return std::nullopt;
    }
    return value;
}

// Every usage problem gets code unknown, then the message followed by the usage text. The message
// is made valid UTF-8 first because it may quote raw argument bytes.
ErrorLine usage_error(std::string_view message) {
    return ErrorLine{HelperErrorCode::unknown, fmt::format("{}; {}", utf8_lossy(message), usage_text),
                     std::nullopt};
}

ErrorLine timeout_value_error() {
    return usage_error("--timeout-secs needs a positive integer");
}

} // namespace

std::expected<HelperCommand, ErrorLine> parse_command_line(std::span<const std::string_view> args) {
    if (args.empty()) {
        return std::unexpected(usage_error("missing command"));
    }
    const std::string_view command = args.front();
    // Only download accepts the timeout option. For any other command, "--timeout-secs" falls
    // through to the unknown-option check below.
    const bool is_download = command == "download";

    HelperCommand parsed;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view operand = args[i];
        // In the spaced form the value must be the next argument. A missing, zero or non-numeric
        // value fails the whole parse.
        if (is_download && operand == timeout_option) {
            if (i + 1 == args.size()) {
                return std::unexpected(timeout_value_error());
            }
            // The value is consumed whatever it looks like, so "--timeout-secs --x" is a bad value.
            const auto value = parse_timeout_value(args[++i]);
            if (!value) {
                return std::unexpected(timeout_value_error());
            }
            parsed.timeout_secs = *value;
            continue;
        }
        if (is_download && operand.starts_with(timeout_option_eq)) {
            const auto value = parse_timeout_value(operand.substr(timeout_option_eq.size()));
            if (!value) {
                return std::unexpected(timeout_value_error());
            }
            parsed.timeout_secs = *value;
            continue;
        }
        // Exactly "--" counts as an unknown option. "-" and "-x" are not options here: they reach
        // the id parse and fail as invalid ids.
        if (operand.size() >= 2 && operand.starts_with("--")) {
            return std::unexpected(usage_error(fmt::format("unknown option {}", operand)));
        }
        // Zero is rejected like non-digits. The error's id field echoes the typed text after UTF-8
        // cleanup, not a number.
        const auto id = parse_decimal(operand);
        if (!id || *id == 0) {
            const std::string typed = utf8_lossy(operand);
            return std::unexpected(
                ErrorLine{HelperErrorCode::item_invalid,
                          fmt::format("invalid workshop id {}: expected a positive integer", typed), typed});
        }
        if (parsed.workshop_ids.empty() || parsed.workshop_ids.back() != *id) {
            parsed.workshop_ids.push_back(*id);
        }
    }

    // A download with only a valid timeout and no ids still fails here, because the id requirement
    // is checked after all operands.
    if (command == "status" || command == "download" || command == "unsubscribe") {
        if (parsed.workshop_ids.empty()) {
            return std::unexpected(usage_error(fmt::format("{} needs at least one workshopId", command)));
        }
        parsed.kind = command == "status"     ? CommandKind::status
                      : command == "download" ? CommandKind::download
                                              : CommandKind::unsubscribe;
        return parsed;
    }
    // Any id given to whoami fails the parse, even though the id itself parsed correctly.
    if (command == "whoami") {
        if (!parsed.workshop_ids.empty()) {
            return std::unexpected(usage_error("whoami takes no arguments"));
        }
        parsed.kind = CommandKind::whoami;
        return parsed;
    }
    // Reached for every other first argument, including empty text.
    return std::unexpected(usage_error(fmt::format("unknown command {}", command)));
}

} // namespace varrow
