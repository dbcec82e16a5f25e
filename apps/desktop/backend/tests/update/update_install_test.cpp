#include "config/build_settings.hpp"
#include "fakes/http_test_server.hpp"
#include "support/package_bomb.hpp"
#include "support/run_task.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "support/test_signer.hpp"
#include "update/update_check.hpp"
#include "update/updates.hpp"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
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

// The started program leaves a mark beside itself, so a test sees that it ran.
std::string good_package() {
    return testing::gzip(
        TarBuilder()
            .file("vextral_desktop", "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n", 0755)
            .file("varrow", "#!/bin/sh\n", 0755)
            .file("resources/page.txt", "new")
            .finish());
}

// The two programs and `extra` entries, signed as 0.2.0 by `signer`.
std::string package_with(const std::function<void(TarBuilder&)>& extra) {
    TarBuilder tar;
    tar.file("vextral_desktop", "x", 0755).file("varrow", "x", 0755);
    extra(tar);
    return testing::gzip(tar.finish());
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

// Everything in the folder that holds the install tree and the data folder, by relative path, so a
// refused update shows it changed nothing and put nothing beside the tree.
std::vector<std::string> listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What the update host serves, changeable per test.
struct ServedRelease {
    std::string version = "0.2.0";
    std::string package = good_package();
    std::string signature;
    std::optional<std::uint64_t> size;
    FakeHttpResponse package_response() const {
        return FakeHttpResponse::with_status(200).with_body(package);
    }
    [[nodiscard]] std::string path() const {
        return fmt::format("/downloads/preview/{0}/skelvane-{0}.tar.gz", version);
    }
};

std::string manifest(const ServedRelease& release) {
    return fmt::format(
        R"({{"version":"{}","platforms":{{"linux-x86_64":{{"url":"https://{}{}","signature":"{}","size":{}}}}}}})",
        release.version, update_host, release.path(), release.signature,
        release.size ? std::to_string(*release.size) : std::string("null"));
}

// Waits, on the runtime, until the newest value published on `receiver` satisfies `done`, and
// answers it: the test reads what the program published, never a state still being changed.
template <class T, class P> T wait_for(Runtime& runtime, WatchReceiver<T> receiver, P done) {
    auto waiting = [](WatchReceiver<T> receiver_argument, P done_argument) -> Task<T> {
        WatchReceiver<T> changes = std::move(receiver_argument);
        const P satisfied = std::move(done_argument);
        for (;;) {
            auto value = changes.borrow_and_update();
            if (satisfied(value) || !co_await changes.changed()) {
                co_return value;
            }
        }
    };
    return testing::run_task(runtime, waiting(std::move(receiver), std::move(done)));
}

// An install tree (a folder `tree` under a scratch folder that also holds the data folder), a
// signer, and an update host on loopback serving a signed 0.2.0.
class UpdateBench {
public:
    explicit UpdateBench(std::function<FakeHttpResponse(const ServedRelease&)> package_response = {})
        : test_(with_data_folder(scratch_ / "data")) {
        std::filesystem::create_directories(scratch_ / "data");
        release_.signature = signer_.sign(release_.package, {});
        release_.size = release_.package.size();
        install_running_version(root());
        auto certificate = testing::make_test_certificate({update_host});
        if (!certificate) {
            ADD_FAILURE() << certificate.error();
            return;
        }
        server_ = FakeHttpServer::start_tls(
            [this, package_response](const FakeHttpRequest& request) {
                std::lock_guard lock(mutex_);
                if (request.target == release_.path()) {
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
        settings_ = updater_settings(config);
        settings_.test_trust = HttpTestTrust{
            certificate->certificate_pem, {fmt::format("{}:443:127.0.0.1:{}", update_host, server_->port())}};
        settings_.limits.idle_timeout = 300ms;
        settings_.limits.progress_interval = 0ms;
        settings_.installer = platform::make_update_installer(root(), false);
        settings_.end_program = [this] { ended_.set_value(); };
    }

    // Settings to change before the first check.
    UpdaterSettings& settings() { return settings_; }

    template <class F> void change_release(F&& change) {
        std::lock_guard lock(mutex_);
        change(release_);
    }
    [[nodiscard]] const TestSigner& signer() const { return signer_; }
    [[nodiscard]] Updates& updates() {
        if (!updates_) {
            updates_ = std::make_shared<Updates>(first_update_status("0.1.4", true), std::move(settings_));
            test_.app().store().manage(updates_);
        }
        return *updates_;
    }
    [[nodiscard]] TestApp& test() { return test_; }
    [[nodiscard]] std::filesystem::path root() const { return scratch_ / "tree"; }
    [[nodiscard]] std::filesystem::path data() const { return scratch_ / "data"; }
    [[nodiscard]] const std::filesystem::path& scratch() const { return scratch_.path(); }

    // Starts a check and waits for its outcome.
    UpdateStatus check() {
        auto receiver = updates().subscribe(test_.runtime().executor());
        (void)start_update_check(test_.app(), test_.host(), updates());
        return wait_for(test_.runtime(), std::move(receiver),
                        [](const UpdateStatus& status) { return !is_update_busy(status.state); });
    }

    // Applies the offered release and waits for the attempt to end: for a failure, the end of its
    // operation (published after the failed status); for a success, the program told to end (after
    // the operation's end).
    UpdateStatus apply(const std::string& release_id) {
        auto operations = test_.state().operations->subscribe(test_.runtime().executor());
        auto applied = apply_update(test_.app(), test_.host(), updates(), release_id);
        if (!applied) {
            ADD_FAILURE() << applied.error().message;
            return update_status_snapshot(updates());
        }
        const auto finished = wait_for(
            test_.runtime(), std::move(operations), [](const std::optional<OperationStatus>& status) {
                return status && status->kind == "applicationUpdate" && status->state != "running";
            });
        if (finished && finished->state == "done") {
            if (ended_signal_.wait_for(20s) != std::future_status::ready) {
                ADD_FAILURE() << "the program was not told to end";
            }
        }
        return update_status_snapshot(updates());
    }

    UpdateStatus check_and_apply() {
        const auto checked = check();
        if (checked.state != "available") {
            ADD_FAILURE() << "check ended " << checked.state << ": " << checked.message;
            return checked;
        }
        return apply(checked.release->release_id);
    }

    [[nodiscard]] bool ended() const { return ended_signal_.wait_for(0s) == std::future_status::ready; }
    [[nodiscard]] std::filesystem::path running_version() const {
        return std::filesystem::read_symlink(root() / "current");
    }
    [[nodiscard]] std::optional<OperationStatus> operation() { return test_.state().operations->current(); }

private:
    TempDir scratch_;
    TestSigner signer_;
    TestApp test_;
    std::mutex mutex_;
    ServedRelease release_;
    std::unique_ptr<FakeHttpServer> server_;
    UpdaterSettings settings_;
    std::shared_ptr<Updates> updates_;
    std::promise<void> ended_;
    std::shared_future<void> ended_signal_ = ended_.get_future().share();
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
    // The user's copy of Valve's library beside the running helper.
    testing::write_text(bench.root() / "versions/0.1.4/libsteam_api.so", "steam");
    const auto status = bench.check_and_apply();
    EXPECT_EQ(status.state, "installing");
    EXPECT_EQ(status.message, "Installing the verified update. Skelvane will restart\u2026");
    EXPECT_FALSE(status.cancellable);
    EXPECT_TRUE(bench.ended());
    EXPECT_EQ(bench.running_version(), "versions/0.2.0");
    EXPECT_EQ(testing::read_text(bench.root() / "current/resources/page.txt"), "new");
    EXPECT_EQ(testing::read_text(bench.root() / "current/libsteam_api.so"), "steam");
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
    const auto operation = bench.operation();
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->kind, "applicationUpdate");
    EXPECT_EQ(operation->state, "done");
    EXPECT_EQ(operation->message, "Update installed; Skelvane is restarting");
}

// After the switch the new version and the one it replaced stay (the way back); older ones go.
TEST(UpdateInstall, SwitchKeepsTheNewAndThePreviousVersionOnly) {
    UpdateBench bench;
    for (const char* old : {"0.1.2", "0.1.3"}) {
        testing::write_text(bench.root() / "versions" / old / "vextral_desktop", "older");
    }
    testing::write_text(bench.root() / "versions/notes.txt", "not a version");
    ASSERT_EQ(bench.check_and_apply().state, "installing");
    ASSERT_TRUE(wait_for_file(bench.root() / "versions/0.2.0/started"));
    EXPECT_EQ(listing(bench.root() / "versions"),
              (std::vector<std::string>{"0.1.4", "0.1.4/varrow", "0.1.4/vextral_desktop", "0.2.0",
                                        "0.2.0/resources", "0.2.0/resources/page.txt", "0.2.0/started",
                                        "0.2.0/varrow", "0.2.0/vextral_desktop", "notes.txt"}));
}

// At start, what killed attempts left goes, but never while an attempt (of any process: the lock
// is the file system's) is filling its staging folder.
TEST(UpdateInstall, LeftoversOfKilledAttemptsGoOnlyWhileNoAttemptRuns) {
    TempDir scratch;
    const auto root = scratch / "tree";
    install_running_version(root);
    const auto killed_staging = root / "versions/.staging-killed12";
    testing::write_text(killed_staging / "vextral_desktop", "half");
    std::filesystem::create_directory_symlink("versions/0.1.4", root / ".current-killed12");
    const auto kept = listing(root);

    const std::string package = good_package();
    auto running = platform::make_update_installer(root, false);
    auto prepared = running->prepare(
        platform::PackageInstall{
            std::span(reinterpret_cast<const unsigned char*>(package.data()), package.size()), "0.2.0"},
        {});
    ASSERT_TRUE(prepared) << prepared.error().reason;
    std::filesystem::path staging;
    for (const auto& entry : std::filesystem::directory_iterator(root / "versions")) {
        staging = entry.path().filename().string().starts_with(".staging-") ? entry.path() : staging;
    }
    ASSERT_FALSE(staging.empty());
    // The attempt cleared the old leftovers before it began.
    EXPECT_FALSE(std::filesystem::exists(killed_staging));

    testing::write_text(killed_staging / "vextral_desktop", "half");
    auto starting = platform::make_update_installer(root, false);
    EXPECT_EQ(starting->remove_abandoned_staging(), 0);
    EXPECT_TRUE(std::filesystem::exists(staging / "vextral_desktop"))
        << "a running attempt's folder was removed";
    EXPECT_TRUE(std::filesystem::exists(killed_staging));

    prepared->reset();
    EXPECT_FALSE(std::filesystem::exists(staging));
    std::filesystem::create_directory_symlink("versions/0.1.4", root / ".current-killed12");
    EXPECT_EQ(starting->remove_abandoned_staging(), 2);
    auto left = kept;
    std::erase_if(left, [](const std::string& name) { return name.find("killed1") != std::string::npos; });
    EXPECT_EQ(listing(root), left);
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.1.4");
}

// The clearing at start removes only what an attempt names itself, by the exact form of its names
// and the type it makes them with; what a user keeps under a similar name stays.
TEST(UpdateInstall, LeftoversAreOnlyWhatAnAttemptNamesItself) {
    TempDir scratch;
    const auto root = scratch / "tree";
    install_running_version(root);
    testing::write_text(scratch / "mine/notes.txt", "the user's");
    enum class Make { folder, file, link_to_folder, link_to_version };
    struct Row {
        const char* name;
        std::filesystem::path path;
        Make make;
        bool removed;
    } rows[] = {
        {"a staging folder", "versions/.staging-abcd1234", Make::folder, true},
        {"a replaced version set aside", "versions/.staging-old-abcd1234", Make::folder, true},
        {"an unrenamed new link", ".current-abcd1234", Make::link_to_version, true},
        {"a user's notes folder", "versions/.staging-notes", Make::folder, false},
        {"a suffix one too long", "versions/.staging-abcd12345", Make::folder, false},
        {"a suffix in capitals", "versions/.staging-ABCD1234", Make::folder, false},
        {"a staging name that is a link to the user's folder", "versions/.staging-efgh5678",
         Make::link_to_folder, false},
        {"a staging name that is a file", "versions/.staging-ijkl9012", Make::file, false},
        {"a new-link name that is a folder", ".current-mnop3456", Make::folder, false},
        {"a new-link name that is a file", ".current-qrst7890", Make::file, false},
        {"a user's link beside current", ".current-notes", Make::link_to_version, false},
    };
    int expected = 0;
    for (const auto& row : rows) {
        const auto path = root / row.path;
        switch (row.make) {
        case Make::folder:
            testing::write_text(path / "inside", "x");
            break;
        case Make::file:
            testing::write_text(path, "x");
            break;
        case Make::link_to_folder:
            std::filesystem::create_directory_symlink(scratch / "mine", path);
            break;
        case Make::link_to_version:
            std::filesystem::create_directory_symlink("versions/0.1.4", path);
            break;
        }
        expected += row.removed ? 1 : 0;
    }
    EXPECT_EQ(platform::make_update_installer(root, false)->remove_abandoned_staging(), expected);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(root / row.path)), !row.removed);
    }
    EXPECT_EQ(testing::read_text(scratch / "mine/notes.txt"), "the user's");
    EXPECT_EQ(std::filesystem::read_symlink(root / "current"), "versions/0.1.4");
}

