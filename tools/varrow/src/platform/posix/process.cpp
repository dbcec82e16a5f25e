#include "process.hpp"

#include <csignal>
#include <cstdlib>
#include <system_error>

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

} // namespace varrow
