/*
 * Reads the log filter and colour choice from the start-up environment, then installs spdlog's
 * process-wide default logger. logging_setup_from turns SKELVANE_LOG and NO_COLOR into a
 * LoggingSetup, and install_logging applies it: it reports the rejected directives, builds the
 * sink and sets the levels. install_logging also stores the per-logger level map in spdlog's
 * registry. That is why area_logger, which registers through initialize_logger, gets the level the
 * filter gives its name. Call install_logging before area_logger, because an area logger copies
 * the sinks the default logger has at that moment.
 */
#include "base/logging.hpp"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace vextral::desktop {
namespace {

// Strips spaces and tabs only, at both ends; text that is all blanks becomes empty, which the
// caller skips as an empty directive.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// spdlog's own `from_str` maps every unknown text to "off", which would silently disable a
// logger on a typo; this accepts only the names spdlog documents.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    // The names are compared exactly and case-sensitively, so "Debug" or "DEBUG" is rejected. Both
    // "warn"/"warning" and "err"/"error" map to one level.
    struct Name {
        std::string_view text;
        spdlog::level::level_enum level;
    };
    static constexpr Name names[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},       {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"warning", spdlog::level::warn},      {"err", spdlog::level::err},
        {"error", spdlog::level::err},   {"critical", spdlog::level::critical}, {"off", spdlog::level::off},
    };
    for (const auto& name : names) {
        if (name.text == text) {
            return name.level;
        }
    }
    return std::nullopt;
}

// Logger names may hold only ASCII letters, digits and _ - . : ; so a name with a blank inside,
// such as "my logger", fails.
bool valid_logger_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.' || c == ':';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Checks well-formed UTF-8. The lead byte gives the count of continuation bytes: 110xxxxx one,
// 1110xxxx two, 11110xxx three, and anything else, including a stray continuation byte, fails.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07u;
        } else {
            return false;
        }
        // Fails when the sequence would run past the end: for a two-byte lead at the last index, i
        // + 1 equals size.
        if (i + extra >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3Fu);
        }
        // Rejects overlong forms, values above U+10FFFF and surrogates. For example, C0 80 decodes
        // to 0, which is below 0x80 for one extra byte, so it fails.
        static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Unset and invalid UTF-8 both give none, so callers treat them alike as unset.
std::optional<std::string> unicode_variable(const Environment& environment, std::string_view name) {
    auto value = environment.get(name);
    if (!value || !valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Splits on commas; the last bare level wins and a repeated name keeps its last level. Example:
// "debug, catalog=trace, bogus" gives global debug, catalog trace, and rejects " bogus" with its
// blanks kept as written.
LogFilter parse_log_filter(std::string_view text) {
    LogFilter filter;
    bool global_given = false;
    std::size_t start = 0;
    // Uses <= so the piece after the last comma is read. A trailing comma leaves start at size +
    // 1, which ends the loop. Empty text runs once with an empty piece.
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const auto raw = text.substr(start, end - start);
        start = end + 1;
        const auto piece = trim(raw);
        if (piece.empty()) {
            continue;
        }
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos) {
            // A bare word that is not a level falls through to rejected, as does a name=level pair
            // with a bad name or level.
            if (auto level = parse_level(piece)) {
                filter.global = *level;
                global_given = true;
                continue;
            }
        } else {
            const auto name = trim(piece.substr(0, equals));
            const auto level = parse_level(trim(piece.substr(equals + 1)));
            if (valid_logger_name(name) && level) {
                filter.per_logger.insert_or_assign(std::string(name), *level);
                continue;
            }
        }
        filter.rejected.emplace_back(raw);
    }
    // Without a bare level, global is reset to err even though LogFilter already starts there, so
    // the result does not hang on that default.
    if (!global_given) {
        filter.global = spdlog::level::err;
    }
    return filter;
}

LoggingSetup logging_setup_from(const Environment& environment) {
    LoggingSetup setup;
    setup.filter = parse_log_filter(unicode_variable(environment, log_filter_variable).value_or(""));
    const auto no_color = unicode_variable(environment, "NO_COLOR");
    // Colours stay on when NO_COLOR is unset, empty or not valid UTF-8.
    setup.colours = !(no_color && !no_color->empty());
    return setup;
}

std::expected<void, std::string> install_logging(const LoggingSetup& setup, LogStream stream) {
    // Rejected directives are printed straight to stderr with fprintf, because no logger exists
    // yet at this point.
    for (const auto& rejected : setup.filter.rejected) {
        std::fprintf(stderr, "ignoring invalid log directive `%s` in %.*s\n", rejected.c_str(),
                     static_cast<int>(log_filter_variable.size()), log_filter_variable.data());
    }
    try {
        const auto mode = setup.colours ? spdlog::color_mode::automatic : spdlog::color_mode::never;
        spdlog::sink_ptr sink;
        if (stream == LogStream::standard_output) {
            sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
        } else {
            sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
        }
        auto logger = std::make_shared<spdlog::logger>("skelvane", sink);
        // Drops any logger already registered as "skelvane", so a second install replaces it
        // instead of clashing.
        spdlog::drop("skelvane");
        spdlog::set_default_logger(logger);
        spdlog::details::registry::log_levels levels;
        for (const auto& [name, level] : setup.filter.per_logger) {
            levels.emplace(name, level);
        }
        auto global = setup.filter.global;
        // Applies the per-name levels and the global level to the loggers already registered.
        // spdlog also keeps the map for loggers registered later through initialize_logger.
        spdlog::details::registry::instance().set_levels(std::move(levels), &global);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return {};
}

std::shared_ptr<spdlog::logger> area_logger(const std::string& name) {
    // An existing logger of that name is returned as is, so its sinks and level stay as they were
    // at its creation.
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    const auto& sinks = spdlog::default_logger()->sinks();
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    try {
        spdlog::initialize_logger(logger);
    } catch (const std::exception&) {
        // Another thread registered the same name first; use that one.
        if (auto existing = spdlog::get(name)) {
            return existing;
        }
    }
    return logger;
}

} // namespace vextral::desktop
