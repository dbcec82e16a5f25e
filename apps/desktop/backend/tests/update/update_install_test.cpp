#include "config/build_settings.hpp"
#include "fakes/http_test_server.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "support/test_signer.hpp"
#include "update/update_check.hpp"
#include "update/updates.hpp"

#include <atomic>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

namespace vextral::desktop {
namespace {

// Signing options with one change from the defaults.
template <class F> testing::TestSigner::Options options(F change) {
    testing::TestSigner::Options chosen;
    change(chosen);
    return chosen;
}

using namespace std::chrono_literals;
using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::TarBuilder;
using testing::TempDir;
using testing::TestApp;
using testing::TestSigner;

const std::string update_host = build_settings::update_host;
const std::string package_path = "/downloads/preview/0.2.0/skelvane-0.2.0.tar.gz";

// The started program leaves a mark beside itself, so a test sees that it ran.
std::string good_package() {
    return testing::gzip(
        TarBuilder()
            .file("vextral_desktop", "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n", 0755)
            .file("varrow", "#!/bin/sh\n", 0755)
            .file("resources/page.txt", "new")
            .finish());
}

AppStateInit with_data_folder(const std::filesystem::path& folder) {
    AppStateInit init;
    init.data_dir = folder;
    return init;
}

// An install tree running 0.1.4: versions/0.1.4 and `current` naming it.
void install_running_version(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "versions/0.1.4");
    testing::write_text(root / "versions/0.1.4/vextral_desktop", "old");
    testing::write_text(root / "versions/0.1.4/varrow", "old");
    std::filesystem::create_directory_symlink("versions/0.1.4", root / "current");
}

// What the update host serves, changeable per test.
struct ServedRelease {
    std::string package = good_package();
    std::string signature;
    std::optional<std::uint64_t> size;
    FakeHttpResponse package_response() const {
        return FakeHttpResponse::with_status(200).with_body(package);
    }
};

std::string manifest(const ServedRelease& release) {
    return fmt::format(
        R"({{"version":"0.2.0","platforms":{{"linux-x86_64":{{"url":"https://{}{}","signature":"{}","size":{}}}}}}})",
        update_host, package_path, release.signature,
        release.size ? std::to_string(*release.size) : std::string("null"));
}

// An install tree, a data folder, a signer, and an update host on loopback serving a signed 0.2.0.
class UpdateBench {
public:
    explicit UpdateBench(std::function<FakeHttpResponse(const ServedRelease&)> package_response = {})
        : test_(with_data_folder(data_.path())) {
        release_.signature = signer_.sign(release_.package, {});
        release_.size = release_.package.size();
        install_running_version(root_.path());
        auto certificate = testing::make_test_certificate({update_host});
        if (!certificate) {
            ADD_FAILURE() << certificate.error();
            return;
        }
        server_ = FakeHttpServer::start_tls(
            [this, package_response](const FakeHttpRequest& request) {
                std::lock_guard lock(mutex_);
                if (request.target == package_path) {
                    return package_response ? package_response(release_) : release_.package_response();
                }
                return FakeHttpResponse::with_status(200).with_body(manifest(release_));
            },
            *certificate);
        if (!server_) {
            ADD_FAILURE() << "the update host did not start";
            return;
        }
        AppConfig config;
        config.updater.pubkey = signer_.public_key_base64();
        UpdaterSettings settings = updater_settings(config);
        settings.test_trust = HttpTestTrust{
            certificate->certificate_pem, {fmt::format("{}:443:127.0.0.1:{}", update_host, server_->port())}};
        settings.limits.idle_timeout = 300ms;
        settings.limits.progress_interval = 0ms;
        settings.installer = platform::make_update_installer(root_.path(), false);
        settings.end_program = [this] { ended = true; };
        updates_ = std::make_shared<Updates>(first_update_status("0.1.4", true), std::move(settings));
        test_.app().store().manage(updates_);
    }

    template <class F> void change_release(F&& change) {
        std::lock_guard lock(mutex_);
        change(release_);
    }
    [[nodiscard]] const TestSigner& signer() const { return signer_; }
    [[nodiscard]] Updates& updates() { return *updates_; }
    [[nodiscard]] TestApp& test() { return test_; }
    [[nodiscard]] const std::filesystem::path& root() const { return root_.path(); }
    [[nodiscard]] const std::filesystem::path& data() const { return data_.path(); }

    // Checks, then applies the offered release, and waits for the attempt to end.
    UpdateStatus check_and_apply() {
        (void)start_update_check(test_.app(), test_.host(), *updates_);
        const auto checked = settle();
        if (checked.state != "available") {
            ADD_FAILURE() << "check ended " << checked.state << ": " << checked.message;
            return checked;
        }
        auto applied = apply_update(test_.app(), test_.host(), *updates_, checked.release->release_id);
        if (!applied) {
            ADD_FAILURE() << applied.error().message;
            return checked;
        }
        return settle();
    }

