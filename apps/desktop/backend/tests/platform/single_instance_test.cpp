/*
 * Tests the single-instance guard. The first claim in a private runtime folder binds a Unix socket
 * and keeps a guard. A later claim, or hand_over_launch, connects to that socket and sends its
 * arguments and working folder, and the guard's thread passes them to on_second_instance. Inbox
 * collects those launches across threads so a test can wait for a count. The SingleInstance
 * fixture gives each test its own runtime folder. Raw-socket helpers imitate hung listeners,
 * crashed instances, full backlogs and misbehaving clients.
 */
#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vextral::desktop::platform {
namespace {

using testing::TempDir;

// Collects what the guard hands over, from the guard's thread.
class Inbox {
public:
    // The lambda captures this, so the Inbox must outlive any guard that can call it; tests
    // declare the Inbox before the claim so it is destroyed after the guard.
    std::function<void(SecondLaunch)> callback() {
        return [this](SecondLaunch launch) {
            std::lock_guard lock(mutex_);
            launches_.push_back(std::move(launch));
            // Notifying while the lock is held keeps a waiter from missing a launch pushed between
            // its check and its sleep.
            changed_.notify_all();
        };
    }
    // Returns false if fewer than count launches arrived within limit; the predicate also covers
    // launches that came before the wait began and spurious wakeups.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return launches_.size() >= count; });
    }
    // A copy taken under the lock, so the caller can compare it while the guard's thread may still
    // push.
    std::vector<SecondLaunch> launches() {
        std::lock_guard lock(mutex_);
        return launches_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SecondLaunch> launches_;
};

class SingleInstance : public ::testing::Test {
protected:
    // The runtime folder is used only when its mode is 0700 (see
    // UsesRuntimeFolderOnlyWhenPrivate); without this the guard would fall back to a folder under
    // TMPDIR, and the socket path checks would fail.
    SingleInstance() { ::chmod(runtime_dir_.path().c_str(), 0700); }

    // Without an inbox no on_second_instance is set, as for launches that are expected to hand
    // over. An empty peer_uid leaves that option default-constructed.
    SingleInstanceOptions options(Inbox* inbox = nullptr, PeerUidReader peer_uid = {}) {
        SingleInstanceOptions result;
        result.identifier = "skelvane-preview";
        // The environment holds only XDG_RUNTIME_DIR, so the real process environment cannot
        // change where the socket goes.
        result.environment = Environment::from_map({{"XDG_RUNTIME_DIR", runtime_dir_.path().string()}});
        if (inbox != nullptr) {
            result.on_second_instance = inbox->callback();
        }
        result.peer_uid = std::move(peer_uid);
        return result;
    }

    TempDir runtime_dir_;
};

TEST_F(SingleInstance, FirstClaimHoldsGuardAndSecondHandsOverItsArguments) {
    Inbox inbox;
    auto first = claim_single_instance(options(&inbox), {{"/p"}, "/"});
    ASSERT_TRUE(first);
    ASSERT_NE(first->guard, nullptr);
    // The socket is named after the identifier with ".sock", directly in the runtime folder.
    EXPECT_EQ(first->guard->socket_path(), runtime_dir_ / "skelvane-preview.sock");

    // A join link, UTF-8 "é" and embedded quotes check that the message carries arguments
    // unchanged.
    const SecondLaunch launch{{"/p", "skelvane-preview://join/1.2.3.4:2302", "caf\xc3\xa9 \"quoted\""},
                              "/home/u"};
    auto second = claim_single_instance(options(), launch);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->guard, nullptr);
    // The callback runs on the guard's thread after the second claim returns, so the test must
    // wait for it.
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.launches(), std::vector<SecondLaunch>{launch});
}

// A start while an update is being finished hands its arguments over only: with no instance running
// it never becomes one (a version on trial starting meanwhile must find the place free).
TEST_F(SingleInstance, HandingOverOnlyNeverClaims) {
    const SecondLaunch launch{{"/p", "skelvane://join/1.2.3.4:2302"}, "/"};
    // With nobody listening, hand_over_launch fails and leaves no socket file behind.
    EXPECT_FALSE(hand_over_launch(options(), launch));
    EXPECT_FALSE(std::filesystem::exists(runtime_dir_ / "skelvane-preview.sock"));
    Inbox inbox;
    auto first = claim_single_instance(options(&inbox), {{"/p"}, "/"});
    ASSERT_TRUE(first);
    ASSERT_NE(first->guard, nullptr);
    EXPECT_TRUE(hand_over_launch(options(), launch));
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.launches(), std::vector<SecondLaunch>{launch});
}

