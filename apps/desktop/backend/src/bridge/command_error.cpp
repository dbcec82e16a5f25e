/*
 * Builds CommandError values: a retryable error from a code and message, and the storage_error
 * form, which puts a fixed sentence before the given text; a JsonError goes through core::describe
 * first.
 */
#include "bridge/command_error.hpp"

namespace vextral::desktop {

CommandError command_error(std::string_view code, std::string_view message) {
    return CommandError{std::string(code), std::string(message), true};
}

CommandError storage_error_from_text(std::string_view text) {
    return CommandError{std::string(storage_error_code),
                        "Could not save or read local data: " + std::string(text), true};
}

CommandError storage_error_from(const core::JsonError& error) {
    return storage_error_from_text(core::describe(error));
}

} // namespace vextral::desktop
