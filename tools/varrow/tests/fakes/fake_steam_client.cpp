/*
 * FakeSteamClient answers the SteamClient interface from public fields that a test sets, and it
 * appends each call's name to `calls` so the test can check which calls were made and in what
 * order. Item queries and download_item look items up with map `operator[]`, so asking about an
 * unknown id inserts a default FakeItem. Subscribe and unsubscribe go through `request`, which
 * issues handles and records each (id, handle) pair. Callbacks that a test queues become visible
 * only after run_frame, and next_callback then hands them out in FIFO order. `borrow` wraps the
 * fake in a forwarding client, so code that takes ownership can hold it while the test keeps
 * inspecting the fake.
 */
#include "fakes/fake_steam_client.hpp"

namespace varrow::testing {

std::expected<void, InitFailure> FakeSteamClient::start() {
    calls.emplace_back("start");
    // The call is recorded before the failure check, so a failed start still appears in `calls` as
    // "start".
    if (init_failure) {
        return std::unexpected(*init_failure);
    }
    return {};
}

bool FakeSteamClient::is_subscribed_app(std::uint32_t app_id) {
    calls.emplace_back("is_subscribed_app");
    // Only the DayZ app id can ever be reported as owned; any other app id gives false whatever
    // `owns_dayz` holds.
    return app_id == dayz_app_id && owns_dayz;
}

std::uint64_t FakeSteamClient::steam_id() {
    calls.emplace_back("steam_id");
    return steam_id_value;
}

std::string FakeSteamClient::persona_name() {
    calls.emplace_back("persona_name");
    return persona;
}

// Returns the handle of the first recorded request for the id, so a test can answer it. A refused
// request is never recorded, so asking for its id gives invalid_api_call.
ApiCall FakeSteamClient::handle_for(std::uint64_t workshop_id) const {
    for (const auto& [id, call] : requests) {
        if (id == workshop_id) {
            return call;
        }
    }
    return invalid_api_call;
}

ApiCall FakeSteamClient::request(const char* name, std::uint64_t workshop_id) {
    calls.emplace_back(name);
    // A refused request is still named in `calls`, but it takes no handle and is not added to
    // `requests`.
    if (refuse_requests.contains(workshop_id)) {
        return invalid_api_call;
    }
    // Handles count up from 100: a first subscribe gets 100 and a following unsubscribe gets 101.
    // With `fixed_handle` set, every request gets that value and the counter stays where it was.
    const ApiCall call = fixed_handle ? *fixed_handle : next_handle_++;
    requests.emplace_back(workshop_id, call);
    return call;
}

ApiCall FakeSteamClient::subscribe_item(std::uint64_t workshop_id) {
    return request("subscribe_item", workshop_id);
}

ApiCall FakeSteamClient::unsubscribe_item(std::uint64_t workshop_id) {
    return request("unsubscribe_item", workshop_id);
}

bool FakeSteamClient::download_item(std::uint64_t workshop_id, bool high_priority) {
    calls.emplace_back(high_priority ? "download_item high" : "download_item normal");
    // An unknown id gets a default FakeItem, whose accept_download is true.
    return items[workshop_id].accept_download;
}

// Everything queued so far moves to ready in one step. A callback queued after this call stays
// hidden until the next run_frame, as if it arrived on a later frame.
void FakeSteamClient::run_frame() {
    while (!queued_.empty()) {
        ready_.push_back(queued_.front());
        queued_.pop_front();
    }
}

// Neither this nor run_frame is added to `calls`, so call lists in tests never include frame
// pumping.
std::optional<SteamCallback> FakeSteamClient::next_callback() {
    if (ready_.empty()) {
        return std::nullopt;
    }
    SteamCallback next = ready_.front();
    ready_.pop_front();
    return next;
}

namespace {

// Forwards every call to the referenced fake and owns nothing, so destroying it leaves the fake
// and its recordings intact.
class BorrowedClient final : public SteamClient {
public:
    explicit BorrowedClient(FakeSteamClient& fake) : fake_(fake) {}
    std::expected<void, InitFailure> start() override { return fake_.start(); }
    void shutdown() override { fake_.shutdown(); }
    bool is_subscribed_app(std::uint32_t app_id) override { return fake_.is_subscribed_app(app_id); }
    std::uint64_t steam_id() override { return fake_.steam_id(); }
    std::string persona_name() override { return fake_.persona_name(); }
    std::uint32_t item_state(std::uint64_t id) override { return fake_.item_state(id); }
    std::optional<InstallInfo> item_install_info(std::uint64_t id) override {
        return fake_.item_install_info(id);
    }
    ApiCall subscribe_item(std::uint64_t id) override { return fake_.subscribe_item(id); }
    ApiCall unsubscribe_item(std::uint64_t id) override { return fake_.unsubscribe_item(id); }
    bool download_item(std::uint64_t id, bool high) override { return fake_.download_item(id, high); }
    std::optional<DownloadInfo> item_download_info(std::uint64_t id) override {
        return fake_.item_download_info(id);
    }
    void run_frame() override { fake_.run_frame(); }
    std::optional<SteamCallback> next_callback() override { return fake_.next_callback(); }

private:
    FakeSteamClient& fake_;
};

} // namespace

// The returned client holds a reference, so the fake must outlive it.
std::unique_ptr<SteamClient> borrow(FakeSteamClient& fake) {
    return std::make_unique<BorrowedClient>(fake);
}

} // namespace varrow::testing
