#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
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
    std::function<void(SecondLaunch)> callback() {
        return [this](SecondLaunch launch) {
            std::lock_guard lock(mutex_);
            launches_.push_back(std::move(launch));
            changed_.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return launches_.size() >= count; });
    }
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
    SingleInstance() { ::chmod(runtime_dir_.path().c_str(), 0700); }

    SingleInstanceOptions options(Inbox* inbox = nullptr, PeerUidReader peer_uid = {}) {
        SingleInstanceOptions result;
        result.identifier = "skelvane-preview";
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
    EXPECT_EQ(first->guard->socket_path(), runtime_dir_ / "skelvane-preview.sock");

    const SecondLaunch launch{{"/p", "skelvane-preview://join/1.2.3.4:2302", "caf\xc3\xa9 \"quoted\""},
                              "/home/u"};
    auto second = claim_single_instance(options(), launch);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->guard, nullptr);
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.launches(), std::vector<SecondLaunch>{launch});
}

TEST_F(SingleInstance, ConnectionFromAnotherUserIsRefused) {
    Inbox inbox;
    const auto other_user = static_cast<std::uint32_t>(::getuid()) + 1;
    auto first =
        claim_single_instance(options(&inbox, [other_user](int) { return other_user; }), {{"/p"}, "/"});
    ASSERT_TRUE(first && first->guard);
    auto second = claim_single_instance(options(), {{"/p", "skelvane://join/1.2.3.4:2302"}, "/"});
    ASSERT_TRUE(second);
    // The guard closes the connection unread; nothing reaches the program.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(inbox.launches().empty());
}

TEST_F(SingleInstance, UnknownPeerIsRefusedLikeAnotherUser) {
    Inbox inbox;
    auto first = claim_single_instance(options(&inbox, [](int) { return std::optional<std::uint32_t>{}; }),
                                       {{"/p"}, "/"});
    ASSERT_TRUE(first && first->guard);
    ASSERT_TRUE(claim_single_instance(options(), {{"/p", "x"}, "/"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(inbox.launches().empty());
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
    const std::string too_long =
        R"({"cwd":"/","args":[")" + std::string(max_second_launch_bytes, 'a') + "\"]}";
    for (const std::string& bad :
         {too_long, std::string("not json"), std::string(R"({"cwd":"/","args":[1]})"),
          std::string(R"({"args":["/p"]})")}) {
        send_raw(first->guard->socket_path(), bad);
    }
    const SecondLaunch good{{"/p", "after"}, "/"};
    ASSERT_TRUE(claim_single_instance(options(), good));
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.launches(), std::vector<SecondLaunch>{good});
}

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
    const auto fallback = tmp / ("skelvane-preview-" + std::to_string(::getuid()));

    ::chmod(runtime.path().c_str(), 0700);
    EXPECT_EQ(single_instance_folder(environment, "skelvane-preview"), runtime.path());

    // A runtime folder others may enter is not used: the private fallback is created instead.
    ::chmod(runtime.path().c_str(), 0755);
    auto folder = single_instance_folder(environment, "skelvane-preview");
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, fallback);
    struct stat info {};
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
    EXPECT_EQ(single_instance_folder(environment, "skelvane-preview"),
              std::unexpected(SingleInstanceError::no_safe_folder));
    std::filesystem::remove(fallback);

    std::filesystem::create_directory(fallback);
    ::chmod(fallback.c_str(), 0777);
    EXPECT_EQ(single_instance_folder(environment, "skelvane-preview"),
              std::unexpected(SingleInstanceError::no_safe_folder));
}

} // namespace
} // namespace vextral::desktop::platform
