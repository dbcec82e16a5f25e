#pragma once

#include "mods/helper_runner.hpp"
#include "platform/program_location.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::desktop::testing {

// The scripted stand-in helper (support/scripted_helper.cpp) linked into a scratch folder beside
// its script, with Steam's library beside it as an installed helper has (the runner refuses a
// helper without); the runner starts it where the test's fake host says the helper is.
class ScriptedHelper {
public:
    ScriptedHelper() {
        std::filesystem::create_symlink(VEXTRAL_SCRIPTED_HELPER, program());
        write_text(folder_ / platform::steam_api_library_name(), "");
    }

    [[nodiscard]] std::filesystem::path program() const { return folder_ / "varrow"; }
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }

    void script(std::string_view text) const { write_text(folder_ / "helper-script.txt", text); }

    // One line per run: the arguments separated by spaces.
    [[nodiscard]] std::vector<std::string> calls() const { return lines("helper-calls.txt"); }

    [[nodiscard]] std::vector<int> pids() const {
        std::vector<int> pids;
        for (const auto& line : lines("helper-pids.txt")) {
            pids.push_back(std::stoi(line));
        }
        return pids;
    }

private:
    [[nodiscard]] std::vector<std::string> lines(std::string_view name) const {
        std::vector<std::string> out;
        std::ifstream file(folder_ / name);
        for (std::string line; std::getline(file, line);) {
            out.push_back(line);
        }
        return out;
    }

    TempDir folder_;
};

// Limits short enough for tests that wait them out; a test whose helper should finish keeps the
// shipped ones, which a slow machine cannot overrun.
inline HelperLimits short_helper_limits() {
    using std::chrono::milliseconds;
    return HelperLimits{
        .startup = milliseconds(300), .download_run = milliseconds(900), .other_run = milliseconds(600)};
}

// Puts the helper at `program` on the test's fake host, its runs under `limits`.
inline void use_helper(TestApp& test, std::filesystem::path program, const HelperLimits& limits) {
    test.host().use_helper(std::move(program), limits);
}

// True while /proc shows a process with this pid (a zombie counts).
inline bool process_exists(int pid) {
    return std::filesystem::exists(std::filesystem::path("/proc") / std::to_string(pid));
}

} // namespace vextral::desktop::testing