TEST(UpdateInstall, BadInputIsRefusedWithNothingInstalled) {
    const auto tampered = [](ServedRelease& release) { release.package[release.package.size() / 2] ^= 0x01; };
    // A package signed with the right key whose content is hostile or too large.
    const auto signed_package = [](UpdateBench& bench, std::string package) {
        const auto signature = bench.signer().sign(package, {});
        bench.change_release([&](ServedRelease& r) {
            r.package = package;
            r.signature = signature;
            r.size = package.size();
        });
    };
    // The same package fails the same way every time: no retry offered, the running version named.
    const auto refused = [](std::string_view what) {
        return fmt::format(
            "The update package was refused: {}. Skelvane stays at 0.1.4; the next release will "
            "be offered when it is published.",
            what);
    };
    const std::string outside = refused("it holds an entry that could reach outside its folder");
    const std::string signature_invalid =
        "The update signature or signed version is invalid. Nothing was installed.";
    struct Case {
        const char* name;
        std::function<void(UpdateBench&)> arrange;
        std::function<FakeHttpResponse(const ServedRelease&)> package_response;
        std::string code;
        std::string message;
        bool retryable = true;
    } cases[] = {
        {"one byte changed",
         [&](UpdateBench& bench) { bench.change_release(tampered); },
         {},
         "update_signature_invalid",
         signature_invalid},
        {"signed as an older version",
         [](UpdateBench& bench) {
             const auto signature = bench.signer().sign(
                 good_package(), options([](auto& o) { o.trusted_comment = "version:0.1.9"; }));
             bench.change_release([&](ServedRelease& release) { release.signature = signature; });
         },
         {},
         "update_signature_invalid",
         signature_invalid},
        {"signed by another key",
         [](UpdateBench& bench) {
             const TestSigner other;
             const auto signature = other.sign(good_package(), {});
             bench.change_release([&](ServedRelease& release) { release.signature = signature; });
         },
         {},
         "update_signature_invalid",
         signature_invalid},
        {"garbled signature",
         [](UpdateBench& bench) { bench.change_release([](ServedRelease& r) { r.signature = "AAAA"; }); },
         {},
         "update_signature_invalid",
         signature_invalid},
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
         [&](UpdateBench& bench) {
             signed_package(bench, package_with([](TarBuilder& tar) { tar.file("../../escaped", "x"); }));
         },
         {},
         "update_install_failed",
         outside,
         false},
        {"signed archive with chained links",
         [&](UpdateBench& bench) {
             signed_package(bench, package_with([](TarBuilder& tar) {
                                tar.folder("d").symlink("d/up", "..").symlink("escape", "d/up/../../escaped");
                            }));
         },
         {},
         "update_install_failed",
         outside,
         false},
        {"signed archive making a link through a link",
         [&](UpdateBench& bench) {
             signed_package(bench, package_with([](TarBuilder& tar) {
                                tar.folder("a").symlink("a/b", "..").symlink("a/b/escaped", "..");
                            }));
         },
         {},
         "update_install_failed",
         outside,
         false},
        {"signed archive cut short",
         [&](UpdateBench& bench) {
             const auto whole = good_package();
             signed_package(bench, whole.substr(0, whole.size() / 2));
         },
         {},
         "update_install_failed",
         refused("it is damaged or cut short"),
         false},
        {"signed compression bomb",
         [&](UpdateBench& bench) { signed_package(bench, testing::bomb_package(1'200'000'000)); },
         {},
         "update_install_failed",
         refused("it unpacks to more than a release package may hold"),
         false},
        {"signed archive without the programs",
         [&](UpdateBench& bench) {
             signed_package(bench, testing::gzip(TarBuilder().file("readme", "x").finish()));
         },
         {},
         "update_install_failed",
         refused("it does not hold both of Skelvane's programs"),
         false},
        {"an install tree that cannot be written",
         [](UpdateBench& bench) {
             // A file where the versions folder belongs (file modes would not stop root).
             std::filesystem::remove_all(bench.root() / "versions");
             testing::write_text(bench.root() / "versions", "in the way");
         },
         {},
         "update_install_failed",
         "The update could not be written to Skelvane's install folder. Free some disk space or check the "
         "folder's permissions, then retry. Skelvane stays at 0.1.4."},
        {"the release is the version the tree already uses",
         [](UpdateBench& bench) {
             // This program runs 0.1.4 while `current` was switched to 0.2.0 beside it.
             testing::write_text(bench.root() / "versions/0.2.0/vextral_desktop", "new");
             std::filesystem::remove(bench.root() / "current");
             std::filesystem::create_directory_symlink("versions/0.2.0", bench.root() / "current");
         },
         {},
         "update_install_failed",
         "Skelvane 0.2.0 is already installed. Start Skelvane again to use it.",
         false},
        {"a program that does not run from an install tree",
         [](UpdateBench& bench) { bench.settings().installer = nullptr; },
         {},
         "update_install_failed",
         "This copy of Skelvane does not run from an installed release, so it cannot update itself. Install "
         "the release package to get updates.",
         false},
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
        const auto before = listing(bench.scratch());
        const auto in_use = bench.running_version();
        const auto status = bench.check_and_apply();
        EXPECT_EQ(status.state, "error");
        ASSERT_TRUE(status.error);
        EXPECT_EQ(status.error->code, c.code);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.error->retryable, c.retryable);
        EXPECT_EQ(bench.running_version(), in_use);
        // A failure a retry may mend keeps the release on offer; a refusal withdraws it.
        EXPECT_EQ(status.release.has_value(), c.retryable);
        EXPECT_FALSE(bench.ended());
        // Nothing written before the point of no return, nothing left of the new version, nothing
        // beside the tree.
        EXPECT_EQ(listing(bench.scratch()), before);
        EXPECT_FALSE(std::filesystem::exists(bench.scratch().parent_path() / "escaped"));
        const auto operation = bench.operation();
        ASSERT_TRUE(operation);
        EXPECT_EQ(operation->state, "error");
        EXPECT_EQ(operation->error, status.error);
    }
}

// A refused package is not offered again in this run: the check that finds the same package says
// the refusal again instead of offering it (its promise was the next release), while a newer
// release, or the same version published anew with a whole package, is offered as usual.
TEST(UpdateInstall, RefusedPackageIsNotOfferedAgainButTheNextOneIs) {
    UpdateBench bench;
    const auto serve = [&bench](std::string version, std::string package) {
        const auto signature =
            bench.signer().sign(package, options([&](auto& o) { o.trusted_comment = "version:" + version; }));
        bench.change_release([&](ServedRelease& r) {
            r.version = version;
            r.package = package;
            r.signature = signature;
            r.size = package.size();
        });
    };
    const auto whole = good_package();
    serve("0.2.0", whole.substr(0, whole.size() / 2));
    const auto first = bench.check();
    ASSERT_EQ(first.state, "available");
    const auto refused = bench.apply(first.release->release_id);
    ASSERT_EQ(refused.state, "error");
    ASSERT_TRUE(refused.error);
    EXPECT_FALSE(refused.error->retryable);
    EXPECT_FALSE(refused.release) << "no offer of the refused release";
    // The installer's own reason is kept for the details, never in the words.
    ASSERT_TRUE(refused.error_detail);
    EXPECT_TRUE(refused.error_detail->starts_with("the package could not be unpacked"))
        << *refused.error_detail;
    EXPECT_EQ(refused.message.find("unpacked"), std::string::npos);
    EXPECT_EQ(
        apply_update(bench.test().app(), bench.test().host(), bench.updates(), first.release->release_id)
            .error()
            .code,
        "update_not_available");

    for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(again);
        const auto checked = bench.check();
        EXPECT_EQ(checked.state, "error");
        EXPECT_FALSE(checked.release);
        EXPECT_EQ(checked.message, refused.message);
        EXPECT_EQ(checked.error, refused.error);
        EXPECT_EQ(checked.last_checked_at, unix_seconds(bench.test().host().clock().wall_now()))
            << "the check itself succeeded";
        std::lock_guard lock(bench.updates().mutex);
        EXPECT_FALSE(bench.updates().held_release);
    }

    serve("0.3.0", whole);
    const auto newer = bench.check();
    ASSERT_EQ(newer.state, "available");
    EXPECT_EQ(newer.release->version, "0.3.0");
    EXPECT_FALSE(newer.error);

    serve("0.2.0", whole);
    const auto mended = bench.check();
    ASSERT_EQ(mended.state, "available");
    EXPECT_EQ(mended.release->version, "0.2.0");
    const auto installed = bench.apply(mended.release->release_id);
    EXPECT_EQ(installed.state, "installing");
    EXPECT_EQ(bench.running_version(), "versions/0.2.0");
}

