#include "platform/environment.hpp"

#include <string_view>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX names it only here

namespace vextral::desktop {

Environment Environment::from_process() {
    std::map<std::string, std::string> variables;
    // clearenv() may leave no table at all.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        // A name given twice keeps its first value, the one getenv finds.
        variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return from_map(std::move(variables));
}

} // namespace vextral::desktop