// Arguments are bytes: what is not UTF-8 arrives with U+FFFD in place of each bad sequence.
TEST_F(SingleInstance, ArgumentsThatAreNotUtf8ArriveWithReplacementCharacters) {
    Inbox inbox;
    auto first = claim_single_instance(options(&inbox), {{"/p"}, "/"});
    ASSERT_TRUE(first && first->guard);
    // The literal is split so that the hex escape \xc3 does not take in the following 'b', which
    // is a hex digit.
    auto second = claim_single_instance(options(), {{"/p", "a\xff\xc3"
                                                           "b"},
                                                    "/home/\x80u"});
    ASSERT_TRUE(second);
    ASSERT_TRUE(inbox.wait_for(1));
    // \xff and the cut-off \xc3 each become one U+FFFD (EF BF BD), and so does \x80 in the folder.
    EXPECT_EQ(inbox.launches(), (std::vector<SecondLaunch>{{{"/p", "a\xef\xbf\xbd\xef\xbf\xbd"
                                                                   "b"},
                                                            "/home/\xef\xbf\xbdu"}}));
}

TEST_F(SingleInstance, ConnectionFromAnotherUserIsRefused) {
    Inbox inbox;
    // Adding one gives a uid that surely differs from the caller's, whatever the caller's uid is.
    const auto other_user = static_cast<std::uint32_t>(::getuid()) + 1;
    // The reader ignores the connection's descriptor it is given and always reports the other
    // user.
    auto first =
        claim_single_instance(options(&inbox, [other_user](int) { return other_user; }), {{"/p"}, "/"});
    ASSERT_TRUE(first && first->guard);
    // The guard closes the connection unread: the launch learns it was not taken, and nothing
    // reaches the program.
    auto second = claim_single_instance(options(), {{"/p", "skelvane://join/1.2.3.4:2302"}, "/"});
    // The second claim gets an error, not a quiet success, so it knows its arguments were not
    // taken.
    EXPECT_EQ(second, std::unexpected(SingleInstanceError::hand_over_failed));
    EXPECT_TRUE(inbox.launches().empty());
}

TEST_F(SingleInstance, UnknownPeerIsRefusedLikeAnotherUser) {
    Inbox inbox;
    // A reader that cannot tell the uid returns no value.
    auto first = claim_single_instance(options(&inbox, [](int) { return std::optional<std::uint32_t>{}; }),
                                       {{"/p"}, "/"});
    ASSERT_TRUE(first && first->guard);
    EXPECT_EQ(claim_single_instance(options(), {{"/p", "x"}, "/"}),
              std::unexpected(SingleInstanceError::hand_over_failed));
    EXPECT_TRUE(inbox.launches().empty());
}

TEST(SingleInstanceLimits, ShippedTimeLimits) {
    const SingleInstanceOptions shipped;
    EXPECT_EQ(shipped.message_time_limit, std::chrono::milliseconds(2000));
    EXPECT_EQ(shipped.hand_over_time_limit, std::chrono::milliseconds(5000));
}

// A second launch whose arguments exceed the message bound still hands over: what cannot be a
// join link is dropped, the rest arrives, and the running window comes forward.
TEST_F(SingleInstance, OversizedArgumentsAreDroppedNotFatal) {
    const std::string link = "skelvane-preview://join/1.2.3.4:2302";
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // 200 arguments of max_forwarded_argument_bytes each: none is oversized alone, but together
    // they exceed the message bound.
    std::vector<std::string> many{"/p", link};
    for (int i = 0; i < 200; ++i) {
        many.push_back(std::string(max_forwarded_argument_bytes, 'm'));
    }
    const Case cases[] = {
        {"one huge argument before the link", {"/p", std::string(200 * 1024, 'a'), link}},
        {"many arguments that together exceed the bound", many},
    };
    Inbox inbox;
    auto first = claim_single_instance(options(&inbox), {{"/p"}, "/"});
    ASSERT_TRUE(first && first->guard);
    // The inbox keeps the launches of earlier cases, so the count grows per case and back() is
    // this case's launch.
    std::size_t expected_launches = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SecondLaunch launch{c.args, "/home/u"};
        auto second = claim_single_instance(options(), launch);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->guard, nullptr);
        ASSERT_TRUE(inbox.wait_for(++expected_launches));
        const auto received = inbox.launches().back();
        // The received launch must equal what fit_second_launch makes of the one that was sent.
        EXPECT_EQ(received, fit_second_launch(launch));
        // The program path and the join link survive at positions 0 and 1, and fewer arguments
        // arrive than were sent.
        ASSERT_GE(received.args.size(), 2u);
        EXPECT_EQ(received.args[0], "/p");
        EXPECT_EQ(received.args[1], link);
        EXPECT_LT(received.args.size(), launch.args.size());
    }
}

