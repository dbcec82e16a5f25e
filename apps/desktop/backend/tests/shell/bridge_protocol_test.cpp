#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

constexpr std::string_view token = "0123456789abcdef0123456789abcdef";

std::string message(std::string_view rest) {
    return std::string(token) + "\n" + std::string(rest);
}

TEST(BridgeMessage, SplitsIdCommandAndArguments) {
    const auto call =
        parse_bridge_message(message("17\nquery_servers\n{\"query\":{\"text\":\"a\\nb\"}}"), token);
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->id, 17u);
    EXPECT_EQ(call->command, "query_servers");
    // Only the first two line breaks separate: the arguments keep theirs.
    EXPECT_EQ(call->args_json, "{\"query\":{\"text\":\"a\\nb\"}}");

    const auto multi_line = parse_bridge_message(message("3\necho\n{\n}\n"), token);
    ASSERT_TRUE(multi_line.has_value());
    EXPECT_EQ(multi_line->args_json, "{\n}\n");
}

TEST(BridgeMessage, RefusesMalformedMessages) {
    const struct {
        std::string_view name;
        std::string_view message;
        BridgeMessageError error;
    } cases[] = {
        {"no separators", "1", BridgeMessageError::malformed},
        {"one separator", "1\necho", BridgeMessageError::malformed},
        {"empty id", "\necho\n{}", BridgeMessageError::bad_id},
        {"zero id", "0\necho\n{}", BridgeMessageError::bad_id},
        {"leading zero", "01\necho\n{}", BridgeMessageError::bad_id},
        {"negative id", "-1\necho\n{}", BridgeMessageError::bad_id},
        {"signed id", "+1\necho\n{}", BridgeMessageError::bad_id},
        {"id with text", "1a\necho\n{}", BridgeMessageError::bad_id},
        {"id beyond 2^53", "9007199254740993\necho\n{}", BridgeMessageError::bad_id},
        {"id overflowing 64 bits", "99999999999999999999\necho\n{}", BridgeMessageError::bad_id},
        {"empty command", "1\n\n{}", BridgeMessageError::empty_command},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto call = parse_bridge_message(message(c.message), token);
        ASSERT_FALSE(call.has_value());
        EXPECT_EQ(call.error(), c.error);
    }
}

// A document without the injected script does not know the token; its messages are refused.
TEST(BridgeMessage, RefusesMessagesWithoutThisRunsToken) {
    const struct {
        std::string_view name;
        std::string message;
        std::string_view expected;
    } cases[] = {
        {"no token line", "1\necho\n{}", token},
        {"other token", "ffffffffffffffffffffffffffffffff\n1\necho\n{}", token},
        {"token prefix", "0123456789abcdef\n1\necho\n{}", token},
        {"empty token line", "\n1\necho\n{}", token},
        {"shell without a token", "\n1\necho\n{}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto call = parse_bridge_message(c.message, c.expected);
        ASSERT_FALSE(call.has_value());
        EXPECT_EQ(call.error(), BridgeMessageError::wrong_token);
    }
    EXPECT_EQ(parse_bridge_message("", token).error(), BridgeMessageError::malformed);
}

TEST(BridgeToken, IsFreshHexForEachRun) {
    const auto first = new_bridge_token();
    const auto second = new_bridge_token();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
}

TEST(BridgeScripts, CarryJsonAsAStringLiteralForJsonParse) {
    EXPECT_EQ(settle_script(5, true, R"({"a":"</script>"})"),
              R"(window.__skelvane_ipc.settle(5,true,"{\"a\":\"\u003c/script>\"}");)");
    EXPECT_EQ(settle_script(6, false, R"("Command x not found")"),
              R"(window.__skelvane_ipc.settle(6,false,"\"Command x not found\"");)");
    EXPECT_EQ(event_script("mods-updated", R"({"revision":3})"),
              R"(window.__skelvane_ipc&&window.__skelvane_ipc.emit("mods-updated","{\"revision\":3}");)");
    // An event name is text of the back end, but it still cannot break out of its literal.
    EXPECT_EQ(event_script("x\");alert(1);//", "null"),
              R"(window.__skelvane_ipc&&window.__skelvane_ipc.emit("x\");alert(1);//","null");)");
}

TEST(BridgeScripts, InjectedScriptDefinesTheContract) {
    const auto script = bridge_script(token);
    for (const std::string_view part :
         {"__SKELVANE__", "invoke", "listen", "pickFolder", "plugin:dialog|open", "JSON.parse",
          "handlers.skelvane", "const token = \"0123456789abcdef0123456789abcdef\";"}) {
        SCOPED_TRACE(part);
        EXPECT_NE(script.find(part), std::string_view::npos);
    }
}

} // namespace
} // namespace vextral::desktop