// The player is told what runs now: while the signature is checked and while the package is
// unpacked, each in its own words, and the attempt can still be cancelled in both.
TEST(UpdateInstall, EachStepSaysWhatItDoes) {
    UpdateBench bench;
    std::mutex mutex;
    std::map<UpdateStep, UpdateStatus> seen;
    bench.settings().step_started = [&](UpdateStep step) {
        auto status = update_status_snapshot(bench.updates());
        std::lock_guard lock(mutex);
        seen.emplace(step, std::move(status));
    };
    const auto status = bench.check_and_apply();
    EXPECT_EQ(status.state, "installing");
    std::lock_guard lock(mutex);
    struct Row {
        UpdateStep step;
        std::string state;
        std::string message;
        bool cancellable;
    } rows[] = {
        {UpdateStep::download, "downloading",
         "Downloading the update. Skelvane will restart after installation.", true},
        {UpdateStep::signature_check, "verifying", "Verifying the update signature\u2026", true},
        {UpdateStep::unpack, "verifying", "Unpacking the update and checking its files\u2026", true},
        {UpdateStep::last_step, "installing", "Installing the verified update. Skelvane will restart\u2026",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        ASSERT_TRUE(seen.contains(row.step));
        EXPECT_EQ(seen.at(row.step).state, row.state);
        EXPECT_EQ(seen.at(row.step).message, row.message);
        EXPECT_EQ(seen.at(row.step).cancellable, row.cancellable);
    }
}

// Past the switch only the start of the new program failed: the player is told the new version is
// in place and to start Skelvane, not that the update failed or should be retried.
TEST(UpdateInstall, NewVersionThatWillNotStartIsReportedInstalled) {
    UpdateBench bench;
    // Executable, but no program the system can run.
    const auto package = testing::gzip(TarBuilder()
                                           .file("vextral_desktop", "not a program", 0755)
                                           .file("varrow", "#!/bin/sh\n", 0755)
                                           .finish());
    const auto signature = bench.signer().sign(package, {});
    bench.change_release([&](ServedRelease& release) {
        release.package = package;
        release.signature = signature;
        release.size = package.size();
    });
    const auto status = bench.check_and_apply();
    EXPECT_EQ(status.state, "error");
    ASSERT_TRUE(status.error);
    EXPECT_EQ(*status.error, (CommandError{"update_install_failed",
                                           "Skelvane 0.2.0 is installed but could not be started. Start "
                                           "Skelvane again to use it.",
                                           false}));
    EXPECT_EQ(bench.running_version(), "versions/0.2.0");
    EXPECT_FALSE(bench.ended());
}

// An exception anywhere in an attempt ends it like any failure, with the step's message, instead
// of leaving the status busy for the rest of the run.
TEST(UpdateInstall, AnExceptionInAnyStepEndsTheAttemptAsFailed) {
    struct Case {
        UpdateStep step;
        std::string code;
        std::string message;
    } cases[] = {
        {UpdateStep::fetch_manifest, "update_network", "The update check failed. Try again later."},
        {UpdateStep::read_manifest, "update_manifest_invalid", "The update metadata could not be verified."},
        {UpdateStep::game_check, "update_install_failed", "Could not check whether DayZ is running."},
        {UpdateStep::download, "update_network",
         "The update download was interrupted. Retry to download it again."},
        {UpdateStep::signature_check, "update_signature_invalid", "Could not verify this package."},
        {UpdateStep::unpack, "update_install_failed",
         "The update could not be unpacked, and nothing was installed. Retry the update."},
        {UpdateStep::last_step, "update_install_failed",
         "The update could not be finished. Retry the update."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        UpdateBench bench;
        bench.settings().step_started = [step = c.step](UpdateStep now) {
            if (now == step) {
                throw std::runtime_error("injected");
            }
        };
        const auto before = listing(bench.scratch());
        const bool in_check = c.step == UpdateStep::fetch_manifest || c.step == UpdateStep::read_manifest;
        const auto status = in_check ? bench.check() : bench.check_and_apply();
        EXPECT_EQ(status.state, "error");
        ASSERT_TRUE(status.error);
        EXPECT_EQ(status.error->code, c.code);
        EXPECT_EQ(status.message, c.message);
        EXPECT_FALSE(bench.ended());
        EXPECT_EQ(bench.running_version(), "versions/0.1.4");
        EXPECT_EQ(listing(bench.scratch()), before);
        if (!in_check) {
            const auto operation = bench.operation();
            ASSERT_TRUE(operation);
            EXPECT_EQ(operation->state, "error");
            EXPECT_EQ(operation->error, status.error);
        }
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
    std::promise<void> downloading;
    std::atomic<bool> announced{false};
    bench.settings().step_started = [&](UpdateStep step) {
        if (step == UpdateStep::download && !announced.exchange(true)) {
            downloading.set_value();
        }
    };
    const auto checked = bench.check();
    ASSERT_EQ(checked.state, "available");
    auto operations = bench.test().state().operations->subscribe(bench.test().runtime().executor());
    const auto applied =
        apply_update(bench.test().app(), bench.test().host(), bench.updates(), checked.release->release_id);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->cancellable);
    EXPECT_EQ(applied->state, "downloading");
    downloading.get_future().wait();
    ASSERT_TRUE(cancel_update(bench.updates(), applied->update_id));
    (void)wait_for(
        bench.test().runtime(), std::move(operations),
        [](const std::optional<OperationStatus>& status) { return status && status->state != "running"; });
    const auto cancelled = update_status_snapshot(bench.updates());
    EXPECT_EQ(cancelled.state, "cancelled");
    EXPECT_EQ(cancelled.error->code, "update_cancelled");
    EXPECT_EQ(cancelled.message, "Update cancelled. The installed version has not changed.");
    EXPECT_EQ(bench.running_version(), "versions/0.1.4");

    hold = false;
    const auto installed = bench.apply(checked.release->release_id);
    EXPECT_EQ(installed.state, "installing");
    EXPECT_EQ(bench.running_version(), "versions/0.2.0");
    EXPECT_TRUE(wait_for_file(bench.root() / "versions/0.2.0/started"));
    EXPECT_EQ(cancel_update(bench.updates(), installed.update_id),
              std::unexpected(
                  CommandError{"update_not_cancellable", "This update can no longer be cancelled.", false}));
}

// The unpacking is part of the attempt that can still be cancelled: a cancel while it runs stops it
// and removes what it had unpacked.
TEST(UpdateInstall, CancelWhileUnpackingRemovesTheUnpackedVersion) {
    UpdateBench bench;
    bench.settings().step_started = [&bench](UpdateStep step) {
        if (step == UpdateStep::unpack) {
            ASSERT_TRUE(cancel_update(bench.updates(), update_status_snapshot(bench.updates()).update_id));
        }
    };
    const auto before = listing(bench.scratch());
    const auto status = bench.check_and_apply();
    EXPECT_EQ(status.state, "cancelled");
    ASSERT_TRUE(status.error);
    EXPECT_EQ(status.error->code, "update_cancelled");
    EXPECT_EQ(bench.running_version(), "versions/0.1.4");
    EXPECT_EQ(listing(bench.scratch()), before);
}

TEST(UpdateInstall, CancellingTheOperationCancelsTheDownload) {
    UpdateBench bench([](const ServedRelease&) {
        return FakeHttpResponse::with_status(200).with_framing(FakeHttpResponse::Framing::no_answer);
    });
    std::promise<void> downloading;
    bench.settings().step_started = [&downloading](UpdateStep step) {
        if (step == UpdateStep::download) {
            downloading.set_value();
        }
    };
    const auto checked = bench.check();
    ASSERT_EQ(checked.state, "available");
    auto operations = bench.test().state().operations->subscribe(bench.test().runtime().executor());
    ASSERT_TRUE(
        apply_update(bench.test().app(), bench.test().host(), bench.updates(), checked.release->release_id));
    downloading.get_future().wait();
    const auto operation = bench.operation();
    ASSERT_TRUE(operation);
    ASSERT_TRUE(cancel_operation(*bench.test().state().operations, operation->operation_id));
    const auto finished = wait_for(
        bench.test().runtime(), std::move(operations),
        [](const std::optional<OperationStatus>& status) { return status && status->state != "running"; });
    ASSERT_TRUE(finished && finished->error);
    EXPECT_EQ(finished->error->code, "update_cancelled");
    const auto status = update_status_snapshot(bench.updates());
    EXPECT_EQ(status.state, "cancelled");
    EXPECT_EQ(status.error->code, "update_cancelled");
}

} // namespace
} // namespace vextral::desktop
