// The single-instance guard on Linux: a Unix stream socket in a folder only this user can enter.
// The first instance binds it and accepts; a later launch connects, writes its arguments as one
// JSON object and ends. The listener believes a message only from a peer of the same user id
// (SO_PEERCRED, socket(7)): without that check any local account able to reach the socket could
// make the running program act on a link of its choosing.

#include "platform/single_instance.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vextral/core/json.hpp>
#include <vextral/core/text.hpp>

namespace vextral::desktop::platform {
namespace {

// A second launch that connects and then stalls must not hold the listener for long.
constexpr int read_timeout_ms = 2000;

// Owns one file descriptor and closes it once. A move hands the descriptor over and leaves -1
// behind, so only the last holder closes it; copying is deleted so two owners never close the same
// number.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            // Closes whatever this object held before taking the other's descriptor, so move
            // assignment leaks nothing.
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// A folder may hold the socket when it is a real folder (not a link) of this user that no one
// else may enter or change.
bool is_private_folder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Builds a path-based Unix socket address. sun_path must hold the path plus its terminating null,
// so a path as long as the array or longer is refused rather than cut short; with Linux's 108-byte
// sun_path, at most 107 characters pass.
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

// Asks the kernel which user runs the process on the other end of a connected Unix socket. A
// failed getsockopt yields none, which serve treats as a refusal.
std::optional<std::uint32_t> kernel_peer_uid(int socket_fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(credentials.uid);
}

// Produces {"cwd": ..., "args": [...]}, passing every string through to_valid_utf8 first;
// decode_launch expects exactly these two keys.
std::string encode_launch(const SecondLaunch& launch) {
    core::JsonWriter writer;
    writer.begin_object();
    writer.key("cwd");
    writer.string(core::to_valid_utf8(launch.working_dir));
    writer.key("args");
    writer.begin_array();
    for (const auto& arg : launch.args) {
        writer.string(core::to_valid_utf8(arg));
    }
    writer.end_array();
    writer.end_object();
    return writer.take();
}

// A missing key, a wrong type or even one non-string element in args rejects the whole message
// instead of dropping that element.
std::optional<SecondLaunch> decode_launch(std::string_view bytes) {
    auto value = core::parse_json_value(bytes);
    if (!value) {
        return std::nullopt;
    }
    const auto* cwd = value->find("cwd");
    const auto* args = value->find("args");
    if (cwd == nullptr || cwd->as_string() == nullptr || args == nullptr || args->as_array() == nullptr) {
        return std::nullopt;
    }
    SecondLaunch launch;
    launch.working_dir = *cwd->as_string();
    for (const auto& arg : *args->as_array()) {
        if (arg.as_string() == nullptr) {
            return std::nullopt;
        }
        launch.args.push_back(*arg.as_string());
    }
    return launch;
}

// Reads until the peer closes its side; none when it sends too much or stalls.
std::optional<std::string> read_message(int fd) {
    std::string message;
    char buffer[4096];
    for (;;) {
        // The timeout restarts on every wait, so it limits each gap between chunks rather than the
        // whole message; a peer that trickles bytes is stopped only by the size cap.
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, read_timeout_ms);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return std::nullopt;
        }
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        // Zero bytes means the sender shut down its writing side, as hand_over does; this is the
        // only way a complete message is recognized.
        if (got == 0) {
            return message;
        }
        message.append(buffer, static_cast<std::size_t>(got));
        // The cap is checked after appending, so the buffer can reach max_second_launch_bytes plus
        // one 4096-byte chunk before being discarded.
        if (message.size() > max_second_launch_bytes) {
            return std::nullopt;
        }
    }
}

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, which by default ends the process; a return of 0 also counts as
// failure, so the loop cannot spin without progress.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Holds the listening socket and a pipe that wakes its background thread. That thread accepts
// connections one at a time and runs each through serve, so on_second_instance is called on that
// thread, not on the one that created the guard.
class LinuxSingleInstanceGuard final : public SingleInstanceGuard {
public:
    LinuxSingleInstanceGuard(std::filesystem::path path, Fd listener, Fd wake_read, Fd wake_write,
                             SingleInstanceOptions options)
        : path_(std::move(path)), listener_(std::move(listener)), wake_read_(std::move(wake_read)),
          wake_write_(std::move(wake_write)), options_(std::move(options)) {
        // A caller may supply its own peer_uid; otherwise the kernel's SO_PEERCRED answer is used.
        if (!options_.peer_uid) {
            options_.peer_uid = kernel_peer_uid;
        }
        // Started in the constructor body, so every member accept_loop reads is already
        // initialized.
        thread_ = std::thread([this] { accept_loop(); });
    }

    ~LinuxSingleInstanceGuard() override {
        const char stop = 1;
        // One byte on the pipe wakes the poll in accept_loop; the join then waits for any serve in
        // progress before the socket file is removed, and the descriptors close afterwards through
        // the Fd members.
        [[maybe_unused]] const auto ignored = ::write(wake_write_.get(), &stop, 1);
        thread_.join();
        ::unlink(path_.c_str());
    }

    LinuxSingleInstanceGuard(const LinuxSingleInstanceGuard&) = delete;
    LinuxSingleInstanceGuard& operator=(const LinuxSingleInstanceGuard&) = delete;

