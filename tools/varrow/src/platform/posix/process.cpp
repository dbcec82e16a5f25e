#include "process.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace varrow {

std::expected<std::filesystem::path, std::string> program_folder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected("cannot read /proc/self/exe: " + error.message());
    }
    return self.parent_path();
}

std::string_view steam_api_file_name() {
    return "libsteam_api.so";
}

std::size_t steam_callback_packing() {
    return 4;
}

void set_process_environment(const char* name, const char* value) {
    ::setenv(name, value, 1);
}

void ignore_broken_pipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

std::FILE* take_line_channel() {
    std::fflush(stdout);
    const int channel = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nothing >= 0) {
            ::dup2(nothing, STDOUT_FILENO);
            ::close(nothing);
        }
    }
    if (channel < 0) {
        return nullptr;
    }
    std::FILE* stream = ::fdopen(channel, "w");
    if (stream == nullptr) {
        ::close(channel);
    }
    return stream;
}

} // namespace varrow
