/*
 * Checks how Steam result codes turn into helper errors. A table of result codes is run through
 * error_for_steam_result, and both the error code and the message are compared. A second test
 * counts which codes in a range have text from steam_result_text. Codes without text become
 * unknown, with a message that names the number.
 */
#include "steam_result.hpp"

#include <gtest/gtest.h>

namespace varrow {
namespace {

TEST(SteamResult, MapsResultCodesToErrorCodesAndSteamsText) {
    // Each case pairs a raw result with its expected category and full message, and several
    // results share one category; for example, 3, 20 and 21 all expect steam_not_running.
    struct Case {
        std::int32_t result;
        HelperErrorCode code;
        std::string message;
    } cases[] = {
        {3, HelperErrorCode::steam_not_running,
         "Steam returned: there isn't a network connection to steam or it failed to connect"},
        {20, HelperErrorCode::steam_not_running, "Steam returned: requested service is unavailable"},
        {21, HelperErrorCode::steam_not_running, "Steam returned: user not logged on"},
        {15, HelperErrorCode::not_owned, "Steam returned: access denied"},
        {24, HelperErrorCode::not_owned, "Steam returned: insufficient privilege"},
        {16, HelperErrorCode::timeout, "Steam returned: operation timed out"},
        {8, HelperErrorCode::item_invalid, "Steam returned: a parameter is invalid"},
        {9, HelperErrorCode::item_invalid, "Steam returned: a file was not found"},
        {26, HelperErrorCode::item_invalid, "Steam returned: access revoked"},
        {37, HelperErrorCode::unknown, "Steam returned: IO failure"},
        {2, HelperErrorCode::unknown, "Steam returned: a generic failure from the steamworks API"},
        {86, HelperErrorCode::unknown, "Steam returned: item deleted"},
        {131, HelperErrorCode::unknown, "Steam returned: retry the operation later"},
        {4, HelperErrorCode::unknown, "Steam returned: unrecognised result code 4"},
        {127, HelperErrorCode::unknown, "Steam returned: unrecognised result code 127"},
        {132, HelperErrorCode::unknown, "Steam returned: unrecognised result code 132"},
        {-1, HelperErrorCode::unknown, "Steam returned: unrecognised result code -1"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags any failure with the result value, because otherwise the loop gives no
        // hint which row failed.
        SCOPED_TRACE(c.result);
        const HelperError error = error_for_steam_result(c.result);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
    }
    // io_failure_error should give the same text as result 37 in the table.
    EXPECT_EQ(io_failure_error().message, "Steam returned: IO failure");
}

TEST(SteamResult, KnowsATextForEveryFailureCodeFrom2To131But4And127) {
    int known = 0;
    // The range 2 to 131 inclusive holds 130 codes, and leaving out 4 and 127 gives the 128
    // expected below.
    for (std::int32_t result = 2; result <= 131; ++result) {
        if (steam_result_text(result)) {
            ++known;
        }
    }
    EXPECT_EQ(known, 128);
    // Result 1 lies outside the counted range, so it is checked separately, as are the two gaps.
    EXPECT_FALSE(steam_result_text(1).has_value());
    EXPECT_FALSE(steam_result_text(4).has_value());
    EXPECT_FALSE(steam_result_text(127).has_value());
}

} // namespace
} // namespace varrow
