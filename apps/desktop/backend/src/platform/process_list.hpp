#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vextral::desktop::platform {

enum class ProcessListError {
    unavailable,
};

[[nodiscard]] const char* describe(ProcessListError error);

// One running process as the system shows it to an unprivileged user. Texts are raw bytes;
// fields the system withholds (another user's executable, a kernel thread's arguments) are empty.
struct RunningProcess {
    std::uint32_t pid = 0;
    std::string name;           // image name; the system may shorten it (Linux keeps 15 bytes)
    std::string executable;     // path of the executable file
    std::string first_argument; // the first command-line argument, as the starter set it
};

// The running processes of the system. One object may be kept and refreshed repeatedly by one
// thread; processes that ended since the last refresh are gone from the next answer.
class ProcessList {
public:
    virtual ~ProcessList() = default;
    // Every process running now. Processes that end during the walk are skipped; the error is
    // only for a system that offers no process list at all.
    [[nodiscard]] virtual std::expected<std::vector<RunningProcess>, ProcessListError> refresh() = 0;
    // The ids of the processes running now, nothing else read: cheap enough to call before every
    // step of a long batch. The error is only for a system that offers no process list at all.
    [[nodiscard]] virtual std::expected<std::vector<std::uint32_t>, ProcessListError> ids() = 0;
    // The process with this id as refresh() shows it, or none when it has ended (or only waits to
    // be collected by its parent).
    [[nodiscard]] virtual std::optional<RunningProcess> read(std::uint32_t pid) = 0;
    // The id the system handed out last, to a process or a thread; ids are handed out in rising
    // order until they wrap around to low numbers. None when the system does not tell.
    [[nodiscard]] virtual std::optional<std::uint32_t> last_started_id() = 0;
    // Whether the id names a running process, not merely a thread of one.
    [[nodiscard]] virtual bool is_process(std::uint32_t id) = 0;
};

[[nodiscard]] std::unique_ptr<ProcessList> open_process_list();

} // namespace vextral::desktop::platform
