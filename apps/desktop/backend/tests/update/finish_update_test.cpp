#include "update/finish_update.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

const FinishUpdate finish{"/opt/skel vane/lib/skelvane",
                          "/home/u/.config/skelvane/SkelvanePreview/da\nta",
                          4242,
                          Attempt{"2.0.0", "2.1.0", 1700000000},
                          "dW50cnVzdGVkIGNvbW1lbnQ6c2ln+/==",
                          UpdateTimes{std::chrono::milliseconds(30'000), std::chrono::milliseconds(15'000),
                                      std::chrono::milliseconds(60'000), std::chrono::milliseconds(10'000)}};

std::vector<std::string> after_option(std::vector<std::string> arguments) {
    arguments.erase(arguments.begin());
    return arguments;
}

// What the updating program writes is what the program that finishes the update reads, spaces and
// line feeds in a value included: each value is its own argument.
TEST(FinishUpdateArguments, ReadBackAsWritten) {
    const auto arguments = finish_update_arguments(finish);
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments.front(), finish_update_option);
    EXPECT_EQ(read_finish_update_arguments(after_option(arguments)), finish);
}

// A start by hand with something missing, malformed or out of range does nothing at all: there is
// no default for the process to wait for or the folder to switch, and no time may overflow into a
// deadline in the past.
TEST(FinishUpdateArguments, AnythingMissingOrMalformedIsRefused) {
    const auto good = after_option(finish_update_arguments(finish));
    const auto with = [&good](std::string_view name, std::string value) {
        auto changed = good;
        for (std::size_t i = 0; i + 1 < changed.size(); i += 2) {
            if (changed[i] == name) {
                changed[i + 1] = std::move(value);
            }
        }
        return changed;
    };
    auto without_root = good;
    without_root.erase(without_root.begin(), without_root.begin() + 2);
    auto root_twice = good;
    root_twice[2] = "--root";
    auto one_more = good;
    one_more.emplace_back("extra");
    auto unknown_name = good;
    unknown_name[0] = "--roots";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"nothing", {}},
        {"a value left out", without_root},
        {"a name given twice", root_twice},
        {"an extra argument", one_more},
        {"an unknown name", unknown_name},
        {"an empty value", with("--from", "")},
        {"a relative root", with("--root", "lib/skelvane")},
        {"a relative data folder", with("--data", "data")},
        {"process 0", with("--wait", "0")},
        {"a process that is no number", with("--wait", "12a")},
        {"a negative process", with("--wait", "-5")},
        {"a process beyond any the system gives", with("--wait", "4194305")},
        {"a start time that is no number", with("--started", "soon")},
        {"a start time past the year 9999", with("--started", "253402300800")},
        {"no time to wait", with("--within-ms", "0")},
        {"a negative time", with("--within-ms", "-1000")},
        {"a trial that overflows a deadline", with("--within-ms", "9200000000000")},
        {"a trial past 64 bits", with("--within-ms", "9223372036854775808")},
        {"a trial past the longest allowed", with("--within-ms", "600001")},
        {"no settling time", with("--settle-ms", "0")},
        {"an unbounded wait for the updating program", with("--wait-ms", "99999999999")},
        {"a signature with a line feed", with("--signature", "c2ln\nc2ln")},
        {"a signature longer than any", with("--signature", std::string(8193, 'A'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_finish_update_arguments(c.arguments), std::nullopt);
    }
}

} // namespace
} // namespace vextral::desktop
