// The single-instance guard on Linux: a Unix stream socket in a folder only this user can enter.
// The first instance binds it and accepts; a later launch connects, writes its arguments as one
// JSON object and ends once the instance has read them. The listener believes a message only from
// a peer of the same user id (SO_PEERCRED, socket(7)): without that check any local account able
// to reach the socket could make the running program act on a link of its choosing.
//
// Claiming is serialised by flock(2) on a lock file beside the socket: the connect, the removal of
// a stale entry, the bind and the listen happen under it, so two launches at the same moment
// cannot both decide that nobody listens and both become the instance.

#include "platform/single_instance.hpp"

#include "platform/linux/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vextral/core/json_record.hpp>

// The hand-over message: the working folder and the arguments of the second launch.
template <> struct vextral::core::JsonRecord<vextral::desktop::platform::SecondLaunch> {
    using T = vextral::desktop::platform::SecondLaunch;
    static constexpr std::string_view name = "SecondLaunch";
    static constexpr auto fields =
        std::make_tuple(json_required<&T::working_dir>("cwd"), json_required<&T::args>("args"));
};

namespace vextral::desktop::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll(2): never negative.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// A folder may hold the socket when it is a real folder (not a link) of this user that no one
// else may enter or change.
bool is_private_folder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::optional<std::uint32_t> kernel_peer_uid(int socket_fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(credentials.uid);
}

// Texts that are not valid UTF-8 (arguments are bytes) are written with U+FFFD in their place.
std::string encode_launch(const SecondLaunch& launch) {
    return core::write_json(launch);
}

std::optional<SecondLaunch> decode_launch(std::string_view bytes) {
    auto launch = core::read_json<SecondLaunch>(bytes);
    if (!launch) {
        return std::nullopt;
    }
    return std::move(*launch);
}

// Reads until the peer closes its side; none when it sends too much, the whole message is not in
// by `deadline` (a trickling peer must not hold the listener), or `wake_fd` becomes readable.
std::optional<std::string> read_message(int fd, int wake_fd, Clock::time_point deadline) {
    std::string message;
    char buffer[4096];
    for (;;) {
        pollfd ready[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int polled = ::poll(ready, 2, remaining_ms(deadline));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0 || (ready[1].revents & POLLIN) != 0) {
            return std::nullopt;
        }
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return message;
        }
        message.append(buffer, static_cast<std::size_t>(got));
        if (message.size() > max_second_launch_bytes) {
            return std::nullopt;
        }
    }
}

// Holds the claim lock of one folder for its lifetime. flock(2) locks belong to the open file
// description, so two claims in one process exclude each other as two processes do.
class ClaimLock {
public:
    static std::optional<ClaimLock> take(const std::filesystem::path& path, Clock::time_point deadline) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid()) {
            spdlog::warn("cannot open the single-instance lock {}: {}", path.string(), std::strerror(errno));
            return std::nullopt;
        }
        // Every holder keeps the lock only for bounded steps; a stopped one must not hang this
        // launch for ever, so the wait is bounded too.
        for (auto pause = std::chrono::microseconds(10);;) {
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
                return ClaimLock(std::move(fd));
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return std::nullopt;
            }
            if (Clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(1000));
        }
    }

private:
    explicit ClaimLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_; // closing it releases the lock
};

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino};
}

class LinuxSingleInstanceGuard final : public SingleInstanceGuard {
public:
    LinuxSingleInstanceGuard(std::filesystem::path path, std::filesystem::path lock_path, FileIdentity bound,
                             UniqueFd listener, UniqueFd wake_read, UniqueFd wake_write,
                             SingleInstanceOptions options)
        : path_(std::move(path)), lock_path_(std::move(lock_path)), bound_(bound),
          listener_(std::move(listener)), wake_read_(std::move(wake_read)),
          wake_write_(std::move(wake_write)), options_(std::move(options)) {
        if (!options_.peer_uid) {
            options_.peer_uid = kernel_peer_uid;
        }
        thread_ = std::thread([this] { accept_loop(); });
    }

    ~LinuxSingleInstanceGuard() override {
        const char stop = 1;
        [[maybe_unused]] const auto ignored = ::write(wake_write_.get(), &stop, 1);
        thread_.join();
        // Closing first resets connections waiting in the backlog, so a launch that connected just
        // now tries again instead of believing it was handed over.
        listener_.reset();
        // Under the claim lock, and only when the entry is still the one this guard bound: a new
        // instance may already have replaced it.
        const auto lock = ClaimLock::take(lock_path_, Clock::now() + options_.hand_over_time_limit);
        const auto current = identity_of(path_);
        if (lock && current && current->device == bound_.device && current->inode == bound_.inode) {
            ::unlink(path_.c_str());
        }
    }

