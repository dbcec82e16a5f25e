#pragma once

#include "clock.hpp"
#include "json_lines.hpp"
#include "steam_client.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varrow::testing {

struct FakeItem {
    std::uint32_t state = 0;
    std::optional<InstallInfo> install;
    std::optional<DownloadInfo> download_info;
    bool accept_download = true;
};

// A scripted Steam client: tests set items and queue callbacks; every call is recorded by name.
class FakeSteamClient final : public SteamClient {
public:
    std::optional<InitFailure> init_failure;
    bool owns_dayz = true;
    std::uint64_t steam_id_value = 76561198000000001ULL;
    std::string persona = "Survivor";
    std::map<std::uint64_t, FakeItem> items;
    // Ids whose subscribe or unsubscribe request Steam refuses with an invalid handle.
    std::set<std::uint64_t> refuse_requests;
    // When set, every request gets this handle (a handle reused by Steam).
    std::optional<ApiCall> fixed_handle;

    std::vector<std::string> calls;
    std::vector<std::pair<std::uint64_t, ApiCall>> requests; // subscribe and unsubscribe, in order

    // Delivered by the next run_frame.
    void queue(SteamCallback callback) { queued_.push_back(callback); }
    void answer(ApiCall call, std::int32_t result, bool io_failure = false) {
        queue(CallCompleted{call, result, io_failure});
    }
    [[nodiscard]] ApiCall handle_for(std::uint64_t workshop_id) const;

    std::expected<void, InitFailure> start() override;
    void shutdown() override { calls.emplace_back("shutdown"); }
    bool is_subscribed_app(std::uint32_t app_id) override;
    std::uint64_t steam_id() override;
    std::string persona_name() override;
    std::uint32_t item_state(std::uint64_t workshop_id) override { return items[workshop_id].state; }
    std::optional<InstallInfo> item_install_info(std::uint64_t workshop_id) override {
        return items[workshop_id].install;
    }
    ApiCall subscribe_item(std::uint64_t workshop_id) override;
    ApiCall unsubscribe_item(std::uint64_t workshop_id) override;
    bool download_item(std::uint64_t workshop_id, bool high_priority) override;
    std::optional<DownloadInfo> item_download_info(std::uint64_t workshop_id) override {
        return items[workshop_id].download_info;
    }
    void run_frame() override;
    std::optional<SteamCallback> next_callback() override;

private:
    ApiCall request(const char* name, std::uint64_t workshop_id);

    std::deque<SteamCallback> queued_;
    std::deque<SteamCallback> ready_;
    ApiCall next_handle_ = 100;
};

// A client for code that takes ownership (helper_main) while the test keeps the fake.
[[nodiscard]] std::unique_ptr<SteamClient> borrow(FakeSteamClient& fake);

// Time that moves only when slept on; `on_sleep` lets a test change Steam's answers as it passes.
class FakeClock final : public Clock {
public:
    TimePoint now() override { return TimePoint{} + elapsed; }
    void sleep_for(std::chrono::milliseconds duration) override {
        elapsed += duration;
        if (on_sleep) {
            on_sleep(elapsed);
        }
    }

    std::chrono::milliseconds elapsed{0};
    std::function<void(std::chrono::milliseconds)> on_sleep;
};

class RecordingEmitter final : public Emitter {
public:
    void emit(const Line& line) override { lines.push_back(serialize_line(line)); }
    std::vector<std::string> lines;
};

} // namespace varrow::testing
