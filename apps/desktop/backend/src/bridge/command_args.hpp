#pragma once

#include "bridge/command_error.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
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
        return {false, core::write_json(error)};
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

// The argument object of one call, decoded as the record a command names. `record<T>()` answers
// the record or the call's error answer:
//   "invalid args `<key>` for command `<command>`: <reason>"
// for the first field of T's JsonRecord table, in table order, that fails: the reason is
// "command <command> missing required key <key>" for an absent required key and the JSON reader's
// type or value mismatch otherwise ("duplicate field `<k>`" for a key given twice in the member or
// in any object inside it). A missing optional field keeps its default; members the table does
// not name are ignored. Arguments that are no object have no members.
class CommandArgs {
public:
    CommandArgs(std::string command, std::string_view args_json);

    [[nodiscard]] const std::string& command() const { return command_; }

    template <core::JsonRecordType T> [[nodiscard]] std::expected<T, CommandAnswer> record() const {
        T decoded{};
        std::optional<CommandAnswer> failure;
        std::apply([&](const auto&... field) { (decode_field(field, decoded, failure) && ...); },
                   core::JsonRecord<T>::fields);
        if (failure) {
            return std::unexpected(std::move(*failure));
        }
        return decoded;
    }

private:
    [[nodiscard]] CommandAnswer invalid(std::string_view key, std::string_view reason) const;
    // The member named `key`: null when absent, the error answer when the arguments did not parse
    // or the key is given twice.
    [[nodiscard]] std::expected<const core::JsonValue*, CommandAnswer> member(std::string_view key) const;

    // Decodes one field of a record table into `out`; false, with `failure` set, when it fails.
    template <class Field, class T>
    bool decode_field(const Field& field, T& out, std::optional<CommandAnswer>& failure) const {
        auto found = member(field.key);
        if (!found) {
            failure = std::move(found.error());
            return false;
        }
        if (*found == nullptr) {
            if (field.presence == core::JsonPresence::required) {
                failure = missing(field.key);
                return false;
            }
            return true;
        }
        auto value =
            core::decode_json_value<core::json_member_type<Field::member>, typename Field::codec>(**found);
        if (!value) {
            failure = invalid(field.key, core::describe(value.error()));
            return false;
        }
        out.*Field::member = std::move(*value);
        return true;
    }

    [[nodiscard]] CommandAnswer missing(std::string_view key) const;

    std::string command_;
    core::JsonValue value_;
    std::optional<core::JsonError> parse_error_;
};

} // namespace vextral::desktop

template <> struct vextral::core::JsonCodec<vextral::desktop::NoValue> {
    static void write(JsonWriter& writer, const vextral::desktop::NoValue&) { writer.null(); }
};
