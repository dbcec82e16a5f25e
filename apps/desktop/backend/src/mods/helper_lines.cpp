/*
 * Reads the Steam helper's output and checks it against the helper's protocol. HelperLineSplitter
 * gathers raw pipe bytes into complete lines, enforcing the per-line byte limit and UTF-8.
 * HelperLineChecker::accept passes each line to parse_helper_line, which reads the `type` tag
 * first and then reads the same text again with the named variant's JsonRecord. Its ready_ and
 * done_ flags enforce the order of lines, and it collects states, installed ids and item errors in
 * output_. Once output ends, finish judges the ending and take_output hands the results over.
 */
#include "mods/helper_lines.hpp"

#include <algorithm>
#include <vextral/core/json_record.hpp>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

// Only the tag, read first; every other key is skipped (after it proved well formed).
struct LineTag {
    std::string type;
};

} // namespace
} // namespace vextral::desktop

namespace vextral::core {

// This record names only `type`, so the first read checks the tag alone; the full line is read a
// second time with the variant's own record.
template <> struct JsonRecord<desktop::LineTag> {
    static constexpr std::string_view name = "Line";
    static constexpr auto fields = std::make_tuple(json_required<&desktop::LineTag::type>("type"));
};

template <> struct JsonRecord<desktop::ProgressLine> {
    static constexpr std::string_view name = "Progress";
    static constexpr auto fields =
        std::make_tuple(json_required<&desktop::ProgressLine::workshop_id>("workshopId"),
                        json_required<&desktop::ProgressLine::bytes_done>("bytesDone"),
                        json_required<&desktop::ProgressLine::bytes_total>("bytesTotal"));
};

template <> struct JsonRecord<desktop::InstalledLine> {
    static constexpr std::string_view name = "Installed";
    static constexpr auto fields =
        std::make_tuple(json_required<&desktop::InstalledLine::workshop_id>("workshopId"));
};

// Here `folder` is the only optional key, so every other field of a state line must be present.
template <> struct JsonRecord<desktop::SteamState> {
    static constexpr std::string_view name = "SteamState";
    static constexpr auto fields =
        std::make_tuple(json_required<&desktop::SteamState::workshop_id>("workshopId"),
                        json_required<&desktop::SteamState::installed>("installed"),
                        json_required<&desktop::SteamState::needs_update>("needsUpdate"),
                        json_required<&desktop::SteamState::downloading>("downloading"),
                        json_optional<&desktop::SteamState::folder>("folder"),
                        json_required<&desktop::SteamState::size_on_disk>("sizeOnDisk"),
                        json_required<&desktop::SteamState::timestamp>("timestamp"));
};

// An error line may leave out `workshopId`; accept then keeps it as an item error with no id.
template <> struct JsonRecord<desktop::ErrorLine> {
    static constexpr std::string_view name = "Error";
    static constexpr auto fields =
        std::make_tuple(json_required<&desktop::ErrorLine::code>("code"),
                        json_required<&desktop::ErrorLine::message>("message"),
                        json_optional<&desktop::ErrorLine::workshop_id>("workshopId"));
};

} // namespace vextral::core