// Makes a listener at `path` that never takes a connection: an instance that hangs.
int hung_listener(const std::filesystem::path& path) {
    // Binds and listens but never accepts; the caller owns the returned descriptor and must close
    // it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A backlog of 0 asks for the smallest queue, so fill_backlog needs only a few connections to
    // fill it.
    EXPECT_EQ(::listen(fd, 0), 0);
    return fd;
}

// Connects to `path` without blocking until the listener's backlog refuses more.
std::vector<int> fill_backlog(const std::filesystem::path& path) {
    // The sockets do not block, so a full queue makes connect fail at once instead of waiting. The
    // loop stops at the first failure or after 64 connections. The returned descriptors keep the
    // queue full until the caller closes them.
    std::vector<int> held;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            break;
        }
        held.push_back(fd);
    }
    return held;
}

TEST_F(SingleInstance, ASecondLaunchGivesAHungInstanceOnlyItsTimeLimit) {
    // Each case waits at a different step: with a full backlog the connect itself waits; with room
    // in the queue the connect succeeds but nothing ever reads or answers.
    for (const bool backlog_full : {false, true}) {
        SCOPED_TRACE(backlog_full ? "backlog full: the connect waits"
                                  : "accepted by nobody: the reply waits");
        const auto path = runtime_dir_ / "skelvane-preview.sock";
        // The socket file outlives the closed listener of the previous round, and bind would fail
        // on it.
        std::filesystem::remove(path);
        const int listener = hung_listener(path);
        const auto held = backlog_full ? fill_backlog(path) : std::vector<int>{};
        auto hurried = options();
        // A 200 ms limit, checked against a loose 5 s bound, which is also the shipped hand-over
        // limit, so a claim that used the shipped limit instead would exceed it.
        hurried.hand_over_time_limit = std::chrono::milliseconds(200);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(claim_single_instance(hurried, {{"/p"}, "/"}),
                  std::unexpected(SingleInstanceError::hand_over_failed));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        for (const int fd : held) {
            ::close(fd);
        }
        ::close(listener);
    }
}

// Talks to the guard's socket directly, as a misbehaving client would.
void send_raw(const std::filesystem::path& path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
        // which would end the test process.
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break; // the guard stopped reading an oversized message
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

TEST_F(SingleInstance, BadMessagesAreDroppedAndGuardKeepsServing) {
    Inbox inbox;
    auto first = claim_single_instance(options(&inbox), {{"/p"}, "/"});
    ASSERT_TRUE(first && first->guard);
    // The JSON wrapper around max_second_launch_bytes characters puts the message just past the
    // bound.
    const std::string too_long =
        R"({"cwd":"/","args":[")" + std::string(max_second_launch_bytes, 'a') + "\"]}";
    // Four refusals: too long, not JSON, a number among the args, and no cwd.
    for (const std::string& bad :
         {too_long, std::string("not json"), std::string(R"({"cwd":"/","args":[1]})"),
          std::string(R"({"args":["/p"]})")}) {
        send_raw(first->guard->socket_path(), bad);
    }
    const SecondLaunch good{{"/p", "after"}, "/"};
    // A good launch sent after the bad ones is served only if the guard kept listening.
    ASSERT_TRUE(claim_single_instance(options(), good));
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.launches(), std::vector<SecondLaunch>{good});
}

