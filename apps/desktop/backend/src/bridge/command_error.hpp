#pragma once

#include <string>
#include <string_view>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

// The one error record of every command, operation and update: `code` is a stable snake_case
// token the page may branch on, `message` one sentence shown to the user unchanged, `retryable`
// whether the same request may simply succeed again. Written through its table below, compact
// and in this order, as a command's error answer and wherever it is nested (operation status,
// update status, the storage-error payload).
struct CommandError {
    std::string code;
    std::string message;
    bool retryable = true;

    bool operator==(const CommandError&) const = default;
};

// A retryable error with the given code and message.
[[nodiscard]] CommandError command_error(std::string_view code, std::string_view message);

inline constexpr std::string_view storage_error_code = "storage_error";

// {storage_error, "Could not save or read local data: " + the error's text, retryable}: how every
// failed read or write of local data reaches the user (base/io_error.hpp converts an IoError).
[[nodiscard]] CommandError storage_error_from(const core::JsonError& error);
[[nodiscard]] CommandError storage_error_from_text(std::string_view text);

} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::CommandError> {
    using E = vextral::desktop::CommandError;
    static constexpr std::string_view name = "CommandError";
    static constexpr auto fields =
        std::make_tuple(json_required<&E::code>("code"), json_required<&E::message>("message"),
                        json_required<&E::retryable>("retryable"));
};
