/*
 * Turns Steam's integer result codes into the text and the error category that the helper reports.
 * steam_result_text is a plain switch from a code to a fixed English phrase. It gives nothing for
 * any code it does not list, such as 1, 4, 127, anything above 131 or any negative value.
 * error_for_steam_result first sorts a few codes into a HelperErrorCode that the caller can react
 * to and leaves every other code as unknown. It then builds the message from steam_result_text,
 * with a numeric fallback. io_failure_error reuses that path with code 37, so a call flagged as an
 * I/O failure reads like any other Steam result.
 */
#include "steam_result.hpp"

#include <fmt/format.h>

namespace varrow {

// Returns views of string literals, so the text stays valid for the whole run and a caller may
// keep the view without copying it. The listed codes run from 2 to 131 with gaps at 4 and 127.
std::optional<std::string_view> steam_result_text(std::int32_t result) {
    switch (result) {
    case 2:
        return "a generic failure from the steamworks API";
    case 3:
        return "there isn't a network connection to steam or it failed to connect";
    case 5:
        return "password or ticket is invalid";
    case 6:
        return "user logged in elsewhere";
    case 7:
        return "the protocol version is incorrect";
    case 8:
        return "a parameter is invalid";
    // Code 9 is grouped with 8 and 26 as item_invalid by error_for_steam_result, so a missing file
    // is reported as a bad item, not as an I/O error.
    case 9:
        return "a file was not found";
    case 10:
        return "method busy";
    case 11:
        return "object in invalid state";
    case 12:
        return "name is invalid";
    case 13:
        return "email is invalid";
    case 14:
        return "name is not unique";
    case 15:
        return "access denied";
    case 16:
        return "operation timed out";
    case 17:
        return "VAC2 banned";
    case 18:
        return "account not found";
    case 19:
        return "steamID is invalid";
    case 20:
        return "requested service is unavailable";
    case 21:
        return "user not logged on";
    case 22:
        return "request is pending";
    case 23:
        return "encryption/decryption failed";
    case 24:
        return "insufficient privilege";
    case 25:
        return "limit exceeded";
    case 26:
        return "access revoked";
    case 27:
        return "access expired";
    case 28:
        return "licence/guest pass already redeemed";
    case 29:
        return "request is a duplicate";
    case 30:
        return "all games requested already owned";
    case 31:
        return "ip address not found";
    case 32:
        return "failed to write change";
    case 33:
        return "failed to acquire access lock";
    case 34:
        return "logon session replaced";
    case 35:
        return "connect failed";
    case 36:
        return "handshake failed";
    // This is the text io_failure_error produces; 37 is in no mapping group, so its category stays
    // unknown.
    case 37:
        return "IO failure";
    case 38:
        return "remote disconnect";
    case 39:
        return "failed to find the requested shopping cart";
    case 40:
        return "action blocked";
    case 41:
        return "target is ignoring sender";
    case 42:
        return "no matches found";
    case 43:
        return "account disabled";
    case 44:
        return "service is read only";
    case 45:
        return "account not featured";
    case 46:
        return "administrator ok";
    case 47:
        return "version mismatch with transmitted content";
    case 48:
        return "CM cannot service user";
    case 49:
        return "user already logged in, cached login failed";
    case 50:
        return "user already logged in, please wait";
    case 51:
        return "operation suspended/paused";
    case 52:
        return "operation cancelled";
    case 53:
        return "operation cancelled due to data corruption";
    case 54:
        return "operation cancelled due to the disk being full";
    case 55:
        return "remote/IPC call failed";
    case 56:
        return "cannot verify unset password";
    case 57:
        return "external account not linked to steam";
    case 58:
        return "PSN ticket invalid";
    case 59:
        return "external account already linked";
    case 60:
        return "sync conflict between remote and local files";
    case 61:
        return "new password is illegal";
    case 62:
        return "new value is the same as old value";
    case 63:
        return "2nd factor authentication failed";
    case 64:
        return "cannot use old password";
    case 65:
        return "invalid login auth code";
    case 66:
        return "no email for 2nd factor authentication";
    case 67:
        return "hardware not capable of IPT";
    case 68:
        return "IPT init error";
    case 69:
        return "restricted due to parental controls";
    case 70:
        return "facebook query failed";
    case 71:
        return "login denied due to exipred auth code";
    case 72:
        return "IP login restriction failed";
    case 73:
        return "account locked down";
    case 74:
        return "account logon denied verified email required";
    case 75:
        return "no matching URL";
    case 76:
        return "bad response";
    case 77:
        return "password re-entry required";
    case 78:
        return "value is out of range";
    case 79:
        return "unexpected error";
    case 80:
        return "service disabled";
    case 81:
        return "submitted files to CEG are invalid";
    case 82:
        return "device is restricted from action";
    case 83:
        return "region restrictions prevented action";
    case 84:
        return "temporary rate limit exceeded";
    case 85:
        return "two-factor authetication required for login";
    case 86:
        return "item deleted";
    case 87:
        return "account login denied, throttled";
    case 88:
        return "two-factor code mismatched";
    case 89:
        return "two-factor activation code mismatched";
    case 90:
        return "account associated to multiple partners";
    case 91:
        return "data not modified";
    case 92:
        return "no mobile device associated with account";
    case 93:
        return "time not synced correctly";
    case 94:
        return "sms code validation failed";
    case 95:
        return "account limit exceeded for resource";
    case 96:
        return "account activity limit exceeded";
    case 97:
        return "phone activity limited exceeded";
    case 98:
        return "must refund to wallet instead of payment method";
    case 99:
        return "email sending failed";
    case 100:
        return "action cannot be performed until payment has settled";
    case 101:
        return "valid captcha required";
    case 102:
        return "game server login token has been banned";
    case 103:
        return "game server owner denied";
    case 104:
        return "invalid item type";
    case 105:
        return "IP banned from action";
    case 106:
        return "game server login token expired";
    case 107:
        return "insufficient wallet funds for action";
    case 108:
        return "too many actions pending";
    case 109:
        return "no site licenses found";
    case 110:
        return "WG network send size exceeded";
    case 111:
        return "the user is not mutually friends";
    case 112:
        return "the user is limited";
    case 113:
        return "item can't be removed";
    case 114:
        return "account has been deleted";
    case 115:
        return "A license for this already exists, but cancelled";
    case 116:
        return "access is denied because of a community cooldown (probably from support profile data resets)";
    case 117:
        return "No launcher was specified, but a launcher was needed to choose correct realm for operation.";
    case 118:
        return "User must agree to china SSA or global SSA before login";
    case 119:
        return "The specified launcher type is no longer supported; the user should be directed elsewhere";
    case 120:
        return "The user's realm does not match the realm of the requested resource";
    case 121:
        return "signature check did not match";
    case 122:
        return "Failed to parse input";
    case 123:
        return "account does not have a verified phone number";
    case 124:
        return "user device doesn't have enough battery charge currently to complete the action";
    case 125:
        return "The operation requires a charger to be plugged in, which wasn't present";
    case 126:
        return "Cached credential was invalid - user must reauthenticate";
    // There is no case for 127, so it yields nothing here and error_for_steam_result falls back to
    // the numeric message.
    case 128:
        return "The data being accessed is not supported by this API";
    case 129:
        return "Reached the maximum size of the family";
    case 130:
        return "The local data for the offline mode cache is insufficient to login";
    case 131:
        return "retry the operation later";
    // Every unlisted code, positive or negative, ends here, so callers must handle the empty
    // result and not assume that every failure has text.
    default:
        return std::nullopt;
    }
}

// Builds the error in two independent steps: the category comes only from the switch below and the
// wording only from steam_result_text. A code can therefore have text yet stay unknown, as 37
// does. Example: 15 gives not_owned with "Steam returned: access denied".
HelperError error_for_steam_result(std::int32_t result) {
    // Any code not named in the switch keeps this category, including codes that have text.
    HelperErrorCode code = HelperErrorCode::unknown;
    switch (result) {
    // Codes meaning Steam cannot be reached or that no user is signed in share one category, so
    // the caller handles all three the same way.
    case 3:  // no connection
    case 20: // service unavailable
    case 21: // not logged on
        code = HelperErrorCode::steam_not_running;
        break;
    // Both refusal codes are treated as the user not owning the item; the commands tests expect 15
    // on a download callback to surface as not_owned.
    case 15: // access denied
    case 24: // insufficient privilege
        code = HelperErrorCode::not_owned;
        break;
    // Code 16 is the only code mapped to timeout.
    case 16:
        code = HelperErrorCode::timeout;
        break;
    // These codes point at the requested item itself; the tests expect 26 on a subscribe to become
    // item_invalid.
    case 8:  // invalid parameter
    case 9:  // file not found
    case 26: // access revoked
        code = HelperErrorCode::item_invalid;
        break;
    default:
        break;
    }
    // Example: 4 has no text, so the result is unknown with "Steam returned: unrecognised result
    // code 4", the code printed in decimal.
    const auto text = steam_result_text(result);
    if (!text) {
        return {code, fmt::format("Steam returned: unrecognised result code {}", result)};
    }
    return {code, fmt::format("Steam returned: {}", *text)};
}

// Yields unknown with "Steam returned: IO failure", because 37 has text but no category.
// pump_callbacks uses it whenever a completed call carries the I/O-failure flag, whatever its
// result code.
HelperError io_failure_error() {
    return error_for_steam_result(37);
}

} // namespace varrow
