/*
 * Checks how the log filter text is parsed, how logging settings are read from the environment,
 * and how installing them sets logger levels. parse_log_filter splits the text on commas into a
 * global level, per-logger levels and the directives it rejected. logging_setup_from reads
 * NO_COLOR and SKELVANE_LOG from a given Environment, and install_logging applies a setup to
 * spdlog's default logger and to the area loggers. The last test changes process-wide spdlog
 * state.
 */
#include "base/logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

namespace vextral::desktop {
namespace {

using spdlog::level::level_enum;

// In each case, rejected lists the skipped directives exactly as written, so a bad piece is
// reported but does not change the other levels.
TEST(LogFilter, ParsesDirectivesAndSkipsBadOnes) {
    struct Case {
        const char* name;
        const char* text;
        level_enum global;
        std::map<std::string, level_enum, std::less<>> per_logger;
        std::vector<std::string> rejected;
    } cases[] = {
        {"unset or empty: errors only", "", spdlog::level::err, {}, {}},
        {"bare level", "debug", spdlog::level::debug, {}, {}},
        {"logger level keeps errors elsewhere",
         "catalog=trace",
         spdlog::level::err,
         {{"catalog", spdlog::level::trace}},
         {}},
        {"both, spaces and empty pieces",
         " info , ,catalog=warn,",
         spdlog::level::info,
         {{"catalog", spdlog::level::warn}},
         {}},
        {"aliases",
         "warning,a=err,b=off",
         spdlog::level::warn,
         {{"a", spdlog::level::err}, {"b", spdlog::level::off}},
         {}},
        // spdlog's own parser would turn "verbose" into "off" and silence everything.
        {"unknown level rejected", "verbose", spdlog::level::err, {}, {"verbose"}},
        {"only invalid directives: errors only",
         "x=loud,=info,a b=debug",
         spdlog::level::err,
         {},
         {"x=loud", "=info", "a b=debug"}},
        {"last bare level wins", "info,debug", spdlog::level::debug, {}, {}},
        {"case matters", "INFO", spdlog::level::err, {}, {"INFO"}},
    };
    // For example, "x=loud,=info,a b=debug" is rejected piece by piece: an unknown level, an empty
    // logger name and a name with a space. The global level stays at err.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto filter = parse_log_filter(c.text);
        EXPECT_EQ(filter.global, c.global);
        EXPECT_EQ(filter.per_logger, c.per_logger);
        EXPECT_EQ(filter.rejected, c.rejected);
    }
}

// Colours stay on unless NO_COLOR holds non-empty, valid UTF-8 text.
TEST(LoggingSetup, NoColorOnlyWhenSetAndNotEmpty) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        bool colours;
    } cases[] = {
        {"unset", {}, true},
        {"empty", {{"NO_COLOR", ""}}, true},
        {"one", {{"NO_COLOR", "1"}}, false},
        {"not UTF-8 counts as unset", {{"NO_COLOR", "\xff"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logging_setup_from(Environment::from_map(c.environment)).colours, c.colours);
    }
}

TEST(LoggingSetup, FilterVariableThatIsNotUtf8CountsAsUnset) {
    // Invalid UTF-8 makes the whole variable count as unset: the level is the err default, and
    // nothing is listed as rejected.
    const auto setup = logging_setup_from(Environment::from_map({{"SKELVANE_LOG", "debug\xc3"}}));
    EXPECT_EQ(setup.filter.global, spdlog::level::err);
    EXPECT_TRUE(setup.filter.rejected.empty());
    EXPECT_EQ(logging_setup_from(Environment::from_map({{"SKELVANE_LOG", "debug"}})).filter.global,
              spdlog::level::debug);
}

TEST(LoggingSetup, AreaLoggersFollowTheirDirective) {
    LoggingSetup setup;
    setup.filter = parse_log_filter("info,catalog=trace");
    // Installing writes to standard error and reports failure through its return value.
    ASSERT_TRUE(install_logging(setup, LogStream::standard_error).has_value());
    EXPECT_EQ(spdlog::default_logger()->level(), spdlog::level::info);
    EXPECT_EQ(area_logger("catalog")->level(), spdlog::level::trace);
    // A logger with no directive of its own takes the global level, here info.
    EXPECT_EQ(area_logger("operations")->level(), spdlog::level::info);
}

} // namespace
} // namespace vextral::desktop
