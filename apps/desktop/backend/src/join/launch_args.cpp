/*
 * Builds DayZ's argument list from a LaunchPlan and splits the user's extra-argument text into
 * tokens. It also writes arguments for the log with the password hidden, and refuses a password or
 * extra text holding a NUL. One case-insensitive prefix test serves two steps: it drops any
 * -filepatching token and finds -password= to hide it.
 */
#include "join/launch_args.hpp"

#include "mods/mod_links.hpp"

#include <fmt/format.h>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

constexpr std::string_view password_prefix = "-password=";
constexpr std::string_view file_patching_prefix = "-filepatching";

// Only A–Z in the text is lowered, never in the prefix, so prefixes must be written in lower case;
// a text shorter than the prefix fails at once. For example, "-FilePatching=1" matches
// "-filepatching".
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<std::string> build_launch_args(const LaunchPlan& plan) {
    std::vector<std::string> args;
    // Eight covers the five fixed arguments plus the optional password, name and mod arguments, so
    // only the extra tokens add to it.
    args.reserve(8 + plan.extra_tokens.size());
    args.push_back(fmt::format("-connect={}", plan.ip));
    args.push_back(fmt::format("-port={}", plan.game_port));
    args.emplace_back("-nolauncher");
    args.emplace_back("-world=empty");
    args.emplace_back("-skipIntro");
    if (plan.password && !plan.password->empty()) {
        args.push_back(fmt::format("-password={}", *plan.password));
    }
    if (plan.profile_name && !plan.profile_name->empty()) {
        args.push_back(fmt::format("-name={}", *plan.profile_name));
    }
    if (!plan.mod_ids.empty()) {
        std::string mods;
        for (const auto id : plan.mod_ids) {
            if (!mods.empty()) {
                mods.push_back(';');
            }
            // With ids 1 and 2 and link folder "L", the value becomes "L/<name of 1>;L/<name of
            // 2>": the semicolon goes only between entries.
            mods += fmt::format("{}/{}", plan.link_folder_name, mod_link_name(id));
        }
        args.push_back(fmt::format("-mod={}", mods));
    }
    for (const auto& token : plan.extra_tokens) {
        if (!starts_with_ignoring_ascii_case(token, file_patching_prefix)) {
            args.push_back(token);
        }
    }
    return args;
}

std::vector<std::string> split_launch_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    while (!text.empty()) {
        // Steps one UTF-8 sequence at a time. An invalid sequence never counts as a separator and
        // its bytes stay in the token as they are, so only whitespace is removed.
        const auto step = core::decode_utf8(text);
        const auto piece = text.substr(0, step.length);
        text.remove_prefix(step.length);
        // A run of whitespace closes the current token once, so leading, trailing and repeated
        // whitespace yield no empty tokens: "a  b" gives "a" and "b".
        if (step.valid && core::is_unicode_white_space(step.code_point)) {
            if (!current.empty()) {
                tokens.push_back(std::move(current));
                current.clear();
            }
            continue;
        }
        current.append(piece);
    }
    if (!current.empty()) {
        tokens.push_back(std::move(current));
    }
    return tokens;
}

std::string describe_launch_args(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) {
        if (!text.empty()) {
            text.push_back(' ');
        }
        // The game reads its options without regard to case; so does the hiding. Control
        // characters are escaped: a line break in an extra argument must not forge a log line.
        if (starts_with_ignoring_ascii_case(argument, password_prefix)) {
            text += "-password=<hidden>";
        } else {
            text += core::escape_control_characters(argument);
        }
    }
    return text;
}

std::expected<void, CommandError> check_launch_texts(const std::optional<std::string>& password,
                                                     std::string_view extra_launch_args) {
    // An argument vector ends each argument at its first NUL: the game would get less than the
    // user gave, silently.
    if (password && password->find('\0') != std::string::npos) {
        return std::unexpected(CommandError{std::string(launch_argument_code),
                                            "The password holds a NUL character, which cannot be passed to "
                                            "the game.",
                                            false});
    }
    // Only NUL is refused; other control characters still reach the game and are escaped only when
    // the arguments are described for the log.
    if (extra_launch_args.find('\0') != std::string_view::npos) {
        return std::unexpected(
            CommandError{std::string(launch_argument_code),
                         "The extra launch arguments hold a NUL character, which cannot be "
                         "passed to the game. Change them in Settings.",
                         false});
    }
    return {};
}

} // namespace vextral::desktop