    // Waits until the attempt ended: an idle state, or installing with the program told to end.
    UpdateStatus settle() {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            auto status = update_status_snapshot(*updates_);
            const bool done = !is_update_busy(status.state) || (status.state == "installing" && ended);
            if (done || std::chrono::steady_clock::now() > give_up) {
                return status;
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    [[nodiscard]] std::filesystem::path running_version() const {
        return std::filesystem::read_symlink(root_.path() / "current");
    }

    std::atomic<bool> ended{false};

private:
    TempDir root_;
    TempDir data_;
    TestSigner signer_;
    TestApp test_;
    std::mutex mutex_;
    ServedRelease release_;
    std::unique_ptr<FakeHttpServer> server_;
    std::shared_ptr<Updates> updates_;
};

bool wait_for_file(const std::filesystem::path& path) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(UpdateInstall, GoodPackageIsInstalledBesideTheRunningVersionAndStarted) {
    UpdateBench bench;
    const auto status = bench.check_and_apply();
    EXPECT_EQ(status.state, "installing");
    EXPECT_EQ(status.message, "Installing the verified update. Skelvane will restart\u2026");
    EXPECT_FALSE(status.cancellable);
    EXPECT_TRUE(bench.ended);
    EXPECT_EQ(bench.running_version(), "versions/0.2.0");
    EXPECT_EQ(testing::read_text(bench.root() / "current/resources/page.txt"), "new");
    EXPECT_EQ(testing::read_text(bench.root() / "versions/0.1.4/vextral_desktop"), "old");
    EXPECT_TRUE(wait_for_file(bench.root() / "versions/0.2.0/started"));
    const auto attempt = load_update_attempt(testing::read_text(bench.data() / "update-attempt.json"));
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->from_version, "0.1.4");
    EXPECT_EQ(attempt->target_version, "0.2.0");
    EXPECT_EQ(attempt->started_at, unix_seconds(bench.test().host().clock().wall_now()))
        << "the attempt is stamped with the host's wall clock";
    EXPECT_TRUE(std::filesystem::exists(bench.data() / "settings.json"));
    EXPECT_TRUE(std::filesystem::exists(bench.data() / "state.json"));
    const auto operation = bench.test().state().operations->current();
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->kind, "applicationUpdate");
    EXPECT_EQ(operation->state, "done");
    EXPECT_EQ(operation->message, "Installer started");
}

TEST(UpdateInstall, BadInputIsRefusedWithNothingInstalled) {
    const auto tampered = [](ServedRelease& release) { release.package[release.package.size() / 2] ^= 0x01; };
    struct Case {
        const char* name;
        std::function<void(UpdateBench&)> arrange;
        std::function<FakeHttpResponse(const ServedRelease&)> package_response;
        std::string code;
        std::string message;
    } cases[] = {
        {"one byte changed",
         [&](UpdateBench& bench) { bench.change_release(tampered); },
         {},
         "update_signature_invalid",
         "The update signature or signed version is invalid. Nothing was installed."},
        {"signed as an older version",
         [](UpdateBench& bench) {
             const auto signature = bench.signer().sign(
                 good_package(), options([](auto& o) { o.trusted_comment = "version:0.1.9"; }));
             bench.change_release([&](ServedRelease& release) { release.signature = signature; });
         },
         {},
         "update_signature_invalid",
         "The update signature or signed version is invalid. Nothing was installed."},
        {"signed by another key",
         [](UpdateBench& bench) {
             const TestSigner other;
             const auto signature = other.sign(good_package(), {});
             bench.change_release([&](ServedRelease& release) { release.signature = signature; });
         },
         {},
         "update_signature_invalid",
         "The update signature or signed version is invalid. Nothing was installed."},
        {"garbled signature",
         [](UpdateBench& bench) { bench.change_release([](ServedRelease& r) { r.signature = "AAAA"; }); },
         {},
         "update_signature_invalid",
         "The update signature or signed version is invalid. Nothing was installed."},
        {"size differs from the manifest",
         [](UpdateBench& bench) { bench.change_release([](ServedRelease& r) { r.size = *r.size + 1; }); },
         {},
         "update_incomplete",
         "Downloaded package size does not match the release."},
        {"download stalls",
         {},
         [](const ServedRelease& release) {
             return FakeHttpResponse::with_status(200)
                 .with_announced_length(release.package.size())
                 .with_piece(0ms, release.package.substr(0, 10))
                 .with_piece(5s, release.package.substr(10));
         },
         "update_timeout",
         "The download stopped responding. Retry to download it again."},
        {"signed archive reaching outside",
         [](UpdateBench& bench) {
             const auto evil = testing::gzip(TarBuilder()
                                                 .file("vextral_desktop", "x", 0755)
                                                 .file("varrow", "x", 0755)
                                                 .file("../../escaped", "x")
                                                 .finish());
             const auto signature = bench.signer().sign(evil, {});
             bench.change_release([&](ServedRelease& r) {
                 r.package = evil;
                 r.signature = signature;
                 r.size = evil.size();
             });
         },
         {},
         "update_install_failed",
         "Could not start the installer. Close DayZ and retry, or reinstall Skelvane."},
        {"signed archive without the programs",
         [](UpdateBench& bench) {
             const auto empty = testing::gzip(TarBuilder().file("readme", "x").finish());
             const auto signature = bench.signer().sign(empty, {});
             bench.change_release([&](ServedRelease& r) {
                 r.package = empty;
                 r.signature = signature;
                 r.size = empty.size();
             });
         },
         {},
         "update_install_failed",
         "Could not start the installer. Close DayZ and retry, or reinstall Skelvane."},
        {"DayZ is running",
         [](UpdateBench& bench) { bench.test().host().set_game_running(true); },
         {},
         "game_running",
         game_running_error().message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateBench bench(c.package_response);
        if (c.arrange) {
            c.arrange(bench);
        }
        const auto status = bench.check_and_apply();
        EXPECT_EQ(status.state, "error");
        ASSERT_TRUE(status.error);
        EXPECT_EQ(status.error->code, c.code);
        EXPECT_EQ(status.message, c.message);
        EXPECT_TRUE(status.release) << "a failed apply keeps the release on offer";
        EXPECT_FALSE(bench.ended);
        EXPECT_EQ(bench.running_version(), "versions/0.1.4");
        EXPECT_FALSE(std::filesystem::exists(bench.root() / "versions/0.2.0"));
        EXPECT_FALSE(std::filesystem::exists(bench.root().parent_path() / "escaped"));
        const auto operation = bench.test().state().operations->current();
        ASSERT_TRUE(operation);
        EXPECT_NE(operation->state, "running");
    }
}

TEST(UpdateInstall, CancelBeforeInstallingKeepsTheReleaseAndAllowsARetry) {
    std::atomic<bool> hold{true};
    UpdateBench bench([&hold](const ServedRelease& release) {
        if (hold) {
            return FakeHttpResponse::with_status(200).with_framing(FakeHttpResponse::Framing::no_answer);
        }
        return release.package_response();
    });
    (void)start_update_check(bench.test().app(), bench.test().host(), bench.updates());
    const auto checked = bench.settle();
    ASSERT_EQ(checked.state, "available");
    const auto applied =
        apply_update(bench.test().app(), bench.test().host(), bench.updates(), checked.release->release_id);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->cancellable);
    EXPECT_EQ(applied->state, "downloading");
    ASSERT_TRUE(cancel_update(bench.updates(), applied->update_id));
    const auto cancelled = bench.settle();
    EXPECT_EQ(cancelled.state, "cancelled");
    EXPECT_EQ(cancelled.error->code, "update_cancelled");
    EXPECT_EQ(cancelled.message, "Update cancelled. The installed version has not changed.");
    EXPECT_EQ(bench.running_version(), "versions/0.1.4");

    hold = false;
    const auto retried =
        apply_update(bench.test().app(), bench.test().host(), bench.updates(), checked.release->release_id);
    ASSERT_TRUE(retried) << retried.error().message;
    const auto installed = bench.settle();
    EXPECT_EQ(installed.state, "installing");
    EXPECT_EQ(bench.running_version(), "versions/0.2.0");
    EXPECT_EQ(cancel_update(bench.updates(), installed.update_id),
              std::unexpected(
                  CommandError{"update_not_cancellable", "This update can no longer be cancelled.", false}));
}

TEST(UpdateInstall, CancellingTheOperationCancelsTheDownload) {
    UpdateBench bench([](const ServedRelease&) {
        return FakeHttpResponse::with_status(200).with_framing(FakeHttpResponse::Framing::no_answer);
    });
    (void)start_update_check(bench.test().app(), bench.test().host(), bench.updates());
    const auto checked = bench.settle();
    ASSERT_EQ(checked.state, "available");
    ASSERT_TRUE(
        apply_update(bench.test().app(), bench.test().host(), bench.updates(), checked.release->release_id));
    const auto operation = bench.test().state().operations->current();
    ASSERT_TRUE(operation);
    ASSERT_TRUE(cancel_operation(*bench.test().state().operations, operation->operation_id));
    const auto status = bench.settle();
    EXPECT_EQ(status.state, "cancelled");
    EXPECT_EQ(status.error->code, "update_cancelled");
}

} // namespace
} // namespace vextral::desktop
