#include "platform/program_location.hpp"

#include "platform/atomic_file.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace vextral::desktop::platform {

std::expected<std::filesystem::path, std::error_code> running_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(error);
    }
    return path;
}

// proc(5): field 22 of /proc/self/stat is the start in clock ticks after boot, counted on the
// clock CLOCK_BOOTTIME reads. The fields before it hold the command name in parentheses, which may
// itself hold spaces and parentheses, so counting starts after the last ")".
std::chrono::system_clock::time_point process_start_time() {
    const auto now = std::chrono::system_clock::now();
    const auto stat = read_whole_file("/proc/self/stat", 4096);
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    timespec since_boot{};
    if (!stat || ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) {
        return now;
    }
    std::string_view rest(*stat);
    const auto name_end = rest.rfind(')');
    if (name_end == std::string_view::npos) {
        return now;
    }
    rest.remove_prefix(name_end + 1);
    // After the name: field 3 (state) onwards; the start is the 20th of them.
    for (int field = 3; field < 22; ++field) {
        const auto space = rest.find_first_not_of(' ');
        const auto end = rest.find(' ', space);
        if (space == std::string_view::npos || end == std::string_view::npos) {
            return now;
        }
        rest.remove_prefix(end);
    }
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    unsigned long long start_ticks = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), start_ticks).ec != std::errc()) {
        return now;
    }
    const auto up = std::chrono::seconds(since_boot.tv_sec) + std::chrono::nanoseconds(since_boot.tv_nsec);
    const auto per_second = static_cast<unsigned long long>(ticks_per_second);
    const std::chrono::nanoseconds started_after_boot =
        std::chrono::seconds(start_ticks / per_second) +
        std::chrono::nanoseconds((start_ticks % per_second) * 1'000'000'000ULL / per_second);
    if (started_after_boot > up) {
        return now;
    }
    return now - std::chrono::duration_cast<std::chrono::system_clock::duration>(up - started_after_boot);
}

// Linux builds the helper without Windows' ".exe" suffix.
std::string_view helper_executable_name() {
    return "varrow";
}

// The name the helper loads on Linux.
std::string_view steam_api_library_name() {
    return "libsteam_api.so";
}

} // namespace vextral::desktop::platform
