/*
 * Checks parse_command_line against table cases: accepted commands with their ids and time limit,
 * rejected input with the exact ErrorLine, and the echo of an operand that is not valid UTF-8.
 * Errors come in two shapes. A usage error has code unknown, the usage text appended and no
 * workshop_id. A bad id has code item_invalid, no usage text and the raw operand echoed as
 * workshop_id.
 */
#include "command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace varrow {
namespace {

using ::testing::ElementsAreArray;

// Wraps the call so that each case can pass a braced list of views.
std::expected<HelperCommand, ErrorLine> parse(const std::vector<std::string_view>& args) {
    return parse_command_line(args);
}

// Usage errors end with "; " and usage_text, so the expected message must be built the same way to
// compare equal.
std::string with_usage(std::string_view message) {
    return std::string(message) + "; " + std::string(usage_text);
}

// The table pins down these rules. The default limit is 1800 seconds. Only adjacent equal ids
// collapse, so 1 1 2 1 1 becomes 1 2 1, and an option between two equal ids does not separate
// them. Leading zeros are read as decimal. An id or a limit may reach 18446744073709551615. The
// option takes its value as the next argument or after "=", with one leading "+" allowed, and the
// last occurrence wins.
TEST(CommandLine, AcceptsEachCommandWithItsOperands) {
    struct Case {
        const char* name;
        std::vector<std::string_view> args;
        CommandKind kind;
        std::vector<std::uint64_t> ids;
        std::uint64_t timeout_secs;
    } cases[] = {
        {"whoami", {"whoami"}, CommandKind::whoami, {}, 1800},
        {"status keeps order", {"status", "9", "3"}, CommandKind::status, {9, 3}, 1800},
        {"adjacent duplicates collapse",
         {"status", "1", "1", "2", "1", "1"},
         CommandKind::status,
         {1, 2, 1},
         1800},
        {"leading zeros", {"status", "007"}, CommandKind::status, {7}, 1800},
        {"largest id",
         {"unsubscribe", "18446744073709551615"},
         CommandKind::unsubscribe,
         {18446744073709551615ULL},
         1800},
        {"download default limit", {"download", "5"}, CommandKind::download, {5}, 1800},
        {"option as two operands", {"download", "--timeout-secs", "60", "5"}, CommandKind::download, {5}, 60},
        {"option with equals", {"download", "5", "--timeout-secs=+60"}, CommandKind::download, {5}, 60},
        {"last option wins",
         {"download", "--timeout-secs", "5", "7", "--timeout-secs=9"},
         CommandKind::download,
         {7},
         9},
        {"option between equal ids",
         {"download", "5", "--timeout-secs", "3", "5"},
         CommandKind::download,
         {5},
         3},
        {"largest limit",
         {"download", "1", "--timeout-secs=18446744073709551615"},
         CommandKind::download,
         {1},
         18446744073709551615ULL},
    };
    // SCOPED_TRACE tags each failure with the case name. A failed ASSERT ends the whole test at
    // the first failing case, before the dereferences below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.args);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        EXPECT_EQ(parsed->kind, c.kind);
        EXPECT_THAT(parsed->workshop_ids, ElementsAreArray(c.ids));
        EXPECT_EQ(parsed->timeout_secs, c.timeout_secs);
    }
}

