#pragma once

#include <string>
#include <system_error>

namespace vextral::desktop {

// A failed read or write of local data. `text` is what the user eventually reads after
// "Could not save or read local data: ", so it carries the system's wording and the path.
struct IoError {
    std::error_code code; // empty when the failure is not a system error
    std::string text;

    [[nodiscard]] bool not_found() const { return code == std::errc::no_such_file_or_directory; }
};

} // namespace vextral::desktop