    [[nodiscard]] const std::filesystem::path& socket_path() const override { return path_; }

private:
    void accept_loop() {
        for (;;) {
            pollfd ready[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
            // No timeout: the thread sleeps until a connection arrives or the destructor writes to
            // the pipe.
            const int polled = ::poll(ready, 2, -1);
            if (polled < 0) {
                if (errno == EINTR) {
                    continue;
                }
                spdlog::error("single-instance guard stopped: {}", std::strerror(errno));
                return;
            }
            // The stop request is checked first, so it wins even when a connection is pending at
            // the same moment.
            if ((ready[1].revents & POLLIN) != 0) {
                return;
            }
            // SOCK_CLOEXEC keeps the accepted descriptor out of programs started by exec; a failed
            // accept is skipped and the loop polls again.
            Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (peer.valid()) {
                serve(peer.get());
            }
        }
    }

    void serve(int fd) {
        const auto uid = options_.peer_uid(fd);
        // The sender's user id is checked before a single byte is read, so a message from another
        // account is never parsed.
        if (!uid || *uid != static_cast<std::uint32_t>(::getuid())) {
            spdlog::warn("refused a second launch from another user");
            return;
        }
        const auto message = read_message(fd);
        if (!message) {
            spdlog::warn("ignored a second launch message that was too long, stalled or unreadable");
            return;
        }
        auto launch = decode_launch(*message);
        if (!launch) {
            spdlog::warn("ignored a second launch message that is not an argument list");
            return;
        }
        if (options_.on_second_instance) {
            options_.on_second_instance(std::move(*launch));
        }
    }

    std::filesystem::path path_;
    Fd listener_;
    Fd wake_read_;
    Fd wake_write_;
    SingleInstanceOptions options_;
    std::thread thread_;
};

// handed_over ends this launch, nobody_listens lets it claim the socket itself, failed stops with
// an error.
enum class Connect { handed_over, nobody_listens, failed };

Connect hand_over(const sockaddr_un& address, const SecondLaunch& launch) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return Connect::failed;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // ECONNREFUSED means a socket file exists with no listener, as after a crash; ENOENT means
        // there is no file. Both let the caller try to become the listener; any other error counts
        // as failed.
        return (errno == ECONNREFUSED || errno == ENOENT) ? Connect::nobody_listens : Connect::failed;
    }
    const std::string message = encode_launch(launch);
    // An oversized message is not sent, since the listener would discard it after reading.
    if (message.size() > max_second_launch_bytes || !write_all(fd.get(), message)) {
        return Connect::failed;
    }
    ::shutdown(fd.get(), SHUT_WR);
    return Connect::handed_over;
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

// Prefers XDG_RUNTIME_DIR when it is absolute and private. Otherwise it uses a per-user subfolder
// of TMPDIR when that is absolute, else of /tmp: identifier "app" and uid 1000 with no TMPDIR give
// /tmp/app-1000.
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
    // Checking the final path rejects an existing entry owned by another user, a symbolic link, or
    // a folder with any group or other permission bit set.
    if (!is_private_folder(folder)) {
        return std::unexpected(SingleInstanceError::no_safe_folder);
    }
    return folder;
}

// Either passes this launch's arguments to a running instance and returns an empty claim, or
// becomes the running instance and returns a claim holding the guard. Connecting is tried before
// binding, so an existing listener always wins.
std::expected<SingleInstanceClaim, SingleInstanceError> claim_single_instance(SingleInstanceOptions options,
                                                                              const SecondLaunch& launch) {
    auto folder = single_instance_folder(options.environment, options.identifier);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const auto path = *folder / (options.identifier + ".sock");
    const auto address = socket_address(path);
    if (!address) {
        // A socket path too long for sun_path ends here.
        return std::unexpected(SingleInstanceError::socket_failed);
    }
    // Two rounds: a socket file left by a crashed instance refuses connections; it is removed
    // and the bind tried once more.
    for (int round = 0; round < 2; ++round) {
        switch (hand_over(*address, launch)) {
        case Connect::handed_over:
            return SingleInstanceClaim{};
        case Connect::failed:
            return std::unexpected(SingleInstanceError::hand_over_failed);
        case Connect::nobody_listens:
            break;
        }
        Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listener.valid()) {
            return std::unexpected(SingleInstanceError::socket_failed);
        }
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
            // bind reports EADDRINUSE when the file exists even though nobody listened. Only a
            // socket entry is unlinked, so a regular file or folder at that path is left and the
            // second bind fails; the second round connects again first, in case another instance
            // bound in between.
            if (errno == EADDRINUSE && round == 0) {
                struct stat info {};
                if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
                    ::unlink(path.c_str());
                }
                continue;
            }
            return std::unexpected(SingleInstanceError::socket_failed);
        }
        // A backlog of 8 lets several launches wait while serve handles them one at a time.
        if (::listen(listener.get(), 8) != 0) {
            return std::unexpected(SingleInstanceError::socket_failed);
        }
        // The pipe carries only the stop byte from the guard's destructor to accept_loop.
        int wake[2] = {-1, -1};
        if (::pipe2(wake, O_CLOEXEC) != 0) {
            return std::unexpected(SingleInstanceError::socket_failed);
        }
        // From here the guard owns the socket file and removes it when destroyed.
        return SingleInstanceClaim{std::make_unique<LinuxSingleInstanceGuard>(
            path, std::move(listener), Fd(wake[0]), Fd(wake[1]), std::move(options))};
    }
    return std::unexpected(SingleInstanceError::socket_failed);
}

} // namespace vextral::desktop::platform
