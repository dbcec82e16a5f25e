/*
 * Tests the three stages that helper output passes through. HelperLineSplitter cuts the byte
 * stream into bounded, UTF-8 checked lines, parse_helper_line turns one line into a HelperLine
 * variant, and HelperLineChecker holds the sequence of lines to the protocol for a set of
 * requested Workshop ids before handing over the collected HelperOutput. helper_error_text maps
 * error codes to the sentences shown to the user. The helpers below drive the splitter and checker
 * as a pipe reader would: feed or accept until the input is used up, then finish.
 */
#include "mods/helper_lines.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vextral::desktop {
namespace {

// Parsing is strict on known fields and lenient on unknown ones: duplicate keys, a non-string
// type, numbers written as fractions, exponents or text, and values past 64 bits are refused,
// while extra keys of any shape and a trailing CR LF are accepted.
TEST(HelperLineParsing, AcceptsAndRefusesLines) {
    struct Case {
        const char* name;
        std::string text;
        // The cases fix the alternative order: ready 0, progress 1, installed 2, state 3, done 4,
        // error 5.
        int variant; // index into HelperLine, -1 when refused
    } cases[] = {
        {"ready with the helper's keys", R"({"type":"ready","steamId":"1","persona":"x"})", 0},
        {"ready with an unknown key of any value", R"({"type":"ready","extra":[1,{"a":null}]})", 0},
        {"carriage return and line feed", "{\"type\":\"done\"}\r\n", 4},
        {"type written last", R"({"workshopId":"5","bytesDone":1,"bytesTotal":2,"type":"progress"})", 1},
        {"installed", R"({"type":"installed","workshopId":"5","folder":"/x"})", 2},
        {"state without folder",
         R"({"type":"state","workshopId":"5","installed":true,"needsUpdate":false,)"
         R"("downloading":false,"sizeOnDisk":1,"timestamp":2})",
         3},
        {"state with folder null",
         R"({"type":"state","workshopId":"5","installed":true,"needsUpdate":false,)"
         R"("downloading":false,"folder":null,"sizeOnDisk":1,"timestamp":2})",
         3},
        {"error without workshopId", R"({"type":"error","code":"unknown","message":"m"})", 5},
        {"error with workshopId null", R"({"type":"error","code":"unknown","message":"m","workshopId":null})",
         5},
        {"blank line", "\n", -1},
        {"spaces", "   \n", -1},
        {"array form", R"(["done"])", -1},
        {"no type", R"({"workshopId":"5"})", -1},
        {"type twice", R"({"type":"done","type":"done"})", -1},
        {"type not a string", R"({"type":5})", -1},
        {"unknown variant", R"({"type":"Ready"})", -1},
        {"two values", R"({"type":"done"} {})", -1},
        {"workshopId as a number", R"({"type":"installed","workshopId":123})", -1},
        {"state missing timestamp",
         R"({"type":"state","workshopId":"5","installed":true,"needsUpdate":false,)"
         R"("downloading":false,"sizeOnDisk":1})",
         -1},
        {"state with installed twice",
         R"({"type":"state","workshopId":"5","installed":true,"installed":true,)"
         R"("needsUpdate":false,"downloading":false,"sizeOnDisk":1,"timestamp":2})",
         -1},
        {"negative size", R"({"type":"progress","workshopId":"5","bytesDone":-1,"bytesTotal":2})", -1},
        {"fraction", R"({"type":"progress","workshopId":"5","bytesDone":1.0,"bytesTotal":2})", -1},
        {"exponent", R"({"type":"progress","workshopId":"5","bytesDone":1e3,"bytesTotal":2})", -1},
        {"number as text", R"({"type":"progress","workshopId":"5","bytesDone":"1","bytesTotal":2})", -1},
        {"largest size",
         R"({"type":"progress","workshopId":"5","bytesDone":18446744073709551615,"bytesTotal":0})", 1},
        {"size past 64 bits",
         R"({"type":"progress","workshopId":"5","bytesDone":18446744073709551616,"bytesTotal":0})", -1},
        {"error without message", R"({"type":"error","code":"unknown"})", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto line = parse_helper_line(c.text);
        if (c.variant < 0) {
            EXPECT_FALSE(line);
        } else {
            ASSERT_TRUE(line) << line.error();
            // The index is compared, so a case passes only when the line parses into the expected
            // alternative, not merely when it parses at all.
            EXPECT_EQ(static_cast<int>(line->index()), c.variant);
        }
    }
}

// The number fields come through exactly, including a ten-digit timestamp, and the folder string
// is kept as sent.
TEST(HelperLineParsing, ReadsTheFieldsOfAState) {
    const auto line =
        parse_helper_line(R"({"type":"state","workshopId":"5","subscribed":true,"installed":true,)"
                          R"("needsUpdate":true,"downloading":false,"folder":"/w/5",)"
                          R"("sizeOnDisk":42,"timestamp":1700000000})");
    ASSERT_TRUE(line);
    EXPECT_EQ(std::get<SteamState>(*line), (SteamState{"5", true, true, false, "/w/5", 42, 1700000000}));
}

// Only actionable codes get a fixed sentence; timeout, unknown and any unrecognised code fall back
// to the helper's own message, passed here as the second argument.
TEST(HelperErrorText, FixedSentencesForActionableCodes) {
    struct Case {
        const char* code;
        const char* text;
    } cases[] = {
        {"not_owned", "This Steam account does not own DayZ."},
        {"item_invalid", "A required mod is unavailable on the Workshop."},
        {"steam_not_running", "Start Steam and sign in with the account that owns DayZ."},
        {"timeout", "helper said"},
        {"unknown", "helper said"},
        {"something_new", "helper said"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(helper_error_text(c.code, "helper said"), c.text);
    }
}

// feed consumes part of the view it is given and yields a finished line, nothing while a line is
// still open, or an error. The loop relies on feed shrinking input, or it would never end. finish
// then flushes a last line that lacks a line feed.
std::vector<std::string> split_all(std::string_view input, HelperLineSplitter& splitter, std::string& error) {
    std::vector<std::string> lines;
    while (!input.empty()) {
        auto line = splitter.feed(input);
        if (!line) {
            error = line.error().message;
            // Lines gathered before the error are still returned, which is why the invalid UTF-8
            // case expects "ok\n" alongside its error.
            return lines;
        }
        if (*line) {
            lines.push_back(std::move(**line));
        }
    }
    auto last = splitter.finish();
    if (!last) {
        error = last.error().message;
    } else if (*last) {
        lines.push_back(std::move(**last));
    }
    return lines;
}

TEST(HelperLineSplitter, BoundsLinesAndChecksUtf8) {
    // One byte under max_helper_line_bytes. limit plus a line feed is the largest accepted line
    // (65535 + 1 = 65536 bytes), and one more byte before the feed is refused.
    const std::string limit(max_helper_line_bytes - 1, 'a');
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
        // An empty error means the whole input split cleanly, finish included.
        const char* error = "";
    } cases[] = {
        {"two lines and a last one without line feed", "a\nb\nc", {"a\n", "b\n", "c"}},
        {"nothing", "", {}},
        {"65535 bytes and the line feed", limit + "\n", {limit + "\n"}},
        {"65536 bytes and the line feed", limit + "a\n", {}, "Helper output exceeded the line limit"},
        {"a runaway line without line feed", limit + "aa", {}, "Helper output exceeded the line limit"},
        {"invalid UTF-8", "ok\n\xff\n", {"ok\n"}, "Helper sent invalid UTF-8"},
        {"a truncated sequence at the end", "\xc3", {}, "Helper sent invalid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperLineSplitter splitter;
        std::string error;
        EXPECT_EQ(split_all(c.input, splitter, error), c.lines);
        EXPECT_EQ(error, c.error);
    }
}

TEST(HelperLineSplitter, RefusesARunawayLineBeforeItsLineFeed) {
    // Fed in pieces, as the pipe delivers it: the refusal comes with the first byte too many.
    HelperLineSplitter splitter;
    const std::string chunk(8192, 'x');
    std::size_t fed = 0;
    for (;;) {
        std::string_view input = chunk;
        auto line = splitter.feed(input);
        fed += chunk.size();
        if (!line) {
            EXPECT_EQ(line.error().code, helper_protocol_code);
            break;
        }
        // Below the limit, feed must give no line at all, since no line feed was ever sent.
        ASSERT_FALSE(*line);
    }
    // fed counts the refused chunk too. Eight chunks make 65536 bytes and are still held; the
    // ninth brings the first byte too many, so fed ends at 9 × 8192 = 73728.
    EXPECT_EQ(fed, 9 * 8192u);
}

// Bare ready and done lines without line feeds; check_lines adds them.
const std::string ready = R"({"type":"ready"})";
const std::string done = R"({"type":"done"})";

std::string state_line(std::string_view id) {
    return R"({"type":"state","workshopId":")" + std::string(id) +
           R"(","installed":true,"needsUpdate":false,"downloading":false,"sizeOnDisk":1,"timestamp":2})";
}