// A peer that trickles its message byte by byte must not hold the listener past the limit for
// the whole message; a launch behind it is served once that limit is up.
TEST_F(SingleInstance, TheStallLimitCoversTheWholeMessage) {
    Inbox inbox;
    auto quick = options(&inbox);
    // Each byte arrives well inside this limit, so only a limit on the whole message can end the
    // slow peer.
    quick.message_time_limit = std::chrono::milliseconds(200);
    auto first = claim_single_instance(std::move(quick), {{"/p"}, "/"});
    ASSERT_TRUE(first && first->guard);

    const int slow = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, first->guard->socket_path().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    std::atomic<bool> stop_trickle = false;
    std::thread trickle([&] {
        // One byte every 50 ms for up to 100 bytes lasts about 5 s, far past the 200 ms limit.
        for (int i = 0; i < 100 && !stop_trickle; ++i) {
            if (::send(slow, "{", 1, MSG_NOSIGNAL) != 1) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Gives the slow connection a head start, so the listener takes it before the good launch.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const SecondLaunch good{{"/p", "behind the slow one"}, "/"};
    auto second = claim_single_instance(options(), good);
    // 3 s is well past the 200 ms limit yet shorter than the trickle, so success shows the slow
    // peer was cut off.
    const bool served = inbox.wait_for(1, std::chrono::milliseconds(3000));
    // The thread is stopped and joined before any ASSERT can return early, since destroying a
    // joinable std::thread ends the program.
    stop_trickle = true;
    trickle.join();
    ::close(slow);
    ASSERT_TRUE(second);
    ASSERT_TRUE(served);
    EXPECT_EQ(inbox.launches(), std::vector<SecondLaunch>{good});
}

// Anything at the socket path that nobody listens on was left behind, whatever its kind.
TEST_F(SingleInstance, AnyDeadEntryAtTheSocketPathIsReplaced) {
    const auto path = runtime_dir_ / "skelvane-preview.sock";
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"regular file", [&] { testing::write_text(path, "left over"); }},
        {"folder", [&] { std::filesystem::create_directories(path / "inside"); }},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"dangling link", [&] { std::filesystem::create_symlink(runtime_dir_ / "nowhere", path); }},
        {"socket of a crashed instance",
         [&] {
             // Bound and closed without listening, the socket file stays, and connecting to it is
             // refused.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
             ::close(fd); // bound, never listened: connecting is refused
         }},
    };
    // All cases use the same path; each case's guard is dropped at its end, which must remove the
    // path before the next case plants its entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        Inbox inbox;
        auto claim = claim_single_instance(options(&inbox), {{"/p"}, "/"});
        ASSERT_TRUE(claim);
        ASSERT_NE(claim->guard, nullptr);
        // A second launch that hands over shows that the new guard is listening at the path the
        // planted entry occupied.
        ASSERT_TRUE(claim_single_instance(options(), {{"/p", "x"}, "/"}));
        EXPECT_TRUE(inbox.wait_for(1));
        claim->guard.reset();
        // symlink_status also finds a dangling link, which exists() would miss.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    }
}

// Two launches at the same moment, again and again: exactly one becomes the instance and the
// other hands over to it, also when a crashed run left its socket behind.
class SingleInstanceRace : public SingleInstance, public ::testing::WithParamInterface<bool> {};

TEST_P(SingleInstanceRace, ExactlyOneGuardPerRound) {
    const bool stale_socket = GetParam();
    const auto path = runtime_dir_ / "skelvane-preview.sock";
    // 3000 rounds give the race many chances to show; after 5 failing rounds the test stops to
    // keep its output short.
    constexpr int rounds = 3000;
    // A std::barrier can be reused, so the same two-party barrier releases both racers together in
    // every round.
    std::barrier start(2);
    int failures = 0;
    for (int round = 0; round < rounds && failures < 5; ++round) {
        // The previous round's guards were dropped, which freed the path, so this bind succeeds.
        if (stale_socket) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
            ::close(fd);
        }
        std::expected<SingleInstanceClaim, SingleInstanceError> claims[2];
        std::thread racers[2];
        for (int i = 0; i < 2; ++i) {
            // i is captured by value so each thread writes only its own element of claims.
            racers[i] = std::thread([&, i] {
                start.arrive_and_wait();
                claims[i] = claim_single_instance(options(), {{"/p", std::to_string(i)}, "/"});
            });
        }
        for (auto& racer : racers) {
            racer.join();
        }
        int guards = 0;
        int handed_over = 0;
        // A claim with an error counts as neither a guard nor a hand-over, so it fails the round.
        for (auto& claim : claims) {
            if (claim && claim->guard) {
                ++guards;
            } else if (claim) {
                ++handed_over;
            }
        }
        if (guards != 1 || handed_over != 1) {
            ++failures;
            ADD_FAILURE() << "round " << round << ": " << guards << " guards, " << handed_over
                          << " hand-overs";
        }
        // Dropping the guard must remove the socket path, which the next line checks and the next
        // round's bind needs.
        for (auto& claim : claims) {
            if (claim) {
                claim->guard.reset();
            }
        }
        ASSERT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << "round " << round;
    }
}