    LinuxSingleInstanceGuard(const LinuxSingleInstanceGuard&) = delete;
    LinuxSingleInstanceGuard& operator=(const LinuxSingleInstanceGuard&) = delete;

    [[nodiscard]] const std::filesystem::path& socket_path() const override { return path_; }

private:
    void accept_loop() {
        for (;;) {
            pollfd ready[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
            const int polled = ::poll(ready, 2, -1);
            if (polled < 0) {
                if (errno == EINTR) {
                    continue;
                }
                spdlog::error("single-instance guard stopped: {}", std::strerror(errno));
                return;
            }
            if ((ready[1].revents & POLLIN) != 0) {
                return;
            }
            std::optional<SecondLaunch> launch;
            {
                UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (peer.valid()) {
                    launch = receive(peer.get());
                }
            } // closed before the callback: the launch learns at once that it was heard
            if (launch && options_.on_second_instance) {
                options_.on_second_instance(std::move(*launch));
            }
        }
    }

    std::optional<SecondLaunch> receive(int fd) {
        const auto uid = options_.peer_uid(fd);
        if (!uid || *uid != static_cast<std::uint32_t>(::getuid())) {
            spdlog::warn("refused a second launch from another user");
            return std::nullopt;
        }
        const auto message = read_message(fd, wake_read_.get(), Clock::now() + options_.message_time_limit);
        if (!message) {
            spdlog::warn("ignored a second launch message that was too long, too slow or unreadable");
            return std::nullopt;
        }
        auto launch = decode_launch(*message);
        if (!launch) {
            spdlog::warn("ignored a second launch message that is not an argument list");
        }
        return launch;
    }

    std::filesystem::path path_;
    std::filesystem::path lock_path_;
    FileIdentity bound_;
    UniqueFd listener_;
    UniqueFd wake_read_;
    UniqueFd wake_write_;
    SingleInstanceOptions options_;
    std::thread thread_;
};

enum class Connect {
    handed_over,
    nobody_listens, // refused: no instance behind the entry, or no entry
    reset,          // connected, but the instance closed without taking the message
    failed,
};

// Connects without blocking past `deadline`: a listener whose backlog is full answers EAGAIN.
Connect connect_until(int fd, const sockaddr_un& address, Clock::time_point deadline) {
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            return Connect::handed_over;
        }
        switch (errno) {
        case EINTR:
            continue;
        case ECONNREFUSED:
        case ENOENT:
            return Connect::nobody_listens;
        case EAGAIN:
            if (Clock::now() >= deadline) {
                return Connect::failed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        default:
            return Connect::failed;
        }
    }
}

bool send_until(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && errno == EAGAIN) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, remaining_ms(deadline)) <= 0 && Clock::now() >= deadline) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

// Waits for the instance to close its side after reading the whole message. A reset means it
// closed without reading (it is shutting down, or refused the launch).
Connect await_receipt(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, remaining_ms(deadline));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return Connect::failed;
        }
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        if (got == 0) {
            return Connect::handed_over;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return got < 0 && errno == ECONNRESET ? Connect::reset : Connect::failed;
    }
}

Connect hand_over(const sockaddr_un& address, std::string_view message, Clock::time_point deadline) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        return Connect::failed;
    }
    if (const auto connected = connect_until(fd.get(), address, deadline);
        connected != Connect::handed_over) {
        return connected;
    }
    if (!send_until(fd.get(), message, deadline)) {
        return errno == ECONNRESET || errno == EPIPE ? Connect::reset : Connect::failed;
    }
    ::shutdown(fd.get(), SHUT_WR);
    return await_receipt(fd.get(), deadline);
}

// Whatever is at the socket path and refuses connections was left behind (a crashed instance's
// socket, or anything else that got there); only this user can write in the folder.
bool remove_stale_entry(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

} // namespace

std::string_view describe(SingleInstanceError error) {
    switch (error) {
    case SingleInstanceError::no_safe_folder:
        return "No folder closed to other users is available for the single-instance socket.";
    case SingleInstanceError::socket_failed:
        return "The single-instance socket could not be set up.";
    case SingleInstanceError::hand_over_failed:
        return "The running instance could not be handed this launch's arguments.";
    }
    return "Unknown single-instance error.";
}

