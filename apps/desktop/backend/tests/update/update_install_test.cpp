#include "config/build_settings.hpp"
#include "fakes/http_test_server.hpp"
#include "support/child_process.hpp"
#include "support/elf_programs.hpp"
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
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace vextral::desktop {
namespace {

// Signing options with one change from the defaults.
template <class F> testing::TestSigner::Options signer_options(F change) {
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

// The first lines of each program of a new version: its answer to the self-check.
std::string answers_self_check(std::string_view answer) {
    return fmt::format("#!/bin/sh\nif [ \"$1\" = --self-check ]; then echo '{}'; exit 0; fi\n", answer);
}

// How the new version's desktop program goes on once started, after it left its mark "started"
// (what `current` named then): by default as the product's version on trial does
// (support/update_trial_child.cpp: it confirms that it runs, runs on, and once `current` names it
// removes the attempt's records and leaves the mark "new-in-use" beside the tree), or it ends at
// once, or it runs on without confirming, or it confirms and then ends within its settling time.
std::string runs_on_trial(std::string_view version) {
    return fmt::format("exec '{}' \"$here\" \"$here/../../../data\" {} >/dev/null 2>&1\n",
                       VEXTRAL_UPDATE_TRIAL_CHILD, version);
}
const std::string ends_at_once = "exit 3\n";
const std::string never_confirms = "echo $$ > \"$here/running\"\nexec sleep 1000\n";
const std::string ends_after_confirming =
    "data=\"$here/../../../data\"\n"
    "cp \"$data/update-attempt.json\" \"$data/.confirming\" && mv \"$data/.confirming\" "
    "\"$data/update-completed.json\"\nsleep 0.1\nexit 4\n";

// `then` empty: as the product's version on trial.
std::string new_desktop_program(std::string_view version = "0.2.0", std::string_view then = {}) {
    return answers_self_check(fmt::format("vextral_desktop {} can start", version)) +
           "here=$(cd \"$(dirname \"$0\")\" && pwd -P)\nreadlink \"$here/../../current\" > "
           "\"$here/started\"\n" +
           (then.empty() ? runs_on_trial(version) : std::string(then));
}

const std::string new_helper_program = answers_self_check("varrow can start");

// A whole new version whose desktop program goes on as `then`.
std::string good_package(std::string_view version = "0.2.0", std::string_view then = {}) {
    return testing::gzip(TarBuilder()
                             .file("vextral_desktop", new_desktop_program(version, then), 0755)
                             .file("varrow", new_helper_program, 0755)
                             .file("resources/page.txt", "new")
                             .finish());
}

// A new version whose desktop program (or helper) is `program`, the other one good.
std::string package_running(std::string_view name, const std::string& program) {
    const bool desktop = name == "vextral_desktop";
    return testing::gzip(TarBuilder()
                             .file("vextral_desktop", desktop ? program : new_desktop_program(), 0755)
                             .file("varrow", desktop ? new_helper_program : program, 0755)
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

// The running version's desktop program, as the way back starts it again: it leaves a mark
// "started-again" beside itself.
const std::string old_desktop_program =
    "#!/bin/sh\nhere=$(cd \"$(dirname \"$0\")\" && pwd -P)\necho again > \"$here/started-again\"\n";

// An install tree running 0.1.4: versions/0.1.4 and `current` naming it.
void install_running_version(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "versions/0.1.4");
    testing::write_text(root / "versions/0.1.4/vextral_desktop", old_desktop_program);
    testing::write_text(root / "versions/0.1.4/varrow", "#!/bin/sh\n");
    for (const char* program : {"vextral_desktop", "varrow"}) {
        std::filesystem::permissions(root / "versions/0.1.4" / program, std::filesystem::perms::owner_all);
    }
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

// The process id a mark holds, or 0 when there is none (yet).
int pid_in(const std::filesystem::path& mark) {
    const auto text = testing::read_text(mark);
    int pid = 0;
    std::from_chars(text.data(), text.data() + text.size(), pid);
    return pid;
}

// The programs finishing an update that this test process started (installed updates start them
// as its children) and that still run.
std::vector<int> running_finishers() {
    std::vector<int> pids;
    for (const int pid : testing::running_processes()) {
        const auto folder = std::filesystem::path("/proc") / std::to_string(pid);
        std::error_code error;
        const auto program = std::filesystem::read_symlink(folder / "exe", error);
        const auto stat = testing::read_text(folder / "stat");
        const auto after_name = stat.rfind(") ");
        int parent = 0;
        if (!error && program == VEXTRAL_UPDATE_FINISH_CHILD && after_name != std::string::npos &&
            std::sscanf(stat.c_str() + after_name + 2, "%*c %d", &parent) == 1 && parent == ::getpid()) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// Waits, up to 20 s, for every program finishing an update that this test started to end.
bool finishers_ended() {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!running_finishers().empty()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// An install tree (a folder `tree` under a scratch folder that also holds the data folder), a
// signer, and an update host on loopback serving a signed 0.2.0.
class UpdateBench {
public:
    // `signer`: the key the releases are signed with, shared by benches that stand for one program's
    // starts one after the other; a key of its own otherwise.
    explicit UpdateBench(std::function<FakeHttpResponse(const ServedRelease&)> package_response = {},
                         std::optional<TestSigner> signer = std::nullopt)
        : signer_(signer.value_or(TestSigner())), test_(with_data_folder(scratch_ / "data")) {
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
        // Long enough for a loaded machine, short enough that a test does not wait for nothing.
        settings_.limits.times.updating_end = 20s;
        settings_.limits.times.trial = 20s;
        settings_.limits.times.settling = 300ms;
        settings_.installer = platform::make_update_installer(root());
        // The program that finishes the update waits for the updating process to end: here a
        // stand-in that ends where the real program would end itself.
        settings_.finishing_program = VEXTRAL_UPDATE_FINISH_CHILD;
        settings_.updating_process = static_cast<std::uint32_t>(updating_.pid());
        settings_.end_program = [this] {
            updating_.kill();
            (void)updating_.wait();
            ended_.set_value();
        };
    }

    // Nothing a test started outlives it: the program that finishes an update, and a new program
    // left running, end with it.
    ~UpdateBench() {
        if (!finishers_ended()) {
            ADD_FAILURE() << "a program finishing an update still runs";
            for (const int pid : running_finishers()) {
                ::kill(pid, SIGKILL);
            }
        }
        if (const int pid = pid_in(root() / "versions/0.2.0/running"); pid > 0) {
            ::kill(pid, SIGKILL);
        }
        if (const int pid = pid_in(scratch() / "new-started"); pid > 0) {
            ::kill(pid, SIGKILL);
        }
    }
    UpdateBench(const UpdateBench&) = delete;
    UpdateBench& operator=(const UpdateBench&) = delete;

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

    // Once the update was switched to: waits for the program that finishes it to be done, the new
    // version started (`mark` "versions/0.2.0/started") or the previous one started again
    // ("versions/0.1.4/started-again"); false when that mark never comes.
    bool finished(const std::filesystem::path& mark) {
        return testing::file_appears_within(root() / mark, 20s) && finishers_ended();
    }
    [[nodiscard]] std::optional<OperationStatus> operation() { return test_.state().operations->current(); }

private:
    // The process whose end the program that finishes the update waits for, as it waits for the
    // updating program's.
    testing::ChildProcess updating_{"/bin/cat", {}, {}};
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

// The new version is unpacked beside the running one and shows it starts here; the updating
// program ends, and only then the program that finishes the update starts the new one, which
// confirms that it runs and runs on through its settling time; only then `current` names it.
TEST(UpdateInstall, GoodPackageIsInstalledBesideTheRunningVersionAndStarted) {
    UpdateBench bench;
    // The user's copy of Valve's library beside the running helper.
    testing::write_text(bench.root() / "versions/0.1.4/libsteam_api.so", "steam");
    const auto status = bench.check_and_apply();
    EXPECT_EQ(status.state, "installing");
    EXPECT_EQ(status.message, "Installing the verified update. Skelvane will restart\u2026");
    EXPECT_FALSE(status.cancellable);
    EXPECT_TRUE(bench.ended());
    ASSERT_TRUE(bench.finished("versions/0.2.0/started"));
    EXPECT_EQ(testing::read_text(bench.root() / "versions/0.2.0/started"), "versions/0.1.4\n")
        << "`current` moved before the new version had started";
    EXPECT_EQ(bench.running_version(), "versions/0.2.0");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(bench.root() / "next")));
    EXPECT_EQ(testing::read_text(bench.root() / "current/resources/page.txt"), "new");
    EXPECT_EQ(testing::read_text(bench.root() / "current/libsteam_api.so"), "steam");
    EXPECT_EQ(testing::read_text(bench.root() / "versions/0.1.4/vextral_desktop"), old_desktop_program);
    // What the new program confirmed is the attempt the updating program recorded.
    const auto attempt = load_update_attempt(testing::read_text(bench.data() / "update-completed.json"));
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->from_version, "0.1.4");
    EXPECT_EQ(attempt->target_version, "0.2.0");
    EXPECT_EQ(attempt->started_at, unix_seconds(bench.test().host().clock().wall_now()))
        << "the attempt is stamped with the host's wall clock";
    // The new program removes the attempt's record once `current` names it.
    ASSERT_TRUE(testing::file_appears_within(bench.scratch() / "new-in-use", 20s));
    EXPECT_FALSE(std::filesystem::exists(bench.data() / "update-attempt.json"));
    EXPECT_FALSE(std::filesystem::exists(bench.data() / "update-rollback.json"));
    EXPECT_FALSE(std::filesystem::exists(bench.root() / "versions/0.1.4/started-again"));
    EXPECT_EQ(bench.running_version(), "versions/0.2.0");
    EXPECT_TRUE(std::filesystem::exists(bench.data() / "settings.json"));
    EXPECT_TRUE(std::filesystem::exists(bench.data() / "state.json"));
    const auto operation = bench.operation();
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->kind, "applicationUpdate");
    EXPECT_EQ(operation->state, "done");
    EXPECT_EQ(operation->message, "Update installed; Skelvane is restarting");
}

// Nothing goes before the new version has confirmed its start; then the new version and the one
// it replaced stay (the way back, should it fail later), and older ones go.
TEST(UpdateInstall, OnceTheNewVersionStartedOnlyItAndThePreviousStay) {
    UpdateBench bench;
    for (const char* old : {"0.1.2", "0.1.3"}) {
        testing::write_text(bench.root() / "versions" / old / "vextral_desktop", "older");
    }
    testing::write_text(bench.root() / "versions/notes.txt", "not a version");
    std::vector<std::string> at_switch;
    bench.settings().step_started = [&](UpdateStep step) {
        if (step == UpdateStep::last_step) {
            at_switch = listing(bench.root() / "versions");
        }
    };
    ASSERT_EQ(bench.check_and_apply().state, "installing");
    EXPECT_EQ(std::count(at_switch.begin(), at_switch.end(), "0.1.2"), 1);
    ASSERT_TRUE(bench.finished("versions/0.2.0/started"));
    EXPECT_EQ(listing(bench.root() / "versions"),
              (std::vector<std::string>{"0.1.4", "0.1.4/varrow", "0.1.4/vextral_desktop", "0.2.0",
                                        "0.2.0/resources", "0.2.0/resources/page.txt", "0.2.0/started",
                                        "0.2.0/varrow", "0.2.0/vextral_desktop", "notes.txt"}));
}

// A new version that ends at once, never confirms its start, or confirms and then ends within its
// settling time, is left for the previous one: `current` never names it, the new version's folder
// goes and nothing else does, the previous version starts again, and the record of what happened
// is there for it to read.
TEST(UpdateInstall, NewVersionThatDoesNotStartIsLeftForThePreviousOne) {
    struct Case {
        const char* name;
        std::string_view then;
        std::chrono::milliseconds limit;
        platform::RestartProblem problem;
        std::string detail;
    } cases[] = {
        {"ends at once", ends_at_once, 20s, platform::RestartProblem::ended,
         "it ended before it confirmed its start: exit status 3"},
        {"never confirms", never_confirms, 1s, platform::RestartProblem::not_confirmed,
         "it did not confirm its start in time and was ended: no confirmation within 1 s"},
        // The fault seen: a new version that died 3 s after it confirmed was kept.
        {"ends after it confirmed", ends_after_confirming, 20s,
         platform::RestartProblem::ended_after_confirming,
         "it ended within its settling time, after it had confirmed its start: exit status 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateBench bench;
        bench.settings().limits.times.trial = c.limit;
        bench.settings().limits.times.settling = 2s;
        testing::write_text(bench.root() / "versions/0.1.3/vextral_desktop", "older");
        const auto package = good_package("0.2.0", c.then);
        const auto signature = bench.signer().sign(package, {});
        bench.change_release([&](ServedRelease& release) {
            release.package = package;
            release.signature = signature;
            release.size = package.size();
        });
        const auto before = listing(bench.root() / "versions");
        ASSERT_EQ(bench.check_and_apply().state, "installing");
        ASSERT_TRUE(bench.finished("versions/0.1.4/started-again"));
        EXPECT_EQ(bench.running_version(), "versions/0.1.4");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(bench.root() / "next")));
        auto after = before;
        after.emplace_back("0.1.4/started-again");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(listing(bench.root() / "versions"), after);
        EXPECT_FALSE(std::filesystem::exists(bench.data() / "update-completed.json"));
        const auto rollback = load_update_rollback(testing::read_text(bench.data() / "update-rollback.json"));
        ASSERT_TRUE(rollback);
        EXPECT_EQ(*rollback, (Rollback{"0.1.4",
                                       "0.2.0",
                                       unix_seconds(bench.test().host().clock().wall_now()),
                                       signature,
                                       c.problem,
                                       c.detail,
                                       {}}));
    }
}

// Every package an update went back from stays refused across starts until an update is
// confirmed, not only the last: two ways back in a row (a package that ends at once, then another
// that ends after it confirmed), and the next start refuses both when a check finds either again,
// in the words of its own way back; a package published anew is offered.
TEST(UpdateInstall, EveryPackageGoneBackFromStaysRefusedAcrossStarts) {
    const TestSigner signer;
    const auto ends = good_package("0.2.0", ends_at_once);
    const auto dies = good_package("0.2.0", ends_after_confirming);
    const auto offer = [&signer](UpdateBench& bench, const std::string& package) {
        const auto signature = signer.sign(package, {});
        bench.change_release([&](ServedRelease& release) {
            release.package = package;
            release.signature = signature;
            release.size = package.size();
        });
    };
    // Each bench is one start of 0.1.4, the record of the ways back so far in its data folder.
    std::string record;
    for (const auto* package : {&ends, &dies}) {
        UpdateBench bench({}, signer);
        if (!record.empty()) {
            testing::write_text(bench.data() / "update-rollback.json", record);
        }
        offer(bench, *package);
        ASSERT_EQ(bench.check_and_apply().state, "installing");
        ASSERT_TRUE(bench.finished("versions/0.1.4/started-again"));
        record = testing::read_text(bench.data() / "update-rollback.json");
    }
    const auto written = load_update_rollback(record);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->earlier.size(), 1U);
    EXPECT_EQ(written->earlier[0].signature, signer.sign(ends, {}));

    UpdateBench again({}, signer);
    testing::write_text(again.data() / "update-rollback.json", record);
    reconcile_update_attempt(again.updates(), again.data(), InstalledRelease::in_use);
    const struct {
        const std::string* package;
        std::string words;
    } refused[] = {
        {&ends,
         "Skelvane 0.2.0 closed while it was starting, so Skelvane went back to 0.1.4. The next release "
         "will be offered when it is published."},
        {&dies,
         "Skelvane 0.2.0 closed soon after it started, so Skelvane went back to 0.1.4. The next release "
         "will be offered when it is published."},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.words);
        offer(again, *row.package);
        const auto checked = again.check();
        EXPECT_EQ(checked.state, "error");
        EXPECT_EQ(checked.message, row.words);
        EXPECT_EQ(checked.error->code, "update_rolled_back");
        EXPECT_FALSE(checked.release);
    }
    offer(again, good_package());
    EXPECT_EQ(again.check().state, "available");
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
    auto running = platform::make_update_installer(root);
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
    auto starting = platform::make_update_installer(root);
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
    EXPECT_EQ(platform::make_update_installer(root)->remove_abandoned_staging(), expected);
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
    // A program that does not start on this computer: refused before the switch, for good here.
    const auto cannot_run = [](std::string_view reason) {
        return fmt::format("This update cannot run on this computer: {}. Skelvane stays at 0.1.4.", reason);
    };
    const std::string system_program = testing::system_program();
    struct Case {
        const char* name;
        std::function<void(UpdateBench&)> arrange;
        std::function<FakeHttpResponse(const ServedRelease&)> package_response;
        std::string code;
        std::string message;
        bool retryable = true;
        std::string detail = {}; // the start of the details, when they say more than the words
    } cases[] = {
        {"one byte changed",
         [&](UpdateBench& bench) { bench.change_release(tampered); },
         {},
         "update_signature_invalid",
         signature_invalid},
        {"signed as an older version",
         [](UpdateBench& bench) {
             const auto signature = bench.signer().sign(
                 good_package(), signer_options([](auto& o) { o.trusted_comment = "version:0.1.9"; }));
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
        {"a desktop program for another processor",
         [&](UpdateBench& bench) {
             signed_package(
                 bench, package_running("vextral_desktop", testing::for_another_processor(system_program)));
         },
         {},
         "update_install_failed",
         cannot_run("its programs are built for another kind of processor"),
         false,
         "vextral_desktop: ELF machine"},
        // The loader's own words behind the player's.
        {"a helper that needs a library the system lacks",
         [&](UpdateBench& bench) {
             signed_package(bench,
                            package_running("varrow", testing::needing_a_missing_library(system_program)));
         },
         {},
         "update_install_failed",
         cannot_run("it needs system libraries this computer does not have"),
         false,
         "error while loading shared libraries: libq.so.6: cannot open shared object file"},
        {"a desktop program that is not the version signed",
         [&](UpdateBench& bench) {
             signed_package(bench, package_running("vextral_desktop", new_desktop_program("0.1.9")));
         },
         {},
         "update_install_failed",
         cannot_run("its programs did not pass their start-up check"),
         false,
         "vextral_desktop: exit status 0, answered \"vextral_desktop 0.1.9 can start\""},
        {"a self-check that does not end",
         [&](UpdateBench& bench) {
             bench.settings().limits.times.self_check = 300ms;
             signed_package(bench, package_running("vextral_desktop", "#!/bin/sh\nexec sleep 1000\n"));
         },
         {},
         "update_install_failed",
         cannot_run("its programs did not pass their start-up check"),
         false,
         "vextral_desktop: no end within 300 ms"},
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
        if (!c.detail.empty()) {
            ASSERT_TRUE(status.error_detail);
            EXPECT_NE(status.error_detail->find(c.detail), std::string::npos) << *status.error_detail;
        }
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

// Every package refused in this run stays refused, not only the last: the check that finds one
// again says its refusal again instead of offering it (its promise was the next release), while a
// newer release, or the same version published anew with a whole package, is offered as usual.
TEST(UpdateInstall, EveryRefusedPackageStaysRefusedButTheNextOneIsOffered) {
    UpdateBench bench;
    const auto serve = [&bench](std::string version, std::string package) {
        const auto signature = bench.signer().sign(
            package, signer_options([&](auto& o) { o.trusted_comment = "version:" + version; }));
        bench.change_release([&](ServedRelease& r) {
            r.version = version;
            r.package = package;
            r.signature = signature;
            r.size = package.size();
        });
    };
    const auto whole = good_package();
    const std::string cut_short = whole.substr(0, whole.size() / 2);
    const std::string other_processor =
        package_running("vextral_desktop", testing::for_another_processor(testing::system_program()));
    struct Refusal {
        std::string package;
        std::string detail; // the start of the installer's own reason, kept for the details
        UpdateStatus status;
    } refusals[] = {
        {cut_short, "the package could not be unpacked", {}},
        {other_processor, "vextral_desktop: ELF machine", {}},
    };
    for (auto& refusal : refusals) {
        SCOPED_TRACE(refusal.detail);
        serve("0.2.0", refusal.package);
        const auto first = bench.check();
        ASSERT_EQ(first.state, "available");
        refusal.status = bench.apply(first.release->release_id);
        const auto& refused = refusal.status;
        ASSERT_EQ(refused.state, "error");
        ASSERT_TRUE(refused.error);
        EXPECT_FALSE(refused.error->retryable);
        EXPECT_FALSE(refused.release) << "no offer of the refused release";
        // The installer's own reason is kept for the details, never in the words.
        ASSERT_TRUE(refused.error_detail);
        EXPECT_TRUE(refused.error_detail->starts_with(refusal.detail)) << *refused.error_detail;
        EXPECT_EQ(refused.message.find(refusal.detail), std::string::npos);
        EXPECT_EQ(
            apply_update(bench.test().app(), bench.test().host(), bench.updates(), first.release->release_id)
                .error()
                .code,
            "update_not_available");
    }
    ASSERT_NE(refusals[0].status.message, refusals[1].status.message);

    for (const auto& refusal : refusals) {
        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(refusal.detail + " again " + std::to_string(again));
            serve("0.2.0", refusal.package);
            const auto checked = bench.check();
            EXPECT_EQ(checked.state, "error");
            EXPECT_FALSE(checked.release);
            EXPECT_EQ(checked.message, refusal.status.message);
            EXPECT_EQ(checked.error, refusal.status.error);
            EXPECT_EQ(checked.error_detail, refusal.status.error_detail);
            EXPECT_EQ(checked.last_checked_at, unix_seconds(bench.test().host().clock().wall_now()))
                << "the check itself succeeded";
            std::lock_guard lock(bench.updates().mutex);
            EXPECT_FALSE(bench.updates().held_release);
        }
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
    EXPECT_TRUE(bench.finished("versions/0.2.0/started"));
    EXPECT_EQ(bench.running_version(), "versions/0.2.0");
}

// A version that went back from a new one that did not start keeps that package refused at its
// next start (it reads the record of the way back), so the check 20 s later does not offer it
// again; the same version published anew is offered.
TEST(UpdateInstall, PackageThatDidNotStartStaysRefusedAfterTheWayBack) {
    const auto package = good_package("0.2.0", ends_at_once);
    std::string rollback_record;
    {
        UpdateBench bench;
        const auto signature = bench.signer().sign(package, {});
        bench.change_release([&](ServedRelease& release) {
            release.package = package;
            release.signature = signature;
            release.size = package.size();
        });
        ASSERT_EQ(bench.check_and_apply().state, "installing");
        ASSERT_TRUE(bench.finished("versions/0.1.4/started-again"));
        rollback_record = testing::read_text(bench.data() / "update-rollback.json");
        ASSERT_FALSE(rollback_record.empty());
    }
    // The next start of 0.1.4, as its setup hook reconciles, against the same package.
    UpdateBench again;
    const auto signature = again.signer().sign(package, {});
    auto record = load_update_rollback(rollback_record);
    ASSERT_TRUE(record);
    record->signature = signature; // this bench's signer signs anew
    ASSERT_TRUE(save_update_rollback(again.data() / "update-rollback.json", *record));
    again.change_release([&](ServedRelease& release) {
        release.package = package;
        release.signature = signature;
        release.size = package.size();
    });
    reconcile_update_attempt(again.updates(), again.data(), InstalledRelease::in_use);
    const auto started = update_status_snapshot(again.updates());
    const std::string words =
        "Skelvane 0.2.0 closed while it was starting, so Skelvane went back to 0.1.4. The "
        "next release will be offered when it is published.";
    EXPECT_EQ(started.state, "error");
    EXPECT_EQ(started.message, words);
    EXPECT_EQ(started.error_detail, "it ended before it confirmed its start: exit status 3");
    const auto checked = again.check();
    EXPECT_EQ(checked.state, "error");
    EXPECT_EQ(checked.message, words);
    EXPECT_FALSE(checked.release);

    const auto whole = good_package();
    const auto published_anew = again.signer().sign(whole, {});
    again.change_release([&](ServedRelease& release) {
        release.package = whole;
        release.signature = published_anew;
        release.size = whole.size();
    });
    EXPECT_EQ(again.check().state, "available");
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
        {UpdateStep::unpack, "verifying",
         "Unpacking the update and checking that it runs on this computer\u2026", true},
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

// A program the system cannot run at all is found before the switch, not after it: the running
// version stays in use and the player is told why, not to start a version that cannot start.
TEST(UpdateInstall, NewVersionThatWillNotStartIsRefusedBeforeTheSwitch) {
    UpdateBench bench;
    // Executable, but no program the system can run.
    const auto package = package_running("vextral_desktop", "not a program");
    const auto signature = bench.signer().sign(package, {});
    bench.change_release([&](ServedRelease& release) {
        release.package = package;
        release.signature = signature;
        release.size = package.size();
    });
    const auto before = listing(bench.scratch());
    const auto status = bench.check_and_apply();
    EXPECT_EQ(status.state, "error");
    ASSERT_TRUE(status.error);
    EXPECT_EQ(*status.error,
              (CommandError{"update_install_failed",
                            "This update cannot run on this computer: its programs did not pass "
                            "their start-up check. Skelvane stays at 0.1.4.",
                            false}));
    EXPECT_EQ(status.error_detail, "vextral_desktop: Exec format error");
    EXPECT_EQ(bench.running_version(), "versions/0.1.4");
    EXPECT_EQ(listing(bench.scratch()), before);
    EXPECT_FALSE(bench.ended());
}

// Nothing would start the new version, nor switch to it, without the program that finishes the
// update: when the system will not start that program the new version is taken out again at once,
// and the update can be retried.
TEST(UpdateInstall, FinishingProgramThatCannotStartTakesTheNewVersionOut) {
    UpdateBench bench;
    bench.settings().finishing_program = bench.scratch() / "no such program";
    const auto versions = listing(bench.root() / "versions");
    const auto status = bench.check_and_apply();
    EXPECT_EQ(status.state, "error");
    ASSERT_TRUE(status.error);
    EXPECT_EQ(*status.error,
              command_error("update_install_failed",
                            "The system would not start a program the update needs, so nothing "
                            "was changed and Skelvane stays at 0.1.4. Retry the update."));
    ASSERT_TRUE(status.error_detail);
    EXPECT_NE(status.error_detail->find("No such file or directory"), std::string::npos)
        << *status.error_detail;
    EXPECT_TRUE(status.release) << "a retry may mend it: the release stays offered";
    EXPECT_EQ(bench.running_version(), "versions/0.1.4");
    EXPECT_EQ(listing(bench.root() / "versions"), versions);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(bench.root() / "next")));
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
    EXPECT_TRUE(bench.finished("versions/0.2.0/started"));
    EXPECT_EQ(bench.running_version(), "versions/0.2.0");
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