namespace vextral::desktop {
namespace {

// These are exactly the four characters JSON allows as white space, so the check below skips the
// same bytes the reader would.
bool is_json_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads the whole text as T and moves it into the HelperLine variant; a reader failure becomes the
// text from core::describe.
template <class T> std::expected<HelperLine, std::string> read_variant(std::string_view text) {
    auto value = core::read_json<T>(text);
    if (!value) {
        return std::unexpected(core::describe(value.error()));
    }
    return HelperLine(std::move(*value));
}

CommandError protocol_error(std::string_view message) {
    return command_error(helper_protocol_code, message);
}

} // namespace

std::expected<HelperLine, std::string> parse_helper_line(std::string_view text) {
    // The record reader also takes the positional array form; a line is an object only.
    const auto first = std::ranges::find_if_not(text, is_json_white_space);
    // Empty or all-blank text fails here, and so does an array line such as `["ready"]`, before
    // any reading.
    if (first == text.end() || *first != '{') {
        return std::unexpected("expected a JSON object");
    }
    // The text may still end in its line feed, which the reader takes as trailing white space.
    auto tag = core::read_json<LineTag>(text);
    if (!tag) {
        return std::unexpected(core::describe(tag.error()));
    }
    const std::string_view type = tag->type;
    // `ready` and `done` carry no fields, so no second read is done and their other keys are
    // ignored.
    if (type == "ready") {
        return ReadyLine{};
    }
    if (type == "progress") {
        return read_variant<ProgressLine>(text);
    }
    if (type == "installed") {
        return read_variant<InstalledLine>(text);
    }
    if (type == "state") {
        return read_variant<SteamState>(text);
    }
    if (type == "done") {
        return DoneLine{};
    }
    if (type == "error") {
        return read_variant<ErrorLine>(text);
    }
    // The tag must match exactly: `Ready` or `READY` lands here as an unknown variant.
    return std::unexpected("unknown variant `" + tag->type + "`");
}

// Only these three codes get fixed sentences; any other code, including an empty one, returns the
// helper's message unchanged.
std::string helper_error_text(std::string_view code, std::string_view message) {
    if (code == "not_owned") {
        return "This Steam account does not own DayZ.";
    }
    if (code == "item_invalid") {
        return "A required mod is unavailable on the Workshop.";
    }
    if (code == "steam_not_running") {
        return "Start Steam and sign in with the account that owns DayZ.";
    }
    return std::string(message);
}

// Takes at most one line per call. Example: with an empty line_ and input "ab\ncd", take is 3, so
// "ab\n" is answered and "cd" stays in input. On the next call take is 2, "cd" waits in line_, and
// none is answered.
std::expected<std::optional<std::string>, CommandError> HelperLineSplitter::feed(std::string_view& input) {
    const auto newline = input.find('\n');
    const std::size_t take = newline == std::string_view::npos ? input.size() : newline + 1;
    // The check comes before the append, so line_ never exceeds the limit. A line of exactly
    // 65,536 bytes, line feed included, passes.
    if (line_.size() + take > max_helper_line_bytes) {
        return std::unexpected(protocol_error("Helper output exceeded the line limit"));
    }
    line_.append(input.substr(0, take));
    input.remove_prefix(take);
    if (newline == std::string_view::npos) {
        return std::nullopt;
    }
    // The answered line keeps its line feed.
    return finish();
}

std::expected<std::optional<std::string>, CommandError> HelperLineSplitter::finish() {
    if (line_.empty()) {
        return std::nullopt;
    }
    // A moved-from string is only valid, not known to be empty, so the clear readies line_ for the
    // next line.
    std::string line = std::move(line_);
    line_.clear();
    // UTF-8 is checked only on the complete line, because one character can be split across two
    // reads.
    if (!core::is_valid_utf8(line)) {
        return std::unexpected(protocol_error("Helper sent invalid UTF-8"));
    }
    return line;
}

// The ids are kept as decimal strings so they compare directly with the `workshopId` strings read
// from JSON.
HelperLineChecker::HelperLineChecker(std::span<const std::uint64_t> requested)
    : requested_count_(requested.size()) {
    requested_.reserve(requested.size());
    for (const auto id : requested) {
        requested_.insert(std::to_string(id));
    }
}

std::expected<std::optional<ProgressLine>, CommandError> HelperLineChecker::accept(std::string_view line) {
    // Every line is counted before any other check, so refused lines count too.
    total_bytes_ += line.size();
    if (total_bytes_ > max_helper_output_bytes) {
        return std::unexpected(protocol_error("Helper exceeded the total output limit"));
    }
    // This check comes before parsing, so after done even a malformed line gets this error.
    if (done_) {
        return std::unexpected(protocol_error("Helper sent data after completion"));
    }
    auto parsed = parse_helper_line(line);
    if (!parsed) {
        return std::unexpected(protocol_error("Helper sent invalid protocol data"));
    }
    // Before ready, only ready or an error line is accepted; anything else ends the run.
    if (!ready_) {
        if (std::holds_alternative<ReadyLine>(*parsed)) {
            ready_ = true;
            return std::nullopt;
        }
        if (auto* error = std::get_if<ErrorLine>(&*parsed)) {
            // Start-up failures (Steam not running, game not owned) keep the helper's own code.
            return std::unexpected(
                command_error(error->code, helper_error_text(error->code, error->message)));
        }
        return std::unexpected(protocol_error("Helper did not send ready first"));
    }
    const auto requested = [this](const std::string& id) { return requested_.contains(id); };
    if (std::holds_alternative<ReadyLine>(*parsed)) {
        return std::unexpected(protocol_error("Helper sent ready twice"));
    }
    if (auto* progress = std::get_if<ProgressLine>(&*parsed)) {
        if (!requested(progress->workshop_id)) {
            return std::unexpected(protocol_error("Unexpected Workshop ID"));
        }
        // Progress is the only variant handed back to the caller, and nothing of it is stored.
        return std::move(*progress);
    }
    if (auto* installed = std::get_if<InstalledLine>(&*parsed)) {
        if (!requested(installed->workshop_id)) {
            return std::unexpected(protocol_error("Unexpected Workshop ID"));
        }
        // This is a linear search, so a second installed line for the same id is refused.
        if (std::ranges::find(output_.installed, installed->workshop_id) != output_.installed.end()) {
            return std::unexpected(protocol_error("Duplicate installed event"));
        }
        output_.installed.push_back(std::move(installed->workshop_id));
        return std::nullopt;
    }
    if (auto* state = std::get_if<SteamState>(&*parsed)) {
        // A state is refused when its id was not requested or already has a state.
        if (!requested(state->workshop_id) || output_.states.contains(state->workshop_id)) {
            return std::unexpected(protocol_error("Unexpected or duplicate Workshop status"));
        }
        std::string key = state->workshop_id;
        output_.states.emplace(std::move(key), std::move(*state));
        return std::nullopt;
    }
    // Any later line is refused by the done_ check above.
    if (std::holds_alternative<DoneLine>(*parsed)) {
        done_ = true;
        return std::nullopt;
    }
    // ErrorLine is the only alternative left, so this std::get cannot throw.
    auto& error = std::get<ErrorLine>(*parsed);
    if (error.workshop_id && !requested(*error.workshop_id)) {
        return std::unexpected(protocol_error("Unexpected Workshop ID"));
    }
    // Checked before the append, so N + 1 item errors pass and the next one is refused.
    if (output_.errors.size() > requested_count_) {
        return std::unexpected(protocol_error("Too many helper errors"));
    }
    // Only the user's text is kept; the helper's code is dropped.
    output_.errors.push_back(
        HelperItemError{std::move(error.workshop_id), helper_error_text(error.code, error.message)});
    return std::nullopt;
}

std::expected<void, CommandError> HelperLineChecker::finish() const {
    // A ready run without done still passes when it recorded at least one item error. Without
    // ready, it always fails.
    if (ready_ && (done_ || !output_.errors.empty())) {
        return {};
    }
    return std::unexpected(protocol_error("Helper exited without confirming completion"));
}

} // namespace vextral::desktop
