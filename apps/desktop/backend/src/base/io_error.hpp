#pragma once

#include "bridge/command_error.hpp"
#include "platform/io_error.hpp"

namespace vextral::desktop {

// The storage_error CommandError that carries the error's text.
[[nodiscard]] inline CommandError storage_error_from(const IoError& error) {
    return storage_error_from_text(error.text);
}

} // namespace vextral::desktop