// workshopId is added only when id is non-empty, so error_line(code) gives an error tied to no
// item.
std::string error_line(std::string_view code, std::string_view id = "") {
    return R"({"type":"error","code":")" + std::string(code) + R"(","message":"said")" +
           (id.empty() ? "" : R"(,"workshopId":")" + std::string(id) + "\"") + "}";
}

// Runs lines through a checker for ids 5 and 1000; answers the first error's message, or "" when
// every line and the end of output passed.
std::string check_lines(const std::vector<std::string>& lines, HelperOutput* output = nullptr) {
    const std::uint64_t ids[] = {5, 1000};
    // Any workshopId outside these two is refused as unexpected.
    HelperLineChecker checker(ids);
    for (const auto& line : lines) {
        // Each line gets its line feed back, as the splitter would deliver it.
        if (auto accepted = checker.accept(line + "\n"); !accepted) {
            return accepted.error().code + ": " + accepted.error().message;
        }
    }
    if (auto end = checker.finish(); !end) {
        return end.error().code + ": " + end.error().message;
    }
    // take_output is reached only after every line and finish passed, so output stays untouched on
    // any error.
    if (output != nullptr) {
        *output = checker.take_output();
    }
    return "";
}

// An item error with an id stands in for a missing done. An error before ready keeps its own code,
// with the fixed sentence for steam_not_running and the helper's text for timeout. Ids match only
// as exact decimal text, so 05 and +5 are not 5. For two ids, three item errors pass and a fourth
// is refused, whether or not the errors carry ids.
TEST(HelperLineChecker, HoldsTheHelperToTheProtocol) {
    const std::string progress5 = R"({"type":"progress","workshopId":"5","bytesDone":1,"bytesTotal":2})";
    const std::string installed5 = R"({"type":"installed","workshopId":"5"})";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string error;
    } cases[] = {
        {"a full status run", {ready, state_line("5"), state_line("1000"), done}, ""},
        {"a download", {ready, progress5, progress5, installed5, done}, ""},
        {"an item error explains a missing done", {ready, error_line("timeout", "5")}, ""},
        {"nothing after ready", {ready}, "helper_protocol: Helper exited without confirming completion"},
        {"data after done", {ready, done, done}, "helper_protocol: Helper sent data after completion"},
        {"not ready first", {done}, "helper_protocol: Helper did not send ready first"},
        {"ready twice", {ready, ready}, "helper_protocol: Helper sent ready twice"},
        {"an error before ready keeps its code",
         {error_line("steam_not_running")},
         "steam_not_running: Start Steam and sign in with the account that owns DayZ."},
        {"an unknown code before ready keeps the helper's text",
         {error_line("timeout", "77")},
         "timeout: said"},
        {"a blank line", {ready, ""}, "helper_protocol: Helper sent invalid protocol data"},
        {"a numeric id",
         {ready, R"({"type":"installed","workshopId":5})"},
         "helper_protocol: Helper sent invalid protocol data"},
        {"a zero-padded id",
         {ready, state_line("05")},
         "helper_protocol: Unexpected or duplicate Workshop status"},
        {"a signed id",
         {ready, state_line("+5")},
         "helper_protocol: Unexpected or duplicate Workshop status"},
        {"a state twice",
         {ready, state_line("5"), state_line("5")},
         "helper_protocol: Unexpected or duplicate Workshop status"},
        {"progress of an id not asked for",
         {ready, R"({"type":"progress","workshopId":"6","bytesDone":1,"bytesTotal":2})"},
         "helper_protocol: Unexpected Workshop ID"},
        {"installed of an id not asked for",
         {ready, R"({"type":"installed","workshopId":"6"})"},
         "helper_protocol: Unexpected Workshop ID"},
        {"an item error of an id not asked for",
         {ready, error_line("unknown", "6")},
         "helper_protocol: Unexpected Workshop ID"},
        {"installed twice", {ready, installed5, installed5}, "helper_protocol: Duplicate installed event"},
        {"three item errors for two ids",
         {ready, error_line("unknown", "5"), error_line("unknown"), error_line("unknown", "1000")},
         ""},
        {"four item errors for two ids",
         {ready, error_line("unknown", "5"), error_line("unknown"), error_line("unknown"),
          error_line("unknown")},
         "helper_protocol: Too many helper errors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_lines(c.lines), c.error);
    }
}

