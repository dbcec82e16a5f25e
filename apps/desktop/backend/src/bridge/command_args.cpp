#include "bridge/command_args.hpp"

#include <fmt/format.h>

namespace vextral::desktop {

CommandAnswer CommandAnswer::plain_error(std::string_view text) {
    std::string json;
    core::append_json_string(json, text);
    return {false, std::move(json)};
}

std::string state_not_managed(std::string_view command) {
    return fmt::format("state not managed for field `state` on command `{}`", command);
}

CommandArgs::CommandArgs(std::string command, std::string_view args_json) : command_(std::move(command)) {
    if (args_json.empty()) {
        value_ = core::JsonValue(core::JsonValue::Object{});
        return;
    }
    auto parsed = core::parse_json_value(args_json);
    if (parsed) {
        value_ = std::move(*parsed);
    } else {
        parse_error_ = std::move(parsed.error());
    }
}

CommandAnswer CommandArgs::invalid(std::string_view key, std::string_view reason) const {
    return CommandAnswer::plain_error(
        fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

std::expected<const core::JsonValue*, CommandAnswer> CommandArgs::member(std::string_view key) const {
    if (parse_error_) {
        return std::unexpected(invalid(key, core::describe(*parse_error_)));
    }
    // A non-object argument has no members: every required key is then missing.
    const auto* members = value_.as_object();
    if (members == nullptr) {
        return nullptr;
    }
    for (const core::JsonMember& found : *members) {
        if (found.key != key) {
            continue;
        }
        // The generic parse keeps the last of a repeated key; decoding refuses it, at this level
        // or in the records inside, as the record reader refuses it in a file.
        const auto repeated = found.repeated ? std::optional<std::string_view>(found.key)
                                             : core::first_repeated_key(found.value);
        if (repeated) {
            return std::unexpected(invalid(key, fmt::format("duplicate field `{}`", *repeated)));
        }
        return &found.value;
    }
    return nullptr;
}

CommandAnswer CommandArgs::missing(std::string_view key) const {
    return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

} // namespace vextral::desktop
