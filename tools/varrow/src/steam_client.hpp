#pragma once

#include "json_lines.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace varrow {

inline constexpr std::uint32_t dayz_app_id = 221100;

// Steam's item-state bits (ISteamUGC::GetItemState); other bits are ignored.
inline constexpr std::uint32_t item_state_subscribed = 1;
inline constexpr std::uint32_t item_state_installed = 4;
inline constexpr std::uint32_t item_state_needs_update = 8;
inline constexpr std::uint32_t item_state_downloading = 16;
inline constexpr std::uint32_t item_state_download_pending = 32;

// Steam's EResult value for success.
inline constexpr std::int32_t steam_result_ok = 1;

using ApiCall = std::uint64_t;
// k_uAPICallInvalid: Steam refused the request and no result will ever arrive for it.
inline constexpr ApiCall invalid_api_call = 0;

struct InitFailure {
    std::int32_t result = 0; // ESteamAPIInitResult
    std::string steam_text;  // Steam's own message, raw bytes up to the first zero byte
};

struct DownloadInfo {
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};

// Callback 703 with its call result fetched: the first field of every call result is its EResult.
struct CallCompleted {
    ApiCall call = invalid_api_call;
    std::int32_t result = 0;
    bool io_failure = false;
};

// Callback 3406 (DownloadItemResult_t).
struct DownloadItemResult {
    std::uint32_t app_id = 0;
    std::uint64_t workshop_id = 0;
    std::int32_t result = 0;
};

// Any callback this program has no use for, or one whose data was too short to read.
struct OtherCallback {
    std::int32_t id = 0;
};

using SteamCallback = std::variant<CallCompleted, DownloadItemResult, OtherCallback>;

// The one door between the helper logic and Steam. The shipped implementation calls the
// Steamworks flat API; tests use scripted stand-ins. Calls map one to one onto flat-API calls
// except `next_callback`, which also fetches a completed call's result and frees the callback.
class SteamClient {
public:
    virtual ~SteamClient() = default;

    // Points the API at DayZ (SteamAppId, SteamGameId), then SteamAPI_InitFlat and
    // SteamAPI_ManualDispatch_Init. On failure the API never started and must not be shut down.
    [[nodiscard]] virtual std::expected<void, InitFailure> start() = 0;
    virtual void shutdown() = 0;

    virtual bool is_subscribed_app(std::uint32_t app_id) = 0;
    virtual std::uint64_t steam_id() = 0;
    virtual std::string persona_name() = 0; // raw bytes

    virtual std::uint32_t item_state(std::uint64_t workshop_id) = 0;
    virtual std::optional<InstallInfo> item_install_info(std::uint64_t workshop_id) = 0; // folder raw
    virtual ApiCall subscribe_item(std::uint64_t workshop_id) = 0;
    virtual ApiCall unsubscribe_item(std::uint64_t workshop_id) = 0;
    virtual bool download_item(std::uint64_t workshop_id, bool high_priority) = 0;
    virtual std::optional<DownloadInfo> item_download_info(std::uint64_t workshop_id) = 0;

    virtual void run_frame() = 0;
    // The next queued callback, or none when the queue is empty. A completed call whose result
    // cannot be fetched comes back as OtherCallback.
    virtual std::optional<SteamCallback> next_callback() = 0;
};

} // namespace varrow