// The parameter selects whether a stale socket is planted before each round; the names say which.
INSTANTIATE_TEST_SUITE_P(Claims, SingleInstanceRace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return row.param ? std::string("WithStaleSocket") : std::string("Clean");
                         });

// With nothing listening, the refused connect tells the claim the socket is left over, and it
// takes the path.
TEST_F(SingleInstance, SocketLeftByACrashedInstanceIsReplaced) {
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = runtime_dir_ / "skelvane-preview.sock";
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd); // bound, never listened: connecting is refused
    }
    auto claim = claim_single_instance(options(), {{"/p"}, "/"});
    ASSERT_TRUE(claim);
    EXPECT_NE(claim->guard, nullptr);
}

TEST_F(SingleInstance, DroppingTheGuardFreesTheInstance) {
    auto first = claim_single_instance(options(), {{"/p"}, "/"});
    ASSERT_TRUE(first && first->guard);
    // Resetting the guard removes the socket, so the next claim finds no listener and holds a
    // guard again.
    first->guard.reset();
    auto again = claim_single_instance(options(), {{"/p"}, "/"});
    ASSERT_TRUE(again);
    EXPECT_NE(again->guard, nullptr);
}

TEST(SingleInstanceFolder, UsesRuntimeFolderOnlyWhenPrivate) {
    TempDir runtime;
    TempDir tmp;
    const auto environment = Environment::from_map(
        {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"TMPDIR", tmp.path().string()}});
    // The fallback is TMPDIR with the identifier and the user's uid, so users sharing TMPDIR get
    // separate folders.
    const auto fallback = tmp / ("skelvane-preview-" + std::to_string(::getuid()));

    ::chmod(runtime.path().c_str(), 0700);
    // With mode 0700 the runtime folder itself is returned.
    EXPECT_EQ(single_instance_folder(environment, "skelvane-preview"), runtime.path());

    // A runtime folder others may enter is not used: the private fallback is created instead.
    ::chmod(runtime.path().c_str(), 0755);
    // At 0755 the runtime folder is passed over, and the fallback is made with mode 0700.
    auto folder = single_instance_folder(environment, "skelvane-preview");
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, fallback);
    struct stat info {};
    // lstat checks the entry itself, so a link in its place would not pass on its target's mode.
    ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SingleInstanceFolder, RefusesAFallbackThatIsALinkOrOpen) {
    TempDir tmp;
    TempDir elsewhere;
    const auto environment = Environment::from_map({{"TMPDIR", tmp.path().string()}});
    const auto fallback = tmp / ("skelvane-preview-" + std::to_string(::getuid()));

    // Planted by someone else ahead of time: a link to a folder of their choosing.
    std::filesystem::create_directory_symlink(elsewhere.path(), fallback);
    // A link at the fallback path is refused, not followed.
    EXPECT_EQ(single_instance_folder(environment, "skelvane-preview"),
              std::unexpected(SingleInstanceError::no_safe_folder));
    // The link is removed so the same path can become a real folder for the second case.
    std::filesystem::remove(fallback);

    std::filesystem::create_directory(fallback);
    ::chmod(fallback.c_str(), 0777);
    // A real folder that everyone may write to is refused as well.
    EXPECT_EQ(single_instance_folder(environment, "skelvane-preview"),
              std::unexpected(SingleInstanceError::no_safe_folder));
}

} // namespace
} // namespace vextral::desktop::platform
