#pragma once

#include "bridge/command_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

// One answer to one command call: a JSON value, or the error value (a CommandError object, or a
// plain JSON text for calls the dispatcher refuses before a body runs).
struct CommandAnswer {
    bool ok = true;
    std::string json;

    [[nodiscard]] static CommandAnswer value(std::string json) { return {true, std::move(json)}; }
    [[nodiscard]] static CommandAnswer failure(const CommandError& error) {
        return {false, serialize_invoke_error(error)};
    }
    // A failure whose error value is the text itself as a JSON string.
    [[nodiscard]] static CommandAnswer plain_error(std::string_view text);
};

// What a command body returns: its answer record, which the command table writes through the
// record's JSON table, or the answer that takes its place (an argument error, a CommandError).
template <class T> using CommandResult = std::expected<T, CommandAnswer>;

// The answer of a command that has nothing to report once it succeeded: JSON null.
struct NoValue {
    bool operator==(const NoValue&) const = default;
};

// "state not managed for field `state` on command `<command>`"
[[nodiscard]] std::string state_not_managed(std::string_view command);

// The argument object of one call, decoded key by key in the order a body asks. Each decoder
// answers the value or the call's error answer:
//   "invalid args `<key>` for command `<command>`: <reason>"
// where the reason is "command <command> missing required key <key>" for an absent required key
// and the JSON reader's type or value mismatch otherwise ("duplicate field `<k>`" for a key given
// twice in the member or in any object inside it). Members nobody asks for are ignored.
class CommandArgs {
public:
    CommandArgs(std::string command, std::string_view args_json);

    [[nodiscard]] const std::string& command() const { return command_; }

    [[nodiscard]] std::expected<std::string, CommandAnswer> text(std::string_view key) const;
    // A JSON integer from 0 to 2^64-1.
    [[nodiscard]] std::expected<std::uint64_t, CommandAnswer> unsigned_integer(std::string_view key) const;
    // Missing or null is none.
    [[nodiscard]] std::expected<std::optional<std::string>, CommandAnswer>
    optional_text(std::string_view key) const;
    // An array of texts; a number among them is refused.
    [[nodiscard]] std::expected<std::vector<std::string>, CommandAnswer>
    text_list(std::string_view key) const;
    // The member itself, for records decoded by their owner (a server query, a settings patch).
    [[nodiscard]] std::expected<const core::JsonValue*, CommandAnswer>
    required_member(std::string_view key) const;

    // The error answer for `key` with the given reason.
    [[nodiscard]] CommandAnswer invalid(std::string_view key, std::string_view reason) const;

private:
    [[nodiscard]] std::expected<const core::JsonValue*, CommandAnswer> member(std::string_view key) const;

    std::string command_;
    core::JsonValue value_;
    std::optional<core::JsonError> parse_error_;
};

} // namespace vextral::desktop

template <> struct vextral::core::JsonCodec<vextral::desktop::NoValue> {
    static void write(JsonWriter& writer, const vextral::desktop::NoValue&) { writer.null(); }
};