// The table shows the order of checks. Operands are scanned left to right before the command name
// is looked at, so "frobnicate abc" reports the id and "x --y" reports x. An unknown option on
// whoami is reported before its no-arguments rule. The option value must be a positive integer
// that fits in 64 bits, with at most one "+". Only download knows the option, and "--" counts as
// an unknown option.
TEST(CommandLine, RefusesBadInputWithTheProtocolsErrorLine) {
    struct Case {
        const char* name;
        std::vector<std::string_view> args;
        HelperErrorCode code;
        std::string message;
        std::optional<std::string> workshop_id;
    } cases[] = {
        {"no command", {}, HelperErrorCode::unknown, with_usage("missing command"), std::nullopt},
        {"status without ids",
         {"status"},
         HelperErrorCode::unknown,
         with_usage("status needs at least one workshopId"),
         std::nullopt},
        {"download with only the option",
         {"download", "--timeout-secs", "5"},
         HelperErrorCode::unknown,
         with_usage("download needs at least one workshopId"),
         std::nullopt},
        {"unsubscribe without ids",
         {"unsubscribe"},
         HelperErrorCode::unknown,
         with_usage("unsubscribe needs at least one workshopId"),
         std::nullopt},
        {"whoami with an id",
         {"whoami", "5"},
         HelperErrorCode::unknown,
         with_usage("whoami takes no arguments"),
         std::nullopt},
        {"command is case-sensitive",
         {"STATUS", "5"},
         HelperErrorCode::unknown,
         with_usage("unknown command STATUS"),
         std::nullopt},
        {"empty command", {""}, HelperErrorCode::unknown, with_usage("unknown command "), std::nullopt},
        {"option value missing",
         {"download", "5", "--timeout-secs"},
         HelperErrorCode::unknown,
         with_usage("--timeout-secs needs a positive integer"),
         std::nullopt},
        {"option value zero",
         {"download", "5", "--timeout-secs", "0"},
         HelperErrorCode::unknown,
         with_usage("--timeout-secs needs a positive integer"),
         std::nullopt},
        {"option value negative",
         {"download", "5", "--timeout-secs=-5"},
         HelperErrorCode::unknown,
         with_usage("--timeout-secs needs a positive integer"),
         std::nullopt},
        {"option value empty",
         {"download", "5", "--timeout-secs="},
         HelperErrorCode::unknown,
         with_usage("--timeout-secs needs a positive integer"),
         std::nullopt},
        {"option value is an option",
         {"download", "5", "--timeout-secs", "--verbose"},
         HelperErrorCode::unknown,
         with_usage("--timeout-secs needs a positive integer"),
         std::nullopt},
        {"option value overflows",
         {"download", "5", "--timeout-secs=18446744073709551616"},
         HelperErrorCode::unknown,
         with_usage("--timeout-secs needs a positive integer"),
         std::nullopt},
        {"option value with two signs",
         {"download", "5", "--timeout-secs=++5"},
         HelperErrorCode::unknown,
         with_usage("--timeout-secs needs a positive integer"),
         std::nullopt},
        {"option on status",
         {"status", "5", "--timeout-secs", "5"},
         HelperErrorCode::unknown,
         with_usage("unknown option --timeout-secs"),
         std::nullopt},
        {"option with equals on unsubscribe",
         {"unsubscribe", "--timeout-secs=5"},
         HelperErrorCode::unknown,
         with_usage("unknown option --timeout-secs=5"),
         std::nullopt},
        {"double dash",
         {"status", "--", "5"},
         HelperErrorCode::unknown,
         with_usage("unknown option --"),
         std::nullopt},
        {"unknown option",
         {"download", "--force", "5"},
         HelperErrorCode::unknown,
         with_usage("unknown option --force"),
         std::nullopt},
        {"plus sign",
         {"status", "+5"},
         HelperErrorCode::item_invalid,
         "invalid workshop id +5: expected a positive integer",
         "+5"},
        {"single dash",
         {"status", "-5"},
         HelperErrorCode::item_invalid,
         "invalid workshop id -5: expected a positive integer",
         "-5"},
        {"zero",
         {"status", "0"},
         HelperErrorCode::item_invalid,
         "invalid workshop id 0: expected a positive integer",
         "0"},
        {"zeros",
         {"status", "00"},
         HelperErrorCode::item_invalid,
         "invalid workshop id 00: expected a positive integer",
         "00"},
        {"empty operand",
         {"status", ""},
         HelperErrorCode::item_invalid,
         "invalid workshop id : expected a positive integer",
         ""},
        {"letters",
         {"status", "12a"},
         HelperErrorCode::item_invalid,
         "invalid workshop id 12a: expected a positive integer",
         "12a"},
        {"above 64 bits",
         {"status", "18446744073709551616"},
         HelperErrorCode::item_invalid,
         "invalid workshop id 18446744073709551616: expected a positive integer",
         "18446744073709551616"},
        {"first bad operand wins",
         {"status", "x", "--y"},
         HelperErrorCode::item_invalid,
         "invalid workshop id x: expected a positive integer",
         "x"},
        {"operand checked before the command",
         {"frobnicate", "abc"},
         HelperErrorCode::item_invalid,
         "invalid workshop id abc: expected a positive integer",
         "abc"},
        {"whoami checks its operands first",
         {"whoami", "--x"},
         HelperErrorCode::unknown,
         with_usage("unknown option --x"),
         std::nullopt},
    };
    // Compares the whole ErrorLine: the code, the exact message and the optional echoed id, which
    // must be empty for usage errors.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.args);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().code, c.code);
        EXPECT_EQ(parsed.error().message, c.message);
        EXPECT_EQ(parsed.error().workshop_id, c.workshop_id);
    }
}

// The operand is a byte that is not valid UTF-8, followed by "1". The echoed id must be valid
// UTF-8, with that byte replaced by a three-byte sequence and the "1" kept, so the error line
// stays valid text.
TEST(CommandLine, EchoesAnOperandThatIsNotUtf8AsValidText) {
    const auto parsed = parse({"status", "\xff"
                                         "1"});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().workshop_id, std::optional<std::string>("\xEF\xBF\xBD"
                                                                     "1"));
}

} // namespace
} // namespace varrow
