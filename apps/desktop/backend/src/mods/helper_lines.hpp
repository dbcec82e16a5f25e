#pragma once

// The Steam helper's output as this program reads it: one JSON object per line, checked line by
// line against the protocol. Pure functions over bytes, so they are fuzzed and tested without a
// process; run_helper (helper_runner.hpp) feeds them from the child's pipe.

#include "bridge/command_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace vextral::desktop {

// A line holds at most this many bytes, its line feed included.
inline constexpr std::size_t max_helper_line_bytes = 65'536;
// All lines of one run together, line feeds included.
inline constexpr std::uint64_t max_helper_output_bytes = 67'108'864;

// Steam's state of one Workshop item, from a `state` line.
struct SteamState {
    std::string workshop_id;
    bool installed = false;
    bool needs_update = false;
    bool downloading = false;
    std::optional<std::string> folder;
    std::uint64_t size_on_disk = 0;
    std::uint64_t timestamp = 0;

    bool operator==(const SteamState&) const = default;
};

struct HelperItemError {
    std::optional<std::string> workshop_id;
    // The user's text (helper_error_text); the helper's code is not kept.
    std::string message;

    bool operator==(const HelperItemError&) const = default;
};

// What one helper run reported.
struct HelperOutput {
    std::unordered_map<std::string, SteamState> states;
    std::vector<std::string> installed;
    std::vector<HelperItemError> errors;
};

// The variants of a line, in protocol order.
struct ReadyLine {};
struct ProgressLine {
    std::string workshop_id;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};
struct InstalledLine {
    std::string workshop_id;
};
struct DoneLine {};
struct ErrorLine {
    std::string code;
    std::string message;
    std::optional<std::string> workshop_id;
};
using HelperLine = std::variant<ReadyLine, ProgressLine, InstalledLine, SteamState, DoneLine, ErrorLine>;

// Decodes one line: exactly one JSON object (JSON white space around it allowed) with a string
// `type` naming a variant, given once; the variant's fields required as the protocol says,
// unknown keys ignored, a known key given twice refused. Fails with the reader's message.
[[nodiscard]] std::expected<HelperLine, std::string> parse_helper_line(std::string_view text);

// The user's text for a helper error: fixed sentences for the codes the user can act on, else
// the helper's own message.
[[nodiscard]] std::string helper_error_text(std::string_view code, std::string_view message);

inline constexpr std::string_view helper_protocol_code = "helper_protocol";
inline constexpr std::string_view helper_timeout_code = "helper_timeout";

// Cuts the output into lines. A line ends after its line feed, or at the end of output when it
// holds at least one byte. A line that would grow past max_helper_line_bytes is refused as soon
// as its next byte arrives, without waiting for its line feed; a complete line must be UTF-8.
class HelperLineSplitter {
public:
    // Takes bytes from the front of `input` up to the end of one line. Answers the complete line,
    // none when `input` ran out first (feed more), or the line-limit or UTF-8 error.
    [[nodiscard]] std::expected<std::optional<std::string>, CommandError> feed(std::string_view& input);

    // At the end of output: the last line when it has no line feed, none when nothing is left.
    [[nodiscard]] std::expected<std::optional<std::string>, CommandError> finish();

private:
    std::string line_;
};

// The protocol checks of the line phase: ready first, only requested ids, no duplicates, nothing
// after done, at most N + 1 item errors, and at the end either done or item errors.
class HelperLineChecker {
public:
    // `requested`: the ids put on the command line, already free of duplicates.
    explicit HelperLineChecker(std::span<const std::uint64_t> requested);

    // Checks one complete line, line feed included. Answers the progress report to pass on, if the
    // line is one, or the error that ends the run.
    [[nodiscard]] std::expected<std::optional<ProgressLine>, CommandError> accept(std::string_view line);

    // At the end of output: whether the run ended as the protocol allows.
    [[nodiscard]] std::expected<void, CommandError> finish() const;

    [[nodiscard]] HelperOutput take_output() { return std::move(output_); }

    // Whether the ready line came: the helper reached Steam.
    [[nodiscard]] bool reached_steam() const { return ready_; }

private:
    std::unordered_set<std::string> requested_;
    std::size_t requested_count_ = 0;
    std::uint64_t total_bytes_ = 0;
    bool ready_ = false;
    bool done_ = false;
    HelperOutput output_;
};

} // namespace vextral::desktop
