#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vextral::desktop {

// The process environment as start-up sees it. Start-up reads every variable through this, so
// tests and the headless driver can hand in a temporary HOME or a log filter without touching
// the real environment of the test process. Header-only: the platform layer reads it too.
class Environment {
public:
    // Reads the real process environment on each lookup.
    [[nodiscard]] static Environment from_process() {
        Environment environment;
        environment.from_process_ = true;
        return environment;
    }

    // Only the given variables exist.
    [[nodiscard]] static Environment from_map(std::map<std::string, std::string> variables) {
        Environment environment;
        environment.variables_.insert(variables.begin(), variables.end());
        return environment;
    }

    // The value, or none when the variable is not set. A set but empty variable is an empty text.
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const {
        if (from_process_) {
            const std::string key(name);
            // Read during start-up, before any thread that could change the environment exists.
            const char* value = std::getenv(key.c_str()); // NOLINT(concurrency-mt-unsafe)
            if (value == nullptr) {
                return std::nullopt;
            }
            return std::string(value);
        }
        const auto it = variables_.find(name);
        if (it == variables_.end()) {
            return std::nullopt;
        }
        return it->second;
    }

private:
    bool from_process_ = false;
    std::map<std::string, std::string, std::less<>> variables_;
};

} // namespace vextral::desktop
