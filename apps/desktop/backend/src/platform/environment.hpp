#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vextral::desktop {

// The process environment as start-up read it. Start-up reads every variable through this, so
// tests and the headless driver can hand in a temporary HOME or a log filter without touching
// the real environment of the test process, and nothing asks the process environment later, from
// threads that may run while something changes it.
class Environment {
public:
    // Every variable of the process environment now, copied; later changes do not show. Read it
    // at start-up, before any thread exists.
    [[nodiscard]] static Environment from_process();

    // Only the given variables exist.
    [[nodiscard]] static Environment from_map(std::map<std::string, std::string> variables) {
        Environment environment;
        environment.variables_.insert(variables.begin(), variables.end());
        return environment;
    }

    // The value, or none when the variable is not set. A set but empty variable is an empty text.
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const {
        const auto it = variables_.find(name);
        if (it == variables_.end()) {
            return std::nullopt;
        }
        return it->second;
    }

private:
    std::map<std::string, std::string, std::less<>> variables_;
};

} // namespace vextral::desktop
