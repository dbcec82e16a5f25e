/*
 * Checks four launch functions: the game command line built from a LaunchPlan, the splitting of
 * typed extra arguments into tokens, the log form of an argument list, and the refusal of texts
 * holding a NUL. Each table feeds one function and compares whole outputs, so the expected vectors
 * fix both the content and the order of the arguments.
 */
#include "join/launch_args.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

using Args = std::vector<std::string>;

// Base plan that every case copies and alters; its address and port appear inside fixed, so
// changing one here means changing that vector too.
LaunchPlan vanilla_plan() {
    LaunchPlan p;
    p.ip = "203.0.113.10";
    p.link_folder_name = "!skelvane";
    p.game_port = 2302;
    return p;
}

// The five arguments every plan yields first, in this order; password, name, mods and extra tokens
// only ever follow them.
const Args fixed = {"-connect=203.0.113.10", "-port=2302", "-nolauncher", "-world=empty", "-skipIntro"};

// Takes head by value so fixed itself stays untouched, then appends tail: with(fixed, {"-x"})
// gives six arguments ending in -x.
Args with(Args head, const Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(LaunchArgs, BuildsTheGameCommandLineInItsFixedOrder) {
    struct Case {
        const char* name;
        LaunchPlan plan;
        Args expected;
    };
    const Case cases[] = {
        {"a vanilla server without options", vanilla_plan(), fixed},
        {"an empty password and profile name add nothing",
         [] {
             auto p = vanilla_plan();
             p.password = "";
             p.profile_name = "";
             return p;
         }(),
         fixed},
        {"a password with a space stays one argument, exactly as given",
         [] {
             auto p = vanilla_plan();
             p.password = " open sesame ";
             p.profile_name = "Survivor";
             return p;
         }(),
         with(fixed, {"-password= open sesame ", "-name=Survivor"})},
        {"mods become link paths relative to the DayZ folder, in the server's order",
         [] {
             auto p = vanilla_plan();
             // The ids stay in the server's order, 123456789 before 1, not sorted; each becomes a
             // link name under the link folder, and the paths are joined by semicolons into one
             // -mod argument.
             p.mod_ids = {123456789, 1};
             return p;
         }(),
         with(fixed, {"-mod=!skelvane/@zqtnslxy;!skelvane/@e53vsoef"})},
        {"extra tokens follow, a repeated fixed argument too; -filePatching in any case is dropped",
         [] {
             auto p = vanilla_plan();
             p.mod_ids = {1};
             // -filePatching and -FILEPATCHING=1 are both dropped whatever their case or value,
             // while -filepatchin, lacking the full word, and a second -port pass through after
             // the -mod argument.
             p.extra_tokens = {"-cpuCount=4", "-filePatching", "-FILEPATCHING=1", "-port=2402",
                               "-filepatchin"};
             return p;
         }(),
         with(fixed, {"-mod=!skelvane/@e53vsoef", "-cpuCount=4", "-port=2402", "-filepatchin"})},
        {"an IPv6 server keeps its address text",
         [] {
             auto p = vanilla_plan();
             p.ip = "2001:db8::1";
             return p;
         }(),
         Args{"-connect=2001:db8::1", "-port=2302", "-nolauncher", "-world=empty", "-skipIntro"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_launch_args(c.plan), c.expected);
    }
}

TEST(LaunchArgs, ExtraArgumentsSplitAtEveryRunOfUnicodeWhiteSpace) {
    EXPECT_EQ(split_launch_tokens(""), Args{});
    EXPECT_EQ(split_launch_tokens(" \t\n "), Args{});
    EXPECT_EQ(split_launch_tokens("  -a\t\t-b\r\n-c  "), (Args{"-a", "-b", "-c"}));
    // No-break space, ideographic space and next line separate too; other letters stay.
    EXPECT_EQ(split_launch_tokens("-a\u00A0-b\u3000-c\u0085-d\u00E9"), (Args{"-a", "-b", "-c", "-d\u00E9"}));
    // Bytes that are not UTF-8 are kept inside their token.
    EXPECT_EQ(split_launch_tokens("-x\xFF y"), (Args{"-x\xFF", "y"}));
}

TEST(LaunchArgs, DescriptionForTheLogHidesThePassword) {
    // The match on -password= ignores case, so -PassWord=again is logged in lower case with its
    // value hidden; a value holding a space is hidden whole and not split.
    EXPECT_EQ(describe_launch_args({"-connect=1.2.3.4", "-password=hunter 2", "-name=A", "-PassWord=again"}),
              "-connect=1.2.3.4 -password=<hidden> -name=A -password=<hidden>");
}

// An extra argument with a line break must not forge a second log line.
TEST(LaunchArgs, DescriptionForTheLogEscapesControlCharacters) {
    // Control bytes are written as \x and two lowercase hex digits, so the line feed shows as \x0a
    // and the escape byte as \x1b, while the printable text around them stays.
    EXPECT_EQ(describe_launch_args({"-cpuCount=4\n[info] joined", "-x=\x1b[2J"}),
              "-cpuCount=4\\x0a[info] joined -x=\\x1b[2J");
}

// An argument vector ends each argument at its first NUL: the game would silently get less.
TEST(LaunchArgs, TextsHoldingANulAreRefused) {
    // Built with an explicit length of 3, because a literal read as a C string would stop at the
    // NUL and leave only "a".
    const std::string nul("a\0b", 3);
    const struct {
        const char* name;
        std::optional<std::string> password;
        std::string extra;
        std::string message; // empty: accepted
    } cases[] = {
        {"plain texts", "open sesame", "-cpuCount=4", ""},
        {"no password", std::nullopt, "", ""},
        {"a NUL in the password", nul, "",
         "The password holds a NUL character, which cannot be passed to the game."},
        {"a NUL in the extra arguments", "x", nul,
         "The extra launch arguments hold a NUL character, which cannot be passed to the game. Change them "
         "in "
         "Settings."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_launch_texts(c.password, c.extra);
        if (c.message.empty()) {
            EXPECT_TRUE(checked);
        } else {
            ASSERT_FALSE(checked);
            // The error's code is launch_argument_invalid whichever text failed; only the sentence
            // tells the password apart from the extra arguments.
            EXPECT_EQ(checked.error(), (CommandError{"launch_argument_invalid", c.message, false}));
        }
    }
}

} // namespace
} // namespace vextral::desktop