SecondLaunch fit_second_launch(const SecondLaunch& launch) {
    SecondLaunch fitted;
    if (launch.working_dir.size() <= max_forwarded_argument_bytes * 4) {
        fitted.working_dir = launch.working_dir;
    }
    // Room for the object around the list; each argument costs at most six bytes per byte
    // escaped, plus its quotes and comma.
    std::size_t budget = max_second_launch_bytes - 64 - fitted.working_dir.size() * 6;
    for (const auto& arg : launch.args) {
        if (arg.size() > max_forwarded_argument_bytes) {
            continue;
        }
        const std::size_t cost = arg.size() * 6 + 3;
        if (cost > budget) {
            break;
        }
        budget -= cost;
        fitted.args.push_back(arg);
    }
    return fitted;
}

std::expected<std::filesystem::path, SingleInstanceError>
single_instance_folder(const Environment& environment, std::string_view identifier) {
    if (auto runtime_dir = environment.get("XDG_RUNTIME_DIR"); runtime_dir && !runtime_dir->empty()) {
        const std::filesystem::path folder(*runtime_dir);
        if (folder.is_absolute() && is_private_folder(folder)) {
            return folder;
        }
    }
    std::filesystem::path base = "/tmp";
    if (auto tmp = environment.get("TMPDIR");
        tmp && !tmp->empty() && std::filesystem::path(*tmp).is_absolute()) {
        base = *tmp;
    }
    const auto folder = base / (std::string(identifier) + "-" + std::to_string(::getuid()));
    // mkdir fails on an existing entry, which may be another user's folder or a link: the check
    // after it decides either way.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(SingleInstanceError::no_safe_folder);
    }
    if (!is_private_folder(folder)) {
        return std::unexpected(SingleInstanceError::no_safe_folder);
    }
    return folder;
}

bool hand_over_launch(const SingleInstanceOptions& options, const SecondLaunch& launch) {
    auto folder = single_instance_folder(options.environment, options.identifier);
    if (!folder) {
        return false;
    }
    const auto address = socket_address(*folder / (options.identifier + ".sock"));
    const auto deadline = Clock::now() + options.hand_over_time_limit;
    const auto lock =
        address ? ClaimLock::take(*folder / (options.identifier + ".lock"), deadline) : std::nullopt;
    if (!lock) {
        return false;
    }
    const std::string message = encode_launch(fit_second_launch(launch));
    for (int round = 0; round < 2; ++round) {
        switch (hand_over(*address, message, deadline)) {
        case Connect::handed_over:
            return true;
        case Connect::reset:
            continue;
        case Connect::failed:
        case Connect::nobody_listens:
            return false;
        }
    }
    return false;
}

std::expected<SingleInstanceClaim, SingleInstanceError> claim_single_instance(SingleInstanceOptions options,
                                                                              const SecondLaunch& launch) {
    auto folder = single_instance_folder(options.environment, options.identifier);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const auto path = *folder / (options.identifier + ".sock");
    const auto lock_path = *folder / (options.identifier + ".lock");
    const auto address = socket_address(path);
    if (!address) {
        // A folder whose path leaves no room for the socket's name serves no better than none.
        return std::unexpected(SingleInstanceError::no_safe_folder);
    }
    const std::string message = encode_launch(fit_second_launch(launch));
    const auto deadline = Clock::now() + options.hand_over_time_limit;
    const auto lock = ClaimLock::take(lock_path, deadline);
    if (!lock) {
        return std::unexpected(SingleInstanceError::hand_over_failed);
    }
    // A second round only after a reset: an instance that was closing has stopped listening by
    // the time its reset arrives, so the next connect is refused or reaches a new instance.
    for (int round = 0; round < 2; ++round) {
        switch (hand_over(*address, message, deadline)) {
        case Connect::handed_over:
            return SingleInstanceClaim{};
        case Connect::failed:
            return std::unexpected(SingleInstanceError::hand_over_failed);
        case Connect::reset:
            continue;
        case Connect::nobody_listens:
            break;
        }
        if (!remove_stale_entry(path)) {
            return std::unexpected(SingleInstanceError::socket_failed);
        }
        UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listener.valid() ||
            ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
            ::listen(listener.get(), 16) != 0) {
            return std::unexpected(SingleInstanceError::socket_failed);
        }
        const auto bound = identity_of(path);
        int wake[2] = {-1, -1};
        if (!bound || ::pipe2(wake, O_CLOEXEC) != 0) {
            ::unlink(path.c_str());
            return std::unexpected(SingleInstanceError::socket_failed);
        }
        return SingleInstanceClaim{std::make_unique<LinuxSingleInstanceGuard>(
            path, lock_path, *bound, std::move(listener), UniqueFd(wake[0]), UniqueFd(wake[1]),
            std::move(options))};
    }
    return std::unexpected(SingleInstanceError::hand_over_failed);
}

} // namespace vextral::desktop::platform