// The output keeps states keyed by id, installed ids in arrival order, and item errors with their
// codes already turned into user sentences. An error without workshopId is stored with nullopt,
// and steam_not_running after ready is collected as an item error rather than ending the run.
TEST(HelperLineChecker, CollectsStatesInstalledIdsAndItemErrors) {
    HelperOutput output;
    ASSERT_EQ(check_lines({ready, state_line("1000"), R"({"type":"installed","workshopId":"5"})",
                           error_line("item_invalid", "1000"), error_line("steam_not_running")},
                          &output),
              "");
    EXPECT_EQ(output.states.size(), 1u);
    EXPECT_TRUE(output.states.contains("1000"));
    EXPECT_EQ(output.installed, std::vector<std::string>{"5"});
    EXPECT_EQ(output.errors, (std::vector<HelperItemError>{
                                 {"1000", "A required mod is unavailable on the Workshop."},
                                 {std::nullopt, "Start Steam and sign in with the account that owns DayZ."},
                             }));
}

// An unknown key pads each progress line to just under the line limit, so only the total limit can
// refuse. Lines are accepted while the running total stays within max_helper_output_bytes, and the
// next line, which would pass it, is refused.
TEST(HelperLineChecker, BoundsTheWholeOutput) {
    const std::uint64_t ids[] = {5};
    HelperLineChecker checker(ids);
    ASSERT_TRUE(checker.accept(ready + "\n"));
    // Lines just under the line limit, unknown keys padding progress lines of a requested id.
    const std::string padding(max_helper_line_bytes - 200, 'p');
    const std::string line =
        R"({"type":"progress","workshopId":"5","bytesDone":1,"bytesTotal":2,"pad":")" + padding + "\"}\n";
    // Starts from ready and its line feed, since every accepted byte counts toward the total.
    std::uint64_t total = ready.size() + 1;
    while (total + line.size() <= max_helper_output_bytes) {
        ASSERT_TRUE(checker.accept(line));
        total += line.size();
    }
    const auto refused = checker.accept(line);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Helper exceeded the total output limit");
}

} // namespace
} // namespace vextral::desktop
