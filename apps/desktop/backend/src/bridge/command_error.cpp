#include "bridge/command_error.hpp"

namespace vextral::desktop {

CommandError command_error(std::string_view code, std::string_view message) {
    return CommandError{std::string(code), std::string(message), true};
}

void write_command_error(core::JsonWriter& writer, const CommandError& error) {
    writer.begin_object();
    writer.key("code");
    writer.string(error.code);
    writer.key("message");
    writer.string(error.message);
    writer.key("retryable");
    writer.boolean(error.retryable);
    writer.end_object();
}

std::string serialize_command_error(const CommandError& error) {
    core::JsonWriter writer;
    write_command_error(writer, error);
    return writer.take();
}

std::string serialize_invoke_error(const CommandError& error) {
    return serialize_command_error(error);
}

CommandError storage_error_from_text(std::string_view text) {
    return CommandError{std::string(storage_error_code),
                        "Could not save or read local data: " + std::string(text), true};
}

CommandError storage_error_from(const core::JsonError& error) {
    return storage_error_from_text(core::describe(error));
}

} // namespace vextral::desktop
