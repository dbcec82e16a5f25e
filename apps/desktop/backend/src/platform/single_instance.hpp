#pragma once

#include "platform/environment.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::desktop::platform {

// What a second launch hands to the running instance: its argument list (the program path
// first) and its working folder.
struct SecondLaunch {
    std::vector<std::string> args;
    std::string working_dir;

    bool operator==(const SecondLaunch&) const = default;
};

enum class SingleInstanceError {
    no_safe_folder,
    socket_failed,
    hand_over_failed,
};

[[nodiscard]] std::string_view describe(SingleInstanceError error);

// The largest message a second launch may send; a longer one is refused unread.
inline constexpr std::size_t max_second_launch_bytes = std::size_t{64} * 1024;

// No join link is longer than this: a second launch drops longer arguments rather than failing to
// hand over, so the running window still comes forward.
inline constexpr std::size_t max_forwarded_argument_bytes = 1024;

// Shipped time limits of the hand-over, both sides.
inline constexpr std::chrono::milliseconds default_message_time_limit{2000};
inline constexpr std::chrono::milliseconds default_hand_over_time_limit{5000};

// Answers the user id of the process at the other end of a connected socket, or none when the
// system cannot tell. The default asks the kernel; tests replace it to act as another user.
using PeerUidReader = std::function<std::optional<std::uint32_t>(int socket_fd)>;

struct SingleInstanceOptions {
    // Names the socket, so two editions of the program do not take each other's launches.
    std::string identifier;
    Environment environment = Environment::from_process();
    // Called on the guard's own thread for every accepted second launch.
    std::function<void(SecondLaunch)> on_second_instance;
    // Empty: the kernel's peer credentials.
    PeerUidReader peer_uid;
    // The listener gives one second launch this long for its whole message.
    std::chrono::milliseconds message_time_limit = default_message_time_limit;
    // A second launch gives the running instance this long to take its connection and message.
    std::chrono::milliseconds hand_over_time_limit = default_hand_over_time_limit;
};

// Held by the running instance for its whole life: listens for second launches until destroyed.
class SingleInstanceGuard {
public:
    virtual ~SingleInstanceGuard() = default;

    // Where the guard listens.
    [[nodiscard]] virtual const std::filesystem::path& socket_path() const = 0;
};

// Either this process is now the one instance (it holds the guard), or an instance already ran
// and has been handed `launch`: the caller then ends with status 0.
struct SingleInstanceClaim {
    std::unique_ptr<SingleInstanceGuard> guard; // null: handed over
};

// Claims the instance for the current user. Claims are serialised by a lock file beside the
// socket, so of two launches at the same moment exactly one becomes the instance. Fails with
// no_safe_folder when no private folder for the socket can be had (the caller then runs without a
// guard), socket_failed when the socket cannot be set up, hand_over_failed when an instance runs
// but does not take the launch in time.
[[nodiscard]] std::expected<SingleInstanceClaim, SingleInstanceError>
claim_single_instance(SingleInstanceOptions options, const SecondLaunch& launch);

// Hands `launch` to the instance that runs, without ever becoming the instance: true once it took
// the launch, false when none runs or it did not take it in time. For a start that must not run
// beside another (while an update is being finished).
[[nodiscard]] bool hand_over_launch(const SingleInstanceOptions& options, const SecondLaunch& launch);

// The folder that holds the socket: $XDG_RUNTIME_DIR when it is a folder of this user closed to
// others, else a folder "<identifier>-<uid>" in the temporary folder, created with mode 0700 and
// checked to be this user's real folder (not a link) closed to others.
[[nodiscard]] std::expected<std::filesystem::path, SingleInstanceError>
single_instance_folder(const Environment& environment, std::string_view identifier);

// What a second launch actually sends: arguments longer than any join link dropped, and the list
// cut at the end when it would still exceed the message bound.
[[nodiscard]] SecondLaunch fit_second_launch(const SecondLaunch& launch);

} // namespace vextral::desktop::platform
